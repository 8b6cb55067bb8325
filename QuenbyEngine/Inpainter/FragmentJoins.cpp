// Collinear fragment joins: the pieces of one broken hair or scratch, found as separate thin
// marks, are joined across their gaps where the picture carries the line through.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Shape.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

// Cosine of 20 degrees. It is compared with the absolute dot product of two unit vectors, so a
// pair passes when the lines differ by at most 20 degrees, whichever way each vector points.
constexpr double kCos20 = 0.9396926207859084;

struct Point {
    double x = 0, y = 0;
};

struct Frag {
    double ux = 0, uy = 0;  // unit vector along the main axis
    Point p0, p1;           // ends at the smallest and largest projection
    double thick = 0;       // pixels per unit of length
    int64_t n = 0;
};

// Fits a line by the principal axis of the pixels' second moments and gives nothing for a part
// that is not long and thin. The part must not be empty; the caller passes at least 8 pixels.
std::optional<Frag> fragment(const PixelList& part, int width) {
    const double n = double(part.size());
    const InpaintSupport::Moments m = InpaintSupport::momentsOf(part, width);
    const Point c{m.mx, m.my};
    const double varX = m.sxx, varY = m.syy, cov = m.sxy;
    const double mean = (varX + varY) * 0.5;
    const double disc = std::sqrt(cov * cov + ((varX - varY) * 0.5) * ((varX - varY) * 0.5));
    const double l1 = mean + disc;
    double l2 = mean - disc;
    // A perfectly straight line can have no spread across its axis, or slightly less than zero
    // after rounding; the floor keeps the ratio below finite and positive.
    if (l2 <= 1e-6) l2 = 1e-6;
    if (l1 / l2 < 6) return std::nullopt;
    // This is the eigenvector of the larger eigenvalue l1. It vanishes when cov is 0 and varX is
    // at least varY, because l1 then equals varX; the axis is then horizontal.
    double ax = cov, ay = l1 - varX;
    if (std::fabs(ay) + std::fabs(cov) < 1e-9) {
        ax = 1;
        ay = 0;
    } else {
        const double norm = std::hypot(ax, ay);
        ax /= norm;
        ay /= norm;
    }
    double lo = INFINITY, hi = -INFINITY;
    for (PixelIndex p : part) {
        const double t = (p % width - c.x) * ax + (p / width - c.y) * ay;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    // Length runs between the outermost pixel centres, so 8 pixels in a row give 7 and a thickness
    // of 8 / 7, about 1.14.
    const double length = hi - lo;
    if (!(length >= 6) || n / length > 8) return std::nullopt;
    return Frag{ax, ay, {c.x + lo * ax, c.y + lo * ay}, {c.x + hi * ax, c.y + hi * ay}, n / length, int64_t(n)};
}

int64_t nearest(double v) { return int64_t(std::round(v)); }

}  // namespace

Joins joinCollinearFragments(std::span<uint8_t> mask, std::span<const uint8_t> rgba, int width, int height) {
    return joinCollinearFragments(mask, rgba, width, height, Imaging::components(mask, width, height));
}

