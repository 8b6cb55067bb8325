// The processing lanes of one ready list, the lane ceiling of the machine and the climb that
// adds lanes only while each addition raises the throughput by at least 10 %.

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <thread>

#include "App/App/App.h"
#include "App/HotFolder/HotFolder.h"
#include "App/Pipeline/Models.h"
#include "NativeShim/Inference.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

namespace {

// Zero means the system gave no answer. Callers then land on a single lane, because both memory
// limits are floored at 1 after their division.
uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

}  // namespace

// Gathers the facts laneCeiling weighs, apart from the weighing itself, so the rule can also be
// run on a Machine filled in by hand. Only an answer of 1 counts as being on battery, and `cores`
// and `cardBudget` stay empty when their query fails.
HotFolder::Machine HotFolder::machine() {
    Machine m;
    m.onBattery = qb_on_battery() == 1;
    int perf = 0, eff = 0;
    if (qb_core_counts(&perf, &eff) == 1) m.cores = std::pair(perf, eff);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    m.processors = int(std::max(1u, std::thread::hardware_concurrency()));
    m.memory = physicalMemory();
    uint64_t usage = 0, budget = 0, nonlocal = 0;
    if (ort_gpu_memory(&usage, &budget, &nonlocal, nullptr, 0) == 0 && budget > 0) m.cardBudget = budget;
    return m;
}

std::pair<int, std::string> HotFolder::laneCeiling(bool gpu) {
    return laneCeiling(gpu, machine(), Switches::text("QUENBY_HOT_LANES"));
}

