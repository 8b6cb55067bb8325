// Plane filters of double planes that several fills share: the fixed 7-tap blur of R, G, B
// planes (the clamped box sum lives with the box blur, in BoxSums.cpp).

#include <algorithm>

#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

void blurSeparable(std::span<double> plane, int64_t w, int64_t h) {
    if (w < 1 || h < 1 || plane.size() < size_t(w * h * 3)) return;
    static constexpr double kTaps[7] = {0.0441, 0.1172, 0.2106, 0.2561, 0.2106, 0.1172, 0.0441};
    std::vector<double> tmp(size_t(w * h * 3), 0.0);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int64_t c = 0; c < 3; ++c) {
                double sum = 0;
                for (int64_t o = -3; o <= 3; ++o)
                    sum += kTaps[o + 3] * plane[size_t((y * w + std::clamp<int64_t>(x + o, 0, w - 1)) * 3 + c)];
                tmp[size_t((y * w + x) * 3 + c)] = sum;
            }
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int64_t c = 0; c < 3; ++c) {
                double sum = 0;
                for (int64_t o = -3; o <= 3; ++o)
                    sum += kTaps[o + 3] * tmp[size_t((std::clamp<int64_t>(y + o, 0, h - 1) * w + x) * 3 + c)];
                plane[size_t((y * w + x) * 3 + c)] = sum;
            }
}

}  // namespace Inpainter
