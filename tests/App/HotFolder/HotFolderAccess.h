#pragma once

// The hot folder's private state, for tests that set up a situation directly (a file seen long
// ago, frames in work, a climb in progress) rather than waiting for it.

#include <chrono>
#include <string>
#include <vector>

#include "App/HotFolder/HotFolder.h"

struct HotFolderTestAccess {
    // Every file the poll has seen counts as seen `ago` earlier than it was.
    static void age(HotFolder& hot, std::chrono::seconds ago) {
        for (auto& [path, entry] : hot.seen) entry.second -= ago;
    }
    static size_t seenCount(HotFolder& hot) { return hot.seen.size(); }
    static void setRunning(HotFolder& hot, bool running) {
        std::lock_guard guard(hot.lock);
        hot.running_ = running;
        hot.stopped = !running;
    }
    static void setWork(HotFolder& hot, int waiting, std::vector<std::string> inWork,
                        std::vector<HotFolder::Clock::time_point> finishTimes) {
        std::lock_guard guard(hot.lock);
        hot.waiting = waiting;
        hot.inWork = std::move(inWork);
        hot.finishTimes = std::move(finishTimes);
    }
    static void setCounts(HotFolder& hot, int done, int open, std::vector<std::string> missingChecked) {
        std::lock_guard guard(hot.lock);
        hot.done = done;
        hot.openInApp = open;
        hot.missingChecked = std::move(missingChecked);
    }
    static void setLists(HotFolder& hot, HotFolder::Lists lists) {
        std::lock_guard guard(hot.lock);
        hot.lists = std::move(lists);
    }
    static HotFolder::Climb& climb(HotFolder& hot) { return hot.climb; }
    static void backdateHold(HotFolder& hot, const std::string& path, std::chrono::seconds ago) {
        std::lock_guard guard(hot.memoLock);
        hot.heldSince[path] -= ago;
    }
    static void stop(HotFolder& hot) {
        std::lock_guard guard(hot.lock);
        hot.stopped = true;
    }
};
