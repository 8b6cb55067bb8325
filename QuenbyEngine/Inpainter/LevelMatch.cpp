// The level match: every pixel of a filled mark moves by the local film level minus the local
// fill level, both measured in windows around it, capped. Film gradients are carried into the
// hole by plane fits (and a quadratic surface for small marks); busy film gets a lower cap, thick
// marks on wide-ranging film drop film unlike their ring, and thin marks on a tonal edge level
// each side on its own.

#include <algorithm>
#include <cmath>
#include <set>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/LevelMatchParts.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

using InpaintSupport::format;
using LevelMatchParts::Crop;

double capSwitch(const char* key, double fallback) {
    const std::optional<double> v = Switches::envDouble(key);
    return v && std::isfinite(*v) && *v >= 0 ? *v : fallback;
}

// Window sums at radius r of the moments lx, ly, lx^2, ly^2, lx ly, lx v, ly v of the pixels whose
// weight is above 0.
struct Moments {
    std::array<std::vector<double>, 7> s;
};

Moments moments(const std::vector<double>& weight, const std::vector<double>& value, int64_t cw, int64_t ch,
                int64_t r) {
    Moments m;
    const size_t n = size_t(cw * ch);
    for (size_t i = 0; i < 7; ++i) {
        std::vector<double> plane(n, 0.0);
        for (int64_t ly = 0; ly < ch; ++ly)
            for (int64_t lx = 0; lx < cw; ++lx) {
                const size_t k = size_t(ly * cw + lx);
                if (!(weight[k] > 0)) continue;
                const double x = double(lx), y = double(ly), v = value[k];
                const double terms[7] = {x, y, x * x, y * y, x * y, x * v, y * v};
                plane[k] = terms[i];
            }
        m.s[i] = Imaging::boxSum(plane, cw, ch, r);
    }
    return m;
}

// The value at (x, y) of the plane fitted to the window's values at crop index li.
std::optional<double> planeAt(const Moments& m, const std::vector<double>& sums, const std::vector<double>& counts,
                              size_t li, double x, double y, double least) {
    const double n = counts[li];
    if (n < least) return std::nullopt;
    const double mx = m.s[0][li] / n, my = m.s[1][li] / n;
    const double vx = m.s[2][li] / n - mx * mx, vy = m.s[3][li] / n - my * my, cxy = m.s[4][li] / n - mx * my;
    const double det = vx * vy - cxy * cxy;
    const double minor = (vx + vy) / 2 - std::sqrt(((vx - vy) / 2) * ((vx - vy) / 2) + cxy * cxy);
    if (!(det > 4) || !(minor >= 12)) return std::nullopt;
    const double mv = sums[li] / n, cxv = m.s[5][li] / n - mx * mv, cyv = m.s[6][li] / n - my * mv;
    const double a = (cxv * vy - cyv * cxy) / det, b = (cyv * vx - cxv * cxy) / det;
    if (!(std::fabs(a) <= 2) || !(std::fabs(b) <= 2)) return std::nullopt;
    return mv + a * (x - mx) + b * (y - my);
}

struct Settings {
    double capSmooth, capEdge, flatSpread;
    bool ringTrust, plane, quad, trace;
    LevelMatchParts::SideSwitches side;
};

struct Tally {
    int64_t corrected = 0, side = 0, coarse = 0, clamped = 0, quad = 0;
    double shift = 0, target = 0, have = 0, spread = 0, quadDiff = 0;
};

