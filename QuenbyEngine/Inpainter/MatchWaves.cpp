// Jobs in waves of non-overlapping windows: the plan, and the running of the matching passes' marks.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <queue>

#include "Platform/Dispatch/LaneFailure.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"

namespace InpaintSupport {

namespace {

bool meet(const Window& p, const Window& q) {
    return p.x1 >= p.x0 && p.y1 >= p.y0 && q.x1 >= q.x0 && q.y1 >= q.y0 && p.x0 <= q.x1 && q.x0 <= p.x1 &&
           p.y0 <= q.y1 && q.y0 <= p.y1;
}

std::vector<std::vector<size_t>> levels(const std::vector<std::vector<size_t>>& before) {
    std::vector<size_t> level(before.size(), 0);
    std::vector<std::vector<size_t>> out;
    for (size_t j = 0; j < before.size(); ++j) {
        size_t wave = 0;
        for (size_t i : before[j]) wave = std::max(wave, level[i] + 1);
        level[j] = wave;
        if (wave >= out.size()) out.resize(wave + 1);
        out[wave].push_back(j);
    }
    return out;
}

}  // namespace

// Writes lie within reads, so only jobs whose reads meet can conflict; reads are registered in
// the 64 px cells they cover, so a job only meets its neighbours.
std::vector<std::vector<size_t>> earlierConflicts(std::span<const Window> reads, std::span<const Window> writes) {
    constexpr int64_t kCell = 64;
    auto cell = [](int64_t v) { return v >= 0 ? v / kCell : -((-v + kCell - 1) / kCell); };
    std::map<std::pair<int64_t, int64_t>, std::vector<size_t>> grid;
    std::vector<std::vector<size_t>> out(reads.size());
    for (size_t j = 0; j < reads.size(); ++j) {
        const Window& p = reads[j];
        if (p.x1 < p.x0 || p.y1 < p.y0) continue;
        const int64_t cx0 = cell(p.x0), cy0 = cell(p.y0), cx1 = cell(p.x1), cy1 = cell(p.y1);
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                auto found = grid.find({cx, cy});
                if (found == grid.end()) continue;
                for (size_t i : found->second)
                    if (meet(writes[i], p) || meet(reads[i], writes[j])) out[j].push_back(i);
            }
        std::sort(out[j].begin(), out[j].end());
        out[j].erase(std::unique(out[j].begin(), out[j].end()), out[j].end());
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx) grid[{cx, cy}].push_back(j);
    }
    return out;
}

std::vector<std::vector<size_t>> waves(std::span<const Window> windows) {
    return levels(earlierConflicts(windows, windows));
}

std::vector<std::vector<size_t>> waves(std::span<const Window> reads, std::span<const Window> writes) {
    return levels(earlierConflicts(reads, writes));
}

void withinBudget(size_t count, const std::function<int64_t(size_t)>& area, int64_t budget,
                  const std::function<void(size_t)>& body) {
    Dispatch::withinBudget(count, Dispatch::parallelism(), budget, area, body);
}

void afterOverlaps(std::span<const Window> windows, size_t lanes, const std::function<bool()>& proceed,
                   const std::function<void(size_t)>& body) {
    if (lanes <= 1) afterEarlier(std::vector<std::vector<size_t>>(windows.size()), 1, proceed, body);
    else afterEarlier(earlierConflicts(windows, windows), lanes, proceed, body);
}

void afterConflicts(std::span<const Window> reads, std::span<const Window> writes, size_t lanes,
                    const std::function<bool()>& proceed, const std::function<void(size_t)>& body) {
    if (lanes <= 1) afterEarlier(std::vector<std::vector<size_t>>(reads.size()), 1, proceed, body);
    else afterEarlier(earlierConflicts(reads, writes), lanes, proceed, body);
}

