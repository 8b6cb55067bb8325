// The crop tool's drags, formats and stored form, the crop bar's numbers, the view's zoom,
// margins, fit, settling, pan and zoom drag over a view the test keeps, and the lasso's ants.

#include <cmath>

#include "EditingFixture.h"

using namespace EditingFixture;

class CropTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        shell.view.zoom = 1;
        shell.view.viewportWidth = 1000;
        shell.view.viewportHeight = 800;
        app->host.changeView = [this](std::optional<double> h, std::optional<double> v, std::optional<double> z) {
            ++changes;
            if (z) shell.view.zoom = *z;
            if (h) shell.view.horizontalOffset = *h;
            if (v) shell.view.verticalOffset = *v;
        };
        app->host.setViewMargin = [this](double mx, double my) { margins = {mx, my}; };
    }
    void crop(double x, double y, int phase) { app->cropPointer(x, y, phase); }
    void cropDrag(std::pair<double, double> from, std::pair<double, double> to) {
        crop(from.first, from.second, 0);
        crop((from.first + to.first) / 2, (from.second + to.second) / 2, 1);
        crop(to.first, to.second, 1);
        crop(to.first, to.second, 2);
    }
    // A press or move at view point (x, y) (picture points are not read by the view drags).
    void at(double x, double y, bool down) {
        App::CanvasPointer e{x, y, x, y, true, false, 0};
        app->pointer(&e, down);
    }
    void up(double x, double y) {
        App::CanvasPointer e{x, y, x, y, true, false, 0};
        app->release(&e);
    }
    int changes = 0;
    std::pair<double, double> margins{-1, -1};
};

TEST_F(CropTest, FormatsFollowThePictureFlipAndCustomShapes) {
    struct Case {
        int64_t w, h, index;
        bool flip;
        double customW, customH;
        std::optional<double> ratio;
    };
    for (const Case& c : std::vector<Case>{
             {400, 500, 3, false, 16, 9, 0.8},        // portrait: 4 wide by 5 high
             {500, 400, 3, false, 16, 9, 1.25},       // landscape: 5 by 4
             {400, 400, 3, false, 16, 9, 1.25},       // a square counts as landscape
             {500, 400, 3, true, 16, 9, 0.8},         // Flip swaps
             {600, 400, 1, false, 16, 9, 1.5},        // the picture's own shape
             {600, 400, 5, false, 16, 0, 16000},      // a custom height of 0 divides by 0.001
             {600, 400, 5, false, 0.0001, 1, 1000},   // a shape of 0.001 or less is 1000
             {600, 400, 0, false, 16, 9, std::nullopt},
         }) {
        open(c.w, c.h);
        app->cropRatioIndex = c.index;
        app->prefs.cropFlip = c.flip;
        app->prefs.cropCustomW = c.customW;
        app->prefs.cropCustomH = c.customH;
        const auto r = app->cropRatio();
        ASSERT_EQ(r.has_value(), c.ratio.has_value()) << c.w << "x" << c.h << " #" << c.index;
        if (r) {
            EXPECT_NEAR(*r, *c.ratio, 1e-9) << c.w << "x" << c.h << " #" << c.index;
        }
    }
}

