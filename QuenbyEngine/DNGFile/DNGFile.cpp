// The DNG container: header, directories, entry readers and the embedded JPEG preview.

#include "QuenbyEngine/DNGFile/DNGFile.h"

#include <bit>
#include <cstring>

#include "Platform/Base/Utf8.h"

namespace {

constexpr int64_t kNewSubFileType = 254, kImageWidth = 256, kCompression = 259, kPhotometric = 262, kStripOffsets = 273,
                  kStripByteCounts = 279, kSubIFDs = 330, kJPEGOffset = 513, kJPEGLength = 514;

// A real DNG has a few hundred entries in a handful of directories; this bounds what a SubIFDs
// list that names one huge directory over and over can make the parser hold.
constexpr int64_t kEntryBudget = int64_t(1) << 18;

}  // namespace

// The pointer refers into `entries`, so it is valid only while this directory exists and its
// entries are not moved.
const DNGFile::Entry* DNGFile::IFD::operator[](int64_t tag) const {
    for (const Entry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Types not listed count as one byte wide. With a width of at most 8 and a 32-bit count, width
// times count always fits an int64_t.
int64_t DNGFile::width(int64_t type) {
    switch (type) {
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 1;
    }
}

// Answers 0 outside the data, which callers cannot tell from a stored zero; `readIFD` relies on
// this by refusing offset 0.
uint32_t DNGFile::u16(int64_t at) const {
    if (at < 0 || at + 2 > int64_t(data.size())) return 0;
    const uint32_t a = data[size_t(at)], b = data[size_t(at + 1)];
    return little ? (b << 8 | a) : (a << 8 | b);
}

uint32_t DNGFile::u32(int64_t at) const {
    if (at < 0 || at + 4 > int64_t(data.size())) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // Bytes are taken from the most significant down, so a little-endian 2A 00 00 00 is read
        // from its last byte and gives 42.
        const uint32_t byte = data[size_t(at + (little ? 3 - i : i))];
        v = v << 8 | byte;
    }
    return v;
}

namespace {

// n bytes (1..8) at `at` as one unsigned number in the file's byte order; the caller has checked
// that they lie inside the data.
uint64_t unsignedAt(const std::vector<uint8_t>& data, bool little, int64_t at, int64_t n) {
    uint64_t v = 0;
    for (int64_t i = 0; i < n; ++i) v = v << 8 | data[size_t(at + (little ? n - 1 - i : i))];
    return v;
}

// Compares n with the room left instead of forming at + n, which could overflow for large
// arguments.
bool inside(const std::vector<uint8_t>& data, int64_t at, int64_t n) {
    return at >= 0 && n >= 0 && at <= int64_t(data.size()) && n <= int64_t(data.size()) - at;
}

}  // namespace

// Reads one directory, or nothing when it does not fit the data or the remaining budget. The
// budget is shared by all directories of a file and is charged only on success, so after an
// oversized directory a smaller one can still be read.
std::optional<DNGFile::IFD> DNGFile::readIFD(int64_t offset, int64_t& budget) const {
    const int64_t size = int64_t(data.size());
    if (offset < 1 || offset + 2 > size) return std::nullopt;
    const int64_t n = u16(offset);
    // Three entries, for example, need 2 + 36 + 4 = 42 bytes: the count, the entries and the link
    // to the next directory.
    if (offset + 2 + 12 * n + 4 > size || n > budget) return std::nullopt;
    budget -= n;
    IFD ifd;
    ifd.offset = offset;
    ifd.entries.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        Entry e;
        e.at = offset + 2 + 12 * i;
        e.tag = u16(e.at);
        e.type = u16(e.at + 2);
        e.count = u32(e.at + 4);
        // Values of up to four bytes sit in the entry itself: two 16-bit values are inline, three
        // take 6 bytes and are found through an offset. That offset is not checked here; the
        // readers check it on use.
        e.value = width(e.type) * e.count <= 4 ? e.at + 8 : int64_t(u32(e.at + 8));
        ifd.entries.push_back(e);
    }
    ifd.next = u32(offset + 2 + 12 * n);
    return ifd;
}

