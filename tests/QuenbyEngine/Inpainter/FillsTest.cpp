// The diffusion fill and the total-variation refinement on their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"

using namespace InpaintFixtures;

namespace {

PixelList listOf(const BoolMask& mask) {
    PixelList out;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) out.push_back(PixelIndex(i));
    return out;
}

bool diffuse(Picture& out, const Picture& in, const BoolMask& mask, int64_t iterations,
             const ShouldContinue& go = {}, const Inpainter::Progress& progress = {},
             const Inpainter::InpaintParams& params = Inpainter::resolvedParams()) {
    return Inpainter::diffusionFill({out.rgba, {}, in.rgba, in.width, in.height, mask}, listOf(mask), iterations,
                                    std::nullopt, go, progress, {}, params);
}

}  // namespace

TEST(DiffusionFill, EmptyListWritesNothing) {
    Picture p = flat(10, 10, 50);
    const Picture before = p;
    EXPECT_TRUE(Inpainter::diffusionFill({p.rgba, {}, before.rgba, 10, 10, emptyMask(p)}, {}, 100, std::nullopt, {}, {}, {}, Inpainter::resolvedParams()));
    EXPECT_EQ(p.rgba, before.rgba);
}

TEST(DiffusionFill, OnePixelTakesTheMeanOfItsFilm) {
    Picture in = picture(5, 5, [](int x, int y) { return 10 * x + 20 * y; });
    BoolMask mask = emptyMask(in);
    mask[12] = 1;  // (2, 2): neighbours 50, 70, 40 and 80
    Picture out = in;
    ASSERT_TRUE(diffuse(out, in, mask, 100));
    EXPECT_EQ(out.at(2, 2, 0), 60);
    // Only R, G and B of the hole change.
    for (size_t i = 0; i < out.rgba.size(); ++i) {
        if (i / 4 != 12 || i % 4 == 3) {
            ASSERT_EQ(out.rgba[i], in.rgba[i]);
        }
    }
}

TEST(DiffusionFill, FilmAboveTheCeilingIsStillUsedWhenNothingElseIs) {
    // A bright speck in dark film: the film level is low, its only neighbours are bright.
    Picture in = flat(40, 40, 30);
    for (int y = 18; y <= 22; ++y)
        for (int x = 18; x <= 22; ++x) in.at(x, y, 0) = in.at(x, y, 1) = in.at(x, y, 2) = 240;
    BoolMask mask = emptyMask(in);
    mask[20 * 40 + 20] = 1;
    Picture out = in;
    ASSERT_TRUE(diffuse(out, in, mask, 50));
    EXPECT_EQ(out.at(20, 20, 0), 240);
}

TEST(DiffusionFill, CancellationIsPolledEveryTenthPass) {
    const auto noPlane = tunedParams([](auto& p) { p.diffusion.plane = false; });
    Picture in = picture(80, 80, [](int x, int y) { return x < 40 ? 20 : 220 - y; });
    BoolMask mask = emptyMask(in);
    addDisc(mask, 80, 80, 40, 40, 25);
    Picture out = in;
    int asked = 0;
    EXPECT_FALSE(diffuse(out, in, mask, 25, [&] { return ++asked, false; }, {}, noPlane));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(out.rgba, in.rgba);
    std::vector<double> seen;
    asked = 0;
    EXPECT_TRUE(
        diffuse(out, in, mask, 25, [&] { return ++asked, true; }, [&](double f) { seen.push_back(f); }, noPlane));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(seen, (std::vector<double>{0.4, 0.8}));
}

TEST(DiffusionFill, ZeroIterationsGivesTheSeededStart) {
    const auto ramp = [](int x, int y) { return 30 + 2.0 * x + y; };
    Picture in = picture(60, 60, ramp);
    BoolMask mask = emptyMask(in);
    addDisc(mask, 60, 60, 30, 30, 9);
    paintDust(in, mask);
    Picture out = in;
    ASSERT_TRUE(diffuse(out, in, mask, 0));
    // The plane fitted to the seed layer already continues the ramp.
    EXPECT_LE(worstError(out.rgba, in, mask, ramp), 2.0);
}

