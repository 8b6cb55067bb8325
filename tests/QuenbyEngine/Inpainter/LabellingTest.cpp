// Hole lists: slot maps, mark labelling, the box blur, the film map, hand strokes and walking
// distances along a stroke.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using Inpainter::Box;
using Inpainter::Slot;

namespace {

Inpainter::Labels label(const PixelList& indices, int width, size_t pixels) {
    const BoolMask mask(pixels, 0);
    return Inpainter::labelComponents(indices, Slot(indices), width, mask);
}

// Marks by a plain breadth-first walk over a position map: 4-connected, not across a row's end,
// numbered by first appearance in the list.
Inpainter::Labels plainLabels(const PixelList& indices, int width, size_t pixels) {
    std::vector<int32_t> position(pixels, -1);
    for (size_t k = 0; k < indices.size(); ++k) position[size_t(indices[k])] = int32_t(k);
    Inpainter::Labels out;
    out.componentOf.assign(indices.size(), -1);
    for (size_t k = 0; k < indices.size(); ++k) {
        if (out.componentOf[k] >= 0) continue;
        const int32_t c = int32_t(out.boxes.size());
        Box box{width, int64_t(pixels), -1, -1, 0};
        std::vector<PixelIndex> queue{indices[k]};
        out.componentOf[k] = c;
        for (size_t i = 0; i < queue.size(); ++i) {
            const int64_t p = queue[i], x = p % width, y = p / width;
            box = Box{std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y), box.area + 1};
            for (const int64_t q : {x > 0 ? p - 1 : -1, x + 1 < width ? p + 1 : -1, p - width, p + width}) {
                if (q < 0 || q >= int64_t(pixels) || position[size_t(q)] < 0) continue;
                if (out.componentOf[size_t(position[size_t(q)])] >= 0) continue;
                out.componentOf[size_t(position[size_t(q)])] = c;
                queue.push_back(PixelIndex(q));
            }
        }
        out.boxes.push_back(box);
    }
    return out;
}

}  // namespace

TEST(Labelling, AscendingListsMatchAPlainWalk) {
    // Specks, hairs across rows and columns, combs that join late (U shapes), full rows, one
    // column; each list in raster order and shuffled.
    struct Case {
        int width, height;
        double density;
        bool lines;
    };
    for (const Case& c : {Case{1, 50, 0.5, false}, Case{7, 9, 0.45, false}, Case{40, 30, 0.55, false},
                          Case{64, 64, 0.1, true}, Case{33, 80, 0.3, true}, Case{120, 90, 0.6, false}}) {
        std::mt19937 random(uint32_t(c.width * 131 + c.height));
        std::bernoulli_distribution on(c.density);
        const size_t pixels = size_t(c.width) * size_t(c.height);
        BoolMask set(pixels, 0);
        for (size_t i = 0; i < pixels; ++i) set[i] = on(random);
        if (c.lines) {
            for (int x = 0; x < c.width; ++x) set[size_t(c.height / 2) * c.width + x] = 1;
            for (int y = 0; y < c.height; ++y) set[size_t(y) * c.width + c.width / 3] = 1;
            for (int y = 0; y < c.height - 2; ++y) set[size_t(y) * c.width + c.width - 1] = 1;
        }
        PixelList ascending;
        for (size_t i = 0; i < pixels; ++i)
            if (set[i]) ascending.push_back(PixelIndex(i));
        PixelList shuffled = ascending;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        for (const PixelList* list : {&ascending, &shuffled}) {
            const Inpainter::Labels want = plainLabels(*list, c.width, pixels);
            const Inpainter::Labels got = label(*list, c.width, pixels);
            EXPECT_EQ(got.componentOf, want.componentOf) << c.width << "x" << c.height;
            EXPECT_EQ(got.boxes, want.boxes) << c.width << "x" << c.height;
        }
        const Slot slot(ascending);
        for (size_t i = 0; i < pixels; ++i) {
            const auto at = std::lower_bound(ascending.begin(), ascending.end(), PixelIndex(i));
            const int32_t want = at != ascending.end() && *at == PixelIndex(i) ? int32_t(at - ascending.begin()) : -1;
            ASSERT_EQ(slot.find(PixelIndex(i)), want) << i;
        }
        EXPECT_EQ(slot.find(PixelIndex(pixels)), -1);
    }
}

TEST(Labelling, Slot) {
    Slot slot(PixelList{5, 900000, 7, 5});
    EXPECT_EQ(slot.find(5), 3);  // a pixel listed twice keeps its later position
    EXPECT_EQ(slot.find(900000), 1);
    EXPECT_EQ(slot.find(6), -1);
    EXPECT_EQ(slot.find(-1), -1);
    Slot grown;
    for (int i = 0; i < 1000; ++i) grown.set(i * 37, i);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(grown.find(i * 37), i);
    EXPECT_EQ(grown.size(), 1000u);
    // An ascending list, then set: the earlier slots stay.
    Slot sorted(PixelList{3, 8, 9, 4000});
    EXPECT_EQ(sorted.find(9), 2);
    EXPECT_EQ(sorted.find(4000), 3);
    EXPECT_EQ(sorted.find(4001), -1);
    sorted.set(5, 7);
    sorted.set(8, 1);
    EXPECT_EQ(sorted.find(5), 7);
    EXPECT_EQ(sorted.find(3), 0);
    EXPECT_EQ(sorted.find(4000), 3);
    EXPECT_EQ(sorted.size(), 5u);
}

