// The level match: every pixel of a filled mark moves by the local film level minus the local
// fill level, both measured in windows around it, capped. Film gradients are carried into the
// hole by plane fits (and a quadratic surface for small marks); busy film gets a lower cap, thick
// marks on wide-ranging film drop film unlike their ring, and thin marks on a tonal edge level
// each side on its own.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <type_traits>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"
#include "QuenbyEngine/Inpainter/LevelMatchParts.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace LevelMatchParts {

namespace {

// The targets inside a crop of `n` cells, by cell (those at one cell in list order).
std::vector<size_t> targetsInOrder(std::span<const size_t> at, size_t n) {
    std::vector<size_t> order;
    for (size_t j = 0; j < at.size(); ++j)
        if (at[j] < n) order.push_back(j);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return at[a] < at[b]; });
    return order;
}

// A flag group's window sums at the targets. A row's flags, times 1, x and x^2, are summed along
// it in the columns that target windows read from it; a target's window then adds its rows' sums,
// times 1, y and y^2, in its own column. In whole numbers, which add up exactly in any order.
std::vector<std::vector<double>> flagSumsAt(int64_t cw, int64_t ch, std::span<const size_t> at, int64_t radius,
                                            const Flags& group) {
    const int64_t flags = group.flags, along = group.moments ? 3 : 1, outs = group.moments ? 6 : 1;
    std::vector<std::vector<double>> out(size_t(flags * outs), std::vector<double>(at.size(), 0.0));
    const size_t n = size_t(cw * ch);
    const std::vector<size_t> order = targetsInOrder(at, n);
    if (order.empty() || radius < 0) return out;
    // The target columns lo .. hi - 1 of each output row, and those of the rows within `radius`
    // of each input row: the columns summed along it.
    std::vector<int64_t> lo(size_t(ch), cw), hi(size_t(ch), 0), readLo(size_t(ch), cw), readHi(size_t(ch), 0);
    for (size_t j : order) {
        const int64_t y = int64_t(at[j] / size_t(cw)), x = int64_t(at[j] % size_t(cw));
        lo[size_t(y)] = std::min(lo[size_t(y)], x);
        hi[size_t(y)] = std::max(hi[size_t(y)], x + 1);
    }
    const int64_t first = int64_t(at[order.front()] / size_t(cw)), last = int64_t(at[order.back()] / size_t(cw));
    for (int64_t y = first; y <= last; ++y) {
        if (lo[size_t(y)] >= hi[size_t(y)]) continue;
        for (int64_t r = std::max<int64_t>(y - radius, 0); r <= std::min(y + radius, ch - 1); ++r) {
            readLo[size_t(r)] = std::min(readLo[size_t(r)], lo[size_t(y)]);
            readHi[size_t(r)] = std::max(readHi[size_t(r)], hi[size_t(y)]);
        }
    }
    // The rows a window reads, summed along: flag after flag, 1, x and x^2 after each other.
    // Kept: the window's rows and the one that left it last.
    const int64_t kept = std::min(2 * radius + 2, ch), stride = flags * along * cw;
    std::vector<int64_t> ring(size_t(kept * stride));
    std::vector<uint8_t> row;
    const auto sumAlong = [&](int64_t y) {
        const int64_t x0 = readLo[size_t(y)], x1 = readHi[size_t(y)];
        if (x0 >= x1) return;
        const int64_t from = std::max<int64_t>(x0 - radius, 0), to = std::min(x1 + radius, cw), span = to - from;
        row.assign(size_t(flags * span), 0);
        group.rows(y, from, to, row);
        for (int64_t f = 0; f < flags; ++f) {
            const uint8_t* flag = row.data() + f * span - from;
            int64_t* dst = ring.data() + (y % kept) * stride + f * along * cw;
            const auto run = [&](auto moments) {
                int64_t s0 = 0, s1 = 0, s2 = 0;
                for (int64_t i = -radius; i <= radius; ++i) {
                    const int64_t x = std::clamp<int64_t>(x0 + i, 0, cw - 1), v = flag[x];
                    s0 += v;
                    s1 += v * x;
                    s2 += v * x * x;
                }
                for (int64_t x = x0;; ++x) {
                    dst[x] = s0;
                    if constexpr (decltype(moments)::value) {
                        dst[cw + x] = s1;
                        dst[2 * cw + x] = s2;
                    }
                    if (x + 1 == x1) break;
                    const int64_t in = std::min(x + radius + 1, cw - 1), out = std::max(x - radius, int64_t(0));
                    const int64_t a = flag[in], b = flag[out];
                    s0 += a - b;
                    if constexpr (decltype(moments)::value) {
                        s1 += a * in - b * out;
                        s2 += a * in * in - b * out * out;
                    }
                }
            };
            if (group.moments) run(std::true_type());
            else run(std::false_type());
        }
    };
    // A target's window sum runs on from the one its column had at the row above (adding the row
    // entering the window and taking off the one leaving it), or is made afresh.
    std::vector<int64_t> acc(size_t(flags * outs * cw)), madeFor(size_t(cw), -2);
    int64_t made = std::max<int64_t>(first - radius, 0);
    const auto addRow = [&](int64_t x, int64_t r, int64_t sign) {
        const int64_t* src = ring.data() + (r % kept) * stride;
        for (int64_t f = 0; f < flags; ++f) {
            const int64_t* s = src + f * along * cw;
            int64_t* a = acc.data() + f * outs * cw;
            const int64_t c = sign * s[x];
            a[x] += c;
            if (!group.moments) continue;
            // count, x, y, x^2, y^2, xy
            const int64_t sx = sign * s[cw + x];
            a[cw + x] += sx;
            a[2 * cw + x] += r * c;
            a[3 * cw + x] += sign * s[2 * cw + x];
            a[4 * cw + x] += r * r * c;
            a[5 * cw + x] += r * sx;
        }
    };
    for (size_t j : order) {
        const int64_t y = int64_t(at[j] / size_t(cw)), x = int64_t(at[j] % size_t(cw));
        for (; made <= std::min(y + radius, ch - 1); ++made) sumAlong(made);
        if (madeFor[size_t(x)] == y - 1) {
            addRow(x, std::min(y + radius, ch - 1), 1);
            addRow(x, std::max<int64_t>(y - 1 - radius, 0), -1);
        } else if (madeFor[size_t(x)] != y) {
            for (int64_t p = 0; p < flags * outs; ++p) acc[size_t(p * cw + x)] = 0;
            for (int64_t i = -radius; i <= radius; ++i) addRow(x, std::clamp<int64_t>(y + i, 0, ch - 1), 1);
        }
        madeFor[size_t(x)] = y;
        for (size_t p = 0; p < out.size(); ++p) out[p][j] = double(acc[p * size_t(cw) + size_t(x)]);
    }
    return out;
}

}  // namespace

