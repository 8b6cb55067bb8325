// The film-rebate edge model: the straight edge (or the corner of two) between the flat rebate and
// the picture near a stroke, fitted by random sampling, checked against the film around the
// stroke and against the scan's border, then used to rebuild the stroke (RebateSynthesis.cpp).

#include <algorithm>
#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/LiveHeal/RebateSupport.h"

namespace LiveHeal {

namespace {

// Fractional, since edge points are interpolated between pixel centres.
struct Point {
    double x, y;
};

// The total least-squares line through the points.
EdgeLine fitLine(const std::vector<Point>& pts) {
    // The points must not be empty, as the mean divides by their count; the caller brings at least
    // 30.
    double mx = 0, my = 0;
    for (const Point& p : pts) mx += p.x, my += p.y;
    mx /= double(pts.size()), my /= double(pts.size());
    double sxx = 0, sxy = 0, syy = 0;
    for (const Point& p : pts) {
        sxx += (p.x - mx) * (p.x - mx);
        sxy += (p.x - mx) * (p.y - my);
        syy += (p.y - my) * (p.y - my);
    }
    // phi is the direction of greatest spread and the normal is perpendicular to it, so steep and
    // flat edges fit equally well. Points along the row y = 5 give phi 0, normal (0, 1) and c = 5.
    // Which way the normal points carries no meaning yet; the vote in rebateModel settles it.
    const double phi = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const double nx = -std::sin(phi), ny = std::cos(phi);
    return {nx, ny, nx * mx + ny * my};
}

std::string formatted(const char* pattern, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

}  // namespace

// With normals pointing to the film, the smaller distance is positive only where both lines say
// film, and the larger where at least one does. Distances 5 and 2 give {2, 1} for convex and {5,
// 0} for concave. lines must hold at least one line.
std::pair<double, int> distK(const std::vector<EdgeLine>& lines, double x, double y, CornerMode mode) {
    const double d0 = lines[0].nx * x + lines[0].ny * y - lines[0].c;
    if (lines.size() < 2) return {d0, 0};
    const double d1 = lines[1].nx * x + lines[1].ny * y - lines[1].c;
    if (mode == CornerMode::convex) return d0 > d1 ? std::pair{d1, 1} : std::pair{d0, 0};
    return d0 < d1 ? std::pair{d1, 1} : std::pair{d0, 0};
}

// Taken by value because nth_element reorders it. Of 1, 2, 3, 4 it returns 3, a value that really
// occurs rather than an average.
std::optional<double> upperMedian(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Unusable input throws Failure, while a scene that does not fit the model returns nothing, so a
// caller can tell the two apart. The tests run before synthesise, and the first one to fail ends
// the work.
std::optional<RebateModel> rebateModel(const RebateInput& crop, float side, float bar,
                                       const std::optional<RebateFull>& full, const std::vector<EdgeLine>* fixedLines) {
    // The division tests the product without forming it, which bounds n to 2^30 and lets W and H
    // fit an int.
    if (crop.cw <= 0 || crop.ch <= 0 || crop.cw > (int64_t(1) << 30) / crop.ch)
        throw Failure("rebateModel: crop " + std::to_string(crop.cw) + "x" + std::to_string(crop.ch) +
                      " is not a usable size");
    const int64_t n = crop.cw * crop.ch;
    if (crop.pic.size() < size_t(4 * n) || (crop.pic16 && crop.pic16->size() < size_t(4 * n)) ||
        crop.hole.size() < size_t(n) || crop.stroke.size() < size_t(n))
        throw Failure("rebateModel: planes shorter than their " + std::to_string(crop.cw) + "x" +
                      std::to_string(crop.ch) + " crop");
    // The crop must lie wholly inside the scan, because step 10 turns crop positions into scan
    // positions by adding x0 and y0.
    if (full && (full->width <= 0 || full->height <= 0 ||
                 full->rgba.size() / 4 / size_t(full->width) < size_t(full->height) || full->x0 < 0 || full->y0 < 0 ||
                 full->x0 + crop.cw > full->width || full->y0 + crop.ch > full->height))
        throw Failure("rebateModel: the scan does not hold the crop");
    // A NaN distance would fail the comparisons further down without any sign of why.
    if (fixedLines)
        for (const EdgeLine& l : *fixedLines)
            if (!std::isfinite(l.nx) || !std::isfinite(l.ny) || !std::isfinite(l.c))
                throw Failure("rebateModel: an edge line to reuse is not finite");
    const int W = int(crop.cw), H = int(crop.ch);

    // 1. Planes.
    FloatPlane gray(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        gray[size_t(i)] =
            (float(crop.pic[size_t(4 * i)]) + float(crop.pic[size_t(4 * i + 1)]) + float(crop.pic[size_t(4 * i + 2)])) /
            3.0f;
    // bg decides which side of the edge a pixel is on; gray keeps the pixel's own value, which the
    // grain test in step 3 needs.
    const FloatPlane bg = Imaging::medianBackground(gray, crop.cw, crop.ch, 3);
    BoolMask both(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) both[size_t(i)] = (crop.hole[size_t(i)] || crop.stroke[size_t(i)]) ? 1 : 0;
    // Pixels close to the hole or the stroke may carry traces of the defect, so they are taken out
    // of the ring. The ring, reaching 80 out from the stroke, is where the film, grain, edge and
    // agreement measurements are taken.
    const BoolMask nearMask = Imaging::dilate(both, W, H, 4);
    BoolMask ring = Imaging::dilate(std::span<const uint8_t>(crop.stroke.data(), size_t(n)), W, H, 80);
    for (int64_t i = 0; i < n; ++i)
        if (nearMask[size_t(i)]) ring[size_t(i)] = 0;
    auto rebateLike = [&](int64_t i) { return std::abs(bg[size_t(i)] - side) <= bar; };

    // 2. Film samples.
    std::vector<double> film;
    for (int64_t i = 0; i < n; ++i)
        if (ring[size_t(i)] && !rebateLike(i)) film.push_back(bg[size_t(i)]);
    // Too few film pixels would make the median in step 4, and the threshold built on it,
    // unreliable.
    if (film.size() < 200) return std::nullopt;

    // 3. The rebate must be flat: real rebate has no grain. A block that reaches over the edge
    // into the film would read the edge's own step as grain, so only blocks wholly on the
    // rebate are measured.
    if (crop.cw <= 4 || crop.ch <= 4) return std::nullopt;
    {
        double count = 0, sum = 0, sum2 = 0;
        // The margin of 2 keeps the 5x5 block inside the crop.
        for (int64_t y = 2; y < crop.ch - 2; ++y)
            for (int64_t x = 2; x < crop.cw - 2; ++x) {
                const int64_t i = y * crop.cw + x;
                if (!ring[size_t(i)] || !rebateLike(i)) continue;
                float block = 0;
                bool onRebate = true;
                for (int64_t yy = y - 2; yy <= y + 2; ++yy)
                    for (int64_t xx = x - 2; xx <= x + 2; ++xx) {
                        block += gray[size_t(yy * crop.cw + xx)];
                        onRebate = onRebate && rebateLike(yy * crop.cw + xx);
                    }
                if (!onRebate) continue;
                // Subtracting the block's mean removes slow changes of level, so an even gradient
                // across the rebate does not count as grain.
                const double hp = double(gray[size_t(i)] - block / 25.0f);
                count += 1, sum += hp, sum2 += hp * hp;
            }
        if (count < 200) return std::nullopt;
        // Rounding can leave the variance of a perfectly flat area slightly below zero, and its
        // root would be NaN.
        const double sd = std::sqrt(std::max(0.0, sum2 / count - (sum / count) * (sum / count)));
        if (sd > 1.5) {
            dlog("rebatemodel: the dark side has grain (high-pass sd " + formatted("%.2f", sd) + "), " +
                 "so it is picture, not rebate—older rule kept");
            return std::nullopt;
        }
    }

    // 4. Edge threshold.
    const double F = *upperMedian(film);
    // Halfway between the film's median and the rebate level: film 120 and rebate 20 give T = 70.
    const double T = (F + double(side)) / 2;
    // The sign lets one test serve film that is brighter or darker than the rebate. With film at
    // 20 and rebate at 220, T is 120 and s is -1, so a background of 60 gives 60 and counts as
    // film.
    const double s = F > double(side) ? 1.0 : -1.0;
    auto filmSide = [&](int64_t i) { return (double(bg[size_t(i)]) - T) * s >= 0; };

    // 5. Edge points where the background crosses T between neighbours.
    std::vector<Point> points;
    for (int64_t y = 1; y < crop.ch - 1; ++y)
        for (int64_t x = 1; x < crop.cw - 1; ++x) {
            const int64_t i = y * crop.cw + x;
            // Starting from the film pixel alone finds a crossing once, not again from its rebate
            // neighbour.
            if (!ring[size_t(i)] || !filmSide(i)) continue;
            const int64_t nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto& q : nb) {
                const int64_t j = q[1] * crop.cw + q[0];
                if (!ring[size_t(j)] || filmSide(j)) continue;
                // The share of the step at which the background reaches T: film 80, T 70 and
                // rebate 40 put the point a quarter of the way over. The divisor cannot be zero,
                // because a value equal to T counts as film and the neighbour is on the other
                // side.
                const double t = (double(bg[size_t(i)]) - T) / (double(bg[size_t(i)]) - double(bg[size_t(j)]));
                points.push_back({double(x) + double(q[0] - x) * t, double(y) + double(q[1] - y) * t});
            }
        }
    // Lines handed in need no points to be fitted from, so they are exempt from this minimum.
    if (points.size() < 40 && !fixedLines) return std::nullopt;

    // 7. Lines.
    std::vector<EdgeLine> lines;
    // Lines handed in skip the orientation vote as well, so their normals must already point to
    // the film. They still have to pass steps 9 and 10.
    if (fixedLines) {
        // Only two lines take part in distances and levels; more would be judged on lines the
        // rebuilding never uses.
        lines.assign(fixedLines->begin(), fixedLines->begin() + std::ptrdiff_t(std::min<size_t>(2, fixedLines->size())));
    } else {
        // The constant seed makes the same crop give the same lines on each run.
        Lcg gen(0x2545F4914F6CDD1DULL);
        std::vector<Point> remaining = points;
        // One line is fitted per round and its points removed, so the second round looks for the
        // other side of a corner. A failed second round keeps the first line.
        while (lines.size() < 2 && remaining.size() >= 30) {
            std::vector<size_t> best;
            for (int trial = 0; trial < 400; ++trial) {
                const Point p = remaining[gen.next() % remaining.size()];
                const Point q = remaining[gen.next() % remaining.size()];
                const double len = std::hypot(q.x - p.x, q.y - p.y);
                // Two points close together give a poor direction, and the same point drawn twice
                // would divide by zero.
                if (len <= 8) continue;
                const double nx = -(q.y - p.y) / len, ny = (q.x - p.x) / len, c = nx * p.x + ny * p.y;
                std::vector<size_t> inliers;
                for (size_t k = 0; k < remaining.size(); ++k)
                    if (std::abs(nx * remaining[k].x + ny * remaining[k].y - c) <= 1.5) inliers.push_back(k);
                // The strict comparison keeps the earlier of two equally good trials.
                if (inliers.size() > best.size()) best = std::move(inliers);
            }
            if (best.size() < 30) break;
            std::vector<Point> in;
            for (size_t k : best) in.push_back(remaining[k]);
            EdgeLine line = fitLine(in);
            double lo = 1e300, hi = -1e300;
            for (const Point& p : in) {
                // Position along the line, whose direction is (ny, -nx); the spread of these
                // values is the length of edge the inliers cover.
                const double along = line.ny * p.x - line.nx * p.y;
                lo = std::min(lo, along), hi = std::max(hi, along);
            }
            // Many points within less than 20 px are a clump, not an edge that can be extended
            // across the stroke.
            if (hi - lo < 20) break;
            // Compares the background 4 px to either side of the line at up to 200 inliers, so
            // that the normal ends up pointing to the film. distK and the border walks depend on
            // that direction.
            int64_t vote = 0;
            for (size_t k = 0; k < std::min<size_t>(200, in.size()); ++k) {
                const int64_t ax = int64_t(std::round(in[k].x + 4 * line.nx)), ay = int64_t(std::round(in[k].y + 4 * line.ny));
                const int64_t bx = int64_t(std::round(in[k].x - 4 * line.nx)), by = int64_t(std::round(in[k].y - 4 * line.ny));
                if (ax < 0 || ay < 0 || ax >= crop.cw || ay >= crop.ch || bx < 0 || by < 0 || bx >= crop.cw ||
                    by >= crop.ch)
                    continue;
                vote +=
                    (double(bg[size_t(ay * crop.cw + ax)]) - double(bg[size_t(by * crop.cw + bx)])) * s > 0 ? 1 : -1;
            }
            // Negating all three values keeps the same line and swaps its sides.
            if (vote < 0) line = {-line.nx, -line.ny, -line.c};
            lines.push_back(line);
            // The band is twice as wide as the inlier band, so the fringe of this edge is not left
            // over to pass for a second line.
            std::erase_if(remaining,
                          [&](const Point& p) { return std::abs(line.nx * p.x + line.ny * p.y - line.c) <= 3; });
        }
    }
    // Also reached when the list of lines handed in is empty.
    if (lines.empty()) return std::nullopt;

    // 9. Corner mode and agreement with the film around the stroke.
    std::vector<CornerMode> modes{CornerMode::convex};
    // With a single line both modes give the same distance, so the second is tried only for a
    // pair.
    if (lines.size() == 2) modes.push_back(CornerMode::concave);
    double bestScore = -1;
    CornerMode mode = CornerMode::convex;
    for (CornerMode m : modes) {
        int64_t counted = 0, agree = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (!ring[size_t(i)]) continue;
            const double d = distK(lines, double(i % crop.cw), double(i / crop.cw), m).first;
            // Close to the edge the background is still changing level, and a small error in the
            // line would count as disagreement.
            if (std::abs(d) <= 3) continue;
            ++counted;
            if ((d > 0) == filmSide(i)) ++agree;
        }
        const double score = counted > 0 ? double(agree) / double(counted) : 0.0;
        // Starting from -1 lets the first mode be taken even at a score of 0; on a tie convex
        // stays.
        if (score > bestScore) bestScore = score, mode = m;
    }
    if (bestScore < 0.97) {
        dlog("rebatemodel: " + std::to_string(lines.size()) + " edge line(s) explain only " +
             std::to_string(int64_t(bestScore * 100)) + "% of the film around the stroke—older rule kept");
        return std::nullopt;
    }

    // 10. Beyond each line the rebate must run out to the scan's border.
    if (full) {
        // The stroke's centre, in crop coordinates, is where the walks to the border are anchored.
        double cx = 0, cy = 0, m = 0;
        for (int64_t i = 0; i < n; ++i)
            if (crop.stroke[size_t(i)]) cx += double(i % crop.cw), cy += double(i / crop.cw), m += 1;
        if (m == 0) return std::nullopt;
        cx /= m, cy /= m;
        // rayToBorderIsSide passes scan positions, so they are moved into the crop first. Pixels
        // near the hole or the stroke are then no evidence for or against rebate; those outside
        // the crop are sampled normally.
        const auto skip = [&](int64_t px, int64_t py) {
            const int64_t lx = px - full->x0, ly = py - full->y0;
            return lx >= 0 && ly >= 0 && lx < crop.cw && ly < crop.ch && nearMask[size_t(ly * crop.cw + lx)];
        };
        for (const EdgeLine& line : lines) {
            // s0 is the centre's signed distance from the line, and (fx, fy) the foot of its
            // perpendicular. Normal (0, 1) with c = 50 and centre (200, 70) give s0 = 20 and foot
            // (200, 50).
            const double s0 = line.nx * cx + line.ny * cy - line.c;
            const double fx = cx - line.nx * s0, fy = cy - line.ny * s0;
            int reached = 0;
            std::vector<std::string> whys;
            // Five starts spaced 30 px along the line, walking against the normal and so away from
            // the film.
            for (double t : {-60.0, -30.0, 0.0, 30.0, 60.0}) {
                const Ray ray{fx + line.ny * t + double(full->x0), fy - line.nx * t + double(full->y0), -line.nx,
                              -line.ny};
                const RayVerdict v = rayToBorderIsSide(full->rgba, full->width, full->height, ray, side, bar, skip);
                if (v.ok)
                    ++reached;
                else
                    whys.push_back(v.why);
            }
            // Three of five is enough, so a mark in the way of one or two walks does not reject a
            // real border. Fewer than three means at least three reasons were stored, so
            // whys.front() exists.
            if (reached < 3) {
                dlog("rebatemodel: not the frame's border (" + std::to_string(reached) + " of 5 walks reach it; " +
                     whys.front() + ")—older rule kept");
                return std::nullopt;
            }
        }
    }

    // 11. Rebuilding.
    const SynthesisInput job{crop.pic, crop.pic16, crop.hole, crop.stroke, crop.cw, crop.ch,
                             lines,    mode,       ring,      bg,          both};
    // job refers to lines, ring, bg and both rather than owning them, so those locals must stay
    // alive and unchanged during the call.
    std::optional<Synthesis> syn = synthesise(job);
    if (!syn) return std::nullopt;

    // 12. Summary.
    std::string summary = std::to_string(lines.size()) + " edge line(s) [";
    // The angle is that of the normal, not of the edge: a horizontal edge with normal (0, 1) reads
    // 90° and its c is the row.
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l) summary += ", ";
        summary += std::to_string(int64_t(std::round(std::atan2(lines[l].ny, lines[l].nx) * 180 / M_PI))) + "° at " +
                   std::to_string(int64_t(std::round(lines[l].c)));
    }
    summary += "]";
    if (lines.size() == 2) summary += mode == CornerMode::concave ? ", concave corner" : ", convex corner";
    summary += ", " + std::to_string(int64_t(std::floor(bestScore * 1000)) / 10) +
               "% of the film around the stroke agrees, ramp within " + formatted("%.1f", syn->residual) +
               " levels; " + std::to_string(syn->rebuilt) + " px rebuilt (" + std::to_string(syn->withGrain) +
               " with real grain, " + std::to_string(syn->rebuilt - syn->withGrain) + " ramp only), " +
               std::to_string(syn->kept) + " left as picture";

    RebateModel model;
    model.out8 = std::move(syn->out8);
    model.out16 = std::move(syn->out16);
    model.synth = std::move(syn->synth);
    model.keep = std::move(syn->keep);
    model.summary = std::move(summary);
    model.dist = std::move(syn->dist);
    // Returned with their normals towards the film, which is the form that fixedLines expects in a
    // later call.
    model.lines = lines;
    model.fit = std::move(syn->fit);
    return model;
}

}  // namespace LiveHeal
