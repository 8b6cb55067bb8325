// The crossing referee: the first repair against a brush answer, judged by the line across.

#include <gtest/gtest.h>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;

namespace {

// A horizontal section, one pixel thick, on flat film at 100; the first repair and the brush
// answer hold 100 on it except for the pixels made badly wrong (130).
struct Line {
    Picture original = flat(100, 40, 100);
    BoolMask mask = emptyMask(original);
    PixelList section;
    Picture first = original;
    std::vector<Inpainter::BrushPatch> brush;
    explicit Line(int length) {
        for (int x = 10; x < 10 + length; ++x) {
            section.push_back(20 * 100 + x);
            mask[size_t(20 * 100 + x)] = 1;
            brush.push_back({PixelIndex(20 * 100 + x), {100, 100, 100}});
        }
    }
    void wrong(int firstWrong, int brushWrong) {
        for (int k = 0; k < firstWrong; ++k) first.at(10 + k, 20, 0) = 130;
        for (int k = 0; k < brushWrong; ++k) brush[size_t(k)].rgb[1] = 130;
    }
    std::optional<Inpainter::RefereeVerdict> judge(double ratioLimit = Inpainter::RehealParams{}.refereeRatio) const {
        return Inpainter::crossingReferee(section, 100, 40, mask, original.rgba, first.rgba, brush, 0, 0, 100,
                                          ratioLimit);
    }
};

}  // namespace

TEST(CrossingReferee, AbstainsForShortCompactOrWideSections) {
    LogCapture log;
    EXPECT_FALSE(Line(23).judge());
    EXPECT_TRUE(log.has("referee: 23 px, too short"));

    Line block(30);
    block.section.clear();
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x) block.section.push_back(y * 100 + x);
    EXPECT_FALSE(block.judge());
    EXPECT_TRUE(log.has("referee: not elongated (axis ratio 1.00, 100 px)"));

    // A section inside a band masked 13 px above and below it: no probe leaves the mark.
    Line wide(40);
    for (int y = 7; y <= 33; ++y)
        for (int x = 0; x < 100; ++x) wide.mask[size_t(y * 100 + x)] = 1;
    EXPECT_FALSE(wide.judge());
    EXPECT_TRUE(log.has("referee: bridged 0 of 40 px, too wide"));
}

TEST(CrossingReferee, TheFirstRepairWinsOnlyOnClearlyMoreBadPixels) {
    struct Case {
        int firstWrong, brushWrong;
        bool firstWins;
    };
    for (const Case& c : std::vector<Case>{{0, 0, false}, {0, 11, false}, {4, 12, false}, {3, 12, true}}) {
        Line l(40);
        l.wrong(c.firstWrong, c.brushWrong);
        const auto v = l.judge();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->firstWins, c.firstWins) << c.firstWrong << " " << c.brushWrong;
        EXPECT_EQ(v->n, 40);
        if (c.firstWrong == 0 && c.brushWrong == 0) {
            EXPECT_EQ(v->firstErr, v->brushErr);
        }
    }
    // Writes beyond the mark that change the film by more than 15 count against the brush.
    Line l(40);
    for (int x = 10; x < 22; ++x) l.brush.push_back({PixelIndex(25 * 100 + x), {80, 100, 100}});
    LogCapture log;
    const auto v = l.judge();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->firstWins);
    EXPECT_TRUE(log.has("referee: first 0.0, brush 0.0 levels off the line across (40 of 40 px); > 15 levels wrong in "
                        "any channel: first 0 px, brush 12 -> first"));
    Line r(40);
    r.wrong(1, 12);
    EXPECT_FALSE(r.judge(20)->firstWins);
}
