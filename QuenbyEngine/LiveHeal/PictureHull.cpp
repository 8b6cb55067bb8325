// The picture hull mark: stroke pixels inside the convex hull of the picture's outline near the
// stroke stay picture, so a stroke across a notch or a corner of the picture keeps all of it.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/LiveHeal/LiveHeal.h"

namespace LiveHeal {

namespace {
struct Pt {
    int64_t x, y;
};
// Twice the signed area of triangle a, b, p, exact because it stays in integers. Its sign tells
// the side of a→b on which p lies, and zero means in line: a (0,0), b (10,0), p (5,3) gives 30.
int64_t cross(Pt a, Pt b, Pt p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }
}  // namespace

// Sets into to 1 for stroke pixels inside the hull and returns how many were newly set. Planes may
// be longer than cw * ch; the excess is not read.
int64_t pictureHullMark(std::span<uint8_t> into, std::span<const uint8_t> strokeMask, std::span<const uint8_t> mask,
                        std::span<const float> smooth, float side, float bar, int64_t cw, int64_t ch) {
    if (cw <= 0 || ch <= 0) return 0;
    const size_t n = size_t(cw) * size_t(ch);
    if (into.size() < n || strokeMask.size() < n || mask.size() < n || smooth.size() < n) return 0;
    int64_t lx = cw, ly = ch, gx = -1, gy = -1;
    for (size_t k = 0; k < n; ++k)
        if (strokeMask[k]) {
            const int64_t x = int64_t(k) % cw, y = int64_t(k) / cw;
            lx = std::min(lx, x), gx = std::max(gx, x), ly = std::min(ly, y), gy = std::max(gy, y);
        }
    // gx keeps its starting -1 when the stroke mask is empty.
    if (gx < 0) return 0;
    // Picture farther than 60 px from the stroke's bounding box has no say in the hull; the clamp
    // keeps the window inside the crop.
    const int64_t wx0 = std::max<int64_t>(lx - 60, 0), wx1 = std::min(gx + 60, cw - 1);
    const int64_t wy0 = std::max<int64_t>(ly - 60, 0), wy1 = std::min(gy + 60, ch - 1);
    auto picture = [&](int64_t i) { return std::abs(smooth[size_t(i)] - side) > bar; };
    // A masked neighbour counts as not solid, so picture pixels beside the mask become outline
    // points too.
    auto solid = [&](int64_t i) { return picture(i) && !mask[size_t(i)]; };
    std::vector<Pt> pts;
    for (int64_t y = wy0; y <= wy1; ++y)
        for (int64_t x = wx0; x <= wx1; ++x) {
            const int64_t p = y * cw + x;
            if (mask[size_t(p)] || strokeMask[size_t(p)] || !picture(p)) continue;
            // Picture that runs past the window has no outline there, so its pixels on the
            // window's border stand in for one.
            bool point = x == wx0 || x == wx1 || y == wy0 || y == wy1;
            if (!point)
                point = (x > 0 && !solid(p - 1)) || (x + 1 < cw && !solid(p + 1)) || (y > 0 && !solid(p - cw)) ||
                        (y + 1 < ch && !solid(p + cw));
            if (point) pts.push_back({x, y});
        }
    if (pts.size() < 3) return 0;
    // The two chains below need the points ordered by x, then y.
    std::sort(pts.begin(), pts.end(), [](Pt a, Pt b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    std::vector<Pt> lower, upper;
    // Popping on <= 0 leaves strict turns of one direction, so points in line with their
    // neighbours drop out.
    for (const Pt& p : pts) {
        while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
        lower.push_back(p);
    }
    for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
        while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
        upper.push_back(*it);
    }
    // Each chain ends on the point where the other starts, so its last point is dropped. Points
    // all on one line leave two corners here and are refused below.
    std::vector<Pt> hull(lower.begin(), lower.end() - 1);
    hull.insert(hull.end(), upper.begin(), upper.end() - 1);
    if (hull.size() < 3) return 0;
    int64_t count = 0;
    for (size_t k = 0; k < n; ++k) {
        // Pixels already set in into are neither tested nor counted.
        if (!strokeMask[k] || into[k]) continue;
        const Pt q{int64_t(k) % cw, int64_t(k) / cw};
        bool inside = true;
        // Both chains turn the same way, so a pixel is inside when no hull side gives a negative
        // cross; one exactly on a side counts as inside.
        for (size_t i = 0; i < hull.size() && inside; ++i)
            inside = cross(hull[i], hull[(i + 1) % hull.size()], q) >= 0;
        if (inside) {
            into[k] = 1;
            ++count;
        }
    }
    return count;
}

}  // namespace LiveHeal
