// The film-level and edge tests that route marks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using Inpainter::Box;

namespace {

BoolMask boxMask(const Picture& p, const Box& b) {
    BoolMask m = emptyMask(p);
    addRect(m, p.width, int(b.x0), int(b.y0), int(b.width()), int(b.height()));
    return m;
}

// The film measures by a full sort of every film luma of the window (or of its `step`-pixel
// lattice from its top left corner).
std::vector<double> sortedLumas(const Picture& p, const BoolMask& mask, const Box& box, int64_t margin,
                                int64_t step = 1) {
    std::vector<double> s;
    for (int64_t y = std::max<int64_t>(0, box.y0 - margin); y <= std::min<int64_t>(p.height - 1, box.y1 + margin);
         y += step)
        for (int64_t x = std::max<int64_t>(0, box.x0 - margin); x <= std::min<int64_t>(p.width - 1, box.x1 + margin);
             x += step)
            if (!mask[size_t(y * p.width + x)]) s.push_back(Inpainter::luma(p.rgba, y * p.width + x));
    std::sort(s.begin(), s.end());
    return s;
}

Inpainter::FilmLevel sortedFilmLevel(const Picture& p, const BoolMask& mask, const Box& box, int64_t margin) {
    std::vector<double> s = sortedLumas(p, mask, box, margin);
    if (s.size() < 25) return {0, DBL_MAX};
    const size_t k = size_t(double(s.size()) * 0.8);
    const size_t m = size_t(std::upper_bound(s.begin(), s.end(), s[k]) - s.begin());
    const double level = m / 2 < k ? s[m / 2] : s[k];
    for (double& v : s) v = std::fabs(v - level);
    std::sort(s.begin(), s.end());
    return {level, std::max(2.0, s[s.size() / 2] * 1.4826)};
}

// Colours that share 299 R + 587 G + 114 B but round to different doubles of luma.
const std::vector<std::array<uint8_t, 3>>& oneKeyColours() {
    static const std::vector<std::array<uint8_t, 3>> colours = [] {
        std::vector<std::array<uint8_t, 3>> out;
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b)
                    if (299 * r + 587 * g + 114 * b == 127500) out.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
        return out;
    }();
    return colours;
}

double sortedRingSpread(const Picture& p, const BoolMask& mask, const Box& box) {
    const std::vector<double> s = sortedLumas(p, mask, box, 6);
    if (s.size() < 24) return DBL_MAX;
    const double n = double(s.size());
    return s[size_t(n * 0.9)] - s[size_t(n * 0.1)];
}

using Colour = std::function<std::array<uint8_t, 3>(std::mt19937&)>;

std::array<uint8_t, 3> grey(int v) { return {uint8_t(v), uint8_t(v), uint8_t(v)}; }

// A side x side picture of `colour`'s film, each pixel masked at odds `maskedIn10k` in 10,000.
struct Film {
    Picture picture;
    BoolMask mask;
};

Film filmOf(int side, unsigned seed, const Colour& colour, int maskedIn10k) {
    std::mt19937 rng(seed);
    Film f{flat(side, side, 0), {}};
    f.mask = emptyMask(f.picture);
    for (int i = 0; i < side * side; ++i) {
        const auto c = colour(rng);
        std::copy(c.begin(), c.end(), f.picture.rgba.begin() + 4 * i);
        f.mask[size_t(i)] = int(rng() % 10000) < maskedIn10k;
    }
    return f;
}

}  // namespace

