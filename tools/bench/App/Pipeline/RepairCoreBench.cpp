// The repair's core against its fair peer, paired in one sitting on the same cores:
//   RepairCore/marks/reheal   the 24 MP benchmark film (16-bit, grainy) with marks as real scans
//                             show them (dust 3-15 px across, hairs 30-200 px long; the mask
//                             given exactly: no refinement, bridging, growth or second pass) repaired
//                             as `Pipeline::repair` runs its first pass, with (reheal:1) or
//                             without the section re-heal of long marks; marks: 1,200 (1,100 dust
//                             marks and 100 hairs, as painted) or 4,800 (four times as many). In the same
//                             iteration, just before, the same 8-bit picture and mask through
//                             OpenCV's Telea fill run on each mark's own window on all lanes
//                             (TeleaPerCrop.h). Counters: core_s and telea_s (wall), ratio (core
//                             wall over Telea's), core_cpu_s and telea_cpu_s (the process's CPU
//                             seconds), marks (the mask's 8-connected components), hash of the
//                             repaired pixels (hex in the label).
//   TeleaPerCrop/marks/threads  the peer alone on 1 thread and on all.
// Built without OpenCV's photo module (libopencv-photo-dev), the peer's cases are skipped and the
// core's carry no ratio.
// First figures, 15 threads, two runs at load 27-31: 1,200 marks (1,182 components), core 2.50 /
// 2.89 s wall (3.58 / 4.03 CPU s) against Telea 0.20 / 0.20 s (0.39 / 0.51 CPU s), 12.7-14.2x
// (CPU 7.8-9.2x); with the re-heal 3.07 / 3.44 s (4.97 / 5.54 CPU s), 15.5-21.0x. 4,800 marks
// (4,520 components), core 7.74 / 7.86 s (11.5 CPU s) against 0.46 / 0.50 s (1.15 / 1.30 CPU s),
// 15.5-17.2x; with the re-heal 11.6 / 12.7 s (19.3 / 20.8 CPU s), 25-31x. Telea alone on one
// thread: 0.50 s and 1.38 s. The core keeps few lanes busy: at 1,200 marks (perf, 2,000 samples
// a second) 1.5 cores on average over its 2.5 s, 0.5-2.6 by the tenth of a second; its first
// 0.2 s are the output pictures' page faults and copies on one thread, the boundary bleed runs
// 0.37 s on about one core, and no function takes more than 5 % of its CPU (the grain match
// 5.0, the donor search 4.0, the film estimates 3.9, the re-grain 3.4, the blurs 3.1, the bleed's
// box sums 2.9, memmove 2.2, memset 1.9).
// Why the lanes idled: the passes that run each mark once the earlier marks their windows overlap
// are done (the bleed, the total variation, the level, tone, segment and chroma matches) queued
// one block a mark, and a mark of a few hundred microseconds took about as long again to reach a
// woken thread on a busy machine: at 1,200 marks the bleed's 1,180 jobs had 1-4 in flight, 302 ms
// of work in 334 ms. Lanes that each take the ready marks until none are left: bleed 343 -> 128,
// level 299 -> 152, total variation 149 -> 98 ms. The grain distribution ran in waves that each
// waited for their slowest mark (now as the others, 303 -> 190 ms) and gave every row of every
// window eight histograms of 1 kB (now one set a small window; 4,800 marks 1,050 -> 691 ms); the
// donor range remade every mark's donors in each of its eight rounds (now once: 388 -> 103 ms,
// 661 -> 135 CPU ms); the skirt clone made each mark's guide in the serial writes (now as it
// chooses: writes 231-246 -> 51-96 ms at 4,800); the repair copied the mask twice before the
// core (119 -> 33 ms). Paired runs of the work before and after (same pixels 545ebbbf, 462e90a3
// and d6334b5d), load 43-47: 1,200 marks 2.19 / 2.36 / 2.52 -> 1.40 / 1.74 / 1.73 s wall (3.49-
// 3.74 -> 2.79-3.02 CPU s), 13.6-18.6x -> 6.8-11.0x Telea; with the re-heal 3.15 -> 2.55 s,
// 17.5x -> 13.8x; 4,800 marks 8.80 / 9.95 -> 6.23 / 4.79 s (11.4 / 13.9 -> 10.4 / 9.6 CPU s),
// 18.5-20.9x -> 10.3-14.1x. What is left is the fills' own work: the CPU is 8-12x Telea's, no
// stage above a sixth of it (at 4,800 marks, CPU s: grain distribution 2.4, diffusion 1.6,
// membrane 1.1, level 1.0, bleed 0.9, skirt 0.7, total variation 0.7, veil and line levels 0.6,
// donor range 0.6), and on a machine this loaded the parallel stages keep 2-3.5 cores, as Telea
// does (1.7-3.3).
// On the pipeline benchmark's own marks (dust to 40 px, hairs to 1,500 px) a few hairs and dust
// marks join into one component of a 6.1 MP box with 190,000 px to fill, on which OpenCV's Telea
// alone takes 21 s (its band is a sorted list): that scan measures the peer's worst mark, not
// the fills, so this one has the marks real scans show.
// Stage by stage at 1,200 marks (wall / CPU ms, one run at load 15-20, core 0.74 s, Telea 0.11 s):
// the output copies and working mask 86 / 302, the detected lines 18 / 31, the tightening 14 / 25,
// the bleed 43 / 282, the membrane clone 66 / 453, the skirt clone 32 / 165, the clones' plane
// match 15 / 91, the diffusion 97 / 572 (its grain stage about two thirds), the total variation
// 40 / 223, the level match 53 / 380, the grain distribution 113 / 762, the veil 27 / 161, the
// donor range 38 / 186, and after the core the crossing fix 49 / 119. The donor range judged every
// mark in each of its eight rounds (76-88 ms): a mark's excess reads the fill within a pixel of its
// own, so after the first round only marks beside one that moved are judged (7-8 ms), and its
// steps are counted in each row's span about the mark, not over its window (the stage 116-144 ->
// 33-45 ms). The crossing fix's bridges now run beside their analysis (a mark's bridges read and
// write its own pixels only); its time at 1,200 marks stayed (21 ms the batch, the rest the scan
// of the frame for its marks in visiting order on one thread). Paired runs at load 35-41
// (farm-bench, five pairs, same pixels 545ebbbf): core 1.86-2.07 -> 1.63-1.96 s wall, 2.91-3.66
// -> 2.81-3.28 CPU s, 8.9-10.5x -> 9.3-11.7x Telea (0.15-0.22 s in these runs). The 60 frames of
// tools/repaireval (30 independent of seed 5801, 30 of the trainer's synthesis of seed 1818) give
// the same core, pipeline and nopass2 pictures and masks byte for byte (cmp of every output).
// What is left is as before: the fills' own work, every stage side by side already, and a machine
// this loaded gives the core 1-2 of its cores.
// The per-mark fixed costs at 1,200 marks (perf at 2 kHz over the whole benchmark, load 30-45;
// shares of the process's samples, of which the scan's making and the peer take 40 %): page
// faults and the kernel's zeroing of fresh pages 5.5 %, wake-ups and scheduling 3.3 %, memset
// 1.5, memmove 1.5, malloc and free 1.3, the pool's own 1.1: together about a fifth of the core's
// CPU, spread over every stage's buffers (no one allocation or clear above 1 %), the rest the
// stages' own work, no function above 2.1 % (the skirt clone's donor offsets). The crossing fix
// now labels its marks in bands (`Imaging::bandedComponents8`, the same lists in the same order)
// and the serial frame scan is gone; the skirt clone's groups of 64 still wait for their slowest
// mark (the stage is 0.4 s of the 96 MP road). Same pixels 545ebbbf / 36e20756 / d6334b5d /
// 2c2062a5 (1,200 and 4,800 marks, without and with the re-heal), and the 60 frames of
// tools/repaireval (seeds 5801 and 1818) give the same core, pipeline and nopass2 pictures,
// masks and routes byte for byte (cmp of all 360 outputs against the build before).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "Fingerprint.h"
#include "Platform/Dispatch/Dispatch.h"
#include "ProcessCpu.h"
#include "QuenbyEngine/Inpainter/DustyScan.h"
#include "TeleaPerCrop.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Marked {
    BoolMask mask;
    DustyScan::Scan scan;
};

