#include "QuenbyEngine/Detection/PackedMap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

namespace detail {

namespace {

// Floats per chunk: each chunk deflates on its own lane with a plane buffer of this many bytes.
constexpr size_t chunkValues = size_t(1) << 20;

}  // namespace

PackedMap::PackedMap(FloatPlane&& map) : values_(map.size()) {
    const size_t count = (values_ + chunkValues - 1) / chunkValues;
    chunks_.resize(count);
    Dispatch::concurrentPerform(count, [&](size_t c) {
        const size_t start = c * chunkValues, n = std::min(chunkValues, values_ - start);
        std::vector<uint8_t> plane(n);
        const auto* bytes = reinterpret_cast<const uint8_t*>(map.data() + start);
        auto& packed = chunks_[c];
        packed.resize(sizeof(float));
        for (size_t b = 0; b < sizeof(float); ++b) {
            for (size_t i = 0; i < n; ++i) plane[i] = bytes[i * sizeof(float) + b];
            uLongf size = compressBound(uLong(n));
            packed[b].resize(size);
            if (compress2(packed[b].data(), &size, plane.data(), uLong(n), Z_BEST_SPEED) != Z_OK)
                throw Failure("packed map: deflate failed on a chunk of " + std::to_string(n) + " values");
            packed[b].resize(size);
            packed[b].shrink_to_fit();
        }
    });
    FloatPlane().swap(map);
}

FloatPlane PackedMap::unpack() {
    FloatPlane map(values_);
    Dispatch::concurrentPerform(chunks_.size(), [&](size_t c) {
        const size_t start = c * chunkValues, n = std::min(chunkValues, values_ - start);
        std::vector<uint8_t> plane(n);
        auto* bytes = reinterpret_cast<uint8_t*>(map.data() + start);
        for (size_t b = 0; b < sizeof(float); ++b) {
            uLongf size = uLongf(n);
            const auto& packed = chunks_[c][b];
            if (uncompress(plane.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != n)
                throw Failure("packed map: a chunk does not inflate to its " + std::to_string(n) + " values");
            for (size_t i = 0; i < n; ++i) bytes[i * sizeof(float) + b] = plane[i];
        }
        std::vector<std::vector<uint8_t>>().swap(chunks_[c]);
    });
    chunks_.clear();
    values_ = 0;
    return map;
}

size_t PackedMap::packedBytes() const {
    size_t total = 0;
    for (const auto& chunk : chunks_)
        for (const auto& plane : chunk) total += plane.size();
    return total;
}

}  // namespace detail
