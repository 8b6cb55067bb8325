// The section re-heal: long marks cut into sections and healed again, and one section's job.

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/LiveHeal/LiveHeal.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"
#include "tests/QuenbyEngine/Inpainter/RehealFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;
using RehealFixtures::FakeBrush;
using TestSupport::ScopedEnv;

namespace {

// A picture before repair (dust painted on the marks), its first repair (the film itself, so the
// first repair is right) and the repair mask.
struct Repair {
    Picture film;
    BoolMask mask;
    Picture original;
    Picture first;
    Repair(Picture f) : film(std::move(f)), mask(emptyMask(film)) {}
    void mark(int x0, int y0, int w, int h) { addRect(mask, film.width, x0, y0, w, h); }
    void paint() {
        original = film;
        paintDust(original, mask);
        first = film;
    }
    Inpainter::RehealCounts reheal(Picture& out, Inpainter::BrushPipeline* brush = nullptr,
                                   const ShouldContinue& goOn = {}, const Inpainter::RehealParams& params = {}) {
        return Inpainter::sectionRehealInPlace(out.rgba, {}, {original.rgba, std::nullopt, film.width, film.height, mask,
                                               nullptr, goOn, std::nullopt}, {}, brush, tunedWith(params));
    }
};

// A vertical scratch 3 px wide across the edge between dark film (40, above y = 60) and bright
// film (200): a hard-edge section, with its job over the whole picture. With `arm`, a stroke
// 54 px long crosses it in the dark film: axis ratio 0.19, too round for one axis.
struct EdgeSection {
    Repair r{picture(200, 120, [](int x, int y) { return (y < 60 ? 40.0 : 200.0) + (x * 3 + y) % 3 - 1; })};
    Inpainter::SectionJob job;
    FakeBrush brush;
    std::vector<uint8_t> erasedMap;
    explicit EdgeSection(bool arm = false) {
        r.mark(99, 20, 3, 80);
        if (arm) r.mark(74, 30, 54, 3);
        r.paint();
        job = {0, 0, 200, 120, {}, 100, 59, false};
        for (size_t i = 0; i < r.mask.size(); ++i)
            if (r.mask[i]) job.section.push_back(PixelIndex(i));
        // The brush answers the film itself on the mark.
        brush.answer = [this](std::span<const PixelIndex> idxs, int, int) {
            Inpainter::BrushPatches out;
            for (PixelIndex p : idxs) out.rgba.push_back({p, {r.film.rgba[4 * p], r.film.rgba[4 * p + 1], r.film.rgba[4 * p + 2]}});
            for (const auto& [p, rgb] : extra) out.rgba.push_back({p, rgb});
            return out;
        };
    }
    std::vector<std::pair<PixelIndex, std::array<uint8_t, 3>>> extra;
    Inpainter::SectionResult run(Picture& out, Inpainter::BrushPipeline* with, const Inpainter::RehealParams& params = {}) {
        Inpainter::RehealContext ctx{200, 120, r.original.rgba, {}, r.mask, nullptr,
                                     [this](int64_t p) { return !erasedMap.empty() && erasedMap[size_t(p)] == 2; }, with,
                                     params, tuned().params};
        return Inpainter::rehealSection(job, out.rgba, {}, ctx, {});
    }
    Inpainter::SectionResult run(Picture& out, const Inpainter::RehealParams& params = {}) {
        return run(out, &brush, params);
    }
};

}  // namespace

TEST(SectionReheal, AStraightScratchIsCutIntoFiveSectionsInFiveWaves) {
    Repair r(noisy(2000, 60, 100, 2));
    r.mark(0, 28, 500, 3);
    r.paint();
    Picture out = r.first;
    LogCapture log;
    const Inpainter::RehealCounts counts = r.reheal(out);
    EXPECT_EQ(counts.marks, 1);
    EXPECT_EQ(counts.sections, 5);
    EXPECT_TRUE(log.has("reheal: 5 section(s) in 5 wave(s), widest 1, "));
    for (const char* centre : {"section at 59,29 ", "section at 179,29 ", "section at 299,29 ", "section at 419,29 ",
                               "section at 489,29 "})
        EXPECT_TRUE(log.has(centre)) << centre;
    EXPECT_EQ(changedOutside(out.rgba, r.first.rgba, r.mask), 0);
    EXPECT_LE(worstError(out.rgba, r.film, r.mask, [](int, int) { return 100.0; }), 15);
}

