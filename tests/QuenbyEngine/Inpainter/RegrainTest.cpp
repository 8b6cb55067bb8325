// Filled areas carry the film's grain: the diffusion fill's grain stage and the re-grain of
// network fills, on synthetic grainy film, measured against the film around each fill.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;

namespace {

// Checks how much grain the diffusion fill and regrain leave in a filled area by comparing two
// pixel sets: a filled disc and the ring of film around it. The tests build synthetic film, mark
// discs in a mask and run the stage on a writable copy of the pixels, with the film passed in
// beside it as the reference. The spread and mean are then measured through the predicates of
// DiscHole, on the result for the disc and on the film for the ring. Further tests repeat a run on
// equal input, with and without a limit of one thread, and demand equal bytes.
struct Spread {
    double mean = 0;
    double sd = 0;
};

// Mean and spread of one channel over the pixels `pick` accepts.
Spread spreadOf(const std::vector<uint8_t>& rgba, int width, int height, int channel,
                const std::function<bool(int, int)>& pick) {
    // One pass gathers the sum and the sum of squares; the variance is the mean square less the
    // squared mean. The predicate must accept at least one pixel, since both are divided by n.
    double sum = 0, squares = 0;
    int64_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!pick(x, y)) continue;
            const double v = rgba[size_t((y * width + x) * 4 + channel)];
            sum += v, squares += v * v, ++n;
        }
    const double mean = sum / double(n);
    // On a constant area rounding can leave a tiny negative variance; the clamp at 0 keeps the
    // square root from giving NaN.
    return {mean, std::sqrt(std::max(0.0, squares / double(n) - mean * mean))};
}

// The filled disc and the film ring 3 to 15 px beyond it.
struct DiscHole {
    double cx, cy, r;
    bool inside(int x, int y) const { return std::hypot(x - cx, y - cy) <= r; }
    // Pixels between r and r + 3 belong to neither set, so the surroundings of the disc's edge
    // stay out of the film's statistics. With r = 12 the ring runs from 15 to 27 px from the
    // centre.
    bool ring(int x, int y) const {
        const double d = std::hypot(x - cx, y - cy);
        return d >= r + 3 && d <= r + 15;
    }
};

Picture correlatedFilm(int width, int height, double level, double spread, float blur) {
    // The generator starts from the same seed at every call, so equal arguments give the same
    // film.
    Inpainter::SeededRNG rng(17);
    const FloatPlane field = Inpainter::correlatedNoise(width, height, blur, rng);
    return picture(width, height, [&](int x, int y) { return level + spread * field[size_t(y * width + x)]; });
}

PixelList pixelsOf(const BoolMask& mask) {
    PixelList out;
    // The scan is row by row, so the list comes out ascending and without duplicates.
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) out.push_back(PixelIndex(i));
    return out;
}

// The network fill stand-in: the hole painted with the film's level, smooth.
std::vector<uint8_t> smoothFill(const Picture& p, const BoolMask& mask, uint8_t level) {
    std::vector<uint8_t> out = p.rgba;
    // The three colour channels get one level and alpha keeps the film's value, so the painted
    // hole starts with a spread of 0.
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = level;
    return out;
}

}  // namespace

TEST(Regrain, DiffusionFillsCarryTheSurroundingGrain) {
    struct Case {
        const char* name;
        Picture film;
    };
    // Pictures too small for any donor offset of the disc: the grain is synthesised.
    const Case cases[] = {{"white grain", noisy(100, 100, 120, 6)},
                          {"correlated grain", correlatedFilm(100, 100, 120, 7, 0.8f)}};
    for (const Case& c : cases) {
        Picture p = c.film;
        const DiscHole hole{50, 50, 12};
        BoolMask mask = emptyMask(p);
        addDisc(mask, p.width, p.height, hole.cx, hole.cy, hole.r);
        paintDust(p, mask);
        // The fill itself: in a whole repair the skirt clone would take this disc.
        std::vector<uint8_t> filled = p.rgba;
        ASSERT_TRUE(Inpainter::diffusionFill({filled, {}, p.rgba, p.width, p.height, mask}, pixelsOf(mask), 400,
                                             std::nullopt, nullptr, nullptr, {}, Inpainter::resolvedParams()))
            << c.name;
        const auto inside = [&](int x, int y) { return hole.inside(x, y); };
        const auto ring = [&](int x, int y) { return hole.ring(x, y); };
        for (int ch = 0; ch < 3; ++ch) {
            const Spread fill = spreadOf(filled, p.width, p.height, ch, inside);
            const Spread film = spreadOf(p.rgba, p.width, p.height, ch, ring);
            // A ratio lets one tolerance serve films of different grain: around a film spread of 6
            // it accepts a fill between about 5.1 and 6.9.
            EXPECT_NEAR(fill.sd / film.sd, 1.0, 0.15) << c.name << " channel " << ch;
            EXPECT_NEAR(fill.mean, film.mean, 3.0) << c.name << " channel " << ch;
        }
    }
}

