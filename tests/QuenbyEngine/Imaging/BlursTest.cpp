#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <numeric>
#include <utility>
#include <vector>

#include "Platform/Base/Failure.h"
#include "QuenbyEngine/Imaging/Imaging.h"

// The clamped Gaussians keep a constant plane, edges included, and spread an impulse away from
// the edges symmetrically with taps summing to one.
TEST(ClampedGaussians, KeepConstantsAndNormaliseTheirTaps) {
    constexpr int64_t w = 31, h = 23;
    for (const double sigma : {0.4, 1.5, 3.0}) {
        const std::vector<double> flat(size_t(w * h), 7.0);
        for (double v : Imaging::gaussianClamped(flat, w, h, sigma)) EXPECT_NEAR(v, 7.0, 1e-12) << sigma;
        const FloatPlane flatF(size_t(w * h), 7.0f);
        for (float v : Imaging::gaussianClampedFloat(flatF, w, h, sigma)) EXPECT_NEAR(v, 7.0f, 1e-5f) << sigma;

        std::vector<double> impulse(size_t(w * h), 0.0);
        impulse[size_t(11 * w + 15)] = 1.0;
        const std::vector<double> spread = Imaging::gaussianClamped(impulse, w, h, sigma);
        EXPECT_NEAR(std::accumulate(spread.begin(), spread.end(), 0.0), 1.0, 1e-12) << sigma;
        EXPECT_DOUBLE_EQ(spread[size_t(11 * w + 14)], spread[size_t(11 * w + 16)]) << sigma;
        EXPECT_DOUBLE_EQ(spread[size_t(10 * w + 15)], spread[size_t(12 * w + 15)]) << sigma;
    }
    EXPECT_TRUE(Imaging::gaussianClampedFloat({}, 0, 0, 2.0).empty());
}

// Skipped cells neither leak into the blur nor dilute it; a cell with no usable cell in reach
// answers 0.
TEST(MaskedGaussian, SkippedCellsAreLeftOut) {
    constexpr int a = 20, b = 12;
    std::vector<float> value(size_t(a * b), 10.0f);
    std::vector<uint8_t> skip(size_t(a * b), 0);
    for (int y = 0; y < b; ++y)
        for (int x = 8; x < 12; ++x) {
            value[size_t(y * a + x)] = 1000.0f;
            skip[size_t(y * a + x)] = 2;
        }
    const std::vector<float> out = Imaging::maskedGaussian(value, skip, a, b, 1.5);
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) EXPECT_NEAR(out[size_t(y * a + x)], 10.0f, 1e-4f) << x << "," << y;

    const std::vector<uint8_t> all(size_t(a * b), 1);
    for (float v : Imaging::maskedGaussian(value, all, a, b, 1.5)) EXPECT_EQ(v, 0.0f);
}

// The box means along a line repeat the end values past the ends, channel by channel.
TEST(BoxMeans, RepeatTheEndsPerChannel) {
    // Three positions of three channels: channel 0 holds 0, 3, 6; channel 1 holds 1, 1, 1.
    const std::vector<float> values = {0, 1, 9, 3, 1, 9, 6, 1, 9};
    std::vector<double> means(values.size(), -1);
    Imaging::boxMeans(values, 3, 3, [&](size_t i, double mean) { means[i] = mean; });
    EXPECT_EQ(means, (std::vector<double>{1, 1, 9, 3, 1, 9, 5, 1, 9}));
    // A window of one (or below) is the values themselves.
    Imaging::boxMeans(values, 3, 1, [&](size_t i, double mean) { means[i] = mean; });
    EXPECT_EQ(means, std::vector<double>(values.begin(), values.end()));
}

namespace {

// The 7-tap blur as written down: along the rows, then along the columns, each sum from 0 adding
// its taps in the order -3 .. +3, indices clamped to the plane.
void plainBlur(std::vector<double>& plane, int64_t w, int64_t h, int64_t channels) {
    std::vector<double> along(plane.size());
    auto at = [&](int64_t x, int64_t y, int64_t c) { return size_t((y * w + x) * channels + c); };
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int64_t c = 0; c < channels; ++c) {
                double sum = 0;
                for (int64_t o = 0; o < 7; ++o)
                    sum += Imaging::kBlurTaps[o] * plane[at(std::clamp<int64_t>(x + o - 3, 0, w - 1), y, c)];
                along[at(x, y, c)] = sum;
            }
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int64_t c = 0; c < channels; ++c) {
                double sum = 0;
                for (int64_t o = 0; o < 7; ++o)
                    sum += Imaging::kBlurTaps[o] * along[at(x, std::clamp<int64_t>(y + o - 3, 0, h - 1), c)];
                plane[at(x, y, c)] = sum;
            }
}

}  // namespace

