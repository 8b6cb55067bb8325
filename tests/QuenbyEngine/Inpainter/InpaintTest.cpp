// The repair entry end to end on small pictures with known holes.

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using Inpainter::Options;

namespace {

std::optional<Inpainter::Repaired> repair(const Picture& p, const BoolMask& mask, const Options& o = {},
                                          std::optional<std::span<const uint16_t>> deep = std::nullopt) {
    return Inpainter::inpaint(p.rgba, deep, p.width, p.height, mask, tuned(o));
}

// Twelve discs of dust and a long stroke painted into p; their mask.
BoolMask dustAndAStroke(Picture& p) {
    BoolMask mask = emptyMask(p);
    for (int i = 0; i < 12; ++i) addDisc(mask, p.width, p.height, 12 + 12 * i, 20 + 7 * (i % 4), 2 + i % 5);
    addRect(mask, p.width, 10, 90, 120, 3);
    paintDust(p, mask);
    return mask;
}

}  // namespace

TEST(Inpaint, KnownFieldsAreContinuedIntoTheHoles) {
    struct Case {
        const char* name;
        std::function<double(int, int)> field;
        double cx, cy, radius;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {"flat field", [](int, int) { return 128.0; }, 40, 30, 7, 1},
        {"linear gradient", [](int x, int y) { return 40 + 1.5 * x + 0.5 * y; }, 40, 30, 7, 2},
        {"flat, mark on the left edge", [](int, int) { return 90.0; }, 0, 20, 6, 1},
        {"flat, mark in the corner", [](int, int) { return 170.0; }, 79, 59, 8, 1},
        {"gradient along the edge the mark touches", [](int x, int) { return 60 + 1.5 * x; }, 40, 0, 8, 2},
        {"gradient, thin scratch", [](int x, int) { return 50 + 2.0 * x; }, 40, 30, 1, 2},
    };
    for (const auto& c : cases) {
        Picture p = picture(80, 60, c.field);
        BoolMask mask = emptyMask(p);
        addDisc(mask, p.width, p.height, c.cx, c.cy, c.radius);
        paintDust(p, mask);
        const auto result = repair(p, mask);
        ASSERT_TRUE(result) << c.name;
        EXPECT_LE(worstError(result->rgba, p, mask, c.field), c.tolerance) << c.name;
        // Nothing outside the hole changes.
        for (size_t i = 0; i < mask.size(); ++i) {
            if (mask[i]) continue;
            for (size_t ch = 0; ch < 4; ++ch) ASSERT_EQ(result->rgba[4 * i + ch], p.rgba[4 * i + ch]) << c.name;
        }
    }
}

TEST(Inpaint, EmptyMaskReturnsTheInputUnchanged) {
    const Picture p = noisy(50, 40, 120, 8);
    std::vector<uint16_t> deep(p.rgba.size());
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(p.rgba[i] * 257 + 3);
    const auto result = repair(p, emptyMask(p), {}, std::span<const uint16_t>(deep));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rgba, p.rgba);
    ASSERT_TRUE(result->rgba16);
    EXPECT_EQ(*result->rgba16, deep);
    EXPECT_EQ(result->stats.marks, 0);
}

TEST(Inpaint, TheSixteenBitCopyIsWrittenWithTheSameFill) {
    Picture p = picture(64, 48, [](int x, int) { return 30 + 2.5 * x; });
    std::vector<uint16_t> deep(p.rgba.size());
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(p.rgba[i] * 257);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 30, 20, 5);
    paintDust(p, mask);
    const auto result = repair(p, mask, {}, std::span<const uint16_t>(deep));
    ASSERT_TRUE(result && result->rgba16);
    for (size_t i = 0; i < mask.size(); ++i) {
        for (size_t ch = 0; ch < 3; ++ch) {
            const double wide = (*result->rgba16)[4 * i + ch] / 257.0;
            // The matching passes move the 16-bit copy by the exact shift and round the 8-bit
            // picture after each pass (half a level at most each), so the two may part by a
            // few rounding steps.
            if (mask[i]) EXPECT_NEAR(wide, result->rgba[4 * i + ch], 1.5);
            else EXPECT_EQ((*result->rgba16)[4 * i + ch], deep[4 * i + ch]);
        }
    }
}

