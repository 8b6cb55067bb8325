// The grain distribution match: fills take the film's grain distribution band by band.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;

namespace {

// Film at 110 with grain of spread 3; the mask's pixels hold grain of `spread` instead.
struct Grainy {
    Picture film = noisy(90, 70, 110, 3, 11);
    BoolMask mask;
    Picture into;
    std::vector<uint16_t> into16;
    Grainy(double spread, int w = 16, int h = 16) {
        mask = emptyMask(film);
        addRect(mask, 90, 37, 27, w, h);
        std::mt19937 rng(5);
        std::normal_distribution<double> g(0, spread);
        into = filled(film, mask, [&](int, int) { return 110 + g(rng); });
    }
    void run(std::optional<std::span<const uint8_t>> filmMask = std::nullopt, bool excludeEdges = false,
             const Inpainter::GrainParams& params = Inpainter::grainParams()) {
        Inpainter::matchGrainDistribution({into.rgba, into16, film.rgba, 90, 70, mask}, holesOf(mask, 90), {}, filmMask,
                                          excludeEdges, params);
    }
    double fillSpread() const {
        return spreadWhere(into.rgba, 90, 70, [&](int x, int y) { return mask[size_t(y * 90 + x)] != 0; });
    }
    double filmSpread() const {
        return spreadWhere(film.rgba, 90, 70, [&](int x, int y) { return !mask[size_t(y * 90 + x)]; });
    }
};

}  // namespace

TEST(GrainDistribution, FillsTakeTheFilmsGrainSpread) {
    for (double spread : {8.0, 1.0}) {
        Grainy g(spread);
        LogCapture log;
        g.run();
        EXPECT_NEAR(g.fillSpread(), g.filmSpread(), 0.15 * g.filmSpread()) << spread;
        EXPECT_TRUE(log.has("graindist: comp 0 band 1 fill sd ")) << spread;
        EXPECT_TRUE(log.has(") matched")) << spread;
        EXPECT_EQ(changedOutside(g.into.rgba, g.film.rgba, g.mask), 0);
    }
}

TEST(GrainDistribution, TheSixteenBitCopyMovesBy257TimesTheShift) {
    Grainy g(8.0);
    g.into16 = wide(g.into);
    const Picture before = g.into;
    g.run();
    int moved = 0;
    for (size_t i = 0; i < g.mask.size(); ++i) {
        if (!g.mask[i]) continue;
        const int d8 = g.into.rgba[4 * i] - before.rgba[4 * i];
        const double d16 = double(g.into16[4 * i]) - before.rgba[4 * i] * 257.0;
        EXPECT_NEAR(d16, 257.0 * d8, 257 * 0.5 + 1);
        moved += d8 != 0;
    }
    EXPECT_GT(moved, 50);
}

TEST(GrainDistribution, SwitchAndSizes) {
    {
        Inpainter::GrainParams off = Inpainter::grainParams();
        off.distribution = false;
        Grainy g(8.0);
        const auto before = g.into.rgba;
        LogCapture log;
        g.run(std::nullopt, false, off);
        EXPECT_EQ(g.into.rgba, before);
        EXPECT_FALSE(log.has("graindist"));
    }
    // A mark of 39 px is left, one of 40 is measured.
    for (int h : {3, 4}) {
        Grainy g(8.0, h == 3 ? 13 : 10, h);
        LogCapture log;
        g.run();
        EXPECT_EQ(log.has("graindist: comp 0"), h == 4) << h;
    }
}

TEST(GrainDistribution, PixelsKeptOutOfTheFilmDoNotDragTheResidualsBesideThem) {
    // A white line of unrepaired dust 3 px from the fill, kept out of the film measures: the
    // film's residuals beside it would otherwise grow a long dark tail that the fill then copies.
    Grainy g(8.0);
    BoolMask film = g.mask;
    for (int y = 20; y < 50; ++y) {
        film[size_t(y * 90 + 56)] = 1;
        for (int c = 0; c < 3; ++c) g.film.at(56, y, c) = g.into.at(56, y, c) = 250;
    }
    g.run(std::span<const uint8_t>(film));
    int darkest = 255;
    for (int y = 27; y < 43; ++y)
        for (int x = 37; x < 53; ++x) darkest = std::min<int>(darkest, g.into.at(x, y, 0));
    EXPECT_GT(darkest, 110 - 5 * 3);
    EXPECT_NEAR(g.fillSpread(), 3.0, 0.6);
}

