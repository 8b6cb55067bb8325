// Soft-ramp correction and the texture surface of network windows: which windows count as a
// soft ramp, the patch, the tone offsets along the ramp's contours, and what the fill makes of
// them with a C++ model.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "QuenbyEngine/Inpainter/NetworkFill.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/NetworkFakes.h"

using namespace InpaintFixtures;
using namespace NetworkFill;

namespace {

// A horizontal ramp of 1.5 levels a pixel through 128 at column 250, flat where it clips.
double ramp(int x) { return std::clamp(128 + 1.5 * (x - 250), 0.0, 255.0); }

struct RampScene {
    Picture picture = InpaintFixtures::picture(600, 560, [](int x, int) { return ramp(x); });
    BoolMask hole = emptyMask(picture);
    PixelList holes;
    explicit RampScene(double radius = 30) {
        addDisc(hole, picture.width, picture.height, 250, 250, radius);
        for (size_t i = 0; i < hole.size(); ++i)
            if (hole[i]) holes.push_back(PixelIndex(i));
    }
    Film film() const { return {picture.rgba, picture.width, hole}; }
    Window window() const { return {0, 0, 512, 512, 1, holes}; }
};

}  // namespace

TEST(SoftRamp, WhichWindowsAreSoftRamps) {
    const RampScene ramped;
    const auto stats = rampStats(ramped.window(), ramped.film());
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->range, 100);
    EXPECT_NEAR(stats->grad90, 1.5, 0.01);
    Window two = ramped.window();
    two.scale = 2;
    two.tw = two.th = 256;
    EXPECT_FALSE(rampStats(two, ramped.film()));
    // Flat film has no range; a hard edge slopes too steeply.
    RampScene flatFilm;
    flatFilm.picture = flat(600, 560, 120);
    EXPECT_FALSE(rampStats(flatFilm.window(), flatFilm.film()));
    RampScene edge;
    edge.picture = picture(600, 560, [](int x, int) { return (x / 12) % 2 ? 40 : 200; });
    EXPECT_FALSE(rampStats(edge.window(), edge.film()));
}

TEST(SoftRamp, TheRingNeedsMoreThan200FilmPixels) {
    // Everything is hole but a 20 x 10 block of film (plus one pixel): a ramp of 3 levels a pixel.
    const Picture p = picture(512, 512, [](int x, int) { return 100 + 3.0 * (x - 246); });
    for (int extra : {0, 1}) {
        BoolMask hole(size_t(512) * 512, 1);
        for (int y = 250; y < 260; ++y)
            for (int x = 246; x < 266 + (y == 250 ? extra : 0); ++x) hole[size_t(y) * 512 + size_t(x)] = 0;
        const Film film{p.rgba, 512, hole};
        EXPECT_EQ(rampStats({0, 0, 512, 512, 1, {}}, film).has_value(), extra == 1) << extra;
    }
}

TEST(SoftRamp, GrowingIsExact) {
    BoolMask plane(kCells, 0);
    plane[100 * kGrid + 100] = 1;
    plane[5] = 1;
    const BoolMask grown = growSquare(growSquare(plane, 12), 12);
    // A 49 x 49 square, and the corner one clipped to 30 x 25: nothing leaks along the rows or
    // columns, as the residue of a float running sum would.
    EXPECT_EQ(std::count(grown.begin(), grown.end(), 1), 49 * 49 + 30 * 25);
    EXPECT_TRUE(grown[76 * kGrid + 76]);
    EXPECT_FALSE(grown[75 * kGrid + 100]);
    EXPECT_FALSE(grown[400 * kGrid + 100]);
}

