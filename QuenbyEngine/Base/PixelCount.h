#pragma once

// Entry checks for flat pixel buffers: sizes are checked once, overflow-safe, before any pixel
// is read, and a bad size throws a one-line `Failure` naming the operation.

#include <cstdint>
#include <limits>
#include <string>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace PixelCount {

// width x height, when both are non-negative and every pixel has a `PixelIndex`.
inline int64_t checked(const char* operation, int64_t width, int64_t height) {
    constexpr int64_t limit = int64_t(std::numeric_limits<PixelIndex>::max()) + 1;
    if (width < 0 || height < 0)
        throw Failure(std::string(operation) + ": negative size " + std::to_string(width) + "x" +
                      std::to_string(height));
    if (width != 0 && height > limit / width)
        throw Failure(std::string(operation) + ": " + std::to_string(width) + "x" +
                      std::to_string(height) + " has more pixels than an index can hold");
    return width * height;
}

// A buffer of `have` entries must hold at least `need`.
inline void require(const char* operation, const char* what, size_t have, int64_t need) {
    if (need > 0 && have < uint64_t(need))
        throw Failure(std::string(operation) + ": " + what + " holds " + std::to_string(have) +
                      " values, " + std::to_string(need) + " needed");
}

}  // namespace PixelCount
