/*
 * Checks the Dust Lasso and Scratch tools against synthetic scans whose grain is the same on each
 * run, so a speck or line drawn into them is the one thing that stands out. The geometry behind
 * the tools is called directly and compared with fixed numbers. The other tests mostly send a
 * stroke through the application, whose release starts a search that finishes later. They
 * therefore read the "looking" or "measuring" status straight after the stroke, and wait for the
 * search to land before they look at sweeps, pixels or undo records.
 */
#include "EditingFixture.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

#include <cmath>

using namespace EditingFixture;

namespace {

// A w x h scan of quiet grain about level 120 (16-bit copy when asked).
PortableImage grain(int64_t w, int64_t h, bool deep = false) {
    PortableImage p;
    p.width = w;
    p.height = h;
    p.rgba.assign(size_t(4 * w * h), 255);
    // Filled with 65535 so that alpha, which the loop below leaves alone, is opaque in the 16-bit
    // copy too.
    if (deep) p.rgba16.emplace(size_t(4 * w * h), uint16_t(65535));
    // A fixed seed gives identical grain on each run, and the unsigned arithmetic wraps by
    // definition. Levels run from 118 to 122.
    uint32_t seed = 7;
    for (int64_t i = 0; i < w * h; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t v = uint8_t(118 + ((seed >> 16) % 5));
        for (int c = 0; c < 3; ++c) {
            p.rgba[size_t(4 * i + c)] = v;
            // Multiplying by 257 maps 0..255 exactly onto 0..65535, so both depths hold the same
            // level.
            if (deep) (*p.rgba16)[size_t(4 * i + c)] = uint16_t(v * 257);
        }
    }
    return p;
}

// Writes both depths so they stay in step, and leaves alpha as it was. The position is not
// checked: x and y must lie inside the picture.
void setPixel(PortableImage& p, int64_t x, int64_t y, uint8_t v) {
    for (int c = 0; c < 3; ++c) {
        p.rgba[size_t(4 * (y * p.width + x) + c)] = v;
        if (p.rgba16) (*p.rgba16)[size_t(4 * (y * p.width + x) + c)] = uint16_t(v * 257);
    }
}

// The last stamp stops one step short of the first, so the points alone don't close the loop. With
// n = 8 and r = 30 around (150, 100), k = 0 gives (180, 100) and k = 2 gives (150, 130).
std::vector<Document::Stamp> circle(double cx, double cy, double r, int n, double radius = 1.5) {
    std::vector<Document::Stamp> out;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n;
        out.push_back({cx + r * std::cos(a), cy + r * std::sin(a), radius});
    }
    return out;
}

// Drops the radii, since a pointer event carries none.
std::vector<std::pair<double, double>> points(const std::vector<Document::Stamp>& stamps) {
    std::vector<std::pair<double, double>> out;
    for (const auto& s : stamps) out.emplace_back(s.x, s.y);
    return out;
}

class LassoTest : public EditingTest {
protected:
    // The callback draws before the picture is moved into the document; afterwards p no longer
    // holds it.
    Document& openGrain(int64_t w, int64_t h, const std::function<void(PortableImage&)>& draw = {}) {
        PortableImage p = grain(w, h);
        if (draw) draw(p);
        app->setDoc(std::make_shared<Document>(std::move(p), "/scans/a.tif"));
        return *app->doc;
    }
    // The search counter is needed besides the flags: a cancel clears lassoLook and busy at once,
    // while its search may still be running.
    bool lands() {
        return drainUntil([&] { return !app->lassoLook && !app->healing && !app->busy && *app->lassoSearches == 0; });
    }
};

}  // namespace

