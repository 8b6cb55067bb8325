#pragma once

// The stages of the scratch levelling along a path, after the driver (LinePath.cpp) has found
// the ridge: its continuation past the stroke (RidgeTrace.cpp), the band, refusals and fitted
// profile (ScratchProfile.cpp) and the writing of that profile (ScratchApply.cpp). Not part of
// the `Inpainter` interface.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "QuenbyEngine/Inpainter/LineSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace ScratchPath {

using LineSupport::Vec;

inline constexpr int kColumns = 29;  // strip columns: offsets -14..14 across the ridge centre
inline constexpr int kCentre = 14;

// The level strip of one run: the working path and its samples across the ridge.
struct Strip {
    int64_t stations = 0;  // N
    std::vector<Vec> point;    // P
    std::vector<Vec> tangent;  // t
    std::vector<double> centre;  // c: the ridge centre lies at P + c n
    int64_t strokeFirst = 0;   // s0
    int64_t strokeCount = 0;   // N0
    double sign = 1;           // +1 bright scratch, -1 dark
    // N x 29 tables, station-major: raw R, G, B and their luma, and the luma smoothed along the
    // stations (radius 20).
    std::array<std::vector<double>, 3> channel;
    std::vector<double> luma;
    std::vector<double> smooth;
    std::array<double, 13> prof{};  // offsets -6..6
    double peak = 0;                // C = prof(0)

    Vec normal(int64_t s) const { return {-tangent[size_t(s)].y, tangent[size_t(s)].x}; }
    double at(const std::vector<double>& table, int64_t s, int64_t column) const {
        return table[size_t(s * kColumns + column)];
    }
    double profile(int offset) const { return prof[size_t(offset + 6)]; }
    // sign x (smoothed luma at offset o - the straight line between the flanks at -14..-10 and
    // 10..14 across station s).
    double residual(int64_t s, int o) const {
        double left = 0, right = 0;
        for (int k = 0; k < 5; ++k) {
            left += at(smooth, s, k);
            right += at(smooth, s, 24 + k);
        }
        left /= 5;
        right /= 5;
        return sign * (at(smooth, s, kCentre + o) - (left + (right - left) * (o + 12) / 24));
    }
};

// The scratch's band and the level to subtract (Part of the fit).
struct Band {
    int lo = 0;
    int hi = 0;
    std::vector<double> kernel;  // offsets lo..hi
    // N x (hi - lo + 1) per channel, station-major: entry j is offset lo + j.
    std::array<std::vector<double>, 3> correction;
    int64_t cells() const { return hi - lo + 1; }
};

struct Fit {
    std::optional<Inpainter::LineRefusal> refused;
    Band band;
};

// The points found beyond the last point of `ridge` (nearest first), or none. With `cone`, the
// continuation keeps within `LineParams::coneAngle` of the ridge's own curve.
std::vector<Vec> traceRidge(std::span<const Vec> ridge, bool cone, const LineSupport::Sampler& sampler, double sign,
                            double floor, const Inpainter::LineParams& params);

// The band, the refusal tests and the fitted correction tables; a profile whose signal to noise
// falls below `minSnr` is refused as faint.
Fit fitProfile(const Strip& strip, double minSnr);

// Writes the fitted profile into `into` and `out16`; the pixels changed.
Inpainter::PixelSet applyProfile(const Strip& strip, const Band& band, std::span<uint8_t> into,
                                 std::span<uint16_t> out16, int width, int height);

// The best column per station of a track through a score table (stations x columns, rows of
// `columns` values, each taken x `scale`): staying costs nothing, moving one column costs 2, the
// start row is reduced by `startCost(column)`; ties stay, then prefer the lower column. Also the
// winning total.
struct Track {
    std::vector<int> column;
    double total = 0;
};
Track bestTrack(std::span<const double> score, double scale, int64_t stations, int columns,
                const std::vector<double>& startCost);

}  // namespace ScratchPath
