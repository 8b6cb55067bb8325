// Scanner lines: the stripe finder, the stripe fill, destriping of marked lines and the
// automatic removal inside a repair.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/StripeSupport.h"
#include "tests/QuenbyEngine/Inpainter/LineFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace LineFixtures;
using Inpainter::PixelSet;
using Inpainter::Stripe;
using InpaintFixtures::LogCapture;

namespace {

// A plane of w x h values: `level` with grain of `spread`, plus `add(x, y)`.
std::vector<double> plane(int64_t w, int64_t h, double level, double spread,
                          const std::function<double(int64_t, int64_t)>& add = {}) {
    // The generator restarts from the same seed on each call, and one grain value is drawn per
    // position in row order. Two planes of the same size and spread therefore carry identical
    // grain, and differ only by what `level` and `add` put in. The spread must be above zero, as
    // std::normal_distribution requires.
    std::mt19937 rng(17);
    std::normal_distribution<double> grain(0, spread);
    std::vector<double> out(size_t(w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) out[size_t(y * w + x)] = level + grain(rng) + (add ? add(x, y) : 0.0);
    return out;
}

// Counts flags equal to exactly 1, so comparing the result with the line's length also fails if a
// position is marked with some other nonzero value.
int64_t bad(const Stripe& s) { return std::count(s.bad.begin(), s.bad.end(), uint8_t(1)); }

// Gives the finder's line argument its engaged form. The automatic calls pass std::nullopt in the
// same place, so a test chooses between searching and naming lines by this one argument.
std::optional<std::set<int64_t>> only(std::set<int64_t> lines) { return lines; }

// A colour picture: grey film with grain, plus per-channel additions.
Picture colour(int width, int height, double level, double spread, unsigned seed,
               const std::function<std::array<double, 3>(int, int)>& add) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0, spread);
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // One grain draw serves all three channels of the pixel, so the film stays grey and a
            // difference between channels comes from `add` alone. A draw per channel would put
            // colour noise under the single-channel lines.
            const double g = level + grain(rng);
            const std::array<double, 3> a = add(x, y);
            // The clamp has to come before the narrowing: a sum such as 260 would otherwise wrap
            // to 4 in uint8_t. Alpha is skipped and keeps the 255 the buffer was filled with.
            for (int c = 0; c < 3; ++c) p.at(x, y, c) = uint8_t(std::lround(std::clamp(g + a[size_t(c)], 0.0, 255.0)));
        }
    return p;
}

// The mean over rows y0..y1 of column x's luma, or of row y's over columns x0..x1.
double columnMean(const std::vector<uint8_t>& rgba, int width, int x, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y <= y1; ++y) sum += lumaAt(rgba, width, x, y);
    // Both ends are included, hence the + 1: rows 0..h-1 are h values. An empty range with y1 = y0
    // - 1 would divide by zero, so callers pass at least one row.
    return sum / (y1 - y0 + 1);
}
double rowMean(const std::vector<uint8_t>& rgba, int width, int y, int x0, int x1) {
    double sum = 0;
    for (int x = x0; x <= x1; ++x) sum += lumaAt(rgba, width, x, y);
    return sum / (x1 - x0 + 1);
}

}  // namespace

