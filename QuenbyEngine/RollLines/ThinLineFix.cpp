// Fixing a thin line along its track: find the line near where the roll puts it, make sure it
// runs the whole frame, measure its width, follow it as it wanders, learn its cross-section
// against the lines beside it, and subtract that cross-section with a gain fitted per position.

#include <algorithm>
#include <cmath>

#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/RollLines/RollLines.h"
#include "QuenbyEngine/RollLines/RollSupport.h"

namespace RollLines {

using Text::format;

namespace {

constexpr int64_t kMargin = 40;  // lines this close to an edge are never the line
constexpr int64_t kChunk = 160;  // positions per tracked piece
constexpr int64_t kKnot = 64;    // positions between cross-section knots

// The median of `count` values got from `value(k)`, k = 0..count - 1.
template <typename Value>
float medianOf(int64_t count, std::vector<float>& scratch, Value&& value) {
    scratch.clear();
    for (int64_t k = 0; k < count; ++k) scratch.push_back(value(k));
    return median(scratch);
}

}  // namespace

std::optional<FixedLine> fixThin(Frame& frame, const Thin& thin, int64_t radius, float minStrength) {
    checkFrame("RollLines::fixThin", frame);
    const Lines g(frame, thin.axis);
    const int64_t N = g.N, L = g.L;
    const std::vector<float>& v = frame.v;
    auto value = [&](int64_t i, int64_t p, int64_t c) { return v[g.at(i, p, c)]; };
    // Line i against the mean of the lines `gap` either side of `ref`.
    auto contrast = [&](int64_t i, int64_t ref, int64_t gap, int64_t p, int64_t c) {
        return value(i, p, c) - 0.5f * (value(ref - gap, p, c) + value(ref + gap, p, c));
    };
    auto strongest = [&](int64_t i, int64_t ref, int64_t gap, int64_t p) {
        return std::max({std::fabs(contrast(i, ref, gap, p, 0)), std::fabs(contrast(i, ref, gap, p, 1)),
                         std::fabs(contrast(i, ref, gap, p, 2))});
    };
    auto every = [](int64_t from, int64_t to, int64_t step) { return to > from ? (to - from + step - 1) / step : 0; };
    std::vector<float> scratch;

    // The search window, kept off the edges; wide enough to sort a line from its neighbours. The
    // line index and the radius come from outside, so the sums are taken wide.
    using Wide = __int128;
    const Wide at = thin.at;
    const Wide lo128 = std::max<Wide>(at - radius - 6, kMargin), hi128 = std::min<Wide>(at + radius + 6, N - 1 - kMargin);
    if (lo128 + 10 >= hi128) return std::nullopt;
    const int64_t lo = int64_t(lo128), hi = int64_t(hi128);

    // Peak of the high-passed line profile.
    std::vector<float> profile(size_t(3 * (hi - lo + 1)));
    for (int64_t i = lo; i <= hi; ++i)
        for (int64_t c = 0; c < 3; ++c)
            profile[size_t(3 * (i - lo) + c)] = medianOf(every(0, L, 2), scratch, [&](int64_t k) { return value(i, 2 * k, c); });
    const std::vector<float> hp = highPass(profile, 9);
    float best = 0;
    int64_t peak = -1;
    for (int64_t i = int64_t(std::max<Wide>(at - radius, lo)); i <= int64_t(std::min<Wide>(at + radius, hi)); ++i) {
        const size_t k = size_t(3 * (i - lo));
        const float s = std::max({std::fabs(hp[k]), std::fabs(hp[k + 1]), std::fabs(hp[k + 2])});
        if (s > best) best = s, peak = i;
    }
    if (peak < 0 || best < minStrength) {
        dlog(format("rolllines: thin ~%lld not found on this frame (best %.1f)", (long long)thin.at, double(best)));
        return std::nullopt;
    }

    // The channel it shows most in, then whether it shows along the whole frame.
    int ch = 0;
    float chBest = -1;
    for (int c = 0; c < 3; ++c) {
        const float m = std::fabs(
            medianOf(every(0, L, 8), scratch, [&](int64_t k) { return contrast(peak, peak, 13, 8 * k, c); }));
        if (m > chBest) chBest = m, ch = c;
    }
    int64_t positive = 0, negative = 0, strong = 0;
    for (int64_t k = 0; k < 16; ++k) {
        const int64_t first = k * L / 16, end = std::max((k + 1) * L / 16, first + 1);
        const float m = medianOf(every(first, end, 4), scratch,
                                 [&](int64_t j) { return contrast(peak, peak, 13, first + 4 * j, ch); });
        positive += m > 0, negative += m < 0, strong += std::fabs(m) >= 0.5f;
    }
    if (strong <= 8) {
        dlog(format("rolllines: thin ~%lld at %lld is not a line along the frame (%lld/16 one sign, %lld strong); "
                    "left alone",
                    (long long)thin.at, (long long)peak, (long long)std::max(positive, negative), (long long)strong));
        return std::nullopt;
    }
    dlog(format("rolllines: thin ~%lld at %lld (%.1f)", (long long)thin.at, (long long)peak, double(best)));

    // Half-width: how far the cross profile stays above a quarter of its centre.
    float xp[21];
    for (int64_t o = -10; o <= 10; ++o)
        xp[o + 10] = medianOf(every(0, L, 6), scratch, [&](int64_t k) { return strongest(peak + o, peak, 13, 6 * k); });
    int64_t half = 3;
    if (xp[10] > 0) {
        const float thr = 0.25f * xp[10];
        int64_t left = 0, right = 0;
        while (left < 10 && xp[10 - left - 1] > thr) ++left;
        while (right < 10 && xp[10 + right + 1] > thr) ++right;
        half = std::min<int64_t>(std::max({left, right, int64_t(2)}), 9) + 1;
    }

    // Track: the line may wander by up to 3 lines from one piece of the frame to the next.
    const int64_t chunks = (L + kChunk - 1) / kChunk;
    std::vector<int64_t> recorded(static_cast<size_t>(chunks));
    for (int64_t k = 0, t = peak; k < chunks; ++k) {
        const int64_t first = k * kChunk, end = std::min(first + kChunk, L);
        float bestScore = 0;
        int64_t bestLine = -1;
        for (int64_t i = std::max(t - 3, kMargin); i <= std::min(t + 3, N - 1 - kMargin); ++i) {
            const float score =
                medianOf(every(first, end, 4), scratch, [&](int64_t j) { return strongest(i, i, 4, first + 4 * j); });
            if (bestLine < 0 || score > bestScore) bestScore = score, bestLine = i;
        }
        recorded[size_t(k)] = t = bestLine;
    }
    std::vector<int64_t> smoothed(static_cast<size_t>(chunks));
    for (int64_t k = 0; k < chunks; ++k)
        smoothed[size_t(k)] = int64_t(medianOf(std::min(k + 1, chunks - 1) - std::max<int64_t>(k - 1, 0) + 1, scratch,
                                               [&](int64_t j) { return float(recorded[size_t(std::max<int64_t>(k - 1, 0) + j)]); }));
    std::vector<int64_t> centre(static_cast<size_t>(L));
    for (int64_t p = 0; p < L; ++p) {
        const double u = double(p) / double(kChunk) - 0.5;
        const int64_t k = std::clamp<int64_t>(int64_t(std::floor(u)), 0, chunks - 1), k1 = std::min(k + 1, chunks - 1);
        const double f = std::clamp(u - double(k), 0.0, 1.0);
        centre[size_t(p)] = int64_t(std::round((1 - f) * double(smoothed[size_t(k)]) + f * double(smoothed[size_t(k1)])));
    }

    // Excess of the strip over the lines just outside it, smoothed along the line; row r of the
    // strip is line centre - half + r, stored per row and channel along the positions.
    const int64_t rowsN = 2 * half + 1;
    auto ex = [L](int64_t r, int64_t c) { return size_t((r * 3 + c) * L); };
    std::vector<float> raw(size_t(rowsN * 3 * L)), e(raw.size());
    for (int64_t p = 0; p < L; ++p) {
        const int64_t m = centre[size_t(p)];
        for (int64_t c = 0; c < 3; ++c) {
            float bg = 0;
            for (int64_t o = half + 1; o <= half + 3; ++o) bg += value(m - o, p, c) + value(m + o, p, c);
            bg /= 6;
            for (int64_t r = 0; r < rowsN; ++r) raw[ex(r, c) + size_t(p)] = value(m - half + r, p, c) - bg;
        }
    }
    std::vector<float> window(41);
    for (int64_t r = 0; r < rowsN; ++r)
        for (int64_t c = 0; c < 3; ++c) {
            const float* in = raw.data() + ex(r, c);
            for (int64_t p = 0; p < L; ++p) {
                for (int64_t k = 0; k < 41; ++k) window[size_t(k)] = in[std::clamp<int64_t>(p - 20 + k, 0, L - 1)];
                std::nth_element(window.begin(), window.begin() + 20, window.end());
                e[ex(r, c) + size_t(p)] = window[20];
            }
        }

    // Cross-section knots every 64 positions, made symmetric about the centre row.
    const int64_t K = (L + kKnot - 1) / kKnot;
    const size_t knotSize = size_t(rowsN * 3);
    std::vector<float> S(size_t(K + 1) * knotSize);
    int64_t strongKnots = 0;
    for (int64_t k = 0; k <= K; ++k) {
        float* knot = S.data() + size_t(k) * knotSize;
        const int64_t first = std::max<int64_t>(kKnot * k - 240, 0), last = std::min(kKnot * k + 240, L - 1);
        for (int64_t r = 0; r < rowsN; ++r)
            for (int64_t c = 0; c < 3; ++c)
                knot[r * 3 + c] = medianOf(every(first, last + 1, 4), scratch,
                                           [&](int64_t j) { return e[ex(r, c) + size_t(first + 4 * j)]; });
        for (int64_t r = 0; r < half; ++r)
            for (int64_t c = 0; c < 3; ++c) {
                float& a = knot[r * 3 + c];
                float& b = knot[(rowsN - 1 - r) * 3 + c];
                a = b = (a + b) / 2;
            }
        float energy = 0;
        for (size_t j = 0; j < knotSize; ++j) energy += knot[j] * knot[j];
        strongKnots += energy > 0.25f;
    }
    if (K + 1 >= 4 * strongKnots) {
        dlog(format("rolllines: thin ~%lld at %lld has no consistent cross-section; left alone", (long long)thin.at,
                    (long long)peak));
        return std::nullopt;
    }

    // Subtract the local cross-section, scaled to fit the excess at each position.
    FixedLine fixed{thin.axis, centre, half, std::vector<uint8_t>(size_t(L), 0)};
    std::vector<float> s(knotSize);
    int64_t repaired = 0;
    double gains = 0;
    for (int64_t p = 0; p < L; ++p) {
        const double u = double(p) / double(kKnot);
        const int64_t k = std::min(int64_t(std::floor(u)), K), k1 = std::min(k + 1, K);
        const float f = float(u - double(k));
        float E = 0;
        for (size_t j = 0; j < knotSize; ++j) {
            s[j] = (1 - f) * S[size_t(k) * knotSize + j] + f * S[size_t(k1) * knotSize + j];
            E += s[j] * s[j];
        }
        if (!(E > 0.25f)) continue;
        float fit = 0;
        for (int64_t r = 0; r < rowsN; ++r)
            for (int64_t c = 0; c < 3; ++c) fit += e[ex(r, c) + size_t(p)] * s[size_t(r * 3 + c)];
        const float gain = fit / E > 0 ? std::min(fit / E, 1.5f) : 0;  // a negative fit takes nothing away
        float before = 0, after = 0;
        for (int64_t r = 0; r < rowsN; ++r)
            for (int64_t c = 0; c < 3; ++c) {
                const float sub = gain * s[size_t(r * 3 + c)], x = e[ex(r, c) + size_t(p)];
                frame.v[g.at(centre[size_t(p)] - half + r, p, c)] -= sub;
                before += x * x;
                after += (x - sub) * (x - sub);
            }
        fixed.done[size_t(p)] = after <= 0.15f * before || after <= float(3 * rowsN);
        ++repaired;
        gains += gain;
    }
    int64_t gone = 0;
    for (uint8_t d : fixed.done) gone += d;
    dlog(format("rolllines: thin ~%lld at %lld shaped along %lld/%lld, mean gain %.2f, gone along %lld",
                (long long)thin.at, (long long)peak, (long long)repaired, (long long)L,
                gains / double(std::max<int64_t>(repaired, 1)), (long long)gone));
    return fixed;
}

}  // namespace RollLines
