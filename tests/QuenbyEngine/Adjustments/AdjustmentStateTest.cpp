/*
 * Checks how adjustment settings are read from JSON and written back, what their predicates
 * answer, and how normalizing rounds them. Reading is lenient about keys that are missing, null or
 * unknown and strict about types, while curves are kept in the shape in which they were stored. A
 * written state has to read back equal, float for float. The predicate tests change one field at a
 * time from the defaults, and the normalizing tests cover the rounding first and then the split
 * values that fall back to their defaults.
 */
#include "QuenbyEngine/Adjustments/AdjustmentState.h"

#include <bit>

#include <gtest/gtest.h>

#include "Platform/Base/Failure.h"

using nlohmann::json;
using Point = AdjustmentState::CurvePoint;

namespace {

// Parses the text and converts it in one go, so an exception from either step reaches the caller.
// The texts in the wrong-type test are well-formed JSON, which leaves the conversion as the step
// that has to throw.
AdjustmentState read(const char* text) { return json::parse(text).get<AdjustmentState>(); }

}  // namespace

TEST(AdjustmentStateJson, AbsentAndNullKeysTakeTheirDefaults) {
    EXPECT_TRUE(read("{}").isIdentity());
    const AdjustmentState exposed = read(R"({"exposure": 1, "unknown": "ignored"})");
    AdjustmentState expected;
    expected.exposure = 1;
    EXPECT_EQ(exposed, expected);
    EXPECT_EQ(read(R"({"gamma": null, "curves": null})"), AdjustmentState());
}

TEST(AdjustmentStateJson, WrongTypesFailTheWholeRead) {
    // A null is accepted as the value of a key but not as a curve point, and a point must have
    // both x and y. One bad value spoils the whole read; no half-filled state comes back.
    for (const char* text : {R"({"gamma": "1"})", R"({"gamma": true})", R"({"curves": [[{"x": 0.5}]]})",
                             R"({"curves": {}})", R"({"curves": [7]})", R"({"curves": [[{"x": 0, "y": "1"}]]})",
                             R"({"curves": [[null]]})", R"([1, 2])"})
        EXPECT_THROW(read(text), Failure) << text;
}

TEST(AdjustmentStateJson, CurvesAreTakenAsStored) {
    const AdjustmentState none = read(R"({"curves": []})");
    EXPECT_TRUE(none.curves.empty());
    // The default holds four empty curves, so a list with no curves at all differs from it, though
    // it draws nothing.
    EXPECT_FALSE(none.isIdentity());

    // A fifth curve is neither cut off nor refused. A point at index 4 counts as a channel curve,
    // whereas one at index 0 doesn't, as the predicate test below shows.
    const AdjustmentState five = read(R"({"curves": [[], [], [], [], [{"x": 0.25, "y": 0.75}]]})");
    ASSERT_EQ(five.curves.size(), 5u);
    EXPECT_EQ(five.curves[4], (std::vector<Point>{{0.25f, 0.75f}}));
    EXPECT_TRUE(five.curvesActive());
    EXPECT_TRUE(five.hasChannelCurve());
    EXPECT_TRUE(five.addsColor());
}

TEST(AdjustmentStateJson, WritesEveryKeyAndReadsBackEqual) {
    const json written = AdjustmentState();
    EXPECT_EQ(written.size(), 21u);
    EXPECT_EQ(written["curves"], json::parse("[[], [], [], []]"));
    EXPECT_EQ(written["whitePoint"], 255);
    EXPECT_EQ(written["splitShadowHue"], 220);

    AdjustmentState state;
    state.gamma = 0.1f;
    state.exposure = -1.37f;
    state.splitBalance = 1e-7f;
    state.warmth = 33.333332f;
    state.contrast = std::bit_cast<float>(0x15ae43fdu);  // its shortest decimal reads back as another float
    // Three curves with an empty one between them: equality after reading back needs both the
    // length of the list and the gap to survive.
    state.curves = {{{0.1f, 0.2f}, {0.9f, 0.7f}}, {}, {{0.3f, 0.3f}}};
    const std::string text = json(state).dump(2);
    // The comma right after 0.1 matters, because a float widened to double would be written as
    // 0.10000000149 and would still contain 0.1.
    EXPECT_NE(text.find("\"gamma\": 0.1,"), std::string::npos) << text;  // the float's shortest form
    EXPECT_EQ(json::parse(text).get<AdjustmentState>(), state);
    EXPECT_LT(text.find("\"blackPoint\""), text.find("\"whitePoint\""));  // stored with sorted keys
}

