#pragma once

// Buffer conventions shared by the whole engine.
//   Pictures   8-bit RGBA interleaved, 4 bytes a pixel, row-major, alpha 255, beside an optional
//              16-bit RGBA copy of the same size.
//   Masks      one byte a pixel, width x height, row-major: 0 clear, anything else set.
//   Planes     one float a pixel, width x height, row-major (probability maps are nominally 0..1;
//              0.5 is where a pixel counts as marked).
//   Pixels     indices y * width + x.
// Engine operations throw `Failure` (one line naming the operation); long ones poll a
// `ShouldContinue` and return what they have when it answers false.

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Base/Failure.h"

using BoolMask = std::vector<uint8_t>;
using FloatPlane = std::vector<float>;
using PixelIndex = int32_t;
using PixelList = std::vector<PixelIndex>;
using ShouldContinue = std::function<bool()>;