TEST(GrainDistribution, AWindowSmoothedInBandsMatchesItSmoothedWhole) {
    // A tall mark over film whose tone climbs through every band, with a line kept out of the
    // film beside it: smoothed in bands of 64 rows, the window gives the same bytes as whole. A
    // climb of 1.5 a row puts the film's slope at the edge test's threshold, so that the rows it
    // reads beyond a band's own must hold the whole window's values too.
    const int width = 70, height = 440;
    BoolMask mask(size_t(width) * height, 0);
    addRect(mask, width, 30, 10, 6, 400);
    BoolMask kept = mask;
    for (int y = 50; y < 300; ++y) kept[size_t(y * width + 45)] = 1;
    struct Case {
        const char* name;
        bool fine, edgeX, owntone, withFilm;
        double climb = 0.4;
    };
    const Case cases[] = {{"plain", false, false, false, false},
                          {"kept out", false, false, false, true},
                          {"fine", true, false, false, true},
                          {"edges", false, true, false, true},
                          {"own tone", false, false, true, false},
                          {"steep edges", false, true, false, true, 1.5}};
    for (const Case& c : cases) {
        std::mt19937 rng(3);
        std::normal_distribution<double> grain(0, 3), loud(0, 9);
        const Picture film =
            InpaintFixtures::picture(width, height, [&](int, int y) { return 60 + c.climb * y + grain(rng); });
        const Picture start = filled(film, mask, [&](int, int y) { return 60 + c.climb * y + loud(rng); });
        Inpainter::GrainParams params;
        params.distFine = c.fine;
        params.distEdgeX = c.edgeX;
        if (c.owntone) params.distMode = "owntone";
        std::optional<std::span<const uint8_t>> filmMask;
        if (c.withFilm) filmMask = std::span<const uint8_t>(kept);
        std::vector<Picture> out;
        std::vector<std::vector<uint16_t>> out16;
        for (int64_t band : {int64_t(1), std::numeric_limits<int64_t>::max()}) {
            out.push_back(start);
            out16.push_back(wide(start));
            Inpainter::matchGrainDistribution({out.back().rgba, out16.back(), film.rgba, width, height, mask},
                                              holesOf(mask, width), {}, filmMask, false, params, band);
        }
        EXPECT_NE(out[1].rgba, start.rgba) << c.name;
        EXPECT_EQ(out[0].rgba, out[1].rgba) << c.name;
        EXPECT_EQ(out16[0], out16[1]) << c.name;
    }
}

TEST(GrainDistribution, ALongMarkGivesTheBytesItAlwaysGave) {
    // A diagonal hair over film whose tone climbs through every band, with dust and a blot beside
    // it, a line kept out of the film and fills far from the film's tone (the agreement test says no): the
    // window is large enough that its film field is made beside its smoothing. The hashes are of
    // the bytes each setting gave when the field was a plane of means made before the smoothing.
    const int width = 300, height = 300;
    BoolMask mask(size_t(width) * height, 0);
    for (int t = 40; t < 260; ++t) addRect(mask, width, t, t, 4, 2);
    for (int k = 0; k < 6; ++k) addRect(mask, width, 60 + 30 * k, 200 - 25 * k, 7, 7);
    // Wide enough that its centre's field needs the coarsest window.
    addRect(mask, width, 200, 40, 30, 30);
    BoolMask kept = mask;
    for (int y = 100; y < 220; ++y) kept[size_t(y * width + 150)] = 1;
    std::mt19937 rng(7);
    std::normal_distribution<double> grain(0, 3), loud(0, 9);
    const Picture film = InpaintFixtures::picture(width, height, [&](int x, int y) { return 30 + 0.35 * (x + y) + grain(rng); });
    const Picture start =
        filled(film, mask, [&](int x, int y) { return (x > 150 ? 70 : 5) + 0.35 * (x + y) + loud(rng); });
    struct Case {
        const char* name;
        const char* mode;
        bool edgeX, withFilm, excludeEdges;
        uint64_t hash;
    };
    const Case cases[] = {{"agree", "agree", false, false, false, 16826250732478888275ull},
                          {"field, kept out", "field", false, true, false, 9154315549350831056ull},
                          {"edges", "agree", true, true, true, 15988407328514749394ull},
                          {"own tone", "owntone", false, false, false, 2703469672196094480ull}};
    for (const Case& c : cases) {
        Picture out = start;
        std::vector<uint16_t> out16 = wide(start);
        Inpainter::GrainParams params;
        params.distMode = c.mode;
        params.distRing = 0;  // the hashes predate the ring's bound on the mean shift
        params.distEdgeX = c.edgeX;
        std::optional<std::span<const uint8_t>> filmMask;
        if (c.withFilm) filmMask = std::span<const uint8_t>(kept);
        Inpainter::matchGrainDistribution({out.rgba, out16, film.rgba, width, height, mask}, holesOf(mask, width), {},
                                          filmMask, c.excludeEdges, params);
        EXPECT_NE(out.rgba, start.rgba) << c.name;
        uint64_t hash = 1469598103934665603ull;
        for (uint8_t v : out.rgba) hash = (hash ^ v) * 1099511628211ull;
        for (uint16_t v : out16) hash = (hash ^ v) * 1099511628211ull;
        EXPECT_EQ(hash, c.hash) << c.name;
    }
}

