// The border test of the rebate model: does the ground beyond an edge line run out to the scan's
// edge as rebate?

#include <cmath>
#include <limits>

#include "QuenbyEngine/LiveHeal/LiveHeal.h"

namespace LiveHeal {

// Measures the distance from the ray's start to the scan's edge, refuses it if too long, then
// samples the way there and asks for 90% rebate. The why text is filled for either verdict.
RayVerdict rayToBorderIsSide(std::span<const uint8_t> rgba, int64_t w, int64_t h, const Ray& ray, float side,
                             float bar, const std::function<bool(int64_t, int64_t)>& skip) {
    double x = ray.x;
    double y = ray.y;
    double dx = ray.dx;
    double dy = ray.dy;
    const double len2 = dx * dx + dy * dy;
    // Written as a negation so that a NaN length is refused as well.
    if (!(len2 > 0)) return {false, "no direction"};
    if (!std::isfinite(len2) || !std::isfinite(x) || !std::isfinite(y)) return {false, "outside the scan"};
    // Dividing the buffer size, rather than multiplying w by h, cannot overflow.
    if (w <= 0 || h <= 0 || rgba.size() / 4 / size_t(w) < size_t(h)) return {false, "outside the scan"};
    const double len = std::sqrt(len2), ux = dx / len, uy = dy / len;
    double d = std::numeric_limits<double>::infinity();
    // The nearest edge the ray heads for sets d: x = 30 with ux = -1 gives 30. A component within
    // 1e-6 of zero is left out, as it would hardly ever reach its edge.
    if (ux > 1e-6) d = std::min(d, (double(w) - 1 - x) / ux);
    if (ux < -1e-6) d = std::min(d, -x / ux);
    if (uy > 1e-6) d = std::min(d, (double(h) - 1 - y) / uy);
    if (uy < -1e-6) d = std::min(d, -y / uy);
    // A start already past the edge it heads for gives a negative distance.
    if (!std::isfinite(d) || d < 0) return {false, "outside the scan"};
    // The limit is a fifth of the scan's size along the ray's main axis; an exact diagonal uses
    // the height.
    const double limit = std::abs(ux) > std::abs(uy) ? 0.2 * double(w) : 0.2 * double(h);
    if (d > limit)
        return {false, std::to_string(int64_t(std::min(d, 1e15))) + " px to the scan's edge (limit " + std::to_string(int64_t(limit)) +
                           ")"};
    if (d < 3) return {true, "at the scan's edge"};
    int64_t counted = 0, rebate = 0;
    for (double t = 3; t <= d; t += 2) {
        const int64_t px = int64_t(std::round(x + ux * t)), py = int64_t(std::round(y + uy * t));
        // The 3x3 mean below needs a neighbour on each side.
        if (px < 1 || py < 1 || px >= w - 1 || py >= h - 1) continue;
        if (skip && skip(px, py)) continue;
        float sum = 0;
        for (int64_t yy = py - 1; yy <= py + 1; ++yy)
            for (int64_t xx = px - 1; xx <= px + 1; ++xx) {
                const uint8_t* p = rgba.data() + 4 * (yy * w + xx);
                sum += (float(p[0]) + float(p[1]) + float(p[2])) / 3.0f;
            }
        ++counted;
        if (std::abs(sum / 9.0f - side) <= bar) ++rebate;
    }
    // With each sample skipped or on the margin, nothing speaks against the border, so the ray
    // passes.
    if (counted == 0) return {true, "at the scan's edge"};
    // 18 rebate samples of 20 pass, 17 do not.
    const double f = double(rebate) / double(counted);
    return {f >= 0.9, std::to_string(int64_t(f * 100)) + "% of the way to the scan's edge is rebate"};
}

}  // namespace LiveHeal
