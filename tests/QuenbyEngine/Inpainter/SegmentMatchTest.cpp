// The segment match: fills across tone zones move toward the film level of their own band.

#include <gtest/gtest.h>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;

namespace {

// Only `into` is changed: `film` supplies the levels to move toward, and the empty second buffer
// means the match runs on 8-bit samples alone. The holes are built from the same mask and width,
// so both describe the same marks.
void segment(Picture& into, const Picture& film, const BoolMask& mask) {
    Inpainter::segmentMatch({into.rgba, {}, film.rgba, film.width, film.height, mask}, holesOf(mask, film.width));
}

// The tone steps from 60 to 160 at column 40, and the last term adds a repeating grain of -1, 0 or
// 1, so the left zone stays within 59 to 61 and the right within 159 to 161.
Picture twoZones() { return picture(80, 50, [](int x, int y) { return (x < 40 ? 60 : 160) + (x * 5 + y * 3) % 3 - 1; }); }

}  // namespace

TEST(SegmentMatch, AFillAcrossTwoZonesMovesTowardEach) {
    const Picture film = twoZones();
    BoolMask mask = emptyMask(film);
    // Columns 25 to 54 and rows 22 to 27, so 15 columns of the mark lie in each zone.
    addRect(mask, 80, 25, 22, 30, 6);
    Picture into = filled(film, mask, [](int, int) { return 110.0; });
    LogCapture log;
    segment(into, film, mask);
    EXPECT_LT(into.at(27, 24, 0), 95);
    EXPECT_GT(into.at(52, 24, 0), 125);
    EXPECT_TRUE(log.has("segmatch: component 0 \u2014 "));
    EXPECT_TRUE(log.has(" px moved onto their own band's film level"));
    EXPECT_EQ(changedOutside(into.rgba, film.rgba, mask), 0);
}

TEST(SegmentMatch, OffsetsAreLimitedTo40) {
    // The right half of the fill is 60 darker than its film: it moves by at most 40.
    const Picture film = twoZones();
    BoolMask mask = emptyMask(film);
    addRect(mask, 80, 25, 22, 30, 6);
    Picture into = filled(film, mask, [](int x, int) { return x < 40 ? 60.0 : 100.0; });
    segment(into, film, mask);
    // With the film at 160 and the fill at 100, a full correction would add 60. The limit stops it
    // at 100 + 40 = 140, while the lower bound demands a move of at least 15.
    EXPECT_LE(into.at(53, 24, 0), 140);
    EXPECT_GE(into.at(53, 24, 0), 115);
}

TEST(SegmentMatch, LeavesSmallMarksAndFlatSurrounds) {
    const Picture film = twoZones();
    BoolMask small = emptyMask(film);
    // Columns 37 to 40 still cross the zone edge, so it is the mark's size that is tested here,
    // not its surroundings.
    addRect(small, 80, 37, 22, 4, 6);  // 24 px
    Picture into = filled(film, small, [](int, int) { return 110.0; });
    const auto before = into.rgba;
    segment(into, film, small);
    EXPECT_EQ(into.rgba, before);

    const Picture plain = noisy(80, 50, 100, 2);
    BoolMask mask = emptyMask(plain);
    addRect(mask, 80, 30, 20, 8, 8);
    // The fill is about 10 levels off, yet film of a single tone gives no separate bands to match,
    // so it must stay byte for byte and log nothing.
    Picture flatFill = filled(plain, mask, [](int, int) { return 110.0; });
    const auto was = flatFill.rgba;
    LogCapture log;
    segment(flatFill, plain, mask);
    EXPECT_EQ(flatFill.rgba, was);
    EXPECT_FALSE(log.has("segmatch"));
}