// Marks as real scans show them: dust of 3 to 15 px across and hairs of 30 to 200 px, 1,100
// and 100 of them (or four times as many) on the benchmark film.
Marked markedScan(int marks) {
    const int times = marks / 1200;
    Marked m;
    m.mask.assign(size_t(DustyScan::kWidth) * DustyScan::kHeight, 0);
    SyntheticMarks::Recipe recipe;
    recipe.seed = 20261229;
    recipe.dust = 1100 * times;
    recipe.dustMin = 3;
    recipe.dustMax = 15;
    recipe.hairs = 100 * times;
    recipe.hairMin = 30;
    recipe.hairMax = 200;
    SyntheticMarks::paint(m.mask, DustyScan::kWidth, DustyScan::kHeight, DustyScan::kWidth, recipe);
    m.scan = DustyScan::dusty(m.mask);
    return m;
}

struct Timed {
    double wall = 0, cpu = 0;
};

Timed telea(const Marked& m, TeleaPerCrop::Filled* filled = nullptr) {
    std::vector<uint8_t> out = m.scan.rgba;
    const double cpu0 = processCpuSeconds();
    const auto start = Clock::now();
    const TeleaPerCrop::Filled f = TeleaPerCrop::fill(m.scan.rgba, out, m.mask, DustyScan::kWidth, DustyScan::kHeight);
    Timed t{since(start), processCpuSeconds() - cpu0};
    if (filled) *filled = f;
    benchmark::DoNotOptimize(out.data());
    return t;
}

