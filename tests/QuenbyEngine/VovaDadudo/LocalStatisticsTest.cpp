/*
 * Checks the numeric groundwork of the lint search: the running median background, the Gaussian
 * blur, the scaled median deviation and its gridded form, meshMAD. Expected values come from
 * hand-worked planes, from a slow direct median, or from mad applied to the pixels of one grid
 * cell. Planes are row-major floats, and seeded noise makes every run see the same input.
 * Cancellation is driven by callbacks that return true to go on and false to stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace {

// The top 24 bits of the seed fit a float exactly, so dividing by 2^24 gives an even spread of
// fractions from 0 up to 1, which is then stretched over lo to hi.
FloatPlane noisePlane(int64_t width, int64_t height, uint32_t seed, float lo, float hi) {
    FloatPlane plane(size_t(width * height));
    for (auto& v : plane) {
        seed = seed * 1664525u + 1013904223u;
        v = lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    }
    return plane;
}

// The window's sorted values, element count / 2: the definition, the slow way.
FloatPlane bruteMedian(const FloatPlane& plane, int64_t width, int64_t height, int64_t r) {
    FloatPlane out(plane.size());
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            std::vector<float> window;
            // The window is cut at the picture's edge, not padded, so a corner with r = 1 holds
            // four samples. Rounding and clamping come before sorting, since the median is taken
            // over whole levels 0 to 255.
            for (int64_t yy = std::max<int64_t>(0, y - r); yy <= std::min(height - 1, y + r); ++yy)
                for (int64_t xx = std::max<int64_t>(0, x - r); xx <= std::min(width - 1, x + r); ++xx)
                    window.push_back(std::clamp(std::round(plane[size_t(yy * width + xx)]), 0.0f, 255.0f));
            std::sort(window.begin(), window.end());
            out[size_t(y * width + x)] = window[window.size() / 2];
        }
    return out;
}

TEST(MedianBackground, RadiusZeroIsTheQuantisedPlane) {
    // Halves round up here (2.5 to 3, 254.5 to 255), and values outside 0 to 255 are clamped.
    const FloatPlane plane = {2.5f, -4.0f, 300.0f, 0.49f, 254.5f, 17.0f};
    EXPECT_EQ(Imaging::medianBackground(plane, 3, 2, 0), (FloatPlane{3, 0, 255, 0, 255, 17}));
    EXPECT_TRUE(Imaging::medianBackground({}, 0, 4, 3).empty());
    EXPECT_TRUE(Imaging::medianBackground({}, 4, 0, 3).empty());
}

TEST(MedianBackground, CornerWindowOfFourTakesTheThirdSmallest) {
    // The top left window holds 40, 10, 30 and 20; sorted, index 4 / 2 = 2 is 30, the upper of the
    // two middle values.
    const FloatPlane plane = {40, 10, 99, 30, 20, 99, 99, 99, 99};
    EXPECT_EQ(Imaging::medianBackground(plane, 3, 3, 1)[0], 30.0f);
}

TEST(MedianBackground, MatchesTheWindowDefinition) {
    // Several radii exceed a side of the picture, and one-pixel-wide and one-pixel-high planes are
    // included. Noise from -20 to 280 exercises the clamp at both ends.
    for (auto [w, h, r] : {std::tuple{37, 23, 2}, {19, 41, 5}, {8, 5, 9}, {1, 30, 3}, {30, 1, 40}}) {
        const auto plane = noisePlane(w, h, uint32_t(w * 31 + r), -20.0f, 280.0f);
        EXPECT_EQ(Imaging::medianBackground(plane, w, h, r), bruteMedian(plane, w, h, r))
            << w << "x" << h << " r" << r;
    }
}

TEST(MedianBackground, OneThreadMatchesMany) {
    const int64_t w = 300, h = 700;
    const auto plane = noisePlane(w, h, 7, 0.0f, 255.0f);
    const auto many = Imaging::medianBackground(plane, w, h, 15);
    // Declared after the first run, so only the second is held to one thread; the results must
    // match exactly.
    Dispatch::ParallelismLimit one(1);
    EXPECT_EQ(Imaging::medianBackground(plane, w, h, 15), many);
}

TEST(MedianBackground, CancelLeavesTheRowsFromItsPollAtZero) {
    const int64_t w = 20, h = 100;
    const FloatPlane plane(size_t(w * h), 100.0f);
    int polls = 0;
    auto stopAtThird = [&] { return ++polls < 3; };  // rows 0 and 32 pass, row 64 stops
    const auto out = Imaging::medianBackground(plane, w, h, 2, stopAtThird);
    // The refusal is final: no later row polls again.
    EXPECT_EQ(polls, 3);
    for (int64_t y = 0; y < h; ++y) EXPECT_EQ(out[size_t(y * w + 5)], y < 64 ? 100.0f : 0.0f) << y;
}

TEST(Blur, SmallSigmaStillUsesThreeTaps) {
    // One bright pixel spreads over exactly its 3 x 3 neighbourhood.
    const int64_t w = 7, h = 7;
    FloatPlane plane(size_t(w * h), 0.0f);
    plane[size_t(3 * w + 3)] = 1.0f;
    const auto out = Imaging::gaussianBlur(plane, w, h, 0.1);
    // With sigma 0.1 the neighbour's weight is exp(-1 / (2 * 0.01)) = exp(-50), about 2e-22, and
    // side is that weight after the three taps are scaled to sum to 1.
    const float e = float(std::exp(-1.0 / 0.02));
    const float side = e / (1.0f + 2.0f * e);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const float v = out[size_t(y * w + x)];
            if (std::abs(x - 3) > 1 || std::abs(y - 3) > 1) {
                EXPECT_EQ(v, 0.0f);
            }
        }
    EXPECT_GT(out[size_t(3 * w + 4)], 0.0f);
    // A direct neighbour gets side from one pass and the centre weight, 1 - 2 * side, from the
    // other. The tolerance must stay far below 2e-22, or a zero would pass.
    EXPECT_NEAR(out[size_t(3 * w + 4)], side * (1.0f - 2.0f * side), 1e-30);
}

TEST(Blur, ConstantStaysConstantAndEdgesReplicate) {
    const int64_t w = 13, h = 9;
    const auto out = Imaging::gaussianBlur(FloatPlane(size_t(w * h), 42.0f), w, h, 2.0);
    for (float v : out) EXPECT_NEAR(v, 42.0f, 1e-4f);
    // A step at x = 6: the edge columns only ever see their own side.
    FloatPlane step(size_t(w * h));
    for (int64_t i = 0; i < w * h; ++i) step[size_t(i)] = (i % w) < 6 ? 0.0f : 10.0f;
    const auto blurred = Imaging::gaussianBlur(step, w, h, 0.7);
    EXPECT_NEAR(blurred[0], 0.0f, 1e-6f);
    EXPECT_NEAR(blurred[size_t(w - 1)], 10.0f, 1e-5f);
}

TEST(Mad, FewValuesAndTheScaledDeviation) {
    const FloatPlane nine = {5, 1, 9, 3, 7, 2, 8, 4, 6};
    const BoolMask all(9, 1);
    // The median of 1 to 9 is 5 and the middle distance from it is 2; 1.4826 scales that to a
    // standard deviation for normal noise.
    EXPECT_EQ(VovaDadudo::mad(nine, all), 2.0f * 1.4826f);
    BoolMask eight = all;
    // Masking out one value leaves eight, too few for an estimate, so the answer is a plain 1.
    eight[4] = 0;
    EXPECT_EQ(VovaDadudo::mad(nine, eight), 1.0f);
}

TEST(MeshMAD, SmallPictureUsesATwoByTwoGridUnfiltered) {
    // Four 20 x 20 quadrants of different spread; a corner pixel reads its quadrant's cell alone.
    const int64_t w = 40, h = 40;
    FloatPlane values(size_t(w * h));
    const auto noise = noisePlane(w, h, 3, -1.0f, 1.0f);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // The quadrants get amplitudes 1, 3, 10 and 30, so swapped or blended cells would
            // show.
            const float amp = (y < 20 ? 1.0f : 10.0f) * (x < 20 ? 1.0f : 3.0f);
            values[size_t(y * w + x)] = amp * noise[size_t(y * w + x)];
        }
    const BoolMask all(values.size(), 1);
    // A floor of 0 leaves the cell values untouched, which the exact comparisons below rely on.
    const auto out = VovaDadudo::meshMAD(values, all, w, h, 32, 0.0f, [] { return true; });
    auto quadrant = [&](int64_t qx, int64_t qy) {
        std::vector<float> v;
        for (int64_t y = qy * 20; y < qy * 20 + 20; ++y)
            for (int64_t x = qx * 20; x < qx * 20 + 20; ++x) v.push_back(values[size_t(y * w + x)]);
        return VovaDadudo::mad(v, BoolMask(v.size(), 1));
    };
    EXPECT_EQ(out[0], quadrant(0, 0));
    EXPECT_EQ(out[size_t(w - 1)], quadrant(1, 0));
    EXPECT_EQ(out[size_t((h - 1) * w)], quadrant(0, 1));
    EXPECT_EQ(out.back(), quadrant(1, 1));
}

TEST(MeshMAD, ThreeByThreeGridIsMedianFiltered) {
    // A loud middle cell is outvoted by its eight quiet neighbours; the floor holds everywhere.
    const int64_t w = 100, h = 100;
    auto values = noisePlane(w, h, 11, -1.0f, 1.0f);
    // The loud block lies within the middle third of each axis, so it stays out of the
    // neighbouring cells.
    for (int64_t y = 34; y < 66; ++y)
        for (int64_t x = 34; x < 66; ++x) values[size_t(y * w + x)] *= 50.0f;
    const BoolMask all(values.size(), 1);
    // Quiet noise within 1 of zero has a spread near 0.5 * 1.4826 = 0.74, just above this floor,
    // while the loud cell alone would read about 37.
    const float floor = 0.6f;
    const auto out = VovaDadudo::meshMAD(values, all, w, h, 32, floor, [] { return true; });
    EXPECT_LT(out[size_t(50 * w + 50)], 2.0f);
    for (float v : out) ASSERT_GE(v, floor);
}

TEST(MeshMAD, CancelGivesTheWholePictureSpread) {
    const int64_t w = 64, h = 64;
    const auto values = noisePlane(w, h, 5, -3.0f, 3.0f);
    const BoolMask all(values.size(), 1);
    const float base = VovaDadudo::mad(values, all);
    // Refuses the first poll, then the second, so a mesh stopped after it has begun must also give
    // way to the single overall spread.
    for (int allowed : {0, 1}) {
        int polls = 0;
        const auto out = VovaDadudo::meshMAD(values, all, w, h, 8, 0.1f, [&] { return polls++ < allowed; });
        EXPECT_EQ(out, FloatPlane(values.size(), base)) << allowed;
    }
}

}  // namespace
