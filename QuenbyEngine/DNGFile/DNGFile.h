#pragma once

// A TIFF-structured DNG file held in memory: the header, IFD 0 and the SubIFDs it lists, the
// directory that holds the raw sensor image, small readers over single entries, the raw layout,
// tile decoding and sensor calibration, and the patch writer that makes a repaired copy.
//
// What holds for all of it:
//   - Every offset counts from the first byte of `data`. Nothing ever reads outside `data`: an
//     entry whose values lie outside it reads as empty (the readers never fail).
//   - Only the header, IFD 0 and a missing raw directory make the constructor fail. Every
//     refusal is a `DNGFile::Failure` with a one-line description ("unsupported DNG: ...").
//   - Sizes taken from the file are checked before anything is allocated: a raw image or a tile
//     may not claim more samples than its file's bytes could carry (`sampleBudget`), so a few
//     hostile bytes never allocate gigabytes.
//   - The value is never changed after construction; all operations may run on any thread.
//     `decodeJXL` is a process-wide hook written at launch, before any raw file is opened.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Base/Failure.h"
#include "QuenbyEngine/LJ92/LJ92.h"

struct DNGFile {
    struct Failure : ::Failure {
        enum class Kind { notTIFF, noRawImage, unsupported };
        Failure(Kind kind, const std::string& description) : ::Failure(description), kind(kind) {}
        static Failure notTIFF() { return {Kind::notTIFF, "not a TIFF/DNG file"}; }
        static Failure noRawImage() { return {Kind::noRawImage, "no raw image in this DNG"}; }
        static Failure unsupported(const std::string& text) { return {Kind::unsupported, "unsupported DNG: " + text}; }
        Kind kind;
    };

    struct Entry {
        int64_t tag = 0;
        int64_t type = 0;
        int64_t count = 0;
        int64_t at = 0;     // offset of the 12-byte entry
        int64_t value = 0;  // offset of the first value byte (inline: at + 8)
        bool operator==(const Entry&) const = default;
    };

    struct IFD {
        int64_t offset = 0;
        std::vector<Entry> entries;  // file order
        int64_t next = 0;            // kept, never followed
        // The first entry with the tag, or null: a repeated tag resolves to its first occurrence.
        const Entry* operator[](int64_t tag) const;
    };

    // How the raw samples are stored.
    struct Layout {
        int64_t width = 0, height = 0;
        int64_t samples = 1;      // per pixel
        int64_t bits = 16;        // first BitsPerSample value
        int64_t compression = 1;  // 1, 7 or 52546 once accepted
        int64_t tileW = 0, tileH = 0;
        int64_t across = 0, down = 0;  // tiles per row and per column
        Entry offsets;                 // TileOffsets or StripOffsets
        Entry counts;                  // TileByteCounts or StripByteCounts
        bool operator==(const Layout&) const = default;
    };

    // The sensor facts needed to linearise and demosaic the samples.
    struct Calibration {
        int64_t activeTop = 0, activeLeft = 0;  // used rectangle in raw pixels
        int64_t activeW = 0, activeH = 0;
        std::optional<std::vector<std::vector<int64_t>>> cfa;  // colours 0/1/2, aligned with the used rectangle
        int64_t originRow = 0, originCol = 0;                  // used rectangle's offset from the active area
        std::pair<int64_t, int64_t> blackRepeat{1, 1};         // rows, cols
        std::vector<double> black{0.0};
        std::optional<std::vector<double>> blackDeltaH;  // per active-area column
        std::optional<std::vector<double>> blackDeltaV;  // per active-area row
        std::vector<double> white;                       // at least `samples` values
        std::optional<std::vector<uint16_t>> linearization;
        std::optional<std::vector<double>> neutral;  // AsShotNeutral of IFD 0
        std::array<double, 4> defaultCrop{};         // x, y, w, h: always (0, 0, activeW, activeH)

        // Black level of one sample; row and col count inside the used rectangle.
        double blackAt(int64_t row, int64_t col, int64_t sample, int64_t samples) const;
    };

