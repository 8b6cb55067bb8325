// Carrying a scan's metadata into a freshly written file of any of the three formats. Whatever
// the call was asked to carry either reaches the destination or the call fails with a message:
// nothing the caller gave (replacement XMP, resolution) and nothing of the source that the
// destination's format can hold is dropped silently.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>

#include "NativeShim/ImageFiles/Metadata.h"
#include "NativeShim/ImageFiles/ShimImage.h"
#include "Platform/Base/Failure.h"
#include "Platform/Files/SafeFile.h"

using namespace ShimImage;

namespace {

struct CarryError {
    std::string message;
};

const char kCannotWrite[] = "could not write the metadata";

struct Source {
    FileKind kind = FileKind::none;
    Bundle bundle;
    ExifLists lists;
    std::vector<PngChunk> chunks;
    bool parsed = false;          // the EXIF gave at least one entry
    bool headerResolution = false;  // resolution taken from a JFIF header or a pHYs chunk
    uint16_t orientation = 1;
};

void readSource(const char* path, const Bytes& file, Source& s) {
    s.kind = fileKind(file);
    if (s.kind == FileKind::jpeg) {
        s.bundle = meta_from_jpeg(file);
        if (s.bundle.exif) {
            s.parsed = exif_parse(std::span<const uint8_t>(*s.bundle.exif).subspan(6), s.lists);
            s.orientation = uint16_t(exif_orientation(s.bundle.exif->data(), s.bundle.exif->size()));
        }
        if (!s.lists.ifd0.has(282))
            if (auto d = jfif_density(file)) {
                s.lists.ifd0.setRational(282, d->x, 1);
                s.lists.ifd0.setRational(283, d->y, 1);
                s.lists.ifd0.setShort(296, d->unit == 1 ? 2 : 3);
                s.headerResolution = true;
            }
    } else if (s.kind == FileKind::png) {
        s.chunks = png_chunks(file, s.bundle);
        for (const auto& c : s.chunks)
            if (c.type() == "eXIf") s.parsed = exif_parse(c.data(), s.lists) || s.parsed;
        if (!s.lists.ifd0.has(282))
            for (const auto& c : s.chunks) {
                if (c.type() != "pHYs" || c.data().size() != 9 || c.data()[8] != 1) continue;
                const uint32_t x = be32(c.data().data()), y = be32(c.data().data() + 4);
                if (x < 1 || y < 1 || x >= 16000000 || y >= 16000000) continue;
                s.lists.ifd0.setRational(282, x * 254, 10000);
                s.lists.ifd0.setRational(283, y * 254, 10000);
                s.lists.ifd0.setShort(296, 2);
                s.headerResolution = true;
                break;
            }
    } else if (s.kind == FileKind::tiff) {
        s.bundle = meta_from_tiff(path);
        s.parsed = exif_parse(file, s.lists);
        s.orientation = tiffTag16(path, TIFFTAG_ORIENTATION).value_or(1);
    }
}

// ResolutionInfo (0x03ED) of Photoshop resources: both resolutions become dpi in 16.16 fixed
// point with unit pixels per inch.
void forceIrbResolution(Bytes& irb, int dpi) {
    size_t p = 0;
    while (p + 8 <= irb.size() && std::memcmp(&irb[p], "8BIM", 4) == 0) {
        const uint16_t id = be16(&irb[p + 4]);
        size_t q = p + 6;
        const size_t nameLen = irb[q];
        q += (1 + nameLen + 1) & ~size_t(1);
        if (q + 4 > irb.size()) break;
        const uint32_t size = be32(&irb[q]);
        q += 4;
        if (size > irb.size() - q) break;
        if (id == 0x03ED && size >= 16) {
            for (size_t half : {q, q + 8}) {
                const uint8_t bytes[6] = {uint8_t(dpi / 256), uint8_t(dpi % 256), 0, 0, 0, 1};
                std::memcpy(&irb[half], bytes, 6);
            }
        }
        p = q + size + (size & 1);
    }
}

// dpi into an eXIf chunk's own IFD0 (its byte order), CRC recomputed.
void forceChunkResolution(PngChunk& chunk, int dpi) {
    Bytes& w = chunk.whole;
    const size_t base = 8, len = w.size() - 12;
    if (len < 8) return;
    const bool big = w[base] == 'M';
    auto u16 = [&](size_t at) { return big ? be16(&w[at]) : uint16_t(w[at] | w[at + 1] << 8); };
    auto u32 = [&](size_t at) { return big ? be32(&w[at]) : uint32_t(w[at] | w[at + 1] << 8 | w[at + 2] << 16 | uint32_t(w[at + 3]) << 24); };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) w[at + k] = uint8_t(big ? v >> (24 - 8 * k) : v >> (8 * k));
    };
    const uint64_t ifd = u32(base + 4);
    if (ifd + 2 > len) return;
    const uint32_t count = u16(base + ifd);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = ifd + 2 + uint64_t(i) * 12;
        if (at + 12 > len) break;
        const uint16_t tag = u16(base + at), type = u16(base + at + 2);
        if ((tag == 282 || tag == 283) && type == kRational) {
            const uint64_t off = u32(base + at + 8);
            if (off + 8 > len) continue;
            put32(base + off, uint32_t(dpi));
            put32(base + off + 4, 1);
        } else if (tag == 296 && type == kShort) {
            w[base + at + 8] = big ? 0 : 2;
            w[base + at + 9] = big ? 2 : 0;
        }
    }
    uint32_t crc = crc32(w.data() + 4, len + 4);
    for (int k = 0; k < 4; ++k) w[w.size() - 4 + k] = uint8_t(crc >> (24 - 8 * k));
}