TEST(StripeFinder, ARowOffsetOverTheWholeWidthIsAStripeForBothCallers) {
    const int64_t w = 400, h = 120;
    const std::vector<double> p = plane(w, h, 100, 0.5, [](int64_t, int64_t y) { return y == 50 ? 10.0 : 0.0; });
    const auto automatic = Inpainter::findStripes(p, w, h, 0, std::nullopt, 6.0, 5.0);
    // The named call runs with lower thresholds than the automatic one. The row stands 10 levels
    // up in grain of 0.5, far beyond both settings, so the two results must agree in every field
    // checked below.
    const auto marked = Inpainter::findStripes(p, w, h, 0, only({50}), 2.5, 2.0);
    for (const auto* found : {&automatic, &marked}) {
        ASSERT_EQ(found->size(), 1u);
        const Stripe& s = found->front();
        EXPECT_EQ(s.line, 50);
        EXPECT_EQ(s.up, 49);
        EXPECT_EQ(s.dn, 51);
        EXPECT_EQ(s.field, 0);
        EXPECT_EQ(bad(s), w);
    }
    // The same along the columns.
    const std::vector<double> q = plane(h, w, 100, 0.5, [](int64_t x, int64_t) { return x == 70 ? -10.0 : 0.0; });
    // Here the plane is h = 120 wide and w = 400 high, so the arguments are swapped along with the
    // axis. A column's flags run down its height, which is why the count of bad positions is again
    // compared with w.
    const auto columns = Inpainter::findStripes(q, h, w, 1, std::nullopt, 6.0, 5.0);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].line, 70);
    EXPECT_EQ(bad(columns[0]), w);
}

TEST(StripeFinder, TooSmallPlanesEdgeLinesAndToneEdgesGiveNoStripes) {
    auto stripeAt = [](int64_t row) {
        return [row](int64_t, int64_t y) { return y == row ? 10.0 : 0.0; };
    };
    EXPECT_TRUE(Inpainter::findStripes(plane(400, 16, 100, 0.5, stripeAt(8)), 400, 16, 0, std::nullopt, 6, 5).empty());
    EXPECT_TRUE(Inpainter::findStripes(plane(200, 60, 100, 0.5, stripeAt(30)), 200, 60, 0, std::nullopt, 6, 5).empty());
    // Together with the call above this pins the length limit: the same row on a line of 200
    // values gives nothing, and on 201 values it is found. The 16-row plane fails by its other
    // dimension, with the stripe well away from its edges.
    EXPECT_EQ(Inpainter::findStripes(plane(201, 60, 100, 0.5, stripeAt(30)), 201, 60, 0, std::nullopt, 6, 5).size(), 1u);
    // Lines 0..2 and the last three are never reported, even when named.
    for (int64_t row : {2, 57}) {
        const auto p = plane(400, 60, 100, 0.5, stripeAt(row));
        EXPECT_TRUE(Inpainter::findStripes(p, 400, 60, 0, only({row}), 2.5, 2.0).empty()) << row;
    }
    // In 60 rows, 3 and 56 are the outermost rows that can be reported. Paired with 2 and 57
    // above, they fix the margin at both ends, so a change of one row in either direction fails a
    // test.
    for (int64_t row : {3, 56}) {
        const auto p = plane(400, 60, 100, 0.5, stripeAt(row));
        EXPECT_EQ(Inpainter::findStripes(p, 400, 60, 0, only({row}), 2.5, 2.0).size(), 1u) << row;
    }
    // A bright row on the boundary between a dark upper and a light lower half.
    const auto edge = plane(400, 100, 0, 0.5, [](int64_t, int64_t y) { return y < 50 ? 60.0 : y > 50 ? 120.0 : 100.0; });
    // Row 50 is 10 above the mean of its neighbours, (60 + 120) / 2 = 90, the same offset as the
    // real stripes in these tests. What tells it apart is the sign: 40 above one side but 20 below
    // the other. Naming the line does not override this.
    EXPECT_TRUE(Inpainter::findStripes(edge, 400, 100, 0, std::nullopt, 6, 5).empty());
    EXPECT_TRUE(Inpainter::findStripes(edge, 400, 100, 0, only({50}), 2.5, 2.0).empty());
}

