// Clamped box sums over a plane: the single-precision box mean the film tests and the lazy blur
// use, and the double box sums of the local film statistics (bleed, chroma, film fields, grain).
// One sliding-sum kernel serves both, so the two agree on edges and update order.

#include <algorithm>

#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

namespace {

// Two passes of running sums over (2 radius + 1) values, indices clamped to the plane; each pass
// writes `finish(sum)`, then adds the difference of the entering and the leaving value.
template <typename T, typename Finish>
std::vector<T> slidingBox(std::span<const T> plane, int width, int height, int radius, Finish finish) {
    const size_t w = size_t(width);
    std::vector<T> out(plane.size(), T(0));
    std::vector<T> work(w * size_t(height));
    for (int y = 0; y < height; ++y) {
        const T* row = plane.data() + size_t(y) * w;
        T* dst = work.data() + size_t(y) * w;
        T sum = 0;
        for (int j = -radius; j <= radius; ++j) sum += row[std::clamp(j, 0, width - 1)];
        for (int x = 0; x < width; ++x) {
            dst[x] = finish(sum);
            sum += row[std::min(x + radius + 1, width - 1)] - row[std::max(x - radius, 0)];
        }
    }
    // One accumulator per column, advanced a row at a time.
    std::vector<T> acc(w, T(0));
    for (int j = -radius; j <= radius; ++j) {
        const T* row = work.data() + size_t(std::clamp(j, 0, height - 1)) * w;
        for (size_t x = 0; x < w; ++x) acc[x] += row[x];
    }
    for (int y = 0; y < height; ++y) {
        T* dst = out.data() + size_t(y) * w;
        for (size_t x = 0; x < w; ++x) dst[x] = finish(acc[x]);
        const T* enter = work.data() + size_t(std::min(y + radius + 1, height - 1)) * w;
        const T* leave = work.data() + size_t(std::max(y - radius, 0)) * w;
        for (size_t x = 0; x < w; ++x) acc[x] += enter[x] - leave[x];
    }
    return out;
}

bool fits(size_t planeSize, int width, int height, int radius) {
    return width > 0 && height > 0 && radius >= 0 && planeSize >= size_t(width) * size_t(height);
}

}  // namespace

FloatPlane boxBlur(std::span<const float> plane, int width, int height, int radius) {
    if (!fits(plane.size(), width, height, radius)) return FloatPlane(plane.size(), 0.0f);
    const float divisor = float(2 * radius + 1);
    return slidingBox<float>(plane, width, height, radius, [divisor](float sum) { return sum / divisor; });
}

std::vector<double> boxSum(std::span<const double> plane, int width, int height, int radius) {
    if (!fits(plane.size(), width, height, radius)) return std::vector<double>(plane.size(), 0.0);
    return slidingBox<double>(plane, width, height, radius, [](double sum) { return sum; });
}

}  // namespace Inpainter
