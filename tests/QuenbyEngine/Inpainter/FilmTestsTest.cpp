// The film-level and edge tests that route marks.

#include <gtest/gtest.h>

#include <cfloat>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using Inpainter::Box;

namespace {

BoolMask boxMask(const Picture& p, const Box& b) {
    BoolMask m = emptyMask(p);
    addRect(m, p.width, int(b.x0), int(b.y0), int(b.width()), int(b.height()));
    return m;
}

}  // namespace

TEST(FilmTests, FilmLevelIsTheMedianBelowTheEightiethPercentile) {
    // The film samples 0..99: rows 0..9 of a picture whose masked bottom row is the mark.
    Picture p = picture(10, 11, [](int x, int y) { return y < 10 ? y * 10 + x : 0; });
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 0, 10, 10, 1);
    const auto level = Inpainter::filmLevel(p.rgba, p.width, p.height, mask, Box{0, 10, 9, 10, 10}, 10);
    EXPECT_NEAR(level.level, 40, 0.01);
    EXPECT_NEAR(level.spread, 25 * 1.4826, 0.01);

    const Picture uniform = flat(30, 30, 77);
    const Box centre{14, 14, 15, 15, 4};
    const auto flatLevel = Inpainter::filmLevel(uniform.rgba, 30, 30, boxMask(uniform, centre), centre, 10);
    EXPECT_NEAR(flatLevel.level, 77, 1e-9);
    EXPECT_DOUBLE_EQ(flatLevel.spread, 2.0);

    // 24 film samples: no measure.
    const Picture tiny = flat(5, 5, 50);
    BoolMask one = emptyMask(tiny);
    one[12] = 1;
    EXPECT_EQ(Inpainter::filmLevel(tiny.rgba, 5, 5, one, Box{2, 2, 2, 2, 1}, 10).spread, DBL_MAX);
}

TEST(FilmTests, RingSpreadNeedsTwentyFourSamples) {
    const Picture p = picture(8, 3, [](int x, int) { return x * 10; });
    BoolMask mask = emptyMask(p);
    mask[0] = 1;  // 23 film samples in a window that covers the picture
    EXPECT_EQ(Inpainter::ringSpread(p.rgba, 8, 3, mask, Box{0, 0, 0, 0, 1}), DBL_MAX);
    const Picture ramp = picture(40, 40, [](int x, int) { return x; });
    const Box b{15, 15, 24, 24, 100};
    EXPECT_NEAR(Inpainter::ringSpread(ramp.rgba, 40, 40, boxMask(ramp, b), b), 19, 1e-9);
}

TEST(FilmTests, StraddlesAnEdgeWithTwoToneGroupsAndLittleBetween) {
    const Picture halves = picture(60, 60, [](int x, int) { return x < 30 ? 40 : 200; });
    const Box mark{25, 25, 34, 34, 100};
    EXPECT_TRUE(Inpainter::straddlesEdge(halves.rgba, 60, 60, boxMask(halves, mark), mark, true));
    EXPECT_TRUE(Inpainter::straddlesEdgeNoFloor(halves.rgba, 60, 60, boxMask(halves, mark), mark));
    const Picture ramp = picture(60, 60, [](int x, int) { return 40 + 2 * x; });
    EXPECT_FALSE(Inpainter::straddlesEdge(ramp.rgba, 60, 60, boxMask(ramp, mark), mark, true));
    // A ring range of 50: enough for the looser test only.
    const Picture soft = picture(60, 60, [](int x, int) { return x < 30 ? 100 : 150; });
    EXPECT_FALSE(Inpainter::straddlesEdge(soft.rgba, 60, 60, boxMask(soft, mark), mark, true));
    EXPECT_TRUE(Inpainter::straddlesEdgeNoFloor(soft.rgba, 60, 60, boxMask(soft, mark), mark));
    // Under the size floor the box is not measured, unless the floor is switched off.
    const Box narrow{27, 10, 33, 49, 280};
    EXPECT_FALSE(Inpainter::straddlesEdge(halves.rgba, 60, 60, boxMask(halves, narrow), narrow, true));
    EXPECT_TRUE(Inpainter::straddlesEdge(halves.rgba, 60, 60, boxMask(halves, narrow), narrow, true, false));
}

TEST(FilmTests, SoftRampAndFlatSurround) {
    const Box mark{45, 45, 54, 54, 100};
    const Picture ramp = picture(100, 100, [](int x, int) { return 20 + x; });
    EXPECT_TRUE(Inpainter::ringIsSoftRamp(ramp.rgba, 100, 100, boxMask(ramp, mark), mark));
    const Picture narrow = flat(6, 100, 100);
    const Box thin{2, 40, 3, 50, 22};
    EXPECT_FALSE(Inpainter::ringIsSoftRamp(narrow.rgba, 6, 100, boxMask(narrow, thin), thin));

    const Picture grain = noisy(120, 120, 100, 10);
    EXPECT_TRUE(Inpainter::surroundIsFlat(grain.rgba, 120, 120, boxMask(grain, mark), mark));
    // A noise-free picture with a sharp edge 8 px from the mark.
    const Picture edge = picture(120, 120, [](int x, int) { return x < 63 ? 60 : 180; });
    EXPECT_FALSE(Inpainter::surroundIsFlat(edge.rgba, 120, 120, boxMask(edge, mark), mark));
}

TEST(FilmTests, StepNeedsTwoTonesWithFewSamplesBetween) {
    const Picture two = picture(60, 60, [](int x, int) { return x < 30 ? 100 : 120; });
    const Picture one = flat(60, 60, 100);
    const Box mark{25, 25, 34, 34, 100};
    EXPECT_TRUE(Inpainter::filmIsStep(two.rgba, boxMask(two, mark), 60, 60, 25, 25, 34, 34, 10));
    EXPECT_FALSE(Inpainter::filmIsStep(one.rgba, boxMask(one, mark), 60, 60, 25, 25, 34, 34, 10));
}

TEST(FilmTests, CoreRadiusIsTheDeepestInnerDistance) {
    auto radius = [](int w, int h) {
        PixelList members;
        const int width = 40;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) members.push_back((5 + y) * width + 5 + x);
        return Inpainter::coreRadius(Box{5, 5, 5 + w - 1, 5 + h - 1, int64_t(w) * h}, members, width);
    };
    EXPECT_EQ(radius(20, 1), 1);
    EXPECT_EQ(radius(12, 12), 6);
    EXPECT_EQ(radius(13, 13), 7);
    // The list form agrees.
    const PixelList indices = {0, 1, 2, 40, 41, 42, 80, 81, 82};
    const std::vector<int32_t> componentOf(9, 0);
    const std::vector<Box> boxes = {Box{0, 0, 2, 2, 9}};
    EXPECT_EQ(Inpainter::coreRadius(0, boxes, indices, componentOf, 40), 2);
}
