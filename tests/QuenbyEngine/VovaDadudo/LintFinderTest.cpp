#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"


namespace {

// A grey picture with seeded grain, painted on in pixel coordinates.
struct Picture {
    int64_t width, height;
    std::vector<uint8_t> rgba;

    Picture(int64_t w, int64_t h, int grey = 128, int grain = 3, uint32_t seed = 17) : width(w), height(h) {
        rgba.resize(size_t(w * h * 4));
        for (int64_t i = 0; i < w * h; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int v = std::clamp(grey + int((seed >> 16) % uint32_t(2 * grain + 1)) - grain, 0, 255);
            for (int c = 0; c < 3; ++c) rgba[size_t(i * 4 + c)] = uint8_t(v);
            rgba[size_t(i * 4 + 3)] = 255;
        }
    }
    void set(int64_t x, int64_t y, int r, int g, int b) {
        uint8_t* p = &rgba[size_t((y * width + x) * 4)];
        p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
    }
    // Pixels within `radius` of (cx, cy), or on a ring of the given thickness around it.
    std::set<PixelIndex> disk(double cx, double cy, double radius, int value, double hole = -1) {
        std::set<PixelIndex> painted;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                const double d = std::hypot(double(x) - cx, double(y) - cy);
                if (d <= radius && d > hole) {
                    set(x, y, value, value, value);
                    painted.insert(PixelIndex(y * width + x));
                }
            }
        return painted;
    }
};

// The inside of a round loop, in crop coordinates.
BoolMask roundLoop(int64_t cw, int64_t ch, double cx, double cy, double radius) {
    BoolMask region(size_t(cw * ch), 0);
    for (int64_t y = 0; y < ch; ++y)
        for (int64_t x = 0; x < cw; ++x) region[size_t(y * cw + x)] = std::hypot(double(x) - cx, double(y) - cy) <= radius;
    return region;
}

class LintFinder : public ::testing::Test {
protected:
    void SetUp() override { Defaults::useStandardFileForTesting(dir_ / "defaults.json"); }
    // The messages logged so far, one a line.
    std::string logText() const {
        std::string text;
        for (const auto& line : log_.lines()) text += line + "\n";
        return text;
    }

    TestSupport::TempDir dir_;
    TestSupport::LogCapture log_;
};

std::set<PixelIndex> asSet(const VovaDadudo::Found& found) { return {found.indices.begin(), found.indices.end()}; }

// A search with the loop's usual tuning, changed by `change`.
template <class Change>
std::optional<VovaDadudo::Found> findTuned(const VovaDadudo::Loop& loop, Change change) {
    VovaDadudo::LintParams params = VovaDadudo::lintParams(loop.singleTarget);
    change(params);
    return VovaDadudo::find(loop, params);
}

// A dark lint loop (a ring of fibre) inside a round lasso is found whole, in both modes, and
// nothing else is taken; results are picture indices.
TEST_F(LintFinder, FindsALintLoopInsideALasso) {
    Picture pic(200, 160);
    const auto ring = pic.disk(100, 80, 7.5, 50, 5.5);
    const auto region = roundLoop(61, 61, 30, 30, 30);
    for (bool single : {false, true}) {
        const auto found = VovaDadudo::find({pic.rgba, pic.width, 70, 50, 61, 61, region, std::nullopt, single});
        ASSERT_TRUE(found) << single;
        EXPECT_EQ(asSet(*found), ring) << single;
        EXPECT_TRUE(std::is_sorted(found->indices.begin(), found->indices.end()));
        EXPECT_EQ(found->count, 1);
        EXPECT_GT(found->sigma, 4.0);
    }
}

TEST_F(LintFinder, APictureEdgeIsNotFound) {
    struct Case {
        const char* name;
        bool diagonal;
    };
    for (const Case& c : {Case{"vertical", false}, Case{"diagonal", true}}) {
        Picture pic(160, 160);
        for (int64_t y = 0; y < 160; ++y)
            for (int64_t x = 0; x < 160; ++x) {
                const int64_t s = c.diagonal ? x + y - 160 : 2 * (x - 80);
                if (s >= 0) {
                    const int v = std::min(255, pic.rgba[size_t((y * 160 + x) * 4)] + 90);
                    pic.set(x, y, v, v, v);
                }
            }
        const auto region = roundLoop(81, 81, 40, 40, 40);
        for (bool single : {false, true})
            EXPECT_FALSE(VovaDadudo::find({pic.rgba, 160, 40, 40, 81, 81, region, std::nullopt, single}))
                << c.name << " single " << single;
    }
}