TEST(DiffusionFill, SwitchesTurnOffOneRefinementEach) {
    const auto ramp = [](int x, int y) { return 30 + 2.0 * x + y; };
    const std::vector<std::pair<const char*, Inpainter::InpaintParams>> offs{
        {"guide", tunedParams([](auto& p) { p.diffusion.guide = p.clone.guide = false; })},
        {"fringe", tunedParams([](auto& p) { p.diffusion.fringe = false; })},
        {"plane", tunedParams([](auto& p) { p.diffusion.plane = false; })}};
    for (const auto& [key, params] : offs) {
        Picture in = picture(60, 60, ramp);
        BoolMask mask = emptyMask(in);
        addDisc(mask, 60, 60, 30, 30, 14);
        paintDust(in, mask);
        Picture out = in;
        ASSERT_TRUE(diffuse(out, in, mask, 2000, {}, {}, params)) << key;
        EXPECT_LE(worstError(out.rgba, in, mask, ramp), 2.0) << key;
    }
}

TEST(DiffusionFill, AFringeDarkerThanTheFilmIsNotCarriedIn) {
    // A 30 px disc with a 2 px halo 6 levels darker than the film beyond it.
    Picture in = flat(120, 120, 150);
    BoolMask mask = emptyMask(in);
    addDisc(mask, 120, 120, 60, 60, 15);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            const double r = std::hypot(x - 60, y - 60);
            if (r > 15 && r <= 17.5) in.at(x, y, 0) = in.at(x, y, 1) = in.at(x, y, 2) = 144;
        }
    paintDust(in, mask);
    Picture out = in;
    LogCapture log;
    ASSERT_TRUE(diffuse(out, in, mask, 500));
    EXPECT_TRUE(log.has("fringe: comp 0 "));
    EXPECT_NEAR(out.at(60, 60, 0), 150, 1);
}

TEST(TotalVariation, LeavesFlatFilmAndSinglePixelsAlone) {
    Picture in = noisy(60, 60, 100, 2);  // ring spread well under 20
    BoolMask mask = emptyMask(in);
    addDisc(mask, 60, 60, 30, 30, 5);
    mask[5 * 60 + 5] = 1;
    Picture out = in;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) out.rgba[4 * i] = 7;
    const Picture before = out;
    const auto refined = Inpainter::tvRefine({out.rgba, {}, in.rgba, 60, 60, mask}, listOf(mask), {}, {}, {}, Inpainter::grainParams());
    EXPECT_EQ(refined.marks, 0);
    EXPECT_EQ(out.rgba, before.rgba);
    EXPECT_EQ(Inpainter::tvRefine({out.rgba, {}, in.rgba, 60, 60, mask}, {}, {}, {}, {}, Inpainter::grainParams()).marks, 0);
}

