// Mask refinement: marks cut to their cores or kept whole, broken hairs joined, cancellation,
// refusals and the same mask on one thread or many.

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"

using namespace InpaintFixtures;
using namespace RefineFixtures;

namespace {

BoolMask refine(const Picture& p, const BoolMask& mask, bool bridge = false, const ShouldContinue& go = {},
                const Inpainter::RefineParams& params = Inpainter::refineParams()) {
    return Inpainter::refineMask(mask, p.rgba, p.width, p.height, {2.5f, 2, bridge}, params, go);
}

// The switches' refinement with `change` applied.
template <class Change>
Inpainter::RefineParams refining(Change change) {
    Inpainter::RefineParams params = Inpainter::refineParams();
    change(params);
    return params;
}

// A dark hair 3 px wide across flat film, fainter where the detector missed it (x 100..120), and
// the detector's generous marks around the two pieces it found.
struct BrokenHair {
    Picture picture = flat(240, 100, 128);
    BoolMask mask = emptyMask(picture);
    BrokenHair() {
        paintRect(picture, 20, 50, 200, 3, 68);
        paintRect(picture, 100, 50, 21, 3, 113);
        addRect(mask, 240, 20, 47, 80, 9);
        addRect(mask, 240, 121, 47, 99, 9);
    }
};

// Film with grain and a mix of marks: specks, a blob with a dark core in a halo, broken hairs,
// a faint smudge and a large mark, some touching the picture's edge.
struct Scene {
    Picture picture = noisy(320, 240, 140, 3, 11);
    BoolMask mask = emptyMask(picture);
    Scene() {
        for (int k = 0; k < 12; ++k) {
            const int cx = 15 + (k * 53) % 290, cy = 12 + (k * 37) % 215;
            addDisc(mask, 320, 240, cx, cy, 2 + k % 3);
        }
        addDisc(mask, 320, 240, 80, 120, 14);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if ((x - 80) * (x - 80) + (y - 120) * (y - 120) <= 25) paintRect(picture, x, y, 1, 1, 40);
        paintRect(picture, 150, 60, 150, 3, 90);
        addRect(mask, 320, 150, 57, 60, 9);
        addRect(mask, 320, 230, 57, 70, 9);
        paintRect(picture, 140, 100, 160, 2, 200);  // a bright hair whose thin marks are joined
        addRect(mask, 320, 140, 98, 60, 6);
        addRect(mask, 320, 225, 98, 75, 6);
        addRect(mask, 320, 0, 190, 90, 50);  // a large, mostly clean mark on the left edge
        paintRect(picture, 20, 200, 30, 20, 110);
        addRect(mask, 320, 200, 150, 40, 30);  // a faint smudge
        paintRect(picture, 210, 160, 20, 10, 150);
    }
};

// Two long marks on a larger film, each with a box of dozens of 96 px cells and a ring of more
// film samples than one thread takes: three dark hairs side by side, dense enough to stay whole,
// and a single hair that is cut to its core.
struct LongMarks {
    Picture picture = noisy(760, 700, 150, 3, 5);
    BoolMask mask = emptyMask(picture);
    LongMarks() {
        for (int y = 10; y < 690; ++y) {
            const int x = 10 + (y - 10) * 300 / 680;
            for (int k = 0; k < 3; ++k) paintRect(picture, x + 8 * k, y, 4, 1, 60);
            addRect(mask, 760, x - 6, y, 36, 1);
            const int x2 = 420 + (y - 10) * 300 / 680;
            paintRect(picture, x2, y, 4, 1, 60);
            addRect(mask, 760, x2 - 8, y, 20, 1);
        }
    }
    // The refined mask's pixels of the mark about the first or the second hair.
    int64_t keptOf(const BoolMask& refined, bool second) const {
        int64_t kept = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = second ? 400 : 0; x < (second ? picture.width : 400); ++x)
                kept += refined[size_t(y * picture.width + x)] != 0;
        return kept;
    }
};

}  // namespace

