#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/LaneFailure.h"
#include "Platform/Dispatch/FreePages.h"
#include "Platform/Dispatch/Idle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "Platform/Base/ThreadSanitizer.h"
#include "Platform/Log/DebugLog.h"

namespace Dispatch {

void runGuarded(const Block& block) {
    try {
        block();
    } catch (const std::exception& e) {
        dlog(std::string("dispatch: a queued block threw: ") + e.what());
    } catch (...) {
        dlog("dispatch: a queued block threw a non-standard exception");
    }
}

namespace {

// One elastic pool behind every global queue. Threads above the resident count leave after a
// while without work.
class Pool {
public:
    static Pool& shared() {
        static Pool* pool = new Pool;  // never destroyed: detached workers may outlive main()
        return *pool;
    }

    void submit(QoS qos, Block block) {
        std::unique_lock lock(mutex_);
        work_[static_cast<size_t>(qos)].push_back(std::move(block));
        ++queued_;
        if (queued_ > static_cast<size_t>(idle_) && threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        }
        lock.unlock();
        wake_.notify_one();
    }

    // Blocks running now (a snapshot; some may be waiting on others).
    size_t running() const { return running_.load(std::memory_order_relaxed); }

    bool idle() {
        std::lock_guard lock(mutex_);
        return queued_ == 0 && running_.load() == 0;
    }

private:
    static constexpr int kMaxThreads = 512;

    Pool() : resident_(std::max(4u, std::thread::hardware_concurrency())) {}

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (queued_ == 0) {
                ++idle_;
                bool got = wake_.wait_for(lock, std::chrono::seconds(20), [this] { return queued_ > 0; });
                --idle_;
                if (!got && threads_ > resident_) {
                    --threads_;
                    return;
                }
            }
            Block block;
            for (size_t level = work_.size(); level-- > 0;) {
                if (!work_[level].empty()) {
                    block = std::move(work_[level].front());
                    work_[level].pop_front();
                    break;
                }
            }
            --queued_;
            running_.fetch_add(1, std::memory_order_relaxed);  // under the lock, for idle()
            lock.unlock();
            runGuarded(block);
            block = nullptr;
            running_.fetch_sub(1, std::memory_order_release);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::array<std::deque<Block>, 5> work_;
    size_t queued_ = 0;
    int idle_ = 0;
    int threads_ = 0;
    const int resident_;
    std::atomic<size_t> running_{0};
};

class GlobalQueue final : public Queue {
public:
    explicit GlobalQueue(QoS qos) : qos_(qos) {}
    void async(Block block) override { Pool::shared().submit(qos_, std::move(block)); }

private:
    QoS qos_;
};

// One thread that starts delayed blocks when their time comes.
class Timer {
public:
    static Timer& shared() {
        static Timer* timer = new Timer;
        return *timer;
    }

    void after(std::chrono::milliseconds delay, Block start) {
        std::lock_guard lock(mutex_);
        due_.emplace(std::chrono::steady_clock::now() + delay, std::move(start));
        if (!running_) {
            running_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (due_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto next = due_.begin();
            if (wake_.wait_until(lock, next->first) == std::cv_status::no_timeout) continue;
            next = due_.begin();
            if (next == due_.end() || next->first > std::chrono::steady_clock::now()) continue;
            Block start = std::move(next->second);
            due_.erase(next);
            lock.unlock();
            runGuarded(start);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, Block> due_;
    bool running_ = false;
};

class MainQueue final : public Queue {
public:
    void async(Block block) override {
        std::function<void()> waker;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(block));
            waker = waker_;
        }
        if (waker) waker();
    }

    void setWaker(std::function<void()> waker) {
        std::lock_guard lock(mutex_);
        waker_ = std::move(waker);
    }

    size_t drain() {
        size_t ran = 0;
        for (;;) {
            Block block;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) return ran;
                block = std::move(pending_.front());
                pending_.pop_front();
            }
            runGuarded(block);
            ++ran;
        }
    }

private:
    std::mutex mutex_;
    std::deque<Block> pending_;
    std::function<void()> waker_;
};

MainQueue& mainQueue() {
    static MainQueue* queue = new MainQueue;
    return *queue;
}

}  // namespace

void Queue::sync(const Block& block) {
    Semaphore done;
    std::exception_ptr failure;
    async([&] {
        try {
            block();
        } catch (...) {
            failure = std::current_exception();
        }
        done.signal();
    });
    done.wait();
    if (failure) std::rethrow_exception(failure);
}

void Queue::asyncAfter(std::chrono::milliseconds delay, Block block) {
    Timer::shared().after(delay, [this, block = std::move(block)]() mutable { async(std::move(block)); });
}

Queue& global(QoS qos) {
    static GlobalQueue* queues[] = {new GlobalQueue(QoS::background), new GlobalQueue(QoS::utility),
                                    new GlobalQueue(QoS::standard), new GlobalQueue(QoS::userInitiated),
                                    new GlobalQueue(QoS::userInteractive)};
    return *queues[static_cast<size_t>(qos)];
}

