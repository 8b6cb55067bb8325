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
        return Inpainter::crossingReferee(section, {100, 40, mask, original.rgba, first.rgba, brush}, 0, 0, 100,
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
    for (const Case& c : std::vector<Case>{{0, 0, false}, {0, 11, false}, {8, 12, false}, {7, 12, true}}) {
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

TEST(CrossingReferee, ARounderSectionIsJudgedAcrossEachStrokeWhenAsked) {
    // Two strokes 1 px thick crossing, one along the rows and one down column 30: too round for
    // one axis, but every pixel has a narrow way across its own stroke (the crossing's, a
    // diagonal).
    Line cross(40);
    for (int y = 2; y < 38; ++y) {
        if (y == 20) continue;
        cross.section.push_back(y * 100 + 30);
        cross.mask[size_t(y * 100 + 30)] = 1;
        cross.brush.push_back({PixelIndex(y * 100 + 30), {100, y < 14 ? uint8_t(130) : uint8_t(100), 100}});
    }
    LogCapture log;
    EXPECT_FALSE(cross.judge());
    EXPECT_TRUE(log.has("referee: not elongated"));
    const auto v = Inpainter::crossingReferee(cross.section, {100, 40, cross.mask, cross.original.rgba,
                                              cross.first.rgba, cross.brush}, 0, 0, 100, 1.5, 1.0);
    ASSERT_TRUE(v);
    EXPECT_TRUE(log.has("each pixel measured across its narrowest way"));
    EXPECT_EQ(v->n, int64_t(cross.section.size()));
    EXPECT_TRUE(v->firstWins);  // the 12 wrong pixels down the column
}

// A band 4 px tall across grainy film, a brush answer over it and 2 px beyond: the film's grain
// in it, with dark single-pixel specks on every `every`-th pixel (none for 0).
TEST(BrushSpecks, RefusesAnAnswerSpeckledDarkerThanTheFilm) {
    const Picture film = noisy(80, 40, 120, 4);
    BoolMask mask = emptyMask(film);
    addRect(mask, 80, 0, 18, 80, 4);
    auto answer = [&](int every, int depth) {
        std::vector<Inpainter::BrushPatch> brush;
        int k = 0;
        for (int y = 16; y < 24; ++y)
            for (int x = 0; x < 80; ++x, ++k) {
                const int p = y * 80 + x;
                const int v = film.at(x, y, 0) - (every && k % every == 0 ? depth : 0);
                const auto c = uint8_t(std::clamp(v, 0, 255));
                brush.push_back({PixelIndex(p), {c, c, c}});
            }
        return brush;
    };
    struct Case {
        int every, depth;
        bool refuse;
    };
    // 640 px written: a speck on every 16th is 40; on every 80th, 8 (under the 12 that count).
    for (const Case& c : std::vector<Case>{{0, 0, false}, {16, 40, true}, {16, 6, false}, {80, 40, false}}) {
        const auto v = Inpainter::brushSpecks({80, 40, mask, film.rgba, film.rgba, answer(c.every, c.depth)}, 0, 0, 80, 40);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->refuse, c.refuse) << c.every << " " << c.depth << ": " << v->brush << " against " << v->first;
        EXPECT_EQ(v->written, 640);
    }
    // The same specks already in the first repair are no fault of the answer.
    Picture first = film;
    const auto speckled = answer(16, 40);
    for (const auto& e : speckled)
        for (int c = 0; c < 3; ++c) first.rgba[size_t(4 * e.index + c)] = e.rgb[size_t(c)];
    EXPECT_FALSE(Inpainter::brushSpecks({80, 40, mask, film.rgba, first.rgba, speckled}, 0, 0, 80, 40)->refuse);
    // Too little film around to judge by.
    BoolMask covered = emptyMask(film);
    addRect(covered, 80, 0, 0, 80, 40);
    LogCapture log;
    EXPECT_FALSE(Inpainter::brushSpecks({80, 40, covered, film.rgba, film.rgba, speckled}, 0, 0, 80, 40));
    EXPECT_TRUE(log.has("specks: 0 px of film, not judged"));
}

// The bar is the film's own 99th percentile of speck depth, never under 10 levels: fine grain
// leaves it at 10, coarse grain raises it to where about 1 % of the film lies deeper.
TEST(BrushSpecks, TheBarFollowsTheFilmsDeepestPercent) {
    struct Case {
        double spread;
        bool raised;
    };
    for (const Case& c : std::vector<Case>{{2, false}, {30, true}}) {
        const Picture film = noisy(80, 40, 120, c.spread);
        BoolMask mask = emptyMask(film);
        addRect(mask, 80, 0, 18, 80, 4);
        const std::vector<Inpainter::BrushPatch> brush{{PixelIndex(19 * 80 + 40), {120, 120, 120}}};
        const auto v = Inpainter::brushSpecks({80, 40, mask, film.rgba, film.rgba, brush}, 0, 0, 80, 40);
        ASSERT_TRUE(v);
        if (!c.raised) {
            EXPECT_EQ(v->bar, 10.0);
            continue;
        }
        EXPECT_GT(v->bar, 10.0);
        EXPECT_GT(v->filmRate, 0.0);
        EXPECT_LE(v->filmRate, 0.01);
    }
}

// The verdict's counts are those of the plain definition: every crop pixel's luma, the sorted
// depths of the film clear of the mask, the bar at their 99th percentile (10 at least), and the
// written pixels deeper than it in the answer and in the first repair. Crops inside the picture
// and hanging off it, a first repair that differs from the picture beside the writes, fine and
// coarse grain, checkered film (each dark square exactly as deep as its four high neighbours
// stand above it), and specks whose four raised neighbours lie each way about them.
TEST(BrushSpecks, CountsAreThoseOfThePlainDefinition) {
    const int w = 90, h = 50;
    auto lumaOf = [](const uint8_t* p) { return float((0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2]); };
    auto depth = [](const std::vector<float>& l, int cw, int ch, int x, int y) {
        if (x < 1 || y < 1 || x >= cw - 1 || y >= ch - 1) return 0.0;
        std::vector<float> v;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy) v.push_back(l[size_t((y + dy) * cw + x + dx)]);
        std::sort(v.begin(), v.end());
        return (double(v[3]) + double(v[4])) / 2 - double(l[size_t(y * cw + x)]);
    };
    struct Case {
        double spread;
        int x0, y0, cw, ch;
        bool checkered = false, coloured = false, fourAbove = false;
    };
    for (const Case& c : std::vector<Case>{{3, 0, 0, 90, 50}, {30, 0, 0, 90, 50}, {30, 20, 10, 60, 30},
                                           {12, -10, 15, 70, 40}, {3, 0, 0, 90, 50, true},
                                           {20, 3, 0, 87, 50, false, true}, {0, 0, 0, 90, 50, false, false, true}}) {
        Picture film = noisy(w, h, 120, c.spread);
        if (c.checkered)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int ch = 0; ch < 3; ++ch) film.at(x, y, ch) = (x + y) % 2 ? 140 : 100;
        // Specks 6 px apart on flat film, each with exactly four of its eight neighbours raised
        // (a different four, and a different height, from speck to speck): a speck is deep only
        // if all four of those are counted above it. Under 1 % of the film, they leave the bar at
        // 10 and each counts in the film's rate.
        if (c.fourAbove) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int ch = 0; ch < 3; ++ch) film.at(x, y, ch) = 100;
            const int around[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
            int k = 0;
            for (int y = 2; y < h - 1; y += 6)
                for (int x = 2 + (y / 6) % 2; x < w - 1; x += 12, ++k) {
                    const auto raised = uint8_t(121 + (k * 7) % 40);
                    for (int r = 0, picked = 0; r < 8 && picked < 4; ++r)
                        if ((k * 5 + r * 3) % 7 < 3 || 8 - r == 4 - picked) {
                            for (int ch = 0; ch < 3; ++ch) film.at(x + around[r][0], y + around[r][1], ch) = raised;
                            ++picked;
                        }
                }
        }
        // Each channel its own grain: the luma weighs them apart.
        if (c.coloured)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    film.at(x, y, 1) = uint8_t(std::clamp(int(film.at(x, y, 1)) + (x * 7 + y * 3) % 23 - 11, 0, 255));
                    film.at(x, y, 2) = uint8_t(std::clamp(int(film.at(x, y, 2)) - (x * 5 + y * 11) % 31 + 15, 0, 255));
                }
        BoolMask mask = emptyMask(film);
        addRect(mask, w, 0, 22, w, 4);
        addRect(mask, w, 31, 3, 2, 12);  // a short upright stroke: film on its left and right
        Picture first = noisy(w, h, 110, c.spread, 11);
        std::vector<Inpainter::BrushPatch> brush;
        for (int y = 20; y < 28; ++y)
            for (int x = 0; x < w; x += 2)
                if (x - c.x0 >= 0 && x - c.x0 < c.cw && y - c.y0 >= 0 && y - c.y0 < c.ch) {
                    const auto v = uint8_t(std::clamp(first.at(x, y, 0) - (x % 6 == 0 ? 90 : 0), 0, 255));
                    brush.push_back({PixelIndex((y - c.y0) * c.cw + x - c.x0), {v, v, v}});
                }
        std::vector<float> lf(size_t(c.cw * c.ch), 0), lo(lf.size(), 0);
        for (int y = 0; y < c.ch; ++y)
            for (int x = 0; x < c.cw; ++x) {
                const int px = c.x0 + x, py = c.y0 + y;
                if (px < 0 || py < 0 || px >= w || py >= h) continue;
                lf[size_t(y * c.cw + x)] = lumaOf(first.rgba.data() + 4 * (py * w + px));
                lo[size_t(y * c.cw + x)] = lumaOf(film.rgba.data() + 4 * (py * w + px));
            }
        std::vector<float> lb = lf;
        for (const auto& e : brush) lb[size_t(e.index)] = float((0.299 * e.rgb[0] + 0.587 * e.rgb[1]) + 0.114 * e.rgb[2]);
        std::vector<double> filmDepths;
        for (int y = 1; y < c.ch - 1; ++y)
            for (int x = 1; x < c.cw - 1; ++x) {
                const int px = c.x0 + x, py = c.y0 + y;
                if (px < 1 || py < 1 || px >= w - 1 || py >= h - 1) continue;
                bool clear = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) clear = clear && !mask[size_t((py + dy) * w + px + dx)];
                if (clear) filmDepths.push_back(depth(lo, c.cw, c.ch, x, y));
            }
        std::sort(filmDepths.begin(), filmDepths.end());
        const double bar = std::max(10.0, filmDepths[filmDepths.size() * 99 / 100]);
        const auto deep = std::count_if(filmDepths.begin(), filmDepths.end(), [&](double d) { return d > bar; });
        int64_t brushDeep = 0, firstDeep = 0;
        for (const auto& e : brush) {
            const int x = int(e.index) % c.cw, y = int(e.index) / c.cw;
            brushDeep += depth(lb, c.cw, c.ch, x, y) > bar;
            firstDeep += depth(lf, c.cw, c.ch, x, y) > bar;
        }
        const auto v = Inpainter::brushSpecks({w, h, mask, film.rgba, first.rgba, brush}, c.x0, c.y0, c.cw, c.ch);
        ASSERT_TRUE(v) << c.spread << " at " << c.x0 << "," << c.y0;
        EXPECT_EQ(v->bar, bar) << c.spread << " at " << c.x0 << "," << c.y0;
        EXPECT_EQ(v->filmRate, double(deep) / double(filmDepths.size())) << c.spread;
        EXPECT_EQ(v->written, int64_t(brush.size())) << c.spread;
        EXPECT_EQ(v->brush, brushDeep) << c.spread << " at " << c.x0 << "," << c.y0;
        EXPECT_EQ(v->first, firstDeep) << c.spread << " at " << c.x0 << "," << c.y0;
        EXPECT_GT(v->brush, 0) << c.spread;
    }
}
