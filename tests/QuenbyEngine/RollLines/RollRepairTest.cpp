// The roll model on a frame: learning band shapes, removing bands and thin lines, restoring the
// grain of a subtracted band and writing the changes back into the picture.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "QuenbyEngine/RollLines/RollLines.h"
#include "support/LogCapture.h"

using namespace RollLines;

namespace {

// Film of level 120 with grain of `spread` (every channel alike, from `seed`) plus `add(x, y)`.
Frame film(int64_t w, int64_t h, unsigned seed, double spread, const std::function<double(int64_t, int64_t)>& add = {}) {
    Frame f{w, h, std::vector<float>(size_t(3 * w * h))};
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0, spread);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const float value = float(120 + grain(rng) + (add ? add(x, y) : 0.0));
            for (int64_t c = 0; c < 3; ++c) f.v[size_t((y * w + x) * 3 + c)] = value;
        }
    return f;
}

// The frame as 8-bit and 16-bit RGBA pictures.
struct Pictures {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
};
Pictures pictures(const Frame& f) {
    Pictures p{std::vector<uint8_t>(size_t(4 * f.w * f.h), 255), std::vector<uint16_t>(size_t(4 * f.w * f.h), 65535)};
    for (size_t i = 0; i < size_t(f.w * f.h); ++i)
        for (size_t c = 0; c < 3; ++c) {
            const double v = std::clamp(double(f.v[3 * i + c]), 0.0, 255.0);
            p.rgba[4 * i + c] = uint8_t(std::lround(v));
            p.rgba16[4 * i + c] = uint16_t(std::lround(v * 257));
        }
    return p;
}

// The mean over rows first..last of a frame's first channel.
double rowMean(const Frame& f, int64_t first, int64_t last) {
    double sum = 0;
    for (int64_t y = first; y <= last; ++y)
        for (int64_t x = 0; x < f.w; ++x) sum += f.v[size_t((y * f.w + x) * 3)];
    return sum / double((last - first + 1) * f.w);
}

// A band of rows 100..130 that lifts the first half and darkens the second (one sine period
// across it, `wave` stronger or weaker along the frame) and flattens the grain inside it to 0.4.
constexpr int64_t kW = 400, kH = 300, kStart = 100, kEnd = 130;
double bandLift(int64_t x, int64_t row, double wave = 0.3) {
    const double d = double(row - kStart + 1) / double(kEnd - kStart + 2);
    return 12 * std::sin(2 * std::numbers::pi * d) * (1 + wave * std::sin(double(x) / 60));
}
Frame bandedFilm(unsigned seed, int64_t shift = 0, double spread = 4, double wave = 0.3) {
    Frame f = film(kW, kH, seed, spread);
    for (int64_t y = kStart + shift; y <= kEnd + shift; ++y)
        for (int64_t x = 0; x < kW; ++x)
            for (int64_t c = 0; c < 3; ++c) {
                float& v = f.v[size_t((y * kW + x) * 3 + c)];
                v = float(120 + (v - 120) * 0.4 + bandLift(x, y - shift, wave));
            }
    return f;
}
const Band kBand{Axis::rows, kStart, kEnd, 12};

Model bandModel() {
    return model(kW, kH, {kBand}, {}, 6, [](int64_t i) { return std::optional<Frame>(bandedFilm(unsigned(10 + i))); });
}

}  // namespace

