// Detected lines: the band test, keeping a levelling near its line, and what the core does with
// line-shaped marks while line repair is not built.

#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/Inpainter/Inpainter.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using Inpainter::PixelSet;
using TestSupport::ScopedEnv;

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

TEST(LineLevelling, LinesStayForTheFillsWhileLineRepairIsNotBuilt) {
    LogCapture log;
    ScopedEnv bleed("QUENBY_BLEED", "0");  // the band keeps its pixel count
    Picture p = noisy(600, 80, 100, 4);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 50, 30, 400, 12);  // a band along the rows
    paintDust(p, mask, 30);
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask);
    ASSERT_TRUE(result);
    const auto* f = fallback(result->stats, "line levelling");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->marks, 1);
    EXPECT_EQ(f->pixels, 4800);
    EXPECT_EQ(result->stats.maskedPixels, 4800);
    EXPECT_TRUE(log.has("detectline: 4800 px band at 249,35 len 399 not leveled (line repair not built)"));
    EXPECT_LE(worstError(result->rgba, p, mask, [](int, int) { return 100.0; }), 20);
}

TEST(LineLevelling, LineBandModeOnlyMarksBandsForTotalVariation) {
    LogCapture log;
    ScopedEnv mode("QUENBY_LEVEL_DETECTED_LINES", "0");
    Picture p = noisy(600, 80, 100, 4);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 50, 30, 400, 12);
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask);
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
    EXPECT_FALSE(Inpainter::isLineBand(band(10, 10, 2000, 3, false), 4000, 4));        // thinner than asked
    EXPECT_FALSE(Inpainter::isLineBand({}, 4000, 0));
}
