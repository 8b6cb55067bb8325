#include <benchmark/benchmark.h>

#include "ScanRate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Components8.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

constexpr int64_t scanWidth = 6000, scanHeight = 4000;

// A 6000 x 4000 mask with 10,000 marks: specks of 1 to 8 pixels across and a few hairs.
const BoolMask& scanMask() {
    static const BoolMask mask = [] {
        BoolMask m(size_t(scanWidth * scanHeight), 0);
        uint32_t seed = 99;
        auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
        for (int k = 0; k < 10000; ++k) {
            const int64_t cx = next() % scanWidth, cy = next() % scanHeight;
            const bool hair = k % 100 == 0;
            const int64_t rw = hair ? 120 : 1 + next() % 4, rh = hair ? 1 : 1 + next() % 4;
            for (int64_t y = std::max<int64_t>(0, cy - rh); y <= std::min(scanHeight - 1, cy + rh); ++y)
                for (int64_t x = std::max<int64_t>(0, cx - rw); x <= std::min(scanWidth - 1, cx + rw); ++x)
                    m[size_t(y * scanWidth + x)] = 1;
        }
        return m;
    }();
    return mask;
}

FloatPlane scanPlane() {
    FloatPlane plane(size_t(scanWidth * scanHeight));
    uint32_t seed = 5;
    for (int64_t y = 0; y < scanHeight; ++y)
        for (int64_t x = 0; x < scanWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            plane[size_t(y * scanWidth + x)] = float(100 + (x + y) % 60) + float(seed >> 28);
        }
    return plane;
}

// On state.range(0) threads: a mask of this size is labelled in bands.
void BM_Components(benchmark::State& state) {
    const auto& mask = scanMask();
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    size_t found = 0;
    for (auto _ : state) {
        auto parts = Imaging::components(mask, scanWidth, scanHeight);
        found = parts.size();
        benchmark::DoNotOptimize(parts.data());
    }
    state.counters["components"] = double(found);
    setScanRate(state, scanWidth * scanHeight);
}
BENCHMARK(BM_Components)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 8-connected components of the scan's mask: the serial walk (threads 0) against the banded
// labelling on state.range(0) threads, all sizes kept. Three repetitions at load 45, medians:
// serial 163 ms, banded on 1 thread 51 ms (no frame-sized plane to clear and fault in), on 4
// threads 45 ms, on 15 threads 44 ms (8.5 CPU ms: the machine gave it few of its cores).
void BM_Components8(benchmark::State& state) {
    const auto& mask = scanMask();
    const bool serial = state.range(0) == 0;
    Dispatch::ParallelismLimit limit(size_t(std::max<int64_t>(1, state.range(0))));
    size_t found = 0;
    for (auto _ : state) {
        auto parts = serial ? Imaging::components8(mask, scanWidth, scanHeight)
                            : Imaging::bandedComponents8(mask, scanWidth, scanHeight);
        found = parts.size();
        benchmark::DoNotOptimize(parts.data());
    }
    state.counters["components"] = double(found);
    setScanRate(state, scanWidth * scanHeight);
}
BENCHMARK(BM_Components8)->Arg(0)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plane operation over the scan, on state.range(0) threads.
template <typename Operation>
void planeBench(benchmark::State& state, Operation operation) {
    const auto plane = scanPlane();
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    for (auto _ : state) {
        auto out = operation(plane);
        benchmark::DoNotOptimize(out.data());
    }
    setScanRate(state, scanWidth * scanHeight);
}

void BM_MedianBackground(benchmark::State& state) {
    planeBench(state, [](const FloatPlane& p) { return Imaging::medianBackground(p, scanWidth, scanHeight, 15); });
}
BENCHMARK(BM_MedianBackground)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Blur(benchmark::State& state) {
    planeBench(state, [](const FloatPlane& p) { return Imaging::gaussianBlur(p, scanWidth, scanHeight, 2.5); });
}
BENCHMARK(BM_Blur)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
