#include "App/Shell/ProgressGate.h"

#include <algorithm>
#include <cmath>

bool ProgressGate::pass(double fraction, std::string_view stage, Clock::time_point now) {
    // Fractions come from counts of work done; anything else counts as no progress.
    const double percent = std::isfinite(fraction) ? std::clamp(fraction * 100, -1e9, 1e9) : 0.0;
    const int p = int(std::trunc(percent));
    std::lock_guard guard(lock_);
    const bool recent = at_ && now - *at_ < std::chrono::milliseconds(100);
    if (p < 100 && stage == stage_ && (p == pct_ || recent)) return false;
    pct_ = p;
    stage_ = stage;
    at_ = now;
    return true;
}