TEST(TotalVariation, RefinesBusyFilmAndWritesOnlyTheHoles) {
    Picture in = picture(90, 90, [](int x, int y) { return 100 + 60 * std::sin(x * 0.4) + 20 * std::cos(y * 0.3); });
    BoolMask mask = emptyMask(in);
    addDisc(mask, 90, 90, 30, 30, 4);
    addDisc(mask, 90, 90, 62, 60, 5);
    std::vector<uint16_t> deep(in.rgba.size(), 1234);
    Picture out = in;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) out.rgba[4 * i] = out.rgba[4 * i + 1] = out.rgba[4 * i + 2] = 128;
    const Picture before = out;
    const auto refined = Inpainter::tvRefine({out.rgba, deep, in.rgba, 90, 90, mask}, listOf(mask), {}, {}, {}, Inpainter::grainParams());
    EXPECT_EQ(refined.marks, 2);
    bool changed = false;
    for (size_t i = 0; i < mask.size(); ++i) {
        for (size_t c = 0; c < 4; ++c) {
            if (!mask[i] || c == 3) {
                ASSERT_EQ(out.rgba[4 * i + c], before.rgba[4 * i + c]);
                ASSERT_EQ(deep[4 * i + c], 1234);
            } else {
                changed |= out.rgba[4 * i + c] != 128;
                EXPECT_NEAR(deep[4 * i + c] / 257.0, out.rgba[4 * i + c], 0.5);
            }
        }
    }
    EXPECT_TRUE(changed);
    // Side by side or one at a time, the same bytes.
    Picture serial = before;
    {
        Dispatch::ParallelismLimit limit(1);
        Inpainter::tvRefine({serial.rgba, {}, in.rgba, 90, 90, mask}, listOf(mask), {}, {}, {}, Inpainter::grainParams());
    }
    EXPECT_EQ(serial.rgba, out.rgba);
}

// Marks whose windows overlap run side by side unless their holes come within 3 px: a hair whose
// window holds squares 1, 2, 3 and 6 px of film from it, and a square far off, gives the bytes of
// one mark after the other (the square 1 px off reads the hair's fill; the one 2 px off is just
// within the edge pins' reach).
TEST(TotalVariation, MarksInOneAnothersWindowsGiveTheOneThreadBytes) {
    const int side = 140;
    Picture in = picture(side, side, [](int x, int y) { return 110 + 60 * std::sin(x * 0.45) + 30 * std::cos(y * 0.35); });
    BoolMask mask = emptyMask(in);
    addRect(mask, side, 70, 10, 3, 120);
    addRect(mask, side, 74, 20, 4, 4);
    addRect(mask, side, 63, 50, 4, 4);
    addRect(mask, side, 79, 80, 4, 4);
    addRect(mask, side, 64, 110, 4, 4);
    addRect(mask, side, 20, 100, 4, 4);
    Picture start = in;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) start.rgba[4 * i] = start.rgba[4 * i + 1] = start.rgba[4 * i + 2] = 128;
    auto refine = [&](size_t threads) {
        Picture out = start;
        Dispatch::ParallelismLimit limit(threads);
        EXPECT_EQ(Inpainter::tvRefine({out.rgba, {}, in.rgba, side, side, mask}, listOf(mask), {}, {}, {}, Inpainter::grainParams()).marks, 6);
        return out;
    };
    const Picture serial = refine(1);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(refine(8).rgba, serial.rgba);
}

// A mark of more holes than one chunk of a step: its steps end once they move nothing by the
// stopping tolerance, which is the same on one thread as on many, and lands near the full counts.
TEST(TotalVariation, ALargeMarkStopsOnConvergenceAlikeOnAnyThreadCount) {
    const int side = 160;
    Picture in = picture(side, side, [](int x, int y) { return 110 + 50 * std::sin(x * 0.15) + 25 * std::cos(y * 0.2); });
    BoolMask mask = emptyMask(in);
    addDisc(mask, side, side, 80, 80, 62);  // about 12,000 holes
    Picture start = in;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) start.rgba[4 * i] = start.rgba[4 * i + 1] = start.rgba[4 * i + 2] = 120;
    auto refine = [&](double stop, size_t threads) {
        Picture out = start;
        Inpainter::GrainParams params = Inpainter::grainParams();
        params.tvStop = stop;
        Dispatch::ParallelismLimit limit(threads);
        EXPECT_EQ(Inpainter::tvRefine({out.rgba, {}, in.rgba, side, side, mask}, listOf(mask), {}, {}, {}, params).marks, 1);
        return out;
    };
    const Picture stopped = refine(0.005, 8), serial = refine(0.005, 1), full = refine(0, 8);
    EXPECT_EQ(stopped.rgba, serial.rgba);
    double sum = 0;
    int64_t n = 0;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i])
            for (size_t c = 0; c < 3; ++c) {
                sum += std::abs(int(stopped.rgba[4 * i + c]) - int(full.rgba[4 * i + c]));
                ++n;
            }
    EXPECT_LT(sum / double(n), 1.0);
}