TEST(SectionReheal, OnlyLongMarksAreTaken) {
    struct Case {
        const char* name;
        int w, h;
        bool edge;
        int64_t marks;
    };
    for (const Case& c : std::vector<Case>{{"40 px long", 40, 3, true, 0},
                                           {"60 x 60 blob", 60, 60, true, 0},
                                           {"100 px, edge heal off", 100, 3, false, 0},
                                           {"100 px", 100, 3, true, 1}}) {
        Inpainter::RehealParams params;
        params.brushAtEdges = c.edge;
        Repair r(noisy(300, 100, 100, 2));
        r.mark(20, 20, c.w, c.h);
        r.paint();
        Picture out = r.first;
        LogCapture log;
        const auto counts = r.reheal(out, nullptr, {}, params);
        EXPECT_EQ(counts.marks, c.marks) << c.name;
        EXPECT_EQ(counts.sections, 0) << c.name;
        if (c.marks) {
            EXPECT_TRUE(log.has("reheal: short mark at 69,21 (300 px) not on a hard edge, left")) << c.name;
        }
        EXPECT_EQ(out.rgba, r.first.rgba) << c.name;
    }
}

TEST(SectionReheal, RefusesOddSizesAndStopsWhenAsked) {
    Repair r(noisy(300, 40, 100, 2));
    r.mark(10, 20, 200, 2);
    r.paint();
    Picture out = r.first;
    const auto params = tuned().params;  // resolving the tuning logs it: before the capture
    LogCapture log;
    const BoolMask shortMask(r.mask.begin(), r.mask.end() - 1);
    const auto odd = Inpainter::sectionRehealInPlace(out.rgba, {}, {r.original.rgba, std::nullopt, 300, 40, shortMask,
                                                     nullptr, {}, std::nullopt}, {}, nullptr, params);
    EXPECT_EQ(odd.marks + odd.sections, 0);
    EXPECT_TRUE(log.lines().empty());
    const auto stopped = r.reheal(out, nullptr, [] { return false; });
    EXPECT_EQ(stopped.marks + stopped.sections, 0);
    EXPECT_EQ(out.rgba, r.first.rgba);

    // A picture narrower than 17 px gives no section.
    Repair narrow(noisy(16, 300, 100, 2));
    narrow.mark(7, 10, 2, 200);
    narrow.paint();
    Picture thin = narrow.first;
    const auto counts = narrow.reheal(thin);
    EXPECT_EQ(counts.marks, 1);
    EXPECT_EQ(counts.sections, 0);
}

TEST(SectionReheal, LanesAndOneThreadGiveTheSameResult) {
    // Five scratches far enough apart that each wave holds a section of every one.
    Repair r(noisy(4900, 60, 100, 3));
    for (int k = 0; k < 5; ++k) r.mark(960 * k, 20 + 3 * k, 300, 2);
    r.paint();
    auto run = [&](int64_t lanes, size_t threads) {
        Inpainter::RehealParams params;
        params.lanes = lanes;
        Dispatch::ParallelismLimit limit(threads);
        Picture out = r.first;
        LogCapture log;
        const auto counts = r.reheal(out, nullptr, {}, params);
        EXPECT_EQ(counts.sections, 15);
        EXPECT_TRUE(log.has("reheal: 15 section(s) in 3 wave(s), widest 5, " + std::to_string(lanes) + " lane(s)"));
        return out.rgba;
    };
    const auto one = run(1, 1);
    // One lane whose sections' own loops spread over the threads, against lanes whose sections
    // each keep their loops on their lane.
    EXPECT_EQ(run(1, 15), one);
    EXPECT_EQ(run(4, 8), one);
    EXPECT_EQ(run(15, 15), one);
}

