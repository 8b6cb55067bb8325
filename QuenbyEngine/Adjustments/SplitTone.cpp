#include <cmath>

#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

SplitTone::SplitTone(const AdjustmentState& state)
    : shadowOffset(offset(state.splitShadowHue)),
      highlightOffset(offset(state.splitHighlightHue)),
      shadowStrength((state.splitShadowSat / 100) * 0.25f),
      highlightStrength((state.splitHighlightSat / 100) * 0.25f),
      pivot(0.5f + (state.splitBalance / 200) * 0.8f),
      active(state.splitShadowSat != 0 || state.splitHighlightSat != 0) {}

ToneColor SplitTone::offset(float hue) {
    // A hue that is not finite has no direction; it falls back on 0 rather than an undefined sector.
    const float h = std::isfinite(hue) ? std::fmod(std::fmod(hue, 360.0f) + 360.0f, 360.0f) : 0.0f;
    const float p = h / 60;
    const float x = 1 - std::fabs(std::fmod(p, 2.0f) - 1);
    ToneColor c;
    switch (int(p)) {
        case 0: c = {1, x, 0}; break;
        case 1: c = {x, 1, 0}; break;
        case 2: c = {0, 1, x}; break;
        case 3: c = {0, x, 1}; break;
        case 4: c = {x, 0, 1}; break;
        default: c = {1, 0, x}; break;
    }
    const float y = ToneSteps::luma(c);
    return {c.red - y, c.green - y, c.blue - y};
}

ToneColor SplitTone::tinted(ToneColor c, float scale) const {
    if (!active) return c;
    const auto smooth = [](float u) { return u * u * (3 - 2 * u); };
    const float l = ToneSteps::luma(c) / scale;  // not clamped: the colour step may leave the range
    float ws = 0, wh = 0;
    if (l < pivot) {
        if (pivot > 0) ws = smooth(1 - l / pivot);
    } else if (pivot < 1) {
        wh = smooth((l - pivot) / (1 - pivot));
    }
    const float m = std::min(1.0f, 12 * std::min(l, 1 - l));  // fades out toward black and white
    const float aS = scale * m * ws * shadowStrength;
    const float aH = scale * m * wh * highlightStrength;
    return {c.red + (aS * shadowOffset.red + aH * highlightOffset.red),
            c.green + (aS * shadowOffset.green + aH * highlightOffset.green),
            c.blue + (aS * shadowOffset.blue + aH * highlightOffset.blue)};
}
