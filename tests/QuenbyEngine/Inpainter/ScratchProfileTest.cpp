// The band, refusals and fitted profile of the scratch levelling, and the writing of that
// profile, on level strips made directly.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "QuenbyEngine/Inpainter/ScratchStrip.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using Inpainter::LineRefusal;
using InpaintFixtures::LogCapture;
using ScratchPath::Strip;
using TestSupport::ScopedEnv;

namespace {

// A straight strip of N stations along the row y = 20 from x = 0, every table `base +
// shape(station, offset)` (offsets -14..14), and the centre profile `prof` as given.
Strip strip(int64_t N, double base, const std::function<double(int64_t, int)>& shape, std::array<double, 13> prof) {
    Strip s;
    s.stations = N;
    s.strokeFirst = 0;
    s.strokeCount = N;
    for (int64_t i = 0; i < N; ++i) {
        s.point.push_back({double(i), 20.0});
        s.tangent.push_back({1.0, 0.0});
        s.centre.push_back(0.0);
    }
    for (auto& t : s.channel) t.resize(size_t(N * ScratchPath::kColumns));
    s.luma.resize(size_t(N * ScratchPath::kColumns));
    for (int64_t i = 0; i < N; ++i)
        for (int k = 0; k < ScratchPath::kColumns; ++k) {
            const double v = base + shape(i, k - ScratchPath::kCentre);
            for (auto& t : s.channel) t[size_t(i * ScratchPath::kColumns + k)] = v;
            s.luma[size_t(i * ScratchPath::kColumns + k)] = v;
        }
    s.smooth = s.luma;
    s.prof = prof;
    s.peak = prof[6];
    return s;
}

std::array<double, 13> profile(std::initializer_list<std::pair<int, double>> values) {
    std::array<double, 13> p{};
    for (const auto& [o, v] : values) p[size_t(o + 6)] = v;
    return p;
}

std::function<double(int64_t, int)> fromProfile(const std::array<double, 13>& p) {
    return [p](int64_t, int o) { return o >= -6 && o <= 6 ? p[size_t(o + 6)] : 0.0; };
}

}  // namespace

