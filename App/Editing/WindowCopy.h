#pragma once

// A copy of one window of a w-wide RGBA frame, for background work that must not read the live
// picture while the window thread edits it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "App/Document/Document.h"

inline std::shared_ptr<std::vector<uint8_t>> windowCopy(const std::vector<uint8_t>& rgba, int64_t w, const Bounds& win) {
    const int64_t cw = win.x1 - win.x0 + 1, ch = win.y1 - win.y0 + 1;
    auto crop = std::make_shared<std::vector<uint8_t>>(size_t(4 * cw * ch));
    for (int64_t r = 0; r < ch; ++r) {
        const auto from = rgba.begin() + ptrdiff_t(4 * ((win.y0 + r) * w + win.x0));
        std::copy(from, from + ptrdiff_t(4 * cw), crop->begin() + ptrdiff_t(4 * r * cw));
    }
    return crop;
}
