#include "QuenbyEngine/Detection/PackedMap.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

namespace detail {

namespace {

// Floats per chunk: each chunk deflates on its own lane with a plane buffer of this many bytes.
constexpr size_t chunkValues = size_t(1) << 20;

}  // namespace

PackedMap::PackedMap(FloatPlane&& map) {
    append(map);
    FloatPlane().swap(map);
}

void PackedMap::append(std::span<const float> values) {
    const size_t count = (values.size() + chunkValues - 1) / chunkValues, first = chunks_.size();
    chunks_.resize(first + count);
    Dispatch::concurrentPerform(count, [&](size_t c) {
        const size_t offset = c * chunkValues, n = std::min(chunkValues, values.size() - offset);
        Chunk& chunk = chunks_[first + c];
        chunk.start = values_ + offset;
        chunk.values = n;
        std::vector<uint8_t> plane(n);
        const auto* bytes = reinterpret_cast<const uint8_t*>(values.data() + offset);
        for (size_t b = 0; b < sizeof(float); ++b) {
            for (size_t i = 0; i < n; ++i) plane[i] = bytes[i * sizeof(float) + b];
            auto& packed = chunk.planes[b];
            uLongf size = compressBound(uLong(n));
            packed.resize(size);
            if (compress2(packed.data(), &size, plane.data(), uLong(n), Z_BEST_SPEED) != Z_OK)
                throw Failure("packed map: deflate failed on a chunk of " + std::to_string(n) + " values");
            packed.resize(size);
            packed.shrink_to_fit();
        }
    });
    values_ += values.size();
}

FloatPlane PackedMap::unpack() {
    FloatPlane map(values_);
    Dispatch::concurrentPerform(chunks_.size(), [&](size_t c) {
        Chunk& chunk = chunks_[c];
        const size_t n = chunk.values;
        std::vector<uint8_t> plane(n);
        auto* bytes = reinterpret_cast<uint8_t*>(map.data() + chunk.start);
        for (size_t b = 0; b < sizeof(float); ++b) {
            uLongf size = uLongf(n);
            auto& packed = chunk.planes[b];
            if (uncompress(plane.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != n)
                throw Failure("packed map: a chunk does not inflate to its " + std::to_string(n) + " values");
            for (size_t i = 0; i < n; ++i) bytes[i * sizeof(float) + b] = plane[i];
            std::vector<uint8_t>().swap(packed);
        }
    });
    chunks_.clear();
    values_ = 0;
    return map;
}

size_t PackedMap::packedBytes() const {
    size_t total = 0;
    for (const auto& chunk : chunks_)
        for (const auto& plane : chunk.planes) total += plane.size();
    return total;
}

}  // namespace detail