TEST_F(CropTest, DragsDrawMoveAndResizeTheCropAndEachIsOneLook) {
    Document& d = open(600, 400);
    d.lookBase = d.look();
    app->setTool(App::Tool::crop);
    app->cropRatioIndex = 0;
    cropDrag({100, 50}, {300, 250});
    ASSERT_TRUE(d.crop);
    EXPECT_EQ(*d.crop, (CropRect{100, 50, 200, 200, std::nullopt}));
    EXPECT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Crop");
    EXPECT_EQ(shell.usage["crop.used"], 1);
    EXPECT_TRUE(shell.called("saveSession"));
    EXPECT_TRUE(shell.called("rebuildStrip"));
    EXPECT_EQ(app->statusSaid, "Crop 200 \u00D7 200. Pick another tool to see it; Export writes it.");
    ASSERT_TRUE(app->filmstrip.entry(d.path) == nullptr || app->filmstrip.entry(d.path)->crop);

    // Dragging up and left of the anchor grows the other way; a locked format shapes it.
    app->cropRatioIndex = 3;  // 4:5, lying down on this landscape picture
    cropDrag({300, 300}, {100, 100});
    EXPECT_EQ(*d.crop, (CropRect{100, 140, 200, 160, std::nullopt}));

    // Inside moves (kept within the picture); the frame's edge itself starts a new rectangle.
    crop(200, 220, 0);
    ASSERT_TRUE(app->cropDrag);
    EXPECT_EQ(app->cropDrag->kind, App::CropDrag::Kind::move);
    crop(1000, 220, 1);
    crop(1000, 220, 2);
    EXPECT_EQ(*d.crop, (CropRect{400, 140, 200, 160, std::nullopt}));
    crop(450, 140, 0);
    EXPECT_EQ(app->cropDrag->kind, App::CropDrag::Kind::create);
    crop(450, 140, 2);
    // A click leaves a rectangle under 8 px: the crop before it comes back.
    EXPECT_EQ(*d.crop, (CropRect{400, 140, 200, 160, std::nullopt}));

    // Under the locked format the top middle handle only re-applies it above the bottom edge;
    // with Shift the box keeps its own shape.
    crop(500, 140, 0);
    EXPECT_EQ(app->cropDrag->handle, 4);
    crop(500, 60, 1);
    crop(500, 60, 2);
    EXPECT_EQ(*d.crop, (CropRect{400, 140, 200, 160, std::nullopt}));
    hold(App::vkShift);
    crop(600, 300, 0);  // bottom right corner
    EXPECT_EQ(app->cropDrag->handle, 2);
    crop(550, 300, 1);
    crop(550, 300, 2);
    letGo(App::vkShift);
    EXPECT_EQ(*d.crop, (CropRect{400, 140, 150, 120, std::nullopt}));

    // Without a format the handles keep 4 px between opposite edges while dragging.
    app->cropRatioIndex = 0;
    crop(400, 140, 0);  // top left corner
    crop(900, 900, 1);
    EXPECT_NEAR(d.crop->w, 4, 1e-9);
    EXPECT_NEAR(d.crop->h, 4, 1e-9);
    crop(900, 900, 2);
    EXPECT_EQ(*d.crop, (CropRect{400, 140, 150, 120, std::nullopt}));  // the release's 8 px rule
}

TEST_F(CropTest, OverlappingHandlesPickTheFirstInHandleOrder) {
    Document& d = open(600, 400);
    app->setTool(App::Tool::crop);
    d.crop = CropRect{100, 100, 10, 10, std::nullopt};
    crop(105, 100, 0);  // within 12 px of handles 0, 1, 4 and more
    ASSERT_TRUE(app->cropDrag);
    EXPECT_EQ(app->cropDrag->kind, App::CropDrag::Kind::handle);
    EXPECT_EQ(app->cropDrag->handle, 0);
    crop(105, 100, 2);
}

