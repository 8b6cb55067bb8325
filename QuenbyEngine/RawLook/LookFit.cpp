// Learning a look from the host's preview: line the preview up with the positive by the
// correlation of their edge maps, collect colour pairs, and fit monotone curves and a colour
// matrix between them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/RawLook/RawLook.h"
#include "QuenbyEngine/RawNegative/RawNegative.h"

namespace {

using Triple = RawLook::Triple;

using Text::format;

// The positive reduced by s x s block means, three floats a pixel, and its luminance.
struct Working {
    int64_t w = 0, h = 0;
    std::vector<float> rgb;
    std::vector<float> lum;

    // Values are stored row by row with stride floats a pixel. Nothing is bounds-checked here, so
    // callers must keep x below w and y below h.
    float at(const std::vector<float>& v, int64_t x, int64_t y, int64_t stride, int64_t c) const {
        return v[size_t((y * w + x) * stride + c)];
    }
    // Bilinear sample at continuous working point (px, py).
    template <typename Out>
    void sample(double px, double py, const std::vector<float>& v, int64_t stride, Out&& out) const {
        // Pixel centres lie at half-integers, so subtracting 0.5 turns a point into an index. The
        // clamp makes points outside the picture repeat its edge pixels.
        const double X = std::clamp(px - 0.5, 0.0, double(w - 1)), Y = std::clamp(py - 0.5, 0.0, double(h - 1));
        // Capping at w - 2 and h - 2 keeps the right and lower neighbours inside. At X = w - 1
        // this gives ix = w - 2 and fx = 1, so the last column takes all the weight. It needs w
        // and h of at least 2, which fit checks before sampling.
        const int64_t ix = std::min(w - 2, int64_t(std::floor(X))), iy = std::min(h - 2, int64_t(std::floor(Y)));
        const double fx = X - double(ix), fy = Y - double(iy);
        for (int64_t c = 0; c < stride; ++c)
            out(c, (1 - fy) * ((1 - fx) * at(v, ix, iy, stride, c) + fx * at(v, ix + 1, iy, stride, c)) +
                       fy * ((1 - fx) * at(v, ix, iy + 1, stride, c) + fx * at(v, ix + 1, iy + 1, stride, c)));
    }
};

// Each sample is converted to its positive tone first and averaged afterwards, so a block holds
// the mean of finished tones and not the tone of a mean exposure.
Working workingPositive(const RawNegative& neg, int64_t s) {
    Working wk;
    // Integer division drops the rows and columns at the right and bottom that do not fill a whole
    // block.
    wk.w = neg.width / s, wk.h = neg.height / s;
    wk.rgb.assign(size_t(wk.w * wk.h * 3), 0.0f);
    wk.lum.assign(size_t(wk.w * wk.h), 0.0f);
    const double n = double(s * s);
    // A row writes just its own entries of rgb and lum, so bands do not touch each other's data.
    Dispatch::forEachBand(int(wk.h), 8, [&](int y0, int y1) {
        for (int64_t Y = y0; Y < y1; ++Y)
            for (int64_t X = 0; X < wk.w; ++X) {
                double sum[3] = {0, 0, 0};
                for (int64_t y = Y * s; y < Y * s + s; ++y)
                    for (int64_t x = X * s; x < X * s + s; ++x)
                        for (size_t c = 0; c < 3; ++c) {
                            // The floor of 1 makes a zero sample give a logarithm of 0 and not
                            // minus infinity.
                            const double L = std::log(std::max(1.0, double(neg.lin[size_t((y * neg.width + x) * 3) + c])));
                            // A positive capture rises from lo, while a negative is inverted by
                            // measuring down from hi. With lo = 2, hi = 10 and L = 4, the first
                            // gives 2 / 8 = 0.25 and the second 6 / 8 = 0.75.
                            double t = neg.positiveCapture ? L - neg.lo[c] : neg.hi[c] - L;
                            t /= neg.hi[c] - neg.lo[c];
                            // The negated test also sends NaN to 0. Clamping has to come before
                            // the power, because a negative base with a fractional exponent would
                            // give NaN.
                            t = !(t > 0) ? 0 : std::min(t, 1.0);
                            if (neg.gamma[c] != 1) t = std::pow(t, neg.gamma[c]);
                            sum[c] += t;
                        }
                const size_t at = size_t(Y * wk.w + X);
                for (size_t c = 0; c < 3; ++c) wk.rgb[at * 3 + c] = float(sum[c] / n);
                wk.lum[at] = (wk.rgb[at * 3] + wk.rgb[at * 3 + 1] + wk.rgb[at * 3 + 2]) / 3.0f;
            }
    });
    return wk;
}

// Takes gradient lengths and scales them to zero mean and unit variance, so that the mean product
// of two such maps is their correlation. The differences span two pixels and are not halved, since
// a constant factor divides out again. Border pixels have no full set of neighbours and keep an
// edge of 0, but still count in the mean.
std::vector<double> standardisedEdges(const std::vector<double>& g, int64_t w, int64_t h) {
    std::vector<double> e(size_t(w * h), 0.0);
    for (int64_t y = 1; y + 1 < h; ++y)
        for (int64_t x = 1; x + 1 < w; ++x) {
            const double gx = g[size_t(y * w + x + 1)] - g[size_t(y * w + x - 1)];
            const double gy = g[size_t((y + 1) * w + x)] - g[size_t((y - 1) * w + x)];
            e[size_t(y * w + x)] = std::sqrt(gx * gx + gy * gy);
        }
    const double n = double(e.size());
    const double mean = std::accumulate(e.begin(), e.end(), 0.0) / n;
    double var = 0;
    for (double v : e) var += (v - mean) * (v - mean);
    double sd = std::sqrt(var / n);
    // A featureless picture has no spread; the floor avoids dividing by zero and leaves its map at
    // 0.
    if (sd < 1e-9) sd = 1e-9;
    for (double& v : e) v = (v - mean) / sd;
    return e;
}

// A crop box in working pixels with fractional position and size. Equality is exact, which lets
// fit tell whether the search moved the box at all.
struct WorkBox {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const WorkBox&) const = default;
};

