#pragma once

// Work queues, groups, semaphores and the parallel-for.
//
// Global concurrent queues share one elastic pool of threads. Blocks of higher priority start
// first; a block that blocks (waiting on a group, a semaphore or the network) never starves the
// others, because the pool starts another thread whenever work waits and no thread is idle.
// Serial queues run their blocks one at a time, in order, on the pool. The main queue only
// collects blocks; the user-interface layer installs a waker that drains it on its event loop,
// and tests drain it by hand.
//
// `concurrentPerform` runs on oneTBB's work-stealing pool, separate from the queues' threads (in
// a thread-sanitizer build, on the queues' threads, whose order the sanitizer can see).
// Nested parallel work is fine: a body may call `concurrentPerform` (or `forEachBand`) again, and
// the waiting thread helps run the inner iterations. A body may also block on work it has put on
// a global queue, since that runs on the queues' own threads. A body must not block on another
// parallel-for started by a different thread: that one may need the blocked worker.
// An exception thrown by a body ends the parallel-for and is rethrown to its caller.
//
// An exception that escapes a queued block is logged ("dispatch: ...") and dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Dispatch {

using Block = std::function<void()>;

// Priority of a global queue, lowest first.
enum class QoS { background, utility, standard, userInitiated, userInteractive };

class Queue {
public:
    virtual ~Queue() = default;
    virtual void async(Block block) = 0;
    // Runs `block` on the queue and waits for it. Never call it on the queue one is running on.
    void sync(const Block& block);
    // Runs `block` after `delay`.
    void asyncAfter(std::chrono::milliseconds delay, Block block);
};

// The global concurrent queue of a priority.
Queue& global(QoS qos = QoS::standard);

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> make(std::string label, QoS qos = QoS::standard);
    void async(Block block) override;
    const std::string& label() const { return label_; }

private:
    SerialQueue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {}
    void drain();

    std::string label_;
    QoS qos_;
    std::mutex mutex_;
    std::deque<Block> pending_;
    bool running_ = false;
};

// Lets go of `held` on a worker. The last reference to a frame-sized buffer frees its pages
// where it is dropped, which holds the window's thread for milliseconds; handed here, a worker
// pays that instead. The caller keeps no other reference of its own.
void letGo(std::shared_ptr<const void> held);

// The main queue: blocks wait until the user-interface thread drains them.
Queue& main();
// Called (from any thread) whenever a block joins the main queue; the UI layer posts a drain
// onto its event loop from it.
void setMainWaker(std::function<void()> waker);
// Runs every block on the main queue, including blocks they add; returns how many ran.
// Call it on the main thread only.
size_t drainMain();

class Group {
public:
    Group();
    void enter();
    void leave();
    // Waits until every enter is matched by a leave; false when `timeout` passed first.
    bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Runs `block` on `queue` once the group is empty (at once when it already is).
    void notify(Queue& queue, Block block);
    // enter, run `block` on `queue`, leave.
    void async(Queue& queue, Block block);

private:
    struct State;
    static void leave(State& state);
    std::shared_ptr<State> state_;
};

