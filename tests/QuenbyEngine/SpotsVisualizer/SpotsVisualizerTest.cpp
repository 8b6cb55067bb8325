#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"
#include "support/TestSupport.h"

using TestSupport::ScopedEnv;

namespace {

// A field of one colour with seeded grain of +-grain on every channel alike.
struct Field {
    int64_t width, height;
    std::vector<uint8_t> rgba;
    Field(int64_t w, int64_t h, int r, int g, int b, int grain, uint32_t seed = 3) : width(w), height(h) {
        rgba.resize(size_t(w * h * 4));
        for (int64_t i = 0; i < w * h; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int d = grain ? int((seed >> 16) % uint32_t(2 * grain + 1)) - grain : 0;
            rgba[size_t(i * 4 + 0)] = uint8_t(std::clamp(r + d, 0, 255));
            rgba[size_t(i * 4 + 1)] = uint8_t(std::clamp(g + d, 0, 255));
            rgba[size_t(i * 4 + 2)] = uint8_t(std::clamp(b + d, 0, 255));
            rgba[size_t(i * 4 + 3)] = 255;
        }
    }
    // A w x h block at (x, y); answers its pixels in raster order.
    PixelList block(int64_t x0, int64_t y0, int64_t w, int64_t h, int r, int g, int b) {
        PixelList pixels;
        for (int64_t y = y0; y < y0 + h; ++y)
            for (int64_t x = x0; x < x0 + w; ++x) {
                uint8_t* p = &rgba[size_t((y * width + x) * 4)];
                p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
                pixels.push_back(PixelIndex(y * width + x));
            }
        return pixels;
    }
    PixelList grey(int64_t x0, int64_t y0, int64_t w, int64_t h, int v) { return block(x0, y0, w, h, v, v, v); }
};

std::set<std::set<PixelIndex>> asSets(const std::vector<PixelList>& lists) {
    std::set<std::set<PixelIndex>> out;
    for (const auto& l : lists) out.insert({l.begin(), l.end()});
    return out;
}

TEST(SpotsVisualizer, UniformGreyHasNothing) {
    Field flat(120, 90, 128, 128, 128, 0);
    const auto analysis = SpotsVisualizer::analyze(flat.rgba, 120, 90);
    ASSERT_TRUE(analysis);
    for (size_t i = 0; i < analysis->z.size(); ++i) {
        ASSERT_EQ(analysis->hp[i], 0.0f);
        ASSERT_EQ(analysis->z[i], 0.0f);
    }
    EXPECT_EQ(*SpotsVisualizer::renderGray(flat.rgba, 120, 90, 2.0f), std::vector<uint8_t>(120 * 90, 0));
    EXPECT_TRUE(SpotsVisualizer::marks(flat.rgba, 120, 90, 2.0f).empty());
    EXPECT_TRUE(SpotsVisualizer::pinholes(flat.rgba, 120, 90, 6, 80, 0.25f).empty());
}

TEST(SpotsVisualizer, EmptyOrShortPicturesGiveNothing) {
    Field small(10, 10, 50, 50, 50, 2);
    EXPECT_FALSE(SpotsVisualizer::renderGray(small.rgba, 0, 10, 1.0f));
    EXPECT_FALSE(SpotsVisualizer::renderGray(small.rgba, 10, 11, 1.0f));
    EXPECT_FALSE(SpotsVisualizer::analyze(small.rgba, -10, -10));
    EXPECT_TRUE(SpotsVisualizer::marks(small.rgba, 11, 10, 1.0f).empty());
    EXPECT_TRUE(SpotsVisualizer::pinholes(small.rgba, 10, 11, 6, 80, 0.25f).empty());
}

TEST(SpotsVisualizer, SpotViewScale) {
    Field field(160, 120, 120, 120, 120, 6);
    field.grey(80, 60, 2, 2, 250);
    const auto z = SpotsVisualizer::analyze(field.rgba, 160, 120)->z;
    const auto low = SpotsVisualizer::renderGray(field.rgba, 160, 120, 0.1f);
    EXPECT_EQ(low, SpotsVisualizer::renderGray(field.rgba, 160, 120, 0.5f));
    const float t = 1.5f;
    const auto view = *SpotsVisualizer::renderGray(field.rgba, 160, 120, t);
    int saturated = 0;
    for (size_t i = 0; i < z.size(); ++i) {
        if (z[i] < t) {
            ASSERT_EQ(view[i], 0);
        } else if (z[i] >= 3 * t) {
            ASSERT_EQ(view[i], 255);
            ++saturated;
        } else {
            ASSERT_GE(view[i], 96);
            ASSERT_LT(view[i], 255);
        }
    }
    EXPECT_GE(saturated, 4);
}

TEST(SpotsVisualizer, MarksAreSmallGreySpotsAwayFromTheBorder) {
    Field field(400, 300, 120, 120, 120, 3);
    const auto speck = field.grey(100, 100, 2, 2, 40);
    const auto line = field.grey(200, 150, 12, 1, 40);      // 12 px long: too wide a box
    const auto pixel = field.grey(300, 200, 1, 1, 20);      // one pixel: never a mark
    const auto edge = field.grey(3, 150, 2, 2, 40);         // inside the 15 px border
    const auto reddish = field.block(250, 80, 3, 3, 230, 30, 30);
    const auto found = asSets(SpotsVisualizer::marks(field.rgba, 400, 300, 8.0f));
    EXPECT_TRUE(found.count({speck.begin(), speck.end()}));
    EXPECT_TRUE(found.count({reddish.begin(), reddish.end()}));  // a grey picture keeps it
    for (const auto& dropped : {line, pixel, edge})
        for (const auto& mark : found) EXPECT_FALSE(mark.count(dropped[0]));

    // On a colour picture the reddish speck is a coloured speck, not dust; the grey one stays.
    Field tinted(400, 300, 130, 120, 110, 3);
    const auto grey = tinted.grey(100, 100, 2, 2, 40);
    const auto red = tinted.block(250, 80, 3, 3, 230, 30, 30);
    const auto colourMarks = asSets(SpotsVisualizer::marks(tinted.rgba, 400, 300, 8.0f));
    EXPECT_TRUE(colourMarks.count({grey.begin(), grey.end()}));
    EXPECT_FALSE(colourMarks.count({red.begin(), red.end()}));
}

// Pinholes on a dark field: bright isolated dots of 3 to 20 pixels are found whole; near the
// border, too big, too faint, crowded or coloured dots are not.
TEST(SpotsVisualizer, PinholesOnADarkField) {
    Field field(1000, 800, 22, 22, 22, 2);
    const auto square = field.grey(200, 200, 3, 3, 230);
    const auto big = field.grey(600, 600, 4, 5, 240);  // 20 px: the most a pinhole may hold
    PixelList plus = field.grey(500, 399, 1, 1, 235);
    for (auto p : field.grey(499, 400, 3, 1, 235)) plus.push_back(p);
    for (auto p : field.grey(500, 401, 1, 1, 235)) plus.push_back(p);
    std::sort(plus.begin(), plus.end());

    field.grey(5, 300, 3, 3, 230);        // 5 px from the left edge (border 40)
    field.grey(300, 600, 5, 5, 230);      // 25 px
    field.grey(700, 200, 3, 3, 80);       // excess below 80
    field.grey(800, 500, 1, 1, 255);      // one pixel
    // Crowded: a bright frame 4 to 6 pixels out covers more than half of the dot's ring.
    const auto crowded = field.grey(400, 200, 2, 2, 230);
    for (int64_t d = 4; d <= 6; ++d) {
        field.grey(400 - d, 200 - d, 2 + 2 * d, 1, 110);
        field.grey(400 - d, 201 + d, 2 + 2 * d, 1, 110);
        field.grey(400 - d, 200 - d, 1, 2 + 2 * d, 110);
        field.grey(401 + d, 200 - d, 1, 2 + 2 * d, 110);
    }

    const auto found = SpotsVisualizer::pinholes(field.rgba, 1000, 800, 6, 80, 0.25f);
    std::set<std::set<PixelIndex>> expected = {{square.begin(), square.end()}, {plus.begin(), plus.end()},
                                               {big.begin(), big.end()}};
    EXPECT_EQ(asSets(found), expected);
    // Components keep the labelling order: raster order of their first pixel.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].front(), square.front());
    EXPECT_EQ(found[1].front(), plus.front());

    // The crowded dot is dropped by its ring alone.
    const auto lenient = asSets(SpotsVisualizer::pinholes(field.rgba, 1000, 800, 6, 80, 10.0f));
    EXPECT_TRUE(lenient.count({crowded.begin(), crowded.end()}));
    EXPECT_EQ(lenient.size(), 4u);

    const Dispatch::ParallelismLimit one(1);
    EXPECT_EQ(SpotsVisualizer::pinholes(field.rgba, 1000, 800, 6, 80, 0.25f), found);
}

TEST(SpotsVisualizer, PinholeKeys) {
    Field field(300, 300, 22, 22, 22, 2);
    const auto twenty = field.grey(100, 100, 4, 5, 240);
    const auto small = field.grey(200, 200, 3, 3, 120);  // excess about 95
    auto run = [&] { return asSets(SpotsVisualizer::pinholes(field.rgba, 300, 300, 6, 80, 0.25f)); };
    auto tuned = [&](auto change) {
        SpotsVisualizer::PinholeParams p;
        change(p);
        return asSets(SpotsVisualizer::pinholes(field.rgba, 300, 300, p));
    };
    const std::set<PixelIndex> twentySet(twenty.begin(), twenty.end()), smallSet(small.begin(), small.end());
    EXPECT_EQ(run(), (std::set<std::set<PixelIndex>>{twentySet, smallSet}));
    EXPECT_EQ(tuned([](auto& p) { p.maxPixels = 10; }), (std::set<std::set<PixelIndex>>{smallSet}));
    {
        ScopedEnv maxPx("QUENBY_PIN_MAXPX", "abc");
        EXPECT_EQ(run().size(), 2u);
    }
    EXPECT_EQ(tuned([](auto& p) { p.excess = 150; }), (std::set<std::set<PixelIndex>>{twentySet}));
    EXPECT_EQ(tuned([](auto& p) { p.extent = 4; }), (std::set<std::set<PixelIndex>>{smallSet}));
    EXPECT_EQ(tuned([](auto& p) { p.ringExcess = 150; }), (std::set<std::set<PixelIndex>>{twentySet}));
    // Bigger dots never pass, whatever the tuning says.
    Field blob(300, 300, 22, 22, 22, 2);
    blob.grey(100, 100, 3, 7, 240);
    SpotsVisualizer::PinholeParams larger;
    larger.maxPixels = 50;
    EXPECT_TRUE(SpotsVisualizer::pinholes(blob.rgba, 300, 300, larger).empty());
}

TEST(SpotsVisualizer, BoxBlurRepeatsEdgeSamples) {
    const FloatPlane row = {0, 0, 0, 10};
    const auto out = Imaging::repeatedBoxBlur(row, 4, 1, 1, 1);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[2], 10.0f / 3, 1e-5f);
    EXPECT_NEAR(out[3], 20.0f / 3, 1e-5f);
    // A radius past the picture's size still counts each side's edge sample.
    const auto wide = Imaging::repeatedBoxBlur(row, 4, 1, 6, 1);
    EXPECT_NEAR(wide[0], 10.0f * 4 / 13, 1e-5f);
}

}  // namespace
