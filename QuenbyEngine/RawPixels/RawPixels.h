#pragma once

// The raw pixel dump: one picture's 8-bit RGBA, optionally followed by its 16-bit RGBA copy,
// behind a 20-byte header, with no compression and no metadata. The repair engine's debug dumps
// write these; reading them back is for tools and tests.
//
// Layout (u32 little-endian): "QBRAW001", width, height, flag (1 when the 16-bit copy follows),
// then 4 x width x height bytes of `rgba`, then (flag 1 only) 4 x width x height u16 of `rgba16`.
// Bytes after those are ignored, and a flag other than 1 means no 16-bit copy.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/Base/Failure.h"

struct RawPixels {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> rgba;                   // 4 x width x height bytes in a well-formed record
    std::optional<std::vector<uint16_t>> rgba16;  // same layout, or absent

    static constexpr std::array<uint8_t, 8> magic = {'Q', 'B', 'R', 'A', 'W', '0', '0', '1'};

    // A file that is not a dump, or one shorter than its header's sizes need.
    struct Failure : ::Failure {
        enum class Kind { notRaw, truncated };
        Failure(Kind kind, const std::string& description) : ::Failure(description), kind(kind) {}
        Kind kind;
    };

    // Writes the record as it is (the buffers are not checked against the size) through a
    // temporary file renamed over `file`. Throws ::Failure for a width or height outside
    // 0..4294967295 and for a file-system error.
    void write(const std::filesystem::path& file) const;

    // Throws RawPixels::Failure (notRaw, truncated) or ::Failure for a file-system error. The
    // file's size is checked against its header before the pixels are allocated.
    static RawPixels read(const std::filesystem::path& file);

    bool operator==(const RawPixels&) const = default;
};
