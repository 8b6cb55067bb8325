// The ridge filter: the thin bright core of a hair, fibre or scratch inside one mark, from a
// multi-scale Hessian line response over the local luma.

#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "QuenbyEngine/Base/Lanes.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Shape.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

std::vector<double> gaussKernel(double sigma, int order) {
    const int r = std::max(1, int(std::round(3.5 * sigma)));
    std::vector<double> k(size_t(2 * r + 1));
    const double s2 = sigma * sigma;
    for (int i = -r; i <= r; ++i) {
        const double g = std::exp(-double(i * i) / (2 * s2)) / (sigma * 2.5066282746310002);
        double tap = g;
        if (order == 1) tap = -double(i) / s2 * g;
        else if (order != 0) tap = g * (double(i * i) - s2) / (s2 * s2);
        k[size_t(i + r)] = tap;
    }
    if (order == 0) {
        double sum = 0;
        for (double v : k) sum += v;
        if (sum != 0)
            for (double& v : k) v /= sum;
    }
    return k;
}

namespace {

using Double2 = double __attribute__((vector_size(16)));

Double2 load(const double* from) {
    Double2 v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

void store(double* to, Double2 v) { std::memcpy(to, &v, sizeof v); }

#ifdef __x86_64__
// The separable passes four lanes at a time, for processors with AVX: each lane adds its taps in
// kernel order from zero as the two-lane loops do, and without FMA nothing is fused.
using Double4 = double __attribute__((vector_size(32)));

__attribute__((target("avx"), always_inline)) inline Double4 load4(const double* from) {
    Double4 v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

__attribute__((target("avx"), always_inline)) inline void store4(double* to, Double4 v) {
    std::memcpy(to, &v, sizeof v);
}

// to[x] = sum over t of k[t] * row[x + t - half] for x from `x` in steps of eight while
// x + 8 <= x1; answers where it stopped.
__attribute__((target("avx"))) int alongRowWide(const double* row, double* to, const double* k, int taps, int half,
                                                int x, int x1) {
    for (; x + 8 <= x1; x += 8) {
        const double* from = row + (x - half);
        Double4 s0{}, s1{};
        for (int t = 0; t < taps; ++t) {
            s0 += k[t] * load4(from + t);
            s1 += k[t] * load4(from + t + 4);
        }
        store4(to + x, s0), store4(to + x + 4, s1);
    }
    return x;
}

// to[x] = sum over t of k[t] * rows[t][x], eight columns at a time; answers where it stopped.
__attribute__((target("avx"))) int downColumnsWide(const double* const* rows, double* to, const double* k, int taps,
                                                   int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Double4 s0{}, s1{};
        for (int t = 0; t < taps; ++t) {
            s0 += k[t] * load4(rows[t] + x);
            s1 += k[t] * load4(rows[t] + x + 4);
        }
        store4(to + x, s0), store4(to + x + 4, s1);
    }
    return x;
}
#endif

}  // namespace

std::vector<double> sepConv(std::span<const double> plane, int width, int height, std::span<const double> kx,
                            std::span<const double> ky) {
    const size_t n = size_t(width) * size_t(height);
    std::vector<double> across(n), out(n);
    const int tx = int(kx.size()), ty = int(ky.size()), hx = tx / 2, hy = ty / 2;
    // Every sum adds its taps in kernel order from zero, as at the edges, so the columns whose
    // taps all lie in the row (hx .. width - tx + hx) skip the clamping and run eight at a time,
    // two to a lane pair, and the pass down the columns runs eight columns at a time over the
    // taps' rows: each lane does the scalar sum's arithmetic, so the sums are the same.
    const int inner0 = std::min(width, hx), inner1 = std::max(inner0, width - tx + hx + 1);
    const bool wide = Lanes::wide();
    for (int y = 0; y < height; ++y) {
        const double* row = plane.data() + size_t(y) * width;
        double* to = across.data() + size_t(y) * width;
        auto clamped = [&](int x) {
            double sum = 0;
            for (int t = 0; t < tx; ++t) sum += kx[size_t(t)] * row[std::clamp(x + t - hx, 0, width - 1)];
            to[x] = sum;
        };
        for (int x = 0; x < inner0; ++x) clamped(x);
        int x = inner0;
#ifdef __x86_64__
        if (wide) x = alongRowWide(row, to, kx.data(), tx, hx, x, inner1);
#endif
        for (; x + 8 <= inner1; x += 8) {
            const double* from = row + (x - hx);
            Double2 s0{}, s1{}, s2{}, s3{};
            for (int t = 0; t < tx; ++t) {
                const double k = kx[size_t(t)];
                s0 += k * load(from + t);
                s1 += k * load(from + t + 2);
                s2 += k * load(from + t + 4);
                s3 += k * load(from + t + 6);
            }
            store(to + x, s0), store(to + x + 2, s1), store(to + x + 4, s2), store(to + x + 6, s3);
        }
        for (; x < inner1; ++x) {
            const double* from = row + (x - hx);
            double sum = 0;
            for (int t = 0; t < tx; ++t) sum += kx[size_t(t)] * from[t];
            to[x] = sum;
        }
        for (x = inner1; x < width; ++x) clamped(x);
    }
    std::vector<const double*> rows(static_cast<size_t>(ty));
    for (int y = 0; y < height; ++y) {
        double* to = out.data() + size_t(y) * width;
        for (int t = 0; t < ty; ++t) rows[size_t(t)] = across.data() + size_t(std::clamp(y + t - hy, 0, height - 1)) * width;
        int x = 0;
#ifdef __x86_64__
        if (wide) x = downColumnsWide(rows.data(), to, ky.data(), ty, width);
#endif
        for (; x + 8 <= width; x += 8) {
            Double2 s0{}, s1{}, s2{}, s3{};
            for (int t = 0; t < ty; ++t) {
                const double k = ky[size_t(t)];
                const double* from = rows[size_t(t)] + x;
                s0 += k * load(from);
                s1 += k * load(from + 2);
                s2 += k * load(from + 4);
                s3 += k * load(from + 6);
            }
            store(to + x, s0), store(to + x + 2, s1), store(to + x + 4, s2), store(to + x + 6, s3);
        }
        for (; x < width; ++x) {
            double sum = 0;
            for (int t = 0; t < ty; ++t) sum += ky[size_t(t)] * rows[size_t(t)][x];
            to[x] = sum;
        }
    }
    return out;
}

namespace {

// The Hessian at one scale of the line filter, as its response takes it: where the eigenvalue of
// the larger magnitude is negative (a bright line) the ratio of the smaller's magnitude to its
// own; the strength of both everywhere; and half the largest strength. With no strength at all
// the scale adds nothing.
struct Scale {
    std::vector<uint8_t> bright;
    std::vector<double> ratio, strength;
    bool active = false;
    double c = 0;