TEST(GrainDistribution, LongMarksGiveTheBytesTheyAlwaysGaveOnAnyThreads) {
    // Three long hairs with windows of a megapixel and more: two side by side, matched together,
    // and one beside the first whose window overlaps it, matched after it; dust between them. Their
    // film fields are made ahead of their jobs. The hash is of the bytes the match gave when every
    // field was made by its own job.
    const int width = 2400, height = 1100;
    BoolMask mask(size_t(width) * height, 0);
    for (int t = 0; t < 1000; ++t) {
        addRect(mask, width, 40 + t, 40 + t, 3, 2);
        addRect(mask, width, 110 + t, 40 + t, 3, 2);
        addRect(mask, width, 1250 + t, 50 + t, 4, 2);
    }
    for (int k = 0; k < 12; ++k) addRect(mask, width, 100 + 180 * k, 900 - 60 * k, 7, 7);
    BoolMask kept = mask;
    for (int y = 300; y < 700; ++y) kept[size_t(y * width + 1700)] = 1;
    std::mt19937 rng(9);
    std::normal_distribution<double> grain(0, 3), loud(0, 8);
    const Picture film =
        InpaintFixtures::picture(width, height, [&](int x, int y) { return 40 + 0.06 * x + 0.1 * y + grain(rng); });
    const Picture start = filled(film, mask, [&](int x, int y) { return 45 + 0.06 * x + 0.1 * y + loud(rng); });
    for (size_t threads : {size_t(1), size_t(0)}) {
        std::optional<Dispatch::ParallelismLimit> limit;
        if (threads) limit.emplace(threads);
        Picture out = start;
        std::vector<uint16_t> out16 = wide(start);
        Inpainter::matchGrainDistribution({out.rgba, out16, film.rgba, width, height, mask}, holesOf(mask, width), {},
                                          std::span<const uint8_t>(kept), false, Inpainter::grainParams());
        EXPECT_NE(out.rgba, start.rgba);
        uint64_t hash = 1469598103934665603ull;
        for (uint8_t v : out.rgba) hash = (hash ^ v) * 1099511628211ull;
        for (uint16_t v : out16) hash = (hash ^ v) * 1099511628211ull;
        EXPECT_EQ(hash, 8471508890734820967ull) << threads;
    }
}

TEST(GrainDistribution, AThinFillAcrossAPageKeepsItsToneBesideLettersFurtherOut) {
    // A 3 px fill along a page at 190 whose window holds rows of black strokes 8 px away: the page
    // between the strokes reads lighter than its smoothed self, and the band's mean moved the whole
    // fill by that. The page round the fill says the fill is level with it; a fill 12 levels under
    // the page is still moved up, since its ring says it is off.
    const int width = 90, height = 70;
    std::mt19937 pageRng(3);
    std::normal_distribution<double> grain(0, 3);
    const Picture film = InpaintFixtures::picture(width, height, [&](int x, int y) {
        const bool stroke = ((y >= 8 && y < 26) || (y >= 45 && y < 63)) && x % 8 < 3;
        return (stroke ? 20.0 : 190.0) + grain(pageRng);
    });
    BoolMask mask = emptyMask(film);
    addRect(mask, width, 10, 34, 70, 3);
    auto inside = [&](int x, int y) { return mask[size_t(y * width + x)] != 0; };
    for (double under : {0.0, 12.0}) {
        std::mt19937 rng(9);
        std::normal_distribution<double> loud(0, 8);
        const Picture start = filled(film, mask, [&](int, int) { return 190 - under + loud(rng); });
        double mean[2];
        for (int ring : {0, 6}) {
            Picture out = start;
            std::vector<uint16_t> out16;
            Inpainter::GrainParams params = Inpainter::grainParams();
            params.distRing = ring;
            Inpainter::matchGrainDistribution({out.rgba, out16, film.rgba, width, height, mask}, holesOf(mask, width), {},
                                              std::nullopt, false, params);
            mean[ring ? 1 : 0] = meanWhere(out.rgba, width, height, inside);
        }
        // Unbounded, both fills land 28 levels or more over the page.
        EXPECT_GT(mean[0], 205) << under;
        EXPECT_NEAR(mean[1], 190, 7) << under;
        if (under > 0) EXPECT_GT(mean[1], 190 - under + 6);
    }
}