TEST_F(LintFinder, SmallCropsAndEmptyLoopsGiveNothingQuietly) {
    Picture pic(100, 100);
    pic.disk(4, 50, 2, 20);
    EXPECT_FALSE(VovaDadudo::find({pic.rgba, 100, 0, 0, 8, 100, BoolMask(800, 1), std::nullopt, false}));
    EXPECT_FALSE(VovaDadudo::find({pic.rgba, 100, 0, 0, 40, 40, BoolMask(1600, 0), std::nullopt, false}));
    EXPECT_EQ(logText(), "");
}

TEST_F(LintFinder, AUniformCropHasNoSeed) {
    Picture pic(60, 60, 128, 0);
    EXPECT_FALSE(VovaDadudo::find({pic.rgba, 60, 0, 0, 60, 60, BoolMask(3600, 1), std::nullopt, false}));
    EXPECT_NE(logText().find("lintseed: NO candidate—strongest peak 0.00 sigma (bar 3.50), biggest core 0 px (bar 2), "
                             "model best 0.000 (bar 0.10)"),
              std::string::npos)
        << logText();
}

TEST_F(LintFinder, RefusesBadCrops) {
    Picture pic(50, 50);
    const BoolMask region(400, 1);
    EXPECT_THROW(VovaDadudo::find({pic.rgba, 50, 45, 0, 20, 20, region, std::nullopt, false}), Failure);
    EXPECT_THROW(VovaDadudo::find({pic.rgba, 50, 0, 40, 20, 20, region, std::nullopt, false}), Failure);
    EXPECT_THROW(VovaDadudo::find({pic.rgba, 50, 0, 0, 20, 20, BoolMask(399, 1), std::nullopt, false}), Failure);
    const FloatPlane shortMap(10, 0.0f);
    EXPECT_THROW(VovaDadudo::find({pic.rgba, 50, 0, 0, 20, 20, region, shortMap, false}), Failure);
}

// Two specks in one loop: a sweep keeps both; a single-target loop keeps the one nearer its
// middle unless a group size is set and reached.
TEST_F(LintFinder, SingleTargetKeepsTheSpeckNearerTheMiddle) {
    Picture pic(120, 120);
    const auto nearer = pic.disk(55, 60, 2.5, 103);
    const auto farther = pic.disk(80, 60, 2.5, 103);
    const auto region = roundLoop(81, 81, 40, 40, 40);  // centred on (60, 60)
    const auto sweep = VovaDadudo::find({pic.rgba, 120, 20, 20, 81, 81, region, std::nullopt, false});
    ASSERT_TRUE(sweep);
    EXPECT_EQ(sweep->count, 2);
    std::set<PixelIndex> both = nearer;
    both.insert(farther.begin(), farther.end());
    EXPECT_EQ(asSet(*sweep), both);

    const auto single = VovaDadudo::find({pic.rgba, 120, 20, 20, 81, 81, region, std::nullopt, true});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->count, 1);
    EXPECT_EQ(asSet(*single), nearer);

    const auto grouped = findTuned({pic.rgba, 120, 20, 20, 81, 81, region, std::nullopt, true},
                                   [](auto& p) { p.groupSize = 2; });
    ASSERT_TRUE(grouped);
    EXPECT_EQ(grouped->count, 2);
    EXPECT_EQ(asSet(*grouped), both);
    EXPECT_NE(logText().find("lintgroup: tight loop holds 2 marks"), std::string::npos) << logText();
}

