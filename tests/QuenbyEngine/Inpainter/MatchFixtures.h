#pragma once

// Fills with known faults on small synthetic pictures, for the matching passes' tests: a fill
// painted into the film, and measures of a fill against its surround.

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"

namespace MatchFixtures {

using InpaintFixtures::Picture;

using RefineFixtures::holesOf;

// A copy of `film` whose masked pixels hold grey `fill(x, y)` (rounded, clamped; asked once a pixel).
inline Picture filled(const Picture& film, const BoolMask& mask, const std::function<double(int, int)>& fill) {
    Picture out = film;
    for (int y = 0; y < film.height; ++y)
        for (int x = 0; x < film.width; ++x)
            if (mask[size_t(y * film.width + x)]) {
                const auto v = uint8_t(std::lround(std::clamp(fill(x, y), 0.0, 255.0)));
                for (int c = 0; c < 3; ++c) out.at(x, y, c) = v;
            }
    return out;
}

// The 16-bit copy of a picture (each sample x 257).
inline std::vector<uint16_t> wide(const Picture& p) {
    std::vector<uint16_t> out(p.rgba.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(p.rgba[i] * 257);
    return out;
}

// The mean grey of the pixels where `where(x, y)` holds.
inline double meanWhere(const std::vector<uint8_t>& rgba, int width, int height, const std::function<bool(int, int)>& where) {
    double sum = 0;
    int64_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (where(x, y)) {
                const size_t i = size_t(y * width + x) * 4;
                sum += (rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3.0;
                ++n;
            }
    return n ? sum / double(n) : 0;
}

// The standard deviation of the red channel where `where(x, y)` holds.
inline double spreadWhere(const std::vector<uint8_t>& rgba, int width, int height,
                          const std::function<bool(int, int)>& where) {
    double sum = 0, sq = 0;
    int64_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (where(x, y)) {
                const double v = rgba[size_t(y * width + x) * 4];
                sum += v;
                sq += v * v;
                ++n;
            }
    if (n == 0) return 0;
    const double m = sum / double(n);
    return std::sqrt(std::max(0.0, sq / double(n) - m * m));
}

// Number of pixels outside `mask` whose bytes differ between two pictures.
inline int64_t changedOutside(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const BoolMask& mask) {
    int64_t n = 0;
    for (size_t i = 0; i < mask.size(); ++i)
        if (!mask[i])
            for (size_t c = 0; c < 4; ++c)
                if (a[4 * i + c] != b[4 * i + c]) {
                    ++n;
                    break;
                }
    return n;
}

}  // namespace MatchFixtures
