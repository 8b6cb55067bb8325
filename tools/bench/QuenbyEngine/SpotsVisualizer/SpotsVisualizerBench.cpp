/*
 * Times the speck analysis and the pinhole search on one synthetic scan, built on first use and
 * shared read-only by both benchmarks. Each sets its megapixel rate after its loop, when the
 * iteration count is final.
 */
#include <benchmark/benchmark.h>

#include "ScanRate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"

namespace {

constexpr int64_t scanWidth = 6000, scanHeight = 4000;

// A 6000 x 4000 scan: a smooth gradient with grain and scattered specks.
const std::vector<uint8_t>& scan() {
    static const std::vector<uint8_t> rgba = [] {
        std::vector<uint8_t> out(size_t(scanWidth * scanHeight * 4));
        uint32_t seed = 11;
        for (int64_t y = 0; y < scanHeight; ++y)
            for (int64_t x = 0; x < scanWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The gradient runs from 40 to 189 and the top three bits of seed add 0 to 7, so
                // the background ends at 196, well under a speck's 250.
                const int base = int(40 + (x + y) * 150 / (scanWidth + scanHeight)) + int(seed >> 29);
                // Three of 65536 low-bit values make a speck: about 1100 in 24 million pixels.
                const bool speck = (seed & 0xFFFF) < 3;
                uint8_t* p = &out[size_t((y * scanWidth + x) * 4)];
                p[0] = p[1] = p[2] = uint8_t(speck ? 250 : base);
                p[3] = 255;
            }
        return out;
    }();
    return rgba;
}

void BM_Analyze(benchmark::State& state) {
    const auto& rgba = scan();
    // Holds for the whole loop; the argument is the limit, here 1, 4 or 15.
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    for (auto _ : state) {
        auto analysis = SpotsVisualizer::analyze(rgba, scanWidth, scanHeight);
        benchmark::DoNotOptimize(analysis->z.data());
    }
    setScanRate(state, scanWidth * scanHeight);
}
// Wall time, because work done on other threads is missing from the main thread's CPU time.
BENCHMARK(BM_Analyze)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pinholes(benchmark::State& state) {
    const auto& rgba = scan();
    size_t found = 0;
    for (auto _ : state) found = SpotsVisualizer::pinholes(rgba, scanWidth, scanHeight, 6, 80, 0.25f).size();
    state.counters["pinholes"] = double(found);
    setScanRate(state, scanWidth * scanHeight);
}
BENCHMARK(BM_Pinholes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
