// Steps a section of the re-heal of long marks runs on its 512 px crop, one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MembraneRows.h"

namespace {

constexpr int kSide = 512;

// A bright hair across grainy film, as a section of a long mark sees it in its crop; its mask,
// and a repair of it that leaves the film's grain.
struct Hair {
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(4 * kSide * kSide));
    BoolMask mask = BoolMask(size_t(kSide * kSide), 0);
    std::vector<Inpainter::BrushPatch> repair;
    Inpainter::Box box{185, 185, 325, 325, 141 * 3};
    Hair() {
        std::mt19937 random(7);
        std::normal_distribution<double> grain(0, 6);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double d = std::fabs(double(y - x) / std::sqrt(2.0));
                const double v = 120 + grain(random) + (d < 1.5 ? 90 : 0);
                for (int c = 0; c < 3; ++c)
                    rgba[size_t(4 * (y * kSide + x) + c)] = uint8_t(std::clamp(v + c, 0.0, 255.0));
                rgba[size_t(4 * (y * kSide + x) + 3)] = 255;
                if (d < 2.5) {
                    mask[size_t(y * kSide + x)] = 1;
                    const auto v = uint8_t(std::clamp(120 + grain(random), 0.0, 255.0));
                    repair.push_back({PixelIndex(y * kSide + x), {v, v, v}});
                }
            }
    }
};

const Hair& hair() {
    static const Hair h;
    return h;
}

// The ridge core of one section's mark: the window median and the two-scale line filter.
void BM_RidgeCore(benchmark::State& state) {
    const Hair& h = hair();
    for (auto _ : state) {
        auto core = Inpainter::ridgeCore(h.rgba, kSide, kSide, h.box, [](PixelIndex) { return true; });
        benchmark::DoNotOptimize(core);
    }
}
BENCHMARK(BM_RidgeCore)->Unit(benchmark::kMillisecond);

// The 7 x 7 window median of the luma of that window alone.
void BM_MedianPlane(benchmark::State& state) {
    const Hair& h = hair();
    const int side = 165;
    std::vector<double> luma(size_t(side * side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            luma[size_t(y * side + x)] = Inpainter::luma(h.rgba, int64_t(y + 173) * kSide + x + 173);
    for (auto _ : state) benchmark::DoNotOptimize(Imaging::medianPlane(luma, side, side, 3));
}
BENCHMARK(BM_MedianPlane)->Unit(benchmark::kMillisecond);

// The speck test of a section's answer: the film's speck depths over the crop and the answer's.
void BM_BrushSpecks(benchmark::State& state) {
    const Hair& h = hair();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Inpainter::brushSpecks({kSide, kSide, h.mask, h.rgba, h.rgba, h.repair}, 0, 0, kSide, kSide));
}
BENCHMARK(BM_BrushSpecks)->Unit(benchmark::kMillisecond);

// The edge test of the section's route: the film ring 2 px about the hair, its spread and tone groups.
void BM_StraddlesEdge(benchmark::State& state) {
    const Hair& h = hair();
    for (auto _ : state) benchmark::DoNotOptimize(Inpainter::straddlesEdge(h.rgba, kSide, kSide, h.mask, h.box, true));
}
BENCHMARK(BM_StraddlesEdge)->Unit(benchmark::kMicrosecond);

// The city-block distance from the hair over its mark's window grown by 16, as the veil test takes it.
void BM_CityBlockDistance(benchmark::State& state) {
    const Hair& h = hair();
    const int side = 173, from = 169;
    std::vector<uint8_t> seeds(size_t(side * side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) seeds[size_t(y * side + x)] = h.mask[size_t((y + from) * kSide + x + from)];
    for (auto _ : state) benchmark::DoNotOptimize(Imaging::cityBlockDistance(seeds, side, side, 10));
}
BENCHMARK(BM_CityBlockDistance)->Unit(benchmark::kMicrosecond);

// The film's level and spread around the section's mark, as the fibre test takes them.
void BM_FilmLevel(benchmark::State& state) {
    const Hair& h = hair();
    for (auto _ : state) benchmark::DoNotOptimize(Inpainter::filmLevel(h.rgba, kSide, kSide, h.mask, h.box, 8));
}
BENCHMARK(BM_FilmLevel)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The membrane's equations of a section's hair: a band 5 px wide and 140 long on a slant, its
// seam values the film's grain.
std::vector<Inpainter::MembraneRow> hairMembrane() {
    auto inside = [](int x, int y) { return x >= 10 && x < 150 && std::abs(y - 12 - x / 8) <= 2; };
    std::mt19937 random(3);
    std::normal_distribution<float> grain(0, 6);
    return membraneRows(160, 40, inside, [&]() -> std::optional<float> { return 10 + grain(random); });
}

// The membrane's relaxation over a section's hair, from a flat start.
void BM_MembraneRelax(benchmark::State& state) {
    const std::vector<Inpainter::MembraneRow> rows = hairMembrane();
    for (auto _ : state) {
        std::vector<float> u(rows.size(), 10.0f);
        Inpainter::relaxMembrane(rows, u);
        benchmark::DoNotOptimize(u.data());
    }
}
BENCHMARK(BM_MembraneRelax)->Unit(benchmark::kMicrosecond);

}  // namespace
