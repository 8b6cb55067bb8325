#pragma once

// The 8-connected labelling of a large mask in parallel (defined in Components.cpp beside the
// serial `components8` it matches).

#include <cstdint>
#include <span>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace Imaging {

// The components of `components8` of `minSize` to `maxSize` pixels, in its orders (raster order
// of the first pixel; each in the pop order of a flood row by row from the upper left), found in
// parallel as `bandedComponents` finds its own: runs joined within bands of at least `bandRows`
// rows and across the seams, diagonal contact included, then the floods side by side. A
// component outside the sizes is never flooded. A mask that is not exactly width x height, or
// of more pixels than 32 bits index, answers none.
std::vector<PixelList> bandedComponents8(std::span<const uint8_t> mask, int64_t width, int64_t height,
                                         int64_t minSize = 1, int64_t maxSize = INT64_MAX, int bandRows = 16);

}  // namespace Imaging