TEST_F(LassoTest, TheLoopsInsideIsItsOutlineAndWhatItEncloses) {
    // Two stamps: one line, no closing segment, nothing enclosed.
    const std::vector<Document::Stamp> two{{50, 50, 1}, {80, 50, 1}};
    const Bounds win2 = *App::lassoWindow(two, 300, 200);
    // The window reaches 41 px past the centres of these radius 1 stamps: 50 - 41 = 9 and 80 + 41
    // = 121. Bounds include both ends, hence the + 1 in the width below.
    EXPECT_EQ(win2, (Bounds{9, 9, 121, 91}));
    const BoolMask line = App::lassoInside(two, win2);
    const int64_t cw2 = win2.x1 - win2.x0 + 1;
    // The mask is indexed from the window's corner. (65, 50) lies midway between the stamps, on
    // the joining line; (65, 53) is 3 px off it.
    EXPECT_TRUE(line[size_t((50 - 9) * cw2 + 65 - 9)]);
    EXPECT_FALSE(line[size_t((53 - 9) * cw2 + 65 - 9)]);

    // Eight stamps of radius 12: discs of radius 2, and the closed loop filled.
    const auto eight = circle(150, 100, 30, 8, 12);
    const Bounds win = *App::lassoWindow(eight, 300, 200);
    const BoolMask inside = App::lassoInside(eight, win);
    const int64_t cw = win.x1 - win.x0 + 1;
    const auto at = [&](int64_t x, int64_t y) { return bool(inside[size_t((y - win.y0) * cw + x - win.x0)]); };
    EXPECT_TRUE(at(150, 100));
    EXPECT_TRUE(at(182, 100));   // the stamp at (180, 100), 2 px of disc
    EXPECT_FALSE(at(184, 100));  // radius 12 is not used for the outline
    EXPECT_FALSE(at(win.x0, win.y0));

    // A loop squeezed into 9 px or less an axis of the picture has no window.
    EXPECT_FALSE(App::lassoWindow({{5, 5, 1}, {6, 6, 1}}, 9, 300));
}

TEST_F(LassoTest, ALoopAroundASpeckMarksAndHealsItAndKeepsTheSweep) {
    Document& d = openGrain(300, 200, [](PortableImage& p) {
        for (int64_t y = 98; y <= 102; ++y)
            for (int64_t x = 148; x <= 152; ++x) setPixel(p, x, y, 30);
    });
    app->setTool(App::Tool::lasso);
    drag(points(circle(150, 100, 20, 40)));
    EXPECT_TRUE(app->lassoLook);
    EXPECT_EQ(app->statusSaid, "Dust Lasso: looking\u2026");
    ASSERT_TRUE(lands());
    ASSERT_EQ(d.sweeps.size(), 1u);
    const auto& sweep = d.sweeps[0];
    EXPECT_FALSE(sweep.askModel);
    EXPECT_GT(sweep.proposedPixels, 0);
    EXPECT_EQ(int64_t(sweep.pixels.size()), sweep.proposedPixels);
    EXPECT_NE(std::find(sweep.pixels.begin(), sweep.pixels.end(), int32_t(100 * 300 + 150)), sweep.pixels.end());
    EXPECT_EQ(shell.usage["lint.sweeps"], 1);
    // The speck was 30 and the grain is at least 118, so a value above 90 means most of the
    // difference is gone.
    EXPECT_GT((*d.rgba)[size_t(4 * (100 * 300 + 150))], 90);  // healed toward the grain
    ASSERT_FALSE(d.undoStack.empty());
    EXPECT_EQ(d.undoStack.back().name, "Heal");
}

TEST_F(LassoTest, AnEmptyLoopStillRecordsItsSweep) {
    Document& d = openGrain(300, 200);
    app->setTool(App::Tool::lasso);
    drag(points(circle(150, 100, 20, 40)));
    ASSERT_TRUE(lands());
    ASSERT_EQ(d.sweeps.size(), 1u);
    EXPECT_EQ(d.sweeps[0].proposedPixels, 0);
    EXPECT_TRUE(d.sweeps[0].pixels.empty());
    EXPECT_EQ(app->statusSaid, "Dust Lasso: nothing found inside the loop. Brush (B) it if you see it.");
}

TEST_F(LassoTest, AskingTheModelWithNothingLoadedSaysStatisticsOnly) {
    app->prefs.lassoAskModel = true;
    app->runs.modelsWarming = true;  // nothing loaded yet
    openGrain(300, 200);
    app->setTool(App::Tool::lasso);
    drag(points(circle(150, 100, 20, 40)));
    EXPECT_EQ(app->statusSaid, "Dust Lasso: looking (no detection yet, so statistics only)\u2026");
    ASSERT_TRUE(lands());
}

