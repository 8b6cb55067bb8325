// The window thread's queue and timers: order by priority, posts from workers, the main queue
// of the work-queue layer draining on the event loop, and one-shot and repeating timers.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UI/DispatcherQueue.h"
#include "support/QtTestApp.h"

using namespace UI;
using namespace std::chrono_literals;

namespace {

class DispatcherQueueTest : public ::testing::Test {
protected:
    // The Qt application has to exist before a test asks for the thread's queue or starts a timer.
    void SetUp() override { TestSupport::qtApp(); }
};

TEST_F(DispatcherQueueTest, LowPriorityBlocksRunAfterNormalOnesPostedLater) {
    DispatcherQueue* queue = DispatcherQueue::forCurrentThread();
    ASSERT_NE(queue, nullptr);
    std::vector<int> order;
    // Blocks don't run inside tryEnqueue; they wait until the loop is pumped below. By then all
    // four are queued, so 2 and 4 go ahead of the earlier 1 and 3, and each priority keeps its
    // order of posting.
    queue->tryEnqueue([&] { order.push_back(1); }, DispatcherQueuePriority::low);
    queue->tryEnqueue([&] { order.push_back(2); });
    queue->tryEnqueue([&] { order.push_back(3); }, DispatcherQueuePriority::low);
    queue->tryEnqueue([&] { order.push_back(4); });
    TestSupport::pumpUntil([&] { return order.size() == 4; });
    EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));
}

TEST_F(DispatcherQueueTest, WorkersPostToTheWindowThreadAndHaveNoQueueOfTheirOwn) {
    // Starts as true so that the check fails unless the worker really found no queue.
    std::atomic<bool> workerHasQueue{true};
    std::atomic<bool> ranOnWindowThread{false};
    std::thread worker([&] {
        workerHasQueue = DispatcherQueue::forCurrentThread() != nullptr;
        DispatcherQueue::main()->tryEnqueue(
            [&] { ranOnWindowThread = DispatcherQueue::main()->hasThreadAccess(); });
    });
    // The worker is finished before the loop is pumped, so the posted block must outlast the
    // thread that posted it.
    worker.join();
    EXPECT_FALSE(workerHasQueue);
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return ranOnWindowThread.load(); }));
}

TEST_F(DispatcherQueueTest, TheWorkQueueLayersMainQueueDrainsOnTheEventLoop) {
    std::atomic<bool> ran{false};
    // Two hops: a background block posts to the main queue, whose block runs only once this thread
    // pumps its event loop.
    Dispatch::global().async([&] { Dispatch::main().async([&] { ran = true; }); });
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return ran.load(); }));
}

TEST_F(DispatcherQueueTest, AThrowingBlockIsDroppedAndTheQueueGoesOn) {
    bool after = false;
    // The exception must stop at the queue; if it escaped into the event loop, the second block
    // would not run.
    DispatcherQueue::main()->tryEnqueue([] { throw std::runtime_error("boom"); });
    DispatcherQueue::main()->tryEnqueue([&] { after = true; });
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return after; }));
}

TEST_F(DispatcherQueueTest, OneShotTimersTickOnceAndRepeatingOnesUntilStopped) {
    DispatcherQueueTimer once;
    once.setInterval(10ms);
    once.setRepeating(false);
    int onceTicks = 0;
    once.onTick = [&] { ++onceTicks; };
    once.start();
    DispatcherQueueTimer again;
    again.setInterval(5ms);
    int againTicks = 0;
    // The timer stops itself from inside its own tick. It repeats without being told to, since
    // setRepeating is not called for it.
    again.onTick = [&] {
        if (++againTicks == 3) again.stop();
    };
    again.start();
    again.start();  // starting a running timer changes nothing
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return againTicks == 3 && onceTicks == 1; }));
    // The condition never holds, so this pumps for the full 60 ms, time for about twelve more 5 ms
    // ticks if a timer were still running.
    TestSupport::pumpUntil([] { return false; }, 60ms);
    EXPECT_EQ(onceTicks, 1);
    EXPECT_EQ(againTicks, 3);
    EXPECT_FALSE(again.isRunning());
    // A one-shot timer counts as stopped after its tick, with no call to stop.
    EXPECT_FALSE(once.isRunning());
}

}  // namespace