// Large windows are measured from counts rather than a value per pixel: the same doubles as a full
// sort, on windows chosen to tie, to hold few values, and to hold distinct doubles of one key.
TEST(FilmTests, MeasuresMatchAFullSortOnLargeAndSmallWindows) {
    const std::vector<std::array<uint8_t, 3>>& oneKey = oneKeyColours();
    std::set<double> oneKeyLumas;
    for (const auto& c : oneKey) oneKeyLumas.insert((0.299 * c[0] + 0.587 * c[1]) + 0.114 * c[2]);
    ASSERT_EQ(oneKeyLumas.size(), 3u);
    const struct {
        const char* name;
        Colour colour;
    } films[] = {
        {"colour noise", [](std::mt19937& rng) {
             return std::array<uint8_t, 3>{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
         }},
        {"grain", [&](std::mt19937& rng) {
             return grey(std::clamp(int(std::lround(std::normal_distribution<double>(120, 6)(rng))), 0, 255));
         }},
        {"three tones", [&](std::mt19937& rng) { return grey(std::array{40, 41, 200}[rng() % 3]); }},
        {"the cut tied", [&](std::mt19937& rng) { return grey(rng() % 100 < 85 ? 90 : 91); }},
        {"one key", [&](std::mt19937& rng) { return oneKey[rng() % oneKey.size()]; }},
        {"one key and a tone", [&](std::mt19937& rng) { return rng() % 2 ? oneKey[rng() % oneKey.size()] : grey(100); }},
        {"all equal", [&](std::mt19937&) { return grey(77); }},
        {"dark and bright", [&](std::mt19937& rng) { return grey(rng() % 2 ? 0 : 255); }},
    };
    const struct {
        Box box;
        int maskedIn10k;
    } windows[] = {
        {Box{40, 40, 219, 219, 0}, 0},        // 200 x 200 with its margin
        {Box{0, 0, 229, 199, 0}, 3000},       // clipped at the corner, film here and there
        {Box{100, 100, 119, 119, 0}, 0},      // small: the per-pixel path
        {Box{5, 5, 254, 254, 0}, 9996},       // about as many film pixels as the measures need
    };
    for (const auto& film : films)
        for (const auto& window : windows) {
            SCOPED_TRACE(std::string(film.name) + ", window at " + std::to_string(window.box.x0) + " masked " +
                         std::to_string(window.maskedIn10k) + " in 10,000");
            const auto [p, mask] = filmOf(260, 11, film.colour, window.maskedIn10k);
            for (int64_t margin : {6, 10}) {
                const auto got = Inpainter::filmLevel(p.rgba, p.width, p.height, mask, window.box, margin);
                const auto want = sortedFilmLevel(p, mask, window.box, margin);
                EXPECT_EQ(got.level, want.level);
                EXPECT_EQ(got.spread, want.spread);
            }
            EXPECT_EQ(Inpainter::ringSpread(p.rgba, p.width, p.height, mask, window.box),
                      sortedRingSpread(p, mask, window.box));
        }
}

// The lattice spread of a long hair's box comes from counts too: the same doubles as a full sort
// of the lattice's film lumas, down to the 32 samples it needs.
TEST(FilmTests, LatticeSpreadMatchesAFullSort) {
    const std::vector<std::array<uint8_t, 3>>& oneKey = oneKeyColours();
    const struct {
        const char* name;
        Colour colour;
    } films[] = {
        {"colour noise", [](std::mt19937& rng) {
             return std::array<uint8_t, 3>{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
         }},
        {"the ranks tied", [&](std::mt19937& rng) { return grey(rng() % 100 < 85 ? 90 : 91); }},
        {"one key and a tone", [&](std::mt19937& rng) { return rng() % 2 ? oneKey[rng() % oneKey.size()] : grey(100); }},
        {"all equal", [&](std::mt19937&) { return grey(77); }},
    };
    const struct {
        Box box;
        int maskedIn10k;
    } windows[] = {
        {Box{20, 20, 379, 379, 0}, 0},      // 372 x 372 with its margin: counted
        {Box{0, 0, 399, 369, 0}, 3000},     // clipped at the corner, film here and there
        {Box{100, 100, 119, 119, 0}, 0},    // small: the per-sample path
        {Box{7, 7, 392, 392, 0}, 9975},     // about a hundred samples
        {Box{7, 7, 392, 392, 0}, 9995},     // fewer: 0
    };
    for (const auto& film : films)
        for (const auto& window : windows) {
            SCOPED_TRACE(std::string(film.name) + ", window at " + std::to_string(window.box.x0) + " masked " +
                         std::to_string(window.maskedIn10k) + " in 10,000");
            const auto [p, mask] = filmOf(400, 5, film.colour, window.maskedIn10k);
            const Box& b = window.box;
            const std::vector<double> s = sortedLumas(p, mask, b, 6, 2);
            const double want = s.size() > 32 ? s[(9 * s.size()) / 10] - s[s.size() / 10] : 0;
            EXPECT_EQ(Inpainter::latticeSpread(p.rgba, p.width, p.height, mask, b), want) << s.size() << " samples";
        }
}

TEST(FilmTests, FilmLevelIsTheMedianBelowTheEightiethPercentile) {
    // The film samples 0..99: rows 0..9 of a picture whose masked bottom row is the mark.
    Picture p = picture(10, 11, [](int x, int y) { return y < 10 ? y * 10 + x : 0; });
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 0, 10, 10, 1);
    const auto level = Inpainter::filmLevel(p.rgba, p.width, p.height, mask, Box{0, 10, 9, 10, 10}, 10);
    EXPECT_NEAR(level.level, 40, 0.01);
    EXPECT_NEAR(level.spread, 25 * 1.4826, 0.01);

    const Picture uniform = flat(30, 30, 77);
    const Box centre{14, 14, 15, 15, 4};
    const auto flatLevel = Inpainter::filmLevel(uniform.rgba, 30, 30, boxMask(uniform, centre), centre, 10);
    EXPECT_NEAR(flatLevel.level, 77, 1e-9);
    EXPECT_DOUBLE_EQ(flatLevel.spread, 2.0);

    // 24 film samples: no measure.
    const Picture tiny = flat(5, 5, 50);
    BoolMask one = emptyMask(tiny);
    one[12] = 1;
    EXPECT_EQ(Inpainter::filmLevel(tiny.rgba, 5, 5, one, Box{2, 2, 2, 2, 1}, 10).spread, DBL_MAX);
}

TEST(FilmTests, RingSpreadNeedsTwentyFourSamples) {
    const Picture p = picture(8, 3, [](int x, int) { return x * 10; });
    BoolMask mask = emptyMask(p);
    mask[0] = 1;  // 23 film samples in a window that covers the picture
    EXPECT_EQ(Inpainter::ringSpread(p.rgba, 8, 3, mask, Box{0, 0, 0, 0, 1}), DBL_MAX);
    const Picture ramp = picture(40, 40, [](int x, int) { return x; });
    const Box b{15, 15, 24, 24, 100};
    EXPECT_NEAR(Inpainter::ringSpread(ramp.rgba, 40, 40, boxMask(ramp, b), b), 19, 1e-9);
}

TEST(FilmTests, StraddlesAnEdgeWithTwoToneGroupsAndLittleBetween) {
    const Picture halves = picture(60, 60, [](int x, int) { return x < 30 ? 40 : 200; });
    const Box mark{25, 25, 34, 34, 100};
    EXPECT_TRUE(Inpainter::straddlesEdge(halves.rgba, 60, 60, boxMask(halves, mark), mark, true));
    EXPECT_TRUE(Inpainter::straddlesEdgeNoFloor(halves.rgba, 60, 60, boxMask(halves, mark), mark));
    const Picture ramp = picture(60, 60, [](int x, int) { return 40 + 2 * x; });
    EXPECT_FALSE(Inpainter::straddlesEdge(ramp.rgba, 60, 60, boxMask(ramp, mark), mark, true));
    // A ring range of 50: enough for the looser test only.
    const Picture soft = picture(60, 60, [](int x, int) { return x < 30 ? 100 : 150; });
    EXPECT_FALSE(Inpainter::straddlesEdge(soft.rgba, 60, 60, boxMask(soft, mark), mark, true));
    EXPECT_TRUE(Inpainter::straddlesEdgeNoFloor(soft.rgba, 60, 60, boxMask(soft, mark), mark));
    // Under the size floor the box is not measured, unless the floor is switched off.
    const Box narrow{27, 10, 33, 49, 280};
    EXPECT_FALSE(Inpainter::straddlesEdge(halves.rgba, 60, 60, boxMask(halves, narrow), narrow, true));
    EXPECT_TRUE(Inpainter::straddlesEdge(halves.rgba, 60, 60, boxMask(halves, narrow), narrow, true, false));
}

TEST(FilmTests, SoftRampAndFlatSurround) {
    const Box mark{45, 45, 54, 54, 100};
    const Picture ramp = picture(100, 100, [](int x, int) { return 20 + x; });
    EXPECT_TRUE(Inpainter::ringIsSoftRamp(ramp.rgba, 100, 100, boxMask(ramp, mark), mark));
    const Picture narrow = flat(6, 100, 100);
    const Box thin{2, 40, 3, 50, 22};
    EXPECT_FALSE(Inpainter::ringIsSoftRamp(narrow.rgba, 6, 100, boxMask(narrow, thin), thin));

    const Picture grain = noisy(120, 120, 100, 10);
    EXPECT_TRUE(Inpainter::surroundIsFlat(grain.rgba, 120, 120, boxMask(grain, mark), mark));
    // A noise-free picture with a sharp edge 8 px from the mark.
    const Picture edge = picture(120, 120, [](int x, int) { return x < 63 ? 60 : 180; });
    EXPECT_FALSE(Inpainter::surroundIsFlat(edge.rgba, 120, 120, boxMask(edge, mark), mark));
}

TEST(FilmTests, StepNeedsTwoTonesWithFewSamplesBetween) {
    const Picture two = picture(60, 60, [](int x, int) { return x < 30 ? 100 : 120; });
    const Picture one = flat(60, 60, 100);
    const Box mark{25, 25, 34, 34, 100};
    EXPECT_TRUE(Inpainter::filmIsStep(two.rgba, boxMask(two, mark), 60, 60, 25, 25, 34, 34, 10));
    EXPECT_FALSE(Inpainter::filmIsStep(one.rgba, boxMask(one, mark), 60, 60, 25, 25, 34, 34, 10));
}

TEST(FilmTests, CoreRadiusIsTheDeepestInnerDistance) {
    auto radius = [](int w, int h) {
        PixelList members;
        const int width = 40;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) members.push_back((5 + y) * width + 5 + x);
        return Inpainter::coreRadius(Box{5, 5, 5 + w - 1, 5 + h - 1, int64_t(w) * h}, members, width);
    };
    EXPECT_EQ(radius(20, 1), 1);
    EXPECT_EQ(radius(12, 12), 6);
    EXPECT_EQ(radius(13, 13), 7);
    // The list form agrees.
    const PixelList indices = {0, 1, 2, 40, 41, 42, 80, 81, 82};
    const std::vector<int32_t> componentOf(9, 0);
    const std::vector<Box> boxes = {Box{0, 0, 2, 2, 9}};
    EXPECT_EQ(Inpainter::coreRadius(0, boxes, indices, componentOf, 40), 2);
}