TEST(RollModel, ARecurringBandIsRemovedAndItsGrainRestored) {
    const Model m = bandModel();
    ASSERT_EQ(m.shapes.size(), 1u);
    ASSERT_EQ(m.shapes[0].size(), size_t(31 * kW * 3));

    const Frame before = bandedFilm(99);
    Pictures pic = pictures(before);
    const Pictures untouched = pic;
    const Applied applied = apply(m, pic.rgba, pic.rgba16, kW, kH);
    EXPECT_EQ(applied.line(), "rolllines: 0 thin line(s) and 1 band(s) corrected, grain restored in 1");

    const Frame after = makeFrame(pic.rgba, pic.rgba16, kW, kH);
    // The band's two halves, some 10 levels off before, sit at the film's level after.
    EXPECT_GT(rowMean(before, 103, 113) - 120, 6);
    EXPECT_LT(rowMean(before, 118, 128) - 120, -6);
    EXPECT_NEAR(rowMean(after, 103, 113), 120, 1.0);
    EXPECT_NEAR(rowMean(after, 118, 128), 120, 1.0);
    // Its grain, flattened to 0.4 of the film's, matches the lines around it again.
    const float around = 0.5f * (texture(after, Axis::rows, 64, 96) + texture(after, Axis::rows, 134, 166));
    EXPECT_LT(texture(before, Axis::rows, kStart, kEnd), 0.6f * around);
    EXPECT_NEAR(texture(after, Axis::rows, kStart, kEnd), around, 0.15 * around);
    // Only the band's lines were written, and the deep picture moved with the 8-bit one.
    for (int64_t y = 0; y < kH; ++y)
        for (int64_t x = 0; x < kW; ++x)
            for (int64_t c = 0; c < 4; ++c) {
                const size_t i = size_t((y * kW + x) * 4 + c);
                if (y < kStart || y > kEnd || c == 3) {
                    ASSERT_EQ(pic.rgba[i], untouched.rgba[i]) << x << "," << y;
                    ASSERT_EQ(pic.rgba16[i], untouched.rgba16[i]) << x << "," << y;
                } else {
                    ASSERT_NEAR(pic.rgba16[i] / 257.0, pic.rgba[i], 1.0) << x << "," << y;
                }
            }
}

