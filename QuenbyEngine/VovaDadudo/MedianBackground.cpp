#include <algorithm>
#include <array>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace VovaDadudo {

namespace {

uint8_t quantise(float value) {
    const float r = std::round(value);
    if (!(r > 0.0f)) return 0;  // also NaN
    if (r >= 255.0f) return 255;
    return uint8_t(r);
}

// One output row: a running histogram along the row; columns leave and enter the window, and
// the median is found through 16 coarse bins before the 256 fine ones.
void medianRow(const uint8_t* q, int64_t width, int64_t height, int64_t r, int64_t y, float* out) {
    std::array<uint32_t, 256> fine{};
    std::array<uint32_t, 16> coarse{};
    const int64_t y0 = std::max<int64_t>(0, y - r);
    const int64_t y1 = std::min(height - 1, y + r);
    const uint32_t windowRows = uint32_t(y1 - y0 + 1);
    auto addColumn = [&](int64_t x, int sign) {
        const uint8_t* p = q + y0 * width + x;
        for (int64_t yy = y0; yy <= y1; ++yy, p += width) {
            fine[*p] += uint32_t(sign);
            coarse[*p >> 4] += uint32_t(sign);
        }
    };
    const int64_t firstColumns = std::min(r, width - 1);
    for (int64_t x = 0; x <= firstColumns; ++x) addColumn(x, +1);
    uint64_t count = uint64_t(windowRows) * uint64_t(firstColumns + 1);
    for (int64_t x = 0; x < width; ++x) {
        if (x > 0) {
            if (x - r - 1 >= 0) {
                addColumn(x - r - 1, -1);
                count -= windowRows;
            }
            if (x + r < width) {
                addColumn(x + r, +1);
                count += windowRows;
            }
        }
        const uint64_t half = count / 2;
        uint64_t below = 0;
        int b = 0;
        while (below + coarse[size_t(b)] <= half) below += coarse[size_t(b++)];
        int v = b * 16;
        while (below + fine[size_t(v)] <= half) below += fine[size_t(v++)];
        out[x] = float(v);
    }
}

}  // namespace

FloatPlane medianBackground(std::span<const float> plane, int64_t width, int64_t height,
                            int64_t radius, const ShouldContinue& shouldContinue) {
    const int64_t n = PixelCount::checked("medianBackground", width, height);
    if (radius < 0) throw Failure("medianBackground: negative radius " + std::to_string(radius));
    FloatPlane out(size_t(n), 0.0f);
    if (n == 0) return out;
    PixelCount::require("medianBackground", "plane", plane.size(), n);
    // A window wider than the picture sees the same pixels as one just covering it.
    const int64_t r = std::min(radius, std::max(width, height));

    std::vector<uint8_t> q(static_cast<size_t>(n));
    Dispatch::forEachBand(int(height), 64, [&](int b0, int b1) {
        for (int64_t i = int64_t(b0) * width; i < int64_t(b1) * width; ++i) q[size_t(i)] = quantise(plane[size_t(i)]);
    });

    // Rows go out in chunks; the polls of a chunk (one per 32 rows) are asked on this thread
    // before its rows run in parallel, so a cancel leaves exactly the rows before its poll.
    constexpr int64_t pollRows = 32;
    constexpr int64_t chunkRows = pollRows * 16;
    for (int64_t start = 0; start < height; start += chunkRows) {
        int64_t stop = std::min(height, start + chunkRows);
        bool cancelled = false;
        for (int64_t y = start; y < stop; y += pollRows) {
            if (shouldContinue && !shouldContinue()) {
                stop = y;
                cancelled = true;
                break;
            }
        }
        Dispatch::forEachBand(int(stop - start), 4, [&](int b0, int b1) {
            for (int64_t y = start + b0; y < start + b1; ++y)
                medianRow(q.data(), width, height, r, y, out.data() + y * width);
        });
        if (cancelled) break;
    }
    return out;
}

}  // namespace VovaDadudo
