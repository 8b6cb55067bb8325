// Plane filters of double planes that several fills share: the fixed 7-tap blur of R, G, B
// planes and the clamped box sum.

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

std::vector<double> boxSum(std::span<const double> plane, int64_t w, int64_t h, int64_t radius) {
    std::vector<double> out(size_t(std::max<int64_t>(0, w * h)), 0.0);
    if (w < 1 || h < 1 || radius < 0 || plane.size() < size_t(w * h)) return out;
    std::vector<double> tmp(size_t(w * h));
    for (int64_t y = 0; y < h; ++y) {
        const double* row = plane.data() + y * w;
        auto at = [&](int64_t x) { return row[std::clamp<int64_t>(x, 0, w - 1)]; };
        double sum = 0;
        for (int64_t i = -radius; i <= radius; ++i) sum += at(i);
        for (int64_t x = 0; x < w; ++x) {
            tmp[size_t(y * w + x)] = sum;
            sum += at(x + radius + 1) - at(x - radius);
        }
    }
    std::vector<double> acc(size_t(w), 0.0);
    auto row = [&](int64_t y) { return tmp.data() + std::clamp<int64_t>(y, 0, h - 1) * w; };
    for (int64_t i = -radius; i <= radius; ++i)
        for (int64_t x = 0; x < w; ++x) acc[size_t(x)] += row(i)[x];
    for (int64_t y = 0; y < h; ++y) {
        std::copy(acc.begin(), acc.end(), out.begin() + y * w);
        const double* enter = row(y + radius + 1);
        const double* leave = row(y - radius);
        for (int64_t x = 0; x < w; ++x) acc[size_t(x)] += enter[x] - leave[x];
    }
    return out;
}

}  // namespace Inpainter
