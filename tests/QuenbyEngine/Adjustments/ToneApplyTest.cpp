/*
 * Runs the tone adjustments over RGBA buffers with 8 and 16 bits per sample and checks what is
 * written back in place. Noise from fixed seeds supplies the pictures, and everything() supplies a
 * state with many controls moved at once. Expected values are literal numbers, readings of an
 * AdjustmentTable built from the same state, or a second run of the same pixels by another route:
 * the other depth, another size or one thread. Since the calls overwrite their buffer, a test that
 * needs the input again copies it first.
 */
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

namespace {

// Each sample takes one draw, alpha included, and keeps its low 8 bits, so a seed and a size fix
// the whole buffer and a failure repeats.
Bytes noise8(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    Bytes rgba(size_t(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? uint8_t(random()) : uint8_t(random() % 256);
    return rgba;
}

Words noise16(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    Words rgba(size_t(width) * height * 4);
    for (auto& v : rgba) v = uint16_t(random());
    return rgba;
}

// The curve lists cover different shapes: three points, two points, a single point (which
// curveSamples treats as a straight line) and one whose first point lies at 0.2 rather than 0.
AdjustmentState everything() {
    AdjustmentState s;
    s.blackPoint = 8;
    s.whitePoint = 240;
    s.gamma = 1.2f;
    s.exposure = 0.3f;
    s.contrast = 25;
    s.saturation = 1.3f;
    s.vibrance = 0.2f;
    s.warmth = 12;
    s.tint = -7;
    s.curves = {{{0, 0.02f}, {0.5f, 0.55f}, {1, 0.97f}}, {{0, 0}, {1, 0.9f}}, {{0.3f, 0.35f}}, {{0.2f, 0.1f}, {1, 1}}};
    s.splitShadowSat = 30;
    s.splitHighlightSat = 20;
    s.shadows = 40;
    s.highlights = -30;
    return s;
}

}  // namespace

TEST(ToneApply, TheIdentityLeavesBothBuffersUntouched) {
    Bytes rgba = noise8(13, 7, 1);
    Words rgba16 = noise16(13, 7, 2);
    const Bytes before8 = rgba;
    const Words before16 = rgba16;
    Adjustments::apply(AdjustmentState(), rgba, 13, 7);
    Adjustments::apply16(AdjustmentState(), rgba16, 13, 7);
    EXPECT_EQ(rgba, before8);
    EXPECT_EQ(rgba16, before16);

    // No curve lists at all is not the default record, yet changes no 8-bit pixel.
    AdjustmentState none;
    none.curves.clear();
    Adjustments::apply(none, rgba, 13, 7);
    EXPECT_EQ(rgba, before8);

    // A 1 x 1 picture needs four samples, so three are too few and must come back unchanged even
    // though the settings would alter a full pixel.
    Bytes tiny = {1, 2, 3};
    Adjustments::apply(everything(), tiny, 1, 1);
    EXPECT_EQ(tiny, (Bytes{1, 2, 3}));
}

TEST(ToneApply, ColorStepTruncatesAndLeavesAlpha) {
    AdjustmentState gray;
    gray.saturation = 0;
    Bytes rgba = {255, 0, 0, 17, 0, 255, 0, 18, 255, 255, 0, 19};
    Adjustments::apply(gray, rgba, 3, 1);
    // Lumas 54.2, 182.4 and 236.6: truncated, where rounding would give 237.
    EXPECT_EQ(rgba, (Bytes{54, 54, 54, 17, 182, 182, 182, 18, 236, 236, 236, 19}));
}

TEST(ToneApply, SixteenBitSamplesReadTheTablesBetweenEntries) {
    AdjustmentState s;
    s.gamma = 2;
    const AdjustmentTable t(s);
    // Two pixels of four samples. The factor 257 is 65535 / 255, so level 128 becomes 32896 and
    // falls exactly on table entry 128.
    Words rgba16 = {0, 65535, 128 * 257, 1000, 128 * 257 + 128, 40000, 65535, 7};
    Adjustments::apply16(s, rgba16, 2, 1);
    EXPECT_EQ(rgba16[0], t.red[0] * 257);
    EXPECT_EQ(rgba16[1], t.green[255] * 257);
    EXPECT_EQ(rgba16[2], t.blue[128] * 257);
    EXPECT_EQ(rgba16[3], 1000);  // alpha
    // Halfway (in 1/257 steps) between entries 128 and 129.
    const float f = (128 * 257 + 128) / 257.0f - 128;
    EXPECT_EQ(rgba16[4], uint16_t((t.red[128] + (t.red[129] - t.red[128]) * f) * 257));
    EXPECT_EQ(rgba16[7], 7);
}

TEST(ToneApply, EightAndSixteenBitAgreeOnWholeLevels) {
    AdjustmentState s = everything();
    s.shadows = s.highlights = 0;  // the local step guides each depth by its own samples
    Bytes rgba = noise8(31, 9, 3);
    Words rgba16(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) rgba16[i] = uint16_t(rgba[i] * 257);
    Adjustments::apply(s, rgba, 31, 9);
    Adjustments::apply16(s, rgba16, 31, 9);
    for (size_t i = 0; i < rgba.size(); ++i) {
        if (i % 4 == 3) {
            ASSERT_EQ(rgba16[i], rgba[i] * 257);
            continue;
        }
        // The 8-bit path drops the fraction after the colour step while the 16-bit path keeps it:
        // a result of 236.6 is stored as 236 in one and close to 236.6 in the other. Hence a
        // tolerance of one level here, but exact equality for alpha.
        ASSERT_NEAR(rgba16[i] / 257.0, rgba[i], 1.0) << i;
    }
}

TEST(ToneApply, PointwiseIsTheUnclampedPixelPath) {
    const AdjustmentState s = everything();
    const AdjustmentTable table(s);
    const SplitTone split(s);
    AdjustmentState global = s;
    // pointwise sees one pixel and takes no shadows or highlights argument, so the buffer run must
    // have both at zero to be comparable. The table and the split still come from the full state.
    global.shadows = global.highlights = 0;
    Bytes rgba = noise8(50, 4, 4);
    Bytes applied = rgba;
    Adjustments::apply(global, applied, 50, 4);
    for (size_t p = 0; p < rgba.size(); p += 4) {
        const ToneColor c =
            Adjustments::pointwise(table, s.saturation, s.vibrance, split, rgba[p], rgba[p + 1], rgba[p + 2]);
        // Repeats how a float becomes a stored byte: 236.6 gives 236, 300 gives 255 and -3 gives
        // 0. NaN fails the comparison and also gives 0, so it never reaches the int conversion.
        const auto written = [](float v) { return v > 0 ? int(std::min(v, 255.0f)) : 0; };
        ASSERT_EQ(applied[p], written(c.red)) << p;
        ASSERT_EQ(applied[p + 1], written(c.green)) << p;
        ASSERT_EQ(applied[p + 2], written(c.blue)) << p;
    }
    // Between whole levels it interpolates the tables; outside 0..255 it clamps the input.
    AdjustmentState gamma;
    gamma.gamma = 2;
    const AdjustmentTable g(gamma);
    // With a default split, saturation 1 and vibrance 0 the colour step changes nothing, which
    // leaves the bare table reading to compare.
    const SplitTone none{AdjustmentState()};
    EXPECT_FLOAT_EQ(Adjustments::pointwise(g, 1, 0, none, 128.5f, 300, -4).red, (g.red[128] + g.red[129]) / 2.0f);
    EXPECT_FLOAT_EQ(Adjustments::pointwise(g, 1, 0, none, 128.5f, 300, -4).green, g.green[255]);
    EXPECT_FLOAT_EQ(Adjustments::pointwise(g, 1, 0, none, 128.5f, 300, -4).blue, g.blue[0]);
}

TEST(ToneApply, LargeAndSmallSixteenBitPicturesTakeTheSameValues) {
    // A large picture with tables only tabulates each level; small ones interpolate per sample.
    AdjustmentState s = everything();
    // These resets leave nothing but the tables at work, the condition for the large picture to
    // take the tabulating route.
    s.saturation = 1;
    s.vibrance = 0;
    s.splitShadowSat = s.splitHighlightSat = 0;
    s.shadows = s.highlights = 0;
    const Words source = noise16(600, 500, 10);
    Words whole = source;
    Adjustments::apply16(s, whole, 600, 500);
    Words pieces = source;
    // 4000 samples are 1000 whole pixels, so alpha stays at every fourth place in each piece. The
    // 1,200,000 samples make 300 pieces, and the exact comparison requires both routes to round
    // alike.
    for (size_t start = 0; start < pieces.size(); start += 4000)
        Adjustments::apply16(s, std::span<uint16_t>(pieces).subspan(start, std::min<size_t>(4000, pieces.size() - start)),
                             1000, 1);
    EXPECT_EQ(whole, pieces);
}

TEST(ToneApply, OneThreadAndManyGiveTheSameResult) {
    const int width = 700, height = 500;  // enough pixels and rows for several bands
    const AdjustmentState s = everything();
    Bytes rgba = noise8(width, height, 5), rgbaSingle = rgba;
    Words rgba16 = noise16(width, height, 6), rgba16Single = rgba16;
    Adjustments::apply(s, rgba, width, height);
    Adjustments::apply16(s, rgba16, width, height);
    {
        // The limit is an object in its own block, created after the first two runs so that those
        // are not held to one thread.
        Dispatch::ParallelismLimit one(1);
        Adjustments::apply(s, rgbaSingle, width, height);
        Adjustments::apply16(s, rgba16Single, width, height);
    }
    EXPECT_EQ(rgba, rgbaSingle);
    EXPECT_EQ(rgba16, rgba16Single);
}

// No output is compared. Converting NaN or an out-of-range float to an integer is undefined in
// C++, so the test is that both depths get through these values without such a conversion.
TEST(ToneApply, SettingsFarOutOfRangeStayDefined) {
    AdjustmentState s;
    s.exposure = 200;  // 2^200 overflows a float
    s.contrast = std::numeric_limits<float>::quiet_NaN();
    s.saturation = std::numeric_limits<float>::infinity();
    s.splitBalance = 200;  // pivot past 1
    s.splitHighlightSat = 100;
    s.splitHighlightHue = std::numeric_limits<float>::quiet_NaN();
    s.shadows = 1e30f;
    Bytes rgba = noise8(20, 20, 7);
    Words rgba16 = noise16(20, 20, 8);
    Adjustments::apply(s, rgba, 20, 20);  // the sanitizers watch the conversions
    Adjustments::apply16(s, rgba16, 20, 20);
    SUCCEED();
}
