// Metadata readers of JPEG, PNG and TIFF sources, and the small questions about a scan: its
// XMP packet, make, model, software and resolution, orientation, and whether a camera made it.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "NativeShim/ImageFiles/Metadata.h"
#include "NativeShim/ImageFiles/ShimImage.h"

namespace ShimImage {

std::vector<JpegSegment> jpegSegments(std::span<const uint8_t> file) {
    std::vector<JpegSegment> segments;
    size_t p = 2;
    while (p + 4 <= file.size()) {
        if (file[p] != 0xFF) break;
        const uint8_t marker = file[p + 1];
        if (marker == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        const size_t length = be16(&file[p + 2]);
        if (length < 2 || p + 2 + length > file.size()) break;
        segments.push_back({marker, p, p + 4, length - 2});
        p += 2 + length;
    }
    return segments;
}

Bundle meta_from_jpeg(std::span<const uint8_t> file) {
    Bundle bundle;
    for (const auto& s : jpegSegments(file)) {
        const uint8_t* payload = file.data() + s.payload;
        if (s.marker == 0xE1 && !bundle.exif && s.length >= 7 && std::memcmp(payload, "Exif\0\0", 6) == 0)
            bundle.exif = Bytes(payload, payload + s.length);
        else if (s.marker == 0xE1 && !bundle.xmp && s.length >= kXmpSignatureLen + 1 &&
                 std::memcmp(payload, kXmpSignature, kXmpSignatureLen) == 0)
            bundle.xmp = Bytes(payload + kXmpSignatureLen, payload + s.length);
        else if (s.marker == 0xED && !bundle.irb && s.length > 14 && std::memcmp(payload, "Photoshop 3.0\0", 14) == 0)
            bundle.irb = Bytes(payload + 14, payload + s.length);
    }
    return bundle;
}

std::vector<PngChunk> png_chunks(std::span<const uint8_t> file, Bundle& bundle) {
    static const char* kept[] = {"tEXt", "zTXt", "iTXt", "eXIf", "pHYs", "tIME"};
    std::vector<PngChunk> chunks;
    size_t p = 8;
    while (p + 12 <= file.size()) {
        const uint32_t length = be32(&file[p]);
        if (length > file.size() - p - 12) break;
        const std::string type(file.begin() + p + 4, file.begin() + p + 8);
        if (type == "IEND") break;
        for (const char* k : kept)
            if (type == k) chunks.push_back({Bytes(file.begin() + p, file.begin() + p + 12 + length)});
        if (type == "iTXt" && !bundle.xmp) {
            // keyword, 0, compression flag, method, language, 0, translated keyword, 0, text
            const uint8_t* d = file.data() + p + 8;
            const size_t keyLen = sizeof kXmpKeyword;  // with its zero byte
            if (length >= keyLen + 2 && std::memcmp(d, kXmpKeyword, keyLen) == 0 && d[keyLen] == 0) {
                size_t q = keyLen + 2;
                const uint8_t* end = d + length;
                const uint8_t* language = static_cast<const uint8_t*>(std::memchr(d + q, 0, length - q));
                const uint8_t* translated = language ? static_cast<const uint8_t*>(std::memchr(language + 1, 0, size_t(end - language - 1))) : nullptr;
                if (translated) bundle.xmp = Bytes(translated + 1, end);
            }
        }
        p += 12 + length;
    }
    return chunks;
}

Bundle meta_from_tiff(const char* path) {
    Bundle bundle;
    TiffOptions options;
    TIFF* tif = openTiff(path, "r", options);
    if (!tif) return bundle;
    uint32_t len = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &len, &data) && data && len > 0) {
        auto* p = static_cast<const uint8_t*>(data);
        bundle.xmp = Bytes(p, p + len);
    }
    len = 0;
    data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &len, &data) && data && len > 0) {
        auto* p = static_cast<const uint8_t*>(data);
        bundle.irb = Bytes(p, p + len);
    }
    TIFFClose(tif);
    return bundle;
}

std::optional<Density> jfif_density(std::span<const uint8_t> file) {
    if (file.size() < 18 || file[2] != 0xFF || file[3] != 0xE0 || std::memcmp(&file[6], "JFIF\0", 5) != 0)
        return std::nullopt;
    const uint8_t unit = file[13];
    const uint16_t x = be16(&file[14]), y = be16(&file[16]);
    if ((unit != 1 && unit != 2) || x <= 1 || y <= 1) return std::nullopt;
    return Density{unit, x, y};
}

