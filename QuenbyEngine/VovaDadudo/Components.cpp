/*
 * Gathers the nonzero pixels of a mask into groups joined through left, right, upper and lower
 * neighbours. A row-major scan finds the first pixel of a group and a flood fill collects the
 * rest, so groups come in the order of their first pixels. When `shouldContinue` answers false,
 * the groups finished so far are returned, with nothing to mark the list as cut short.
 */
#include <cstring>

#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace VovaDadudo {

std::vector<PixelList> components(std::span<const uint8_t> mask, int64_t width, int64_t height,
                                  const ShouldContinue& shouldContinue) {
    const int64_t n = PixelCount::checked("components", width, height);
    std::vector<PixelList> result;
    if (n == 0) return result;
    PixelCount::require("components", "mask", mask.size(), n);

    const uint8_t* m = mask.data();
    std::vector<uint8_t> visited(size_t(n), 0);
    // Explicit stack: a component of millions of pixels needs no deep call stack.
    PixelList stack;
    stack.reserve(1024);
    const PixelIndex w = PixelIndex(width);
    const PixelIndex h = PixelIndex(height);

    int64_t i = 0;
    while (i < n) {
        // Marks are sparse on a scan: step over clear words eight pixels at a time.
        if (i + 8 <= n) {
            uint64_t word;
            // memcpy reads the eight bytes at any alignment; the test above keeps the read inside
            // the mask.
            std::memcpy(&word, m + i, sizeof word);
            if (word == 0) {
                i += 8;
                continue;
            }
        }
        if (m[i] == 0 || visited[size_t(i)]) {
            ++i;
            continue;
        }
        if ((i & 0xFFFF) == 0 && shouldContinue && !shouldContinue()) return result;

        PixelList component;
        // Marked when pushed, not when popped, so that no pixel enters the stack twice. A full 2 x
        // 2 mask comes out as 0, 2, 3, 1.
        visited[size_t(i)] = 1;
        stack.push_back(PixelIndex(i));
        while (!stack.empty()) {
            const PixelIndex p = stack.back();
            stack.pop_back();
            component.push_back(p);
            const PixelIndex y = p / w;
            const PixelIndex x = p - y * w;
            auto visit = [&](PixelIndex q) {
                if (m[q] != 0 && !visited[size_t(q)]) {
                    visited[size_t(q)] = 1;
                    stack.push_back(q);
                }
            };
            // The tests on x keep a step from wrapping onto the neighbouring row.
            if (x > 0) visit(p - 1);
            if (x < w - 1) visit(p + 1);
            if (y > 0) visit(p - w);
            if (y < h - 1) visit(p + w);
        }
        result.push_back(std::move(component));
        ++i;
    }
    return result;
}

}  // namespace VovaDadudo
