// Removing a recurring band from a frame: the band's departure from a blend of the lines beside
// it, a shift of a few lines where this frame shows the band elsewhere, and a subtraction whose
// gain follows how strongly the band shows along the frame.

#include <algorithm>
#include <cmath>

#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/RollLines/RollLines.h"
#include "QuenbyEngine/RollLines/RollSupport.h"

namespace RollLines {

using Text::format;

namespace {

// The mean of lines first..last (clipped to the frame), smoothed along the line; zeros when no
// line is left.
std::vector<float> refLine(const Frame& frame, const Lines& g, int64_t first, int64_t last) {
    first = std::max<int64_t>(first, 0);
    last = std::min(last, g.N - 1);
    std::vector<float> sum(size_t(3 * g.L), 0);
    if (first > last) return sum;
    for (int64_t i = first; i <= last; ++i)
        for (int64_t p = 0; p < g.L; ++p)
            for (int64_t c = 0; c < 3; ++c) sum[size_t(3 * p + c)] += frame.v[g.at(i, p, c)];
    const float count = float(last - first + 1);
    for (float& s : sum) s /= count;
    return boxAlong(sum, g.L, 31);
}

// The median of the band array's values of line d, channel c at positions first, first + step, ...
// up to and including `last`.
float sampledMedian(std::span<const float> band, int64_t L, int64_t d, int64_t c, int64_t first, int64_t last,
                    int64_t step, std::vector<float>& scratch) {
    scratch.clear();
    for (int64_t p = first; p <= last; p += step) scratch.push_back(band[size_t((d * L + p) * 3 + c)]);
    return median(scratch);
}

// How well the frame's departure at a band agrees with a shape's cross profile (energy E): the
// cosine between the profile and the departure's medians along every line and channel.
float agreement(const Frame& frame, const Band& band, std::span<const float> profile, float E, int64_t L) {
    const std::vector<float> dep = departure(frame, band);
    const int64_t bw = band.end - band.start + 1;
    std::vector<float> scratch;
    float dot = 0, e = 0;
    for (int64_t d = 0; d < bw; ++d)
        for (int64_t c = 0; c < 3; ++c) {
            const float m = sampledMedian(dep, L, d, c, 0, L - 1, 8, scratch);
            dot += profile[size_t(3 * d + c)] * m;
            e += m * m;
        }
    return e > 1e-6f ? dot / std::sqrt(e * E) : 0;
}

}  // namespace

std::vector<float> boxAlong(std::span<const float> values, int64_t n, int64_t window) {
    if (n < 0 || int64_t(values.size()) < 3 * n)
        throw Failure("RollLines::boxAlong: " + std::to_string(values.size()) + " values for " + std::to_string(n) +
                      " positions");
    std::vector<float> out(size_t(3 * n), 0);
    Imaging::boxMeans(values, n, window, [&](size_t i, double mean) { out[i] = float(mean); });
    return out;
}

std::vector<float> departure(const Frame& frame, const Band& band) {
    checkFrame("RollLines::departure", frame);
    const Lines g(frame, band.axis);
    checkBand("RollLines::departure", band, g.N);
    const int64_t bw = band.end - band.start + 1;
    const std::vector<float> before = refLine(frame, g, band.start - 6, band.start - 2);
    const std::vector<float> after = refLine(frame, g, band.end + 2, band.end + 6);
    std::vector<float> out(size_t(bw * g.L * 3));
    for (int64_t d = 0; d < bw; ++d) {
        const float G = float(d + 1) / float(bw + 1);
        for (int64_t p = 0; p < g.L; ++p)
            for (int64_t c = 0; c < 3; ++c) {
                const size_t k = size_t(3 * p + c);
                out[size_t((d * g.L + p) * 3 + c)] =
                    frame.v[g.at(band.start + d, p, c)] - ((1 - G) * before[k] + G * after[k]);
            }
    }
    return out;
}

Band aligned(const Frame& frame, const Band& band, std::span<const float> shape) {
    checkFrame("RollLines::aligned", frame);
    const Lines g(frame, band.axis);
    checkBand("RollLines::aligned", band, g.N);
    checkShape("RollLines::aligned", band, g.L, shape.size());
    const int64_t bw = band.end - band.start + 1, L = g.L;

    // The shape's cross profile: its mean along every line and channel, every 8th position.
    const int64_t samples = (L + 7) / 8;
    std::vector<float> profile(size_t(3 * bw), 0);
    float E = 0;
    for (int64_t d = 0; d < bw; ++d)
        for (int64_t c = 0; c < 3; ++c) {
            double sum = 0;
            for (int64_t p = 0; p < L; p += 8) sum += shape[size_t((d * L + p) * 3 + c)];
            const float mean = samples > 0 ? float(sum / double(samples)) : 0;
            profile[size_t(3 * d + c)] = mean;
            E += mean * mean;
        }
    if (!(E > 1.0f) || band.start - 6 < 0 || band.end + 6 >= g.N) return band;

    auto moved = [&](int64_t s) { return Band{band.axis, band.start + s, band.end + s, band.strength}; };
    const float a0 = agreement(frame, band, profile, E, L);
    float best = a0;
    int64_t shift = 0;
    for (int64_t s : {-6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6}) {
        if (band.start + s - 6 < 0 || band.end + s + 6 >= g.N) continue;
        const float a = agreement(frame, moved(s), profile, E, L);
        if (a > best) best = a, shift = s;
    }
    if (shift == 0 || !(best >= a0 + 0.05f) || !(best > 0.5f)) return band;
    dlog(format("rolllines: band %lld-%lld sits %+lld px on this frame (agreement %.2f, %.2f unshifted)",
                (long long)band.start, (long long)band.end, (long long)shift, double(best), double(a0)));
    return moved(shift);
}

Band subtractBand(Frame& frame, const Band& band, std::span<const float> shape) {
    const Band b = aligned(frame, band, shape);
    const std::vector<float> dep = departure(frame, b);
    const Lines g(frame, b.axis);
    const int64_t bw = b.end - b.start + 1, L = g.L;
    if (L == 0) return b;
    auto at = [L](int64_t d, int64_t p, int64_t c) { return size_t((d * L + p) * 3 + c); };

    // Segments of 96 positions, the last one possibly short.
    std::vector<int64_t> bounds;
    for (int64_t x = 0; x < L; x += 96) bounds.push_back(x);
    bounds.push_back(L);
    const int64_t segments = int64_t(bounds.size()) - 1;

    std::vector<float> gain(static_cast<size_t>(segments));
    for (int64_t i = 0; i < segments; ++i) {
        double ds = 0, ss = 0;
        for (int64_t d = 0; d < bw; ++d)
            for (int64_t p = bounds[size_t(i)]; p < bounds[size_t(i + 1)]; ++p)
                for (int64_t c = 0; c < 3; ++c) {
                    const double s = shape[at(d, p, c)];
                    ds += dep[at(d, p, c)] * s;
                    ss += s * s;
                }
        const double fit = ss > 0.001 ? ds / ss : 0;
        gain[size_t(i)] = fit > 0 ? float(std::min(fit, 2.5)) : 0;  // negative or undefined: 0
    }
    std::vector<float> smooth(static_cast<size_t>(segments)), window;
    for (int64_t i = 0; i < segments; ++i) {
        window.assign(gain.begin() + std::max<int64_t>(i - 2, 0), gain.begin() + std::min(i + 2, segments - 1) + 1);
        smooth[size_t(i)] = median(window);
    }

    // The frame's own departure, smoothed: medians over +-50 positions at knots every 4 positions,
    // straight between knots and flat after the last.
    std::vector<float> baseline(dep.size());
    std::vector<float> knots, scratch;
    for (int64_t d = 0; d < bw; ++d)
        for (int64_t c = 0; c < 3; ++c) {
            knots.clear();
            for (int64_t x = 0; x < L; x += 4)
                knots.push_back(sampledMedian(dep, L, d, c, std::max<int64_t>(x - 50, 0), std::min(x + 50, L - 1), 2,
                                              scratch));
            for (int64_t p = 0; p < L; ++p) {
                const size_t k = size_t(p / 4);
                const float f = float(p % 4) / 4;
                baseline[at(d, p, c)] = k + 1 < knots.size() ? knots[k] + (knots[k + 1] - knots[k]) * f : knots[k];
            }
        }

    // Per segment: the frame's own departure where it looks like the shape and is not far larger
    // than the fitted band, else the shape scaled by the fitted gain.
    std::vector<uint8_t> useBaseline(size_t(segments), 0);
    for (int64_t i = 0; i < segments; ++i) {
        double n = 0, ms = 0, mb = 0, ms2 = 0, mb2 = 0, msb = 0;
        float maxB = 0, maxSG = 0;
        for (int64_t d = 0; d < bw; ++d)
            for (int64_t p = bounds[size_t(i)]; p < bounds[size_t(i + 1)]; ++p)
                for (int64_t c = 0; c < 3; ++c) {
                    const double s = shape[at(d, p, c)], bl = baseline[at(d, p, c)];
                    n += 1, ms += s, mb += bl, ms2 += s * s, mb2 += bl * bl, msb += s * bl;
                    maxB = std::max(maxB, std::fabs(float(bl)));
                    maxSG = std::max(maxSG, std::fabs(float(s) * smooth[size_t(i)]));
                }
        ms /= n, mb /= n, ms2 /= n, mb2 /= n, msb /= n;
        const double vs = ms2 - ms * ms, vb = mb2 - mb * mb;
        if (vs > 1e-9 && vb > 1e-9 && (msb - ms * mb) / std::sqrt(vb * vs) > 0.8 && maxB < 4 * (maxSG + 2))
            useBaseline[size_t(i)] = 1;
    }

    std::vector<float> centre(static_cast<size_t>(segments));
    for (int64_t i = 0; i < segments; ++i) centre[size_t(i)] = float(bounds[size_t(i)] + bounds[size_t(i + 1)]) / 2;
    auto gainAt = [&](int64_t p) {
        const float x = float(p);
        if (x <= centre.front()) return smooth.front();
        if (x >= centre.back()) return smooth.back();
        const size_t j = size_t(std::upper_bound(centre.begin(), centre.end(), x) - centre.begin()) - 1;
        const float f = (x - centre[j]) / (centre[j + 1] - centre[j]);
        return smooth[j] + (smooth[j + 1] - smooth[j]) * f;
    };
    for (int64_t i = 0; i < segments; ++i)
        for (int64_t p = bounds[size_t(i)]; p < bounds[size_t(i + 1)]; ++p) {
            const float gp = useBaseline[size_t(i)] ? 0 : gainAt(p);
            for (int64_t d = 0; d < bw; ++d)
                for (int64_t c = 0; c < 3; ++c)
                    frame.v[g.at(b.start + d, p, c)] -=
                        useBaseline[size_t(i)] ? baseline[at(d, p, c)] : shape[at(d, p, c)] * gp;
        }
    return b;
}

}  // namespace RollLines
