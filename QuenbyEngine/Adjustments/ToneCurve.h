#pragma once

// The interpolating function of one tone curve (not part of the engine's interface): a monotone
// cubic (Fritsch-Carlson) through the points sorted by x, with one tangent per point.

#include <span>
#include <vector>

#include "QuenbyEngine/Adjustments/AdjustmentState.h"

class ToneCurve {
public:
    // Fewer than two usable points give the identity.
    explicit ToneCurve(std::span<const AdjustmentState::CurvePoint> points);
    float operator()(float x) const;
    bool isIdentity() const { return xs_.size() < 2; }

private:
    std::vector<float> xs_, ys_, tangents_;
};
