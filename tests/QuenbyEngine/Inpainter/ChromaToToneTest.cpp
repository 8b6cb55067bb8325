// The chroma-to-tone match: large fills take the film's colour at their own tone.

#include <gtest/gtest.h>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;
using TestSupport::ScopedEnv;

namespace {

// Film whose tone runs from 60 to 180 across the picture and whose cast depends on it:
// R - G = 0.1 (tone - 120) + 5, B - G = -3.
Picture castFilm(int width, int height) {
    // Every byte starts at 255 and the loop writes only channels 0 to 2, so the fourth channel
    // stays 255.
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Dividing by width - 1 puts the last column at exactly 180, so width must be at least
            // 2.
            const double g = 60 + 120.0 * x / (width - 1);
            // The cast runs from -1 at tone 60 to 11 at tone 180. Channels therefore stay between
            // 57 and 191, and the narrowing to uint8_t cannot wrap.
            const double rg = 0.1 * (g - 120) + 5;
            p.at(x, y, 0) = uint8_t(std::lround(g + rg));
            p.at(x, y, 1) = uint8_t(std::lround(g));
            p.at(x, y, 2) = uint8_t(std::lround(g - 3));
        }
    return p;
}

// The match as the switches set it.
void chroma(Picture& into, const Picture& film, const BoolMask& mask) {
    Inpainter::matchChromaToTone({into.rgba, {}, film.rgba, film.width, film.height, mask}, holesOf(mask, film.width), {},
                                 std::nullopt, Inpainter::grainParams());
}

// The match turned on.
void chromaOn(Picture& into, const Picture& film, const BoolMask& mask) {
    // Only chromaToTone is forced; the other parameters keep what grainParams() returns.
    Inpainter::GrainParams params = Inpainter::grainParams();
    params.chromaToTone = true;
    Inpainter::matchChromaToTone({into.rgba, {}, film.rgba, film.width, film.height, mask}, holesOf(mask, film.width), {},
                                 std::nullopt, params);
}

// The weights add up to 1, so a grey pixel's luma equals its grey value.
double lumaAt(const Picture& p, int x, int y) { return 0.299 * p.at(x, y, 0) + 0.587 * p.at(x, y, 1) + 0.114 * p.at(x, y, 2); }

}  // namespace

TEST(ChromaToTone, AGreyFillTakesTheFilmsCastAtItsToneAndKeepsItsLuma) {
    const Picture film = castFilm(140, 100);
    BoolMask mask = emptyMask(film);
    // The mark covers x 50 to 89 and y 35 to 64, which is 1200 px. The sample grid below stays at
    // least 5 px inside it.
    addRect(mask, 140, 50, 35, 40, 30);
    // The fill has the film's tone but no cast.
    Picture into = filled(film, mask, [&](int x, int y) { return double(film.at(x, y, 1)); });
    const Picture before = into;
    LogCapture log;
    chromaOn(into, film, mask);
    // The text stops after "0.", so the log check leaves the slope's decimals open; the pixel
    // checks below test the cast itself.
    EXPECT_TRUE(log.has("chroma: comp 0 (1200 px) R-G fit 0."));
    for (int y = 40; y < 60; y += 5)
        for (int x = 55; x < 85; x += 5) {
            const double g = 60 + 120.0 * x / 139;
            EXPECT_NEAR(into.at(x, y, 0) - into.at(x, y, 1), 0.1 * (g - 120) + 5, 1.5) << x;
            EXPECT_NEAR(into.at(x, y, 2) - into.at(x, y, 1), -3, 1.5) << x;
            // Adding the cast to red and blue alone would fail here: at x = 80 luma would rise by
            // about 0.299 * 5.9 - 0.114 * 3 = 1.4. Green has to move as well.
            EXPECT_NEAR(lumaAt(into, x, y), lumaAt(before, x, y), 1.0) << x;
        }
    EXPECT_EQ(changedOutside(into.rgba, film.rgba, mask), 0);
}

TEST(ChromaToTone, OffUnlessExactlyOneAndOnlyForLargeMarks) {
    const Picture film = castFilm(140, 100);
    BoolMask mask = emptyMask(film);
    addRect(mask, 140, 50, 35, 40, 30);
    for (const char* value : {"0", "true"}) {
        ScopedEnv v("QUENBY_CHROMA_TONE", value);
        Picture into = filled(film, mask, [](int, int) { return 120.0; });
        const auto before = into.rgba;
        LogCapture log;
        chroma(into, film, mask);
        EXPECT_EQ(into.rgba, before) << value;
        EXPECT_FALSE(log.has("chroma")) << value;
    }
    for (int h : {15, 16}) {  // 40 x 15 - 1 = 599 px, 40 x 15 = 600 px
        BoolMask m = emptyMask(film);
        addRect(m, 140, 50, 35, 40, 15);
        // Here h only picks the case, as the rectangle is 15 rows high both times. Clearing its
        // corner pixel gives 599 px and leaves the mark in one piece.
        if (h == 15) m[size_t(35 * 140 + 50)] = 0;
        Picture into = filled(film, m, [](int, int) { return 120.0; });
        LogCapture log;
        chromaOn(into, film, m);
        EXPECT_EQ(log.has("chroma: comp 0 (600 px)"), h == 16) << h;
    }
}

TEST(ChromaToTone, ABlockOverSixMillionPixelsIsLeftAsFilled) {
    // 2460 * 2460 = 6,051,600, just over six million. The L-shaped mark has only 4919 px, so it is
    // its bounding box that trips the limit.
    const int w = 2460, h = 2460;
    const Picture film = flat(w, h, 100);
    BoolMask mask = emptyMask(film);
    addRect(mask, w, 0, 0, w, 1);  // one mark along the top and down the left side
    addRect(mask, w, 0, 0, 1, h);
    Picture into = filled(film, mask, [](int, int) { return 120.0; });
    LogCapture log;
    chromaOn(into, film, mask);
    EXPECT_TRUE(log.has("chroma: comp 0 box 2460x2460 too large, left as filled"));
    EXPECT_EQ(into.at(5, 0, 0), 120);
}
