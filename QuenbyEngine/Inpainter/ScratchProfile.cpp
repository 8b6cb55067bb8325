// The scratch's band, the tests that refuse marks a levelling cannot repair (gouges, blown-out
// stretches, picture edges, lines lost in the grain), and the level profile fitted per channel
// along the whole working path.

#include <cmath>
#include <limits>
#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/ScratchStrip.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace ScratchPath {

namespace {

using Inpainter::LineRefusal;
using InpaintSupport::format;
using LineSupport::upperMedian;

constexpr double kOpaqueFilm = 8;     // levels the film beside a line must spread along it to tell
constexpr double kOpaqueShare = 0.6;  // and the share of that its step from the film spreads, opaque

double meanOf(const Strip& strip, const std::vector<double>& table, int64_t s, int from, int to) {
    double sum = 0;
    for (int k = from; k <= to; ++k) sum += strip.at(table, s, k);
    return sum / double(to - from + 1);
}

std::string pointText(const Strip& strip, int64_t s) {
    const Vec p = strip.point[size_t(s)];
    return std::to_string(int64_t(p.x)) + "," + std::to_string(int64_t(p.y));
}

// The gouge and blown-out tests of one block of stations.
std::optional<LineRefusal> testBlock(const Strip& strip, int64_t first, int64_t count, int lo, int hi) {
    std::array<double, 13> pB{};
    std::vector<double> values(static_cast<size_t>(count));
    for (int o = -6; o <= 6; ++o) {
        for (int64_t j = 0; j < count; ++j) values[size_t(j)] = strip.residual(first + j, o);
        pB[size_t(o + 6)] = upperMedian(values);
    }
    const double Cb = pB[6], minB = *std::min_element(pB.begin(), pB.end());
    const double t = std::clamp(0.25 * Cb, 6.0, 20.0);
    if (Cb >= 20 && minB <= -t) {
        dlog("linepath: REFUSED, gouge at " + pointText(strip, first) + ": profile inverts to " +
             format("%.0f", minB) + " beside a " + format("%.0f", Cb) + "-level mark; needs the brush");
        return LineRefusal::gouge;
    }
    const bool bright = strip.sign > 0;
    int64_t clipped = 0;
    for (int64_t j = 0; j < count; ++j) {
        const double v = strip.at(strip.luma, first + j, kCentre);
        const int64_t s = first + j;
        if (bright ? v >= 250 : v <= 5) ++clipped;
        values[size_t(j)] = (strip.at(strip.luma, s, kCentre + lo - 8) + strip.at(strip.luma, s, kCentre + hi + 8)) / 2;
    }
    const double film = upperMedian(values);
    const double distance = bright ? 255 - film : film;
    if (2 * clipped >= count && distance >= 60) {
        dlog("linepath: REFUSED, blown out at " + pointText(strip, first) + ": center clipped on " +
             std::to_string(clipped) + " of " + std::to_string(count) + " px, film " + format("%.0f", film) +
             "; needs the brush");
        return LineRefusal::gouge;
    }
    return std::nullopt;
}

}  // namespace

