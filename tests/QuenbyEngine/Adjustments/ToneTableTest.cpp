/*
 * Checks the 256-entry red, green and blue tables folded from an adjustment state, and the curve
 * interpolation beneath them. The table tests set a few controls, build an AdjustmentTable and
 * read whole levels from it. The curve tests call curveSamples directly, which gives unrounded
 * doubles, so steps, overshoot and end values show that rounding to levels could hide. Both rest
 * on the same conventions: inputs run from 0 to 1, and a list with fewer than two usable points is
 * a straight line.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "QuenbyEngine/Adjustments/Adjustments.h"

using Point = AdjustmentState::CurvePoint;
using Curve = std::vector<Point>;

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture; whatever they set must
// be written inside them.
AdjustmentTable tableWith(void (*set)(AdjustmentState&)) {
    AdjustmentState s;
    set(s);
    return AdjustmentTable(s);
}

}  // namespace

TEST(AdjustmentTable, DefaultAndCurvelessStatesAreTheIdentity) {
    AdjustmentState none;
    none.curves.clear();
    // The braced list copies both states, so the curves have to be cleared before this line.
    for (const AdjustmentState& s : {AdjustmentState(), none}) {
        const AdjustmentTable t(s);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(t.red[i], i);
            ASSERT_EQ(t.green[i], i);
            ASSERT_EQ(t.blue[i], i);
        }
    }
}

TEST(AdjustmentTable, FoldsTheGlobalControls) {
    struct Case {
        const char* name;
        void (*set)(AdjustmentState&);
        int input, output;
    };
    // Outputs are rounded levels. Levels 20..235 at 128: (128 - 20) / 215 x 255 = 128.09, so 128.
    // Gamma 2 at 128: the square root of 128 / 255 is 0.708, so 181. Contrast -100 pulls the ends
    // halfway to the middle, 63.75 and 191.25, so 64 and 191. Levels that are equal or crossed,
    // and a gamma of zero or below, leave the input as it was.
    const Case cases[] = {
        {"levels 20..235, at 20", [](AdjustmentState& s) { s.blackPoint = 20, s.whitePoint = 235; }, 20, 0},
        {"levels 20..235, at 0", [](AdjustmentState& s) { s.blackPoint = 20, s.whitePoint = 235; }, 0, 0},
        {"levels 20..235, at 235", [](AdjustmentState& s) { s.blackPoint = 20, s.whitePoint = 235; }, 235, 255},
        {"levels 20..235, at 128", [](AdjustmentState& s) { s.blackPoint = 20, s.whitePoint = 235; }, 128, 128},
        {"equal levels: no stretch", [](AdjustmentState& s) { s.blackPoint = 100, s.whitePoint = 100; }, 77, 77},
        {"crossed levels: no stretch", [](AdjustmentState& s) { s.blackPoint = 200, s.whitePoint = 50; }, 77, 77},
        {"gamma 2 lifts midtones", [](AdjustmentState& s) { s.gamma = 2; }, 128, 181},
        {"gamma 0 is skipped", [](AdjustmentState& s) { s.gamma = 0; }, 128, 128},
        {"negative gamma is skipped", [](AdjustmentState& s) { s.gamma = -1; }, 128, 128},
        {"contrast 100 at 64", [](AdjustmentState& s) { s.contrast = 100; }, 64, 40},
        {"contrast -100 at 0", [](AdjustmentState& s) { s.contrast = -100; }, 0, 64},
        {"contrast -100 at 255", [](AdjustmentState& s) { s.contrast = -100; }, 255, 191},
        {"exposure +1 at 128", [](AdjustmentState& s) { s.exposure = 1; }, 128, 175},
        {"whites 100 at 200", [](AdjustmentState& s) { s.whites = 100; }, 200, 241},
        {"blacks -100 at 0", [](AdjustmentState& s) { s.blacks = -100; }, 0, 0},
        {"blacks 100 at 0", [](AdjustmentState& s) { s.blacks = 100; }, 0, 84},
    };
    for (const Case& c : cases) EXPECT_EQ(tableWith(c.set).red[c.input], c.output) << c.name;
}

TEST(AdjustmentTable, ContrastFollowsTheSmoothstep) {
    const AdjustmentTable t = tableWith([](AdjustmentState& s) { s.contrast = 100; });
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 255;
        // At level 64, x is 0.251 and the formula gives 0.157, or 40.1, the 40 expected in the
        // case list above.
        ASSERT_EQ(t.green[i], int(std::round(x * x * (3 - 2 * x) * 255))) << i;
    }
}

TEST(AdjustmentTable, WarmthMovesRedAndBlueBeforeTheChannelCurves) {
    const AdjustmentTable warm = tableWith([](AdjustmentState& s) { s.warmth = 100; });
    EXPECT_EQ(warm.red[100], 120);
    EXPECT_EQ(warm.green[100], 100);
    EXPECT_EQ(warm.blue[100], 80);
    EXPECT_EQ(warm.red[250], 255);  // clamped to 1 before the red curve
    const AdjustmentTable tinted = tableWith([](AdjustmentState& s) { s.tint = 50; });
    EXPECT_EQ(tinted.green[200], 180);
    // The red curve sees the clamped value: a curve reaching only 0.5 at the top caps red there.
    AdjustmentState s;
    s.warmth = 100;
    s.curves[1] = {{0, 0}, {1, 0.5f}};
    // Warmth pushes 250 past the top, the clamp makes it 1, and the curve turns that into 0.5 x
    // 255 = 127.5, rounded to 128. With the curve applied first, 250 would drop to about 125 and
    // warmth would then lift it well above 128.
    EXPECT_EQ(AdjustmentTable(s).red[250], 128);
}

TEST(AdjustmentTable, TableEntriesAreRoundedFromTheCurve) {
    AdjustmentState s;
    s.curves[0] = {{0.2f, 0.1f}, {1, 1}};
    const AdjustmentTable t(s);
    // 0.2 x 255 is 51, so these are the entries up to and including the first point; inputs before
    // it hold its y instead of running on down to 0.
    for (int i = 0; i <= 51; ++i) ASSERT_EQ(t.red[i], 26) << i;  // 0.1 x 255 = 25.5, halves up
    EXPECT_EQ(t.red[255], 255);
}

// For n samples, sample i is read at i / (n - 1), so five samples fall on the quarters; a count of
// zero or less gives an empty list.
TEST(ToneCurve, SamplesTheInterpolation) {
    EXPECT_TRUE(Adjustments::curveSamples(Curve{}, 0).empty());
    EXPECT_TRUE(Adjustments::curveSamples(Curve{}, -3).empty());
    EXPECT_EQ(Adjustments::curveSamples(Curve{}, 5), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(Adjustments::curveSamples(Curve{{0.3f, 0.9f}}, 3), (std::vector<double>{0, 0.5, 1}));  // one point
    // One step has no spacing to divide by; it samples the start.
    EXPECT_EQ(Adjustments::curveSamples(Curve{{0.2f, 0.4f}, {1, 1}}, 1), (std::vector<double>{0.4f}));
    // End values are returned as stored, not clamped.
    const auto ends = Adjustments::curveSamples(Curve{{0.2f, -0.5f}, {0.8f, 1.5f}}, 2);
    // The two samples fall at 0 and 1, outside the points at 0.2 and 0.8, so each takes the y of
    // the nearest end point.
    EXPECT_EQ(ends, (std::vector<double>{-0.5, 1.5}));
    // Stored out of order: sorted by x first.
    EXPECT_EQ(Adjustments::curveSamples(Curve{{1, 0}, {0, 1}}, 3), Adjustments::curveSamples(Curve{{0, 1}, {1, 0}}, 3));
}

TEST(ToneCurve, PointsAtOneXMakeAStepAndNothingElse) {
    // Inputs up to and including 0.5 give the first point's y, inputs above it the second's.
    const auto step = Adjustments::curveSamples(Curve{{0.5f, 0.2f}, {0.5f, 0.8f}}, 201);
    // With 201 samples, index 100 is exactly x = 0.5 and still belongs to the first point.
    for (int i = 0; i <= 200; ++i) ASSERT_FLOAT_EQ(float(step[i]), i <= 100 ? 0.2f : 0.8f) << i;

    // Coincident points anywhere, and near-coincident ones, keep the curve finite, inside the
    // points' range and rising wherever the points rise.
    const Curve curves[] = {
        {{0, 0}, {0.5f, 0.2f}, {0.5f, 0.8f}, {1, 1}},
        {{0, 0}, {0.5f, 0.2f}, {0.5f, 0.5f}, {0.5f, 0.8f}, {1, 1}},
        {{0, 0}, {0, 1}, {1, 1}},
        {{0, 0}, {1, 0.5f}, {1, 1}},
        {{0.3f, 0.3f}, {0.3f, 0.3f}},
        {{0, 0}, {0.5f, 0.2f}, {0.5000005f, 0.8f}, {1, 1}},
        {{0, 0}, {0.5f, 0.2f}, {0.50001f, 0.8f}, {1, 1}},
        {{0, 0}, {0.25f, 0.1f}, {0.25f, 0.1f}, {0.75f, 0.9f}, {0.75f, 0.9f}, {1, 1}},
    };
    for (const Curve& curve : curves) {
        // Samples are 0.001 apart, so the points at 0.5 and 0.5000005 both fall between index 500
        // and 501. Dividing by such a tiny or zero gap is what could produce infinities or NaN.
        const auto samples = Adjustments::curveSamples(curve, 1001);
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_TRUE(std::isfinite(samples[i])) << i;
            ASSERT_GE(samples[i], 0) << i;
            ASSERT_LE(samples[i], 1) << i;
            if (i > 0) {
                ASSERT_GE(samples[i], samples[i - 1]) << i << " of curve with " << curve.size() << " points";
            }
        }
    }
}

// The second segment is flat at 1, so a smooth curve that kept its slope through the middle point
// would rise above 1 and come back down. Sample 500 of 1001 lies exactly on that point and must
// equal its y.
TEST(ToneCurve, NeverOvershootsBetweenPoints) {
    const auto samples = Adjustments::curveSamples(Curve{{0, 0}, {0.5f, 1}, {1, 1}}, 1001);
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_GE(samples[i], samples[i - 1]);
        ASSERT_LE(samples[i], 1.0);
    }
    EXPECT_EQ(samples[500], 1.0);
}

// One bad coordinate removes the whole point. NaN has no order, so such a point could not be
// sorted by x with the others.
TEST(ToneCurve, PointsThatAreNotFiniteAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto straight = Adjustments::curveSamples(Curve{{0, 0}, {1, 1}}, 11);
    EXPECT_EQ(Adjustments::curveSamples(Curve{{0, 0}, {nan, 0.5f}, {1, 1}}, 11), straight);
    EXPECT_EQ(Adjustments::curveSamples(Curve{{0, 0}, {0.5f, inf}, {1, 1}}, 11), straight);
    // Dropping the NaN point leaves one, and a single point gives the straight line, not a
    // constant 0.1.
    EXPECT_EQ(Adjustments::curveSamples(Curve{{nan, nan}, {0.5f, 0.1f}}, 3), (std::vector<double>{0, 0.5, 1}));
}