TEST(ScratchProfile, TheBandGrowsWhileTheProfileHoldsAndTakesSideLobes) {
    struct Case {
        std::array<double, 13> prof;
        int lo, hi;
        std::vector<double> kernel;
    };
    const Case cases[] = {
        // C = 100: band threshold 5, lobe threshold 15.
        {profile({{-2, 5}, {-1, 40}, {0, 100}, {1, 40}, {2, 4.9}}), -2, 1, {0.05, 0.4, 1, 0.4}},
        // C = 20: 2.5 and 5.0.
        {profile({{-1, 2.5}, {0, 20}, {1, 2.4}}), -1, 0, {0.125, 1}},
        // A lobe at -3 (above 15) with its neighbour -4 (above 5) joins; -1 and -2 stay out.
        {profile({{-4, 6}, {-3, 16}, {-2, 4}, {-1, 3}, {0, 100}}), -4, 0, {0.06, 0.16, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const Strip s = strip(120, 100, fromProfile(c.prof), c.prof);
        const ScratchPath::Fit fit = ScratchPath::fitProfile(s, Inpainter::lineParams().minSnr);
        ASSERT_FALSE(fit.refused);
        EXPECT_EQ(fit.band.lo, c.lo);
        EXPECT_EQ(fit.band.hi, c.hi);
        ASSERT_EQ(fit.band.kernel.size(), c.kernel.size());
        for (size_t j = 0; j < c.kernel.size(); ++j) EXPECT_NEAR(fit.band.kernel[j], c.kernel[j], 1e-12) << j;
        // A noiseless strip fits the profile itself: the correction at the centre is C.
        EXPECT_NEAR(fit.band.correction[1][size_t(60 * fit.band.cells() - c.lo)], s.peak, 1e-9);
    }
}

TEST(ScratchProfile, GougesAndBlownOutStretchesAreRefusedPerBlock) {
    LogCapture log;
    // A 30-level line whose profile dips to -7.5 beside it is a gouge (t = 7.5); -7.4 is not.
    for (const auto& [dip, refused] : {std::pair{-7.5, true}, std::pair{-7.4, false}}) {
        const auto prof = profile({{-4, dip}, {-1, 8}, {0, 30}, {1, 8}, {4, dip}});
        const ScratchPath::Fit fit = ScratchPath::fitProfile(strip(200, 100, fromProfile(prof), prof), Inpainter::lineParams().minSnr);
        EXPECT_EQ(fit.refused.has_value(), refused) << dip;
        if (refused) { EXPECT_EQ(*fit.refused, LineRefusal::gouge); }
    }
    EXPECT_TRUE(log.has("linepath: REFUSED, gouge at 0,20: profile inverts to -8 beside a 30-level mark; needs the brush"));
    // A gouge in a last block of 39 stations is not tested; in one of 40 it is.
    const auto clean = profile({{-1, 8}, {0, 30}, {1, 8}});
    const auto gouged = profile({{-4, -12}, {-1, 8}, {0, 30}, {1, 8}, {4, -12}});
    for (const auto& [N, refused] : {std::pair{int64_t(239), false}, std::pair{int64_t(240), true}}) {
        const Strip s = strip(N, 100, [&](int64_t i, int o) { return fromProfile(i >= 200 ? gouged : clean)(i, o); }, clean);
        EXPECT_EQ(ScratchPath::fitProfile(s, Inpainter::lineParams().minSnr).refused.has_value(), refused) << N;
    }
    // Clipped at 250 on half the block: refused beside film at 190 (65 from the clip), not at 200.
    for (const auto& [film, refused] : {std::pair{190.0, true}, std::pair{200.0, false}}) {
        const auto prof = profile({{0, 250 - film}});
        const Strip s = strip(200, film, [&](int64_t i, int o) { return o == 0 ? (i < 100 ? 250 : 245) - film : 0.0; }, prof);
        const ScratchPath::Fit fit = ScratchPath::fitProfile(s, Inpainter::lineParams().minSnr);
        EXPECT_EQ(fit.refused.has_value(), refused) << film;
    }
    EXPECT_TRUE(log.has("linepath: REFUSED, blown out at 0,20: center clipped on 100 of 200 px, film 190; needs the brush"));
}

TEST(ScratchProfile, ARidgeHighOnOneSideOnlyIsAnEdge) {
    LogCapture log;
    // 30 levels above the film on the left, 2 above the lighter film on the right.
    const auto prof = profile({{0, 16}});
    const Strip s = strip(150, 100, [](int64_t, int o) { return o == 0 ? 30.0 : o > 0 ? 28.0 : 0.0; }, prof);
    const ScratchPath::Fit fit = ScratchPath::fitProfile(s, Inpainter::lineParams().minSnr);
    ASSERT_TRUE(fit.refused);
    EXPECT_EQ(*fit.refused, LineRefusal::edge);
    EXPECT_TRUE(log.has("linepath: REFUSED, edge: two-sided ridge 2.0 under half the 16.0-level peak; a picture edge, "
                        "not a scratch"));
}

TEST(ScratchProfile, TheFaintTestWeighsTheStrengthAgainstTheNoiseOfItsEstimate) {
    // A 10-level line whose green centre carries 16 levels of noise from station to station:
    // SNR near 4.
    const auto prof = profile({{0, 10}});
    Strip s = strip(400, 100, fromProfile(prof), prof);
    uint32_t seed = 9;
    for (int64_t i = 0; i < s.stations; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s.channel[1][size_t(i * ScratchPath::kColumns + ScratchPath::kCentre)] += (double(seed >> 8) / 16777216.0 - 0.5) * 57;
    }
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"nonsense", true}, {"0", false}, {"2", false}, {"nan", true}};
    for (const auto& [minSnr, faint] : cases) {
        LogCapture log;
        ScopedEnv env("QUENBY_LINE_MINSNR", minSnr);
        const ScratchPath::Fit fit = ScratchPath::fitProfile(s, Inpainter::lineParams().minSnr);
        EXPECT_EQ(fit.refused.has_value(), faint) << minSnr.value_or("unset");
        if (faint) { EXPECT_EQ(*fit.refused, LineRefusal::faint); }
        EXPECT_TRUE(log.has("linepath: strength ")) << minSnr.value_or("unset");
        EXPECT_TRUE(log.has(" levels, noise of its estimate ")) << minSnr.value_or("unset");
    }
}