// The separable blur, once and repeated (there and back through the scratch), gives the plain
// definition's bits: on planes under the taps' reach, narrow and short ones, odd and even counts
// of passes, planes large enough to be split into bands, and a scratch too small to be used.
TEST(SeparableBlur, MatchesThePlainDefinitionBitForBit) {
    struct Case {
        int64_t w, h, channels, passes;
        bool scratch;
    } cases[] = {{1, 1, 3, 2, true},    {2, 5, 1, 2, true},    {6, 9, 3, 3, true},     {37, 11, 3, 6, true},
                 {5, 40, 1, 1, true},   {300, 260, 3, 6, true}, {301, 250, 1, 5, true}, {40, 30, 3, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " x " + std::to_string(c.channels) +
                     ", passes " + std::to_string(c.passes));
        std::vector<double> start(size_t(c.w * c.h * c.channels));
        uint32_t seed = uint32_t(c.w * 7 + c.h);
        for (double& v : start) v = double((seed = seed * 1664525u + 1013904223u) >> 22) / 3.0;
        std::vector<double> want = start, once = start, repeated = start;
        std::vector<double> scratch(c.scratch ? start.size() : start.size() / 2);
        for (int64_t i = 0; i < c.passes; ++i) plainBlur(want, c.w, c.h, c.channels);
        for (int64_t i = 0; i < c.passes; ++i) Imaging::blurSeparable(once, c.w, c.h, c.channels, scratch);
        Imaging::blurSeparableRepeated(repeated, c.w, c.h, c.channels, c.passes, scratch);
        EXPECT_EQ(std::memcmp(once.data(), want.data(), want.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(repeated.data(), want.data(), want.size() * sizeof(double)), 0);
    }
}

// Repeated passes asked for some rows only make those rows with the plain definition's bits: rows
// in the middle, touching either edge, a single row, and all rows; the rows within the passes'
// reach of the wanted ones but outside them are free to differ.
TEST(SeparableBlur, RowsAskedForMatchThePlainDefinition) {
    struct Case {
        int64_t w, h, channels, passes, need0, need1;
    } cases[] = {{300, 260, 3, 6, 40, 200}, {300, 260, 3, 6, 0, 30},   {301, 250, 1, 5, 230, 250},
                 {37, 60, 3, 6, 29, 30},    {301, 250, 1, 1, 100, 140}, {40, 30, 3, 4, 0, 30},
                 {260, 300, 3, 2, 5, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " x " + std::to_string(c.channels) +
                     ", passes " + std::to_string(c.passes) + ", rows " + std::to_string(c.need0) + " .. " +
                     std::to_string(c.need1));
        std::vector<double> start(size_t(c.w * c.h * c.channels));
        uint32_t seed = uint32_t(c.w * 5 + c.h);
        for (double& v : start) v = double((seed = seed * 1664525u + 1013904223u) >> 22) / 3.0;
        std::vector<double> want = start, rows = start, scratch(start.size());
        for (int64_t i = 0; i < c.passes; ++i) plainBlur(want, c.w, c.h, c.channels);
        Imaging::blurSeparableRepeated(rows, c.w, c.h, c.channels, c.passes, scratch, c.need0, c.need1);
        const size_t row = size_t(c.w * c.channels);
        EXPECT_EQ(std::memcmp(rows.data() + c.need0 * row, want.data() + c.need0 * row,
                              size_t(c.need1 - c.need0) * row * sizeof(double)),
                  0);
    }
}

// The seeded-noise Gaussian is its row pass then its column pass, each tap added in order onto 0,
// edges repeated, and the divisor applied last: bit for bit, on planes cut into many bands of
// rows, bands shorter than the kernel's reach and a single row.
TEST(SeparableGaussian, EqualsItsRowAndColumnPasses) {
    struct Case {
        int64_t w, h;
        float sigma, divisor;
    };
    for (const Case& c : {Case{700, 300, 1.2f, 1.0f}, Case{1500, 130, 7.0f, 1.0f}, Case{2100, 130, 30.0f, 2.5f},
                          Case{9, 1, 0.8f, 1.0f}}) {
        std::vector<float> plane(size_t(c.w * c.h));
        uint32_t state = 12345;
        for (float& v : plane) {
            state = state * 1664525u + 1013904223u;
            v = float(state >> 8) / float(1 << 24) - 0.5f;
        }
        // The taps as the blur makes them (sigma at most 16).
        const float sigma = std::min(c.sigma, 16.0f);
        const int64_t r = std::max<int64_t>(1, int64_t(std::ceil(3.0f * sigma)));
        const float d = (sigma + sigma) * sigma;
        std::vector<float> taps(size_t(2 * r + 1));
        float total = 0;
        for (int64_t i = -r; i <= r; ++i) total += taps[size_t(i + r)] = std::exp(-float(i * i) / d);
        for (float& t : taps) t /= total;
        std::vector<float> rows(plane.size()), expected(plane.size());
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x) {
                float sum = 0;
                for (int64_t i = 0; i <= 2 * r; ++i)
                    sum += taps[size_t(i)] * plane[size_t(y * c.w + std::clamp<int64_t>(x + i - r, 0, c.w - 1))];
                rows[size_t(y * c.w + x)] = sum;
            }
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x) {
                float sum = 0;
                for (int64_t i = 0; i <= 2 * r; ++i)
                    sum += taps[size_t(i)] * rows[size_t(std::clamp<int64_t>(y + i - r, 0, c.h - 1) * c.w + x)];
                expected[size_t(y * c.w + x)] = c.divisor == 1.0f ? sum : sum / c.divisor;
            }
        Imaging::blurGaussianF(plane, c.w, c.h, c.sigma, c.divisor);
        EXPECT_EQ(plane, expected) << c.w << " x " << c.h;
    }
}

