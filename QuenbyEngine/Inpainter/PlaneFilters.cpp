// Plane filters of double planes that several fills share: the fixed 7-tap blur of R, G, B
// planes (the clamped box sum lives with the box blur, in BoxSums.cpp).

#include <algorithm>

#include "QuenbyEngine/Inpainter/Inpainter.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

void blurSeparable(std::span<double> plane, int64_t w, int64_t h) {
    if (w < 1 || h < 1 || plane.size() < size_t(w * h * 3)) return;
    const auto& kTaps = kBlurTaps;
    // Rows padded by their edge pixel, so the inner loops carry no clamps; every sum adds its taps
    // in the order -3 .. +3, as the clamped form does.
    const int64_t stride = 3 * w;
    std::vector<double> tmp(size_t(w * h * 3), 0.0);
    InpaintSupport::inRanges(h, w * h, [&](int64_t y0, int64_t y1) {
        std::vector<double> padded(size_t(3 * (w + 6)));
        for (int64_t y = y0; y < y1; ++y) {
            const double* row = plane.data() + y * stride;
            for (int64_t x = -3; x < w + 3; ++x)
                for (int64_t c = 0; c < 3; ++c)
                    padded[size_t(3 * (x + 3) + c)] = row[3 * std::clamp<int64_t>(x, 0, w - 1) + c];
            double* out = tmp.data() + y * stride;
            for (int64_t i = 0; i < stride; ++i) {
                const double* p = padded.data() + i;
                double sum = 0;
                for (int64_t o = 0; o < 7; ++o) sum += kTaps[o] * p[3 * o];
                out[i] = sum;
            }
        }
    });
    InpaintSupport::inRanges(h, w * h, [&](int64_t y0, int64_t y1) {
        const double* rows[7];
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t o = 0; o < 7; ++o) rows[o] = tmp.data() + std::clamp<int64_t>(y + o - 3, 0, h - 1) * stride;
            double* out = plane.data() + y * stride;
            for (int64_t i = 0; i < stride; ++i) {
                double sum = 0;
                for (int64_t o = 0; o < 7; ++o) sum += kTaps[o] * rows[o][i];
                out[i] = sum;
            }
        }
    });
}

}  // namespace Inpainter
