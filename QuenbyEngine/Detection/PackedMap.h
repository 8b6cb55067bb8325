#pragma once

// A float map held deflated while it waits for a merge. Lossless: the floats come back bit for
// bit. Each float's four bytes are split into four planes before deflating, so that the planes of
// exponents and high mantissa bits, which repeat over a probability map, compress on their own.
// Both ways run the chunks in parallel; a chunk that fails to deflate or inflate throws `Failure`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace detail {

class PackedMap {
public:
    PackedMap() = default;
    // Takes the map and frees it.
    explicit PackedMap(FloatPlane&& map);
    // Packs `values` after those already held (a map made a band of rows at a time).
    void append(std::span<const float> values);
    // The values in the order they were packed; the packed bytes are freed.
    FloatPlane unpack();
    // The bytes held.
    size_t packedBytes() const;

private:
    struct Chunk {
        size_t start = 0;
        size_t values = 0;
        std::array<std::vector<uint8_t>, sizeof(float)> planes;
    };
    size_t values_ = 0;
    std::vector<Chunk> chunks_;
};

}  // namespace detail