// Separates an absent tag (-1) from one whose value lies outside the data (0). The constructor
// needs the difference, and reads the value as unsigned whatever its type.
int64_t DNGFile::firstValue(const IFD& ifd, int64_t tag) const {
    const Entry* e = ifd[tag];
    if (!e) return -1;
    const int64_t w = width(e->type);
    if (!inside(data, e->value, w)) return 0;
    return int64_t(unsignedAt(data, little, e->value, w));
}

DNGFile::DNGFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    if (data.size() < 9) throw Failure::notTIFF();
    if (data[0] == 0x4D && data[1] == 0x4D)
        little = false;
    else if (data[0] == 0x49 && data[1] == 0x49)
        little = true;
    else
        throw Failure::notTIFF();
    // The byte order has to be settled first, because `u16` and `u32` depend on `little`.
    if (u16(2) != 42) throw Failure::notTIFF();
    int64_t budget = kEntryBudget;
    auto first = readIFD(u32(4), budget);
    if (!first) throw Failure::notTIFF();
    ifd0 = std::move(*first);
    ifds.push_back(ifd0);
    // `sub` points into `ifd0`, not into `ifds`, so it survives the reallocations as `ifds` grows.
    // A subdirectory that cannot be read is skipped without failing the file.
    if (const Entry* sub = ifd0[kSubIFDs]) {
        // Offsets past the end read as 0, which names no directory: stop there.
        for (int64_t i = 0; i < sub->count && inside(data, sub->value + 4 * i, 4); ++i)
            if (auto ifd = readIFD(u32(sub->value + 4 * i), budget)) ifds.push_back(std::move(*ifd));
    }
    for (const IFD& ifd : ifds) {
        const int64_t subfile = firstValue(ifd, kNewSubFileType);
        const int64_t photometric = firstValue(ifd, kPhotometric);
        // A missing subfile type counts as a full image. The first match wins, with IFD 0 tried
        // before its subdirectories.
        if ((subfile == -1 || subfile == 0) && (photometric == 32803 || photometric == 34892)) {
            raw = ifd;
            return;
        }
    }
    throw Failure::noRawImage();
}

// Sign-extends the signed integer types: a type 8 value stored as FFFE becomes -2. Rational and
// floating-point types come out as their bit pattern, so those belong to `doubles`.
std::vector<int64_t> DNGFile::ints(const Entry& e) const {
    const int64_t w = width(e.type);
    // The range check comes before the allocation, so a huge count in a small file gives an empty
    // result instead of a huge vector.
    if (e.count <= 0 || !inside(data, e.value, w * e.count)) return {};
    std::vector<int64_t> out(static_cast<size_t>(e.count));
    for (int64_t i = 0; i < e.count; ++i) {
        const uint64_t v = unsignedAt(data, little, e.value + w * i, w);
        switch (e.type) {
        case 6: out[size_t(i)] = int8_t(uint8_t(v)); break;
        case 8: out[size_t(i)] = int16_t(uint16_t(v)); break;
        case 9: out[size_t(i)] = int32_t(uint32_t(v)); break;
        default: out[size_t(i)] = int64_t(v); break;
        }
    }
    return out;
}

std::vector<double> DNGFile::doubles(const Entry& e) const {
    const int64_t w = width(e.type);
    if (e.count <= 0 || !inside(data, e.value, w * e.count)) return {};
    std::vector<double> out(static_cast<size_t>(e.count));
    for (int64_t i = 0; i < e.count; ++i) {
        const int64_t at = e.value + w * i;
        double value;
        switch (e.type) {
        case 5: {
            const double num = double(unsignedAt(data, little, at, 4)),
                         den = double(unsignedAt(data, little, at + 4, 4));
            // A zero denominator reads as 0 rather than infinity or NaN, so callers always get a
            // finite value from a rational.
            value = den == 0 ? 0.0 : num / den;
            break;
        }
        case 10: {
            const double num = int32_t(uint32_t(unsignedAt(data, little, at, 4)));
            const double den = int32_t(uint32_t(unsignedAt(data, little, at + 4, 4)));
            value = den == 0 ? 0.0 : num / den;
            break;
        }
        case 11: value = std::bit_cast<float>(uint32_t(unsignedAt(data, little, at, 4))); break;
        case 12: value = std::bit_cast<double>(unsignedAt(data, little, at, 8)); break;
        default: {
            const uint64_t v = unsignedAt(data, little, at, w);
            value = e.type == 6   ? double(int8_t(uint8_t(v)))
                    : e.type == 8 ? double(int16_t(uint16_t(v)))
                    : e.type == 9 ? double(int32_t(uint32_t(v)))
                                  : double(v);
        }
        }
        out[size_t(i)] = value;
    }
    return out;
}