TEST(Regrain, NetworkFillsTakeTheGrainOfTheirOwnSurround) {
    // Grain 3 on the left half, 9 on the right; one smooth fill in each half.
    std::mt19937 rng(21);
    std::normal_distribution<double> unit(0, 1);
    const Picture p = picture(320, 160, [&](int x, int) { return 120 + (x < 160 ? 3 : 9) * unit(rng); });
    // The rings reach 29 px from their centres, to x = 109 on the left and x = 211 on the right,
    // so neither touches the change of grain at x = 160.
    const DiscHole left{80, 80, 14}, right{240, 80, 14};
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, left.cx, left.cy, left.r);
    addDisc(mask, p.width, p.height, right.cx, right.cy, right.r);
    const PixelList indices = pixelsOf(mask);
    std::vector<uint8_t> into = smoothFill(p, mask, 120);
    std::vector<uint16_t> deep(into.size());
    // A factor of 257 maps 0 to 255 onto 0 to 65535 exactly; the level 120 becomes 30840.
    for (size_t i = 0; i < into.size(); ++i) deep[i] = uint16_t(into[i] * 257);
    // Both holes go through in one call. Grain pooled over the two halves would have a spread near
    // 6.7, the root of (9 + 81) / 2: about 2.2 times the left film's and 0.75 of the right one's,
    // so both ratios below would fail.
    Inpainter::regrain({into, deep, p.rgba, p.width, p.height, mask}, indices, std::nullopt, Inpainter::grainParams(), Inpainter::cloneParams());
    for (const DiscHole& hole : {left, right}) {
        const Spread fill = spreadOf(into, p.width, p.height, 0, [&](int x, int y) { return hole.inside(x, y); });
        const Spread film = spreadOf(p.rgba, p.width, p.height, 0, [&](int x, int y) { return hole.ring(x, y); });
        EXPECT_NEAR(fill.sd / film.sd, 1.0, 0.15) << hole.cx;
        EXPECT_NEAR(fill.mean, 120, 1.5) << hole.cx;
    }
    // Only the filled pixels change; the 16-bit copy is the 8-bit result widened.
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) {
            ASSERT_EQ(into[4 * i], p.rgba[4 * i]);
            continue;
        }
        // Rounding back allows the 16-bit value a fraction of an 8-bit step: 30900 / 257 is about
        // 120.2 and still counts as 120.
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(std::lround(deep[4 * i + c] / 257.0), into[4 * i + c]) << i;
        ASSERT_EQ(into[4 * i + 3], 255);
    }
}