    Scale(std::span<const double> plane, int width, int height, double sigma) {
        const size_t n = size_t(width) * size_t(height);
        bright.resize(n);
        ratio.resize(n);
        strength.resize(n);
        const std::vector<double> g0 = gaussKernel(sigma, 0), g1 = gaussKernel(sigma, 1), g2 = gaussKernel(sigma, 2);
        const double s2 = sigma * sigma;
        const std::vector<double> dxx = sepConv(plane, width, height, g2, g0);
        const std::vector<double> dyy = sepConv(plane, width, height, g0, g2);
        const std::vector<double> dxy = sepConv(plane, width, height, g1, g1);
        double smax = 0;
        size_t i = 0;
#ifdef __SSE2__
        // Two pixels at a time, each lane doing the scalar arithmetic below; the largest strength
        // is the same whichever order the maxima are taken in.
        {
            const __m128d scale2 = _mm_set1_pd(s2), two = _mm_set1_pd(2), four = _mm_set1_pd(4),
                          zero = _mm_setzero_pd(), tiny = _mm_set1_pd(1e-10), sign = _mm_set1_pd(-0.0);
            __m128d largest = zero;
            auto magnitude = [&](__m128d v) { return _mm_andnot_pd(sign, v); };
            for (; i + 2 <= n; i += 2) {
                const __m128d a = _mm_mul_pd(scale2, _mm_loadu_pd(dxx.data() + i));
                const __m128d b = _mm_mul_pd(scale2, _mm_loadu_pd(dyy.data() + i));
                const __m128d c = _mm_mul_pd(scale2, _mm_loadu_pd(dxy.data() + i));
                const __m128d d = _mm_sub_pd(a, b);
                const __m128d t =
                    _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(d, d), _mm_mul_pd(_mm_mul_pd(four, c), c)));
                const __m128d sum = _mm_add_pd(a, b);
                const __m128d e1 = _mm_div_pd(_mm_add_pd(sum, t), two), e2 = _mm_div_pd(_mm_sub_pd(sum, t), two);
                const __m128d firstBigger = _mm_cmpgt_pd(magnitude(e1), magnitude(e2));
                const __m128d big = _mm_or_pd(_mm_and_pd(firstBigger, e1), _mm_andnot_pd(firstBigger, e2));
                const __m128d small = _mm_or_pd(_mm_and_pd(firstBigger, e2), _mm_andnot_pd(firstBigger, e1));
                const __m128d st = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(small, small), _mm_mul_pd(big, big)));
                _mm_storeu_pd(strength.data() + i, st);
                // std::max(largest, st): st only where it is larger (never a NaN).
                largest = _mm_max_pd(st, largest);
                const __m128d negative = _mm_cmplt_pd(big, zero);
                const __m128d r = _mm_div_pd(magnitude(small), _mm_add_pd(magnitude(big), tiny));
                _mm_storeu_pd(ratio.data() + i, _mm_and_pd(negative, r));
                const int bits = _mm_movemask_pd(negative);
                bright[i] = uint8_t(bits & 1);
                bright[i + 1] = uint8_t(bits >> 1);
            }
            double lanes[2];
            _mm_storeu_pd(lanes, largest);
            smax = std::max(std::max(smax, lanes[0]), lanes[1]);
        }
