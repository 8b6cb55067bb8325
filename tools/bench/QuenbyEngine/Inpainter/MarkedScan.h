#pragma once

// A 6000 x 4000 scan with 5,000 detected marks, shared by the mask refinement benchmarks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/EngineTypes.h"

namespace MarkedScan {

inline constexpr int scanWidth = 6000, scanHeight = 4000;
inline constexpr int markCount = 5000;

// A 6000 x 4000 scan with grain and slow tone changes, and the detector's probability map of
// 5,000 marks on it: specks, dust with a halo around a dark core, hairs (some broken, some
// bent), and a few large smudges. The map is high on the marks' cores and lower on their halos.
struct Scan {
    std::vector<uint8_t> rgba;
    std::vector<float> prob;
    BoolMask detected;
    int64_t marked = 0;
};

inline const Scan& scan() {
    static const Scan s = [] {
        Scan out;
        const size_t n = size_t(scanWidth) * scanHeight;
        out.rgba.assign(4 * n, 255);
        out.prob.assign(n, 0.0f);
        Dispatch::forEachBand(scanHeight, 64, [&](int y0, int y1) {
            uint32_t seed = uint32_t(y0) * 2654435761u + 1;
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < scanWidth; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const double tone = 120 + 40 * std::sin(x / 700.0) * std::cos(y / 500.0);
                    const auto v = uint8_t(std::clamp(tone + double(seed >> 28) - 7.5, 0.0, 255.0));
                    uint8_t* p = out.rgba.data() + 4 * (size_t(y) * scanWidth + x);
                    p[0] = v;
                    p[1] = uint8_t(std::min(255, v + 3));
                    p[2] = uint8_t(std::max(0, v - 4));
                }
        });
        uint32_t seed = 2024;
        auto next = [&](uint32_t bound) { return seed = seed * 1664525u + 1013904223u, (seed >> 8) % bound; };
        auto put = [&](int x, int y, float p, int darken) {
            if (x < 0 || y < 0 || x >= scanWidth || y >= scanHeight) return;
            const size_t i = size_t(y) * scanWidth + x;
            out.prob[i] = std::max(out.prob[i], p);
            if (darken)
                for (int c = 0; c < 3; ++c) out.rgba[4 * i + size_t(c)] = uint8_t(std::max(0, out.rgba[4 * i + size_t(c)] - darken));
        };
        auto disc = [&](int cx, int cy, double r, float p, int darken) {
            for (int y = int(cy - r); y <= int(cy + r); ++y)
                for (int x = int(cx - r); x <= int(cx + r); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) put(x, y, p, darken);
        };
        for (int k = 0; k < markCount; ++k) {
            const int cx = int(next(scanWidth)), cy = int(next(scanHeight));
            const uint32_t kind = next(100);
            if (kind < 60) {  // speck
                disc(cx, cy, 1 + next(4), 0.97f, 60);
            } else if (kind < 85) {  // dust: dark core in a halo the detector also marks
                const double core = 2 + next(4), halo = core + 3 + next(8);
                disc(cx, cy, halo, 0.7f, 0);
                disc(cx, cy, core, 0.995f, 70);
            } else if (kind < 97) {  // hair, sometimes bent, sometimes broken
                const double angle = next(628) / 100.0, bend = (double(next(200)) - 100) / 40000.0;
                const int length = 60 + int(next(340));
                const bool broken = next(3) == 0;
                double x = cx, y = cy, a = angle;
                for (int t = 0; t < length; ++t, a += bend) {
                    x += std::cos(a);
                    y += std::sin(a);
                    const bool gap = broken && t > length / 2 && t < length / 2 + 18;
                    disc(int(x), int(y), 1.2, gap ? 0.3f : 0.99f, 0);
                    disc(int(x), int(y), 4, gap ? 0.2f : 0.6f, 0);
                    put(int(x), int(y), 0.99f, gap ? 12 : 55);
                }
            } else {  // smudge
                disc(cx, cy, 20 + next(25), 0.6f, 18);
            }
        }
        out.detected.resize(n);
        for (size_t i = 0; i < n; ++i) {
            out.detected[i] = out.prob[i] >= 0.5f;
            out.marked += out.detected[i];
        }
        return out;
    }();
    return s;
}

}  // namespace MarkedScan