TEST(Regrain, CorrelatedFilmGivesCorrelatedGrain) {
    const Picture p = correlatedFilm(200, 200, 120, 7, 1.0f);
    const DiscHole hole{100, 100, 16};
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, hole.cx, hole.cy, hole.r);
    std::vector<uint8_t> into = smoothFill(p, mask, 120);
    // The capture must exist before regrain runs, because the log lines are looked up in it
    // afterwards.
    LogCapture log;
    Inpainter::regrain({into, {}, p.rgba, p.width, p.height, mask}, pixelsOf(mask), std::nullopt, Inpainter::grainParams(), Inpainter::cloneParams());
    EXPECT_TRUE(log.has("regrain: ring rho1 "));
    // The hole was painted in one constant level and has no grain of its own, so both ends of the
    // logged range are expected at full scale.
    EXPECT_TRUE(log.has("regrain: deficit scale 1.00\u20131.00 of measured grain"));
    const Spread fill = spreadOf(into, p.width, p.height, 0, [&](int x, int y) { return hole.inside(x, y); });
    const Spread film = spreadOf(p.rgba, p.width, p.height, 0, [&](int x, int y) { return hole.ring(x, y); });
    EXPECT_NEAR(fill.sd / film.sd, 1.0, 0.15);
    // Neighbouring grain values inside the fill are correlated like the film's.
    auto lag1 = [&](const std::vector<uint8_t>& rgba, const Spread& s, const std::function<bool(int, int)>& pick) {
        double sum = 0;
        int64_t n = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x + 1 < p.width; ++x)
                if (pick(x, y) && pick(x + 1, y)) {
                    sum += (rgba[size_t((y * p.width + x) * 4)] - s.mean) * (rgba[size_t((y * p.width + x + 1) * 4)] - s.mean);
                    ++n;
                }
        return sum / double(n) / (s.sd * s.sd);
    };
    const double filmRho = lag1(p.rgba, film, [&](int x, int y) { return hole.ring(x, y); });
    const double fillRho = lag1(into, fill, [&](int x, int y) { return hole.inside(x, y); });
    // White noise would give a value near 0, so this bound establishes that the film is correlated
    // before the fill is held against it.
    EXPECT_GT(filmRho, 0.6);
    EXPECT_NEAR(fillRho, filmRho, 0.15);
}

TEST(Regrain, LowChromaNoiseFilmLendsItsColour) {
    // Film with a warm cast and grain shared by the channels; the network fill came out grey.
    std::mt19937 rng(4);
    std::normal_distribution<double> grain(0, 4);
    Picture p{160, 120, std::vector<uint8_t>(160 * 120 * 4, 255)};
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const double n = grain(rng);
            // One draw serves the three channels, so red stays 10 above green and blue 15 below it
            // at each pixel. With a spread of 4 the values keep far from 0 and 255, where the
            // narrowing cast would wrap.
            p.at(x, y, 0) = uint8_t(std::lround(130 + n));
            p.at(x, y, 1) = uint8_t(std::lround(120 + n));
            p.at(x, y, 2) = uint8_t(std::lround(105 + n));
        }
    const DiscHole hole{80, 60, 12};
    BoolMask mask = emptyMask(p);
    addDisc(mask, 160, 120, hole.cx, hole.cy, hole.r);
    std::vector<uint8_t> into = smoothFill(p, mask, 120);
    Inpainter::regrain({into, {}, p.rgba, 160, 120, mask}, pixelsOf(mask), std::nullopt, Inpainter::grainParams(), Inpainter::cloneParams());
    const auto inside = [&](int x, int y) { return hole.inside(x, y); };
    const double r = spreadOf(into, 160, 120, 0, inside).mean, g = spreadOf(into, 160, 120, 1, inside).mean,
                 b = spreadOf(into, 160, 120, 2, inside).mean;
    // The grey fill starts with both differences at 0; the expected ones are the film's own, 130 -
    // 120 = 10 and 105 - 120 = -15.
    EXPECT_NEAR(r - g, 10, 1.0);
    EXPECT_NEAR(b - g, -15, 1.0);
}

TEST(Regrain, SameInputSameGrainOnOneThreadOrMany) {
    const Picture p = noisy(240, 160, 110, 7);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 60, 60, 15);
    addDisc(mask, p.width, p.height, 170, 100, 20);
    const PixelList indices = pixelsOf(mask);
    auto run = [&] {
        // regrain writes in place, so each run needs a fresh smooth fill; a reused buffer would
        // feed one run's output to the next.
        std::vector<uint8_t> into = smoothFill(p, mask, 110);
        Inpainter::regrain({into, {}, p.rgba, p.width, p.height, mask}, indices, std::nullopt, Inpainter::grainParams(), Inpainter::cloneParams());
        return into;
    };
    const std::vector<uint8_t> many = run();
    EXPECT_EQ(run(), many);
    {
        Dispatch::ParallelismLimit one(1);
        EXPECT_EQ(run(), many);
    }
    // A regrain that changed nothing would also pass the equalities above, so the result must
    // differ from the smooth fill.
    EXPECT_NE(many, smoothFill(p, mask, 110));
    std::vector<uint8_t> untouched = smoothFill(p, mask, 110);
    // The mask still marks both discs but the index list is empty, and then no pixel may change.
    Inpainter::regrain({untouched, {}, p.rgba, p.width, p.height, mask}, {}, std::nullopt, Inpainter::grainParams(), Inpainter::cloneParams());
    EXPECT_EQ(untouched, smoothFill(p, mask, 110));
}

