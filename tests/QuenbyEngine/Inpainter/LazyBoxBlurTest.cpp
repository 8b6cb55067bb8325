// The lazily tiled box blur, the clamped box sums and the local film field.

#include <gtest/gtest.h>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"

using namespace InpaintFixtures;
using namespace RefineFixtures;
using Inpainter::Box;
using Inpainter::LazyBoxBlur;

namespace {

Picture colourful(int w, int h) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
    uint32_t seed = 17;
    for (size_t i = 0; i < p.rgba.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (i % 4 != 3) p.rgba[i] = uint8_t(seed >> 24);
    }
    return p;
}

}  // namespace

TEST(LazyBoxBlur, TilesGiveTheWholePictureBlur) {
    const Picture p = colourful(300, 200);
    LazyBoxBlur blur(p.rgba, 300, 200, 16);
    EXPECT_EQ(blur.tilesX, 3);
    EXPECT_EQ(blur.planes(2, 1)[0].size(), size_t(44 * 72));
    for (int c = 0; c < 3; ++c) {
        std::vector<float> channel(300 * 200);
        for (size_t i = 0; i < channel.size(); ++i) channel[i] = p.rgba[4 * i + size_t(c)];
        const FloatPlane whole = Imaging::boxBlur(channel, 300, 200, 16);
        for (int y : {0, 1, 127, 128, 150, 199})
            for (int x : {0, 5, 127, 128, 255, 256, 299})
                EXPECT_NEAR(blur.value(c, y * 300 + x), whole[size_t(y * 300 + x)], 1e-3) << c << " " << x << "," << y;
    }
    EXPECT_EQ(blur.value(0, 199 * 300 + 299), blur.planes(2, 1)[0].back());
    // A tile is computed once and kept.
    const auto* first = &blur.planes(1, 0);
    EXPECT_EQ(first, &blur.planes(1, 0));

    // Up front, with the same values.
    LazyBoxBlur eager(p.rgba, 300, 200, 16, true);
    for (int i : {0, 4000, 59999}) EXPECT_EQ(eager.value(2, i), blur.value(2, i));
}

// Tiles given back are made again with the same values, whatever row is named (before the
// picture, inside a tile, past its end).
TEST(LazyBoxBlur, DroppedTilesAreMadeAgainTheSame) {
    const Picture p = colourful(300, 290);
    LazyBoxBlur blur(p.rgba, 300, 290, 16);
    const std::vector<int> pixels = {0, 299, 127 * 300 + 127, 128 * 300, 200 * 300 + 150, 289 * 300 + 299};
    std::vector<float> before;
    for (int i : pixels)
        for (int c = 0; c < 3; ++c) before.push_back(blur.value(c, i));
    for (int64_t row : {-5, 0, 127, 200, 256, 290, 100000}) {
        blur.dropAbove(row);
        size_t k = 0;
        for (int i : pixels)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(blur.value(c, i), before[k++]) << row << " " << i << " " << c;
    }
}

TEST(LazyBoxBlur, SmallCases) {
    const Picture p = colourful(20, 10);
    LazyBoxBlur zero(p.rgba, 20, 10, 0);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(zero.value(1, i), float(p.rgba[size_t(4 * i + 1)]));
    const Picture grey = flat(130, 3, 77);
    LazyBoxBlur constant(grey.rgba, 130, 3, 5);
    for (int i : {0, 129, 200, 389}) EXPECT_NEAR(constant.value(0, i), 77.0f, 1e-4);
    EXPECT_THROW(LazyBoxBlur(std::span(p.rgba).first(799), 20, 10, 2), Failure);
}