TEST(RefineMask, RefusesBadSizesAndAnswersTheMaskUnchanged) {
    const Picture p = flat(20, 10, 100);
    BoolMask mask = emptyMask(p);
    mask[5] = 1;
    LogCapture log;
    EXPECT_EQ(Inpainter::refineMask(mask, p.rgba, 0, 10, 2.5f, 2, false), mask);
    EXPECT_TRUE(log.has("refineMask: REFUSED\u2014mask 200, rgba 800 for 0x10"));
    const BoolMask shortMask(199, 1);
    EXPECT_EQ(Inpainter::refineMask(shortMask, p.rgba, 20, 10, 2.5f, 2, false), shortMask);
    EXPECT_EQ(Inpainter::refineMask(mask, std::span(p.rgba).first(799), 20, 10, 2.5f, 2, false), mask);
    EXPECT_EQ(Inpainter::refineMask(mask, p.rgba, 20, 10, 2.5f, -1, false), mask);
    EXPECT_TRUE(log.has("refineMask: REFUSED\u2014margin -1"));

    // Only width x height entries are read; the result has exactly that many.
    BoolMask longer(205, 0);
    const BoolMask refined = Inpainter::refineMask(longer, p.rgba, 20, 10, 2.5f, 2, false);
    EXPECT_EQ(refined, BoolMask(200, 0));
}

TEST(RefineMask, SmallAndThinMarksComeBackWhole) {
    // Clean film under every mark: a cut would leave nothing, so only the shortcuts keep them.
    const Picture p = flat(260, 80, 120);
    struct Case {
        const char* what;
        int x, y, w, h;
    };
    const Case cases[] = {
        {"59 px", 10, 10, 59, 1},
        {"longer side 24 px", 10, 20, 24, 20},
        {"200 x 3 line", 30, 60, 200, 3},
    };
    for (const Case& c : cases) {
        BoolMask mask = emptyMask(p);
        addRect(mask, p.width, c.x, c.y, c.w, c.h);
        EXPECT_EQ(refine(p, mask), mask) << c.what;
    }
    // The line goes through refinement without the shortcut (and is kept whole by the floor).
    BoolMask line = emptyMask(p);
    addRect(line, p.width, 30, 60, 200, 3);
    {
        LogCapture log;
        EXPECT_EQ(refine(p, line, false, {}, refining([](auto& r) { r.trace = true; })), line);
        EXPECT_FALSE(log.has("refine: comp 600 px"));
    }
    LogCapture log;
    EXPECT_EQ(refine(p, line, false, {}, refining([](auto& r) {
                  r.trace = true;
                  r.thin = false;
              })),
              line);
    EXPECT_TRUE(log.has("refine: comp 600 px box 30,60-229,62 bar 1.2 kept dev=0 +level=0 = 0"));
    EXPECT_TRUE(log.has("refine: comp 600 px KEPT WHOLE\u2014only 0 px survived, under the 12 px floor"));
}

TEST(RefineMask, AHairIsCutToItsCoreAndItsPiecesAreJoined) {
    const BrokenHair hair;
    LogCapture log;
    const BoolMask out = refine(hair.picture, hair.mask);
    // The hair rows and the 2 px margin stay, all the way through the gap; the rest goes.
    EXPECT_EQ(countIn(out, 240, 20, 48, 200, 7), 200 * 7);
    EXPECT_EQ(countIn(out, 240, 0, 47, 240, 1), 0);
    EXPECT_EQ(countIn(out, 240, 0, 55, 240, 1), 0);
    EXPECT_EQ(count(out), 200 * 7);
    EXPECT_TRUE(log.has("refinejoin: 1 gap(s) between collinear thin marks filled, 147 px"));

    // The brush links islands instead and never joins separate marks.
    const BoolMask brushed = refine(hair.picture, hair.mask, true);
    EXPECT_EQ(countIn(brushed, 240, 100, 47, 21, 9), 0);
    EXPECT_EQ(count(brushed), (80 + 99) * 7);
    EXPECT_EQ(count(refine(hair.picture, hair.mask, false, {}, refining([](auto& r) { r.join = false; }))),
              (80 + 99) * 7);
}

TEST(RefineMask, TwoDustSpecksAreNotJoined) {
    Picture p = flat(100, 60, 150);
    BoolMask mask = emptyMask(p);
    addDisc(mask, 100, 60, 40, 30, 3);
    addDisc(mask, 100, 60, 52, 30, 3);
    paintDust(p, mask, 60);
    LogCapture log;
    EXPECT_EQ(refine(p, mask), mask);
    EXPECT_FALSE(log.has("refinejoin"));
}

