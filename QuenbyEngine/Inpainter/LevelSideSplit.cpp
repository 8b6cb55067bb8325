// The side split of the level match: a thin mark along a tonal edge has dark film on one side and
// light film on the other, so each crop pixel is put on a side by the median background there and
// each side gets its own film and fill levels.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/LevelMatchParts.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace LevelMatchParts {

namespace {

constexpr int64_t kSoftMinLength = 300;  // px along a mark's longer side for the soft-edge test

// One 4-connected breadth-first step over a cw x ch crop: `claim(from, to)` is asked for each
// neighbour of the wave inside the crop, and those it takes make the next wave.
template <typename Claim>
void growWave(std::vector<int64_t>& wave, std::vector<int64_t>& next, int64_t cw, int64_t ch, Claim&& claim) {
    next.clear();
    for (int64_t k : wave) {
        const int64_t x = k % cw, y = k / cw;
        const int64_t around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : around) {
            if (q[0] < 0 || q[1] < 0 || q[0] >= cw || q[1] >= ch) continue;
            const size_t i = size_t(q[1] * cw + q[0]);
            if (claim(size_t(k), i)) next.push_back(int64_t(i));
        }
    }
    std::swap(wave, next);
}

// The city-block distance of every crop pixel from the crop's holes, up to `reach` (`reach` + 1
// beyond it).
std::vector<uint8_t> holeDistance(const Crop& crop, uint8_t reach) {
    std::vector<uint8_t> holes(crop.size(), 0);
    for (size_t k = 0; k < crop.size(); ++k) holes[k] = crop.isHole(k) ? 1 : 0;
    return Imaging::cityBlockDistance(holes, crop.cw, crop.ch, uint8_t(reach + 1));
}

// The targets where either side's film, at the mark's rim, has already left its own level toward
// the other side's: a soft edge whose ramp crosses the mark, not a step inside it. The film is
// banded by its 4-connected distance from the mark (1-2 px: the rim, 3-5 px: beyond it), and
// each side's bands are compared within the side's radius-12 window.
void markSoftEdges(const Crop& crop, std::span<const float> background, std::span<const size_t> at, double share,
                   Sides& sides) {
    const std::vector<uint8_t> dist = holeDistance(crop, 5);
    const double mid = sides.mid;
    // A side's film at the rim (1-2 px) and beyond it (3-5 px), each summed and counted.
    const auto bands = [&](bool dark) {
        return planesOf<4>(crop, [&crop, &dist, background, mid, dark](size_t k, int64_t, int64_t) {
            if (!crop.isFilm(k) || (mid > double(background[k])) != dark) return std::array<double, 4>{};
            if (dist[k] >= 1 && dist[k] <= 2) return std::array<double, 4>{crop.grey(k), 1.0, 0.0, 0.0};
            if (dist[k] >= 3 && dist[k] <= 5) return std::array<double, 4>{0.0, 0.0, crop.grey(k), 1.0};
            return std::array<double, 4>{};
        });
    };
    const auto sums = sumsAt(crop, at, 12, {bands(true), bands(false)});
    for (size_t j = 0; j < at.size(); ++j) {
        if (at[j] >= crop.size() || sides.darkFilmCount[j] < 12 || sides.lightFilmCount[j] < 12) continue;
        const double step = sides.lightFilm[j] / sides.lightFilmCount[j] - sides.darkFilm[j] / sides.darkFilmCount[j];
        if (!(step > 0)) continue;
        double toward = 0;  // how far a side's rim has moved toward the other side's tone
        if (sums[1][j] >= 4 && sums[3][j] >= 4) toward = std::max(toward, sums[0][j] / sums[1][j] - sums[2][j] / sums[3][j]);
        if (sums[5][j] >= 4 && sums[7][j] >= 4) toward = std::max(toward, sums[6][j] / sums[7][j] - sums[4][j] / sums[5][j]);
        sides.soft[j] = toward > share * step ? 1 : 0;
    }
}

// Whether each side's film, as `background` and `mid` split it, steps from the mark's rim (1-2 px
// from the crop's holes) to the film 3-8 px out by at least half `step`, of its sign; a side with
// under 20 rim or 40 outer pixels is not judged, and at least one side must be.
bool haloOnBothSides(const Crop& crop, std::span<const float> background, double mid, double step) {
    const std::vector<uint8_t> dist = holeDistance(crop, 8);
    double sum[2][2] = {{0, 0}, {0, 0}}, n[2][2] = {{0, 0}, {0, 0}};  // [dark][outer]
    for (size_t k = 0; k < crop.size(); ++k) {
        if (!crop.isFilm(k) || dist[k] < 1 || dist[k] > 8) continue;
        const int dark = mid > double(background[k]) ? 1 : 0, outer = dist[k] > 2 ? 1 : 0;
        sum[dark][outer] += crop.grey(k);
        n[dark][outer] += 1;
    }
    int judged = 0;
    for (int dark = 0; dark < 2; ++dark) {
        if (n[dark][0] < 20 || n[dark][1] < 40) continue;
        ++judged;
        const double own = sum[dark][1] / n[dark][1] - sum[dark][0] / n[dark][0];
        if (!(own * step > 0 && std::fabs(own) >= 0.5 * std::fabs(step))) return false;
    }
    return judged > 0;
}

}  // namespace

