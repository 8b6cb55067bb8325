// Local line levelling: a scratch over part of a few rows or columns is measured as the lines'
// offset against the lines 6 away, grouped into bands, and taken off each band line where its
// smoothed difference to clean lines beside the band exceeds 3 levels.

#include <cmath>
#include <map>
#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/LineSupport.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

// Measures the given rows or columns, picks those that stand out in the direction of the
// strongest, and takes the smoothed excess off them. levelLocalLines goes from offsets to bad
// lines, to bands, to one job per line with its references, and only then changes pixels. The set
// of band lines must be complete before references are chosen, since no reference may lie in a
// band. Measurements read rgba, while corrections are applied to what into and out16 already hold.
// The small helper here formats line numbers for the log.
std::string lineList(const std::vector<int64_t>& lines) {
    std::string out = "[";
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + std::to_string(lines[i]);
    return out + "]";
}

}  // namespace

PixelSet levelLocalLines(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                         int width, int height, int axis, std::span<const int64_t> lines, int64_t spanFrom,
                         int64_t spanTo) {
    using InpaintSupport::format;
    using LineSupport::upperMedian;
    const int64_t lineCount = axis == 0 ? height : width, length = axis == 0 ? width : height;
    auto index = [&](int64_t line, int64_t x) { return axis == 0 ? line * width + x : x * width + line; };
    auto lumaAt = [&](int64_t line, int64_t x) { return luma(rgba, index(line, x)); };

    const int64_t lo = std::max<int64_t>(spanFrom, 0), hi = std::min(spanTo, length - 1);
    if (hi - lo < 60) return {};
    // Takes every second pixel and the upper median, so detail crossing the line in a few places
    // hardly shifts the result. Needs l in 6 .. lineCount - 7, which both callers check.
    auto measure = [&](int64_t l) {
        std::vector<double> d;
        d.reserve(size_t((hi - lo) / 2 + 1));
        for (int64_t x = lo; x <= hi; x += 2) d.push_back(lumaAt(l, x) - (lumaAt(l - 6, x) + lumaAt(l + 6, x)) / 2);
        return upperMedian(d);
    };
    // The map drops duplicate lines and keeps them ascending, which the banding below depends on.
    std::map<int64_t, double> offsets;
    for (int64_t l : lines)
        if (l >= 6 && l <= lineCount - 7 && !offsets.count(l)) offsets[l] = measure(l);
    if (offsets.empty()) return {};

    std::vector<double> values;
    for (const auto& [l, o] : offsets) values.push_back(o);
    const double med = upperMedian(values);
    for (double& v : values) v = std::fabs(v - med);
    const double sig = std::max(0.5, 1.4826 * upperMedian(values));
    // Of equal magnitudes the first in line order is the strongest, whatever its sign.
    double strongest = 0;
    for (const auto& [l, o] : offsets)
        if (std::fabs(o) > std::fabs(strongest)) strongest = o;
    const double s = strongest >= 0 ? 1.0 : -1.0;
    std::vector<int64_t> bad;
    // With a strongest offset of -20 the bar is 7: a line at -8 is bad, one at +9 is not. With 10
    // the fixed minimum of 5 applies, and below 6 nothing is levelled.
    if (std::fabs(strongest) >= 6.0)
        for (const auto& [l, o] : offsets)
            if (o * s >= std::max(0.35 * std::fabs(strongest), 5.0)) bad.push_back(l);
    dlog("lineleveled: " + std::to_string(offsets.size()) + " swept line(s), median offset " + format("%.1f", med) +
         ", mad " + format("%.1f", sig) + "; bad " + lineList(bad) + " (strongest " +
         format("%.1f", std::fabs(strongest)) + ")");
    if (bad.empty()) return {};

    // Bands of bad lines at most 2 apart, widened to neighbours that share the offset.
    std::vector<std::pair<int64_t, int64_t>> bands;
    for (int64_t l : bad) {
        if (!bands.empty() && l - bands.back().second <= 2) bands.back().second = l;
        else bands.push_back({l, l});
    }
    // Lower than the bar for a bad line, so weaker edges can join: for a strongest offset of 40 it
    // is 6 against 14.
    const double e = std::max(0.15 * std::fabs(strongest), 4.0);
    // Lines that were not swept are measured on demand. Those too close to the picture's edge
    // count as 0, which is below e and stops the widening.
    auto offsetOf = [&](int64_t l) {
        if (auto it = offsets.find(l); it != offsets.end()) return it->second;
        if (l >= 6 && l <= lineCount - 7) return measure(l);
        return 0.0;
    };
    for (auto& [a, b] : bands) {
        // A band grows while b - a is at most 11, so to 13 lines at the most, and the lower side
        // uses up that allowance first. A band already wider stays as it is.
        while (a - 1 >= 0 && b - a <= 11 && offsetOf(a - 1) * s >= e) {
            --a;
            if (a == 0) break;
        }
        while (b + 1 < lineCount && b - a <= 11 && offsetOf(b + 1) * s >= e) ++b;
    }
    std::set<int64_t> inBands;
    for (const auto& [a, b] : bands)
        for (int64_t l = a; l <= b; ++l) inBands.insert(l);

    struct Job {
        int64_t line;
        std::vector<int64_t> refs;
        double sign;
    };
    // A reference must be clean: no band line, and no line measured as offset the other way as
    // strongly as a bad line (the far side of a wide structure, such as a thick dark band whose
    // bright-looking rims were taken for bad lines).
    const double badLevel = std::max(0.35 * std::fabs(strongest), 5.0);
    auto clean = [&](int64_t r) {
        if (r < 0 || r >= lineCount || inBands.count(r)) return false;
        const auto it = offsets.find(r);
        return it == offsets.end() || !(it->second * s <= -badLevel);
    };
    std::vector<Job> jobs;
    std::set<int64_t> jobLines;
    for (const auto& [a, b] : bands) {
        std::vector<int64_t> refs;
        for (int64_t r : {a - 3, a - 4, a - 5, b + 3, b + 4, b + 5})
            if (clean(r)) refs.push_back(r);
        double best = 0;
        for (int64_t l = a; l <= b; ++l) {
            const auto it = offsets.find(l);
            const double o = it == offsets.end() ? 0 : it->second;
            if (std::fabs(o) > std::fabs(best)) best = o;
        }
        // Widened bands can meet; a line is levelled once, by the first band that holds it.
        for (int64_t l = a; l <= b; ++l)
            if (jobLines.insert(l).second) jobs.push_back({l, refs, best >= 0 ? 1.0 : -1.0});
    }

    PixelList changed;
    std::array<std::vector<double>, 3> t;
    std::vector<double> d(static_cast<size_t>(length));
    std::vector<uint8_t> marked(static_cast<size_t>(length)), region(static_cast<size_t>(length));
    for (const Job& job : jobs) {
        // One reference alone would pass its own detail on to the line, so at least two are
        // averaged.
        if (job.refs.size() < 2) continue;
        for (size_t c = 0; c < 3; ++c) {
            for (int64_t x = 0; x < length; ++x) {
                double refs = 0;
                for (int64_t r : job.refs) refs += rgba[size_t(index(r, x)) * 4 + c];
                d[size_t(x)] = double(rgba[size_t(index(job.line, x)) * 4 + c]) - refs / double(job.refs.size());
            }
            // Averaged over up to 101 pixels, so only the slow offset is removed later and the
            // line's fine grain remains. Each channel has its own curve, which also corrects a
            // tint.
            t[c] = LineSupport::runMean(d, 50);
        }
        for (int64_t x = 0; x < length; ++x)
            marked[size_t(x)] = (t[0][size_t(x)] + t[1][size_t(x)] + t[2][size_t(x)]) / 3 * job.sign > 3.0;
        std::fill(region.begin(), region.end(), 0);
        for (int64_t x = lo; x <= hi; ++x) {
            if (!marked[size_t(x)] || region[size_t(x)]) continue;
            int64_t left = x, right = x;
            // Gaps of up to 39 unmarked pixels are bridged, and the search may leave lo .. hi.
            // Marks at 100-150 and 180-200 become 60-240 here and 40-260 after the widening.
            for (int64_t j = x - 1, gap = 0; j >= 0 && gap < 40; --j) {
                if (marked[size_t(j)]) left = j, gap = 0;
                else ++gap;
            }
            for (int64_t j = x + 1, gap = 0; j < length && gap < 40; ++j) {
                if (marked[size_t(j)]) right = j, gap = 0;
                else ++gap;
            }
            const int64_t from = std::max<int64_t>(0, left - 40), to = std::min(length - 1, right + 40);
            for (int64_t j = from; j <= to; ++j) region[size_t(j)] = 1;
            x = to;
        }
        // A separate buffer, since widening region in place would let each new pixel spread
        // further.
        std::vector<uint8_t> widened(size_t(length), 0);
        for (int64_t x = 0; x < length; ++x)
            if (region[size_t(x)])
                for (int64_t j = std::max<int64_t>(0, x - 20); j <= std::min(length - 1, x + 20); ++j) widened[size_t(j)] = 1;
        for (int64_t x = 0; x < length; ++x) {
            if (!widened[size_t(x)]) continue;
            const int64_t p = index(job.line, x);
            for (size_t c = 0; c < 3; ++c) {
                const size_t at = size_t(p) * 4 + c;
                into[at] = uint8_t(std::clamp(std::round(double(into[at]) - t[c][size_t(x)]), 0.0, 255.0));
                // The factor 257 maps 8-bit levels to 16-bit ones (255 * 257 = 65535): an offset
                // of 4 takes 120 to 116 and 30840 to 29812.
                if (!out16.empty())
                    out16[at] = uint16_t(std::clamp(std::round(double(out16[at]) - 257 * t[c][size_t(x)]), 0.0, 65535.0));
            }
            changed.push_back(PixelIndex(p));
        }
    }
    PixelSet result = InpaintSupport::makeSet(std::move(changed));
    if (!result.empty())
        dlog("lineleveled: " + std::to_string(bad.size()) + " line(s) of a partial scratch leveled locally, " +
             std::to_string(result.size()) + " px");
    return result;
}

}  // namespace Inpainter