std::shared_ptr<SerialQueue> SerialQueue::make(std::string label, QoS qos) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label), qos));
}

void SerialQueue::async(Block block) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(block));
    if (running_) return;
    running_ = true;
    // The drain keeps the queue alive until its last block has run.
    global(qos_).async([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
    for (;;) {
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                running_ = false;
                return;
            }
            block = std::move(pending_.front());
            pending_.pop_front();
        }
        runGuarded(block);
    }
}

Queue& main() { return mainQueue(); }
void setMainWaker(std::function<void()> waker) { mainQueue().setWaker(std::move(waker)); }
size_t drainMain() { return mainQueue().drain(); }

void letGo(std::shared_ptr<const void> held) {
    if (held) global(QoS::background).async([held = std::move(held)]() mutable { held.reset(); });
}

struct Group::State {
    std::mutex mutex;
    std::condition_variable empty;
    long count = 0;
    std::vector<std::pair<Queue*, Block>> notify;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void Group::leave() { leave(*state_); }

void Group::leave(State& state) {
    std::vector<std::pair<Queue*, Block>> ready;
    {
        std::lock_guard lock(state.mutex);
        if (state.count <= 0) {
            dlog("dispatch: group left more often than entered");
            return;
        }
        if (--state.count > 0) return;
        ready.swap(state.notify);
        state.empty.notify_all();
    }
    for (auto& [queue, block] : ready) queue->async(std::move(block));
}

bool Group::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(state_->mutex);
    auto isEmpty = [this] { return state_->count == 0; };
    if (!timeout) {
        state_->empty.wait(lock, isEmpty);
        return true;
    }
    return state_->empty.wait_for(lock, *timeout, isEmpty);
}

void Group::notify(Queue& queue, Block block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notify.emplace_back(&queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

void Group::async(Queue& queue, Block block) {
    enter();
    // The block holds the state, not the Group, so a Group may go out of scope with work in flight.
    queue.async([state = state_, block = std::move(block)] {
        runGuarded(block);
        leave(*state);
    });
}

// Notified under the lock: a waiter that returns may destroy the semaphore at once (Queue::sync
// keeps it on its stack), so nothing of it may be touched once the lock is let go.
void Semaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

bool Semaphore::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    auto available = [this] { return value_ > 0; };
    if (!timeout) cv_.wait(lock, available);
    else if (!cv_.wait_for(lock, *timeout, available)) return false;
    --value_;
    return true;
}

void withinBudget(size_t count, size_t lanes, int64_t budget, const std::function<int64_t(size_t)>& size,
                  const std::function<void(size_t)>& body, const std::function<bool()>& proceed, QoS qos) {
    if (count == 0) return;
    lanes = std::clamp<size_t>(lanes, 1, count);
    if (lanes == 1) {
        for (size_t j = 0; j < count; ++j) {
            if (proceed && !proceed()) return;
            body(j);
        }
        return;
    }
    struct Run {
        std::mutex lock;
        std::condition_variable room;
        size_t next = 0;
        int64_t nextSize = 0;
        size_t running = 0;
        int64_t inFlight = 0;
        bool stop = false;
        LaneFailure failure;
    } run;
    run.nextSize = size(0);
    const auto lane = [&] {
        std::unique_lock guard(run.lock);
        for (;;) {
            run.room.wait(guard, [&] {
                return run.stop || run.next == count || run.running == 0 || run.inFlight + run.nextSize <= budget;
            });
            if (run.stop || run.next == count) return;
            if (proceed && !proceed()) {
                run.stop = true;
                run.room.notify_all();
                return;
            }
            const size_t j = run.next++;
            const int64_t taken = run.nextSize;
            if (run.next < count) run.nextSize = size(run.next);
            ++run.running;
            run.inFlight += taken;
            guard.unlock();
            run.room.notify_one();  // the next job may fit beside this one
            std::exception_ptr thrown = LaneFailure::run([&] { body(j); });
            guard.lock();
            --run.running;
            run.inFlight -= taken;
            if (run.failure.keep(std::move(thrown))) run.stop = true;
            run.room.notify_all();
        }
    };
    Group group;
    for (size_t l = 1; l < lanes; ++l) group.async(global(qos), lane);
    lane();
    group.wait();
    run.failure.rethrow();
}

#if QUENBY_THREAD_SANITIZER
// Under the thread sanitizer parallel loops run on the queues' own threads: oneTBB's scheduler is
// built without the sanitizer, so the order it gives a loop's iterations and their caller is
// invisible to it, and every loop would read as a race. The same iterations, the same failures.
namespace {
thread_local bool workingAlone = false;
// Helping lanes of all loops now running; nested loops get helpers only while these are fewer
// than the cores, as oneTBB's fixed pool would (the caller's own lane always makes progress).
std::atomic<size_t> helpers{0};
}  // namespace

void concurrentPerform(size_t count, const std::function<void(size_t)>& body) {
    if (count == 0) return;
    if (count == 1 || workingAlone) {
        for (size_t i = 0; i < count; ++i) body(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
    const auto lane = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                body(i);
            } catch (...) {
                std::lock_guard guard(lock);
                if (!failure) failure = std::current_exception();
                next.store(count);
            }
        }
    };
    Group group;
    for (size_t l = 1; l < std::min(count, parallelism()); ++l) {
        if (helpers.fetch_add(1) >= parallelism()) {
            helpers.fetch_sub(1);
            break;
        }
        group.async(global(QoS::userInitiated), [&] {
            lane();
            helpers.fetch_sub(1);
        });
    }
    lane();
    group.wait();
    if (failure) std::rethrow_exception(failure);
}
#else
void concurrentPerform(size_t count, const std::function<void(size_t)>& body) {
    if (count == 0) return;
    if (count == 1) {
        body(0);
        return;
    }
    tbb::parallel_for(size_t(0), count, [&](size_t i) { body(i); });
}
#endif

