// The level match: fills moved onto the local film level, with plane and quadratic fits on
// gradients, caps, the ring trust and the side split along a tonal edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <utility>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"
#include "QuenbyEngine/Inpainter/LevelMatchParts.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;

namespace {

struct Level {
    bool sideSplit = true;
    bool flatOnly = false;
    std::optional<int64_t> maxPx;
    std::optional<double> maxShift;
    Inpainter::Footprints footprints;
    Inpainter::LevelParams params = Inpainter::levelParams();
};

void level(Picture& into, std::vector<uint16_t>& into16, const Picture& film, const BoolMask& mask,
           const Level& o = {}) {
    Inpainter::levelMatch({into.rgba, into16, film.rgba, film.width, film.height, mask}, holesOf(mask, film.width), {},
                          {o.maxPx, o.maxShift, o.sideSplit, o.flatOnly}, o.footprints, o.params);
}

void level(Picture& into, const Picture& film, const BoolMask& mask, const Level& o = {}) {
    std::vector<uint16_t> none;
    level(into, none, film, mask, o);
}

// The largest distance of a masked pixel's red channel from `expected(x, y)`.
double worst(const Picture& p, const BoolMask& mask, const std::function<double(int, int)>& expected) {
    return worstError(p.rgba, p, mask, expected);
}

// A little deterministic grain: -1, 0 or +1.
double grain(int x, int y) { return double((x * 7 + y * 13) % 3) - 1; }

// A rectangular mark of tone `markTone` over `field`, with `halo` added to the film 1-2 px
// (city-block) round it, levelled from a fill at the film's own tone.
struct HaloMark {
    int w, h, x0, y0, x1, y1;  // the mark's columns x0..x1, rows y0..y1
    std::function<double(int, int)> field;
    BoolMask mask;
    Picture scan;

    HaloMark(int width, int height, int x, int y, int rw, int rh, std::function<double(int, int)> film,
             double markTone, double halo)
        : w(width), h(height), x0(x), y0(y), x1(x + rw - 1), y1(y + rh - 1), field(std::move(film)),
          mask(size_t(width * height), 0) {
        addRect(mask, w, x, y, rw, rh);
        scan = picture(w, h, [&](int px, int py) {
            if (inside(px, py)) return markTone;
            const int d = std::max(0, x0 - px) + std::max(0, px - x1) + std::max(0, y0 - py) + std::max(0, py - y1);
            return field(px, py) + (d >= 1 && d <= 2 ? halo : 0.0);
        });
    }
    bool inside(int x, int y) const { return mask[size_t(y * w + x)] != 0; }
    // The levelled picture, with or without the halo step, and the mean error of its green over
    // the mark (of its size when `absolute`).
    std::pair<Picture, double> levelled(bool takeOff, bool absolute) const {
        Picture into = filled(scan, mask, field);
        Level o;
        o.params.halo = takeOff;
        level(into, scan, mask, o);
        double error = 0;
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (inside(x, y)) {
                    const double e = into.at(x, y, 1) - field(x, y);
                    error += absolute ? std::fabs(e) : e, ++n;
                }
        return {into, error / n};
    }
};

// A crop of random greys and kinds (hole, film or neither), drawn from `rng`.
LevelMatchParts::Crop randomCrop(int64_t cw, int64_t ch, std::mt19937& rng) {
    LevelMatchParts::Crop crop;
    crop.cw = cw;
    crop.ch = ch;
    for (size_t k = 0; k < crop.size(); ++k) {
        crop.grey3.push_back(uint16_t(rng() % 766));
        crop.kind.push_back(uint8_t(rng() % 3));
    }
    return crop;
}

}  // namespace

