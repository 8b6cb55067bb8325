// The 2x prepass: which marks qualify, where crops sit, the write-back (with its edge fix) and
// cancellation.

#include <gtest/gtest.h>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;

namespace {

// Holds the buffers the prepass wrote into, next to what it returned, so a test can compare them
// with its own untouched copies.
struct PrepassRun {
    Picture picture;
    BoolMask mask;
    std::vector<uint16_t> deep;
    Inpainter::Small2x result;
};

// Picture and mask are taken by value, so the caller's originals keep the state before the run.
// Without `params` the run uses the tuned fixture's set, and without `withDeep` the 16-bit buffer
// stays empty.
PrepassRun prepass(Picture p, BoolMask mask, bool handStroke, const ShouldContinue& go = {}, bool withDeep = false,
                   std::shared_ptr<const Inpainter::InpaintParams> params = nullptr) {
    PrepassRun run{std::move(p), std::move(mask), {}, {}};
    if (withDeep) {
        run.deep.resize(run.picture.rgba.size());
        // The extra 100 keeps these samples off the exact multiples of 257, so one that was never
        // rewritten can be told apart: 90 gives 23230 here, against 23130 when derived from the
        // 8-bit value. A sample of 255 would wrap to 99.
        for (size_t i = 0; i < run.deep.size(); ++i) run.deep[i] = uint16_t(run.picture.rgba[i] * 257 + 100);
    }
    run.result = Inpainter::small2xPrepass(run.picture.rgba, run.deep, run.mask, run.picture.width, run.picture.height,
                                           {std::make_shared<FakeModel>(), 0, handStroke, std::nullopt}, go,
                                           params ? std::move(params) : tuned().params);
    return run;
}

}  // namespace

TEST(Small2xPrepass, RepairsEveryPixelOfTheMarkUpToItsBottomRightEdge) {
    // A mark whose bottom and right rows used to come back half unrepaired.
    for (const auto& [x0, y0] : std::vector<std::pair<int, int>>{{100, 90}, {0, 0}, {250, 230}}) {
        Picture p = flat(256, 240, 128);
        BoolMask mask = emptyMask(p);
        // The clamps keep the 6 x 6 mark inside the 256 x 240 picture. The three places are the
        // interior, the top left corner, and columns 250 to 255, which end on the picture's last
        // column.
        addRect(mask, p.width, std::min(x0, 250), std::min(y0, 234), 6, 6);
        paintDust(p, mask, 250);
        const BoolMask before = mask;
        PrepassRun run = prepass(p, mask, true);
        EXPECT_EQ(int64_t(run.result.repaired.size()), 36);
        EXPECT_LE(worstError(run.picture.rgba, run.picture, before, [](int, int) { return 128.0; }), 1.0)
            << x0 << "," << y0;
        // Repaired pixels must also leave the mask, since whatever is still marked counts as work
        // for the main pass.
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i]) {
                EXPECT_EQ(run.mask[i], 0);
            }
        }
    }
}

TEST(Small2xPrepass, WhichMarksAreCandidates) {
    struct Case {
        const char* name;
        std::function<void(BoolMask&, int)> draw;
        size_t repaired;
    };
    // These run as hand strokes, so flat film does not disqualify them and only size decides.
    // Extent is the last column minus the first: 49 columns give 48 and pass, 50 give 49 and fail.
    // The two 2 x 2 specks meet only at a corner; counted separately, each would have 4 px and
    // fall under the minimum of 8.
    const std::vector<Case> cases = {
        {"7 px is too small", [](BoolMask& m, int w) { addRect(m, w, 50, 50, 7, 1); }, 0},
        {"8 px is enough", [](BoolMask& m, int w) { addRect(m, w, 50, 50, 8, 1); }, 8},
        {"49 columns (extent 48) fit", [](BoolMask& m, int w) { addRect(m, w, 50, 50, 49, 1); }, 49},
        {"50 columns do not", [](BoolMask& m, int w) { addRect(m, w, 50, 50, 50, 1); }, 0},
        {"corner-touching specks are one mark",
         [](BoolMask& m, int w) {
             addRect(m, w, 50, 50, 2, 2);
             addRect(m, w, 52, 52, 2, 2);
         },
         8},
    };
    for (const auto& c : cases) {
        Picture p = flat(240, 240, 100);
        BoolMask mask = emptyMask(p);
        c.draw(mask, p.width);
        const PrepassRun run = prepass(p, mask, true);
        EXPECT_EQ(run.result.repaired.size(), c.repaired) << c.name;
    }
}

TEST(Small2xPrepass, DetectedMarksQualifyOnlyAcrossATonalEdge) {
    LogCapture log;
    Picture p = picture(240, 240, [](int x, int) { return x < 120 ? 40 : 200; });
    BoolMask mask = emptyMask(p);
    // Columns 116 to 123 put four columns on each side of the step at 120. The second mark has the
    // same 64 px, so only the tones around it can explain why it is refused.
    addRect(mask, p.width, 116, 60, 8, 8);  // across the edge
    addRect(mask, p.width, 30, 150, 8, 8);  // on flat film
    const PrepassRun run = prepass(p, mask, false);
    EXPECT_EQ(run.result.repaired.size(), 64u);
    EXPECT_TRUE(log.has("small2x: refused 64 px at 30,150\u2014ring not two-level"));
    EXPECT_TRUE(log.has("small2x: 0 hand comps qualify for 2x, 1 on an edge"));
    EXPECT_TRUE(log.has("small2x: solved 1 crops in "));
}

