/*
 * Holds the measurements the spot code builds on. `pixelCount` has to come first: the count it
 * returns is what makes the later raw indexing into `rgba` valid. `analyze` turns the bytes into
 * luminance, its signed high pass and a score relative to the local texture, and the remaining
 * functions judge the picture or one component from these. Nothing is kept between calls.
 */
#include "QuenbyEngine/SpotsVisualizer/SpotChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"

namespace SpotChecks {

std::optional<int64_t> pixelCount(std::span<const uint8_t> rgba, int64_t width, int64_t height) {
    // One more than the largest index, because n pixels use the indices 0 to n - 1. Dividing it by
    // the width in the next test avoids an overflow of width * height.
    constexpr int64_t limit = int64_t(std::numeric_limits<PixelIndex>::max()) + 1;
    if (width < 1 || height < 1 || height > limit / width) return std::nullopt;
    const int64_t n = width * height;
    // Dividing the size, rather than multiplying n, cannot overflow: 15 bytes hold 3 whole pixels,
    // too few for a 2 x 2 picture.
    if (rgba.size() / 4 < uint64_t(n)) return std::nullopt;
    return n;
}

FloatPlane luminance(std::span<const uint8_t> rgba, int64_t n) {
    FloatPlane l(static_cast<size_t>(n));
    constexpr int64_t chunk = 1 << 16;
    Dispatch::concurrentPerform(size_t((n + chunk - 1) / chunk), [&](size_t k) {
        const int64_t end = std::min(n, int64_t(k + 1) * chunk);
        for (int64_t i = int64_t(k) * chunk; i < end; ++i) {
            const uint8_t* p = rgba.data() + i * 4;
            l[size_t(i)] = (0.299f * float(p[0]) + 0.587f * float(p[1])) + 0.114f * float(p[2]);
        }
    });
    return l;
}

Planes analyze(std::span<const uint8_t> rgba, int64_t width, int64_t height, int64_t n) {
    // Five planes in all: each step reuses the buffer of one it no longer needs.
    Planes planes;
    planes.luminance = luminance(rgba, n);
    FloatPlane scratch;
    planes.hp = planes.luminance;
    // `hp` holds the smooth background only until the band loop below replaces it with luminance
    // minus background.
    Imaging::repeatedBoxBlurInPlace(planes.hp, width, height, 2, 3, scratch);
    planes.z.resize(size_t(n));
    Dispatch::forEachBand(int(height), 16, [&](int y0, int y1) {
        for (int64_t i = int64_t(y0) * width; i < int64_t(y1) * width; ++i) {
            planes.hp[size_t(i)] = planes.luminance[size_t(i)] - planes.hp[size_t(i)];
            planes.z[size_t(i)] = std::fabs(planes.hp[size_t(i)]);
        }
    });
    FloatPlane texture = planes.z;
    Imaging::repeatedBoxBlurInPlace(texture, width, height, 32, 1, scratch);
    // The floor of 0.5 keeps a flat area, whose texture is near 0, from turning tiny differences
    // into high scores. A high pass of 20 on a texture of 4 scores 20 / 5 = 4; on a texture of 0.1
    // the divisor is 0.5, not 0.125.
    Dispatch::forEachBand(int(height), 16, [&](int y0, int y1) {
        for (int64_t i = int64_t(y0) * width; i < int64_t(y1) * width; ++i)
            planes.z[size_t(i)] /= std::max(1.25f * texture[size_t(i)], 0.5f);
    });
    return planes;
}

bool isColour(std::span<const uint8_t> rgba, int64_t n) {
    int64_t sum = 0, samples = 0;
    for (int64_t i = 0; i < n; i += 97) {
        const uint8_t* p = rgba.data() + i * 4;
        sum += std::abs(int(p[0]) - int(p[1])) + std::abs(int(p[1]) - int(p[2]));
        ++samples;
    }
    // Whole-number division: a sum of 399 over 100 samples gives 3, so the picture counts as grey.
    return samples > 0 && sum / samples >= 4;
}

Box boundingBox(const PixelList& component, int64_t width) {
    // Start values that the first pixel replaces; the component must hold at least one.
    Box box{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), -1, -1};
    for (PixelIndex p : component) {
        const int64_t x = p % width, y = p / width;
        box.minX = std::min(box.minX, x);
        box.maxX = std::max(box.maxX, x);
        box.minY = std::min(box.minY, y);
        box.maxY = std::max(box.maxY, y);
    }
    return box;
}

bool centreInside(const Box& box, int64_t width, int64_t height) {
    // For 1000 x 600 the margin is 30, so centres with x from 30 to 969 pass. With a shorter side
    // below 20 it is 0.
    const int64_t b = int64_t(std::floor(double(std::min(width, height)) * 0.05));
    const int64_t cx = (box.minX + box.maxX) / 2, cy = (box.minY + box.maxY) / 2;
    return b <= cx && cx < width - b && b <= cy && cy < height - b;
}

bool greyEnough(std::span<const uint8_t> rgba, int64_t width, int64_t height, const PixelList& component,
                const FloatPlane& hp) {
    double spread = 0, highPass = 0;
    for (PixelIndex p : component) {
        const int64_t x = p % width, y = p / width;
        double mean[3] = {0, 0, 0};
        for (int64_t dy = -2; dy <= 2; ++dy)
            for (int64_t dx = -2; dx <= 2; ++dx) {
                // Clamping repeats border pixels, so 25 samples are summed everywhere and the
                // division by 25 holds.
                const int64_t sx = std::clamp<int64_t>(x + dx, 0, width - 1);
                const int64_t sy = std::clamp<int64_t>(y + dy, 0, height - 1);
                const uint8_t* s = rgba.data() + (sy * width + sx) * 4;
                for (int c = 0; c < 3; ++c) mean[c] += s[c];
            }
        const uint8_t* own = rgba.data() + int64_t(p) * 4;
        double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
        for (int c = 0; c < 3; ++c) {
            const double deviation = double(own[c]) - mean[c] / 25;
            lo = std::min(lo, deviation);
            hi = std::max(hi, deviation);
        }
        // A grey speck moves all three channels alike: deviations of 30, 30, 30 add 0, while 40,
        // 5, 0 add 40.
        spread += hi - lo;
        highPass += std::fabs(hp[size_t(p)]);
    }
    if (highPass <= 1) return !(spread > 0.35);
    return !(spread > 0.35 * highPass);
}

}  // namespace SpotChecks