TEST(LevelMatch, AnOffsetFillIsBroughtBackToItsSurround) {
    const Picture film = noisy(80, 60, 100, 2);
    BoolMask mask = emptyMask(film);
    addDisc(mask, 80, 60, 40, 30, 6);
    auto inside = [&](int x, int y) { return mask[size_t(y * 80 + x)] != 0; };
    const double surround = meanWhere(film.rgba, 80, 60, [&](int x, int y) { return !inside(x, y); });

    Picture twelve = filled(film, mask, [](int, int) { return 112.0; });
    level(twelve, film, mask);
    EXPECT_NEAR(meanWhere(twelve.rgba, 80, 60, inside), surround, 1.0);
    EXPECT_EQ(changedOutside(twelve.rgba, film.rgba, mask), 0);

    // +20 on smooth film: the first pass is held at the cap of 14, a second brings it within 2.
    Picture twenty = filled(film, mask, [](int, int) { return 120.0; });
    level(twenty, film, mask);
    EXPECT_NEAR(meanWhere(twenty.rgba, 80, 60, inside), 106, 0.6);
    level(twenty, film, mask);
    EXPECT_LE(worst(twenty, mask, [&](int, int) { return surround; }), 2.0);
}

TEST(LevelMatch, AFillOnAGradientMatchesBothSides) {
    // Holes too small for a plane of their own (radius 6) and large enough for one (radius 9); the
    // film is busy in the fine window, so the cap is 6 and the fill starts 5 above the gradient.
    for (double radius : {6.0, 9.0}) {
        auto field = [](int x, int y) { return 40 + 1.5 * x + 0.5 * y + grain(x, y); };
        const Picture film = picture(80, 60, field);
        BoolMask mask = emptyMask(film);
        addDisc(mask, 80, 60, 40, 30, radius);
        Picture into = filled(film, mask, [](int x, int y) { return 45 + 1.5 * x + 0.5 * y; });
        level(into, film, mask);
        EXPECT_LE(worst(into, mask, [](int x, int y) { return 40 + 1.5 * x + 0.5 * y; }), 1.0) << radius;
        // Without the fits the window means drag the fill across the gradient.
        Level off;
        off.params.plane = false;
        Picture flat = filled(film, mask, [](int x, int y) { return 45 + 1.5 * x + 0.5 * y; });
        level(flat, film, mask, off);
        EXPECT_GT(worst(flat, mask, [](int x, int y) { return 40 + 1.5 * x + 0.5 * y; }), 2.0) << radius;
    }
}

TEST(LevelMatch, SizesCapsAndWrites) {
    const Picture film = noisy(60, 40, 100, 2);
    // 24 px are left, 25 are levelled.
    for (int w : {4, 5}) {
        BoolMask mask = emptyMask(film);
        addRect(mask, 60, 20, 15, w, w == 4 ? 6 : 5);
        Picture into = filled(film, mask, [](int, int) { return 110.0; });
        level(into, film, mask);
        EXPECT_EQ(into.at(21, 16, 0) == 110, w == 4) << w;
    }
    BoolMask mask = emptyMask(film);
    addRect(mask, 60, 20, 15, 8, 8);
    // `maxShift` bounds every shift; the 16-bit copy moves by 257 times the shift.
    Picture capped = filled(film, mask, [](int, int) { return 110.0; });
    std::vector<uint16_t> capped16 = wide(capped);
    Level o;
    o.maxShift = 4;
    level(capped, capped16, film, mask, o);
    EXPECT_EQ(capped.at(23, 18, 0), 106);
    EXPECT_EQ(capped16[size_t(4 * (18 * 60 + 23))], 110 * 257 - 4 * 257);
    EXPECT_EQ(capped.at(23, 18, 3), 255);
    // `maxPx` leaves larger marks alone.
    Picture big = filled(film, mask, [](int, int) { return 110.0; });
    o = {};
    o.maxPx = 63;
    level(big, film, mask, o);
    EXPECT_EQ(big.at(23, 18, 0), 110);
    // Shifts clamp at the top of both scales.
    const Picture white = flat(60, 40, 255);
    Picture bright = filled(white, mask, [](int, int) { return 245.0; });
    std::vector<uint16_t> bright16 = wide(bright);
    bright16[size_t(4 * (18 * 60 + 23))] = 65000;
    level(bright, bright16, white, mask);
    EXPECT_EQ(bright.at(23, 18, 0), 255);
    EXPECT_EQ(bright16[size_t(4 * (18 * 60 + 23))], 65535);
    // A crop without film changes nothing.
    BoolMask all(film.rgba.size() / 4, 1);
    Picture none = filled(film, all, [](int, int) { return 110.0; });
    const auto before = none.rgba;
    level(none, film, all);
    EXPECT_EQ(none.rgba, before);
}

