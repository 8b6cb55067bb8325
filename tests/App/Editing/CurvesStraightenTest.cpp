#include "EditingFixture.h"

using namespace EditingFixture;

namespace {

using P = AdjustmentState::CurvePoint;

// Canvas units of a curve point.
std::pair<double, double> on(double x, double y) { return {x * App::curveW, (1 - y) * App::curveH}; }

}  // namespace

class CurvesTest : public EditingTest {
protected:
    void press(double x, double y) {
        const auto [px, py] = on(x, y);
        app->curvePointer(px, py, true, 0);
    }
    void move(double x, double y) {
        const auto [px, py] = on(x, y);
        app->curvePointer(px, py, true, 1);
    }
    void up() { app->curvePointer(0, 0, true, 2); }
};

TEST_F(CurvesTest, PointsGoInBetweenTheEndsAndTheIdentityIsStoredEmpty) {
    Document& d = open(100, 100);
    EXPECT_EQ(app->curvePoints(), (App::CurvePoints{{0, 0}, {1, 1}}));
    press(0.5, 0.7);
    ASSERT_EQ(app->curvePoints().size(), 3u);
    EXPECT_EQ(app->curveDrag, 1u);
    move(0.5, 0.5);
    up();
    EXPECT_EQ(d.adjust.curves[0].size(), 3u);
    // Dragging the point onto the diagonal keeps it; removing it with Alt gives the identity: empty.
    hold(App::vkMenu);
    EXPECT_EQ(app->curveReset().first, "Reset All");
    press(0.5, 0.5);
    EXPECT_TRUE(d.adjust.curves[0].empty());
    press(0, 0);  // an end point is never removed, and no drag starts
    EXPECT_FALSE(app->curveDrag);
    letGo(App::vkMenu);
    EXPECT_EQ(app->curveReset(), (std::pair<std::string, bool>{"Reset", false}));
}

TEST_F(CurvesTest, NoTwoPointsShareAnX) {
    Document& d = open(100, 100);
    press(0.5, 0.2);
    up();
    // A press at the same x that misses the point, and one closer than 0.01, add nothing.
    press(0.5, 0.9);
    press(0.505, 0.9);
    EXPECT_EQ(d.adjust.curves[0].size(), 3u);
    press(0.6, 0.9);
    ASSERT_EQ(d.adjust.curves[0].size(), 4u);
    // Dragging presses against the neighbour but keeps 0.01 from it, in order.
    move(0.1, 0.9);
    up();
    const auto& c = d.adjust.curves[0];
    for (size_t k = 1; k < c.size(); ++k) EXPECT_GE(c[k].x - c[k - 1].x, 0.0099f) << k;
    // Right of the last point or left of the first adds nothing.
    press(1.0, 0.5);
    EXPECT_EQ(d.adjust.curves[0].size(), 4u);
}