TEST(TotalVariation, CancelledMarksKeepTheirEarlierFill) {
    Picture in = picture(60, 60, [](int x, int) { return 100 + 60 * std::sin(x * 0.5); });
    BoolMask mask = emptyMask(in);
    addDisc(mask, 60, 60, 30, 30, 6);
    Picture out = in;
    const Picture before = out;
    int polls = 0;
    Inpainter::tvRefine({out.rgba, {}, in.rgba, 60, 60, mask}, listOf(mask), [&] { return ++polls < 4; }, {}, {}, Inpainter::grainParams());
    EXPECT_EQ(out.rgba, before.rgba);
    // A one-pixel-wide picture leaves every window under 3 px: nothing refined.
    Picture column = picture(1, 60, [](int, int y) { return y * 4; });
    BoolMask line(60, 0);
    for (int y = 20; y < 30; ++y) line[size_t(y)] = 1;
    EXPECT_EQ(Inpainter::tvRefine({column.rgba, {}, column.rgba, 1, 60, line}, listOf(line), {}, {}, {}, Inpainter::grainParams()).marks, 0);
}

// A bright band (lint) whose faint edge runs on 1-2 px past its mask over textured film: the
// relaxation took its tone from that halo, so a smooth fill at the film's tone came out as
// bright as the halo. It now reads the film beside the mark without the step to the film further
// out, as the diffusion's boundary does; a step of the other sign is picture, not the mark's, and
// the refinement reads it as it is.
TEST(TotalVariation, TakesTheToneOfTheFilmBesideAMarkWithoutItsHalo) {
    const auto film = [](int x, int y) { return 110 + 30 * std::sin(x * 0.5) * std::sin(y * 0.45); };
    const int w = 110, h = 60;
    BoolMask mask(size_t(w * h), 0);
    addRect(mask, w, 20, 24, 70, 12);
    // City-block distance from the band, for the halo 1-2 px round it.
    const auto away = [](int x, int y) {
        return std::max(0, 20 - x) + std::max(0, x - 89) + std::max(0, 24 - y) + std::max(0, y - 35);
    };
    for (const double halo : {14.0, -14.0}) {
        const Picture in = picture(w, h, [&](int x, int y) {
            if (mask[size_t(y * w + x)]) return 230.0;
            const int d = away(x, y);
            return film(x, y) + (d >= 1 && d <= 2 ? halo : 0.0);
        });
        auto refined = [&](bool takeOff, bool oneThread = false) {
            std::optional<Dispatch::ParallelismLimit> limit;
            if (oneThread) limit.emplace(1);
            Picture out = in;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (mask[size_t(y * w + x)])
                        for (int c = 0; c < 3; ++c) out.at(x, y, c) = 110;  // a smooth fill at the film's tone
            Inpainter::GrainParams params = Inpainter::grainParams();
            params.tvHalo = takeOff;
            const auto done = Inpainter::tvRefine({out.rgba, {}, in.rgba, w, h, mask}, listOf(mask), {}, {}, {}, params);
            EXPECT_EQ(done.marks, 1);
            double error = 0;
            int n = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (mask[size_t(y * w + x)]) error += out.at(x, y, 1) - film(x, y), ++n;
            return std::pair{out, error / n};
        };
        const auto [with, withError] = refined(true);
        const auto [without, withoutError] = refined(false);
        if (halo > 0) {
            EXPECT_GT(withoutError, 7.0);
            EXPECT_LT(std::abs(withError), 3.5);
            EXPECT_EQ(refined(true, true).first.rgba, with.rgba);
        } else {
            EXPECT_EQ(with.rgba, without.rgba);
        }
    }
}

