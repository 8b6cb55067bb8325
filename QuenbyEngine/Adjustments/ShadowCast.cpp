#include <array>
#include <cmath>

#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

namespace {

// Weighted sums over the shadow pixels of one band, in double: a whole scan's worth of floats
// would lose the small deviations being measured.
struct Sums {
    double weight = 0, weight2 = 0;
    std::array<double, 3> deviation{};  // sum of w x (r - Y, g - Y, b - Y)
    int64_t pixels = 0;
};

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::array<double, 3> widen(const ToneColor& c) { return {c.red, c.green, c.blue}; }

}  // namespace

std::optional<Adjustments::ShadowCast> Adjustments::shadowCast(const AdjustmentState& state,
                                                               std::span<const uint8_t> rgba) {
    AdjustmentState base = state;
    base.splitShadowSat = 0;  // measure the cast without the shadow tint now set
    const AdjustmentTable table(base);
    const SplitTone split(base);
    const float pivot = SplitTone(state).pivot;
    if (!(pivot > 0)) return std::nullopt;  // no luma lies below the pivot

    const auto bands = ToneSteps::pixelBands(int64_t(rgba.size() / 4));
    std::vector<Sums> partial(bands.size());
    Dispatch::concurrentPerform(bands.size(), [&](size_t band) {
        Sums& sums = partial[band];
        for (int64_t i = bands[band].first; i < bands[band].second; ++i) {
            const ToneColor c =
                ToneSteps::adjustedColor(table, base.saturation, base.vibrance, split, rgba.data() + 4 * i);
            const float y = ToneSteps::luma(c);
            const float e = y / 255;
            if (!(e < pivot)) continue;
            const float u = 1 - e / pivot;
            // The weight with which the split-tone step tints this pixel.
            const float w = u * u * (3 - 2 * u) * std::min(1.0f, 12 * std::min(e, 1 - e));
            const float dr = c.red - y, dg = c.green - y, db = c.blue - y;
            if (!(w > 0.05f) || !(std::sqrt(dr * dr + dg * dg + db * db) < 30)) continue;
            sums.weight += w;
            sums.weight2 += double(w) * w;
            sums.deviation[0] += double(w) * dr;
            sums.deviation[1] += double(w) * dg;
            sums.deviation[2] += double(w) * db;
            ++sums.pixels;
        }
    });
    Sums total;
    for (const Sums& s : partial) {  // band order, so the result does not depend on the threads
        total.weight += s.weight;
        total.weight2 += s.weight2;
        for (int k = 0; k < 3; ++k) total.deviation[k] += s.deviation[k];
        total.pixels += s.pixels;
    }
    if (total.pixels < 200 || !(total.weight2 > 0)) return std::nullopt;

    std::array<double, 3> perWeight;  // deviation per unit of weight
    for (int k = 0; k < 3; ++k) perWeight[k] = total.deviation[k] / total.weight2;
    float bestHue = 0;
    double bestScore = -INFINITY;
    std::array<double, 3> bestDirection{};
    for (int step = 0; step < 720; ++step) {
        const float hue = float(step) * 0.5f;
        const std::array<double, 3> g = widen(SplitTone::offset(hue));
        const double score = -dot(perWeight, g) / std::sqrt(dot(g, g));
        if (score > bestScore) {  // the first of equal scores wins
            bestScore = score;
            bestHue = hue;
            bestDirection = g;
        }
    }

    const double amount = -dot(perWeight, bestDirection) / dot(bestDirection, bestDirection);
    const double strength = std::min(100.0, 400 * std::max(0.0, amount / 255));
    const double k = (strength / 100) * 0.25 * 255;
    // Σ w (c + k w g) = Σ w c + k g Σ w²: the prediction needs no per-pixel memory.
    std::array<double, 3> corrected;
    for (int i = 0; i < 3; ++i) corrected[i] = total.deviation[i] + k * bestDirection[i] * total.weight2;

    ShadowCast cast;
    cast.hue = bestHue;
    cast.strength = float(std::round(strength * 10) / 10);
    cast.before = float(std::sqrt(dot(total.deviation, total.deviation)) / total.weight);
    cast.after = float(std::sqrt(dot(corrected, corrected)) / total.weight);
    cast.pixels = total.pixels;
    return cast;
}