TEST_F(CurvesTest, AGrayscaleScanAsksBeforeItsFirstChannelCurve) {
    PortableImage gray = picture(50, 50);
    gray.sourceIsGray = true;
    app->setDoc(std::make_shared<Document>(std::move(gray), "/scans/g.tif"));
    std::vector<std::function<void(int, bool)>> asked;
    app->host.askRemember = [&](const App::Question& q, const std::string&, std::function<void(int, bool)> answer) {
        EXPECT_EQ(q.title, "Add color to a black-and-white scan?");
        asked.push_back(std::move(answer));
    };
    app->pickCurveChannel(0);
    EXPECT_TRUE(asked.empty());
    app->pickCurveChannel(1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(app->curveChannel, 0);
    asked[0](1, false);  // Cancel
    EXPECT_EQ(app->curveChannel, 0);
    app->pickCurveChannel(2);
    asked[1](0, true);
    EXPECT_EQ(app->curveChannel, 2);
    EXPECT_TRUE(app->prefs.toneGrayChannelConfirmed);
}

// ---- straighten ----

TEST(Straighten, TheFitStaysInsideTheTurnedPicture) {
    struct Case {
        double W, H, angle;
        CropRect r;
        bool shrinks;
    };
    const std::vector<Case> cases = {
        {4000, 3000, 0, {0, 0, 4000, 3000, std::nullopt}, false},
        {4000, 3000, 3, {0, 0, 4000, 3000, std::nullopt}, true},
        {4000, 3000, -12.5, {500, 400, 2000, 1000, std::nullopt}, false},  // already inside
        {4000, 3000, -12.5, {100, 100, 3000, 2000, std::nullopt}, true},
        {300, 200, 45, {0, 0, 300, 200, std::nullopt}, true},
        {100, 4000, 30, {0, 0, 100, 4000, std::nullopt}, true},
        {1000, 1000, 10, {800, 800, 100, 100, std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const CropRect f = App::fitStraightened(c.r, c.W, c.H, c.angle);
        EXPECT_NEAR(f.x + f.w / 2, c.r.x + c.r.w / 2, 1e-6);  // centred where it was
        EXPECT_NEAR(f.w / f.h, c.r.w / c.r.h, 1e-6);          // same proportions
        if (c.angle != 0) EXPECT_TRUE(App::quadContains(App::turnedQuad(c.W, c.H, c.angle), f));
        if (c.shrinks) {
            EXPECT_LT(f.w, c.r.w);  // the turned quadrilateral lies a pixel inside
        } else {
            EXPECT_EQ(f, c.r);  // a crop inside is never shrunk
        }
    }
    // A crop centred outside the turned picture shrinks to nothing at its centre.
    const CropRect gone = App::fitStraightened({-50, -50, 40, 40, std::nullopt}, 1000, 1000, 20);
    EXPECT_EQ(gone.w, 0);
}

TEST_F(EditingTest, StraighteningMakesAndRemovesItsOwnCrop) {
    Document& d = open(400, 300);
    app->setStraightenAngle(50);
    ASSERT_TRUE(d.crop);
    EXPECT_EQ(*d.crop->a, 45);
    EXPECT_TRUE(d.cropFromStraighten);
    EXPECT_EQ(app->statusSaid, "Straighten +45.0\u00B0.");
    app->setStraightenAngle(0);
    EXPECT_FALSE(d.crop);
    EXPECT_EQ(app->statusSaid, "Level.");

    // A crop the user drew stays, level; a fit under 8 px is no crop at all.
    d.crop = CropRect{100, 100, 100, 80, std::nullopt};
    app->setStraightenAngle(-2);
    ASSERT_TRUE(d.crop);
    EXPECT_EQ(app->statusSaid, "Straighten -2.0\u00B0.");
    app->setStraightenAngle(0);
    ASSERT_TRUE(d.crop);
    EXPECT_FALSE(d.crop->a);
    d.crop = CropRect{-40, -40, 30, 30, std::nullopt};
    app->setStraightenAngle(20);
    EXPECT_FALSE(d.crop);
}

TEST(Zoom, StepsAndFits) {
    struct Step {
        double from;
        bool up;
        std::optional<double> to;
    };
    for (const Step s : {Step{1, true, 2}, Step{1.0005, true, 2}, Step{1, false, 0.6667f}, Step{0.99, true, 1},
                         Step{32, true, std::nullopt}, Step{0.125, false, 0.1}, Step{12.5, false, 12}}) {
        const auto got = App::zoomStepFrom(s.from, s.up);
        EXPECT_EQ(got.has_value(), s.to.has_value()) << s.from;
        if (got && s.to) {
            EXPECT_FLOAT_EQ(float(*got), float(*s.to)) << s.from;
        }
    }
    EXPECT_DOUBLE_EQ(App::fitZoomFor(1000, 800, 4000, 3000), 0.25);
    EXPECT_DOUBLE_EQ(App::fitZoomFor(1000, 800, 20, 10), 16);
    EXPECT_FLOAT_EQ(float(App::fitZoomFor(1000, 800, 100000, 100000)), 0.1f);
}