TEST(StripeFinder, LookAlikeRowsAreRefusedAsPictureStructureUnlessTheUserNamedTheLine) {
    // Every fourth row of rows 100..160 is brighter: fine texture, not a scanner line.
    const int64_t w = 400, h = 300;
    const auto p = plane(w, h, 100, 0.5, [](int64_t, int64_t y) { return y >= 100 && y <= 160 && y % 4 == 0 ? 10.0 : 0.0; });
    LogCapture log;
    EXPECT_TRUE(Inpainter::findStripes(p, w, h, 0, std::nullopt, 6.0, 5.0).empty());
    EXPECT_TRUE(log.has("destripe: line 100 (axis 0) refused, "));
    EXPECT_TRUE(log.has(" rows around it look alike -- picture structure, not a scanner line"));
    // Rows 100, 104, ... 160 make 16 bright rows, twice the eight that may be logged, so the count
    // below shows the cap at work. Each matching line adds 1 through the bool.
    int64_t refusals = 0;
    for (const std::string& line : log.lines()) refusals += line.find(" refused, ") != std::string::npos;
    EXPECT_EQ(refusals, 8);  // at most eight lines of a call are logged
    // Row 128 is a multiple of 4 in the middle of the textured block. Naming it gets it past the
    // refusal, but `field` still reports the crowd around it, against 0 for the lone row of the
    // first test, so a caller can still tell the two apart.
    const auto named = Inpainter::findStripes(p, w, h, 0, only({128}), 2.5, 2.0);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_GE(named[0].field, 10);
}

TEST(StripeFinder, AWeakerNeighbourOfAStripeJoinsThroughTheSecondPass) {
    const int64_t w = 400, h = 120;
    // Seen between its direct neighbours, row 61 is hidden: rows 60 and 62 average 5, and its own
    // 4 levels lie below that. Measured between rows 59 and 62, which carry no offset, it stands 4
    // levels up. The `up` and `dn` checks below hold the finder to those outer rows.
    const auto p = plane(w, h, 100, 0.5, [](int64_t, int64_t y) { return y == 60 ? 10.0 : y == 61 ? 4.0 : 0.0; });
    const auto found = Inpainter::findStripes(p, w, h, 0, std::nullopt, 6.0, 5.0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].line, 60);
    EXPECT_EQ(found[0].dn, 62);
    EXPECT_EQ(found[1].line, 61);
    EXPECT_EQ(found[1].up, 59);  // beyond the stripe row
    EXPECT_EQ(found[1].dn, 62);
}

TEST(StripeFinder, APartialStripeIsBadWhereItShows) {
    const int64_t w = 1000, h = 80;
    const auto p = plane(w, h, 100, 0.5, [](int64_t x, int64_t y) { return y == 40 && x < 600 ? 10.0 : 0.0; });
    for (const auto& found : {Inpainter::findStripes(p, w, h, 0, std::nullopt, 6.0, 5.0),
                              Inpainter::findStripes(p, w, h, 0, only({40}), 2.5, 2.0)}) {
        ASSERT_EQ(found.size(), 1u);
        const Stripe& s = found[0];
        for (int64_t x = 0; x < 590; ++x) EXPECT_TRUE(s.bad[size_t(x)]) << x;
        // Positions 590..619 are left unchecked on purpose, because the flags may end a little
        // before or after the true end at 600. Outside that margin the flags must be exact for
        // both callers.
        for (int64_t x = 620; x < w; ++x) EXPECT_FALSE(s.bad[size_t(x)]) << x;
    }
}

TEST(StripeFinder, RobustSpread) {
    // An empty input gives 1 and a constant one a tiny positive floor, so a division by the spread
    // stays defined in both cases.
    EXPECT_EQ(Inpainter::mad({}), 1.0);
    const std::vector<double> constant(9, 4.0), spread = {1, 2, 3, 4, 100};
    EXPECT_EQ(Inpainter::mad(constant), 0.000001);
    // The median of 1, 2, 3, 4, 100 is 3 and the distances from it are 2, 1, 0, 1, 97. Their
    // median is 1, which is scaled by 1.4826. The outlier has no influence on the result.
    EXPECT_DOUBLE_EQ(Inpainter::mad(spread), 1.4826);
    const std::vector<double> short_(10);
    // Ten values cannot hold a 4 x 4 plane, which needs 16, so the call must throw instead of
    // reading past the end.
    EXPECT_THROW(Inpainter::findStripes(short_, 4, 4, 0, std::nullopt, 6, 5), Failure);
}

