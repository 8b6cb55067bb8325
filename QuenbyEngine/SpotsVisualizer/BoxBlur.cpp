/*
 * Blurs a float plane with a box window by running sums: after the first sample of a line, the
 * cost per pixel does not depend on the radius. Each pass goes along the rows into a scratch plane
 * and then down the columns back into the plane, so the two steps must run in that order and the
 * result ends where the input was. Samples beyond the border repeat the edge sample. `boxBlur`
 * checks its input and works on a copy, while `blurInPlace` overwrites the plane and reuses a
 * scratch its caller owns.
 */
#include <algorithm>
#include <cstring>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/SpotsVisualizer/SpotChecks.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"

namespace {

// Running sums are kept in doubles: a constant plane then blurs back to exactly itself, and a
// long row does not drift.

// The window sum at position 0: positions -r..r clamped to 0..count-1, in O(min(r, count)).
template <typename At>
double firstSum(At at, int64_t count, int64_t r) {
    // Position 0 and the r clamped positions to its left all read sample 0, hence r + 1 copies.
    // With samples 1, 2, 3 and r = 4 the sum is 1 * 5, then 2 + 3, then 3 * 2 for the two
    // positions past the end: 16 over 9 positions.
    double sum = double(at(0)) * double(r + 1);
    const int64_t inside = std::min(r, count - 1);
    for (int64_t k = 1; k <= inside; ++k) sum += at(k);
    if (r > count - 1) sum += double(at(count - 1)) * double(r - (count - 1));
    return sum;
}

void horizontal(const float* src, float* dst, int64_t w, int64_t h, int64_t r) {
    const double factor = 1.0 / double(2 * r + 1);
    // Four rows at a time: their running sums are independent chains the core can overlap.
    constexpr int64_t group = 4;
    Dispatch::forEachBand(int(h), 16, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; y += group) {
            const int64_t rows = std::min<int64_t>(group, y1 - y);
            double sums[group] = {0, 0, 0, 0};
            const float* in[group];
            float* out[group];
            for (int64_t k = 0; k < group; ++k) {
                // The repeated row lies in this same band, so no other band writes it, and each
                // repeat stores the same values again.
                const int64_t row = y + std::min(k, rows - 1);  // short groups repeat their last row
                in[k] = src + row * w;
                out[k] = dst + row * w;
                sums[k] = firstSum([&](int64_t i) { return in[k][i]; }, w, r);
                out[k][0] = float(sums[k] * factor);
            }
            for (int64_t x = 1; x < w; ++x) {
                // Moving the window to x adds the sample at x + r and drops the one at x - r - 1.
                // Both are clamped, so near a border the edge sample stands in and the sum still
                // covers 2r + 1 positions.
                const int64_t enter = std::min(x + r, w - 1), leave = std::max<int64_t>(x - r - 1, 0);
                for (int64_t k = 0; k < group; ++k) {
                    sums[k] += double(in[k][enter]) - double(in[k][leave]);
                    out[k][x] = float(sums[k] * factor);
                }
            }
        }
    });
}

// sums[x] += enter[x] - leave[x]; out[x] = sums[x] * factor, two lanes at a time (the build's
// -O2 does not vectorise it); each lane does exactly the scalar arithmetic.
void stepColumns(double* __restrict sums, const float* __restrict enter, const float* __restrict leave,
                 float* __restrict out, int64_t count, double factor) {
    typedef double Lanes __attribute__((vector_size(16)));
    int64_t x = 0;
    for (; x + 2 <= count; x += 2) {
        Lanes s;
        // memcpy loads the pair without asking for 16-byte alignment of `sums + x`.
        std::memcpy(&s, sums + x, sizeof s);
        const Lanes in = {double(enter[x]), double(enter[x + 1])};
        const Lanes out2 = {double(leave[x]), double(leave[x + 1])};
        // `out2` holds the two samples that leave the window, not the output.
        s += in - out2;
        std::memcpy(sums + x, &s, sizeof s);
        const Lanes scaled = s * factor;
        out[x] = float(scaled[0]);
        out[x + 1] = float(scaled[1]);
    }
    for (; x < count; ++x) {
        sums[x] += double(enter[x]) - double(leave[x]);
        out[x] = float(sums[x] * factor);
    }
}

void vertical(const float* src, float* dst, int64_t w, int64_t h, int64_t r) {
    const double factor = 1.0 / double(2 * r + 1);
    // Each strip has its own sums and writes columns no other strip touches. A width of 600 gives
    // 3 strips, the last one 88 wide.
    constexpr int64_t stripColumns = 256;
    const int64_t strips = (w + stripColumns - 1) / stripColumns;
    Dispatch::concurrentPerform(size_t(strips), [&](size_t strip) {
        const int64_t x0 = int64_t(strip) * stripColumns, x1 = std::min(w, x0 + stripColumns);
        std::vector<double> sums(size_t(x1 - x0));
        for (int64_t x = x0; x < x1; ++x) {
            sums[size_t(x - x0)] = firstSum([&](int64_t k) { return src[k * w + x]; }, h, r);
            dst[x] = float(sums[size_t(x - x0)] * factor);
        }
        for (int64_t y = 1; y < h; ++y) {
            const float* enter = src + std::min(y + r, h - 1) * w + x0;
            const float* leave = src + std::max<int64_t>(y - r - 1, 0) * w + x0;
            stepColumns(sums.data(), enter, leave, dst + y * w + x0, x1 - x0, factor);
        }
    });
}

}  // namespace

namespace SpotChecks {

// `kernel` is a radius: 2 gives a window of 5 samples. Its range is checked before the early
// return, so a bad radius throws even for an empty plane or no passes. `w * h` is not checked
// here; the caller must have done so.
void blurInPlace(FloatPlane& plane, int64_t w, int64_t h, int64_t kernel, int passes, FloatPlane& scratch) {
    if (kernel < 0 || kernel > (int64_t(1) << 30)) throw Failure("boxBlur: radius " + std::to_string(kernel) + " out of range");
    const int64_t n = w * h;
    if (n == 0 || passes <= 0) return;
    scratch.resize(size_t(n));
    for (int pass = 0; pass < passes; ++pass) {
        horizontal(plane.data(), scratch.data(), w, h, kernel);
        vertical(scratch.data(), plane.data(), w, h, kernel);
    }
}

}  // namespace SpotChecks

namespace SpotsVisualizer {

FloatPlane boxBlur(std::span<const float> plane, int64_t w, int64_t h, int64_t kernel, int passes) {
    const int64_t n = PixelCount::checked("boxBlur", w, h);
    PixelCount::require("boxBlur", "plane", plane.size(), n);
    FloatPlane out(plane.begin(), plane.begin() + n);
    FloatPlane scratch;
    SpotChecks::blurInPlace(out, w, h, kernel, passes, scratch);
    return out;
}

}  // namespace SpotsVisualizer
