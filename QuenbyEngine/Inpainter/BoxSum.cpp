// Box sums with the window's coordinates clamped into the plane, so border values count again.

#include <algorithm>

#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

// Computes for every pixel the sum over a square window of 2 * radius + 1 values a side, in two
// running-sum passes. Row sums go into `across`, then a single row of column totals slides down
// over them into `out`. A negative radius counts as 0, which returns the plane's own values.
std::vector<double> boxSum(std::span<const double> plane, int width, int height, int radius) {
    const size_t n = size_t(width) * size_t(height);
    std::vector<double> across(n), out(n);
    if (width < 1 || height < 1) return out;
    const int r = std::max(0, radius);
    for (int y = 0; y < height; ++y) {
        const double* row = plane.data() + size_t(y) * width;
        double* dst = across.data() + size_t(y) * width;
        double sum = 0;
        for (int j = -r; j <= r; ++j) sum += row[std::clamp(j, 0, width - 1)];
        for (int x = 0; x < width; ++x) {
            dst[x] = sum;
            // With radius 1 and a width of 3 or more, x = 0 holds row[0] twice plus row[1]; this
            // step adds row[2] and drops one row[0], leaving the window of x = 1.
            sum += row[std::min(x + r + 1, width - 1)] - row[std::max(x - r, 0)];
        }
    }
    std::vector<double> column(size_t(width), 0.0);
    for (int j = -r; j <= r; ++j) {
        const double* row = across.data() + size_t(std::clamp(j, 0, height - 1)) * width;
        for (int x = 0; x < width; ++x) column[size_t(x)] += row[x];
    }
    for (int y = 0; y < height; ++y) {
        std::copy(column.begin(), column.end(), out.begin() + ptrdiff_t(size_t(y) * width));
        const double* entering = across.data() + size_t(std::min(y + r + 1, height - 1)) * width;
        const double* leaving = across.data() + size_t(std::max(y - r, 0)) * width;
        for (int x = 0; x < width; ++x) column[size_t(x)] += entering[x] - leaving[x];
    }
    return out;
}

}  // namespace Inpainter
