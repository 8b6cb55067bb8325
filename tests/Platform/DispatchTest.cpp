#include "Platform/Dispatch/Dispatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Dispatch, GroupWaitsForAllBlocksAndNotifiesOnce) {
    Dispatch::Group group;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) group.async(Dispatch::global(), [&] { done++; });
    Dispatch::Semaphore notified;
    group.notify(Dispatch::global(Dispatch::QoS::utility), [&] { notified.signal(); });
    EXPECT_TRUE(group.wait(5s));
    EXPECT_EQ(done.load(), 50);
    EXPECT_TRUE(notified.wait(5s));
    EXPECT_FALSE(notified.wait(50ms));  // exactly one notification
}

TEST(Dispatch, GroupWaitTimesOutWhileEntered) {
    Dispatch::Group group;
    group.enter();
    EXPECT_FALSE(group.wait(30ms));
    group.leave();
    EXPECT_TRUE(group.wait(0ms));
    // Notifying an empty group runs the block at once.
    Dispatch::Semaphore ran;
    group.notify(Dispatch::global(), [&] { ran.signal(); });
    EXPECT_TRUE(ran.wait(5s));
}

TEST(Dispatch, SemaphoreCountsAndTimesOut) {
    Dispatch::Semaphore slots(2);
    EXPECT_TRUE(slots.wait(0ms));
    EXPECT_TRUE(slots.wait(0ms));
    EXPECT_FALSE(slots.wait(20ms));
    std::thread([&] {
        std::this_thread::sleep_for(20ms);
        slots.signal();
    }).detach();
    EXPECT_TRUE(slots.wait(5s));
}

// The waiter of a sync returns as soon as it may and destroys its semaphore; the signalling
// block must be done with it by then (the thread sanitizer build sees it when it is not).
TEST(Dispatch, SyncWaitersMayDestroyTheirSemaphoreAtOnce) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 2000; ++i) Dispatch::global().sync([&] { ran++; });
    for (int i = 0; i < 2000; ++i) {
        auto semaphore = std::make_unique<Dispatch::Semaphore>();
        Dispatch::global().async([&semaphore] { semaphore->signal(); });
        semaphore->wait();
        semaphore.reset();
    }
    EXPECT_EQ(ran.load(), 2000);
}

TEST(Dispatch, SerialQueueRunsInOrderOneAtATime) {
    auto queue = Dispatch::SerialQueue::make("quenby.test");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue->sync([] {});
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped.load());
}

TEST(Dispatch, BlockedBlocksDoNotStarveTheGlobalQueues) {
    // Far more blocks than cores, each waiting for the one queued last: only an elastic pool
    // gets them all through.
    const int blockers = 64;
    Dispatch::Semaphore release;
    Dispatch::Group group;
    for (int i = 0; i < blockers; ++i) group.async(Dispatch::global(), [&] { release.wait(); });
    Dispatch::global().async([&] {
        for (int i = 0; i < blockers; ++i) release.signal();
    });
    EXPECT_TRUE(group.wait(20s));
}

TEST(Dispatch, MainQueueRunsOnlyWhenDrained) {
    std::atomic<int> wakes{0};
    Dispatch::setMainWaker([&] { wakes++; });
    std::vector<int> seen;
    Dispatch::main().async([&] {
        seen.push_back(1);
        Dispatch::main().async([&] { seen.push_back(2); });
    });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Dispatch::drainMain(), 2u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(wakes.load(), 2);
    Dispatch::setMainWaker(nullptr);
}

