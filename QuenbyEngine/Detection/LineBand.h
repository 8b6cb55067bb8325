#pragma once

// The line-band test: whether a set of pixels is a long, thin, straight band lying along the
// picture's rows or columns (a scanner line rather than a mark). The verifier gate keeps such
// bands away from its network; line levelling recognises them the same way.

#include <span>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace detail {

// From the pixels' coordinate covariances: length L = sqrt(12 lambda) (lambda the larger
// eigenvalue), mean thickness T = count / max(1, L), axis angle theta. True exactly when
// L >= 5 T, T <= 60, L >= 150, T >= minThick and min(|sin theta|, |cos theta|) <= 0.06.
// An empty list, or a width below 1, gives false.
bool isLineBand(std::span<const PixelIndex> pixels, int64_t width, double minThick);

}  // namespace detail
