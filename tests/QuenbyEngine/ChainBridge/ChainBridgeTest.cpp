#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "QuenbyEngine/ChainBridge/ChainBridge.h"
#include "support/TestSupport.h"


namespace {

struct Canvas {
    int64_t width, height;
    BoolMask mask;
    Canvas(int64_t w, int64_t h) : width(w), height(h), mask(size_t(w * h), 0) {}
    // A bar from (x0, y) to (x1, y), three pixels thick, or a block.
    void block(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) mask[size_t(y * width + x)] = 1;
    }
    void dash(int64_t x0, int64_t x1, int64_t y = 50) { block(x0, y - 1, x1, y + 1); }
    void dot(int64_t cx, int64_t cy = 50) { block(cx - 1, cy - 1, cx + 1, cy + 1); }
    bool at(const BoolMask& m, int64_t x, int64_t y) const { return m[size_t(y * width + x)] != 0; }
    ChainBridge::Result run(int64_t maxDotHops = 6, double maxAngle = 15, bool trace = false) const {
        return ChainBridge::bridge(mask, width, height,
                                   {.maxAngleDeg = maxAngle, .maxDotHops = maxDotHops, .trace = trace});
    }
};

TEST(ChainBridgePieces, ElongatedPiecesAndDots) {
    Canvas c(200, 100);
    c.dash(20, 79);
    c.dot(120);
    c.block(150, 10, 152, 11);  // 6 pixels: no piece at all
    const auto found = ChainBridge::pieces(c.mask, c.width, c.height, 3, 25);
    ASSERT_EQ(found.size(), 2u);
    const auto& bar = found[0];
    EXPECT_TRUE(bar.isLong);
    EXPECT_EQ(bar.area, 180);
    EXPECT_DOUBLE_EQ(bar.width, 3.0);
    EXPECT_EQ(bar.ends[0].x, 20);
    EXPECT_EQ(bar.ends[1].x, 79);
    EXPECT_DOUBLE_EQ(bar.tips[0].x, -1.0);
    EXPECT_DOUBLE_EQ(bar.tips[1].x, 1.0);
    EXPECT_DOUBLE_EQ(bar.axes[0].x, -1.0);
    const auto& dot = found[1];
    EXPECT_FALSE(dot.isLong);
    EXPECT_DOUBLE_EQ(dot.width, 3.0);
    ASSERT_EQ(dot.ends.size(), 1u);
    EXPECT_DOUBLE_EQ(dot.ends[0].x, 120.0);
    EXPECT_TRUE(dot.tips.empty());
}