// Returns the lane limit with the reason that goes into the log. The order matters: a readable
// switch value wins even on battery or without a card, limited to 1 ... 6, while text that is no
// number falls through to the machine's own figures.
std::pair<int, std::string> HotFolder::laneCeiling(bool gpu, const Machine& m, const std::optional<std::string>& lanesSwitch) {
    if (lanesSwitch)
        if (const auto n = Switches::parseInt(*lanesSwitch)) return {int(std::clamp<int64_t>(*n, 1, 6)), "QUENBY_HOT_LANES"};
    if (m.onBattery) return {1, "on battery"};
    if (!gpu) return {1, "no graphics card"};
    int perf, eff;
    if (m.cores) {
        perf = m.cores->first;
        eff = m.cores->second;
    } else {
        // Without the split into core kinds, half the processors count as performance cores: 16
        // processors give 8, hence 2 lanes.
        perf = m.processors < 2 ? 1 : m.processors / 2;
        eff = 0;
    }
    // Two efficient cores weigh as one performance core, and each lane wants four: 8 + 8 gives 12,
    // so 3 lanes.
    const int effective = perf + eff / 2;
    const int coreLanes = effective < 4 ? 1 : effective / 4;
    const uint64_t gb = m.memory >> 30;
    // Below 8 GB there is one lane. Above that the division rounds down: 16 GB gives 18 / 10 = 1,
    // 18 GB gives 2 and 32 GB gives 3.
    const int memLanes = m.memory < (uint64_t(1) << 33) ? 1 : int((gb + 2) / 10);
    int lanes = std::min({6, coreLanes, memLanes});
    std::string card;
    if (m.cardBudget) {
        // One lane per 3.3 billion bytes of card budget, at least one: a budget of 12.0 GB allows
        // 3. This can only lower the limit.
        lanes = std::min(lanes, std::max(1, int(double(*m.cardBudget) / 3'300'000'000.0)));
        card = ", card " + Text::format("%.1f", double(*m.cardBudget) / 1e9) + " GB";
    }
    return {lanes, std::to_string(perf) + " performance + " + std::to_string(eff) + " efficient cores, " +
                       std::to_string(gb) + " GB" + card};
}

// One step of the climb, called with `lock` held after a finished frame. Example: 1 lane measures
// 6 MP/s and 2 lanes 8, above the 6.6 needed, so a third is tried; at 8.5 it misses 8.8, and the
// climb returns to 2 and settles.
void HotFolder::noteForClimb(double pixels, double seconds, int ceiling, int batch) {
    if (climb.settled || pixels <= 0 || seconds <= 0 || ceiling < 2) return;
    // A list with fewer frames than active lanes cannot keep them all at work, so its times would
    // say nothing about this lane count.
    if (batch < climb.active) return;
    climb.px += pixels;
    climb.sec += seconds;
    climb.n += 1;
    if (climb.n < 4 * climb.active) return;
    const int measured = climb.active;
    // `sec` adds up the time of every frame, including those that ran side by side, so px / sec is
    // the speed of one lane. Two lanes with 8 frames of 24 MP at 6 s each: 2 * 192 / 48 = 8 MP/s.
    const double rate = double(climb.active) * climb.px / climb.sec / 1'000'000.0;
    bool held;
    if (climb.best && rate < climb.best->second * 1.1) {
        climb.active = climb.best->first;
        climb.settled = true;
        held = true;
    } else {
        climb.best = std::pair(climb.active, rate);
        if (climb.active < ceiling) {
            climb.active += 1;
            held = false;
        } else {
            climb.settled = true;
            held = true;
        }
    }
    dlog("hotfolder lanes: " + std::to_string(measured) + " lane(s) ran " + Text::format("%.2f", rate) + " MP/s over " +
         std::to_string(climb.n) + " frames; now " + std::to_string(climb.active) + (held ? " (held for this run)" : ""));
    // The next lane count starts its sums from zero, or the old speed would blur the comparison.
    climb.px = 0;
    climb.sec = 0;
    climb.n = 0;
}

// Works through the whole list and blocks until the last lane has left. Lane 0 uses the models'
// own detector, the others an engine each on the same network.
void HotFolder::runLanes(const std::vector<std::pair<std::string, std::string>>& ready, const std::string& input) {
    std::shared_ptr<Pipeline::Models> m = models(1);
    if (!m) {
        for (const auto& [path, fpt] : ready) {
            qc(path, std::nullopt, "ERROR models did not load");
            FrameResult failed;
            failed.outcome = Outcome::failed;
            // The list says why, not that the file could not be read or written.
            const std::string why = modelsFailure();
            failed.reason = why.empty() ? std::string("The detection models did not load")
                                        : "The detection models did not load: " + why;
            finish(path, fpt, failed);
        }
        return;
    }
    const bool gpu = m->detectorNet()->net()->provider().rfind("DirectML", 0) == 0;
    const auto machineCeiling = laneCeiling(gpu);
    int ceiling = machineCeiling.first;
    std::string why = machineCeiling.second;

    const size_t sample = std::min<size_t>(ready.size(), 64);
    int64_t largest = 0;
    for (size_t i = 0; i < sample; ++i)
        if (const auto size = Export::headerSize(ready[i].first)) largest = std::max(largest, size->first * size->second);
    // Each lane is granted 48 bytes per pixel of the largest sampled image, out of 60 % of the
    // memory. With 16 GB and 100 MP images that is 10.3 / 4.8, so 2 lanes. Unreadable headers
    // leave `largest` at 0 and this limit out.
    const double memory = double(physicalMemory());
    if (largest > 0) {
        const int memLanes = std::max(1, int(memory * 0.6 / (double(largest) * 48.0)));
        if (memLanes < ceiling) {
            ceiling = memLanes;
            why += ", " + std::to_string(largest / 1'000'000) + " MP images";
        }
    }
    for (size_t i = 0; i < sample; ++i) {
        if (!DNGRepair::isRaw(ready[i].first)) continue;
        const int rawLanes = std::max(1, int(memory * 0.6 / 5'856'000'000.0));
        if (rawLanes < ceiling) {
            ceiling = rawLanes;
            why += ", raw DNGs";
        }
        // One raw file in the sample is enough, since the limit is the same for each.
        break;
    }
    // Lanes share the machine: with more than one, each network gets its share of the cores.
    if (ceiling > 1)
        if (auto shared = models(ceiling)) m = shared;

    // The extra engines are kept between lists but belong to the models they were built on. An
    // expired or different set empties them before new ones are added.
    if (laneDetsFor.lock() != m) {
        laneDets.clear();
        laneDetsFor = m;
    }
    while (int(laneDets.size()) < ceiling - 1)
        laneDets.push_back(std::make_shared<DetectionEngine>(m->detectorNet(), m->detectorURL()));

    int active;
    {
        std::lock_guard guard(lock);
        // `climb` outlives this call, so an earlier list with a higher ceiling may have left more
        // lanes active than this one allows.
        if (ceiling < climb.active) climb.active = ceiling;
        active = climb.active;
    }
    const int count = int(ready.size());
    if (!(ceiling < 2 && count < 2))
        dlog("hotfolder: " + std::to_string(count) + " frame(s), lanes up to " + std::to_string(ceiling) + " (" + why +
             "), " + std::to_string(active) + " running");
    {
        std::lock_guard guard(lock);
        waiting = count;
        // The start time stands in as the first finish, so one finished frame already gives an
        // interval.
        finishTimes = {Clock::now()};
    }

    auto next = std::make_shared<int>(0);  // guarded by `lock`
    const int lanes = std::min(count, ceiling);
    Dispatch::Group group;
    std::shared_ptr<HotFolder> self = shared_from_this();
    // Every lane up to the ceiling starts now; those beyond `climb.active` idle until the climb
    // reaches them.
    for (int k = 0; k < lanes; ++k) {
        std::shared_ptr<DetectionEngine> engine = k == 0 ? m->detector() : laneDets[size_t(k - 1)];
        group.enter();
        // `ready`, `input` and `group` are captured by reference, which holds only because
        // group.wait() below keeps this call alive until each lane has left.
        Dispatch::global(Dispatch::QoS::utility).async([self, k, engine, m, next, &ready, &input, &group, count, ceiling] {
            std::unique_lock guard(self->lock);
            while (true) {
                if (self->stopped || self->pausedFlag || *next >= count) break;
                const bool busy = self->handBusy();
                // Lane 0 never waits here, so the list moves on even while handBusy() holds. The
                // others look again every 250 ms, with the lock released while they sleep.
                if (k > 0 && (busy || k >= self->climb.active)) {
                    guard.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    guard.lock();
                    continue;
                }
                // Index and increment happen under one hold of the lock, so no two lanes take the
                // same file.
                const auto& [path, fpt] = ready[size_t(*next)];
                *next += 1;
                self->waiting = count - *next;
                const std::string name = std::filesystem::path(path).filename().string();
                self->lastName = name;
                self->inWork.push_back(name);
                guard.unlock();

                self->report("");
                const auto began = std::chrono::steady_clock::now();
                FrameResult result = self->process(path, input, *m, *engine, fpt);

                guard.lock();
                // Erases one entry only: files of the same name from different subfolders may be
                // in work together.
                if (const auto at = std::find(self->inWork.begin(), self->inWork.end(), name); at != self->inWork.end())
                    self->inWork.erase(at);
                const bool booked = result.outcome != Outcome::deferred && result.outcome != Outcome::canceled;
                if (booked) {
                    self->finishTimes.push_back(Clock::now());
                    // Nine times make eight intervals, so the pace follows the latest frames.
                    if (self->finishTimes.size() > 9) self->finishTimes.erase(self->finishTimes.begin());
                }
                guard.unlock();
                if (!booked) self->report("");
                // Taken before finish(), so its work does not count as lane time.
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                self->finish(path, fpt, result);
                const bool stillFree = !self->handBusy();
                guard.lock();
                // Only frames that ran through, with handBusy() false before and after, feed the
                // climb; others would distort the speed.
                if (!busy && stillFree && (result.outcome == Outcome::repaired || result.outcome == Outcome::flagged))
                    self->noteForClimb(double(result.pixels), elapsed, ceiling, count);
            }
            // The lock is given back before leave(), as runLanes takes it after the wait and the
            // captured references may end then.
            guard.unlock();
            group.leave();
        });
    }
    group.wait();
    std::lock_guard guard(lock);
    waiting = 0;
    finishTimes.clear();
}
