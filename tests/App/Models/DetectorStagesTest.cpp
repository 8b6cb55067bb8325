// The detector's stages around its body against their definitions written out pixel by pixel:
// the top-hats over clipped square windows, and the growth step by step. Every float must agree,
// across the bands and the margins they share, at the tile's edges and past a batch of steps.

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "App/Models/DetectorStages.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

// The min or max of the square of side 2 r + 1 around each value, clipped to the tile.
std::vector<float> square(const std::vector<float>& in, int n, int r, bool takeMax) {
    std::vector<float> out(in.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float v = in[size_t(y) * n + x];
            for (int yy = std::max(0, y - r); yy <= std::min(n - 1, y + r); ++yy)
                for (int xx = std::max(0, x - r); xx <= std::min(n - 1, x + r); ++xx) {
                    const float u = in[size_t(yy) * n + xx];
                    v = takeMax ? std::max(v, u) : std::min(v, u);
                }
            out[size_t(y) * n + x] = v;
        }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Planes of values in 0..1 with flat patches (ties) and lone specks.
std::vector<float> tilePlanes(int n, int planes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<float> v(size_t(planes) * n * n);
    for (size_t i = 0; i < v.size(); ++i) v[i] = (i / 7) % 5 == 0 ? 0.25f : float(random() % 256) / 255.0f;
    return v;
}

}  // namespace

TEST(DetectorStages, TopHatsAndGrowthMatchTheirDefinitions) {
    DetectorStages stages;
    stages.centre = 0.5f;
    stages.radii = {1, 3, 8};
    stages.gain = 4.0f;
    // 150 rows: three bands, the last short; 11 steps: a full batch and a part of one.
    stages.growSteps = 11;
    const int n = 150;
    const size_t plane = size_t(n) * n;
    const auto rgb = tilePlanes(n, 3, 3);

    std::vector<float> mean(plane);
    for (size_t i = 0; i < plane; ++i) mean[i] = (rgb[i] + rgb[plane + i] + rgb[2 * plane + i]) / 3.0f;
    std::vector<float> want;
    for (size_t i = 0; i < 3 * plane; ++i) want.push_back(rgb[i] - 0.5f);
    for (int r : stages.radii) {
        const auto opened = square(square(mean, n, r, false), n, r, true);
        const auto closed = square(square(mean, n, r, true), n, r, false);
        for (size_t i = 0; i < plane; ++i) want.push_back((mean[i] - opened[i]) * 4.0f);
        for (size_t i = 0; i < plane; ++i) want.push_back((closed[i] - mean[i]) * 4.0f);
    }
    ASSERT_EQ(stages.featurePlanes(), 9u);
    EXPECT_TRUE(sameBits(stages.features(rgb, n), want));

    const auto logits = tilePlanes(n, 1, 5);
    std::vector<float> ceiling(logits);
    for (float& c : ceiling) c += 0.3f;
    std::vector<float> grown = logits;
    for (int s = 0; s < stages.growSteps; ++s) {
        grown = square(grown, n, 1, true);
        for (size_t i = 0; i < plane; ++i) grown[i] = std::min(ceiling[i], grown[i]);
    }
    for (size_t threads : {size_t(1), size_t(8)}) {
        Dispatch::ParallelismLimit limit(threads);
        std::vector<float> got = logits;
        stages.grow(got, ceiling, n);
        EXPECT_TRUE(sameBits(got, grown)) << threads << " threads";
    }
}
