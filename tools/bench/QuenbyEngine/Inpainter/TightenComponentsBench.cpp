/*
 * Labels the detected marks of a shared scan once, then times the tightening of those marks under
 * a cap on the threads. Each iteration works on its own copy of the labelled marks.
 */
#include <benchmark/benchmark.h>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/MarkedScan.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace {

using MarkedScan::scan;
using MarkedScan::scanHeight;
using MarkedScan::scanWidth;

// Tightening the core's marks of the scan with the default switches and no brush: the
// film-edge test of every mark.
void BM_TightenComponents(benchmark::State& state) {
    const MarkedScan::Scan& s = scan();
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    Inpainter::Holes labelled;
    // The indices are gathered in ascending order and must be complete before the slot is built
    // from them; the labelling then needs both.
    for (size_t i = 0; i < s.detected.size(); ++i)
        if (s.detected[i]) labelled.indices.push_back(PixelIndex(i));
    labelled.slot = Inpainter::Slot(labelled.indices);
    Inpainter::Labels labels = Inpainter::labelComponents(labelled.indices, labelled.slot, scanWidth, s.detected);
    labelled.componentOf = std::move(labels.componentOf);
    labelled.boxes = std::move(labels.boxes);
    for (auto _ : state) {
        // The copy is made with the clock stopped, so that only the tightening is timed.
        state.PauseTiming();
        Inpainter::Holes holes = labelled;
        state.ResumeTiming();
        auto tightened = Inpainter::tightenComponents(s.rgba, scanWidth, scanHeight, s.detected, std::nullopt, holes, Inpainter::tightenParams());
        benchmark::DoNotOptimize(tightened.mask);
    }
    // Counts the marks as labelled, before any tightening.
    state.counters["marks"] = double(labelled.boxes.size());
}
BENCHMARK(BM_TightenComponents)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
