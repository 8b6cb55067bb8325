// The boundary bleed on the repair benchmark's 24 MP scan (1,100 dust marks, 100 hairs; the mask
// grown by a pixel, as the repair's core gets it):
//   BleedLargest/threads  the window of the largest mark alone (a knot of long hairs), which
//                         sets the stage's wall time while the other marks' windows run beside it.
//   BleedAll/threads      every mark, as the repair's core runs the stage.
// Counters: window_MP, the largest window's cells; added px, the pixels the bleed took;
// growth_MB, the process's peak resident size during the run over what it held before.
// Windows of 2^16 cells and more make their box sums in chunks of 16 rows cut into strips of
// 128 columns side by side, with two rows summed along at once, a table of brightness and the
// means and spreads two cells at a time. Three pairs at load 25-29, against the row-at-a-time
// sums: BleedLargest/threads:1 636-678 -> 397-408 ms, threads:15 651-659 -> 203-518 ms (the
// rest of the machine sets how many threads join), BleedAll/threads:1 2784-2870 -> 1785-2031
// ms, threads:15 1543-2014 -> 721-1603 ms; growth 5.2-5.6 -> 6.0-6.7 MB and 12.1-13.4 ->
// 13.5-17.4 MB. Chunks of 32 and 64 rows were no faster and held 11-12 MB for the largest
// window. In the 24 MP repair (Repair/mp:24/pass2:0, four pairs at load 20-31) the stage took
// 1.53-1.96 -> 0.91-1.48 s: it is a chain of windows that overlap (the largest, then ones of
// 3.0, 2.5, 1.3 and 0.9 MP that wait for it), each now cut into bands; same pixels 57a285e0.
// The sums are now of whole numbers (the channels' sum, its square, the weight), exact, so a
// tile of the window makes its own from its own rows and columns: the first sweep runs as
// tiles of 128 x 256 cells side by side in one loop instead of 16-row chunks one after the
// other, and the second makes sums only over the cells touching the mark (tiles of 32 x 64).
// Three pairs at load 14-17: BleedLargest/threads:1 347-410 -> 362-369 ms, threads:15 189-270
// -> 73-88 ms, BleedAll/threads:1 1577-1583 -> 1601-1829 ms, threads:15 743-864 -> 322-504 ms;
// growth at threads:15 13.8-15.6 -> 6.3-7.3 MB. In the repair the stage took 601-1004 -> 268-594
// ms (three pairs at load 19-23), same pixels 57a285e0. Steps 2 and 3 then redo only the tiles
// near the cells that joined, and the second sweep finds the cells touching the mark eight at a
// time: best of three at load 17-20, BleedAll/threads:1 1594-1634 -> 1339-1634 ms, threads:15
// 1154-1227 -> 347-383 ms (563-715 without these two); BleedLargest/threads:1 best of five 371
// -> 310 ms.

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
