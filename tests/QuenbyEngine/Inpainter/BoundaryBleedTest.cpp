// Boundary bleed (the mask grows into edge pixels that still carry the mark) and the clamped box
// sums and means it and the other film statistics are built on.

#include <gtest/gtest.h>

#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using Inpainter::Box;

namespace {

Box boxOf(int x0, int y0, int w, int h) { return {x0, y0, x0 + w - 1, y0 + h - 1, int64_t(w) * h}; }

void setGrey(Picture& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    p.at(x, y, 0) = r;
    p.at(x, y, 1) = g;
    p.at(x, y, 2) = b;
}

int64_t added(const BoolMask& before, const BoolMask& after) {
    int64_t n = 0;
    for (size_t i = 0; i < before.size(); ++i) n += after[i] && !before[i];
    return n;
}

}  // namespace

TEST(BoundaryBleed, FlatFilmTakesWhatStandsMoreThanFiveLevelsOut) {
    // A bright 5 x 5 mark on flat film, two pixels on its rim: one exactly 5 levels above the
    // film, the other 16/3.
    Picture p = flat(80, 80, 100);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 38, 38, 5, 5);
    paintDust(p, mask, 200);
    setGrey(p, 37, 40, 105, 105, 105);
    setGrey(p, 43, 40, 105, 105, 106);
    BoolMask grown = mask;
    EXPECT_TRUE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, std::vector<Box>{boxOf(38, 38, 5, 5)}));
    EXPECT_EQ(added(mask, grown), 1);
    EXPECT_TRUE(grown[40 * 80 + 43]);
    // A mark of 24 pixels is never grown.
    BoolMask small = emptyMask(p);
    addRect(small, p.width, 38, 38, 4, 6);
    EXPECT_FALSE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, small, std::vector<Box>{boxOf(38, 38, 4, 6)}));
}

TEST(BoundaryBleed, TheMarksDirectionAndTheBudgetDecide) {
    // A dark 3 x 16 mark (48 px: a budget of 20) with a dark rim above and at its ends (22 px,
    // 88 to 90) and three light pixels below. The 20 darkest of the dark rim go, the light
    // pixels never.
    Picture p = noisy(80, 80, 120, 1);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 32, 38, 16, 3);
    paintDust(p, mask, 20);
    for (int x = 32; x <= 47; ++x) {
        const auto v = uint8_t(90 - (x % 3));
        setGrey(p, x, 37, v, v, v);
        if (x % 5 == 0) setGrey(p, x, 41, 160, 160, 160);
    }
    for (int y = 38; y <= 40; ++y) {
        setGrey(p, 31, y, 88, 88, 88);
        setGrey(p, 48, y, 88, 88, 88);
    }
    BoolMask grown = mask;
    EXPECT_TRUE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, std::vector<Box>{boxOf(32, 38, 16, 3)}));
    EXPECT_EQ(added(mask, grown), 20);
    for (size_t i = 0; i < mask.size(); ++i)
        if (grown[i] && !mask[i]) { EXPECT_LE(p.rgba[4 * i], 90) << i % 80 << "," << i / 80; }
    for (int x : {35, 40, 45}) EXPECT_FALSE(grown[41 * 80 + x]);
    // No boxes, no change.
    BoolMask same = mask;
    EXPECT_FALSE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, same, {}));
    EXPECT_EQ(same, mask);
}

TEST(BoundaryBleed, AMarkOnABrightStripeDoesNotGrowIntoIt) {
    // Bright and dark stripes 8 px wide (a zebra's), a brighter 5 x 5 mark inside a bright one:
    // half the window's film is on the mark's side, picture rather than its rim.
    Picture p = noisy(80, 80, 60, 2);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            if ((x + 4) / 8 % 2 == 1) setGrey(p, x, y, 200, 200, 200);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 38, 38, 5, 5);
    paintDust(p, mask, 250);
    BoolMask grown = mask;
    EXPECT_FALSE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, std::vector<Box>{boxOf(38, 38, 5, 5)}));
    EXPECT_EQ(grown, mask);
}

