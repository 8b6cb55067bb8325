/*
 * Checks how a setting is resolved from the environment, then the stored defaults, then a
 * fallback. The fixture puts the shared store on a file in a temporary folder, so stored values
 * don't come from the user's settings. Within a test, ScopedEnv changes a variable for a block,
 * and the store keeps what was written until it is overwritten or removed, so the order of the
 * steps matters.
 */
#include "Platform/Switches/Switches.h"

#include <cmath>

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "support/TestSupport.h"

using TestSupport::ScopedEnv;

namespace {

class SwitchesTest : public ::testing::Test {
protected:
    // Runs before each test body. gtest builds a new fixture object for each test, so dir_ and the
    // file in it are new as well.
    void SetUp() override { Defaults::useStandardFileForTesting(dir_ / "defaults.json"); }
    Defaults& store() { return Defaults::standard(); }
    TestSupport::TempDir dir_;
};

}  // namespace

TEST_F(SwitchesTest, ParsingRules) {
    EXPECT_EQ(Switches::parseInt("+5"), 5);
    EXPECT_EQ(Switches::parseInt("-3"), -3);
    // The lowest 64-bit value is accepted, while one past the highest is refused, not clamped. The
    // whole text must be a number: blanks, a fraction or a lone sign give no result.
    EXPECT_EQ(Switches::parseInt("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(Switches::parseInt("9223372036854775808"));
    EXPECT_FALSE(Switches::parseInt("5.0"));
    EXPECT_FALSE(Switches::parseInt(" 750"));
    EXPECT_FALSE(Switches::parseInt("+"));
    EXPECT_FALSE(Switches::parseInt(""));
    EXPECT_EQ(Switches::parseDouble("40.9"), 40.9);
    // Infinity counts as a number here, so users of parseDouble must be ready for a value that is
    // not finite.
    EXPECT_TRUE(std::isinf(*Switches::parseDouble("inf")));
    EXPECT_FALSE(Switches::parseDouble("abc"));
    EXPECT_FALSE(Switches::parseDouble(" 1"));
    EXPECT_FALSE(Switches::parseDouble("1 "));
}

TEST_F(SwitchesTest, FlagsHaveTheirOwnSense) {
    const char* key = "QUENBY_TEST_FLAG";
    {
        ScopedEnv set(key, "true");
        // "true" is neither "1" nor "0", so each reader stays at its own default: off for
        // envFlagOn, on for envFlagNotOff.
        EXPECT_FALSE(Switches::envFlagOn(key));  // only "1" turns a default-off flag on
        EXPECT_TRUE(Switches::envFlagNotOff(key));
    }
    {
        ScopedEnv set(key, "0");
        EXPECT_FALSE(Switches::envFlagNotOff(key));
    }
    {
        ScopedEnv set(key, "false");
        EXPECT_TRUE(Switches::envFlagNotOff(key));  // only "0" turns a default-on flag off
    }
    ScopedEnv unset(key, std::nullopt);
    EXPECT_FALSE(Switches::envFlagOn(key));
    EXPECT_TRUE(Switches::envFlagNotOff(key));
}

TEST_F(SwitchesTest, EnvironmentComesBeforeTheStore) {
    const char* key = "QUENBY_TEST_PRECEDENCE";
    store().setBoolean(key, true);
    {
        ScopedEnv set(key, "0");
        // The store says true, yet the "0" in the environment decides for both readers.
        EXPECT_FALSE(Switches::flagOn(key));
        EXPECT_FALSE(Switches::flagNotOff(key));
    }
    ScopedEnv unset(key, std::nullopt);
    EXPECT_TRUE(Switches::flagOn(key));
    store().setBoolean(key, false);
    EXPECT_FALSE(Switches::flagNotOff(key));  // a stored false is a value
    store().remove(key);
    EXPECT_TRUE(Switches::flagNotOff(key));
    store().setBoolean("quenbyOther", true);
    // The second argument names the store's key where it differs from the variable. Nothing is
    // left under key itself, so the true can only come from "quenbyOther".
    EXPECT_TRUE(Switches::flagOn(key, "quenbyOther"));
}

TEST_F(SwitchesTest, KnobFallsBackOnStoredNumberOrText) {
    const char* key = "QUENBY_TEST_KNOB";
    EXPECT_FALSE(Switches::knob(key));
    store().setInteger(key, 20);
    EXPECT_EQ(Switches::knob(key), 20.0);
    // Replaces the number with text under the same key; the text is parsed, so both forms give
    // 20.0.
    store().setString(key, "20");
    EXPECT_EQ(Switches::knob(key), 20.0);
    {
        ScopedEnv set(key, "abc");  // unparsable environment falls through to the store
        EXPECT_EQ(Switches::knob(key), 20.0);
    }
    ScopedEnv set(key, "7.5");
    EXPECT_EQ(Switches::knob(key), 7.5);
}

// An environment value that parses wins, then the stored one, then 500. A winner of zero or less
// means no limit and gives an empty result: "0" gives none and does not fall back to 500, whereas
// "7x" does not parse and gives 500.
TEST_F(SwitchesTest, ResolveIntCases) {
    const char* key = "QUENBY_TEST_LIMIT";
    struct Case {
        std::optional<std::string> env;
        std::optional<int64_t> stored;
        std::optional<int64_t> expected;
    };
    const std::optional<int64_t> none;
    for (const Case& c : {Case{"750", none, 750}, Case{"0", none, none}, Case{"-3", none, none},
                          Case{" 750", none, 500}, Case{"7x", none, 500}, Case{"", 0, none},
                          Case{"", 42, 42}, Case{std::nullopt, none, 500}, Case{"9", 42, 9}}) {
        ScopedEnv set(key, c.env);
        // The store outlives each round, so a case without a stored value must remove the one
        // before it.
        if (c.stored) store().setInteger(key, *c.stored);
        else store().remove(key);
        EXPECT_EQ(Switches::resolveInt(key, 500), c.expected) << (c.env ? *c.env : "(absent)");
    }
}

TEST_F(SwitchesTest, TextSettingsSkipEmptyValues) {
    const char* key = "QUENBY_TEST_HOST";
    EXPECT_FALSE(Switches::text(key));
    store().setString(key, "stored.example");
    EXPECT_EQ(Switches::text(key), "stored.example");
    {
        ScopedEnv empty(key, "");
        // An empty variable counts as absent and the store answers; an empty stored text, checked
        // at the end, gives no value at all.
        EXPECT_EQ(Switches::text(key), "stored.example");
        ScopedEnv set(key, "env.example");
        EXPECT_EQ(Switches::text(key), "env.example");
    }
    store().setString(key, "");
    EXPECT_FALSE(Switches::text(key));
}

TEST_F(SwitchesTest, OnceValuesKeepTheirFirstReadingUntilReset) {
    const char* key = "QUENBY_TEST_ONCE";
    // key is captured by copy because the static object outlives this function's local variable.
    static Switches::Once<std::optional<int64_t>> limit([key] { return Switches::resolveInt(key, 500); });
    ScopedEnv first(key, "10");
    // The variable was set after limit was built, so 10 shows that the reading happens at the
    // first get and not at construction.
    EXPECT_EQ(limit.get(), 10);
    {
        ScopedEnv later(key, "20");
        EXPECT_EQ(limit.get(), 10);
        // Drops the kept value, so the next get runs the function again and sees 20.
        Switches::resetOnceForTesting();
        EXPECT_EQ(limit.get(), 20);
    }
}