TEST(RollModel, ABandAFewLinesAwayIsFollowed) {
    const Model m = bandModel();
    TestSupport::LogCapture log;
    EXPECT_EQ(aligned(bandedFilm(7), kBand, m.shapes[0]), kBand);
    const Band moved = aligned(bandedFilm(7, 3), kBand, m.shapes[0]);
    EXPECT_EQ(moved, (Band{Axis::rows, kStart + 3, kEnd + 3, 12}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("rolllines: band 100-130 sits +3 px on this frame (agreement ", 0), 0u)
        << log.lines()[0];

    // Subtracting follows the band to where this frame has it.
    Frame shifted = bandedFilm(7, 3);
    EXPECT_EQ(subtractBand(shifted, kBand, m.shapes[0]), moved);
    EXPECT_NEAR(rowMean(shifted, 106, 116), 120, 1.0);
    EXPECT_NEAR(rowMean(shifted, 121, 131), 120, 1.0);

    // A faint shape, or too few lines beside the band, is never moved.
    const std::vector<float> faint(m.shapes[0].size(), 0.1f);
    EXPECT_EQ(aligned(bandedFilm(7, 3), kBand, faint), kBand);
    const Band nearTop{Axis::rows, 5, 35, 1};
    EXPECT_EQ(aligned(bandedFilm(7), nearTop, m.shapes[0]), nearTop);
}

TEST(RollModel, SubtractionFitsTheBandThisFrameShows) {
    // A band the same all along the frame, learned from one clean frame.
    const Model m = model(kW, kH, {kBand}, {}, 1, [](int64_t) { return std::optional<Frame>(bandedFilm(1, 0, 0, 0)); });
    // A frame where the band shows the other way round gets a gain of 0: nothing changes.
    Frame inverted = film(kW, kH, 5, 0, [](int64_t x, int64_t y) {
        return y >= kStart && y <= kEnd ? -bandLift(x, y, 0) : 0.0;
    });
    const std::vector<float> invertedBefore = inverted.v;
    subtractBand(inverted, kBand, m.shapes[0]);
    EXPECT_EQ(inverted.v, invertedBefore);
    // Three times the band, on clean film, goes completely.
    Frame strong = film(kW, kH, 5, 0, [](int64_t x, int64_t y) {
        return y >= kStart && y <= kEnd ? 3 * bandLift(x, y, 0) : 0.0;
    });
    subtractBand(strong, kBand, m.shapes[0]);
    float worst = 0;
    for (float v : strong.v) worst = std::max(worst, std::fabs(v - 120));
    EXPECT_LT(worst, 0.01f);
}

TEST(RollModel, DepartureReferencesAndSmoothing) {
    // Line 0 at 50, the rest at 100: a band of rows 2..4 sees only row 0 before it, a band
    // starting at row 0 sees nothing before it (a reference of zero).
    Frame f = film(40, 20, 1, 0, [](int64_t, int64_t y) { return y == 0 ? -70.0 : -20.0; });
    const std::vector<float> dep = departure(f, {Axis::rows, 2, 4, 0});
    for (int64_t d = 0; d < 3; ++d) {
        const float G = float(d + 1) / 4;
        EXPECT_FLOAT_EQ(dep[size_t((d * 40 + 17) * 3 + 1)], 100 - ((1 - G) * 50 + G * 100)) << d;
    }
    EXPECT_FLOAT_EQ(departure(f, {Axis::rows, 0, 0, 0})[0], 50 - 0.5f * 100);
    // Columns run along y.
    EXPECT_EQ(departure(f, {Axis::cols, 10, 12, 0}).size(), size_t(3 * 20 * 3));

    for (const Band& bad : {Band{Axis::rows, -1, 3, 0}, Band{Axis::rows, 5, 4, 0}, Band{Axis::rows, 10, 20, 0},
                            Band{Axis::cols, 30, 40, 0}})
        EXPECT_THROW(departure(f, bad), Failure) << bad.start << "-" << bad.end;
    EXPECT_THROW(subtractBand(f, {Axis::rows, 5, 8, 0}, std::vector<float>(3 * 40 * 3)), Failure);

    // A window wider than the line still divides by its full width, repeating the end values.
    const std::vector<float> line = {1, 0, 0, 2, 0, 0, 3, 0, 0};
    EXPECT_FLOAT_EQ(boxAlong(line, 3, 9)[0], 16.0f / 9);
    EXPECT_FLOAT_EQ(boxAlong(line, 3, 9)[6], 20.0f / 9);
    EXPECT_EQ(boxAlong(line, 3, 1), line);
}

TEST(RollModel, ShapesAreMediansOfTheDeliveredFrames) {
    // The band's rows lift by 2 k on frame k; frames 2 and 4 are missing: median of 0, 2, 6, 10.
    std::vector<int64_t> asked;
    const Band band{Axis::cols, 50, 52, 3};
    const Model m = model(120, 90, {band}, {{Axis::rows, 45, 2}}, 6, [&](int64_t k) -> std::optional<Frame> {
        asked.push_back(k);
        if (k == 2 || k == 4) return std::nullopt;
        return film(120, 90, 1, 0, [k](int64_t x, int64_t) { return x >= 50 && x <= 52 ? 2.0 * double(k) : 0.0; });
    });
    EXPECT_EQ(asked, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(m.shapes.size(), 1u);
    ASSERT_EQ(m.shapes[0].size(), size_t(3 * 90 * 3));
    for (float v : m.shapes[0]) ASSERT_FLOAT_EQ(v, 4);
    EXPECT_EQ(m.thin, (std::vector<Thin>{{Axis::rows, 45, 2}}));

    // Nothing delivered: zeros of the right size. No bands: the source is never asked.
    const Model none = model(120, 90, {band}, {}, 3, [](int64_t) { return std::optional<Frame>(); });
    EXPECT_EQ(none.shapes, (std::vector<std::vector<float>>{std::vector<float>(3 * 90 * 3, 0)}));
    asked.clear();
    const Model thinOnly = model(120, 90, {}, {{Axis::cols, 60, 1}}, 4, [&](int64_t k) {
        asked.push_back(k);
        return std::optional<Frame>();
    });
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(thinOnly.shapes.empty());

    // A frame of another size, or a band off the frame, is an error.
    EXPECT_THROW(model(120, 90, {band}, {}, 1, [](int64_t) { return std::optional<Frame>(film(90, 120, 1, 0)); }),
                 Failure);
    EXPECT_THROW(model(120, 90, {{Axis::cols, 100, 130, 1}}, {}, 0, {}), Failure);
}

TEST(RollModel, ApplyLeavesPicturesItCannotServeAlone) {
    Model m = bandModel();
    Pictures pic = pictures(bandedFilm(3));
    const Pictures untouched = pic;
    // Another frame size: nothing changes and the counts are zeros.
    Pictures turned = pictures(film(kH, kW, 3, 4));
    const Pictures turnedBefore = turned;
    EXPECT_EQ(apply(m, turned.rgba, turned.rgba16, kH, kW).line(),
              "rolllines: 0 thin line(s) and 0 band(s) corrected, grain restored in 0");
    EXPECT_EQ(turned.rgba, turnedBefore.rgba);
    EXPECT_EQ(turned.rgba16, turnedBefore.rgba16);
    // A shape that does not fit its band is an error, with the pictures untouched.
    Model broken = m;
    broken.shapes[0].pop_back();
    EXPECT_THROW(apply(broken, pic.rgba, pic.rgba16, kW, kH), Failure);
    broken = m;
    broken.bands[0].end = kH;
    EXPECT_THROW(apply(broken, pic.rgba, pic.rgba16, kW, kH), Failure);
    EXPECT_EQ(pic.rgba, untouched.rgba);
    EXPECT_EQ(pic.rgba16, untouched.rgba16);
    // Bands without shapes are not walked; a short 8-bit picture is an error.
    m.shapes.clear();
    EXPECT_EQ(apply(m, pic.rgba, pic.rgba16, kW, kH).bandsFixed, 0);
    EXPECT_EQ(pic.rgba, untouched.rgba);
    std::vector<uint8_t> shortPicture(pic.rgba.begin(), pic.rgba.end() - 1);
    m = bandModel();
    EXPECT_THROW(apply(m, shortPicture, std::nullopt, kW, kH), Failure);
}

TEST(RollModel, WritingBackMovesOnlyChangedSamples) {
    Frame f{4, 1, {100, 100, 100, 200, 200, 200, 10, 10, 10, 50, 50, 50}};
    const std::vector<float> old = f.v;
    std::vector<uint8_t> rgba = {100, 100, 100, 7, 200, 200, 200, 7, 10, 10, 10, 7, 50, 50, 50, 7};
    std::vector<uint16_t> deep = {25700, 25700, 25701, 9, 51400, 51400, 51400, 9, 2570, 2570, 2570, 9,
                                  12850, 12850, 12850, 9};
    f.v[0] = 100.4f;                                       // 8-bit 100, 16-bit 25700 + 0.4 x 257
    f.v[1] = 100.6f;                                       // 101
    f.v[3] = 255.6f;                                       // clamped
    f.v[6] = -0.4f;                                        // 0
    f.v[7] = std::numeric_limits<float>::quiet_NaN();      // not a number: full scale
    writeBack(old, f, rgba, deep);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{100, 101, 100, 7, 255, 200, 200, 7, 0, 255, 10, 7, 50, 50, 50, 7}));
    EXPECT_EQ(deep[0], 25803);
    EXPECT_EQ(deep[1], 25854);
    EXPECT_EQ(deep[2], 25701);  // untouched, its low bits kept
    EXPECT_EQ(deep[4], 65535);
    EXPECT_EQ(deep[8], 0);
    EXPECT_EQ(deep[9], 65535);
    EXPECT_EQ(deep[3], 9);
    // A 16-bit picture too short to have made the frame is left alone.
    std::vector<uint16_t> shortDeep(15, 1);
    writeBack(old, f, rgba, shortDeep);
    EXPECT_EQ(shortDeep, std::vector<uint16_t>(15, 1));
    EXPECT_THROW(writeBack(std::vector<float>(11), f, rgba, std::nullopt), Failure);
}

