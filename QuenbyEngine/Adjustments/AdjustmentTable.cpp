/*
 * Bakes the global tone controls into three byte tables, so a pixel later needs only lookups. Each
 * level runs through one float chain up to the master curve, then splits into a gain and a curve
 * for each channel. Rounding happens once, at the end, and each step works on the previous one's
 * result, so reordering them changes the picture.
 */
#include <cmath>

#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneCurve.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

namespace {

float clamp01(float v) { return ToneSteps::clampTo(v, 1); }
float cube(float v) { return v * v * v; }

ToneCurve curveAt(const AdjustmentState& state, size_t index) {
    if (index >= state.curves.size()) return ToneCurve({});
    return ToneCurve(state.curves[index]);
}

// Table entries are rounded (halves away from zero), unlike pixels, which are truncated.
uint8_t entry(float y) {
    // Negative values and NaN both fail the test below and become 0.
    const float v = y * 255;
    return v > 0 ? uint8_t(std::round(std::min(v, 255.0f))) : 0;
}

}  // namespace

AdjustmentTable::AdjustmentTable(const AdjustmentState& state) {
    const float bp = state.blackPoint / 255, wp = state.whitePoint / 255;
    const ToneCurve master = curveAt(state, 0), curveR = curveAt(state, 1), curveG = curveAt(state, 2),
                    curveB = curveAt(state, 3);
    const float c = state.contrast / 100;
    const float exposureGain = std::pow(2.0f, state.exposure);
    const float warmGain = 1 + 0.002f * state.warmth, coolGain = 1 - 0.002f * state.warmth;
    const float tintGain = 1 - 0.002f * state.tint;

    for (int i = 0; i < 256; ++i) {
        float x = float(i) / 255;
        // Equal or crossed points skip the stretch, which would divide by zero or invert. Points
        // 51 and 204 map level 102 to (0.4 - 0.2) / 0.6 = 0.33.
        if (wp > bp) x = (x - bp) / (wp - bp);
        x = clamp01(x);
        if (state.gamma > 0 && state.gamma != 1) x = clamp01(std::pow(x, 1 / state.gamma));
        // The gain acts between the two powers: one stop takes 0.5 to about 0.685, not to 1.
        if (state.exposure != 0) x = std::pow(clamp01(std::pow(x, 2.2f) * exposureGain), 1 / 2.2f);
        // Positive contrast blends toward an S-curve that fixes 0, 0.5 and 1; negative contrast
        // squeezes toward 0.25..0.75. At full strength 0.25 becomes 0.156 or 0.375.
        if (c > 0) x = x + c * (x * x * (3 - 2 * x) - x);
        if (c < 0) x = x + std::fabs(c) * ((0.25f + 0.5f * x) - x);
        if (state.whites != 0) x = x + (state.whites / 100) * 0.33f * cube(x);
        if (state.blacks != 0) x = x + (state.blacks / 100) * 0.33f * cube(1 - x);
        const float m = master(clamp01(x));
        red[i] = entry(curveR(clamp01(m * warmGain)));
        green[i] = entry(curveG(clamp01(m * tintGain)));
        blue[i] = entry(curveB(clamp01(m * coolGain)));
    }
}
