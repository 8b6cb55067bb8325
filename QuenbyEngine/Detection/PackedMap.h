#pragma once

// A float map held deflated while it waits for a merge. Lossless: the floats come back bit for
// bit. Each float's four bytes are split into four planes before deflating, so that the planes of
// exponents and high mantissa bits, which repeat over a probability map, compress on their own.
// Both ways run the chunks in parallel; a chunk that fails to deflate or inflate throws `Failure`.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace detail {

class PackedMap {
public:
    PackedMap() = default;
    // Takes the map and frees it.
    explicit PackedMap(FloatPlane&& map);
    // The map as it was; the packed bytes are freed.
    FloatPlane unpack();
    // The bytes held.
    size_t packedBytes() const;

private:
    size_t values_ = 0;
    // Per chunk of `chunkValues` floats, its four deflated planes.
    std::vector<std::vector<std::vector<uint8_t>>> chunks_;
};

}  // namespace detail