// Turns a fraction of the upright preview into a fraction of the unrotated box. For orientation 6
// the preview's top left (0, 0) becomes (0, 1), the box's bottom left. The third entry is filler,
// as callers read two.
Triple orient(int64_t orientation, double u, double v) {
    switch (orientation) {
        case 3: return {1 - u, 1 - v, 0};
        case 6: return {v, 1 - u, 0};
        case 8: return {1 - v, u, 0};
        default: return {u, v, 0};
    }
}

// Three increasing curves carrying each channel of `S` to the same channel of `T`.
std::vector<RawLook::Curve> curves(const std::vector<Triple>& S, const std::vector<Triple>& T) {
    // For each channel this takes the median target level per source bin, pools bins that run
    // downhill, interpolates the gaps and finally forces a strict rise. S and T must be paired by
    // index.
    std::vector<RawLook::Curve> out;
    for (size_t c = 0; c < 3; ++c) {
        // A joint histogram: the row is the source bin and the column is the target level.
        std::vector<uint32_t> table(256 * 256, 0);
        std::vector<int64_t> count(256, 0);
        for (size_t k = 0; k < S.size(); ++k) {
            // Sources are binned by floor, targets rounded to their nearest 8-bit level: a source
            // of 0.5 falls in bin 128 and a target of 100/255 in level 100.
            const double si = std::floor(256 * S[k][c]), tj = std::floor(255 * T[k][c] + 0.5);
            // The inner clamp keeps the double within reach of the integer conversion, and the
            // outer one folds 1.0, which lands on 256, into bin 255. Values that are not finite go
            // to bin 0.
            const int64_t i = std::isfinite(si) ? std::clamp<int64_t>(int64_t(std::clamp(si, -1.0, 256.0)), 0, 255) : 0;
            const int64_t j = std::isfinite(tj) ? std::clamp<int64_t>(int64_t(std::clamp(tj, -1.0, 256.0)), 0, 255) : 0;
            ++table[size_t(i * 256 + j)];
            ++count[size_t(i)];
        }
        std::vector<double> value(256, 0.0);
        std::vector<bool> has(256, false);
        for (size_t i = 0; i < 256; ++i) {
            const int64_t n = count[i];
            // A median of fewer than ten pairs is too easily swayed; such bins stay unmarked and
            // are filled from their neighbours further down.
            if (n < 10) continue;
            // Rounding up picks the lower median: the 5th of 10 values, the 6th of 11.
            const int64_t half = (n + 1) / 2;
            int64_t run = 0;
            for (size_t j = 0; j < 256; ++j) {
                run += table[i * 256 + j];
                if (run >= half) {
                    value[i] = double(j) / 255.0;
                    break;
                }
            }
            has[i] = true;
        }
        // This exit also protects the searches for the first and last measured bin below, which
        // would run off the array if no bin were marked.
        if (std::find(has.begin(), has.end(), true) == has.end()) {
            out.push_back(RawLook::identity());
            continue;
        }
        // Pool adjacent violators.
        struct Block {
            // Bins are weighted by their pair count. The span from first to last may include
            // unmeasured bins, which add nothing to sum or n.
            double sum, n;
            size_t first, last;
            double mean() const { return sum / n; }
        };
        std::vector<Block> blocks;
        for (size_t i = 0; i < 256; ++i)
            if (has[i]) blocks.push_back({double(count[i]) * value[i], double(count[i]), i, i});
        // Neighbours merge while the later mean is the lower one. Medians 0.2, 0.5 and 0.4 with
        // equal counts become 0.2, 0.45 and 0.45.
        size_t b = 0;
        while (b + 1 < blocks.size()) {
            if (blocks[b + 1].mean() < blocks[b].mean()) {
                blocks[b].sum += blocks[b + 1].sum;
                blocks[b].n += blocks[b + 1].n;
                blocks[b].last = blocks[b + 1].last;
                blocks.erase(blocks.begin() + std::ptrdiff_t(b + 1));
                // A merge lowers the block's mean, so it may now fall below the block before it;
                // stepping back checks that pair again.
                if (b > 0) --b;
            } else {
                ++b;
            }
        }
        for (const Block& blk : blocks)
            for (size_t i = blk.first; i <= blk.last; ++i)
                if (has[i]) value[i] = blk.mean();
        // The first and last measured bins; the curve is held at their values beyond them and not
        // extrapolated.
        size_t f = 0, l = 255;
        while (!has[f]) ++f;
        while (!has[l]) --l;
        RawLook::Curve curve(256);
        size_t below = f;
        for (size_t t = 0; t < 256; ++t) {
            double v;
            if (t <= f) {
                v = value[f];
            } else if (t >= l) {
                v = value[l];
            } else if (has[t]) {
                v = value[t];
                below = t;
            } else {
                // A measured bin above must exist, because t is less than l here. If bins 10 and
                // 14 hold 0.2 and 0.4, bin 11 gets a = 0.25 and so 0.25.
                size_t above = t + 1;
                while (!has[above]) ++above;
                const double a = double(t - below) / double(above - below);
                v = value[below] + a * (value[above] - value[below]);
            }
            curve[t] = float(v);
        }
        // Pooled and held stretches are flat, which would leave their inverse undefined. A step of
        // 0.00001 a bin makes the curve strictly increasing; a wholly flat one gains about 0.0026
        // from end to end.
        for (size_t t = 1; t < 256; ++t)
            if (!(curve[t] > curve[t - 1])) curve[t] = curve[t - 1] + 0.00001f;
        out.push_back(std::move(curve));
    }
    return out;
}

