#pragma once

// The film's median background taken only in the rows' spans that are read.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "QuenbyEngine/Imaging/Imaging.h"

namespace InpaintSupport {

// A value as `Imaging::medianBackground` takes it: rounded (halves away from zero) and clamped
// to 0..255, NaN as 0.
inline uint8_t medianLevel(float value) {
    const float r = std::round(value);
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? uint8_t(255) : uint8_t(r);
}

// `filmMedian` over the window x0, y0, w x h of the picture (width wide), of the levels
// `level(p)` gives at picture pixels p (0..255), computed only from the first to the last cell
// `read` marks in each row (window cells, w x h): those cells get the same medians, the rest stay
// 0. Masked pixels cancel out as there.
template <typename Level>
FloatPlane filmMedianSpans(const Level& level, std::span<const uint8_t> mask, int width, int64_t x0, int64_t y0,
                           int64_t w, int64_t h, int64_t radius, std::span<const uint8_t> read) {
    FloatPlane out(size_t(w * h), 0.0f);
    std::vector<uint8_t> levels(size_t(w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const int64_t p = (y0 + y) * width + x0 + x;
            levels[size_t(y * w + x)] = mask[size_t(p)] ? (((x0 + x + y0 + y) & 1) ? 255 : 0) : level(p);
        }
    std::vector<uint8_t> row(static_cast<size_t>(w));
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* cells = read.data() + y * w;
        const uint8_t* first = std::find_if(cells, cells + w, [](uint8_t c) { return c != 0; });
        if (first == cells + w) continue;
        const int64_t lo = first - cells;
        int64_t hi = w - 1;
        while (!cells[hi]) --hi;
        Imaging::medianSpan(levels, w, h, radius, y, lo, hi, row);
        for (int64_t x = lo; x <= hi; ++x) out[size_t(y * w + x)] = float(row[size_t(x - lo)]);
    }
    return out;
}

}  // namespace InpaintSupport
