// The clone fills on a grainy, textured 6000 x 4000 scan with 200 textured marks (dust 3 to 30
// px across and short hairs): the whole repair and the clone stages on their own, reported per
// mark; and the donor search on its own, once on the same marks in pictures of 1.5 and 24
// megapixels (its cost must follow the marks, not the picture), once on marks of growing size.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <cmath>
#include <random>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "RepairBench.h"
#include "SyntheticMarks.h"

namespace {

using RepairBench::holesOf;
using RepairBench::IdleModel;
using RepairBench::ms;

constexpr int kWidth = 6000, kHeight = 4000;

// Film: a fine texture (periods of about 7 and 9 px) under grain, the marks painted in dark.
std::vector<uint8_t> textured(int width, int height, const BoolMask& mask) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    Dispatch::forEachBand(height, 64, [&](int y0, int y1) {
        std::mt19937 rng(uint32_t(y0) * 104729u + 3);
        std::normal_distribution<double> grain(0, 4);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x) {
                const double v = 110 + 40.0 * x / width + 6 * std::sin(x * 0.9) * std::sin(y * 0.7) + grain(rng);
                const size_t i = (size_t(y) * width + size_t(x)) * 4;
                const bool marked = mask[size_t(y) * width + size_t(x)] != 0;
                for (int c = 0; c < 3; ++c)
                    rgba[i + size_t(c)] = marked ? 25 : uint8_t(std::lround(std::clamp(v + 3 * (c - 1), 0.0, 255.0)));
                rgba[i + 3] = 255;
            }
    });
    return rgba;
}

// 160 dust discs 3 to 30 px across and 40 hairs 40 to 200 px long, 2 px wide, in the first
// `width` x `height` of a picture `stride` pixels wide.
BoolMask marks(int width, int height, int stride, int rows) {
    BoolMask mask(size_t(stride) * rows, 0);
    SyntheticMarks::Recipe recipe;
    recipe.seed = 77;
    recipe.margin = 80;
    recipe.dust = 160;
    recipe.dustMin = 3;
    recipe.dustMax = 30;
    recipe.hairs = 40;
    recipe.hairMin = 40;
    recipe.hairMax = 200;
    recipe.turn = 0.05;
    SyntheticMarks::paint(mask, width, height, stride, recipe);
    return mask;
}

// The whole repair, on one thread and on all.
void BM_CloneRepair(benchmark::State& state) {
    const BoolMask mask = marks(kWidth, kHeight, kWidth, kHeight);
    const std::vector<uint8_t> rgba = textured(kWidth, kHeight, mask);
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    Inpainter::Options o;
    o.lama = std::make_shared<IdleModel>();
    o.params = Inpainter::sharedParams();
    size_t cloned = 0;
    Inpainter::RunStats stats;
    o.clonedOut = [&](const Inpainter::PixelSet& set) { cloned = set.size(); };
    double elapsed = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        auto result = Inpainter::inpaint(rgba, std::nullopt, kWidth, kHeight, mask, o);
        elapsed = ms(std::chrono::steady_clock::now() - t);
        if (!result) state.SkipWithError("repair answered nothing");
        else stats = result->stats;
        benchmark::DoNotOptimize(result);
    }
    state.counters["marks"] = double(stats.marks);
    state.counters["cloned_px"] = double(cloned);
    state.counters["ms_per_mark"] = elapsed / double(std::max<int64_t>(1, stats.marks));
}
BENCHMARK(BM_CloneRepair)
    ->Apply(RepairBench::oneAndAllThreads);