TEST(SectionReheal, SectionsThatReadEachOthersWritesGiveTheListOrdersPixelsOnLanes) {
    // The first repair left the dust on a long scratch and on a second one beside its end, so
    // each section's crop holds its neighbours' pixels as film: dust until the sections before
    // it have healed them. A section that ran before them, or beside them, would fill from that
    // dust and give other pixels than the list order.
    Repair r(picture(1300, 400, [](int x, int y) { return 60.0 + x / 10.0 + (x * 7 + y * 3) % 5; }));
    r.mark(100, 100, 800, 3);
    r.mark(960, 140, 3, 240);
    r.paint();
    r.first = r.original;
    Inpainter::RehealParams params;
    params.grainCheck = false;
    params.plainReferee = false;
    params.softEdge = false;
    auto run = [&](int64_t lanes, size_t threads) {
        params.lanes = lanes;
        Dispatch::ParallelismLimit limit(threads);
        Picture out = r.first;
        const auto counts = r.reheal(out, nullptr, {}, params);
        EXPECT_EQ(counts.sections, 11);
        return out.rgba;
    };
    const std::vector<uint8_t> one = run(1, 1);
    // Every section wrote, and healed the dust its neighbours saw.
    EXPECT_LE(worstError(one, r.film, r.mask, [&](int x, int y) { return r.film.rgba[4 * (y * 1300 + x)]; }), 30);
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(run(8, 8), one) << attempt;
}

TEST(SectionReheal, TheEntryCopiesAndSixteenBitCopiesOfAnotherSizeAreLeft) {
    Repair r(noisy(400, 40, 100, 2));
    r.mark(10, 20, 200, 2);
    r.paint();
    const std::vector<uint16_t> first16 = wide(r.first), original16 = wide(r.original);
    const auto deep = Inpainter::sectionReheal(r.first.rgba, std::span<const uint16_t>(first16), {r.original.rgba,
                                               std::span<const uint16_t>(original16), 400, 40, r.mask, nullptr, {},
                                               std::nullopt}, LiveHeal::pipeline().get(), tuned().params);
    ASSERT_TRUE(deep.rgba16);
    EXPECT_EQ(deep.sections, 2);
    EXPECT_NE(*deep.rgba16, first16);
    const std::vector<uint16_t> shortOriginal(original16.begin(), original16.end() - 4);
    const auto shallow = Inpainter::sectionReheal(r.first.rgba, std::span<const uint16_t>(first16), {r.original.rgba,
                                                  std::span<const uint16_t>(shortOriginal), 400, 40, r.mask, nullptr,
                                                  {}, std::nullopt}, LiveHeal::pipeline().get(), tuned().params);
    ASSERT_TRUE(shallow.rgba16);
    EXPECT_EQ(*shallow.rgba16, first16);
    EXPECT_EQ(shallow.sections, 2);
    const auto plain = Inpainter::sectionReheal(r.first.rgba, std::nullopt, {r.original.rgba, std::nullopt, 400, 40,
                                                r.mask, nullptr, {}, std::nullopt}, LiveHeal::pipeline().get(), tuned().params);
    EXPECT_FALSE(plain.rgba16);
    EXPECT_EQ(plain.rgba, shallow.rgba);
}

TEST(SectionReheal, TheSwitch) {
    TestSupport::TempDir dir;
    Defaults::useStandardFileForTesting(dir.path() / "defaults.json");
    EXPECT_TRUE(Inpainter::rehealSections());
    Defaults::standard().setBoolean("rehealLongMarks", false);
    EXPECT_FALSE(Inpainter::rehealSections());
    {
        ScopedEnv on("QUENBY_REHEAL_SECTIONS", "1");
        EXPECT_TRUE(Inpainter::rehealSections());
    }
    Defaults::standard().remove("rehealLongMarks");
    ScopedEnv word("QUENBY_REHEAL_SECTIONS", "yes");
    EXPECT_FALSE(Inpainter::rehealSections());
}

TEST(SectionJob, AHardEdgeSectionTakesTheBrushAnswer) {
    EdgeSection s;
    Picture out = s.r.first;
    for (PixelIndex p : s.job.section) out.rgba[4 * size_t(p)] = 0;  // a first repair that is off
    LogCapture log;
    const auto result = s.run(out);
    EXPECT_EQ(result.brushedEdge, 1);
    EXPECT_EQ(result.sections + result.skippedEdge, 0);
    EXPECT_TRUE(result.reach.empty());
    EXPECT_EQ(out.rgba, s.r.film.rgba);
    EXPECT_TRUE(log.has("reheal: edge section at 100,59 run through the brush pipeline, 240 px on the mark, 0 beyond it (claimed)"));
}