    // One tag value for IFD 0, its bytes already in the file's byte order.
    struct TagValue {
        int64_t type = 0;
        int64_t count = 0;
        std::vector<uint8_t> bytes;
        static TagValue undefined(std::vector<uint8_t> bytes) {
            const int64_t n = int64_t(bytes.size());
            return {7, n, std::move(bytes)};
        }
        static TagValue byte(std::vector<uint8_t> bytes) {
            const int64_t n = int64_t(bytes.size());
            return {1, n, std::move(bytes)};
        }
        bool operator==(const TagValue&) const = default;
    };

    // One decoded JPEG XL tile: width x height x samples values, pixel-interleaved, rows from the top.
    struct JXLPicture {
        int64_t width = 0, height = 0, samples = 0;
        std::vector<uint16_t> values;
    };
    using JXLDecoder = std::function<std::optional<JXLPicture>(std::span<const uint8_t> tile)>;
    // The JPEG XL tile decoder the application installs at launch; empty until then, and JPEG
    // XL raws are refused while it is. Read at every use.
    static inline JXLDecoder decodeJXL;

    struct Tile {
        std::optional<LJ92::Frame> frame;  // lossless JPEG tiles only
        std::vector<uint16_t> samples;     // tileW x tileH x samples
    };
    struct Samples {
        Layout layout;
        std::vector<uint16_t> samples;                   // width x height x samples, row-major
        std::vector<std::optional<LJ92::Frame>> frames;  // one per tile
    };

    std::vector<uint8_t> data;
    bool little = false;
    IFD ifd0;
    IFD raw;
    std::vector<IFD> ifds;  // IFD 0, then the readable SubIFDs of IFD 0 in their order

    // Parses the header, IFD 0 and its SubIFDs and picks the raw directory. Throws notTIFF or
    // noRawImage.
    explicit DNGFile(std::vector<uint8_t> data);

    // ---- entry readers (never fail; values outside the data give an empty result) ----

    std::vector<int64_t> ints(const Entry& entry) const;
    std::vector<double> doubles(const Entry& entry) const;
    std::vector<uint8_t> bytes(const Entry& entry) const;
    // The entry's `count` bytes up to the first zero, as UTF-8 with ill-formed sequences
    // replaced; IFD 0 when no directory is given.
    std::optional<std::string> string(int64_t tag, const IFD* in = nullptr) const;
    // The largest JPEG preview (reduced-resolution directory, widest first, earlier on ties).
    std::optional<std::vector<uint8_t>> previewJPEG() const;

    // ---- raw layout, tiles and calibration ----

    Layout layout() const;
    Tile tile(int64_t index, const Layout& layout) const;
    Samples samples() const;
    Calibration calibration(const Layout& layout) const;

    // The most samples a raw image or one tile of this file may claim.
    int64_t sampleBudget() const;

    // ---- patch writer ----

    // The bytes of a new DNG: the tiles in `tiles` re-encoded from `samples` (the whole raw image
    // with its changes), a new RawDataUniqueID (`rawID` when it holds 16 bytes, else random), and
    // IFD 0 rebuilt with `set` and without `remove` and the raw image digests. Untouched bytes
    // keep their place; tiles that no longer fit and the new IFD 0 are appended. JPEG XL raws
    // come out as lossless JPEG throughout. Throws Failure (unsupported) and leaves nothing behind.
    std::vector<uint8_t> patched(std::span<const uint16_t> samples, const Layout& layout,
                                 std::span<const std::optional<LJ92::Frame>> frames, const std::set<int64_t>& tiles,
                                 const std::optional<std::vector<uint8_t>>& rawID, std::map<int64_t, TagValue> set,
                                 const std::set<int64_t>& remove) const;

    // Element width of a TIFF field type.
    static int64_t width(int64_t type);

    uint32_t u16(int64_t at) const;
    uint32_t u32(int64_t at) const;

private:
    std::optional<IFD> readIFD(int64_t offset, int64_t& budget) const;
    int64_t firstValue(const IFD& ifd, int64_t tag) const;
};
