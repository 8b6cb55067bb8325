// The matching passes and the section re-heal over a 6000 x 4000 16-bit scan with 500 repaired
// marks (470 dust marks of 2 to 40 px, 30 hairs of 200 to 1500 px), each pass on its own, on one
// thread and on all. The first repair is the clean film with every mark 8 levels too bright and
// grainier than the film; a black rebate runs down the left side, so that the tone match has
// barriers to work against. Times are the pass alone (the copies of the pictures are not timed);
// cpu_s, the process's CPU seconds over the pass; faults, its minor page faults over the pass.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "DustyScan.h"
#include "ProcessCpu.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "ScanRate.h"

namespace {

using DustyScan::kHeight;
using DustyScan::kWidth;

constexpr int kRebate = 150;

struct Scene {
    BoolMask mask;
    DustyScan::Scan original;  // before the repair: the dust painted in
    DustyScan::Scan first;     // the first repair
    Inpainter::Holes holes;
    Inpainter::PixelSet dustPixels;  // the marks of 40 px across or less, as if the 2x prepass filled them
};

const Scene& scene() {
    static const Scene s = [] {
        Scene out;
        out.mask = DustyScan::marks(470, 30);
        out.original = DustyScan::dusty(out.mask);
        out.first = DustyScan::dusty(BoolMask(out.mask.size(), 0));
        std::mt19937 rng(8);
        std::normal_distribution<double> grain(0, 5);
        for (size_t i = 0; i < out.mask.size(); ++i) {
            const bool rebate = int64_t(i % kWidth) < kRebate;
            for (size_t c = 0; c < 3; ++c) {
                if (rebate) {
                    out.original.rgba[4 * i + c] = out.first.rgba[4 * i + c] = 6;
                    out.original.rgba16[4 * i + c] = out.first.rgba16[4 * i + c] = 6 * 257;
                }
                if (!out.mask[i]) continue;
                const double v = std::clamp(out.first.rgba[4 * i + c] + 8 + grain(rng), 0.0, 255.0);
                out.first.rgba[4 * i + c] = uint8_t(std::lround(v));
                out.first.rgba16[4 * i + c] = uint16_t(std::lround(v * 257));
            }
        }
        for (size_t i = 0; i < out.mask.size(); ++i)
            if (out.mask[i]) out.holes.indices.push_back(PixelIndex(i));
        out.holes.slot = Inpainter::Slot(out.holes.indices);
        Inpainter::Labels labels = Inpainter::labelComponents(out.holes.indices, out.holes.slot, kWidth, out.mask);
        out.holes.componentOf = std::move(labels.componentOf);
        out.holes.boxes = std::move(labels.boxes);
        for (size_t k = 0; k < out.holes.indices.size(); ++k) {
            const Inpainter::Box& b = out.holes.boxes[size_t(out.holes.componentOf[k])];
            if (std::max(b.width(), b.height()) <= 41) out.dustPixels.push_back(out.holes.indices[k]);
        }
        return out;
    }();
    return s;
}

enum Pass { tone, level, segment, grain, chroma, guided, post2x, reheal, passCount };
const char* const kNames[passCount] = {"tone", "level", "segment", "grain", "chroma", "guided", "post2x", "reheal"};

// Runs one pass; the re-heal answers its counts.
Inpainter::RehealCounts run(Pass pass, const Scene& s, std::vector<uint8_t>& out, std::vector<uint16_t>& out16) {
    const auto& in = s.original.rgba;
    switch (pass) {
    case tone:
        Inpainter::toneMatch({out, out16, in, kWidth, kHeight, s.mask}, s.holes, {}, {}, Inpainter::levelParams());
        break;
    case level:
        Inpainter::levelMatch({out, out16, in, kWidth, kHeight, s.mask}, s.holes, {}, {std::nullopt, std::nullopt, true,
                              false}, {}, Inpainter::levelParams());
        break;
    case segment:
        Inpainter::segmentMatch({out, out16, in, kWidth, kHeight, s.mask}, s.holes);
        break;
    case grain:
        Inpainter::matchGrainDistribution({out, out16, in, kWidth, kHeight, s.mask}, s.holes, {}, std::nullopt, false, Inpainter::grainParams());
        break;
    case chroma:
        Inpainter::matchChromaToTone({out, out16, in, kWidth, kHeight, s.mask}, s.holes, {}, std::nullopt, Inpainter::grainParams());
        break;
    case guided:
        Inpainter::guidedTone({out, out16, in, kWidth, kHeight, s.mask}, Inpainter::levelParams());
        break;
    case post2x:
        Inpainter::postPassOver2xFills(s.dustPixels, {out, out16, in, kWidth, kHeight, s.mask}, std::nullopt, Inpainter::resolvedParams());
        break;
    case reheal:
        return Inpainter::sectionRehealInPlace(out, out16, {in, std::span<const uint16_t>(s.original.rgba16), kWidth,
                                               kHeight, s.mask, nullptr, {}, std::nullopt}, {}, nullptr, Inpainter::sharedParams());
    case passCount:
        break;
    }
    return {};
}

void BM_MatchPass(benchmark::State& state) {
    const Pass pass = Pass(state.range(0));
    state.SetLabel(kNames[pass]);
    setenv("QUENBY_CHROMA_TONE", "1", 1);  // off by default: measured here anyway
    const Scene& s = scene();
    Dispatch::ParallelismLimit limit(size_t(state.range(1)));
    Inpainter::RehealCounts counts;
    double cpu = 0, faults = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out = s.first.rgba;
        std::vector<uint16_t> out16 = s.first.rgba16;
        const auto t = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds(), faults0 = processMinorFaults();
        counts = run(pass, s, out, out16);
        cpu = processCpuSeconds() - cpu0;
        faults = processMinorFaults() - faults0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cpu_s"] = cpu;
    state.counters["faults"] = faults;
    state.counters["marks"] = double(s.holes.boxes.size());
    state.counters["px"] = double(s.holes.indices.size());
    if (pass == reheal) {
        state.counters["long"] = double(counts.marks);
        state.counters["sections"] = double(counts.sections);
    }
    setScanRate(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_MatchPass)
    ->ArgsProduct({{tone, level, segment, grain, chroma, guided, post2x, reheal},
                   {1, int64_t(std::thread::hardware_concurrency())}})
    ->ArgNames({"pass", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
