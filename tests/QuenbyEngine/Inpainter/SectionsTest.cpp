// Long marks healed in sections along their length.

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;

namespace {

class Sections : public ::testing::Test {};

// Sections of 100 px, without the boundary bleed (sections keep their pixel counts).
Inpainter::Options sectioned() {
    Inpainter::Options o;
    // Both permissions are needed: with this one off, allowSegments alone cuts nothing, as the
    // last test shows.
    o.allowPrepass = true;
    o.allowSegments = true;
    o.params = sharedParams([](auto& t) {
        // The counts expected below follow from this length and from strokes of 301 px; changing
        // either changes them all.
        t.routing.segmentLength = 100;
        t.routing.bleed = false;
    });
    return o;
}

}  // namespace

TEST_F(Sections, AStrokeOf301PixelsIsCutIntoThreeSections) {
    LogCapture log;
    Picture p = noisy(360, 40, 100, 3);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 20, 20, 301, 1);
    // The dust is painted into p itself, so the check at the end compares with the flat film level
    // of 100, not with p's own pixels.
    paintDust(p, mask);
    std::vector<double> seen;
    Inpainter::Options o = sectioned();
    o.progress = [&](double f) { seen.push_back(f); };
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o));
    ASSERT_TRUE(result);
    EXPECT_TRUE(log.has("segments: 3 sections of 100 px, 4 fills"));
    // Sections overlap (0-99, 75-174, 150-300): 100 + 100 + 151 pixels filled.
    EXPECT_EQ(result->stats.maskedPixels, 351);
    // Only long strokes: no rest call, so progress ends at 3 of 4.
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.back(), 0.75);
    EXPECT_LE(worstError(result->rgba, p, mask, [](int, int) { return 100.0; }), 12);
}

// The block's 196 px would be nearly two section lengths by area, so this shows that length along
// the mark decides the cut.
TEST_F(Sections, DustIsHealedFirstAndCompactBlobsAreNotCut) {
    Picture p = noisy(360, 80, 100, 3);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 20, 20, 301, 1);
    addRect(mask, p.width, 20, 60, 14, 14);  // 196 px but only 26 steps long
    addDisc(mask, p.width, p.height, 300, 60, 3);
    LogCapture log;
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(sectioned()));
    ASSERT_TRUE(result);
    // The same line as for the stroke alone: the block and the disc share the one rest fill, 1 + 3
    // = 4.
    EXPECT_TRUE(log.has("segments: 3 sections of 100 px, 4 fills"));
    EXPECT_EQ(result->stats.marks, 2 + 3);  // the rest call's two marks, then one per section
}

TEST_F(Sections, CancelBetweenSectionsAnswersNothing) {
    Picture p = noisy(360, 40, 100, 3);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 20, 20, 301, 1);
    int polls = 0;
    Inpainter::Options o = sectioned();
    // The first two polls answer true, the third and later ones false, so the stop comes after the
    // call has started.
    o.shouldContinue = [&] { return ++polls < 3; };
    // A stopped call gives an empty result, not a partly healed picture.
    EXPECT_FALSE(Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o)));
}

TEST_F(Sections, NoSectionsWithoutThePrepassPermission) {
    LogCapture log;
    Picture p = noisy(360, 40, 100, 3);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 20, 20, 301, 1);
    Inpainter::Options o = sectioned();
    o.allowPrepass = false;
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o));
    ASSERT_TRUE(result);
    EXPECT_FALSE(log.has("segments: "));
    // Each pixel is counted once here; with sections the two overlaps of 25 px are filled twice,
    // 301 + 50 = 351.
    EXPECT_EQ(result->stats.maskedPixels, 301);
}