TEST(StripeFill, StripesAreRebuiltFromCleanLinesAndHeldToTheirOwnContent) {
    // Rows 40 and 41 are 10 levels too bright; a dark vertical bar crosses them at x 200..209.
    const int w = 400, h = 100;
    Picture p = grainy(w, h, 100, 1.5, 3, [](int x, int y) {
        return (y == 40 || y == 41 ? 10.0 : 0.0) + (x >= 200 && x < 210 ? -40.0 : 0.0) + (y > 41 ? 0.2 * (y - 41) : 0.0);
    });
    std::vector<uint8_t> flags(w, 1);
    // The fields are line, flags, up, dn and field. Row 40 names row 41 as its lower neighbour and
    // row 41 names row 40 as its upper one, although both are stripes. The fill has to look past
    // them to rows 39 and 42, or it would copy the offset back in.
    const std::vector<Stripe> stripes = {{40, flags, 39, 41, 0}, {41, flags, 40, 42, 0}};
    Picture out = p;
    std::vector<uint16_t> out16(p.rgba.size(), 7);
    PixelSet claimed;
    Inpainter::fillStripes(out.rgba, out16, p.rgba, w, h, stripes, 0, claimed);
    // Both rows are rebuilt from rows 39 and 42: the film is level again.
    EXPECT_NEAR(rowMean(out.rgba, w, 40, 0, 190), rowMean(p.rgba, w, 39, 0, 190), 1.0);
    EXPECT_NEAR(rowMean(out.rgba, w, 41, 220, 399), rowMean(p.rgba, w, 42, 220, 399), 1.0);
    for (int x = 0; x < w; ++x)
        for (int y : {40, 41}) {
            const double v = out.at(x, y, 0), upper = p.at(x, 39, 0), lower = p.at(x, 42, 0);
            // The weight follows the distance from row 39 across the three-row gap: row 40 takes
            // 2/3 of the upper row and 1/3 of the lower, and row 41 the reverse.
            const double wt = (y - 39) / 3.0, pred = (1 - wt) * upper + wt * lower;
            // Within 4 levels of the row's own value lowered by its offset (about 10 here, and
            // the bar's pixels keep their own dark content).
            EXPECT_LE(std::fabs(v - (p.at(x, y, 0) - 10)), 5.5) << x << "," << y;
            // Where the prediction already lies within 2 levels of the lowered content, the
            // 4-level hold has nothing to limit, so the output must follow the prediction.
            // Elsewhere only the bound above applies.
            if (std::fabs(pred - (p.at(x, y, 0) - 10)) < 2) { EXPECT_NEAR(v, pred, 2.5) << x << "," << y; }
            const size_t i = size_t(y * w + x) * 4;
            EXPECT_EQ(out16[i + 3], 65535);
            // A factor of 257 maps 0..255 onto 0..65535. Half of one 8-bit step is 128.5, so this
            // asks that the 8-bit value be the rounding of the 16-bit one. The buffer started at
            // 7, so a pixel that was never written fails too.
            EXPECT_NEAR(out16[i], 257.0 * v, 128.6);
        }
    // The claimed pixels are the two rows, each once, ascending; nothing else changed.
    ASSERT_EQ(claimed.size(), size_t(2 * w));
    EXPECT_EQ(claimed.front(), 40 * w);
    EXPECT_EQ(claimed.back(), 42 * w - 1);
    for (int y = 0; y < h; ++y)
        if (y != 40 && y != 41)
            for (int x = 0; x < w; ++x) { ASSERT_EQ(out.at(x, y, 0), p.at(x, y, 0)); }
}