TEST(Dispatch, AsyncAfterWaitsItsDelay) {
    auto start = std::chrono::steady_clock::now();
    Dispatch::Semaphore ran;
    Dispatch::global().asyncAfter(40ms, [&] { ran.signal(); });
    ASSERT_TRUE(ran.wait(5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

TEST(Dispatch, QueuedExceptionsAreContained) {
    Dispatch::Group group;
    group.async(Dispatch::global(), [] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(group.wait(5s));
}

TEST(Dispatch, NestedParallelForCompletes) {
    std::vector<std::atomic<int>> hits(64 * 64);
    Dispatch::concurrentPerform(64, [&](size_t outer) {
        Dispatch::concurrentPerform(64, [&](size_t inner) { hits[outer * 64 + inner]++; });
    });
    for (auto& hit : hits) ASSERT_EQ(hit.load(), 1);
}

TEST(Dispatch, ParallelForMayBlockOnQueuedWork) {
    // Each iteration waits for a block it put on a global queue; the queues have their own
    // threads, so this finishes even with the parallel-for limited to one thread.
    Dispatch::ParallelismLimit one(1);
    std::atomic<int> done{0};
    Dispatch::concurrentPerform(16, [&](size_t) {
        Dispatch::Group group;
        group.async(Dispatch::global(Dispatch::QoS::userInitiated), [&] { done++; });
        group.wait();
    });
    EXPECT_EQ(done.load(), 16);
}

TEST(Dispatch, ParallelForRethrowsABodyFailure) {
    EXPECT_THROW(Dispatch::concurrentPerform(100,
                                             [](size_t i) {
                                                 if (i == 37) throw std::runtime_error("band failed");
                                             }),
                 std::runtime_error);
}

TEST(Dispatch, WorkAloneKeepsItsLoopsOnItsThreadAndRethrows) {
    // From a queue's thread, as a lane starts it: the loops nested in the body, however wide, run
    // on that thread only, and a body's failure still reaches the caller.
    std::set<std::thread::id> seen;
    std::thread::id lane;
    bool threw = false;
    Dispatch::global().sync([&] {
        lane = std::this_thread::get_id();
        std::mutex lock;
        Dispatch::onThisThreadAlone([&] {
            Dispatch::concurrentPerform(64, [&](size_t) {
                Dispatch::forEachBand(4000, 8, [&](int, int) {
                    std::lock_guard g(lock);
                    seen.insert(std::this_thread::get_id());
                });
            });
        });
        try {
            Dispatch::onThisThreadAlone(
                [] { Dispatch::concurrentPerform(8, [](size_t i) { if (i == 5) throw std::runtime_error("x"); }); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    EXPECT_EQ(seen, std::set<std::thread::id>{lane});
    EXPECT_TRUE(threw);
}

namespace {

// Whether `loop` ran its iterations on the calling thread in order, or two of them at once (the
// first two wait for each other); and whether a body's failure reached the caller.
struct Spread {
    bool inOrderHere = true, met = false;
};

Spread runCosted(Dispatch::Cost cost, std::chrono::milliseconds patience) {
    Spread out;
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex lock;
    std::condition_variable arrived;
    int waiting = 0;
    size_t next = 0;
    Dispatch::concurrentPerform(8, cost, [&](size_t i) {
        std::unique_lock guard(lock);
        if (std::this_thread::get_id() != caller || i != next) out.inOrderHere = false;
        ++next;
        if (i > 1) return;
        const bool first = ++waiting == 1;
        arrived.notify_all();
        if (arrived.wait_for(guard, patience, [&] { return waiting == 2; }) && first) out.met = true;
    });
    return out;
}

}  // namespace

TEST(Dispatch, CostedLoopsRunHereBelowTheThresholdAndSpreadAbove) {
    if (Dispatch::parallelism() < 2) GTEST_SKIP() << "one thread: every loop runs on the caller";
    using Dispatch::Cost;
    struct Case {
        double nanos;
        bool spreads;
    };
    for (const Case& c : {Case{0, false}, Case{Cost::kInlineNanos - 1, false}, Case{Cost::kInlineNanos, true},
                          Case{1e12, true}}) {
        // A loop run here waits for its second iteration in vain, so not long.
        const Spread s = runCosted(Cost{c.nanos}, std::chrono::milliseconds(c.spreads ? 10000 : 50));
        EXPECT_EQ(s.met, c.spreads) << c.nanos;
        EXPECT_TRUE(c.spreads || s.inOrderHere) << c.nanos;
    }
    // Bands below the threshold: the same edges, in order, on this thread.
    std::vector<std::pair<int, int>> seen;
    const std::thread::id caller = std::this_thread::get_id();
    Dispatch::forEachBand(1000, 16, Cost{1000}, [&](int a, int b) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.emplace_back(a, b);
    });
    EXPECT_EQ(seen, Dispatch::bands(1000, 16));
    // A failure reaches the caller either way; run here, the iterations after it do not run.
    for (double nanos : {0.0, 1e12}) {
        std::atomic<int> ran{0};
        EXPECT_THROW(Dispatch::concurrentPerform(64, Cost{nanos},
                                                 [&](size_t i) {
                                                     ++ran;
                                                     if (i == 3) throw std::runtime_error("chunk failed");
                                                 }),
                     std::runtime_error);
        EXPECT_TRUE(nanos != 0 || ran.load() == 4) << ran.load();
    }
    // While the global queues run a block a thread, a loop up to the busy threshold stays here.
    const size_t lanes = Dispatch::parallelism();
    Dispatch::Semaphore release;
    std::atomic<size_t> started{0};
    Dispatch::Group group;
    for (size_t k = 0; k < lanes; ++k)
        group.async(Dispatch::global(), [&] {
            ++started;
            release.wait();
        });
    while (started.load() < lanes) std::this_thread::yield();
    const Spread busy = runCosted(Cost{Cost::kBusyInlineNanos - 1}, std::chrono::milliseconds(50));
    for (size_t k = 0; k < lanes; ++k) release.signal();
    group.wait();
    EXPECT_FALSE(busy.met);
    EXPECT_TRUE(busy.inOrderHere);
}

TEST(Dispatch, BandsDependOnlyOnTheSize) {
    struct Case {
        int height, minRows;
        size_t count;
        int firstRows;
    };
    for (const Case& c : {Case{0, 32, 0, 0}, Case{10, 32, 1, 10}, Case{32, 32, 1, 32}, Case{33, 32, 2, 32},
                          Case{4000, 32, 64, 63}, Case{100000, 8, 64, 1563}}) {
        auto edges = Dispatch::bands(c.height, c.minRows);
        ASSERT_EQ(edges.size(), c.count) << c.height;
        if (edges.empty()) continue;
        EXPECT_EQ(edges.front().first, 0);
        EXPECT_EQ(edges.front().second, c.firstRows);
        EXPECT_EQ(edges.back().second, c.height);
        for (size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i].first, edges[i - 1].second);
    }
    // The same picture gives the same bands under any thread limit.
    std::vector<std::pair<int, int>> seen1, seenMany;
    std::mutex lock;
    {
        Dispatch::ParallelismLimit one(1);
        Dispatch::forEachBand(1000, 16, [&](int a, int b) { std::lock_guard g(lock); seen1.emplace_back(a, b); });
    }
    Dispatch::forEachBand(1000, 16, [&](int a, int b) { std::lock_guard g(lock); seenMany.emplace_back(a, b); });
    std::sort(seen1.begin(), seen1.end());
    std::sort(seenMany.begin(), seenMany.end());
    EXPECT_EQ(seen1, seenMany);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUENBY_TEST_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENBY_TEST_OWN_ALLOCATOR 1
#endif

namespace {

int64_t residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// Allocates, fills and frees `bytes` where the compiler cannot leave it out.
void touchAndFree(size_t bytes) {
    char* volatile block = static_cast<char*>(std::malloc(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, bytes);
    EXPECT_EQ(block[bytes - 1], 1);
    std::free(block);
}

}  // namespace

// A worker thread's heap gives its free top back. Left to itself the allocator would keep a
// 20 MiB block freed there resident once a 30 MiB block had been freed (which raises its trim
// threshold to 60 MiB), and malloc_trim never returns a thread heap's top.
TEST(Dispatch, ThreadHeapsGiveTheirFreeTopsBack) {
#if defined(QUENBY_TEST_OWN_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the system's";
#else
    int64_t before = 0, after = 0;
    std::thread([&] {
        touchAndFree(30u << 20);
        before = residentKb();
        touchAndFree(20u << 20);
        after = residentKb();
    }).join();
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 8 * 1024) << "kB still resident after the free";
#endif
}