TEST(RefineMask, AFlatDiscStaysWholeAsABlob) {
    const CoreInDisc disc(80, 160, 12, 120, 12);
    LogCapture log;
    EXPECT_EQ(refine(disc.picture, disc.mark, false, {}, refining([](auto& r) { r.trace = true; })), disc.mark);
    EXPECT_TRUE(log.has("blob test \u2014 inscribed r 13, core r 13, extent 25, elongation 1.0 \u2192 KEPT WHOLE as a blob"));
}

// A dark blob at 75 % over window rows: the windows showing through it sit near the surround's
// (mostly dark) middle tone, so only the lattice of darkened gaps stands out; cut to that, the
// fill would keep the windows under the blob as dark as the blob.
TEST(RefineMask, ADarkVeilOverWindowRowsStaysWhole) {
    Picture p = picture(160, 160, [](int x, int y) { return (x % 14 < 8 && y % 14 < 8) ? 196.0 : 66.0; });
    BoolMask mask = emptyMask(p);
    addDisc(mask, 160, 160, 80, 80, 26);
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i])
            for (int c = 0; c < 3; ++c) p.rgba[4 * i + c] = uint8_t(0.25 * p.rgba[4 * i + c] + 0.75 * 10);
    LogCapture log;
    EXPECT_EQ(refine(p, mask, false, {}, refining([](auto& r) { r.trace = true; })), mask);
    EXPECT_TRUE(log.has("veil test"));
}

TEST(RefineMask, CancelledItAnswersTheInputMask) {
    const BrokenHair hair;
    int polls = 0;
    const BoolMask out = refine(hair.picture, hair.mask, false, [&] { return ++polls > 1; });
    EXPECT_EQ(out, hair.mask);
    EXPECT_EQ(polls, 1);
    // Every 16th mark and every mark over 4096 px is polled.
    Picture p = flat(200, 200, 100);
    BoolMask many = emptyMask(p);
    for (int k = 0; k < 40; ++k) many[size_t((k / 10) * 4 * 200 + (k % 10) * 4)] = 1;
    addRect(many, 200, 0, 100, 100, 50);
    polls = 0;
    refine(p, many, false, [&] { return ++polls > 0; });
    EXPECT_EQ(polls, 3 + 1);
}

TEST(RefineMask, SameMaskOnOneThreadOrManyAndWithTheWholeBackground) {
    const Scene scene;
    const BoolMask many = refine(scene.picture, scene.mask);
    EXPECT_NE(many, scene.mask);  // the scene does get refined
    BoolMask one;
    {
        Dispatch::ParallelismLimit limit(1);
        one = refine(scene.picture, scene.mask);
    }
    EXPECT_EQ(one, many);
    {
        // The joins see the same marks as a labelling of the whole refined mask would give them.
        BoolMask joinedAfter = refine(scene.picture, scene.mask, false, {}, refining([](auto& r) { r.join = false; }));
        EXPECT_GT(Inpainter::joinCollinearFragments(joinedAfter, scene.picture.rgba, 320, 240).pairs, 0);
        EXPECT_EQ(joinedAfter, many);
    }
    const auto full = refining([](auto& r) { r.fullBackground = true; });
    EXPECT_EQ(refine(scene.picture, scene.mask, false, {}, full), many);
    // The brushed form too, with its bridges.
    const BoolMask bridgedMany = refine(scene.picture, scene.mask, true, {}, full);
    Dispatch::ParallelismLimit limit(1);
    EXPECT_EQ(refine(scene.picture, scene.mask, true, {}, full), bridgedMany);
}

TEST(IslandBridges, IslandsOfOneMarkAreLinkedThroughItsOwnPixels) {
    // A vertical mark 5 px wide with two islands of core, and a foreign pixel beside the path.
    const int w = 30, h = 60;
    PixelList comp;
    for (int y = 5; y < 55; ++y)
        for (int x = 10; x < 15; ++x) comp.push_back(y * w + x);
    BoolMask core(size_t(w * h), 0);
    for (int y = 8; y < 12; ++y) core[size_t(y * w + 12)] = 1;
    for (int y = 40; y < 44; ++y) core[size_t(y * w + 12)] = 1;
    BoolMask bridged = core;
    const int64_t added = Inpainter::bridgeIslands(bridged, comp, w, h);
    EXPECT_GT(added, 0);
    for (int y = 8; y < 44; ++y) EXPECT_TRUE(bridged[size_t(y * w + 12)]) << y;
    int64_t outside = 0;
    for (int i = 0; i < w * h; ++i)
        if (bridged[size_t(i)] && !std::binary_search(comp.begin(), comp.end(), i)) ++outside;
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(count(bridged), int64_t(8) + added);

    // One island (corner contact counts as one) changes nothing.
    BoolMask diagonal(size_t(w * h), 0);
    diagonal[size_t(10 * w + 11)] = diagonal[size_t(11 * w + 12)] = 1;
    BoolMask same = diagonal;
    EXPECT_EQ(Inpainter::bridgeIslands(same, comp, w, h), 0);
    EXPECT_EQ(same, diagonal);
}

