#pragma once

// The layer's own EXIF/TIFF directory reader and writer and the metadata readers of the three
// formats, shared by the scan questions and the carry-over. Everything reads from whole files in
// memory and never trusts a length or offset it reads: entries, segments, chunks and resources
// that do not fit are skipped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ShimImage {

using Bytes = std::vector<uint8_t>;

// TIFF field types 1..13 and their unit sizes (0 for unknown types).
uint32_t tiffTypeSize(uint16_t type);
inline constexpr uint16_t kShort = 3, kLong = 4, kRational = 5, kAscii = 2;

// One directory entry; the value bytes are always little-endian.
struct TagEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    Bytes value;
};

class TagList {
public:
    const std::vector<TagEntry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    const TagEntry* find(uint16_t tag) const;
    bool has(uint16_t tag) const { return find(tag) != nullptr; }
    // The first occurrence of a tag wins; later ones are ignored.
    void add(TagEntry entry);
    void remove(uint16_t tag);
    void setShort(uint16_t tag, uint16_t value);
    void setLong(uint16_t tag, uint32_t value);
    void setRational(uint16_t tag, uint32_t numerator, uint32_t denominator);

private:
    std::vector<TagEntry> entries_;
};

struct ExifLists {
    TagList ifd0, exif, gps;
};

// Parses a TIFF structure (EXIF payload after "Exif\0\0", an eXIf chunk, a whole TIFF file):
// IFD0 through its filter, then the Exif and GPS directories. True when IFD0 or the Exif list has
// entries, else whether the GPS list has.
bool exif_parse(std::span<const uint8_t> tiff, ExifLists& lists);

// One directory laid out little-endian at the end of `out`: the entry count, the entries sorted by
// tag, a zero next-directory offset, then the values longer than 4 bytes (each padded to even
// length). `delta` turns an index of `out` into the offset written (offset = index + delta).
size_t ifdSize(const TagList& list);
void writeIfd(const TagList& list, Bytes& out, int64_t delta);

// The "II" TIFF structure of the lists with IFD0 at offset 8 (what a JPEG's EXIF block holds after
// its prefix, and what a PNG eXIf chunk holds).
Bytes buildExifTiff(ExifLists lists, uint16_t orientation);

// XResolution / YResolution (non-zero RATIONALs) and ResolutionUnit (default 2) of IFD0.
struct Resolution {
    double x = 0, y = 0;
    uint16_t unit = 2;
};
std::optional<Resolution> exif_resolution(const TagList& ifd0);

// The ASCII value of an IFD0 entry, up to its first zero byte.
std::optional<std::string> asciiValue(const TagList& list, uint16_t tag);

// A source's metadata.
struct Bundle {
    std::optional<Bytes> exif;  // JPEG: the whole APP1 payload beginning "Exif\0\0"
    std::optional<Bytes> xmp;
    std::optional<Bytes> irb;
};

struct PngChunk {
    Bytes whole;  // length, type, data, CRC
    std::string type() const { return std::string(whole.begin() + 4, whole.begin() + 8); }
    std::span<const uint8_t> data() const { return {whole.data() + 8, whole.size() - 12}; }
};

inline constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // + its zero byte: 29 bytes
inline constexpr size_t kXmpSignatureLen = 29;
inline constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

struct JpegSegment {
    uint8_t marker;
    size_t start;    // offset of the 0xFF
    size_t payload;  // offset of the payload (after the length)
    size_t length;   // payload bytes
};
// The segments from offset 2 up to SOS or EOI (both excluded), stopping at anything malformed.
std::vector<JpegSegment> jpegSegments(std::span<const uint8_t> file);

Bundle meta_from_jpeg(std::span<const uint8_t> file);
// Collects tEXt, zTXt, iTXt, eXIf, pHYs and tIME chunks (in file order) and the XMP packet.
std::vector<PngChunk> png_chunks(std::span<const uint8_t> file, Bundle& bundle);
Bundle meta_from_tiff(const char* path);

// JFIF density of a file beginning with a JFIF APP0 (units 1 or 2, both densities above 1).
struct Density {
    uint8_t unit;
    uint16_t x, y;
};
std::optional<Density> jfif_density(std::span<const uint8_t> file);

enum class FileKind { none, jpeg, png, tiff };
// The kind of a metadata source or destination by its first bytes.
FileKind fileKind(std::span<const uint8_t> file);

uint32_t crc32(const uint8_t* data, size_t len, uint32_t crc = 0);
// A complete PNG chunk of `type` (4 letters) and `data`.
Bytes pngChunk(const char* type, std::span<const uint8_t> data);

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putBe16(Bytes& out, uint16_t v);
void putBe32(Bytes& out, uint32_t v);
void putLe16(Bytes& out, uint16_t v);
void putLe32(Bytes& out, uint32_t v);

}  // namespace ShimImage
