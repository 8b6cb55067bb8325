/*
 * Pins how the lint search's settings turn text from the environment or the stored defaults into
 * values, and how elongated a loop mask measures. The fixture tests set a variable for one scope,
 * ask VovaDadudo for the setting and compare it with the expected number or flag. The store stands
 * behind the environment, and a built-in value behind both. The loop ratio is cached, so its test
 * resets that cache around the reads.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"
#include "support/TestSupport.h"

using TestSupport::ScopedEnv;

namespace {

class LintSwitches : public ::testing::Test {
protected:
    // Points the store at a file in this test's own directory, so values set by one test can't
    // reach the next.
    void SetUp() override { Defaults::useStandardFileForTesting(dir_ / "defaults.json"); }
    TestSupport::TempDir dir_;
};

TEST_F(LintSwitches, BackgroundRadiusIsCutAndRangeChecked) {
    // Out-of-range values fall back to 15 rather than to the nearest limit, while 3 and 120
    // themselves pass.
    const std::vector<std::pair<std::optional<std::string>, int64_t>> cases = {
        {std::nullopt, 15}, {"2", 15}, {"200", 15}, {"abc", 15}, {"40.9", 40}, {"3", 3}, {"120", 120}, {"nan", 15}};
    for (const auto& [value, expected] : cases) {
        ScopedEnv env("QUENBY_LINTBGRADIUS", value);
        EXPECT_EQ(VovaDadudo::backgroundRadius(), expected) << value.value_or("(unset)");
    }
}

TEST_F(LintSwitches, KnobFallsBackOnTheStoreForNumbersAndNumericText) {
    // Stays set throughout: unreadable text doesn't block the store.
    ScopedEnv env("QUENBY_LINTBGRADIUS", "abc");
    Defaults::standard().setNumber("QUENBY_LINTBGRADIUS", 20);
    EXPECT_EQ(VovaDadudo::backgroundRadius(), 20);
    Defaults::standard().setString("QUENBY_LINTBGRADIUS", "20");
    EXPECT_EQ(VovaDadudo::backgroundRadius(), 20);
    Defaults::standard().setString("QUENBY_LINTBGRADIUS", "wide");
    EXPECT_EQ(VovaDadudo::backgroundRadius(), 15);
}

TEST_F(LintSwitches, VerboseReadsYesInAnyCaseAndEnvironmentBeatsTheStore) {
    Defaults::standard().setBoolean("QUENBY_LINTVERBOSE", true);
    EXPECT_TRUE(VovaDadudo::verboseMarks());
    for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
             {"YES", true}, {"True", true}, {"1", true}, {"0", false}, {"on", false}}) {
        ScopedEnv env("QUENBY_LINTVERBOSE", value);
        EXPECT_EQ(VovaDadudo::verboseMarks(), on) << value;
    }
}

TEST_F(LintSwitches, ToneSwitchHasTwoSenses) {
    {
        ScopedEnv env("QUENBY_LINT_TONENORM", "1");
        EXPECT_TRUE(VovaDadudo::toneNormalized());
        EXPECT_FALSE(VovaDadudo::toneGateOnly());
    }
    {
        ScopedEnv env("QUENBY_LINT_TONENORM", "2");
        EXPECT_TRUE(VovaDadudo::toneGateOnly());
        EXPECT_FALSE(VovaDadudo::toneNormalized());
        // The variable still says 2 here, yet the separately named stored flag turns normalising
        // on.
        Defaults::standard().setBoolean("quenbyLintToneNorm", true);
        EXPECT_TRUE(VovaDadudo::toneNormalized());
    }
}

TEST_F(LintSwitches, IntegersParseSignedDecimalsOnly) {
    for (const auto& [value, expected] : std::vector<std::pair<std::string, int64_t>>{
             {"+5", 5}, {"5.0", 2}, {"-3", -3}, {"", 2}, {" 5", 2}}) {
        ScopedEnv env("QUENBY_LINTAREA", value);
        EXPECT_EQ(VovaDadudo::minArea(), expected) << value;
    }
    EXPECT_EQ(VovaDadudo::maxArea(), 3000);
    EXPECT_EQ(VovaDadudo::acceptSigma(), 4.0);
}

TEST_F(LintSwitches, MinorityMarginReadsInfinity) {
    EXPECT_FALSE(VovaDadudo::knob("QUENBY_LINTMINORITY").has_value());
    ScopedEnv env("QUENBY_LINTMINORITY", "inf");
    EXPECT_TRUE(std::isinf(*VovaDadudo::knob("QUENBY_LINTMINORITY")));
}

TEST_F(LintSwitches, LongLoopRatioIsReadOnce) {
    Switches::resetOnceForTesting();
    {
        ScopedEnv env("QUENBY_LINTLONG", "4");
        EXPECT_EQ(VovaDadudo::longLoopRatio(), 4.0);
    }
    // The variable is gone, but the cached 4 remains until the reset.
    EXPECT_EQ(VovaDadudo::longLoopRatio(), 4.0);
    Switches::resetOnceForTesting();
    EXPECT_EQ(VovaDadudo::longLoopRatio(), 2.5);
}

TEST(LoopElongation, LongAxisOverShortAxis) {
    // Squared offsets of 0..9 from 4.5 sum to 82.5; the flat axis counts as 1e-9 instead of
    // dividing by zero.
    EXPECT_NEAR(VovaDadudo::loopElongation(BoolMask(10, 1), 10), std::sqrt(82.5 / 1e-9), 1.0);
    EXPECT_NEAR(VovaDadudo::loopElongation(BoolMask(36, 1), 6), 1.0, 1e-12);
    EXPECT_EQ(VovaDadudo::loopElongation(BoolMask{1, 0, 0, 1}, 2), 1.0);
    EXPECT_EQ(VovaDadudo::loopElongation(BoolMask(9, 0), 3), 1.0);
    // A 4 x 12 block: the ratio of the spreads' square roots.
    BoolMask block(48, 1);
    // Spread along n even steps goes with n * n - 1, so this is sqrt(143 / 15), about 3.09, not 12
    // / 4.
    EXPECT_NEAR(VovaDadudo::loopElongation(block, 4), std::sqrt((144.0 - 1) / (16.0 - 1)), 1e-9);
}

}  // namespace
