// The EXIF/TIFF directory reader and writer: filtered tag lists in, little-endian directories out.

#include <algorithm>
#include <array>
#include <cstring>

#include "NativeShim/ImageFiles/Metadata.h"
#include "NativeShim/ImageFiles/ShimImage.h"

namespace ShimImage {

// Turns EXIF/TIFF directories into tag lists and back, and holds the byte-order, CRC and PNG chunk
// helpers that go with them. exif_parse reads IFD0 first, since it carries the offsets of the Exif
// and GPS directories, and stores values little-endian whatever the source order was. The setters
// and buildExifTiff rely on that one order, and writeIfd lays the lists out again with fresh
// offsets. The orientation functions work apart from the lists, directly on the bytes of an Exif
// payload.
uint32_t tiffTypeSize(uint16_t type) {
    // Indexed by the type number. Type 0 and types from 14 up give 0, which makes readIfd skip the
    // entry.
    static const uint8_t sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? sizes[type] : 0;
}

// Size of the unit whose bytes are reversed between byte orders (RATIONAL halves are 4 bytes).
static uint32_t swapUnit(uint16_t type) {
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 5: case 9: case 10: case 11: case 13: return 4;
    case 12: return 8;
    default: return 1;
    }
}

// Linear search. The pointer leads into the list itself, so it must not be used after the list has
// changed.
const TagEntry* TagList::find(uint16_t tag) const {
    for (const auto& e : entries_)
        if (e.tag == tag) return &e;
    return nullptr;
}

// The first entry of a tag wins and later duplicates are dropped. The setters below do the
// reverse: they remove the old entry and append the new one.
void TagList::add(TagEntry entry) {
    if (!has(entry.tag)) entries_.push_back(std::move(entry));
}

void TagList::remove(uint16_t tag) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const TagEntry& e) { return e.tag == tag; }),
                   entries_.end());
}

void TagList::setShort(uint16_t tag, uint16_t value) {
    remove(tag);
    // Values are kept low byte first: 6 becomes the bytes 6, 0.
    entries_.push_back({tag, kShort, 1, {uint8_t(value), uint8_t(value >> 8)}});
}

void TagList::setLong(uint16_t tag, uint32_t value) {
    remove(tag);
    Bytes v;
    putLe32(v, value);
    entries_.push_back({tag, kLong, 1, std::move(v)});
}

void TagList::setRational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
    remove(tag);
    Bytes v;
    putLe32(v, numerator);
    // One RATIONAL is a count of 1 with 8 bytes, numerator first; exif_resolution reads the halves
    // in the same order.
    putLe32(v, denominator);
    entries_.push_back({tag, kRational, 1, std::move(v)});
}