void putSegment(Bytes& out, uint8_t marker, const char* what, std::span<const uint8_t> prefix, std::span<const uint8_t> body) {
    const size_t length = prefix.size() + body.size() + 2;
    if (length > 65535)
        throw CarryError{std::string("the ") + what + " (" + std::to_string(prefix.size() + body.size()) +
                         " bytes) does not fit in a JPEG segment"};
    out.push_back(0xFF);
    out.push_back(marker);
    putBe16(out, uint16_t(length));
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), body.begin(), body.end());
}

std::span<const uint8_t> text(const char* s, size_t len) { return {reinterpret_cast<const uint8_t*>(s), len}; }

// Writes `head` and then `tail` to a fresh ".meta" temporary beside `destination`, with the
// destination's permissions. The destination itself is only ever replaced whole (commitOver).
std::filesystem::path stageBeside(const char* destination, std::span<const uint8_t> head,
                                  std::span<const uint8_t> tail = {}) {
    std::filesystem::path temp;
    try {
        temp = SafeFile::temporaryBeside(destination, ".meta");
    } catch (const SafeFile::IOFailure& e) {
        throw CarryError{std::string(kCannotWrite) + ": " + e.reason};
    }
    struct stat info {};
    const mode_t mode = ::stat(destination, &info) == 0 ? (info.st_mode & 07777) : 0644;
    int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0 && ::fchmod(fd, mode) == 0;
    int why = ok ? 0 : errno;
    for (std::span<const uint8_t> part : {head, tail}) {
        size_t done = 0;
        while (ok && done < part.size()) {
            ssize_t w = ::write(fd, part.data() + done, part.size() - done);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += size_t(w);
            else why = w < 0 ? errno : ENOSPC;
        }
    }
    if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, why = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        throw CarryError{std::string(kCannotWrite) + ": " + std::generic_category().message(why)};
    }
    return temp;
}

void commitOver(const std::filesystem::path& temp, const char* destination) {
    try {
        SafeFile::commit(temp, destination);
    } catch (const SafeFile::IOFailure& e) {
        throw CarryError{std::string(kCannotWrite) + ": " + e.reason};
    }
}

void replaceDestination(const char* destination, const Bytes& bytes) {
    commitOver(stageBeside(destination, bytes), destination);
}