TEST(LevelMatch, FlatOnlyAndFootprints) {
    // Busy film (spread 10 or more in the fine window) is left by the flat-only form.
    const Picture busy = picture(60, 40, [](int x, int y) { return (x + y) % 2 ? 80.0 : 120.0; });
    BoolMask mask = emptyMask(busy);
    addRect(mask, 60, 20, 15, 8, 8);
    Picture into = filled(busy, mask, [](int, int) { return 110.0; });
    Level o;
    o.flatOnly = true;
    level(into, busy, mask, o);
    EXPECT_EQ(into.at(23, 18, 0), 110);
    o.flatOnly = false;
    level(into, busy, mask, o);
    EXPECT_NE(into.at(23, 18, 0), 110);

    // Footprint pixels outside the mask are levelled with their mark.
    const Picture film = noisy(60, 40, 100, 2);
    Picture fp = filled(film, mask, [](int, int) { return 110.0; });
    for (int x = 28; x < 31; ++x)
        for (int c = 0; c < 3; ++c) fp.at(x, 18, c) = 110;
    o = {};
    o.footprints[0] = {PixelIndex(18 * 60 + 28), PixelIndex(18 * 60 + 29), PixelIndex(18 * 60 + 30)};
    level(fp, film, mask, o);
    EXPECT_NEAR(fp.at(29, 18, 0), 100, 4);
}

TEST(LevelMatch, TheRingTrustDropsFilmUnlikeTheRing) {
    // A 30 x 30 fill (thick) at the right level, with a bright band 7 px from its right side.
    auto scene = [] {
        Picture film = noisy(80, 60, 100, 2);
        for (int y = 0; y < 60; ++y)
            for (int x = 61; x < 65; ++x)
                for (int c = 0; c < 3; ++c) film.at(x, y, c) = 240;
        return film;
    };
    const Picture film = scene();
    BoolMask mask = emptyMask(film);
    addRect(mask, 80, 25, 15, 30, 30);
    Picture trusted = filled(film, mask, [](int, int) { return 100.0; });
    level(trusted, film, mask);
    EXPECT_NEAR(trusted.at(54, 30, 0), 100, 2);
    Level off;
    off.params.ringTrust = false;
    Picture dragged = filled(film, mask, [](int, int) { return 100.0; });
    level(dragged, film, mask, off);
    EXPECT_GE(dragged.at(54, 30, 0), 104);
}

TEST(LevelMatch, TheSideSplitKeepsAStepEdge) {
    // A 4 px scratch along the edge between film at 70 and film at 170; the fill sits 10 levels
    // toward the middle on each side.
    auto step = [](int x, int y) { return (x < 40 ? 70.0 : 170.0) + grain(x, y); };
    Picture film = picture(80, 60, step);
    BoolMask mask = emptyMask(film);
    addRect(mask, 80, 38, 5, 4, 50);
    for (int y = 5; y < 55; ++y)
        for (int x = 38; x < 42; ++x)
            for (int c = 0; c < 3; ++c) film.at(x, y, c) = x < 40 ? 75 : 165;
    auto fill = [](int x, int) { return x < 40 ? 80.0 : 160.0; };
    auto restored = [&](const Picture& p) {
        double worstLeft = 0, worstRight = 0;
        for (int y = 5; y < 55; ++y)
            for (int x = 38; x < 42; ++x)
                (x < 40 ? worstLeft : worstRight) =
                    std::max(x < 40 ? worstLeft : worstRight, std::fabs(p.at(x, y, 0) - (x < 40 ? 70.0 : 170.0)));
        return std::max(worstLeft, worstRight);
    };
    Picture split = filled(film, mask, fill);
    level(split, film, mask);
    EXPECT_LE(restored(split), 2.0);

    Picture without = filled(film, mask, fill);
    Level o;
    o.sideSplit = false;
    level(without, film, mask, o);
    EXPECT_GT(restored(without), 5.0);
    Level off;
    off.params.sideOff = true;
    Picture noSide = filled(film, mask, fill);
    level(noSide, film, mask, off);
    EXPECT_EQ(noSide.rgba, without.rgba);
}