// A diagonal edge through a small mark leaves it where it went in: each side of the edge inside
// the mark takes that side's tone, where the diffusion blurs the two into a ramp. A masked blob
// not in the list (bright dust) is neither read nor filled.
TEST(IsophoteFill, CarriesAnEdgeThroughTheMarkAndReadsNoOtherMark) {
    const auto truth = [](int x, int y) { return x + 0.5 * y < 40 ? 60.0 : 180.0; };
    Picture p = picture(64, 48, truth);
    BoolMask mine = emptyMask(p), other = emptyMask(p);
    addDisc(mine, p.width, p.height, 28, 24, 5);
    addRect(other, p.width, 36, 18, 4, 4);
    BoolMask mask = mine;
    for (size_t i = 0; i < mask.size(); ++i) mask[i] |= other[i];
    paintDust(p, mask);
    const PixelList indices = listOf(mine);
    const Inpainter::Slot slot(indices);
    const Inpainter::Labels labels = Inpainter::labelComponents(indices, slot, p.width, mask);
    const std::vector<uint8_t> chosen(labels.boxes.size(), 1);
    const Inpainter::IsophoteResult edge =
        Inpainter::isophoteFill(p.rgba, p.width, p.height, mask, indices, labels, chosen, {});

    Picture diffused = p;
    ASSERT_TRUE(Inpainter::diffusionFill({diffused.rgba, {}, p.rgba, p.width, p.height, mask}, indices, 400,
                                         std::nullopt, {}, {}, {}, Inpainter::resolvedParams()));
    double edgeError = 0, diffusionError = 0;
    int far = 0;
    for (size_t k = 0; k < indices.size(); ++k) {
        ASSERT_TRUE(edge.reached[k]);
        const int x = int(indices[k] % p.width), y = int(indices[k] / p.width);
        const double d = x + 0.5 * y - 40;
        if (std::abs(d) < 2) continue;  // the edge itself is soft in either fill
        ++far;
        edgeError += std::abs(edge.fill[3 * k] - truth(x, y));
        diffusionError += std::abs(diffused.rgba[4 * size_t(indices[k])] - truth(x, y));
        EXPECT_LT(edge.fill[3 * k], 200.0) << "read the dust at " << x << "," << y;
    }
    ASSERT_GT(far, 30);
    EXPECT_LT(edgeError / far, 15.0);
    EXPECT_LT(edgeError, 0.5 * diffusionError);
}

namespace {

double veilTruth(int x, int y) { return 120 + 30 * std::sin(0.9 * x) * std::cos(0.7 * y); }

struct VeilOutcome {
    double before = 0, after = 0, damage = 0;  // distance from the texture: fill, result, scan
    int n = 0;                                 // pixels of the faint marks
};

// A 96 x 64 texture whose marks read `faintTone(x, y)` in the scan left of x 48 and opaque 230
// right of it, all filled flat at 120: the veil stage restores the faint mark only, and the
// opaque one (`opaqueName`) keeps its fill.
template <class Tone>
VeilOutcome veilCase(const BoolMask& mask, Tone faintTone, const char* opaqueName) {
    Picture scan = picture(96, 64, veilTruth);
    Picture filled = scan;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const size_t p = size_t(y * 96 + x);
            if (!mask[p]) continue;
            const double v = x < 48 ? faintTone(x, y) : 230;
            for (int c = 0; c < 3; ++c) {
                scan.rgba[4 * p + size_t(c)] = uint8_t(std::lround(v));
                filled.rgba[4 * p + size_t(c)] = 120;  // a smooth fill of the right tone
            }
        }
    const Inpainter::Holes holes = RefineFixtures::holesOf(mask, 96);
    Picture out = filled;
    EXPECT_EQ(Inpainter::restoreVeiledTexture({out.rgba, {}, scan.rgba, 96, 64, mask}, holes, {}), 1);
    VeilOutcome o;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const size_t p = size_t(y * 96 + x);
            if (!mask[p]) continue;
            if (x >= 48) {
                EXPECT_EQ(out.rgba[4 * p], filled.rgba[4 * p]) << "changed the " << opaqueName << "'s fill at " << x << "," << y;
                continue;
            }
            o.before += std::abs(filled.rgba[4 * p] - veilTruth(x, y));
            o.after += std::abs(out.rgba[4 * p] - veilTruth(x, y));
            o.damage += std::abs(scan.rgba[4 * p] - veilTruth(x, y));
            ++o.n;
        }
    return o;
}

}  // namespace