void toJpeg(const char* destination, const Bytes& dest, Source& s, bool writeLists, bool upright, uint16_t orientation,
            const std::optional<Resolution>& resolution) {
    Bytes out(dest.begin(), dest.begin() + 2);
    size_t rest = 2;
    if (dest.size() >= 6 && dest[2] == 0xFF && dest[3] == 0xE0) {
        const size_t end = 4 + size_t(be16(&dest[4]));
        if (end <= dest.size()) {
            Bytes app0(dest.begin() + 2, dest.begin() + long(end));
            if (app0.size() >= 16 && std::memcmp(&app0[4], "JFIF\0", 5) == 0 && resolution &&
                (resolution->unit == 2 || resolution->unit == 3)) {
                const double x = std::round(resolution->x), y = std::round(resolution->y);
                if (x >= 1 && x <= 65535 && y >= 1 && y <= 65535) {
                    app0[11] = resolution->unit == 2 ? 1 : 2;
                    app0[12] = uint8_t(int(x) >> 8), app0[13] = uint8_t(int(x));
                    app0[14] = uint8_t(int(y) >> 8), app0[15] = uint8_t(int(y));
                }
            }
            out.insert(out.end(), app0.begin(), app0.end());
            rest = end;
        }
    }
    static const uint8_t exifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (writeLists) {
        putSegment(out, 0xE1, "EXIF block", exifPrefix, buildExifTiff(s.lists, orientation));
    } else if (s.bundle.exif) {
        Bytes exif = *s.bundle.exif;
        if (upright) exif_set_upright(exif.data(), exif.size());
        putSegment(out, 0xE1, "EXIF block", {}, exif);
    }
    if (s.bundle.xmp) putSegment(out, 0xE1, "XMP packet", text(kXmpSignature, kXmpSignatureLen), *s.bundle.xmp);
    if (s.bundle.irb) putSegment(out, 0xED, "Photoshop resources", text("Photoshop 3.0", 14), *s.bundle.irb);
    out.insert(out.end(), dest.begin() + long(rest), dest.end());
    replaceDestination(destination, out);
}

bool isXmpChunk(const PngChunk& c) {
    const size_t keyLen = sizeof kXmpKeyword;
    return c.type() == "iTXt" && c.data().size() >= keyLen && std::memcmp(c.data().data(), kXmpKeyword, keyLen) == 0;
}