Fit fitProfile(const Strip& strip, double minSnr) {
    Fit fit;
    Band& band = fit.band;
    const double C = strip.peak;
    const int64_t N = strip.stations;

    // Steps 1 to 3: the central band, then side lobes strong enough to start one.
    const double thr = std::clamp(0.08 * C, 2.5, 5.0);
    std::array<bool, 13> inBand{};
    int lo = 0, hi = 0;
    while (lo > -6 && strip.profile(lo - 1) >= thr) --lo;
    while (hi < 6 && strip.profile(hi + 1) >= thr) ++hi;
    for (int o = lo; o <= hi; ++o) inBand[size_t(o + 6)] = true;
    const double thrL = std::max(0.15 * C, 5.0);
    for (int o = -6; o <= 6; ++o) {
        if (inBand[size_t(o + 6)] || strip.profile(o) < thrL) continue;
        int a = o, b = o;
        while (a > -6 && strip.profile(a - 1) >= thr) --a;
        while (b < 6 && strip.profile(b + 1) >= thr) ++b;
        for (int p = a; p <= b; ++p) inBand[size_t(p + 6)] = true;
    }
    for (int o = -6; o <= 6; ++o)
        if (inBand[size_t(o + 6)]) {
            lo = std::min(lo, o);
            hi = std::max(hi, o);
        }
    band.lo = lo;
    band.hi = hi;

    // Step 4: gouges and blown-out stretches, in blocks of 200 stations along the working path.
    for (int64_t first = 0; first < N; first += 200) {
        const int64_t count = std::min<int64_t>(200, N - first);
        if (count < 40) continue;
        if (std::optional<LineRefusal> refusal = testBlock(strip, first, count, lo, hi)) {
            fit.refused = refusal;
            return fit;
        }
    }

    // Step 5: a picture edge stands high on one side only.
    {
        std::vector<double> heights(size_t(strip.strokeCount));
        for (int64_t j = 0; j < strip.strokeCount; ++j) {
            const int64_t s = strip.strokeFirst + j;
            const double v = strip.at(strip.smooth, s, kCentre);
            const double left = meanOf(strip, strip.smooth, s, kCentre + lo - 6, kCentre + lo - 3);
            const double right = meanOf(strip, strip.smooth, s, kCentre + hi + 3, kCentre + hi + 6);
            heights[size_t(j)] = std::min(strip.sign * (v - left), strip.sign * (v - right));
        }
        const double m2 = heights.empty() ? 0 : upperMedian(heights);
        if (m2 < std::max(0.5 * C, 3.0)) {
            dlog("linepath: REFUSED, edge: two-sided ridge " + format("%.1f", m2) + " under half the " +
                 format("%.1f", C) + "-level peak; a picture edge, not a scratch");
            fit.refused = LineRefusal::edge;
            return fit;
        }
    }

    // An opaque line hides the film: its centre stays where it is while the film beside it changes
    // (cloud, then trees), so no level profile along it repairs it; it needs a fill. A scratch the
    // film shows through follows the film by a nearly constant step.
    if (N >= 40) {
        std::vector<double> film(static_cast<size_t>(N)), over(static_cast<size_t>(N));
        for (int64_t s = 0; s < N; ++s) {
            film[size_t(s)] = (meanOf(strip, strip.luma, s, kCentre + lo - 8, kCentre + lo - 3) +
                               meanOf(strip, strip.luma, s, kCentre + hi + 3, kCentre + hi + 8)) / 2;
            over[size_t(s)] = strip.at(strip.luma, s, kCentre) - film[size_t(s)];
        }
        const std::vector<double> f = LineSupport::runMean(film, 3), d = LineSupport::runMean(over, 3);
        const auto spread = [](const std::vector<double>& v) {
            double m = 0, q = 0;
            for (double x : v) m += x;
            m /= double(v.size());
            for (double x : v) q += (x - m) * (x - m);
            return std::sqrt(q / double(v.size()));
        };
        const double filmSpread = spread(f), stepSpread = spread(d);
        if (filmSpread >= kOpaqueFilm && stepSpread > kOpaqueShare * filmSpread) {
            dlog("linepath: REFUSED, opaque: the film beside it spreads " + format("%.1f", filmSpread) +
                 " levels along it, its step from the film " + format("%.1f", stepSpread) + "; needs a fill");
            fit.refused = LineRefusal::gouge;
            return fit;
        }
    }

    // Steps 6 and 7: the kernel, and its least-squares amplitude per channel and station.
    const int64_t cells = band.cells();
    band.kernel.assign(size_t(cells), 0);
    double norm = 0;
    for (int o = lo; o <= hi; ++o)
        if (inBand[size_t(o + 6)]) {
            band.kernel[size_t(o - lo)] = std::max(strip.profile(o), 0.0) / C;
            norm += band.kernel[size_t(o - lo)] * band.kernel[size_t(o - lo)];
        }
    std::vector<double> greenA, greenAmplitude;
    for (int ch = 0; ch < 3; ++ch) {
        const std::vector<double>& V = strip.channel[size_t(ch)];
        std::vector<double> a(static_cast<size_t>(N));
        for (int64_t s = 0; s < N; ++s) {
            const double L6 = meanOf(strip, V, s, kCentre + lo - 8, kCentre + lo - 3);
            const double R6 = meanOf(strip, V, s, kCentre + hi + 3, kCentre + hi + 8);
            double sum = 0;
            for (int64_t j = 0; j < cells; ++j) {
                const double base = L6 + (R6 - L6) * (double(j) + 5.5) / double(hi - lo + 11);
                sum += band.kernel[size_t(j)] * (strip.at(V, s, kCentre + lo + j) - base);
            }
            a[size_t(s)] = sum / norm;
        }
        const std::vector<double> A = LineSupport::runMean(a, 50);
        std::vector<double>& F = band.correction[size_t(ch)];
        F.assign(size_t(N * cells), 0);
        for (int64_t s = 0; s < N; ++s)
            for (int64_t j = 0; j < cells; ++j) F[size_t(s * cells + j)] = band.kernel[size_t(j)] * A[size_t(s)];
        if (ch == 1) {
            greenA = std::move(a);
            greenAmplitude = A;
        }
    }

    // Steps 8 and 9: the strength against the noise of its own estimate.
    std::vector<double> magnitudes(static_cast<size_t>(N)), deviations(static_cast<size_t>(N));
    for (int64_t s = 0; s < N; ++s) {
        magnitudes[size_t(s)] = std::fabs(greenAmplitude[size_t(s)]);
        deviations[size_t(s)] = std::fabs(greenA[size_t(s)] - greenAmplitude[size_t(s)]);
    }
    const double strength = N > 0 ? upperMedian(magnitudes) : 0;
    const double sigma = N > 0 ? 1.4826 * upperMedian(deviations) : 0;
    const double noise = sigma / 10.04987562112089;
    const double snr = sigma <= 0 ? std::numeric_limits<double>::infinity() : strength / noise;
    dlog(format("linepath: strength %.1f levels, noise of its estimate %.2f -> SNR %.1f", strength, noise, snr));
    if (minSnr > snr) fit.refused = LineRefusal::faint;
    return fit;
}

}  // namespace ScratchPath
