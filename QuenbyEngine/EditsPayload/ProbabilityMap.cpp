/*
 * Packs a plane of floats into 16 header bytes, width then height, followed by a two-byte half for
 * each value, and unpacks it again. Encoding throws when the sizes disagree with the values,
 * whereas decoding returns nothing and gives its reason through `why`. Decoding checks header,
 * expected size and byte count in that order, then widens the halves in parallel.
 */
#include <algorithm>
#include <array>

#include "Platform/Base/Failure.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/EditsPayload/LittleEndian.h"

namespace EditsPayload {

namespace {

constexpr size_t headerSize = 16;

// Every half widened once: a map of tens of millions of values is read by table look-up.
const std::array<float, 65536>& widened() {
    static const auto table = [] {
        std::array<float, 65536> t{};
        // The counter is wider than the halves it generates, since a 16-bit one would wrap to 0
        // before reaching 65,536 and loop forever.
        for (uint32_t h = 0; h < t.size(); ++h) t[h] = floatFromHalf(uint16_t(h));
        return t;
    }();
    return table;
}

}  // namespace

std::vector<uint8_t> probEncode(std::span<const float> prob, int64_t width, int64_t height) {
    uint64_t count = 0;
    // Signs are tested before the casts, which would turn -1 into a huge width.
    if (width < 0 || height < 0 || __builtin_mul_overflow(uint64_t(width), uint64_t(height), &count) ||
        count != prob.size())
        throw Failure("probEncode: " + std::to_string(prob.size()) + " values for a " + std::to_string(width) +
                      "x" + std::to_string(height) + " map");
    std::vector<uint8_t> out;
    out.reserve(headerSize + 2 * prob.size());
    LittleEndian::append<uint64_t>(out, uint64_t(width));
    LittleEndian::append<uint64_t>(out, uint64_t(height));
    for (float value : prob) LittleEndian::append<uint16_t>(out, halfFromFloat(value));
    return out;
}

std::optional<FloatPlane> probDecode(std::span<const uint8_t> data, int64_t expectedWidth, int64_t expectedHeight,
                                     std::string* why) {
    using LittleEndian::refuse;
    if (data.size() < headerSize)
        return refuse(why, "map: " + std::to_string(data.size()) + " bytes, shorter than its header");
    const uint64_t width = LittleEndian::read<uint64_t>(data, 0);
    const uint64_t height = LittleEndian::read<uint64_t>(data, 8);
    // A negative expectation never equals a stored u64, so a stored size of 2^63 or more fails too.
    if (expectedWidth < 0 || width != uint64_t(expectedWidth) || expectedHeight < 0 ||
        height != uint64_t(expectedHeight))
        return refuse(why, "map: stored for " + std::to_string(width) + "x" + std::to_string(height) +
                               ", expected " + std::to_string(expectedWidth) + "x" + std::to_string(expectedHeight));
    uint64_t count = 0, bytes = 0;
    // A 3x2 map needs 6 halves, so 12 bytes after the header and 28 in all. The exact match also
    // bounds the allocation below by the data supplied.
    if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, uint64_t(2), &bytes) ||
        bytes != data.size() - headerSize)
        return refuse(why, "map: " + std::to_string(data.size()) + " bytes do not hold a " + std::to_string(width) +
                               "x" + std::to_string(height) + " map");
    FloatPlane prob(static_cast<size_t>(count));
    const auto& table = widened();
    constexpr size_t chunk = size_t(1) << 20;
    // Rounding up gives 2,500,000 values three chunks, the last one short, and an empty map none.
    // Chunks write disjoint ranges, so they need no lock.
    Dispatch::concurrentPerform((prob.size() + chunk - 1) / chunk, [&](size_t c) {
        const size_t end = std::min(prob.size(), (c + 1) * chunk);
        for (size_t i = c * chunk; i < end; ++i) prob[i] = table[LittleEndian::read<uint16_t>(data, headerSize + 2 * i)];
    });
    return prob;
}

}  // namespace EditsPayload