// Drops film unlike the ring around the hole, for thick marks on wide-ranging film.
void ringTrust(Crop& crop, int32_t comp, int64_t count, bool trace, MatchSupport::Notes& notes) {
    std::vector<double> film;
    for (size_t k = 0; k < crop.size(); ++k)
        if (crop.filmFlag[k] > 0) film.push_back(crop.film[k]);
    if (film.size() < 101) return;
    const size_t n = film.size();
    const auto [filmLow, filmHigh] = OrderStatistics::atRanks(film, n * 5 / 100, n * 95 / 100);
    if (filmHigh - filmLow <= 80) return;
    // The hole grown by a 13 x 13 square: rows first, then columns, by running counts.
    const int64_t cw = crop.cw, ch = crop.ch, r = 6;
    std::vector<int32_t> rows(crop.size(), 0), grown(crop.size(), 0);
    for (int64_t y = 0; y < ch; ++y) {
        int32_t run = 0;
        auto at = [&](int64_t x) { return x >= 0 && x < cw && crop.hole[size_t(y * cw + x)] > 0 ? 1 : 0; };
        for (int64_t x = -r; x < r; ++x) run += at(x);
        for (int64_t x = 0; x < cw; ++x) {
            run += at(x + r);
            rows[size_t(y * cw + x)] = run;
            run -= at(x - r);
        }
    }
    for (int64_t x = 0; x < cw; ++x) {
        int32_t run = 0;
        auto at = [&](int64_t y) { return y >= 0 && y < ch && rows[size_t(y * cw + x)] > 0 ? 1 : 0; };
        for (int64_t y = -r; y < r; ++y) run += at(y);
        for (int64_t y = 0; y < ch; ++y) {
            run += at(y + r);
            grown[size_t(y * cw + x)] = run;
            run -= at(y - r);
        }
    }
    std::vector<double> ring;
    for (size_t k = 0; k < crop.size(); ++k)
        if (crop.filmFlag[k] > 0 && grown[k] > 0) ring.push_back(crop.film[k]);
    if (ring.size() < 50) return;
    const size_t m = ring.size();
    const double median = OrderStatistics::atRank(ring, m / 2);
    for (double& v : ring) v = std::fabs(v - median);
    const double tol = std::max(5.9304 * OrderStatistics::atRank(ring, m / 2), 20.0);
    int64_t dropped = 0;
    for (size_t k = 0; k < crop.size(); ++k)
        if (crop.filmFlag[k] > 0 && std::fabs(crop.film[k] - median) > tol) {
            crop.film[k] = crop.filmFlag[k] = crop.filmSquare[k] = 0;
            ++dropped;
        }
    if (trace)
        notes.trace(format("level: ringtrust comp %d area %d ring %d median %.0f tol %.0f dropped %d of %d film\n",
                           int(comp), int(count), int(m), median, tol, int(dropped), int(n)));
}

