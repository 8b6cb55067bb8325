// The vectorscope's counts and the histogram picture.

#include <gtest/gtest.h>

#include <numeric>

#include "App/Viewer/Scope.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace {

// Counts the colours of small flat pictures into the scope's grid, then draws that grid and a
// histogram and reads single pixels back. The input is RGBA while the pictures come out as BGRA,
// so offset 2 of a drawn pixel is its red. The drawing tests take the background as an argument
// and check that untouched pixels keep it.
std::vector<uint8_t> solid(uint8_t r, uint8_t g, uint8_t b, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), {r, g, b, 255});
    return out;
}

TEST(Scope, Counts) {
    const auto grey = Scope::bins(solid(128, 128, 128, 10), 1);
    // The grid is 160 by 160, row by row. Grey has no colour, so all ten pixels fall in the middle
    // cell.
    EXPECT_EQ(grey[80 * 160 + 80], 10);
    // A pure red lands exactly on the grid's edge and is not counted; 254 is.
    const auto red = Scope::bins(solid(255, 0, 0, 5), 1);
    EXPECT_EQ(std::accumulate(red.begin(), red.end(), 0.0f), 0);
    const auto nearly = Scope::bins(solid(254, 0, 0, 5), 1);
    float column159 = 0;
    // Adds up the whole last column, so the test does not depend on the row that red falls in.
    for (int row = 0; row < 160; ++row) column159 += nearly[size_t(row * 160 + 159)];
    EXPECT_EQ(column159, 5);
    const auto cyan = Scope::bins(solid(0, 255, 255, 3), 1);
    EXPECT_EQ(std::accumulate(cyan.begin(), cyan.end(), 0.0f), 3);
    // With a stride of 3, pixels 0, 3, 6 and 9 of the ten are counted, which makes 4.
    EXPECT_EQ(Scope::bins(solid(128, 128, 128, 10), 3)[80 * 160 + 80], 4);

    // The results fit the whole part of n / 200000, but never less than 1: 399999 still gives 1
    // and 400000 gives 2.
    EXPECT_EQ(Scope::strideFor(199999), 1);
    EXPECT_EQ(Scope::strideFor(399999), 1);
    EXPECT_EQ(Scope::strideFor(400000), 2);
}

TEST(Scope, PicturesOnTheGivenBackground) {
    const std::array<uint8_t, 3> bg{20, 22, 24};
    const Thumb empty = Scope::render({}, 180, false, bg);
    ASSERT_EQ(empty.w, 180);
    EXPECT_EQ(empty.bgra.size(), 180u * 180 * 4);
    EXPECT_EQ(empty.bgra[0], 24);  // a corner is background, BGRA
    // One grey: the centre is drawn nearly white.
    const auto grey = Scope::bins(solid(128, 128, 128, 10), 1);
    const Thumb shown = Scope::render(grey, 180, true, bg);
    // Row 90, column 90: (90 * 180 + 90) * 4 = 65160, and the red byte is at 65162.
    const size_t centre = (90 * 180 + 90) * 4;
    EXPECT_GT(shown.bgra[centre + 2], 240);
}

TEST(Histogram, Picture) {
    const std::array<uint8_t, 3> bg{20, 22, 24};
    Adjustments::Histogram zero;
    const Thumb t = Scope::histogramBGRA(zero, 196, 78, bg);
    ASSERT_EQ(t.w, 196);
    // Turns BGRA back into RGB so that a pixel compares directly with bg.
    const auto at = [&](int x, int y) { return std::array<uint8_t, 3>{t.bgra[size_t((y * 196 + x) * 4 + 2)],
                                                                      t.bgra[size_t((y * 196 + x) * 4 + 1)],
                                                                      t.bgra[size_t((y * 196 + x) * 4)]}; };
    EXPECT_EQ(at(20, 40), bg);
    EXPECT_EQ(at(49, 40), (std::array<uint8_t, 3>{46, 48, 50}));  // quarter line at 196 / 4
    EXPECT_EQ(at(5, 5), (std::array<uint8_t, 3>{66, 68, 70}));    // unlit marker

    Adjustments::Histogram clipped;
    // This bin supplies the pixel total of 10000 that the percentages below are taken from.
    clipped.luma[128] = 10000;
    clipped.r[255] = 20;  // 0.2 %
    // The marker for the bright end, near the right edge. Lit, its red is 255; at 0.05 % it stays
    // at the unlit 66 seen above.
    EXPECT_EQ(Scope::histogramBGRA(clipped, 196, 78, bg).bgra[size_t((5 * 196 + 188) * 4 + 2)], 255);
    clipped.r[255] = 5;  // 0.05 %
    EXPECT_EQ(Scope::histogramBGRA(clipped, 196, 78, bg).bgra[size_t((5 * 196 + 188) * 4 + 2)], 66);
    // A count at the peak fills its column to the top.
    Adjustments::Histogram full;
    full.luma[0] = 100;
    full.r[0] = 100;
    EXPECT_GT(Scope::histogramBGRA(full, 196, 78, bg).bgra[2], 200);
}

}  // namespace
