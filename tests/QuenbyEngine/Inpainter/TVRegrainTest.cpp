// The re-grain of patches smoothed by the total-variation refinement.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "Platform/Dispatch/Dispatch.h"

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using TestSupport::ScopedEnv;

namespace {

// A window of the picture as the refinement hands it over: film outside the hole, the hole
// smooth at `level`.
struct Patch {
    int x0, y0, pw, ph;
    std::vector<double> values;
    std::vector<uint8_t> hole;
};

// A patch of the picture whose cells (x, y) with isHole(x, y) hold fill(x, y, c) instead.
Patch holedPatch(const Picture& p, int x0, int y0, int pw, int ph, const std::function<bool(int, int)>& isHole,
                 const std::function<double(int, int, int)>& fill) {
    Patch patch{x0, y0, pw, ph, std::vector<double>(size_t(pw * ph * 3)), std::vector<uint8_t>(size_t(pw * ph), 0)};
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const size_t j = size_t(y * pw + x);
            patch.hole[j] = isHole(x, y);
            for (int c = 0; c < 3; ++c)
                patch.values[j * 3 + size_t(c)] = patch.hole[j] ? fill(x, y, c) : p.at(x0 + x, y0 + y, c);
        }
    return patch;
}

Patch smoothPatch(const Picture& p, int x0, int y0, int pw, int ph, double cx, double cy, double r, double level) {
    return holedPatch(
        p, x0, y0, pw, ph, [&](int x, int y) { return std::hypot(x0 + x - cx, y0 + y - cy) <= r; },
        [&](int, int, int) { return level; });
}

void regrain(Patch& patch, const Picture& p, const Inpainter::GrainParams& params = Inpainter::grainParams()) {
    Inpainter::tvRegrain(patch.values, p.rgba, p.width, p.height, {patch.x0, patch.y0, patch.pw, patch.ph}, patch.hole,
                         params);
}

double spreadOver(const std::vector<double>& values, const std::function<bool(size_t)>& pick, size_t cells) {
    double sum = 0, squares = 0;
    int64_t n = 0;
    for (size_t j = 0; j < cells; ++j) {
        if (!pick(j)) continue;
        const double v = values[j * 3];
        sum += v, squares += v * v, ++n;
    }
    const double mean = sum / double(n);
    return std::sqrt(squares / double(n) - mean * mean);
}

}  // namespace

TEST(TVRegrain, TheRefinedHoleGetsTheRingsGrain) {
    const Picture p = noisy(200, 200, 120, 10);
    Patch patch = smoothPatch(p, 80, 80, 40, 40, 100, 100, 8, 120);
    regrain(patch, p);
    const size_t cells = size_t(patch.pw * patch.ph);
    const double fill = spreadOver(patch.values, [&](size_t j) { return patch.hole[j] != 0; }, cells);
    // The film ring 2 to 10 px beyond the hole, from the picture.
    double sum = 0, squares = 0;
    int64_t n = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const double d = std::hypot(x - 100.0, y - 100.0);
            if (d < 10 || d > 18) continue;
            const double v = p.at(x, y, 0);
            sum += v, squares += v * v, ++n;
        }
    const double film = std::sqrt(squares / double(n) - (sum / double(n)) * (sum / double(n)));
    EXPECT_NEAR(fill / film, 1.0, 0.15);
    // Only hole pixels change, and the same call gives the same patch.
    const Patch before = smoothPatch(p, 80, 80, 40, 40, 100, 100, 8, 120);
    Patch again = before;
    regrain(again, p);
    EXPECT_EQ(again.values, patch.values);
    for (size_t j = 0; j < cells; ++j) {
        if (patch.hole[j]) continue;
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(patch.values[j * 3 + c], before.values[j * 3 + c]);
    }
}

TEST(TVRegrain, PatchesItCannotServeStayUnchanged) {
    const Picture p = noisy(120, 120, 120, 10);
    // No hole pixel.
    Patch none = smoothPatch(p, 10, 10, 20, 20, -50, -50, 1, 120);
    const Patch noneBefore = none;
    regrain(none, p);
    EXPECT_EQ(none.values, noneBefore.values);
    // A picture 7 px wide: the work region is narrower than 8.
    const Picture narrow = noisy(7, 60, 120, 10);
    Patch thin = smoothPatch(narrow, 0, 20, 7, 20, 3, 30, 2, 120);
    const Patch thinBefore = thin;
    regrain(thin, narrow);
    EXPECT_EQ(thin.values, thinBefore.values);
    // A hole that leaves fewer than 32 ring pixels.
    const Picture tiny = noisy(10, 10, 120, 10);
    Patch most = smoothPatch(tiny, 0, 0, 10, 10, 4.5, 4.5, 20, 120);
    for (int i = 0; i < 10; ++i) most.hole[size_t(i)] = 0;  // one film row of 10 px
    const Patch mostBefore = most;
    regrain(most, tiny);
    EXPECT_EQ(most.values, mostBefore.values);
}

