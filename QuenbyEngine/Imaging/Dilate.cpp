// Dilation of a mask by a disc, run by run.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/MaskRuns.h"

namespace Imaging {

namespace {

// The largest j >= 0 with j^2 <= limit, for limit >= 0.
int64_t floorSqrt(int64_t limit) {
    int64_t j = int64_t(std::sqrt(double(limit)));
    while (j > 0 && j * j > limit) --j;
    while ((j + 1) * (j + 1) <= limit) ++j;
    return j;
}

}  // namespace

BoolMask dilate(std::span<const uint8_t> mask, int width, int height, int radius) {
    BoolMask out(mask.begin(), mask.end());
    if (radius <= 0) return out;
    const int64_t n = (width > 0 && height > 0) ? int64_t(width) * height : 0;
    if (n == 0 || int64_t(mask.size()) < n) {
        dlog("dilate: REFUSED\u2014mask " + std::to_string(mask.size()) + " px for " + std::to_string(width) + "x" +
             std::to_string(height));
        return out;
    }
    // Rows further than the picture is tall and spans wider than it is wide change nothing, so a
    // huge radius costs no more than one as large as the picture.
    const int64_t r = radius;
    const int64_t rows = std::min<int64_t>(r, height - 1);
    std::vector<int64_t> span(size_t(rows) + 1);
    for (int64_t k = 0; k <= rows; ++k) span[size_t(k)] = std::min<int64_t>(floorSqrt(r * r - k * k), width);

    // Each band writes only its own rows, from the runs of every input row within reach. About
    // half a nanosecond a pixel: a crop's mask is grown on this thread.
    Dispatch::forEachBand(height, 16, Dispatch::Cost::each(size_t(n), 0.5), [&](int b0, int b1) {
        const int64_t first = std::max<int64_t>(0, b0 - rows), last = std::min<int64_t>(height - 1, b1 - 1 + rows);
        for (int64_t y = first; y <= last; ++y) {
            const uint8_t* row = mask.data() + y * width;
            const int64_t y2From = std::max<int64_t>(b0, y - rows), y2To = std::min<int64_t>(b1 - 1, y + rows);
            forEachRun(row, width, [&](int64_t start, int64_t length) {
                const int64_t end = start + length - 1;
                for (int64_t y2 = y2From; y2 <= y2To; ++y2) {
                    const int64_t s = span[size_t(std::abs(y2 - y))];
                    const int64_t from = std::max<int64_t>(start - s, 0), to = std::min<int64_t>(end + s, width - 1);
                    std::memset(out.data() + y2 * width + from, 1, size_t(to - from + 1));
                }
            });
        }
    });
    return out;
}

}  // namespace Imaging
