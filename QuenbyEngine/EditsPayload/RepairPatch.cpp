/*
 * Serialises a patch of pixel entries as a depth byte, the picture's width and height, then
 * fixed-size records of index, red, green and blue. The depth picks the 8-bit or 16-bit list, and
 * one pair of templates writes and reads both. Either direction rejects an index outside the
 * picture, encoding by throwing and decoding by returning nothing with a reason.
 */
#include "Platform/Base/Failure.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/EditsPayload/LittleEndian.h"

namespace EditsPayload {

namespace {

// One depth byte and two four-byte sides, hence the reads at offsets 1 and 5.
constexpr size_t headerSize = 9;
constexpr int64_t largestSide = 0xffffffffll;

template <typename Entry>
void appendEntries(std::vector<uint8_t>& out, const std::vector<Entry>& entries, uint64_t pixels) {
    for (size_t n = 0; n < entries.size(); ++n) {
        const Entry& entry = entries[n];
        if (entry.index < 0 || uint64_t(entry.index) >= pixels)
            throw Failure("encodePatch: entry " + std::to_string(n) + " has index " + std::to_string(entry.index) +
                          ", outside the picture's " + std::to_string(pixels) + " pixels");
        LittleEndian::append<uint32_t>(out, uint32_t(entry.index));
        using Sample = decltype(entry.red);
        LittleEndian::append<Sample>(out, entry.red);
        LittleEndian::append<Sample>(out, entry.green);
        LittleEndian::append<Sample>(out, entry.blue);
    }
}

template <typename Entry>
std::optional<std::string> readEntries(std::span<const uint8_t> data, uint64_t pixels, std::vector<Entry>& entries) {
    using Sample = decltype(Entry::red);
    // Seven bytes for 8-bit samples and ten for 16-bit ones, summed from the stored fields because
    // sizeof(Entry) could count padding.
    constexpr size_t entrySize = 4 + 3 * sizeof(Sample);
    const size_t body = data.size() - headerSize;
    // With 25 bytes at depth 8 the body is 16, two entries and 2 spare bytes, so the patch is
    // refused. Past this test the loop's reads all end inside `data`.
    if (body % entrySize != 0)
        return "patch: " + std::to_string(body % entrySize) + " bytes after the last whole entry";
    entries.reserve(body / entrySize);
    for (size_t offset = headerSize; offset < data.size(); offset += entrySize) {
        const uint32_t index = LittleEndian::read<uint32_t>(data, offset);
        if (index >= pixels)
            return "patch: entry " + std::to_string(entries.size()) + " has index " + std::to_string(index) +
                   ", outside the picture's " + std::to_string(pixels) + " pixels";
        entries.push_back({int64_t(index), LittleEndian::read<Sample>(data, offset + 4),
                           LittleEndian::read<Sample>(data, offset + 4 + sizeof(Sample)),
                           LittleEndian::read<Sample>(data, offset + 4 + 2 * sizeof(Sample))});
    }
    return std::nullopt;
}

}  // namespace

// Only the list that `deep` selects is stored; entries in the other one are ignored.
std::vector<uint8_t> encodePatch(const RepairPixelPatch& patch, bool deep, int64_t width, int64_t height) {
    if (width < 1 || width > largestSide || height < 1 || height > largestSide)
        throw Failure("encodePatch: picture size " + std::to_string(width) + "x" + std::to_string(height) +
                      " cannot be stored");
    const uint64_t pixels = uint64_t(width) * uint64_t(height);  // both below 2^32: no overflow
    std::vector<uint8_t> out;
    // These sizes mirror `entrySize`; a mismatch would only cost a reallocation or spare room.
    out.reserve(headerSize + (deep ? 10 * patch.p16.size() : 7 * patch.p8.size()));
    out.push_back(deep ? 16 : 8);
    LittleEndian::append<uint32_t>(out, uint32_t(width));
    LittleEndian::append<uint32_t>(out, uint32_t(height));
    if (deep)
        appendEntries(out, patch.p16, pixels);
    else
        appendEntries(out, patch.p8, pixels);
    return out;
}

std::optional<DecodedPatch> decodePatch(std::span<const uint8_t> data, std::string* why) {
    using LittleEndian::refuse;
    if (data.size() < headerSize)
        return refuse(why, "patch: " + std::to_string(data.size()) + " bytes, shorter than its header");
    const uint8_t depth = data[0];
    if (depth != 8 && depth != 16) return refuse(why, "patch: depth " + std::to_string(depth) + " is not 8 or 16");
    const uint32_t width = LittleEndian::read<uint32_t>(data, 1);
    const uint32_t height = LittleEndian::read<uint32_t>(data, 5);
    if (width == 0 || height == 0)
        return refuse(why, "patch: stored picture size " + std::to_string(width) + "x" + std::to_string(height));
    const uint64_t pixels = uint64_t(width) * uint64_t(height);

    DecodedPatch decoded{{}, int64_t(width), int64_t(height)};
    // Only the list matching the depth is filled, in stored order with repeated indices kept, and
    // the other stays empty.
    std::optional<std::string> fault = depth == 16 ? readEntries(data, pixels, decoded.patch.p16)
                                                   : readEntries(data, pixels, decoded.patch.p8);
    // Entries read before the fault are dropped with `decoded`, so a caller gets a whole patch or
    // none.
    if (fault) return refuse(why, std::move(*fault));
    return decoded;
}

}  // namespace EditsPayload
