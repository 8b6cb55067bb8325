// Stepping through the filmstrip, clicks with Ctrl and Shift, stepping the selection, removing
// images.

#include <filesystem>

#include "StripFixture.h"

namespace fs = std::filesystem;
using namespace RunFixtures;

namespace {

class Selection : public StripTest {
protected:
    std::string open() const { return app->doc ? app->doc->path : ""; }
    void step(int delta) {
        app->filmstrip.stepStrip(delta);
        EXPECT_TRUE(drainUntil([&] { return !app->loadingPath; }));
    }
};

}  // namespace

TEST_F(Selection, SteppingWrapsAndSkipsMissingFiles) {
    const auto f = roll(4);
    fs::remove(f[1]);
    struct Case {
        int delta;
        size_t lands;
    };
    // From f0: forwards skips the missing f1; backwards wraps to the end.
    for (const Case& c : std::vector<Case>{{1, 2}, {1, 3}, {1, 0}, {-1, 3}, {-1, 2}, {-1, 0}}) {
        step(c.delta);
        EXPECT_EQ(open(), f[c.lands]) << c.delta;
    }
}

TEST_F(Selection, SteppingFromOutsideTheShownImagesGoesToTheNearEnd) {
    const auto f = roll(4);
    app->filmstrip.stripFilter = "f2";
    step(-1);
    EXPECT_EQ(open(), f[2]);
    // The only shown image: stepping onto it does nothing.
    step(1);
    EXPECT_EQ(open(), f[2]);
    app->filmstrip.stripFilter = "";
    app->filmstrip.reRepairFilterOn = true;
    app->filmstrip.reRepair = {f[0], f[1], f[3]};
    step(-1);
    EXPECT_EQ(open(), f[3]);
}

TEST_F(Selection, CtrlAndShiftClicks) {
    const auto f = roll(5);
    app->filmstrip.stripClick(f[2], true, false);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[0], f[2]}));
    EXPECT_EQ(app->filmstrip.selectionCountText(), "2 selected");
    EXPECT_EQ(app->statusSaid, "2 images selected.");
    // The open image is never Ctrl-clicked away; the last other one may go, leaving one.
    app->filmstrip.stripClick(f[0], true, false);
    EXPECT_TRUE(app->filmstrip.selection.contains(f[0]));
    app->filmstrip.stripClick(f[2], true, false);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[0]}));
    EXPECT_EQ(app->filmstrip.selectionCountText(), "");
    // Shift from the anchor (f2, the last Ctrl-click) to f4, with the open image added.
    app->filmstrip.stripClick(f[4], false, true);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[0], f[2], f[3], f[4]}));
    // Selected images the filter hides are not counted; an anchor it hides changes nothing.
    app->filmstrip.stripFilter = "f3";
    EXPECT_EQ(app->filmstrip.selectionCountText(), "");
    const auto before = app->filmstrip.selection;
    app->filmstrip.stripClick(f[3], false, true);
    EXPECT_EQ(app->filmstrip.selection, before);
}

TEST_F(Selection, SteppingTheSelectionExtendsFromTheAnchorAndWrapsWithin) {
    const auto f = roll(5);
    app->filmstrip.stepSelection(1, true);
    ASSERT_TRUE(drainUntil([&] { return !app->loadingPath; }));
    app->filmstrip.stepSelection(1, true);
    EXPECT_EQ(app->filmstrip.selection, (std::set<std::string>{f[0], f[1], f[2]}));
    EXPECT_EQ(app->gridAnchor, f[0]);
    ASSERT_TRUE(drainUntil([&] { return !app->loadingPath; }));
    EXPECT_EQ(open(), f[2]);
    app->filmstrip.stepSelection(1, false);
    ASSERT_TRUE(drainUntil([&] { return !app->loadingPath; }));
    EXPECT_EQ(open(), f[0]);  // wrapped within the three
    EXPECT_EQ(app->filmstrip.selection.size(), 3u);
}

TEST_F(Selection, RemovingTheOpenImageWithOthersOpensTheOneAfterIt) {
    const auto f = roll(5);
    step(1);
    step(1);
    ASSERT_EQ(open(), f[2]);
    app->filmstrip.removeFromList({f[1], f[2], (dir / "not-listed.png").string()});
    ASSERT_TRUE(drainUntil([&] { return !app->loadingPath; }));
    std::vector<std::string> left;
    for (const auto& e : app->filmstrip.strip) left.push_back(e.path);
    EXPECT_EQ(left, (std::vector<std::string>{f[0], f[3], f[4]}));
    EXPECT_EQ(open(), f[3]);

    app->busy = true;
    app->filmstrip.removeFromList({f[0]});
    EXPECT_EQ(app->filmstrip.strip.size(), 3u);
    EXPECT_EQ(app->statusSaid, "Finish or cancel the running operation first (Ctrl+.).");
    app->busy = false;
}

TEST_F(Selection, RemovingTheLastImageEmptiesTheEditor) {
    const auto f = roll(1);
    app->filmstrip.removeFromList({f[0]});
    EXPECT_TRUE(app->filmstrip.strip.empty());
    EXPECT_FALSE(app->doc);
    EXPECT_FALSE(app->loadingPath);
}