TEST_F(CropTest, TurningFromACornerAndAlongALine) {
    Document& d = open(600, 400);
    d.lookBase = d.look();
    app->setTool(App::Tool::crop);
    app->cropRatioIndex = 0;
    // Just outside the picture's top right corner: the rotate zone.
    EXPECT_TRUE(app->inRotateZone(620, -20));
    EXPECT_FALSE(app->inRotateZone(605, 5));  // the handle square
    EXPECT_FALSE(app->inRotateZone(300, 200));
    crop(620, -20, 0);
    ASSERT_EQ(app->cropDrag->kind, App::CropDrag::Kind::rotate);
    // Bearing from the centre (300, 200): turning to (620, 20) is atan2 difference.
    crop(620, 20, 1);
    crop(620, 20, 2);
    const double expected = (std::atan2(-180.0, 320.0) - std::atan2(-220.0, 320.0)) * 180 / M_PI;
    ASSERT_TRUE(d.crop && d.crop->a);
    EXPECT_NEAR(*d.crop->a, expected, 1e-9);
    EXPECT_TRUE(d.cropFromStraighten);
    EXPECT_EQ(d.undoStack.size(), 1u);

    // A line from right to left gives the same angle as from left to right.
    using Point = std::pair<double, double>;
    for (const auto& [from, to] : std::vector<std::pair<Point, Point>>{{{100, 100}, {300, 120}}, {{300, 120}, {100, 100}}}) {
        d.crop.reset();
        app->setStraightenLine(true);
        EXPECT_TRUE(app->straightenActive);
        crop(from.first, from.second, 0);
        ASSERT_EQ(app->cropDrag->kind, App::CropDrag::Kind::line);
        crop(to.first, to.second, 1);
        EXPECT_TRUE(app->straightenLine);
        crop(to.first, to.second, 2);
        EXPECT_FALSE(app->straightenActive);
        EXPECT_FALSE(app->straightenLine);
        ASSERT_TRUE(d.crop && d.crop->a);
        EXPECT_NEAR(*d.crop->a, -std::atan2(20.0, 200.0) * 180 / M_PI, 1e-9);
    }
    // A dot leaves the angle alone but ends the mode.
    const auto before = d.crop;
    app->setStraightenLine(true);
    crop(50, 50, 0);
    crop(51, 50, 2);
    EXPECT_EQ(app->statusSaid, "Straighten: drag a line, not a dot.");
    EXPECT_FALSE(app->straightenActive);
    EXPECT_EQ(d.crop, before);

    // The angle's reset levels and keeps the crop; pressing it level does nothing.
    const size_t steps = d.undoStack.size();
    d.cropFromStraighten = false;
    app->resetStraighten();
    ASSERT_TRUE(d.crop);
    EXPECT_FALSE(d.crop->a);
    EXPECT_EQ(d.undoStack.size(), steps + 1);
    app->resetStraighten();
    EXPECT_EQ(d.undoStack.size(), steps + 1);
}

TEST_F(CropTest, WithAnAngleAMoveThatLeavesTheTurnedPictureIsIgnored) {
    Document& d = open(600, 400);
    app->setTool(App::Tool::crop);
    d.crop = CropRect{250, 150, 100, 100, 10.0};
    crop(300, 200, 0);
    crop(320, 210, 1);
    EXPECT_EQ(*d.crop, (CropRect{270, 160, 100, 100, 10.0}));
    crop(590, 200, 1);  // a corner would leave the turned picture
    EXPECT_EQ(*d.crop, (CropRect{270, 160, 100, 100, 10.0}));
    crop(590, 200, 2);
}

TEST_F(CropTest, StraighteningUnderALockedFormatKeepsAreaAndCentre) {
    Document& d = open(600, 400);
    app->cropRatioIndex = 2;  // 1:1
    d.crop = CropRect{200, 150, 200, 100, std::nullopt};
    app->setStraightenAngle(0.5);
    ASSERT_TRUE(d.crop);
    EXPECT_NEAR(d.crop->w, d.crop->h, 1e-9);
    EXPECT_NEAR(d.crop->w * d.crop->h, 20000, 1e-6);
    EXPECT_NEAR(d.crop->x + d.crop->w / 2, 300, 1e-9);
    EXPECT_NEAR(d.crop->y + d.crop->h / 2, 200, 1e-9);
}

