// The capped city-block distance round a long hair: a 2,150 x 1,450 window (the level match's
// halo step and the fringe measure grow the 24 MP benchmark scan's long hairs by 25 px) with a
// diagonal line of seeds, capped at 25 and at 3, on one thread and on all.

#include <benchmark/benchmark.h>

#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

constexpr int64_t kWidth = 2150, kHeight = 1450;

const std::vector<uint8_t>& hairSeeds() {
    static const std::vector<uint8_t> seeds = [] {
        std::vector<uint8_t> s(size_t(kWidth * kHeight), 0);
        for (int64_t y = 25; y < kHeight - 25; ++y)
            for (int64_t x = y * 3 / 2 - 2; x <= y * 3 / 2 + 2; ++x)
                if (x >= 25 && x < kWidth - 25) s[size_t(y * kWidth + x)] = 1;
        return s;
    }();
    return seeds;
}

void BM_CityBlockDistance(benchmark::State& state) {
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    const auto cap = uint8_t(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(Imaging::cityBlockDistance(hairSeeds(), kWidth, kHeight, cap));
}
BENCHMARK(BM_CityBlockDistance)
    ->Args({1, 25})
    ->Args({int64_t(std::thread::hardware_concurrency()), 25})
    ->Args({int64_t(std::thread::hardware_concurrency()), 3})
    ->ArgNames({"threads", "cap"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
