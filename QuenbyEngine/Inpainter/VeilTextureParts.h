#pragma once

// The veil's measure of one mark, shared with its tests. Not part of the `Inpainter` interface.

#include <cstdint>
#include <span>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter::VeilTextureParts {

// The fine detail (the scan's luma less its Gaussian of sigma 2 over the window) of the cells
// the veil's measures read, each list in window order (row by row): `all` at the mark's cells,
// `inner` at those more than 3 (city-block) inside it, beyond the window counting as outside,
// and `ring` at the unmasked film cells more than 2 and at most 8 from the mark or from the
// window's edge. `mine` flags the mark's cells of `window` (one byte a cell, row by row),
// `members` lists them as picture pixels.
struct Details {
    std::vector<double> inner, ring, all;
};
Details measure(const StageImage& image, const InpaintSupport::Window& window, std::span<const uint8_t> mine,
                std::span<const PixelIndex> members);

}  // namespace Inpainter::VeilTextureParts
