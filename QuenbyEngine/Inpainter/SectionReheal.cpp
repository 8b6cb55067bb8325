// The section re-heal driver: after a whole repair, the rebate pass first, then the long marks of
// the repair mask are cut into sections around the cells of a 120 px grid, each given a crop
// window of at most 512 x 512, and each section runs as soon as the earlier sections whose writes
// meet its window, or whose window meets its writes, are done: side by side on a lane per
// processor, writing the output without a lock.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {



namespace {

constexpr int64_t kCell = 120, kHalf = 70, kWindow = 512;

// The sections of one long mark, in order along its longer side.
void cut(const PixelList& mark, int width, int height, int64_t minX, int64_t maxX, int64_t minY, int64_t maxY,
         std::vector<SectionJob>& jobs) {
    const int64_t extent = std::max(maxX - minX + 1, maxY - minY + 1);
    std::vector<std::pair<int64_t, int64_t>> centres;
    const bool isShort = extent <= kCell;
    // The mark's pixels' columns and rows, found once for all its sections.
    std::vector<std::pair<int32_t, int32_t>> at(mark.size());
    for (size_t i = 0; i < mark.size(); ++i) at[i] = {int32_t(mark[i] % width), int32_t(mark[i] / width)};
    if (!isShort) {
        struct Sum {
            int64_t x = 0, y = 0, n = 0;
        };
        std::map<std::pair<int64_t, int64_t>, Sum> cells;
        for (const auto [x, y] : at) {
            Sum& s = cells[{y / kCell, x / kCell}];
            s.x += x;
            s.y += y;
            ++s.n;
        }
        for (const auto& [key, s] : cells) centres.push_back({s.x / s.n, s.y / s.n});
        const bool alongX = maxX - minX >= maxY - minY;
        std::stable_sort(centres.begin(), centres.end(), [alongX](const auto& a, const auto& b) {
            return alongX ? a.first < b.first : a.second < b.second;
        });
    } else {
        centres.push_back({(minX + maxX) / 2, (minY + maxY) / 2});
    }
    for (const auto& [cx, cy] : centres) {
        const int64_t x0 = std::max<int64_t>(0, std::min<int64_t>(cx - kWindow / 2, width - kWindow));
        const int64_t y0 = std::max<int64_t>(0, std::min<int64_t>(cy - kWindow / 2, height - kWindow));
        if (width - x0 < 17 || height - y0 < 17) continue;
        const int64_t cw = std::min<int64_t>(width - x0, kWindow), ch = std::min<int64_t>(height - y0, kWindow);
        SectionJob job{x0, y0, cw, ch, {}, cx, cy, isShort};
        for (size_t i = 0; i < mark.size(); ++i) {
            const int64_t x = at[i].first, y = at[i].second;
            if (std::llabs(x - cx) <= kHalf && std::llabs(y - cy) <= kHalf && x >= x0 && x < x0 + cw && y >= y0 &&
                y < y0 + ch)
                job.section.push_back(mark[i]);
        }
        if (job.section.size() >= 20) jobs.push_back(std::move(job));
    }
}


double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The sections' wall and processor times, and the chain they make: the longest run of sections
// each waiting for one before it, the stage's wall time however many lanes run. For the trace.
void logChain(std::span<const InpaintSupport::Window> crops, std::span<const InpaintSupport::Window> reaches,
              std::span<const double> wall, std::span<const double> cpu, double stageWall) {
    auto meet = [](const InpaintSupport::Window& p, const InpaintSupport::Window& q) {
        return p.x0 <= q.x1 && q.x0 <= p.x1 && p.y0 <= q.y1 && q.y0 <= p.y1;
    };
    std::vector<double> wallChain(wall.size()), cpuChain(cpu.size());
    double wallSum = 0, cpuSum = 0, wallLongest = 0, cpuLongest = 0;
    for (size_t j = 0; j < wall.size(); ++j) {
        double wallBefore = 0, cpuBefore = 0;
        for (size_t i = 0; i < j; ++i)
            if (meet(reaches[i], crops[j]) || meet(crops[i], reaches[j])) {
                wallBefore = std::max(wallBefore, wallChain[i]);
                cpuBefore = std::max(cpuBefore, cpuChain[i]);
            }
        wallChain[j] = wallBefore + wall[j];
        cpuChain[j] = cpuBefore + cpu[j];
        wallSum += wall[j], cpuSum += cpu[j];
        wallLongest = std::max(wallLongest, wallChain[j]);
        cpuLongest = std::max(cpuLongest, cpuChain[j]);
    }
    dlog(InpaintSupport::format("reheal: sections %.3f s wall; each %.3f s wall, %.3f s cpu summed; chain %.3f s "
                                "wall, %.3f s cpu",
                                stageWall, wallSum, cpuSum, wallLongest, cpuLongest));
}

}  // namespace

