#pragma once

// Small pieces the grain sources share: single-precision luma, the engine's median, and the
// box of a hole list. Not part of the `Inpainter` interface.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "QuenbyEngine/Inpainter/Support.h"

namespace GrainSupport {

// 0.299 R + 0.587 G + 0.114 B in single precision, summed in that order.
inline float lumaF(const uint8_t* p) { return 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]); }

// The element at index count / 2 of the ascending order (the upper middle); reorders `values`.
template <typename T>
T upperMedian(std::vector<T>& values) {
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The bounding box of the pixels grown by `grow` on every side and clipped to the picture;
// nothing for an empty list.
inline std::optional<InpaintSupport::Window> holeBox(std::span<const PixelIndex> indices, int width, int height,
                                                     int64_t grow) {
    if (indices.empty()) return std::nullopt;
    int64_t x0 = std::numeric_limits<int64_t>::max(), y0 = x0, x1 = -1, y1 = -1;
    for (PixelIndex p : indices) {
        const int64_t x = p % width, y = p / width;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    return InpaintSupport::grown(Inpainter::Box{x0, y0, x1, y1, 0}, grow, width, height);
}

}  // namespace GrainSupport
