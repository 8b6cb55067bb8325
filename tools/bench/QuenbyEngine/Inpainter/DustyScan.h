#pragma once

// A 6000 x 4000 (or any other size) 16-bit scan with dust (2 to 40 px across) and hairs (200 to 1500 px long) for the
// repair benchmarks: the marks' mask, the film with the marks painted in, and the process's peak memory.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/EngineTypes.h"
#include "SyntheticMarks.h"

namespace DustyScan {

inline constexpr int kWidth = 6000, kHeight = 4000;

struct Scan {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
};

// Film: a slow gradient with grain, and a band of fine texture where total variation has work;
// the marks painted in as dark dust. Made afresh for each case, so that the process holds one
// picture when the repair starts.
inline Scan dusty(const BoolMask& mask, int width = kWidth, int height = kHeight) {
    Scan out;
    out.rgba.resize(size_t(width) * height * 4);
    out.rgba16.resize(out.rgba.size());
    Dispatch::forEachBand(height, 64, [&](int y0, int y1) {
        std::mt19937 rng(uint32_t(y0) * 7919u + 1);
        std::normal_distribution<double> grain(0, 3);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x) {
                double v = 60 + 120.0 * x / width + 20.0 * y / height + grain(rng);
                if (y > height / 2 && y < height / 2 + 600) v += 25 * std::sin(x * 0.3) * std::sin(y * 0.2);
                const size_t i = (size_t(y) * width + size_t(x)) * 4;
                for (int c = 0; c < 3; ++c) {
                    const double w = std::clamp(v + 4 * (c - 1), 0.0, 255.0);
                    out.rgba16[i + size_t(c)] = uint16_t(std::lround(w * 257));
                    out.rgba[i + size_t(c)] = uint8_t(std::lround(w));
                }
                out.rgba16[i + 3] = 65535;
                out.rgba[i + 3] = 255;
                if (mask[size_t(y) * width + size_t(x)])
                    for (size_t c = 0; c < 3; ++c) {
                        out.rgba[i + c] = 12;
                        out.rgba16[i + c] = 12 * 257;
                    }
            }
    });
    return out;
}

// `dust` discs of 2 to 40 px across and `hairs` wandering strokes of 200 to 1500 px, 2 px wide.
inline BoolMask marks(int dust, int hairs, int width = kWidth, int height = kHeight) {
    BoolMask mask(size_t(width) * height, 0);
    SyntheticMarks::Recipe recipe;
    recipe.seed = 20240611;
    recipe.dust = dust;
    recipe.hairs = hairs;
    SyntheticMarks::paint(mask, width, height, width, recipe);
    return mask;
}

// A field of /proc/self/status in kB ("VmHWM:" the peak resident size).
inline int64_t statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    return 0;
}

// Starts the peak over from the present size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace DustyScan
