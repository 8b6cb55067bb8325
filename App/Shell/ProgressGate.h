#pragma once

// The throttle between a worker's progress reports and the window (one gate per job). A
// worker asks `pass` for every report and posts the report to the window's queue only when it
// answers true: the first report, every change of stage, every report of 100 % or more, and
// otherwise a new whole percent at most once every 0.1 s. Safe to call from any thread; it
// never calls back into the window.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class ProgressGate {
public:
    using Clock = std::chrono::steady_clock;

    bool pass(double fraction, std::string_view stage) { return pass(fraction, stage, Clock::now()); }
    // The same at a given moment (tests use it to step the clock).
    bool pass(double fraction, std::string_view stage, Clock::time_point now);

private:
    std::mutex lock_;
    int pct_ = -1;                         // the whole percent last passed
    std::string stage_;                    // the stage last passed
    std::optional<Clock::time_point> at_;  // when a report last passed; none is the distant past
};
