// The restore of detector-certain pixels, its keep level, and the dilation.

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"

using namespace InpaintFixtures;
using namespace RefineFixtures;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

namespace {

// A detected 6 x 6 mark with `certain` pixels at probability 1 (the rest 0.6), all cut away by
// refinement, on the given picture.
struct Restore {
    Picture picture;
    BoolMask detected;
    BoolMask refined;
    std::vector<float> prob;
    Restore(Picture p, int x0, int y0, int certain) : picture(std::move(p)) {
        detected = emptyMask(picture);
        addRect(detected, picture.width, x0, y0, 6, 6);
        refined = emptyMask(picture);
        prob.assign(detected.size(), 0.0f);
        int given = 0;
        for (size_t i = 0; i < detected.size(); ++i)
            if (detected[i]) prob[i] = given++ < certain ? 1.0f : 0.6f;
    }
    int64_t run(float keep = 0.99f) {
        return Inpainter::restoreSure(refined, detected, prob, keep, picture.rgba, picture.width, picture.height);
    }
};

class KeepSure : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::useStandardFileForTesting(dir_ / "defaults.json");
        Switches::resetOnceForTesting();
    }
    // Later tests in the same process see neither the key nor its first reading.
    void TearDown() override {
        Defaults::standard().remove("QUENBY_REFINE_KEEP_SURE");
        Switches::resetOnceForTesting();
    }
    TempDir dir_;
};

}  // namespace

TEST(SureRestore, CertainPixelsComeBackUnlessTheMarkIsOnATonalEdge) {
    {
        Restore r(noisy(60, 60, 120, 4), 20, 20, 8);
        EXPECT_EQ(r.run(), 8);
        EXPECT_EQ(count(r.refined), 8);
        EXPECT_EQ(r.run(), 0);  // already back
    }
    {
        Restore r(noisy(60, 60, 120, 4), 20, 20, 7);  // seven certain pixels are not enough
        EXPECT_EQ(r.run(), 0);
    }
    {
        // A black and white border under the mark: left as refined, and said so.
        Restore r(picture(60, 60, [](int x, int) { return x < 23 ? 10 : 245; }), 20, 20, 36);
        LogCapture log;
        EXPECT_EQ(r.run(), 0);
        EXPECT_TRUE(log.has("refine: 1 certain mark(s) on a tonal edge left as refined"));
    }
    {
        // At most 40 unmasked pixels around the box: restored without the edge test.
        Restore r(picture(8, 8, [](int x, int) { return x < 4 ? 10 : 245; }), 1, 1, 36);
        for (int i = 0; i < 64; ++i) r.refined[size_t(i)] = !r.detected[size_t(i)];
        EXPECT_EQ(r.run(), 36);
    }
    // Sizes other than width x height change nothing.
    Restore r(noisy(60, 60, 120, 4), 20, 20, 8);
    r.prob.pop_back();
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(count(r.refined), 0);
}

TEST(SureRestore, TheMarksRefinementHandsOutRestoreAsItsOwnLabelling) {
    // Marks of many shapes, certain here and there, some cut by refinement.
    Picture p = noisy(160, 120, 120, 6);
    paintRect(p, 30, 20, 40, 30, 60);
    BoolMask detected = emptyMask(p);
    std::vector<float> prob(detected.size(), 0.0f);
    uint32_t seed = 7;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int k = 0; k < 60; ++k)
        addRect(detected, p.width, int(next() % 150), int(next() % 110), 1 + int(next() % 12), 1 + int(next() % 12));
    addRect(detected, p.width, 25, 15, 50, 40);
    for (size_t i = 0; i < detected.size(); ++i)
        if (detected[i]) prob[i] = next() % 3 ? 1.0f : 0.6f;

    std::optional<std::vector<PixelList>> marks;
    const Inpainter::RefineShape shape{2.5f, 2, false};
    const BoolMask refined = Inpainter::refineMask(detected, p.rgba, p.width, p.height, shape,
                                                   Inpainter::RefineParams{}, {}, &marks);
    ASSERT_TRUE(marks);
    EXPECT_EQ(*marks, Imaging::components(detected, p.width, p.height));
    BoolMask labelledHere = refined, given = refined;
    const int64_t restored = Inpainter::restoreSure(labelledHere, detected, prob, 0.99f, p.rgba, p.width, p.height);
    EXPECT_GT(restored, 0);
    EXPECT_EQ(Inpainter::restoreSure(given, detected, prob, 0.99f, p.rgba, p.width, p.height, &*marks), restored);
    EXPECT_EQ(given, labelledHere);

    // A refused or cancelled refinement hands out nothing, not an empty labelling.
    EXPECT_EQ(Inpainter::refineMask(detected, p.rgba, p.width, p.height, {2.5f, -1, false},
                                    Inpainter::RefineParams{}, {}, &marks),
              detected);
    EXPECT_FALSE(marks);
    marks.emplace();
    Inpainter::refineMask(detected, p.rgba, p.width, p.height, shape, Inpainter::RefineParams{}, [] { return false; },
                          &marks);
    EXPECT_FALSE(marks);
}