TEST(Inpaint, RefusesInputOfTheWrongSize) {
    const Picture p = flat(20, 10, 100);
    const BoolMask mask = emptyMask(p);
    const BoolMask shortMask(mask.size() - 1, 0);
    const std::vector<uint8_t> shortPicture(p.rgba.begin(), p.rgba.end() - 1);
    const std::vector<uint16_t> shortDeep(p.rgba.size() - 4, 0);
    LogCapture log;
    EXPECT_FALSE(Inpainter::inpaint(p.rgba, std::nullopt, 0, 10, mask, tuned()));
    EXPECT_FALSE(Inpainter::inpaint(p.rgba, std::nullopt, 20, 10, shortMask, tuned()));
    EXPECT_FALSE(Inpainter::inpaint(shortPicture, std::nullopt, 20, 10, mask, tuned()));
    EXPECT_FALSE(Inpainter::inpaint(p.rgba, std::span<const uint16_t>(shortDeep), 20, 10, mask, tuned()));
    Options brushed;
    brushed.brushMask = std::span<const uint8_t>(shortMask);
    EXPECT_FALSE(Inpainter::inpaint(p.rgba, std::nullopt, 20, 10, mask, tuned(brushed)));
    EXPECT_TRUE(log.has("inpaint: REFUSED\u2014mask 200 px against a 0x10 frame (0 px), rgba 800 bytes"));
    EXPECT_TRUE(log.has("inpaint: REFUSED\u2014brush mask 199 px against 20x10"));
    // A longer picture buffer is accepted.
    std::vector<uint8_t> longer = p.rgba;
    longer.resize(longer.size() + 8, 7);
    EXPECT_TRUE(Inpainter::inpaint(longer, std::nullopt, 20, 10, mask, tuned()));
    // A caller that hands in no tuning record is told so: the engine never reads the switches.
    try {
        Inpainter::inpaint(p.rgba, std::nullopt, 20, 10, mask, Options{});
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.description()), "inpaint: no tuning record given");
    }
}

TEST(Inpaint, OneThreadGivesTheSameBytesAsMany) {
    Picture p = noisy(160, 120, 110, 6);
    const BoolMask mask = dustAndAStroke(p);
    std::optional<Inpainter::Repaired> one;
    {
        Dispatch::ParallelismLimit limit(1);
        one = repair(p, mask);
    }
    const auto many = repair(p, mask);
    ASSERT_TRUE(one && many);
    EXPECT_EQ(one->rgba, many->rgba);
}

// A mask in its caller's holder waits through the core's middle stages and is read where it
// then lies: the repair is the one made with the mask in place (the finish's guided tone
// included), and the holder ends restored, also when the repair is cancelled while it waits.
TEST(Inpaint, AParkedMaskGivesTheSameRepairAndComesBack) {
    // Wide enough for the marks' pixels to be the compact form of the mask.
    Picture p = noisy(400, 120, 110, 6);
    const BoolMask mask = dustAndAStroke(p);
    Options o;
    o.allowPrepass = o.allowSegments = true;
    auto params = std::make_shared<Inpainter::InpaintParams>(Inpainter::resolvedParams());
    params->routing.guidedTone = true;
    o.params = params;
    const auto plain = repair(p, mask, o);
    ASSERT_TRUE(plain);

    Parked<uint8_t> held(BoolMask(mask), {}, p.height, 1);
    bool waited = false;
    o.progress = [&](double) { waited |= held.parked(); };
    const auto parked = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, held, tuned(o));
    ASSERT_TRUE(parked);
    EXPECT_TRUE(waited);
    EXPECT_EQ(parked->rgba, plain->rgba);
    EXPECT_FALSE(held.parked());
    EXPECT_EQ(held.take(), mask);

    Parked<uint8_t> cancelled(BoolMask(mask), {}, p.height, 1);
    o.progress = {};
    o.shouldContinue = [&] { return !cancelled.parked(); };
    EXPECT_FALSE(Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, cancelled, tuned(o)));
    EXPECT_FALSE(cancelled.parked());
    EXPECT_EQ(cancelled.take(), mask);
}

TEST(Inpaint, CancelledRepairAnswersNothing) {
    Picture p = flat(40, 30, 100);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 20, 15, 4);
    Options o;
    o.shouldContinue = [] { return false; };
    EXPECT_FALSE(repair(p, mask, o));
}