// The edge test's ring is the film of the box grown by 3 with a masked pixel within 2 px (5 x 5,
// clipped to the picture), whatever the mask's shape: its size and spread, logged when the box
// straddles, are those of a plain scan of every pixel's 5 x 5 window. Marks are ragged, at the
// picture's edges and corner, and with other masked pixels just outside the grown box.
TEST(FilmTests, TheEdgeRingIsTheFilmWithinTwoPixelsOfTheMask) {
    struct Case {
        const char* name;
        int width, height;
        Box box;
        std::vector<std::pair<int, int>> beyond;  // masked pixels outside the box
    };
    const std::vector<Case> cases = {
        {"inside", 60, 50, Box{20, 15, 39, 34, 0}, {}},
        {"left edge", 60, 50, Box{0, 10, 45, 29, 0}, {}},
        {"corner", 60, 50, Box{14, 30, 59, 49, 0}, {}},
        {"marks beyond", 60, 50, Box{20, 15, 39, 34, 0}, {{25, 10}, {30, 39}, {15, 20}, {44, 33}, {16, 11}}},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        const int split = int(c.box.x0 + c.box.x1) / 2;
        const Picture p = picture(c.width, c.height, [&](int x, int) { return x < split ? 40 : 200; });
        BoolMask mask = emptyMask(p);
        // A ragged mark filling its box's rim and a third of its inside.
        for (int64_t y = c.box.y0; y <= c.box.y1; ++y)
            for (int64_t x = c.box.x0; x <= c.box.x1; ++x)
                mask[size_t(y * c.width + x)] = (y == c.box.y0 || y == c.box.y1 || x == c.box.x0 ||
                                                 x == c.box.x1 || random() % 3 == 0);
        for (const auto& [x, y] : c.beyond) mask[size_t(y * c.width + x)] = 1;
        std::vector<float> ring;
        for (int64_t y = std::max<int64_t>(0, c.box.y0 - 3); y <= std::min<int64_t>(c.height - 1, c.box.y1 + 3); ++y)
            for (int64_t x = std::max<int64_t>(0, c.box.x0 - 3); x <= std::min<int64_t>(c.width - 1, c.box.x1 + 3);
                 ++x) {
                if (mask[size_t(y * c.width + x)]) continue;
                bool near = false;
                for (int64_t yy = y - 2; yy <= y + 2; ++yy)
                    for (int64_t xx = x - 2; xx <= x + 2; ++xx)
                        near = near || (yy >= 0 && yy < c.height && xx >= 0 && xx < c.width &&
                                        mask[size_t(yy * c.width + xx)]);
                const uint8_t* px = p.rgba.data() + 4 * (y * c.width + x);
                if (near) ring.push_back((0.299f * float(px[0]) + 0.587f * float(px[1])) + 0.114f * float(px[2]));
            }
        std::sort(ring.begin(), ring.end());
        const int64_t n = int64_t(ring.size());
        const float p10 = ring[size_t(n / 10)], p90 = ring[size_t(9 * n / 10)], mid = (p10 + p90) * 0.5f;
        const int64_t dark = std::count_if(ring.begin(), ring.end(), [&](float v) { return v < mid - 20; });
        const int64_t bright = std::count_if(ring.begin(), ring.end(), [&](float v) { return v > mid + 20; });
        ASSERT_TRUE(dark >= n / 5 && bright >= n / 5) << c.name;
        LogCapture log;
        EXPECT_TRUE(Inpainter::straddlesEdge(p.rgba, c.width, c.height, mask, c.box, false, false)) << c.name;
        EXPECT_TRUE(log.has(" ring " + std::to_string(n) + " px, p10-p90 " + std::to_string(int64_t(p10)) + "-" +
                            std::to_string(int64_t(p90)) + ", lo " + std::to_string(dark) + " hi " +
                            std::to_string(bright) + " -> "))
            << c.name << ", ring " << n;
    }
}
