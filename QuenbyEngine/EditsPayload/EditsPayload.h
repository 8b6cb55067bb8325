#pragma once

// Byte formats of the saved edits of a scan (probability map, hand-painted masks, repaired
// pixels) and the key that names their files. The codecs hold no state and touch no files; the
// saved-edits store chooses kinds, file names and paths.
//
// All multi-byte values are little-endian. No format carries a magic number, a version or a
// checksum: the reader knows the kind from the file name.
//
// Decoders take untrusted bytes. Every malformed input answers nullopt, never reads past the
// data, and allocates only after the sizes are known to agree with the data's length; the reason
// goes to `why` when one is given (one line, "patch: ..."). Encoders throw `Failure` when asked
// to write something their format cannot hold or their decoder would refuse, so a saved edit
// that was written always reads back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

// Repaired pixels, as stored between sessions. A patch read from a file fills only the list its
// depth selects; entries keep the order they were added in, and an index may appear twice.
struct RepairPixelPatch {
    struct Entry8 {
        int64_t index;  // y * width + x
        uint8_t red, green, blue;
        bool operator==(const Entry8&) const = default;
    };
    struct Entry16 {
        int64_t index;
        uint16_t red, green, blue;
        bool operator==(const Entry16&) const = default;
    };

    std::vector<Entry8> p8;    // pixels of the 8-bit picture
    std::vector<Entry16> p16;  // pixels of the 16-bit copy

    bool isEmpty() const { return p8.empty() && p16.empty(); }
    bool operator==(const RepairPixelPatch&) const = default;
};

namespace EditsPayload {

// The file key of a path: 16 lower-case hex digits of the 64-bit FNV-1a hash of its bytes
// exactly as given (no terminator, folding or normalisation). "" gives "cbf29ce484222325".
std::string key(std::string_view forPath);

// Run-length mask: 5-byte records (value byte, run length as u32, 1..4294967295), nothing else.
// An empty mask encodes as no bytes.
std::vector<uint8_t> rleEncode(std::span<const uint8_t> bytes);
// The same bytes as `rleEncode` of a `count`-byte mask holding 1 at the indices `ones`
// (ascending; repeats and indices outside the mask are passed over) and 0 elsewhere, for the
// cost of the indices rather than of the mask.
std::vector<uint8_t> rleEncodeSet(std::span<const int64_t> ones, int64_t count);
// A run of one non-zero value in a mask: `length` bytes of `value` from index `start`.
struct MaskRun {
    int64_t start = 0, length = 0;
    uint8_t value = 0;
    bool operator==(const MaskRun&) const = default;
};
// The runs of non-zero bytes of `bytes`, each as long as it goes, in order, their starts moved
// on by `offset`.
std::vector<MaskRun> maskRuns(std::span<const uint8_t> bytes, int64_t offset = 0);
// The same bytes as `rleEncode` of a `count`-byte mask holding `runs` (ascending, apart from
// each other, inside the mask; touching runs of one value count as one) and 0 elsewhere, for
// the cost of the runs rather than of the mask.
std::vector<uint8_t> rleEncodeRuns(std::span<const MaskRun> runs, int64_t count);
// The mask of exactly `count` bytes. The runs must cover it exactly; a run length of 0 is
// accepted, and 1 to 4 bytes after the last whole record are ignored.
std::optional<BoolMask> rleDecode(std::span<const uint8_t> data, int64_t count, std::string* why = nullptr);

// Probability map: width and height as u64, then one IEEE half per value (nearest, ties to even;
// beyond the half range gives infinity, NaN stays NaN). Throws `Failure` for a negative size or
// when `prob` does not hold width x height values.
std::vector<uint8_t> probEncode(std::span<const float> prob, int64_t width, int64_t height);
// The map, widened exactly to floats, when its stored size is the expected one and the data is
// exactly 16 + 2 x width x height bytes long.
std::optional<FloatPlane> probDecode(std::span<const uint8_t> data, int64_t expectedWidth,
                                     int64_t expectedHeight, std::string* why = nullptr);

// Repaired-pixel patch: depth byte (8 or 16), picture width and height as u32, then entries of
// index (u32) and red, green, blue (one byte each at depth 8, u16 each at depth 16). Only the list
// `deep` selects is written. Throws `Failure` unless width and height lie in 1..4294967295 and
// every written index lies inside the picture.
std::vector<uint8_t> encodePatch(const RepairPixelPatch& patch, bool deep, int64_t width, int64_t height);

struct DecodedPatch {
    RepairPixelPatch patch;
    int64_t width;   // picture size the patch was made for
    int64_t height;
};
// The patch with its picture size. Refused: a stored width or height of 0, a length that is not
// 9 plus a whole number of entries, any index outside the picture.
std::optional<DecodedPatch> decodePatch(std::span<const uint8_t> data, std::string* why = nullptr);

// IEEE 754 half-precision conversions used by the map format (exposed for tests and tools).
uint16_t halfFromFloat(float value);
float floatFromHalf(uint16_t half);

}  // namespace EditsPayload