// A speck covering more than half of its loop is refused in a sweep but not in single-target
// mode; above the area cap it is refused in both.
TEST_F(LintFinder, OversizedCandidates) {
    Picture pic(60, 60);
    std::set<PixelIndex> speck;
    for (int64_t y = 25; y < 35; ++y)
        for (int64_t x = 25; x < 35; ++x) {
            pic.set(x, y, 40, 40, 40);
            speck.insert(PixelIndex(y * 60 + x));
        }
    BoolMask region(60 * 60, 0);  // a 14 x 14 loop around the 10 x 10 speck
    for (int64_t y = 23; y < 37; ++y)
        for (int64_t x = 23; x < 37; ++x) region[size_t(y * 60 + x)] = 1;
    auto overCrop = [](auto& p) { p.noiseOverCrop = true; };
    EXPECT_FALSE(findTuned({pic.rgba, 60, 0, 0, 60, 60, region, std::nullopt, false}, overCrop));
    EXPECT_NE(logText().find("TOO-BIG 1 (largest 100 px of 196 in region)"), std::string::npos) << logText();
    const auto single = findTuned({pic.rgba, 60, 0, 0, 60, 60, region, std::nullopt, true}, overCrop);
    ASSERT_TRUE(single);
    EXPECT_EQ(asSet(*single), speck);
    EXPECT_FALSE(findTuned({pic.rgba, 60, 0, 0, 60, 60, region, std::nullopt, true}, [](auto& p) {
        p.noiseOverCrop = true;
        p.maxArea = 99;
    }));
}

// With the bar set just above a speck's own score, single-target mode takes it as a near miss
// when it lies within the assert margin, refuses it below, and stays silent with the
// assertion off.
TEST_F(LintFinder, SingleTargetNearMiss) {
    Picture pic(80, 80);
    const auto speck = pic.disk(40, 40, 2, 100);
    const auto region = roundLoop(41, 41, 20, 20, 20);
    const VovaDadudo::Loop loop{pic.rgba, 80, 20, 20, 41, 41, region, std::nullopt, true};
    auto run = [&](double bar, bool assertion = true) {
        return findTuned(loop, [&](auto& p) {
            p.acceptSigma = bar;
            p.assertion = assertion;
        });
    };
    const auto plain = VovaDadudo::find(loop);
    ASSERT_TRUE(plain);
    const double score = plain->sigma;
    {
        const auto near = run(score + 0.1);
        ASSERT_TRUE(near);
        EXPECT_EQ(asSet(*near), speck);
        EXPECT_NE(logText().find("taking a NEAR MISS"), std::string::npos);
    }
    {
        EXPECT_FALSE(run(score + 0.2));
        EXPECT_NE(logText().find("is below the near-miss floor"), std::string::npos);
        const size_t before = logText().size();
        EXPECT_FALSE(run(score + 0.1, false));
        EXPECT_EQ(logText().find("lintassert", before), std::string::npos);
    }
}

// A faint speck the sigma bar refuses is kept in a sweep when the detector vouches for it.
TEST_F(LintFinder, TheModelVouchesForAFaintMark) {
    Picture pic(80, 80);
    const auto speck = pic.disk(40, 40, 2, 108);
    const auto region = roundLoop(41, 41, 20, 20, 20);
    auto highBar = [](auto& p) { p.acceptSigma = 60; };
    EXPECT_FALSE(findTuned({pic.rgba, 80, 20, 20, 41, 41, region, std::nullopt, false}, highBar));
    FloatPlane prob(41 * 41, 0.0f);
    for (PixelIndex p : speck) prob[size_t((p / 80 - 20) * 41 + p % 80 - 20)] = 0.9f;
    const auto found = findTuned({pic.rgba, 80, 20, 20, 41, 41, region, prob, false}, highBar);
    ASSERT_TRUE(found);
    EXPECT_EQ(asSet(*found), speck);
    EXPECT_NE(logText().find("lintvouch: 1 mark(s) kept on the model's word"), std::string::npos);
}