TEST(Regrain, AWholeRepairIsTheSameOnOneThreadOrMany) {
    // Busy film, so the total-variation refinement and its re-grain run too.
    Picture p = noisy(220, 180, 120, 11);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 50, 50, 5);
    addDisc(mask, p.width, p.height, 150, 60, 9);
    addRect(mask, p.width, 30, 130, 120, 2);
    paintDust(p, mask);
    std::vector<uint16_t> deep(p.rgba.size());
    // Widened after the dust is painted, so that the 8-bit and 16-bit inputs show the same marks.
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(p.rgba[i] * 257);
    auto run = [&] { return Inpainter::inpaint(p.rgba, deep, p.width, p.height, mask, tuned()); };
    const auto many = run();
    ASSERT_TRUE(many);
    // Declared after the first run, which therefore ran without this limit; it stays in force to
    // the end of the test.
    Dispatch::ParallelismLimit one(1);
    const auto single = run();
    ASSERT_TRUE(single);
    EXPECT_EQ(single->rgba, many->rgba);
    EXPECT_EQ(*single->rgba16, *many->rgba16);
}

TEST(Regrain, DiffusionGrainIsReproducibleAndFollowsItsSwitches) {
    // A picture too small for any donor offset of the disc: the grain is synthesised.
    const Picture film = correlatedFilm(100, 100, 120, 7, 1.0f);
    Picture p = film;
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 50, 50, 14);  // over 400 px: shaped grain
    paintDust(p, mask);
    const PixelList indices = pixelsOf(mask);
    // Each call starts from the dusty picture, so calls do not influence one another. The check
    // inside is an EXPECT because a failing ASSERT returns without a value, which a lambda
    // returning a vector cannot do.
    auto fill = [&](const Inpainter::InpaintParams& params = Inpainter::resolvedParams()) {
        std::vector<uint8_t> out = p.rgba;
        EXPECT_TRUE(Inpainter::diffusionFill({out, {}, p.rgba, p.width, p.height, mask}, indices, 400, std::nullopt,
                                             nullptr, nullptr, {}, params));
        return out;
    };
    LogCapture log;
    const std::vector<uint8_t> shaped = fill();
    EXPECT_EQ(fill(), shaped);
    // The logged count is the whole mark, with a donor residual on none of it, which confirms that
    // the picture is too small for donors.
    EXPECT_TRUE(log.has("diffusiongrain: " + std::to_string(indices.size()) + " px, donor residual on 0"));
    EXPECT_TRUE(log.has("grainshape: comp 0 " + std::to_string(indices.size()) + " px ring rho1 "));
    Inpainter::InpaintParams off = Inpainter::resolvedParams();
    // Film, mask and index list stay the same, so a difference in the pixels comes from this
    // setting.
    off.grain.shape = 0;
    const std::vector<uint8_t> plain = fill(off);
    EXPECT_NE(plain, shaped);
    // Flat film has no grain to give: the fill is smooth.
    Picture flatFilm = flat(80, 80, 90);
    BoolMask small = emptyMask(flatFilm);
    addDisc(small, 80, 80, 40, 40, 6);
    paintDust(flatFilm, small);
    std::vector<uint8_t> out = flatFilm.rgba;
    ASSERT_TRUE(Inpainter::diffusionFill({out, {}, flatFilm.rgba, 80, 80, small}, pixelsOf(small), 400, std::nullopt,
                                         nullptr, nullptr, {}, Inpainter::resolvedParams()));
    EXPECT_EQ(worstError(out, flatFilm, small, [](int, int) { return 90.0; }), 0.0);
}