namespace {

// A dark line down the columns near x = 150 that drifts 3 columns across the frame, with a
// Gaussian cross-section of 1.2 px, 15 levels deep times `along(y)`, on film of grain `spread`.
constexpr int64_t kLW = 300, kLH = 1600;
double lineCentre(int64_t y) { return 150 + 3.0 * double(y) / double(kLH); }
Frame linedFilm(unsigned seed, const std::function<double(int64_t)>& along = {}, double spread = 2) {
    return film(kLW, kLH, seed, spread, [along](int64_t x, int64_t y) {
        const double d = double(x) - lineCentre(y);
        return -15 * std::exp(-d * d / (2 * 1.2 * 1.2)) * (along ? along(y) : 1.0);
    });
}
// Deep along the first half of the frame only: the profile sees it, but not along the frame.
double firstHalf(int64_t y) { return y < kLH / 2 ? 1 : 0.02; }

}  // namespace

TEST(RollThinLines, AThinLineIsFollowedAndRemoved) {
    Frame f = linedFilm(21);
    const Frame before = f;
    TestSupport::LogCapture log;
    const std::optional<FixedLine> fixed = fixThin(f, {Axis::cols, 147, 2}, 18, 1.05f);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->axis, Axis::cols);
    ASSERT_EQ(fixed->track.size(), size_t(kLH));
    ASSERT_EQ(fixed->done.size(), size_t(kLH));
    EXPECT_GE(fixed->half, 3);
    EXPECT_LE(fixed->half, 10);
    int64_t gone = 0;
    for (int64_t y = 0; y < kLH; ++y) {
        // Tracked in pieces of 160 positions, the ends smoothed with their neighbour.
        ASSERT_NEAR(double(fixed->track[size_t(y)]), lineCentre(y), 2) << y;
        gone += fixed->done[size_t(y)];
    }
    EXPECT_GT(gone, kLH * 9 / 10);
    // The line's columns sit at the film's level, off it by no more than the grain; columns
    // outside the strip are untouched.
    double offBefore = 0, offAfter = 0;
    for (int64_t y = 0; y < kLH; ++y) {
        const size_t at = size_t((y * kLW + std::lround(lineCentre(y))) * 3);
        offBefore += std::fabs(before.v[at] - 120) / kLH;
        offAfter += std::fabs(f.v[at] - 120) / kLH;
        for (int64_t c = 0; c < 3; ++c) {
            ASSERT_EQ(f.v[size_t((y * kLW + 130) * 3 + c)], before.v[size_t((y * kLW + 130) * 3 + c)]);
            ASSERT_EQ(f.v[size_t((y * kLW + 170) * 3 + c)], before.v[size_t((y * kLW + 170) * 3 + c)]);
        }
    }
    EXPECT_GT(offBefore, 10);
    EXPECT_LT(offAfter, 3);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("rolllines: thin ~147 at 15", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find(" shaped along "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("/1600, mean gain "), std::string::npos) << lines[1];
}

