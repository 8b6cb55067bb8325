/*
 * Computes what a busy row shows from a stage, a fraction and a start time. `start` and `update`
 * store their input and end in `tick`, which writes the text and also moves the clock on between
 * reports. `linger` freezes a final text and returns a run number; `endLinger` hides the row only
 * if that number is still the newest.
 */
#include "App/Shell/BusyState.h"

#include <algorithm>
#include <cmath>

#include "App/L10n/L10n.h"
#include "Platform/Base/Format.h"

void BusyState::start(const std::string& stage, bool determinate, Clock::time_point now) {
    started_ = now;
    lingering_ = false;
    ++run_;
    look_.barShown = true;
    stage_ = stage;
    look_.indeterminate = !determinate;
    look_.value = 0;
    look_.actionsShown = false;
    look_.rowShown = true;
    tick(now);
}

void BusyState::update(double fraction, const std::optional<std::string>& stage, Clock::time_point now) {
    if (stage) stage_ = *stage;
    // A fraction that is not finite counts as 0, and the maximum below then keeps the old value;
    // likewise, after 50, a report of 0.42 leaves 50.
    const double percent = std::isfinite(fraction) ? std::min(fraction * 100, 100.0) : 0.0;
    look_.value = std::max(look_.value, percent);
    if (look_.value >= 1 || !preps) look_.indeterminate = false;
    tick(now);
}

void BusyState::tick(Clock::time_point now) {
    if (lingering_) return;
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    if (label) {
        look_.text = label(elapsed);
        return;
    }
    if (preps && look_.value < 1) {
        look_.indeterminate = true;
        // 67 elapsed seconds read 1:07.
        look_.text = L10n::tr(stage_ + " · prep… " + Text::format("%lld:%02lld", (long long)(elapsed / 60),
                                                                 (long long)(elapsed % 60)));
        return;
    }
    if (look_.indeterminate && look_.value >= 1) look_.indeterminate = false;
    // The stage is a text of its own (marked where each run starts or says it); the share after it
    // is a number.
    look_.text = L10n::tr(stage_) + " · " + std::to_string(int64_t(std::trunc(look_.value))) + "%";  // l10n: marked
}

uint64_t BusyState::linger(const std::string& text, Clock::time_point now) {
    started_ = now;
    lingering_ = true;
    // Makes an older pending hide stale, as `start` does.
    ++run_;
    look_.indeterminate = false;
    look_.barShown = false;
    look_.text = text;
    return run_;
}

bool BusyState::endLinger(uint64_t run) {
    if (run != run_) return false;
    hide();
    return true;
}

void BusyState::hide() {
    look_.rowShown = false;
    look_.actionsShown = true;
}
