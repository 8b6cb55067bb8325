// Tools, the brush size and what floats over the picture: the brush limit, the slider
// position, the separate eraser size, the hints, the canvas cursor by tool and keys, the ring
// and its badge, the overlay colours and the drawn tool icons.

#include <cmath>

#include "ShellFixture.h"

using namespace ShellFixture;
using Tool = App::Tool;

using ToolsTest = ShellTest;

// The figures fit a fiftieth of the longer side, held between 64 and 512: 3200 / 50 = 64, 10000 /
// 50 = 200, and 30000 / 50 = 600 is cut to 512. A scan of 3199 pixels gets the lower bound.
TEST_F(ToolsTest, TheBrushLimitFollowsTheScansLongerSide) {
    EXPECT_EQ(app->brushRadiusMax(), 64);  // no scan
    open(3199, 4);
    EXPECT_EQ(app->brushRadiusMax(), 64);
    open(3200, 4);
    EXPECT_EQ(app->brushRadiusMax(), 64);
    open(10000, 2);
    EXPECT_EQ(app->brushRadiusMax(), 200);
    open(30000, 1);
    EXPECT_EQ(app->brushRadiusMax(), 512);
    // The chosen radius of 300 is allowed on the wide scan. On the smaller one the size in use is
    // limited to 200, and the hint below reports that limited size.
    app->brushRadius = 300;
    open(10000, 2);
    EXPECT_EQ(app->brushInUse(), 200);
    app->setTool(Tool::brush);
    EXPECT_EQ(shell.last(), "Brush (B): paint over dust to heal it. Size 200 px.");
}

TEST_F(ToolsTest, SliderPositionsMapToRadii) {
    // The slider is logarithmic: its two ends are radius 1 and the current limit, which is 64 with
    // no scan open.
    EXPECT_EQ(app->brushRadiusAt(0.0), 1);
    EXPECT_EQ(app->brushRadiusAt(1.0), 64);
    app->brushRadius = 8;
    EXPECT_NEAR(app->brushSliderPosition(), 0.5, 1e-12);  // ln 8 / ln 64
    app->brushRadius = 1;
    EXPECT_EQ(app->brushSliderPosition(), 0.0);
    open(10000, 2);
    app->brushRadius = 300;
    // 300 lies above this scan's limit of 200, so the position stops at the end of the slider
    // instead of passing 1.
    EXPECT_EQ(app->brushSliderPosition(), 1.0);
}

TEST_F(ToolsTest, TheEraserKeepsItsOwnSize) {
    app->prefs.separateBrushSizes = true;
    app->brushRadius = 40;
    app->prefs.eraseRadius = 10;
    // Starts from a tool that isn't the eraser, so the next call is a real change to it.
    app->setTool(Tool::brush);
    app->setTool(Tool::erase);
    // The two sizes trade places when the eraser is taken up or put down: 40 and 10 become 10 and
    // 40, then swap back. eraseRadius therefore holds the size that is not in use at the moment.
    EXPECT_EQ(app->brushRadius, 10);
    EXPECT_EQ(app->prefs.eraseRadius, 40);
    app->setTool(Tool::brush);
    EXPECT_EQ(app->brushRadius, 40);
    EXPECT_EQ(app->prefs.eraseRadius, 10);
    // Neither tool is the eraser, so nothing is swapped.
    app->setTool(Tool::heal);
    EXPECT_EQ(app->brushRadius, 40);
}

TEST_F(ToolsTest, HintsNameTheToolAndItsSettings) {
    app->setTool(Tool::clone);
    EXPECT_EQ(shell.last(), "Clone (S): Alt-click a source, then paint to copy it. Shift+S toggles Match tone.");
    app->cloneMatchTone = true;
    // Choosing the tool that is already active says its hint again, now with the new setting.
    app->setTool(Tool::clone);
    EXPECT_EQ(shell.last(), "Clone (S): Alt-click a source, then paint to copy it, tone matched. Shift+S toggles Match tone.");
    app->setTool(Tool::reroll);
    EXPECT_EQ(shell.last(), "Re-heal (R): paint over a heal you don't like; it is filled again from a different donor.");
    // Re-heal is a working tool with a hint of its own, but it has no place among the nine in the
    // strip.
    EXPECT_EQ(App::stripTools().size(), 9u);
    EXPECT_EQ(std::count(App::stripTools().begin(), App::stripTools().end(), Tool::reroll), 0);
}

