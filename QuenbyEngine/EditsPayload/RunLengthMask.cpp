/*
 * Converts byte masks to and from run-length records, each a value byte and a four-byte length.
 * Encoding starts from the full bytes, from positions set to 1, or from runs such as `maskRuns`
 * finds; the last two fill gaps with zero records so that the whole mask is covered. The decoder
 * relies on that coverage, accepting only runs whose lengths add up to the expected size.
 */
#include <algorithm>
#include <cstring>

#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/EditsPayload/LittleEndian.h"

namespace EditsPayload {

namespace {
constexpr size_t recordSize = 5;
constexpr uint64_t longestRun = 0xffffffffull;

// Records of `length` bytes of `value`, split where a run is longer than a record holds.
void appendRun(std::vector<uint8_t>& out, uint8_t value, uint64_t length) {
    // A zero length writes nothing, so callers may pass empty gaps. A run of 4,294,967,300 becomes
    // records of 4,294,967,295 and 5.
    for (; length > 0;) {
        const uint64_t part = std::min(length, longestRun);
        out.push_back(value);
        LittleEndian::append<uint32_t>(out, uint32_t(part));
        length -= part;
    }
}
}  // namespace

std::vector<uint8_t> rleEncode(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    size_t position = 0;
    while (position < bytes.size()) {
        const uint8_t value = bytes[position];
        // A run cut off here continues as a new record with the same value on the next round.
        const size_t limit = position + size_t(std::min<uint64_t>(longestRun, bytes.size() - position));
        size_t end = position + 1;
        while (end < limit && bytes[end] == value) ++end;
        out.push_back(value);
        LittleEndian::append<uint32_t>(out, uint32_t(end - position));
        position = end;
    }
    return out;
}

std::vector<uint8_t> rleEncodeSet(std::span<const int64_t> ones, int64_t count) {
    std::vector<uint8_t> out;
    const auto run = [&](uint8_t value, uint64_t length) { appendRun(out, value, length); };
    uint64_t position = 0;
    const uint64_t end = uint64_t(std::max<int64_t>(count, 0));
    // Positions must ascend. With positions 2, 3, 3, 7 and a count of 10, the records are two 0s,
    // two 1s, three 0s, one 1 and two 0s.
    for (size_t k = 0; k < ones.size();) {
        const int64_t first = ones[k++];
        if (first < int64_t(position) || uint64_t(first) >= end) continue;  // repeated, or outside the mask
        int64_t last = first;
        for (; k < ones.size() && ones[k] <= last + 1; ++k)
            if (ones[k] == last + 1 && uint64_t(ones[k]) < end) last = ones[k];
        run(0, uint64_t(first) - position);
        run(1, uint64_t(last - first) + 1);
        position = uint64_t(last) + 1;
    }
    run(0, end - position);
    return out;
}

// Bytes 0 0 5 5 0 9 at offset 100 give a run of two 5s from 102 and one 9 at 105.
std::vector<MaskRun> maskRuns(std::span<const uint8_t> bytes, int64_t offset) {
    std::vector<MaskRun> runs;
    const uint8_t* data = bytes.data();
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // Marks are sparse: pass over zeros a word at a time.
        for (uint64_t word = 0; i + 8 <= n; i += 8) {
            std::memcpy(&word, data + i, 8);
            // `i` stays at this word, and the byte loop below finds the exact start.
            if (word != 0) break;
        }
        while (i < n && data[i] == 0) ++i;
        if (i == n) break;
        const uint8_t value = data[i];
        size_t end = i + 1;
        while (end < n && data[end] == value) ++end;
        runs.push_back({offset + int64_t(i), int64_t(end - i), value});
        i = end;
    }
    return runs;
}

std::vector<uint8_t> rleEncodeRuns(std::span<const MaskRun> runs, int64_t count) {
    std::vector<uint8_t> out;
    const uint64_t end = uint64_t(std::max<int64_t>(count, 0));
    uint64_t position = 0;  // where the pending run starts
    uint64_t length = 0;    // of the pending run; none while 0
    uint8_t value = 0;
    const auto flush = [&] {
        if (length == 0) return;
        appendRun(out, value, length);
        position += length;
        length = 0;
    };
    for (const MaskRun& r : runs) {
        // Runs must come in ascending order: one that starts before the end of the pending run is
        // dropped whole, while one passing `end` is only clipped.
        if (r.value == 0 || r.length <= 0 || r.start < 0 || uint64_t(r.start) < position + length) continue;
        const uint64_t start = uint64_t(r.start), stop = std::min(end, start + uint64_t(r.length));
        if (start >= stop) continue;
        // Touching runs of one value join, so a run cut between two `maskRuns` calls becomes one
        // record again.
        if (length > 0 && r.value == value && start == position + length) {
            length += stop - start;
            continue;
        }
        // Flushing first moves `position` to the end of the pending run, from which the zero gap
        // is measured.
        flush();
        appendRun(out, 0, start - position);
        position = start, value = r.value, length = stop - start;
    }
    flush();
    appendRun(out, 0, end - position);
    return out;
}

std::optional<BoolMask> rleDecode(std::span<const uint8_t> data, int64_t count, std::string* why) {
    using LittleEndian::refuse;
    if (count < 0) return refuse(why, "mask: negative size " + std::to_string(count));
    const uint64_t wanted = uint64_t(count);
    const size_t records = data.size() / recordSize;

    // Check the runs against the size before allocating anything the data does not justify.
    uint64_t covered = 0;
    for (size_t r = 0; r < records; ++r) {
        const uint64_t run = LittleEndian::read<uint32_t>(data, r * recordSize + 1);
        // `covered` never exceeds `wanted`, so the subtraction cannot wrap.
        if (run > wanted - covered)
            return refuse(why, "mask: run " + std::to_string(r) + " passes the end of a " +
                                   std::to_string(wanted) + "-byte mask");
        covered += run;
    }
    if (covered != wanted)
        return refuse(why, "mask: runs cover " + std::to_string(covered) + " of " + std::to_string(wanted) + " bytes");

    BoolMask mask(static_cast<size_t>(wanted), 0);
    size_t position = 0;
    for (size_t r = 0; r < records; ++r) {
        const uint8_t value = data[r * recordSize];
        const size_t run = LittleEndian::read<uint32_t>(data, r * recordSize + 1);
        // The mask starts as zeros, so zero runs only advance. The first pass keeps this fill in
        // bounds.
        if (value != 0) std::fill_n(mask.begin() + ptrdiff_t(position), run, value);
        position += run;
    }
    return mask;
}

}  // namespace EditsPayload
