/*
 * Closes gaps in a mask by walking outward from both ends of the elongated pieces. A walk hops to
 * the nearest piece end that passes the distance and direction tests, and its hops are painted
 * only once the whole walk has proved convincing. Pieces are measured once, from the input, so
 * painted strokes never influence a later search. The walks share one set of joined pairs, which
 * keeps a gap from being painted twice.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/ChainBridge/ChainBridge.h"

namespace ChainBridge {

namespace {

// These cosines are compared with dot products of unit vectors, so a larger value means a narrower
// permitted angle.
constexpr double cos12 = 0.9781476007338057;
constexpr double cos25 = 0.9063077870366499;
constexpr double cos45 = 0.7071067811865476;
constexpr double degree = 3.14159265358979323846 / 180;

double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }

// One recorded step of a walk; `from` and `to` index the piece list and together form the key of
// the joined pair.
struct Hop {
    size_t from = 0, to = 0;
    Point p, q;
    int64_t strokeWidth = 3;
};

// Sets the pixels within w / 2 of the segment p-q; answers how many were clear.
int64_t paintStroke(BoolMask& out, int64_t width, int64_t height, Point p, Point q, int64_t strokeWidth) {
    const double half = double(strokeWidth) / 2;
    // The box is clipped to the image, so strokes near a border stay inside `out`. A stroke of
    // width 3 from (10,5) to (20,5) scans x 8..22 and y 3..7, but sets only rows 4 to 6.
    const int64_t xa = std::max<int64_t>(0, int64_t(std::floor(std::min(p.x, q.x) - half)));
    const int64_t xb = std::min<int64_t>(width - 1, int64_t(std::ceil(std::max(p.x, q.x) + half)));
    const int64_t ya = std::max<int64_t>(0, int64_t(std::floor(std::min(p.y, q.y) - half)));
    const int64_t yb = std::min<int64_t>(height - 1, int64_t(std::ceil(std::max(p.y, q.y) + half)));
    const Point pq{q.x - p.x, q.y - p.y};
    // The floor keeps the division below defined when both end points coincide.
    const double length2 = std::max(dot(pq, pq), 1e-9);
    int64_t added = 0;
    for (int64_t y = ya; y <= yb; ++y)
        for (int64_t x = xa; x <= xb; ++x) {
            const Point v{double(x) - p.x, double(y) - p.y};
            const double t = std::clamp(dot(v, pq) / length2, 0.0, 1.0);
            const double dx = v.x - t * pq.x, dy = v.y - t * pq.y;
            if (dx * dx + dy * dy > half * half) continue;
            uint8_t& pixel = out[size_t(y * width + x)];
            if (!pixel) {
                pixel = 1;
                ++added;
            }
        }
    return added;
}

}  // namespace

Result bridge(std::span<const uint8_t> mask, int64_t width, int64_t height, const Params& params) {
    const double maxGap = params.maxGap, dotGap = params.dotGap, maxAngleDeg = params.maxAngleDeg;
    const double minAspect = params.minAspect, minLength = params.minLength;
    const int64_t maxDotHops = params.maxDotHops;
    const int64_t n = PixelCount::checked("bridge", width, height);
    PixelCount::require("bridge", "mask", mask.size(), n);
    // Taken after the size check, since `first` requires that many entries; surplus bytes are
    // ignored and the result has exactly n.
    const auto input = mask.first(size_t(n));
    Result result;
    const auto all = pieces(input, width, height, minAspect, minLength);
    const bool anyLong = std::any_of(all.begin(), all.end(), [](const Piece& p) { return p.isLong; });
    if (!anyLong || all.size() <= 1) {
        result.mask.assign(input.begin(), input.end());
        return result;
    }

    const double cosMax = std::cos(maxAngleDeg * degree);
    const bool trace = params.trace;
    const size_t count = all.size();
    std::set<size_t> bridged;
    // Order-free pair key, unique because both indices are below `count`: with 10 pieces, 3 and 7
    // give 37 either way round.
    auto key = [&](size_t i, size_t j) { return std::min(i, j) * count + std::max(i, j); };
    // The output is copied from the input only when the first stroke is painted.
    std::optional<BoolMask> out;

    // Splits the offset y, of length d, into a part along the unit direction u and a sideways
    // part. Under 25 px only the sideways distance counts, as angles are coarse there. At 60 px
    // with the default 15 degrees, a long target needs along >= 57.96 and at most 7.2 px sideways.
    auto directionPasses = [&](Point u, Point y, double d, const Piece& from, const Piece& to) {
        const double along = dot(y, u);
        const double lat = std::fabs(y.y * u.x - y.x * u.y);
        if (!(along > 0)) return false;
        if (d < 25) return lat <= std::max(8.0, from.width + to.width);
        if (to.isLong) return along >= d * cosMax && lat <= std::max(6.0, 0.12 * d);
        if (d <= 40) return along >= d * cos25;
        return along >= d * cosMax && lat <= std::max(8.0, 0.15 * d);
    };

    for (size_t i = 0; i < count; ++i) {
        if (!all[i].isLong) continue;
        for (size_t e = 0; e < 2; ++e) {
            const double turnBase = all[i].length >= 150 ? cos12 : cos45;
            if (maxDotHops < 0) continue;
            size_t v = i;
            Point origin = all[i].ends[e];
            // A candidate may fit either the local direction at the end or the axis of the whole
            // piece, which helps with curved pieces.
            Point search[2] = {all[i].tips[e], all[i].axes[e]};
            // Stays fixed for the whole walk, so a chain of dots cannot bend away gradually
            // through many small turns.
            const Point towards = all[i].tips[e];
            int64_t hops = 0;
            std::vector<Hop> records;
            bool closed = false;
            while (true) {
                std::optional<size_t> target;
                Point targetEnd;
                double best = 0;
                for (size_t j = 0; j < count; ++j) {
                    if (j == v) continue;
                    const Piece& to = all[j];
                    for (size_t k = 0; k < to.ends.size(); ++k) {
                        const Point end = to.ends[k];
                        const Point y{end.x - origin.x, end.y - origin.y};
                        const double d = std::hypot(y.x, y.y);
                        // The lower bound also keeps the later divisions by d and `best` well away
                        // from zero.
                        if (d < 3 || d > (to.isLong ? maxGap : dotGap)) continue;
                        if (!directionPasses(search[0], y, d, all[v], to) && !directionPasses(search[1], y, d, all[v], to))
                            continue;
                        // A distant long target must also face back towards the origin, by its tip
                        // or its axis. The `isLong` test has to come first, because dots have no
                        // tips or axes.
                        if (to.isLong && d >= 25) {
                            const Point u{-y.x / d, -y.y / d};
                            if (dot(to.tips[k], u) < cosMax && dot(to.axes[k], u) < cosMax) continue;
                        }
                        if (!target || d < best) {
                            target = j;
                            targetEnd = end;
                            best = d;
                        }
                    }
                }
                if (!target) break;
                const size_t j = *target;
                const Point hopDir{(targetEnd.x - origin.x) / best, (targetEnd.y - origin.y) / best};
                // The turn test looks only at the nearest candidate; failing it ends the walk
                // instead of trying the next one. The allowance grows from 15 degrees at the first
                // hop to 45 at the fifth, while for starting pieces of length 150 or more the
                // larger cosine holds it at 12.
                if (!all[j].isLong) {
                    const double turn = std::cos(std::min(15 + 7.5 * double(hops), 45.0) * degree);
                    if (dot(towards, hopDir) < std::max(turnBase, turn)) break;
                }
                // A pair that is already joined is not recorded again, but the walk still passes
                // through it and counts the hop.
                if (!bridged.count(key(v, j))) {
                    const int64_t strokeWidth =
                        std::max<int64_t>(3, int64_t(std::round((all[j].width + all[v].width) / 2)));
                    records.push_back({v, j, origin, targetEnd, strokeWidth});
                }
                if (all[j].isLong) {
                    closed = true;
                    break;
                }
                search[0] = towards;
                search[1] = hopDir;
                ++hops;
                v = j;
                origin = targetEnd;
                if (hops > maxDotHops) break;
            }
            // A walk that reaches no long piece needs at least two dots in line; a single speck
            // may be there by chance.
            const bool keep = closed || hops >= 2;
            if (trace && !records.empty()) {
                std::string line = std::string("BRIDGE ") + (keep ? "KEEP" : "DROP") + " from piece " + std::to_string(i) +
                                   " area " + std::to_string(all[i].area) + " end" + std::to_string(e) + " hops " +
                                   std::to_string(hops) + " closed " + (closed ? "true" : "false") + ":";
                for (const Hop& hop : records) {
                    char segment[160];
                    std::snprintf(segment, sizeof segment, " (%.0f,%.0f)->(%.0f,%.0f)", hop.p.x, hop.p.y, hop.q.x, hop.q.y);
                    line += segment;
                }
                line += "\n";
                std::fputs(line.c_str(), stderr);
            }
            if (!keep) continue;
            for (const Hop& hop : records) {
                // Pairs are registered only here, so a dropped walk leaves them available to later
                // walks.
                if (!bridged.insert(key(hop.from, hop.to)).second) continue;
                if (!out) out.emplace(input.begin(), input.end());
                result.added += paintStroke(*out, width, height, hop.p, hop.q, hop.strokeWidth);
                ++result.bridges;
            }
        }
    }
    result.mask = out ? std::move(*out) : BoolMask(input.begin(), input.end());
    return result;
}

}  // namespace ChainBridge