bool waitUntilIdle(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!Pool::shared().idle()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool runsInline(Cost cost) {
    if (cost.nanos < Cost::kInlineNanos) return true;
    return cost.nanos < Cost::kBusyInlineNanos && Pool::shared().running() >= parallelism();
}

void concurrentPerform(size_t count, Cost cost, const std::function<void(size_t)>& body) {
    if (!runsInline(cost)) return concurrentPerform(count, body);
    for (size_t i = 0; i < count; ++i) body(i);
}

std::vector<std::pair<int, int>> bands(int height, int minRows) {
    std::vector<std::pair<int, int>> out;
    if (height <= 0) return out;
    const int rows = std::max({1, minRows, (height + 63) / 64});
    for (int y = 0; y < height; y += rows) out.emplace_back(y, std::min(height, y + rows));
    return out;
}

void mapPages(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr size_t kLeast = size_t(16) << 20, kBand = size_t(8) << 20;
    if (!data || bytes < kLeast) return;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end <= begin) return;
    const size_t span = end - begin, count = (span + kBand - 1) / kBand;
    concurrentPerform(count, [&](size_t b) {
        const uintptr_t from = begin + b * kBand;
        const size_t length = std::min(kBand, size_t(end - from));
        // Advice only: a kernel without it answers EINVAL and the fill maps the pages itself.
        (void)::madvise(reinterpret_cast<void*>(from), length, MADV_POPULATE_WRITE);
    });
#else
    (void)data, (void)bytes;
#endif
}

namespace {

// The allocator's thresholds and heap count, fixed at start. Left to itself glibc raises its mmap
// threshold to the largest block freed (up to 32 MiB) and its trim threshold to twice that, so
// every worker thread's heap keeps up to 64 MiB free at its top; malloc_trim returns free pages
// inside the heaps and the main heap's top, never a thread heap's top. After a 24 MP repair's
// first pass that is some 350 MB resident beside the second pass's detector. A heap's free top
// over 4 MiB goes back when a block next to it is freed (same CPU time in the 24 MP repair,
// paired runs). Blocks of 4 MiB and more (a large mark's planes) are mapped for themselves and
// go back when freed. And glibc gives each thread that allocates a heap of its own, up to eight
// a core, each keeping what its threads freed: the stages' per-mark working sets stayed
// resident once per heap. Four heaps shared by all threads reuse each other's frees: the 24 MP
// repair's peak 3.38-3.41 -> 3.21-3.28 of the picture's bytes with no more CPU (paired runs).
struct AllocatorThresholds {
    AllocatorThresholds() {
#if defined(__GLIBC__)
        ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
        ::mallopt(M_ARENA_MAX, 4);
#endif
    }
};
const AllocatorThresholds allocatorThresholds;

}  // namespace

void releaseFreePages() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void forEachBand(int height, int minRows, const std::function<void(int, int)>& body) {
    const auto edges = bands(height, minRows);
    if (edges.size() == 1) {
        body(edges[0].first, edges[0].second);
        return;
    }
    concurrentPerform(edges.size(), [&](size_t i) { body(edges[i].first, edges[i].second); });
}

void forEachBand(int height, int minRows, Cost cost, const std::function<void(int, int)>& body) {
    if (!runsInline(cost)) return forEachBand(height, minRows, body);
    for (const auto& [y0, y1] : bands(height, minRows)) body(y0, y1);
}

size_t parallelism() {
    return std::max<size_t>(1, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

void onThisThreadAlone(const std::function<void()>& body) {
#if QUENBY_THREAD_SANITIZER
    struct Alone {
        bool was = std::exchange(workingAlone, true);
        ~Alone() { workingAlone = was; }
    } alone;
    body();
#else
    // An arena of one slot has no workers: its parallel loops run on the thread that entered it.
    tbb::task_arena alone(1);
    alone.execute(body);
#endif
}

struct ParallelismLimit::Impl {
    tbb::global_control control;
    explicit Impl(size_t threads)
        : control(tbb::global_control::max_allowed_parallelism, std::max<size_t>(1, threads)) {}
};

ParallelismLimit::ParallelismLimit(size_t threads) : impl_(std::make_unique<Impl>(threads)) {}
ParallelismLimit::~ParallelismLimit() = default;

}  // namespace Dispatch
