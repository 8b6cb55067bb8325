// The key handler: which command each key and modifier combination reaches, the temporary
// tool holds, the brush, hardness and heal-cutoff steps, and what a sheet leaves to the keys.

#include "ShellFixture.h"

using namespace ShellFixture;
using Tool = App::Tool;

namespace {

// One row of the lookup table: a key code with the exact modifiers held, and the command expected
// for them.
struct Case {
    int vk;
    bool ctrl, shift, alt;
    const char* command;  // null: not in the table
};

}  // namespace

// Asks the lookup directly, with no app behind it, so it proves which command a combination names
// and not what the command does.
TEST(ShortcutTable, EachCombinationReachesItsCommand) {
    // Near neighbours are listed on purpose, as modifiers count differently from key to key.
    // Ctrl+R repairs, Shift added reverts, and Alt added commits with or without Shift, while H
    // and Escape are found even with all three held. Plus on the main keys and on the keypad both
    // zoom with Ctrl, but alone only the main one moves the heal cutoff.
    const Case cases[] = {
        {App::vkTab, false, false, false, "togglePanels"},
        {App::vkTab, true, false, false, nullptr},
        {App::vkOemComma, true, true, false, "openSettings"},
        {'Z', true, false, true, "undo"},
        {'Z', true, true, false, "redo"},
        {'Y', true, false, false, "redo"},
        {'Z', false, false, false, "zoomHold"},
        {'O', true, false, false, "openDialog"},
        {'O', false, false, false, "toggleOverlay"},
        {'O', false, true, false, "cycleOverlayColor"},
        {'E', true, false, false, "beginExport"},
        {'E', true, true, false, "setCoverage"},
        {'E', false, true, false, "spring:erase"},
        {'S', true, false, false, "saveAndReturn"},
        {'S', true, true, false, "saveSessionAs"},
        {'S', false, false, true, "showSyncSettings"},
        {'S', false, true, false, "spring:clone"},
        {'N', true, false, false, "newSession"},
        {'D', true, false, false, "runDetect"},
        {'D', true, false, true, "runDetect"},
        {'D', false, false, false, "spring:lasso"},
        {'R', true, false, false, "runRepair"},
        {'R', true, true, false, "revertRepair"},
        {'R', true, false, true, "commitSelected"},
        {'R', true, true, true, "commitSelected"},
        {'R', false, false, false, nullptr},
        {'F', true, false, false, "findFrames"},
        {'A', true, false, false, "selectAllImages"},
        {'A', false, false, false, "straighten"},
        {'C', true, false, true, "copyTone"},
        {'C', true, false, false, "crop"},
        {'C', false, false, false, "crop"},
        {'V', true, false, true, "pasteTone"},
        {'V', true, true, false, "setVisualizeSpots"},
        {'V', false, false, false, "hand"},
        {'H', true, true, true, "hand"},
        {'P', false, true, false, "togglePreviewTone"},
        {'P', false, false, false, "togglePreviewRepair"},
        {App::vkOem5, true, true, false, "togglePreviewRepair"},
        {'I', true, false, false, "setPickingNeutral"},
        {'G', false, false, false, "setGrid"},
        {'X', false, false, false, "swapBrushErase"},
        {'B', true, false, false, "spring:brush"},
        {'J', false, false, false, "spring:heal"},
        {'W', false, false, false, "spring:heal"},
        {'L', false, false, false, "spring:lasso"},
        {'K', false, false, false, "spring:scratch"},
        {'0', true, false, false, "zoomFit"},
        {'1', true, false, false, "zoomTo"},
        {App::vkOemPlus, true, false, false, "zoomIn"},
        {App::vkAdd, true, false, false, "zoomIn"},
        {App::vkOemMinus, true, false, false, "zoomOut"},
        {App::vkSubtract, true, false, false, "zoomOut"},
        {App::vkOemPeriod, true, false, false, "cancelJobs"},
        {App::vkDecimal, true, false, false, "cancelJobs"},
        {App::vkOemPlus, false, false, false, "loosenHealCut"},
        {App::vkOemMinus, false, false, false, "tightenHealCut"},
        {App::vkAdd, false, false, false, nullptr},
        {App::vkOem4, false, false, false, "smallerBrush"},
        {App::vkOem6, false, false, false, "largerBrush"},
        {App::vkOem4, false, true, false, "softerBrush"},
        {App::vkOem6, false, true, false, "harderBrush"},
        {App::vkOem4, true, false, false, "rotateSelection"},
        {App::vkOem6, true, true, false, "rotateMany"},
        {App::vkF2, true, true, false, "rotateAll"},
        {App::vkF2, false, false, false, nullptr},
        {App::vkF1, false, false, false, "showHelp"},
        {App::vkF11, false, false, false, "toggleFullScreen"},
        {App::vkDelete, false, false, false, "removeFromList"},
        {App::vkBack, true, false, false, "removeFromList"},
        {App::vkBack, false, false, false, nullptr},
        {App::vkLeft, false, false, false, "stepStrip"},
        {App::vkDown, true, false, false, "stepStrip"},
        {App::vkRight, true, true, false, "extendSelection"},
        {App::vkUp, false, true, true, "stepSelection"},
        {App::vkEscape, true, true, true, "escape"},
        {'Q', false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        const App::Shortcut* s = App::shortcutFor(c.vk, c.ctrl, c.shift, c.alt);
        // No match comes back as a null pointer. Both sides turn it into the same text, because a
        // string cannot be built from null and a failure should print something readable.
        const std::string seen = s ? s->command : std::string("(none)");
        EXPECT_EQ(seen, c.command ? c.command : "(none)")
            << "key " << c.vk << (c.ctrl ? " ctrl" : "") << (c.shift ? " shift" : "") << (c.alt ? " alt" : "");
    }
}

using KeysTest = ShellTest;

// A spring letter switches the tool on the press, and the release decides by the time held whether
// to switch back: after 0.5 s it does, after 0.1 s it does not.
TEST_F(KeysTest, SpringLettersHoldOrSwitchForGood) {
    app->setTool(Tool::lasso);
    EXPECT_TRUE(press('B'));
    EXPECT_EQ(app->tool, Tool::brush);
    shell.advance(0.5);
    release('B');
    EXPECT_EQ(app->tool, Tool::lasso);  // held: back to the lasso

    press('B');
    shell.advance(0.1);
    release('B');
    EXPECT_EQ(app->tool, Tool::brush);  // tapped: the brush stays

    // Held over a stroke, the previous tool waits for the stroke's end.
    app->setTool(Tool::hand);
    // The key goes down before the stroke begins, so the switch to heal has already happened when
    // painting starts. The release then may not change the tool under the stroke, and the hand is
    // parked in `toolAfterStroke` instead.
    press('J');
    app->painting = true;
    shell.advance(1.0);
    release('J');
    EXPECT_EQ(app->tool, Tool::heal);
    EXPECT_EQ(app->toolAfterStroke, Tool::hand);
}

// Alt pressed by itself arrives as the key `vkMenu` with the alt flag set. The eraser lasts while
// it is down, and a stroke in progress delays the return just as it does for the spring letters.
TEST_F(KeysTest, AltLendsTheEraserToTheBrush) {
    app->setTool(Tool::brush);
    press(App::vkMenu, false, false, true);
    EXPECT_EQ(app->tool, Tool::erase);
    app->painting = true;
    release(App::vkMenu);
    EXPECT_EQ(app->tool, Tool::erase);  // the stroke finishes as erase
    EXPECT_EQ(app->toolAfterStroke, Tool::brush);

    // A release that never came is mended by the next key.
    app->painting = false;
    app->setTool(Tool::brush);
    press(App::vkMenu, false, false, true);
    ASSERT_EQ(app->tool, Tool::erase);
    // Q has no command of its own and arrives without the alt flag, so the return to the brush can
    // only come from noticing that Alt is no longer down.
    press('Q');
    EXPECT_EQ(app->tool, Tool::brush);
    EXPECT_FALSE(app->toolBeforeAlt);
}

// A zoom drag delays the return as a stroke does, but through its own flag and its own parked
// tool, `toolAfterZoomDrag`.
TEST_F(KeysTest, ZHeldDuringAZoomDragReturnsWhenTheDragEnds) {
    app->setTool(Tool::brush);
    press('Z');
    EXPECT_EQ(app->tool, Tool::zoom);
    app->zoomDragging = true;
    shell.advance(0.6);
    release('Z');
    EXPECT_EQ(app->tool, Tool::zoom);
    EXPECT_EQ(app->toolAfterZoomDrag, Tool::brush);

    // The drag is only a flag set by the test, so its end is played by hand: the flag and the
    // parked tool are both cleared before the next press.
    app->zoomDragging = false;
    app->toolAfterZoomDrag.reset();
    app->setTool(Tool::crop);
    press('Z');
    shell.advance(0.2);
    release('Z');
    EXPECT_EQ(app->tool, Tool::zoom);  // a short press keeps the zoom tool
}

TEST_F(KeysTest, BrushStepsRoundAndStayInRange) {
    // The pairs fit a fifth less, rounded: 3 gives 2.4, so 2. From 2 that would round back to 2,
    // so this pair demands that a press shrinks the brush by at least one pixel, and 1 is the
    // smallest radius.
    const std::pair<int64_t, int64_t> smaller[] = {{3, 2}, {2, 1}, {1, 1}};
    for (auto [from, to] : smaller) {
        app->brushRadius = from;
        press(App::vkOem4);
        EXPECT_EQ(app->brushRadius, to) << from;
    }
    // These fit a quarter more, rounded: 10 gives 12.5, so 13. From 60 the step would reach 75 and
    // is held at 64.
    const std::pair<int64_t, int64_t> larger[] = {{4, 5}, {10, 13}, {60, 64}, {64, 64}};
    for (auto [from, to] : larger) {
        app->brushRadius = from;
        press(App::vkOem6);
        EXPECT_EQ(app->brushRadius, to) << from;
    }
    // The message gives the diameter, twice the radius of 64.
    EXPECT_EQ(shell.last(), "Brush size 128 px");

    // Auto-repeat keeps shrinking; an auto-repeated letter does nothing.
    app->brushRadius = 20;
    // The fifth argument marks an auto-repeat. Two steps take 20 to 16 and then to 13.
    press(App::vkOem4, false, false, false, true);
    press(App::vkOem4, false, false, false, true);
    EXPECT_EQ(app->brushRadius, 13);
    app->setTool(Tool::hand);
    // The repeat is still reported as handled, even though the tool stays the hand.
    EXPECT_TRUE(press('B', false, false, false, true));
    EXPECT_EQ(app->tool, Tool::hand);
}

TEST_F(KeysTest, HealCutoffAndHardnessStopAtTheirBounds) {
    // Tightening raises the scale and loosening lowers it. Seven presses are enough to end on
    // either bound, 8 or its inverse 0.125.
    for (int i = 0; i < 7; ++i) press(App::vkOemMinus);
    EXPECT_DOUBLE_EQ(app->healCutScale, 8.0);
    EXPECT_EQ(shell.last(), "Heal cutoff tightened (x8.00): the next Heal stroke asks for surer marks. = loosens.");
    app->healCutScale = 1.0;
    for (int i = 0; i < 7; ++i) press(App::vkOemPlus);
    EXPECT_DOUBLE_EQ(app->healCutScale, 0.125);

    // The feather is a softness in pixels, so a softer brush means a larger number, and 8 is the
    // most it takes.
    app->prefs.healFeather = 7;
    press(App::vkOem4, false, true);
    EXPECT_EQ(app->prefs.healFeather, 8);
    EXPECT_EQ(shell.last(), "Hardness: 8 px soft");
    // Messages are counted because a repeated "8 px soft" would look the same as the one already
    // there.
    const size_t said = shell.said.size();
    press(App::vkOem4, false, true);
    EXPECT_EQ(shell.said.size(), said);  // at the bound nothing happens
    // One step harder from 1 is reported with a word instead of a pixel count.
    app->prefs.healFeather = 1;
    press(App::vkOem6, false, true);
    EXPECT_EQ(shell.last(), "Hardness: hard");
}

TEST_F(KeysTest, ASheetTakesEnterAndEscapeAndNothingElse) {
    open(100, 80);
    shell.sheetUp = true;
    // A false return means the key was not taken. The tool is checked as well, since B would
    // otherwise have switched to the brush.
    EXPECT_FALSE(press('Z', true));
    EXPECT_FALSE(press('B'));
    EXPECT_EQ(app->tool, Tool::hand);
    EXPECT_TRUE(press(App::vkReturn));
    EXPECT_EQ(shell.sheetDefaults, 1);
    EXPECT_TRUE(press(App::vkEscape));
    EXPECT_EQ(shell.sheetsClosed, 1);
    // With the sheet gone the keys work again.
    EXPECT_TRUE(press('B'));
    EXPECT_EQ(app->tool, Tool::brush);
}

TEST_F(KeysTest, TypingInABoxKeepsLettersFromTheTools) {
    app->typingInBox = 1;
    // B would normally switch to the brush, so both the return value and the unchanged hand tool
    // are checked.
    EXPECT_FALSE(press('B'));
    EXPECT_EQ(app->tool, Tool::hand);
    app->typingInBox = 0;
    app->gridOn = true;
    EXPECT_FALSE(press('G', true));  // the grid's own key, never the grid toggle
}

TEST_F(KeysTest, XSwapsBrushAndEraseAndOverlayKeysNeedADocument) {
    app->setTool(Tool::brush);
    press('X');
    EXPECT_EQ(app->tool, Tool::erase);
    press('X');
    EXPECT_EQ(app->tool, Tool::brush);
    // X swaps only between brush and erase. With heal active the press is taken but changes
    // nothing.
    app->setTool(Tool::heal);
    EXPECT_TRUE(press('X'));
    EXPECT_EQ(app->tool, Tool::heal);

    const size_t said = shell.said.size();
    press('O');
    EXPECT_EQ(shell.said.size(), said);  // O without a document does nothing
    // With a document open, O changes both that document's marks and the static default, and the
    // second press turns the default on again.
    Document& d = open(100, 80);
    press('O');
    EXPECT_FALSE(d.showMarks);
    EXPECT_FALSE(Document::overlayShownByDefault);
    EXPECT_EQ(shell.last(), "Overlay off (O shows it).");
    press('O');
    EXPECT_TRUE(Document::overlayShownByDefault);
}
