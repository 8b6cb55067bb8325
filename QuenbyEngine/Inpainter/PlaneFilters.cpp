// Plane filters of double planes that several fills share: the fixed 7-tap blur of R, G, B
// planes and the clamped box sum.

#include <algorithm>
#include <functional>

#include "Platform/Dispatch/Dispatch.h"

#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

namespace {

// Large planes are worked in bands of rows (or columns) side by side; each band computes exactly
// what the whole pass would, so the result does not depend on the thread count.
constexpr int64_t kParallelPixels = 1 << 16;

void inRanges(int64_t count, int64_t pixels, const std::function<void(int64_t, int64_t)>& body) {
    if (pixels < kParallelPixels || count < 2) {
        body(0, count);
        return;
    }
    Dispatch::forEachBand(int(count), 16, [&](int a, int b) { body(a, b); });
}

}  // namespace

void blurSeparable(std::span<double> plane, int64_t w, int64_t h) {
    if (w < 1 || h < 1 || plane.size() < size_t(w * h * 3)) return;
    static constexpr double kTaps[7] = {0.0441, 0.1172, 0.2106, 0.2561, 0.2106, 0.1172, 0.0441};
    // Rows padded by their edge pixel, so the inner loops carry no clamps; every sum adds its taps
    // in the order -3 .. +3, as the clamped form does.
    const int64_t stride = 3 * w;
    std::vector<double> tmp(size_t(w * h * 3), 0.0);
    inRanges(h, w * h, [&](int64_t y0, int64_t y1) {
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
    inRanges(h, w * h, [&](int64_t y0, int64_t y1) {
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

std::vector<double> boxSum(std::span<const double> plane, int64_t w, int64_t h, int64_t radius) {
    std::vector<double> out(size_t(std::max<int64_t>(0, w * h)), 0.0);
    if (w < 1 || h < 1 || radius < 0 || plane.size() < size_t(w * h)) return out;
    std::vector<double> tmp(size_t(w * h));
    inRanges(h, w * h, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const double* row = plane.data() + y * w;
            auto at = [&](int64_t x) { return row[std::clamp<int64_t>(x, 0, w - 1)]; };
            double sum = 0;
            for (int64_t i = -radius; i <= radius; ++i) sum += at(i);
            for (int64_t x = 0; x < w; ++x) {
                tmp[size_t(y * w + x)] = sum;
                sum += at(x + radius + 1) - at(x - radius);
            }
        }
    });
    // Down the columns, a strip of columns at a time.
    inRanges(w, w * h, [&](int64_t x0, int64_t x1) {
        const int64_t n = x1 - x0;
        std::vector<double> acc(size_t(n), 0.0);
        auto row = [&](int64_t y) { return tmp.data() + std::clamp<int64_t>(y, 0, h - 1) * w + x0; };
        for (int64_t i = -radius; i <= radius; ++i)
            for (int64_t x = 0; x < n; ++x) acc[size_t(x)] += row(i)[x];
        for (int64_t y = 0; y < h; ++y) {
            std::copy(acc.begin(), acc.end(), out.begin() + y * w + x0);
            const double* enter = row(y + radius + 1);
            const double* leave = row(y - radius);
            for (int64_t x = 0; x < n; ++x) acc[size_t(x)] += enter[x] - leave[x];
        }
    });
    return out;
}

}  // namespace Inpainter