TEST(SureRestore, AMarkRestoredEarlierIsNoFilmAboutALaterOne) {
    // Mark A covers a dark strip with mid grey and light film about it: no edge, restored. Mark B,
    // on the light film beside it, alone sees the strip and the light film with nothing between
    // (an edge); once A is back in the mask only light film is about it, so B comes back too. On
    // any number of threads B waits for A.
    const Picture p = picture(60, 40, [](int x, int) { return x < 20 ? 110 : x < 28 ? 20 : 200; });
    const auto marked = [&](bool withA) {
        BoolMask detected = emptyMask(p);
        if (withA) addRect(detected, p.width, 20, 5, 8, 26);
        addRect(detected, p.width, 30, 15, 6, 6);
        return detected;
    };
    const std::vector<float> prob(size_t(p.width * p.height), 1.0f);
    {
        BoolMask refined = emptyMask(p);
        EXPECT_EQ(Inpainter::restoreSure(refined, marked(false), prob, 0.99f, p.rgba, p.width, p.height), 0);
    }
    const BoolMask both = marked(true);
    for (size_t threads : {size_t(1), size_t(2), size_t(8)}) {
        const Dispatch::ParallelismLimit limit(threads);
        BoolMask refined = emptyMask(p);
        EXPECT_EQ(Inpainter::restoreSure(refined, both, prob, 0.99f, p.rgba, p.width, p.height), 8 * 26 + 36)
            << threads << " threads";
        EXPECT_EQ(refined, both);
    }
}

TEST_F(KeepSure, EnvironmentThenStoreThenDefault) {
    EXPECT_EQ(Inpainter::refineKeepSure(), 0.99f);
    struct Case {
        std::optional<std::string> env;
        std::optional<double> stored;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {"0.8", std::nullopt, 0.8f}, {"0", std::nullopt, std::nullopt}, {"-1", 0.5, std::nullopt},
        {"abc", 0.5, 0.5f},          {"abc", std::nullopt, 0.99f},      {std::nullopt, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnv env("QUENBY_REFINE_KEEP_SURE", c.env);
        if (c.stored) Defaults::standard().setNumber("QUENBY_REFINE_KEEP_SURE", *c.stored);
        else Defaults::standard().remove("QUENBY_REFINE_KEEP_SURE");
        Switches::resetOnceForTesting();
        EXPECT_EQ(Inpainter::refineKeepSure(), c.expected) << c.env.value_or("(unset)");
    }
    // Read once: later changes wait for the next process.
    ScopedEnv env("QUENBY_REFINE_KEEP_SURE", "0.5");
    EXPECT_EQ(Inpainter::refineKeepSure(), std::nullopt);
}

TEST(Dilate, DiscsAboutEverySetPixel) {
    const int w = 40, h = 30;
    BoolMask one(size_t(w * h), 0);
    one[size_t(15 * w + 20)] = 1;
    EXPECT_EQ(Imaging::dilate(one, w, h, 0), one);
    EXPECT_EQ(count(Imaging::dilate(one, w, h, 1)), 5);
    EXPECT_EQ(count(Imaging::dilate(one, w, h, 2)), 13);
    EXPECT_EQ(count(Imaging::dilate(one, w, h, 3)), 29);
    // A huge radius fills the picture without costing more than the picture.
    EXPECT_EQ(count(Imaging::dilate(one, w, h, 1 << 30)), w * h);

    // Runs and picture edges, against the disc written out pixel by pixel.
    BoolMask mask(size_t(w * h), 0);
    for (int x = 0; x < 12; ++x) mask[size_t(x)] = 1;
    for (int y = 10; y < 14; ++y) mask[size_t(y * w + 39)] = mask[size_t(y * w + 30)] = 1;
    mask[size_t(29 * w + 5)] = 1;
    BoolMask expected(size_t(w * h), 0);
    const int r = 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (dx * dx + dy * dy <= r * r && xx >= 0 && yy >= 0 && xx < w && yy < h &&
                        mask[size_t(yy * w + xx)])
                        expected[size_t(y * w + x)] = 1;
                }
    EXPECT_EQ(Imaging::dilate(mask, w, h, r), expected);
    {
        Dispatch::ParallelismLimit limit(1);
        EXPECT_EQ(Imaging::dilate(mask, w, h, r), expected);
    }

    LogCapture log;
    const BoolMask shortMask(size_t(w * h - 1), 1);
    EXPECT_EQ(Imaging::dilate(shortMask, w, h, 2), shortMask);
    EXPECT_TRUE(log.has("dilate: REFUSED\u2014mask 1199 px for 40x30"));
}
