// The repair of a 6000 x 4000 16-bit scan with dust (2 to 40 px across) and hairs (200 to
// 1500 px long): the whole repair, and its main stages on their own, for 1/4, 1/2 and all of
// 500 marks and 20 hairs, on one thread and on all. Peak memory is the process's high-water
// mark during the repair, against the picture's own size (8-bit and 16-bit buffers).

#include <benchmark/benchmark.h>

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
        Inpainter::diffusionFill(out, out16, input.rgba, kWidth, kHeight, mask, indices, 400, std::nullopt, {}, {});
        diffusionMs = ms(std::chrono::steady_clock::now() - t);

        t = std::chrono::steady_clock::now();
        Inpainter::tvRefine(out, out16, input.rgba, kWidth, kHeight, mask, indices, {}, {});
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

}  // namespace
