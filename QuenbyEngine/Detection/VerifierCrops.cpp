// The verifier's crops: half-resolution sampling of the picture and the mark mask around a
// candidate, and the batched question to a network.

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Detection/Verifier.h"

namespace {

// The crop covers half-frame columns from centre minus halfCrop up to, but not including, centre
// plus halfCrop, and rows likewise.
constexpr int64_t halfCrop = Verifier::crop / 2;
// Number of values in one channel. Channels lie one whole plane after another in a crop: red,
// green, blue, then the mark mask at 3 * plane.
constexpr size_t plane = static_cast<size_t>(Verifier::crop) * Verifier::crop;

// Ties go to the even number under the default rounding mode: 5 gives 2 (from 2.5) and 7 gives 4
// (from 3.5). An odd frame side can therefore round either way.
int64_t halfOf(int64_t v) { return static_cast<int64_t>(std::nearbyint(static_cast<double>(v) * 0.5)); }

float roundedSample(float v) {
    // std::clamp would pass a NaN straight through, so it is turned into 0 first.
    if (std::isnan(v)) return 0.0f;
    return std::clamp(std::nearbyint(v), 0.0f, 255.0f);
}

// Area-weighted sample of an 8-bit channel; `sample(x, y)` reads the source.
template <typename Sample>
float areaSample(const Verifier::AreaTable& xTab, const Verifier::AreaTable& yTab, int64_t X, int64_t Y,
                 const Sample& sample) {
    float sum = 0;
    for (const auto& [y, wy] : yTab[static_cast<size_t>(Y)]) {
        float row = 0;
        for (const auto& [x, wx] : xTab[static_cast<size_t>(X)]) row += wx * static_cast<float>(sample(x, y));
        sum += wy * row;
    }
    return roundedSample(sum);
}

}  // namespace

// Output i covers the source stretch from i * s to (i + 1) * s, and each source pixel is weighted
// by its share of that stretch. With src 5 and dst 2, s is 2.5: output 0 takes pixels 0 and 1 at
// 0.4 and pixel 2 at 0.2; output 1 takes pixel 2 at 0.2 and pixels 3 and 4 at 0.4.
Verifier::AreaTable Verifier::areaTable(int64_t src, int64_t dst) {
    AreaTable table(static_cast<size_t>(std::max<int64_t>(0, dst)));
    // Nothing to sample from: every output stays 0 rather than reading before the source.
    if (src <= 0) return table;
    const double s = static_cast<double>(src) / static_cast<double>(dst);
    for (int64_t i = 0; i < dst; ++i) {
        auto& entry = table[static_cast<size_t>(i)];
        const double a = static_cast<double>(i) * s;
        const double b = a + s;
        const int64_t ce = static_cast<int64_t>(std::ceil(a));
        // For the last output b reaches src, so fl is held at src - 1 to keep every index inside
        // the source; that pixel then gets its weight from the tail step below.
        const int64_t fl = std::min(static_cast<int64_t>(std::floor(b)), src - 1);
        const int64_t first = std::min(ce, fl);
        const double norm = std::min(static_cast<double>(src) - a, s);
        // The partly covered pixel before the first whole one. The 0.001 margin drops slivers that
        // come from floating-point error alone.
        if (static_cast<double>(first) - a > 0.001) {
            entry.emplace_back(first - 1, static_cast<float>((static_cast<double>(first) - a) / norm));
        }
        if (fl > ce) {
            for (int64_t j = first; j < fl; ++j) entry.emplace_back(j, static_cast<float>(1.0 / norm));
        }
        if (b - static_cast<double>(fl) > 0.001) {
            entry.emplace_back(fl, static_cast<float>(std::min(norm, std::min(1.0, b - static_cast<double>(fl))) / norm));
        }
    }
    return table;
}

Verifier::HalfFrame::HalfFrame(int64_t w, int64_t h)
    : w(w), h(h), hw(std::max<int64_t>(1, halfOf(w))), hh(std::max<int64_t>(1, halfOf(h))),
      fast(w == 2 * hw && h == 2 * hh) {
    // An exact halving needs no tables, because writeCrop then averages 2x2 blocks; the tables
    // stay empty in that case. A width of 5 halves to 2 and a width of 7 to 4, so both need them.
    if (!fast) {
        xTab = areaTable(w, hw);
        yTab = areaTable(h, hh);
    }
}