TEST(BoxSum, BordersCountAgain) {
    const std::vector<double> one = {2.0};
    EXPECT_EQ(Imaging::boxSum(one, 1, 1, 12), std::vector<double>{1250.0});
    const std::vector<double> plane = {1, 2, 3, 4, 5, 6};  // 3 x 2
    const auto sums = Imaging::boxSum(plane, 3, 2, 1);
    // (0, 0): columns clamp(-1..1) = 0, 0, 1 and rows 0, 0, 1.
    EXPECT_DOUBLE_EQ(sums[0], 2 * (1 + 1 + 2) + (4 + 4 + 5));
    EXPECT_DOUBLE_EQ(sums[4], (1 + 2 + 3) + 2 * (4 + 5 + 6));
}

TEST(FilmField, LocalFilmAroundAMark) {
    // A 40 px hole in flat film: its centre takes the coarse window, a missed speck does not lift
    // the mean around it, and pixels outside the block have no value.
    Picture p = flat(120, 120, 90);
    paintRect(p, 20, 20, 2, 2, 250);
    BoolMask mask = emptyMask(p);
    addRect(mask, 120, 40, 40, 40, 40);
    const Inpainter::FilmField field = Inpainter::localFilmField(p.rgba, 120, 120, mask, Box{40, 40, 79, 79, 1600}, 24);
    const auto centre = field.at(60 * 120 + 60);
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->first, 90, 1e-9);
    EXPECT_EQ(centre->second, 2.0);
    const auto beside = field.at(23 * 120 + 23);
    ASSERT_TRUE(beside);
    EXPECT_NEAR(beside->first, 90, 1e-9);
    EXPECT_FALSE(field.at(5 * 120 + 5));

    BoolMask all(mask.size(), 1);
    const auto none = Inpainter::localFilmField(p.rgba, 120, 120, all, Box{40, 40, 79, 79, 1600}, 8);
    EXPECT_FALSE(none.at(60 * 120 + 60));
}

TEST(FilmField, MeansAloneAreTheFieldsMeans) {
    // Noisy film with bright specks (outliers the first estimate drops) and a mask wide enough
    // that its centre needs the coarser windows: the field without spreads has the same means at
    // the same cells.
    Picture p = noisy(150, 130, 100, 9);
    for (int k = 0; k < 40; ++k) paintRect(p, (k * 37) % 140, (k * 53) % 120, 2, 2, 250);
    BoolMask mask = emptyMask(p);
    addRect(mask, 150, 30, 35, 70, 60);
    const Box box{30, 35, 99, 94, 4200};
    const Inpainter::FilmField both = Inpainter::localFilmField(p.rgba, 150, 130, mask, box, 24);
    const Inpainter::FilmField means = Inpainter::localFilmField(p.rgba, 150, 130, mask, box, 24, false);
    ASSERT_EQ(means.mu.size(), both.mu.size());
    EXPECT_TRUE(means.sp.empty());
    int64_t known = 0;
    for (size_t k = 0; k < both.mu.size(); ++k) {
        ASSERT_EQ(means.known(k), both.known(k)) << k;
        if (!both.known(k)) continue;
        ++known;
        EXPECT_EQ(means.mu[k], both.mu[k]) << k;
        EXPECT_GE(both.sp[k], 2.0) << k;
    }
    EXPECT_GT(known, int64_t(both.mu.size() * 9 / 10));

    // Kept as bytes: every cell the field knows is handed over once, with the field's mean.
    std::vector<uint8_t> code(both.mu.size(), 0);
    std::vector<int> handed(both.mu.size(), 0);
    std::vector<double> mean(both.mu.size(), 0.0);
    Inpainter::localFilmMeans(p.rgba, 150, 130, mask, box, 24, code, [&](size_t k, double m) {
        ++handed[k];
        mean[k] = m;
        return uint8_t(k % 7 + 1);
    });
    for (size_t k = 0; k < both.mu.size(); ++k) {
        ASSERT_EQ(handed[k], both.known(k) ? 1 : 0) << k;
        EXPECT_EQ(code[k], both.known(k) ? uint8_t(k % 7 + 1) : 0) << k;
        if (both.known(k)) EXPECT_EQ(mean[k], both.mu[k]) << k;
    }
}