Sides splitSides(const Crop& crop, std::span<const uint8_t> rgba, int width, int64_t count, int64_t thickness,
                 bool allowed, const SideSwitches& sw, std::span<const size_t> at, MatchSupport::Notes& notes,
                 const HaloCrop& halo) {
    using InpaintSupport::format;
    Sides sides;
    const int64_t thick = std::max<int64_t>(thickness, 1);
    if (sw.trace && count >= 400)
        notes.trace("side: candidate area=" + std::to_string(count) + " thick=" + std::to_string(thick) + "\n");
    if (!allowed || sw.off || thickness > 20) return sides;
    const GreyCounts film = countedInBands(crop.ch, crop.size(), [&crop](int64_t y0, int64_t y1, GreyCounts& counts) {
        for (size_t k = size_t(y0 * crop.cw); k < size_t(y1 * crop.cw); ++k)
            if (crop.isFilm(k)) ++counts[crop.grey3[k]];
    });
    size_t n = 0;
    for (int64_t c : film) n += size_t(c);
    if (n < 51) return sides;
    // Two ranks of the film, off its counts: a long hair's crop holds millions of film pixels.
    const auto grey = [](double v) { return v; };
    const double p5 = atRankOf(film, int64_t(n * 5 / 100), grey), p95 = atRankOf(film, int64_t(n * 95 / 100), grey);
    const double spread = p95 - p5;
    if (sw.trace)
        notes.trace("side: comp area=" + std::to_string(count) + " thick=" + std::to_string(thick) + " p15=" +
                    std::to_string(int64_t(p5)) + " p85=" + std::to_string(int64_t(p95)) +
                    " engage=" + (spread > 40 ? "true" : "false") + "\n");
    if (sw.trace && spread > 40) {
        const double lo = p5 + spread / 4, hi = p95 - spread / 4;
        int64_t middle = 0;
        for (size_t g = 0; g < film.size(); ++g) {
            const double v = double(g) / 3.0;
            if (v > lo && v < hi) middle += film[g];
        }
        notes.trace("side: span " + std::to_string(int64_t(spread)) + " middle " + std::to_string(middle) + " of " +
                    std::to_string(n) + " engage=" + (spread > sw.span ? "true" : "false") + "\n");
    }
    if (!(spread > sw.span)) return sides;
    sides.mid = (p5 + p95) / 2;

    const int64_t cw = crop.cw, ch = crop.ch;
    FloatPlane lum(crop.size());
    for (int64_t ly = 0; ly < ch; ++ly)
        for (int64_t lx = 0; lx < cw; ++lx) {
            const uint8_t* p = rgba.data() + 4 * ((crop.top + ly) * width + crop.left + lx);
            lum[size_t(ly * cw + lx)] = 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
        }
    const int64_t radius = thickness > 8 ? 25 : std::max<int64_t>(9, 2 * thick + 3);
    FloatPlane background = Imaging::medianBackground(lum, cw, ch, radius);
    lum = FloatPlane();

    if (sw.filmOnly) {
        // Every pixel takes the film value of the nearest film pixel, breadth first from all film.
        std::vector<float> label(crop.size(), -1.0f);
        std::vector<int64_t> wave, next;
        for (size_t k = 0; k < crop.size(); ++k)
            if (crop.isFilm(k)) {
                label[k] = float(crop.film(k));
                wave.push_back(int64_t(k));
            }
        while (!wave.empty())
            growWave(wave, next, cw, ch, [&label](size_t from, size_t i) {
                if (label[i] >= 0) return false;
                label[i] = label[from];
                return true;
            });
        for (size_t k = 0; k < crop.size(); ++k)
            if (label[k] >= 0) background[k] = label[k];
        if (halo.crop && haloOnBothSides(crop, background, sides.mid, halo.step)) {
            if (sw.trace) notes.trace("side: halo on both sides, split on the film without it\n");
            return splitSides(*halo.crop, rgba, width, count, thickness, allowed, sw, at, notes);
        }
        if (sw.trace) {
            int64_t dark = 0, holes = 0;
            for (size_t k = 0; k < crop.size(); ++k) {
                if (crop.isFilm(k)) continue;
                ++holes;
                dark += double(background[k]) < sides.mid;
            }
            notes.trace(format("side: nearest-film hole dark %d of %d\n", int(dark), int(holes)));
        }
    }

    // Each side's film and fill, and their counts, summed straight from the crop.
    const double mid = sides.mid;
    const auto side = [&](bool film) {
        return planesOf<4>(crop, [&crop, &background, mid, film](size_t k, int64_t, int64_t) {
            if (!(film ? crop.isFilm(k) : crop.isHole(k))) return std::array<double, 4>{};
            if (mid > double(background[k])) return std::array<double, 4>{crop.grey(k), 1.0, 0.0, 0.0};
            return std::array<double, 4>{0.0, 0.0, crop.grey(k), 1.0};
        });
    };
    auto sums = sumsAt(crop, at, 12, {side(true), side(false)});
    sides.darkFilm = std::move(sums[0]);
    sides.darkFilmCount = std::move(sums[1]);
    sides.lightFilm = std::move(sums[2]);
    sides.lightFilmCount = std::move(sums[3]);
    sides.darkFill = std::move(sums[4]);
    sides.darkHoleCount = std::move(sums[5]);
    sides.lightFill = std::move(sums[6]);
    sides.lightHoleCount = std::move(sums[7]);
    sides.dark.resize(at.size(), 0);
    for (size_t j = 0; j < at.size(); ++j)
        if (at[j] < crop.size()) sides.dark[j] = mid > double(background[at[j]]) ? 1 : 0;
    sides.soft.assign(at.size(), 0);
    // Long lines only: around a short mark the windows reach its ends, where picture texture beside
    // the mark reads as a soft edge.
    if (sw.softShare > 0 && count / thick >= kSoftMinLength) markSoftEdges(crop, background, at, sw.softShare, sides);
    return sides;
}

}  // namespace LevelMatchParts