TEST_F(ToolsTest, TheCursorFollowsToolAndKeys) {
    Document& d = open(400, 300);
    const double z = 1;
    // One row is the full input of the cursor's choice: the tool, the keys, a pan in progress and
    // the neutral picker.
    struct Case {
        Tool tool;
        bool space, ctrl, alt, caps, panning, picking;
        int id;
    };
    // The rows also fix the precedence. For the brush, Space gives the hand, Ctrl with it the
    // zoom, and Alt on top turns zooming in to zooming out; a pan in progress closes the hand.
    // Caps Lock replaces the blank cursor with the crosshair.
    const Case cases[] = {
        {Tool::brush, false, false, false, false, false, false, App::cursorBlank},
        {Tool::brush, true, false, false, false, false, false, App::cursorOpenHand},
        {Tool::brush, true, true, false, false, false, false, App::cursorZoomIn},
        {Tool::brush, true, true, true, false, false, false, App::cursorZoomOut},
        {Tool::brush, true, false, false, false, true, false, App::cursorClosedHand},
        {Tool::heal, false, false, false, true, false, false, App::cursorCross},
        {Tool::hand, false, false, false, false, false, false, App::cursorOpenHand},
        {Tool::lasso, false, false, false, false, false, false, App::cursorLasso},
        {Tool::zoom, false, false, true, false, false, false, App::cursorZoomOut},
        {Tool::zoom, false, false, false, false, false, false, App::cursorZoomIn},
        {Tool::crop, false, false, false, false, false, false, App::cursorCross},
        {Tool::clone, false, false, false, false, false, true, App::cursorCross},
    };
    for (const Case& c : cases) {
        // Set directly and not through setTool or key events, so a row's result depends on the row
        // alone.
        app->tool = c.tool;
        app->spaceDown = c.space;
        app->panning = c.panning;
        app->viewer.pickingNeutral = c.picking;
        // Modifiers are read through the host's keyDown, which looks in this set; keys left from
        // the row before would change the result.
        shell.held.clear();
        if (c.ctrl) shell.held.insert(App::vkControl);
        if (c.alt) shell.held.insert(App::vkMenu);
        shell.capsLock = c.caps;
        EXPECT_EQ(app->canvasCursorID(50, 50, z), c.id) << App::info(c.tool).name << " space " << c.space;
    }
    // Crop: the arrow inside the crop and on its handles, the crosshair outside.
    shell.held.clear();
    shell.capsLock = false;
    // The last row leaves pickingNeutral on, which would otherwise still apply to the crop checks.
    app->spaceDown = app->panning = app->viewer.pickingNeutral = false;
    app->tool = Tool::crop;
    // The crop starts at 100, 100 and is 200 wide and 100 high. The point 150, 150 is inside; 95,
    // 95 is just outside the corner but still on its handle; 40, 40 is clear of both.
    d.crop = CropRect{100, 100, 200, 100, std::nullopt};
    EXPECT_EQ(app->canvasCursorID(150, 150, z), App::cursorNone);
    EXPECT_EQ(app->canvasCursorID(95, 95, z), App::cursorNone);
    EXPECT_EQ(app->canvasCursorID(40, 40, z), App::cursorCross);
}

TEST_F(ToolsTest, TheRingIsNeverSmallerThanEightScreenPixels) {
    open(400, 300);
    app->brushRadius = 10;
    app->tool = Tool::brush;
    // At zoom 0.02 a brush of radius 10 would be less than half a screen pixel across. The ring's
    // radius is raised to 200 image pixels instead, since 2 * 200 * 0.02 = 8.
    const auto ring = app->ringLayout(100, 100, 0.02);
    EXPECT_NEAR(2 * ring.radius * 0.02, 8.0, 1e-9);
    EXPECT_FALSE(ring.dashed);
    EXPECT_TRUE(ring.badge.empty());
    const auto big = app->ringLayout(100, 100, 2.0);
    // Large enough on screen, the ring keeps the brush's own size plus half a pixel: 10 + 0.5.
    EXPECT_DOUBLE_EQ(big.radius, 10.5);
    // Lengths are in image pixels, so 0.75 at zoom 2 is a stroke of 1.5 pixels on screen.
    EXPECT_DOUBLE_EQ(big.ringStroke, 0.75);
    app->tool = Tool::heal;
    EXPECT_TRUE(app->ringLayout(100, 100, 2.0).dashed);
}

TEST_F(ToolsTest, BadgesSitUpperRightAndStayUprightOnATurnedScan) {
    Document& d = open(400, 300);
    app->tool = Tool::erase;
    app->brushRadius = 10;
    const auto upright = app->ringLayout(200, 150, 1.0);
    ASSERT_EQ(upright.badge.size(), 1u);
    // The mean of the outline's points, which is enough to tell where the badge lies relative to
    // the pointer at 200, 150.
    const auto centre = [](const App::Path2D& p) {
        double x = 0, y = 0;
        for (auto [px, py] : p) {
            x += px;
            y += py;
        }
        return std::make_pair(x / double(p.size()), y / double(p.size()));
    };
    auto [ux, uy] = centre(upright.badge[0]);
    // y grows downwards, so "upper" means a smaller y than the pointer's.
    EXPECT_GT(ux, 200);
    EXPECT_LT(uy, 150);
    // A quarter turn clockwise: the badge is turned back, so on screen it is still up and right.
    d.rotation = 90;
    auto [tx, ty] = centre(app->ringLayout(200, 150, 1.0).badge[0]);
    // The turn takes an image offset (x, y) to (-y, x) on screen. A badge that should appear at
    // (10, -10) must therefore lie at (-10, -10) in the image, and the check undoes exactly that.
    const double screenX = -(ty - 150), screenY = tx - 200;  // the view's quarter turn
    EXPECT_NEAR(screenX, ux - 200, 1e-9);
    EXPECT_NEAR(screenY, uy - 150, 1e-9);

    EXPECT_EQ(App::badgePaths(Tool::heal).size(), 2u);
    EXPECT_EQ(App::badgePaths(Tool::heal)[0].size(), 23u);  // the capsule
    EXPECT_EQ(App::badgePaths(Tool::reroll).size(), 3u);
    EXPECT_EQ(App::badgePaths(Tool::scratch)[0].size(), 17u);
    EXPECT_EQ(App::badgePaths(Tool::clone)[1].size(), 23u);
    EXPECT_TRUE(App::badgePaths(Tool::crop).empty());
}