TEST(Inpaint, EachCallReturnsItsOwnStatisticsAndUpdatesLastRun) {
    Options o;
    auto params = std::make_shared<Inpainter::InpaintParams>();
    params->routing.bleed = false;  // the marks keep their pixel counts
    o.params = params;
    Picture p = noisy(120, 90, 100, 5);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 30, 30, 4);
    addDisc(mask, p.width, p.height, 80, 50, 6);
    const auto result = repair(p, mask, o);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stats.marks, 2);
    int64_t masked = 0;
    for (uint8_t v : mask) masked += v;
    EXPECT_EQ(result->stats.maskedPixels, masked);
    const Inpainter::RunStats last = Inpainter::lastRun();
    EXPECT_EQ(last.marks, 2);
    EXPECT_EQ(last.maskedPixels, masked);
    // The grain synthesis and the matching passes are built: none of their stages falls back.
    for (const char* stage : {"diffusion grain", "network regrain", "total-variation regrain", "thin-fill grain",
                              "tone match", "level match", "segment match", "grain distribution match",
                              "chroma-to-tone match", "post pass over 2x fills", "guided tone"})
        EXPECT_FALSE(fallback(result->stats, stage)) << stage;
}

TEST(Inpaint, ProgressEndsAtOne) {
    Picture p = noisy(60, 40, 100, 5);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 30, 20, 5);
    std::vector<double> seen;
    Options o;
    o.progress = [&](double f) { seen.push_back(f); };
    ASSERT_TRUE(repair(p, mask, o));
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_DOUBLE_EQ(seen.front(), 0.002);
}

TEST(Inpaint, ACropRepairedAtItsOriginIsTheFramesRepair) {
    // Marks of several sizes (the re-grain draws its offsets by where a patch lies) well inside
    // a crop whose edges are far from them.
    Picture p = noisy(640, 512, 110, 8);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 300, 250, 5);
    addDisc(mask, p.width, p.height, 340, 230, 12);
    addRect(mask, p.width, 280, 280, 70, 3);
    paintDust(p, mask);
    const auto whole = repair(p, mask);
    ASSERT_TRUE(whole);

    const int x0 = 128, y0 = 128, cw = 384, ch = 256;
    Picture crop{cw, ch, std::vector<uint8_t>(size_t(cw) * ch * 4)};
    BoolMask cropMask(size_t(cw) * ch);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const size_t at = size_t((y0 + y) * p.width + x0 + x), to = size_t(y * cw + x);
            cropMask[to] = mask[at];
            for (size_t c = 0; c < 4; ++c) crop.rgba[4 * to + c] = p.rgba[4 * at + c];
        }
    const auto cropped = [&](int64_t ox, int64_t oy) {
        Options o;
        o.params = sharedParams([&](Inpainter::InpaintParams& params) { params.grain.frameOrigin = {ox, oy}; });
        return repair(crop, cropMask, o);
    };
    const auto atOrigin = cropped(x0, y0);
    ASSERT_TRUE(atOrigin);
    int64_t differ = 0;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            for (size_t c = 0; c < 4; ++c)
                differ += atOrigin->rgba[size_t(y * cw + x) * 4 + c] !=
                          whole->rgba[size_t((y0 + y) * p.width + x0 + x) * 4 + c];
    EXPECT_EQ(differ, 0);
    // Repaired as if the crop were the frame, its grain comes out otherwise.
    const auto atZero = cropped(0, 0);
    ASSERT_TRUE(atZero);
    EXPECT_NE(atZero->rgba, atOrigin->rgba);
}

// A canvas handed in holding the picture is what the repair is made in, with the same bytes as
// a repair in its own copy; one of another size, or without the 16-bit twin the picture has, is
// let go for a fresh copy.
TEST(Inpaint, ACanvasHandedInIsTakenWhenItFits) {
    Picture p = noisy(160, 120, 110, 6);
    const BoolMask mask = dustAndAStroke(p);
    std::vector<uint16_t> deep(p.rgba.size());
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(p.rgba[i] * 257 + i % 200);
    const std::span<const uint16_t> deepSpan(deep);
    const auto own = repair(p, mask, {}, deepSpan);
    ASSERT_TRUE(own && own->rgba16);

    Inpainter::Repaired given;
    given.rgba = p.rgba;
    given.rgba16 = deep;
    const uint8_t* room = given.rgba.data();
    const auto taken = Inpainter::inpaintIn(std::move(given), p.rgba, deepSpan, p.width, p.height, mask, tuned());
    ASSERT_TRUE(taken && taken->rgba16);
    EXPECT_EQ(taken->rgba.data(), room);
    EXPECT_EQ(taken->rgba, own->rgba);
    EXPECT_EQ(*taken->rgba16, *own->rgba16);

    std::vector<uint8_t> longer = p.rgba;
    longer.push_back(0);
    for (const auto& [rgba, rgba16] : {std::pair{longer, std::optional(deep)},
                                       std::pair{p.rgba, std::optional<std::vector<uint16_t>>()}}) {
        const auto made = Inpainter::inpaintIn({rgba, rgba16, {}}, p.rgba, deepSpan, p.width, p.height, mask, tuned());
        ASSERT_TRUE(made && made->rgba16);
        EXPECT_EQ(made->rgba, own->rgba);
        EXPECT_EQ(*made->rgba16, *own->rgba16);
    }
}

