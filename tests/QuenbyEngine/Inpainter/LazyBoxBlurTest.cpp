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
    LazyBoxBlur blur(p.rgba, 300, 200, 16, Inpainter::cloneParams().fullBlur);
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
    LazyBoxBlur blur(p.rgba, 300, 290, 16, Inpainter::cloneParams().fullBlur);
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
    LazyBoxBlur zero(p.rgba, 20, 10, 0, Inpainter::cloneParams().fullBlur);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(zero.value(1, i), float(p.rgba[size_t(4 * i + 1)]));
    const Picture grey = flat(130, 3, 77);
    LazyBoxBlur constant(grey.rgba, 130, 3, 5, Inpainter::cloneParams().fullBlur);
    for (int i : {0, 129, 200, 389}) EXPECT_NEAR(constant.value(0, i), 77.0f, 1e-4);
    EXPECT_THROW(LazyBoxBlur(std::span(p.rgba).first(799), 20, 10, 2, Inpainter::cloneParams().fullBlur), Failure);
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

TEST(FilmField, EstimatesAreTheirPlainDefinition) {
    // A thick diagonal band of mask and a block beside it, several strips of columns wide: the
    // coarser windows are wanted in each strip down to a different row. Every cell's mean and
    // spread are those of whole-block box sums of the film, outliers of the first estimate left
    // out, the finest window with enough film taking the cell.
    const int width = 330, height = 300;
    Picture p = noisy(width, height, 100, 9);
    for (int k = 0; k < 60; ++k) paintRect(p, (k * 37) % 320, (k * 53) % 290, 2, 2, 250);
    BoolMask mask = emptyMask(p);
    for (int y = 40; y < 260; ++y)
        for (int x = y - 12; x < y + 32; ++x) mask[size_t(y) * width + x] = 1;
    addRect(mask, width, 240, 40, 50, 50);
    const Box box{28, 40, 291, 259, 0};
    const Inpainter::FilmField field = Inpainter::localFilmField(p.rgba, width, height, mask, box, 24);

    const int64_t bw = field.bw, bh = field.bh;
    ASSERT_GT(bw, 4 * 64);
    const size_t n = size_t(bw * bh);
    const auto pixel = [&](size_t k) { return (field.y0 + int64_t(k) / bw) * width + field.x0 + int64_t(k) % bw; };
    std::vector<double> L(n), L2(n), W(n);
    const auto film = [&](const std::vector<uint8_t>& dropped) {
        for (size_t k = 0; k < n; ++k) {
            const bool on = !mask[size_t(pixel(k))] && !dropped[k];
            L[k] = on ? Inpainter::luma(p.rgba, pixel(k)) : 0.0;
            L2[k] = L[k] * L[k];
            W[k] = on ? 1.0 : 0.0;
        }
    };
    std::vector<double> mu(n, std::nan("")), sp(n, std::nan(""));
    std::vector<uint8_t> dropped(n, 0);
    // put(cell, mean, spread) where the window of `radius` sees at least `least` film.
    const auto estimate = [&](int radius, double least, const auto& put) {
        const auto s1 = Imaging::boxSum(L, bw, bh, radius), s2 = Imaging::boxSum(L2, bw, bh, radius),
                   count = Imaging::boxSum(W, bw, bh, radius);
        for (size_t k = 0; k < n; ++k) {
            if (!(count[k] >= least)) continue;
            const double mean = s1[k] / count[k];
            put(k, mean, std::max(2.0, std::sqrt(std::max(0.0, s2[k] / count[k] - mean * mean))));
        }
    };
    film(dropped);
    estimate(12, 24, [&](size_t k, double mean, double spread) {
        if (!mask[size_t(pixel(k))] && std::fabs(Inpainter::luma(p.rgba, pixel(k)) - mean) > spread) dropped[k] = 1;
    });
    film(dropped);
    std::vector<int64_t> coarseUntil(size_t(bw), 0);  // per column, one past its last cell the 32 window takes
    for (const auto [radius, least] : {std::pair(5, 12.0), std::pair(12, 24.0), std::pair(32, 40.0)})
        estimate(radius, least, [&](size_t k, double mean, double spread) {
            if (!std::isnan(mu[k])) return;
            mu[k] = mean, sp[k] = spread;
            if (radius == 32) coarseUntil[k % size_t(bw)] = int64_t(k) / bw + 1;
        });
    // The fixture is what it means to be: strips of columns want the coarsest sums down to rows
    // far apart.
    const auto [fewest, most] = std::minmax_element(coarseUntil.begin() + 64, coarseUntil.end() - 64);
    EXPECT_GT(*most - *fewest, 100);

    for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(field.known(k), !std::isnan(mu[k])) << k;
        if (!field.known(k)) continue;
        ASSERT_EQ(field.mu[k], mu[k]) << k;
        ASSERT_EQ(field.sp[k], sp[k]) << k;
    }
    std::vector<uint8_t> code(n, 0);
    Inpainter::localFilmMeans(p.rgba, width, height, mask, box, 24, code, [&](size_t k, double m) {
        EXPECT_EQ(m, mu[k]) << k;
        return uint8_t(1);
    });
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(code[k] != 0, !std::isnan(mu[k])) << k;
}