void RepairCore(benchmark::State& state) {
    const int marks = int(state.range(0));
    const bool reheal = state.range(1) != 0;
    std::optional<Pipeline::Models> models;
    try {
        models.emplace(QUENBY_SHIPPED_MODELS, std::nullopt, Pipeline::Models::threadsFor());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const Marked m = markedScan(marks);
    const FloatPlane prob(m.mask.begin(), m.mask.end());
    auto tuning = std::make_shared<Inpainter::InpaintParams>(Inpainter::resolvedParams());
    tuning->reheal.sections = reheal;
    Pipeline::RepairInput in;
    in.rgba = m.scan.rgba;
    in.rgba16 = std::span<const uint16_t>(m.scan.rgba16);
    in.width = DustyScan::kWidth;
    in.height = DustyScan::kHeight;
    in.prob = prob;
    in.lama = models->lama();
    in.secondPass = false;
    in.switches = Pipeline::RepairSwitches{.noRefine = true, .noBridge = true, .dilate = 0, .noPass2 = true};
    in.tuning = tuning;
    Timed core, peer;
    TeleaPerCrop::Filled filled;
    uint32_t hash = 0;
    for (auto _ : state) {
        if (TeleaPerCrop::available()) peer = telea(m, &filled);
        const double cpu0 = processCpuSeconds();
        const auto start = Clock::now();
        auto result = Pipeline::repair(*models->detector(), in, {}, {});
        core = {since(start), processCpuSeconds() - cpu0};
        state.SetIterationTime(core.wall);
        Fnv h;
        h.mix(result.rgba.data(), result.rgba.size());
        if (result.rgba16) h.mix(result.rgba16->data(), result.rgba16->size() * 2);
        hash = h.value();
    }
    state.counters["core_s"] = core.wall;
    state.counters["core_cpu_s"] = core.cpu;
    if (TeleaPerCrop::available()) {
        state.counters["telea_s"] = peer.wall;
        state.counters["telea_cpu_s"] = peer.cpu;
        state.counters["ratio"] = core.wall / peer.wall;
        state.counters["cpu_ratio"] = core.cpu / peer.cpu;
        state.counters["marks"] = double(filled.marks);
    }
    state.counters["hash"] = double(hash);
    state.SetLabel("pixels " + hex(hash));
}
BENCHMARK(RepairCore)
    ->ArgsProduct({{1200, 4800}, {0, 1}})
    ->ArgNames({"marks", "reheal"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void TeleaPerCropAlone(benchmark::State& state) {
    if (!TeleaPerCrop::available()) {
        state.SkipWithError("built without OpenCV's photo module");
        return;
    }
    const Marked m = markedScan(int(state.range(0)));
    Dispatch::ParallelismLimit limit(size_t(state.range(1)));
    Timed t;
    TeleaPerCrop::Filled filled;
    for (auto _ : state) {
        t = telea(m, &filled);
        state.SetIterationTime(t.wall);
    }
    state.counters["cpu_s"] = t.cpu;
    state.counters["marks"] = double(filled.marks);
    state.counters["window_MP"] = double(filled.windowPixels) / 1e6;
    state.counters["largest_window_MP"] = double(filled.largestWindow) / 1e6;
    state.counters["largest_hole_px"] = double(filled.largestHole);
    state.counters["slowest_s"] = filled.slowestSeconds;
}
BENCHMARK(TeleaPerCropAlone)
    ->Name("TeleaPerCrop")
    ->ArgsProduct({{1200, 4800}, {1, int64_t(std::thread::hardware_concurrency())}})
    ->ArgNames({"marks", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