void afterEarlier(const std::vector<std::vector<size_t>>& before, size_t lanes, const std::function<bool()>& proceed,
                  const std::function<void(size_t)>& body) {
    const size_t count = before.size();
    if (count == 0) return;
    if (lanes <= 1) {
        for (size_t j = 0; j < count; ++j) {
            if (proceed && !proceed()) return;
            body(j);
        }
        return;
    }
    // `lanes` blocks on the global queue, each taking ready jobs until none are left: a job that
    // ends hands the jobs it freed to the lanes already running (itself first), so short jobs
    // cost no hand-off to a woken thread each. Marks take a few hundred microseconds, about what
    // waking a thread takes on a busy machine; one block a job kept one or two of them in flight.
    // The calling thread only waits and asks `proceed`, so a job that blocks never holds up the
    // calling thread's own polling.
    struct Run {
        std::vector<std::vector<size_t>> after;
        std::vector<size_t> waiting;
        // Ready jobs, earliest first, so the run keeps close to the list order.
        std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
        std::mutex lock;
        std::condition_variable changed;
        size_t left = 0;  // jobs not yet ended
        bool stop = false;
        Dispatch::LaneFailure failure;
    } run;
    run.after.resize(count);
    run.waiting.assign(count, 0);
    run.left = count;
    for (size_t j = 0; j < count; ++j) {
        run.waiting[j] = before[j].size();
        for (size_t i : before[j]) run.after[i].push_back(j);
        if (before[j].empty()) run.ready.push(j);
    }
    const auto lane = [&run, &body] {
        std::unique_lock guard(run.lock);
        for (;;) {
            run.changed.wait(guard, [&] { return run.stop || run.left == 0 || !run.ready.empty(); });
            if (run.stop || run.left == 0) return;
            const size_t j = run.ready.top();
            run.ready.pop();
            guard.unlock();
            std::exception_ptr thrown = Dispatch::LaneFailure::run([&] { body(j); });
            guard.lock();
            --run.left;
            if (run.failure.keep(std::move(thrown))) run.stop = true;
            size_t freed = 0;
            for (size_t k : run.after[j])
                if (--run.waiting[k] == 0) run.ready.push(k), ++freed;
            // This lane takes one of the freed jobs itself; the others go to lanes that wait.
            if (run.stop || run.left == 0) run.changed.notify_all();
            else
                for (size_t k = 1; k < freed; ++k) run.changed.notify_one();
        }
    };
    Dispatch::Group group;
    for (size_t l = 0; l < std::min(lanes, count); ++l) group.async(Dispatch::global(), lane);
    while (!group.wait(std::chrono::milliseconds(20))) {
        if (proceed && !proceed()) {
            std::lock_guard guard(run.lock);
            run.stop = true;
            run.changed.notify_all();
        }
    }
    run.failure.rethrow();
}

}  // namespace InpaintSupport

namespace MatchSupport {

void Notes::flush() {
    for (const Line& line : lines_) {
        if (line.toStderr) std::fputs(line.text.c_str(), stderr);
        else dlog(line.text);
    }
    lines_.clear();
}

void afterOverlaps(std::span<const Window> windows, const std::function<void(size_t, Notes&)>& body, int64_t bigWindow,
                   int64_t bigBudget) {
    if (windows.empty()) return;
    std::vector<Notes> notes(windows.size());
    const size_t lanes = Dispatch::parallelism();
    std::vector<std::vector<size_t>> before(windows.size());
    if (lanes > 1) {
        before = InpaintSupport::earlierConflicts(windows, windows);
        const auto area = [&](size_t j) { return windows[j].width() * windows[j].height(); };
        std::vector<size_t> big;
        for (size_t j = 0; j < windows.size(); ++j)
            if (area(j) > bigWindow) big.push_back(j);
        // A large window runs beside the large ones just before it while their areas and its own
        // stay within the budget: it waits for all those further back.
        for (size_t k = 1; k < big.size(); ++k) {
            int64_t inFlight = area(big[k]);
            size_t q = k;
            while (q > 0) {
                inFlight += area(big[--q]);
                if (inFlight > bigBudget) break;
            }
            if (inFlight <= bigBudget) continue;
            std::vector<size_t>& wait = before[big[k]];
            for (size_t l = 0; l <= q; ++l) wait.push_back(big[l]);
            std::sort(wait.begin(), wait.end());
            wait.erase(std::unique(wait.begin(), wait.end()), wait.end());
        }
    }
    InpaintSupport::afterEarlier(before, lanes, {}, [&](size_t j) { body(j, notes[j]); });
    for (Notes& n : notes) n.flush();
}

}  // namespace MatchSupport