TEST(StripeFill, TheSpanRunsFromTheFirstToTheLastBadPosition) {
    const int w = 1000, h = 40;
    const Picture p = grainy(w, h, 100, 1.5, 4, [](int, int y) { return y == 20 ? 10.0 : 0.0; });
    std::vector<uint8_t> flags(w, 0);
    // Only two positions are flagged, yet everything between them is filled: 900 - 300 + 1 = 601
    // pixels.
    flags[300] = flags[900] = 1;
    Picture out = p;
    PixelSet claimed;
    Inpainter::fillStripes(out.rgba, {}, p.rgba, w, h, std::vector<Stripe>{{20, flags, 19, 21, 0}}, 0, claimed);
    EXPECT_EQ(claimed.size(), 601u);
    EXPECT_EQ(claimed.front(), 20 * w + 300);
    EXPECT_EQ(claimed.back(), 20 * w + 900);
    // A claimed pixel may be rebuilt to the value it already had, so the changed count cannot be
    // compared with 601. Comparing it with the changes inside the claimed set shows instead that
    // no pixel outside the span was altered.
    EXPECT_EQ(changedPixels(out.rgba, p.rgba), int64_t(std::count_if(claimed.begin(), claimed.end(), [&](PixelIndex q) {
                  return out.rgba[size_t(q) * 4] != p.rgba[size_t(q) * 4] || out.rgba[size_t(q) * 4 + 1] != p.rgba[size_t(q) * 4 + 1] ||
                         out.rgba[size_t(q) * 4 + 2] != p.rgba[size_t(q) * 4 + 2];
              })));
    // A stripe that does not fit the picture is refused before anything is written.
    Picture again = p;
    // Two flags cannot cover a line of 1000 positions. The second call names row 40 of a picture
    // whose last row is 39.
    EXPECT_THROW(Inpainter::fillStripes(again.rgba, {}, p.rgba, w, h, std::vector<Stripe>{{20, {1, 1}, 19, 21, 0}}, 0, claimed),
                 Failure);
    EXPECT_THROW(Inpainter::fillStripes(again.rgba, {}, p.rgba, w, h, std::vector<Stripe>{{40, flags, 39, 41, 0}}, 0, claimed),
                 Failure);
    EXPECT_EQ(again.rgba, p.rgba);
}

TEST(DestripeLines, MarkedLinesAreFilledWhenTheyHoldAStrongStripe) {
    const int w = 400, h = 120;
    // Row 30: a whole-width scanner line; row 80: offset over 60 % of the width only (weak).
    const Picture p = grainy(w, h, 100, 1.0, 5, [](int x, int y) {
        return y == 30 ? 10.0 : y == 80 && x < 240 ? 10.0 : 0.0;
    });
    {
        LogCapture log;
        Picture out = p;
        EXPECT_TRUE(
            Inpainter::destripeLines(out.rgba, {}, p.rgba, w, h, {{}, {}, std::nullopt, std::nullopt}, true).empty());
        // With no line marked the tool returns before logging or writing anything, even though the
        // picture does hold a strong stripe on row 30.
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(out.rgba, p.rgba);
    }
    struct Case {
        std::set<int64_t> rows;
        bool scannerOnly;
        std::vector<int> filled;
    };
    // Row 80 is offset over 240 of its 400 positions. With `scannerOnly` set it is dropped,
    // whether marked alone or beside the strong row 30; without it, it is filled in both cases.
    const Case cases[] = {
        {{30}, true, {30}},
        {{80}, true, {}},
        {{30, 80}, true, {30}},
        {{30, 80}, false, {30, 80}},
        {{80}, false, {80}},  // all weak, no span: the stripes of field under 10
    };
    for (const Case& c : cases) {
        Picture out = p;
        const PixelSet changed = Inpainter::destripeLines(out.rgba, {}, p.rgba, w, h,
                                                          {c.rows, {}, std::nullopt, std::nullopt}, c.scannerOnly);
        std::set<int> rows;
        for (PixelIndex q : changed) rows.insert(q / w);
        EXPECT_EQ(rows, std::set<int>(c.filled.begin(), c.filled.end())) << c.rows.size() << c.scannerOnly;
        if (!c.filled.empty() && c.filled.front() == 30) { EXPECT_NEAR(rowMean(out.rgba, w, 30, 0, w - 1), 100, 1.0); }
    }
}

