// The progress throttle and what a busy row shows.

#include <thread>

#include <gtest/gtest.h>

#include "App/Shell/BusyState.h"
#include "App/Shell/ProgressGate.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A gate decides which progress reports go through, and a busy row turns reports into text, a bar
// value and visibility. Both take the time as an argument, so the tests move a fixed start time
// forward instead of sleeping. Each keeps state between calls, so the order of steps within a test
// matters. A row is started, updated or ticked, then left to linger until its end is asked for
// with the number that linger gave.
TEST(ProgressGate, PassesFirstReportsStageChangesCompletionAndNewPercentsAtTenASecond) {
    ProgressGate gate;
    const auto t0 = Clock::now();
    struct Step {
        double fraction;
        const char* stage;
        std::chrono::milliseconds at;
        bool passes;
    };
    // A refused report does not restart the wait: the one at 100 ms is measured from the pass at 0
    // ms, not from the refusal at 50 ms. The 0.159 comes 200 ms after a pass and is still refused,
    // because 15.9 percent counts as 15.
    const Step steps[] = {
        {0.10, "Detecting", 0ms, true},     // the first report
        {0.10, "Detecting", 1ms, false},    // same stage and percent
        {0.15, "Detecting", 50ms, false},   // new percent, too soon
        {0.15, "Detecting", 100ms, true},   // new percent, 0.1 s after the last one passed
        {0.159, "Detecting", 300ms, false}, // the same whole percent
        {0.16, "Refining", 301ms, true},    // a new stage passes at once
        {1.0, "Refining", 302ms, true},     // completion always passes
        {1.0, "Refining", 303ms, true},
        {1.7, "Refining", 304ms, true},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(gate.pass(s.fraction, s.stage, t0 + s.at), s.passes) << s.fraction << " at " << s.at.count();
    }
}

TEST(ProgressGate, ManyWorkersReportingAtOnceSeeOneFirstReport) {
    ProgressGate gate;
    std::atomic<int> passed{0};
    std::vector<std::thread> workers;
    // All 8000 calls carry the same time, stage and fraction, so only the first may pass. A gate
    // that compared and stored in two separate steps could let several threads through.
    const auto now = Clock::now();
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) passed += gate.pass(0.5, "Repairing", now) ? 1 : 0;
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(passed.load(), 1);
}

TEST(BusyState, ShowsStageAndPercentAndNeverMovesBack) {
    BusyState row;
    const auto t0 = Clock::now();
    row.start("Repairing", true, t0);
    EXPECT_TRUE(row.look().rowShown);
    EXPECT_FALSE(row.look().actionsShown);
    EXPECT_EQ(row.look().text, "Repairing · 0%");
    row.update(0.42, std::nullopt, t0);
    // The lower fraction is ignored but its stage is taken, so the row reads Matching at 42%.
    row.update(0.30, std::string("Matching"), t0);
    EXPECT_DOUBLE_EQ(row.look().value, 42);
    EXPECT_EQ(row.look().text, "Matching · 42%");
    // A fraction above 1 is held at 100 percent.
    row.update(3.0, std::nullopt, t0);
    EXPECT_DOUBLE_EQ(row.look().value, 100);
}

TEST(BusyState, APreparingJobShowsAClockUntilItsFirstPercent) {
    BusyState row;
    row.preps = true;
    const auto t0 = Clock::now();
    row.start("Detecting", false, t0);
    row.tick(t0 + 7s);
    EXPECT_TRUE(row.look().indeterminate);
    EXPECT_EQ(row.look().text, "Detecting · prep… 0:07");
    // Half a percent is not yet a whole one, so the clock stays, and 65 s reads as 1:05.
    row.update(0.005, std::nullopt, t0 + 65s);
    EXPECT_EQ(row.look().text, "Detecting · prep… 1:05");
    EXPECT_TRUE(row.look().indeterminate);
    row.update(0.02, std::nullopt, t0 + 66s);
    EXPECT_FALSE(row.look().indeterminate);
    EXPECT_EQ(row.look().text, "Detecting · 2%");
}

TEST(BusyState, ALabelReplacesTheTextAndALingerEndsUnlessANewRunStarts) {
    BusyState row;
    row.label = [](int64_t s) { return "Exporting for " + std::to_string(s) + " s"; };
    const auto t0 = Clock::now();
    row.start("Export", true, t0);
    row.tick(t0 + 3s);
    EXPECT_EQ(row.look().text, "Exporting for 3 s");
    row.label = nullptr;

    const uint64_t first = row.linger("Exported 3 images", t0 + 4s);
    EXPECT_FALSE(row.look().barShown);
    EXPECT_EQ(row.look().text, "Exported 3 images");
    // A tick during the linger must not put a running text back over the closing message.
    row.tick(t0 + 5s);
    EXPECT_EQ(row.look().text, "Exported 3 images");
    row.start("Export", true, t0 + 5s);  // within the linger: the row stays
    // The new run made the first number stale, so a late end of the old linger can't hide the row
    // of a job that is running.
    EXPECT_FALSE(row.endLinger(first));
    EXPECT_TRUE(row.look().rowShown);

    const uint64_t second = row.linger("Done", t0 + 6s);
    EXPECT_TRUE(row.endLinger(second));
    EXPECT_FALSE(row.look().rowShown);
    EXPECT_TRUE(row.look().actionsShown);
}

}  // namespace
