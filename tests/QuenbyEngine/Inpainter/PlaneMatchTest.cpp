// Plane matching of cloned patches and chroma localisation: the corrections after a clone.

#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using TestSupport::ScopedEnv;

namespace {

// A w x h patch at (x0, y0) whose fill runs at `slope` levels a pixel along x.
struct Tilted {
    // The film is only ever the reference. The fill is painted into `into`, while `mask` and
    // `patch` describe the same rectangle in two forms.
    Picture film;
    std::vector<uint8_t> into;
    BoolMask mask;
    PixelList patch;
};

// Paints a w x h ramp with its corner at (30, 30) over flat film of level 100, or over noisy film
// when `filmSpread` is above 0.
Tilted tilted(int w, int h, double slope, double filmSpread = 0) {
    Tilted t{filmSpread > 0 ? noisy(160, 80, 100, filmSpread) : flat(160, 80, 100), {}, {}, {}};
    t.mask = emptyMask(t.film);
    addRect(t.mask, t.film.width, 30, 30, w, h);
    t.into = t.film.rgba;
    for (int y = 30; y < 30 + h; ++y)
        for (int x = 30; x < 30 + w; ++x) {
            const size_t i = size_t(y * t.film.width + x);
            t.patch.push_back(PixelIndex(i));
            // The ramp is centred on the patch, so tilting it hardly moves its mean from 100. With
            // w = 20 and slope 1 the centre is 39.5: x = 30 gives 90.5, stored as 91, and x = 49
            // gives 109.5, stored as 110.
            const auto v = uint8_t(std::lround(100 + slope * (x - (30 + (w - 1) / 2.0))));
            t.into[4 * i] = t.into[4 * i + 1] = t.into[4 * i + 2] = v;
        }
    return t;
}

// Corrects `t.into` in place. With the default empty `out16` there is no 16-bit picture to keep in
// step.
void match(Tilted& t, std::span<uint16_t> out16 = {}, const Inpainter::CloneParams& params = Inpainter::cloneParams()) {
    Inpainter::planeMatchCloned({t.into, out16, t.film.rgba, t.film.width, t.film.height, t.mask}, {t.patch}, "membrane",
                                params);
}

// Measures red from end to end of the patch's top row, so it relies on the corner `tilted` uses
// and needs w of at least 2, or it divides by zero.
double slopeOf(const Tilted& t, int w) {
    const int y = 30, x0 = 30, x1 = 30 + w - 1;
    return (double(t.into[size_t(y * t.film.width + x1) * 4]) - double(t.into[size_t(y * t.film.width + x0) * 4])) /
           (x1 - x0);
}

}  // namespace

TEST(PlaneMatch, ATiltedPatchTakesTheSlopeOfTheFilmAroundIt) {
    LogCapture log;
    Tilted t = tilted(20, 10, 1.0, 0.5);
    // The 7 marks samples that have not been written, which lets the loop below tell changed
    // pixels from those left alone.
    std::vector<uint16_t> deep(t.into.size(), 7);
    match(t, deep);
    EXPECT_NEAR(slopeOf(t, 20), 0.0, 0.15);
    double mean = 0;
    // Re-sloping must turn the patch about its middle and not shift its level, so the mean has to
    // stay near 100.
    for (PixelIndex p : t.patch) mean += t.into[size_t(p) * 4];
    EXPECT_NEAR(mean / double(t.patch.size()), 100, 0.5);
    // Pixels near the centroid stay; changed ones are written to both pictures.
    for (PixelIndex p : t.patch) {
        const size_t i = size_t(p) * 4;
        // 257 scales 0..255 to 0..65535. The 8-bit value is rounded to the nearest level, so the
        // two may differ by half a level, 128.5, plus rounding.
        if (deep[i] != 7) { EXPECT_LE(std::abs(int(deep[i]) - 257 * int(t.into[i])), 129); }
        EXPECT_EQ(deep[i + 3], 7);
    }
    EXPECT_TRUE(log.has("cloneplane (membrane): 1 of 1 patches re-sloped to the film, "));
}

