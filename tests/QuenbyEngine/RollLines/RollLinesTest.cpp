// The roll-line analysis: records and their texts, per-frame profiles, the recurring-line finder
// and thin-line seeds from a probability plane.

#include <gtest/gtest.h>

#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/RollLines/RollLines.h"

using namespace RollLines;

TEST(RollLineRecords, AxesAndTheStoredForm) {
    // Raw values other than 0 and 1 give no axis, so a caller has to handle the empty result.
    EXPECT_EQ(axisFromRaw(0), Axis::rows);
    EXPECT_EQ(axisFromRaw(1), Axis::cols);
    EXPECT_FALSE(axisFromRaw(2));
    EXPECT_FALSE(axisFromRaw(-1));

    const Band band = decodeBand(nlohmann::json::parse(R"({"axis": 1, "start": 40, "end": 52, "strength": 4, "x": "y"})"));
    // The unknown key is ignored and a whole-number strength is accepted. Since encode writes the
    // known keys alone, "x" does not survive a round trip.
    EXPECT_EQ(band, (Band{Axis::cols, 40, 52, 4.0f}));
    EXPECT_EQ(encode(band), nlohmann::json::parse(R"({"axis": 1, "start": 40, "end": 52, "strength": 4.0})"));
    EXPECT_EQ(decodeBand(encode(band)), band);
    const Thin thin{Axis::rows, 803, 2.5f};
    EXPECT_EQ(encode(thin), nlohmann::json::parse(R"({"axis": 0, "at": 803, "strength": 2.5})"));
    EXPECT_EQ(decodeThin(encode(thin)), thin);

    // Each text breaks one rule: the axis must be present and known, the positions whole numbers
    // and not text, the strength a number and not a boolean, the end not before the start, and the
    // whole an object. All of them surface as Failure, not as an exception of the JSON library.
    for (const char* text : {R"({"axis": 2, "start": 40, "end": 52, "strength": 4})",
                             R"({"start": 40, "end": 52, "strength": 4})",
                             R"({"axis": 1, "start": "40", "end": 52, "strength": 4})",
                             R"({"axis": 1, "start": 40.5, "end": 52, "strength": 4})",
                             R"({"axis": 1, "start": 40, "end": 52, "strength": true})",
                             R"({"axis": 1, "start": 60, "end": 52, "strength": 4})", R"([1, 2])"})
        EXPECT_THROW(decodeBand(nlohmann::json::parse(text)), Failure) << text;
    EXPECT_THROW(decodeThin(nlohmann::json::parse(R"({"axis": 0, "strength": 1})")), Failure);
}

TEST(RollLineRecords, SummaryAndResultLine) {
    Model model;
    EXPECT_TRUE(model.isEmpty());
    EXPECT_EQ(model.summary(), "no lines");
    model.bands.push_back({Axis::rows, 120, 160, 3});
    EXPECT_EQ(model.summary(), "rows 120-160 (3.0)");
    model.thin.push_back({Axis::cols, 803, 2.5f});
    EXPECT_FALSE(model.isEmpty());
    EXPECT_EQ(model.summary(), "rows 120-160 (3.0), column ~803 (2.5)");
    model.bands.push_back({Axis::cols, 4, 9, 12.25f});
    model.thin.push_back({Axis::rows, 7, 1});
    // Bands come before thin lines, and each list keeps its own order with no sorting by axis.
    // 12.25 is exact in binary, a true tie at one decimal, and is printed as 12.2, the even
    // neighbour.
    EXPECT_EQ(model.summary(), "rows 120-160 (3.0), columns 4-9 (12.2), column ~803 (2.5), row ~7 (1.0)");
    EXPECT_EQ((Applied{2, 1, 1}).line(), "rolllines: 2 thin line(s) and 1 band(s) corrected, grain restored in 1");
    EXPECT_EQ(Applied{}.line(), "rolllines: 0 thin line(s) and 0 band(s) corrected, grain restored in 0");
}

