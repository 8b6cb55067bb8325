// The tone match: fills beside a barrier move onto the film level of their side.

#include <gtest/gtest.h>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;

namespace {

struct Scene {
    Picture film;
    BoolMask mask;
    Picture into;
    std::vector<uint16_t> into16;
    void run(const Inpainter::MarkSet& exclude = {}, const Inpainter::Footprints& footprints = {},
             const Inpainter::LevelParams& params = Inpainter::levelParams()) {
        const Inpainter::Holes holes = holesOf(mask, film.width);
        Inpainter::toneMatch({into.rgba, into16, film.rgba, film.width, film.height, mask}, holes, exclude, footprints,
                             params);
    }
    double fillMean() const {
        return meanWhere(into.rgba, film.width, film.height, [&](int x, int y) { return mask[size_t(y * film.width + x)] != 0; });
    }
};

// Film at 100 (light grain) left of a white area from x = 50; an 8 x 8 fill 6 px from it.
Scene besideWhite(double fill) {
    Scene s;
    s.film = noisy(80, 60, 100, 2);
    for (int y = 0; y < 60; ++y)
        for (int x = 50; x < 80; ++x)
            for (int c = 0; c < 3; ++c) s.film.at(x, y, c) = 250;
    s.mask = emptyMask(s.film);
    addRect(s.mask, 80, 36, 26, 8, 8);
    s.into = filled(s.film, s.mask, [fill](int, int) { return fill; });
    return s;
}

// A black rebate (5) left of x = 30, film at 120 right of it; an 8 x 8 fill in the rebate.
Scene inTheRebate(double fill) {
    Scene s;
    s.film = picture(80, 60, [](int x, int) { return x < 30 ? 5.0 : 120.0; });
    s.mask = emptyMask(s.film);
    addRect(s.mask, 80, 20, 20, 8, 8);
    s.into = filled(s.film, s.mask, [fill](int, int) { return fill; });
    return s;
}

}  // namespace

TEST(ToneMatch, AFillBesideABarrierTakesTheFilmLevelOfItsSide) {
    Scene s = besideWhite(130);
    s.into16 = wide(s.into);
    LogCapture log;
    s.run();
    EXPECT_NEAR(s.fillMean(), 100, 1.5);
    EXPECT_TRUE(log.has("tonerebate: 64 px, boundary 0 of 32 beyond the barrier -- not one-sided"));
    // One offset for the whole fill, 257 times it in the 16-bit copy; nothing else moves.
    const int d = s.into.at(36, 26, 0) - 130;
    EXPECT_EQ(s.into.at(43, 33, 0) - 130, d);
    EXPECT_NEAR(s.into16[size_t(4 * (26 * 80 + 36))], 130 * 257 + 257.0 * d, 257 * 0.5 + 1);
    EXPECT_EQ(changedOutside(s.into.rgba, s.film.rgba, s.mask), 0);
}

TEST(ToneMatch, LeavesFillsWithoutABarrierOrAlreadyBeyondIt) {
    Scene plain = besideWhite(130);
    plain.film = noisy(80, 60, 100, 2);
    plain.into = filled(plain.film, plain.mask, [](int, int) { return 130.0; });
    const auto before = plain.into.rgba;
    plain.run();
    EXPECT_EQ(plain.into.rgba, before);

    // 4 of 64 fill pixels (6 %) already beyond the barrier: no near-side offset; 3 (4.7 %) allow it.
    for (int beyond : {4, 3}) {
        Scene s = besideWhite(130);
        for (int k = 0; k < beyond; ++k)
            for (int c = 0; c < 3; ++c) s.into.at(36 + k, 26, c) = 250;
        const int was = s.into.at(40, 30, 0);
        s.run();
        if (beyond == 4) EXPECT_EQ(s.into.at(40, 30, 0), was);
        else EXPECT_LT(s.into.at(40, 30, 0), 110);  // the white pixels count in the fill's mean
    }
}

