// The crossing-line fix: thin filled marks that cross or follow a hard picture edge get the
// edge continued straight across them; everything else stays as filled.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/LineFixtures.h"

using namespace LineFixtures;
using InpaintFixtures::LogCapture;
using TestSupport::ScopedEnv;

namespace {

struct Scene {
    Picture picture;  // unrepaired
    BoolMask mask;
    Picture filled;   // what a fill that knows nothing of lines left
};

// A horizontal edge (dark above y = 50, light below) crossed by a mark about `wide` px wide from
// (90, 30) to (90 + slant, 69), filled with a blurred edge.
Scene crossing(int wide = 3, double dark = 60, double light = 180, double slant = 22) {
    Scene s;
    s.picture = grainy(220, 110, 0, 1.5, 3, [&](int, int y) { return y < 50 ? dark : light; });
    s.mask = InpaintFixtures::emptyMask(s.picture);
    s.filled = s.picture;
    for (int y = 30; y < 70; ++y)
        for (int x = 0; x < 220; ++x) {
            const double centre = 90 + slant * (y - 30) / 39.0;
            if (std::fabs(x - centre) > wide / 2.0) continue;
            s.mask[size_t(y * 220 + x)] = 1;
            for (int c = 0; c < 3; ++c)
                s.filled.at(x, y, c) = uint8_t(std::lround(dark + (light - dark) / (1 + std::exp(-(y - 49.5) / 5))));
        }
    return s;
}

// The summed luma distance of the masked pixels from the clean picture.
double offFilm(const Scene& s, const std::vector<uint8_t>& rgba) {
    double sum = 0;
    for (size_t i = 0; i < s.mask.size(); ++i)
        if (s.mask[i]) sum += std::fabs(Inpainter::luma(rgba, int64_t(i)) - Inpainter::luma(s.picture.rgba, int64_t(i)));
    return sum;
}

struct Fixed {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
};

Fixed fix(const Scene& s, bool deep16 = false, const ShouldContinue& goOn = {},
          const Inpainter::LineParams& params = Inpainter::lineParams()) {
    Fixed out{s.filled.rgba, deep16 ? deep(s.filled) : std::vector<uint16_t>()};
    const std::vector<uint16_t> source16 = deep16 ? deep(s.picture) : std::vector<uint16_t>();
    Inpainter::crossingLineFix(out.rgba, out.rgba16, s.picture.rgba, source16, s.picture.width, s.picture.height, s.mask,
                               goOn, params);
    return out;
}

// The line tuning without the straddle test's size floor.
Inpainter::LineParams noStraddleFloor() {
    Inpainter::LineParams params = Inpainter::lineParams();
    params.straddleFloor = false;
    return params;
}

void expectOnlyMaskChanged(const Scene& s, const std::vector<uint8_t>& after) {
    for (size_t i = 0; i < s.mask.size(); ++i)
        for (size_t c = 0; c < 4; ++c)
            if (!s.mask[i] || c == 3) { ASSERT_EQ(after[4 * i + c], s.filled.rgba[4 * i + c]) << i << " " << c; }
}

}  // namespace

TEST(CrossingLines, AThinMarkAcrossAnEdgeGetsTheEdgeContinuedStraightAcross) {
    LogCapture log;
    const Scene s = crossing();
    const Fixed out = fix(s, true);
    EXPECT_TRUE(log.has("crossing: thin mark at 101,49 (120 px) across a hard edge; "));
    EXPECT_TRUE(log.has(" of them more than 15 levels off (worst "));
    expectOnlyMaskChanged(s, out.rgba);
    // The blur was up to 60 levels off the edge; the line across the mark puts most of it back
    // (where the bridge ends lie on both sides of the edge, the line blends them).
    EXPECT_LT(offFilm(s, out.rgba), 0.5 * offFilm(s, s.filled.rgba));
    // The 16-bit copy follows with the same weights.
    for (size_t i = 0; i < s.mask.size(); ++i)
        for (size_t c = 0; c < 3; ++c) ASSERT_NEAR(out.rgba16[4 * i + c], 257.0 * out.rgba[4 * i + c], 257 * 0.5 + 1);
}

