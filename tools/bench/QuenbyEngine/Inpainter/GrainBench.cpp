// Re-grain cost follows the filled area: the same mark on pictures of growing size should cost
// the same, and many marks cost about the sum of single ones.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

#include "QuenbyEngine/Inpainter/Stages.h"

namespace {

struct Scan {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    BoolMask mask;
    PixelList indices;
};

// Grey film with grain 6 and `marks` discs of radius 12 spread over the picture.
const Scan& scan(int width, int height, int marks) {
    static std::map<std::tuple<int, int, int>, Scan> made;
    auto [found, fresh] = made.try_emplace({width, height, marks});
    Scan& s = found->second;
    if (!fresh) return s;
    s.width = width, s.height = height;
    s.rgba.assign(size_t(width) * height * 4, 255);
    Inpainter::SeededRNG rng(1);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const auto v = uint8_t(std::clamp(std::lround(120 + 6 * Inpainter::gaussian(rng)), 0L, 255L));
        s.rgba[4 * i] = s.rgba[4 * i + 1] = s.rgba[4 * i + 2] = v;
    }
    s.mask.assign(size_t(width) * height, 0);
    const int columns = int(std::ceil(std::sqrt(double(marks))));
    for (int k = 0; k < marks; ++k) {
        const int cx = (k % columns + 1) * width / (columns + 1), cy = (k / columns + 1) * height / (columns + 1);
        for (int y = cy - 12; y <= cy + 12; ++y)
            for (int x = cx - 12; x <= cx + 12; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 144) s.mask[size_t(y) * width + x] = 1;
    }
    for (size_t i = 0; i < s.mask.size(); ++i)
        if (s.mask[i]) s.indices.push_back(PixelIndex(i));
    Inpainter::grainRhoTable(Inpainter::GrainParams{}.robustRho);  // built once per process, outside the timing
    return s;
}

void report(benchmark::State& state, const Scan& s, int marks) {
    state.counters["marks"] = marks;
    state.counters["s_per_mark"] = benchmark::Counter(
        double(marks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["filled_px"] = double(s.indices.size());
}

// One network fill of `marks` marks on a width x height picture.
void BM_NetworkRegrain(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1)), marks = int(state.range(2));
    const Scan& s = scan(width, height, marks);
    std::vector<uint8_t> into = s.rgba;
    for (auto _ : state) {
        Inpainter::regrain({into, {}, s.rgba, width, height, s.mask}, s.indices, std::nullopt, Inpainter::grainParams(), Inpainter::cloneParams());
        benchmark::DoNotOptimize(into.data());
    }
    report(state, s, marks);
}
BENCHMARK(BM_NetworkRegrain)->Args({1000, 1000, 1})->Args({6000, 4000, 1})->Args({6000, 4000, 200})
    ->Unit(benchmark::kMillisecond);

// The diffusion fill with its grain stage.
void BM_DiffusionFillWithGrain(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1)), marks = int(state.range(2));
    const Scan& s = scan(width, height, marks);
    std::vector<uint8_t> into = s.rgba;
    for (auto _ : state) {
        Inpainter::diffusionFill({into, {}, s.rgba, width, height, s.mask}, s.indices, 400, std::nullopt, nullptr,
                                 nullptr, {}, Inpainter::resolvedParams());
        benchmark::DoNotOptimize(into.data());
    }
    report(state, s, marks);
}
BENCHMARK(BM_DiffusionFillWithGrain)->Args({1000, 1000, 1})->Args({6000, 4000, 1})->Args({6000, 4000, 200})
    ->Unit(benchmark::kMillisecond);

// The re-grain of one refined window.
void BM_TVRegrain(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const Scan& s = scan(width, height, 1);
    const int cx = width / 2, cy = height / 2, pad = 16, pw = 25 + 2 * pad;
    std::vector<double> patch(size_t(pw) * pw * 3, 120.0);
    std::vector<uint8_t> hole(size_t(pw) * pw);
    for (int y = 0; y < pw; ++y)
        for (int x = 0; x < pw; ++x) hole[size_t(y) * pw + x] = s.mask[size_t(cy - 12 - pad + y) * width + cx - 12 - pad + x];
    for (auto _ : state) {
        std::vector<double> work = patch;
        Inpainter::tvRegrain(work, s.rgba, width, height, {cx - 12 - pad, cy - 12 - pad, pw, pw}, hole, Inpainter::grainParams());
        benchmark::DoNotOptimize(work.data());
    }
    report(state, s, 1);
}
BENCHMARK(BM_TVRegrain)->Args({1000, 1000})->Args({6000, 4000})->Unit(benchmark::kMillisecond);

// Both grain measures around one long diagonal hair (a crop of some 2,600 x 2,400) on a 6000 x 4000
// picture: the means and medians of a ring of millions of pixels.
void BM_GrainSigmasOfALongHair(benchmark::State& state) {
    static const Scan s = [] {
        Scan hair = scan(6000, 4000, 0);
        for (int t = 0; t < 2400; ++t)
            for (int d = 0; d < 3; ++d) hair.mask[size_t(900 + t) * 6000 + 1000 + t + d] = 1;
        for (size_t i = 0; i < hair.mask.size(); ++i)
            if (hair.mask[i]) hair.indices.push_back(PixelIndex(i));
        return hair;
    }();
    const Inpainter::Slot slot(s.indices);
    for (auto _ : state) {
        const Inpainter::GrainSigmas both =
            Inpainter::grainSigmasPerPixel(s.rgba, s.width, s.height, s.mask, s.indices, slot, Inpainter::grainParams());
        benchmark::DoNotOptimize(both.fine.data());
    }
}
BENCHMARK(BM_GrainSigmasOfALongHair)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four million seeded Gaussian samples, as a large mark's correlated grain draws them.
void BM_SeededGaussians(benchmark::State& state) {
    FloatPlane out(size_t(4) << 20);
    for (auto _ : state) {
        Inpainter::SeededRNG rng(7);
        Inpainter::gaussians(out, rng, 6.2831855f);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SeededGaussians)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
