// The menus' enabling rules and dynamic titles, evaluated headless.

#include "MenuSituations.h"
#include "ShellFixture.h"

using namespace ShellFixture;
using namespace MenuSituations;

class MenuRulesTest : public ShellTest {
protected:
    // Rebuilds the application first, so nothing set for one situation leaks into the next. The
    // raw scan holds the same kind of 120 x 80 picture as the others; its .dng ending is what sets
    // it apart.
    void enter(Situation s) {
        make();
        if (s == noScan) return;
        const std::string path = s == rawScan ? "/scans/roll/a.dng" : "/scans/roll/a.tif";
        open(120, 80, path);
        // One entry, the open image itself: the table expects Previous Image and Next Image to be
        // disabled with it.
        app->filmstrip.strip = {entryFor(path)};
        app->busy = s == busy;
    }
    // An entry without a `when` rule counts as enabled. An unknown title fails the test and yields
    // false, so a null entry is never dereferenced.
    bool enabled(const std::string& title) {
        const App::MenuEntry* e = find(title);
        EXPECT_NE(e, nullptr) << title;
        return e && (!e->when || e->when(*app));
    }
    // Falls back to the English title when the entry has no dynamic one.
    std::string title(const std::string& english) {
        const App::MenuEntry* e = find(english);
        return e && e->dynamicTitle ? e->dynamicTitle(*app) : english;
    }
};

TEST_F(MenuRulesTest, EveryItemInEachSituation) {
    for (Situation s : {noScan, scanOpen, busy, rawScan}) {
        enter(s);
        for (const Row& row : rows()) EXPECT_EQ(enabled(row.title), row.enabled[s]) << row.title << " / " << name(s);
    }
}

TEST_F(MenuRulesTest, RulesFollowTheDocumentsWork) {
    enter(scanOpen);
    Document& d = *app->doc;
    // The plane holds 120 x 80 = 9600 zeros: its presence, not a high value in it, is what enables
    // Repair.
    d.prob = FloatPlane(size_t(d.w * d.h), 0.0f);
    EXPECT_TRUE(enabled("Repair"));
    EXPECT_TRUE(enabled("Clear Detection"));
    d.user.edit()[5] = 2;  // an erased pixel is no mark to repair
    d.prob.reset();
    EXPECT_FALSE(enabled("Repair"));
    EXPECT_TRUE(enabled("Clear Brush Edits"));
    // Value 1 is a mark to repair. The 2 set above counted as a brush edit but not as a mark.
    d.user.edit()[6] = 1;
    EXPECT_TRUE(enabled("Repair"));

    // Redo waits for the job; Undo stays while heals are queued.
    Change change;
    change.name = "Brush";
    // Without an entry on the stack Redo would be disabled anyway, and the check under `busy`
    // would show nothing.
    d.redoStack.push_back(change);
    app->busy = true;
    EXPECT_FALSE(enabled("Redo"));
    EXPECT_FALSE(enabled("Undo"));
    app->healQueue.push_back(App::HealJob{});
    EXPECT_TRUE(enabled("Undo"));

    // A saved repair on disk is a repair to revert, after a restart too.
    app->busy = false;
    EXPECT_FALSE(enabled("Revert Repair"));
    const std::vector<uint8_t> bytes{1, 2, 3};
    // Three arbitrary bytes are enough, so the rule asks whether a payload is stored for this path
    // and not whether it decodes.
    SavedEdits::putPayload(d.path, "repair", std::span<const uint8_t>(bytes));
    EXPECT_TRUE(enabled("Revert Repair"));
    SavedEdits::putPayload(d.path, "repair", std::nullopt);
}

TEST_F(MenuRulesTest, TitlesNameTheSelection) {
    enter(scanOpen);
    app->filmstrip.strip = {entryFor("/s/a.tif"), entryFor("/s/b.tif"), entryFor("/s/c.tif"),
                  entryFor("/s/d.tif")};
    // One selected image adds no count to a title; the three selected below do.
    app->filmstrip.selection = {"/s/a.tif"};
    EXPECT_EQ(title("Remove from List"), "Remove from List");
    EXPECT_EQ(title("Repair All"), "Repair All");
    EXPECT_EQ(title("Rotate All Left"), "Rotate All Left");
    app->filmstrip.selection = {"/s/a.tif", "/s/b.tif", "/s/c.tif"};
    EXPECT_EQ(title("Remove from List"), "Remove 3 from List");
    EXPECT_EQ(title("Repair All"), "Repair 3 Images");
    EXPECT_EQ(title("Paste Tone Settings"), "Paste Tone Settings to 3 Images");
    EXPECT_EQ(title("Rotate All Left"), "Rotate 3 Selected Left");
    EXPECT_EQ(title("Reset Image - SPOT Only…"), "Reset 3 Images - SPOT Only…");
    EXPECT_EQ(title("Auto-Rotate All"), "Auto-Rotate 3 Selected");
    EXPECT_EQ(app->scopeCaption(), "3 Images");
    EXPECT_EQ(app->detectCaption(), "Detect Dust");
    app->filmstrip.selection.clear();
    // With the selection gone the caption shows its shortcut again.
    EXPECT_EQ(app->detectCaption(), "Detect Dust (Ctrl+D)");
    EXPECT_EQ(app->repairCaption(false), "Repair (Ctrl+R)");
    EXPECT_EQ(app->repairCaption(true), "Commit 1 for Training");  // Alt held, nothing selected
    app->isFullScreen = true;
    EXPECT_EQ(title("Enter Full Screen"), "Exit Full Screen");
}

TEST_F(MenuRulesTest, ItemsWaitWhileASheetIsUpButTogglesDoNot) {
    enter(scanOpen);
    shell.sheetUp = true;
    app->runMenuItem(*find("Show Overlay"), false);
    EXPECT_TRUE(app->doc->showMarks);
    app->runMenuItem(*find("Visualize Spots"), true);
    EXPECT_TRUE(app->visualizeSpots);
    shell.sheetUp = false;
    // The same call as at the start, now with the sheet down: it hides the marks, so it was the
    // sheet that held the item back before.
    app->runMenuItem(*find("Show Overlay"), false);
    EXPECT_FALSE(app->doc->showMarks);
}
