// The frame menu's items for an image's state and selection, its commands, and the re-repair
// chip's counts and clicks.

#include <filesystem>
#include <fstream>

#include "StripFixture.h"

namespace fs = std::filesystem;
using namespace RunFixtures;

namespace {

class FrameMenu : public StripTest {
protected:
    std::vector<std::string> roll(int n) { return StripTest::roll(n, "m"); }
    std::vector<std::string> labels(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& item : app->frameMenuItems(path)) out.push_back(item.label.empty() ? "-" : item.label);
        return out;
    }
    // A saved repair whose header matches the 96 x 64 scan, or a damaged one.
    void savedRepair(const std::string& path, bool usable = true) {
        const fs::path file = SavedEdits::payloadURL(path, "repair");
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        const uint8_t head[9] = {uint8_t(usable ? 8 : 3), 96, 0, 0, 0, 64, 0, 0, 0};
        out.write(reinterpret_cast<const char*>(head), 9);
    }
};

}  // namespace

TEST_F(FrameMenu, ItemsFollowTheImageAndItsSelection) {
    const auto f = roll(4);
    for (const auto& p : {f[1], f[2], f[3]}) app->filmstrip.entry(p)->hasDetection = true;
    savedRepair(f[1]);
    savedRepair(f[2]);
    app->filmstrip.selection = {f[1], f[2], f[3]};
    EXPECT_EQ(labels(f[2]), (std::vector<std::string>{"Show in File Manager", "-", "Reset 3 Images - SPOT Only…",
                                                      "Reset 3 Images - SPOT and TONE…", "Export 2 Repaired…", "-",
                                                      "Remove 3 from List"}));
    // Outside the selection: that image alone. With no work yet, Detect Dust and no resets.
    EXPECT_EQ(labels(f[0]), (std::vector<std::string>{"Show in File Manager", "-", "Detect Dust", "-", "Remove from List"}));
    // A detection, no edits, no saved repair: both resets, no export.
    app->filmstrip.selection.clear();
    EXPECT_EQ(labels(f[3]), (std::vector<std::string>{"Show in File Manager", "-", "Reset Image - SPOT Only…",
                                                      "Reset Image - SPOT and TONE…", "-", "Remove from List"}));
    // A missing file offers neither Detect Dust nor Clear Brush Edits.
    app->filmstrip.entry(f[3])->hasDetection = false;
    fs::remove(f[3]);
    EXPECT_EQ(labels(f[3]), (std::vector<std::string>{"Show in File Manager", "-", "-", "Remove from List"}));
    EXPECT_TRUE(app->frameMenuItems(dir.string() + "/elsewhere.png").empty());
}

TEST_F(FrameMenu, CommandsActOnTheTargetOnly) {
    const auto f = roll(3);
    app->filmstrip.selection = {f[1], f[2]};
    app->runFrameCommand(f[2], App::FrameCommand::remove);
    ASSERT_EQ(app->filmstrip.strip.size(), 1u);
    EXPECT_EQ(app->filmstrip.strip.front().path, f[0]);
    // A target that no longer reads: Clear Brush Edits leaves the open image alone.
    const auto g = scan("broken.png");
    app->openPaths({g}, true);
    EXPECT_TRUE(drainUntil([&] { return !app->loadingPath; }));
    { std::ofstream(g) << "not a picture"; }
    app->runFrameCommand(f[0], App::FrameCommand::clearBrushEdits);
    EXPECT_TRUE(app->doc && app->doc->path == f[0]);
    auto& user = app->doc->user.edit();
    user[0] = 255;
    app->runFrameCommand(g, App::FrameCommand::clearBrushEdits);
    ASSERT_TRUE(app->doc);
    EXPECT_EQ(app->doc->user->at(0), 255) << "the open image's brush edits are not the failed target's";
    app->busy = true;
    app->runFrameCommand(f[0], App::FrameCommand::detect);
    EXPECT_EQ(app->statusSaid, "Finish or cancel the running operation first (Ctrl+.).");
    app->busy = false;
}

TEST_F(FrameMenu, TheReRepairChipCountsWhatIsLeft) {
    const auto f = roll(5);
    app->filmstrip.reRepair = f;
    app->filmstrip.reRepairFilterOn = true;
    savedRepair(f[1]);
    savedRepair(f[2]);
    savedRepair(f[3], false);  // there, but unusable: still left
    auto chip = app->filmstrip.reRepairChip();
    EXPECT_TRUE(chip.shown);
    EXPECT_EQ(chip.text, "Needs Re-repair · 3 of 5 left");
    // The open image repaired in memory counts as done.
    app->doc->repairedInMemory = true;
    EXPECT_EQ(app->filmstrip.reRepairChip().left, 2u);
    app->filmstrip.reRepairChipClicked(false);
    EXPECT_FALSE(app->filmstrip.reRepairFilterOn) << "not all done: the filter toggles";

    app->filmstrip.reRepair = {f[1], f[2]};
    chip = app->filmstrip.reRepairChip();
    EXPECT_EQ(chip.text, "All 2 repaired");
    app->filmstrip.reRepairChipClicked(true);
    EXPECT_TRUE(app->filmstrip.reRepairFilterOn) << "all done, filter off: the filter goes on";
    EXPECT_EQ(app->filmstrip.reRepairChip().text, "All 2 repaired · Show All");
    app->filmstrip.reRepairChipClicked(true);
    EXPECT_TRUE(app->filmstrip.reRepair.empty());
    EXPECT_FALSE(app->filmstrip.reRepairFilterOn);

    // None of the list in the filmstrip: the list ends.
    app->filmstrip.reRepair = {dir.string() + "/gone.png"};
    app->filmstrip.reRepairFilterOn = true;
    EXPECT_FALSE(app->filmstrip.reRepairChip().shown);
    EXPECT_TRUE(app->filmstrip.reRepair.empty());
    EXPECT_FALSE(app->filmstrip.reRepairFilterOn);
}