TEST(CrossingLines, AStraightDownMarkStraddlesOnlyWithoutTheStraddleFloor) {
    // Under 8 px wide, the straddle test's floor says no before it looks (the mark stays as filled).
    const Scene s = crossing(3, 60, 180, 0);
    EXPECT_EQ(fix(s).rgba, s.filled.rgba);
    const Fixed out = fix(s, false, {}, noStraddleFloor());
    EXPECT_LT(offFilm(s, out.rgba), 0.3 * offFilm(s, s.filled.rgba));
}

TEST(CrossingLines, MarksThatAreNotThinOrSitOnNoEdgeStayAsFilled) {
    struct Case {
        const char* name;
        Scene scene;
    };
    Scene flat = crossing(3, 120, 120);
    Scene small = crossing();
    small.mask = InpaintFixtures::emptyMask(small.picture);
    InpaintFixtures::addRect(small.mask, 220, 100, 38, 1, 23);  // 23 px, even with no straddle floor
    Scene blot = crossing();
    blot.mask = InpaintFixtures::emptyMask(blot.picture);
    InpaintFixtures::addDisc(blot.mask, 220, 110, 101, 50, 8);
    Scene low = crossing();
    low.picture = grainy(220, 6, 0, 1.5, 3, [](int x, int) { return x < 110 ? 60.0 : 180.0; });
    low.mask = InpaintFixtures::emptyMask(low.picture);
    InpaintFixtures::addRect(low.mask, 220, 90, 0, 40, 1);
    low.filled = low.picture;
    for (int x = 90; x < 130; ++x)
        for (int c = 0; c < 3; ++c) low.filled.at(x, 0, c) = 120;
    const Case cases[] = {{"flat film", flat}, {"23 px", small}, {"a blot", blot}, {"six rows, no ring, no straddle", low}};
    for (const Case& c : cases) {
        const Fixed out = fix(c.scene, true, {}, noStraddleFloor());
        EXPECT_EQ(out.rgba, c.scene.filled.rgba) << c.name;
        EXPECT_EQ(out.rgba16, deep(c.scene.filled)) << c.name;
    }
}

TEST(CrossingLines, TheSwitchTheSizesAndCancellationLeaveTheFillAlone) {
    const Scene s = crossing();
    for (const auto& [value, runs] : std::initializer_list<std::pair<std::optional<std::string>, bool>>{
             {"0", false}, {"1", true}, {"no", true}, {"", true}, {std::nullopt, true}}) {
        ScopedEnv env("QUENBY_CROSSING_LINE", value);
        EXPECT_EQ(fix(s).rgba != s.filled.rgba, runs) << value.value_or("unset");
    }
    EXPECT_EQ(fix(s, false, [] { return false; }).rgba, s.filled.rgba);
    // A mask of the wrong size changes nothing.
    Fixed out{s.filled.rgba, {}};
    const BoolMask shortMask(s.mask.begin(), s.mask.end() - 1);
    Inpainter::crossingLineFix(out.rgba, {}, s.picture.rgba, {}, 220, 110, shortMask, {}, Inpainter::lineParams());
    EXPECT_EQ(out.rgba, s.filled.rgba);
    // Without a 16-bit output only the 8-bit picture changes (a 16-bit source is no reason to fail).
    std::vector<uint8_t> into = s.filled.rgba;
    const std::vector<uint16_t> source16 = deep(s.picture);
    Inpainter::crossingLineFix(into, {}, s.picture.rgba, source16, 220, 110, s.mask, {}, Inpainter::lineParams());
    EXPECT_EQ(into, fix(s, true).rgba);
}

TEST(CrossingLines, AMarkTooWideToBridgeIsLeftAsFilled) {
    LogCapture log;
    Scene s;
    s.picture = grainy(300, 320, 0, 1.5, 3, [](int, int y) { return y < 160 ? 60.0 : 180.0; });
    s.mask = InpaintFixtures::emptyMask(s.picture);
    InpaintFixtures::addRect(s.mask, 300, 100, 60, 30, 200);
    s.filled = s.picture;
    for (int y = 60; y < 260; ++y)
        for (int x = 100; x < 130; ++x)
            for (int c = 0; c < 3; ++c) s.filled.at(x, y, c) = 120;
    EXPECT_EQ(fix(s).rgba, s.filled.rgba);
    EXPECT_TRUE(log.has("crossing: 6000 px at 100,60 too wide to bridge (0 px reach both sides)"));
}

