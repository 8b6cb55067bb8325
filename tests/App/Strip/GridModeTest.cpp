// The image grid's mode: turning it on and off, clicks, stepping, keys, turns and the bar's texts.

#include <filesystem>

#include "StripFixture.h"

namespace fs = std::filesystem;
using namespace RunFixtures;

namespace {

// The fixture drives the grid through the same calls that clicks and keys use, and stands in for
// the window with a viewport width and a rebuild counter. The tests follow four pieces of shared
// state: the pick, the anchor, the selection and the open document. Moving the pick opens nothing;
// the picked image opens when the grid is turned off, unless a job is running. Width must be set
// before the grid work that depends on the column count.
class GridMode : public StripTest {
protected:
    // The prefix goes into the file names, and the tests that filter by g1 or g3 rely on it.
    std::vector<std::string> roll(int n) { return StripTest::roll(n, "g"); }
    // gridClick takes only a path, so the modifiers have to be stored as those of the press before
    // it is called.
    void click(const std::string& path, bool ctrl, bool shift) {
        app->gridPressMods = {ctrl, shift};
        app->gridClick(path);
    }
    // The modifiers go both into the key and into the app's own flags, so the two agree whichever
    // is read. The flags stay as set until the next call.
    App::Key key(int vk, bool ctrl = false, bool shift = false) {
        app->ctrlDown = ctrl;
        app->shiftDown = shift;
        App::Key k;
        k.vk = vk;
        k.ctrl = ctrl;
        k.shift = shift;
        return k;
    }
    // The hook below reads this each time it is asked, so a test changes the column count by
    // assigning here.
    double width = 1000;
    void SetUp() override {
        StripTest::SetUp();
        app->host.gridViewportWidth = [this] { return width; };
        app->host.rebuildGrid = [this] { ++rebuilds; };
    }
    int rebuilds = 0;
};

}  // namespace

TEST(GridGeometry, ColumnsAndScrolling) {
    struct Cols {
        double width;
        int64_t columns;
    };
    // A width of 444 less 24 leaves 420, two pitches of 210, while 443 falls one short and gets a
    // single column. Zero and negative widths still give one column.
    for (const Cols& c : std::vector<Cols>{{1000, 4}, {443, 1}, {444, 2}, {0, 1}, {-50, 1}})
        EXPECT_EQ(App::gridColumnsFor(c.width, 200), c.columns) << c.width;
    // Pitch 210, 4 columns: index 9 is row 2, top 432.
    EXPECT_EQ(App::gridScrollTarget(9, 4, 200, 800, 300), std::optional(420.0)) << "above: 12 below the top edge";
    // The cell spans 432 to 642. Scrolling to 354 puts the bottom of the 300-high view at 654,
    // which is 12 below the cell.
    EXPECT_EQ(App::gridScrollTarget(9, 4, 200, 0, 300), std::optional(432.0 + 210 - 300 + 12)) << "below: 12 above the bottom";
    // The view spans 400 to 700 and holds the whole cell, so no value comes back and the scroll
    // position stays.
    EXPECT_EQ(App::gridScrollTarget(9, 4, 200, 400, 300), std::nullopt) << "wholly visible";
}

TEST_F(GridMode, TurningOnPicksTheOpenImageAndOffOpensThePick) {
    const auto f = roll(3);
    app->filmstrip.selection = {f[1], f[2]};
    // The earlier selection of the second and third images is replaced by the open image alone.
    app->setGrid(true);
    EXPECT_TRUE(app->gridOn);
    EXPECT_EQ(app->gridPick, f[0]);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[0]}));
    EXPECT_EQ(app->gridAnchor, f[0]);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(app->statusSaid, "Grid: click to select, Ctrl-click to add, Shift-click for a range; double-click or Enter opens.");
    app->setGrid(true);
    EXPECT_EQ(rebuilds, 1) << "already on: nothing happens";

    app->gridKey(key(App::vkRight));
    EXPECT_EQ(app->gridPick, f[1]);
    app->setGrid(false);
    EXPECT_FALSE(app->gridOn);
    // The image loads after the call returns, so the test has to wait until the document has
    // changed and no load is left.
    EXPECT_TRUE(drainUntil([&] { return app->doc && app->doc->path == f[1] && !app->loadingPath; }));

    // While a job runs the grid closes and nothing opens.
    app->setGrid(true);
    // This moves the pick away from the open image; otherwise closing the grid would have nothing
    // to open and the busy case would prove nothing.
    app->gridKey(key(App::vkLeft));
    app->busy = true;
    app->setGrid(false);
    app->busy = false;
    EXPECT_FALSE(app->loadingPath);
    EXPECT_EQ(app->doc->path, f[1]);
}