FileKind fileKind(std::span<const uint8_t> f) {
    if (f.size() >= 4 && f[0] == 0xFF && f[1] == 0xD8) return FileKind::jpeg;
    if (f.size() > 8 && isPng(f.data(), f.size())) return FileKind::png;
    if (f.size() > 4 && ((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M'))) return FileKind::tiff;
    return FileKind::none;
}

}  // namespace ShimImage

using namespace ShimImage;

namespace {

using Kind = FileKind;
Kind kindOf(std::span<const uint8_t> f) { return fileKind(f); }

// The EXIF of a source in any of the three formats, parsed; true when it had entries.
bool sourceExif(Kind kind, std::span<const uint8_t> file, ExifLists& lists) {
    if (kind == Kind::jpeg) {
        Bundle b = meta_from_jpeg(file);
        return b.exif && exif_parse(std::span<const uint8_t>(*b.exif).subspan(6), lists);
    }
    if (kind == Kind::png) {
        Bundle b;
        bool found = false;
        for (const auto& c : png_chunks(file, b))
            if (c.type() == "eXIf") found = exif_parse(c.data(), lists) || found;
        return found;
    }
    if (kind == Kind::tiff) return exif_parse(file, lists);
    return false;
}

// Trailing zero and space bytes dropped, leading spaces skipped, cut to the buffer.
void scan_copy(const std::string& text, char* out, int len) {
    if (!out || len <= 0) return;
    size_t begin = 0, end = text.size();
    while (end > 0 && (text[end - 1] == 0 || text[end - 1] == ' ')) --end;
    while (begin < end && text[begin] == ' ') ++begin;
    const size_t count = std::min<size_t>(end - begin, size_t(len - 1));
    std::memcpy(out, text.data() + begin, count);
    out[count] = 0;
}

bool hasBytes(const Bytes& haystack, const char* needle) {
    const size_t n = std::strlen(needle);
    if (haystack.size() < n) return false;
    return std::search(haystack.begin(), haystack.end(), needle, needle + n) != haystack.end();
}

}  // namespace

extern "C" uint8_t* qbimg_read_xmp(const char* path, int* out_len) {
    if (out_len) *out_len = 0;
    // A TIFF's packet is read through its directory, without reading the pixels in.
    const auto head = readHead(path, 16);
    if (!head) return nullptr;
    const Kind kind = kindOf(*head);
    std::optional<std::vector<uint8_t>> file;
    if (kind == Kind::jpeg || kind == Kind::png) {
        file = readAll(path);
        if (!file) return nullptr;
    }
    Bundle b;
    switch (kind) {
    case Kind::jpeg: b = meta_from_jpeg(*file); break;
    case Kind::png: png_chunks(*file, b); break;
    case Kind::tiff: b = meta_from_tiff(path); break;
    case Kind::none: break;
    }
    if (!b.xmp || b.xmp->empty() || b.xmp->size() > size_t(INT32_MAX)) return nullptr;
    auto* out = static_cast<uint8_t*>(std::malloc(b.xmp->size()));
    if (!out) return nullptr;
    std::memcpy(out, b.xmp->data(), b.xmp->size());
    if (out_len) *out_len = int(b.xmp->size());
    return out;
}

extern "C" int qbimg_scan_tags(const char* path, char* make, char* model, char* software, int len, int* dpi) {
    for (char* text : {make, model, software})
        if (text && len > 0) text[0] = 0;
    if (dpi) *dpi = 0;
    auto file = readAll(path);
    if (!file) return 0;
    const Kind kind = kindOf(*file);
    if (kind == Kind::tiff) {
        // Only a file libtiff can open counts.
        TiffOptions options;
        TIFF* tif = openTiff(path, "r", options);
        if (!tif) return 0;
        TIFFClose(tif);
    }
    ExifLists lists;
    const bool found = sourceExif(kind, *file, lists);
    scan_copy(asciiValue(lists.ifd0, 271).value_or(""), make, len);
    scan_copy(asciiValue(lists.ifd0, 272).value_or(""), model, len);
    scan_copy(asciiValue(lists.ifd0, 305).value_or(""), software, len);
    int resolution = 0;
    if (auto r = exif_resolution(lists.ifd0); r && r->x > 1)
        resolution = int(std::min(1e9, (r->unit == 3 ? r->x * 2.54 : r->x) + 0.5));
    bool density = false;
    if (kind == Kind::jpeg)
        if (auto d = jfif_density(*file)) {
            density = true;
            if (resolution == 0) resolution = int((d->unit == 2 ? d->x * 2.54 : d->x) + 0.5);
        }
    if (dpi) *dpi = resolution;
    if (kind == Kind::tiff) return 1;
    return found || density ? 1 : 0;
}

extern "C" int qbimg_orientation(const char* path) {
    // A TIFF's tag is read through its directory; only a JPEG is read whole.
    const auto head = readHead(path, 16);
    if (!head) return 1;
    uint32_t v = 1;
    if (kindOf(*head) == Kind::tiff) {
        v = tiffTag16(path, TIFFTAG_ORIENTATION).value_or(1);
    } else if (kindOf(*head) == Kind::jpeg) {
        const auto file = readAll(path);
        if (!file) return 1;
        Bundle b = meta_from_jpeg(*file);
        if (b.exif) v = exif_orientation(b.exif->data(), b.exif->size());
    }
    return v >= 1 && v <= 8 ? int(v) : 1;
}

extern "C" int qbimg_camera_scan(const char* path) {
    auto file = readAll(path);
    if (!file) return 0;
    const Kind kind = kindOf(*file);
    ExifLists lists;
    sourceExif(kind, *file, lists);
    for (uint16_t tag : {33434, 33437, 34855})
        if (lists.exif.has(tag)) return 1;
    if (auto lens = asciiValue(lists.exif, 42036); lens && !lens->empty()) return 1;
    Bundle b;
    if (kind == Kind::jpeg) b = meta_from_jpeg(*file);
    else if (kind == Kind::png) png_chunks(*file, b);
    else if (kind == Kind::tiff) b = meta_from_tiff(path);
    return b.xmp && hasBytes(*b.xmp, "qorin.dock") ? 2 : 0;
}