TEST_F(CropTest, FitRegionOverlayAndReset) {
    Document& d = open(600, 400);
    app->setTool(App::Tool::brush);
    EXPECT_EQ(app->fitRegion(), (std::array<double, 4>{0, 0, 600, 400}));
    d.crop = CropRect{10, 20, 100, 50, std::nullopt};
    struct Turn {
        int64_t rotation;
        std::array<double, 4> region;
    };
    for (const Turn& t : {Turn{0, {10, 20, 100, 50}}, Turn{90, {330, 10, 50, 100}}, Turn{180, {490, 330, 100, 50}},
                          Turn{270, {20, 490, 50, 100}}}) {
        d.rotation = t.rotation;
        EXPECT_EQ(app->fitRegion(), t.region) << t.rotation;
    }
    d.rotation = 90;
    app->setTool(App::Tool::crop);
    EXPECT_EQ(app->fitRegion(), (std::array<double, 4>{0, 0, 400, 600}));
    d.rotation = 0;

    // In the tool: see-through shades, frame and handles; outside it the shades take the backdrop.
    shell.view.zoom = 2;
    App::CropOverlay o = app->cropOverlay();
    ASSERT_TRUE(o.shown);
    EXPECT_TRUE(o.inTool);
    EXPECT_EQ(o.shade, (std::array<uint8_t, 4>{140, 0, 0, 0}));
    EXPECT_EQ(o.shades[1], (std::array<double, 4>{0, 70, 600, 330}));
    EXPECT_EQ(o.shades[3], (std::array<double, 4>{110, 20, 490, 50}));
    EXPECT_EQ(o.handles[5], (std::array<double, 4>{108, 43, 4, 4}));
    EXPECT_DOUBLE_EQ(o.stroke, 0.5);
    app->canvasShade = 2;
    app->setTool(App::Tool::brush);
    o = app->cropOverlay();
    EXPECT_FALSE(o.inTool);
    EXPECT_EQ(o.shade, (std::array<uint8_t, 4>{255, 199, 199, 199}));
    d.crop->w = 0;
    EXPECT_FALSE(app->cropOverlay().shown);

    // Framing on entry, and the reset to the whole picture, level.
    d.crop.reset();
    app->prefs.cropAutoFrame = true;
    app->setTool(App::Tool::crop);
    EXPECT_EQ(d.crop, (CropRect{0, 0, 600, 400, std::nullopt}));
    d.crop = CropRect{5, 5, 50, 50, 3.0};
    d.lookBase = d.look();
    app->resetCrop();
    EXPECT_EQ(d.crop, (CropRect{0, 0, 600, 400, std::nullopt}));
    EXPECT_EQ(app->statusSaid, "Crop reset to the whole image, level.");
    EXPECT_EQ(App::cropSizeText(CropRect{0, 0, 1199.5, 800.4, std::nullopt}), "1200 \u00D7 800");
}

TEST(CropStoredForm, NormalizedListsReadBack) {
    EXPECT_EQ(CropRect::fromNormalized({0.1, 0.2, 0.5, 0.5, 0}, 100, 200), (CropRect{10, 40, 50, 100, std::nullopt}));
    EXPECT_EQ(CropRect::fromNormalized({0.1, 0.2, 0.5, 0.5, 2.5, 9}, 100, 200), (CropRect{10, 40, 50, 100, 2.5}));
    EXPECT_FALSE(CropRect::fromNormalized({0.1, 0.2, 0.5}, 100, 200));
    EXPECT_FALSE(CropRect::fromNormalized({0.1, NAN, 0.5, 0.5}, 100, 200));
    EXPECT_EQ((CropRect{10, 40, 50, 100, 2.5}.normalized(100, 200)), (std::vector<double>{0.1, 0.2, 0.5, 0.5, 2.5}));
}

TEST(CropNumbers, OnlyPlainFinitePositiveDecimalsAreTaken) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    for (const Case& c : {Case{"16", 16.0}, Case{"2.35", 2.35}, Case{"1e3", 1000.0}, Case{"0", std::nullopt},
                          Case{"-4", std::nullopt}, Case{"abc", std::nullopt}, Case{"inf", std::nullopt},
                          Case{"nan", std::nullopt}, Case{"infinity", std::nullopt}, Case{"1e400", std::nullopt},
                          Case{"", std::nullopt}, Case{" 5", std::nullopt}, Case{"5x", std::nullopt},
                          Case{"0x10", std::nullopt}}) {
        EXPECT_EQ(App::cropNumber(c.text), c.value) << c.text;
    }
    EXPECT_EQ(App::cropNumberText(16.0), "16");
    EXPECT_EQ(App::cropNumberText(1.5), "1.5");
    EXPECT_EQ(App::cropNumberText(2.35), "2.35");
}

