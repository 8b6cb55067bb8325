#pragma once

// The crop planes of the level match and its side split, shared by their two sources. Not part
// of the `Inpainter` interface.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"

namespace LevelMatchParts {

// One mark's crop (its box grown by 10, clipped): at hole pixels the fill's grey (from the picture
// being repaired) and a hole flag, at film pixels the film's grey, a film flag and its square.
// A pixel dropped by the ring trust has all five at 0. Held as three times the grey (the sum of
// R, G and B) and the pixel's kind, 3 bytes a pixel: a long mark's crop runs to megapixels.
struct Crop {
    enum Kind : uint8_t { dropped = 0, holePixel = 1, filmPixel = 2 };
    int64_t left = 0;
    int64_t top = 0;
    int64_t cw = 0;
    int64_t ch = 0;
    std::vector<uint16_t> grey3;
    std::vector<uint8_t> kind;
    size_t size() const { return size_t(cw * ch); }
    bool isHole(size_t k) const { return kind[k] == holePixel; }
    bool isFilm(size_t k) const { return kind[k] == filmPixel; }
    // The grey as MatchSupport::grey gives it: the sum of three whole values is exact in double.
    double grey(size_t k) const { return double(grey3[k]) / 3.0; }
    double fill(size_t k) const { return isHole(k) ? grey(k) : 0.0; }
    double film(size_t k) const { return isFilm(k) ? grey(k) : 0.0; }
    double filmFlag(size_t k) const { return isFilm(k) ? 1.0 : 0.0; }
    double filmSquare(size_t k) const {
        const double v = film(k);
        return v * v;
    }
};

// How many film pixels of a set hold each grey: the greys are thirds of the whole numbers 0..765,
// so the set's order statistics are read off the counts, the same values a selection over the
// list of greys gives.
using GreyCounts = std::array<int64_t, 766>;

// The value at 0-based `rank` (below the count) of the set's values f(grey) in ascending order.
template <typename F>
double atRankOf(const GreyCounts& counts, int64_t rank, const F& f) {
    std::vector<std::pair<double, int64_t>> counted;
    for (size_t g = 0; g < counts.size(); ++g)
        if (counts[g] > 0) counted.emplace_back(f(double(g) / 3.0), counts[g]);
    return OrderStatistics::atRankOfCounted(counted, rank);
}

// Counts made in bands of 0 .. size - 1 side by side, count(b0, b1, counts) adding band b0 .. b1 - 1's
// into its own, then summed (whole numbers: the bands' counts add up exactly). `cells` is the work.
template <typename Count>
GreyCounts countedInBands(int64_t size, size_t cells, const Count& count) {
    const std::vector<std::pair<int, int>> parts = Dispatch::bands(int(size), 1);
    std::vector<GreyCounts> partial(parts.size(), GreyCounts{});
    Dispatch::concurrentPerform(parts.size(), Dispatch::Cost::each(cells, 1.0),
                                [&](size_t b) { count(int64_t(parts[b].first), int64_t(parts[b].second), partial[b]); });
    GreyCounts counts{};
    for (const GreyCounts& part : partial)
        for (size_t g = 0; g < counts.size(); ++g) counts[g] += part[g];
    return counts;
}

// The side split's settings, from the level record (`LevelParams`).
struct SideSwitches {
    bool off = false;         // no side split
    double span = 80;         // least film spread between the sides
    // A hole pixel takes its side from the nearest film: the median of the picture there holds the
    // mark itself, so a dark hair on light film put its own pixels on the dark side.
    bool filmOnly = true;
    // A side whose film already runs toward the other side's tone at the mark's rim (its film 1-2
    // px from the mark differs from that 3-5 px out, toward the other side, by more than this
    // share of the step between the sides) is a soft edge: the fill's ramp is the picture there,
    // and a side level would lift one side into a column. 0: no such test.
    double softShare = 0.15;
    bool trace = false;
};

// Crop planes given a row at a time, several at once: rows(y, values) fills the crop's width of
// values of each of the `planes` planes, plane after plane.
using Rows = std::function<void(int64_t, std::span<double>)>;
struct Planes {
    int64_t planes = 1;
    Rows rows;
};

// The N planes values(k, x, y) (an array, one value a plane) at crop index k = y cw + x, a row at
// a time: one pass over the crop makes them all.
template <size_t N, typename Values>
Planes planesOf(const Crop& crop, Values values) {
    return {int64_t(N), [cw = crop.cw, values](int64_t y, std::span<double> out) {
                const size_t k0 = size_t(y * cw);
                for (int64_t x = 0; x < cw; ++x) {
                    const std::array<double, N> v = values(k0 + size_t(x), x, y);
                    for (size_t i = 0; i < N; ++i) out[i * size_t(cw) + size_t(x)] = v[i];
                }
            }};
}

// Planes of flags (0 or 1), several at once: rows(y, x0, x1, flags) fills columns x0 .. x1 - 1 of
// row y of each of the `flags` flags, flag after flag (x1 - x0 values each). With `moments`, each
// flag also brings the planes x, y, x^2, y^2 and xy (crop coordinates) where it is set.
using FlagRows = std::function<void(int64_t, int64_t, int64_t, std::span<uint8_t>)>;
struct Flags {
    int64_t flags = 1;
    bool moments = false;
    FlagRows rows;
};

// The window sums at `radius` of each plane of `groups` (group after group, plane after plane),
// at the crop indices `at` (those past the crop answer 0), bit for bit as Imaging::boxSum gives
// them but without a crop-sized plane; a group's planes in one sweep down the crop, the groups
// side by side on large crops. Then those of each flag group: for each flag its count and, with
// moments, its sums of x, y, x^2, y^2 and xy. These whole numbers are exact in any order, so they
// are made only in the columns the targets' windows read, and are still boxSum's to the bit.
std::vector<std::vector<double>> sumsAt(const Crop& crop, std::span<const size_t> at, int64_t radius,
                                        const std::vector<Planes>& groups, const std::vector<Flags>& flagGroups = {});

// The dark and light sides of a thin mark on a tonal edge: `mid` divides them (-1: no split);
// a crop pixel is on the dark side when mid > background there. The sums are radius-12 window
// sums of each side's film and fill, and `dark` the side, each at the targets' crop indices.
struct Sides {
    double mid = -1;
    std::vector<uint8_t> dark;
    std::vector<double> darkFilm, darkFilmCount, lightFilm, lightFilmCount;
    std::vector<double> darkFill, darkHoleCount, lightFill, lightHoleCount;
    std::vector<uint8_t> soft;  // at the target, the edge is soft (SideSwitches::softShare): no side level
};

// The crop with a mark's halo taken off its film (`Inpainter::boundaryHalo`), and that step in grey.
struct HaloCrop {
    const Crop* crop = nullptr;
    double step = 0;
};

// `count` is the mark's pixel count, `thickness` its pixels over its longer box side; `allowed`
// is the caller's side-split flag (the candidate trace is written either way); `at` the targets'
// crop indices. With `halo`, the sides are split on the halo's crop where each side's own film
// steps from the mark's rim (1-2 px) outward (3-8 px) by at least half the halo's step, of its
// sign: a halo runs round the mark on both sides, while a mark on a tonal edge (a dot on a
// lattice's bar) passes for one by the ring's mean step alone.
Sides splitSides(const Crop& crop, std::span<const uint8_t> rgba, int width, int64_t count, int64_t thickness,
                 bool allowed, const SideSwitches& switches, std::span<const size_t> at, MatchSupport::Notes& notes,
                 const HaloCrop& halo = {});

}  // namespace LevelMatchParts
