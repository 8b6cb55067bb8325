// The relaxation and flow steps of the total-variation refinement over one long hair's window
// (3000 x 3000, a winding band 17 px across, some 51,000 holes), as the largest hair of the
// pipeline benchmark's scan takes them, on one thread and on all. cpu_ns: process CPU per hole
// and step; wall_ms: per 16 steps (one hand-off).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "ProcessCpu.h"
#include "QuenbyEngine/Inpainter/TvSteps.h"

namespace {

constexpr int kSide = 3000;

TvSteps::Field hairField() {
    std::vector<int32_t> holes;
    for (int y = 0; y < kSide; ++y) {
        const double centre = 300 + 0.75 * y + 150 * std::sin(y / 240.0);
        for (int x = 0; x < kSide; ++x)
            if (std::fabs(x - centre) <= 8) holes.push_back(int32_t(y * kSide + x));
    }
    // Grainy film: a hash of the cell and channel, 0 .. 255.9375 in steps of 1/16.
    return TvSteps::Field(std::move(holes), kSide, kSide, [](int32_t cell, int c) {
        const uint32_t h = (uint32_t(cell) * 3u + uint32_t(c)) * 2654435761u;
        return double((h ^ (h >> 15)) % 4096) / 16;
    });
}

// Steps of the relaxation (0) or the pinned flow (1), never stopping early.
void BM_TvSteps(benchmark::State& state) {
    const bool flow = state.range(0) == 1;
    Dispatch::ParallelismLimit limit(size_t(state.range(1)));
    TvSteps::Field field = hairField();
    const size_t H = field.holes();
    std::vector<double> pinTarget(3 * H), edge(H);
    std::mt19937 rng(7);
    for (size_t h = 0; h < H; ++h) {
        edge[h] = double(rng() % 5) / 4;
        for (int c = 0; c < 3; ++c) pinTarget[3 * h + size_t(c)] = double(rng() % 256);
    }
    const int64_t batches = flow ? 4 : 12;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double start = processCpuSeconds();
        const auto startWall = std::chrono::steady_clock::now();
        for (int64_t k = 0; k < batches; ++k) {
            const TvSteps::Batch b = flow ? field.flow(TvSteps::kBatch, -1, pinTarget, edge, 1.0, true, 0.5)
                                          : field.relax(TvSteps::kBatch, -1);
            benchmark::DoNotOptimize(b);
        }
        cpu += processCpuSeconds() - start;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - startWall).count();
    }
    const double steps = double(state.iterations()) * double(batches * TvSteps::kBatch);
    state.counters["holes"] = double(H);
    state.counters["cpu_ns"] = cpu * 1e9 / (steps * double(H));
    state.counters["wall_ms"] = wall * 1e3 / double(state.iterations() * batches);
}
BENCHMARK(BM_TvSteps)
    ->ArgsProduct({{0, 1}, {1, int64_t(std::thread::hardware_concurrency())}})
    ->ArgNames({"flow", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
