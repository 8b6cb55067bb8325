#pragma once

// Synthetic scans for the line-repair tests: grainy film with straight scratches, scanner lines
// and edges drawn in, and the measures the tests read back.

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

namespace LineFixtures {

using InpaintFixtures::Picture;

// Film of `level` with grain of `spread` from a fixed seed, every channel alike, plus `add(x, y)`.
inline Picture grainy(int width, int height, double level, double spread, unsigned seed,
                      const std::function<double(int, int)>& add = {}) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0, spread);
    return InpaintFixtures::picture(width, height, [&](int x, int y) {
        return level + grain(rng) + (add ? add(x, y) : 0.0);
    });
}

// The distance of (x, y) from the segment a -> b.
inline double distanceToSegment(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// A scratch of `height` levels along a -> b with a Gaussian cross-section of `sigma` px.
inline std::function<double(int, int)> scratch(double ax, double ay, double bx, double by, double height,
                                               double sigma) {
    return [=](int x, int y) {
        const double d = distanceToSegment(x, y, ax, ay, bx, by);
        return height * std::exp(-d * d / (2 * sigma * sigma));
    };
}

// A 16-bit copy (x 257) of an 8-bit picture.
inline std::vector<uint16_t> deep(const Picture& p) {
    std::vector<uint16_t> out(p.rgba.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(p.rgba[i] * 257);
    return out;
}

inline double lumaAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    return Inpainter::luma(rgba, int64_t(y) * width + x);
}

// The mean luma over the pixels (x, y) of the picture for which `keep(x, y)` holds.
inline double meanLuma(const std::vector<uint8_t>& rgba, int width, int height,
                       const std::function<bool(int, int)>& keep) {
    double sum = 0;
    int64_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (keep(x, y)) {
                sum += lumaAt(rgba, width, x, y);
                ++n;
            }
    return n ? sum / double(n) : 0;
}

// The number of pixels whose bytes differ between two pictures.
inline int64_t changedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int64_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
        n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
    return n;
}

}  // namespace LineFixtures
