// The bulk film level beside a barrier, and the film field near the picture's corner.

#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using Inpainter::Box;

namespace {

// A 20 x 20 picture wholly masked but for the listed (value, count) groups of film pixels.
struct Surround {
    Picture p = flat(20, 20, 0);
    BoolMask mask = BoolMask(400, 1);
    explicit Surround(std::initializer_list<std::pair<int, int>> groups) {
        int at = 0;
        for (const auto& [value, count] : groups)
            for (int k = 0; k < count; ++k, ++at) {
                mask[size_t(at)] = 0;
                for (int c = 0; c < 3; ++c) p.rgba[size_t(4 * at + c)] = uint8_t(value);
            }
    }
    std::optional<Inpainter::BulkLevel> level() const {
        return Inpainter::filmBulkLevel(p.rgba, 20, 20, mask, Box{0, 0, 19, 19, 400}, 0);
    }
};

}  // namespace

TEST(BulkLevel, NeedsMoreThanSixtyFilmSamplesAndABarrier) {
    EXPECT_FALSE(Surround({}).level());                   // all masked
    EXPECT_FALSE(Surround({{100, 15}, {250, 45}}).level());  // 60 samples
    EXPECT_FALSE(Surround({{100, 61}}).level());             // no barrier
    // 61 samples, 16 of them film: more than a quarter is not needed, more than n div 4 is.
    const auto sixteen = Surround({{100, 16}, {250, 45}}).level();
    ASSERT_TRUE(sixteen);
    EXPECT_NEAR(sixteen->level, 100, 1e-9);
    EXPECT_EQ(sixteen->whiteAt, 240.0);
    EXPECT_TRUE(std::isinf(sixteen->blackAt) && sixteen->blackAt < 0);
    EXPECT_TRUE(sixteen->hasBarrier);
    EXPECT_FALSE(Surround({{100, 15}, {250, 46}}).level());  // the bright area fills three quarters
}

TEST(BulkLevel, BothBarriersLeaveTheFilmBetweenThem) {
    // 10 black, 10 white and 50 film samples 100..149: the level is the film's upper median.
    Surround s({{5, 10}, {250, 10}});
    for (int k = 0; k < 50; ++k) {
        s.mask[size_t(20 + k)] = 0;
        for (int c = 0; c < 3; ++c) s.p.rgba[size_t(4 * (20 + k) + c)] = uint8_t(100 + k);
    }
    const auto b = s.level();
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->level, 125, 1e-9);
    EXPECT_EQ(b->whiteAt, 240.0);
    EXPECT_EQ(b->blackAt, 12.0);
    EXPECT_NEAR(b->filmSpread, 145 - 105, 1e-9);  // kept[45] - kept[5]
}

TEST(FilmField, ABlockAtTheCornerIsClampedToThePicture) {
    const Picture p = flat(30, 30, 80);
    BoolMask mask = emptyMask(p);
    addRect(mask, 30, 0, 0, 3, 3);
    const auto field = Inpainter::localFilmField(p.rgba, 30, 30, mask, Box{0, 0, 2, 2, 9}, 10);
    EXPECT_EQ(field.x0, 0);
    EXPECT_EQ(field.bw, 13);
    ASSERT_TRUE(field.at(0));
    EXPECT_NEAR(field.at(0)->first, 80, 1e-9);
    EXPECT_FALSE(field.at(20 * 30 + 20));  // outside the block
}
