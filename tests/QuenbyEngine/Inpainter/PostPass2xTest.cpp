// The post pass over the 2x prepass's fills: cautious level and grain matching at native scale.

#include <gtest/gtest.h>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;
using TestSupport::ScopedEnv;

namespace {

// Drives the post pass on a 60 x 40 noisy picture around level 100 whose marked pixels were filled
// with one flat value, and judges it by the mean left under the mark and by the log. Most tests
// take the resolved parameters, change one or two settings, and pass a filled copy through `run`,
// which edits that copy in place while `film` stays the untouched original. Switch state is reset
// around each test, so a setting made in one does not reach the next.
class PostPass : public ::testing::Test {
protected:
    void SetUp() override { Switches::resetOnceForTesting(); }
    void TearDown() override { Switches::resetOnceForTesting(); }

    const Picture film = noisy(60, 40, 100, 1);
    // Declared after `film` because its initialiser reads it. The square is 8 x 8, which gives the
    // 64 px the log lines report.
    BoolMask mask = [this] {
        BoolMask m = emptyMask(film);
        addRect(m, 60, 20, 15, 8, 8);
        return m;
    }();
    Inpainter::PixelSet pixels() const {
        Inpainter::PixelSet out;
        for (size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) out.push_back(PixelIndex(i));
        return out;
    }
    double fillMean(const Picture& p) const {
        return meanWhere(p.rgba, 60, 40, [&](int x, int y) { return mask[size_t(y * 60 + x)] != 0; });
    }
    void run(Picture& into, const Inpainter::PixelSet& set,
             const Inpainter::InpaintParams& params = Inpainter::resolvedParams()) const {
        Inpainter::postPassOver2xFills(set, {into.rgba, {}, film.rgba, 60, 40, mask}, std::nullopt, params);
    }
};

}  // namespace

TEST_F(PostPass, LevelsFlatFillsByAtMostFourLevels) {
    Inpainter::InpaintParams levelOnly = Inpainter::resolvedParams();
    // With the grain distribution off, the level match alone accounts for the shift in the mean.
    levelOnly.grain.distribution = false;
    Picture into = filled(film, mask, [](int, int) { return 110.0; });
    LogCapture log;
    run(into, pixels(), levelOnly);
    // The fill sits 10 levels above the film, but the cap of 4 stops the correction at 110 - 4 =
    // 106.
    EXPECT_NEAR(fillMean(into), 106, 0.3);
    EXPECT_TRUE(log.has("small2x: native-scale level + grain over 64 px in 1 comp(s), "));

    Inpainter::InpaintParams uncapped = levelOnly;
    // No value means no cap, so the same fill goes the full 10 levels down to about 100.
    uncapped.level.postCap = std::nullopt;
    Picture free = filled(film, mask, [](int, int) { return 110.0; });
    run(free, pixels(), uncapped);
    EXPECT_NEAR(fillMean(free), 100, 1.0);
}

TEST_F(PostPass, NothingForAnEmptySetOrWhenSwitchedOff) {
    Picture into = filled(film, mask, [](int, int) { return 110.0; });
    const auto before = into.rgba;
    LogCapture log;
    run(into, {});
    Inpainter::InpaintParams off = Inpainter::resolvedParams();
    off.level.postPass = false;
    run(into, pixels(), off);
    // One comparison covers both runs: the empty set and the switched-off pass must each leave
    // every byte alone.
    EXPECT_EQ(into.rgba, before);
    EXPECT_FALSE(log.has("small2x: "));  // the pass's own line; the tuning line names the switch
    // Without the level match only the grain match runs (a flat fill takes the film's residual
    // median about the smoothing that its surround pulls down); the log line stays.
    Inpainter::InpaintParams noLevel = Inpainter::resolvedParams();
    noLevel.routing.level = false;
    run(into, pixels(), noLevel);
    EXPECT_LT(fillMean(into), 110);
    EXPECT_TRUE(log.has("small2x: native-scale level + grain over 64 px"));
}

TEST_F(PostPass, TheLevelCapSetting) {
    struct Case {
        std::optional<std::string> value;
        std::optional<double> cap;
    };
    // Zero and negative values lift the cap, while text that gives no usable number falls back to
    // the default of 4.
    for (const Case& c : std::vector<Case>{{std::nullopt, 4.0}, {"0", std::nullopt}, {"-3", std::nullopt},
                                           {"abc", 4.0}, {"nan", 4.0}, {"2.5", 2.5}}) {
        ScopedEnv v("QUENBY_POST_LEVELCAP", c.value);
        // The reset has to follow the change of the variable, so that the read below sees this
        // row's value.
        Switches::resetOnceForTesting();
        EXPECT_EQ(Inpainter::postLevelCap(), c.cap) << c.value.value_or("(absent)");
    }
    EXPECT_EQ(Inpainter::postFlatSpread(), 10.0);
    EXPECT_TRUE(Inpainter::postLevelFlatOnly());
    EXPECT_FALSE(Inpainter::postSideSplit());
    EXPECT_TRUE(Inpainter::postGrainEdgeX());
}

TEST_F(PostPass, MarksOverTheLevelMatchLimitAreNotLevelled) {
    // The level match writes a candidate trace for every mark of 400 px or more it takes up.
    Inpainter::InpaintParams traced = Inpainter::resolvedParams();
    traced.level.trace = true;
    traced.grain.trace = true;
    for (int extra : {0, 1}) {
        BoolMask big = emptyMask(film);
        addRect(big, 60, 5, 5, 25, 20);  // 500 px
        // Pixel (5, 25) touches the rectangle's last row, 24, so the mark grows to 501 px instead
        // of a second mark appearing. 500 px is still levelled, 501 is not.
        if (extra) big[size_t(25 * 60 + 5)] = 1;
        Picture into = filled(film, big, [](int, int) { return 104.0; });
        Inpainter::PixelSet set;
        for (size_t i = 0; i < big.size(); ++i)
            if (big[i]) set.push_back(PixelIndex(i));
        testing::internal::CaptureStderr();
        Inpainter::postPassOver2xFills(set, {into.rgba, {}, film.rgba, 60, 40, big}, std::nullopt, traced);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("side: candidate area=") != std::string::npos, extra == 0) << extra;
    }
}
