// Restoring grain in a subtracted band: a band that flattened the picture stays smoother than
// the lines around it once its tone is put right, so it gets grain from those lines, scaled
// until the textures match.

#include <cmath>
#include <numbers>

#include "QuenbyEngine/RollLines/RollLines.h"
#include "QuenbyEngine/RollLines/RollSupport.h"

namespace RollLines {

namespace {

struct Texture {
    float value = 0;
    int64_t samples = 0;
};

// The luminance's spread about its 5 x 5 mean over lines first..last, kept 2 lines and 2
// positions from the edges, every third position.
Texture measure(const Frame& frame, const Lines& g, int64_t first, int64_t last) {
    first = std::max<int64_t>(first, 2);
    last = std::min(last, g.N - 3);
    if (first > last || g.L < 5) return {};
    // The luminance of lines first - 2 .. last + 2, once.
    const int64_t lines = last - first + 5;
    std::vector<float> lum(size_t(lines * g.L));
    for (int64_t i = 0; i < lines; ++i)
        for (int64_t p = 0; p < g.L; ++p) {
            const int64_t line = first - 2 + i;
            lum[size_t(i * g.L + p)] =
                (frame.v[g.at(line, p, 0)] + frame.v[g.at(line, p, 1)] + frame.v[g.at(line, p, 2)]) / 3;
        }
    double sum = 0, sum2 = 0;
    int64_t n = 0;
    for (int64_t i = 2; i < lines - 2; ++i)
        for (int64_t p = 2; p < g.L - 2; p += 3) {
            float around = 0;
            for (int64_t a = -2; a <= 2; ++a)
                for (int64_t b = -2; b <= 2; ++b) around += lum[size_t((i + a) * g.L + p + b)];
            const float d = lum[size_t(i * g.L + p)] - around / 25;
            sum += d, sum2 += double(d) * d, ++n;
        }
    if (n <= 1) return {0, n};
    const double mean = sum / double(n);
    return {float(std::sqrt(std::max(sum2 / double(n) - mean * mean, 0.0))), n};
}

}  // namespace

float texture(const Frame& frame, Axis axis, int64_t first, int64_t last) {
    checkFrame("RollLines::texture", frame);
    return measure(frame, Lines(frame, axis), first, last).value;
}

bool regrain(Frame& frame, const Band& band) {
    checkFrame("RollLines::regrain", frame);
    const Lines g(frame, band.axis);
    const int64_t N = g.N, L = g.L;
    // Donor lines lie up to bw + 5 lines beyond the band, and their 5 x 5 means two more.
    if (band.start < 0 || band.end < band.start || band.end >= N) return false;
    const int64_t bw = band.end - band.start + 1;
    if (band.start - bw - 6 < 2 || band.end + bw + 6 >= N - 2) return false;

    const float J = measure(frame, g, band.start, band.end).value;
    const float ref = 0.5f * (measure(frame, g, band.start - 36, band.start - 4).value +
                              measure(frame, g, band.end + 4, band.end + 36).value);
    if (!(J < 0.9f * ref)) return false;

    // Grain of the mirrored lines beside the band, displaced 37 positions along the line.
    auto value = [&](int64_t i, int64_t p, int64_t c) { return frame.v[g.at(i, p, c)]; };
    std::vector<float> q(size_t(bw * L * 3));
    for (int64_t i = 0; i < bw; ++i) {
        const int64_t donor = i < bw / 2 ? band.start - 4 - i : band.end + 3 + bw - i;
        for (int64_t p = 0; p < L; ++p) {
            const int64_t t = (p + 37) % L;
            for (int64_t c = 0; c < 3; ++c) {
                float around = 0;
                for (int64_t a = -2; a <= 2; ++a)
                    for (int64_t b = -2; b <= 2; ++b) around += value(donor + a, std::clamp<int64_t>(t + b, 0, L - 1), c);
                q[size_t((i * L + p) * 3 + c)] = value(donor, t, c) - around / 25;
            }
        }
    }
    // Faded in and out across the band so its edges stay where the subtraction left them.
    std::vector<float> env(static_cast<size_t>(bw));
    const double D = double(std::max<int64_t>(bw - 1, 1));
    for (int64_t i = 0; i < bw; ++i)
        env[size_t(i)] = std::min(1.0f, 1.6f * float(std::sin(double(i) * std::numbers::pi / D)));

    // The strip of lines start - 3 .. end + 3, laid out as rows, for the trials.
    Frame strip{L, bw + 6, std::vector<float>(size_t((bw + 6) * L * 3))};
    for (int64_t r = 0; r < bw + 6; ++r)
        for (int64_t p = 0; p < L; ++p)
            for (int64_t c = 0; c < 3; ++c) strip.v[size_t((r * L + p) * 3 + c)] = value(band.start - 3 + r, p, c);
    const Lines stripLines(strip, Axis::rows);
    Frame trial = strip;
    float lo = 0, hi = 3;
    for (int step = 0; step < 14; ++step) {
        const float A = (lo + hi) * 0.5f;
        for (int64_t i = 0; i < bw; ++i)
            for (int64_t k = 0; k < L * 3; ++k) {
                const size_t at = size_t((3 + i) * L * 3 + k);
                trial.v[at] = strip.v[at] + q[size_t(i * L * 3 + k)] * env[size_t(i)] * A;
            }
        const Texture t = measure(trial, stripLines, 3, bw + 2);
        const bool more = t.samples > 1 ? ref > t.value : ref > 0;
        (more ? lo : hi) = A;
    }

    // A band whose envelope is nil everywhere (one or two lines) gains nothing, whatever lo is.
    bool changed = false;
    for (int64_t i = 0; i < bw; ++i)
        for (int64_t p = 0; p < L; ++p)
            for (int64_t c = 0; c < 3; ++c) {
                float& x = frame.v[g.at(band.start + i, p, c)];
                const float before = x;
                x += q[size_t((i * L + p) * 3 + c)] * env[size_t(i)] * lo;
                changed = changed || x != before;
            }
    return lo > 0 && changed;
}

}  // namespace RollLines