TEST(LevelMatch, ALongLineOnASoftEdgeKeepsItsRamp) {
    // A 4 px line, 320 px long, down the middle of an edge that falls from 170 to 70 over 20 px,
    // filled with the ramp itself. Each side's film already runs toward the other's at the line's
    // rim, so the side split leaves it: levelling each side to its own film (the side cap of 14)
    // would lift the light half into a bright column and sink the dark one.
    auto ramp = [](int x) { return std::clamp(170.0 - 5.0 * (x - 20), 70.0, 170.0); };
    const Picture film = picture(60, 340, [&](int x, int y) { return ramp(x) + grain(x, y); });
    BoolMask mask = emptyMask(film);
    addRect(mask, 60, 28, 10, 4, 320);
    auto onRamp = [&](const Picture& p) { return worst(p, mask, [&](int x, int) { return ramp(x); }); };
    Picture soft = filled(film, mask, [&](int x, int) { return ramp(x); });
    level(soft, film, mask);
    EXPECT_LE(onRamp(soft), 6.0);  // at most the plain level's cap on busy film
    Level stepwise;
    stepwise.params.sideSoftShare = 0;
    Picture lifted = filled(film, mask, [&](int x, int) { return ramp(x); });
    level(lifted, film, mask, stepwise);
    EXPECT_GE(onRamp(lifted), 12.0);

    // A step inside the same line still gets its two sides back.
    auto step = [](int x) { return x < 30 ? 170.0 : 70.0; };
    const Picture stepFilm = picture(60, 340, [&](int x, int y) { return step(x) + grain(x, y); });
    Picture sharp = filled(stepFilm, mask, [](int x, int) { return x < 30 ? 160.0 : 80.0; });
    level(sharp, stepFilm, mask);
    EXPECT_LE(worst(sharp, mask, [&](int x, int) { return step(x); }), 2.0);
}

TEST(LevelMatch, AHolePixelTakesItsSideFromTheNearestFilm) {
    // A black band 8 px wide in light film (170) three pixels from dark film (70), filled at the
    // right level. The picture's median around the band holds the band's own black, which would
    // put the fill on the dark side and drag it down; the nearest film says light.
    auto step = [](int x, int y) { return (x < 30 ? 70.0 : 170.0) + grain(x, y); };
    Picture film = picture(80, 60, step);
    BoolMask mask = emptyMask(film);
    addRect(mask, 80, 33, 5, 8, 50);
    paintDust(film, mask, 0);
    auto worstOff = [&](const Picture& p) { return worst(p, mask, [](int, int) { return 170.0; }); };
    Picture nearest = filled(film, mask, [](int, int) { return 170.0; });
    level(nearest, film, mask);
    EXPECT_LE(worstOff(nearest), 2.0);
    Level median;
    median.params.sideFilmOnly = false;
    Picture byMedian = filled(film, mask, [](int, int) { return 170.0; });
    level(byMedian, film, mask, median);
    EXPECT_GT(worstOff(byMedian), 5.0);
}

// A bright band (lint) whose faint edge runs on 1-2 px past its mask over textured film, filled
// at the film's own tone: the windows' film read the halo and lifted the fill toward it. They now
// read the film beside the mark without the step to the film further out; a step of the other
// sign is picture, read as it is.
TEST(LevelMatch, LevelsAMarkWithAHaloToTheFilmBeyondIt) {
    const auto field = [](int x, int y) { return 110 + 30 * std::sin(x * 0.5) * std::sin(y * 0.45); };
    for (const double halo : {14.0, -14.0}) {
        const HaloMark band(110, 60, 20, 24, 70, 12, field, 230, halo);
        const auto [with, withError] = band.levelled(true, false);
        const auto [without, withoutError] = band.levelled(false, false);
        if (halo > 0) {
            EXPECT_GT(withoutError, 3.0);
            EXPECT_LT(std::abs(withError), 1.0);
        } else {
            EXPECT_EQ(with.rgba, without.rgba);
        }
    }
}