namespace {

// Film of `dark` left of x = 100 and `light` right of it; a hair on the boundary, x 99..100,
// y 20..99, filled flat with `fill`.
Scene rim(double dark, double light, uint8_t fill, double spread, unsigned seed) {
    Scene s;
    s.picture = grainy(200, 120, 0, spread, seed, [=](int x, int) { return x < 100 ? dark : light; });
    s.mask = InpaintFixtures::emptyMask(s.picture);
    InpaintFixtures::addRect(s.mask, 200, 99, 20, 2, 80);
    s.filled = s.picture;
    for (int y = 20; y < 100; ++y)
        for (int x = 99; x <= 100; ++x)
            for (int c = 0; c < 3; ++c) s.filled.at(x, y, c) = fill;
    return s;
}

}  // namespace

TEST(CrossingLines, AHairAlongTheRimOfADarkObjectIsJoinedStraightAcross) {
    LogCapture log;
    const Scene s = rim(40, 200, 120, 1.5, 5);
    const Fixed out = fix(s, true);
    EXPECT_TRUE(log.has(" -- along a hard edge, joined straight across"));
    EXPECT_TRUE(log.has("crossing: thin mark at 99,59 (160 px) across a hard edge; 160 px eased toward the line"));
    expectOnlyMaskChanged(s, out.rgba);
    // The flat 120 moved to the line between the dark and the light side.
    for (int y = 25; y < 95; ++y) {
        EXPECT_LT(lumaAt(out.rgba, 200, 99, y), 105) << y;
        EXPECT_GT(lumaAt(out.rgba, 200, 100, y), 135) << y;
    }
}

TEST(CrossingLines, ARingOfRebateBlackIsLeftToTheRebateRules) {
    LogCapture log;
    fix(rim(6, 150, 80, 1.0, 6));
    EXPECT_TRUE(log.has("% rebate black, left to the rebate rules"));
    EXPECT_FALSE(log.has("joined straight across"));
}

TEST(CrossingLines, ManyMarksAreBridgedAsOneAfterTheOtherWouldBridgeThem) {
    // Fourteen slanted marks across the edge, 30 px apart: enough of them to be analysed side by
    // side. Every one is bridged, its line is written in the marks' order, and the picture is the
    // one a single thread leaves.
    constexpr int kMarks = 14, kWidth = 40 + 30 * kMarks;
    Scene s;
    s.picture = grainy(kWidth, 110, 0, 1.5, 7, [](int, int y) { return y < 50 ? 60.0 : 180.0; });
    s.mask = InpaintFixtures::emptyMask(s.picture);
    s.filled = s.picture;
    for (int m = 0; m < kMarks; ++m)
        for (int y = 30; y < 70; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double centre = 20 + 30 * m + 12 * (y - 30) / 39.0;
                if (std::fabs(x - centre) > 1.5) continue;
                s.mask[size_t(y * kWidth + x)] = 1;
                for (int c = 0; c < 3; ++c)
                    s.filled.at(x, y, c) = uint8_t(std::lround(60 + 120 / (1 + std::exp(-(y - 49.5) / 5))));
            }
    const auto crossingLines = [](const LogCapture& log) {
        std::vector<std::string> found;
        for (const std::string& line : log.lines())
            if (line.find("crossing: ") != std::string::npos) found.push_back(line);
        return found;
    };
    Fixed alone;
    std::vector<std::string> aloneLines;
    {
        const Dispatch::ParallelismLimit one(1);
        LogCapture log;
        alone = fix(s, true);
        aloneLines = crossingLines(log);
    }
    LogCapture log;
    const Fixed out = fix(s, true);
    const std::vector<std::string> lines = crossingLines(log);
    EXPECT_EQ(lines, aloneLines);
    int bridged = 0, lastX = -1;
    for (const std::string& line : lines) {
        if (line.find("crossing: thin mark at ") == std::string::npos) continue;
        ++bridged;
        const int x = std::stoi(line.substr(line.find(" at ") + 4));
        EXPECT_GT(x, lastX) << line;
        lastX = x;
    }
    EXPECT_EQ(bridged, kMarks);
    EXPECT_EQ(out.rgba, alone.rgba);
    EXPECT_EQ(out.rgba16, alone.rgba16);
    expectOnlyMaskChanged(s, out.rgba);
    EXPECT_LT(offFilm(s, out.rgba), 0.5 * offFilm(s, s.filled.rgba));
}
