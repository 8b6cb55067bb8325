// Seeded noise: the generator's exact sequence, the bounded draw, the Gaussian samples and the
// correlated field built from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

using Inpainter::SeededRNG;

TEST(SeededNoise, RawDrawsAreSplitMix64) {
    SeededRNG a(0), b(0);
    const uint64_t expected[] = {0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full};
    for (uint64_t value : expected) {
        EXPECT_EQ(a.next(), value);
        b.next();
    }
    EXPECT_EQ(a.state, 3 * 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(a.state, b.state);
}

TEST(SeededNoise, BoundedDrawsFollowTheMultiplyHighRule) {
    SeededRNG grain(0x51DEB00B1E550FF5ull);
    for (uint32_t value : {13535725u, 10303091u, 14761292u, 5727838u, 10781551u, 3777348u})
        EXPECT_EQ(grain.next(16777217u), value);
    // A bound near 2^32 rejects often: six draws here take seven raw draws.
    SeededRNG wide(5);
    for (uint32_t value : {1916462543u, 1729578310u, 192432631u, 2554949510u, 1992250043u, 325749479u})
        EXPECT_EQ(wide.next(3000000000u), value);
    SeededRNG count(5);
    for (int i = 0; i < 7; ++i) count.next();
    EXPECT_EQ(wide.state, count.state);
    SeededRNG small(12345);
    for (uint32_t value : {6u, 9u, 5u, 3u, 5u, 8u, 0u, 4u}) EXPECT_EQ(small.next(10u), value);
    SeededRNG any(99);
    for (int i = 0; i < 100000; ++i) ASSERT_LE(any.next(16777217u), 16777216u);
    EXPECT_EQ(any.next(0u), 0u);
}

TEST(SeededNoise, GaussianSamplesAreReproducible) {
    SeededRNG a(0x51DEB00B1E550FF5ull);
    for (float value : {-0.493935138f, -0.27488628f, 0.146251798f, -0.63807869f})
        EXPECT_FLOAT_EQ(Inpainter::gaussian(a), value);
    SeededRNG b(7);
    for (float value : {1.39202297f, -0.652391255f, 0.377280563f, 0.131066948f})
        EXPECT_FLOAT_EQ(Inpainter::gaussian(b), value);
    // Two bounded draws per sample.
    SeededRNG c(7), d(7);
    Inpainter::gaussian(c);
    d.next(16777217u);
    d.next(16777217u);
    EXPECT_EQ(c.state, d.state);
    // This seed's first draw is 2^24, so u1 = 1 and the sample is 0 whatever u2 is.
    SeededRNG top(0x0F319A73B934D5FAull);
    EXPECT_EQ(SeededRNG(0x0F319A73B934D5FAull).next(16777217u), 16777216u);
    EXPECT_EQ(Inpainter::gaussian(top), 0.0f);
}

TEST(SeededNoise, ListsOfSamplesAreTheSamplesInOrder) {
    // Lengths about the one where the samples go in chunks, and chunks with a partial last one; a
    // few hundred of the bounded draws among them are rejected and drawn again.
    for (size_t length : {size_t(0), size_t(5), size_t(32767), size_t(32768), size_t(3 * 16384 + 17), size_t(200000)})
        for (float turn : {6.283185f, 6.2831855f}) {
            SeededRNG one(0x5c0ffee0d15ea5e0ull + length), many(0x5c0ffee0d15ea5e0ull + length);
            std::vector<float> expected(length), got(length);
            for (float& v : expected) v = Inpainter::gaussian(one, turn);
            Inpainter::gaussians(got, many, turn);
            EXPECT_EQ(got, expected) << length;
            EXPECT_EQ(many.state, one.state) << length;
        }
}

TEST(SeededNoise, CorrelatedNoiseHasUnitVarianceAndTheKernelsReach) {
    // Away from the borders the field has unit variance and its lag-1 correlation is that of a
    // Gaussian blur: exp(-1 / (4 sigma^2)).
    SeededRNG rng(42);
    const int64_t side = 256;
    const FloatPlane field = Inpainter::correlatedNoise(side, side, 1.0f, rng);
    double squares = 0, lag = 0;
    int64_t n = 0;
    for (int64_t y = 8; y < side - 8; ++y)
        for (int64_t x = 8; x < side - 8; ++x) {
            const float v = field[size_t(y * side + x)];
            squares += double(v) * v;
            lag += double(v) * field[size_t(y * side + x + 1)];
            ++n;
        }
    EXPECT_NEAR(squares / double(n), 1.0, 0.05);
    EXPECT_NEAR(lag / squares, std::exp(-0.25), 0.03);

    // A unit impulse shows the radius (max(1, ceil 3 sigma)) and the normalised taps.
    for (const auto& [sigma, radius] : std::vector<std::pair<float, int64_t>>{{1.0f, 3}, {1.5f, 5}}) {
        FloatPlane impulse(21 * 21, 0.0f);
        impulse[10 * 21 + 10] = 1;
        Imaging::blurGaussianF(impulse, 21, 21, sigma);
        double sum = 0;
        for (float v : impulse) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-5) << sigma;
        EXPECT_GT(impulse[10 * 21 + 10 + radius], 0.0f) << sigma;
        EXPECT_EQ(impulse[10 * 21 + 10 + radius + 1], 0.0f) << sigma;
    }
}