TEST_F(ToolsTest, AutoColoursTurnCyanOnRedScans) {
    PortableImage red = picture(100, 100);
    // 100 * 30 = 3000 of the 10,000 pixels, which are the top 30 rows.
    for (size_t i = 0; i < 100 * 30; ++i) {  // 30 % strongly red
        red.rgba[i * 4] = 200;
        red.rgba[i * 4 + 1] = 40;
        red.rgba[i * 4 + 2] = 40;
    }
    app->setDoc(std::make_shared<Document>(red, "/s/red.tif"));
    EXPECT_EQ(app->overlayColors(*app->doc).first, (RGB8{0, 210, 255}));
    // The verdict is kept on the document once the colours have been asked for.
    EXPECT_EQ(app->doc->redClash, true);
    open(100, 100, "/s/neutral.tif");
    EXPECT_EQ(app->overlayColors(*app->doc).first, (RGB8{190, 63, 0}));
    // A colour chosen by number is used as it is; the scan's own colours matter only for 0, Auto.
    app->overlayColor = 5;
    EXPECT_EQ(app->overlayColors(*app->doc).first, (RGB8{255, 255, 255}));

    // Shift+O six times comes round again, naming each colour.
    app->overlayColor = 0;
    // There are six choices, 0 to 5, so six steps end where they began.
    for (int i = 0; i < 6; ++i) app->cycleOverlayColor();
    EXPECT_EQ(app->overlayColor, 0);
    EXPECT_EQ(shell.last(), "Overlay color: Auto");
    // Cycling the colour also shows hidden marks, so the change can be seen.
    app->doc->showMarks = false;
    app->cycleOverlayColor();
    EXPECT_TRUE(app->doc->showMarks);
}

TEST_F(ToolsTest, DrawnIconsForThreeTools) {
    EXPECT_EQ(App::drawnToolIcon(Tool::heal)->figures.size(), 6u);
    EXPECT_EQ(App::drawnToolIcon(Tool::lasso)->figures.size(), 2u);
    EXPECT_EQ(App::drawnToolIcon(Tool::scratch)->figures.size(), 1u);
    EXPECT_EQ(App::drawnToolIcon(Tool::scratch)->figures[0].points.size(), 66u);
    // The other tools return an empty optional, so a caller has to test the result before using
    // its figures.
    for (Tool t : {Tool::brush, Tool::erase, Tool::clone, Tool::reroll, Tool::hand, Tool::zoom, Tool::crop})
        EXPECT_FALSE(App::drawnToolIcon(t).has_value());
}

TEST_F(ToolsTest, ViewTogglesSayWhatTheyDid) {
    app->togglePreviewRepair();
    EXPECT_TRUE(shell.said.empty());  // no repair to compare: nothing
    Document& d = open(50, 40);
    // One pixel in the repair layer is enough to count as a repair to compare.
    d.touch8.edit()[3] = RGB8{1, 2, 3};
    app->togglePreviewRepair();
    EXPECT_TRUE(app->showingBefore);
    EXPECT_EQ(shell.last(), "Before: the scan as loaded. P shows the repair.");
    app->togglePreviewTone();
    EXPECT_EQ(shell.last(), "Adjustments hidden (Shift+P shows them).");

    // Ctrl+. while a heal runs cancels the heal only; with another job it says so.
    app->cancelJobs();
    // Nothing is running yet, so there is nothing to announce.
    EXPECT_NE(shell.last(), "Canceling…");
    app->busy = true;
    app->jobCancel = std::make_shared<App::Flag>();
    app->cancelJobs();
    EXPECT_TRUE(app->jobCancel->isSet());
    EXPECT_EQ(shell.last(), "Canceling…");
    // `busy` stays true, so it is `healing` that keeps the message away.
    app->healing = true;
    shell.said.clear();
    app->cancelJobs();
    EXPECT_TRUE(shell.said.empty());

    // The shade that is stored already writes no preferences file.
    std::error_code ec;
    // The error code overload doesn't throw if the file cannot be removed.
    std::filesystem::remove(Prefs::fileURL(), ec);
    // 0 is the shade already held, so the call must return before it saves; the file removed above
    // would otherwise reappear.
    app->setCanvasShade(0);
    EXPECT_FALSE(std::filesystem::exists(Prefs::fileURL()));
    app->setCanvasShade(7);
    EXPECT_EQ(app->prefs.canvasShade, 7);
}