TEST(RollThinLines, LinesThatAreNotThereAreLeftAlone) {
    struct Case {
        const char* what;
        Frame frame;
        Thin thin;
        int64_t radius;
        float minStrength;
        const char* log;  // the start of the one log line, or nothing
    };
    const Case cases[] = {
        {"window under the margin", linedFilm(1), {Axis::cols, 10, 1}, 18, 1.05f, nullptr},
        {"negative radius", linedFilm(1), {Axis::cols, 150, 1}, -1, 1.05f, nullptr},
        {"far off the frame", linedFilm(1), {Axis::cols, std::numeric_limits<int64_t>::max(), 1}, 18, 1.05f, nullptr},
        {"far below the frame", linedFilm(1), {Axis::cols, std::numeric_limits<int64_t>::min(), 1},
         std::numeric_limits<int64_t>::max(), 1.05f, nullptr},
        {"too weak", linedFilm(1), {Axis::cols, 150, 1}, 18, 50, "rolllines: thin ~150 not found on this frame (best "},
        {"clean film", film(kLW, kLH, 4, 2), {Axis::cols, 150, 1}, 18, 3, "rolllines: thin ~150 not found"},
        {"only along half the frame", linedFilm(1, firstHalf, 0.3), {Axis::cols, 150, 1}, 18, 1.05f,
         "rolllines: thin ~150 at 15"},
    };
    for (const Case& c : cases) {
        TestSupport::LogCapture log;
        Frame f = c.frame;
        EXPECT_FALSE(fixThin(f, c.thin, c.radius, c.minStrength)) << c.what;
        EXPECT_EQ(f.v, c.frame.v) << c.what;
        const auto lines = log.lines();
        if (!c.log) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines[0].rfind(c.log, 0), 0u) << c.what << ": " << lines[0];
    }
    // The half-frame line says why it stayed.
    TestSupport::LogCapture log;
    Frame half = linedFilm(1, firstHalf, 0.3);
    fixThin(half, {Axis::cols, 150, 1}, 18, 1.05f);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(" is not a line along the frame ("), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("); left alone"), std::string::npos) << log.lines()[0];
}

