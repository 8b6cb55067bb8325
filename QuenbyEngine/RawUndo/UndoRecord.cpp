// Building, coding and applying the undo record.

#include <algorithm>

#include "QuenbyEngine/RawUndo/RawUndo.h"

namespace RawUndo {

namespace {

// The record stores each of these lengths in a single byte, so longer input is cut to its first
// 255 bytes.
std::vector<uint8_t> cut255(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 255)};
}

void putU32(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

Record record(std::span<const uint16_t> original, std::span<const uint16_t> changed, std::span<const uint8_t> rawID,
              std::span<const uint8_t> digest) {
    Record r;
    r.rawID = cut255(rawID);
    r.digest = cut255(digest);
    r.sampleCount = int64_t(original.size());
    // Only the samples both pictures have are compared, while sampleCount keeps the full length of
    // `original`.
    const size_t n = std::min(original.size(), changed.size());
    for (size_t i = 0; i < n; ++i)
        if (original[i] != changed[i]) {
            // The upward scan yields the strictly ascending order that `encode` depends on.
            // Original {5, 7, 9} against changed {5, 8, 1} gives indices {1, 2} and values {7, 9}.
            r.indices.push_back(int64_t(i));
            r.values.push_back(original[i]);
        }
    return r;
}

Record record(std::span<const uint16_t> from, const std::optional<Record>& earlier, std::span<const uint16_t> changed,
              std::span<const uint8_t> rawID, std::span<const uint8_t> digest) {
    // An earlier record made for another number of samples cannot be chained; `from` then counts
    // as the original.
    if (earlier && earlier->sampleCount == int64_t(from.size())) {
        std::vector<uint16_t> first(from.begin(), from.end());
        // Rolls a copy back to the state before the first repair, so that one comparison covers
        // both repairs. A sample that the new repair returns to its first value drops out of the
        // record.
        apply(*earlier, first);
        return record(first, changed, earlier->rawID, earlier->digest);
    }
    return record(from, changed, rawID, digest);
}

std::vector<uint8_t> encode(const Record& r) {
    // Cut again because a Record need not come from `record`, and a longer length would not fit
    // its byte.
    const auto rawID = cut255(r.rawID), digest = cut255(r.digest);
    const size_t k = std::min(r.indices.size(), r.values.size());
    std::vector<uint8_t> out;
    // 25 is the fixed part: 7 + 8 + 1 + 1 + 4 + 4. Four bytes a sample is only an estimate, two
    // for the value and two for the gap; longer gaps make the vector grow.
    out.reserve(25 + rawID.size() + digest.size() + 4 * k);
    out.insert(out.end(), maker.begin(), maker.end());
    out.insert(out.end(), format.begin(), format.end());
    out.push_back(uint8_t(rawID.size()));
    out.insert(out.end(), rawID.begin(), rawID.end());
    out.push_back(uint8_t(digest.size()));
    out.insert(out.end(), digest.begin(), digest.end());
    putU32(out, uint64_t(r.sampleCount));
    putU32(out, k);
    // Starting at -1 makes the first gap equal the first index.
    int64_t previous = -1;
    for (size_t i = 0; i < k; ++i) {
        // Indices 3, 4, 200 give gaps 3, 0, 195. The last takes two bytes, C3 01: the low seven
        // bits with the continuation bit set, then the remaining 1.
        uint64_t gap = uint64_t(r.indices[i] - previous - 1);
        previous = r.indices[i];
        while (gap >= 0x80) {
            out.push_back(uint8_t(gap | 0x80));
            gap >>= 7;
        }
        out.push_back(uint8_t(gap));
    }
    for (size_t i = 0; i < k; ++i) {
        out.push_back(uint8_t(r.values[i]));
        out.push_back(uint8_t(r.values[i] >> 8));
    }
    return out;
}

std::optional<Record> decode(std::span<const uint8_t> b) {
    const int64_t size = int64_t(b.size());
    // 15 bytes cover both markers, so neither comparison can run past the end.
    if (size < 15 || !std::equal(maker.begin(), maker.end(), b.begin()) ||
        !std::equal(format.begin(), format.end(), b.begin() + 7))
        return std::nullopt;
    int64_t pos = 15;
    Record r;
    auto lengthPrefixed = [&](std::vector<uint8_t>& into) {
        if (pos >= size) return false;
        const int64_t n = b[size_t(pos++)];
        if (n > size - pos) return false;
        into.assign(b.begin() + pos, b.begin() + pos + n);
        pos += n;
        return true;
    };
    // The order matters, since each call moves pos. The final test guarantees the 8 bytes that the
    // two u32 calls read without checking.
    if (!lengthPrefixed(r.rawID) || !lengthPrefixed(r.digest) || size - pos < 8) return std::nullopt;
    auto u32 = [&] {
        uint64_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint64_t(b[size_t(pos + i)]) << (8 * i);
        pos += 4;
        return int64_t(v);
    };
    r.sampleCount = u32();
    const int64_t k = u32();
    // Each listed sample costs at least one gap byte and two value bytes: checked before the
    // lists are allocated.
    if (k > r.sampleCount || k > (size - pos) / 3) return std::nullopt;
    r.indices.reserve(size_t(k));
    int64_t previous = -1;
    for (int64_t i = 0; i < k; ++i) {
        uint64_t gap = 0;
        for (int byte = 0;; ++byte) {
            // Five groups of 7 bits hold 35 bits, enough for any 32-bit gap. Refusing a sixth byte
            // also bounds the shift and keeps the index sum below far from overflow.
            if (byte == 5 || pos >= size) return std::nullopt;
            const uint8_t v = b[size_t(pos++)];
            gap |= uint64_t(v & 0x7F) << (7 * byte);
            if (!(v & 0x80)) break;
        }
        // Adding 1 makes the indices strictly ascending whatever the gaps are, so duplicates
        // cannot be expressed.
        const int64_t index = previous + int64_t(gap) + 1;
        if (index >= r.sampleCount) return std::nullopt;
        r.indices.push_back(index);
        previous = index;
    }
    // The values must fill the rest exactly; surplus bytes reject the record just as missing ones
    // do.
    if (size - pos != 2 * k) return std::nullopt;
    r.values.resize(size_t(k));
    for (int64_t i = 0; i < k; ++i)
        r.values[size_t(i)] = uint16_t(b[size_t(pos + 2 * i)] | b[size_t(pos + 2 * i + 1)] << 8);
    return r;
}

std::vector<int64_t> apply(const Record& r, std::vector<uint16_t>& samples) {
    if (r.sampleCount != int64_t(samples.size())) return {};
    std::vector<int64_t> written;
    const size_t n = std::min(r.indices.size(), r.values.size());
    written.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const int64_t index = r.indices[i];
        // `decode` already guarantees this range, but a Record built elsewhere may not. A skipped
        // entry is also left out of the answer.
        if (index < 0 || index >= int64_t(samples.size())) continue;
        samples[size_t(index)] = r.values[i];
        written.push_back(index);
    }
    return written;
}

}  // namespace RawUndo
