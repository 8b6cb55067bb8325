// The local film field of a long hair's block: 2,600 x 2,400 cells of grainy film round a diagonal
// line of mask, on one thread and on all (the grain distribution's largest mark on the 24 MP
// benchmark scan has a block of this size). Counter cpu_s, the process's CPU seconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "ProcessCpu.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace {

constexpr int kWidth = 2700, kHeight = 2500;

struct Block {
    std::vector<uint8_t> rgba;
    BoolMask mask;
    Inpainter::Box box;
};

const Block& block() {
    static const Block b = [] {
        Block out;
        out.rgba.assign(size_t(kWidth) * kHeight * 4, 255);
        out.mask.assign(size_t(kWidth) * kHeight, 0);
        Inpainter::SeededRNG rng(5);
        for (size_t i = 0; i < out.mask.size(); ++i) {
            const double y = double(i / kWidth);
            const auto v = uint8_t(std::clamp(std::lround(60 + 0.05 * y + 6 * Inpainter::gaussian(rng)), 0L, 255L));
            out.rgba[4 * i] = out.rgba[4 * i + 1] = out.rgba[4 * i + 2] = v;
        }
        for (int y = 50; y < kHeight - 50; ++y)
            for (int x = y - 3; x <= y + 3; ++x)
                if (x >= 50 && x < kWidth - 50) out.mask[size_t(y) * kWidth + x] = 1;
        out.box = {50, 50, kWidth - 51, kHeight - 51, 0};
        return out;
    }();
    return b;
}

void BM_LocalFilmField(benchmark::State& state) {
    const Block& b = block();
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    double cpu = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        const Inpainter::FilmField field = Inpainter::localFilmField(b.rgba, kWidth, kHeight, b.mask, b.box, 24);
        cpu = processCpuSeconds() - cpu0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        benchmark::DoNotOptimize(field.mu.data());
    }
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_LocalFilmField)
    ->Arg(1)
    ->Arg(int64_t(std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
