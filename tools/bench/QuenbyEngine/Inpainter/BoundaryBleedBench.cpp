// The boundary bleed on the repair benchmark's 24 MP scan (1,100 dust marks, 100 hairs; the mask
// grown by a pixel, as the repair's core gets it):
//   BleedLargest/threads  the window of the largest mark alone (a knot of long hairs), which
//                         sets the stage's wall time while the other marks' windows run beside it.
//   BleedAll/threads      every mark, as the repair's core runs the stage.
// Counters: window_MP, the largest window's cells; added px, the pixels the bleed took;
// growth_MB, the process's peak resident size during the run over what it held before.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/DustyScan.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace {

struct Case {
    BoolMask mask;
    DustyScan::Scan scan;
    std::vector<Inpainter::Box> boxes;
    Inpainter::Box largest;
};

const Case& bleedCase() {
    static const Case c = [] {
        Case out;
        const BoolMask painted = DustyScan::marks(1100, 100);
        out.scan = DustyScan::dusty(painted);
        // The repair's core gets the refined mask grown by a pixel.
        out.mask = Imaging::dilate(painted, DustyScan::kWidth, DustyScan::kHeight, 1);
        PixelList indices;
        for (size_t i = 0; i < out.mask.size(); ++i)
            if (out.mask[i]) indices.push_back(PixelIndex(i));
        const Inpainter::Slot slot(indices);
        out.boxes = Inpainter::labelComponents(indices, slot, DustyScan::kWidth, out.mask).boxes;
        out.largest = *std::max_element(out.boxes.begin(), out.boxes.end(), [](const auto& a, const auto& b) {
            return a.width() * a.height() < b.width() * b.height();
        });
        return out;
    }();
    return c;
}

void run(benchmark::State& state, std::span<const Inpainter::Box> boxes) {
    const Case& c = bleedCase();
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    BoolMask mask;
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mask = c.mask;
        DustyScan::resetPeak();
        const double before = double(DustyScan::statusKb("VmRSS:"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            Inpainter::bleedBoundary(c.scan.rgba, DustyScan::kWidth, DustyScan::kHeight, mask, boxes));
        growth = std::max(growth, double(DustyScan::statusKb("VmHWM:")) - before);
    }
    int64_t added = 0;
    for (size_t i = 0; i < mask.size(); ++i) added += mask[i] && !c.mask[i];
    state.counters["window_MP"] = double((c.largest.width() + 48) * (c.largest.height() + 48)) / 1e6;
    state.counters["added px"] = double(added);
    state.counters["growth_MB"] = growth / 1024;
}

void BleedLargest(benchmark::State& state) {
    const Case& c = bleedCase();
    run(state, std::span<const Inpainter::Box>(&c.largest, 1));
}
BENCHMARK(BleedLargest)->Arg(1)->Arg(15)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BleedAll(benchmark::State& state) { run(state, bleedCase().boxes); }
BENCHMARK(BleedAll)->Arg(1)->Arg(15)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
