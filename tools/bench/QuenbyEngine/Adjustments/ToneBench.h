#pragma once

// The picture and helpers shared by the tone benchmarks: a 6000 x 4000 16-bit scan, the thread
// limit taken from the benchmark's argument (0 is none), and megapixels per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "ScanRate.h"

namespace ToneBench {

constexpr int width = 6000, height = 4000;
constexpr size_t samples = size_t(width) * height * 4;

inline const std::vector<uint16_t>& scan16() {
    static const std::vector<uint16_t> picture = [] {
        std::vector<uint16_t> out(samples);
        std::mt19937 random(42);
        // Smooth gradients with grain, like a scan: the tone path sees every level.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint16_t* px = out.data() + (size_t(y) * width + x) * 4;
                const int grain = int(random() % 2048) - 1024;
                px[0] = uint16_t(std::clamp(x * 65535 / width + grain, 0, 65535));
                px[1] = uint16_t(std::clamp(y * 65535 / height + grain, 0, 65535));
                px[2] = uint16_t(std::clamp((x + y) * 65535 / (width + height) - grain, 0, 65535));
                px[3] = 65535;
            }
        return out;
    }();
    return picture;
}

inline std::unique_ptr<Dispatch::ParallelismLimit> limitFrom(const benchmark::State& state) {
    if (state.range(0) > 0) return std::make_unique<Dispatch::ParallelismLimit>(size_t(state.range(0)));
    return nullptr;
}

inline void reportPixels(benchmark::State& state) { setScanRate(state, int64_t(width) * height); }

// Each pass runs `operation` on a fresh copy of the scan; the copy is left out of the timing.
template <typename Operation>
void onFreshCopies(benchmark::State& state, const Operation& operation) {
    const auto limit = limitFrom(state);
    std::vector<uint16_t> picture(samples);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(picture.data(), scan16().data(), samples * sizeof(uint16_t));
        state.ResumeTiming();
        operation(std::span<uint16_t>(picture));
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

inline void threadSweep(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace ToneBench
