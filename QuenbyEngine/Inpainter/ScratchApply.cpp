// Writing the fitted level profile along the path: the stations where the line still shows, a
// second pass on a band two pixels wider, and the correction of every pixel near the ridge from
// the station nearest to it along the path.

#include <cmath>
#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/ScratchStrip.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace ScratchPath {

namespace {

// The stations along which the profile is applied: strong enough, gaps under 42 closed, widened by 10.
std::vector<uint8_t> applyFlags(const Strip& strip, const Band& band) {
    // A station's cells run from band.lo to band.hi, so offset 0 sits at index -lo: with lo = -3
    // it is index 3.
    const int64_t N = strip.stations, cells = band.cells(), centre = -band.lo;
    std::vector<uint8_t> flag(size_t(N), 0);
    for (int64_t s = 0; s < N; ++s) {
        const size_t at = size_t(s * cells + centre);
        const double corr = 0.299 * band.correction[0][at] + 0.587 * band.correction[1][at] +
                            0.114 * band.correction[2][at];
        const double stands = strip.at(strip.smooth, s, kCentre) -
                              (strip.at(strip.smooth, s, kCentre - 6) + strip.at(strip.smooth, s, kCentre + 6)) / 2;
        // The fitted correction and the smoothed strip must both show more than 3 levels at the
        // centre. Multiplying by sign lets dark and bright lines share the test.
        flag[size_t(s)] = strip.sign * corr > 3.0 && strip.sign * stands > 3.0;
    }
    std::vector<uint8_t> closed = flag;
    int64_t previous = -1;
    for (int64_t s = 0; s < N; ++s) {
        if (!flag[size_t(s)]) continue;
        // Flags at stations 10 and 51 are joined, as they are 41 apart; 10 and 52 are not.
        if (previous >= 0 && s - previous < 42)
            for (int64_t j = previous + 1; j < s; ++j) closed[size_t(j)] = 1;
        previous = s;
    }
    // Widening reads closed and writes elsewhere, so each run grows by 10 at either end and no
    // further.
    std::vector<uint8_t> widened(size_t(N), 0);
    for (int64_t s = 0; s < N; ++s) {
        if (!closed[size_t(s)]) continue;
        for (int64_t j = std::max<int64_t>(0, s - 10); j <= std::min(N - 1, s + 10); ++j) widened[size_t(j)] = 1;
    }
    return widened;
}

// One station's claim on a pixel. Both distances are measured from the path point, so across still
// includes the line's own offset from the path, strip.centre.
struct Owner {
    PixelIndex pixel;
    int32_t station;
    double along;
    double across;
};

}  // namespace

