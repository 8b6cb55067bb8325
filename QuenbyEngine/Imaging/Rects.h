#pragma once

// Rectangles of interleaved frames: a copy of one, and writing one back, for work done on a part
// of a picture (a heal's box, a repair's crop).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Imaging {

struct Rect {
    int64_t x0 = 0, y0 = 0, width = 0, height = 0;
};

// The rows of `rect` of a frame `frameWidth` pixels wide holding `channels` values a pixel.
template <typename T>
std::vector<T> cutRect(std::span<const T> frame, int64_t frameWidth, const Rect& rect, size_t channels) {
    const size_t row = size_t(rect.width) * channels;
    std::vector<T> out(row * size_t(rect.height));
    for (int64_t y = 0; y < rect.height; ++y)
        std::copy_n(frame.begin() + std::ptrdiff_t((size_t(rect.y0 + y) * size_t(frameWidth) + size_t(rect.x0)) * channels),
                    row, out.begin() + std::ptrdiff_t(size_t(y) * row));
    return out;
}

// Writes `part`, `rect`'s rows as `cutRect` gives them, back into the frame.
template <typename T>
void pasteRect(std::span<T> frame, int64_t frameWidth, const Rect& rect, size_t channels, std::span<const T> part) {
    const size_t row = size_t(rect.width) * channels;
    for (int64_t y = 0; y < rect.height; ++y)
        std::copy_n(part.begin() + std::ptrdiff_t(size_t(y) * row), row,
                    frame.begin() + std::ptrdiff_t((size_t(rect.y0 + y) * size_t(frameWidth) + size_t(rect.x0)) * channels));
}

}  // namespace Imaging