// An opaque pale scratch (a brush stroke's defect, or a detected one) down through bright cloud
// and then dark, busy trees: its own tone stays pale while the film beside it changes, so
// levelling it by one profile along its length left a grey line over the trees, and its crest,
// read as a veil's texture, brought the pale line back under the fill's tone. It is filled.
TEST(Inpaint, AnOpaqueScratchAcrossChangingFilmIsFilledNotLevelledOrKept) {
    uint32_t seed = 99;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 24) / 255.0;
    };
    std::vector<double> trees(size_t(200 * 240));
    for (double& v : trees) v = 45 + 45 * noise();
    const Picture film = picture(200, 240, [&](int x, int y) {
        // Cloud above, trees below: blotches of 3 x 3 px, 45 to 90 levels.
        return y < 80 ? 200.0 : trees[size_t((y / 3) * 200 + x / 3)];
    });
    Picture p = film;
    BoolMask mask = emptyMask(p);
    for (int y = 0; y < p.height; ++y) {
        const int cx = 100 - y / 12;
        for (int x = cx - 1; x <= cx + 1; ++x) {
            for (int c = 0; c < 3; ++c) p.at(x, y, c) = 235;
            for (int dx = -1; dx <= 1; ++dx) mask[size_t(y * p.width + x + dx)] = 1;
        }
    }
    const auto r = repair(p, mask);
    ASSERT_TRUE(r);
    double sum = 0, pale = 0, n = 0;
    for (int y = 100; y < p.height; ++y) {
        const int cx = 100 - y / 12;
        for (int x = cx - 1; x <= cx + 1; ++x) {
            const uint8_t* v = r->rgba.data() + 4 * size_t(y * p.width + x);
            const double l = 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
            sum += l;
            pale += l > 120;
            ++n;
        }
    }
    // Over the trees (45 to 90) the scratch comes back as trees.
    EXPECT_LT(sum / n, 95);
    EXPECT_LT(pale / n, 0.02);
}


// A dark scratch across a pale sign with black letters: the matching passes measure the ring with
// the letters in it, and their shifts and grain used to carry the fill past the sign's own white
// (a white streak). Whatever the fill takes from the letters, it is never lighter or darker than
// every pixel about it.
TEST(Inpaint, AFillIsNeverPastEveryDonorAboutIt) {
    uint32_t seed = 5;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 24) / 255.0 - 0.5;
    };
    Picture p = picture(240, 120, [&](int x, int y) {
        const bool letter = (x % 24 < 5 && y > 30 && y < 90) || (x % 24 < 16 && y > 55 && y < 61);
        return (letter ? 30.0 : 232.0) + 4 * noise();
    });
    BoolMask mask = emptyMask(p);
    for (int x = 10; x < 230; ++x) {
        const int cy = 40 + (x - 10) / 10;
        for (int y = cy - 1; y <= cy + 1; ++y) {
            for (int c = 0; c < 3; ++c) p.at(x, y, c) = uint8_t(0.25 * p.at(x, y, c) + 0.75 * 20);
            for (int dy = -2; dy <= 2; ++dy) mask[size_t((y + dy) * p.width + x)] = 1;
        }
    }
    const auto r = repair(p, mask);
    ASSERT_TRUE(r);
    const auto lumaOf = [](const std::vector<uint8_t>& rgba, int w, int x, int y) {
        double s = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const uint8_t* v = rgba.data() + 4 * size_t((y + dy) * w + x + dx);
                s += 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
            }
        return s / 9;
    };
    double donorMin = 255, donorMax = 0, fillMin = 255, fillMax = 0;
    for (int y = 8; y < p.height - 8; ++y)
        for (int x = 8; x < p.width - 8; ++x) {
            bool near = false;
            for (int d = -6; d <= 6 && !near; ++d) near = mask[size_t((y + d) * p.width + x)] || mask[size_t(y * p.width + x + d)];
            if (mask[size_t(y * p.width + x)]) {
                const double l = lumaOf(r->rgba, p.width, x, y);
                fillMin = std::min(fillMin, l), fillMax = std::max(fillMax, l);
            } else if (near) {
                const double l = lumaOf(p.rgba, p.width, x, y);
                donorMin = std::min(donorMin, l), donorMax = std::max(donorMax, l);
            }
        }
    EXPECT_LE(fillMax, donorMax + 8);
    EXPECT_GE(fillMin, donorMin - 8);
}
