/*
 * Sends pointer events for hand strokes through press, move and release and checks what reaches
 * the stamps, the user layer (1 marked, 2 erased), the pixels, the undo stack and the status text.
 * Stamps are read between press and release. The work that a release starts can finish later, so
 * tests drain with healsLand or until busy is false before they read its results. Held keys stay
 * held until letGo, which the Shift test depends on.
 */
#include "EditingFixture.h"

using namespace EditingFixture;

namespace {

struct ToolCase {
    App::Tool tool;
    int64_t marked, erased;  // user layer after the stroke landed
    size_t undoRecords;
    const char* lastSaid;    // start of the last status text
};

}  // namespace

// Each painting tool over one horizontal stroke: what it leaves in the document.
TEST_F(EditingTest, PaintingToolsLeaveTheirMarksAndRecords) {
    const std::vector<ToolCase> cases = {
        {App::Tool::brush, 1, 0, 1, "Healed "},
        {App::Tool::reroll, 1, 0, 1, "Healed "},
        {App::Tool::erase, 0, 1, 1, "Erased "},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(App::info(c.tool).caseName);
        Document& d = open(300, 200);
        app->setTool(c.tool);
        app->brushRadius = 4;
        drag({{100, 100}, {120, 100}, {140, 100}});
        ASSERT_TRUE(healsLand());
        const int64_t disc = count(d, 1) + count(d, 2);
        // The stroke is 40 px long and twice the radius of 4 wide, so it covers more than 40 x 8 =
        // 320 px; its round ends come on top.
        EXPECT_GT(disc, 40 * 8);
        EXPECT_EQ(count(d, 1) > 0, c.marked > 0);
        EXPECT_EQ(count(d, 2) > 0, c.erased > 0);
        EXPECT_EQ(d.undoStack.size(), c.undoRecords);
        EXPECT_EQ(d.painted, 0);
        // rfind with position 0 tests the start of the text; what follows is left open.
        EXPECT_EQ(app->statusSaid.rfind(c.lastSaid, 0), 0u) << app->statusSaid;
        EXPECT_FALSE(app->busy);
        EXPECT_FALSE(app->stroke);
    }
}

TEST_F(EditingTest, ABrushHealWritesTheHandWorkAndUndoTakesItBack) {
    Document& d = open(300, 200);
    const std::vector<uint8_t> before = *d.rgba;
    for (int64_t x = 140; x < 150; ++x)
        for (int64_t y = 95; y < 105; ++y) paint(d, y * 300 + x, 250);
    // Emptied after the dust is painted so that the heal is the single record. The snapshot below
    // has the dust in, as that is the state undo must return to.
    d.undoStack.clear();
    const std::vector<uint8_t> dusty = *d.rgba;
    app->setTool(App::Tool::brush);
    app->brushRadius = 8;
    drag({{145, 100}});
    ASSERT_TRUE(healsLand());
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Heal");
    EXPECT_FALSE(d.touch8->empty());
    EXPECT_NE(*d.rgba, dusty);
    EXPECT_EQ(shell.usage["heal.live"], 1);
    app->undo();
    EXPECT_EQ(*d.rgba, dusty);
    EXPECT_TRUE(d.touch8->empty());
    EXPECT_EQ(count(d, 1), 0);
    EXPECT_EQ(app->statusSaid.rfind("Undid heal (", 0), 0u) << app->statusSaid;
    app->redo();
    EXPECT_NE(*d.rgba, dusty);
    EXPECT_EQ(app->statusSaid.rfind("Redid heal (", 0), 0u);
    (void)before;
}

TEST_F(EditingTest, CtrlAltDragSizesTheBrushAndItsSoftness) {
    open(2000, 1000);
    app->setTool(App::Tool::brush);
    app->brushRadius = 10;
    app->prefs.healFeather = 7;
    hold(App::vkControl);
    hold(App::vkMenu);
    App::CanvasPointer e{50, 50, 200, 200, true, false, 0};
    app->pointer(&e, true);
    ASSERT_TRUE(app->sizingDrag);
    // The view position moves while the picture position stays. 100 px right of the press takes
    // the radius from 10 to 60, and 24 px down adds 2 to the softness, which then stops at 8.
    e.viewX = 300;
    e.viewY = 224;
    app->pointer(&e, false);
    EXPECT_EQ(app->brushRadius, 60);
    EXPECT_EQ(app->prefs.healFeather, 8);  // 7 + 2, never above 8
    e.viewX = 100000;
    app->pointer(&e, false);
    EXPECT_EQ(app->brushRadius, 64);  // the limit of a 2,000-pixel picture
    app->release(&e);
    EXPECT_FALSE(app->sizingDrag);
    EXPECT_FALSE(app->painting);
    EXPECT_EQ(app->doc->painted, 0);
}