// On film wide enough for the side split (dark and light columns), a halo that runs round the
// mark on both sides is taken off each side's level too; a dark mark lying on a dark bar across
// light film, whose rim is the bar and whose film further out is the light film, passes for a
// halo by the ring's mean step but not side by side: the bar's level is kept.
TEST(LevelMatch, TheSideSplitTakesAHaloOffOnlyWhereItRunsRoundBothSides) {
    struct Case {
        const char* name;
        std::function<double(int, int)> field;  // the film without the mark
        double markTone, halo;
        bool kept;  // the result is the one without the halo's treatment
    };
    const Case cases[] = {
        {"columns with a halo", [](int x, int y) { return (x / 20) % 2 ? 200.0 + grain(x, y) : 70.0 + grain(x, y); },
         250, 14, false},
        {"a dark dot on a bar", [](int x, int y) { return y >= 19 && y <= 40 ? 90.0 + grain(x, y) : 200.0 + grain(x, y); },
         20, 0, true},
    };
    for (const Case& c : cases) {
        const HaloMark mark(120, 60, 20, 26, 80, 8, c.field, c.markTone, c.halo);
        Picture fill = filled(mark.scan, mark.mask, c.field);
        const Inpainter::Holes holes = holesOf(mark.mask, mark.w);
        EXPECT_TRUE(Inpainter::boundaryHalo({fill.rgba, {}, mark.scan.rgba, mark.w, mark.h, mark.mask},
                                            holes.boxes[0], holes.indices))
            << c.name;
        const auto [with, withError] = mark.levelled(true, true);
        const auto [without, withoutError] = mark.levelled(false, true);
        if (c.kept) {
            EXPECT_EQ(with.rgba, without.rgba) << c.name;
        } else {
            EXPECT_LT(withError, 0.5 * withoutError) << c.name;
        }
    }
}

TEST(LevelMatch, TraceLinesGoToTheErrorStream) {
    const Picture film = noisy(60, 40, 100, 2);
    BoolMask mask = emptyMask(film);
    addRect(mask, 60, 20, 15, 8, 8);
    Picture into = filled(film, mask, [](int, int) { return 110.0; });
    Level traced;
    traced.params.trace = true;
    testing::internal::CaptureStderr();
    level(into, film, mask, traced);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("level: comp 0 area 64 corrected 64 px mean d -"), std::string::npos) << err;
}

TEST(FitQuadratic, RecoversASurfaceAndRefusesDegenerateSamples) {
    std::vector<std::array<double, 3>> samples;
    for (int y = -5; y <= 5; ++y)
        for (int x = -5; x <= 5; ++x)
            samples.push_back({double(x), double(y), 3 + 0.5 * x - 0.25 * y + 0.1 * x * x + 0.05 * y * y - 0.2 * x * y});
    const auto c = Inpainter::fitQuadratic(samples);
    ASSERT_TRUE(c);
    const std::array<double, 6> want = {3, 0.5, -0.25, 0.1, 0.05, -0.2};
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR((*c)[k], want[k], 1e-9) << k;
    EXPECT_FALSE(Inpainter::fitQuadratic(std::span(samples).first(23)));
    std::vector<std::array<double, 3>> line;
    for (int k = 0; k < 40; ++k) line.push_back({double(k), 2.0 * k + 3, double(k)});
    EXPECT_FALSE(Inpainter::fitQuadratic(line));
}

