// Local line levelling: partial scratches over a few rows or columns, measured against the lines
// 6 away and taken off against clean lines beside their band.

#include <gtest/gtest.h>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/LineFixtures.h"

using namespace LineFixtures;
using Inpainter::PixelSet;
using InpaintFixtures::LogCapture;

namespace {

PixelSet level(Picture& out, const Picture& p, int axis, std::vector<int64_t> lines, int64_t from, int64_t to,
               std::vector<uint16_t>* out16 = nullptr) {
    return Inpainter::levelLocalLines(out.rgba, out16 ? std::span<uint16_t>(*out16) : std::span<uint16_t>(), p.rgba,
                                      p.width, p.height, axis, lines, from, to);
}

}  // namespace

TEST(LocalLineLevelling, TwoDarkRowsAreLevelledWhereTheyAreDarkAnd60PositionsBeyond) {
    LogCapture log;
    const int w = 1000, h = 80;
    const Picture p = grainy(w, h, 120, 1.0, 3, [](int x, int y) { return (y == 40 || y == 41) && x >= 200 && x <= 700 ? -12.0 : 0.0; });
    Picture out = p;
    std::vector<uint16_t> out16 = deep(p);
    const PixelSet changed = level(out, p, 0, {38, 39, 40, 41, 42, 43}, 200, 700, &out16);
    EXPECT_TRUE(log.has("lineleveled: 6 swept line(s), median offset "));
    EXPECT_TRUE(log.has("; bad [40, 41] (strongest "));
    EXPECT_TRUE(log.has("lineleveled: 2 line(s) of a partial scratch leveled locally, "));
    std::set<int> rows;
    int minX = w, maxX = -1;
    for (PixelIndex q : changed) {
        rows.insert(q / w);
        minX = std::min(minX, q % w);
        maxX = std::max(maxX, q % w);
    }
    EXPECT_EQ(rows, (std::set<int>{40, 41}));
    // The marked part is where the 101-position means pass 3 levels (from about 25 positions
    // before the dark stretch to 25 after it); 40 more from the region and 20 from the widening.
    EXPECT_NEAR(minX, 200 - 25 - 60, 3);
    EXPECT_NEAR(maxX, 700 + 25 + 60, 3);
    double sum = 0;
    for (int x = 250; x <= 650; ++x) sum += lumaAt(out.rgba, w, x, 40);
    EXPECT_NEAR(sum / 401, 120, 1.0);
    for (PixelIndex q : changed)
        for (int c = 0; c < 3; ++c) {
            const size_t i = size_t(q) * 4 + size_t(c);
            EXPECT_NEAR(out16[i], 257.0 * out.rgba[i], 129);
        }
}

TEST(LocalLineLevelling, ShortSpansEdgeLinesAndWeakOffsetsChangeNothing) {
    const int w = 400, h = 60;
    const Picture p = grainy(w, h, 120, 1.0, 4, [](int x, int y) { return y == 30 && x >= 100 && x <= 300 ? -12.0 : 0.0; });
    struct Case {
        const char* name;
        std::vector<int64_t> lines;
        int64_t from, to;
        bool logged;
    };
    const Case cases[] = {
        {"span of 59", {30}, 100, 159, false},
        {"lines 0..5 and the last six", {0, 5, 54, 59}, 100, 300, false},
        {"a span of 60 is measured", {28, 29, 30, 31, 32}, 100, 160, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Picture out = p;
        const PixelSet changed = level(out, p, 0, c.lines, c.from, c.to);
        EXPECT_EQ(!log.lines().empty(), c.logged) << c.name;
        if (!c.logged) { EXPECT_TRUE(changed.empty()) << c.name; }
    }
    // A strongest offset of 5.9 levels: no bad line, only the first line logged.
    // (114, 114, 115) on film of 120: a luma offset of 5.886.
    Picture weak = InpaintFixtures::flat(w, h, 120);
    for (int x = 100; x <= 300; ++x)
        for (int c = 0; c < 3; ++c) weak.at(x, 30, c) = c < 2 ? 114 : 115;
    LogCapture log;
    Picture out = weak;
    EXPECT_TRUE(level(out, weak, 0, {28, 29, 30, 31, 32}, 100, 300).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("; bad [] (strongest 5.9)"), std::string::npos) << log.lines()[0];
}

TEST(LocalLineLevelling, BandsNeverUseOtherBandsAsReferencesAndLevelEachLineOnce) {
    // Columns 100 and 104 bright over y 100..300; the other band's lines are no reference. With the
    // bands widened onto each other a line would be levelled twice.
    const int w = 200, h = 400;
    const Picture p = grainy(w, h, 100, 0.8, 6, [](int x, int y) {
        return (x >= 100 && x <= 104) && y >= 100 && y <= 300 ? (x == 100 || x == 104 ? 14.0 : 4.5) : 0.0;
    });
    LogCapture log;
    Picture out = p;
    const PixelSet changed = level(out, p, 1, {98, 99, 100, 101, 102, 103, 104, 105, 106}, 100, 300);
    ASSERT_FALSE(changed.empty());
    for (int x = 100; x <= 104; ++x) {
        double sum = 0;
        for (int y = 150; y <= 250; ++y) sum += lumaAt(out.rgba, w, x, y);
        EXPECT_NEAR(sum / 101, 100, 1.5) << x;
    }
}