double lumOf(const Triple& t) { return (t[0] + t[1] + t[2]) / 3; }

}  // namespace

// Entries beyond the shorter input are ignored and empty input gives 0. The floor on the
// denominator makes a constant input give 0 as well, without a division by zero.
double RawLook::pearson(std::span<const double> a, std::span<const double> b) {
    const size_t n = std::min(a.size(), b.size());
    if (n == 0) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= double(n), mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        const double da = a[i] - ma, db = b[i] - mb;
        sab += da * db, saa += da * da, sbb += db * db;
    }
    return sab / std::max(1e-12, std::sqrt(saa * sbb));
}

// Replaces values by their ranks and correlates those, so any strictly increasing curve between
// the two inputs leaves the result unchanged. Equal values take successive ranks in input order:
// 0.3, 0.1, 0.3 become 1, 0, 2.
double RawLook::spearman(std::span<const double> a, std::span<const double> b) {
    auto ranks = [](std::span<const double> v) {
        std::vector<size_t> order(v.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) { return v[i] < v[j]; });
        std::vector<double> r(v.size());
        for (size_t k = 0; k < order.size(); ++k) r[order[k]] = double(k);
        return r;
    };
    const auto ra = ranks(a), rb = ranks(b);
    return pearson(ra, rb);
}

