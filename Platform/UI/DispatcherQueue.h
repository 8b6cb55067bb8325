#pragma once

// The user-interface thread's work queue and timers, over the Qt event loop.
//
// `DispatcherQueue::main()` takes blocks from any thread and runs them on the user-interface
// thread in the order of their priority, then of their posting: a low-priority block runs after
// every normal block already waiting (and after input that is already queued). Attaching it also
// makes the event loop drain `Dispatch::main()`, the main queue of the work-queue layer.
// `DispatcherQueueTimer` is a timer of the user-interface thread: make, start and stop it there;
// its ticks run there.
// An exception that escapes a block or a tick is logged ("dispatch: ...") and dropped.

#include <chrono>
#include <cstdint>
#include <functional>

#include <QTimer>

namespace UI {

enum class DispatcherQueuePriority { low, normal, high };

class DispatcherQueue {
public:
    // Makes the queue of the user-interface thread; call it on that thread once the Qt
    // application object exists (calling it again does nothing).
    static void attach();
    // The user-interface thread's queue, from any thread; null before `attach` or after the
    // application object is gone.
    static DispatcherQueue* main();
    // The queue of the calling thread: the main queue on the user-interface thread, null on
    // any other thread (worker threads have no dispatcher queue).
    static DispatcherQueue* forCurrentThread();

    // Queues `block`; false when it could not be queued (no application object any more).
    bool tryEnqueue(std::function<void()> block, DispatcherQueuePriority priority = DispatcherQueuePriority::normal);
    bool hasThreadAccess() const;

private:
    DispatcherQueue() = default;
};

class DispatcherQueueTimer {
public:
    DispatcherQueueTimer();
    ~DispatcherQueueTimer();
    DispatcherQueueTimer(const DispatcherQueueTimer&) = delete;
    DispatcherQueueTimer& operator=(const DispatcherQueueTimer&) = delete;

    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const;
    void setRepeating(bool repeating);
    bool isRepeating() const;
    // Starting a running timer changes nothing.
    void start();
    void stop();
    bool isRunning() const;
    // How many ticks have run; tests wait on it rather than on the clock.
    uint64_t ticks() const { return ticks_; }
    std::function<void()> onTick;

private:
    QTimer timer_;
    uint64_t ticks_ = 0;
};

}  // namespace UI
