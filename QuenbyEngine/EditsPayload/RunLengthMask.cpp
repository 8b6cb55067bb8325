#include <algorithm>

#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/EditsPayload/LittleEndian.h"

namespace EditsPayload {

namespace {
constexpr size_t recordSize = 5;
constexpr uint64_t longestRun = 0xffffffffull;
}  // namespace

std::vector<uint8_t> rleEncode(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    size_t position = 0;
    while (position < bytes.size()) {
        const uint8_t value = bytes[position];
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
    const auto run = [&](uint8_t value, uint64_t length) {
        for (; length > 0;) {
            const uint64_t part = std::min(length, longestRun);
            out.push_back(value);
            LittleEndian::append<uint32_t>(out, uint32_t(part));
            length -= part;
        }
    };
    uint64_t position = 0;
    const uint64_t end = uint64_t(std::max<int64_t>(count, 0));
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

std::optional<BoolMask> rleDecode(std::span<const uint8_t> data, int64_t count, std::string* why) {
    using LittleEndian::refuse;
    if (count < 0) return refuse(why, "mask: negative size " + std::to_string(count));
    const uint64_t wanted = uint64_t(count);
    const size_t records = data.size() / recordSize;

    // Check the runs against the size before allocating anything the data does not justify.
    uint64_t covered = 0;
    for (size_t r = 0; r < records; ++r) {
        const uint64_t run = LittleEndian::read<uint32_t>(data, r * recordSize + 1);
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
        if (value != 0) std::fill_n(mask.begin() + ptrdiff_t(position), run, value);
        position += run;
    }
    return mask;
}

}  // namespace EditsPayload