TEST(SeededNoise, TinySigmasRowsAndBadSigmas) {
    // sigma 0.05: the side taps underflow, so the field is the white samples themselves.
    SeededRNG a(3), b(3);
    const FloatPlane field = Inpainter::correlatedNoise(6, 5, 0.05f, a);
    for (float v : field) EXPECT_EQ(v, Inpainter::gaussian(b));

    // One row: the vertical pass sees the same row everywhere and changes nothing, so the
    // field is the row's horizontal blur divided by the taps' squared sum.
    SeededRNG c(11), d(11);
    const FloatPlane row = Inpainter::correlatedNoise(40, 1, 1.0f, c);
    FloatPlane white(40);
    for (float& v : white) v = Inpainter::gaussian(d);
    FloatPlane square(40 * 40);
    for (int64_t y = 0; y < 40; ++y) std::copy(white.begin(), white.end(), square.begin() + y * 40);
    Imaging::blurGaussianF(square, 40, 40, 1.0f);
    const float taps[] = {std::exp(-9 / 2.0f), std::exp(-4 / 2.0f), std::exp(-1 / 2.0f), 1.0f};
    float total = 0, squares = 0;
    for (int i = 0; i < 7; ++i) total += taps[i < 4 ? i : 6 - i];
    for (int i = 0; i < 7; ++i) squares += (taps[i < 4 ? i : 6 - i] / total) * (taps[i < 4 ? i : 6 - i] / total);
    for (int64_t x = 0; x < 40; ++x) EXPECT_NEAR(row[size_t(x)], square[size_t(20 * 40 + x)] / squares, 1e-5) << x;

    // A column blurred in the eight-wide lanes gives the bits the same column gives one place to
    // the right, in the scalar tail: the plane with its first column repeated once more.
    for (float sigma : {0.8f, 2.5f}) {
        const int64_t w = 9, h = 6;
        FloatPlane plane(size_t(w * h)), shifted(size_t((w + 1) * h));
        SeededRNG e(7);
        for (float& v : plane) v = Inpainter::gaussian(e);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x <= w; ++x) shifted[size_t(y * (w + 1) + x)] = plane[size_t(y * w + std::max<int64_t>(x - 1, 0))];
        Imaging::blurGaussianF(plane, w, h, sigma);
        Imaging::blurGaussianF(shifted, w + 1, h, sigma);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                ASSERT_EQ(plane[size_t(y * w + x)], shifted[size_t(y * (w + 1) + x + 1)]) << sigma << " " << x << "," << y;
    }

    // Sigmas that are not positive finite numbers leave the samples unblurred.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        SeededRNG e(5), f(5);
        const FloatPlane plain = Inpainter::correlatedNoise(4, 4, bad, e);
        for (float v : plain) EXPECT_EQ(v, Inpainter::gaussian(f));
        FloatPlane plane(16, 2.0f);
        plane[5] = 9;
        const FloatPlane before = plane;
        Imaging::blurGaussianF(plane, 4, 4, bad);
        EXPECT_EQ(plane, before);
    }
    SeededRNG g(1);
    EXPECT_TRUE(Inpainter::correlatedNoise(0, 7, 1.0f, g).empty());
    EXPECT_EQ(g.state, 1u);
    // A very large sigma is capped, not an endless kernel.
    EXPECT_EQ(Inpainter::correlatedNoise(3, 3, 1e30f, g).size(), 9u);
}

// A plane of several bands of rows (each band's rows made side by side) is blurred to the bits
// one thread gives, with and without the correlated field's divisor, the widest kernel included;
// across a band's edge its rows are those of a crop blurred as one band, wherever the crop's
// own edges are out of the kernel's reach.
TEST(SeededNoise, BandsOfABlurGiveTheOneThreadBits) {
    const int64_t w = 700, h = 500;
    FloatPlane plane(size_t(w * h));
    SeededRNG e(3);
    for (float& v : plane) v = Inpainter::gaussian(e);
    for (const float sigma : {0.8f, 2.5f, 16.0f}) {
        const auto blurred = [&](size_t threads) {
            Dispatch::ParallelismLimit limit(threads);
            FloatPlane out = plane;
            Imaging::blurGaussianF(out, w, h, sigma);
            SeededRNG f(11);
            const FloatPlane field = Inpainter::correlatedNoise(w, h, sigma, f);
            out.insert(out.end(), field.begin(), field.end());
            return out;
        };
        const FloatPlane serial = blurred(1);
        EXPECT_EQ(blurred(8), serial) << sigma;
        const int64_t r = int64_t(std::ceil(3.0f * sigma)), y0 = 60, y1 = 130;  // bands of 94 rows
        if (y1 - y0 <= 2 * r) continue;
        FloatPlane crop(plane.begin() + y0 * w, plane.begin() + y1 * w);
        Imaging::blurGaussianF(crop, w, y1 - y0, sigma);
        for (int64_t y = y0 + r; y < y1 - r; ++y)
            for (int64_t x = 0; x < w; ++x)
                ASSERT_EQ(crop[size_t((y - y0) * w + x)], serial[size_t(y * w + x)]) << sigma << " " << x << "," << y;
    }
}
