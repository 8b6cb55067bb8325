// Scratch levelling along a path: from the user's stroke to the ridge of the scratch under it,
// its continuation past both ends, and the level strip the later stages fit and write.

#include <charconv>
#include <cmath>
#include <string>

#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Inpainter/ScratchStrip.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace ScratchPath {

// Finds a bright or dark line under a brush stroke and levels it into the output. The first
// function is a dynamic-programming search over stations and columns: a track moves at most one
// column per station at a cost of 2, ties stay put, and the winner is read back through the stored
// steps. levelAlongPath checks the buffers for levelAlongPathImpl, which turns the stroke into
// 1-px stations, uses that search to choose polarity and ridge, and extends the ridge at both
// ends. The resulting Strip feeds the fit and the final write, so its tables must be filled before
// either runs.
Track bestTrack(std::span<const double> score, double scale, int64_t stations, int columns,
                const std::vector<double>& startCost) {
    Track out;
    if (stations <= 0 || columns <= 0) return out;
    std::vector<double> prev(static_cast<size_t>(columns)), next(static_cast<size_t>(columns));
    std::vector<int8_t> step(size_t(stations * columns), 0);  // predecessor column - column
    for (int k = 0; k < columns; ++k) prev[size_t(k)] = scale * score[size_t(k)] - startCost[size_t(k)];
    for (int64_t i = 1; i < stations; ++i) {
        const double* row = score.data() + i * columns;
        int8_t* from = step.data() + i * columns;
        for (int k = 0; k < columns; ++k) {
            double best = prev[size_t(k)];
            int8_t pick = 0;
            if (k > 0 && prev[size_t(k - 1)] - 2 > best) {
                best = prev[size_t(k - 1)] - 2;
                pick = -1;
            }
            if (k + 1 < columns && prev[size_t(k + 1)] - 2 > best) {
                best = prev[size_t(k + 1)] - 2;
                pick = 1;
            }
            next[size_t(k)] = best + scale * row[k];
            from[k] = pick;
        }
        prev.swap(next);
    }
    int end = 0;
    for (int k = 1; k < columns; ++k)
        if (prev[size_t(k)] > prev[size_t(end)]) end = k;
    out.total = prev[size_t(end)];
    out.column.assign(size_t(stations), 0);
    int k = end;
    for (int64_t i = stations - 1; i >= 0; --i) {
        out.column[size_t(i)] = k;
        k += step[size_t(i * columns + k)];
    }
    return out;
}

}  // namespace ScratchPath