TEST_F(GridMode, ClicksMoveThePickAndTheSelection) {
    const auto f = roll(5);
    app->setGrid(true);
    // Ctrl on the lone selected image keeps it.
    click(f[0], true, false);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[0]}));
    click(f[2], true, false);
    click(f[3], true, false);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[0], f[2], f[3]}));
    EXPECT_EQ(app->gridPick, f[0]) << "the pick stays while still selected";
    EXPECT_EQ(app->gridSelectionText(), "\u00b7 3 selected");
    click(f[0], true, false);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[2], f[3]}));
    // Which of the two takes over is left open, so either is accepted.
    EXPECT_TRUE(app->gridPick == f[2] || app->gridPick == f[3]) << "the pick moves to a remaining member";
    // Shift from the anchor (the last Ctrl-click, f0) to f4.
    click(f[4], false, true);
    // The range replaces the old selection and brings in f1, which was not selected before. The
    // Ctrl-click that dropped f0 still made it the anchor.
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>(f.begin(), f.end())));
    EXPECT_EQ(app->gridPick, f[4]);
    // A Shift-click leaves the anchor alone, so a following one would measure from the same image.
    EXPECT_EQ(app->gridAnchor, f[0]);
    // An anchor the filter hides: a plain click.
    app->filmstrip.stripFilter = "g3";
    click(f[3], false, true);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[3]}));
    EXPECT_EQ(app->gridAnchor, f[3]);
    app->filmstrip.stripFilter = "";
    // No anchor and no pick: the plain click anchors there.
    app->gridAnchor.reset();
    app->gridPick.reset();
    click(f[1], false, true);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[1]}));
    EXPECT_EQ(app->gridAnchor, f[1]);
}

TEST_F(GridMode, ArrowsStopAtTheEndsAndShiftExtendsFromTheAnchor) {
    const auto f = roll(6);
    width = 444;  // 2 columns
    app->setGrid(true);
    struct Case {
        int vk;
        size_t pick;
    };
    // The rows are 0-1, 2-3 and 4-5. Left at 0 and Right at 5 stay put instead of wrapping, Up
    // from 5 lands on 3, and Down from 3 returns to 5.
    for (const Case& c : std::vector<Case>{{App::vkLeft, 0}, {App::vkDown, 2}, {App::vkDown, 4}, {App::vkRight, 5},
                                           {App::vkRight, 5}, {App::vkUp, 3}, {App::vkDown, 5}}) {
        EXPECT_TRUE(app->gridKey(key(c.vk)));
        EXPECT_EQ(app->gridPick, f[c.pick]) << c.vk;
        EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[c.pick]}));
    }
    app->gridKey(key(App::vkLeft));
    app->gridKey(key(App::vkLeft));  // pick f3, anchor f3
    for (int i = 0; i < 2; ++i) app->gridKey(key(App::vkRight, false, true));
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[3], f[4], f[5]}));
    // The range is worked out anew from the anchor, so stepping back from f5 to f4 drops f5 from
    // the selection.
    app->gridKey(key(App::vkLeft, false, true));
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[3], f[4]}));
    EXPECT_EQ(app->gridAnchor, f[3]);
    // Ctrl+A selects every shown image; a plain A is the window's.
    EXPECT_TRUE(app->gridKey(key('A', true)));
    EXPECT_EQ(app->filmstrip.selection.size(), 6u);
    // False means that the grid did not use the key, which leaves it to the window.
    EXPECT_FALSE(app->gridKey(key('A')));
    EXPECT_FALSE(app->gridKey(key('Q', true)));
}