TEST(ChainBridgePca, AxesOfALine) {
    const std::vector<double> xs = {0, 1, 2, 3}, ys = {0, 1, 2, 3};
    const auto diagonal = ChainBridge::pca(xs, ys);
    EXPECT_NEAR(diagonal.axis.x, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(diagonal.axis.y, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(diagonal.major, 2.5, 1e-12);
    EXPECT_EQ(diagonal.minor, 1e-9);
    const std::vector<double> one = {5};
    const auto point = ChainBridge::pca(one, one);
    EXPECT_EQ(point.axis.x, 1.0);
    EXPECT_EQ(point.minor, 1e-9);
}

// Dashed lines: two collinear fragments are joined by one stroke across the gap, up to the gap
// limit, and never across 2 pixels or along a direction more than the angle limit off.
TEST(ChainBridge, DashedLinesAgainstGapAndAngle) {
    struct Case {
        const char* name;
        int64_t gap;
        int64_t rise;  // the second dash's offset across the line
        int64_t bridges;
    };
    for (const Case& k : {Case{"gap 50", 50, 0, 1}, Case{"gap 119", 119, 0, 1}, Case{"gap 130", 130, 0, 0},
                          Case{"one pixel apart", 1, 0, 0}, Case{"gap 60, 20 degrees off", 60, 22, 0},
                          Case{"gap 60, 3 degrees off", 60, 3, 1}}) {
        Canvas c(400, 120);
        c.dash(20, 99);
        const int64_t start = 99 + k.gap + 1;
        c.dash(start, start + 79, 50 + k.rise);
        const auto result = c.run();
        EXPECT_EQ(result.bridges, k.bridges) << k.name;
        if (k.bridges == 1 && k.rise == 0) {
            // A stroke three pixels wide across every column of the gap.
            int64_t added = 0;
            for (int64_t x = 100; x < start; ++x) {
                int64_t column = 0;
                for (int64_t y = 40; y <= 60; ++y) column += c.at(result.mask, x, y);
                EXPECT_EQ(column, 3) << k.name << " x " << x;
                added += column;
            }
            EXPECT_GE(result.added, added) << k.name;
        }
        if (k.bridges == 0) {
            EXPECT_EQ(result.mask, c.mask) << k.name;
            EXPECT_EQ(result.added, 0);
        }
    }
}

TEST(ChainBridge, StrokeWidthIsTheRoundedMeanOfThePieces) {
    Canvas c(300, 100);
    c.block(20, 46, 99, 54);   // 9 thick
    c.block(150, 48, 229, 52); // 5 thick
    const auto result = c.run();
    ASSERT_EQ(result.bridges, 1);
    // Seven pixels across the middle of the gap, in one run.
    std::string column;
    for (int64_t y = 30; y <= 70; ++y) column += c.at(result.mask, 125, y) ? '#' : '.';
    EXPECT_EQ(std::count(column.begin(), column.end(), '#'), 7) << column;
    EXPECT_NE(column.find("#######"), std::string::npos) << column;
}

// Dotted lines: a chain through dots between two fragments is closed and painted; into open
// space it needs two dots; maxDotHops limits how far it goes.
TEST(ChainBridge, DottedLinesThroughDots) {
    struct Case {
        const char* name;
        bool farDash;
        int dots;
        int64_t maxDotHops;
        int64_t bridges;
    };
    for (const Case& k : {Case{"closed through two dots", true, 2, 6, 3}, Case{"open, one dot", false, 1, 6, 0},
                          Case{"open, two dots", false, 2, 6, 2}, Case{"open, three dots", false, 3, 6, 3},
                          Case{"hops 1, two dots", false, 2, 1, 2}, Case{"hops 1, three dots", false, 3, 1, 2},
                          Case{"hops 0, through dots", true, 2, 0, 0}, Case{"negative hops", true, 2, -1, 0}}) {
        Canvas c(400, 100);
        c.dash(20, 79);
        for (int d = 0; d < k.dots; ++d) c.dot(95 + 20 * d);
        if (k.farDash) c.dash(95 + 20 * k.dots, 174 + 20 * k.dots);
        EXPECT_EQ(c.run(k.maxDotHops).bridges, k.bridges) << k.name;
    }
    // With no dot in the way, hops 0 still joins two fragments directly.
    Canvas direct(400, 100);
    direct.dash(20, 79);
    direct.dash(120, 199);
    EXPECT_EQ(direct.run(0).bridges, 1);
}

TEST(ChainBridge, SmallComponentsTakeNoPart) {
    Canvas c(300, 100);
    c.dash(20, 79);
    c.block(90, 49, 96, 49);  // 7 pixels: neither a dot nor a target
    c.block(105, 49, 111, 49);
    const auto result = c.run();
    EXPECT_EQ(result.bridges, 0);
    EXPECT_EQ(result.mask, c.mask);
}

TEST(ChainBridge, NothingToBridge) {
    Canvas lone(200, 100);
    lone.dash(20, 150);
    EXPECT_EQ(lone.run().mask, lone.mask);
    EXPECT_EQ(lone.run().bridges, 0);
    Canvas empty(50, 40);
    EXPECT_EQ(empty.run().mask, empty.mask);
    EXPECT_THROW(ChainBridge::bridge(BoolMask(10, 0), 5, 3, ChainBridge::Params{}), Failure);
}

TEST(ChainBridge, TraceLineOfAClosedChain) {
    Canvas c(300, 100);
    c.block(20, 50, 99, 50);
    c.block(150, 50, 229, 50);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.run(6, 15, true).bridges, 1);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "BRIDGE KEEP from piece 0 area 80 end1 hops 0 closed true: (99,50)->(150,50)\n");
}

}  // namespace
