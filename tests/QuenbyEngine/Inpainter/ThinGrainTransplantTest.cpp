// The grain transplant beside thin fills: which marks it takes, where it takes the detail from
// and how it writes it.

#include <gtest/gtest.h>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using TestSupport::ScopedEnv;

namespace {

// A grey picture whose rows carry a known pattern: value(x, y) = 100 + (x * 7 + y * 13) % 11.
Picture patterned(int width, int height) {
    return picture(width, height, [](int x, int y) { return 100 + (x * 7 + y * 13) % 11; });
}

int64_t transplant(Picture& p, const BoolMask& mask, std::vector<uint16_t>* deep = nullptr) {
    const Inpainter::Holes none;
    return Inpainter::thinGrainTransplant(p.rgba, deep ? std::span<uint16_t>(*deep) : std::span<uint16_t>(), p.width,
                                          p.height, mask, none);
}

// The 5 x 5 mean around (x, y), clipped to the picture.
double mean5(const Picture& p, int x, int y) {
    double sum = 0;
    int n = 0;
    for (int yy = std::max(0, y - 2); yy <= std::min(p.height - 1, y + 2); ++yy)
        for (int xx = std::max(0, x - 2); xx <= std::min(p.width - 1, x + 2); ++xx) sum += p.at(xx, yy, 0), ++n;
    return sum / n;
}

}  // namespace

TEST(ThinGrain, AHorizontalLineTakesTheDetailThreeRowsBelow) {
    const Picture before = patterned(100, 40);
    Picture p = before;
    BoolMask mask = emptyMask(p);
    addRect(mask, 100, 20, 20, 60, 1);
    LogCapture log;
    EXPECT_EQ(transplant(p, mask), 60);
    EXPECT_TRUE(log.has("thingrain: 1 comps; took 1; under 30 px 0, not elongated 0, short 0, too wide 0"));
    for (int x = 20; x < 80; ++x) {
        const double expected = before.at(x, 23, 0) - mean5(before, x, 23) + mean5(before, x, 20);
        ASSERT_EQ(p.at(x, 20, 0), std::lround(expected)) << x;
    }
    // Along the bottom row the first side falls outside the picture: sources 3 rows above.
    Picture bottom = before;
    BoolMask edge = emptyMask(bottom);
    addRect(edge, 100, 20, 39, 60, 1);
    EXPECT_EQ(transplant(bottom, edge), 60);
    EXPECT_EQ(bottom.at(50, 39, 0), std::lround(before.at(50, 36, 0) - mean5(before, 50, 36) + mean5(before, 50, 39)));
}

TEST(ThinGrain, OnlyLongThinMarksAreTaken) {
    Picture p = patterned(200, 120);
    BoolMask mask = emptyMask(p);
    addRect(mask, 200, 10, 10, 20, 20);   // compact: 400 px, not elongated
    addRect(mask, 200, 50, 10, 20, 1);    // 20 px
    addRect(mask, 200, 50, 40, 40, 1);    // taken: length 4 sqrt(133) = 46, width 0.87
    addRect(mask, 200, 120, 40, 20, 2);   // elongated, but length 4 sqrt(33) = 23
    addRect(mask, 200, 10, 70, 150, 12);  // long, but 10.4 px wide on average
    addRect(mask, 200, 10, 100, 8, 6);    // elongation below 4
    const Picture before = p;
    LogCapture log;
    EXPECT_EQ(transplant(p, mask), 40);
    EXPECT_TRUE(log.has("thingrain: 6 comps; took 1; under 30 px 1, not elongated 2, short 1, too wide 1"));
    // An empty mask still writes the summary.
    Picture untouched = before;
    EXPECT_EQ(transplant(untouched, emptyMask(untouched)), 0);
    EXPECT_EQ(untouched.rgba, before.rgba);
    EXPECT_TRUE(log.has("thingrain: 0 comps; took 0; under 30 px 0, not elongated 0, short 0, too wide 0"));
}

TEST(ThinGrain, SixteenBitValuesAndClamping) {
    // Three parallel scratches 3 rows apart; the side points lie 3 rows off each line.
    Picture p = patterned(100, 40);
    BoolMask mask = emptyMask(p);
    addRect(mask, 100, 20, 10, 60, 1);
    addRect(mask, 100, 20, 13, 60, 1);
    addRect(mask, 100, 20, 7, 60, 1);
    const Picture before = p;
    // Both side points of the middle line (rows 13 and 7) are masked: it keeps its values.
    std::vector<uint16_t> deep(p.rgba.size());
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(p.rgba[i] * 257 + (i % 3));
    const std::vector<uint16_t> deepBefore = deep;
    EXPECT_EQ(transplant(p, mask, &deep), 120);
    for (int x = 20; x < 80; ++x) {
        const size_t middle = size_t((10 * 100 + x) * 4);
        ASSERT_EQ(deep[middle], deepBefore[middle]);
        ASSERT_EQ(p.rgba[middle], before.rgba[middle]);
        const size_t upper = size_t((7 * 100 + x) * 4);
        ASSERT_EQ(p.rgba[upper], deep[upper] >> 8);
        ASSERT_EQ(p.rgba[upper + 3], 255);
    }

    // Detail beside a dark line can push a value below 0: it writes 0.
    Picture dark = picture(100, 40, [](int x, int y) { return y == 23 && x % 2 ? 0 : (y >= 21 && y <= 25 ? 60 : 3); });
    BoolMask line = emptyMask(dark);
    addRect(line, 100, 20, 20, 60, 1);
    transplant(dark, line);
    EXPECT_EQ(dark.at(41, 20, 0), 0);
}
