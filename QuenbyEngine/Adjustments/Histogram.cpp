/*
 * Tallies stored levels and truncated luma over a strided walk. Each visited pixel adds one to all
 * four tallies, so their sums are equal; a buffer below four bytes leaves them at zero.
 */
#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

Adjustments::Histogram Adjustments::histogram(std::span<const uint8_t> rgba, int stride) {
    Histogram counts;
    const int64_t pixels = int64_t(rgba.size() / 4);
    const int64_t step = std::max(1, stride);  // a stride of 0 would never advance
    for (int64_t i = 0; i < pixels; i += step) {
        const uint8_t* px = rgba.data() + 4 * i;
        ++counts.r[px[0]];
        ++counts.g[px[1]];
        ++counts.b[px[2]];
        ++counts.luma[size_t(ToneSteps::clampTo(ToneSteps::luma(float(px[0]), float(px[1]), float(px[2])), 255))];
    }
    return counts;
}