TEST(PlaneMatch, PatchesItLeavesAlone) {
    struct Case {
        const char* name;
        int w, h;
        double slope;
    };
    const std::vector<Case> cases = {
        {"11 pixels", 11, 1, 1.0},
        {"1501 pixels", 79, 19, 0.2},  // 1501 = 79 x 19: over the limit
        {"a slope difference of 0.2 a pixel", 20, 10, 0.2},
        {"a one-pixel row", 40, 1, 1.0},
    };
    for (const Case& c : cases) {
        Tilted t = tilted(c.w, c.h, c.slope);
        // The film is flat here, so the patch's own slope is the whole difference from its
        // surroundings.
        const std::vector<uint8_t> before = t.into;
        match(t);
        EXPECT_EQ(t.into, before) << c.name;
    }
    // Switched off.
    Inpainter::CloneParams off = Inpainter::cloneParams();
    // The patch is 20 x 10 at slope 1.0, the shape and tilt the first test sees corrected, so only
    // the switch can hold it back.
    off.planeMatch = false;
    Tilted t = tilted(20, 10, 1.0);
    const std::vector<uint8_t> before = t.into;
    match(t, {}, off);
    EXPECT_EQ(t.into, before);
}

TEST(PlaneMatch, TracePoint) {
    struct Case {
        const char* value;
        bool traced;
    };
    // Empty and non-numeric fields are skipped, and exactly two numbers must remain. "5,5" parses
    // but lies outside the patch, which covers x 30..49 and y 30..39.
    for (const Case& c : std::vector<Case>{{"35,32", true}, {",35,,32,", true}, {"35,x,32", true},
                                          {"35", false}, {"35,32,1", false}, {"5,5", false}}) {
        LogCapture log;
        ScopedEnv at("QUENBY_CLONE_PLANE_AT", c.value);
        Tilted t = tilted(20, 10, 1.0);
        match(t);
        EXPECT_EQ(log.has("cloneplane (membrane) trace: patch 200 px box 30,30-49,39"), c.traced) << c.value;
        EXPECT_EQ(log.has("cloneplane trace: slope diff "), c.traced) << c.value;
    }
}

TEST(PlaneMatch, ManyPatchesGiveWhatTheyGiveOneAfterAnother) {
    // Tilted patches apart and overlapping (as skirts may), one listed twice: matched together
    // they must leave what matching them one at a time, in list order, leaves.
    Picture film = noisy(240, 120, 100, 0.5);
    BoolMask mask = emptyMask(film);
    std::vector<uint8_t> into = film.rgba;
    struct Rect {
        int x0, y0, w, h;
        double slope;
    };
    // The first two overlap in x 30..39, y 24..29, and the third is repeated as the fourth, so for
    // these the order of matching can matter.
    const std::vector<Rect> rects = {{20, 20, 20, 10, 1.0}, {30, 24, 20, 8, -0.8}, {100, 30, 15, 12, 0.9},
                                     {100, 30, 15, 12, 0.9}, {160, 70, 30, 6, -1.2}, {20, 80, 12, 12, 0.7}};
    std::vector<PixelList> patches;
    for (const Rect& r : rects) {
        addRect(mask, film.width, r.x0, r.y0, r.w, r.h);
        PixelList patch;
        for (int y = r.y0; y < r.y0 + r.h; ++y)
            for (int x = r.x0; x < r.x0 + r.w; ++x) {
                const size_t i = size_t(y * film.width + x);
                patch.push_back(PixelIndex(i));
                const auto v = uint8_t(std::lround(100 + r.slope * (x - (r.x0 + (r.w - 1) / 2.0))));
                // Where patches overlap, the later one's ramp replaces the earlier one's.
                into[4 * i] = into[4 * i + 1] = into[4 * i + 2] = v;
            }
        patches.push_back(std::move(patch));
    }
    const Inpainter::CloneParams params = Inpainter::cloneParams();
    // Matching writes in place, so each way of running it needs its own copy of the same start.
    std::vector<uint8_t> together = into, alone = into;
    std::vector<uint16_t> together16(into.size(), 7), alone16(into.size(), 7);
    Inpainter::planeMatchCloned({together, together16, film.rgba, film.width, film.height, mask}, patches, "skirt",
                                params);
    // `alone` carries over from call to call, so a later patch sees what earlier ones left. The
    // film and the complete mask stay the same throughout.
    for (const PixelList& patch : patches)
        Inpainter::planeMatchCloned({alone, alone16, film.rgba, film.width, film.height, mask}, {patch}, "skirt",
                                    params);
    // Without this, two runs that changed nothing would also compare equal.
    EXPECT_NE(alone, into);
    EXPECT_EQ(together, alone);
    EXPECT_EQ(together16, alone16);
}

