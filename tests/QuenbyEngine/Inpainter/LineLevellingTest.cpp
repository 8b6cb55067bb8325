// Detected lines: the band test, keeping a levelling near its line, and the core's levelling of
// line-shaped marks.

#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using Inpainter::PixelSet;

namespace {

PixelList band(int width, int x0, int y0, int length, int thickness, double degrees = 0) {
    PixelList out;
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    for (int t = 0; t < length; ++t)
        for (int k = 0; k < thickness; ++k) {
            const int x = x0 + int(std::lround(t * c - k * s)), y = y0 + int(std::lround(t * s + k * c));
            out.push_back(y * width + x);
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

PixelList sorted(PixelList pixels) {
    std::sort(pixels.begin(), pixels.end());
    return pixels;
}

}  // namespace

TEST(LineLevelling, LineBands) {
    const int width = 2400;
    EXPECT_TRUE(Inpainter::isLineBand(band(width, 100, 100, 2000, 12), width, 10));
    EXPECT_FALSE(Inpainter::isLineBand(band(width, 100, 100, 2000, 70), width, 10));   // too thick
    EXPECT_FALSE(Inpainter::isLineBand(band(width, 100, 100, 2000, 12, 5), width, 10));  // 5 degrees off the rows
    EXPECT_FALSE(Inpainter::isLineBand(band(width, 100, 100, 2000, 6), width, 10));    // thinner than minThick
    EXPECT_TRUE(Inpainter::isLineBand(band(width, 100, 100, 2000, 6), width, 0));
    EXPECT_FALSE(Inpainter::isLineBand({}, width, 0));
    // Along a column too.
    PixelList column;
    for (int y = 0; y < 400; ++y)
        for (int x = 50; x < 62; ++x) column.push_back(y * width + x);
    EXPECT_TRUE(Inpainter::isLineBand(column, width, 10));
}

TEST(LineLevelling, KeepNearKeepsTheBrightnessChangeNextToTheLine) {
    const int width = 20, height = 20;
    const Picture before = flat(width, height, 100);
    Picture after = before;
    std::vector<uint16_t> before16(before.rgba.size()), after16(before.rgba.size());
    for (size_t i = 0; i < before16.size(); ++i) before16[i] = after16[i] = uint16_t(before.rgba[i] * 257);
    const PixelList line = {10 * width + 10};
    const PixelIndex corner = 13 * width + 13, far = 14 * width + 14, near = 7 * width + 10, extra = 0;
    for (PixelIndex q : {corner, far, near, extra}) {
        after.rgba[size_t(q) * 4] = 109;  // raised by 9 on red only
        after16[size_t(q) * 4] = 109 * 257;
    }
    const PixelSet changed = sorted({extra, near, corner, far});
    const PixelSet kept = Inpainter::keepNear(line, changed, PixelSet{extra}, after.rgba, after16, before.rgba,
                                              before16, width, height);
    EXPECT_EQ(kept, sorted({extra, near, corner}));
    for (PixelIndex q : kept)
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(after.rgba[size_t(q) * 4 + c], 103) << q;
            EXPECT_EQ(after16[size_t(q) * 4 + c], 100 * 257 + 3 * 257) << q;
        }
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(after.rgba[size_t(far) * 4 + c], before.rgba[size_t(far) * 4 + c]);
    // No line: only `alsoNear` is kept.
    Picture again = before;
    again.rgba[size_t(near) * 4] = 120;
    EXPECT_TRUE(Inpainter::keepNear({}, PixelSet{near}, {}, again.rgba, {}, before.rgba, {}, width, height).empty());
    EXPECT_EQ(again.rgba, before.rgba);
}

TEST(LineLevelling, DetectedLinesAreLevelledAndWhatLevellingCannotTakeIsFilled) {
    auto noLineFallback = [](const Inpainter::RunStats& stats) {
        for (const auto& f : stats.fallbacks)
            if (f.stage.find("line") != std::string::npos || f.stage.find("crossing") != std::string::npos) return false;
        return true;
    };
    {
        // A thin bright scratch along the rows: levelled in place, its mark cleared, not filled.
        LogCapture log;
        Picture p = noisy(600, 80, 100, 2);
        for (int x = 100; x < 500; ++x)
            for (int y = 36; y <= 43; ++y) {
                const double d = y - 39.5, add = 22 * std::exp(-d * d / 2);
                for (int c = 0; c < 3; ++c) p.at(x, y, c) = uint8_t(std::lround(std::min(255.0, p.at(x, y, c) + add)));
            }
        BoolMask mask = emptyMask(p);
        addRect(mask, p.width, 100, 38, 400, 4);
        const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned());
        ASSERT_TRUE(result);
        EXPECT_TRUE(noLineFallback(result->stats));
        EXPECT_TRUE(log.has("detectline: 1600 px line at 299,39 len 399 thick 4.0\u2014leveled "));
        EXPECT_EQ(result->stats.maskedPixels, 0);
        double sum = 0;
        for (int x = 150; x < 450; ++x) sum += result->rgba[size_t((39 * 600 + x) * 4)] + result->rgba[size_t((40 * 600 + x) * 4)];
        EXPECT_NEAR(sum / 600, 100, 4.0);  // from 19.5 levels up
    }
    {
        // A thick dark band: its rims only look like bright lines against the band, the levelling
        // takes nothing, and the band is filled.
        LogCapture log;
        Picture p = noisy(600, 80, 100, 4);
        BoolMask mask = emptyMask(p);
        addRect(mask, p.width, 50, 30, 400, 12);
        paintDust(p, mask, 30);
        const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned());
        ASSERT_TRUE(result);
        EXPECT_TRUE(noLineFallback(result->stats));
        EXPECT_TRUE(log.has("lineleveled: 16 swept line(s), median offset -35.0"));
        EXPECT_FALSE(log.has("its lines leveled"));
        EXPECT_GE(result->stats.maskedPixels, 4800);
        EXPECT_LE(worstError(result->rgba, p, mask, [](int, int) { return 100.0; }), 20);
        // The film rows beside the band keep their level.
        for (int y : {28, 29, 42, 43}) {
            double sum = 0;
            for (int x = 60; x < 440; ++x) sum += result->rgba[size_t((y * 600 + x) * 4)];
            EXPECT_NEAR(sum / 380, 100, 2.0) << y;
        }
    }
}