namespace {

// A crop of this many cells has its planes' sweeps made in strips of columns side by side.
constexpr size_t kStripSumCells = size_t(1) << 20;

// `Imaging::boxSumsAt` of a long mark's crop, its sweep down the rows made in strips of columns side
// by side (`Imaging::boxSumBands`, the same sums bit for bit); the rows are read on any thread.
std::vector<std::vector<double>> stripSumsAt(int64_t cw, int64_t ch, int64_t radius, const Planes& group,
                                             std::span<const size_t> at) {
    std::vector<std::vector<double>> out(size_t(group.planes), std::vector<double>(at.size(), 0.0));
    const size_t n = size_t(cw * ch);
    const std::vector<size_t> order = targetsInOrder(at, n);
    if (order.empty() || radius < 0) return out;
    int64_t lo = cw, hi = 0;
    for (size_t j : order) {
        lo = std::min(lo, int64_t(at[j] % size_t(cw)));
        hi = std::max(hi, int64_t(at[j] % size_t(cw)) + 1);
    }
    // Where each output row's targets start in `order`.
    const int64_t rows = int64_t(at[order.back()] / size_t(cw)) + 1;
    std::vector<size_t> rowStart(size_t(rows) + 1, order.size());
    for (size_t i = order.size(); i-- > 0;) rowStart[at[order[i]] / size_t(cw)] = i;
    for (int64_t y = rows - 1; y >= 0; --y) rowStart[size_t(y)] = std::min(rowStart[size_t(y)], rowStart[size_t(y) + 1]);
    const auto columnOf = [&](size_t j) { return int64_t(at[j] % size_t(cw)); };
    Imaging::boxSumBands(cw, ch, radius, group.planes, group.rows, lo, hi, rows, Imaging::SumBands{16, 64, 12, 12},
                         [&](int64_t, int64_t y, int64_t x0, int64_t x1, const double* sums) {
                             const auto end = order.begin() + ptrdiff_t(rowStart[size_t(y) + 1]);
                             auto it = std::lower_bound(order.begin() + ptrdiff_t(rowStart[size_t(y)]), end, x0,
                                                        [&](size_t j, int64_t x) { return columnOf(j) < x; });
                             for (; it != end && columnOf(*it) < x1; ++it)
                                 for (size_t p = 0; p < out.size(); ++p)
                                     out[p][*it] = sums[p * size_t(cw) + size_t(columnOf(*it))];
                         },
                         {});
    return out;
}

}  // namespace