// A faint stain over fine texture keeps the texture it lets through under its fill's tone; an
// opaque mark of the same size (flat dust) keeps its fill.
TEST(VeiledTexture, AStainKeepsTheDetailUnderItAndAnOpaqueMarkItsFill) {
    BoolMask mask(size_t(96 * 64), 0);
    addRect(mask, 96, 8, 12, 30, 30);   // the stain
    addRect(mask, 96, 56, 12, 30, 30);  // the dust
    const VeilOutcome o = veilCase(mask, [](int x, int y) { return 0.6 * veilTruth(x, y) + 20; }, "dust");
    ASSERT_GT(o.n, 0);
    EXPECT_LT(o.after, 0.6 * o.before);
}

// A short faint hair over busy texture, darker by a few levels than the film, keeps the texture
// under it with its fill's tone; an opaque dot of the same texture keeps its fill.
TEST(VeiledTexture, AFaintMarkKeepsTheTextureUnderItAndAnOpaqueDotItsFill) {
    BoolMask mask(size_t(96 * 64), 0);
    addRect(mask, 96, 16, 20, 3, 24);  // the faint hair
    addRect(mask, 96, 60, 28, 6, 6);   // the dot
    const VeilOutcome o = veilCase(mask, [](int x, int y) { return veilTruth(x, y) - 8; }, "dot");
    EXPECT_LT(o.after, 0.5 * o.before);
    EXPECT_LT(o.after, o.damage) << "no nearer the film than the faint mark itself";
}

namespace {

// Seeded grain of spread about `sigma` levels, a different field for each `seed`.
double grainAt(int x, int y, uint32_t seed, double sigma) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return sigma * 1.732 * (double(h % 20001) / 10000.0 - 1.0);  // uniform, spread sigma
}

// Spread of the fine detail (value less its 3 x 3 mean) over the pixels `pick` takes.
template <class Pick>
double detailSpread(const Picture& p, Pick pick) {
    double s = 0, q = 0;
    int n = 0;
    for (int y = 1; y + 1 < p.height; ++y)
        for (int x = 1; x + 1 < p.width; ++x) {
            if (!pick(x, y)) continue;
            double mean = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) mean += p.at(x + dx, y + dy, 1);
            const double d = p.at(x, y, 1) - mean / 9;
            s += d, q += d * d, ++n;
        }
    return n ? std::sqrt(q / n - (s / n) * (s / n)) : 0;
}

}  // namespace

