// The fibre fill: medians of the film in a square around each pixel of a thin mark.

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using Inpainter::PixelSet;

namespace {

PixelSet setOf(const BoolMask& mask) {
    PixelSet out;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) out.push_back(PixelIndex(i));
    return out;
}

struct Filled {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
};

Filled fill(const Picture& p, const BoolMask& mask, const PixelSet& pixels, const PixelSet& exclude = {}) {
    Filled out{p.rgba, std::vector<uint16_t>(p.rgba.size(), 3)};
    Inpainter::fiberFill({out.rgba, out.rgba16, p.rgba, p.width, p.height, mask}, pixels, exclude);
    return out;
}

}  // namespace

TEST(FibreFill, AOnePixelFibreTakesTheMedianOfTheFilmBesideIt) {
    // Rows alternate 40 and 50: a 9 x 9 window on the fibre holds 36 film pixels of each, so the
    // median is the upper middle value, 50.
    Picture p = picture(40, 30, [](int, int y) { return y % 2 ? 50 : 40; });
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 5, 15, 30, 1);
    paintDust(p, mask);
    LogCapture log;
    const Filled f = fill(p, mask, setOf(mask));
    for (PixelIndex q : setOf(mask)) {
        const size_t i = size_t(q) * 4;
        EXPECT_EQ(f.rgba[i], 50);
        EXPECT_EQ(f.rgba[i + 3], 255);
        EXPECT_EQ(f.rgba16[i], 50 * 257);
        EXPECT_EQ(f.rgba16[i + 3], 65535);
    }
    EXPECT_FALSE(log.has("fiberfill:"));
    // Without a 16-bit picture only the colour bytes change.
    std::vector<uint8_t> only = p.rgba;
    Inpainter::fiberFill({only, {}, p.rgba, p.width, p.height, mask}, setOf(mask), {});
    EXPECT_EQ(only, f.rgba);
}

TEST(FibreFill, WindowsWidenWhereTheMarkIsThickAndStopAt24) {
    Picture p = noisy(120, 120, 90, 2);
    BoolMask band = emptyMask(p);
    addRect(band, p.width, 10, 50, 100, 12);
    paintDust(p, band);
    {
        LogCapture log;
        const Filled f = fill(p, band, setOf(band));
        EXPECT_LE(worstError(f.rgba, p, band, [](int, int) { return 90.0; }), 8);
        // The four middle rows see no film at radius 4, except near the band's ends.
        EXPECT_TRUE(log.has("fiberfill: 1200 px, window widened for 368, no film within 24 px for 0"));
    }
    // Surrounded by excluded pixels farther than 24 px: unchanged, and counted both ways.
    BoolMask dot = emptyMask(p);
    addRect(dot, p.width, 59, 59, 2, 2);
    BoolMask around = emptyMask(p);
    addRect(around, p.width, 30, 30, 60, 60);
    LogCapture log;
    const Filled f = fill(p, dot, setOf(dot), setOf(around));
    EXPECT_EQ(f.rgba, p.rgba);
    EXPECT_TRUE(log.has("fiberfill: 4 px, window widened for 4, no film within 24 px for 4"));
}

TEST(FibreFill, OtherMarksAreNeverTakenForFilm) {
    // A fibre beside a dust speck of another mark: the speck's pixels are masked, not film.
    Picture p = flat(40, 30, 100);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 10, 15, 20, 1);
    BoolMask speck = emptyMask(p);
    addRect(speck, p.width, 12, 10, 16, 5);  // right above the fibre: half of its windows
    paintDust(p, speck, 250);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] |= speck[i];
    BoolMask fibre = emptyMask(p);
    addRect(fibre, p.width, 10, 15, 20, 1);
    const Filled f = fill(p, mask, setOf(fibre));
    for (PixelIndex q : setOf(fibre)) EXPECT_EQ(f.rgba[size_t(q) * 4], 100);
    // One thread or many: the same bytes.
    Dispatch::ParallelismLimit one(1);
    EXPECT_EQ(fill(p, mask, setOf(fibre)).rgba, f.rgba);
}
