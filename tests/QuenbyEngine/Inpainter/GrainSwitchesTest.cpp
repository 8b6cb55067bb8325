// The grain switches: environment first, then the user-defaults store, then the default.

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "support/TestSupport.h"

using TestSupport::ScopedEnv;

namespace {

// Pins which spellings each switch accepts and which source wins, by setting variables and store
// keys and reading the Inpainter getters back. The fixture points the standard store at a file in
// a temporary directory and resets the values that are read once, so a test starts from the
// defaults. Tests that loop over several cases must undo or overwrite the state of the case
// before.
class GrainSwitches : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::useStandardFileForTesting(dir_.path() / "defaults.json");
        Switches::resetOnceForTesting();
    }
    // Later tests in the same process see none of these keys.
    void TearDown() override {
        // A test that stores a further key has to add it here. QUENBY_STRADDLE_GRAIN is absent
        // because these tests set it through the environment alone.
        for (const char* key : {"QUENBY_THIN_GRAIN", "QUENBY_LOCAL_CHROMA", "QUENBY_GRAIN_DEFICIT", "QUENBY_GRAIN_AUTO",
                                "QUENBY_DIFFUSION_TONE_LOG", "QUENBY_TV_EDGEPIN", "QUENBY_GRAIN_SHAPE",
                                "QUENBY_GRAIN_SIGMA"})
            Defaults::standard().remove(key);
        // Without this, the 0.6 kept by the sigma test would reach later tests.
        Switches::resetOnceForTesting();
    }
    TestSupport::TempDir dir_;
};

}  // namespace

TEST_F(GrainSwitches, Booleans) {
    EXPECT_FALSE(Inpainter::straddleWidensGrain());
    {
        ScopedEnv word("QUENBY_STRADDLE_GRAIN", "true");
        EXPECT_FALSE(Inpainter::straddleWidensGrain());
        ScopedEnv one("QUENBY_STRADDLE_GRAIN", "1");
        EXPECT_TRUE(Inpainter::straddleWidensGrain());
    }
    EXPECT_FALSE(Inpainter::thinGrainEnabled());
    Defaults::standard().setBoolean("QUENBY_THIN_GRAIN", true);  // environment only
    EXPECT_FALSE(Inpainter::thinGrainEnabled());

    // Getters are held as plain function pointers, so one loop puts each switch that is on by
    // default through the same steps.
    const std::vector<std::pair<const char*, bool (*)()>> defaultOn{
        {"QUENBY_LOCAL_CHROMA", Inpainter::localChromaEnabled},
        {"QUENBY_GRAIN_DEFICIT", Inpainter::grainDeficitEnabled},
        {"QUENBY_GRAIN_AUTO", Inpainter::grainAutoEnabled},
        {"QUENBY_DIFFUSION_TONE_LOG", Inpainter::dlogDiffusionTone},
        {"QUENBY_TV_EDGEPIN", Inpainter::tvEdgePinned}};
    for (const auto& [key, read] : defaultOn) {
        EXPECT_TRUE(read()) << key;
        {
            // The word "false" does not switch off; with no stored key yet, the default stays.
            ScopedEnv word(key, "false");
            EXPECT_TRUE(read()) << key;
        }
        // Storing true first means the false read below can come only from the variable.
        Defaults::standard().setBoolean(key, true);
        {
            ScopedEnv off(key, "0");
            EXPECT_FALSE(read()) << key;  // the environment wins over the store
        }
        Defaults::standard().setBoolean(key, false);
        EXPECT_FALSE(read()) << key;
    }
}

TEST_F(GrainSwitches, ShapeMode) {
    EXPECT_EQ(Inpainter::grainShapeMode(), 2);
    Defaults::standard().setInteger("QUENBY_GRAIN_SHAPE", 0);
    EXPECT_EQ(Inpainter::grainShapeMode(), 0);
    // Text that is no integer gives 1, neither the stored 0 nor the default 2.
    ScopedEnv word("QUENBY_GRAIN_SHAPE", "round");
    EXPECT_EQ(Inpainter::grainShapeMode(), 1);
    ScopedEnv negative("QUENBY_GRAIN_SHAPE", "-3");
    EXPECT_EQ(Inpainter::grainShapeMode(), -3);
}

TEST_F(GrainSwitches, FixedSigmaIsReadOncePerProcess) {
    // Each row holds the variable's text (null for unset), the stored number and the expected
    // sigma.
    const std::vector<std::tuple<const char*, double, std::optional<float>>> cases{
        {"0.8", 0, 0.8f},          // the environment's value
        {"-1", 1.5, std::nullopt}, // parsable but not positive: no value, the store is not asked
        {"wide", 1.5, 1.5f},       // not a number: the store
        {"inf", 1.5, std::nullopt},
        {nullptr, 0, std::nullopt}};
    for (const auto& [text, stored, expected] : cases) {
        // Without a reset in each round, the second case would still read 0.8.
        Switches::resetOnceForTesting();
        Defaults::standard().setNumber("QUENBY_GRAIN_SIGMA", stored);
        ScopedEnv env("QUENBY_GRAIN_SIGMA", text ? std::optional<std::string>(text) : std::nullopt);
        EXPECT_EQ(Inpainter::grainNoiseSigma(), expected) << (text ? text : "unset");
    }
    // The store still holds 0 from the last row, so a fresh read after the inner scope would give
    // no value.
    Switches::resetOnceForTesting();
    {
        ScopedEnv first("QUENBY_GRAIN_SIGMA", "0.6");
        EXPECT_EQ(Inpainter::grainNoiseSigma(), 0.6f);
    }
    EXPECT_EQ(Inpainter::grainNoiseSigma(), 0.6f);  // kept after the variable is gone
}