void levelOne(int32_t comp, const Box& box, const PixelList& px, const PixelList* footprint,
              std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width,
              std::span<const uint8_t> mask, const InpaintSupport::Window& w, std::optional<double> maxShift,
              bool sideSplit, bool flatOnly, const Settings& sw, MatchSupport::Notes& notes) {
    Crop crop;
    crop.left = w.x0;
    crop.top = w.y0;
    crop.cw = w.width();
    crop.ch = w.height();
    const int64_t cw = crop.cw, ch = crop.ch;
    const size_t size = crop.size();
    auto inCrop = [&](int64_t x, int64_t y) { return x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1; };

    // Targets: the mark's pixels, then the footprint's pixels the mask does not hold.
    PixelList targets = px;
    std::vector<uint8_t> extra(size, 0);
    if (footprint) {
        for (PixelIndex p : *footprint) {
            const int64_t x = p % width, y = p / width;
            if (inCrop(x, y)) extra[size_t((y - w.y0) * cw + x - w.x0)] = 1;
            if (!mask[size_t(p)]) targets.push_back(p);
        }
    }
    crop.fill.assign(size, 0);
    crop.hole.assign(size, 0);
    crop.film.assign(size, 0);
    crop.filmFlag.assign(size, 0);
    crop.filmSquare.assign(size, 0);
    for (int64_t ly = 0; ly < ch; ++ly)
        for (int64_t lx = 0; lx < cw; ++lx) {
            const size_t k = size_t(ly * cw + lx);
            const int64_t p = (w.y0 + ly) * width + w.x0 + lx;
            if (mask[size_t(p)] || extra[k]) {
                crop.fill[k] = MatchSupport::grey(into, p);
                crop.hole[k] = 1;
            } else {
                const double v = MatchSupport::grey(rgba, p);
                crop.film[k] = v;
                crop.filmFlag[k] = 1;
                crop.filmSquare[k] = v * v;
            }
        }
    const int64_t count = int64_t(px.size());
    const int64_t thickness = count / std::max(box.x1 - box.x0 + 1, box.y1 - box.y0 + 1);
    if (thickness >= 21 && sw.ringTrust) ringTrust(crop, comp, count, sw.trace, notes);

    const auto sumFill = Imaging::boxSum(crop.fill, cw, ch, 12), sumHole = Imaging::boxSum(crop.hole, cw, ch, 12),
               sumFilm = Imaging::boxSum(crop.film, cw, ch, 12), sumFlag = Imaging::boxSum(crop.filmFlag, cw, ch, 12),
               sumSquare = Imaging::boxSum(crop.filmSquare, cw, ch, 12);
    // The coarse windows only serve pixels the fine one does not reach: made on first need.
    struct Coarse {
        std::vector<double> fill, hole, film, flag;
    };
    std::optional<Coarse> coarse32, coarse96;
    auto coarse = [&](std::optional<Coarse>& c, int64_t r) -> const Coarse& {
        if (!c) c = Coarse{Imaging::boxSum(crop.fill, cw, ch, r), Imaging::boxSum(crop.hole, cw, ch, r), Imaging::boxSum(crop.film, cw, ch, r),
                           Imaging::boxSum(crop.filmFlag, cw, ch, r)};
        return *c;
    };
    std::optional<Moments> filmMoments, fillMoments;
    if (sw.plane) {
        filmMoments = moments(crop.filmFlag, crop.film, cw, ch, 12);
        fillMoments = moments(crop.hole, crop.fill, cw, ch, 12);
    }
    const LevelMatchParts::Sides sides =
        LevelMatchParts::splitSides(crop, rgba, width, count, thickness, sideSplit, sw.side, notes);

    // The quadratic surface of the film, centred on the targets.
    std::optional<std::array<double, 6>> quad;
    double qx = 0, qy = 0;
    if (sw.quad && targets.size() <= 1500) {
        for (PixelIndex p : targets) {
            qx += double(p % width);
            qy += double(p / width);
        }
        qx /= double(targets.size());
        qy /= double(targets.size());
        std::vector<std::array<double, 3>> samples;
        for (int64_t ly = 0; ly < ch; ++ly)
            for (int64_t lx = 0; lx < cw; ++lx) {
                const size_t k = size_t(ly * cw + lx);
                if (crop.filmFlag[k] > 0)
                    samples.push_back({double(w.x0 + lx) - qx, double(w.y0 + ly) - qy, crop.film[k]});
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
    for (PixelIndex p : targets) {
        const int64_t x = p % width, y = p / width;
        if (!inCrop(x, y)) continue;
        const int64_t lx = x - w.x0, ly = y - w.y0;
        const size_t li = size_t(ly * cw + lx);
        double have = 0, target = 0, spread = 0;
        bool isCoarse = false;
        if (sumFlag[li] >= 24 && sumHole[li] >= 8) {
            have = sumFill[li] / sumHole[li];
            target = sumFilm[li] / sumFlag[li];
            if (sw.plane) {
                // Film and fill are compared at one position: the pixel when both planes fit; the
                // fill's centroid in the window when only the film plane does (the fill's window
                // mean sits there, and a hole too small to fit a plane has one).
                double px = double(lx), py = double(ly);
                const auto fillPlane = planeAt(*fillMoments, sumFill, sumHole, li, px, py, 24);
                if (!fillPlane) {
                    px = fillMoments->s[0][li] / sumHole[li];
                    py = fillMoments->s[1][li] / sumHole[li];
                }
                const auto filmPlane = planeAt(*filmMoments, sumFilm, sumFlag, li, px, py, 24);
                if (filmPlane) {
                    target = *filmPlane;
                    if (fillPlane) have = *fillPlane;
                }
                if (quad && filmPlane) {
                    const double dx = double(w.x0) + px - qx, dy = double(w.y0) + py - qy;
                    const auto& c = *quad;
                    const double q = c[0] + c[1] * dx + c[2] * dy + c[3] * dx * dx + c[4] * dy * dy + c[5] * dx * dy;
                    if (std::fabs(q - *filmPlane) <= 10) {
                        target = q;
                        ++t.quad;
                        t.quadDiff += q - *filmPlane;
                    }
                }
            }
            const double mean = sumFilm[li] / sumFlag[li];
            spread = std::sqrt(std::max(0.0, sumSquare[li] / sumFlag[li] - mean * mean));
        } else if (const Coarse& c = coarse(coarse32, 32); c.flag[li] >= 64 && c.hole[li] >= 24) {
            have = c.fill[li] / c.hole[li];
            target = c.film[li] / c.flag[li];
            isCoarse = true;
        } else if (const Coarse& c = coarse(coarse96, 96); c.flag[li] >= 256 && c.hole[li] >= 64) {
            have = c.fill[li] / c.hole[li];
            target = c.film[li] / c.flag[li];
            isCoarse = true;
        } else {
            continue;
        }
        if (flatOnly && spread >= sw.flatSpread) continue;
        double cap = spread < 6 ? sw.capSmooth : sw.capEdge;
        bool sideUsed = false;
        if (sides.mid >= 0) {
            const bool dark = sides.mid > double(sides.background[li]);
            const auto& filmSum = dark ? sides.darkFilm : sides.lightFilm;
            const auto& filmN = dark ? sides.darkFilmCount : sides.lightFilmCount;
            const auto& fillSum = dark ? sides.darkFill : sides.lightFill;
            const auto& holeN = dark ? sides.darkHoleCount : sides.lightHoleCount;
            if (filmN[li] >= 12 && holeN[li] >= 4) {
                have = fillSum[li] / holeN[li];
                target = filmSum[li] / filmN[li];
                cap = 14;
                sideUsed = true;
            }
        }
        if (maxShift) cap = std::min(cap, *maxShift);
        const double shift = std::clamp(target - have, -cap, cap);
        if (!(std::fabs(shift) >= 0.5)) continue;
        MatchSupport::shift(into, out16, p, shift);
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
        notes.trace(format("level: comp %d area %d corrected %d px mean d %+.1f (target %.1f have %.1f) side %d "
                           "coarse %d clamped %d spread %.1f sideMid %.0f quad %d (%+.1f)\n",
                           int(comp), int(count), int(t.corrected), t.shift / n, t.target / n, t.have / n, int(t.side),
                           int(t.coarse), int(t.clamped), t.spread / n, sides.mid, int(t.quad),
                           t.quad > 0 ? t.quadDiff / double(t.quad) : 0.0));
    }
}

}  // namespace

double levelCapSmooth() {
    static Switches::Once<double> once([] { return capSwitch("QUENBY_LEVELCAP", 14); });
    return once.get();
}

double levelCapEdge() {
    static Switches::Once<double> once([] { return capSwitch("QUENBY_LEVELCAPEDGE", 6); });
    return once.get();
}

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

void levelMatch(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width,
                int height, std::span<const uint8_t> mask, const Holes& holes, const MarkSet& skip,
                std::optional<int64_t> maxPx, std::optional<double> maxShift, bool sideSplit, bool flatOnly,
                const Footprints& footprints) {
    const std::vector<PixelList> members = MatchSupport::members(holes);
    Settings sw{levelCapSmooth(),
                 levelCapEdge(),
                 postFlatSpread(),
                 !Switches::envIs("QUENBY_LEVEL_RINGTRUST", "0"),
                 !Switches::envIs("QUENBY_LEVEL_PLANE", "0"),
                 !Switches::envIs("QUENBY_LEVEL_QUAD", "0"),
                 Switches::env("QUENBY_TRACE").has_value(),
                 LevelMatchParts::SideSwitches::read()};
    std::vector<int32_t> jobs;
    std::vector<InpaintSupport::Window> windows;
    for (size_t c = 0; c < members.size(); ++c) {
        const PixelList& px = members[c];
        if (px.size() < 25 || (maxPx && int64_t(px.size()) > *maxPx) || skip.count(int32_t(c))) continue;
        const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], 10, width, height);
        if (w.width() < 2 || w.height() < 2) continue;
        jobs.push_back(int32_t(c));
        windows.push_back(w);
    }
    MatchSupport::inWaves(windows, [&](size_t j, MatchSupport::Notes& notes) {
        const int32_t c = jobs[j];
        const auto found = footprints.find(c);
        levelOne(c, holes.boxes[size_t(c)], members[size_t(c)], found == footprints.end() ? nullptr : &found->second,
                 into, out16, rgba, width, mask, windows[j], maxShift, sideSplit, flatOnly, sw, notes);
    });
}

}  // namespace Inpainter
