// The film-edge test and its outlier lines.

#include <gtest/gtest.h>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"

using namespace InpaintFixtures;
using namespace RefineFixtures;
using Inpainter::PixelSet;

namespace {

// A band 200 x 3 of luma 120 (rows 29..31) between film of `above` and `below`.
struct Band {
    Picture picture;
    BoolMask mask;
    PixelList pixels;
    Band(double above, double below) : picture(picture_(above, below)), mask(emptyMask(picture)) {
        addRect(mask, 260, 30, 29, 200, 3);
        for (size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) pixels.push_back(PixelIndex(i));
    }
    static Picture picture_(double above, double below) {
        return InpaintFixtures::picture(260, 60, [=](int, int y) { return y < 29 ? above : y > 31 ? below : 120; });
    }
    Inpainter::FilmEdge test() const {
        return Inpainter::isFilmEdge(picture.rgba, 260, 60, mask, pixels, [](const std::string&) {});
    }
};

}  // namespace

TEST(FilmEdge, TheRimOfTheFilmIsAnEdge) {
    const Band edge(30, 200);
    LogCapture log;
    const auto verdict = Inpainter::isFilmEdge(edge.picture.rgba, 260, 60, edge.mask, edge.pixels);
    EXPECT_TRUE(verdict.isEdge);
    EXPECT_TRUE(verdict.releasedLine.empty());
    EXPECT_TRUE(log.has("filmedge: 600 px, sides 30 / 200, barrier share dark 1.00 light 0.00"));

    EXPECT_FALSE(Band(100, 200).test().isEdge);  // neither side very dark or very bright

    // 59 px are never an edge.
    Band small(30, 200);
    small.pixels.resize(59);
    EXPECT_FALSE(small.test().isEdge);

    // One side wholly under other marks: too few samples there.
    Band covered(30, 200);
    addRect(covered.mask, 260, 0, 32, 260, 28);
    EXPECT_FALSE(covered.test().isEdge);
}

TEST(FilmEdge, ALineInsideTheEdgeIsReleased) {
    Band edge(30, 200);
    paintRect(edge.picture, 80, 30, 80, 1, 225);
    LogCapture log;
    const auto verdict = Inpainter::isFilmEdge(edge.picture.rgba, 260, 60, edge.mask, edge.pixels);
    EXPECT_FALSE(verdict.isEdge);
    ASSERT_FALSE(verdict.releasedLine.empty());
    for (int x = 80; x < 160; ++x) EXPECT_TRUE(std::binary_search(verdict.releasedLine.begin(), verdict.releasedLine.end(), 30 * 260 + x));
    for (PixelIndex p : verdict.releasedLine) EXPECT_TRUE(edge.mask[size_t(p)]);
    EXPECT_TRUE(log.has("filmedge: released\u2014a 80 px line brighter or darker than both sides lies inside"));
    EXPECT_TRUE(log.has("filmedge: line grown 80 -> " + std::to_string(verdict.releasedLine.size()) + " px"));
}

TEST(FilmEdge, LongestOutlierLine) {
    // A cluster of 9 pixels has no shape; 8-connected pixels form one cluster, and of two equal
    // clusters the first wins.
    const int w = 50;
    PixelSet nine;
    for (int x = 0; x < 9; ++x) nine.push_back(10 * w + 5 + x);
    const auto small = Inpainter::longestOutlierLine(nine, w);
    EXPECT_EQ(small.count, 9);
    EXPECT_EQ(small.len, 0);
    EXPECT_EQ(small.elong, 0);

    PixelSet stairs;
    for (int k = 0; k < 12; ++k) stairs.push_back((20 + k) * w + 10 + k);
    for (int k = 0; k < 12; ++k) stairs.push_back((20 + k) * w + 30 + k);
    std::sort(stairs.begin(), stairs.end());
    const auto line = Inpainter::longestOutlierLine(stairs, w);
    EXPECT_EQ(line.count, 12);
    EXPECT_EQ(line.pixels.front(), 20 * w + 10);
    EXPECT_NEAR(line.len, 4 * std::sqrt(2 * 143.0 / 12), 1e-9);
    // Rows do not wrap: the last column does not touch the next row's first.
    const PixelSet wrap = {w - 1, w, 2 * w + 1};
    EXPECT_EQ(Inpainter::longestOutlierLine(wrap, w).count, 2);
}