TEST(Labelling, MarksAndBoxes) {
    EXPECT_TRUE(label({}, 10, 100).boxes.empty());
    const auto one = label({23}, 10, 100);
    EXPECT_EQ(one.boxes, std::vector<Box>{(Box{3, 2, 3, 2, 1})});
    EXPECT_EQ(one.componentOf, std::vector<int32_t>{0});
    // Diagonal neighbours are two marks; so are a row's end and the next row's start.
    EXPECT_EQ(label({11, 22}, 10, 100).boxes.size(), 2u);
    const auto wrap = label({9, 10}, 10, 100);
    EXPECT_EQ(wrap.boxes, (std::vector<Box>{Box{9, 0, 9, 0, 1}, Box{0, 1, 0, 1, 1}}));
    // Numbered by first appearance in the list.
    const auto order = label({55, 56, 12}, 10, 100);
    EXPECT_EQ(order.componentOf, (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(order.boxes[0], (Box{5, 5, 6, 5, 2}));
    // A set neighbour without a slot does not join.
    const PixelList listed = {33};
    BoolMask mask(100, 0);
    mask[33] = mask[34] = 1;
    EXPECT_EQ(Inpainter::labelComponents(listed, Slot(listed), 10, mask).boxes[0].area, 1);
}

TEST(Labelling, BoxBlur) {
    const FloatPlane plane = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Imaging::boxBlur(plane, 3, 2, 0), plane);
    const FloatPlane constant(24, 7.5f);
    for (float v : Imaging::boxBlur(constant, 6, 4, 3)) EXPECT_FLOAT_EQ(v, 7.5f);
    // One pixel wide: only along the length, edges repeated.
    const FloatPlane column = {0, 3, 6};
    const FloatPlane blurred = Imaging::boxBlur(column, 1, 3, 1);
    EXPECT_FLOAT_EQ(blurred[0], 1);
    EXPECT_FLOAT_EQ(blurred[1], 3);
    EXPECT_FLOAT_EQ(blurred[2], 5);
}

TEST(Labelling, FilmMap) {
    const BoolMask mask = {1, 0, 0, 0};
    EXPECT_FALSE(Inpainter::filmMap(mask, std::nullopt));
    const BoolMask other = {1, 1};
    EXPECT_FALSE(Inpainter::filmMap(mask, std::span<const uint8_t>(other)));
    const BoolMask inside = {1, 0, 0, 0};
    EXPECT_FALSE(Inpainter::filmMap(mask, std::span<const uint8_t>(inside)));
    const BoolMask more = {0, 0, 1, 0};
    EXPECT_EQ(*Inpainter::filmMap(mask, std::span<const uint8_t>(more)), (BoolMask{1, 0, 1, 0}));
}

TEST(HandStrokes, HandComponents) {
    const PixelList indices = {0, 1, 2, 3, 4, 5, 6, 7, 20, 21};
    const std::vector<int32_t> componentOf = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    BoolMask brush(40, 0);
    EXPECT_EQ(Inpainter::handComponents(indices, componentOf, 2, std::nullopt, true), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(Inpainter::handComponents(indices, componentOf, 2, std::nullopt, false), (std::vector<uint8_t>{0, 0}));
    brush[0] = 1;
    EXPECT_EQ(Inpainter::handComponents(indices, componentOf, 2, std::span<const uint8_t>(brush), false),
              (std::vector<uint8_t>{0, 0}));
    brush[1] = 1;  // 2 of 8: a quarter
    EXPECT_EQ(Inpainter::handComponents(indices, componentOf, 2, std::span<const uint8_t>(brush), false),
              (std::vector<uint8_t>{1, 0}));
    EXPECT_TRUE(Inpainter::handComponents({}, {}, 0, std::nullopt, true).empty());
}

TEST(HandStrokes, GeodesicDistanceFromAnEnd) {
    auto distances = [](const PixelList& stroke, int width) {
        const auto g = Inpainter::geodesicFromEnd(stroke, width);
        std::map<PixelIndex, int32_t> out;
        for (size_t i = 0; i < g.pixels.size(); ++i) out[g.pixels[i]] = g.distance[i];
        return out;
    };
    // A straight stroke of 10, listed from its middle: 0..9 from one end.
    const auto line = distances({104, 100, 101, 102, 103, 105, 106, 107, 108, 109}, 20);
    ASSERT_EQ(line.size(), 10u);
    EXPECT_EQ(std::abs(line.at(100) - line.at(109)), 9);
    EXPECT_TRUE(line.at(100) == 0 || line.at(109) == 0);
    // An L of 5 + 5 sharing the corner: 8 at the far end.
    const auto ell = distances({0, 1, 2, 3, 4, 24, 44, 64, 84}, 20);
    EXPECT_EQ(std::max(ell.at(0), ell.at(84)), 8);
    // The end of one row and the start of the next are not neighbours.
    const auto apart = distances({19, 20}, 20);
    EXPECT_EQ(apart.size(), 1u);
    EXPECT_EQ(apart.at(19), 0);
}
