// The usage counters: nothing written for a zero bump, a burst of bumps from several threads
// written once and read back after a restart, damaged files, and the days since the first day.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "App/Settings/Settings.h"
#include "App/Settings/Usage.h"
#include "Platform/Base/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Exercises counters that live in process-wide state and reach usage.json through a delayed write.
// A bump changes the count in memory and a write follows after writeDelay; Usage::reload() waits
// for owed writes, then reads the file again, which lets it stand in for a restart. Tests
// therefore call it both to flush before reading the file and to load a file they have just
// planted. Days are whole days since the Unix epoch in UTC, the unit that meta.firstDay is stored
// in.
int64_t today() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() /
           86400;
}

class UsageCounters : public ::testing::Test {
protected:
    void SetUp() override {
        // Long enough for a test to see that the file is not there yet, short enough to wait for.
        Usage::writeDelay = 150ms;
        // The first reload settles writes left from earlier, which could otherwise recreate the
        // file after its removal. The second, below, drops the counts still in memory.
        Usage::reload();
        std::error_code ec;
        fs::remove(file_, ec);
        fs::remove(fs::path(file_.string() + ".damaged"), ec);
        Usage::reload();
    }
    void TearDown() override { Usage::reload(); }

    // Polls for up to 200 x 10 ms, about two seconds, and returns as soon as the file appears.
    bool waitForFile() {
        for (int i = 0; i < 200 && !fs::exists(file_); ++i) std::this_thread::sleep_for(10ms);
        return fs::exists(file_);
    }
    nlohmann::json stored() const { return nlohmann::json::parse(TestSupport::readText(file_)); }
    // Identifies the file itself, not its content: a write that replaces the file changes the
    // number even if the text is the same. Gives 0 when the file cannot be read.
    ino_t inode() const {
        struct stat info {};
        return ::stat(file_.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    fs::path file_ = Paths::dataDir() / "usage.json";
};

TEST_F(UsageCounters, AZeroBumpWritesNothing) {
    Usage::bump("detect.runs", 0);
    EXPECT_EQ(Usage::value("detect.runs"), 0);
    Usage::reload();  // waits for every write owed: none
    EXPECT_FALSE(fs::exists(file_));
    // With no file, today counts as the first day.
    EXPECT_EQ(Usage::days(), 1);
    EXPECT_EQ(Settings::statsHeading(Usage::days()), "Since first launch: today");
}

TEST_F(UsageCounters, ABurstIsWrittenOnceAndSurvivesARestart) {
    std::vector<std::thread> threads;
    // Four threads of 25 bumps must give exactly 100, so a lost update shows. The main thread
    // bumps other counters meanwhile.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i) Usage::bump("heal.live");
        });
    for (int i = 0; i < 10; ++i) Usage::bump("heal.px", 300);
    Usage::bump("export.overwrite", 2);  // not shown on the Stats tab, counted all the same
    for (auto& t : threads) t.join();
    // Holds only while the whole burst takes less than writeDelay.
    EXPECT_FALSE(fs::exists(file_)) << "written before the delay";
    ASSERT_TRUE(waitForFile());
    const ino_t first = inode();
    Usage::reload();  // waits for every write owed; a second would have replaced the file
    EXPECT_EQ(inode(), first) << "a burst makes one write";

    const nlohmann::json j = stored();
    EXPECT_EQ(j["heal.live"], 100);
    EXPECT_EQ(j["heal.px"], 3000);
    EXPECT_EQ(j["export.overwrite"], 2);
    EXPECT_EQ(j["meta.firstDay"], today());
    EXPECT_EQ(TestSupport::readText(file_).find('\n'), std::string::npos) << "compact";

    Usage::reload();  // as the next launch
    EXPECT_EQ(Usage::value("heal.live"), 100);
    // Adds to the value loaded from the file, giving 101, and must carry the untouched counters
    // along.
    Usage::bump("heal.live");
    Usage::reload();
    EXPECT_EQ(stored()["heal.live"], 101);
    EXPECT_EQ(stored()["heal.px"], 3000);
}

TEST_F(UsageCounters, ADamagedCounterCostsOnlyItself) {
    // The file parses, but one counter holds a string. That one reads as 0 and is replaced by 1 at
    // the next bump, while the good count and the first day survive.
    TestSupport::writeText(file_, R"({"detect.runs": 5, "repair.full": "x", "heal.px": 1.5, "meta.firstDay": 3})");
    Usage::reload();
    EXPECT_EQ(Usage::value("detect.runs"), 5);
    EXPECT_EQ(Usage::value("repair.full"), 0);
    Usage::bump("repair.full");
    Usage::reload();
    EXPECT_EQ(stored()["detect.runs"], 5);
    EXPECT_EQ(stored()["repair.full"], 1);
    EXPECT_EQ(stored()["meta.firstDay"], 3);
}

TEST_F(UsageCounters, AnUnreadableFileIsKeptAsideAndCountingStartsAgain) {
    const std::string torn = R"({"detect.runs": 7, "repair.fu)";
    // The first text does not parse; the second is valid JSON but not an object. Both are handled
    // the same way.
    for (const std::string& text : {torn, std::string("[1, 2]")}) {
        TestSupport::writeText(file_, text);
        Usage::reload();
        EXPECT_EQ(Usage::value("detect.runs"), 0);
        // The copy must match the planted text exactly. On the second pass it has to replace the
        // copy left by the first.
        EXPECT_EQ(TestSupport::readText(fs::path(file_.string() + ".damaged")), text);
        Usage::bump("detect.runs");
        Usage::reload();
        EXPECT_EQ(stored()["detect.runs"], 1);
        // The first day is lost with the counts, so it restarts at today.
        EXPECT_EQ(stored()["meta.firstDay"], today());
        fs::remove(file_);
    }
}

TEST_F(UsageCounters, DaysCountTheFirstDayAsOne) {
    struct Case {
        int64_t firstDay;
        int64_t days;
        const char* heading;
    };
    // Days are today minus the first day plus one, never below 1: five days back gives 6, and
    // three days ahead would give -2 but yields 1. The heading counts one less than days().
    const Case cases[] = {
        {today(), 1, "Since first launch: today"},
        {today() - 1, 2, "Since first launch: 1 day ago"},
        {today() - 5, 6, "Since first launch: 5 days ago"},
        {today() + 3, 1, "Since first launch: today"},  // a clock set back
    };
    for (const Case& c : cases) {
        TestSupport::writeText(file_, nlohmann::json{{"meta.firstDay", c.firstDay}}.dump());
        Usage::reload();
        EXPECT_EQ(Usage::days(), c.days) << c.firstDay - today();
        EXPECT_EQ(Settings::statsHeading(Usage::days()), c.heading);
    }
}

}  // namespace
