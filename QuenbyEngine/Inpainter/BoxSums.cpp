// Clamped box sums over a plane: the single-precision box mean the film tests and the lazy blur
// use, and the double box sums of the local film statistics (bleed, chroma, film fields, grain).
// One sliding-sum kernel serves both, so the two agree on edges and update order.

#include <algorithm>
#include <cstdint>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

// Two passes of running sums over (2 radius + 1) values, indices clamped to the plane; each pass
// writes `finish(sum)`, then adds the difference of the entering and the leaving value. The
// result holds `size` values (at least w x h), those past w x h 0.
template <typename T, typename Finish>
std::vector<T> slidingBox(std::span<const T> plane, int64_t w, int64_t h, int64_t radius, size_t size, Finish finish) {
    std::vector<T> out(size, T(0));
    std::vector<T> work(size_t(w * h));
    // Rows in bands, then columns in strips, side by side on large planes: every row and every
    // column is summed on its own, in the same order whatever the thread count.
    InpaintSupport::inRanges(h, w * h, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const T* row = plane.data() + y * w;
            T* dst = work.data() + y * w;
            T sum = 0;
            for (int64_t j = -radius; j <= radius; ++j) sum += row[std::clamp<int64_t>(j, 0, w - 1)];
            for (int64_t x = 0; x < w; ++x) {
                dst[x] = finish(sum);
                sum += row[std::min(x + radius + 1, w - 1)] - row[std::max(x - radius, int64_t(0))];
            }
        }
    });
    // One accumulator per column, advanced a row at a time.
    InpaintSupport::inRanges(w, w * h, [&](int64_t x0, int64_t x1) {
        std::vector<T> acc(size_t(x1 - x0), T(0));
        for (int64_t j = -radius; j <= radius; ++j) {
            const T* row = work.data() + std::clamp<int64_t>(j, 0, h - 1) * w;
            for (int64_t x = x0; x < x1; ++x) acc[size_t(x - x0)] += row[x];
        }
        for (int64_t y = 0; y < h; ++y) {
            T* dst = out.data() + y * w;
            for (int64_t x = x0; x < x1; ++x) dst[x] = finish(acc[size_t(x - x0)]);
            const T* enter = work.data() + std::min(y + radius + 1, h - 1) * w;
            const T* leave = work.data() + std::max(y - radius, int64_t(0)) * w;
            for (int64_t x = x0; x < x1; ++x) acc[size_t(x - x0)] += enter[x] - leave[x];
        }
    });
    return out;
}

bool fits(size_t planeSize, int64_t w, int64_t h, int64_t radius) {
    return w > 0 && h > 0 && radius >= 0 && w <= INT32_MAX && h <= INT32_MAX && planeSize >= size_t(w) * size_t(h);
}

}  // namespace

FloatPlane boxBlur(std::span<const float> plane, int width, int height, int radius) {
    if (!fits(plane.size(), width, height, radius)) return FloatPlane(plane.size(), 0.0f);
    const float divisor = float(2 * radius + 1);
    return slidingBox<float>(plane, width, height, radius, plane.size(), [divisor](float sum) { return sum / divisor; });
}

std::vector<double> boxSum(std::span<const double> plane, int64_t w, int64_t h, int64_t radius) {
    const size_t size = (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) ? size_t(w) * size_t(h) : 0;
    if (!fits(plane.size(), w, h, radius)) return std::vector<double>(size, 0.0);
    return slidingBox<double>(plane, w, h, radius, size, [](double sum) { return sum; });
}

}  // namespace Inpainter
