/*
 * Judges a set of pixels by its second moments: one walk finds the centre, another the
 * covariances, and length, mean thickness and direction follow from these and the pixel count.
 */
#include "QuenbyEngine/Detection/LineBand.h"

#include <algorithm>
#include <cmath>

bool detail::isLineBand(std::span<const PixelIndex> pixels, int64_t width, double minThick) {
    if (pixels.empty() || width < 1) return false;
    const double n = static_cast<double>(pixels.size());
    double mx = 0, my = 0;
    for (PixelIndex p : pixels) {
        mx += static_cast<double>(p % width);
        my += static_cast<double>(p / width);
    }
    mx /= n;
    my /= n;
    // Centred sums: a band far from the origin keeps its precision.
    double sxx = 0, syy = 0, sxy = 0;
    for (PixelIndex p : pixels) {
        const double dx = static_cast<double>(p % width) - mx;
        const double dy = static_cast<double>(p / width) - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    sxx /= n;
    syy /= n;
    sxy /= n;
    const double half = (sxx - syy) / 2;
    // An even band of length L has variance L * L / 12 along its axis: a 300-pixel row gives about
    // 7500, and so a length of 300.
    const double lambda = (sxx + syy) / 2 + std::sqrt(sxy * sxy + half * half);
    const double length = std::sqrt(12 * lambda);
    const double thickness = n / std::max(1.0, length);
    const double theta = std::atan2(2 * sxy, sxx - syy) / 2;
    // A sine of 0.06 allows about 3.4 degrees of tilt from a row or column.
    return length >= 5 * thickness && thickness <= 60 && length >= 150 && thickness >= minThick &&
           std::min(std::fabs(std::sin(theta)), std::fabs(std::cos(theta))) <= 0.06;
}
