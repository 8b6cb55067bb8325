// Connected components of a mask, 4- and 8-connected, on the shared flood.

#include <climits>
#include <cstring>

#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace Imaging {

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
    const auto enter = [&](PixelIndex q) {
        if (m[q] == 0 || visited[size_t(q)]) return false;
        visited[size_t(q)] = 1;
        return true;
    };

    int64_t i = 0;
    while (i < n) {
        // Marks are sparse on a scan: step over clear words eight pixels at a time.
        if (i + 8 <= n) {
            uint64_t word;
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
        visited[size_t(i)] = 1;
        stack.push_back(PixelIndex(i));
        flood(stack, width, height, kLeftRightUpDown, enter, [&](PixelIndex p) { component.push_back(p); });
        result.push_back(std::move(component));
        ++i;
    }
    return result;
}

std::vector<PixelList> components8(std::span<const uint8_t> mask, int64_t width, int64_t height) {
    std::vector<PixelList> result;
    if (width < 1 || height < 1 || width > INT32_MAX / height) return result;  // pixel indices are 32-bit
    if (mask.size() != size_t(width) * size_t(height)) return result;
    std::vector<uint8_t> visited(mask.size(), 0);
    PixelList stack;
    const auto enter = [&](PixelIndex q) {
        if (!mask[size_t(q)] || visited[size_t(q)]) return false;
        visited[size_t(q)] = 1;
        return true;
    };
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i] || visited[i]) continue;
        visited[i] = 1;
        stack.push_back(PixelIndex(i));
        PixelList component;
        flood(stack, width, height, kRowByRow8, enter, [&](PixelIndex p) { component.push_back(p); });
        result.push_back(std::move(component));
    }
    return result;
}

}  // namespace Imaging
