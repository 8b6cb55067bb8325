// The ridge filter: the thin bright core of a hair, fibre or scratch inside one mark, from a
// multi-scale Hessian line response over the local luma.

#include <algorithm>
#include <cmath>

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

std::vector<double> sepConv(std::span<const double> plane, int width, int height, std::span<const double> kx,
                            std::span<const double> ky) {
    const size_t n = size_t(width) * size_t(height);
    std::vector<double> across(n), out(n);
    const int tx = int(kx.size()), ty = int(ky.size()), hx = tx / 2, hy = ty / 2;
    // Every sum adds its taps in kernel order from zero, as at the edges, so the columns whose
    // taps all lie in the row (hx .. width - tx + hx) skip the clamping and run four at a time,
    // and the pass down the columns runs four columns at a time over the taps' rows, with the same
    // sums.
    const int inner0 = std::min(width, hx), inner1 = std::max(inner0, width - tx + hx + 1);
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
        for (; x + 4 <= inner1; x += 4) {
            const double* from = row + (x - hx);
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int t = 0; t < tx; ++t) {
                const double k = kx[size_t(t)];
                s0 += k * from[t];
                s1 += k * from[t + 1];
                s2 += k * from[t + 2];
                s3 += k * from[t + 3];
            }
            to[x] = s0, to[x + 1] = s1, to[x + 2] = s2, to[x + 3] = s3;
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
        for (; x + 4 <= width; x += 4) {
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int t = 0; t < ty; ++t) {
                const double k = ky[size_t(t)];
                const double* from = rows[size_t(t)] + x;
                s0 += k * from[0];
                s1 += k * from[1];
                s2 += k * from[2];
                s3 += k * from[3];
            }
            to[x] = s0, to[x + 1] = s1, to[x + 2] = s2, to[x + 3] = s3;
        }
        for (; x < width; ++x) {
            double sum = 0;
            for (int t = 0; t < ty; ++t) sum += ky[size_t(t)] * rows[size_t(t)][x];
            to[x] = sum;
        }
    }
    return out;
}

std::vector<double> ridgeMap(std::span<const double> plane, int width, int height, std::span<const double> scales) {
    const size_t n = size_t(width) * size_t(height);
    std::vector<double> out(n, 0.0);
    std::vector<double> big(n), small(n), strength(n);
    for (double sigma : scales) {
        const std::vector<double> g0 = gaussKernel(sigma, 0), g1 = gaussKernel(sigma, 1), g2 = gaussKernel(sigma, 2);
        const double s2 = sigma * sigma;
        const std::vector<double> dxx = sepConv(plane, width, height, g2, g0);
        const std::vector<double> dyy = sepConv(plane, width, height, g0, g2);
        const std::vector<double> dxy = sepConv(plane, width, height, g1, g1);
        double smax = 0;
        for (size_t i = 0; i < n; ++i) {
            const double a = s2 * dxx[i], b = s2 * dyy[i], c = s2 * dxy[i];
            const double t = std::sqrt((a - b) * (a - b) + 4 * c * c);
            const double e1 = (a + b + t) / 2, e2 = (a + b - t) / 2;
            // On equal magnitudes the smaller eigenvalue counts as the large one.
            const bool firstBigger = std::fabs(e1) > std::fabs(e2);
            big[i] = firstBigger ? e1 : e2;
            small[i] = firstBigger ? e2 : e1;
            strength[i] = std::sqrt(small[i] * small[i] + big[i] * big[i]);
            smax = std::max(smax, strength[i]);
        }
        if (!(smax > 0)) continue;
        const double c = 0.5 * smax;
        for (size_t i = 0; i < n; ++i) {
            if (!(big[i] < 0)) continue;
            const double rb = std::fabs(small[i]) / (std::fabs(big[i]) + 1e-10);
            const double v = std::exp(-2 * rb * rb) * (1 - std::exp(-strength[i] * strength[i] / (2 * c * c)));
            out[i] = std::max(out[i], v);
        }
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
    const std::vector<double> background = Imaging::medianPlane(L, w, h, 3);
    static constexpr double scales[2] = {0.8, 1.2};
    const std::vector<double> ridge = ridgeMap(L, w, h, scales);
    std::vector<double> P(n);
    std::vector<double> positive;
    for (size_t i = 0; i < n; ++i) {
        P[i] = std::max(0.0, L[i] - background[i]) * ridge[i];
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