TEST(SoftRamp, PlanAndPatch) {
    const RampScene s;
    {
        LogCapture log;
        EXPECT_FALSE(rampPlan(s.window(), s.film(), {}));  // switches off: no plan
        Window two = s.window();
        two.scale = 2;
        EXPECT_FALSE(rampPlan(two, s.film(), {3, true}));
        EXPECT_FALSE(log.has("ramppatch:"));
    }
    LogCapture log;
    const auto fix = rampPlan(s.window(), s.film(), {3, false});
    ASSERT_TRUE(fix);
    const auto stats = rampStats(s.window(), s.film());
    // The patch: the discs of radius 3 around zone hole pixels, clipped, less the hole.
    std::set<int32_t> expected;
    int64_t inZone = 0;
    for (int r = 0; r < 512; ++r)
        for (int c = 0; c < 512; ++c) {
            const size_t k = size_t(r) * 512 + size_t(c);
            if (!stats->inHole[k] || !fix->zone[k]) continue;
            ++inZone;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int y = r + dy, x = c + dx;
                    if (dx * dx + dy * dy > 9 || y < 0 || y >= 512 || x < 0 || x >= 512) continue;
                    if (!stats->inHole[size_t(y) * 512 + size_t(x)]) expected.insert(y * 512 + x);
                }
        }
    EXPECT_GT(inZone, 2000);
    EXPECT_EQ(fix->extras, std::vector<int32_t>(expected.begin(), expected.end()));
    EXPECT_TRUE(log.has("ramppatch: window 0,0 hole " + std::to_string(s.holes.size()) + " px (" +
                        std::to_string(inZone) + " in the ramp zone) range "));
    EXPECT_TRUE(log.has("-> +" + std::to_string(expected.size()) + " px patch"));
    EXPECT_TRUE(fix->tone.empty());
    // Tone alone: no patch, but a plan.
    const auto toneOnly = rampPlan(s.window(), s.film(), {0, true});
    ASSERT_TRUE(toneOnly);
    EXPECT_TRUE(toneOnly->extras.empty());
    // A radius far beyond the window stays bounded: the patch is the rest of the content.
    const auto huge = rampPlan(s.window(), s.film(), {int64_t(1) << 40, false});
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->extras.size(), kCells - s.holes.size());
}

TEST(SoftRamp, ToneOffsetsFollowTheContours) {
    const RampScene s(20);
    auto fix = rampPlan(s.window(), s.film(), {0, true});
    ASSERT_TRUE(fix);
    // The network's answer: the film where known, a flat grey in the hole.
    std::vector<float> out(3 * kCells, 0.0f);
    for (int r = 0; r < 512; ++r)
        for (int c = 0; c < 512; ++c) {
            const size_t k = size_t(r) * 512 + size_t(c);
            const float v = s.hole[size_t(r) * 600 + size_t(c)] ? 0.5f : float(s.picture.at(c, r, 0)) / 255.0f;
            out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = v;
        }
    LogCapture log;
    rampToneFix(s.window(), *fix, s.film(), out);
    EXPECT_TRUE(log.has("ramptone: window 0,0 re-toned " + std::to_string(fix->tone.size()) + " px"));
    EXPECT_GT(fix->tone.size(), s.holes.size() * 8 / 10);
    // Grey plus the offset is the film found along the contour: the ramp at that column where
    // the contour runs straight across the hole (its middle rows), near it elsewhere.
    double worstMiddle = 0, sum = 0;
    for (PixelIndex p : s.holes) {
        const int x = p % 600, y = p / 600;
        const Rgb* offset = fix->toneAt(y * 512 + x);
        if (!offset) continue;
        const double error = std::fabs(255 * (0.5 + (*offset)[0]) - ramp(x));
        sum += error;
        if (std::abs(y - 250) <= 3) worstMiddle = std::max(worstMiddle, error);
    }
    EXPECT_LT(worstMiddle, 4.0);
    EXPECT_LT(sum / double(fix->tone.size()), 4.0);
}

