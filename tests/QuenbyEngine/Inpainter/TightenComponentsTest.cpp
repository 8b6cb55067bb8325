// Component tightening: film edges vetoed or released, halos shrunk to their cores, brushed
// strokes cut to their fibre or tonal core, and the core's use of it.

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using namespace RefineFixtures;

namespace {

struct Tighten {
    Inpainter::Holes holes;
    Inpainter::Tightened result;
    Tighten(const Picture& p, const BoolMask& mask, const BoolMask* brush = nullptr,
            const Inpainter::TightenParams& params = Inpainter::tightenParams())
        : holes(holesOf(mask, p.width)) {
        std::optional<std::span<const uint8_t>> brushMask;
        if (brush) brushMask = std::span<const uint8_t>(*brush);
        result = Inpainter::tightenComponents(p.rgba, p.width, p.height, mask, brushMask, holes, params);
    }
};

// The pixels of `within` no more than `steps` 4-neighbour steps (inside `within`) from `seed`.
BoolMask grownInside(const BoolMask& seed, const BoolMask& within, int width, int steps) {
    BoolMask out = seed;
    for (int s = 0; s < steps; ++s) {
        BoolMask next = out;
        for (size_t i = 0; i < out.size(); ++i) {
            if (!out[i]) continue;
            const int x = int(i) % width;
            const int64_t around[4] = {x > 0 ? int64_t(i) - 1 : -1, x < width - 1 ? int64_t(i) + 1 : -1,
                                       int64_t(i) - width, int64_t(i) + width};
            for (int64_t q : around)
                if (q >= 0 && q < int64_t(out.size()) && within[size_t(q)]) next[size_t(q)] = 1;
        }
        out = std::move(next);
    }
    return out;
}

// The tightening at halo level 1.
class Halo : public ::testing::Test {
protected:
    Halo() { halo_.haloLevel = 1; }
    Inpainter::TightenParams halo_ = Inpainter::tightenParams();
};

}  // namespace

TEST(Tighten, FilmEdgesAreVetoedButASpeckAtTheEdgeStays) {
    // The rim of the film (dark rebate above, film below) and a dust speck sitting on it.
    Picture p = picture(260, 60, [](int, int y) { return y < 29 ? 30 : y > 31 ? 200 : 120; });
    BoolMask mask = emptyMask(p);
    addRect(mask, 260, 30, 29, 200, 3);
    addDisc(mask, 260, 60, 245, 30, 3);
    LogCapture log;
    Tighten t(p, mask);
    ASSERT_TRUE(t.result.mask);
    EXPECT_EQ(countIn(*t.result.mask, 260, 30, 29, 200, 3), 0);
    EXPECT_EQ(count(*t.result.mask), 29);  // the speck
    EXPECT_EQ(t.holes.indices.size(), 29u);
    ASSERT_EQ(t.holes.boxes.size(), 1u);
    EXPECT_EQ(t.holes.boxes[0].x0, 242);
    EXPECT_TRUE(log.has("tighten: film-edge veto, 600 px at 30,29 left as they are"));
    EXPECT_FALSE(log.has("halo:"));  // halo tightening is off by default

    // Nothing dropped: no new mask, holes untouched.
    BoolMask speck = emptyMask(p);
    addDisc(speck, 260, 60, 245, 30, 3);
    Tighten kept(p, speck);
    EXPECT_FALSE(kept.result.mask);
    EXPECT_EQ(kept.holes.indices.size(), 29u);
}

TEST(Tighten, ALineInsideAFilmEdgeIsReleasedWithThreePixelsAround) {
    Picture p = picture(260, 60, [](int, int y) { return y < 25 ? 30 : y > 35 ? 200 : 120; });
    paintRect(p, 80, 30, 80, 1, 225);
    BoolMask mask = emptyMask(p);
    addRect(mask, 260, 30, 25, 200, 11);
    LogCapture log;
    Tighten t(p, mask);
    ASSERT_TRUE(t.result.mask);
    const BoolMask& out = *t.result.mask;
    // Every kept pixel lies within sqrt(10) of the released line; the line's neighbourhood stays.
    for (int y = 25; y < 36; ++y)
        for (int x = 30; x < 230; ++x) {
            if (!out[size_t(y * 260 + x)]) continue;
            EXPECT_TRUE(y >= 27 && y <= 33 && x >= 77 && x <= 162) << x << "," << y;
        }
    EXPECT_EQ(countIn(out, 260, 80, 27, 80, 7), 80 * 7);
    EXPECT_TRUE(log.has("tighten: film-edge release, " + std::to_string(count(out)) +
                        " of 2200 px kept (the line and 3 px around it)"));
}

TEST_F(Halo, ABlobAroundADarkCoreShrinksToTheCore) {
    const CoreInDisc blob(80, 150, 4, 60, 10);
    halo_.haloDetail = true;
    LogCapture log;
    Tighten t(blob.picture, blob.mark, nullptr, halo_);
    ASSERT_TRUE(t.result.mask);
    EXPECT_EQ(*t.result.mask, grownInside(blob.core, blob.mark, 80, 3));
    EXPECT_TRUE(log.has("core 49 px (15%), extent 9"));
    EXPECT_TRUE(log.has("\u2192 SHRUNK to core"));
    EXPECT_TRUE(log.has("halo: level 1, 1 of 1 candidate detections shrunk (1 comps in this pass)"));
    EXPECT_EQ(t.holes.boxes.size(), 1u);
}