std::vector<std::vector<double>> sumsAt(const Crop& crop, std::span<const size_t> at, int64_t radius,
                                        const std::vector<Planes>& groups, const std::vector<Flags>& flagGroups) {
    std::vector<std::vector<std::vector<double>>> sums(groups.size() + flagGroups.size());
    const auto one = [&](size_t g) {
        if (g < groups.size() && crop.size() >= kStripSumCells)
            sums[g] = stripSumsAt(crop.cw, crop.ch, radius, groups[g], at);
        else if (g < groups.size())
            sums[g] = Imaging::boxSumsAt(crop.cw, crop.ch, radius, groups[g].planes, at, groups[g].rows);
        else
            sums[g] = flagSumsAt(crop.cw, crop.ch, at, radius, flagGroups[g - groups.size()]);
    };
    if (crop.size() >= (size_t(1) << 16)) {
        Dispatch::concurrentPerform(sums.size(), one);
    } else {
        for (size_t g = 0; g < sums.size(); ++g) one(g);
    }
    std::vector<std::vector<double>> out;
    for (auto& group : sums)
        for (auto& plane : group) out.push_back(std::move(plane));
    return out;
}

}  // namespace LevelMatchParts

namespace Inpainter {

namespace {

using InpaintSupport::format;
using LevelMatchParts::Crop;
using LevelMatchParts::GreyCounts;
using LevelMatchParts::atRankOf;
using LevelMatchParts::countedInBands;

// Window sums at radius 12, at the targets, of the moments lx, ly, lx^2, ly^2, lx ly, lx v, ly v of
// the crop's hole pixels (v the fill) or film pixels (v the film).
struct Moments {
    std::array<std::vector<double>, 7> s;
};

// The moments with the value, x v and y v, of the hole or the film pixels, a row at a time (the
// others are whole numbers: `Flags` moments).
LevelMatchParts::Planes valueMoments(const Crop& crop, bool hole) {
    return LevelMatchParts::planesOf<2>(crop, [&crop, hole](size_t k, int64_t lx, int64_t ly) {
        if (!(hole ? crop.isHole(k) : crop.isFilm(k))) return std::array<double, 2>{};
        const double v = crop.grey(k);
        return std::array<double, 2>{double(lx) * v, double(ly) * v};
    });
}

// The crop's film or hole flags.
LevelMatchParts::Flags flagsOf(const Crop& crop, Crop::Kind kind, bool moments) {
    return {1, moments, [&crop, kind](int64_t y, int64_t x0, int64_t x1, std::span<uint8_t> out) {
                const uint8_t* k = crop.kind.data() + y * crop.cw + x0;
                for (int64_t i = 0; i < x1 - x0; ++i) out[size_t(i)] = k[i] == kind ? 1 : 0;
            }};
}

// The value at (x, y) of the plane fitted to the window's values at target j.
std::optional<double> planeAt(const Moments& m, const std::vector<double>& sums, const std::vector<double>& counts,
                              size_t j, double x, double y, double least) {
    const double n = counts[j];
    if (n < least) return std::nullopt;
    const double mx = m.s[0][j] / n, my = m.s[1][j] / n;
    const double vx = m.s[2][j] / n - mx * mx, vy = m.s[3][j] / n - my * my, cxy = m.s[4][j] / n - mx * my;
    const double det = vx * vy - cxy * cxy;
    const double minor = (vx + vy) / 2 - std::sqrt(((vx - vy) / 2) * ((vx - vy) / 2) + cxy * cxy);
    if (!(det > 4) || !(minor >= 12)) return std::nullopt;
    const double mv = sums[j] / n, cxv = m.s[5][j] / n - mx * mv, cyv = m.s[6][j] / n - my * mv;
    const double a = (cxv * vy - cyv * cxy) / det, b = (cyv * vx - cxv * cxy) / det;
    if (!(std::fabs(a) <= 2) || !(std::fabs(b) <= 2)) return std::nullopt;
    return mv + a * (x - mx) + b * (y - my);
}

struct Settings {
    double capSmooth, capEdge, flatSpread;
    bool ringTrust, plane, quad, halo, trace;
    LevelMatchParts::SideSwitches side;
};

// Moves the crop's film 1-2 px (4-connected) from the mark's pixels by `step` (R, G, B): the
// film as it reads without the mark's halo (`boundaryHalo`).
void takeHaloOff(Crop& crop, const PixelList& px, int width, const std::array<double, 3>& step) {
    const int64_t cw = crop.cw, ch = crop.ch;
    std::vector<uint8_t> seeds(crop.size(), 0);
    for (PixelIndex p : px) {
        const int64_t x = p % width - crop.left, y = p / width - crop.top;
        if (x >= 0 && y >= 0 && x < cw && y < ch) seeds[size_t(y * cw + x)] = 1;
    }
    const std::vector<uint8_t> dist = Imaging::cityBlockDistance(seeds, cw, ch, 3);
    const double shift3 = std::round(step[0] + step[1] + step[2]);
    for (size_t k = 0; k < crop.size(); ++k)
        if (crop.isFilm(k) && dist[k] >= 1 && dist[k] <= 2)
            crop.grey3[k] = uint16_t(std::clamp(double(crop.grey3[k]) + shift3, 0.0, 765.0));
}

struct Tally {
    int64_t corrected = 0, side = 0, coarse = 0, clamped = 0, quad = 0;
    double shift = 0, target = 0, have = 0, spread = 0, quadDiff = 0;
};

// Drops film unlike the ring around the hole, for thick marks on wide-ranging film.
void ringTrust(Crop& crop, int32_t comp, int64_t count, bool trace, MatchSupport::Notes& notes) {
    const GreyCounts film = countedInBands(crop.ch, crop.size(), [&](int64_t y0, int64_t y1, GreyCounts& counts) {
        for (size_t k = size_t(y0 * crop.cw); k < size_t(y1 * crop.cw); ++k)
            if (crop.isFilm(k)) ++counts[crop.grey3[k]];
    });
    int64_t n = 0;
    for (int64_t c : film) n += c;
    if (n < 101) return;
    const auto grey = [](double v) { return v; };
    const double filmLow = atRankOf(film, n * 5 / 100, grey), filmHigh = atRankOf(film, n * 95 / 100, grey);
    if (filmHigh - filmLow <= 80) return;
    // The film within a 13 x 13 square of the hole: rows first, then columns, by running counts.
    const int64_t cw = crop.cw, ch = crop.ch, r = 6;
    std::vector<uint8_t> rows(crop.size(), 0);  // hole pixels within 6 px along the row, 13 at most
    for (int64_t y = 0; y < ch; ++y) {
        int32_t run = 0;
        auto at = [&](int64_t x) { return x >= 0 && x < cw && crop.isHole(size_t(y * cw + x)) ? 1 : 0; };
        for (int64_t x = -r; x < r; ++x) run += at(x);
        for (int64_t x = 0; x < cw; ++x) {
            run += at(x + r);
            rows[size_t(y * cw + x)] = uint8_t(run);
            run -= at(x - r);
        }
    }
    // The ring's film is counted in the column pass, in bands of columns side by side.
    const GreyCounts ring = countedInBands(cw, crop.size(), [&](int64_t x0, int64_t x1, GreyCounts& counts) {
        for (int64_t x = x0; x < x1; ++x) {
            int32_t run = 0;
            auto at = [&](int64_t y) { return y >= 0 && y < ch && rows[size_t(y * cw + x)] > 0 ? 1 : 0; };
            for (int64_t y = -r; y < r; ++y) run += at(y);
            for (int64_t y = 0; y < ch; ++y) {
                run += at(y + r);
                const size_t k = size_t(y * cw + x);
                if (run > 0 && crop.isFilm(k)) ++counts[crop.grey3[k]];
                run -= at(y - r);
            }
        }
    });
    int64_t m = 0;
    for (int64_t c : ring) m += c;
    if (m < 50) return;
    const double median = atRankOf(ring, m / 2, grey);
    const double spread = atRankOf(ring, m / 2, [median](double v) { return std::fabs(v - median); });
    const double tol = std::max(5.9304 * spread, 20.0);
    // Film is unlike the ring only past the ring's middle half: a blob across sand and the edge of
    // a shadow has the shadow in a third of its ring, whose median and spread are the sand's alone.
    const double lo = atRankOf(ring, m / 4, grey), hi = atRankOf(ring, m * 3 / 4, grey);
    int64_t dropped = 0;
    for (size_t k = 0; k < crop.size(); ++k)
        if (crop.isFilm(k) && (crop.film(k) < lo - tol || crop.film(k) > hi + tol)) {
            crop.kind[k] = Crop::dropped;
            ++dropped;
        }
    if (trace)
        notes.trace(format("level: ringtrust comp %d area %d ring %d median %.0f lo %.0f hi %.0f tol %.0f dropped %d of %d film\n",
                           int(comp), int(count), int(m), median, lo, hi, tol, int(dropped), int(n)));
}

// One mark of `levelMatch`: its number, box, pixels and footprint (none: without) and the window
// it is levelled in.
struct LevelledMark {
    int32_t comp;
    const Box& box;
    const PixelList& px;
    const PixelList* footprint;
    const InpaintSupport::Window& w;
};

void levelOne(const LevelledMark& mark, const StageImage& image, const LevelReach& reach, const Settings& sw,
              MatchSupport::Notes& notes) {
    Crop crop;
    crop.left = mark.w.x0;
    crop.top = mark.w.y0;
    crop.cw = mark.w.width();
    crop.ch = mark.w.height();
    const int64_t cw = crop.cw, ch = crop.ch;
    const size_t size = crop.size();
    auto inCrop = [&](int64_t x, int64_t y) {
        return x >= mark.w.x0 && x <= mark.w.x1 && y >= mark.w.y0 && y <= mark.w.y1;
    };

    // Targets: the mark's pixels, then the footprint's pixels the mask does not hold.
    PixelList targets = mark.px;
    std::vector<uint8_t> extra(size, 0);
    if (mark.footprint) {
        for (PixelIndex p : *mark.footprint) {
            const int64_t x = p % image.width, y = p / image.width;
            if (inCrop(x, y)) extra[size_t((y - mark.w.y0) * cw + x - mark.w.x0)] = 1;
            if (!image.mask[size_t(p)]) targets.push_back(p);
        }
    }
    crop.grey3.assign(size, 0);
    crop.kind.assign(size, Crop::dropped);
    const auto sum3 = [](std::span<const uint8_t> pixels, int64_t p) {
        const uint8_t* q = pixels.data() + 4 * p;
        return uint16_t(q[0] + q[1] + q[2]);
    };
    // A long mark's crop runs to megapixels: its rows are read in bands side by side.
    Dispatch::forEachBand(int(ch), 16, Dispatch::Cost::each(size, 4.0), [&](int y0, int y1) {
        for (int64_t ly = y0; ly < y1; ++ly)
            for (int64_t lx = 0; lx < cw; ++lx) {
                const size_t k = size_t(ly * cw + lx);
                const int64_t p = (mark.w.y0 + ly) * image.width + mark.w.x0 + lx;
                const bool inHole = image.mask[size_t(p)] || extra[k];
                crop.grey3[k] = sum3(inHole ? std::span<const uint8_t>(image.into) : image.rgba, p);
                crop.kind[k] = inHole ? Crop::holePixel : Crop::filmPixel;
            }
    });
    extra = {};
    const int64_t count = int64_t(mark.px.size());
    const int64_t thickness = count / std::max(mark.box.x1 - mark.box.x0 + 1, mark.box.y1 - mark.box.y0 + 1);
    if (thickness >= 21 && sw.ringTrust) ringTrust(crop, mark.comp, count, sw.trace, notes);
    // The windows' film means and planes read the film right at the mark: on a halo (a lint's
    // faint edge past its mask) they took the halo's tone. The side split reads the film without
    // the halo only where every side shows the step on its own: a mark on a tonal edge (a dot on a
    // lattice's bar) passes for a halo by the ring's mean step alone.
    std::optional<Crop> raw;
    double haloStep = 0;
    if (sw.halo)
        if (const auto halo = boundaryHalo(image, mark.box, mark.px)) {
            raw = crop;
            takeHaloOff(crop, mark.px, image.width, *halo);
            haloStep = ((*halo)[0] + (*halo)[1] + (*halo)[2]) / 3;
        }

    // Every window sum below is wanted at the targets only: at[j] is target j's crop index (past
    // the crop for a target outside it).
    std::vector<size_t> at(targets.size(), size);
    for (size_t j = 0; j < targets.size(); ++j) {
        const int64_t x = targets[j] % image.width, y = targets[j] / image.width;
        if (inCrop(x, y)) at[j] = size_t((y - mark.w.y0) * cw + x - mark.w.x0);
    }
    using LevelMatchParts::planesOf;
    // The fill, the film and its square; the fine window's counts and, for the plane fits, the
    // film's and the fill's moments, side by side.
    const auto fillPlane = planesOf<1>(crop, [&crop](size_t k, int64_t, int64_t) {
        return std::array<double, 1>{crop.fill(k)};
    });
    const auto filmPlane = planesOf<1>(crop, [&crop](size_t k, int64_t, int64_t) {
        return std::array<double, 1>{crop.film(k)};
    });
    const auto filmAndSquare = planesOf<2>(crop, [&crop](size_t k, int64_t, int64_t) {
        const double film = crop.film(k);
        return std::array<double, 2>{film, film * film};
    });
    std::vector<LevelMatchParts::Planes> finePlanes{fillPlane, filmAndSquare};
    if (sw.plane)
        for (bool hole : {false, true}) finePlanes.push_back(valueMoments(crop, hole));
    size_t flagsAt = 0;  // the flags' sums follow the planes'
    for (const auto& group : finePlanes) flagsAt += size_t(group.planes);
    auto fine = LevelMatchParts::sumsAt(crop, at, 12, finePlanes, {flagsOf(crop, Crop::filmPixel, sw.plane), flagsOf(crop, Crop::holePixel, sw.plane)});
    finePlanes.clear();
    // The film's count and moments, then the hole's.
    const size_t holeAt = flagsAt + (sw.plane ? 6 : 1);
    std::optional<Moments> filmMoments, fillMoments;
    if (sw.plane) {
        filmMoments.emplace();
        fillMoments.emplace();
        for (size_t i = 0; i < 5; ++i) {
            filmMoments->s[i] = std::move(fine[flagsAt + 1 + i]);
            fillMoments->s[i] = std::move(fine[holeAt + 1 + i]);
        }
        for (size_t i = 0; i < 2; ++i) {
            filmMoments->s[5 + i] = std::move(fine[3 + i]);
            fillMoments->s[5 + i] = std::move(fine[5 + i]);
        }
    }
    const auto &sumFill = fine[0], &sumFilm = fine[1], &sumSquare = fine[2], &sumFlag = fine[flagsAt],
               &sumHole = fine[holeAt];
    // The coarse windows only serve targets the fine one does not reach, and the widest those the
    // middle one does not.
    struct Coarse {
        std::vector<double> fill, hole, film, flag;
    };
    const auto coarse = [&](int64_t r, const std::vector<size_t>& which) {
        std::vector<size_t> some(which.size());
        for (size_t i = 0; i < which.size(); ++i) some[i] = at[which[i]];
        auto sums = LevelMatchParts::sumsAt(crop, some, r, {fillPlane, filmPlane}, {flagsOf(crop, Crop::filmPixel, false), flagsOf(crop, Crop::holePixel, false)});
        Coarse c{std::vector<double>(at.size(), 0.0), std::vector<double>(at.size(), 0.0),
                 std::vector<double>(at.size(), 0.0), std::vector<double>(at.size(), 0.0)};
        for (size_t i = 0; i < which.size(); ++i) {
            c.fill[which[i]] = sums[0][i];
            c.film[which[i]] = sums[1][i];
            c.flag[which[i]] = sums[2][i];
            c.hole[which[i]] = sums[3][i];
        }
        return c;
    };
    const auto reachesFine = [&](size_t j) { return sumFlag[j] >= 24 && sumHole[j] >= 8; };
    std::vector<size_t> past12, past32;
    for (size_t j = 0; j < at.size(); ++j)
        if (at[j] < size && !reachesFine(j)) past12.push_back(j);
    const Coarse coarse32 = coarse(32, past12);
    const auto reaches32 = [&](size_t j) { return coarse32.flag[j] >= 64 && coarse32.hole[j] >= 24; };
    for (size_t j : past12)
        if (!reaches32(j)) past32.push_back(j);
    const Coarse coarse96 = coarse(96, past32);
    const LevelMatchParts::Sides sides =
        raw ? LevelMatchParts::splitSides(*raw, image.rgba, image.width, count, thickness, reach.sideSplit, sw.side, at,
                                          notes, {&crop, haloStep})
            : LevelMatchParts::splitSides(crop, image.rgba, image.width, count, thickness, reach.sideSplit, sw.side, at,
                                          notes);
    raw.reset();

    // The quadratic surface of the film, centred on the targets.
    std::optional<std::array<double, 6>> quad;
    double qx = 0, qy = 0;
    if (sw.quad && targets.size() <= 1500) {
        for (PixelIndex p : targets) {
            qx += double(p % image.width);
            qy += double(p / image.width);
        }
        qx /= double(targets.size());
        qy /= double(targets.size());
        std::vector<std::array<double, 3>> samples;
        for (int64_t ly = 0; ly < ch; ++ly)
            for (int64_t lx = 0; lx < cw; ++lx) {
                const size_t k = size_t(ly * cw + lx);
                if (crop.isFilm(k))
                    samples.push_back({double(mark.w.x0 + lx) - qx, double(mark.w.y0 + ly) - qy, crop.film(k)});
            }
        if (samples.size() >= 100) {
            double mx = 0, my = 0;
            for (const auto& s : samples) {
                mx += s[0];
                my += s[1];
            }
            mx /= double(samples.size());
            my /= double(samples.size());
            double vx = 0, vy = 0, cxy = 0;
            for (const auto& s : samples) {
                vx += (s[0] - mx) * (s[0] - mx);
                vy += (s[1] - my) * (s[1] - my);
                cxy += (s[0] - mx) * (s[1] - my);
            }
            vx /= double(samples.size());
            vy /= double(samples.size());
            cxy /= double(samples.size());
            const double minor = (vx + vy) / 2 - std::sqrt(((vx - vy) / 2) * ((vx - vy) / 2) + cxy * cxy);
            if (minor >= 12) quad = fitQuadratic(samples);
        }
    }

    Tally t;
    for (size_t j = 0; j < targets.size(); ++j) {
        const PixelIndex p = targets[j];
        if (at[j] >= size) continue;
        const int64_t lx = p % image.width - mark.w.x0, ly = p / image.width - mark.w.y0;
        double have = 0, target = 0, spread = 0;
        bool isCoarse = false;
        if (reachesFine(j)) {
            have = sumFill[j] / sumHole[j];
            target = sumFilm[j] / sumFlag[j];
            if (sw.plane) {
                // Film and fill are compared at one position: the pixel when both planes fit; the
                // fill's centroid in the window when only the film plane does (the fill's window
                // mean sits there, and a hole too small to fit a plane has one).
                double px = double(lx), py = double(ly);
                const auto fillPlane = planeAt(*fillMoments, sumFill, sumHole, j, px, py, 24);
                if (!fillPlane) {
                    px = fillMoments->s[0][j] / sumHole[j];
                    py = fillMoments->s[1][j] / sumHole[j];
                }
                const auto filmPlane = planeAt(*filmMoments, sumFilm, sumFlag, j, px, py, 24);
                if (filmPlane) {
                    target = *filmPlane;
                    if (fillPlane) have = *fillPlane;
                }
                if (quad && filmPlane) {
                    const double dx = double(mark.w.x0) + px - qx, dy = double(mark.w.y0) + py - qy;
                    const auto& c = *quad;
                    const double q = c[0] + c[1] * dx + c[2] * dy + c[3] * dx * dx + c[4] * dy * dy + c[5] * dx * dy;
                    if (std::fabs(q - *filmPlane) <= 10) {
                        target = q;
                        ++t.quad;
                        t.quadDiff += q - *filmPlane;
                    }
                }
            }
            const double mean = sumFilm[j] / sumFlag[j];
            spread = std::sqrt(std::max(0.0, sumSquare[j] / sumFlag[j] - mean * mean));
        } else if (reaches32(j)) {
            have = coarse32.fill[j] / coarse32.hole[j];
            target = coarse32.film[j] / coarse32.flag[j];
            isCoarse = true;
        } else if (coarse96.flag[j] >= 256 && coarse96.hole[j] >= 64) {
            have = coarse96.fill[j] / coarse96.hole[j];
            target = coarse96.film[j] / coarse96.flag[j];
            isCoarse = true;
        } else {
            continue;
        }
        if (reach.flatOnly && spread >= sw.flatSpread) continue;
        double cap = spread < 6 ? sw.capSmooth : sw.capEdge;
        bool sideUsed = false;
        if (sides.mid >= 0 && !sides.soft[j]) {
            const bool dark = sides.dark[j] != 0;
            const auto& filmSum = dark ? sides.darkFilm : sides.lightFilm;
            const auto& filmN = dark ? sides.darkFilmCount : sides.lightFilmCount;
            const auto& fillSum = dark ? sides.darkFill : sides.lightFill;
            const auto& holeN = dark ? sides.darkHoleCount : sides.lightHoleCount;
            if (filmN[j] >= 12 && holeN[j] >= 4) {
                have = fillSum[j] / holeN[j];
                target = filmSum[j] / filmN[j];
                cap = 14;
                sideUsed = true;
            }
        }
        if (reach.maxShift) cap = std::min(cap, *reach.maxShift);
        const double shift = std::clamp(target - have, -cap, cap);
        if (!(std::fabs(shift) >= 0.5)) continue;
        MatchSupport::shift(image.into, image.out16, p, shift);
        ++t.corrected;
        t.shift += shift;
        t.target += target;
        t.have += have;
        t.spread += spread;
        t.coarse += isCoarse;
        t.clamped += std::fabs(target - have) > cap;
        t.side += sideUsed;
    }
    if (sw.trace && t.corrected > 0) {
        const double n = double(t.corrected);
        notes.trace(
            format("level: comp %d area %d corrected %d px mean d %+.1f (target %.1f have %.1f) side %d "
                   "coarse %d clamped %d spread %.1f sideMid %.0f quad %d (%+.1f)\n",
                   int(mark.comp), int(count), int(t.corrected), t.shift / n, t.target / n, t.have / n, int(t.side),
                   int(t.coarse), int(t.clamped), t.spread / n, sides.mid, int(t.quad),
                   t.quad > 0 ? t.quadDiff / double(t.quad) : 0.0));
    }
}

}  // namespace

std::optional<std::array<double, 6>> fitQuadratic(std::span<const std::array<double, 3>> samples) {
    if (samples.size() < 24) return std::nullopt;
    double M[6][6] = {}, r[6] = {};
    for (const auto& s : samples) {
        const double b[6] = {1, s[0], s[1], s[0] * s[0], s[1] * s[1], s[0] * s[1]};
        for (int k = 0; k < 6; ++k) {
            r[k] += s[2] * b[k];
            for (int l = k; l < 6; ++l) M[k][l] += b[k] * b[l];
        }
    }
    for (int k = 0; k < 6; ++k)
        for (int l = 0; l < k; ++l) M[k][l] = M[l][k];
    for (int j = 0; j < 6; ++j) {
        int pivot = j;
        for (int p = j + 1; p < 6; ++p)
            if (std::fabs(M[p][j]) > std::fabs(M[pivot][j])) pivot = p;
        if (!(std::fabs(M[pivot][j]) >= 1e-9)) return std::nullopt;
        if (pivot != j) {
            for (int l = 0; l < 6; ++l) std::swap(M[pivot][l], M[j][l]);
            std::swap(r[pivot], r[j]);
        }
        for (int k = j + 1; k < 6; ++k) {
            const double f = M[k][j] / M[j][j];
            if (f == 0) continue;
            for (int l = j; l < 6; ++l) M[k][l] -= f * M[j][l];
            r[k] -= f * r[j];
        }
    }
    std::array<double, 6> c{};
    for (int k = 5; k >= 0; --k) {
        double v = r[k];
        for (int l = k + 1; l < 6; ++l) v -= M[k][l] * c[size_t(l)];
        c[size_t(k)] = v / M[k][k];
    }
    for (double v : c)
        if (!std::isfinite(v)) return std::nullopt;
    return c;
}

void levelMatch(const StageImage& image, const Holes& holes, const MarkSet& skip, const LevelReach& reach,
                const Footprints& footprints, const LevelParams& params) {
    const std::vector<PixelList> members = MatchSupport::members(holes);
    Settings sw{params.capSmooth,
                params.capEdge,
                params.flatSpread,
                params.ringTrust,
                params.plane,
                params.quad,
                params.halo,
                params.trace,
                LevelMatchParts::SideSwitches{params.sideOff, params.sideSpan, params.sideFilmOnly, params.sideSoftShare,
                                              params.trace}};
    std::vector<int32_t> jobs;
    std::vector<InpaintSupport::Window> windows;
    for (size_t c = 0; c < members.size(); ++c) {
        const PixelList& px = members[c];
        if (px.size() < 25 || (reach.maxPx && int64_t(px.size()) > *reach.maxPx) || skip.count(int32_t(c))) continue;
        const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], 10, image.width, image.height);
        if (w.width() < 2 || w.height() < 2) continue;
        jobs.push_back(int32_t(c));
        windows.push_back(w);
    }
    MatchSupport::afterOverlaps(windows, [&](size_t j, MatchSupport::Notes& notes) {
        const int32_t c = jobs[j];
        const auto found = footprints.find(c);
        levelOne({c, holes.boxes[size_t(c)], members[size_t(c)], found == footprints.end() ? nullptr : &found->second,
                  windows[j]},
                 image, reach, sw, notes);
    });
}

}  // namespace Inpainter
