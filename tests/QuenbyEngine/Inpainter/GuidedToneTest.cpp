// Guided tone: the low-frequency luma of a repair pulled toward the film around it.

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;
using TestSupport::ScopedEnv;

// Exercises the guided-tone switch, the pass itself on noisy grey film, and Imaging::gaussBlur on
// tiny planes. The pass tests mark a hole, fill it with a flat level that is off the film's, and
// let Inpainter::guidedTone rewrite the picture in place. They then compare pixels with the film
// and look for the summary in the log, so the capture has to exist before the pass runs.
TEST(GuidedTone, TheSwitch) {
    TestSupport::TempDir dir;
    Defaults::useStandardFileForTesting(dir.path() / "defaults.json");
    EXPECT_FALSE(Inpainter::guidedToneEnabled());
    Defaults::standard().setBoolean("QUENBY_GUIDEDTONE", true);
    EXPECT_TRUE(Inpainter::guidedToneEnabled());
    {
        // The stored true is still there, so a variable holding the word "true" reads as off and
        // the store does not override it.
        ScopedEnv word("QUENBY_GUIDEDTONE", "true");
        EXPECT_FALSE(Inpainter::guidedToneEnabled());
    }
    // With the key gone, only the variable can turn the switch on.
    Defaults::standard().remove("QUENBY_GUIDEDTONE");
    ScopedEnv on("QUENBY_GUIDEDTONE", "1");
    EXPECT_TRUE(Inpainter::guidedToneEnabled());
    // A sigma that is not above 0 keeps its default.
    ScopedEnv zero("QUENBY_GT_SG", "0");
    EXPECT_EQ(Inpainter::levelParams().guidedToneSigma, 4.0f);
}

TEST(GuidedTone, AnOffsetRepairIsPulledToTheFilm) {
    const Picture film = noisy(80, 60, 100, 1);
    BoolMask hole = emptyMask(film);
    addRect(hole, 80, 28, 18, 24, 24);
    // The fill lies 6 levels above film of mean 100, so a mean below 103 means that over half the
    // offset has gone.
    Picture into = filled(film, hole, [](int, int) { return 106.0; });
    // Widened after the fill, so both depths enter the pass with the same offset.
    std::vector<uint16_t> into16 = wide(into);
    LogCapture log;
    Inpainter::guidedTone({into.rgba, into16, film.rgba, 80, 60, hole}, Inpainter::levelParams());
    // Only the low frequencies move: the middle of the repair comes back to the film, its rim
    // (where the blurred repair already meets the film) by less.
    const double m = meanWhere(into.rgba, 80, 60, [&](int x, int y) { return hole[size_t(y * 80 + x)] != 0; });
    EXPECT_LT(m, 103);
    EXPECT_NEAR(into.at(40, 30, 0), 100, 1.0);
    // Index 4 * (30 * 80 + 40) = 9760 is the red sample of pixel (40, 30); dividing by 257 brings
    // 65535 to 255.
    EXPECT_NEAR(into16[size_t(4 * (30 * 80 + 40))] / 257.0, into.at(40, 30, 0), 0.5);
    EXPECT_EQ(changedOutside(into.rgba, film.rgba, hole), 0);
    // The hole is 24 x 24 = 576 px in one piece.
    EXPECT_TRUE(log.has("guidedtone: 1 components, 576 px re-toned in "));
    EXPECT_TRUE(log.has(" ms (sg 4.0, sd 14.0, lp 3.0)"));
}

TEST(GuidedTone, SmallMarksNoHolesAndKnobs) {
    const Picture film = noisy(60, 40, 100, 1);
    // These two sizes straddle the smallest mark that is re-toned: 11 px stay at 110, 12 px are
    // changed.
    for (int n : {11, 12}) {
        BoolMask hole = emptyMask(film);
        // The run starts at column 20 of row 20, so the probed pixel (25, 20) lies inside it for
        // both lengths.
        for (int k = 0; k < n; ++k) hole[size_t(20 * 60 + 20 + k)] = 1;
        Picture into = filled(film, hole, [](int, int) { return 110.0; });
        LogCapture log;
        Inpainter::guidedTone({into.rgba, {}, film.rgba, 60, 40, hole}, Inpainter::levelParams());
        EXPECT_EQ(into.at(25, 20, 0) == 110, n == 11) << n;
    }
    Inpainter::LevelParams wide;
    wide.guidedDistSigma = 2.5f;
    Picture into = film;
    LogCapture log;
    // An empty mask still writes the summary line, which shows the knobs in use, here with 2.5 in
    // place of 14.0.
    Inpainter::guidedTone({into.rgba, {}, film.rgba, 60, 40, emptyMask(film)}, wide);
    EXPECT_TRUE(log.has("guidedtone: 0 components, 0 px re-toned in "));
    EXPECT_TRUE(log.has("(sg 4.0, sd 2.5, lp 3.0)"));
}

TEST(GaussBlur, KernelAndMirroredEdges) {
    const FloatPlane ramp = {1, 5, 2, 8, 3, 9};
    EXPECT_EQ(Imaging::gaussBlur(ramp, 3, 2, 0.1f), ramp);  // radius 0
    const FloatPlane constant(7 * 4, 3.0f);
    // A constant plane stays constant only if the weights sum to one, at the borders too.
    for (float v : Imaging::gaussBlur(constant, 7, 4, 1.5f)) EXPECT_NEAR(v, 3.0f, 1e-5);
    // A one-pixel-wide plane: every horizontal offset mirrors onto the one column.
    const FloatPlane column = {1, 4, 9, 16, 25};
    // Three equal columns are unchanged by horizontal blur, so the middle one shows the vertical
    // blur alone, which the single column must match.
    FloatPlane three;
    for (float v : column) three.insert(three.end(), {v, v, v});
    const FloatPlane a = Imaging::gaussBlur(column, 1, 5, 1.0f), b = Imaging::gaussBlur(three, 3, 5, 1.0f);
    for (size_t y = 0; y < 5; ++y) EXPECT_NEAR(a[y], b[3 * y + 1], 1e-5);
}