TEST(SoftRamp, TheFillAppliesTonePatchAndSurface) {
    using Tune = std::function<void(Inpainter::NetworkParams&)>;
    auto run = [](const Tune& tune, double radius, NetworkFakes::Recording& model) {
        Inpainter::NetworkParams params = Inpainter::networkParams();
        if (tune) tune(params);
        RampScene s(radius);
        Picture out = s.picture;
        std::vector<uint16_t> deep;
        Inpainter::lamaFill(out.rgba, deep, out.width, out.height, {}, s.holes, {}, {model, 0, {}, {}}, params);
        return std::make_pair(s, out);
    };
    // The mean distance of the hole from the ramp.
    auto errorInHole = [](const RampScene& s, const Picture& out) {
        double sum = 0;
        for (PixelIndex p : s.holes) sum += std::fabs(out.at(p % 600, p / 600, 0) - ramp(p % 600));
        return sum / double(s.holes.size());
    };
    {
        NetworkFakes::Colour grey({0.5f, 0.5f, 0.5f});
        const auto [s, plain] = run({}, 20, grey);
        const double flatError = errorInHole(s, plain);
        EXPECT_GT(flatError, 10);
        LogCapture log;
        NetworkFakes::Colour again({0.5f, 0.5f, 0.5f});
        const auto [t, toned] = run([](auto& p) { p.rampTone = true; }, 20, again);
        EXPECT_LT(errorInHole(t, toned), 0.6 * flatError);
        EXPECT_TRUE(log.has("ramptone: window "));
    }
    // The patch pixels are repainted only with `rampWrite`.
    for (const bool write : {false, true}) {
        NetworkFakes::Colour grey({0.5f, 0.5f, 0.5f});
        grey.keepInputs = true;
        const auto [s, out] = run(
            [write](auto& p) {
                p.rampPatch = 3;
                p.rampWrite = write;
            },
            30, grey);
        // The network is asked to fill the patch as well as the hole.
        const auto fix = rampPlan(s.window(), s.film(), {3, false});
        ASSERT_TRUE(fix && !fix->extras.empty());
        EXPECT_EQ(size_t(std::count(grey.inputs[0].mask.begin(), grey.inputs[0].mask.end(), 1.0f)),
                  s.holes.size() + fix->extras.size());
        int outside = 0;
        for (size_t i = 0; i < s.hole.size(); ++i)
            if (!s.hole[i] && out.rgba[4 * i] != s.picture.rgba[4 * i]) ++outside;
        EXPECT_EQ(outside > 0, write) << write;
    }
    // The texture surface: the model sees the film's texture on mid-grey, and the commit adds
    // the surface back, so a grey answer comes out as the ramp.
    NetworkFakes::Colour flatGrey({0.5f, 0.5f, 0.5f});
    const auto [flatScene, flatOut] = run({}, 15, flatGrey);
    LogCapture log;
    NetworkFakes::Colour grey({0.5f, 0.5f, 0.5f});
    grey.keepInputs = true;
    const auto surface = [](auto& p) { p.surface = true; };
    const auto [s, out] = run(surface, 15, grey);
    EXPECT_TRUE(log.has("lamasurface: window "));
    ASSERT_EQ(grey.inputs.size(), 1u);
    // The window's origin is (0, 0): film 10 px right of the hole.
    EXPECT_NEAR(grey.inputs[0].rgb[3 * (250 * 512 + 275)], 0.5f, 0.02f);
    EXPECT_LT(errorInHole(s, out), 0.6 * errorInHole(flatScene, flatOut));
    // Without a ramp there is no surface.
    LogCapture quiet;
    NetworkFakes::Colour plain({0.5f, 0.5f, 0.5f});
    Inpainter::NetworkParams withSurface = Inpainter::networkParams();
    surface(withSurface);
    Picture film = flat(600, 560, 120);
    const RampScene shape(15);
    std::vector<uint16_t> deep;
    plain.keepInputs = true;
    Inpainter::lamaFill(film.rgba, deep, film.width, film.height, {}, shape.holes, {}, {plain, 0, {}, {}}, withSurface);
    EXPECT_FALSE(quiet.has("lamasurface:"));
    EXPECT_FLOAT_EQ(plain.inputs[0].rgb[3 * (250 * 512 + 275)], 120.0f / 255.0f);
}
