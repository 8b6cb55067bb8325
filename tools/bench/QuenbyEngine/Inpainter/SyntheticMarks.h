#pragma once

// Dust discs and wandering 2-px hairs painted into a mask, shared by the repair benchmarks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace SyntheticMarks {

struct Recipe {
    uint32_t seed = 1;
    int margin = 60;           // marks keep this far from the picture's edge
    int dust = 0;              // discs ...
    int dustMin = 2;           // ... this many to
    int dustMax = 40;          // this many pixels across
    int hairs = 0;             // hairs ...
    int hairMin = 200;         // ... this many to
    int hairMax = 1500;        // this many steps long
    double turn = 0.08;        // radians a hair may turn per step
};

// Paints into the first `width` x `height` of `mask`, whose rows are `stride` pixels long.
inline void paint(BoolMask& mask, int width, int height, int stride, const Recipe& r) {
    std::mt19937 rng(r.seed);
    std::uniform_int_distribution<int> px(r.margin, width - r.margin), py(r.margin, height - r.margin),
        across(r.dustMin, r.dustMax), length(r.hairMin, r.hairMax);
    for (int k = 0; k < r.dust; ++k) {
        const int cx = px(rng), cy = py(rng), radius = across(rng) / 2;
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) mask[size_t(y) * stride + size_t(x)] = 1;
    }
    std::uniform_real_distribution<double> turn(-r.turn, r.turn), heading(0, 2 * M_PI);
    for (int k = 0; k < r.hairs; ++k) {
        double x = px(rng), y = py(rng), a = heading(rng);
        const int n = length(rng);
        for (int t = 0; t < n; ++t) {
            a += turn(rng);
            x += std::cos(a);
            y += std::sin(a);
            if (x < 2 || y < 2 || x > width - 3 || y > height - 3) break;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) mask[size_t(int(y) + dy) * stride + size_t(int(x) + dx)] = 1;
        }
    }
}

}  // namespace SyntheticMarks