namespace {

// A strip on a 60 x 40 picture along the row y = 20, band -1..1 with the corrections `F(station,
// j)` in every channel, flagged where `F` at the centre exceeds 3.
struct Applied {
    Inpainter::PixelSet changed;
    std::vector<uint8_t> into;
    std::vector<uint16_t> into16;
};

Applied apply(const std::function<double(int64_t, int)>& F, double sign, uint8_t value, uint16_t value16,
              double centre = 0, double outer = 0, int64_t N = 60) {
    const auto prof = profile({{0, 10 * sign}});
    // The strip's own content: the line at the centre, and `outer` levels at offset -3, beyond the
    // first band, for the second pass to take up.
    Strip s = strip(N, 100, [&](int64_t, int o) { return o == 0 ? 10 * sign : o == -3 ? outer : 0.0; }, prof);
    s.sign = sign;
    for (double& c : s.centre) c = centre;
    ScratchPath::Band band;
    band.lo = -1;
    band.hi = 1;
    band.kernel = {0.5, 1, 0.5};
    for (auto& table : band.correction) {
        table.resize(size_t(N * 3));
        for (int64_t i = 0; i < N; ++i)
            for (int j = 0; j < 3; ++j) table[size_t(i * 3 + j)] = F(i, j);
    }
    Applied out{{}, std::vector<uint8_t>(60 * 40 * 4, value), std::vector<uint16_t>(60 * 40 * 4, value16)};
    out.changed = ScratchPath::applyProfile(s, band, out.into, out.into16, 60, 40);
    return out;
}

uint8_t at(const Applied& a, int x, int y, int c = 0) { return a.into[size_t((y * 60 + x) * 4 + c)]; }
uint16_t at16(const Applied& a, int x, int y, int c = 0) { return a.into16[size_t((y * 60 + x) * 4 + c)]; }

}  // namespace

TEST(ScratchApply, FlaggedStationsCloseGapsUnder42AndWidenBy10) {
    // Stations 20 and 20 + gap stand out; each flags 10 more on either side, the gap between them
    // too when it is under 42.
    for (const auto& [gap, flagged] : {std::pair{41, 62}, std::pair{42, 42}}) {
        LogCapture log;
        apply([gap = gap](int64_t i, int j) { return (i == 20 || i == 20 + gap) && j == 1 ? 10.0 : 0.0; }, 1, 100,
              25700, 0, 0, 100);
        EXPECT_TRUE(log.has("applied along " + std::to_string(flagged) + " of 100")) << gap;
    }
}

TEST(ScratchApply, CorrectionsAreInterpolatedAcrossTheBandAndWrittenWithTheEnginesRounding) {
    // Band -1..1 widens to -3..3: rows 17..23 around the ridge on y = 20; row 20 gets the centre.
    const Applied a = apply([](int64_t, int j) { return j == 1 ? 10.0 : j == 0 ? 0.4 : 0.5; }, 1, 3, 1000);
    EXPECT_EQ(at(a, 30, 20), 0);  // 3 - 10
    EXPECT_EQ(at16(a, 30, 20), 0);  // 1000 - 2570
    EXPECT_EQ(at(a, 30, 19), 3);  // 0.4: left alone
    EXPECT_EQ(at(a, 30, 21), 3);  // 3 - 0.5 rounds to 3, yet the pixel is written...
    EXPECT_TRUE(std::binary_search(a.changed.begin(), a.changed.end(), PixelIndex(21 * 60 + 30)));
    EXPECT_FALSE(std::binary_search(a.changed.begin(), a.changed.end(), PixelIndex(19 * 60 + 30)));
    EXPECT_EQ(at16(a, 30, 21), 1000 - 129 + 1);  // 1000 - 128.5, halves away from zero
    EXPECT_EQ(at(a, 30, 20, 3), 3);  // alpha is never touched
    // A dark scratch is raised, to at most 255.
    const Applied dark = apply([](int64_t, int j) { return j == 1 ? -10.0 : 0.0; }, -1, 250, 64250);
    EXPECT_EQ(at(dark, 30, 20), 255);
    EXPECT_EQ(at16(dark, 30, 20), 65535);
    // The second pass takes up the 20 levels left at offset -3, up to the centre's 10: the widened
    // band's first entry. Past it the correction fades over half a pixel: with the ridge 0.25 px
    // lower, row 17 lies 0.25 px outside the band (half the entry); 0.6 px lower, 0.6 px (nothing).
    const Applied near = apply([](int64_t, int j) { return j == 1 ? 10.0 : 0.0; }, 1, 100, 25700, 0.25, 20);
    EXPECT_EQ(at(near, 30, 17), 95);
    EXPECT_EQ(at(near, 30, 16), 100);
    const Applied far = apply([](int64_t, int j) { return j == 1 ? 10.0 : 0.0; }, 1, 100, 25700, 0.6, 20);
    EXPECT_EQ(at(far, 30, 17), 100);
    EXPECT_EQ(at(far, 30, 18), 94);  // u = 0.4: 0.6 of the first entry
}

TEST(ScratchApply, PixelsBeyondThePictureAreNeverTouched) {
    // Stations along the top row's neighbourhood and past the left edge: the boxes are clipped.
    const Applied a = apply([](int64_t, int j) { return j == 1 ? 10.0 : 0.0; }, 1, 100, 25700, -19.0);
    for (PixelIndex p : a.changed) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, 60 * 40);
    }
    EXPECT_FALSE(a.changed.empty());
    EXPECT_EQ(at(a, 30, 1), 90);
}