TEST_F(LassoTest, CancelTakesTheSearchBackAndItsResultIsDropped) {
    Document& d = openGrain(300, 200);
    app->setTool(App::Tool::lasso);
    drag(points(circle(150, 100, 20, 40)));
    ASSERT_TRUE(app->lassoLook);
    app->cancelLasso();
    EXPECT_FALSE(app->lassoLook);
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(app->statusSaid, "Dust Lasso: canceled\u2014nothing marked.");
    // Waits until the canceled search has ended. Checking the sweeps earlier would pass even if a
    // late result were still to be recorded.
    ASSERT_TRUE(lands());
    EXPECT_TRUE(d.sweeps.empty());
    app->cancelLasso();  // after the landing: nothing
    EXPECT_EQ(app->statusSaid, "Dust Lasso: canceled\u2014nothing marked.");
}

TEST_F(LassoTest, EscapeWhileDrawingDropsTheLoop) {
    Document& d = openGrain(300, 200);
    app->setTool(App::Tool::lasso);
    // The events are sent by hand because drag() ends with a release, and the loop must still be
    // open here.
    App::CanvasPointer e{100, 100, 100, 100, true, false, 0};
    app->pointer(&e, true);
    e.x = e.viewX = 140;
    app->pointer(&e, false);
    ASSERT_TRUE(app->painting);
    app->dropLassoLoop();
    EXPECT_FALSE(app->painting);
    EXPECT_TRUE(d.stamps.empty());
    EXPECT_EQ(d.painted, 0);
    EXPECT_FALSE(app->stroke);
}

TEST_F(LassoTest, AWindowOverTwentyFourMegapixelsAsksFirst) {
    shell.answer = 1;  // Cancel
    openGrain(5000, 5000);
    // With 41 px of margin the window passes all four edges of the picture, so it covers the full
    // 5000 x 5000 = 25 MP.
    app->lintResolve({{40, 40, 1}, {4960, 40, 1}, {4960, 4960, 1}, {40, 4960, 1}});
    ASSERT_EQ(shell.titles.size(), 1u);
    EXPECT_EQ(shell.titles[0], "Sweep 25 megapixels?");
    EXPECT_NE(shell.messages[0].find("covers 25 MP of a 25 MP image"), std::string::npos);
    EXPECT_FALSE(app->lassoLook);
}

TEST_F(LassoTest, ASweepKeepsAboutFourHundredStamps) {
    Document& d = openGrain(300, 200);
    std::vector<Document::Stamp> stamps(1200, Document::Stamp{100, 100, 2});
    for (size_t k = 0; k < stamps.size(); ++k) stamps[k].x = 50 + double(k) / 10;
    const int64_t look = app->beginLook();
    // Lands a result by hand, with the current look and epoch and no search behind it. The
    // window's inclusive bounds give the sizes passed: 210 - 10 + 1 = 201 and 140 - 60 + 1 = 81.
    app->lassoLanded(look, app->doc, app->findEpoch, stamps, Bounds{10, 60, 210, 140}, 201, 81, false, std::nullopt);
    ASSERT_EQ(d.sweeps.size(), 1u);
    ASSERT_EQ(d.sweeps[0].stamps.size(), 300u);
    // The second stamp kept is number 4 of the input, x = 50 + 4 / 10, which agrees with one in
    // four: 1200 / 4 = 300.
    EXPECT_EQ(d.sweeps[0].stamps[1], (std::vector<double>{50.4, 100, 2}));
    EXPECT_EQ(d.sweeps[0].w, 201);
}

// ---- the Scratch tool ----