TEST(DestripeLines, WithASpanTheToolLogsWhatItFoundAndLevelsPartialLinesLocally) {
    const int w = 400, h = 120;
    const Picture quiet = grainy(w, h, 100, 1.0, 6);
    {
        LogCapture log;
        Picture out = quiet;
        const auto changed = Inpainter::destripeLines(
            out.rgba, {}, quiet.rgba, w, h, {{60}, {}, Inpainter::PositionRange{50, 300}, std::nullopt}, true);
        EXPECT_TRUE(changed.empty());
        // The verdict is logged even though no pixel changes.
        EXPECT_TRUE(log.has("linetool: axis 0, 0 stripe(s) over the full line, longest bad run 0 of 400 px, field [] -> "
                            "partial, local leveling"));
    }
    {
        const Picture p = grainy(w, h, 100, 1.0, 5, [](int, int y) { return y == 30 ? 10.0 : 0.0; });
        LogCapture log;
        Picture out = p;
        Inpainter::destripeLines(out.rgba, {}, p.rgba, w, h, {{30}, {}, Inpainter::PositionRange{0, 399}, std::nullopt},
                                 true);
        EXPECT_TRUE(log.has("linetool: axis 0, 1 stripe(s) over the full line, longest bad run 400 of 400 px, field [0] -> "
                            "scanner line, whole-line repair"));
    }
    // Rows 60 and 61 twelve levels dark between x 100 and 300 only: weak as stripes; levelled
    // locally over the stroke's span unless the tool repairs scanner lines only.
    const Picture partial = grainy(w, h, 100, 1.0, 7, [](int x, int y) {
        return (y == 60 || y == 61) && x >= 100 && x <= 300 ? -12.0 : 0.0;
    });
    for (bool scannerOnly : {true, false}) {
        LogCapture log;
        Picture out = partial;
        const auto changed =
            Inpainter::destripeLines(out.rgba, {}, partial.rgba, w, h,
                                     {{60, 61}, {}, Inpainter::PositionRange{120, 280}, std::nullopt}, scannerOnly);
        EXPECT_EQ(changed.empty(), scannerOnly);
        EXPECT_EQ(log.has("lineleveled: 2 line(s) of a partial scratch leveled locally"), !scannerOnly);
        if (!scannerOnly) { EXPECT_NEAR(rowMean(out.rgba, w, 60, 120, 280), 100, 1.5); }
    }
}

TEST(ScannerLines, AVerticalLineOneToThreePixelsWideIsFoundAndRemoved) {
    const int w = 360, h = 300;
    for (int width : {1, 2, 3})
        for (double level : {14.0, -14.0}) {
            // The seed depends on the width only, so the bright and the dark line of one width lie
            // in the same grain and differ just in sign.
            const Picture p = grainy(w, h, 110, 3, 40 + unsigned(width), [&](int x, int) {
                return x >= 170 && x < 170 + width ? level : 0.0;
            });
            Picture out = p;
            const PixelSet changed = Inpainter::removeScannerLines(out.rgba, {}, p.rgba, w, h);
            ASSERT_FALSE(changed.empty()) << width << " " << level;
            // Every row of the line is rewritten and nothing beyond it; the line's columns stand
            // within 2 levels of their neighbours now.
            std::set<int> columns;
            for (PixelIndex q : changed) columns.insert(q % w);
            EXPECT_EQ(*columns.begin(), 170) << width << " " << level;
            EXPECT_EQ(*columns.rbegin(), 170 + width - 1) << width << " " << level;
            // The reference columns stand a few pixels clear of the line on either side, at 166
            // and, for a width of 3, at 177. They are read from the output, which the column
            // checks above have shown to be unchanged there.
            const double neighbours = (columnMean(out.rgba, w, 166, 0, h - 1) + columnMean(out.rgba, w, 174 + width, 0, h - 1)) / 2;
            for (int x = 170; x < 170 + width; ++x) {
                // Checks the input first: the line must really stand out by more than 12 of its 14
                // levels, or the result below would prove nothing.
                EXPECT_GT(std::fabs(columnMean(p.rgba, w, x, 0, h - 1) - neighbours), 12) << x;
                EXPECT_LT(std::fabs(columnMean(out.rgba, w, x, 0, h - 1) - neighbours), 2.0) << width << " " << level << " " << x;
            }
        }
}