// The corrections are subtracted from what into and out16 already hold. The pixels returned are in
// ascending order without duplicates, since the offers are sorted by pixel and each pixel is
// settled once.
Inpainter::PixelSet applyProfile(const Strip& strip, const Band& band, std::span<uint8_t> into,
                                 std::span<uint16_t> out16, int width, int height) {
    const int64_t N = strip.stations;
    const int lo = band.lo, hi = band.hi;
    const int64_t cells = band.cells();
    const std::vector<uint8_t> flag = applyFlags(strip, band);

    // Step 4: the second pass on the band widened by 2 on each side.
    const int lo2 = lo - 2, hi2 = hi + 2;
    const int64_t n2 = hi2 - lo2 + 1;
    std::array<std::vector<double>, 3> F2;
    int64_t touched = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const std::vector<double>& V = strip.channel[size_t(ch)];
        const std::vector<double>& F = band.correction[size_t(ch)];
        std::vector<double> L6(static_cast<size_t>(N)), R6(static_cast<size_t>(N));
        for (int64_t s = 0; s < N; ++s) {
            double l = 0, r = 0;
            for (int k = 0; k < 6; ++k) {
                // Six cells on each side, lo-8..lo-3 and hi+3..hi+8, give the film level just
                // outside the widened band, so the strip must reach that far.
                l += strip.at(V, s, kCentre + lo - 8 + k);
                r += strip.at(V, s, kCentre + hi + 3 + k);
            }
            L6[size_t(s)] = l / 6;
            R6[size_t(s)] = r / 6;
        }
        auto base = [&](int64_t s, int o) {
            // The two means are centred at lo-5.5 and hi+5.5, which are hi-lo+11 apart. For a band
            // of -3..3, offset 0 gets 8.5 / 17, an even mix of both sides.
            return L6[size_t(s)] + (R6[size_t(s)] - L6[size_t(s)]) * (double(o - lo) + 5.5) / double(hi - lo + 11);
        };
        std::vector<double> rho(static_cast<size_t>(N));
        // Column lo-6 lies on the film beside the line, so what it leaves over the base shows the
        // noise, and its spread sets the threshold.
        for (int64_t s = 0; s < N; ++s) rho[size_t(s)] = strip.at(V, s, kCentre + lo - 6) - base(s, lo - 6);
        const double sigma = LineSupport::spread(LineSupport::runMean(rho, 7));
        const double thr2 = std::max(2.5 * sigma, 1.5);
        std::vector<double>& T = F2[size_t(ch)];
        T.assign(size_t(N * n2), 0);
        std::vector<double> r(static_cast<size_t>(N)), fp(static_cast<size_t>(N));
        for (int o = lo2; o <= hi2; ++o) {
            for (int64_t s = 0; s < N; ++s) {
                fp[size_t(s)] = o >= lo && o <= hi ? F[size_t(s * cells + (o - lo))] : 0;
                r[size_t(s)] = strip.at(V, s, kCentre + o) - base(s, o) - fp[size_t(s)];
            }
            const std::vector<double> rs = LineSupport::runMean(r, 7);
            for (int64_t s = 0; s < N; ++s) {
                // m is the size of the first correction at the centre. It bounds the extra one, so
                // the second pass adds nothing at stations where the first had none at the centre.
                const double m = std::fabs(F[size_t(s * cells - lo)]);
                double extra = 0;
                // Only a residue in the line's own direction counts, and just the part beyond the
                // threshold: with sign -1, a residue of -6 and a threshold of 2 it is -4, or -3 if
                // m is 3.
                if (strip.sign * rs[size_t(s)] > thr2) extra = std::clamp(rs[size_t(s)] - strip.sign * thr2, -m, m);
                if (extra != 0) ++touched;
                T[size_t(s * n2 + (o - lo2))] = fp[size_t(s)] + extra;
            }
        }
    }
    dlog("linepath: second pass touched " + std::to_string(touched) + " strip cells");

    // Step 5: every pixel near a flagged station goes to the station nearest it along the path.
    const double reach = double(std::max(-lo2, hi2));
    // The box is cut around a centre truncated to whole pixels; the extra 1 makes up for that, and
    // the exact test below decides.
    const int64_t ext = int64_t(std::ceil(reach + 1.5)) + 1;
    std::vector<Owner> offers;
    int64_t flagged = 0;
    for (int64_t s = 0; s < N; ++s) {
        if (!flag[size_t(s)]) continue;
        ++flagged;
        const Vec P = strip.point[size_t(s)], t = strip.tangent[size_t(s)];
        const double c = strip.centre[size_t(s)];
        const Vec centre = P + strip.normal(s) * c;
        const int64_t xc = int64_t(centre.x), yc = int64_t(centre.y);
        for (int64_t y = std::max<int64_t>(0, yc - ext); y <= std::min<int64_t>(height - 1, yc + ext); ++y)
            for (int64_t x = std::max<int64_t>(0, xc - ext); x <= std::min<int64_t>(width - 1, xc + ext); ++x) {
                const double dx = double(x) - P.x, dy = double(y) - P.y;
                const double along = t.x * dx + t.y * dy, across = t.x * dy - t.y * dx;
                // Neighbouring stations may claim the same pixel, and those rivals are settled
                // after the sort.
                if (std::fabs(along) <= 1 && std::fabs(across - c) <= reach + 1.5)
                    offers.push_back({PixelIndex(y * width + x), int32_t(s), along, across});
            }
    }
    // Offers are in station order; the stable sort keeps that order among a pixel's offers, so
    // the first of the nearest wins.
    std::stable_sort(offers.begin(), offers.end(), [](const Owner& a, const Owner& b) { return a.pixel < b.pixel; });

    // Steps 6 and 7: the correction interpolated across the widened band, faded over the half
    // pixel beyond each end.
    Inpainter::PixelSet changed;
    for (size_t i = 0; i < offers.size();) {
        Owner owner = offers[i];
        size_t j = i + 1;
        for (; j < offers.size() && offers[j].pixel == owner.pixel; ++j)
            if (std::fabs(offers[j].along) < std::fabs(owner.along)) owner = offers[j];
        i = j;
        // u counts columns of the widened band: 0 at lo2 and n2 - 1 at hi2.
        const double u = (owner.across - strip.centre[size_t(owner.station)]) - double(lo2);
        double corr[3];
        bool writes = false;
        for (int ch = 0; ch < 3; ++ch) {
            const double* T = F2[size_t(ch)].data() + int64_t(owner.station) * n2;
            double v = 0;
            if (u >= -0.5 && u < 0) {
                // The fade meets the band without a step: 0 at u = -0.5, half of T[0] at -0.25 and
                // nearly all of it just below 0.
                v = 2 * T[0] * (u + 0.5);
            } else if (u >= 0 && u <= double(n2 - 1)) {
                const int64_t i0 = int64_t(std::floor(u));
                const double f = u - double(i0);
                // At u = n2 - 1 the second index would pass the end of the row; the min holds it
                // on the last cell, whose weight is then 0.
                v = (1 - f) * T[i0] + f * T[std::min(i0 + 1, n2 - 1)];
            } else if (u > double(n2 - 1) && u <= double(n2) - 0.5) {
                v = 2 * T[n2 - 1] * (double(n2) - 0.5 - u);
            }
            corr[ch] = v;
            // A pixel is left alone while all three corrections are under half a level. Once one
            // reaches it, all three channels are written.
            if (std::fabs(v) >= 0.5) writes = true;
        }
        if (!writes) continue;
        const size_t at = size_t(owner.pixel) * 4;
        for (int ch = 0; ch < 3; ++ch) {
            into[at + size_t(ch)] = uint8_t(std::clamp(std::round(double(into[at + size_t(ch)]) - corr[ch]), 0.0, 255.0));
            // The factor 257 takes 8-bit levels to the 16-bit range (255 * 257 = 65535), so a
            // correction of 10 takes off 2570 here. An empty out16 means there is no 16-bit
            // picture to update.
            if (!out16.empty())
                out16[at + size_t(ch)] =
                    uint16_t(std::clamp(std::round(double(out16[at + size_t(ch)]) - 257 * corr[ch]), 0.0, 65535.0));
        }
        changed.push_back(owner.pixel);
    }

    std::string profile;
    for (int o = -6; o <= 6; ++o) profile += (o > -6 ? " " : "") + InpaintSupport::format("%.0f", strip.profile(o));
    dlog("linepath: profile " + profile + "; band " + std::to_string(lo2) + "..." + std::to_string(hi2) +
         " around the center, applied along " + std::to_string(flagged) + " of " + std::to_string(N) + ", " +
         std::to_string(changed.size()) + " px leveled");
    return changed;
}

}  // namespace ScratchPath