void toPng(const char* destination, const Bytes& dest, Source& s, bool replacing, int dpi, bool writeLists,
           uint16_t orientation, const std::optional<Resolution>& resolution) {
    // The destination's chunks up to its first IDAT.
    size_t p = 8, idat = 0;
    std::set<std::string> before;
    while (p + 12 <= dest.size()) {
        const uint32_t length = be32(&dest[p]);
        if (length > dest.size() - p - 12) break;
        std::string type(dest.begin() + long(p) + 4, dest.begin() + long(p) + 8);
        if (type == "IDAT") {
            idat = p;
            break;
        }
        before.insert(type);
        p += 12 + length;
    }
    if (idat == 0) throw CarryError{kCannotWrite};

    // The source's own packet goes along when it came from a JPEG or TIFF, which have no chunk
    // to carry it.
    std::optional<Bytes> xmp;
    if (replacing || (s.kind != FileKind::png && s.bundle.xmp)) xmp = s.bundle.xmp;
    bool collectedExif = false, collectedPhys = false;
    for (const auto& c : s.chunks) {
        collectedExif = collectedExif || c.type() == "eXIf";
        collectedPhys = collectedPhys || c.type() == "pHYs";
    }
    std::optional<Bytes> phys;
    auto physChunk = [](double x, double y) {
        Bytes d;
        putBe32(d, uint32_t(x));
        putBe32(d, uint32_t(y));
        d.push_back(1);
        return pngChunk("pHYs", d);
    };
    if (dpi >= 1) {
        const double ppm = dpi / 0.0254 + 0.5;
        phys = physChunk(ppm, ppm);
    } else if (resolution && !collectedPhys && !before.count("pHYs") && (resolution->unit == 2 || resolution->unit == 3)) {
        const double scale = resolution->unit == 2 ? 1 / 0.0254 : 100.0;
        const double x = resolution->x * scale + 0.5, y = resolution->y * scale + 0.5;
        if (x >= 1 && y >= 1 && x < 4294967295.0 && y < 4294967295.0) phys = physChunk(x, y);
    }
    std::optional<Bytes> exif;
    if (writeLists && !collectedExif && !before.count("eXIf")) exif = pngChunk("eXIf", buildExifTiff(s.lists, orientation));

    if (!(dpi >= 1 || !s.chunks.empty() || xmp || phys || exif)) return;

    Bytes out(dest.begin(), dest.begin() + long(idat));
    if (xmp) {
        Bytes d(kXmpKeyword, kXmpKeyword + sizeof kXmpKeyword);
        d.insert(d.end(), {0, 0, 0, 0});
        d.insert(d.end(), xmp->begin(), xmp->end());
        const Bytes chunk = pngChunk("iTXt", d);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    if (phys) out.insert(out.end(), phys->begin(), phys->end());
    if (exif) out.insert(out.end(), exif->begin(), exif->end());
    for (const auto& c : s.chunks) {
        if (xmp && isXmpChunk(c)) continue;
        const std::string type = c.type();
        if ((type == "pHYs" || type == "tIME" || type == "eXIf") && before.count(type)) continue;
        out.insert(out.end(), c.whole.begin(), c.whole.end());
    }
    out.insert(out.end(), dest.begin() + long(idat), dest.end());
    replaceDestination(destination, out);
}

void toTiff(const char* destination, const Bytes& dest, Source& s, bool writeLists, uint16_t orientation,
            const std::optional<Resolution>& resolution) {
    Bytes appended;  // EXIF and GPS directories, added at the end of the file
    uint64_t exifOffset = 0, gpsOffset = 0;
    if (writeLists && (!s.lists.exif.empty() || !s.lists.gps.empty())) {
        if (dest[0] != 'I')
            throw CarryError{"could not write the TIFF's metadata: EXIF cannot be added to a big-endian TIFF"};
        const uint64_t start = dest.size() + (dest.size() & 1);
        if (dest.size() & 1) appended.push_back(0);
        const int64_t delta = int64_t(dest.size());  // index 0 of `appended` is at the file's end
        if (!s.lists.exif.empty()) {
            exifOffset = start;
            writeIfd(s.lists.exif, appended, delta);
        }
        if (!s.lists.gps.empty()) {
            gpsOffset = uint64_t(int64_t(appended.size()) + delta);
            writeIfd(s.lists.gps, appended, delta);
        }
        if (dest.size() + appended.size() > 0xFFFFFFF0u) throw CarryError{"could not write the TIFF's metadata: file too large"};
    }
    // The directory is rewritten on a copy, which then replaces the destination whole.
    const std::filesystem::path temp = stageBeside(destination, dest, appended);
    struct Unstaged {
        const std::filesystem::path& temp;
        bool committed = false;
        ~Unstaged() {
            if (!committed) ::unlink(temp.c_str());
        }
    } unstaged{temp};
    TiffOptions options;
    TIFF* tif = openTiff(temp.c_str(), "r+", options);
    if (!tif) throw CarryError{"could not reopen the TIFF for its metadata"};
    if (exifOffset) TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    if (gpsOffset) TIFFSetField(tif, TIFFTAG_GPSIFD, gpsOffset);
    if (resolution) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution->x);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution->y);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(resolution->unit >= 1 && resolution->unit <= 3 ? resolution->unit : 2));
    }
    if (writeLists)
        for (uint16_t tag : {270, 271, 272, 305, 306, 315, 316, 33432})
            if (auto value = asciiValue(s.lists.ifd0, tag)) TIFFSetField(tif, tag, value->c_str());
    if (s.bundle.xmp) TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(s.bundle.xmp->size()), s.bundle.xmp->data());
    if (s.bundle.irb) TIFFSetField(tif, TIFFTAG_PHOTOSHOP, uint32_t(s.bundle.irb->size()), s.bundle.irb->data());
    if (orientation >= 1 && orientation <= 8) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    const bool ok = TIFFRewriteDirectory(tif) == 1;
    TIFFClose(tif);
    if (!ok) throw CarryError{"could not write the TIFF's metadata"};
    unstaged.committed = true;  // a failed commit removes the temporary itself
    commitOver(temp, destination);
}