TEST(AdjustmentState, PredicatesLookAtTheirOwnFields) {
    AdjustmentState s;
    s.outputBlack = 3;
    // The output level isn't part of what levelsActive looks at, yet it still breaks identity, so
    // a false predicate doesn't mean that the state is at its defaults.
    EXPECT_FALSE(s.levelsActive());
    EXPECT_FALSE(s.isIdentity());
    s = AdjustmentState();
    s.warmth = 5;
    EXPECT_TRUE(s.colorActive());
    EXPECT_FALSE(s.addsColor());
    s = AdjustmentState();
    // Shadows and contrast both count as light, but of these two only shadows needs the local tone
    // step.
    s.shadows = -1;
    EXPECT_TRUE(s.lightActive());
    EXPECT_TRUE(s.localToneActive());
    s = AdjustmentState();
    s.contrast = 10;
    EXPECT_TRUE(s.lightActive());
    EXPECT_FALSE(s.localToneActive());
    s = AdjustmentState();
    s.splitHighlightSat = 10;
    EXPECT_TRUE(s.splitActive());
    EXPECT_TRUE(s.addsColor());
    s = AdjustmentState();
    s.curves[0] = {{0.5f, 0.6f}};
    EXPECT_TRUE(s.curvesActive());
    EXPECT_FALSE(s.hasChannelCurve());
    s = AdjustmentState();
    s.blackPoint = -0.0f;  // equal to 0
    EXPECT_TRUE(s.isIdentity());
}

TEST(AdjustmentState, NormalizeRoundsToThePanelsPrecision) {
    AdjustmentState s;
    s.gamma = 0.456f;
    // Exactly halfway in binary, like 2.5 and -12.5 below, so these show that halves round away
    // from zero: -0.13, 3 and -13. The output level and the curve points keep their fractions.
    s.exposure = -0.125f;
    s.outputBlack = 3.7f;
    s.blackPoint = 2.5f;
    s.contrast = -12.5f;
    s.curves[0] = {{0.123f, 0.456f}};
    s.normalize();
    EXPECT_FLOAT_EQ(s.gamma, 0.46f);
    EXPECT_FLOAT_EQ(s.exposure, -0.13f);
    EXPECT_FLOAT_EQ(s.outputBlack, 3.7f);
    EXPECT_EQ(s.blackPoint, 3);
    EXPECT_EQ(s.contrast, -13);
    EXPECT_EQ(s.curves[0][0], (Point{0.123f, 0.456f}));
}

TEST(AdjustmentState, NormalizeResetsSplitValuesWithoutEffect) {
    struct Case {
        float shadowSat, shadowHue, highlightSat, highlightHue, balance;
        float wantShadowHue, wantHighlightHue, wantBalance;
    };
    // A strength of 0.4 rounds to 0, so its hue has no effect and goes back to its default, 220
    // for shadows and 40 for highlights. The balance only needs one strength left: 30.4 becomes 30
    // in the first row but 0 in the third.
    const Case cases[] = {
        {0.4f, 300, 50, 10, 30.4f, 220, 10, 30},
        {-0.4f, 300, 50, 10, 30, 220, 10, 30},   // rounds to -0, which is 0
        {0.4f, 300, 0.2f, 10, 30, 220, 40, 0},   // both strengths gone: balance too
        {20, 300, 0, 10, 30, 300, 40, 30},       // only the highlight gone: balance kept
    };
    for (const Case& c : cases) {
        AdjustmentState s;
        s.splitShadowSat = c.shadowSat;
        s.splitShadowHue = c.shadowHue;
        s.splitHighlightSat = c.highlightSat;
        s.splitHighlightHue = c.highlightHue;
        s.splitBalance = c.balance;
        const AdjustmentState n = s.normalized();
        EXPECT_EQ(n.splitShadowHue, c.wantShadowHue) << c.shadowSat;
        EXPECT_EQ(n.splitHighlightHue, c.wantHighlightHue) << c.shadowSat;
        EXPECT_EQ(n.splitBalance, c.wantBalance) << c.shadowSat;
    }
}
