#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "Platform/Base/Failure.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

using Bytes = std::vector<uint8_t>;

namespace {

Bytes uniform(int width, int height, uint8_t level) {
    Bytes rgba(size_t(width) * height * 4, level);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

// The farthest cell from cell 0 that a bright cell 0 reaches: two box passes spread 2 x radius.
int64_t reach(const ToneGuide& guide) {
    int64_t last = 0;
    for (int64_t c = 0; c < guide.cols; ++c)
        if (guide.luma[size_t(c)] > 1e-6f) last = c;  // the running sums leave rounding dust
    return last;
}

}  // namespace

TEST(ToneGuide, SizeStepAndRadiusFollowThePicture) {
    struct Case {
        int64_t width, height, cols, rows, radius;
    };
    const Case cases[] = {
        {1000, 1, 500, 1, 7},
        {6000, 4000, 500, 334, 7},
        {10, 10, 10, 10, 2},
        {1, 1, 1, 1, 2},
        {513, 2, 257, 1, 3},
    };
    for (const Case& c : cases) {
        const int64_t step = std::max<int64_t>(1, int64_t(std::ceil(double(std::max(c.width, c.height)) / 512)));
        // Light only the first cell, so the blur's spread shows the radius.
        const ToneGuide guide(c.width, c.height, [&](int64_t i) { return i % c.width < step && i / c.width < step ? 1.0f : 0.0f; });
        EXPECT_EQ(guide.cols, c.cols) << c.width << "x" << c.height;
        EXPECT_EQ(guide.rows, c.rows) << c.width << "x" << c.height;
        if (c.cols > 2 * c.radius) {
            EXPECT_EQ(reach(guide), 2 * c.radius) << c.width << "x" << c.height;
        }
    }
}

TEST(ToneGuide, AUniformPictureGivesAUniformGuide) {
    const Bytes rgba = uniform(37, 23, 51);
    const ToneGuide guide(37, 23, std::span<const uint8_t>(rgba));
    const float y = (0.2126f * 51 + 0.7152f * 51 + 0.0722f * 51) / 255;
    for (float l : guide.luma) ASSERT_NEAR(l, y, 1e-6f);
    EXPECT_NEAR(guide.at(0, 0), y, 1e-6f);
    EXPECT_NEAR(guide.at(36, 22), y, 1e-6f);
    EXPECT_THROW(ToneGuide(38, 23, std::span<const uint8_t>(rgba)), Failure);
}

TEST(LocalTone, ShadowsLiftDarkRegionsByTheirGuide) {
    // Guide luma 0.2: o = 1 - 0.2 / 0.55, w = o^2, and luma goes to the power 1 / (1 + w).
    const uint8_t level = 51;
    Bytes rgba = uniform(40, 30, level);
    AdjustmentState s;
    s.shadows = 100;
    Adjustments::localTone(s, rgba, 40, 30);
    const double y = level * (0.2126 + 0.7152 + 0.0722) / 255;
    const double o = 1 - y / 0.55, w = o * o;
    EXPECT_NEAR(w, 0.405, 0.001);
    const int expected = int(level * std::pow(y, 1 / (1 + w)) / y);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_NEAR(rgba[i], expected, 1) << i;
        ASSERT_EQ(rgba[i + 1], rgba[i]);
        ASSERT_EQ(rgba[i + 3], 255);
    }
}

TEST(LocalTone, NegativeHighlightsPullDownBrightRegions) {
    // A dim pixel in a white region: guide luma near 1, so o = 1, w = -1 and 1 - m = (1 - Y)^(1/2).
    Bytes rgba = uniform(101, 101, 255);
    const size_t centre = (50 * 101 + 50) * 4;
    rgba[centre] = rgba[centre + 1] = rgba[centre + 2] = 240;
    AdjustmentState s;
    s.highlights = -100;
    Adjustments::localTone(s, rgba, 101, 101);
    const double y = 240 * (0.2126 + 0.7152 + 0.0722) / 255;
    EXPECT_NEAR(rgba[centre], 240 * (1 - std::sqrt(1 - y)) / y, 1.5);
    EXPECT_EQ(rgba[0], 255);  // Y at or above 0.998 is left alone
}

TEST(LocalTone, ExtremesAreNeverChangedAndAMismatchedSizeUsesOwnLuma) {
    AdjustmentState s;
    s.shadows = 100;
    s.highlights = 100;
    Bytes extremes = {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 1, 255};  // lumas 0, 1 and 0.0003
    const Bytes before = extremes;
    Adjustments::localTone(s, extremes, 3, 1);
    EXPECT_EQ(extremes, before);

    // 2 pixels claimed as 3 x 1: no guide, each pixel guided by itself.
    Bytes pair = {40, 40, 40, 255, 200, 200, 200, 255};
    Bytes alone = {40, 40, 40, 255};
    Adjustments::localTone(s, pair, 3, 1);
    Adjustments::localTone(s, alone, 7, 7);
    EXPECT_EQ(pair[0], alone[0]);
    EXPECT_GT(pair[0], 40);
}

TEST(LocalTone, OneThreadAndManyGiveTheSameResult) {
    std::mt19937 random(9);
    std::vector<uint16_t> rgba16(640 * 480 * 4);
    for (auto& v : rgba16) v = uint16_t(random());
    std::vector<uint16_t> single = rgba16;
    AdjustmentState s;
    s.shadows = 60;
    s.highlights = 40;
    Adjustments::localTone(s, rgba16, 640, 480);
    {
        Dispatch::ParallelismLimit one(1);
        Adjustments::localTone(s, single, 640, 480);
    }
    EXPECT_EQ(rgba16, single);
}