TEST(BoundaryBleed, AFaintMarkAcrossADarkLineLeavesTheLine) {
    // A faint light scratch (151 on film at 150) crosses a dark line of the picture (40); where
    // it crosses, its pixels are dark, which makes the mark darker than the film on the whole.
    // The line beside the mark stands far further out than the mark: picture, not a rim.
    Picture p = noisy(80, 80, 150, 1);
    for (int y = 0; y < 80; ++y)
        for (int x = 38; x < 42; ++x) setGrey(p, x, y, 40, 40, 40);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 30, 38, 20, 3);
    for (int y = 38; y <= 40; ++y)
        for (int x = 30; x < 50; ++x) {
            const uint8_t v = x >= 38 && x < 42 ? 45 : 151;
            setGrey(p, x, y, v, v, v);
        }
    BoolMask grown = mask;
    Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, std::vector<Box>{boxOf(30, 38, 20, 3)});
    for (int y = 0; y < 80; ++y)
        for (int x = 38; x < 42; ++x)
            if (!mask[size_t(y * 80 + x)]) EXPECT_FALSE(grown[size_t(y * 80 + x)]) << x << "," << y;
}

// Marks whose windows meet run in list order, the others side by side: a hair and dots in its
// window and in one another's, each with a rim of uneven dark film (one mark's growth is mask the
// next one reads, and budgets bind), and dots far off, grow alike on one thread and on many; the
// order does tell here.
TEST(BoundaryBleed, MarksInOneAnothersWindowsGrowAsInListOrder) {
    Picture p = noisy(200, 200, 130, 3, 8);
    BoolMask mask = emptyMask(p);
    std::vector<Box> boxes;
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> rim(95, 122);
    const auto mark = [&](int x0, int y0, int w, int h) {
        addRect(mask, p.width, x0, y0, w, h);
        for (int y = y0 - 1; y <= y0 + h; ++y)
            for (int x = x0 - 1; x <= x0 + w; ++x) {
                const auto v = uint8_t(rim(rng));
                setGrey(p, x, y, v, v, v);
            }
        boxes.push_back(boxOf(x0, y0, w, h));
    };
    mark(60, 20, 4, 150);  // the hair
    for (int i = 0; i < 6; ++i) mark(48 + (i % 2) * 20, 30 + 25 * i, 6 + i % 3, 6);
    for (int i = 0; i < 4; ++i) mark(120 + 17 * (i % 2), 40 + 12 * i, 7, 5 + i % 2);
    mark(150, 160, 8, 8);
    mark(20, 185, 6, 6);
    paintDust(p, mask, 60);
    const auto grow = [&](const std::vector<Box>& order, size_t threads) {
        BoolMask grown = mask;
        Dispatch::ParallelismLimit limit(threads);
        EXPECT_TRUE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, order));
        return grown;
    };
    const BoolMask serial = grow(boxes, 1);
    EXPECT_GT(added(mask, serial), 200);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(grow(boxes, 8), serial);
    EXPECT_NE(grow(std::vector<Box>(boxes.rbegin(), boxes.rend()), 1), serial);
}

TEST(BoxSums, SumsAndMeansAgreeWithTheirDefinitions) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> value(0, 255);
    for (const auto& [w, h, r] : std::vector<std::array<int, 3>>{{1, 1, 12}, {7, 5, 0}, {7, 5, 2}, {9, 4, 6}, {1, 6, 3}}) {
        std::vector<double> plane(size_t(w * h));
        FloatPlane floats(plane.size());
        for (size_t i = 0; i < plane.size(); ++i) floats[i] = float(plane[i] = value(rng));
        const std::vector<double> sums = Imaging::boxSum(plane, w, h, r);
        const FloatPlane means = Imaging::boxBlur(floats, w, h, r);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double expected = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        expected += plane[size_t(std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1))];
                EXPECT_EQ(sums[size_t(y * w + x)], expected) << w << "x" << h << " r " << r;
                EXPECT_NEAR(means[size_t(y * w + x)], expected / ((2 * r + 1) * (2 * r + 1)), 1e-3);
            }
    }
    // A plane shorter than its size answers zeros rather than reading past its end.
    EXPECT_EQ(Imaging::boxSum(std::vector<double>(3, 1.0), 2, 2, 1), std::vector<double>(4, 0.0));
    EXPECT_EQ(Imaging::boxBlur(FloatPlane(3, 1.0f), 2, 2, 1), FloatPlane(3, 0.0f));
}