// The in-place band-pass is the plane less a blurred copy of it, bit for bit: on planes cut into
// many bands (each reading rows its neighbours rewrite), a kernel reaching past a band, a single
// row, and a sigma that does not blur (every value less itself).
TEST(SeparableGaussian, SubtractedInPlaceEqualsTheCopyLessItsBlur) {
    struct Case {
        int64_t w, h;
        float sigma;
    };
    for (const Case& c : {Case{700, 300, 1.65f}, Case{1200, 400, 16.0f}, Case{9, 1, 0.8f}, Case{40, 30, 0.0f}}) {
        std::vector<float> plane(size_t(c.w * c.h));
        uint32_t state = uint32_t(c.w * 31 + c.h);
        for (float& v : plane) {
            state = state * 1664525u + 1013904223u;
            v = float(state >> 8) / float(1 << 22) - 2.0f;
        }
        std::vector<float> expected = plane, blurred = plane;
        Imaging::blurGaussianF(blurred, c.w, c.h, c.sigma);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] -= blurred[i];
        Imaging::subtractGaussianF(plane, c.w, c.h, c.sigma);
        EXPECT_EQ(std::memcmp(plane.data(), expected.data(), plane.size() * sizeof(float)), 0) << c.w << " x " << c.h;
    }
}

// The Gaussian blur in the plane's own room gives the bits of the one that copies, on single
// cells and rows, planes narrower than the kernel, a room longer than the plane and no cells.
TEST(GaussianBlur, InItsOwnRoomGivesTheSameBits) {
    struct Case {
        int64_t w, h;
        double sigma;
        size_t extra;
    } cases[] = {{1, 1, 0.8, 0}, {9, 1, 2.0, 0}, {1, 12, 1.5, 0}, {5, 4, 6.0, 0}, {64, 40, 1.2, 0}, {130, 70, 3.0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", sigma " + std::to_string(c.sigma));
        FloatPlane plane(size_t(c.w * c.h) + c.extra);
        uint32_t seed = uint32_t(c.w * 13 + c.h);
        for (float& v : plane) v = float((seed = seed * 1664525u + 1013904223u) >> 24);
        const FloatPlane copied = Imaging::gaussianBlur(std::span<const float>(plane), c.w, c.h, c.sigma);
        const FloatPlane own = Imaging::gaussianBlur(std::move(plane), c.w, c.h, c.sigma);
        ASSERT_EQ(own.size(), size_t(c.w * c.h));
        ASSERT_EQ(copied.size(), own.size());
        EXPECT_EQ(std::memcmp(own.data(), copied.data(), own.size() * sizeof(float)), 0);
    }
    EXPECT_TRUE(Imaging::gaussianBlur(FloatPlane(), 0, 0, 1.0).empty());
    EXPECT_THROW(Imaging::gaussianBlur(FloatPlane(4, 1.0f), 2, 2, 0.0), Failure);
}