TEST(ScannerLines, ACleanScanIsLeftAloneSilently) {
    LogCapture log;
    const Picture p = grainy(300, 260, 110, 3, 8);
    Picture out = p;
    EXPECT_TRUE(Inpainter::removeScannerLines(out.rgba, {}, p.rgba, p.width, p.height).empty());
    EXPECT_EQ(out.rgba, p.rgba);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ScannerLines, ALineInOneChannelOnlyIsFoundThereAndRepairedInAll) {
    LogCapture log;
    const int w = 400, h = 240;
    // Red 20 levels up on row 100 (luma up 5.98: no luma stripe); a luma stripe on row 150 with a
    // red-only line one row below it (not added) and one on row 30, three rows from the luma
    // stripe on row 27 (added).
    const Picture p = colour(w, h, 100, 1.0, 9, [](int, int y) -> std::array<double, 3> {
        if (y == 100 || y == 151 || y == 30) return {20, 0, 0};
        if (y == 150 || y == 27) return {12, 12, 12};
        return {0, 0, 0};
    });
    Picture out = p;
    const PixelSet changed = Inpainter::removeScannerLines(out.rgba, {}, p.rgba, w, h);
    std::set<int> rows;
    for (PixelIndex q : changed) rows.insert(q / w);
    // Row 151 is repaired too, but as the luma stripe's weaker neighbour, not from the red channel.
    EXPECT_EQ(rows, (std::set<int>{27, 30, 100, 150, 151}));
    EXPECT_TRUE(log.has("destripe: line 100 (axis 0) found in channel R only"));
    EXPECT_TRUE(log.has("destripe: line 30 (axis 0) found in channel R only"));
    EXPECT_FALSE(log.has("destripe: line 151 "));
    double red = 0, green = 0;
    for (int x = 0; x < w; ++x) red += out.at(x, 100, 0), green += out.at(x, 100, 1);
    EXPECT_NEAR(red / w, 100, 1.0);
    // Green had no offset on row 100, so this shows that rebuilding the row in all channels leaves
    // the ones without a line at their level, while red comes down from about 120.
    EXPECT_NEAR(green / w, 100, 1.0);
}

TEST(ScannerLines, RowAndColumnStripesAreBothRepairedTheColumnWinningWhereTheyCross) {
    const int w = 320, h = 260;
    const Picture p = grainy(w, h, 100, 1.5, 10, [](int x, int y) { return (y == 80 ? 12.0 : 0.0) + (x == 200 ? -12.0 : 0.0); });
    Picture out = p;
    std::vector<uint16_t> out16 = deep(p);
    const PixelSet changed = Inpainter::removeScannerLines(out.rgba, out16, p.rgba, w, h);
    EXPECT_NEAR(rowMean(out.rgba, w, 80, 0, w - 1), 100, 1.2);
    EXPECT_NEAR(columnMean(out.rgba, w, 200, 0, h - 1), 100, 1.2);
    // The crossing pixel holds what the column fill alone makes of it.
    Picture columnOnly = p;
    PixelSet claimed;
    // The expected value is built from the untouched picture: stripes are searched in its luma
    // along axis 1 and filled from its own bytes. If the row fill fed into the column fill, or was
    // written after it, the crossing pixel would differ.
    const auto columns = Inpainter::findStripes(
        [&] {
            std::vector<double> luma(size_t(w) * h);
            for (size_t i = 0; i < luma.size(); ++i) luma[i] = Inpainter::luma(p.rgba, int64_t(i));
            return luma;
        }(),
        w, h, 1, std::nullopt, 6.0, 5.0);
    Inpainter::fillStripes(columnOnly.rgba, {}, p.rgba, w, h, columns, 1, claimed);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out.at(200, 80, c), columnOnly.at(200, 80, c));
    // The binary search relies on the returned pixel set being in ascending order.
    EXPECT_TRUE(std::binary_search(changed.begin(), changed.end(), PixelIndex(80 * w + 200)));
}

