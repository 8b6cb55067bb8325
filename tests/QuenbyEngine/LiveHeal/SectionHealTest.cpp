// The live heal as the section re-heal's brush pipeline: it traces the defect past the section
// and answers all of it, reads the section as a defect rather than a brush footprint, and a
// hard-edge section job takes its answer.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/LiveHeal/LiveHeal.h"
#include "support/LogCapture.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"
#include "support/TestSupport.h"

using namespace LiveHeal;

namespace {

uint8_t clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

bool logged(const TestSupport::LogCapture& log, std::string_view piece) {
    for (const std::string& l : log.lines())
        if (l.find(piece) != std::string::npos) return true;
    return false;
}

// Grainy film (sd 2) from `level(y)` with a dark hair (x 99..101, rows 10..149) `depth` levels
// deep. The repair mask covered rows 30..110 of it, and the first repair put the film back
// there; the rest of the hair is still in the first repair.
struct HairScene {
    int w = 200, h = 160;
    std::vector<uint8_t> film, original, first, mask;
    std::vector<PixelIndex> section;
    uint8_t at(const std::vector<uint8_t>& picture, int x, int y) const { return picture[size_t(4 * (y * w + x))]; }
};

HairScene hairScene(double depth, const std::function<double(int)>& level) {
    HairScene s;
    std::mt19937 rng(5);
    std::normal_distribution<double> grain(0, 2);
    const size_t n = size_t(s.w * s.h);
    s.film.assign(4 * n, 255);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const double v = level(y) + grain(rng);
            for (int c = 0; c < 3; ++c) s.film[size_t(4 * (y * s.w + x) + c)] = clamp8(v);
        }
    s.original = s.film;
    for (int y = 10; y < 150; ++y)
        for (int x = 99; x <= 101; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t b = size_t(4 * (y * s.w + x) + c);
                s.original[b] = clamp8(s.film[b] - depth);
            }
    s.mask.assign(n, 0);
    s.first = s.original;
    for (int y = 30; y <= 110; ++y)
        for (int x = 99; x <= 101; ++x) {
            const int p = y * s.w + x;
            s.mask[size_t(p)] = 1;
            s.section.push_back(p);
            std::copy_n(s.film.begin() + 4 * p, 4, s.first.begin() + 4 * p);
        }
    return s;
}

// The rows a heal's answer reaches.
std::pair<int64_t, int64_t> rowsOf(const std::vector<int64_t>& indices, int w) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int64_t g : indices) lo = std::min(lo, g / w), hi = std::max(hi, g / w);
    return {lo, hi};
}

}  // namespace

TEST(SectionHeal, TracesTheDefectPastTheSectionAndWritesIt) {
    const HairScene s = hairScene(20, [](int) { return 120.0; });
    const auto first = std::make_shared<std::vector<uint8_t>>(s.first);
    const Inpainter::PixelSource cleaned(s.w, s.h, first);

    const auto answer =
        LiveHeal::pipeline()->fill(cleaned, s.original, std::nullopt, s.w, s.h, false, s.section, {nullptr, tuned().params});
    ASSERT_TRUE(answer);
    std::vector<int64_t> indices;
    std::vector<uint8_t> healed = s.first;
    for (const auto& e : answer->rgba) {
        indices.push_back(e.index);
        std::copy(e.rgb.begin(), e.rgb.end(), healed.begin() + 4 * e.index);
    }
    const auto [top, bottom] = rowsOf(indices, s.w);
    EXPECT_LE(top, 12);
    EXPECT_GE(bottom, 130);
    // The hair beyond the section, where the first repair never went, is healed.
    for (int y : {15, 120, 130}) EXPECT_NEAR(s.at(healed, 100, y), s.at(s.film, 100, y), 8) << "row " << y;

    // The brush way (the user's own brush) fills the same extension but writes only the stroke.
    FillInput brush;
    brush.cleaned = &cleaned;
    brush.cw = brush.w = s.w;
    brush.ch = brush.h = s.h;
    brush.rgba = s.original;
    const std::vector<int64_t> stroke(s.section.begin(), s.section.end());
    brush.idxs = stroke;
    brush.cancelToken = std::make_shared<Cancel>();
    brush.tuning = tuned().params;
    const FillResult painted = fill(brush);
    ASSERT_EQ(painted.kind, FillResult::Kind::patches);
    std::vector<int64_t> paintedIndices;
    for (const Patch8& p : painted.rgba) paintedIndices.push_back(p.index);
    const auto [paintedTop, paintedBottom] = rowsOf(paintedIndices, s.w);
    EXPECT_GE(paintedTop, 28);
    EXPECT_LE(paintedBottom, 112);
}

