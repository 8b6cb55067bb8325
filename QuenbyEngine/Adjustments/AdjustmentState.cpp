/*
 * Answers which groups of controls are set and snaps a record to displayable precision. The
 * predicates compare with the neutral values exactly, so the smallest offset counts as set, and so
 * does NaN. Rounding in normalize can therefore switch a group off.
 */
#include "QuenbyEngine/Adjustments/AdjustmentState.h"

#include <algorithm>
#include <cmath>

bool AdjustmentState::lightActive() const {
    return exposure != 0 || contrast != 0 || whites != 0 || blacks != 0 || highlights != 0 || shadows != 0;
}

bool AdjustmentState::localToneActive() const { return highlights != 0 || shadows != 0; }

bool AdjustmentState::splitActive() const { return splitShadowSat != 0 || splitHighlightSat != 0; }

bool AdjustmentState::levelsActive() const { return blackPoint != 0 || whitePoint != 255 || gamma != 1; }

bool AdjustmentState::colorActive() const { return saturation != 1 || vibrance != 0 || warmth != 0 || tint != 0; }

bool AdjustmentState::curvesActive() const {
    return std::any_of(curves.begin(), curves.end(), [](const auto& curve) { return !curve.empty(); });
}

bool AdjustmentState::hasChannelCurve() const {
    // Without the size test, begin() + 1 on an empty list would step past the end.
    return curves.size() > 1 &&
           std::any_of(curves.begin() + 1, curves.end(), [](const auto& curve) { return !curve.empty(); });
}

bool AdjustmentState::addsColor() const { return hasChannelCurve() || splitActive(); }

void AdjustmentState::normalize() {
    const auto whole = [](float& value) { value = std::round(value); };
    const auto hundredths = [](float& value) { value = std::round(value * 100) / 100; };

    whole(blackPoint);
    whole(whitePoint);
    for (float* field : {&gamma, &saturation, &vibrance, &exposure}) hundredths(*field);
    for (float* field : {&contrast, &whites, &blacks, &highlights, &shadows, &warmth, &tint, &splitShadowHue,
                         &splitShadowSat, &splitHighlightHue, &splitHighlightSat, &splitBalance})
        whole(*field);

    // This must follow the rounding: a shadow strength of 0.4 has just become 0, so its hue goes
    // back to 220.
    const AdjustmentState defaults;
    // A rounded -0.4 is -0, which counts as 0 here.
    if (splitShadowSat == 0) splitShadowHue = defaults.splitShadowHue;
    if (splitHighlightSat == 0) {
        splitHighlightHue = defaults.splitHighlightHue;
        // The balance moves the one pivot that both tints share, so it is dropped only when
        // neither has strength left.
        if (splitShadowSat == 0) splitBalance = 0;
    }
}

AdjustmentState AdjustmentState::normalized() const {
    AdjustmentState copy = *this;
    copy.normalize();
    return copy;
}