namespace {

// Reads integers in the byte order of the data. Neither method checks bounds, so callers must
// first make sure that `at` plus 2 or 4 lies within `data`.
struct Reader {
    std::span<const uint8_t> data;
    bool big;
    uint16_t u16(size_t at) const {
        const uint8_t* p = data.data() + at;
        return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(size_t at) const {
        const uint8_t* p = data.data() + at;
        return big ? be32(p) : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

using Filter = bool (*)(uint16_t);

// An allow-list for IFD0. It leaves out orientation (274) and the two directory pointers, which
// buildExifTiff sets itself.
bool keepIfd0(uint16_t tag) {
    switch (tag) {
    case 270: case 271: case 272: case 282: case 283: case 296: case 305: case 306: case 315: case 316: case 33432:
        return true;
    default:
        return false;
    }
}
// A deny-list for the Exif directory. The pointers 34665 and 34853 have to go, since offsets into
// the old file mean nothing in a rebuilt one.
bool keepExif(uint16_t tag) { return tag != 34665 && tag != 34853 && tag != 37500 && tag != 40965; }
bool keepAll(uint16_t) { return true; }

constexpr uint32_t kMaxEntries = 1000;
constexpr uint64_t kMaxValueBytes = uint64_t(16) << 20;

// Reads the directory at `offset`; notes the Exif and GPS pointers it holds.
void readIfd(const Reader& r, uint64_t offset, Filter keep, TagList& list, uint32_t* exifPointer, uint32_t* gpsPointer) {
    // Offsets are 64-bit while the file supplies 32-bit ones, so the sums below can't wrap round.
    const uint64_t size = r.data.size();
    if (offset + 2 > size) return;
    // A directory claiming more than kMaxEntries is read up to that limit, not refused.
    const uint32_t count = std::min<uint32_t>(r.u16(offset), kMaxEntries);
    for (uint32_t i = 0; i < count; ++i) {
        // Two bytes of count, then 12 bytes per entry: with the directory at 8, entry 2 starts at
        // 8 + 2 + 24 = 34.
        const uint64_t at = offset + 2 + uint64_t(i) * 12;
        // Entries only lie further on from here, so the first one past the end stops the loop. A
        // bad single entry merely gets skipped.
        if (at + 12 > size) break;
        TagEntry e;
        e.tag = r.u16(at);
        e.type = r.u16(at + 2);
        e.count = r.u32(at + 4);
        const uint32_t unit = tiffTypeSize(e.type);
        if (unit == 0 || e.count == 0) continue;
        // Limits a value to 16 MiB; for 8-byte units that is a count of 2,097,152.
        if (e.count > kMaxValueBytes / unit) continue;
        const uint64_t bytes = uint64_t(e.count) * unit;
        uint64_t from = at + 8;
        // Up to 4 bytes sit in the entry itself; anything longer is found through the offset
        // stored there.
        if (bytes > 4) {
            from = r.u32(at + 8);
            // `from > size` is tested first so that `size - from` can't wrap.
            if (from > size || bytes > size - from) continue;
        }
        // The pointers are noted ahead of the filter, because keepIfd0 would drop them. The type
        // test ensures that 4 bytes are there for u32 to read.
        if ((e.tag == 34665 || e.tag == 34853) && (e.type == kLong || e.type == 13)) {
            if (e.tag == 34665 && exifPointer) *exifPointer = r.u32(from);
            if (e.tag == 34853 && gpsPointer) *gpsPointer = r.u32(from);
        }
        if (!keep(e.tag)) continue;
        e.value.assign(r.data.begin() + from, r.data.begin() + from + bytes);
        const uint32_t swap = swapUnit(e.type);
        // Brings big-endian values to the lists' little-endian order, unit by unit: the SHORT 00
        // 06 becomes 06 00, and a RATIONAL has its two halves reversed separately.
        if (r.big && swap > 1)
            for (size_t k = 0; k + swap <= e.value.size(); k += swap) std::reverse(e.value.begin() + k, e.value.begin() + k + swap);
        list.add(std::move(e));
    }
}

// Header of a TIFF structure: byte order and IFD0 offset, or nullopt.
std::optional<std::pair<Reader, uint32_t>> tiffHeader(std::span<const uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    const uint8_t* p = tiff.data();
    // The number 42 must be stored in the order the first two letters announce.
    if (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) return std::pair{Reader{tiff, false}, Reader{tiff, false}.u32(4)};
    if (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42) return std::pair{Reader{tiff, true}, Reader{tiff, true}.u32(4)};
    return std::nullopt;
}

// Finds the offset of the Orientation entry's value in an "Exif\0\0" payload, with its reader.
std::optional<std::pair<size_t, bool>> orientationSlot(const uint8_t* payload, size_t len) {
    // 14 bytes are the 6-byte prefix plus the 8-byte TIFF header, which makes the read of the IFD
    // offset at 4 valid.
    if (!payload || len < 14 || std::memcmp(payload, "Exif\0\0", 6) != 0) return std::nullopt;
    std::span<const uint8_t> tiff(payload + 6, len - 6);
    Reader r{tiff, payload[6] != 'I'};
    const uint64_t ifd = r.u32(4);
    if (ifd + 2 > tiff.size()) return std::nullopt;
    const uint32_t count = r.u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = ifd + 2 + uint64_t(i) * 12;
        if (at + 12 > tiff.size()) break;
        // 8 leads to the entry's value field and 6 makes the position count from the payload
        // instead of the TIFF header. An IFD at 8 with orientation first has its entry at 10 and
        // the slot at 24.
        if (r.u16(at) == 274 && r.u16(at + 2) == kShort) return std::pair{size_t(at + 8 + 6), r.big};
    }
    return std::nullopt;
}

}  // namespace

// Adds to `lists` without emptying them, and returns true when at least one list has an entry. An
// unrecognised header gives false.
bool exif_parse(std::span<const uint8_t> tiff, ExifLists& lists) {
    auto header = tiffHeader(tiff);
    if (!header) return false;
    const Reader& r = header->first;
    // Zero stands for no pointer; offset 0 is the TIFF header, so no directory can begin there.
    uint32_t exifPointer = 0, gpsPointer = 0;
    readIfd(r, header->second, keepIfd0, lists.ifd0, &exifPointer, &gpsPointer);
    // Passing null for the pointers ends the descent: a subdirectory can't lead to another, so a
    // file whose pointers form a loop is still read in bounded time.
    if (exifPointer) readIfd(r, exifPointer, keepExif, lists.exif, nullptr, nullptr);
    if (gpsPointer) readIfd(r, gpsPointer, keepAll, lists.gps, nullptr, nullptr);
    if (!lists.ifd0.empty() || !lists.exif.empty()) return true;
    return !lists.gps.empty();
}

size_t ifdSize(const TagList& list) {
    // 6 is the 2-byte count plus the 4-byte next-directory offset. Three entries, one with a
    // 7-byte value, take 6 + 36 + 8 = 50 bytes. The sum must agree with what writeIfd emits, as
    // buildExifTiff places directories by it.
    size_t size = 6 + 12 * list.entries().size();
    for (const auto& e : list.entries())
        if (e.value.size() > 4) size += e.value.size() + (e.value.size() & 1);
    return size;
}

// Appends one directory with its long values after it. `delta` turns a position in `out` into the
// offset stored in the file; it is 0 when `out` begins with the TIFF header.
void writeIfd(const TagList& list, Bytes& out, int64_t delta) {
    std::vector<const TagEntry*> sorted;
    for (const auto& e : list.entries()) sorted.push_back(&e);
    // TIFF wants entries in ascending tag order, while the setters append at the end.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TagEntry* a, const TagEntry* b) { return a->tag < b->tag; });
    const int64_t dirOffset = int64_t(out.size()) + delta;
    uint32_t valueOffset = uint32_t(dirOffset + 6 + 12 * int64_t(sorted.size()));
    putLe16(out, uint16_t(sorted.size()));
    for (const TagEntry* e : sorted) {
        putLe16(out, e->tag);
        putLe16(out, e->type);
        putLe32(out, e->count);
        if (e->value.size() <= 4) {
            uint8_t field[4] = {};
            std::memcpy(field, e->value.data(), e->value.size());
            out.insert(out.end(), field, field + 4);
        } else {
            putLe32(out, valueOffset);
            // Advances by the padded length, matching the zero byte added after odd values below,
            // so the next value starts on an even offset.
            valueOffset += uint32_t(e->value.size() + (e->value.size() & 1));
        }
    }
    // No further directory follows.
    putLe32(out, 0);
    // Must walk `sorted` in the same order as above, since the offsets were handed out in that
    // order.
    for (const TagEntry* e : sorted)
        if (e->value.size() > 4) {
            out.insert(out.end(), e->value.begin(), e->value.end());
            if (e->value.size() & 1) out.push_back(0);
        }
}

// Takes the lists by value, so the pointer and orientation tags are set on a copy and the caller's
// lists stay as they were.
Bytes buildExifTiff(ExifLists lists, uint16_t orientation) {
    lists.ifd0.setShort(274, orientation);
    // Placeholders first, so IFD0's size is final before the pointers get their values.
    if (!lists.exif.empty()) lists.ifd0.setLong(34665, 0);
    if (!lists.gps.empty()) lists.ifd0.setLong(34853, 0);
    // With just orientation and the Exif pointer in IFD0, the Exif directory lands at 8 + 6 + 24 =
    // 38. Setting the real pointers afterwards can't shift this, as a LONG stays inside its entry.
    const uint32_t exifOffset = uint32_t(8 + ifdSize(lists.ifd0));
    const uint32_t gpsOffset = exifOffset + (lists.exif.empty() ? 0 : uint32_t(ifdSize(lists.exif)));
    if (!lists.exif.empty()) lists.ifd0.setLong(34665, exifOffset);
    if (!lists.gps.empty()) lists.ifd0.setLong(34853, gpsOffset);
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    writeIfd(lists.ifd0, out, 0);
    if (!lists.exif.empty()) writeIfd(lists.exif, out, 0);
    if (!lists.gps.empty()) writeIfd(lists.gps, out, 0);
    return out;
}

// Needs both axes, each a RATIONAL with neither half zero; otherwise there is no resolution. 300/1
// gives 300.0. The unit is 2 unless the list holds one of its own.
std::optional<Resolution> exif_resolution(const TagList& ifd0) {
    auto rational = [&](uint16_t tag) -> std::optional<double> {
        const TagEntry* e = ifd0.find(tag);
        if (!e || e->type != kRational || e->value.size() < 8) return std::nullopt;
        Reader r{e->value, false};
        const uint32_t num = r.u32(0), den = r.u32(4);
        if (num == 0 || den == 0) return std::nullopt;
        return double(num) / double(den);
    };
    auto x = rational(282), y = rational(283);
    if (!x || !y) return std::nullopt;
    Resolution res{*x, *y, 2};
    if (const TagEntry* unit = ifd0.find(296); unit && unit->type == kShort && unit->value.size() >= 2)
        res.unit = uint16_t(unit->value[0] | unit->value[1] << 8);
    return res;
}

std::optional<std::string> asciiValue(const TagList& list, uint16_t tag) {
    const TagEntry* e = list.find(tag);
    if (!e || e->type != kAscii) return std::nullopt;
    // The text ends at the first NUL, or with the value when it has none.
    auto end = std::find(e->value.begin(), e->value.end(), uint8_t(0));
    return std::string(e->value.begin(), end);
}

// Returns the stored orientation, or 1 when the entry is missing or its value lies outside 1 to 8.
uint32_t exif_orientation(const uint8_t* payload, size_t len) {
    auto slot = orientationSlot(payload, len);
    if (!slot) return 1;
    const uint8_t* p = payload + slot->first;
    const uint16_t v = slot->second ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    return v >= 1 && v <= 8 ? v : 1;
}

// Overwrites the orientation with 1 in place and in the payload's own byte order, leaving its
// length and offsets unchanged. A payload without the entry isn't touched.
void exif_set_upright(uint8_t* payload, size_t len) {
    auto slot = orientationSlot(payload, len);
    if (!slot) return;
    uint8_t* p = payload + slot->first;
    p[0] = slot->second ? 0 : 1;
    p[1] = slot->second ? 1 : 0;
}

uint32_t crc32(const uint8_t* data, size_t len, uint32_t crc) {
    // Built on the first call and shared afterwards.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Undoes the final inversion of an earlier call, so a previous result can be passed as `crc`
    // to continue over more data.
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// `type` must point to at least four characters. The length field counts the data alone, whereas
// the CRC also covers the type; an empty chunk therefore comes to 12 bytes.
Bytes pngChunk(const char* type, std::span<const uint8_t> data) {
    Bytes out;
    putBe32(out, uint32_t(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBe32(out, crc32(out.data() + 4, data.size() + 4));
    return out;
}

void putBe16(Bytes& out, uint16_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void putBe32(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void putLe16(Bytes& out, uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void putLe32(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

}  // namespace ShimImage
