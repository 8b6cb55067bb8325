// The repair of a 6000 x 4000 16-bit scan with dust (2 to 40 px across) and hairs (200 to
// 1500 px long): the whole repair, and its main stages on their own, for 1/4, 1/2 and all of
// 500 marks and 20 hairs, on one thread and on all. Peak memory is the process's high-water
// mark during the repair, against the picture's own size (8-bit and 16-bit buffers). TvRefine:
// the total-variation refinement alone on the pipeline benchmark's scan (1,100 dust marks and 100
// hairs), after the diffusion fill: growth_MB, the peak resident size during it less what was held
// before; hash, 32 bits of a hash of the refined pixels.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "DustyScan.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "RepairBench.h"
#include "ScanRate.h"

namespace {

using RepairBench::IdleModel;
using RepairBench::listOf;
using RepairBench::ms;

using DustyScan::dusty;
using DustyScan::kHeight;
using DustyScan::kWidth;
using DustyScan::marks;
using DustyScan::Scan;

// Marks as a share of the full load (500 dust, 20 hairs), and the thread count.
void BM_Inpaint(benchmark::State& state) {
    const int quarter = int(state.range(0));
    const BoolMask mask = marks(125 * quarter, 5 * quarter);
    const Scan input = dusty(mask);
    Dispatch::ParallelismLimit limit(size_t(state.range(1)));
    Inpainter::Options o;
    o.iterations = 400;
    o.lama = std::make_shared<IdleModel>();
    o.params = Inpainter::sharedParams();
    const double pictureMb = double(input.rgba.size() + 2 * input.rgba16.size()) / 1e6;
    double peakMb = 0;
    Inpainter::RunStats stats;
    for (auto _ : state) {
        DustyScan::resetPeak();
        auto result = Inpainter::inpaint(input.rgba, std::span<const uint16_t>(input.rgba16), kWidth, kHeight, mask, o);
        peakMb = double(DustyScan::statusKb("VmHWM:")) / 1e3;
        if (!result) state.SkipWithError("repair answered nothing");
        else stats = result->stats;
        benchmark::DoNotOptimize(result);
    }
    state.counters["marks"] = double(stats.marks);
    state.counters["px"] = double(stats.maskedPixels);
    state.counters["peak/picture"] = peakMb / pictureMb;
    setScanRate(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Inpaint)
    ->ArgsProduct({{1, 2, 4}, {1, int64_t(std::thread::hardware_concurrency())}})
    ->ArgNames({"quarters", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The main stages on their own, for the full load: labelling and the routing tests, the
// diffusion fill, and the total-variation refinement of its result.
void BM_Stages(benchmark::State& state) {
    const BoolMask mask = marks(500, 20);
    const Scan input = dusty(mask);
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    const PixelList indices = listOf(mask);
    double labelMs = 0, routeMs = 0, diffusionMs = 0, tvMs = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        const Inpainter::Slot slot(indices);
        const Inpainter::Labels labels = Inpainter::labelComponents(indices, slot, kWidth, mask);
        labelMs = ms(std::chrono::steady_clock::now() - t);

        t = std::chrono::steady_clock::now();
        std::vector<uint8_t> routed(labels.boxes.size());
        Dispatch::concurrentPerform(labels.boxes.size(), [&](size_t c) {
            const auto& b = labels.boxes[c];
            routed[c] = Inpainter::filmLevel(input.rgba, kWidth, kHeight, mask, b, 10).spread >= 6 &&
                        !Inpainter::straddlesEdge(input.rgba, kWidth, kHeight, mask, b, true) &&
                        !Inpainter::surroundIsFlat(input.rgba, kWidth, kHeight, mask, b) &&
                        Inpainter::ringSpread(input.rgba, kWidth, kHeight, mask, b) >= 20;
        });
        routeMs = ms(std::chrono::steady_clock::now() - t);

        std::vector<uint8_t> out = input.rgba;
        std::vector<uint16_t> out16 = input.rgba16;
        t = std::chrono::steady_clock::now();
        Inpainter::diffusionFill({out, out16, input.rgba, kWidth, kHeight, mask}, indices, 400, std::nullopt, {}, {}, {}, Inpainter::resolvedParams());
        diffusionMs = ms(std::chrono::steady_clock::now() - t);

        t = std::chrono::steady_clock::now();
        Inpainter::tvRefine({out, out16, input.rgba, kWidth, kHeight, mask}, indices, {}, {}, {}, Inpainter::grainParams());
        tvMs = ms(std::chrono::steady_clock::now() - t);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["label_ms"] = labelMs;
    state.counters["route_ms"] = routeMs;
    state.counters["diffusion_ms"] = diffusionMs;
    state.counters["tv_ms"] = tvMs;
}
BENCHMARK(BM_Stages)
    ->Apply(RepairBench::oneAndAllThreads);

// The hole list's slot map on the pipeline benchmark's marks (1,100 dust marks and 100 hairs):
// made once, then asked for every hole pixel's four neighbours, as the labelling and the fills
// ask; the list in raster order (as the repair makes it) and shuffled.
void BM_SlotLookups(benchmark::State& state) {
    PixelList indices = listOf(marks(1100, 100));
    if (state.range(0)) std::shuffle(indices.begin(), indices.end(), std::mt19937(7));
    double makeMs = 0;
    int64_t found = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        const Inpainter::Slot slot(indices);
        makeMs = ms(std::chrono::steady_clock::now() - t);
        found = 0;
        for (PixelIndex p : indices)
            for (PixelIndex q : {p - 1, p + 1, p - kWidth, p + kWidth}) found += slot.find(q) >= 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["make_ms"] = makeMs;
    state.counters["found"] = double(found);
}
BENCHMARK(BM_SlotLookups)->Arg(0)->Arg(1)->ArgName("shuffled")->Unit(benchmark::kMillisecond);

void BM_TvRefine(benchmark::State& state) {
    const BoolMask mask = marks(1100, 100);
    const Scan input = dusty(mask);
    const PixelList indices = listOf(mask);
    std::vector<uint8_t> filled = input.rgba;
    std::vector<uint16_t> filled16 = input.rgba16;
    Inpainter::diffusionFill({filled, filled16, input.rgba, kWidth, kHeight, mask}, indices, 400, std::nullopt, {}, {}, {}, Inpainter::resolvedParams());
    double growthMb = 0, hash = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> out = filled;
        std::vector<uint16_t> out16 = filled16;
        DustyScan::resetPeak();
        const double before = double(DustyScan::statusKb("VmRSS:")) / 1e3;
        state.ResumeTiming();
        Inpainter::tvRefine({out, out16, input.rgba, kWidth, kHeight, mask}, indices, {}, {}, {}, Inpainter::grainParams());
        state.PauseTiming();
        growthMb = double(DustyScan::statusKb("VmHWM:")) / 1e3 - before;
        uint64_t h = 1469598103934665603ull;
        for (uint8_t v : out) h = (h ^ v) * 1099511628211ull;
        for (uint16_t v : out16) h = (h ^ v) * 1099511628211ull;
        hash = double(uint32_t(h ^ (h >> 32)));
        state.ResumeTiming();
    }
    state.counters["growth_MB"] = growthMb;
    state.counters["hash"] = hash;
}
BENCHMARK(BM_TvRefine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