#endif
        for (; i < n; ++i) {
            const double a = s2 * dxx[i], b = s2 * dyy[i], c = s2 * dxy[i];
            const double t = std::sqrt((a - b) * (a - b) + 4 * c * c);
            const double e1 = (a + b + t) / 2, e2 = (a + b - t) / 2;
            // On equal magnitudes the smaller eigenvalue counts as the large one.
            const bool firstBigger = std::fabs(e1) > std::fabs(e2);
            const double big = firstBigger ? e1 : e2, small = firstBigger ? e2 : e1;
            strength[i] = std::sqrt(small * small + big * big);
            smax = std::max(smax, strength[i]);
            bright[i] = big < 0;
            ratio[i] = bright[i] ? std::fabs(small) / (std::fabs(big) + 1e-10) : 0.0;
        }
        active = smax > 0;
        c = 0.5 * smax;
    }

    bool counts(size_t i) const { return active && bright[i]; }
    // The response at pixel i, where it counts.
    double response(size_t i) const {
        const double rb = ratio[i];
        return std::exp(-2 * rb * rb) * (1 - std::exp(-strength[i] * strength[i] / (2 * c * c)));
    }
};

}  // namespace

std::vector<double> ridgeMap(std::span<const double> plane, int width, int height, std::span<const double> scales) {
    const size_t n = size_t(width) * size_t(height);
    std::vector<double> out(n, 0.0);
    for (double sigma : scales) {
        const Scale s(plane, width, height, sigma);
        for (size_t i = 0; i < n; ++i)
            if (s.counts(i)) out[i] = std::max(out[i], s.response(i));
    }
    return out;
}

std::optional<PixelSet> ridgeCore(std::span<const uint8_t> rgba, int width, int height, const Box& box,
                                  const std::function<bool(PixelIndex)>& member) {
    const int64_t wx0 = std::max<int64_t>(0, box.x0 - 12), wy0 = std::max<int64_t>(0, box.y0 - 12);
    const int64_t wx1 = std::min<int64_t>(width - 1, box.x1 + 12), wy1 = std::min<int64_t>(height - 1, box.y1 + 12);
    const int64_t ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
    if (ww < 12 || wh < 12 || ww * wh > 900000) return std::nullopt;
    const int w = int(ww), h = int(wh);
    const size_t n = size_t(ww * wh);

    std::vector<double> L(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) L[size_t(y) * w + x] = luma(rgba, (wy0 + y) * width + wx0 + x);
    // P = max(0, L - median of L's 7 x 7 window) x ridgeMap(L, {0.8, 1.2}), each factor taken only
    // where the other may be above 0: the ridge response is 0 where neither scale sees a bright
    // line, and then so is the product.
    const Scale fine(L, w, h, 0.8), coarse(L, w, h, 1.2);
    std::vector<uint8_t> lined(n);
    for (size_t i = 0; i < n; ++i) lined[i] = (fine.active & fine.bright[i]) | (coarse.active & coarse.bright[i]);
    std::vector<double> P = Imaging::excessOverMedian(L, w, h, 3, lined);
    std::vector<double> positive;
    for (size_t i = 0; i < n; ++i) {
        if (!(P[i] > 0)) continue;
        double ridge = 0.0;
        if (fine.counts(i)) ridge = std::max(ridge, fine.response(i));
        if (coarse.counts(i)) ridge = std::max(ridge, coarse.response(i));
        P[i] *= ridge;
        if (P[i] > 0) positive.push_back(P[i]);
    }
    if (positive.size() <= 40) return std::nullopt;
    auto rank = [&](double p) {
        const int64_t last = int64_t(positive.size()) - 1;
        return size_t(std::clamp<int64_t>(int64_t(double(last) * p), 0, last));
    };
    const std::pair<double, double> ranked = OrderStatistics::atRanks(positive, rank(0.55), rank(0.97));
    const double lo = ranked.first, hi = ranked.second;
    if (!(hi > 0)) return std::nullopt;

    // 8-connected regions of the candidates, numbered in raster order of their first pixel.
    std::vector<uint8_t> candidate(n, 0);
    for (size_t i = 0; i < n; ++i) candidate[i] = P[i] > lo;
    PixelSet result;
    InpaintSupport::forEachCluster8(candidate, w, h, [&](const std::vector<size_t>& region) {
        if (region.size() < 10 || std::none_of(region.begin(), region.end(), [&](size_t i) { return P[i] > hi; }))
            return;
        const InpaintSupport::Moments m = InpaintSupport::momentsOf(region, w);
        const double l1 = m.major(), l2 = m.minor();
        const double elongation = std::sqrt(l1 / std::max(1e-9, l2));
        if (!(elongation > 1.8) || !(4 * std::sqrt(l1) > 12)) return;
        for (size_t i : region) {
            const PixelIndex p = PixelIndex((wy0 + int64_t(i) / w) * width + wx0 + int64_t(i) % w);
            if (member(p)) result.push_back(p);
        }
    });
    if (result.empty()) return std::nullopt;
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace Inpainter
