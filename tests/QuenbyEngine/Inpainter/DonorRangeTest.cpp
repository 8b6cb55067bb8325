// The donor range: a fill past every pixel around its mark moves back within their range, a
// fill the donors near it allow stays, and a mark without donors is left alone.

#include <gtest/gtest.h>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;

namespace {

struct Scene {
    Picture film;
    BoolMask mask;
    Picture into;
    std::vector<uint16_t> into16;
    int64_t run() {
        into16 = wide(into);
        return Inpainter::holdToDonorRange({into.rgba, into16, film.rgba, film.width, film.height, mask},
                                           holesOf(mask, film.width), {});
    }
    double meanOver(int x0, int x1) const {
        return meanWhere(into.rgba, film.width, film.height,
                         [&](int x, int y) { return x >= x0 && x < x1 && mask[size_t(y * film.width + x)] != 0; });
    }
};

TEST(DonorRange, FillsPastTheirDonorsMoveBackAndOthersStay) {
    // Film at 120 with grain of 3; a 10 x 10 mark painted with the fill.
    struct Case {
        double fill;
        bool moves;
        double low, high;  // where the fill's mean ends
    };
    for (const Case c : {Case{20, true, 105, 118}, Case{240, true, 122, 135}, Case{121, false, 120.5, 121.5}}) {
        SCOPED_TRACE(c.fill);
        Scene s;
        s.film = noisy(48, 48, 120, 3);
        s.mask = emptyMask(s.film);
        addRect(s.mask, 48, 19, 19, 10, 10);
        s.into = filled(s.film, s.mask, [&](int, int) { return c.fill; });
        const int64_t moved = s.run();
        EXPECT_EQ(moved > 0, c.moves);
        EXPECT_GE(s.meanOver(0, 48), c.low);
        EXPECT_LE(s.meanOver(0, 48), c.high);
    }
}

TEST(DonorRange, DarkDonorsAllowADarkFillOnlyNearThem) {
    // A long thin mark across light film (160) with one dark patch (40) beside it near its left
    // end: the whole ring's percentiles leave the patch out, but the donors about a 16 px tile of
    // the mark (the mark's window starts at x = 3) reach 8 px past it, so the tile holding the
    // patch (x 19-34) and the next (35-50) allow a dark fill, and the far right end does not.
    Scene s;
    s.film = noisy(200, 40, 160, 2);
    for (int y = 12; y < 17; ++y)
        for (int x = 29; x < 34; ++x)
            for (int c = 0; c < 3; ++c) s.film.at(x, y, c) = 40;
    s.mask = emptyMask(s.film);
    addRect(s.mask, 200, 10, 19, 180, 3);
    s.into = filled(s.film, s.mask, [](int, int) { return 50.0; });
    EXPECT_GT(s.run(), 0);
    EXPECT_LT(s.meanOver(19, 35), 80) << "the patch's own tile";
    EXPECT_LT(s.meanOver(35, 51), 80) << "the tile whose donors reach the patch";
    EXPECT_GT(s.meanOver(150, 190), 140) << "far from it the fill moves back to the light film";
}

TEST(DonorRange, AMarkWithoutDonorsIsLeftAlone) {
    // The mark covers the frame but its border: no film lies 2 px or more out of it.
    Scene s;
    s.film = noisy(24, 24, 120, 3);
    s.mask = emptyMask(s.film);
    addRect(s.mask, 24, 1, 1, 22, 22);
    s.into = filled(s.film, s.mask, [](int, int) { return 10.0; });
    const std::vector<uint8_t> before = s.into.rgba;
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.into.rgba, before);
}

}  // namespace