TEST_F(Halo, ACoreOfSixLoudPixelsIsACandidateButStays) {
    Picture p = flat(60, 60, 150);
    paintRect(p, 29, 29, 3, 2, 60);
    BoolMask mask = emptyMask(p);
    addDisc(mask, 60, 60, 30, 30, 6);
    LogCapture log;
    Tighten t(p, mask, nullptr, halo_);
    EXPECT_FALSE(t.result.mask);
    EXPECT_TRUE(log.has("halo: level 1, 0 of 1 candidate detections shrunk"));
}

TEST(Tighten, BrushedStrokesKeepTheirTonalCoreOrTheirFibre) {
    // A dark speck in a brushed disc: its tonal core grown by 3 stays. Without a brush it is left
    // alone (halo tightening is off).
    {
        const CoreInDisc speck(60, 150, 3, 70, 10);
        Tighten t(speck.picture, speck.mark, &speck.mark);
        ASSERT_TRUE(t.result.mask);
        EXPECT_EQ(*t.result.mask, grownInside(speck.core, speck.mark, 60, 3));
        EXPECT_TRUE(t.result.fibre.empty());
        EXPECT_FALSE(Tighten(speck.picture, speck.mark).result.mask);
    }
    // A brushed mark of 120 px is left as drawn; at 121 px it is tightened.
    for (int area : {120, 121}) {
        Picture p = flat(60, 60, 150);
        paintRect(p, 20, 20, 2, 2, 70);
        BoolMask stroke = emptyMask(p);
        addRect(stroke, 60, 16, 16, 12, 10);
        if (area == 121) stroke[size_t(16 * 60 + 28)] = 1;
        Tighten t(p, stroke, &stroke);
        EXPECT_EQ(t.result.mask.has_value(), area == 121) << area;
    }
    // A bright fibre inside a wide stroke: the fibre and a band along it stay, claimed for the
    // fibre fill.
    Picture p = noisy(120, 60, 100, 2, 9);
    paintRect(p, 20, 29, 80, 2, 170);
    BoolMask stroke = emptyMask(p);
    addRect(stroke, 120, 15, 10, 90, 40);
    Tighten t(p, stroke, &stroke);
    ASSERT_TRUE(t.result.mask);
    const BoolMask& out = *t.result.mask;
    EXPECT_EQ(countIn(out, 120, 20, 29, 80, 2), 160);
    EXPECT_EQ(countIn(out, 120, 15, 10, 90, 10) + countIn(out, 120, 15, 41, 90, 9), 0);
    ASSERT_FALSE(t.result.fibre.empty());
    for (PixelIndex q : t.result.fibre) EXPECT_TRUE(out[size_t(q)]);
    for (PixelIndex q : t.result.fibre)
        EXPECT_TRUE(std::binary_search(t.result.fibreExclusion.begin(), t.result.fibreExclusion.end(), q));
}

TEST(Tighten, GrowthNeverWrapsAcrossRowEnds) {
    // A brushed band the full width of the picture with a dark core at its left end: the core
    // grows by 3 on its own row ends only.
    Picture p = flat(30, 30, 150);
    paintRect(p, 0, 14, 3, 3, 60);
    BoolMask band = emptyMask(p);
    addRect(band, 30, 0, 10, 30, 10);
    Tighten t(p, band, &band);
    ASSERT_TRUE(t.result.mask);
    BoolMask core = emptyMask(p);
    addRect(core, 30, 0, 14, 3, 3);
    EXPECT_EQ(*t.result.mask, grownInside(core, band, 30, 3));
    EXPECT_EQ(countIn(*t.result.mask, 30, 25, 10, 5, 10), 0);
}

TEST_F(Halo, SameResultOnOneThreadOrMany) {
    Picture p = noisy(200, 160, 140, 3, 5);
    BoolMask mask = emptyMask(p), brush = emptyMask(p);
    for (int k = 0; k < 9; ++k) {
        const int cx = 20 + (k % 3) * 70, cy = 25 + (k / 3) * 50;
        BoolMask core = emptyMask(p);
        addDisc(core, 200, 160, cx, cy, 2 + k % 3);
        paintDust(p, core, uint8_t(40 + 20 * k));
        addDisc(mask, 200, 160, cx, cy, 8 + k % 4);
        if (k % 2) addDisc(brush, 200, 160, cx, cy, 12);
    }
    paintRect(p, 10, 150, 180, 2, 220);
    addRect(mask, 200, 8, 146, 185, 10);
    addRect(brush, 200, 8, 146, 185, 10);
    Tighten many(p, mask, &brush, halo_);
    Dispatch::ParallelismLimit limit(1);
    Tighten one(p, mask, &brush, halo_);
    ASSERT_TRUE(many.result.mask);
    EXPECT_EQ(*one.result.mask, *many.result.mask);
    EXPECT_EQ(one.result.fibre, many.result.fibre);
    EXPECT_EQ(one.holes.indices, many.holes.indices);
    EXPECT_EQ(one.holes.boxes, many.holes.boxes);
}

TEST(Tighten, TheCoreLeavesAVetoedFilmEdgeAsItIs) {
    const Picture p = picture(260, 60, [](int, int y) { return y < 29 ? 30 : y > 31 ? 200 : 120; });
    BoolMask mask = emptyMask(p);
    addRect(mask, 260, 30, 29, 200, 3);
    addDisc(mask, 260, 60, 130, 45, 3);
    const auto repaired = Inpainter::inpaint(p.rgba, std::nullopt, 260, 60, mask, tuned());
    ASSERT_TRUE(repaired);
    for (int x = 30; x < 230; ++x)
        for (int y = 29; y < 32; ++y)
            EXPECT_EQ(repaired->rgba[size_t((y * 260 + x) * 4)], 120) << x << "," << y;
    EXPECT_FALSE(fallback(repaired->stats, "component tightening"));
    EXPECT_EQ(repaired->stats.marks, 1);
}