// A dense cloud of faint specks softens the film's grain it lets through to half: taken as a
// veil, it keeps the scan's detail and takes back the rest from the fill's own grain, to the
// film's strength and no further, without moving its tone; with the top-up off it stays soft.
TEST(VeiledTexture, AVeilThatSoftensTheGrainTakesItBackFromTheFill) {
    const int w = 96, h = 64;
    const auto film = [](int x, int y) { return 120 + grainAt(x, y, 1, 8); };
    BoolMask mask(size_t(w * h), 0);
    addRect(mask, w, 24, 12, 40, 40);
    Picture scan = picture(w, h, film);
    for (double fillGrain : {8.0, 20.0}) {
        Picture filled = scan;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t p = size_t(y * w + x);
                if (!mask[p]) continue;
                const auto soft = uint8_t(std::lround(0.5 * film(x, y) + 60));
                const auto fill = uint8_t(std::lround(120 + grainAt(x, y, 2, fillGrain)));
                for (int c = 0; c < 3; ++c) scan.rgba[4 * p + size_t(c)] = soft, filled.rgba[4 * p + size_t(c)] = fill;
            }
        const Inpainter::Holes holes = RefineFixtures::holesOf(mask, w);
        Picture with = filled, without = filled;
        ASSERT_EQ(Inpainter::restoreVeiledTexture({with.rgba, {}, scan.rgba, w, h, mask}, holes, {}, true), 1);
        ASSERT_EQ(Inpainter::restoreVeiledTexture({without.rgba, {}, scan.rgba, w, h, mask}, holes, {}, false), 1);
        const auto inside = [](int x, int y) { return x >= 26 && x < 62 && y >= 14 && y < 50; };
        const auto around = [&](int x, int y) { return !mask[size_t(y * w + x)] && (x < 22 || x >= 66); };
        const double ring = detailSpread(scan, around);
        SCOPED_TRACE("fill grain " + std::to_string(fillGrain));
        EXPECT_LT(detailSpread(without, inside), 0.6 * ring);
        EXPECT_GT(detailSpread(with, inside), 0.8 * ring);
        EXPECT_LT(detailSpread(with, inside), 1.15 * ring);
        double shift = 0;
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (inside(x, y)) shift += with.at(x, y, 1) - without.at(x, y, 1), ++n;
        EXPECT_LT(std::abs(shift / n), 0.5) << "the grain moved the tone";
    }
}

// A pale blob at three quarters' cover over grainy film, its edge blurred by the scan: its
// outermost pixels are half covered. Taken as a veil, the blob keeps the mark's change smoothed
// over it, which on those pixels is the whole blob's: they came back darker than the film by
// half the blob's contrast, a dark outline round the fill. They stay near their fill.
TEST(VeiledTexture, APartCoveredRimOfABlobStaysNearItsFill) {
    const int w = 96, h = 64;
    const auto film = [](int x, int y) { return 150 + grainAt(x, y, 1, 3); };
    BoolMask mask(size_t(w * h), 0);
    addRect(mask, w, 24, 12, 40, 40);
    const auto rim = [&](int x, int y) { return x == 24 || x == 63 || y == 12 || y == 51; };
    Picture scan = picture(w, h, film);
    Picture filled = scan;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t p = size_t(y * w + x);
            if (!mask[p]) continue;
            const double covered = 0.24 * film(x, y) + 0.76 * 220 + grainAt(x, y, 3, 1.5);
            const double v = rim(x, y) ? 0.5 * (film(x, y) + covered) : covered;
            const auto fill = uint8_t(std::lround(150 + grainAt(x, y, 2, 3)));
            for (int c = 0; c < 3; ++c)
                scan.rgba[4 * p + size_t(c)] = uint8_t(std::lround(v)), filled.rgba[4 * p + size_t(c)] = fill;
        }
    const Inpainter::Holes holes = RefineFixtures::holesOf(mask, w);
    Picture out = filled;
    ASSERT_EQ(Inpainter::restoreVeiledTexture({out.rgba, {}, scan.rgba, w, h, mask}, holes, {}, true), 1);
    double rimOff = 0, innerOff = 0;
    int rims = 0, inners = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!mask[size_t(y * w + x)]) continue;
            const double off = std::abs(out.at(x, y, 1) - film(x, y));
            if (rim(x, y)) rimOff += off, ++rims;
            else if (x >= 28 && x < 60 && y >= 16 && y < 48) innerOff += off, ++inners;
        }
    EXPECT_LT(rimOff / rims, 12.0) << "the rim came back past its fill";
    EXPECT_LT(innerOff / inners, 12.0);
}