TEST(ScratchPlan, RowsColumnsAndSpansFollowTheStrokesDirection) {
    struct Case {
        const char* name;
        std::vector<Document::Stamp> stamps;
        size_t rows, cols;
        std::optional<std::pair<int64_t, int64_t>> rowSpan, colSpan;
        bool levels;
    };
    // Rows are those the stamps themselves cover, with no filling between: "diagonal" has 98..102
    // and 198..202, so 10, while the overlapping stamps of "across" give 497..513, so 17. Spans
    // reach 150 px past the end centres and stop at the picture's edge: 100 - 150 becomes 0, and
    // 900 + 150 is 1050. A dab gets both spans but no rows or columns. "short" is only 15 px long
    // and does not level.
    const std::vector<Case> cases = {
        {"across", {{100, 500, 3}, {500, 505, 3}, {900, 510, 3}}, 17, 0, std::pair<int64_t, int64_t>{0, 1050}, {}, true},
        {"down", {{300, 100, 2}, {305, 400, 2}}, 0, 10, {}, std::pair<int64_t, int64_t>{0, 550}, true},
        {"dab", {{300, 300, 4}}, 0, 0, std::pair<int64_t, int64_t>{150, 450}, std::pair<int64_t, int64_t>{150, 450}, false},
        {"diagonal", {{100, 100, 2}, {200, 200, 2}}, 10, 10, {}, {}, true},
        {"short", {{100, 100, 2}, {109, 112, 2}}, 10, 10, {}, {}, false},
        {"capped", {{500, 500, 200}, {600, 500, 200}}, 129, 0, std::pair<int64_t, int64_t>{350, 750}, {}, true},
    };
    for (const auto& c : cases) {
        const App::ScratchPlan plan = App::scratchPlan(c.stamps, 2000, 1500);
        EXPECT_TRUE(plan.inside) << c.name;
        EXPECT_EQ(plan.rows.size(), c.rows) << c.name;
        EXPECT_EQ(plan.cols.size(), c.cols) << c.name;
        EXPECT_EQ(plan.rowSpan, c.rowSpan) << c.name;
        EXPECT_EQ(plan.colSpan, c.colSpan) << c.name;
        EXPECT_EQ(plan.levels, c.levels) << c.name;
    }
    // The radius is capped at 64, which is why "capped" has 2 * 64 + 1 = 129 rows.
    EXPECT_EQ(App::scratchPlan({{500, 500, 200}}, 2000, 1500).radius, 64);
    // Equal travel on both axes counts as across.
    EXPECT_TRUE(App::scratchPlan({{100, 100, 2}, {200, 200, 2}}, 2000, 1500).across);
    EXPECT_FALSE(App::scratchPlan({{-500, -500, 4}}, 2000, 1500).inside);
}

TEST_F(LassoTest, AScratchStrokeOverAScannerLineLevelsItAsOneUndoStep) {
    Document& d = openGrain(400, 300, [](PortableImage& p) {
        for (int64_t x = 0; x < 400; ++x) setPixel(p, x, 150, 160);
    });
    // A copy, taken before the stroke, so the undo at the end can be compared byte for byte.
    const auto before = *d.rgba;
    app->setTool(App::Tool::scratch);
    app->brushRadius = 3;
    drag({{60, 150}, {200, 151}, {340, 150}});
    EXPECT_EQ(app->statusSaid, "Scratch: measuring\u2026");
    EXPECT_TRUE(app->busy);
    ASSERT_TRUE(drainUntil([&] { return !app->busy; }));
    ASSERT_EQ(app->statusSaid.rfind("Scratch: leveled ", 0), 0u) << app->statusSaid;
    // The line was drawn at 160 over grain near 120; below 140 it is more than halfway back.
    EXPECT_LT((*d.rgba)[size_t(4 * (150 * 400 + 200))], 140);
    EXPECT_FALSE(d.leveled.empty());
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Scratch");
    EXPECT_EQ(shell.usage["line.levelings"], 1);
    app->undo();
    EXPECT_EQ(*d.rgba, before);
}

TEST_F(LassoTest, AScratchDabFindsNothingAndChangesNothing) {
    Document& d = openGrain(400, 300);
    app->setTool(App::Tool::scratch);
    // A single point is a press and a release with no moves, which makes a dab.
    drag({{200, 150}});
    ASSERT_TRUE(drainUntil([&] { return !app->busy; }));
    EXPECT_EQ(app->statusSaid, "Scratch: nothing found under the stroke.");
    EXPECT_TRUE(d.undoStack.empty());
    EXPECT_FALSE(app->stroke);
}