TEST(RollThinLines, FixAndApplyWriteTheRepairBack) {
    const Frame f = linedFilm(31);
    Pictures pic = pictures(f);
    const Pictures untouched = pic;
    EXPECT_TRUE(fix({}, pic.rgba, pic.rgba16, kLW, kLH, 18).empty());
    EXPECT_EQ(pic.rgba, untouched.rgba);

    const std::vector<FixedLine> fixed =
        fix({{Axis::cols, 152, 1}, {Axis::rows, 200, 1}}, pic.rgba, pic.rgba16, kLW, kLH, 18);
    ASSERT_GE(fixed.size(), 1u);
    EXPECT_LE(fixed.size(), 2u);  // the first pass leaves little for the stricter second
    EXPECT_EQ(fixed[0].axis, Axis::cols);
    double mean = 0;
    for (int64_t y = 0; y < kLH; ++y) mean += pic.rgba[size_t((y * kLW + std::lround(lineCentre(y))) * 4 + 1)];
    EXPECT_NEAR(mean / kLH, 120, 1.5);
    for (int64_t y = 0; y < kLH; ++y) ASSERT_EQ(pic.rgba[size_t((y * kLW + 20) * 4)], untouched.rgba[size_t((y * kLW + 20) * 4)]);

    // `apply` with thin lines only counts them and subtracts no band.
    Pictures again = pictures(f);
    const Model m = model(kLW, kLH, {}, {{Axis::cols, 152, 1}}, 0, {});
    EXPECT_EQ(apply(m, again.rgba, again.rgba16, kLW, kLH).line(),
              "rolllines: 1 thin line(s) and 0 band(s) corrected, grain restored in 0");
}

TEST(RollGrain, RegrainRefusesWhatItCannotMatch) {
    // A smooth band of rows 100..110 in grainy film.
    auto smoothBand = [](int64_t start, int64_t end, int64_t h = 300) {
        Frame f = film(200, h, 8, 4);
        for (int64_t y = start; y <= end; ++y)
            for (int64_t i = 0; i < 200 * 3; ++i) f.v[size_t(y * 200 * 3 + i)] = 120;
        return f;
    };
    {
        Frame f = smoothBand(100, 110);
        const float around = 0.5f * (texture(f, Axis::rows, 64, 96) + texture(f, Axis::rows, 114, 146));
        EXPECT_TRUE(regrain(f, {Axis::rows, 100, 110, 1}));
        EXPECT_NEAR(texture(f, Axis::rows, 100, 110), around, 0.1 * around);
    }
    // The band needs bw + 8 lines before it and after it.
    struct Case {
        int64_t start, end, height;
        bool grain;
    };
    for (const Case& c : {Case{19, 29, 300, true}, Case{18, 28, 300, false}, Case{100, 110, 130, true},
                          Case{100, 110, 129, false}}) {
        Frame f = smoothBand(c.start, c.end, c.height);
        const std::vector<float> before = f.v;
        EXPECT_EQ(regrain(f, {Axis::rows, c.start, c.end, 1}), c.grain) << c.start << " " << c.height;
        if (!c.grain) {
            EXPECT_EQ(f.v, before);
        }
    }
    // Flat surroundings, a band as grainy as its surroundings, a band of one or two lines (its
    // fade leaves no room for grain), and a band off the frame: nothing changes.
    Frame flat = film(200, 300, 1, 0);
    const Frame grainy = film(200, 300, 2, 4);
    for (auto [frame, band] : {std::pair{flat, Band{Axis::rows, 100, 110, 1}}, std::pair{grainy, Band{Axis::cols, 60, 80, 1}},
                               std::pair{smoothBand(100, 100), Band{Axis::rows, 100, 100, 1}},
                               std::pair{smoothBand(100, 101), Band{Axis::rows, 100, 101, 1}},
                               std::pair{flat, Band{Axis::rows, 310, 320, 1}}, std::pair{flat, Band{Axis::rows, 50, 40, 1}}}) {
        const std::vector<float> before = frame.v;
        EXPECT_FALSE(regrain(frame, band)) << band.start << "-" << band.end;
        EXPECT_EQ(frame.v, before) << band.start << "-" << band.end;
    }
    // Texture of lines outside 2..N - 3, or of lines under 5 positions, is 0.
    EXPECT_EQ(texture(grainy, Axis::rows, 298, 400), 0);
    EXPECT_EQ(texture(grainy, Axis::rows, -10, 1), 0);
    EXPECT_GT(texture(grainy, Axis::rows, 0, 2), 3);
    EXPECT_EQ(texture(film(4, 300, 1, 4), Axis::rows, 0, 299), 0);
}