// Builds the normal equations and solves them once per output channel. The result is a 3 x 4
// matrix in rows: three weights, then the offset, which comes from the constant 1 appended to
// every source colour.
std::optional<std::vector<double>> RawLook::leastSquares(std::span<const Triple> x, std::span<const Triple> y) {
    double A[4][4] = {};
    double r[3][4] = {};
    const size_t n = std::min(x.size(), y.size());
    for (size_t p = 0; p < n; ++p) {
        const double v[4] = {x[p][0], x[p][1], x[p][2], 1};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) A[i][j] += v[i] * v[j];
            for (int k = 0; k < 3; ++k) r[k][i] += y[p][size_t(k)] * v[i];
        }
    }
    std::vector<double> out(12);
    for (int k = 0; k < 3; ++k) {
        // Elimination overwrites the matrix, so each output channel works on a fresh copy of the
        // shared A.
        double a[4][4], b[4];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) a[i][j] = A[i][j];
            b[i] = r[k][i];
        }
        for (int j = 0; j < 4; ++j) {
            int pivot = j;
            for (int i = j + 1; i < 4; ++i)
                if (std::fabs(a[i][j]) > std::fabs(a[pivot][j])) pivot = i;
            // Source channels that depend on each other, or too few points, leave a pivot near
            // zero and no unique answer. The negated test rejects NaN too.
            if (!(std::fabs(a[pivot][j]) > 1e-12)) return std::nullopt;
            if (pivot != j) {
                std::swap(a[pivot], a[j]);
                std::swap(b[pivot], b[j]);
            }
            // Rows above the pivot are cleared as well as those below, so what remains is diagonal
            // and each unknown needs one division.
            for (int i = 0; i < 4; ++i) {
                if (i == j) continue;
                const double f = a[i][j] / a[j][j];
                for (int q = 0; q < 4; ++q) a[i][q] -= f * a[j][q];
                b[i] -= f * b[j];
            }
        }
        for (int q = 0; q < 4; ++q) out[size_t(4 * k + q)] = b[q] / a[q][q];
    }
    return out;
}