class Semaphore {
public:
    explicit Semaphore(long value = 0) : value_(value) {}
    void signal();
    // false when `timeout` passed before a signal was available.
    bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

// Runs `block`, logging ("dispatch: ...") and dropping an exception that escapes it.
void runGuarded(const Block& block);

// Calls body(0) ... body(count - 1) in parallel and returns when all are done.
void concurrentPerform(size_t count, const std::function<void(size_t)>& body);

// What a parallel-for's iterations cost together: nanoseconds of one core's work, a rough figure
// the call site takes from its own measurements (per pixel, per row, per hole). Each parallel-for
// wakes the pool's workers, which then spin some 0.3-1 ms of CPU time before they sleep again, and
// a loop of a few dozen microseconds finishes no sooner spread out: a loop under `kInlineNanos`
// in all runs on the calling thread, one iteration after the other, in order. So does one under
// `kBusyInlineNanos` while the global queues run as many blocks as there are threads (lanes of
// marks side by side): the workers it would draw in only contend with the lanes for the cores.
struct Cost {
    static constexpr double kInlineNanos = 200'000;
    static constexpr double kBusyInlineNanos = 2'000'000;
    double nanos = 0;
    static Cost each(size_t count, double nanosEach) { return {double(count) * nanosEach}; }
};

// `concurrentPerform` for a loop of known cost: on the calling thread when the cost is under the
// threshold (see `Cost`), otherwise as above. The results are the same either way, as long as
// each iteration depends on no other (the parallel-for's own rule); an exception a body throws
// reaches the caller either way, and iterations after it may not run.
void concurrentPerform(size_t count, Cost cost, const std::function<void(size_t)>& body);
// Whether a loop of that cost would run on the calling thread now, for callers that lay out
// their work differently when it does.
bool runsInline(Cost cost);

// The threads the parallel-for may use now: the processors the process may run on, or a
// `ParallelismLimit`'s count while one is alive. For callers that run jobs on the queues and
// should follow the same limit.
size_t parallelism();

// Runs body(j) for jobs 0 .. count - 1 on up to `lanes` threads (the caller's among them, the
// others on `global(qos)`), taking the jobs in list order, each once the sizes in flight
// (`size(j)`, of memory say) and its own fit `budget`, or when nothing else runs: a large job
// holds only its own share of the budget, not a wave of threads. A lane that ends a job takes the
// next itself. Once `proceed` (when given) answers false, or a body throws, no job starts; the
// first throw reaches the caller after the jobs in flight have ended.
void withinBudget(size_t count, size_t lanes, int64_t budget, const std::function<int64_t(size_t)>& size,
                  const std::function<void(size_t)>& body, const std::function<bool()>& proceed = {},
                  QoS qos = QoS::standard);

// Splits rows 0..height-1 into bands and calls body(y0, y1) for each (rows y0 <= y < y1) in
// parallel. Band edges depend only on `height` and `minRows`, never on the thread count; a
// picture of at most `minRows` rows runs as one band on the calling thread.
void forEachBand(int height, int minRows, const std::function<void(int y0, int y1)>& body);
// The same bands, each on the calling thread in order when the whole loop costs less than the
// threshold (see `Cost`).
void forEachBand(int height, int minRows, Cost cost, const std::function<void(int y0, int y1)>& body);
// The band edges `forEachBand` uses, for callers that keep one result slot per band.
std::vector<std::pair<int, int>> bands(int height, int minRows);

// Has the kernel map the pages of [data, data + bytes) in parallel bands before they are first
// written: a fresh frame-sized buffer otherwise takes its page faults one at a time on the
// thread that fills it, which under load costs more than the fill. Small buffers, and a kernel
// that cannot, are left as they are.
void mapPages(void* data, size_t bytes);

// `count` copies of `value` in a buffer whose pages were mapped in parallel first.
template <typename T>
std::vector<T> freshVector(size_t count, T value) {
    std::vector<T> v;
    v.reserve(count);
    mapPages(v.data(), count * sizeof(T));
    v.assign(count, value);
    return v;
}

// A copy of `from` in a buffer whose pages were mapped in parallel first.
template <typename T>
std::vector<T> freshCopy(std::span<const T> from) {
    std::vector<T> v;
    v.reserve(from.size());
    mapPages(v.data(), from.size() * sizeof(T));
    v.assign(from.begin(), from.end());
    return v;
}

// Gives a buffer's memory back at once (`clear` keeps it), for work that lets a large buffer go
// before the work after it grows its own.
template <typename T>
void release(std::vector<T>& buffer) {
    std::vector<T>().swap(buffer);
}

// Runs `body` on the calling thread, with every parallel-for it starts (nested ones too) run on
// that thread alone. For work that is already spread over lanes of its own, one job a lane: each
// lane's own loops would otherwise draw the idle workers into a pool per lane, where they spin
// and steal the lanes' short loops for more than the loops save. The results of a parallel-for
// never depend on the threads it runs on, so neither do `body`'s.
void onThisThreadAlone(const std::function<void()>& body);

// Limits the parallel-for to `threads` threads while alive (tests compare 1 thread with many).
class ParallelismLimit {
public:
    explicit ParallelismLimit(size_t threads);
    ~ParallelismLimit();
    ParallelismLimit(const ParallelismLimit&) = delete;
    ParallelismLimit& operator=(const ParallelismLimit&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Dispatch