TEST(SectionJob, WithoutTheBrushPipelineTheFirstRepairIsKept) {
    for (bool off : {true, false}) {
        Inpainter::RehealParams params;
        params.brushAtEdges = !off;
        EdgeSection s;
        Picture out = s.r.first;
        LogCapture log;
        const auto result = s.run(out, off ? &s.brush : nullptr, params);
        EXPECT_EQ(result.skippedEdge, 1);
        EXPECT_EQ(out.rgba, s.r.first.rgba);
        EXPECT_TRUE(log.has("reheal: edge section at 100,59 not healed by the brush pipeline, first repair kept"));
    }
}

TEST(SectionJob, WritesThatMoveTheFilmBeyondTheMarkAreJudged) {
    // 30 entries 39 px beyond the mark lift dark film (40) by 25 levels.
    auto scene = [] {
        auto s = std::make_unique<EdgeSection>();
        for (int y = 10; y < 40; ++y) s->extra.push_back({PixelIndex(y * 200 + 140), {65, 65, 65}});
        return s;
    };
    {
        auto s = scene();
        Picture out = s->r.first;
        LogCapture log;
        const auto result = s->run(out);
        EXPECT_EQ(result.sections, 1);  // refused, then the plain branch
        EXPECT_EQ(out.at(140, 20, 0), s->r.first.at(140, 20, 0));
        EXPECT_TRUE(log.has("reheal: edge section at 100,59 outside writes: mean |delta| 25."));
        EXPECT_TRUE(log.has("brush answer refused, outside writes move the film 25."));
    }
    {
        // Confined to the mark; the referee still judges the whole answer, and its 30 writes
        // that moved the film keep the first repair.
        Inpainter::RehealParams confine;
        confine.outConfine = true;
        auto s = scene();
        Picture out = s->r.first;
        LogCapture log;
        const auto result = s->run(out, confine);
        EXPECT_EQ(result.skippedEdge, 1);
        EXPECT_EQ(out.rgba, s->r.first.rgba);
        EXPECT_TRUE(log.has("outside writes dropped (mean |delta| 25.0 > 18); 240 px on the mark kept"));
        EXPECT_TRUE(log.has("reheal: edge section at 100,59: first repair kept, nearer the line across the mark"));
    }
    {
        // Without the referee the confined answer is written on the mark only.
        Inpainter::RehealParams confined;
        confined.outConfine = true;
        confined.referee = false;
        auto s = scene();
        Picture out = s->r.first;
        for (PixelIndex p : s->job.section) out.rgba[4 * size_t(p)] = 0;  // a first repair that is off
        const auto result = s->run(out, confined);
        EXPECT_EQ(result.brushedEdge, 1);
        EXPECT_EQ(out.rgba, s->r.film.rgba);
        EXPECT_TRUE(result.reach.empty());
    }
    {
        // Accepted by the judgement; the referee, which would count the 30 writes against the
        // answer, is off.
        Inpainter::RehealParams accept;
        accept.outMax = 30;
        accept.referee = false;
        auto s = scene();
        s->erasedMap.assign(s->r.mask.size(), 0);
        s->erasedMap[size_t(10 * 200 + 140)] = 2;
        Picture out = s->r.first;
        const auto result = s->run(out, accept);
        EXPECT_EQ(result.brushedEdge, 1);
        EXPECT_EQ(out.at(140, 20, 0), 65);
        EXPECT_EQ(out.at(140, 10, 0), s->r.first.at(140, 10, 0));  // erased: never written
        EXPECT_EQ(result.reach.size(), 29u);
    }
    {
        // Entries beyond the section's reach are dropped before any judgement.
        Inpainter::RehealParams accept;
        accept.outMax = 30;
        accept.referee = false;
        auto s = scene();
        for (int y = 10; y < 40; ++y) s->extra.push_back({PixelIndex(y * 200 + 101 + Inpainter::kSectionReach + 1), {65, 65, 65}});
        Picture out = s->r.first;
        LogCapture log;
        const auto result = s->run(out, accept);
        EXPECT_EQ(result.brushedEdge, 1);
        EXPECT_EQ(out.at(101 + Inpainter::kSectionReach + 1, 20, 0), s->r.first.at(101 + Inpainter::kSectionReach + 1, 20, 0));
        EXPECT_EQ(out.at(140, 20, 0), 65);
        EXPECT_TRUE(log.has("reheal: edge section at 100,59: 30 brush entries beyond the section's reach dropped"));
    }
}

