/*
 * Estimates noise as a scaled median absolute deviation, once over a whole masked buffer and once
 * per cell of a coarse grid that is then spread back over the pixels. meshMAD takes the
 * whole-buffer value first, because it is both the answer when cancelled and the fallback for
 * cells with too few samples. Grid rows are filled in parallel, and the median filter and the
 * interpolation start only after all rows are done, since both read neighbouring cells.
 */
#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace VovaDadudo {

namespace {

// Brings the median absolute deviation of normally distributed values up to their standard
// deviation, so results read as sigma.
constexpr float madScale = 1.4826f;
constexpr size_t fewestSamples = 9;

// The element at index count / 2 of the ascending order; reorders `v`.
float middle(std::vector<float>& v) {
    // `v` must not be empty, or `mid` would be the end iterator. An even count gives the upper
    // central value, not a mean: {1, 2, 3, 4} gives 3.
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Median absolute deviation of `v` (at least one value), reordering it.
float deviation(std::vector<float>& v) {
    // Taken by value before the loop overwrites `v`. For {1, 2, 3, 4, 100} the middle is 3, the
    // distances are 2, 1, 0, 1, 97 and the result is 1, so one outlier barely counts.
    const float m = middle(v);
    for (auto& value : v) value = std::fabs(value - m);
    return middle(v);
}

}  // namespace

float mad(std::span<const float> values, std::span<const uint8_t> mask) {
    PixelCount::require("mad", "mask", mask.size(), int64_t(values.size()));
    std::vector<float> picked;
    for (size_t i = 0; i < values.size(); ++i)
        if (mask[i]) picked.push_back(values[i]);
    // Also keeps an empty selection away from `deviation`, which needs a value.
    if (picked.size() < fewestSamples) return 1.0f;
    return deviation(picked) * madScale;
}

FloatPlane meshMAD(std::span<const float> values, std::span<const uint8_t> mask, int64_t width,
                   int64_t height, int64_t cell, float floor, const ShouldContinue& shouldContinue) {
    const int64_t n = PixelCount::checked("meshMAD", width, height);
    PixelCount::require("meshMAD", "values", values.size(), n);
    PixelCount::require("meshMAD", "mask", mask.size(), n);
    // `first` trims a longer buffer to the picture, since `mad` visits every value it is given.
    const float base = std::max(floor, mad(values.first(size_t(n)), mask));
    auto constant = [&] { return FloatPlane(size_t(n), base); };
    if (shouldContinue && !shouldContinue()) return constant();
    if (n == 0) return {};

    const int64_t c = std::max<int64_t>(cell, 1);
    const int64_t gx = width / c, gy = height / c;
    // At least 2 x 2 cells, however small the picture. Width 100 with cell 32 gives 3 columns,
    // starting at 0, 33 and 66.
    const int64_t cols = std::max<int64_t>(gx, 2), rows = std::max<int64_t>(gy, 2);
    std::vector<float> grid(size_t(rows * cols), base);

    // Grid rows go in chunks of eight, one poll each, asked on this thread.
    for (int64_t start = 0; start < rows; start += 8) {
        if (shouldContinue && !shouldContinue()) return constant();
        const int64_t stop = std::min(rows, start + 8);
        // Each task writes only its own grid row and has its own `samples`, so no lock is needed.
        Dispatch::concurrentPerform(size_t(stop - start), [&](size_t k) {
            const int64_t R = start + int64_t(k);
            const int64_t py0 = R * height / rows, py1 = (R + 1) * height / rows;
            std::vector<float> samples;
            for (int64_t C = 0; C < cols; ++C) {
                const int64_t px0 = C * width / cols, px1 = (C + 1) * width / cols;
                samples.clear();
                for (int64_t y = py0; y < py1; ++y)
                    for (int64_t x = px0; x < px1; ++x) {
                        const int64_t i = y * width + x;
                        if (mask[size_t(i)]) samples.push_back(values[size_t(i)]);
                    }
                // A sparse or empty cell keeps `base`, which the grid was filled with.
                if (samples.size() >= fewestSamples)
                    grid[size_t(R * cols + C)] = std::max(floor, deviation(samples) * madScale);
            }
        });
    }

    // Tests `gx` and `gy`, not the raised `cols` and `rows`. The result goes to a second buffer so
    // that each block reads unfiltered neighbours.
    if (gx >= 3 && gy >= 3) {
        std::vector<float> filtered(grid.size());
        std::vector<float> block;
        for (int64_t R = 0; R < rows; ++R)
            for (int64_t C = 0; C < cols; ++C) {
                block.clear();
                for (int64_t dr = -1; dr <= 1; ++dr)
                    for (int64_t dc = -1; dc <= 1; ++dc) {
                        const int64_t rr = R + dr, cc = C + dc;
                        if (rr >= 0 && rr < rows && cc >= 0 && cc < cols) block.push_back(grid[size_t(rr * cols + cc)]);
                    }
                filtered[size_t(R * cols + C)] = middle(block);
            }
        grid.swap(filtered);
    }

    FloatPlane out(static_cast<size_t>(n));
    const float frows = float(rows), fcols = float(cols);
    Dispatch::forEachBand(int(height), 16, [&](int b0, int b1) {
        for (int64_t y = b0; y < b1; ++y) {
            // The half-cell shift puts cell centres on whole grid indices: with 3 rows over height
            // 96, y = 16 gives 0, y = 32 gives 0.5 and y = 48 gives 1. The clamp holds the outer
            // half cells constant.
            const float fy = std::clamp(frows * float(y) / float(height) - 0.5f, 0.0f, frows - 1.0f);
            const int64_t y0 = int64_t(fy);
            const int64_t y1 = std::min(y0 + 1, rows - 1);
            const float ty = fy - float(y0);
            const float* g0 = grid.data() + y0 * cols;
            const float* g1 = grid.data() + y1 * cols;
            float* row = out.data() + y * width;
            for (int64_t x = 0; x < width; ++x) {
                const float fx = std::clamp(fcols * float(x) / float(width) - 0.5f, 0.0f, fcols - 1.0f);
                const int64_t x0 = int64_t(fx);
                const int64_t x1 = std::min(x0 + 1, cols - 1);
                const float tx = fx - float(x0);
                const float top = g0[x0] + tx * (g0[x1] - g0[x0]);
                const float bottom = g1[x0] + tx * (g1[x1] - g1[x0]);
                row[x] = std::max(floor, top + ty * (bottom - top));
            }
        }
    });
    return out;
}

}  // namespace VovaDadudo