TEST(ToneMatch, AFillMostlyBeyondTheBarrierTakesTheFarSide) {
    {
        Scene s = inTheRebate(120);
        LogCapture log;
        s.run();
        EXPECT_NEAR(s.fillMean(), 5, 0.01);
        EXPECT_TRUE(log.has("tonerebate: 64 px, boundary 32 of 32 beyond the barrier, fill 120.0 -> 5.0 (d -115.0, cap 120)"));
    }
    {
        // A move of 120 or more is logged but not made.
        Scene s = inTheRebate(130);
        LogCapture log;
        s.run();
        EXPECT_NEAR(s.fillMean(), 130, 0.01);
        EXPECT_TRUE(log.has("(d -125.0, cap 120)"));
    }
    {
        Inpainter::LevelParams off = Inpainter::levelParams();
        off.toneFarSide = false;
        Scene s = inTheRebate(120);
        LogCapture log;
        s.run({}, {}, off);
        EXPECT_FALSE(log.has("tonerebate"));
        EXPECT_NEAR(s.fillMean(), 120, 0.01);  // the near side's level is the fill's own
    }
}

TEST(ToneMatch, TheStraddleGuardLeavesFillsOnTwoTonedFilm) {
    auto scene = [] {
        Scene s = besideWhite(130);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 50; ++x)
                for (int c = 0; c < 3; ++c) s.film.at(x, y, c) = (x + y) % 2 ? 50 : 150;
        s.into = filled(s.film, s.mask, [](int, int) { return 130.0; });
        return s;
    };
    Scene guarded = scene();
    guarded.run();
    EXPECT_NEAR(guarded.fillMean(), 130, 0.01);
    Inpainter::LevelParams off = Inpainter::levelParams();
    off.toneGuard = false;
    Scene s = scene();
    s.run({}, {}, off);
    EXPECT_GT(std::abs(s.fillMean() - 130), 10);
}

TEST(ToneMatch, LargeFillsAreMatchedTileByTileAndFootprintsReplaceTheirMark) {
    // A 90 x 10 fill along a white area below it: three tile columns, each moved onto the film.
    Scene s;
    s.film = picture(100, 60, [](int, int y) { return y >= 44 ? 250.0 : 100.0; });
    s.mask = emptyMask(s.film);
    addRect(s.mask, 100, 5, 30, 90, 10);
    s.into = filled(s.film, s.mask, [](int x, int) { return 125.0 + (x > 50 ? 10 : 0); });
    s.run();
    EXPECT_NEAR(s.into.at(10, 35, 0), 100, 2);
    EXPECT_NEAR(s.into.at(90, 35, 0), 100, 2);

    // An excluded mark is matched when a footprint names its pixels (here all but its right
    // column).
    Scene f = besideWhite(130);
    PixelList left;
    for (int y = 26; y < 34; ++y)
        for (int x = 36; x < 43; ++x) left.push_back(y * 80 + x);
    f.run({0}, {{0, left}});
    EXPECT_NEAR(f.into.at(37, 30, 0), 100, 3);
    EXPECT_EQ(f.into.at(43, 30, 0), 130);
}

TEST(ToneMatch, AThinFillAcrossDarkStrokesKeepsThem) {
    // A grey page (180) with black strokes (5) down it every 12 px, 4 px wide; a 3 px fill runs
    // across them, dark where it crosses a stroke as the fills carry it through. One offset onto
    // the page's level lifted the whole fill by the strokes' share of it: the crossings paled and
    // the fill on the page came back brighter than the page, a pale dotted trace.
    Scene s;
    const auto stroke = [](int x) { return x % 12 < 4; };
    s.film = picture(100, 40, [&](int x, int) { return stroke(x) ? 5.0 : 180.0; });
    s.mask = emptyMask(s.film);
    addRect(s.mask, 100, 4, 19, 92, 3);
    s.into = filled(s.film, s.mask, [&](int x, int) { return stroke(x) ? 40.0 : 180.0; });
    const auto before = s.into.rgba;
    s.run();
    EXPECT_EQ(s.into.rgba, before);

    // A wide fill there still takes the page's level, tile by tile.
    Scene wide;
    wide.film = s.film;
    wide.mask = emptyMask(wide.film);
    addRect(wide.mask, 100, 4, 10, 92, 20);
    wide.into = filled(wide.film, wide.mask, [](int, int) { return 120.0; });
    wide.run();
    EXPECT_GT(wide.into.at(50, 20, 0), 150);
}
