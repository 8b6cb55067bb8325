// The statistics of repair runs: each call's own, and the process's last run.

#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {
// The object is never deleted, so it stays valid for code that runs during process exit. This
// function takes no lock itself: callers hold statsLock while using the reference.
RunStats& lastRunValue() {
    static RunStats* value = new RunStats;
    return *value;
}
}  // namespace

std::mutex& statsLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// The copy is made before the guard releases the lock, so the caller can read it freely.
RunStats lastRun() {
    std::lock_guard lock(statsLock());
    return lastRunValue();
}

void recordRunStats(const RunStats& stats) {
    std::lock_guard lock(statsLock());
    lastRunValue() = stats;
}

// There is one entry per pair of stage and instead: a pair noted with 2 marks and then 3 holds 5.
// add relies on this to merge two runs without duplicates.
void RunStats::noteFallback(std::string_view stage, std::string_view instead, int64_t marks, int64_t pixels) {
    for (Fallback& f : fallbacks) {
        if (f.stage == stage && f.instead == instead) {
            f.marks += marks;
            f.pixels += pixels;
            return;
        }
    }
    fallbacks.push_back({std::string(stage), std::string(instead), marks, pixels});
}

void RunStats::add(const RunStats& other) {
    marks += other.marks;
    maskedPixels += other.maskedPixels;
    toLama += other.toLama;
    lamaPixels += other.lamaPixels;
    for (const Fallback& f : other.fallbacks) noteFallback(f.stage, f.instead, f.marks, f.pixels);
}

}  // namespace Inpainter