// Paints the joins into the mask in place. Fragments come from the parts as given, so a painted
// join is never itself a fragment in this call.
Joins joinCollinearFragments(std::span<uint8_t> mask, std::span<const uint8_t> rgba, int width, int height,
                             std::span<const PixelList> parts) {
    Joins result;
    std::vector<Frag> frags;
    for (const PixelList& part : parts) {
        if (part.size() < 8 || part.size() > 3000) continue;
        if (auto f = fragment(part, width)) frags.push_back(*f);
    }
    if (frags.size() < 2) return result;
    auto left = [](const Frag& f) { return std::min(f.p0.x, f.p1.x); };
    // Sorting by left edge is what lets the inner loop stop early: once one fragment starts over
    // 40 px right of this one's right end, so do all later ones.
    std::stable_sort(frags.begin(), frags.end(), [&](const Frag& a, const Frag& b) { return left(a) < left(b); });

    auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < width && y < height; };
    // The plain-mean grey (R + G + B) / 3.
    auto at = [&](int64_t x, int64_t y) {
        const uint8_t* px = rgba.data() + 4 * (y * width + x);
        return float(int(px[0]) + int(px[1]) + int(px[2])) / 3.0f;
    };
    for (size_t i = 0; i < frags.size(); ++i) {
        const Frag& a = frags[i];
        const double reach = std::max(a.p0.x, a.p1.x) + 40;
        for (size_t j = i + 1; j < frags.size(); ++j) {
            const Frag& b = frags[j];
            if (left(b) > reach) break;
            if (std::fabs(a.ux * b.ux + a.uy * b.uy) < kCos20) continue;
            const std::pair<Point, Point> ends[4] = {{a.p0, b.p0}, {a.p0, b.p1}, {a.p1, b.p0}, {a.p1, b.p1}};
            Point s = ends[0].first, e = ends[0].second;
            double gap = std::hypot(e.x - s.x, e.y - s.y);
            for (int k = 1; k < 4; ++k) {
                const double d = std::hypot(ends[k].second.x - ends[k].first.x, ends[k].second.y - ends[k].first.y);
                if (d < gap) {
                    gap = d;
                    s = ends[k].first;
                    e = ends[k].second;
                }
            }
            // The lower bound also keeps the divisions by gap below away from zero.
            if (gap < 2 || gap > 40) continue;
            const double kx = (e.x - s.x) / gap, ky = (e.y - s.y) / gap;
            // Similar directions are not enough: two level lines, one right above the other, are
            // parallel, but the gap between their ends runs vertically and fails here.
            if (std::fabs(a.ux * kx + a.uy * ky) < kCos20 || std::fabs(b.ux * kx + b.uy * ky) < kCos20) continue;

            const int64_t steps = std::max<int64_t>(int64_t(gap), 2);
            int64_t valid = 0, brighter = 0, darker = 0;
            for (int64_t t = 0; t <= steps; ++t) {
                const double qx = s.x + (e.x - s.x) * double(t) / double(steps);
                const double qy = s.y + (e.y - s.y) * double(t) / double(steps);
                const int64_t x = nearest(qx), y = nearest(qy);
                // The two flank points lie 4 px to either side, at right angles to the gap.
                const int64_t f1x = nearest(qx - 4 * ky), f1y = nearest(qy + 4 * kx);
                const int64_t f2x = nearest(qx + 4 * ky), f2y = nearest(qy - 4 * kx);
                if (!inside(x, y) || !inside(f1x, f1y) || !inside(f2x, f2y)) continue;
                const float contrast = at(x, y) - (at(f1x, f1y) + at(f2x, f2y)) / 2;
                ++valid;
                if (contrast >= 2) ++brighter;
                if (contrast <= -2) ++darker;
            }
            // One polarity must hold in at least 60% of the valid samples: of 11, 7 pass (70
            // against 66) and 6 do not.
            if (valid < 2 || 10 * std::max(brighter, darker) < 6 * valid) continue;

            // Half the mean thickness serves as the brush radius: thicknesses 3 and 5 give 2.
            const double r = std::max((a.thick + b.thick) * 0.25, 1.0);
            const int64_t reachPx = int64_t(std::ceil(r));
            int64_t painted = 0;
            for (int64_t t = 0; t <= steps; ++t) {
                const double qx = s.x + (e.x - s.x) * double(t) / double(steps);
                const double qy = s.y + (e.y - s.y) * double(t) / double(steps);
                const int64_t cx = int64_t(qx), cy = int64_t(qy);
                for (int64_t y = cy - reachPx; y <= cy + reachPx; ++y)
                    for (int64_t x = cx - reachPx; x <= cx + reachPx; ++x) {
                        if (!inside(x, y)) continue;
                        const double ddx = double(x) - qx, ddy = double(y) - qy;
                        if (ddx * ddx + ddy * ddy > r * r + 0.25) continue;
                        uint8_t& m = mask[size_t(y * width + x)];
                        // Skipping marked pixels keeps overlapping discs from counting a pixel
                        // twice, and a pair whose gap is already filled adds nothing to the
                        // result.
                        if (m) continue;
                        m = 1;
                        ++painted;
                    }
            }
            if (painted > 0) {
                ++result.pairs;
                result.pixels += painted;
            }
        }
    }
    return result;
}

}  // namespace Inpainter
