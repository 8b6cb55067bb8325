// Hole lists: slot maps, mark labelling, the box blur, the film map, hand strokes and walking
// distances along a stroke.

#include <gtest/gtest.h>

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

}  // namespace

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