TEST(TVRegrain, SwitchesOfTheBandAndTheGains) {
    const Picture p = noisy(200, 200, 120, 10);
    auto run = [&](const Inpainter::GrainParams& params) {
        Patch patch = smoothPatch(p, 70, 70, 60, 60, 100, 100, 10, 120);
        regrain(patch, p, params);
        return patch.values;
    };
    const std::vector<double> standard = run(Inpainter::grainParams());
    auto with = [&](const char* key, const char* value) {
        ScopedEnv set(key, value);
        return run(Inpainter::grainParams());
    };
    auto tuned = [&](auto change) {
        Inpainter::GrainParams params = Inpainter::grainParams();
        change(params);
        return run(params);
    };
    // Band counts outside 1..6 are brought inside.
    EXPECT_EQ(with("QUENBY_GRAINBAND", "0"), standard);
    EXPECT_EQ(with("QUENBY_GRAINBAND", "abc"), standard);
    EXPECT_EQ(with("QUENBY_GRAINBAND", "9"), tuned([](auto& g) { g.tvBandPasses = 6; }));
    EXPECT_NE(tuned([](auto& g) { g.tvBandPasses = 3; }), standard);
    EXPECT_NE(tuned([](auto& g) { g.tvLocalGain = false; }), standard);
    EXPECT_NE(tuned([](auto& g) { g.tvToneGain = false; }), standard);
    // The mid band needs a hole of side 48 or an area of 600: not this 21 x 21 disc.
    EXPECT_EQ(tuned([](auto& g) { g.tvMid = true; }), standard);
    // A large hole with the mid band still gets grain of the ring's strength.
    Inpainter::GrainParams mid = Inpainter::grainParams();
    mid.tvMid = true;
    Patch large = smoothPatch(p, 40, 40, 120, 120, 100, 100, 30, 120);
    regrain(large, p, mid);
    const size_t cells = size_t(large.pw * large.ph);
    const double fill = spreadOver(large.values, [&](size_t j) { return large.hole[j] != 0; }, cells);
    EXPECT_NEAR(fill / 10.0, 1.0, 0.2);
}

TEST(TVRegrain, AMarkFromEdgeToEdgeOfTheFrameStillGetsGrain) {
    // A scanner line 3 px wide across the whole frame: every displacement with a part along the
    // line moves some of it off the frame, so only one straight across can serve it.
    auto line = [](const Picture& p, bool down, bool axis) {
        const int pw = down ? 40 : p.width, ph = down ? p.height : 40;
        const int x0 = down ? p.width / 2 - 20 : 0, y0 = down ? 0 : p.height / 2 - 20;
        Patch patch{x0, y0, pw, ph, std::vector<double>(size_t(pw * ph * 3)), std::vector<uint8_t>(size_t(pw * ph), 0)};
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const size_t j = size_t(y * pw + x);
                const int across = down ? x : y;
                patch.hole[j] = across >= 19 && across <= 21;
                for (int c = 0; c < 3; ++c) patch.values[j * 3 + size_t(c)] = patch.hole[j] ? 120 : p.at(x0 + x, y0 + y, c);
            }
        Inpainter::GrainParams params = Inpainter::grainParams();
        params.tvAxisRegrain = axis;
        regrain(patch, p, params);
        return spreadOver(patch.values, [&](size_t j) { return patch.hole[j] != 0; }, patch.hole.size());
    };
    // On a frame 640 px high the drawn displacements range over 330 px, and none of this line's
    // 64 draws is level to half a pixel.
    const Picture tall = noisy(160, 640, 120, 10);
    EXPECT_NEAR(line(tall, true, true) / 10.0, 1.0, 0.2);
    EXPECT_NEAR(line(noisy(640, 160, 120, 10), false, true) / 10.0, 1.0, 0.2);
    // Without the search along the rows and columns the line stays as flat as it came.
    EXPECT_LT(line(tall, true, false), 0.01);
}

