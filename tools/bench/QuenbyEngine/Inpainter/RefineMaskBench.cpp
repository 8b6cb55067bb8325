/*
 * Times mask refinement on one shared marked scan, first alone and then with the restore and the
 * dilation that follow it. The benchmark's argument caps the threads through a limit object that
 * lives as long as the run.
 */
#include <benchmark/benchmark.h>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/MarkedScan.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace {

using MarkedScan::scan;
using MarkedScan::Scan;
using MarkedScan::scanHeight;
using MarkedScan::scanWidth;

void BM_RefineMask(benchmark::State& state) {
    const Scan& s = scan();
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    // Declared outside the loop because the kept count below reads the last iteration's mask.
    BoolMask refined;
    for (auto _ : state) {
        refined = Inpainter::refineMask(s.detected, s.rgba, scanWidth, scanHeight, 2.5f, 2, false);
        benchmark::DoNotOptimize(refined.data());
    }
    state.counters["marked px"] = double(s.marked);
    state.counters["kept px"] = double(std::count(refined.begin(), refined.end(), uint8_t(1)));
}
// Wall time is the measure, since the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_RefineMask)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The repair pipeline's mask steps: refinement, the restore of certain pixels, a dilation.
void BM_RefineRestoreDilate(benchmark::State& state) {
    const Scan& s = scan();
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    for (auto _ : state) {
        BoolMask refined = Inpainter::refineMask(s.detected, s.rgba, scanWidth, scanHeight, 2.5f, 2, false);
        Inpainter::restoreSure(refined, s.detected, s.prob, 0.99f, s.rgba, scanWidth, scanHeight);
        // The dilation takes the mask after the restore, so pixels put back are widened too.
        BoolMask wide = Imaging::dilate(refined, scanWidth, scanHeight, 2);
        benchmark::DoNotOptimize(wide.data());
    }
}
BENCHMARK(BM_RefineRestoreDilate)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
