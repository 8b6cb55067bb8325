// Which folders inside In are watched, as the watch row and sheet edit it: the summaries, the
// note beside a partly watched folder, the folder listing, and ticking and clearing folders.

#include <gtest/gtest.h>

#include <filesystem>

#include "App/HotFolder/WatchFolders.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using WatchFolders::List;

namespace {

using Entries = std::vector<std::string>;

TEST(WatchFolders, Summaries) {
    struct Case {
        List list;
        std::string row, sheet;
    };
    const std::vector<Case> cases{
        {std::nullopt, "All folders", "Watching everything"},
        {Entries{}, "Only files directly in In", "Only files directly in In"},
        {Entries{"A", "A/."}, "A", "1 folder checked"},
        {Entries{"Rolls/B", "A/."}, "A, B", "2 folders checked"},
        {Entries{"A", "B", "C/."}, "3 folders", "3 folders checked"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WatchFolders::rowSummary(c.list), c.row);
        EXPECT_EQ(WatchFolders::sheetSummary(c.list), c.sheet);
    }
}

TEST(WatchFolders, PartlyWatchedNotes) {
    EXPECT_EQ(WatchFolders::partialNote("A", Entries{"A/X"}), "some inside");
    EXPECT_EQ(WatchFolders::partialNote("A", Entries{"A/.", "A/X"}), "its own files, some inside");
    EXPECT_EQ(WatchFolders::partialNote("A", Entries{"A/.", "A/X/."}), "its own files");
}

TEST(WatchFolders, NamesSortWithNumbersByValue) {
    std::vector<std::string> names{"Roll 10", "roll 9", "Roll 2", "B", "a"};
    std::sort(names.begin(), names.end(), WatchFolders::nameLess);
    EXPECT_EQ(names, (Entries{"a", "B", "Roll 2", "roll 9", "Roll 10"}));
}

class WatchSheet : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"A/X/Y", "A/X/W", "A/Z", "B", "C", "_completed/old", "A/_qc", ".hidden", "Roll 10", "Roll 9"})
            fs::create_directories(dir / d);
        TestSupport::writeText(dir / "A" / "file.tif", "x");
    }
    TestSupport::TempDir dir;
};

TEST_F(WatchSheet, ListsFoldersOnlyWithoutHiddenOrOwnFolders) {
    WatchFolders::Sheet sheet(dir.path(), std::nullopt);
    EXPECT_TRUE(sheet.mayHaveChildren("B"));  // not listed yet
    EXPECT_EQ(sheet.list(""), (Entries{"A", "B", "C", "Roll 9", "Roll 10"}));
    EXPECT_EQ(sheet.list("A"), (Entries{"X", "Z"}));
    EXPECT_TRUE(sheet.list("B").empty());
    EXPECT_FALSE(sheet.mayHaveChildren("B"));
    EXPECT_TRUE(sheet.list("missing").empty());
    // Read once per opening: a folder made later shows only in a new sheet.
    fs::create_directories(dir / "A" / "New");
    EXPECT_EQ(sheet.list("A"), (Entries{"X", "Z"}));
    EXPECT_EQ(WatchFolders::Sheet(dir.path(), std::nullopt).list("A"), (Entries{"New", "X", "Z"}));
}

TEST_F(WatchSheet, TickingAndClearing) {
    // Clearing one top-level folder while everything is watched names the others.
    WatchFolders::Sheet sheet(dir.path(), std::nullopt);
    sheet.toggle("B");
    EXPECT_EQ(sheet.working, (Entries{"A", "C", "Roll 10", "Roll 9"}));

    // Clearing a folder deep inside a watched one keeps every other branch and each level's files.
    sheet.working = Entries{"A"};
    sheet.toggle("A/X/Y");
    EXPECT_EQ(sheet.working, (Entries{"A/.", "A/X/.", "A/X/W", "A/Z"}));

    // Ticking the top again folds them back into one entry.
    sheet.working = Entries{"A/.", "A/X/.", "A/X/W"};
    sheet.toggle("A");
    EXPECT_EQ(sheet.working, (Entries{"A"}));

    // Clearing a folder checked itself removes just that entry; an empty list is kept as such.
    sheet.toggle("A");
    ASSERT_TRUE(sheet.working);
    EXPECT_TRUE(sheet.working->empty());
}

}  // namespace