// Writes only the part of the crop that overlaps the frame and leaves the rest of `into` as it
// was, so the caller must hand in zeroed values. Samples stay on the 0 to 255 scale.
void Verifier::writeCrop(const Candidate& candidate, std::span<const uint8_t> rgba, const HalfFrame& half,
                         std::span<float> into) {
    const int64_t cxh = halfOf(candidate.cx);
    const int64_t cyh = halfOf(candidate.cy);
    const int64_t xs = std::max<int64_t>(0, cxh - halfCrop), xe = std::min(cxh + halfCrop, half.hw);
    const int64_t ys = std::max<int64_t>(0, cyh - halfCrop), ye = std::min(cyh + halfCrop, half.hh);
    if (xs >= xe || ys >= ye) return;
    // The candidate's centre always lands at column and row halfCrop, even when the frame's edge
    // cuts the crop off.
    auto at = [&](int64_t X, int64_t Y) {
        return static_cast<size_t>(Y - (cyh - halfCrop)) * crop + static_cast<size_t>(X - (cxh - halfCrop));
    };

    const size_t w = static_cast<size_t>(half.w);
    for (int c = 0; c < 3; ++c) {
        float* out = into.data() + static_cast<size_t>(c) * plane;
        // Pixels are four bytes apart and c stops at 2, so the fourth byte is never read.
        auto s = [&](int64_t x, int64_t y) { return rgba[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 4 + c]; };
        for (int64_t Y = ys; Y < ye; ++Y) {
            for (int64_t X = xs; X < xe; ++X) {
                if (half.fast) {
                    // Adding 2 before the division rounds halves up: a sum of 10 gives 3, where
                    // areaSample would round 2.5 to 2.
                    const int sum = s(2 * X, 2 * Y) + s(2 * X + 1, 2 * Y) + s(2 * X, 2 * Y + 1) + s(2 * X + 1, 2 * Y + 1);
                    out[at(X, Y)] = static_cast<float>((sum + 2) / 4);
                } else {
                    out[at(X, Y)] = areaSample(half.xTab, half.yTab, X, Y, s);
                }
            }
        }
    }

    // The mark mask, made at full resolution over the region the valid crop covers, then
    // brought to the crop's scale the same way as the picture.
    const int64_t rx0 = 2 * xs, rx1 = std::min(2 * xe, half.w);
    const int64_t ry0 = 2 * ys, ry1 = std::min(2 * ye, half.h);
    if (rx0 >= rx1 || ry0 >= ry1) return;
    const int64_t rw = rx1 - rx0, rh = ry1 - ry0;
    std::vector<uint8_t> region(static_cast<size_t>(rw * rh), 0);
    bool any = false;
    for (PixelIndex p : candidate.pixels) {
        const int64_t x = p % half.w, y = p / half.w;
        // A mark can reach beyond the crop; those pixels would index outside `region`.
        if (x < rx0 || x >= rx1 || y < ry0 || y >= ry1) continue;
        region[static_cast<size_t>((y - ry0) * rw + (x - rx0))] = 255;
        any = true;
    }
    if (!any) return;
    float* out = into.data() + 3 * plane;
    auto m = [&](int64_t x, int64_t y) { return region[static_cast<size_t>(y * rw + x)]; };
    const int64_t cw = xe - xs, ch = ye - ys;
    // Decided from the region, not from half.fast: in a frame 5 wide, hw is 2 and the region at
    // most 4 wide, so the mask can take this path while the picture uses tables.
    if (rw == 2 * cw && rh == 2 * ch) {
        for (int64_t Y = 0; Y < ch; ++Y) {
            for (int64_t X = 0; X < cw; ++X) {
                const int sum = m(2 * X, 2 * Y) + m(2 * X + 1, 2 * Y) + m(2 * X, 2 * Y + 1) + m(2 * X + 1, 2 * Y + 1);
                out[at(xs + X, ys + Y)] = static_cast<float>((sum + 2) / 4);
            }
        }
    } else {
        // These tables count from the region's own corner, as `m` does, so the frame's tables
        // cannot be reused here.
        const auto xTab = areaTable(rw, cw);
        const auto yTab = areaTable(rh, ch);
        for (int64_t Y = 0; Y < ch; ++Y) {
            for (int64_t X = 0; X < cw; ++X) out[at(xs + X, ys + Y)] = areaSample(xTab, yTab, X, Y, m);
        }
    }
}

std::optional<std::vector<float>> Verifier::predict(VerifierNet& net, std::span<const Candidate> candidates,
                                                    std::span<const uint8_t> rgba, const HalfFrame& half) {
    const size_t n = candidates.size();
    std::vector<float> crops(n * cropValues, 0.0f);
    Dispatch::concurrentPerform(n, [&](size_t k) {
        // Each k writes to its own slice of `crops`, so the parallel calls need no lock.
        writeCrop(candidates[k], rgba, half, std::span<float>(crops).subspan(k * cropValues, cropValues));
    });
    std::vector<float> scores;
    try {
        scores = net.contentProbability(crops, static_cast<int>(n));
    } catch (...) {
        // Any exception becomes nullopt, and gate decides what that means for the frame.
        return std::nullopt;
    }
    // Too few scores is a failure and extra ones are cut off, so callers can index the result by
    // candidate.
    if (scores.size() < n) return std::nullopt;
    scores.resize(n);
    return scores;
}