TEST_F(GridMode, TurnsStoreNormalizedRotations) {
    const auto f = roll(3);
    app->setGrid(true);
    std::vector<std::string> redrawn;
    // Both hooks write to one list, so a turn that redraws a cell twice, or through both hooks,
    // shows up as an extra entry.
    app->host.fillGridCell = [&](const std::string& p) { redrawn.push_back(p); };
    app->host.redrawGridCell = [&](const std::string& p) { redrawn.push_back(p); };
    // Nothing selected and nothing picked: nothing turns.
    app->filmstrip.selection.clear();
    app->gridPick.reset();
    app->gridKey(key(App::vkOem6, true));
    EXPECT_TRUE(redrawn.empty());
    // The picked image alone.
    app->gridPick = f[1];
    // A left turn from 0 is stored as 270 and not as -90.
    app->gridKey(key(App::vkOem4, true));
    EXPECT_EQ(app->filmstrip.entry(f[1])->rotation, 270);
    EXPECT_EQ(app->statusSaid, "Turned " + fs::path(f[1]).filename().string() + ".");
    EXPECT_EQ(redrawn, (std::vector<std::string>{f[1]}));
    // The thumbnail's own turn is the base while the entry has none.
    app->thumbs[f[2]].exifTurn = 90;
    // With no stored rotation the turn starts from the thumbnail's 90, and 90 less 90 gives 0.
    app->filmstrip.entry(f[2])->rotation.reset();
    app->turnFrame(f[2], -90, false);
    EXPECT_EQ(app->filmstrip.entry(f[2])->rotation, 0);
    // 270 plus 90 makes 360, which is stored as 0.
    app->turnFrame(f[1], 90, false);
    EXPECT_EQ(app->filmstrip.entry(f[1])->rotation, 0);
    // The open image turns in the document too, as one undo step; the cell's button refuses
    // while a job runs.
    const size_t undo = app->doc->undoStack.size();
    app->turnFrameFromCell(f[0], 90);
    EXPECT_EQ(app->doc->rotation, 90);
    EXPECT_EQ(app->filmstrip.entry(f[0])->rotation, 90);
    EXPECT_EQ(app->doc->undoStack.size(), undo + 1);
    app->busy = true;
    app->turnFrameFromCell(f[0], 90);
    app->busy = false;
    // Still 90: a turn that went through during the job would have made it 180.
    EXPECT_EQ(app->doc->rotation, 90);
    // Ctrl+] turns the whole selection, hidden ones too.
    app->filmstrip.selection = {f[1], f[2]};
    // The filter now hides f2 while it stays selected. Both images stand at 0 here, so both must
    // reach 90.
    app->filmstrip.stripFilter = "g1";
    app->gridKey(key(App::vkOem6, true));
    EXPECT_EQ(app->filmstrip.entry(f[1])->rotation, 90);
    EXPECT_EQ(app->filmstrip.entry(f[2])->rotation, 90);
    EXPECT_EQ(app->statusSaid, "Turned 2 images.");
}

TEST_F(GridMode, CountTexts) {
    const auto f = roll(5);
    EXPECT_EQ(app->gridCountText(), "5 images");
    app->filmstrip.stripFilter = "zzz";
    EXPECT_EQ(app->gridCountText(), "0 of 5 images");
    // A filter of spaces hides nothing but still counts as set, so the text keeps its "of" form.
    app->filmstrip.stripFilter = "   ";
    EXPECT_EQ(app->gridCountText(), "5 of 5 images");
    app->filmstrip.stripFilter = "";
    // Four of the five go, which leaves one image and the singular wording.
    app->filmstrip.removeFromList({f[1], f[2], f[3], f[4]});
    EXPECT_EQ(app->gridCountText(), "1 image");
}
