#pragma once

// The classical spot detector on the luminance of an 8-bit RGBA picture: how far each pixel
// stands out of a smooth background relative to the local texture (a z-score), shown as the
// spot view, gathered into small marks, and sifted for pinholes (small, bright, isolated dots).
//
// Pictures are 8-bit RGBA (alpha ignored), width x height, row-major; pixel lists are indices
// y * width + x in the order of `Imaging::components`. No errors are raised: an empty
// picture, or `rgba` shorter than 4 x width x height bytes, gives an absent spot view and empty
// lists. Pure functions (pinholes also read the QUENBY_PIN_* keys of the environment at every
// call); the pixel passes run in parallel bands, with results independent of the thread count.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace SpotsVisualizer {

// Grey spot view: 0 where z < t, else 96 + 159 min((z - t) / 2t, 1), t = max(threshold, 0.5).
std::optional<std::vector<uint8_t>> renderGray(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                               float threshold);

// Spots of 2 to 20 pixels with z >= max(threshold, 0.5), at most 8 pixels across, away from the
// picture's border and, on a colour picture, grey.
std::vector<PixelList> marks(std::span<const uint8_t> rgba, int64_t width, int64_t height, float threshold);

// The pinhole sift's tuning; the defaults are the repair pipeline's.
struct PinholeParams {
    float sigma = 6;         // > 0; the spot score a pinhole's pixels reach
    float excess = 80;       // the rise over the local mean its peak reaches
    float isolation = 0.25f; // 0..1; the most the ring's median excess may be, as a share of the peak's
    float fill = 0;          // 0..1; > 0: the share of its bounding box it must fill
    float ringExcess = 0;    // > 0: how far its brightest pixel must rise over the ring's mean luminance
    int64_t maxPixels = 20;  // 3..20; its largest size
    int64_t extent = 8;      // px; its longest side
};

// The tuning with the bars given and the keys QUENBY_PIN_SIGMA, _EXCESS, _ISOLATION, _MAXPX,
// _EXTENT, _FILL and _RINGEXCESS overriding them, read now.
PinholeParams pinholeParams(float sigmaBar, float excessBar, float isolation);

// Pinholes: `pinholeParams(sigmaBar, excessBar, isolation)`, or the tuning given.
std::vector<PixelList> pinholes(std::span<const uint8_t> rgba, int64_t width, int64_t height, float sigmaBar,
                                float excessBar, float isolation);
std::vector<PixelList> pinholes(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                const PinholeParams& params);

// The building blocks, for the functions above and their benchmarks.
struct Analysis {
    FloatPlane z;   // |high pass| over the local texture
    FloatPlane hp;  // luminance minus its smooth background, signed
};
std::optional<Analysis> analyze(std::span<const uint8_t> rgba, int64_t width, int64_t height);

}  // namespace SpotsVisualizer
