/*
 * Checks the debug log through the file it leaves behind: the form of a record, the choice of
 * path, silence under test, rotation, and writing from several threads. The fixture points
 * QUENBY_LOG at a file in a temporary folder and resets the log's module state around each test.
 * The log keeps what it has worked out from the environment, so a test that changes a variable
 * resets again before its next record.
 */
#include "Platform/Log/DebugLog.h"

#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using TestSupport::ScopedEnv;

namespace {

// Each test sees a log with fresh module state, written to its own file.
class DebugLogTest : public ::testing::Test {
protected:
    // The members below are built before SetUp runs, so the log starts afresh with their
    // environment in place.
    void SetUp() override { dlogResetForTesting(); }
    void TearDown() override { dlogResetForTesting(); }
    TestSupport::TempDir dir_;
    // The order of declaration counts: the folder comes first, then the path in it, then the
    // variable that holds the path.
    fs::path file_ = dir_ / "quenby.log";
    // Unset, not emptied: the log is silent as soon as this variable exists, even with an empty
    // value.
    ScopedEnv testKey_{"XCTestConfigurationFilePath", std::nullopt};
    ScopedEnv log_{"QUENBY_LOG", file_.string()};
};

void makeSparse(const fs::path& file, off_t size) {
    TestSupport::writeText(file, "");
    // Gives the file its size without writing 20 MB of data.
    ASSERT_EQ(truncate(file.c_str(), size), 0);
}

}  // namespace

TEST_F(DebugLogTest, RecordIsTimeBlankMessageLineFeed) {
    dlog("launch: started");
    dlog("");
    dlog("persist: two\nlines");
    const std::string text = TestSupport::readText(file_);
    std::regex record(R"(^\d\d:\d\d:\d\d launch: started\n\d\d:\d\d:\d\d \n\d\d:\d\d:\d\d persist: two\nlines\n$)");
    EXPECT_TRUE(std::regex_match(text, record)) << text;
    EXPECT_EQ(dlogPath(), file_.string());
}

TEST_F(DebugLogTest, EmptyLogVariableMeansTheDataFolder) {
    ScopedEnv empty("QUENBY_LOG", "");
    ScopedEnv data("QUENBY_DATA_DIR", (dir_ / "data").string());
    dlogResetForTesting();
    EXPECT_EQ(dlogPath(), (dir_ / "data" / "logs" / "quenby.log").string());
    dlog("launch: x");
    EXPECT_TRUE(fs::exists(dir_ / "data" / "logs" / "quenby.log"));
}

TEST_F(DebugLogTest, NothingIsWrittenUnderTestButThePathIsKnown) {
    ScopedEnv key("XCTestConfigurationFilePath", "");
    dlogResetForTesting();
    dlog("launch: hidden");
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(dlogPath(), file_.string());
}

TEST_F(DebugLogTest, RotatesOnlyAboveTwentyMillionBytes) {
    // Exactly at the limit: the record is appended and no ".1" appears. One byte more, as below,
    // rotates.
    makeSparse(file_, 20'000'000);
    dlog("launch: kept");
    EXPECT_FALSE(fs::exists(file_.string() + ".1"));
    EXPECT_GT(fs::file_size(file_), 20'000'000u);

    dlogResetForTesting();  // the size is checked on the first record of a process
    TestSupport::writeText(file_.string() + ".1", "previous generation");
    makeSparse(file_, 20'000'001);
    dlog("launch: fresh");
    // The rotated file has replaced the earlier ".1" instead of being added to it.
    EXPECT_EQ(fs::file_size(file_.string() + ".1"), 20'000'001u);
    const std::string text = TestSupport::readText(file_);
    // The time HH:MM:SS takes 8 characters. Comparing all the rest shows that the new file holds
    // this record alone.
    EXPECT_EQ(text.substr(8), " launch: fresh\n");
}

TEST_F(DebugLogTest, DeletedLogIsCreatedAgain) {
    dlog("launch: one");
    // Removed without a reset, so the log must notice by itself and not go on writing to a file
    // that no longer has a name.
    fs::remove(file_);
    dlog("launch: two");
    EXPECT_EQ(TestSupport::readText(file_).substr(8), " launch: two\n");
}

TEST_F(DebugLogTest, ConcurrentRecordsNeverInterleave) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) dlog("stress: writer " + std::to_string(t) + " " + std::string(100, 'a' + t));
        });
    for (auto& w : writers) w.join();
    std::istringstream lines(TestSupport::readText(file_));
    // The back-reference asks for 99 more of the same letter, so a piece of another writer's
    // record within a line fails the match.
    std::regex record(R"(\d\d:\d\d:\d\d stress: writer (\d) ([a-h])\2{99})");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, record)) << line;
    // 8 writers with 200 records each: none lost, none split.
    EXPECT_EQ(count, 1600);
}

TEST_F(DebugLogTest, UnwritableLocationIsSilent) {
    // Missing parents of a path given in QUENBY_LOG are not created, unlike the logs folder under
    // the data folder.
    ScopedEnv bad("QUENBY_LOG", (dir_ / "no" / "such" / "folder" / "x.log").string());
    dlogResetForTesting();
    dlog("launch: lost");
    EXPECT_FALSE(fs::exists(dir_ / "no"));
}
