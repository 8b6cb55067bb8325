// The local film field of a long hair's block: 2,600 x 2,400 cells of grainy film round a diagonal
// line of mask (or a wide band, whose middle the coarser windows take), on one thread and on all
// (the grain distribution's largest mark on the 24 MP benchmark scan has a block of this size),
// and the grain distribution match of that hair, whose window is the same block. Counter cpu_s,
// the process's CPU seconds.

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
    std::vector<uint8_t> rgba, fill;
    BoolMask mask, kept;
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
        // The fill carries grain louder than the film's; a line beside the hair is kept out of the
        // film (an earlier repair), so the smoothings are weighted as on a real scan.
        out.fill = out.rgba;
        out.kept = out.mask;
        for (size_t i = 0; i < out.mask.size(); ++i) {
            const int64_t x = int64_t(i % kWidth), y = int64_t(i / kWidth);
            if (out.mask[i]) {
                const double v = 60 + 0.05 * double(y) + 12 * Inpainter::gaussian(rng);
                const auto grey = uint8_t(std::clamp(std::lround(v), 0L, 255L));
                out.fill[4 * i] = out.fill[4 * i + 1] = out.fill[4 * i + 2] = grey;
            }
            if (x == y + 40) out.kept[i] = 1;
        }
        return out;
    }();
    return b;
}

// The same film round a band of mask 48 columns wide: its middle wants the coarser windows, each
// strip of columns down to the rows the band crosses it.
const BoolMask& wideMask() {
    static const BoolMask mask = [] {
        BoolMask out(size_t(kWidth) * kHeight, 0);
        for (int y = 50; y < kHeight - 50; ++y)
            for (int x = y - 24; x < y + 24; ++x)
                if (x >= 50 && x < kWidth - 50) out[size_t(y) * kWidth + x] = 1;
        return out;
    }();
    return mask;
}

void BM_LocalFilmField(benchmark::State& state) {
    const Block& b = block();
    const BoolMask& mask = state.range(1) ? wideMask() : b.mask;
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    double cpu = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        const Inpainter::FilmField field = Inpainter::localFilmField(b.rgba, kWidth, kHeight, mask, b.box, 24);
        cpu = processCpuSeconds() - cpu0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        benchmark::DoNotOptimize(field.mu.data());
    }
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_LocalFilmField)
    ->ArgsProduct({{1, int64_t(std::thread::hardware_concurrency())}, {0, 1}})
    ->ArgNames({"threads", "wide"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_GrainDistribution(benchmark::State& state) {
    const Block& b = block();
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    Inpainter::Holes holes;
    for (size_t i = 0; i < b.mask.size(); ++i)
        if (b.mask[i]) holes.indices.push_back(PixelIndex(i));
    holes.componentOf.assign(holes.indices.size(), 0);
    holes.boxes = {b.box};
    double cpu = 0;
    std::vector<uint8_t> into;
    for (auto _ : state) {
        into = b.fill;
        const auto t = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        Inpainter::matchGrainDistribution({into, {}, b.rgba, kWidth, kHeight, b.mask}, holes, {},
                                          std::span<const uint8_t>(b.kept), false, Inpainter::grainParams());
        cpu = processCpuSeconds() - cpu0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        benchmark::DoNotOptimize(into.data());
    }
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_GrainDistribution)
    ->Arg(1)
    ->Arg(int64_t(std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