int carry(const char* source, const char* destination, int upright, const uint8_t* xmp, uint32_t xmpLen, int dpi) {
    if (dpi < 0) dpi = 0;
    if (dpi > 65535) throw CarryError{"resolution out of range (" + std::to_string(dpi) + " dpi)"};
    const bool replacing = xmp && xmpLen > 0;
    auto file = source ? readAll(source) : std::nullopt;
    // A source that cannot be read still lets the caller's packet and resolution through.
    if (!file && !replacing && dpi == 0) return 0;
    Source s;
    if (file) readSource(source, *file, s);
    if (replacing) s.bundle.xmp = Bytes(xmp, xmp + xmpLen);
    if (dpi >= 1) {
        s.lists.ifd0.remove(282);
        s.lists.ifd0.remove(283);
        s.lists.ifd0.remove(296);
        s.lists.ifd0.setRational(282, uint32_t(dpi), 1);
        s.lists.ifd0.setRational(283, uint32_t(dpi), 1);
        s.lists.ifd0.setShort(296, 2);
        if (s.bundle.irb) forceIrbResolution(*s.bundle.irb, dpi);
        std::erase_if(s.chunks, [](const PngChunk& c) { return c.type() == "pHYs"; });
        for (auto& c : s.chunks)
            if (c.type() == "eXIf") forceChunkResolution(c, dpi);
    }
    const bool writeLists = s.parsed || s.headerResolution || dpi >= 1;
    if (!s.bundle.exif && !s.bundle.xmp && !s.bundle.irb && !writeLists && s.chunks.empty() && s.orientation == 1) return 0;

    auto dest = destination ? readAll(destination) : std::nullopt;
    if (!dest) throw CarryError{"the written file could not be read back"};
    const FileKind kind = dest->size() >= 4 ? fileKind(*dest) : FileKind::none;
    if (writeLists) {
        if (kind == FileKind::jpeg) {
            if (!s.lists.exif.empty()) {
                for (const auto& seg : jpegSegments(*dest)) {
                    const uint8_t m = seg.marker;
                    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && seg.length >= 5) {
                        const uint8_t* d = dest->data() + seg.payload;
                        s.lists.exif.setLong(40962, be16(d + 3));
                        s.lists.exif.setLong(40963, be16(d + 1));
                        break;
                    }
                }
                if (!s.lists.ifd0.has(531)) s.lists.ifd0.setShort(531, 1);
            }
        } else {
            for (uint16_t tag : {40962, 40963, 37121}) s.lists.exif.remove(tag);
        }
    }
    const auto resolution = exif_resolution(s.lists.ifd0);
    const uint16_t orientation = upright ? 1 : s.orientation;
    switch (kind) {
    case FileKind::jpeg: toJpeg(destination, *dest, s, writeLists, upright, orientation, resolution); break;
    case FileKind::png: toPng(destination, *dest, s, replacing, dpi, writeLists, orientation, resolution); break;
    case FileKind::tiff: toTiff(destination, *dest, s, writeLists, orientation, resolution); break;
    case FileKind::none: throw CarryError{"the written file is not a TIFF, JPEG or PNG"};
    }
    return 0;
}

}  // namespace

extern "C" int qbimg_carry_meta_dpi(const char* source, const char* destination, int upright, const uint8_t* xmp,
                                    uint32_t xmp_len, int dpi, char* err, int n) {
    try {
        return carry(source, destination, upright, xmp, xmp_len, dpi);
    } catch (const CarryError& e) {
        return fail(err, n, e.message);
    } catch (const std::bad_alloc&) {
        return fail(err, n, "out of memory");
    }
}

extern "C" int qbimg_carry_meta_xmp(const char* source, const char* destination, int upright, const uint8_t* xmp,
                                    uint32_t xmp_len, char* err, int n) {
    return qbimg_carry_meta_dpi(source, destination, upright, xmp, xmp_len, 0, err, n);
}

extern "C" int qbimg_carry_meta(const char* source, const char* destination, int upright, char* err, int n) {
    return qbimg_carry_meta_dpi(source, destination, upright, nullptr, 0, 0, err, n);
}