TEST(LevelMatchSums, PlanesSummedTogetherAreEachPlaneSummedAlone) {
    // A crop of random greys and kinds, targets in no order (some past the crop, whole rows and a
    // repeat among them): the planes of a group, summed in one sweep (side by side on the large
    // crop, in strips of columns on the megapixel one), give each plane's own box sums bit for bit.
    using LevelMatchParts::Crop;
    for (const auto& [cw, ch] : {std::pair<int64_t, int64_t>{37, 29}, {301, 260}, {1100, 960}}) {
        std::mt19937 rng{unsigned(cw)};
        const Crop crop = randomCrop(cw, ch, rng);
        std::vector<size_t> at;
        for (int i = 0; i < 400; ++i) at.push_back(rng() % (crop.size() + crop.size() / 8));
        for (const int64_t y : {int64_t(0), ch / 2, ch - 1})
            for (int64_t x = 0; x < cw; ++x) at.push_back(size_t(y * cw + x));
        at.push_back(at[3]);
        const auto film = [&crop](size_t k, int64_t, int64_t) { return crop.film(k); };
        const auto square = [&crop](size_t k, int64_t, int64_t) { return crop.filmSquare(k); };
        const auto flag = [&crop](size_t k, int64_t, int64_t) { return crop.filmFlag(k); };
        const auto holeX = [&crop](size_t k, int64_t x, int64_t) { return crop.isHole(k) ? double(x) * crop.grey(k) : 0; };
        const auto holeY = [&crop](size_t k, int64_t, int64_t y) { return crop.isHole(k) ? double(y) : 0.0; };
        const std::vector<std::function<double(size_t, int64_t, int64_t)>> alone{film, square, flag, holeX, holeY};
        for (const int64_t radius : {2, 12}) {
            const auto sums = LevelMatchParts::sumsAt(
                crop, at, radius,
                {LevelMatchParts::planesOf<3>(crop, [&](size_t k, int64_t x, int64_t y) {
                     return std::array<double, 3>{film(k, x, y), square(k, x, y), flag(k, x, y)};
                 }),
                 LevelMatchParts::planesOf<2>(crop, [&](size_t k, int64_t x, int64_t y) {
                     return std::array<double, 2>{holeX(k, x, y), holeY(k, x, y)};
                 })});
            ASSERT_EQ(sums.size(), alone.size());
            for (size_t p = 0; p < alone.size(); ++p) {
                const std::vector<double> want =
                    Imaging::boxSumAt(cw, ch, radius, at, [&](int64_t y, std::span<double> row) {
                        for (int64_t x = 0; x < cw; ++x) row[size_t(x)] = alone[p](size_t(y * cw + x), x, y);
                    });
                ASSERT_EQ(sums[p].size(), at.size());
                for (size_t j = 0; j < at.size(); ++j)
                    ASSERT_EQ(sums[p][j], want[j]) << cw << " plane " << p << " radius " << radius << " target " << j;
            }
        }
    }
}

TEST(LevelMatchSums, FlagCountsAndMomentsAreTheirPlanesBoxSums) {
    // Random kinds; targets in no order (repeats and some past the crop among them) and a diagonal
    // band, whose columns run on from the row above: each flag's count and moments equal the box
    // sums of its plane bit for bit, also with windows taller than the crop.
    using LevelMatchParts::Crop;
    for (const auto& [cw, ch] : {std::pair<int64_t, int64_t>{37, 29}, {301, 260}}) {
        std::mt19937 rng{unsigned(cw + 7)};
        const Crop crop = randomCrop(cw, ch, rng);
        std::vector<size_t> at;
        for (int i = 0; i < 300; ++i) at.push_back(rng() % (crop.size() + crop.size() / 8));
        for (int64_t y = 0; y < ch; ++y)
            for (int64_t x = y * cw / ch; x < std::min(cw, y * cw / ch + 6); ++x) at.push_back(size_t(y * cw + x));
        at.push_back(at[5]);
        const LevelMatchParts::Flags flags{2, true, [&crop](int64_t y, int64_t x0, int64_t x1, std::span<uint8_t> out) {
                                               const size_t n = size_t(x1 - x0);
                                               for (size_t i = 0; i < n; ++i) {
                                                   const size_t k = size_t(y * crop.cw + x0) + i;
                                                   out[i] = crop.isFilm(k);
                                                   out[n + i] = crop.isHole(k);
                                               }
                                           }};
        const std::function<double(int64_t, int64_t)> moment[6] = {
            [](int64_t, int64_t) { return 1.0; },
            [](int64_t x, int64_t) { return double(x); },
            [](int64_t, int64_t y) { return double(y); },
            [](int64_t x, int64_t) { return double(x) * double(x); },
            [](int64_t, int64_t y) { return double(y) * double(y); },
            [](int64_t x, int64_t y) { return double(x) * double(y); }};
        for (const int64_t radius : {2, 12, 32}) {
            for (const bool moments : {false, true}) {
                LevelMatchParts::Flags group = flags;
                group.moments = moments;
                const auto sums = LevelMatchParts::sumsAt(crop, at, radius, {}, {group, group});
                const size_t each = moments ? 6 : 1;
                ASSERT_EQ(sums.size(), 4 * each);
                for (size_t p = 0; p < sums.size(); ++p) {
                    const bool hole = (p / each) % 2 == 1;
                    const auto& m = moment[p % each];
                    const std::vector<double> want =
                        Imaging::boxSumAt(cw, ch, radius, at, [&](int64_t y, std::span<double> row) {
                            for (int64_t x = 0; x < cw; ++x) {
                                const size_t k = size_t(y * cw + x);
                                row[size_t(x)] = (hole ? crop.isHole(k) : crop.isFilm(k)) ? m(x, y) : 0.0;
                            }
                        });
                    ASSERT_EQ(sums[p].size(), at.size());
                    for (size_t j = 0; j < at.size(); ++j)
                        ASSERT_EQ(sums[p][j], want[j]) << cw << " plane " << p << " radius " << radius << " target " << j;
                }
            }
        }
    }
}