// Copies the values as stored, without converting byte order; multi-byte values stay in the order
// of the file.
std::vector<uint8_t> DNGFile::bytes(const Entry& e) const {
    const int64_t n = width(e.type) * e.count;
    if (!inside(data, e.value, n)) return {};
    return {data.begin() + e.value, data.begin() + e.value + n};
}

// No value means that the tag is missing or its bytes lie outside the data. The type is not
// consulted: `count` is taken as a number of bytes, and a terminating zero is optional.
std::optional<std::string> DNGFile::string(int64_t tag, const IFD* in) const {
    const Entry* e = (in ? *in : ifd0)[tag];
    if (!e || !inside(data, e->value, e->count)) return std::nullopt;
    std::span<const uint8_t> text(data.data() + e->value, size_t(e->count));
    const void* zero = std::memchr(text.data(), 0, text.size());
    if (zero) text = text.first(size_t(static_cast<const uint8_t*>(zero) - text.data()));
    return lossyUtf8(text);
}

// Looks through the directories marked as reduced images, accepts those whose JPEG lies in one
// contiguous run inside the data, and copies the widest.
std::optional<std::vector<uint8_t>> DNGFile::previewJPEG() const {
    std::optional<std::pair<int64_t, int64_t>> chosen;  // offset, length
    int64_t chosenWidth = 0;
    // An absent tag and an unreadable one both give no value here, and comparing that with a
    // number is unequal, so such directories drop out.
    auto first = [&](const IFD& ifd, int64_t tag) -> std::optional<int64_t> {
        const Entry* e = ifd[tag];
        if (!e) return std::nullopt;
        auto values = ints(*e);
        if (values.empty()) return std::nullopt;
        return values[0];
    };
    for (const IFD& ifd : ifds) {
        if (first(ifd, kNewSubFileType) != 1) continue;
        const auto compression = first(ifd, kCompression);
        if (compression != 6 && compression != 7) continue;
        const int64_t w = first(ifd, kImageWidth).value_or(0);
        std::optional<int64_t> offset, length;
        const Entry* so = ifd[kStripOffsets];
        const Entry* sc = ifd[kStripByteCounts];
        // Strip tags are used only for a single strip, since several need not be adjacent;
        // otherwise the dedicated offset and length pair must be present.
        if (so && sc && so->count == 1 && sc->count == 1) {
            offset = first(ifd, kStripOffsets);
            length = first(ifd, kStripByteCounts);
        } else {
            if (!ifd[kJPEGOffset] || !ifd[kJPEGLength]) continue;
            offset = first(ifd, kJPEGOffset);
            length = first(ifd, kJPEGLength);
        }
        // The minimum length also guarantees that the two marker bytes tested next lie inside the
        // data.
        if (!offset || !length || *length < 3 || *offset < 1 || !inside(data, *offset, *length)) continue;
        if (data[size_t(*offset)] != 0xFF || data[size_t(*offset + 1)] != 0xD8) continue;
        // The strict comparison keeps the earlier of equally wide previews, and `!chosen` admits a
        // first one whose width is unknown and reads as 0.
        if (!chosen || w > chosenWidth) {
            chosen = {*offset, *length};
            chosenWidth = w;
        }
    }
    if (!chosen) return std::nullopt;
    return std::vector<uint8_t>(data.begin() + chosen->first, data.begin() + chosen->first + chosen->second);
}

int64_t DNGFile::sampleBudget() const {
    // Uncompressed data holds at least one byte a sample and lossless JPEG at least one bit; a
    // JPEG XL tile of film is never near a quarter bit. The constant keeps tiny test files open.
    return 64 * int64_t(data.size()) + (int64_t(1) << 22);
}
