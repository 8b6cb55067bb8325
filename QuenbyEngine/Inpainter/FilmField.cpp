// The local film field: the mean and spread of the film's luma at every pixel of a block around
// a mark, from the unmasked pixels with outliers trimmed, fine windows first and coarser ones
// where the fine ones see too little film.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

std::optional<std::pair<double, double>> FilmField::at(int64_t pixel) const {
    if (width <= 0 || pixel < 0) return std::nullopt;
    const int64_t x = pixel % width - x0, y = pixel / width - y0;
    if (x < 0 || y < 0 || x >= bw || y >= bh) return std::nullopt;
    const size_t k = size_t(y * bw + x);
    if (k >= sp.size() || sp[k] < 0) return std::nullopt;
    return std::make_pair(mu[k], sp[k]);
}

FilmField localFilmField(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                         const Box& box, int64_t margin) {
    const InpaintSupport::Window w = InpaintSupport::grown(box, margin, width, height);
    FilmField field;
    field.x0 = w.x0;
    field.y0 = w.y0;
    field.width = width;
    if (w.width() < 1 || w.height() < 1) {
        field.bw = field.bh = 1;
        field.mu.assign(1, 0.0);
        field.sp.assign(1, -1.0);
        return field;
    }
    const int bw = int(w.width()), bh = int(w.height());
    field.bw = bw;
    field.bh = bh;
    const size_t n = size_t(bw) * size_t(bh);
    std::vector<double> L(n, 0.0), L2(n, 0.0), W(n, 0.0);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            const int64_t p = (w.y0 + y) * width + w.x0 + x;
            if (mask[size_t(p)]) continue;
            const double v = luma(rgba, p);
            const size_t k = size_t(y) * bw + x;
            L[k] = v;
            L2[k] = v * v;
            W[k] = 1;
        }
    field.mu.assign(n, 0.0);
    field.sp.assign(n, -1.0);
    // One estimate over (2 radius + 1)^2 windows where the spread is still unknown (or everywhere).
    auto estimate = [&](int radius, double least, bool onlyMissing) {
        const std::vector<double> s1 = Imaging::boxSum(L, bw, bh, radius), s2 = Imaging::boxSum(L2, bw, bh, radius),
                                  count = Imaging::boxSum(W, bw, bh, radius);
        for (size_t k = 0; k < n; ++k) {
            if (onlyMissing && field.sp[k] >= 0) continue;
            if (!(count[k] >= least)) continue;
            const double mean = s1[k] / count[k];
            field.mu[k] = mean;
            field.sp[k] = std::max(2.0, std::sqrt(std::max(0.0, s2[k] / count[k] - mean * mean)));
        }
    };
    estimate(12, 24, false);
    for (size_t k = 0; k < n; ++k)
        if (W[k] > 0 && field.sp[k] >= 0 && std::fabs(L[k] - field.mu[k]) > field.sp[k]) L[k] = L2[k] = W[k] = 0;
    std::fill(field.sp.begin(), field.sp.end(), -1.0);
    estimate(5, 12, false);
    estimate(12, 24, true);
    estimate(32, 40, true);
    return field;
}

}  // namespace Inpainter