// Two dark specks outvote a bright one; in a sweep the bright one must clear the bar plus the
// minority margin, and a non-finite margin drops it before the gate.
TEST_F(LintFinder, MinorityPolarityInASweep) {
    Picture pic(100, 100);
    pic.disk(35, 50, 3, 98);
    pic.disk(65, 50, 3, 98);
    const auto bright = pic.disk(50, 35, 2, 250);
    const auto region = roundLoop(61, 61, 30, 30, 30);
    auto run = [&](double margin) {
        return findTuned({pic.rgba, 100, 20, 20, 61, 61, region, std::nullopt, false},
                         [&](auto& p) { p.minorityMargin = margin; });
    };
    const auto all = VovaDadudo::find({pic.rgba, 100, 20, 20, 61, 61, region, std::nullopt, false});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->count, 3);
    {
        const auto dark = run(std::numeric_limits<double>::infinity());
        ASSERT_TRUE(dark);
        EXPECT_EQ(dark->count, 2);
        for (PixelIndex p : bright) EXPECT_FALSE(asSet(*dark).count(p));
    }
    EXPECT_EQ(run(1000)->count, 2);
}

// A speck cut by the loop's edge: only its inside part, or, with unclip on, all of it.
TEST_F(LintFinder, UnclipGrowsACandidatePastTheLoop) {
    Picture pic(80, 80);
    const auto speck = pic.disk(40, 40, 3, 30);
    BoolMask region(41 * 41, 0);
    for (int64_t y = 0; y < 41; ++y)
        for (int64_t x = 0; x < 21; ++x) region[size_t(y * 41 + x)] = 1;  // crop columns 0..20 = picture 20..40
    const VovaDadudo::Loop loop{pic.rgba, 80, 20, 20, 41, 41, region, std::nullopt, false};
    const auto clipped = VovaDadudo::find(loop);
    ASSERT_TRUE(clipped);
    for (PixelIndex p : clipped->indices) EXPECT_LE(p % 80, 40);
    const auto whole = findTuned(loop, [](auto& p) { p.unclip = true; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(asSet(*whole), speck);
    EXPECT_NE(logText().find("runs past the loop's edge—scored whole at " + std::to_string(speck.size()) + " px"),
              std::string::npos);
}

// Cancelling at any poll returns nothing; the green channel's background noticed late is logged
// at the blue channel's poll.
TEST_F(LintFinder, CancelAtAnyPollGivesNothing) {
    Picture pic(100, 100);
    pic.disk(50, 50, 7.5, 50, 5.5);
    const auto region = roundLoop(61, 61, 30, 30, 30);
    int polls = 0;
    auto counting = [&] { return ++polls, true; };
    ASSERT_TRUE(VovaDadudo::find({pic.rgba, 100, 20, 20, 61, 61, region, std::nullopt, false}, counting));
    const int total = polls;
    ASSERT_GT(total, 20);
    for (int stopAt = 0; stopAt < total; ++stopAt) {
        int seen = 0;
        auto stop = [&] { return seen++ < stopAt; };
        EXPECT_FALSE(VovaDadudo::find({pic.rgba, 100, 20, 20, 61, 61, region, std::nullopt, false}, stop)) << stopAt;
    }
    EXPECT_NE(logText().find("lintcancel: noticed in filter bank scale 0.8 after "), std::string::npos);
    EXPECT_NE(logText().find("lintcancel: noticed in background median channel 2 after "), std::string::npos);
    EXPECT_NE(logText().find("lintcancel: noticed in filter bank scale 3.0 channel 1 after "), std::string::npos);
}

TEST_F(LintFinder, OneThreadMatchesMany) {
    Picture pic(300, 260, 128, 6);
    pic.disk(120, 110, 7.5, 50, 5.5);
    pic.disk(170, 150, 3, 200);
    pic.disk(150, 100, 1.5, 60);
    const auto region = roundLoop(201, 201, 100, 100, 95);
    const auto many = VovaDadudo::find({pic.rgba, 300, 50, 30, 201, 201, region, std::nullopt, false});
    Dispatch::ParallelismLimit one(1);
    const auto single = VovaDadudo::find({pic.rgba, 300, 50, 30, 201, 201, region, std::nullopt, false});
    ASSERT_TRUE(many);
    ASSERT_TRUE(single);
    EXPECT_EQ(many->indices, single->indices);
    EXPECT_EQ(many->sigma, single->sigma);
    EXPECT_EQ(many->count, 3);
}

}  // namespace