TEST(ScannerLines, OneThreadAndManyGiveTheSameRepair) {
    const int w = 700, h = 520;
    const Picture p = grainy(w, h, 100, 3, 12, [](int x, int y) { return (y == 300 ? 9.0 : 0.0) + (x >= 400 && x < 402 ? -11.0 : 0.0); });
    auto run = [&](size_t threads) {
        // The limit is a local object, so it lives until the lambda returns and spans the whole
        // removal.
        Dispatch::ParallelismLimit limit(threads);
        Picture out = p;
        std::vector<uint16_t> out16 = deep(p);
        const PixelSet changed = Inpainter::removeScannerLines(out.rgba, out16, p.rgba, w, h);
        return std::tuple(changed, out.rgba, out16);
    };
    const auto one = run(1), many = run(8);
    // Two empty repairs would also compare equal, so the run must first have changed something.
    EXPECT_FALSE(std::get<0>(one).empty());
    EXPECT_EQ(one, many);
}

TEST(ScannerLines, ARepairAskedToDestripeRemovesThemWithNoFallback) {
    const int w = 320, h = 260;
    const Picture p = grainy(w, h, 100, 2, 13, [](int x, int) { return x == 150 ? 14.0 : 0.0; });
    BoolMask mask = InpaintFixtures::emptyMask(p);
    // The disc of radius 4 around (60, 60) is far from the line at x = 150, so the levelled column
    // checked at the end comes from destriping and not from the masked repair.
    InpaintFixtures::addDisc(mask, w, h, 60, 60, 4);
    Inpainter::Options options;
    options.destripe = true;
    options.allowPrepass = true;
    options.allowSegments = true;
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, w, h, mask, tuned(options));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->stats.fallbacks.empty() ||
                std::none_of(result->stats.fallbacks.begin(), result->stats.fallbacks.end(), [](const auto& f) {
                    return f.stage.find("scanner") != std::string::npos || f.stage.find("crossing") != std::string::npos ||
                           f.stage.find("line") != std::string::npos;
                }));
    EXPECT_NEAR(columnMean(result->rgba, w, 150, 0, h - 1), 100, 1.5);
}

TEST(StripeFinder, APicturesOwnChannelsAndLumaAreSearchedLikeTheirPlanes) {
    // The removal reads the picture's bytes (channel medians from level counts) instead of
    // holding planes of doubles: the stripes must be the same.
    const int w = 420, h = 300;
    const Picture p = colour(w, h, 100, 6, 14, [](int x, int y) -> std::array<double, 3> {
        return {y == 90 ? 15.0 : 0.0, x == 200 ? -15.0 : 0.0, (y == 150 || x == 301) ? 12.0 : 0.0};
    });
    size_t total = 0;
    // Channel -1 selects luma and 0..2 the colour channels. The planes are filled from the rounded
    // bytes, not from the levels asked of `colour`, so both searches see the same numbers.
    for (int channel = -1; channel < 3; ++channel)
        for (int axis = 0; axis < 2; ++axis) {
            std::vector<double> plane(size_t(w) * h);
            for (size_t i = 0; i < plane.size(); ++i)
                plane[i] = channel < 0 ? Inpainter::luma(p.rgba, int64_t(i)) : double(p.rgba[4 * i + size_t(channel)]);
            const auto expected = Inpainter::findStripes(plane, w, h, axis, std::nullopt, 6.0, 5.0);
            const auto found = StripeSupport::findInPicture(p.rgba, w, h, channel, axis, std::nullopt, 6.0, 5.0);
            EXPECT_EQ(found.stripes, expected) << channel << " " << axis;
            total += found.stripes.size();
        }
    // Four lines were planted: row 90 in red, column 200 in green, row 150 and column 301 in blue.
    // Without this floor, two searches that both found nothing would pass the equality above.
    EXPECT_GE(total, 4u);
}