// Inverts the 3 x 3 weights inside the 3 x 4 layout of leastSquares, skipping the offsets at 3, 7
// and 11. The caller must subtract those offsets before applying the result, which has nine
// entries in rows.
std::optional<std::vector<double>> RawLook::invert3(std::span<const double> m) {
    if (m.size() < 11) return std::nullopt;
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (!(std::fabs(det) > 1e-9)) return std::nullopt;
    return std::vector<double>{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                               (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                               (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// Works in stages, each able to give up with no result: reduce the positive, align it by edges,
// sample colour pairs, check their rank agreement, then fit and measure the error. A place map
// replaces the box search.
std::optional<RawLook::Fit> RawLook::fit(const RawNegative& neg, Box box, int64_t orientation, const RGB8& preview,
                                         double angle, const Place& place) {
    const int64_t pw = preview.width, ph = preview.height;
    const int64_t W = box.x1 - box.x0, H = box.y1 - box.y0;
    if ((orientation != 1 && orientation != 3 && orientation != 6 && orientation != 8) || pw < 64 || ph < 64 ||
        W < 64 || H < 64)
        return std::nullopt;
    // A preview whose bytes do not cover its size, or a negative that is not built, cannot be
    // compared.
    if (int64_t(preview.rgb.size()) / 3 / pw < ph || int64_t(neg.lin.size()) < neg.width * neg.height * 3)
        return std::nullopt;

    // Rounding down keeps the working picture at least as fine as the preview along the longer
    // side: a 6000 pixel box against a 1600 pixel preview gives s = 3 and 2000 working pixels.
    const int64_t s =
        std::max<int64_t>(1, int64_t(std::floor(double(std::max(W, H)) / double(std::max(pw, ph)))));
    // The whole negative is reduced, not just the box, so that a box moved past the crop still
    // finds picture there.
    const Working wk = workingPositive(neg, s);
    if (wk.w < 2 || wk.h < 2) return std::nullopt;
    const WorkBox start{double(box.x0) / double(s), double(box.y0) / double(s), double(W) / double(s),
                        double(H) / double(s)};
    const double Lb = std::max(start.w, start.h);

    // The comparison grid is 256 wide and keeps the preview's shape: 1600 x 1067 gives 170.72 and
    // so 171 rows.
    const int64_t R = std::max<int64_t>(16, int64_t(std::round(double(ph) * 256.0 / double(pw))));
    // A preview more than 32 times taller than wide is no picture of a film frame; its grid
    // alone would take gigabytes.
    if (R > 8192) return std::nullopt;
    std::vector<double> grid(size_t(256 * R));
    for (int64_t j = 0; j < R; ++j) {
        // A preview smaller than the grid would yield empty cells; the lower bound of one row, and
        // one column below, repeats pixels and keeps the divisor above zero.
        const int64_t r0 = j * ph / R, r1 = std::max(r0 + 1, (j + 1) * ph / R);
        for (int64_t i = 0; i < 256; ++i) {
            const int64_t c0 = i * pw / 256, c1 = std::max(c0 + 1, (i + 1) * pw / 256);
            double sum = 0;
            for (int64_t y = r0; y < r1; ++y)
                for (int64_t x = c0; x < c1; ++x) {
                    const uint8_t* p = &preview.rgb[size_t((y * pw + x) * 3)];
                    sum += double(p[0] + p[1] + p[2]) / 765.0;
                }
            grid[size_t(j * 256 + i)] = sum / double((r1 - r0) * (c1 - c0));
        }
    }
    const std::vector<double> previewEdges = standardisedEdges(grid, 256, R);

    const double theta = angle * M_PI / 180.0;
    // Maps a preview fraction to a working point. A place map answers in full-size pixels, hence
    // the division by s, and then box, orientation and angle play no part.
    auto toWorking = [&](const WorkBox& b, double u, double v) -> std::pair<double, double> {
        if (place) {
            const auto [px, py] = place({u, v});
            return {px / double(s), py / double(s)};
        }
        const Triple o = orient(orientation, u, v);
        if (angle == 0) return {b.x + o[0] * b.w, b.y + o[1] * b.h};
        // The turn is made in pixels about the box centre, since turning fractions would shear a
        // box that is not square. At 90 degrees, a point 20 right of centre lands 20 below it.
        const double dx = (o[0] - 0.5) * b.w, dy = (o[1] - 0.5) * b.h;
        const double cx = b.x + b.w / 2, cy = b.y + b.h / 2;
        return {cx + dx * std::cos(theta) - dy * std::sin(theta), cy + dx * std::sin(theta) + dy * std::cos(theta)};
    };
    // Renders the box on the preview's grid and returns the correlation of the two edge maps, with
    // 1 for a perfect match.
    auto score = [&](const WorkBox& b) {
        std::vector<double> rendered(size_t(256 * R));
        Dispatch::forEachBand(int(R), 8, [&](int j0, int j1) {
        for (int64_t j = j0; j < j1; ++j)
            for (int64_t i = 0; i < 256; ++i) {
                double sum = 0;
                // Four points at the quarter positions of each cell are averaged, which softens
                // aliasing where a cell covers several working pixels.
                for (double a : {0.25, 0.75})
                    for (double bb : {0.25, 0.75}) {
                        const auto [px, py] = toWorking(b, (double(i) + a) / 256.0, (double(j) + bb) / double(R));
                        wk.sample(px, py, wk.lum, 1, [&](int64_t, double v) { sum += v; });
                    }
                rendered[size_t(j * 256 + i)] = sum / 4;
            }
        });
        const auto e = standardisedEdges(rendered, 256, R);
        double total = 0;
        for (size_t k = 0; k < e.size(); ++k) total += e[k] * previewEdges[k];
        return total / double(e.size());
    };

    const double c0 = score(start);
    WorkBox best = start;
    double bestScore = c0;
    if (!place) {
        // The search goes from coarse to fine: with a longer side of 1000 the steps are 15, 5, 2
        // and 0.7 pixels. Each size repeats until a pass brings no gain or 40 passes are done.
        for (double fraction : {0.015, 0.005, 0.002, 0.0007}) {
            const double d = fraction * Lb;
            bool improved = true;
            for (int pass = 0; pass < 40 && improved; ++pass) {
                improved = false;
                // The first eight changes move one coordinate. The last two grow or shrink the box
                // about its centre by shifting the corner half as far as the size changes.
                const std::array<std::array<double, 4>, 10> changes = {{{d, 0, 0, 0},
                                                                        {-d, 0, 0, 0},
                                                                        {0, d, 0, 0},
                                                                        {0, -d, 0, 0},
                                                                        {0, 0, d, 0},
                                                                        {0, 0, -d, 0},
                                                                        {0, 0, 0, d},
                                                                        {0, 0, 0, -d},
                                                                        {-d / 2, -d / 2, d, d},
                                                                        {d / 2, d / 2, -d, -d}}};
                for (const auto& ch : changes) {
                    const WorkBox cand{best.x + ch[0], best.y + ch[1], best.w + ch[2], best.h + ch[3]};
                    // The limit is measured from the starting box and not from the current best,
                    // so small steps cannot add up to a drift beyond 8 percent of the longer side.
                    const double limit = 0.08 * Lb;
                    if (std::fabs(cand.x - start.x) > limit || std::fabs(cand.y - start.y) > limit ||
                        std::fabs(cand.w - start.w) > limit || std::fabs(cand.h - start.h) > limit)
                        continue;
                    const double sc = score(cand);
                    // The small margin keeps rounding noise from counting as progress. A gain is
                    // taken at once, so the remaining changes of this pass start from the new box.
                    if (sc > bestScore + 0.00001) {
                        best = cand, bestScore = sc;
                        improved = true;
                    }
                }
            }
        }
        dlog(format("rawlook: lined up, edge correlation %.3f (%.3f at the crop), box moved %.1f%%", bestScore, c0,
                    (std::fabs(best.w - start.w) + std::fabs(best.h - start.h)) * 100 / (2 * Lb)));
        if (!(bestScore >= 0.35)) return std::nullopt;
    } else {
        dlog(format("rawlook: placed by the render's map, edge correlation %.3f", c0));
    }

    // Thins the preview to at most about 400000 pairs. For 1600 x 1067 the root is 2.07, so every
    // third pixel is used both ways, giving 534 x 356 = 190104 pairs.
    const int64_t k = std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(double(pw) * double(ph) / 400000.0))));
    auto pairs = [&](const WorkBox& b, std::vector<Triple>& P, std::vector<Triple>& T) {
        P.clear(), T.clear();
        for (int64_t y = 0; y < ph; y += k)
            for (int64_t x = 0; x < pw; x += k) {
                const auto [px, py] = toWorking(b, (double(x) + 0.5) / double(pw), (double(y) + 0.5) / double(ph));
                Triple p{};
                wk.sample(px, py, wk.rgb, 3, [&](int64_t c, double v) { p[size_t(c)] = v; });
                const uint8_t* t = &preview.rgb[size_t((y * pw + x) * 3)];
                P.push_back(p);
                T.push_back({t[0] / 255.0, t[1] / 255.0, t[2] / 255.0});
            }
    };
    // Ranks are compared because the tone curve is still unknown here; an increasing curve does
    // not disturb them, while a wrong picture or a reversed one does.
    auto lumCorr = [&](const std::vector<Triple>& P, const std::vector<Triple>& T) {
        std::vector<double> a(P.size()), b(T.size());
        for (size_t i = 0; i < P.size(); ++i) a[i] = lumOf(P[i]), b[i] = lumOf(T[i]);
        return spearman(a, b);
    };
    std::vector<Triple> P, T;
    pairs(best, P, T);
    double r = lumCorr(P, T);
    // Edges chose the moved box, but tones have the last word: if the starting box gives the
    // better rank agreement, its pairs are used for the fit.
    if (!(best == start)) {
        std::vector<Triple> P0, T0;
        pairs(start, P0, T0);
        const double r0 = lumCorr(P0, T0);
        if (r0 > r) {
            dlog(format("rawlook: the crop box itself agrees better (rank r %.2f vs %.2f moved); kept", r0, r));
            P = std::move(P0), T = std::move(T0), r = r0;
        }
    }
    if (!(r > 0.3)) {
        dlog(format("rawlook: preview is not this positive (rank r %.2f)", r));
        return std::nullopt;
    }
    dlog(format("rawlook: preview agrees with the positive, rank r %.2f", r));

    double chroma = 0;
    // The spread between a pixel's strongest and weakest channel, averaged over the preview. Below
    // 0.03, under 8 of 255 levels, the preview counts as black and white.
    for (const Triple& t : T) chroma += std::max({t[0], t[1], t[2]}) - std::min({t[0], t[1], t[2]});
    chroma /= double(T.size());
    const double n = double(P.size());
    const double correlation = bestScore;

    if (chroma < 0.03) {
        // With three equal channels, curves yields the same curve three times, so the first one is
        // enough.
        for (auto& p : P) p = {lumOf(p), lumOf(p), lumOf(p)};
        for (auto& t : T) t = {lumOf(t), lumOf(t), lumOf(t)};
        const Curve kc = curves(P, T)[0];
        double e = 0;
        int64_t off = 0;
        for (size_t i = 0; i < P.size(); ++i) {
            const double d = std::fabs(eval(kc, P[i][0]) - T[i][0]);
            e += d;
            if (d > 0.3) ++off;
        }
        e = e / n * 255;
        if (Tuning::debugSwitches().lookDebug) {
            auto quantiles = [](std::vector<Triple> v) {
                std::vector<double> l(v.size());
                for (size_t i = 0; i < v.size(); ++i) l[i] = v[i][0];
                std::sort(l.begin(), l.end());
                std::string out;
                for (double q : {0.05, 0.25, 0.5, 0.75, 0.95}) {
                    const size_t at = std::min(l.size() - 1, size_t(double(l.size()) * q));
                    out += (out.empty() ? "" : " ") + format("%.3f", l[at]);
                }
                return out;
            };
            dlog("rawlook-debug: P lum 5/25/50/75/95 " + quantiles(P) + "; T " + quantiles(T));
            std::string at;
            for (double v : {0.0, 0.25, 0.5, 0.75, 1.0}) at += (at.empty() ? "" : " ") + format("%.3f", eval(kc, v));
            dlog("rawlook-debug: curve k at 0/.25/.5/.75/1: " + at + "  bins " + std::to_string(kc.size()));
            dlog("rawlook-debug: " + std::to_string(off) + " of " + std::to_string(P.size()) +
                 " pairs off by more than 0.3");
        }
        dlog(format("rawlook: fitted on %d px, black and white, mean error %.1f levels", int(P.size()), e));
        if (!(e < 25)) return std::nullopt;
        // The one curve is the entire look here; the matrix and second curves stay at identity.
        return Fit{RawLook{{kc, kc, kc}, identityMatrix(), {identity(), identity(), identity()}, true}, correlation, e,
                   false};
    }

    RawLook look = neutral();
    // The stages are fitted in the order they are applied: first curves, then the matrix on their
    // output, then second curves on the clamped matrix output. Each corrects what the one before
    // left over.
    look.c1 = curves(P, T);
    std::vector<Triple> P1(P.size());
    for (size_t i = 0; i < P.size(); ++i)
        for (size_t c = 0; c < 3; ++c) P1[i][c] = eval(look.c1[c], P[i][c]);
    bool color = false;
    if (const auto M = leastSquares(P1, T)) {
        const auto inv = invert3(*M);
        bool tame = bool(inv);
        // Removing the look multiplies by this inverse, so large entries would magnify small
        // errors: at 20, a difference of 0.01 becomes 0.2. A matrix that fails is dropped and the
        // first curves stand alone.
        if (inv)
            for (double v : *inv) tame = tame && std::fabs(v) < 20;
        if (tame) {
            std::vector<Triple> P2(P.size());
            for (size_t i = 0; i < P.size(); ++i)
                for (size_t row = 0; row < 3; ++row) {
                    const double v = (*M)[4 * row] * P1[i][0] + (*M)[4 * row + 1] * P1[i][1] +
                                     (*M)[4 * row + 2] * P1[i][2] + (*M)[4 * row + 3];
                    // Clamped to the range the curves are defined on; NaN becomes 0.
                    P2[i][row] = !(v > 0) ? 0 : std::min(v, 1.0);
                }
            look.m = *M;
            look.c2 = curves(P2, T);
            color = true;
        }
    }
    double e = 0;
    for (size_t i = 0; i < P.size(); ++i) {
        // The error is taken through the finished look, over the same pairs it was fitted on, and
        // expressed in 8-bit levels averaged over three channels.
        const auto o = look.map(P[i][0], P[i][1], P[i][2]);
        for (size_t c = 0; c < 3; ++c) e += std::fabs(o[c] - T[i][c]);
    }
    e = e / (3 * n) * 255;
    dlog(format("rawlook: fitted on %d px, %s, mean error %.1f levels", int(P.size()),
                color ? "color mix" : "curves only", e));
    // Written as a negated test so that a NaN error is refused as well.
    if (!(e < 25)) return std::nullopt;
    return Fit{std::move(look), correlation, e, color};
}
