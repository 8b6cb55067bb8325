#pragma once

// Keeping the user's corrections for training: the helpers other parts of the application share.
//
// Pictures are 8-bit RGBA, 4 bytes a pixel, row-major. Pure functions, any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace Corrections {

// An exact area-weighted box reduction from w x h to dw x dh: each output pixel is the rounded
// weighted mean of the source pixels its footprint covers (weights the covered fraction of each
// source pixel along each axis, multiplied), alpha 255. Empty for a size of 0 or less, or when
// `rgba` holds fewer than 4 x w x h bytes.
std::vector<uint8_t> boxDownscale(std::span<const uint8_t> rgba, int64_t w, int64_t h, int64_t dw, int64_t dh);

}  // namespace Corrections