TEST(RollLineRecords, FramesTakeTheDeepPictureWhenItIsWhole) {
    const std::vector<uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 255};
    // Division by 257 brings 16-bit values to the byte scale, since 65535 / 257 = 255, and keeps
    // fractions such as 1 / 257. The fourth value of each pixel is dropped.
    const std::vector<uint16_t> deep = {65535, 257, 0, 65535, 514, 1, 2570, 0};
    const Frame fromDeep = makeFrame(rgba, deep, 2, 1);
    EXPECT_EQ(fromDeep.w, 2);
    EXPECT_EQ(fromDeep.h, 1);
    EXPECT_EQ(fromDeep.v, (std::vector<float>{255, 1, 0, 2, 1.0f / 257, 10}));
    // Two pixels need eight values. With seven the whole deep picture is set aside and the bytes
    // are used, so a frame does not mix the two sources.
    const std::vector<uint16_t> shortDeep(7, 65535);
    EXPECT_EQ(makeFrame(rgba, shortDeep, 2, 1).v, (std::vector<float>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(makeFrame(rgba, std::nullopt, 2, 1).v, (std::vector<float>{10, 20, 30, 40, 50, 60}));
    // A size that the byte picture cannot fill is an error, not a fallback: 3 x 1 needs 12 bytes
    // and 8 are given.
    EXPECT_THROW(makeFrame(rgba, std::nullopt, 3, 1), Failure);
}

TEST(RollProfiles, LowerMediansOfEverySecondPixel) {
    // Red bytes 10, 40, 20, 30 at x = 0, 2, 4, 6 (odd x ignored): 20; with 50 at x = 8: 30.
    auto row = [](int width) {
        std::vector<uint8_t> rgba(size_t(width) * 4, 0);
        const uint8_t reds[] = {10, 40, 20, 30, 50};
        // The odd pixels hold 250, larger than the others, so counting them would raise the
        // median. Widths up to 9 stay within the five entries of `reds`.
        for (int x = 0; x < width; ++x) rgba[size_t(x) * 4] = x % 2 ? 250 : reds[x / 2];
        return rgba;
    };
    // The even count decides between the two middle values: of 10, 20, 30, 40 the lower one, 20,
    // is taken, not their mean of 25.
    EXPECT_EQ(profile(row(8), 8, 1).rows[0], 20);
    EXPECT_EQ(profile(row(9), 9, 1).rows[0], 30);
    // Columns the same way down the rows.
    std::vector<uint8_t> column(9 * 4, 0);
    // Blue holds 200, 180, 160, 140, 120 on the even rows, whose median is 160. It is entry 2 of
    // the columns because a profile stores three channels per line: nine rows make 27 values.
    for (int y = 0; y < 9; ++y) column[size_t(y) * 4 + 2] = uint8_t(y % 2 ? 0 : 200 - 10 * y);
    const Profile p = profile(column, 1, 9);
    EXPECT_EQ(p.cols[2], 160);
    EXPECT_EQ(p.rows.size(), 27u);
    EXPECT_THROW(profile(column, 2, 9), Failure);
}

TEST(RollProfiles, OneThreadAndManyGiveTheSameProfiles) {
    const int w = 900, h = 700;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    std::mt19937 rng(5);
    for (uint8_t& v : rgba) v = uint8_t(rng() >> 24);
    auto run = [&](size_t threads) {
        // The limit holds while this object lives, so the profile has to be made inside the same
        // scope.
        Dispatch::ParallelismLimit limit(threads);
        const Profile p = profile(rgba, w, h);
        return std::pair(p.rows, p.cols);
    };
    // The comparison is exact, so splitting the work among threads must not change a single value.
    // The fixed seed gives each run the same picture.
    EXPECT_EQ(run(1), run(8));
}

TEST(RollProfiles, HighPassAndMedian) {
    // The window runs past the ends by repeating the end values: at line 0 of window 31 the first
    // value counts 15 extra times.
    std::vector<float> ramp;
    for (int i = 0; i < 40; ++i) ramp.insert(ramp.end(), {float(i), float(2 * i), 7});
    const std::vector<float> hp = highPass(ramp, 31);
    double sum = 15 * 0.0;
    for (int i = 0; i <= 15; ++i) sum += i;
    EXPECT_FLOAT_EQ(hp[0], float(0 - sum / 31));
    EXPECT_FLOAT_EQ(hp[1], float(0 - 2 * sum / 31));
    EXPECT_EQ(hp[2], 0);  // a flat channel
    // Two values are less than one line of three channels; the result is zeros of the same length.
    EXPECT_EQ(highPass(std::vector<float>{1, 2}, 31), (std::vector<float>{0, 0}));
    std::vector<float> none, odd = {3, 1, 2}, even = {4, 1, 3, 2};
    EXPECT_EQ(median(none), 0);
    EXPECT_EQ(median(odd), 2);
    // Here an even count gives the mean of the middle two, (2 + 3) / 2, unlike the lower median
    // that profile takes.
    EXPECT_EQ(median(even), 2.5f);
}

namespace {

// A `lines`-line profile (all three channels alike): 0 except `value` at the given lines.
std::vector<float> spikes(int64_t lines, std::initializer_list<std::pair<int64_t, float>> at) {
    // Line j holds its channels at 3 j, 3 j + 1 and 3 j + 2, the layout the profile functions
    // expect.
    std::vector<float> p(size_t(3 * lines), 0);
    for (const auto& [line, value] : at)
        for (int c = 0; c < 3; ++c) p[size_t(3 * line + c)] = value;
    return p;
}

// `frames` frames of `lines` rows (and 100 flat columns), frame k's rows from `rows(k)`.
std::vector<Profile> roll(int frames, int64_t lines, const std::function<std::vector<float>(int)>& rows) {
    std::vector<Profile> out;
    // The width of 100 has to agree with the 300 column values, because find throws on a profile
    // whose lists do not fit its size. Being flat, the columns add no findings of their own.
    for (int k = 0; k < frames; ++k) out.push_back({100, lines, rows(k), std::vector<float>(300, 0)});
    return out;
}

}  // namespace

TEST(RollProfiles, ThinPeaksAndTheirClusters) {
    EXPECT_TRUE(thinPeaks(spikes(81, {{40, 3}}), 81).empty());
    // The peak's strength is its height above the mean of nine lines: 3 - 3 / 9 = 2.67.
    EXPECT_EQ(thinPeaks(spikes(82, {{40, 3}}), 82), (std::vector<Peak>{{40, 3 - 3.0f / 9}}));
    EXPECT_TRUE(thinPeaks(spikes(82, {{41, 3}}), 82).empty());
    // A plateau gives a peak on each of its lines.
    EXPECT_EQ(thinPeaks(spikes(200, {{100, 3}, {101, 3}}), 200).size(), 2u);
    EXPECT_THROW(thinPeaks(std::vector<float>(10), 82), Failure);

    auto support = [](int frames, int showing) {
        std::vector<std::vector<Peak>> lists(static_cast<size_t>(frames));
        for (int k = 0; k < showing; ++k) lists[size_t(k)] = {{200 + k % 3, 2.0f + k}};
        return cluster(lists, frames).size();
    };
    EXPECT_EQ(support(6, 4), 1u);
    EXPECT_EQ(support(6, 3), 0u);
    EXPECT_EQ(support(10, 5), 1u);
    EXPECT_EQ(support(10, 4), 0u);
    EXPECT_EQ(support(3, 3), 0u);
    // The strongest candidate leads; its strength is the median of the strongest peak per frame.
    const std::vector<std::vector<Peak>> lists = {{{100, 2}, {104, 5}}, {{101, 3}}, {{99, 4}}, {{100, 6}}, {{150, 9}}};
    EXPECT_EQ(cluster(lists, 5), (std::vector<Peak>{{100, 4.5f}}));
}

TEST(RollProfiles, TheFinderNeedsFiveFramesOfOneSize) {
    const auto four = roll(4, 200, [](int) { return spikes(200, {{100, 3}}); });
    Found found = find(four);
    EXPECT_TRUE(found.bands.empty());
    EXPECT_TRUE(found.thin.empty());
    EXPECT_EQ(found.note, "too few frames of one size for a roll (4)");
    auto five = roll(5, 200, [](int) { return spikes(200, {{100, 3}}); });
    // Width and column list change together, so the frame stays well formed and merely differs in
    // size. Four frames of one size are left, which is too few, while the note gives the total of
    // 5.
    five[3].width = 101;
    five[3].cols.resize(303);
    EXPECT_EQ(find(five).note, "too few frames of one size for a roll (5)");
    five[3].width = 100;
    // Now the size matches the other frames but the list holds one column instead of 100, and that
    // is refused outright.
    five[3].cols.resize(3);
    EXPECT_THROW(find(five), Failure);
}

TEST(RollProfiles, LinesMostFramesPushOneWayAreFlagged) {
    // +3 on line 100 of 4 frames of 5 (median 3, 4 agree): a thin line; of 3 frames: nothing.
    for (const auto& [showing, found] : {std::pair{4, true}, std::pair{3, false}}) {
        const auto frames = roll(5, 200, [showing = showing](int k) {
            return k < showing ? spikes(200, {{100, 3}}) : spikes(200, {});
        });
        const Found result = find(frames);
        EXPECT_TRUE(result.bands.empty());
        EXPECT_TRUE(result.note.empty());
        // With three frames of five the median is still 3, so it is the missing fourth agreeing
        // frame that keeps the line out.
        if (found) {
            ASSERT_EQ(result.thin.size(), 1u);
            EXPECT_EQ(result.thin[0].axis, Axis::rows);
            EXPECT_EQ(result.thin[0].at, 100);
            // The strength is measured against a window of 31 lines: 3 - 3 / 31 = 2.90. The
            // nine-line window of thinPeaks would give 2.67, so this value shows which of the two
            // searches reported the line.
            EXPECT_FLOAT_EQ(result.thin[0].strength, 3 - 3.0f / 31);
        } else {
            EXPECT_TRUE(result.thin.empty());
        }
    }
    // A flat roll: nothing.
    const Found flat = find(roll(5, 200, [](int) { return spikes(200, {}); }));
    EXPECT_TRUE(flat.bands.empty() && flat.thin.empty() && flat.note.empty());
}

TEST(RollProfiles, RunsBecomeBandsOrThinLines) {
    struct Case {
        std::vector<std::pair<int64_t, float>> lines;
        std::vector<Band> bands;
        std::vector<int64_t> thin;
    };
    std::vector<std::pair<int64_t, float>> plateau, edgePlateau;
    // All 15 lines fit into the 31-line window, so inside the plateau the mean is 75 / 31 = 2.42
    // and 2.58 remains. The band reaches three lines past the plateau on each side: 100 to 114
    // becomes 97 to 117, both ends included.
    for (int64_t j = 100; j < 115; ++j) plateau.push_back({j, 5});
    for (int64_t j = 40; j < 55; ++j) edgePlateau.push_back({j, 5});
    // Flagged lines four apart share a run, and a short run is reported at its middle: 100 to 108
    // gives 104, and 100 to 104 gives 102. A step of 12 starts a new run. Results up to 10 apart
    // then collapse into one, while 11 apart both stay.
    const Case cases[] = {
        {{{100, 3}, {104, 3}, {108, 3}}, {}, {104}},         // one run 100..108
        {{{100, 3}, {104, 3}, {116, 3}}, {}, {102, 116}},    // 100..104 and 116
        {{{100, 3}, {110, 3}}, {}, {100}},                   // centres 10 apart: one line
        {{{100, 3}, {111, 3}}, {}, {100, 111}},
        {plateau, {{Axis::rows, 97, 117, 5 - 75.0f / 31}}, {}},     // 15 lines: a band 21 wide
        {edgePlateau, {{Axis::rows, 37, 57, 5 - 75.0f / 31}}, {}},  // from line 40: starts at 37
    };
    for (const Case& c : cases) {
        const auto frames = roll(5, 300, [&](int) {
            std::vector<float> p(900, 0);
            for (const auto& [line, value] : c.lines)
                for (int ch = 0; ch < 3; ++ch) p[size_t(3 * line + ch)] = value;
            return p;
        });
        const Found result = find(frames);
        EXPECT_EQ(result.bands.size(), c.bands.size()) << c.lines.size();
        // The loop stops at the shorter list because the size check above does not end the test,
        // and indexing further would run past the end.
        for (size_t i = 0; i < std::min(result.bands.size(), c.bands.size()); ++i) {
            EXPECT_EQ(result.bands[i].start, c.bands[i].start);
            EXPECT_EQ(result.bands[i].end, c.bands[i].end);
            EXPECT_NEAR(result.bands[i].strength, c.bands[i].strength, 1e-5);
        }
        std::vector<int64_t> thin;
        for (const Thin& t : result.thin) thin.push_back(t.at);
        EXPECT_EQ(thin, c.thin) << c.lines.size();
    }
}

TEST(RollProfiles, AxesUnder91LinesAreSkipped) {
    // Frames 80 high and 200 wide: a row line is never looked for; a column line is found.
    std::vector<Profile> frames;
    // The row line is twice as strong as the column line, so its absence from the result comes
    // from the short axis and not from its strength.
    for (int k = 0; k < 5; ++k) frames.push_back({200, 80, spikes(80, {{40, 6}}), spikes(200, {{120, 3}})});
    const Found result = find(frames);
    ASSERT_EQ(result.thin.size(), 1u);
    EXPECT_EQ(result.thin[0].axis, Axis::cols);
    EXPECT_EQ(result.thin[0].at, 120);
}

TEST(RollProfiles, ManyRecurringThinLinesAreTheScansOwnTexture) {
    // Peaks too weak (or too mixed in sign) for the runs, spaced 11 apart.
    auto texture = [](int weak, int strong) {
        return roll(5, 400, [=](int k) {
            std::vector<float> p(1200, 0);
            int64_t line = 50;
            // The step of 11 is the smallest at which the test above still sees two lines. Strong
            // lines are +6 in three frames and -6 in two, so no four frames agree in direction,
            // yet they are still counted as recurring peaks.
            for (int i = 0; i < weak + strong; ++i, line += 11) {
                const float v = i < weak ? 1.8f : (k < 3 ? 6.0f : -6.0f);
                for (int ch = 0; ch < 3; ++ch) p[size_t(3 * line + ch)] = v;
            }
            return p;
        });
    };
    const Found twelve = find(texture(12, 0));
    // Twelve recurring lines are kept as they are. From thirteen on they count as texture, and
    // only those standing well above the rest are kept.
    EXPECT_EQ(twelve.thin.size(), 12u);
    EXPECT_TRUE(twelve.note.empty());
    const Found thirteen = find(texture(13, 0));
    EXPECT_TRUE(thirteen.thin.empty());
    EXPECT_EQ(thirteen.note, "13 thin rows recur (the scan's own texture); 0 stand above it");
    const Found some = find(texture(14, 3));
    // 14 + 3 = 17 lines are over the limit, but the three strong ones stand out and remain.
    EXPECT_EQ(some.thin.size(), 3u);
    EXPECT_EQ(some.note, "17 thin rows recur (the scan's own texture); 3 stand above it");
    const Found many = find(texture(14, 13));
    // The limit of twelve holds for the outstanding lines as well: thirteen of them are too many,
    // and nothing is kept.
    EXPECT_TRUE(many.thin.empty());
    EXPECT_EQ(many.note, "27 thin rows recur (the scan's own texture); 13 stand above it");
}

namespace {

// A probability plane with `marked(x, y)` at 0.9, else 0.
std::vector<float> plane(int64_t w, int64_t h, const std::function<bool(int64_t, int64_t)>& marked, float level = 0.9f) {
    std::vector<float> p(size_t(w * h), 0);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            if (marked(x, y)) p[size_t(y * w + x)] = level;
    return p;
}

}  // namespace

// The strength of a seed is the number of stretches along the line that have a mark. There are 24
// stretches: 200 positions give 8 each, and the last takes the remainder, 184 to 199. A fully
// marked line therefore scores 24, and the last argument is the lowest score accepted.
TEST(ThinLineSeeds, SizesThresholdAndSegments) {
    auto column100 = [](int64_t x, int64_t) { return x == 100; };
    EXPECT_TRUE(seeds(plane(80, 200, column100), 80, 200, 0.5f, 6).empty());
    std::vector<float> shortPlane = plane(200, 200, column100);
    // One value short of 200 x 200 gives no seeds; unlike thinPeaks and profile, seeds does not
    // throw on a wrong size.
    shortPlane.pop_back();
    EXPECT_TRUE(seeds(shortPlane, 200, 200, 0.5f, 6).empty());
    // Strictly above the threshold.
    EXPECT_TRUE(seeds(plane(200, 200, column100, 0.5f), 200, 200, 0.5f, 6).empty());
    // One marked column counts on the two lines to either side: a flat run of five lines gives
    // seeds at its first and its last line.
    EXPECT_EQ(seeds(plane(200, 200, column100, 0.5001f), 200, 200, 0.5f, 6),
              (std::vector<Thin>{{Axis::cols, 98, 24}, {Axis::cols, 102, 24}}));
    // 100 positions: segments of 4, the last one taking 92..99.
    EXPECT_EQ(seeds(plane(200, 100, [](int64_t x, int64_t y) { return x == 100 && y >= 92; }), 200, 100, 0.5f, 1),
              (std::vector<Thin>{{Axis::cols, 98, 1}, {Axis::cols, 102, 1}}));
    // Near the frame's edge nothing is examined.
    EXPECT_TRUE(seeds(plane(200, 200, [](int64_t x, int64_t) { return x == 30 || x == 170; }), 200, 200, 0.5f, 6).empty());
}

TEST(ThinLineSeeds, RowsNeedTenSegmentsAndWideRunsGiveNone) {
    // A row and a column each marked in 8 of the 24 stretches.
    auto eight = [](int64_t x, int64_t y) { return (y == 100 && (x / 10) % 3 == 1) || (x == 120 && (y / 10) % 3 == 0); };
    const std::vector<Thin> six = seeds(plane(240, 240, eight), 240, 240, 0.5f, 6);
    // Row 100 scores 8 just as column 120 does, but a row needs ten, so both seeds are columns:
    // the two ends of the flat run around 120. Raising the minimum to 12 removes them as well.
    ASSERT_EQ(six.size(), 2u);
    EXPECT_EQ(six[0].axis, Axis::cols);
    EXPECT_EQ(six[0].strength, 8);
    EXPECT_TRUE(seeds(plane(240, 240, eight), 240, 240, 0.5f, 12).empty());
    // 22 marked columns: a run of 26 lines, too wide for a seed.
    EXPECT_TRUE(seeds(plane(240, 240, [](int64_t x, int64_t) { return x >= 100 && x <= 121; }), 240, 240, 0.5f, 6).empty());
    // 21: a run of 25 lines, all alike, seeded every 4 lines.
    EXPECT_EQ(seeds(plane(240, 240, [](int64_t x, int64_t) { return x >= 100 && x <= 120; }), 240, 240, 0.5f, 6).size(), 7u);
}

TEST(ThinLineSeeds, TheStrongestCandidateWithinThreeLinesIsKept) {
    // Stretches marked per column (240 positions, stretches of 10) so that lines 100..103 count
    // 10, 12, 12, 11 and their neighbours fewer than 10.
    const std::vector<std::pair<int64_t, std::vector<int>>> marks = {
        {98, {0, 1, 2, 3, 4, 5}}, {100, {6}}, {101, {7, 8}}, {102, {9}}, {103, {10, 11, 12, 13, 14, 15, 16, 17}}};
    // A single marked pixel is enough for its stretch to count, so one at the start of each listed
    // stretch gives the intended scores.
    const auto p = plane(200, 240, [&](int64_t x, int64_t y) {
        for (const auto& [column, stretches] : marks)
            if (x == column)
                for (int s : stretches)
                    if (y == 10 * s) return true;
        return false;
    });
    EXPECT_EQ(seeds(p, 200, 240, 0.5f, 10), (std::vector<Thin>{{Axis::cols, 101, 12}}));
}