namespace Inpainter {

namespace {

using LineSupport::runMean;
using LineSupport::Sampler;
using LineSupport::unit;
using LineSupport::Vec;
using ScratchPath::kCentre;
using ScratchPath::kColumns;
using ScratchPath::Strip;

// No stroke is longer than the picture allows many times over; a longer one would only size
// tables from a broken path.
int64_t strokeLimit(int width, int height) { return std::max<int64_t>(65536, 4 * (int64_t(width) + height)); }

// The stroke resampled at 1-px steps; nothing when it grows past `limit` points.
std::optional<std::vector<Vec>> resample(std::span<const PathPoint> path, int64_t limit) {
    std::vector<Vec> out;
    for (const PathPoint& point : path) {
        const Vec p{point.first, point.second};
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;  // a broken point, not a place
        if (out.empty()) {
            out.push_back(p);
            continue;
        }
        // Distance is measured from the last point placed, not the last input point, so moves
        // under 1 px add up until they count and the remainder after the floor carries over: from
        // (0,0) to (2.5,0) places x = 1 and 2, and the next segment starts at 2.
        const Vec q = out.back(), d = p - q;
        const double L = d.length();
        if (L < 1) continue;
        const double steps = std::floor(L);
        // Compared as doubles before the cast below, so a huge or infinite length ends here
        // instead of overflowing int64_t or filling memory.
        if (double(out.size()) + steps > double(limit)) return std::nullopt;
        for (int64_t k = 1; k <= int64_t(steps); ++k) out.push_back(q + d * (double(k) / L));
    }
    return out;
}

// The averaging window is one-sided at the ends, which pulls them inwards: with radius 15 on a
// straight stroke the first point becomes the mean of points 0 to 15, 7.5 px in. The point count
// stays the same, and callers index by it.
std::vector<Vec> smoothPoints(const std::vector<Vec>& points, int64_t radius) {
    std::vector<double> xs(points.size()), ys(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        xs[i] = points[i].x;
        ys[i] = points[i].y;
    }
    const std::vector<double> mx = runMean(xs, radius), my = runMean(ys, radius);
    std::vector<Vec> out(points.size());
    for (size_t i = 0; i < points.size(); ++i) out[i] = {mx[i], my[i]};
    return out;
}

// Direction from five points behind to five ahead, which damps jitter between neighbours; near the
// ends the span shrinks to what exists. Coincident points give a zero vector, through the lower
// bound in unit, rather than a division by zero.
std::vector<Vec> tangentsOf(const std::vector<Vec>& points) {
    const int64_t n = int64_t(points.size());
    std::vector<Vec> out(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        out[size_t(i)] = unit(points[size_t(std::min(n - 1, i + 5))] - points[size_t(std::max<int64_t>(0, i - 5))]);
    return out;
}

Vec normalOf(Vec t) { return {-t.y, t.x}; }

// The subpixel shift of a peak from its two neighbours (responses already multiplied by the
// sign), within half a pixel; 0 where the three do not bend down.
double parabolaShift(double left, double centre, double right) {
    // Responses 2, 6, 4 bend by -6 and shift by 0.5 * (2 - 4) / -6 = 0.17, towards the larger
    // neighbour. The negated test also sends NaN to 0.
    const double bend = left - 2 * centre + right;
    if (!(bend < 0)) return 0;
    return std::clamp(0.5 * (left - right) / bend, -0.5, 0.5);
}

// Shortest text that reads back to the same double, integral values keeping a ".0".
std::string shortest(double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    std::string out(text, end);
    if (out.find_first_not_of("-0123456789") == std::string::npos) out += ".0";
    return out;
}

void dumpTrace(const std::string& file, const std::vector<Vec>& back, const std::vector<Vec>& ridge,
               const std::vector<Vec>& fwd) {
    std::string text;
    auto line = [&](Vec p, const char* tag) {
        if (!text.empty()) text += '\n';
        text += shortest(p.x) + " " + shortest(p.y) + " " + tag;
    };
    for (size_t i = back.size(); i-- > 0;) line(back[i], "b");
    for (Vec p : ridge) line(p, "s");
    for (Vec p : fwd) line(p, "f");
    try {
        SafeFile::replace(file, text);
    } catch (const std::exception&) {
        // A debug dump is best effort.
    }
}

}  // namespace

PathLevelling levelAlongPath(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                             int width, int height, std::span<const PathPoint> path, double radius, bool cone,
                             const LineParams& params) {
    const int64_t n = PixelCount::checked("levelAlongPath", width, height);
    PixelCount::require("levelAlongPath", "picture", rgba.size(), 4 * n);
    PixelCount::require("levelAlongPath", "output", into.size(), 4 * n);
    if (!out16.empty()) PixelCount::require("levelAlongPath", "16-bit output", out16.size(), 4 * n);
    if (!std::isfinite(radius)) throw Failure("levelAlongPath: the stroke's radius is not a number");
    return levelAlongPathImpl(into, out16, rgba, width, height, path, radius, cone, params);
}

// Each early return comes before applyProfile, the one call that receives into and out16, so a
// stroke given up on leaves both outputs as they were.
PathLevelling levelAlongPathImpl(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                                 int width, int height, std::span<const PathPoint> path, double radius, bool cone,
                                 const LineParams& params) {
    using InpaintSupport::format;
    PathLevelling result;

    // Steps 1 to 4: the stroke, resampled, smoothed and extended by 30 px at both ends.
    const std::optional<std::vector<Vec>> taken = resample(path, strokeLimit(width, height));
    if (!taken) {
        dlog("linepath: stroke too long (over " + std::to_string(strokeLimit(width, height)) + " px)");
        return result;
    }
    const int64_t count = int64_t(taken->size());
    // At least 20 points here means at least 80 stations in W, so the divisions by N0 and the
    // medians below never meet an empty list.
    if (count < 20) {
        dlog("linepath: stroke too short (" + std::to_string(count) + " px)");
        return result;
    }
    const std::vector<Vec> sm = smoothPoints(*taken, 15);
    // Both end directions point away from the stroke and span 10 points, so the 30 px added on
    // each side follow its general course rather than its last wobble.
    const Vec tS = unit(sm.front() - sm[size_t(std::min<int64_t>(10, count - 1))]);
    const Vec tE = unit(sm.back() - sm[size_t(std::max<int64_t>(0, count - 11))]);
    std::vector<Vec> W;
    W.reserve(size_t(count + 60));
    for (int k = 30; k >= 1; --k) W.push_back(sm.front() + tS * double(k));
    W.insert(W.end(), sm.begin(), sm.end());
    for (int k = 1; k <= 30; ++k) W.push_back(sm.back() + tE * double(k));
    const int64_t N0 = int64_t(W.size());
    const std::vector<Vec> t0 = tangentsOf(W);

    // Step 5: guards.
    if (width < 2 || height < 2 || !std::isfinite(radius)) return result;
    // Clamping before rounding keeps a huge radius inside int64_t. Rounding is half away from
    // zero, so -0.5 becomes -1 and is turned down, while -0.4 becomes 0 and still searches one
    // pixel either side.
    int64_t R = LineSupport::rnd(std::clamp(radius, -1.0, double(std::max(width, height))));
    if (R < 0) return result;
    // The search tables hold stations x (2 R + 25) values; a huge brush on a long stroke searches
    // no wider than they can hold.
    constexpr int64_t kMaxCells = int64_t(1) << 24;
    // For 100000 stations, 16777216 / 100000 gives 167 columns and R = 71. The candidates reach
    // one pixel past R, hence R + 1 in the log.
    if (N0 * (2 * R + 25) > kMaxCells) {
        R = std::max<int64_t>(0, (kMaxCells / N0 - 25) / 2);
        dlog("linepath: ridge search narrowed to +-" + std::to_string(R + 1) + " px for a " + std::to_string(N0) +
             " px stroke");
    }
    // With R = 10 this makes H = 22 and 45 columns for offsets -22 to 22. The margin of 12 leaves
    // room for the flanks 6 columns away, also when the peak fit looks at a candidate's
    // neighbours.
    const int64_t H = R + 12, cols = 2 * H + 1;
    const Sampler sampler{rgba.data(), width, height};

    // Step 6: the cross-section table, each column smoothed along the stations.
    std::vector<double> S(size_t(N0 * cols));
    {
        std::vector<double> column(static_cast<size_t>(N0));
        for (int64_t k = 0; k < cols; ++k) {
            const double o = double(k - H);
            for (int64_t i = 0; i < N0; ++i) column[size_t(i)] = sampler.lum(W[size_t(i)] + normalOf(t0[size_t(i)]) * o);
            const std::vector<double> smooth = runMean(column, 20);
            for (int64_t i = 0; i < N0; ++i) S[size_t(i * cols + k)] = smooth[size_t(i)];
        }
    }
    // Contrast of a column against the mean of the columns 6 to each side: 100 between 90 and 94
    // gives 8, and an even brightness slope cancels out. k must lie in 6 .. cols - 7.
    auto e = [&](int64_t i, int64_t k) {
        const double* row = S.data() + i * cols;
        return row[k] - (row[k - 6] + row[k + 6]) / 2;
    };

    // Step 7: the bright and the dark ridge track over the candidate columns 11 .. 2H - 11.
    const int candidates = int(2 * H - 21);
    std::vector<double> response(size_t(N0 * candidates));
    for (int64_t i = 0; i < N0; ++i)
        for (int k = 0; k < candidates; ++k) response[size_t(i * candidates + k)] = e(i, 11 + k);
    const std::vector<double> noStartCost(size_t(candidates), 0.0);
    // The dark search is the same maximisation with the responses negated. Both totals include the
    // charge for sideways steps, so a jagged track scores lower; a tie goes to bright.
    const ScratchPath::Track tracks[2] = {ScratchPath::bestTrack(response, 1.0, N0, candidates, noStartCost),
                                          ScratchPath::bestTrack(response, -1.0, N0, candidates, noStartCost)};
    const double brightScore = tracks[0].total / double(N0), darkScore = tracks[1].total / double(N0);
    const double sign = darkScore <= brightScore ? 1.0 : -1.0;
    const std::vector<int>& js = tracks[sign > 0 ? 0 : 1].column;

    // Step 8: the ridge strength, and the subpixel centre of every station.
    std::vector<double> strengths(static_cast<size_t>(N0)), c(static_cast<size_t>(N0));
    for (int64_t i = 0; i < N0; ++i) {
        const int64_t k = 11 + js[size_t(i)];
        strengths[size_t(i)] = sign * e(i, k);
        double delta = 0;
        if (k > 11 && k < 2 * H - 11) delta = parabolaShift(sign * e(i, k - 1), sign * e(i, k), sign * e(i, k + 1));
        c[size_t(i)] = double(k - H) + delta;
    }
    // upperMedian reorders strengths, which is not read again. The median sets the bar for
    // following the ridge: 0.4 * m is 4 for m = 10 and is capped at 8 for m = 30, with
    // params.traceFloor as the lower limit.
    const double m = LineSupport::upperMedian(strengths);
    c = runMean(c, 25);

    // Steps 9 and 10: the trace floor and the ridge line.
    const double floor = std::max(params.traceFloor, std::min(8.0, 0.4 * m));
    std::vector<Vec> ridge(static_cast<size_t>(N0));
    for (int64_t i = 0; i < N0; ++i) ridge[size_t(i)] = W[size_t(i)] + normalOf(t0[size_t(i)]) * c[size_t(i)];

    // Step 11: the continuation past both ends.
    const std::vector<Vec> fwd = ScratchPath::traceRidge(ridge, cone, sampler, sign, floor, params);
    // Reversing the ridge lets the same call continue past the stroke's start; its points then
    // come out ordered away from that start.
    const std::vector<Vec> reversed(ridge.rbegin(), ridge.rend());
    const std::vector<Vec> back = ScratchPath::traceRidge(reversed, cone, sampler, sign, floor, params);
    dlog("linepath: scratch followed " + std::to_string(back.size()) + " px back and " + std::to_string(fwd.size()) +
         " px on past the stroke (ridge bar " + format("%.1f", floor) + ")");

    // Step 12: the debug dump.
    if (params.pathDump) dumpTrace(*params.pathDump, back, ridge, fwd);

    // Step 13: the working path.
    Strip strip;
    strip.sign = sign;
    // Without a continuation the strip keeps W, and the ridge lies c off it. Otherwise the path
    // runs along the ridge itself, and the centre is measured anew as a small correction.
    if (fwd.empty() && back.empty()) {
        strip.point = W;
        strip.tangent = t0;
        strip.centre = c;
        strip.strokeFirst = 0;
    } else {
        std::vector<Vec> joined(back.rbegin(), back.rend());
        joined.insert(joined.end(), ridge.begin(), ridge.end());
        joined.insert(joined.end(), fwd.begin(), fwd.end());
        strip.point = smoothPoints(joined, 5);
        strip.tangent = tangentsOf(strip.point);
        const int64_t N = int64_t(strip.point.size());
        // The response at offset o also reads o - 4 and o + 4, so for o in -4 .. 4 the table has
        // to reach from -8 to 8.
        std::array<std::vector<double>, 17> Q;  // offsets -8..8
        std::vector<double> column(static_cast<size_t>(N));
        for (int o = -8; o <= 8; ++o) {
            for (int64_t i = 0; i < N; ++i)
                column[size_t(i)] = sampler.lum(strip.point[size_t(i)] + normalOf(strip.tangent[size_t(i)]) * double(o));
            Q[size_t(o + 8)] = runMean(column, 10);
        }
        strip.centre.assign(size_t(N), 0);
        for (int64_t i = 0; i < N; ++i) {
            auto r = [&](int o) {
                return sign * (Q[size_t(o + 8)][size_t(i)] -
                               (Q[size_t(o + 4)][size_t(i)] + Q[size_t(o + 12)][size_t(i)]) / 2);
            };
            // Starting at 0 with a strict comparison keeps the centre where it is on a tie. At -4
            // or 4 the peak fit would read past Q, so no subpixel shift is added there.
            int best = 0;
            for (int o = -4; o <= 4; ++o)
                if (r(o) > r(best)) best = o;
            const double delta = std::abs(best) < 4 ? parabolaShift(r(best - 1), r(best), r(best + 1)) : 0;
            strip.centre[size_t(i)] = best + delta;
        }
        strip.centre = runMean(strip.centre, 7);
        // Smoothing kept the point count, so the first ridge station sits right after the back
        // points. strokeCount, set below, includes the 30 px extensions.
        strip.strokeFirst = int64_t(back.size());
    }
    strip.stations = int64_t(strip.point.size());
    strip.strokeCount = N0;
    const int64_t N = strip.stations;

    // Step 14: the level strip across the ridge centre.
    for (auto& table : strip.channel) table.assign(size_t(N * kColumns), 0);
    strip.luma.assign(size_t(N * kColumns), 0);
    for (int64_t i = 0; i < N; ++i) {
        const Vec nrm = normalOf(strip.tangent[size_t(i)]);
        for (int k = 0; k < kColumns; ++k) {
            // Column kCentre lands on the ridge at every station, which straightens a curved
            // scratch into one column of the table.
            const Vec q = strip.point[size_t(i)] + nrm * (double(k - kCentre) + strip.centre[size_t(i)]);
            double v[3];
            sampler.rgb(q.x, q.y, v);
            const size_t cell = size_t(i * kColumns + k);
            for (int ch = 0; ch < 3; ++ch) strip.channel[size_t(ch)][cell] = v[ch];
            strip.luma[cell] = 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
        }
    }
    strip.smooth.assign(size_t(N * kColumns), 0);
    {
        std::vector<double> column(static_cast<size_t>(N));
        for (int k = 0; k < kColumns; ++k) {
            for (int64_t i = 0; i < N; ++i) column[size_t(i)] = strip.luma[size_t(i * kColumns + k)];
            const std::vector<double> smooth = runMean(column, 20);
            for (int64_t i = 0; i < N; ++i) strip.smooth[size_t(i * kColumns + k)] = smooth[size_t(i)];
        }
    }

    // Step 15: the centre profile over the stroke stations.
    std::vector<double> residuals(static_cast<size_t>(N0));
    for (int o = -6; o <= 6; ++o) {
        // Only the stroke's own stations count, not the continuation. The list is refilled for
        // each offset because upperMedian reorders it; offsets -6 .. 6 land in prof[0] ..
        // prof[12].
        for (int64_t j = 0; j < N0; ++j) residuals[size_t(j)] = strip.residual(strip.strokeFirst + j, o);
        strip.prof[size_t(o + 6)] = residuals.empty() ? 0 : LineSupport::upperMedian(residuals);
    }
    // This decides whether the stroke is levelled at all: under 5, or NaN, the function returns
    // after logging, with nothing written.
    strip.peak = strip.profile(0);
    // + 0.0 prints a zero as "0.0", never "-0.0".
    dlog("linepath: " + std::to_string(N) + " px along, strip +-" + std::to_string(H) + ", sign " +
         (sign > 0 ? "bright" : "dark") + ", center offset " + format("%.1f", strip.peak + 0.0) + " (tracks +" +
         format("%.1f", brightScore + 0.0) + " / -" + format("%.1f", darkScore + 0.0) + ")");

    // Step 16: too weak at the centre to be levelled.
    if (!(strip.peak >= 5.0)) return result;

    // Steps 17 and 18: band, refusals and profile, then the pixels.
    const ScratchPath::Fit fit = ScratchPath::fitProfile(strip, params.minSnr);
    if (fit.refused) {
        result.refused = fit.refused;
        return result;
    }
    result.changed = ScratchPath::applyProfile(strip, fit.band, into, out16, width, height);
    return result;
}

}  // namespace Inpainter