TEST_F(CropTest, MarginsFollowTheZoom) {
    open(2000, 1000);
    // Larger than the view: half a viewport on each side.
    auto moved = app->setMargins(1);
    EXPECT_DOUBLE_EQ(app->marginX, 500);
    EXPECT_DOUBLE_EQ(app->marginY, 400);
    EXPECT_EQ(moved, (std::pair<double, double>{500, 400}));
    EXPECT_EQ(margins, (std::pair<double, double>{500, 400}));
    // Smaller: until its centre reaches either edge (vw - W z / 2, in picture pixels).
    app->setMargins(0.25);
    EXPECT_DOUBLE_EQ(app->marginX, (1000 - 250) / 0.25);
    EXPECT_DOUBLE_EQ(app->marginY, (800 - 125) / 0.25);
    // Half a view pixel or less on both axes changes nothing.
    margins = {-1, -1};
    shell.view.viewportWidth = 1000.4;
    EXPECT_EQ(app->setMargins(0.25), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(margins, (std::pair<double, double>{-1, -1}));
}

TEST_F(CropTest, ZoomStepsFitAndSettle) {
    open(20, 20);
    app->zoomFit();
    EXPECT_DOUBLE_EQ(shell.view.zoom, 16);  // the cap, not 40
    // Centred: the picture's centre sits in the middle of the view.
    const double z = shell.view.zoom;
    EXPECT_NEAR((10 + app->marginX) * z - shell.view.horizontalOffset, 500, 1e-9);
    EXPECT_NEAR((10 + app->marginY) * z - shell.view.verticalOffset, 400, 1e-9);

    // Steps from within 0.1 % of a step count as that step; none past the ends.
    shell.view.zoom = 0.9995;
    app->zoomStep(true);
    EXPECT_FLOAT_EQ(float(shell.view.zoom), 2);
    shell.view.zoom = 0.02;
    const int before = changes;
    app->zoomStep(false);
    EXPECT_EQ(changes, before);
    // With the zoom base at 1/8 the steps stop at 400 %.
    app->zoomBase = 0.125;
    shell.view.zoom = 4;
    app->zoomStep(true);
    EXPECT_FLOAT_EQ(float(shell.view.zoom), 4);
    app->zoomBase = 1;

    // Zooming to 100 % keeps the picture point in the middle of the view in place.
    open(4000, 3000);
    app->zoomFit();
    const double z0 = shell.view.zoom;
    const double cx = (shell.view.horizontalOffset + 500) / z0 - app->marginX;
    app->zoomTo(1.0);
    EXPECT_DOUBLE_EQ(shell.view.zoom, 1);
    EXPECT_NEAR((shell.view.horizontalOffset + 500) / 1.0 - app->marginX, cx, 0.01);

    // Settling after the view grew keeps the picture where it was on screen.
    const double px0 = app->marginX - shell.view.horizontalOffset;
    shell.view.viewportWidth = 1400;
    app->zoomSettled();
    EXPECT_NEAR(app->marginX - shell.view.horizontalOffset, px0, 1e-9);

    // A crop fills the view with any tool but the crop tool.
    app->doc->crop = CropRect{1000, 1000, 200, 100, std::nullopt};
    app->setTool(App::Tool::brush);
    app->zoomFit();
    EXPECT_DOUBLE_EQ(shell.view.zoom, std::min(800.0 / 100, 1400.0 / 200));
}

TEST_F(CropTest, FitWaitsForTheViewToBeLaidOut) {
    open(200, 100);
    std::vector<Dispatch::Block> posted;
    app->host.post = [&](Dispatch::Block b) { posted.push_back(std::move(b)); };
    shell.view.viewportWidth = 0;
    app->zoomFit();
    int retries = 0;
    while (!posted.empty()) {
        auto next = std::move(posted.back());
        posted.pop_back();
        ++retries;
        next();
    }
    EXPECT_EQ(retries, 20);
    EXPECT_EQ(changes, 0);
    shell.view.viewportWidth = 1000;
    app->zoomFit();
    posted.clear();
    shell.view.viewportWidth = 0;
    app->zoomFit();
    ASSERT_EQ(posted.size(), 1u);
    shell.view.viewportWidth = 1000;
    const int before = changes;
    posted.front()();
    EXPECT_EQ(changes, before + 1);
}

TEST_F(CropTest, ZoomDragsScrubClickAndPan) {
    open(2000, 1500);
    app->setTool(App::Tool::zoom);
    shell.view.zoom = 0.5;
    app->setMargins(0.5);
    // Scrubbing 100 view pixels right multiplies the zoom at the press by 1.01^100.
    at(300, 300, true);
    ASSERT_TRUE(app->zoomDrag);
    const double qx = app->zoomDrag->qx;
    at(302, 301, false);  // under 4 px: nothing yet
    EXPECT_DOUBLE_EQ(shell.view.zoom, 0.5);
    at(400, 300, false);
    EXPECT_NEAR(shell.view.zoom, 0.5 * std::pow(1.01, 100), 1e-9);
    // The pressed picture point stays under the press.
    EXPECT_NEAR((qx + app->marginX) * shell.view.zoom - shell.view.horizontalOffset, 300, 1e-9);
    up(400, 300);
    EXPECT_FALSE(app->zoomDrag);

    // A click (under 4 px of movement) goes to the next zoom step, as the zoom keys do; with
    // Alt, the one before: 100, 200, 300, 400 % and back, never 150 or 225 %.
    shell.view.zoom = 1;
    at(200, 200, true);
    at(201, 202, false);
    up(201, 202);
    EXPECT_DOUBLE_EQ(shell.view.zoom, 2.0);
    for (const double next : {3.0, 4.0, 6.0}) {
        at(200, 200, true);
        up(200, 200);
        EXPECT_DOUBLE_EQ(shell.view.zoom, next);
    }
    hold(App::vkMenu);
    for (const double next : {4.0, 3.0, 2.0, 1.0, 0.6667}) {
        at(200, 200, true);
        up(200, 200);
        EXPECT_NEAR(shell.view.zoom, next, 1e-6);
    }
    letGo(App::vkMenu);

    // Space pans with any tool; Space with Control zoom-drags, with the hand tool too.
    app->setTool(App::Tool::brush);
    app->spaceDown = true;
    shell.view.horizontalOffset = 100;
    shell.view.verticalOffset = 100;
    at(500, 500, true);
    EXPECT_TRUE(app->panning);
    at(450, 470, false);
    EXPECT_DOUBLE_EQ(shell.view.horizontalOffset, 150);
    EXPECT_DOUBLE_EQ(shell.view.verticalOffset, 130);
    up(450, 470);
    EXPECT_FALSE(app->panning);
    EXPECT_FALSE(app->painting);
    app->setTool(App::Tool::hand);
    hold(App::vkControl);
    at(500, 500, true);
    EXPECT_FALSE(app->panning);
    EXPECT_TRUE(app->zoomDrag);
    up(500, 500);
    letGo(App::vkControl);
    app->spaceDown = false;

    // A tool lent for the drag comes back at its release.
    app->setTool(App::Tool::zoom);
    at(500, 500, true);
    app->toolAfterZoomDrag = App::Tool::brush;
    up(500, 500);
    EXPECT_EQ(app->tool, App::Tool::brush);
}

TEST_F(CropTest, TheLassoLoopMarchesAndClosesAtRelease) {
    open(400, 300);
    int runs = 0, stops = 0;
    app->host.antsTimer = [&](bool run) { (run ? runs : stops) += 1; };
    app->setTool(App::Tool::lasso);
    App::CanvasPointer e{100, 100, 100, 100, true, false, 0};
    app->pointer(&e, true);
    EXPECT_EQ(runs, 1);
    EXPECT_DOUBLE_EQ(app->antsPhase, 0);
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{150, 100}, {150, 150}, {100, 150}}) {
        e.x = e.viewX = x;
        e.y = e.viewY = y;
        app->pointer(&e, false);
    }
    for (int k = 0; k < 15; ++k) app->marchAnts();
    EXPECT_NEAR(std::remainder(app->antsPhase, 10.0), 0, 1e-9);  // the pattern repeats every 15 ticks
    app->marchAnts();
    EXPECT_NEAR(app->antsPhase, 2.0 / 3.0, 1e-12);
    ASSERT_TRUE(app->stroke);
    const auto first = app->stroke->points.front();
    app->stopAnts(false);
    EXPECT_GE(stops, 1);
    EXPECT_EQ(app->stroke->points.back(), first);
}