TEST(LineLevelling, MarkPixelsTheLevellingLeavesAreFilled) {
    // A dark band along the rows with a blot hanging from it: the band's rows are levelled, the
    // blot's rows hold too little of it to level, so its pixels stay in the mask and are filled.
    LogCapture log;
    Picture p = noisy(600, 100, 100, 2);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 50, 30, 400, 10);
    addRect(mask, p.width, 200, 40, 20, 20);
    paintDust(p, mask, 70);
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned());
    ASSERT_TRUE(result);
    EXPECT_TRUE(log.has("px band at "));
    EXPECT_TRUE(log.has("its lines leveled"));
    BoolMask blot = emptyMask(p);
    addRect(blot, p.width, 200, 40, 20, 20);
    EXPECT_LE(worstError(result->rgba, p, blot, [](int, int) { return 100.0; }), 20);
}

TEST(LineLevelling, LineBandModeOnlyMarksBandsForTotalVariation) {
    LogCapture log;
    Picture p = noisy(600, 80, 100, 4);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 50, 30, 400, 12);
    Inpainter::Options o;
    o.params = sharedParams([](auto& t) { t.line.levelDetected = false; });
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o));
    ASSERT_TRUE(result);
    EXPECT_FALSE(fallback(result->stats, "line levelling"));
    EXPECT_TRUE(log.has("lineband: 4800 px band filled, keeps its LaMa fill (no TV)"));
}

TEST(LineBand, ScannerLinesAlongRowsAndColumns) {
    auto band = [](int x0, int y0, int length, int thick, bool vertical, double slope = 0) {
        PixelList out;
        for (int i = 0; i < length; ++i) {
            for (int t = 0; t < thick; ++t) {
                const int along = i, across = t + static_cast<int>(std::floor(i * slope));
                const int x = vertical ? x0 + across : x0 + along, y = vertical ? y0 + along : y0 + across;
                out.push_back(y * 4000 + x);
            }
        }
        return out;
    };
    EXPECT_TRUE(Inpainter::isLineBand(band(10, 10, 2000, 3, false), 4000, 0));
    EXPECT_TRUE(Inpainter::isLineBand(band(10, 10, 2000, 3, true), 4000, 0));
    EXPECT_TRUE(Inpainter::isLineBand(band(10, 10, 2000, 3, false, 0.05), 4000, 0));   // 2.9 degrees
    EXPECT_FALSE(Inpainter::isLineBand(band(10, 10, 2000, 3, false, 0.1), 4000, 0));   // 5.7 degrees
    EXPECT_FALSE(Inpainter::isLineBand(band(10, 10, 120, 3, false), 4000, 0));         // too short
    EXPECT_FALSE(Inpainter::isLineBand(band(10, 10, 1000, 70, false), 4000, 0));       // too thick
    EXPECT_FALSE(Inpainter::isLineBand(band(10, 10, 1000, 61, false), 4000, 0));       // over 60 thick
    EXPECT_TRUE(Inpainter::isLineBand(band(10, 10, 1000, 59, false), 4000, 0));
    EXPECT_FALSE(Inpainter::isLineBand(band(10, 10, 149, 3, false), 4000, 0));         // under 150 long
    EXPECT_TRUE(Inpainter::isLineBand(band(10, 10, 151, 3, false), 4000, 0));
    EXPECT_FALSE(Inpainter::isLineBand(band(10, 10, 200, 50, false), 4000, 0));        // only 4 x its thickness
    EXPECT_TRUE(Inpainter::isLineBand(band(10, 10, 400, 3, false), 4000, 0));          // 400 x 3
    EXPECT_FALSE(Inpainter::isLineBand(band(10, 10, 2000, 3, false), 4000, 4));        // thinner than asked
    EXPECT_FALSE(Inpainter::isLineBand({}, 4000, 0));
}

TEST(LineLevelling, AHairEndingInABlobIsNoBand) {
    // A hair along the rows ending in a blob of dirt has a band's moments (long, 12 px thick on
    // average, square to the rows) but is 3 px across over most of its length: levelling the 50
    // rows it spans would rewrite the film between the hair and the blob's edges. It is filled,
    // and the film off the mark stays as it was.
    LogCapture log;
    Picture p = noisy(600, 80, 100, 2);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 100, 38, 400, 3);
    addRect(mask, p.width, 440, 15, 60, 50);
    paintDust(p, mask, 30);
    const Picture before = p;
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned());
    ASSERT_TRUE(result);
    EXPECT_TRUE(log.has("\u2014not a band; filled"));
    EXPECT_FALSE(log.has("its lines leveled"));
    for (int y : {18, 30, 50, 62})
        for (int x = 110; x < 420; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(result->rgba[size_t((y * 600 + x) * 4 + c)], before.rgba[size_t((y * 600 + x) * 4 + c)])
                    << x << "," << y;
}
