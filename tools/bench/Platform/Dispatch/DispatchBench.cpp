// What one parallel-for costs against the same work on the calling thread, the figure behind
// `Dispatch::Cost`'s threshold:
//   ParallelFor/work_us/pieces/costed   2,000 loops one after the other, each `work_us` of busy
//                                       work split over `pieces` iterations; costed 0 is the plain
//                                       parallel-for, 1 the same loop told its cost (below the
//                                       threshold it runs on this thread). Counters us/loop (wall)
//                                       and cpu_us/loop (the process's CPU time, every thread: the
//                                       workers' spin after each loop shows there).
// At load 18-21, plain -> costed a loop: 10 us in 2 pieces wall 10.4 -> 10.4 us, CPU 52.6 ->
// 10.5 us; 100 us in 10 pieces wall 53 -> 101 us, CPU 246 -> 101 us; 500 us (above the
// threshold, spread either way) in 10 pieces wall 196 / 147 us, CPU 841 / 902 us. With a pause
// between loops the workers fall asleep and wake for each: 10 us then cost 240-260 us of CPU.

#include <chrono>

#include <benchmark/benchmark.h>

#include "Platform/Dispatch/Dispatch.h"
#include "ProcessCpu.h"

namespace {

void busyFor(double micros) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() < micros) {
    }
}

void ParallelFor(benchmark::State& state) {
    const double work = double(state.range(0));
    const size_t pieces = size_t(state.range(1));
    const bool costed = state.range(2) != 0;
    constexpr int kLoops = 2000;
    const auto body = [&](size_t) { busyFor(work / double(pieces)); };
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int l = 0; l < kLoops; ++l) {
            if (costed) Dispatch::concurrentPerform(pieces, Dispatch::Cost{work * 1000}, body);
            else Dispatch::concurrentPerform(pieces, body);
        }
        wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        cpu = (processCpuSeconds() - cpu0) * 1e6;
    }
    state.counters["us/loop"] = wall / kLoops;
    state.counters["cpu_us/loop"] = cpu / kLoops;
}
BENCHMARK(ParallelFor)
    ->ArgsProduct({{10, 100, 500}, {2, 10}, {0, 1}})
    ->ArgNames({"work_us", "pieces", "costed"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