namespace {

// Resets the switches' once-only state on both sides of each test, so none inherits it from an
// earlier test or leaves it to a later one.
class ChromaLocalise : public ::testing::Test {
protected:
    void SetUp() override { Switches::resetOnceForTesting(); }
    void TearDown() override { Switches::resetOnceForTesting(); }
};

// Film of one colour (R - G = 20, B - G = -10) around a 3 x 3 grey fill.
struct Tinted {
    Picture film = picture(40, 40, [](int, int) { return 0; });
    BoolMask mask;
    PixelList comp;
    std::vector<uint8_t> into;
    Tinted(uint8_t r, uint8_t g, uint8_t b) {
        for (size_t i = 0; i < film.rgba.size(); i += 4) {
            film.rgba[i] = 120;
            film.rgba[i + 1] = 100;
            film.rgba[i + 2] = 90;
        }
        mask = emptyMask(film);
        addRect(mask, film.width, 18, 18, 3, 3);
        // Copied once the film has its colour, so `into` differs from it only inside the 3 x 3
        // fill.
        into = film.rgba;
        for (int y = 18; y < 21; ++y)
            for (int x = 18; x < 21; ++x) {
                const size_t i = size_t(y * film.width + x);
                comp.push_back(PixelIndex(i));
                into[4 * i] = r;
                into[4 * i + 1] = g;
                into[4 * i + 2] = b;
            }
    }
    // Returns how many pixels were recoloured: 9 when the whole fill changes, 0 when it is left
    // alone.
    int64_t run(const Inpainter::PixelSet& excluded = {}, std::span<uint16_t> out16 = {},
                const Inpainter::CloneParams& params = Inpainter::cloneParams()) {
        return Inpainter::localizeChroma(comp, {into, out16, film.rgba, film.width, film.height, mask}, excluded, params);
    }
};

}  // namespace

TEST_F(ChromaLocalise, AGreyFillTakesTheFilmsColourAndKeepsItsLuma) {
    Tinted t(100, 100, 100);
    std::vector<uint16_t> deep(t.into.size(), 0);
    EXPECT_EQ(t.run({}, deep), 9);
    // `comp` is in raster order, so entry 4 is the centre of the fill, (19, 19).
    const size_t i = size_t(t.comp[4]) * 4;
    // G' = 100 - 0.299 x 20 + 0.114 x 10 = 95.16.
    EXPECT_EQ(t.into[i], 115);
    // Red and blue follow from G' by the film's differences: 95.16 + 20 = 115.16 and 95.16 - 10 =
    // 85.16. Weighted 0.299, 0.587 and 0.114, the three still give a luma of 100.
    EXPECT_EQ(t.into[i + 1], 95);
    EXPECT_EQ(t.into[i + 2], 85);
    // The 16-bit value comes from the unrounded colour; scaling the stored 115 would give 29555.
    EXPECT_EQ(deep[i], 29596);  // 115.16 x 257, rounded
    EXPECT_EQ(deep[i + 3], 0);
}

TEST_F(ChromaLocalise, WhatItLeavesAlone) {
    // Off by exactly the limit (R - G = 24 against 20): unchanged; by more: recoloured.
    EXPECT_EQ(Tinted(124, 100, 90).run(), 0);
    // B - G is -10 as in the film, so R - G alone decides: 25 against 20 is 5 off, one past the
    // limit of 4.
    EXPECT_EQ(Tinted(125, 100, 90).run(), 9);
    // Without film near it (every pixel within 8 px excluded) nothing changes.
    Tinted t(100, 100, 100);
    // Excludes the whole picture, which leaves no film to take a colour from. The same grey fill
    // is recoloured in full in the test above.
    Inpainter::PixelSet all;
    for (size_t p = 0; p < t.mask.size(); ++p) all.push_back(PixelIndex(p));
    EXPECT_EQ(t.run(all), 0);
    // Switched off by a limit of 0 or less.
    Inpainter::CloneParams off = Inpainter::cloneParams();
    off.chromaLimit = -1;
    EXPECT_EQ(Tinted(100, 100, 100).run({}, {}, off), 0);
}
