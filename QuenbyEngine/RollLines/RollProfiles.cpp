// Roll profiles and the recurring-line finder: each frame reduced to the median colour of its
// rows and columns; over the frames of a roll, runs of lines that most frames push the same way
// become bands or thin lines, and narrow peaks that many frames share become thin lines.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "Platform/Base/Failure.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/RollLines/RollLines.h"
#include "QuenbyEngine/RollLines/RollSupport.h"

namespace RollLines {

namespace {

using Histogram = std::array<int32_t, 768>;

// The lower median of the n samples counted in one channel's 256 bins.
float lowerMedian(const int32_t* bins, int64_t n) {
    if (n == 0) return 0;
    // Rounding up picks the lower middle sample: the 2nd of 4, or the 3rd of 5.
    const int64_t target = (n + 1) / 2;
    int64_t sum = 0;
    for (int level = 0; level < 256; ++level) {
        sum += bins[level];
        if (sum >= target) return float(level);
    }
    return 255;
}

void medians(const Histogram& h, int64_t n, float* out) {
    for (int c = 0; c < 3; ++c) out[c] = lowerMedian(h.data() + 256 * c, n);
}

}  // namespace

// Every row and column gets a median, but each is built from every second pixel along it, so a row
// 5 pixels wide is judged by the samples at 0, 2 and 4. An empty picture returns before any work
// is dispatched.
Profile profile(std::span<const uint8_t> rgba, int64_t width, int64_t height) {
    const int64_t n = PixelCount::checked("RollLines::profile", width, height);
    PixelCount::require("RollLines::profile", "picture", rgba.size(), 4 * n);
    Profile out{width, height, std::vector<float>(size_t(3 * height), 0), std::vector<float>(size_t(3 * width), 0)};
    if (n == 0) return out;
    // Each call writes only the entries of its own rows, so the bands share no output. The same
    // holds for the columns below.
    Dispatch::forEachBand(int(height), 16, [&](int y0, int y1) {
        Histogram h;
        for (int64_t y = y0; y < y1; ++y) {
            // The histogram is reused from row to row, so it must be cleared or earlier rows would
            // leak into this median.
            h.fill(0);
            int64_t count = 0;
            const uint8_t* row = rgba.data() + 4 * y * width;
            for (int64_t x = 0; x < width; x += 2, ++count)
                for (int c = 0; c < 3; ++c) ++h[size_t(256 * c + row[4 * x + c])];
            medians(h, count, out.rows.data() + 3 * y);
        }
    });
    // Columns a band at a time, walking the sampled rows once so the reads continue along them.
    Dispatch::forEachBand(int(width), 16, [&](int x0, int x1) {
        std::vector<Histogram> h(size_t(x1 - x0));
        for (Histogram& one : h) one.fill(0);
        int64_t count = 0;
        for (int64_t y = 0; y < height; y += 2, ++count) {
            const uint8_t* row = rgba.data() + 4 * y * width;
            for (int64_t x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) ++h[size_t(x - x0)][size_t(256 * c + row[4 * x + c])];
        }
        for (int64_t x = x0; x < x1; ++x) medians(h[size_t(x - x0)], count, out.cols.data() + 3 * x);
    });
    return out;
}

// What remains is each line's signed offset from its surroundings. The line counts in its own
// mean, so one standing 9 levels above flat neighbours comes out at about 8 with a window of 9.
std::vector<float> highPass(std::span<const float> values, int64_t window) {
    std::vector<float> out(values.size(), 0);
    Imaging::boxMeans(values, int64_t(values.size()) / 3, window,
             [&](size_t i, double mean) { out[i] = float(double(values[i]) - mean); });
    return out;
}

// Sorts the caller's vector in place, so callers must refill it before using it by index again. An
// even count averages the middle two: 1, 2, 4, 9 gives 3.
float median(std::vector<float>& values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t k = values.size();
    return k % 2 ? values[k / 2] : (values[k / 2 - 1] + values[k / 2]) / 2;
}

std::vector<Peak> thinPeaks(std::span<const float> profileValues, int64_t lines) {
    if (lines < 82) return {};
    if (int64_t(profileValues.size()) < 3 * lines)
        throw Failure("RollLines::thinPeaks: profile holds " + std::to_string(profileValues.size()) + " values for " +
                      std::to_string(lines) + " lines");
    const std::vector<float> hp = highPass(profileValues.first(size_t(3 * lines)), 9);
    std::vector<float> s(size_t(lines), 0);
    // The strongest of the three channels speaks for the line, whichever its sign, so dark, light
    // and coloured lines all count. The margins stay 0.
    for (int64_t i = 40; i < lines - 40; ++i)
        s[size_t(i)] = std::max({std::fabs(hp[size_t(3 * i)]), std::fabs(hp[size_t(3 * i + 1)]),
                                 std::fabs(hp[size_t(3 * i + 2)])});
    std::vector<Peak> out;
    // Stopping at `lines - 42` keeps the right-hand neighbour within the filled part of `s`. Equal
    // neighbours both pass, and `cluster` later merges them.
    for (int64_t i = 40; i <= lines - 42; ++i)
        if (s[size_t(i)] >= 1.5f && s[size_t(i)] >= s[size_t(i - 1)] && s[size_t(i)] >= s[size_t(i + 1)])
            out.push_back({i, s[size_t(i)]});
    return out;
}

// Peaks are tried from the strongest down, and one is accepted if enough frames have a peak within
// 10 lines of it. The accepted peak keeps the candidate's position but takes the median strength
// of its supporters, so one extreme frame does not set it.
std::vector<Peak> cluster(const std::vector<std::vector<Peak>>& perFrame, int64_t frames) {
    std::vector<Peak> all;
    for (const auto& list : perFrame) all.insert(all.end(), list.begin(), list.end());
    // A stable sort keeps peaks of equal strength in frame order, which makes the choice between
    // them repeatable.
    std::stable_sort(all.begin(), all.end(), [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
    std::vector<Peak> accepted;
    std::vector<float> support;
    for (const Peak& candidate : all) {
        const int64_t P = candidate.position;
        bool near = false;
        for (const Peak& a : accepted) near = near || std::abs(a.position - P) <= 10;
        // Only accepted peaks block their surroundings. A rejected candidate leaves its neighbours
        // free to gather support around their own positions.
        if (near) continue;
        support.clear();
        for (const auto& list : perFrame) {
            const Peak* best = nullptr;
            for (const Peak& q : list)
                if (std::abs(q.position - P) <= 10 && (!best || q.strength > best->strength)) best = &q;
            // Each frame adds at most one strength, its best nearby peak, so a frame with several
            // close peaks cannot vote twice.
            if (best) support.push_back(best->strength);
        }
        // Both limits must hold: of 6 frames 4 are needed, although half would be 3, and of 10
        // frames 5 are needed.
        if (support.size() >= 4 && float(support.size()) >= float(frames) * 0.5f)
            accepted.push_back({P, median(support)});
    }
    std::sort(accepted.begin(), accepted.end(), [](const Peak& a, const Peak& b) { return a.position < b.position; });
    return accepted;
}

Found find(std::span<const Profile> profiles) {
    Found found;
    const int64_t F = int64_t(profiles.size());
    bool oneSize = F > 0;
    for (const Profile& p : profiles) oneSize = oneSize && p.width == profiles[0].width && p.height == profiles[0].height;
    if (F < 5 || !oneSize) {
        found.note = "too few frames of one size for a roll (" + std::to_string(F) + ")";
        return found;
    }
    // The spans taken below assume three values per line, so short profiles must be refused first.
    for (size_t k = 0; k < profiles.size(); ++k) {
        const Profile& p = profiles[k];
        if (p.width < 0 || p.height < 0 || int64_t(p.rows.size()) < 3 * p.height || int64_t(p.cols.size()) < 3 * p.width)
            throw Failure("RollLines::find: profile " + std::to_string(k) + " holds " + std::to_string(p.rows.size()) +
                          " row and " + std::to_string(p.cols.size()) + " column values for " +
                          std::to_string(p.width) + "x" + std::to_string(p.height));
    }
    std::vector<std::string> notes;
    for (Axis axis : {Axis::rows, Axis::cols}) {
        const int64_t n = axis == Axis::rows ? profiles[0].height : profiles[0].width;
        if (n < 91) continue;
        auto values = [&](const Profile& p) {
            return std::span<const float>(axis == Axis::rows ? p.rows : p.cols).first(size_t(3 * n));
        };
        std::vector<std::vector<float>> hp;
        // This window is wider than the 9 lines used by `thinPeaks`, so broader runs also survive
        // the subtraction.
        for (const Profile& p : profiles) hp.push_back(highPass(values(p), 31));
        std::vector<float> med(size_t(3 * n)), column(static_cast<size_t>(F));
        for (size_t i = 0; i < med.size(); ++i) {
            // The column is refilled for every value because `median` reorders it.
            for (int64_t k = 0; k < F; ++k) column[size_t(k)] = hp[size_t(k)][i];
            med[i] = median(column);
        }

        // Lines that most frames push the way the median does, grouped into runs.
        std::vector<std::pair<int64_t, int64_t>> runs;
        for (int64_t j = 40; j < n - 40; ++j) {
            int ch = 0;
            for (int c = 1; c < 3; ++c)
                if (std::fabs(med[size_t(3 * j + c)]) > std::fabs(med[size_t(3 * j + ch)])) ch = c;
            const float P = med[size_t(3 * j + ch)];
            // Written as a negated test so that a NaN median is skipped too.
            if (!(std::fabs(P) >= 2.5f)) continue;
            int64_t agree = 0;
            // Counts the frames whose sign matches the median's in the chosen channel, with an
            // exact 0 counted as not positive. Of 10 frames, 8 must agree.
            for (int64_t k = 0; k < F; ++k) agree += (hp[size_t(k)][size_t(3 * j + ch)] > 0) == (P > 0);
            if (!(float(agree) >= float(F) * 0.8f)) continue;
            // Gaps of up to three lines are bridged: 100 and 104 join one run, while 100 and 105
            // stay apart.
            if (!runs.empty() && j - runs.back().second <= 4) runs.back().second = j;
            else runs.push_back({j, j});
        }
        std::vector<Thin> runLines;
        std::vector<Band> axisBands;
        for (const auto& [first, last] : runs) {
            float S = 0;
            for (int64_t j = first; j <= last; ++j)
                for (int c = 0; c < 3; ++c) S = std::max(S, std::fabs(med[size_t(3 * j + c)]));
            // A run of 15 lines or more becomes a band, widened by 3 on each side and held inside
            // the axis, so 100-114 gives 97-117. A shorter run becomes a thin line at its centre:
            // 100-105 gives 102.
            if (last - first + 1 >= 15) {
                axisBands.push_back({axis, std::max<int64_t>(first - 3, 0), std::min(last + 3, n - 1), S});
                continue;
            }
            const int64_t centre = (first + last) / 2;
            bool near = false;
            for (const Thin& t : runLines) near = near || std::abs(t.at - centre) <= 10;
            // Runs come in rising order, so of two centres within 10 lines the first is kept,
            // whatever their strengths.
            if (!near) runLines.push_back({axis, centre, S});
        }

        // Narrow peaks shared by the frames, away from the bands and the run lines.
        std::vector<std::vector<Peak>> perFrame;
        for (const Profile& p : profiles) perFrame.push_back(thinPeaks(values(p), n));
        std::vector<Peak> clustered;
        for (const Peak& peak : cluster(perFrame, F)) {
            bool drop = false;
            // Without this margin the edges of a band could come back as thin lines of their own.
            for (const Band& b : axisBands) drop = drop || (peak.position >= b.start - 10 && peak.position <= b.end + 10);
            if (!drop) clustered.push_back(peak);
        }
        // A run line usually shows as a narrow peak too, so peaks within 18 lines of one are
        // dropped. That is the same distance `apply` searches around a thin line.
        std::erase_if(clustered, [&](const Peak& peak) {
            for (const Thin& t : runLines)
                if (std::abs(t.at - peak.position) <= 18) return true;
            return false;
        });
        // Past 12 shared peaks, only those at least 2.5 times the median strength stay, so a
        // median of 2 asks for 5. If 13 or more still pass, none is used.
        if (clustered.size() > 12) {
            std::vector<float> strengths;
            for (const Peak& peak : clustered) strengths.push_back(peak.strength);
            const float m = median(strengths);
            std::vector<Peak> kept;
            for (const Peak& peak : clustered)
                if (peak.strength >= 2.5f * m) kept.push_back(peak);
            notes.push_back(std::to_string(clustered.size()) + " thin " + (axis == Axis::rows ? "rows" : "columns") +
                            " recur (the scan's own texture); " + std::to_string(kept.size()) + " stand above it");
            clustered = kept.size() >= 13 ? std::vector<Peak>() : kept;
        }
        for (const Peak& peak : clustered) found.thin.push_back({axis, peak.position, peak.strength});
        found.thin.insert(found.thin.end(), runLines.begin(), runLines.end());
        found.bands.insert(found.bands.end(), axisBands.begin(), axisBands.end());
    }
    for (size_t i = 0; i < notes.size(); ++i) found.note += (i ? "; " : "") + notes[i];
    return found;
}

}  // namespace RollLines