TEST(FragmentJoins, OnlyCollinearThinPiecesWithTheLineAcrossTheGapAreJoined) {
    // Two segments 3 x 30 along y = 30, and the picture's dark line along them (or not).
    struct Case {
        const char* what;
        int gap;
        double turn;  // degrees the second segment turns about its first end
        bool lineInGap;
        int64_t pairs;
    };
    const Case cases[] = {
        {"gap 20", 20, 0, true, 1},
        {"gap 41", 41, 0, true, 0},
        {"turned 25 degrees", 20, 25, true, 0},
        {"flat film across the gap", 20, 0, false, 0},
    };
    for (const Case& c : cases) {
        const int w = 160, h = 80;
        Picture p = flat(w, h, 150);
        BoolMask mask = emptyMask(p);
        addRect(mask, w, 10, 29, 30, 3);
        const double t = c.turn * M_PI / 180, bx = 40 + c.gap;
        for (int k = 0; k < 30; ++k)
            for (int d = -1; d <= 1; ++d) {
                const int x = int(std::lround(bx + k * std::cos(t) - d * std::sin(t)));
                const int y = int(std::lround(30 + k * std::sin(t) + d * std::cos(t)));
                mask[size_t(y * w + x)] = 1;
            }
        paintDust(p, mask, 90);
        if (c.lineInGap) paintRect(p, 40, 29, c.gap, 3, 90);
        BoolMask joined = mask;
        const Inpainter::Joins joins = Inpainter::joinCollinearFragments(joined, p.rgba, w, h);
        EXPECT_EQ(joins.pairs, c.pairs) << c.what;
        if (c.pairs == 0) {
            EXPECT_EQ(joined, mask) << c.what;
            continue;
        }
        // The gap is painted as a band about 3 px wide (radius about 1.55).
        EXPECT_EQ(countIn(joined, w, 40, 29, 20, 3), 60) << c.what;
        EXPECT_EQ(countIn(joined, w, 40, 28, 20, 1) + countIn(joined, w, 40, 32, 20, 1), 0) << c.what;
        EXPECT_EQ(joins.pixels, count(joined) - count(mask)) << c.what;
    }

    // A piece of more than 3000 px is never joined; one of 3000 may be.
    for (int length : {1000, 1001}) {
        const int w = 2200, h = 20;
        Picture p = flat(w, h, 150);
        BoolMask mask = emptyMask(p);
        addRect(mask, w, 100, 9, length, 3);
        addRect(mask, w, 100 + length + 20, 9, 60, 3);
        paintDust(p, mask, 90);
        paintRect(p, 100 + length, 9, 20, 3, 90);
        EXPECT_EQ(Inpainter::joinCollinearFragments(mask, p.rgba, w, h).pairs, length == 1000 ? 1 : 0) << length;
    }
}

TEST(RefineMask, LongMarksTheSameOnOneThreadOrManyWithTheWholeBackgroundOrTraced) {
    const LongMarks marks;
    const BoolMask many = refine(marks.picture, marks.mask);
    EXPECT_EQ(marks.keptOf(many, false), marks.keptOf(marks.mask, false));  // dense: kept whole
    EXPECT_LT(marks.keptOf(many, true), marks.keptOf(marks.mask, true));  // cut to its core
    EXPECT_GT(marks.keptOf(many, true), 0);
    {
        Dispatch::ParallelismLimit limit(1);
        EXPECT_EQ(refine(marks.picture, marks.mask), many);
    }
    EXPECT_EQ(refine(marks.picture, marks.mask, false, {}, refining([](auto& r) { r.fullBackground = true; })), many);
    // Traced, every test runs for its log lines, on the dense mark too.
    EXPECT_EQ(refine(marks.picture, marks.mask, false, {}, refining([](auto& r) { r.trace = true; })), many);
}