TEST_F(EditingTest, PenPressureNarrowsTheStrokeButNeverBelowTwo) {
    struct Case {
        double pressure;
        double radius;
    };
    // Half pressure gives 8 of 12, not 6, so the radius does not shrink in proportion.
    for (const Case c : {Case{1.0, 12}, Case{0.5, 8}, Case{0.01, 3}}) {
        Document& d = open(300, 200);
        app->setTool(App::Tool::scratch);
        app->brushRadius = 12;
        App::CanvasPointer e{100, 100, 100, 100, true, true, c.pressure};
        app->pointer(&e, true);
        ASSERT_EQ(d.stamps.size(), 1u);
        EXPECT_EQ(d.stamps[0].radius, c.radius) << c.pressure;
        app->release(&e);
        ASSERT_TRUE(drainUntil([&] { return !app->busy; }));  // the scratch's search
    }
    Document& d = open(300, 200);
    app->setTool(App::Tool::scratch);
    app->brushRadius = 1;
    App::CanvasPointer e{100, 100, 100, 100, true, true, 0.01};
    app->pointer(&e, true);
    // The floor does not widen a brush that is already smaller: 1 stays 1.
    EXPECT_EQ(d.stamps[0].radius, 1);
    app->release(&e);
}

TEST_F(EditingTest, ShiftSnapsMovesAndJoinsStrokesOfOneTool) {
    Document& d = open(300, 200);
    app->setTool(App::Tool::heal);
    hold(App::vkShift);
    App::CanvasPointer e{50, 50, 50, 50, true, false, 0};
    app->pointer(&e, true);
    e.x = 90;
    e.y = 60;
    app->pointer(&e, false);
    EXPECT_EQ(d.stamps.back().y, 50);  // snapped to the row of the press
    // The move is measured from the press at 50, 50, not from the last stamp: 5 across and 70 down
    // is mostly vertical, so x returns to 50 although the stroke had reached 90.
    e.x = 55;
    e.y = 120;
    app->pointer(&e, false);
    EXPECT_EQ(d.stamps.back().x, 50);
    letGo(App::vkShift);
    app->release(&e);
    ASSERT_TRUE(app->lastStrokeEnd);

    // A Shift press after a heal stroke continues from its end; after the tool changed it does not.
    hold(App::vkShift);
    e = {150, 50, 150, 50, true, false, 0};
    app->pointer(&e, true);
    EXPECT_GT(d.stamps.size(), 2u);
    // The new stroke starts at x 50, where the last one ended, and not at the press at 150.
    EXPECT_EQ(d.stamps.front().x, 50);
    app->release(&e);
    ASSERT_TRUE(drainUntil([&] { return !app->busy; }));  // the heal's search
    app->setTool(App::Tool::scratch);
    app->pointer(&e, true);
    EXPECT_EQ(d.stamps.size(), 1u);
    app->release(&e);
}

TEST_F(EditingTest, StrokesWhileHealsRunAreTakenOnlyForQueueingTools) {
    Document& d = open(300, 200);
    app->setTool(App::Tool::brush);
    drag({{50, 50}});
    // The heal must still be running here, so nothing may drain before the loop.
    ASSERT_TRUE(app->healing);
    for (const App::Tool t : {App::Tool::erase, App::Tool::scratch, App::Tool::clone}) {
        app->setTool(t);
        App::CanvasPointer e{100, 100, 100, 100, true, false, 0};
        app->pointer(&e, true);
        EXPECT_FALSE(app->painting) << App::info(t).caseName;
        app->release(&e);
    }
    app->setTool(App::Tool::heal);
    App::CanvasPointer e{100, 100, 100, 100, true, false, 0};
    app->pointer(&e, true);
    EXPECT_TRUE(app->painting);
    app->release(&e);
    ASSERT_TRUE(healsLand());
    (void)d;
}

TEST_F(EditingTest, RightPressesAndCloneWithoutSourceStartNothing) {
    Document& d = open(300, 200);
    app->setTool(App::Tool::brush);
    App::CanvasPointer e{100, 100, 100, 100, false, false, 0};
    app->pointer(&e, true);
    EXPECT_FALSE(app->painting);
    app->release(&e);
    app->setTool(App::Tool::clone);
    // The same event with the left button down, so the missing source is what stops it.
    e.left = true;
    app->pointer(&e, true);
    EXPECT_FALSE(app->painting);
    EXPECT_EQ(app->statusSaid, "Clone: Alt-click the film you want to copy FROM first, then paint.");
    EXPECT_EQ(d.painted, 0);
}

TEST_F(EditingTest, ClearBrushEditsSaysSoWithoutMarksAndIsUndoable) {
    Document& d = open(300, 200);
    app->clearBrushEdits();
    EXPECT_EQ(app->statusSaid, "No brush edits on this image.");
    EXPECT_TRUE(d.undoStack.empty());
    d.user.edit()[10] = 1;
    d.user.edit()[11] = 2;
    app->clearBrushEdits();
    EXPECT_EQ(count(d, 0), d.pixels());
    app->undo();
    // Undo brings back each pixel's own value, 1 and 2, not one value for both.
    EXPECT_EQ((*d.user)[10], 1);
    EXPECT_EQ((*d.user)[11], 2);
}