TEST(Small2xPrepass, SixteenBitValuesComeFromTheEightBitAverage) {
    Picture p = flat(240, 240, 90);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 100, 100, 4, 4);
    paintDust(p, mask);
    const PrepassRun run = prepass(p, mask, true, {}, true);
    ASSERT_EQ(run.result.repaired.size(), 16u);
    // Equality is exact because the 16-bit value is made from the final 8-bit one, not averaged
    // separately. A sample left at its starting offset of 100 would fail. Alpha is not compared.
    for (PixelIndex q : run.result.repaired)
        for (size_t ch = 0; ch < 3; ++ch)
            EXPECT_EQ(run.deep[size_t(q) * 4 + ch], run.picture.rgba[size_t(q) * 4 + ch] * 257) << q;
}

TEST(Small2xPrepass, CancellationWritesNothingAndIsNotReportedAsSolved) {
    Picture p = flat(240, 240, 100);
    BoolMask mask = emptyMask(p);
    // The marks start 35 columns apart with 30 clear columns between them, and each gets a crop of
    // its own, hence the "of 6 crops" in the log.
    for (int i = 0; i < 6; ++i) addRect(mask, p.width, 20 + 35 * i, 40, 5, 5);
    paintDust(p, mask);
    {
        // This capture has its own scope, so its "canceled after" line cannot satisfy the check on
        // the second run.
        LogCapture log;
        const PrepassRun run = prepass(p, mask, true, [] { return false; });
        EXPECT_TRUE(run.result.repaired.empty());
        EXPECT_EQ(run.mask, mask);
        EXPECT_EQ(run.picture.rgba, p.rgba);
        EXPECT_TRUE(log.has("small2x: canceled after 0 of 6 crops"));
    }
    // Stopped while the first wave runs: still nothing written, and no "solved".
    LogCapture log;
    // Atomic because the callback may be polled from several lanes at once. The first three polls
    // allow the work to go on and every later one stops it, so the cancellation comes after the
    // start. Even then no finished crop may reach the picture.
    std::atomic<int> polls{0};
    const PrepassRun run = prepass(p, mask, true, [&] { return polls++ < 3; });
    EXPECT_TRUE(run.result.repaired.empty());
    EXPECT_EQ(run.picture.rgba, p.rgba);
    EXPECT_FALSE(log.has("small2x: solved"));
    EXPECT_TRUE(log.has("small2x: canceled after "));
}

TEST(Small2xPrepass, NoLanesRunsOneCropAtATime) {
    auto oneLane = std::make_shared<Inpainter::InpaintParams>(Inpainter::resolvedParams());
    // Zero lanes must still mean progress: both marks of 25 px have to be repaired, which gives
    // the 50 below.
    oneLane->network.lanes = 0;
    Picture p = flat(240, 240, 100);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 60, 60, 5, 5);
    addRect(mask, p.width, 150, 150, 5, 5);
    paintDust(p, mask);
    const BoolMask before = mask;
    const PrepassRun run = prepass(p, mask, true, {}, false, oneLane);
    EXPECT_EQ(run.result.repaired.size(), 50u);
    EXPECT_LE(worstError(run.picture.rgba, run.picture, before, [](int, int) { return 100.0; }), 1.0);
}

TEST(Small2xPrepass, PicturesUnderTheCropSizeAreLeftToTheMainPass) {
    // The height of 240 is enough in the other tests, so the width of 200 is what rules the
    // picture out. The 25 px mark would qualify by size, and it must stay in the mask for the main
    // pass to find.
    Picture p = flat(200, 240, 100);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 60, 60, 5, 5);
    const PrepassRun run = prepass(p, mask, true);
    EXPECT_TRUE(run.result.repaired.empty());
    EXPECT_EQ(run.mask, mask);
}

TEST(Small2xPrepass, RunsInsideTheCoreForHandStrokesWithAModel) {
    LogCapture log;
    Picture p = flat(240, 240, 120);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 80, 80, 6, 6);
    paintDust(p, mask);
    Inpainter::Options o;
    // The model, the permission for the prepass and the hand stroke flag are all set here, so the
    // full pipeline takes the 2x route on flat film.
    o.lama = std::make_shared<FakeModel>();
    o.allowPrepass = true;
    o.handStroke = true;
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o));
    ASSERT_TRUE(result);
    EXPECT_TRUE(log.has("small2x: 36 px in magnified crops repaired at 2x before the main pass"));
    // The prepass took all 36 px of the 6 x 6 mark, so the main pass must notice the empty
    // remainder and still return a valid result.
    EXPECT_TRUE(log.has("inpaint: nothing left for the main pass (36 px marked)"));
    EXPECT_LE(worstError(result->rgba, p, mask, [](int, int) { return 120.0; }), 1.0);
}