// The clone stages alone, as the core runs them: donor search, membrane clone, skirt clone of
// the thin marks left, plane matching of both.
void BM_CloneStages(benchmark::State& state) {
    const BoolMask mask = marks(kWidth, kHeight, kWidth, kHeight);
    const std::vector<uint8_t> rgba = textured(kWidth, kHeight, mask);
    const Inpainter::Holes holes = holesOf(mask, kWidth);
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    double donorMs = 0, membraneMs = 0, skirtMs = 0, planeMs = 0;
    size_t membraneMarks = 0, skirtMarks = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out = rgba;
        auto t = std::chrono::steady_clock::now();
        const auto offsets = Inpainter::donorOffsets(rgba, kWidth, kHeight, mask, holes.boxes, 0, false, Inpainter::cloneParams());
        donorMs = ms(std::chrono::steady_clock::now() - t);
        benchmark::DoNotOptimize(offsets.data());

        t = std::chrono::steady_clock::now();
        const PixelList cloned = Inpainter::membraneClone({out, {}, rgba, kWidth, kHeight, mask}, holes, {}, {}, 0, Inpainter::cloneParams());
        membraneMs = ms(std::chrono::steady_clock::now() - t);
        Inpainter::MarkSet done, thin;
        for (PixelIndex p : cloned) done.insert(holes.componentOf[size_t(holes.slot.find(p))]);
        for (size_t c = 0; c < holes.boxes.size(); ++c) {
            const Inpainter::Box& b = holes.boxes[c];
            if (!done.count(int32_t(c)) && double(b.area) / double(std::max(b.width(), b.height())) <= 22)
                thin.insert(int32_t(c));
        }
        t = std::chrono::steady_clock::now();
        Inpainter::LazyBoxBlur low(rgba, kWidth, kHeight, 16, Inpainter::cloneParams().fullBlur);
        const Inpainter::SkirtFill skirt =
            Inpainter::cloneSkirtFill({out, {}, rgba, kWidth, kHeight, mask}, holes, thin, low, 0, Inpainter::cloneParams());
        skirtMs = ms(std::chrono::steady_clock::now() - t);

        t = std::chrono::steady_clock::now();
        std::map<int32_t, PixelList> groups;
        for (PixelIndex p : cloned) groups[holes.componentOf[size_t(holes.slot.find(p))]].push_back(p);
        std::vector<PixelList> patches;
        for (auto& [c, g] : groups) patches.push_back(std::move(g));
        Inpainter::planeMatchCloned({out, {}, rgba, kWidth, kHeight, mask}, patches, "membrane", Inpainter::cloneParams());
        std::vector<PixelList> footprints;
        for (const auto& [c, f] : skirt.footprints) footprints.push_back(f);
        Inpainter::planeMatchCloned({out, {}, rgba, kWidth, kHeight, mask}, footprints, "skirt", Inpainter::cloneParams());
        planeMs = ms(std::chrono::steady_clock::now() - t);
        membraneMarks = done.size();
        skirtMarks = skirt.footprints.size();
        benchmark::DoNotOptimize(out.data());
    }
    const double n = double(holes.boxes.size());
    state.counters["marks"] = n;
    state.counters["membrane_marks"] = double(membraneMarks);
    state.counters["skirt_marks"] = double(skirtMarks);
    state.counters["donor_ms_per_mark"] = donorMs / n;
    state.counters["membrane_ms_per_mark"] = membraneMs / n;
    state.counters["skirt_ms_per_mark"] = skirtMs / std::max(1.0, double(skirtMarks));
    state.counters["plane_ms"] = planeMs;
}
BENCHMARK(BM_CloneStages)
    ->Apply(RepairBench::oneAndAllThreads);

// Runs the donor search of all marks on one thread; answers the microseconds per mark.
double donorSearchUsPerMark(benchmark::State& state, const std::vector<uint8_t>& rgba, int width, int height,
                            const BoolMask& mask, const Inpainter::Holes& holes) {
    Dispatch::ParallelismLimit one(1);
    double total = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        auto offsets = Inpainter::donorOffsets(rgba, width, height, mask, holes.boxes, 0, false, Inpainter::cloneParams());
        total += ms(std::chrono::steady_clock::now() - t);
        benchmark::DoNotOptimize(offsets.data());
    }
    return total * 1e3 / (double(state.iterations()) * double(std::max<size_t>(1, holes.boxes.size())));
}

// The donor search for the same 200 marks (placed in the first 1500 x 1000 pixels) in a picture
// of 1500 x 1000 and one of 6000 x 4000: per mark, the two figures should agree.
void BM_DonorSearchByPicture(benchmark::State& state) {
    const int width = int(state.range(0)), height = width * 2 / 3;
    const BoolMask mask = marks(1500, 1000, width, height);
    const std::vector<uint8_t> rgba = textured(width, height, mask);
    const Inpainter::Holes holes = holesOf(mask, width);
    state.counters["marks"] = double(holes.boxes.size());
    state.counters["us_per_mark"] = donorSearchUsPerMark(state, rgba, width, height, mask, holes);
}
BENCHMARK(BM_DonorSearchByPicture)->Arg(1500)->Arg(6000)->ArgName("width")->Unit(benchmark::kMillisecond);

// The donor search for 200 square marks of one side on the full scan: cost per mark against
// the mark's area.
void BM_DonorSearchByMark(benchmark::State& state) {
    const int side = int(state.range(0));
    BoolMask mask(size_t(kWidth) * kHeight, 0);
    for (int k = 0; k < 200; ++k) {
        const int x0 = 200 + (k % 20) * 280, y0 = 200 + (k / 20) * 360;
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x) mask[size_t(y) * kWidth + size_t(x)] = 1;
    }
    const std::vector<uint8_t> rgba = textured(kWidth, kHeight, mask);
    const Inpainter::Holes holes = holesOf(mask, kWidth);
    const double perMark = donorSearchUsPerMark(state, rgba, kWidth, kHeight, mask, holes);
    state.counters["us_per_mark"] = perMark;
    state.counters["ns_per_mark_px"] = perMark * 1e3 / double(side * side);
}
BENCHMARK(BM_DonorSearchByMark)->Arg(4)->Arg(16)->Arg(64)->ArgName("side")->Unit(benchmark::kMillisecond);

}  // namespace
