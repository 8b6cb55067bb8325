#pragma once

// The undo record of a repaired DNG copy: every raw sample that differs from the original file,
// with its original value. It is kept twice in IFD 0 of the copy: in the private tag 65117 and as
// the "QnBy" section of DNGPrivateData (50740), which editors that rewrite a DNG carry over.
//
// Encoded record (integers little-endian):
//   "Quenby\0"  "RAWUNDO1"  n  rawID[n]  m  digest[m]  sampleCount:u32  k:u32
//   k index gaps (variable-length, 7 bits a byte, low group first; first gap = first index,
//   later ones = index - previous - 1)  then k original values as u16.
// DNGPrivateData: "Adobe\0", then sections of a 4-byte key, a big-endian u32 length L, L bytes
// and a pad byte when L is odd.
//
// Nothing here throws: malformed input answers none, false or an empty list. All functions are
// pure and may run on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct DNGFile;

namespace RawUndo {

struct Record {
    std::vector<uint8_t> rawID;    // RawDataUniqueID of the original (at most 255 bytes)
    std::vector<uint8_t> digest;   // NewRawImageDigest of the original (at most 255 bytes)
    int64_t sampleCount = 0;       // samples of the image the record fits
    std::vector<int64_t> indices;  // strictly ascending, each below sampleCount
    std::vector<uint16_t> values;  // original value of each listed sample
    bool operator==(const Record&) const = default;
};

inline constexpr int64_t tag = 65117;
inline constexpr std::array<uint8_t, 7> maker = {'Q', 'u', 'e', 'n', 'b', 'y', 0};
inline constexpr std::array<uint8_t, 8> format = {'R', 'A', 'W', 'U', 'N', 'D', 'O', '1'};
inline constexpr std::array<uint8_t, 4> sectionKey = {'Q', 'n', 'B', 'y'};
inline constexpr std::array<uint8_t, 6> adobe = {'A', 'd', 'o', 'b', 'e', 0};

using Section = std::pair<std::array<uint8_t, 4>, std::vector<uint8_t>>;

// The record that turns `changed` back into `original`.
Record record(std::span<const uint16_t> original, std::span<const uint16_t> changed, std::span<const uint8_t> rawID,
              std::span<const uint8_t> digest);
// The same, chained onto the record already in the file being repaired (`from` are that file's
// samples): the result leads back to, and names, the file before its first repair.
Record record(std::span<const uint16_t> from, const std::optional<Record>& earlier, std::span<const uint16_t> changed,
              std::span<const uint8_t> rawID, std::span<const uint8_t> digest);

// `encode` needs ascending indices and sampleCount and k below 2^32 (as `record` makes them).
std::vector<uint8_t> encode(const Record& record);
std::optional<Record> decode(std::span<const uint8_t> bytes);

std::optional<std::vector<Section>> sections(std::span<const uint8_t> bytes);
std::vector<uint8_t> container(const std::vector<Section>& sections);
// The new DNGPrivateData value: the "QnBy" sections replaced by `undo` (none: removed). None
// when `existing` is not ours to change (another maker's data or a damaged container); empty
// when nothing is left, which means the tag goes.
std::optional<std::vector<uint8_t>> privateData(const std::optional<std::vector<uint8_t>>& existing,
                                                const std::optional<std::vector<uint8_t>>& undo);

// The record a DNG carries: tag 65117 first, else the first "QnBy" section of DNGPrivateData.
std::optional<Record> find(const DNGFile& file);
// Whether the record also lives in DNGPrivateData, where a host editor's rewrite keeps it.
bool survivesLightroom(const DNGFile& file);

// Writes the original values back and answers the indices written; nothing (an empty list) when
// the record was made for another number of samples.
std::vector<int64_t> apply(const Record& record, std::vector<uint16_t>& samples);

}  // namespace RawUndo