TEST(TVRegrain, ALongMarksDisplacementIsTheSameOnOneThreadAndOnMany) {
    // Holes of 2,048 px and more have their displacements scored side by side. The scores read red
    // alone; green and blue are grain of their own, so which displacement wins shows in the fill.
    std::mt19937 rng(11);
    std::normal_distribution<double> grain(0, 10);
    const auto disc = [](int x, int y) { return std::hypot(x - 160.0, y - 160.0) <= 27; };
    // Red grain only on the ring around a disc of radius 27 (2,289 px), flat elsewhere: no
    // displacement takes the ring's strength, most score alike to the bit, and all 64 are weighed.
    Picture ringed = noisy(320, 320, 120, 10, 3);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 320; ++x) {
            const double d = std::hypot(x - 160.0, y - 160.0);
            ringed.at(x, y, 0) = d > 27 && d <= 35 ? uint8_t(std::lround(std::clamp(120 + grain(rng), 0.0, 255.0))) : 120;
        }
    // Red that varies down the columns only: displacements the same distance down tie, others not.
    auto rows = [&](int width, int height) {
        Picture p = noisy(width, height, 120, 10, 3);
        for (int y = 0; y < height; ++y) {
            const auto red = uint8_t(std::lround(std::clamp(120 + grain(rng), 0.0, 255.0)));
            for (int x = 0; x < width; ++x) p.at(x, y, 0) = red;
        }
        return p;
    };
    // The same disc, and a line 13 px wide down a frame 640 px high (8,320 px) that only the search
    // along the rows can serve; its ring and hole cells also take their grain in chunks side by side.
    const Picture open = rows(320, 320), tall = rows(160, 640);
    struct Case {
        const Picture* p;
        int x0, y0, pw, ph;
        std::function<bool(int, int)> inHole;
    };
    const Case cases[] = {
        {&ringed, 120, 120, 80, 80, disc},
        {&open, 120, 120, 80, 80, disc},
        {&tall, 60, 0, 40, 640, [](int x, int) { return x >= 74 && x <= 86; }},
    };
    for (const Case& c : cases) {
        auto run = [&] {
            Patch patch{c.x0, c.y0, c.pw, c.ph, std::vector<double>(size_t(c.pw * c.ph * 3)),
                        std::vector<uint8_t>(size_t(c.pw * c.ph), 0)};
            for (int y = 0; y < c.ph; ++y)
                for (int x = 0; x < c.pw; ++x) {
                    const size_t j = size_t(y * c.pw + x);
                    patch.hole[j] = c.inHole(c.x0 + x, c.y0 + y);
                    // The hole keeps the film's red: only its green and blue are smooth.
                    for (int ch = 0; ch < 3; ++ch)
                        patch.values[j * 3 + size_t(ch)] =
                            patch.hole[j] && ch > 0 ? 120 : c.p->at(c.x0 + x, c.y0 + y, ch);
                }
            regrain(patch, *c.p);
            return patch;
        };
        const Patch many = run();
        Patch one;
        {
            Dispatch::ParallelismLimit limit(1);
            one = run();
        }
        EXPECT_EQ(one.values, many.values);
        // The hole took grain: its green is no longer flat.
        const std::vector<double> green(many.values.begin() + 1, many.values.end());  // green first
        EXPECT_GT(spreadOver(green, [&](size_t j) { return many.hole[j] != 0; }, many.hole.size()), 1.0);
    }
}

TEST(TVRegrain, ADisplacementThatMovesPartOfTheHoleOntoItselfIsNotTaken) {
    // A comb of 2 px teeth 6 px apart: most displacements land some teeth on others, or the spine
    // on the teeth, and the grain must come from one that lands the whole hole on film. The
    // hash is what testing each hole cell as its band was read gave.
    const Picture p = noisy(360, 360, 120, 10, 3);
    const int x0 = 100, y0 = 100, pw = 160, ph = 160;
    Patch patch = holedPatch(
        p, x0, y0, pw, ph,
        [](int x, int y) {
            const bool tooth = x >= 20 && x < 140 && y >= 20 && y < 140 && x % 6 < 2;
            const bool spine = x >= 20 && x < 140 && y >= 78 && y < 80;
            return tooth || spine;
        },
        [](int, int, int) { return 120.0; });
    regrain(patch, p);
    uint64_t h = 1469598103934665603ull;
    for (size_t j = 0; j < patch.hole.size(); ++j)
        if (patch.hole[j])
            for (size_t c = 0; c < 3; ++c) h = (h ^ uint64_t(std::llround(patch.values[j * 3 + c] * 1024))) * 1099511628211ull;
    EXPECT_EQ(h, 0x204f41aac721691full);
}

TEST(TVRegrain, ALongMarksGrainIsTheSameToTheBit) {
    // A line 13 px wide and a disc down a frame 640 px high: the rows are scanned in bands, the
    // ring and the hole take their tone bins and grain in chunks side by side, and the local
    // gain's four sums run side by side. The hash is what taking each in turn gave.
    const Picture p = noisy(160, 640, 120, 10, 5);
    const int x0 = 40, y0 = 0, pw = 80, ph = 640;
    Patch patch = holedPatch(
        p, x0, y0, pw, ph,
        [&](int x, int y) { return (x0 + x >= 74 && x0 + x <= 86) || std::hypot(x0 + x - 95.0, y - 300.0) <= 9; },
        [](int, int y, int c) { return double(60 + 50 * c + y / 8); });
    regrain(patch, p);
    uint64_t h = 1469598103934665603ull;
    for (double v : patch.values) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
    }
    EXPECT_EQ(h, 0xe4cf7245f99f7f18ull) << std::hex << h;
}