TEST(LevelMatchSides, TheSplitsMidIsHalfWayBetweenTheFilmsFifthAndNinetyFifthPercentiles) {
    // Film greys of a random spread, wide (the split engages) and narrow (it does not): the mid
    // is that of the film's 5th and 95th percentiles of a sorted list of its greys.
    using LevelMatchParts::Crop;
    for (const int range : {400, 200, 60}) {
        Crop crop;
        crop.cw = 61;
        crop.ch = 47;
        std::mt19937 rng{unsigned(range)};
        std::vector<double> film;
        for (size_t k = 0; k < crop.size(); ++k) {
            crop.kind.push_back(rng() % 8 == 0 ? Crop::holePixel : Crop::filmPixel);
            crop.grey3.push_back(uint16_t(100 + rng() % unsigned(range) + (rng() % 50 == 0 ? 250 : 0)));
            if (crop.isFilm(k)) film.push_back(crop.grey(k));
        }
        std::sort(film.begin(), film.end());
        const double p5 = film[film.size() * 5 / 100], p95 = film[film.size() * 95 / 100];
        const std::vector<uint8_t> rgba(4 * crop.size(), 128);
        const std::vector<size_t> at{0, 100, 2000};
        MatchSupport::Notes notes;
        const LevelMatchParts::Sides sides =
            LevelMatchParts::splitSides(crop, rgba, int(crop.cw), 400, 3, true, LevelMatchParts::SideSwitches{}, at, notes);
        EXPECT_EQ(sides.mid, p95 - p5 > 80 ? (p5 + p95) / 2 : -1.0) << range;
    }
}

TEST(LevelMatch, TheRingTrustKeepsATonePartOfTheRingHolds) {
    // A 30 x 30 fill at the right levels across the top of a darker band that takes two fifths
    // of the ring round it (a blob across sand and a shadow): the band is film the ring itself
    // holds, not film unlike it. With the band dropped its part of the fill was lifted 14 levels
    // toward the sand; the one level match over the step still leaves it a few levels off.
    const auto tone = [](int, int y) { return y >= 38 ? 110.0 : 200.0; };
    Picture film = picture(80, 60, [&](int x, int y) { return tone(x, y) + grain(x, y); });
    BoolMask mask = emptyMask(film);
    addRect(mask, 80, 25, 15, 30, 30);
    Picture into = filled(film, mask, tone);
    level(into, film, mask);
    double band = 0;
    for (int y = 38; y < 45; ++y)
        for (int x = 25; x < 55; ++x) band += into.at(x, y, 0) / (7.0 * 30);
    EXPECT_NEAR(band, 110, 9);
    EXPECT_NEAR(into.at(40, 20, 0), 200, 4);
}