TEST(SectionHeal, ReadsTheSectionAsADefectNotABrushFootprint) {
    // A band 12 rows high and 170 long, 15 levels above grainy film: the section's heal levels
    // its lines; the brush, whose mask is a footprint, fills it.
    const int w = 240, h = 120;
    std::mt19937 rng(9);
    std::normal_distribution<double> grain(0, 2);
    std::vector<uint8_t> picture(size_t(4 * w * h), 255);
    std::vector<PixelIndex> band;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool in = y >= 54 && y < 66 && x >= 35 && x < 205;
            const double v = 110 + (in ? 15 : 0) + grain(rng);
            for (int c = 0; c < 3; ++c) picture[size_t(4 * (y * w + x) + c)] = clamp8(v);
            if (in) band.push_back(y * w + x);
        }
    const std::string footprint = "a footprint, not a band; filled";
    {
        TestSupport::LogCapture log;
        const Inpainter::PixelSource cleaned(w, h, std::make_shared<std::vector<uint8_t>>(picture));
        ASSERT_TRUE(LiveHeal::pipeline()->fill(cleaned, picture, std::nullopt, w, h, false, band, {nullptr, tuned().params}));
        EXPECT_FALSE(logged(log, footprint));
        EXPECT_TRUE(logged(log, "lineleveled: "));
    }
    {
        TestSupport::LogCapture log;
        FillInput in;
        in.cw = in.w = w;
        in.ch = in.h = h;
        in.rgba = picture;
        const std::vector<int64_t> stroke(band.begin(), band.end());
        in.idxs = stroke;
        in.cancelToken = std::make_shared<Cancel>();
        in.tuning = tuned().params;
        ASSERT_EQ(fill(in).kind, FillResult::Kind::patches);
        EXPECT_TRUE(logged(log, footprint));
    }
}

TEST(SectionHeal, AHardEdgeSectionTakesTheBrushAnswer) {
    // The hair across a ramp of 120 levels: its ring spans the ramp, so the section is on a hard
    // edge. The first repair there is off in red; the live heal's answer is written instead.
    const HairScene s = hairScene(12, [](int y) { return 60 + 120 * std::clamp((y - 50) / 60.0, 0.0, 1.0); });
    std::vector<uint8_t> out = s.first;
    for (PixelIndex p : s.section) out[4 * size_t(p)] = 0;
    const auto brush = LiveHeal::pipeline();
    const Inpainter::SectionJob job{0, 0, s.w, s.h, s.section, 100, 70, false};
    const Inpainter::RehealContext ctx{s.w, s.h, s.original, {}, s.mask, nullptr, {}, brush.get(), {}, tuned().params};
    TestSupport::LogCapture log;
    const Inpainter::SectionResult result = Inpainter::rehealSection(job, out, {}, ctx, {});
    EXPECT_EQ(result.brushedEdge, 1);
    EXPECT_TRUE(logged(log, "reheal: edge section at 100,70 run through the brush pipeline, "));
    double off = 0;
    for (PixelIndex p : s.section)
        for (int c = 0; c < 3; ++c) off += std::abs(int(out[4 * size_t(p) + c]) - int(s.film[4 * size_t(p) + c]));
    EXPECT_LT(off / double(3 * s.section.size()), 4.0);
    // Nothing was written outside the window's picture but the section and its rim.
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            if (std::abs(x - 100) > 4 || y < 26 || y > 114) {
                ASSERT_EQ(s.at(out, x, y), s.at(s.first, x, y)) << x << "," << y;
            }
}
