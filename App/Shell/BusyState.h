#pragma once

// What a busy row shows, headless: its bar, its text and whether it stands in for its actions.
// The row's view (App/Window/BusyRow) mirrors `look()` after every call. Window thread only;
// workers reach a row only through a `ProgressGate` and a post to the window's queue.
//
// The text is the stage and the percentage, or, for a job with a preparing phase (`preps`)
// whose bar is still below 1 %, the stage and a running clock ("Detecting · prep… 0:07"), or
// the `label` function of the elapsed seconds when one is set. It is passed whole through the
// translation. A linger shows a final text without the bar until the row hides 1.2 s later;
// a new start or linger in between wins.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class BusyState {
public:
    using Clock = std::chrono::steady_clock;

    struct Look {
        bool rowShown = false;      // the row itself
        bool actionsShown = true;   // the controls the row stands in for
        bool barShown = true;
        bool indeterminate = false;
        double value = 0;           // 0..100
        std::string text;
    };

    void start(const std::string& stage, bool determinate, Clock::time_point now = Clock::now());
    // `fraction` 0..1; the bar never moves back.
    void update(double fraction, const std::optional<std::string>& stage, Clock::time_point now = Clock::now());
    void tick(Clock::time_point now = Clock::now());
    // Shows `text` (not translated) without the bar; answers the run the hide belongs to.
    uint64_t linger(const std::string& text, Clock::time_point now = Clock::now());
    // The hide at the end of a linger: true (and the row hidden) when no start or linger came since.
    bool endLinger(uint64_t run);
    // Hides the row and shows its actions again.
    void hide();

    bool preps = false;
    std::function<std::string(int64_t seconds)> label;

    const Look& look() const { return look_; }
    bool lingering() const { return lingering_; }
    const std::string& stage() const { return stage_; }

private:
    Look look_;
    Clock::time_point started_ = Clock::now();
    std::string stage_;
    bool lingering_ = false;
    uint64_t run_ = 0;
};
