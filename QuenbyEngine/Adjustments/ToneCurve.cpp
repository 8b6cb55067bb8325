#include "QuenbyEngine/Adjustments/ToneCurve.h"

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Adjustments/Adjustments.h"

using CurvePoint = AdjustmentState::CurvePoint;

// Intervals narrower than this (points at one x, however they were stored) carry no secant and
// are never interpolated across: the curve steps there, from the first point's y to the last's.
static constexpr float narrowest = 1e-6f;

ToneCurve::ToneCurve(std::span<const CurvePoint> points) {
    // A point with a coordinate that is not finite has no place on the curve, and a NaN x would
    // break the ordering the sort relies on.
    std::vector<CurvePoint> sorted;
    sorted.reserve(points.size());
    for (const CurvePoint& p : points)
        if (std::isfinite(p.x) && std::isfinite(p.y)) sorted.push_back(p);
    if (sorted.size() < 2) return;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });

    const size_t n = sorted.size();
    for (const CurvePoint& p : sorted) {
        xs_.push_back(p.x);
        ys_.push_back(p.y);
    }
    std::vector<float> secants(n - 1);
    for (size_t k = 0; k + 1 < n; ++k) {
        const float h = xs_[k + 1] - xs_[k];
        secants[k] = h > narrowest ? (ys_[k + 1] - ys_[k]) / h : 0.0f;
    }
    tangents_.resize(n);
    tangents_[0] = secants[0];
    tangents_[n - 1] = secants[n - 2];
    for (size_t k = 1; k + 1 < n; ++k) tangents_[k] = (secants[k - 1] + secants[k]) / 2;

    // Only the circle limit keeps the cubic monotone; a flat interval flattens both its ends.
    for (size_t k = 0; k + 1 < n; ++k) {
        const float d = secants[k];
        if (std::fabs(d) < 1e-7f) {
            tangents_[k] = 0;
            tangents_[k + 1] = 0;
            continue;
        }
        const float a = tangents_[k] / d, b = tangents_[k + 1] / d;
        const float r2 = a * a + b * b;
        if (r2 > 9) {
            const float tau = 3 / std::sqrt(r2);
            tangents_[k] = tau * a * d;
            tangents_[k + 1] = tau * b * d;
        }
    }
}

float ToneCurve::operator()(float x) const {
    if (isIdentity()) return x;
    const size_t n = xs_.size();
    if (x <= xs_[0]) return ys_[0];
    if (x >= xs_[n - 1]) return ys_[n - 1];
    // The first segment k in 0..n-3 with x <= x[k+1], else the last one.
    const size_t k = size_t(std::lower_bound(xs_.begin() + 1, xs_.begin() + ptrdiff_t(n - 1), x) - xs_.begin()) - 1;
    const float h = xs_[k + 1] - xs_[k];
    if (h <= narrowest) return ys_[k];
    const float u = (x - xs_[k]) / h;
    const float u2 = u * u, u3 = u2 * u;
    const float value = ys_[k] * (2 * u3 - 3 * u2 + 1) + h * tangents_[k] * (u3 - 2 * u2 + u) +
                        ys_[k + 1] * (3 * u2 - 2 * u3) + h * tangents_[k + 1] * (u3 - u2);
    return value > 0 ? std::min(value, 1.0f) : 0.0f;
}

std::vector<double> AdjustmentTable::sampleCurve(std::span<const CurvePoint> points, int steps) {
    std::vector<double> samples;
    if (steps <= 0) return samples;
    const ToneCurve curve(points);
    samples.reserve(size_t(steps));
    // One step would divide 0 by 0; it samples the curve's start instead.
    const float last = steps > 1 ? float(steps - 1) : 1.0f;
    for (int i = 0; i < steps; ++i) samples.push_back(curve(float(i) / last));
    return samples;
}

std::vector<double> Adjustments::curveSamples(std::span<const CurvePoint> points, int steps) {
    return AdjustmentTable::sampleCurve(points, steps);
}
