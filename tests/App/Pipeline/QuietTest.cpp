// Quiet marks: the component finder, setting marks aside in examined film, the hollow map and
// taking marks back with a brush touch.

#include <algorithm>
#include <climits>

#include <gtest/gtest.h>

#include "App/Pipeline/Quiet.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

std::vector<uint8_t> maskOf(int w, int h, std::initializer_list<std::pair<int, int>> points) {
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    for (auto [x, y] : points) mask[size_t(y) * w + x] = 1;
    return mask;
}

std::vector<PixelList> sorted(std::vector<PixelList> marks) {
    for (auto& m : marks) std::sort(m.begin(), m.end());
    std::sort(marks.begin(), marks.end());
    return marks;
}

}  // namespace

TEST(QuietComponents, EightConnectedInScanOrderDepthFirst) {
    // Two squares touching at a corner are one mark; a lone pixel another.
    const int w = 6, h = 4;
    const auto mask = maskOf(w, h, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}, {5, 0}, {4, 3}});
    const auto marks = Imaging::components8(mask, w, h);
    ASSERT_EQ(marks.size(), 3u);
    // Depth first from (0,0): its neighbours (1,0), (0,1), (1,1) are pushed in that order, the
    // last pushed is taken next.
    EXPECT_EQ(marks[0], (PixelList{0, 7, 14, 6, 1}));
    EXPECT_EQ(marks[1], (PixelList{5}));
    EXPECT_EQ(marks[2], (PixelList{22}));
    // Sizes that do not agree give nothing.
    EXPECT_TRUE(Imaging::components8(mask, w, h + 1).empty());
    EXPECT_TRUE(Imaging::components8(mask, 0, h).empty());
    EXPECT_TRUE(Imaging::components8({}, 0, 0).empty());
}

TEST(QuietSetAside, HalfExaminedBecomesQuietOnePixelLessStays) {
    const int w = 8, h = 3;
    FloatPlane prob(size_t(w) * h, 0.1f);
    // Mark A: four pixels in row 0, columns 0..3; mark B: four in row 2, columns 4..7.
    for (int x = 0; x < 4; ++x) prob[size_t(x)] = 0.9f;
    for (int x = 4; x < 8; ++x) prob[size_t(2 * w + x)] = 0.9f;
    std::vector<uint8_t> seen(prob.size(), 0);
    seen[0] = seen[1] = 1;                // A: exactly half examined
    seen[size_t(2 * w + 4)] = 1;          // B: one pixel fewer
    auto map = prob;
    const auto quiet = Quiet::setAside(map, seen, w, h, 0.5f);
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(sorted(quiet)[0], (PixelList{0, 1, 2, 3}));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(map[size_t(x)], 0.0f);
    EXPECT_EQ(map[size_t(2 * w + 4)], 0.9f);
    // An examined-area map of another size sets nothing aside.
    auto untouched = prob;
    std::vector<uint8_t> shortSeen(prob.size() - 1, 1);
    EXPECT_TRUE(Quiet::setAside(untouched, shortSeen, w, h, 0.5f).empty());
    EXPECT_EQ(untouched, prob);
}

TEST(QuietMarks, OutlineAndInside) {
    const int w = 7, h = 6;
    Quiet::Marks marks(w, h);
    // A 3x3 square away from the border, a single pixel, and a 2x2 square in the corner.
    const auto square = maskOf(w, h, {{2, 1}, {3, 1}, {4, 1}, {2, 2}, {3, 2}, {4, 2}, {2, 3}, {3, 3}, {4, 3},
                                      {6, 5}, {0, 4}, {1, 4}, {0, 5}, {1, 5}});
    marks.set(Imaging::components8(square, w, h));
    const auto& map = marks.quietMap();
    ASSERT_EQ(map.size(), size_t(w * h));
    EXPECT_EQ(std::count(map.begin(), map.end(), 1), 1);  // the square's middle only
    EXPECT_EQ(map[size_t(2 * w + 3)], 1);
    EXPECT_EQ(map[size_t(5 * w + 6)], 2);  // one pixel: all outline
    EXPECT_EQ(map[size_t(5 * w + 1)], 2);  // on the last row though its neighbours are quiet
    EXPECT_EQ(map[size_t(0)], 0);
    // Pixels outside the picture are dropped, and marks left empty with them.
    marks.set({{-1, int32_t(w * h)}, {3}});
    EXPECT_EQ(marks.quiet(), (std::vector<PixelList>{{3}}));
    marks.set({});
    EXPECT_TRUE(marks.quietMap().empty());
}

TEST(QuietMarks, ABrushTouchTakesWholeMarksLeavingErasedPixels) {
    const int w = 6, h = 5;
    Quiet::Marks marks(w, h);
    // Two regions meeting at a corner (one mark) and a separate mark.
    const auto quiet = maskOf(w, h, {{0, 0}, {1, 1}, {4, 0}, {5, 0}, {4, 4}});
    marks.set(Imaging::components8(quiet, w, h));
    ASSERT_EQ(marks.quiet().size(), 3u);

    std::vector<uint8_t> user(size_t(w * h), 0);
    user[size_t(1 * w + 1)] = 2;  // erased by hand
    BoolMask mask(size_t(w * h), 0);
    int64_t painted = 0;
    Quiet::Bounds bbox;  // empty
    const Quiet::Layers layers{user, mask, painted, bbox};

    const auto before = std::make_tuple(marks.quiet(), marks.quietMap(), user, mask, painted, bbox);
    EXPECT_EQ(marks.take(std::vector<uint8_t>(size_t(w * h) - 1, 1), layers), 0);  // wrong length
    EXPECT_EQ(std::make_tuple(marks.quiet(), marks.quietMap(), user, mask, painted, bbox), before);

    auto touch = maskOf(w, h, {{0, 0}});
    EXPECT_EQ(marks.take(touch, layers), 1);
    EXPECT_EQ(user[0], 1);
    EXPECT_EQ(mask[0], 1);
    EXPECT_EQ(user[size_t(w + 1)], 2);  // stays erased
    EXPECT_EQ(mask[size_t(w + 1)], 0);
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(bbox, (Quiet::Bounds{0, 0, 0, 0}));
    EXPECT_EQ(marks.quiet().size(), 2u);
    EXPECT_EQ(marks.quietMap()[0], 0);

    // Touching both remaining marks takes the last ones and empties the map.
    touch = maskOf(w, h, {{5, 0}, {4, 4}});
    EXPECT_EQ(marks.take(touch, layers), 2);
    EXPECT_TRUE(marks.quiet().empty());
    EXPECT_TRUE(marks.quietMap().empty());
    EXPECT_EQ(painted, 4);
    EXPECT_EQ(bbox, (Quiet::Bounds{0, 0, 5, 4}));
    EXPECT_EQ(marks.take(touch, layers), 0);

    // Layers of the wrong size change nothing.
    marks.set(Imaging::components8(quiet, w, h));
    std::vector<uint8_t> shortUser(3, 0);
    EXPECT_EQ(marks.take(maskOf(w, h, {{0, 0}}), Quiet::Layers{shortUser, mask, painted, bbox}), 0);
    EXPECT_EQ(marks.quiet().size(), 3u);
}
