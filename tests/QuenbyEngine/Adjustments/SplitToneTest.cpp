/*
 * Checks the split tone, which tints shadows and highlights towards a hue without changing a
 * pixel's luma. A hue becomes an offset whose luma is zero, the balance sets the pivot between the
 * two sides, and tinted() adds the offset scaled by strength and by distance from the pivot. The
 * tests follow that order and end with balances that push the pivot to the ends of the range or
 * beyond.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace {

void expectColor(const ToneColor& actual, const ToneColor& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.red, expected.red, tolerance);
    EXPECT_NEAR(actual.green, expected.green, tolerance);
    EXPECT_NEAR(actual.blue, expected.blue, tolerance);
}

float luma(const ToneColor& c) { return 0.2126f * c.red + 0.7152f * c.green + 0.0722f * c.blue; }

}  // namespace

TEST(SplitTone, OffsetsAreZeroLumaHueDirections) {
    // Pure red is (1, 0, 0) with a luma of 0.2126; taking that from each channel gives these three
    // numbers.
    expectColor(SplitTone::offset(0), {0.7874f, -0.2126f, -0.2126f});
    EXPECT_EQ(SplitTone::offset(360), SplitTone::offset(0));
    EXPECT_EQ(SplitTone::offset(-360), SplitTone::offset(0));
    EXPECT_EQ(SplitTone::offset(-60), SplitTone::offset(300));
    // Hues wrap by full turns in both directions: 725 - 2 x 360 = 5, and -60 is 300. A hue that
    // isn't finite counts as 0.
    EXPECT_EQ(SplitTone::offset(725), SplitTone::offset(5));
    EXPECT_EQ(SplitTone::offset(std::numeric_limits<float>::quiet_NaN()), SplitTone::offset(0));
    EXPECT_EQ(SplitTone::offset(-std::numeric_limits<float>::infinity()), SplitTone::offset(0));
    // 220 lies in sector 3 with x = 1/3: (0, 1/3, 1) less its luma.
    const float third = 1 - std::fabs(std::fmod(220.0f / 60, 2.0f) - 1);
    EXPECT_NEAR(third, 1.0f / 3, 1e-6f);
    const float y = 0.7152f * third + 0.0722f;
    expectColor(SplitTone::offset(220), {-y, third - y, 1 - y});
    // Steps of 7.5 are exact in a float and pass through all six sectors of the colour wheel.
    for (float hue = 0; hue < 360; hue += 7.5f) EXPECT_NEAR(luma(SplitTone::offset(hue)), 0, 1e-6f) << hue;
}

TEST(SplitTone, PivotFollowsTheBalance) {
    struct Case {
        float balance, pivot;
    };
    // The three points lie on 0.5 + 0.4 x balance / 100.
    for (const Case& c : {Case{0, 0.5f}, Case{100, 0.9f}, Case{-100, 0.1f}}) {
        AdjustmentState s;
        s.splitBalance = c.balance;
        EXPECT_FLOAT_EQ(SplitTone(s).pivot, c.pivot);
    }
}

TEST(SplitTone, TintsByLumaAboutThePivot) {
    AdjustmentState s;
    s.splitShadowSat = 100;
    const SplitTone split(s);
    ASSERT_TRUE(split.active);
    EXPECT_FLOAT_EQ(split.shadowStrength, 0.25f);

    // Luma 0.25 with pivot 0.5: ws = sm(0.5) = 0.5 and m = 1, so red moves by 255 x 0.5 x 0.25 x offset.
    const float level = 0.25f * 255 / (0.2126f + 0.7152f + 0.0722f);
    // The default shadow hue of 220 gives a red offset of about -0.31, so red drops by about 9.9
    // of 255, while the luma stays where it was.
    const ToneColor gray{level, level, level};
    const ToneColor tinted = split.tinted(gray, 255);
    EXPECT_NEAR(tinted.red - level, 255 * 0.5f * 0.25f * split.shadowOffset.red, 1e-3f);
    EXPECT_NEAR(luma(tinted), luma(gray), 1e-3f);

    const float pivotLevel = 0.5f * 255 / (0.2126f + 0.7152f + 0.0722f);
    // With only a shadow strength set, the tint fades to nothing at the pivot. Black stays black
    // and white is on the other side, so all three come back unchanged.
    expectColor(split.tinted({pivotLevel, pivotLevel, pivotLevel}, 255), {pivotLevel, pivotLevel, pivotLevel}, 1e-4f);
    expectColor(split.tinted({0, 0, 0}, 255), {0, 0, 0});
    expectColor(split.tinted({255, 255, 255}, 255), {255, 255, 255}, 1e-3f);
    // The 16-bit scale gives the same tint, 65535 / 255 times larger.
    const ToneColor deep = split.tinted({level * 257, level * 257, level * 257}, 65535);
    EXPECT_NEAR(deep.red - level * 257, (tinted.red - level) * 257, 0.05f);

    AdjustmentState off;
    off.splitShadowHue = 10;
    // A hue without strength does nothing, and the colour must come back exactly, not just nearly.
    EXPECT_FALSE(SplitTone(off).active);
    EXPECT_EQ(SplitTone(off).tinted(gray, 255), gray);
}

TEST(SplitTone, APivotPastEitherEndDropsThatSidesTint) {
    // By the line above, 125 puts the pivot at 1 and -125 at 0, where one side has no width left
    // to divide by; 300 and -300 go past the ends. Levels outside 0 to 255 must give finite
    // colours too.
    for (float balance : {125.0f, 300.0f, -125.0f, -300.0f}) {
        AdjustmentState s;
        s.splitBalance = balance;
        s.splitShadowSat = 100;
        s.splitHighlightSat = 100;
        const SplitTone split(s);
        for (float level : {0.0f, 100.0f, 255.0f, 300.0f, -20.0f}) {
            const ToneColor c = split.tinted({level, level, level}, 255);
            EXPECT_TRUE(std::isfinite(c.red) && std::isfinite(c.green) && std::isfinite(c.blue))
                << balance << " " << level;
        }
    }
}