RehealCounts sectionRehealInPlace(std::span<uint8_t> filled, std::span<uint16_t> filled16, const RehealInput& input,
                                  const PixelSetSink& absorbedOut,
                                  BrushPipeline* brush, const std::shared_ptr<const InpaintParams>& tuning) {
    const RehealParams& params = requiredParams(tuning, "reheal").reheal;
    RehealCounts counts;
    const int64_t n = input.width > 0 && input.height > 0 ? int64_t(input.width) * int64_t(input.height) : -1;
    if (n < 0 || n > INT32_MAX || int64_t(input.mask.size()) != n || int64_t(filled.size()) != 4 * n ||
        int64_t(input.original.size()) != 4 * n)
        return counts;
    // Deep mode needs both 16-bit pictures, of the picture's size; otherwise the 16-bit output is
    // left as it was.
    const bool deep =
        int64_t(filled16.size()) == 4 * n && input.original16 && int64_t(input.original16->size()) == 4 * n;
    const std::span<uint16_t> out16 = deep ? filled16 : std::span<uint16_t>();
    const std::span<const uint16_t> in16 = deep ? *input.original16 : std::span<const uint16_t>();
    const bool erasedUsable = input.erased && int64_t(input.erased->size()) == n;
    const std::function<bool(int64_t)> erasedAt = [&input, erasedUsable](int64_t p) {
        return erasedUsable && (*input.erased)[size_t(p)] == 2;
    };
    auto goOn = [&] { return !input.shouldContinue || input.shouldContinue(); };

    std::vector<PixelIndex> absorbed;
    const PixelSet rebuilt = rebatePass(
        {filled, out16, input.original, input.width, input.height, input.mask}, in16, erasedAt, input.shouldContinue,
        [&](int64_t p) { absorbed.push_back(PixelIndex(p)); }, brush, params.rebateBarrier);

    // Each mark's bounds and sections are its own: the marks are measured and cut side by side,
    // and their sections listed in mark order.
    std::vector<PixelList> marks = Imaging::components(input.mask, input.width, input.height);
    std::vector<std::vector<SectionJob>> cuts(marks.size());
    std::vector<uint8_t> isLong(marks.size(), 0);
    size_t marked = 0;
    for (const PixelList& mark : marks) marked += mark.size();
    if (goOn())
        Dispatch::concurrentPerform(marks.size(), Dispatch::Cost::each(marked, 20), [&](size_t m) {
            const PixelList& mark = marks[m];
            if (!rebuilt.empty() && InpaintSupport::contains(rebuilt, mark.front())) return;
            const InpaintSupport::Window b = InpaintSupport::boundsOf(mark, input.width);
            const int64_t minX = b.x0, maxX = b.x1, minY = b.y0, maxY = b.y1;
            const int64_t extent = std::max(maxX - minX + 1, maxY - minY + 1);
            if (!(extent >= 41 && 30 * extent >= int64_t(mark.size()) && (extent > kCell || params.brushAtEdges)))
                return;
            isLong[m] = 1;
            cut(mark, input.width, input.height, minX, maxX, minY, maxY, cuts[m]);
        });
    std::vector<SectionJob> jobs;
    if (goOn())
        for (size_t m = 0; m < marks.size(); ++m) {
            counts.marks += isLong[m];
            std::move(cuts[m].begin(), cuts[m].end(), std::back_inserter(jobs));
        }
    // The marks' pixel lists go before the sections run.
    Dispatch::release(marks);
    Dispatch::release(cuts);

    int64_t sections = 0, skipped = 0, brushed = 0;
    auto totals = [&] {
        if (skipped > 0) dlog("reheal: " + std::to_string(skipped) + " section(s) on a hard edge kept the first repair");
        if (brushed > 0) dlog("reheal: " + std::to_string(brushed) + " edge section(s) healed by the brush pipeline");
        if (absorbedOut) absorbedOut(InpaintSupport::makeSet(absorbed));
    };
    if (jobs.empty()) {
        totals();
        return counts;
    }
    if (!brush)
        dlog("reheal: the brush pipeline is not available; sections on a hard edge keep the first repair");

    // A section reads its crop of the output and writes within its reach, inside the crop: one
    // waits only for the earlier sections whose writes meet its crop or whose crop meets its
    // writes, which leaves what the list order leaves.
    std::vector<InpaintSupport::Window> crops, reaches;
    for (const SectionJob& j : jobs) {
        crops.push_back({j.x0, j.y0, j.x0 + j.cw - 1, j.y0 + j.ch - 1});
        const SectionReach r = sectionReach(j, input.width);
        reaches.push_back({r.x0, r.y0, r.x1, r.y1});
    }
    const std::vector<std::vector<size_t>> waves = InpaintSupport::waves(crops, reaches);
    // A lane per processor: a wave's jobs are independent and each is bounded by its 512 px crop,
    // so more lanes only keep more cores busy; the output never depends on the lane count.
    const int64_t lanes = params.lanes ? *params.lanes : int64_t(std::max(1u, std::thread::hardware_concurrency()));
    if (jobs.size() >= 2) {
        size_t widest = 0;
        for (const auto& w : waves) widest = std::max(widest, w.size());
        dlog("reheal: " + std::to_string(jobs.size()) + " section(s) in " + std::to_string(waves.size()) +
             " wave(s), widest " + std::to_string(widest) + ", " + std::to_string(lanes >= 2 ? lanes : 1) + " lane(s)");
    }

    const RehealContext ctx{input.width, input.height, input.original, in16,  input.mask,
                            input.lama,  erasedAt,     brush,          params, tuning};
    SectionScratch scratch;
    auto add = [&](const SectionResult& r) {
        sections += r.sections;
        skipped += r.skippedEdge;
        brushed += r.brushedEdge;
        absorbed.insert(absorbed.end(), r.reach.begin(), r.reach.end());
    };
    if (lanes <= 1) {
        for (const SectionJob& job : jobs) {
            if (!goOn()) break;
            add(rehealSection(job, filled, out16, ctx, input.shouldContinue, &scratch));
        }
    } else {
        // Workers never ask `shouldContinue` themselves: the calling thread latches a stop for them.
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex lock;
        bool stop = false;
        const ShouldContinue jobContinue = [&] {
            if (std::this_thread::get_id() == caller && input.shouldContinue && !input.shouldContinue()) {
                std::lock_guard guard(lock);
                stop = true;
            }
            std::lock_guard guard(lock);
            return !stop;
        };
        // Each job starts once the earlier jobs whose grown windows meet its own are done, as the
        // waves order them, without waiting for the rest of the wave before it.
        // The lanes keep the processors busy: a section's own loops run on its lane alone, since
        // idle workers drawn into each lane's loops spin and steal for more than they save.
        std::vector<std::optional<SectionResult>> slots(jobs.size());
        const bool trace = Tuning::debugSwitches().trace;
        std::vector<double> wall(trace ? jobs.size() : 0), cpu(trace ? jobs.size() : 0);
        const auto start = std::chrono::steady_clock::now();
        InpaintSupport::afterConflicts(crops, reaches, size_t(lanes), jobContinue, [&](size_t j) {
            const auto began = std::chrono::steady_clock::now();
            const double cpuBegan = trace ? threadSeconds() : 0.0;
            Dispatch::onThisThreadAlone([&] {
                if (jobContinue()) slots[j] = rehealSection(jobs[j], filled, out16, ctx, jobContinue, &scratch);
            });
            if (trace) {
                wall[j] = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                cpu[j] = threadSeconds() - cpuBegan;
            }
        });
        for (const auto& slot : slots)
            if (slot) add(*slot);
        if (trace)
            logChain(crops, reaches, wall, cpu,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    totals();
    counts.sections = sections;
    return counts;
}

Rehealed sectionReheal(std::span<const uint8_t> filled, std::optional<std::span<const uint16_t>> filled16,
                       const RehealInput& input, BrushPipeline* brush,
                       const std::shared_ptr<const InpaintParams>& tuning) {
    Rehealed out;
    out.rgba.assign(filled.begin(), filled.end());
    if (filled16) out.rgba16.emplace(filled16->begin(), filled16->end());
    const RehealCounts counts = sectionRehealInPlace(
        out.rgba, out.rgba16 ? std::span<uint16_t>(*out.rgba16) : std::span<uint16_t>(), input, {}, brush, tuning);
    out.marks = counts.marks;
    out.sections = counts.sections;
    return out;
}

}  // namespace Inpainter
