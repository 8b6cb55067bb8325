/*
 * Turns the split-tone settings into two colour offsets, their strengths and a pivot, computed
 * once so that ToneSteps::splitStep can tint each pixel cheaply.
 */
#include <cmath>

#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

// A balance of 100 puts the pivot at 0.9, and -100 puts it at 0.1.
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
    // Hue 30 gives p = 0.5 and x = 0.5, so c = {1, 0.5, 0}.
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
    // The luma weights sum to 1, so subtracting y leaves an offset of zero luma, which shifts
    // colour but not brightness.
    const float y = ToneSteps::luma(c);
    return {c.red - y, c.green - y, c.blue - y};
}

ToneColor SplitTone::tinted(ToneColor c, float scale) const { return active ? ToneSteps::splitStep(*this, c, scale) : c; }
