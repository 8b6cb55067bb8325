/*
 * Tests the measurements taken from a picture: the histogram, the warmth and tint that make it
 * neutral, the reason why no such fit was found, and the tint that cancels a colour cast in the
 * shadows. Pictures are built as flat runs of RGBA pixels, so the expected counts follow directly
 * from the numbers passed in. A fit returns nothing when too few pixels are usable, and
 * neutralMiss then tells why from the same settings and bytes. The fits also report a before and
 * an after value, which the tests use to judge the gain.
 */
#include <gtest/gtest.h>

#include "QuenbyEngine/Adjustments/Adjustments.h"

using Bytes = std::vector<uint8_t>;

namespace {

// `count` pixels of one colour appended to a picture.
void add(Bytes& rgba, size_t count, uint8_t r, uint8_t g, uint8_t b) {
    // Alpha is fixed at 255. Order plays no part in most expectations here, so runs of different
    // colours can simply be appended.
    for (size_t i = 0; i < count; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
}

Bytes picture(size_t count, uint8_t r, uint8_t g, uint8_t b) {
    Bytes rgba;
    add(rgba, count, r, g, b);
    return rgba;
}

}  // namespace

TEST(Histogram, CountsStoredLevelsAtTheStride) {
    const auto red = Adjustments::histogram(Bytes{255, 0, 0, 255}, 1);
    EXPECT_EQ(red.r[255], 1);
    EXPECT_EQ(red.g[0], 1);
    EXPECT_EQ(red.b[0], 1);
    EXPECT_EQ(red.luma[54], 1);  // 0.2126 x 255 = 54.2, truncated

    const Bytes three = {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255};
    // A stride of 2 takes pixels 0 and 2 and skips the one in the middle.
    const auto strided = Adjustments::histogram(three, 2);
    EXPECT_EQ(strided.r[10], 1);
    EXPECT_EQ(strided.r[20], 0);
    EXPECT_EQ(strided.r[30], 1);
    EXPECT_EQ(Adjustments::histogram(three, 0).r[20], 1);  // a stride below 1 counts every pixel
    // Three bytes don't make a whole pixel, so nothing may be counted or read past the end.
    EXPECT_EQ(Adjustments::histogram(Bytes{1, 2, 3}, 1).r[1], 0);
    // The weights add up to 1, so white belongs in the top bin. With truncation, a sum that rounds
    // to just below 255 would slip into bin 254.
    EXPECT_EQ(Adjustments::histogram(picture(1, 255, 255, 255), 1).luma[255], 1);
}

TEST(NeutralFit, RefusesPicturesWithoutUsableSamples) {
    const Bytes white = picture(64, 255, 255, 255);
    EXPECT_FALSE(Adjustments::neutralFit(AdjustmentState(), white));
    const auto bright = Adjustments::neutralMiss(AdjustmentState(), white);
    EXPECT_EQ(bright.reason, Adjustments::NeutralMiss::tooBright);
    EXPECT_EQ(bright.bright, bright.seen);
    EXPECT_EQ(bright.seen, 64);

    const Bytes small = picture(10, 128, 128, 128);
    // These pixels are well exposed, but ten are too few; the test further down gets a fit from
    // twenty.
    EXPECT_FALSE(Adjustments::neutralFit(AdjustmentState(), small));
    const auto tiny = Adjustments::neutralMiss(AdjustmentState(), small);
    EXPECT_EQ(tiny.reason, Adjustments::NeutralMiss::tooSmall);
    EXPECT_EQ(tiny.seen, 10);
    EXPECT_EQ(Adjustments::neutralMiss(AdjustmentState(), Bytes{1, 2}).seen, 0);
}

TEST(NeutralMiss, NamesTheLargerReason) {
    struct Case {
        size_t bright, dark;
        Adjustments::NeutralMiss reason;
    };
    // What is neither bright nor dark is usable. The larger of the two counts names the reason and
    // a tie goes to bright. The last row gets a reason in spite of its 80 usable pixels, so
    // whether a fit exists has to be asked of neutralFit.
    const Case cases[] = {
        {50, 40, Adjustments::NeutralMiss::tooBright},  // 10 usable, and 50 is not below 40
        {40, 50, Adjustments::NeutralMiss::tooDark},
        {45, 45, Adjustments::NeutralMiss::tooBright},  // a tie
        {10, 10, Adjustments::NeutralMiss::tooSmall},   // 80 usable
    };
    for (const Case& c : cases) {
        Bytes rgba;
        add(rgba, c.bright, 250, 250, 250);
        add(rgba, c.dark, 3, 3, 3);
        // Fills the picture up to 100 pixels. Bright and dark together must not exceed 100, since
        // the unsigned subtraction would wrap to a huge count.
        add(rgba, 100 - c.bright - c.dark, 128, 128, 128);
        const auto miss = Adjustments::neutralMiss(AdjustmentState(), rgba);
        EXPECT_EQ(miss.reason, c.reason) << c.bright << "/" << c.dark;
        EXPECT_EQ(miss.seen, 100);
        EXPECT_EQ(miss.bright, int64_t(c.bright));
        EXPECT_EQ(miss.dark, int64_t(c.dark));
    }
}

TEST(NeutralFit, KeepsTheCurrentSettingsWhenNothingBeatsThem) {
    const Bytes gray = picture(20, 128, 128, 128);
    const auto fit = Adjustments::neutralFit(AdjustmentState(), gray);
    ASSERT_TRUE(fit);
    // The most coloured fifth of the samples is dropped even when all are alike: 20 - 4 = 16.
    EXPECT_EQ(fit->pixels, 16);
    EXPECT_EQ(fit->warmth, 0);
    EXPECT_EQ(fit->tint, 0);
    EXPECT_EQ(fit->after, fit->before);
    EXPECT_NEAR(fit->level, 128, 0.01);
    EXPECT_FALSE(fit->mostlyClipped);

    // With saturation 0 every setting renders gray: no point improves on warmth 5.5.
    AdjustmentState offGrid;
    offGrid.saturation = 0;
    offGrid.warmth = 5.5f;
    offGrid.tint = -0.25f;
    // The picture itself is bluish, so it is the saturation of 0 that makes all settings equal.
    // The current values must then come back untouched, not rounded to the whole steps that the
    // search uses.
    const auto kept = Adjustments::neutralFit(offGrid, picture(30, 90, 128, 160));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->warmth, 5.5f);
    EXPECT_EQ(kept->tint, -0.25f);
}