TEST(SectionJob, TheRefereeMayKeepTheFirstRepair) {
    // A brush answer 30 levels off the film on the whole mark. The section with the arm is judged
    // across each pixel's narrowest way, up to the bound on its roundness; past it, the answer is
    // written unjudged.
    struct Case {
        bool arm;
        double roundUpTo;
        bool firstKept;
    };
    for (const Case& c : std::vector<Case>{{false, 0, true}, {true, 0.2, true}, {true, 0.19, false}, {true, 0, false}}) {
        EdgeSection s(c.arm);
        s.brush.answer = [&](std::span<const PixelIndex> idxs, int, int) {
            Inpainter::BrushPatches out;
            for (PixelIndex p : idxs) {
                const uint8_t v = uint8_t(std::min(255, s.r.film.rgba[4 * p] + 30));
                out.rgba.push_back({p, {v, v, v}});
            }
            return out;
        };
        Inpainter::RehealParams params;
        params.brushRoundUpTo = c.roundUpTo;
        Picture out = s.r.first;
        LogCapture log;
        const auto result = s.run(out, params);
        EXPECT_EQ(result.skippedEdge, int(c.firstKept)) << c.arm << " " << c.roundUpTo;
        EXPECT_EQ(out.rgba == s.r.first.rgba, c.firstKept) << c.arm << " " << c.roundUpTo;
        EXPECT_EQ(log.has("reheal: edge section at 100,59: first repair kept, nearer the line across the mark"),
                  c.firstKept);
    }
}

TEST(SectionJob, AShortSectionOffAnEdgeIsLeft) {
    Repair r(noisy(200, 60, 100, 2));
    r.mark(50, 30, 100, 3);
    r.paint();
    Inpainter::SectionJob job{0, 0, 200, 60, {}, 99, 31, true};
    for (size_t i = 0; i < r.mask.size(); ++i)
        if (r.mask[i]) job.section.push_back(PixelIndex(i));
    Picture out = r.first;
    LogCapture log;
    const Inpainter::RehealContext ctx{200, 60, r.original.rgba, {}, r.mask, nullptr, {}, nullptr, {}, tuned().params};
    const auto result = Inpainter::rehealSection(job, out.rgba, {}, ctx, {});
    EXPECT_EQ(result.sections + result.skippedEdge + result.brushedEdge, 0);
    EXPECT_TRUE(result.reach.empty());
    EXPECT_EQ(out.rgba, r.first.rgba);
    EXPECT_TRUE(log.has("reheal: short mark at 99,31 (300 px) not on a hard edge, left"));
}

TEST(SectionJob, ThePlainBranchsAnswerIsJudgedAsTheBrushsIs) {
    // A long section off an edge is filled again on its crop; its answer meets the speck test
    // and the crossing referee (which find it fine here: flat film) unless they are switched off.
    for (bool judged : {true, false}) {
        Repair r(noisy(200, 60, 100, 2));
        r.mark(20, 30, 160, 3);
        r.paint();
        Inpainter::SectionJob job{0, 0, 200, 60, {}, 99, 31, false};
        for (size_t i = 0; i < r.mask.size(); ++i)
            if (r.mask[i]) job.section.push_back(PixelIndex(i));
        Picture out = r.first;
        for (PixelIndex p : job.section) out.rgba[4 * size_t(p)] = 0;  // a first repair that is off
        Inpainter::RehealParams params;
        params.plainReferee = judged;
        LogCapture log;
        const Inpainter::RehealContext ctx{200, 60, r.original.rgba, {}, r.mask, nullptr, {}, nullptr, params,
                                           tuned().params};
        const auto result = Inpainter::rehealSection(job, out.rgba, {}, ctx, {});
        EXPECT_EQ(result.sections, 1);
        EXPECT_EQ(log.has("specks: "), judged);
        EXPECT_EQ(log.has("referee: first "), judged);
        EXPECT_FALSE(log.has("kept the first repair"));
        EXPECT_LE(worstError(out.rgba, r.film, r.mask, [](int, int) { return 100.0; }), 20);
    }
}