TEST(NeutralFit, CancelsABlueCastWithWholeWarmth) {
    Bytes rgba;
    // Blue exceeds red by 30 in the darker half and by 32 in the lighter one, so a single warmth
    // can nearly cancel both.
    add(rgba, 3000, 110, 120, 140);
    add(rgba, 3000, 150, 160, 182);
    const auto fit = Adjustments::neutralFit(AdjustmentState(), rgba);
    ASSERT_TRUE(fit);
    EXPECT_GT(fit->warmth, 0);
    EXPECT_EQ(fit->warmth, std::round(fit->warmth));
    EXPECT_EQ(fit->tint, std::round(fit->tint));
    EXPECT_LT(fit->after, fit->before / 4);
    EXPECT_EQ(fit->pixels, 4800);  // every pixel sampled, the most coloured fifth dropped
}

TEST(NeutralFit, ReportsMostlyClippedSamples) {
    Bytes rgba;
    add(rgba, 600, 255, 255, 255);
    add(rgba, 500, 128, 120, 110);
    const auto fit = Adjustments::neutralFit(AdjustmentState(), rgba);
    // Clipped pixels don't take part in the fit but are still counted: 600 of 1100 is more than
    // half, which sets the flag. Of the 500 usable ones a fifth is dropped, leaving 400.
    ASSERT_TRUE(fit);
    EXPECT_TRUE(fit->mostlyClipped);
    EXPECT_EQ(fit->pixels, 400);
}

TEST(ShadowCast, NeedsTwoHundredShadowPixels) {
    EXPECT_FALSE(Adjustments::shadowCast(AdjustmentState(), picture(1000, 200, 200, 200)));  // nothing below the pivot
    // One pixel on either side of the limit. The 500 light pixels lie above the pivot and must not
    // help to reach it.
    for (size_t dark : {199u, 200u}) {
        Bytes rgba = picture(500, 200, 200, 200);
        add(rgba, dark, 40, 40, 46);
        const auto cast = Adjustments::shadowCast(AdjustmentState(), rgba);
        EXPECT_EQ(bool(cast), dark == 200) << dark;
        if (cast) {
            EXPECT_EQ(cast->pixels, 200);
        }
    }
}

TEST(ShadowCast, ANeutralPictureNeedsNoTint) {
    const auto cast = Adjustments::shadowCast(AdjustmentState(), picture(300, 40, 40, 40));
    ASSERT_TRUE(cast);
    // With no cast to cancel, hue and strength are exactly 0, while the measured cast may carry a
    // little rounding.
    EXPECT_EQ(cast->hue, 0);
    EXPECT_EQ(cast->strength, 0);
    EXPECT_NEAR(cast->before, 0, 1e-4);
    EXPECT_NEAR(cast->after, 0, 1e-4);
}

TEST(ShadowCast, ProposesTheOppositeHueAndPredictsTheGain) {
    // Blue shadows: the cancelling tint is yellow, hue near 60.
    Bytes rgba = picture(2000, 30, 32, 48);
    add(rgba, 2000, 220, 220, 220);
    const auto cast = Adjustments::shadowCast(AdjustmentState(), rgba);
    ASSERT_TRUE(cast);
    EXPECT_GT(cast->hue, 30);
    EXPECT_LT(cast->hue, 90);
    // Doubling gives a whole number only if the hue is a multiple of 0.5; in the same way the
    // strength below has to be a multiple of 0.1.
    EXPECT_EQ(cast->hue * 2, std::round(cast->hue * 2));
    EXPECT_GT(cast->strength, 0);
    EXPECT_LT(cast->strength, 100);
    EXPECT_EQ(cast->strength * 10, std::round(cast->strength * 10));
    EXPECT_LT(cast->after, cast->before / 2);
    EXPECT_EQ(cast->pixels, 2000);

    // The shadow split already set is left out of the measurement.
    AdjustmentState tinted;
    // A strong blue tint that would change the result if it were measured along with the picture.
    // The proposal therefore replaces the current shadow split and isn't added to it.
    tinted.splitShadowSat = 80;
    tinted.splitShadowHue = 200;
    const auto same = Adjustments::shadowCast(tinted, rgba);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->hue, cast->hue);
    EXPECT_EQ(same->strength, cast->strength);
}

TEST(ShadowCast, CapsTheStrength) {
    // Near the pivot the weight is small, so a modest cast needs more than the full strength.
    const auto cast = Adjustments::shadowCast(AdjustmentState(), picture(400, 100, 100, 125));
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->strength, 100);
    // At the cap the cast is reduced but not gone, so the value after must lie strictly between 0
    // and the value before.
    EXPECT_GT(cast->after, 0);
    EXPECT_LT(cast->after, cast->before);
}
