// Carrying a scan's metadata into a freshly written file of any of the three formats. Whatever
// the call was asked to carry either reaches the destination or the call fails with a message:
// nothing the caller gave (replacement XMP, resolution) and nothing of the source that the
// destination's format can hold is dropped silently.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include "NativeShim/ImageFiles/Metadata.h"
#include "NativeShim/ImageFiles/ShimImage.h"
#include "Platform/Base/Failure.h"
#include "Platform/Files/SafeFile.h"

using namespace ShimImage;

namespace {

// Copies EXIF, XMP, Photoshop resources, PNG chunks, resolution and orientation from a source
// image into a finished JPEG, PNG or TIFF. carry drives the work: readSource gathers everything
// into one Source, the caller's XMP and dpi override what it holds, and the destination's first
// bytes choose the writer. JPEG, PNG and unstaged TIFF destinations are built as a complete new
// file beside the old one and then put in its place; a staged TIFF is edited in place and rolled
// back on failure. Failures travel as CarryError up to carryGuarded, which turns them into the
// message of the C interface.
struct CarryError {
    std::string message;
};

const char kCannotWrite[] = "could not write the metadata";

// Holds EXIF in two forms: the raw JPEG payload in bundle and the parsed entries in lists. Edits
// such as a new resolution go into the lists, and the writers rebuild EXIF from them when
// writeLists is set.
struct Source {
    FileKind kind = FileKind::none;
    Bundle bundle;
    ExifLists lists;
    std::vector<PngChunk> chunks;
    bool parsed = false;          // the EXIF gave at least one entry
    bool headerResolution = false;  // resolution taken from a JFIF header or a pHYs chunk
    uint16_t orientation = 1;
};

// For a TIFF, file may be the sparse buffer from tiffMetadata, with real bytes just in the header,
// directories and their values; the packets and the orientation are therefore read through path.
void readSource(const char* path, std::span<const uint8_t> file, Source& s) {
    s.kind = fileKind(file);
    if (s.kind == FileKind::jpeg) {
        s.bundle = meta_from_jpeg(file);
        if (s.bundle.exif) {
            // The parser wants the bare TIFF structure, so the six bytes of "Exif\0\0" are
            // skipped; exif_orientation takes the payload with its prefix.
            s.parsed = exif_parse(std::span<const uint8_t>(*s.bundle.exif).subspan(6), s.lists);
            s.orientation = uint16_t(exif_orientation(s.bundle.exif->data(), s.bundle.exif->size()));
        }
        // The JFIF density is a fallback: a resolution in the EXIF itself wins.
        if (!s.lists.ifd0.has(282))
            if (auto d = jfif_density(file)) {
                s.lists.ifd0.setRational(282, d->x, 1);
                s.lists.ifd0.setRational(283, d->y, 1);
                // JFIF numbers inch 1 and centimetre 2, TIFF numbers them 2 and 3, so a JFIF unit
                // of 1 is stored as 2.
                s.lists.ifd0.setShort(296, d->unit == 1 ? 2 : 3);
                s.headerResolution = true;
            }
    } else if (s.kind == FileKind::png) {
        s.chunks = png_chunks(file, s.bundle);
        // exif_parse stands first in the condition so that it runs even when an earlier chunk has
        // already set parsed.
        for (const auto& c : s.chunks)
            if (c.type() == "eXIf") s.parsed = exif_parse(c.data(), s.lists) || s.parsed;
        if (!s.lists.ifd0.has(282))
            for (const auto& c : s.chunks) {
                // A usable pHYs holds two 4-byte densities and a unit byte of 1, meaning pixels
                // per metre; other units give just an aspect ratio.
                if (c.type() != "pHYs" || c.data().size() != 9 || c.data()[8] != 1) continue;
                const uint32_t x = be32(c.data().data()), y = be32(c.data().data() + 4);
                // The upper bound keeps x * 254 within 32 bits: 16000000 * 254 is 4064000000,
                // below 4294967296.
                if (x < 1 || y < 1 || x >= 16000000 || y >= 16000000) continue;
                // An inch is 0.0254 metre, so pixels per metre times 254 / 10000 is dpi: 11811
                // becomes 2999994 / 10000, or 299.9994.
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

// A file's bytes, zeroed where they were not read.
struct FileBytes {
    // Released with free because the buffer comes from calloc.
    std::unique_ptr<uint8_t, void (*)(void*)> data{nullptr, &std::free};
    size_t size = 0;
    std::span<const uint8_t> span() const { return {data.get(), size}; }
};

// A TIFF source's metadata without its pixels: a buffer of the file's length holding the header,
// IFD0 and its EXIF and GPS directories, and every value they point at, exactly as exif_parse
// walks them; the rest stays zero and is never read (a large zeroed allocation costs nothing
// until touched). Nullopt when the file cannot be read.
std::optional<FileBytes> tiffMetadata(const char* path) {
    FILE* file = open_utf8(path, "rb");
    if (!file) return std::nullopt;
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    const int fd = ::fileno(file);
    struct stat info {};
    // Eight bytes is the smallest TIFF header, and the upper limit bounds the allocation below.
    if (::fstat(fd, &info) != 0 || info.st_size < 8 || uint64_t(info.st_size) > kMaxDecodedBytes) return std::nullopt;
    FileBytes out;
    out.size = size_t(info.st_size);
    out.data.reset(static_cast<uint8_t*>(std::calloc(out.size, 1)));
    if (!out.data) throw std::bad_alloc();
    uint8_t* bytes = out.data.get();
    const uint64_t size = out.size;
    bool ok = true;
    // Loads a range into the same offset of the buffer, clipped to the file's end. A read error,
    // or an end of file before the expected length, clears ok, and later calls then read nothing.
    const auto readIn = [&](uint64_t at, uint64_t count) {
        if (at >= size) return;
        count = std::min(count, size - at);
        for (uint64_t done = 0; ok && done < count;) {
            const ssize_t got = ::pread(fd, bytes + at + done, size_t(count - done), off_t(at + done));
            if (got < 0 && errno == EINTR) continue;
            ok = got > 0;
            done += ok ? uint64_t(got) : 0;
        }
    };
    readIn(0, 8);
    const bool big = bytes[0] == 'M';
    const auto u16 = [&](uint64_t at) -> uint32_t {
        // Reads beyond the file give 0, so a bad offset leads to an empty directory.
        if (at + 2 > size) return 0;
        return big ? uint32_t(bytes[at] << 8 | bytes[at + 1]) : uint32_t(bytes[at] | bytes[at + 1] << 8);
    };
    const auto u32 = [&](uint64_t at) -> uint32_t {
        if (at + 4 > size) return 0;
        const uint8_t* p = bytes + at;
        return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    // The limits of exif_parse's own walk.
    constexpr uint32_t maxEntries = 1000;
    constexpr uint64_t maxValueBytes = uint64_t(16) << 20;
    const auto directory = [&](uint64_t offset, std::vector<uint32_t>* pointers) {
        if (offset + 2 > size) return;
        readIn(offset, 2);
        // With the cap, a directory costs at most 1000 * 12 = 12000 bytes of entries, whatever
        // count it claims.
        const uint32_t count = std::min(u16(offset), maxEntries);
        readIn(offset + 2, uint64_t(count) * 12);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = offset + 2 + uint64_t(i) * 12;
            if (at + 12 > size) break;
            const uint32_t tag = u16(at), type = u16(at + 2), n = u32(at + 4), unit = tiffTypeSize(uint16_t(type));
            // Dividing the limit instead of multiplying the count avoids overflow. For 8-byte
            // rationals up to 16777216 / 8 = 2097152 values pass.
            if (unit == 0 || n == 0 || n > maxValueBytes / unit) continue;
            const uint64_t length = uint64_t(n) * unit;
            uint64_t from = at + 8;
            // Values of up to 4 bytes sit in the entry itself and are loaded already; a longer
            // one, such as an 8-byte rational, is reached through an offset there.
            if (length > 4) {
                from = u32(at + 8);
                // Tested by subtraction so that a huge length cannot wrap; an entry whose value
                // does not fit is skipped, the rest still count.
                if (from > size || length > size - from) continue;
                readIn(from, length);
            }
            // 34665 and 34853 point at the Exif and GPS directories; the pointer may be typed LONG
            // (4) or IFD (13).
            if (pointers && (tag == 34665 || tag == 34853) && (type == 4 || type == 13)) pointers->push_back(u32(from));
        }
    };
    std::vector<uint32_t> pointers;
    directory(u32(4), &pointers);
    // Passing null stops the walk at this level, so directories that point at each other cannot
    // cause an endless loop.
    for (uint32_t at : pointers) directory(at, nullptr);
    // Checked once at the end: a failed read leaves zeros, which would otherwise pass for missing
    // metadata.
    if (!ok) return std::nullopt;
    return out;
}

// ResolutionInfo (0x03ED) of Photoshop resources: both resolutions become dpi in 16.16 fixed
// point with unit pixels per inch.
void forceIrbResolution(Bytes& irb, int dpi) {
    size_t p = 0;
    // Each resource is "8BIM", a 2-byte id, a padded name, a 4-byte size and padded data. The walk
    // ends at the first one that does not fit and keeps the edits made so far.
    while (p + 8 <= irb.size() && std::memcmp(&irb[p], "8BIM", 4) == 0) {
        const uint16_t id = be16(&irb[p + 4]);
        size_t q = p + 6;
        const size_t nameLen = irb[q];
        // The length byte and the name together are rounded up to an even size: an empty name
        // takes 2 bytes, one of 3 letters 4, one of 4 letters 6.
        q += (1 + nameLen + 1) & ~size_t(1);
        if (q + 4 > irb.size()) break;
        const uint32_t size = be32(&irb[q]);
        q += 4;
        if (size > irb.size() - q) break;
        if (id == 0x03ED && size >= 16) {
            for (size_t half : {q, q + 8}) {
                // The whole part is the big-endian upper half and the fraction is zero: 300 dpi
                // becomes 1, 44, 0, 0, followed by the unit 0, 1. This needs dpi to be at most
                // 65535, which carry ensures.
                const uint8_t bytes[6] = {uint8_t(dpi / 256), uint8_t(dpi % 256), 0, 0, 0, 1};
                std::memcpy(&irb[half], bytes, 6);
            }
        }
        // Odd-sized data is followed by a pad byte that its size does not count.
        p = q + size + (size & 1);
    }
}

// dpi into an eXIf chunk's own IFD0 (its byte order), CRC recomputed.
void forceChunkResolution(PngChunk& chunk, int dpi) {
    Bytes& w = chunk.whole;
    // The TIFF structure starts after the chunk's length and type, and its offsets count from
    // there; the 12 bytes left out are those 8 and the CRC.
    const size_t base = 8, len = w.size() - 12;
    if (len < 8) return;
    const bool big = w[base] == 'M';
    // The bytes are changed in place without altering the chunk's length, so resolution entries
    // the chunk lacks are not added.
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
            // A rational does not fit in the entry, which holds the offset of its numerator and
            // denominator; one pointing outside the chunk is left alone.
            const uint64_t off = u32(base + at + 8);
            if (off + 8 > len) continue;
            put32(base + off, uint32_t(dpi));
            put32(base + off + 4, 1);
        } else if (tag == 296 && type == kShort) {
            // A SHORT fills the first two value bytes in the chunk's byte order: 2 is stored as 0,
            // 2 big-endian and as 2, 0 little-endian.
            w[base + at + 8] = big ? 0 : 2;
            w[base + at + 9] = big ? 2 : 0;
        }
    }
    // The CRC covers the type and the data but not the length field, and is stored big-endian
    // whatever the TIFF's byte order.
    uint32_t crc = crc32(w.data() + 4, len + 4);
    for (int k = 0; k < 4; ++k) w[w.size() - 4 + k] = uint8_t(crc >> (24 - 8 * k));
}

void putSegment(Bytes& out, uint8_t marker, const char* what, std::span<const uint8_t> prefix, std::span<const uint8_t> body) {
    // The length field counts its own two bytes, so prefix and body may total 65533. A larger
    // block throws before anything is added to out, rather than being cut.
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
    // A destination that cannot be examined gives 0644. The mode is set with fchmod, which the
    // umask does not affect.
    const mode_t mode = ::stat(destination, &info) == 0 ? (info.st_mode & 07777) : 0644;
    // Opened without O_CREAT, so the temporary must already exist when temporaryBeside returns.
    int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0 && ::fchmod(fd, mode) == 0;
    int why = ok ? 0 : errno;
    for (std::span<const uint8_t> part : {head, tail}) {
        size_t done = 0;
        // write may take just part of the data, so the loop goes on from done. A write of 0 bytes
        // sets no errno and is reported as a full disk.
        while (ok && done < part.size()) {
            ssize_t w = ::write(fd, part.data() + done, part.size() - done);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += size_t(w);
            else why = w < 0 ? errno : ENOSPC;
        }
    }
    // Some file systems report a write error at close, so its result counts too, but it does not
    // replace an earlier cause.
    if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, why = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        throw CarryError{std::string(kCannotWrite) + ": " + std::generic_category().message(why)};
    }
    return temp;
}

// A staged destination is a temporary of the caller's, flushed once when the caller places it:
// it is renamed over without a flush of its own.
void commitOver(const std::filesystem::path& temp, const char* destination, bool staged) {
    if (staged) {
        if (::rename(temp.c_str(), destination) != 0) {
            // Saved first because unlink may change errno.
            const int why = errno;
            ::unlink(temp.c_str());
            throw CarryError{std::string(kCannotWrite) + ": " + std::generic_category().message(why)};
        }
        return;
    }
    try {
        SafeFile::commit(temp, destination);
    } catch (const SafeFile::IOFailure& e) {
        throw CarryError{std::string(kCannotWrite) + ": " + e.reason};
    }
}

void replaceDestination(const char* destination, const Bytes& bytes, bool staged) {
    commitOver(stageBeside(destination, bytes), destination, staged);
}

void toJpeg(const char* destination, bool staged, const Bytes& dest, Source& s, bool writeLists, bool upright, uint16_t orientation,
            const std::optional<Resolution>& resolution) {
    // The start marker comes first and a JFIF APP0, if present, directly after it; the new
    // segments follow, then the rest of the destination unchanged.
    Bytes out(dest.begin(), dest.begin() + 2);
    size_t rest = 2;
    if (dest.size() >= 6 && dest[2] == 0xFF && dest[3] == 0xE0) {
        // The length at offset 4 counts itself, so the segment ends at 4 plus it: a length of 16
        // ends at 20.
        const size_t end = 4 + size_t(be16(&dest[4]));
        if (end <= dest.size()) {
            Bytes app0(dest.begin() + 2, dest.begin() + long(end));
            if (app0.size() >= 16 && std::memcmp(&app0[4], "JFIF\0", 5) == 0 && resolution &&
                (resolution->unit == 2 || resolution->unit == 3)) {
                const double x = std::round(resolution->x), y = std::round(resolution->y);
                // JFIF densities are 16-bit whole numbers. Values outside that range leave the
                // destination's own density as it was.
                if (x >= 1 && x <= 65535 && y >= 1 && y <= 65535) {
                    // The reverse of the unit mapping in readSource: TIFF inch 2 becomes 1 and
                    // centimetre 3 becomes 2. A density of 300 is then stored as the bytes 1 and
                    // 44.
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
    // With usable lists the block is built anew; otherwise a payload that gave no entries is
    // copied as it is, with its orientation reset on request. That payload already has its
    // "Exif\0\0", hence the empty prefix.
    if (writeLists) {
        putSegment(out, 0xE1, "EXIF block", exifPrefix, buildExifTiff(s.lists, orientation));
    } else if (s.bundle.exif) {
        Bytes exif = *s.bundle.exif;
        if (upright) exif_set_upright(exif.data(), exif.size());
        putSegment(out, 0xE1, "EXIF block", {}, exif);
    }
    if (s.bundle.xmp) putSegment(out, 0xE1, "XMP packet", text(kXmpSignature, kXmpSignatureLen), *s.bundle.xmp);
    // The 14 bytes are the 13 letters and their zero byte.
    if (s.bundle.irb) putSegment(out, 0xED, "Photoshop resources", text("Photoshop 3.0", 14), *s.bundle.irb);
    out.insert(out.end(), dest.begin() + long(rest), dest.end());
    replaceDestination(destination, out, staged);
}

bool isXmpChunk(const PngChunk& c) {
    // The size includes the zero byte, 17 letters plus 1, so a longer keyword with the same
    // beginning does not match.
    const size_t keyLen = sizeof kXmpKeyword;
    return c.type() == "iTXt" && c.data().size() >= keyLen && std::memcmp(c.data().data(), kXmpKeyword, keyLen) == 0;
}

void toPng(const char* destination, bool staged, const Bytes& dest, Source& s, bool replacing, int dpi, bool writeLists,
           uint16_t orientation, const std::optional<Resolution>& resolution) {
    // The destination's chunks up to its first IDAT.
    size_t p = 8, idat = 0;
    std::set<std::string> before;
    while (p + 12 <= dest.size()) {
        const uint32_t length = be32(&dest[p]);
        // A chunk has 12 bytes besides its data, and the loop condition ensures they are there, so
        // the subtraction cannot go below zero.
        if (length > dest.size() - p - 12) break;
        std::string type(dest.begin() + long(p) + 4, dest.begin() + long(p) + 8);
        if (type == "IDAT") {
            idat = p;
            break;
        }
        // Remembers which types the destination already has ahead of its pixels, so that its own
        // pHYs, tIME or eXIf is not joined by the source's.
        before.insert(type);
        p += 12 + length;
    }
    if (idat == 0) throw CarryError{kCannotWrite};

    // The source's own packet goes along when it came from a JPEG or TIFF, which have no chunk
    // to carry it.
    std::optional<Bytes> xmp;
    // A PNG source's own packet is already among its chunks and travels with them; setting it here
    // as well would write it twice.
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
        // pHYs counts pixels per metre, and adding 0.5 turns the later truncation into rounding:
        // 300 / 0.0254 + 0.5 is 11811.52, stored as 11811.
        const double ppm = dpi / 0.0254 + 0.5;
        // The source's pHYs chunks were removed by carry when a dpi was given, so none of them
        // competes with this one.
        phys = physChunk(ppm, ppm);
    } else if (resolution && !collectedPhys && !before.count("pHYs") && (resolution->unit == 2 || resolution->unit == 3)) {
        // Pixels per inch are divided by 0.0254, pixels per centimetre multiplied by 100.
        const double scale = resolution->unit == 2 ? 1 / 0.0254 : 100.0;
        const double x = resolution->x * scale + 0.5, y = resolution->y * scale + 0.5;
        // Converting a double outside the 32-bit range to an integer is undefined, so such
        // densities are left out.
        if (x >= 1 && y >= 1 && x < 4294967295.0 && y < 4294967295.0) phys = physChunk(x, y);
    }
    std::optional<Bytes> exif;
    // Lists are turned into a chunk just when neither the source's chunks nor the destination
    // supplies one, as with a JPEG or TIFF source.
    if (writeLists && !collectedExif && !before.count("eXIf")) exif = pngChunk("eXIf", buildExifTiff(s.lists, orientation));

    // With nothing to add the destination is not rewritten at all.
    if (!(dpi >= 1 || !s.chunks.empty() || xmp || phys || exif)) return;

    // The additions go directly before the first IDAT, since pHYs has to precede the image data.
    Bytes out(dest.begin(), dest.begin() + long(idat));
    if (xmp) {
        Bytes d(kXmpKeyword, kXmpKeyword + sizeof kXmpKeyword);
        // After the keyword and its zero byte come the compression flag, the compression method,
        // an empty language tag and an empty translated keyword: uncompressed text.
        d.insert(d.end(), {0, 0, 0, 0});
        d.insert(d.end(), xmp->begin(), xmp->end());
        const Bytes chunk = pngChunk("iTXt", d);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    if (phys) out.insert(out.end(), phys->begin(), phys->end());
    if (exif) out.insert(out.end(), exif->begin(), exif->end());
    for (const auto& c : s.chunks) {
        // The packet written above replaces the source's; two XMP chunks would leave readers to
        // choose.
        if (xmp && isXmpChunk(c)) continue;
        const std::string type = c.type();
        // These types may occur once in a PNG, so the destination's own chunk wins; text chunks
        // may repeat and are copied.
        if ((type == "pHYs" || type == "tIME" || type == "eXIf") && before.count(type)) continue;
        out.insert(out.end(), c.whole.begin(), c.whole.end());
    }
    out.insert(out.end(), dest.begin() + long(idat), dest.end());
    replaceDestination(destination, out, staged);
}

// The EXIF and GPS directories of a TIFF `size` bytes long, laid out to be added at its end, and
// where each lands (0: none).
struct TiffLists {
    Bytes appended;
    uint64_t exifOffset = 0, gpsOffset = 0;
};

TiffLists tiffLists(const Source& s, bool writeLists, uint64_t size, bool littleEndian) {
    TiffLists out;
    if (!writeLists || (s.lists.exif.empty() && s.lists.gps.empty())) return out;
    // writeIfd lays directories out little-endian, and a TIFF has one byte order throughout. A
    // big-endian file without Exif or GPS entries to add has already returned above.
    if (!littleEndian) throw CarryError{"could not write the TIFF's metadata: EXIF cannot be added to a big-endian TIFF"};
    // TIFF directories begin at even offsets. A file of 1001 bytes gets one pad byte and its first
    // directory at 1002, which is index 1 plus a delta of 1001.
    const uint64_t start = size + (size & 1);
    if (size & 1) out.appended.push_back(0);
    const int64_t delta = int64_t(size);  // index 0 of `appended` is at the file's end
    if (!s.lists.exif.empty()) {
        out.exifOffset = start;
        writeIfd(s.lists.exif, out.appended, delta);
    }
    if (!s.lists.gps.empty()) {
        // Taken after the Exif directory is laid out, so it is that directory's end; padded values
        // keep it even.
        out.gpsOffset = uint64_t(int64_t(out.appended.size()) + delta);
        writeIfd(s.lists.gps, out.appended, delta);
    }
    // The offsets are 32-bit, so the file with its additions must stay below 4 GiB.
    if (size + out.appended.size() > 0xFFFFFFF0u) throw CarryError{"could not write the TIFF's metadata: file too large"};
    return out;
}

// Sets the carried tags on the TIFF at `path` and rewrites its directory (at the file's end).
void rewriteTiffDirectory(const char* path, const Source& s, bool writeLists, uint16_t orientation,
                          const std::optional<Resolution>& resolution, const TiffLists& lists) {
    TiffOptions options;
    TIFF* tif = openTiff(path, "r+", options);
    if (!tif) throw CarryError{"could not reopen the TIFF for its metadata"};
    // An offset of 0 means no directory was added, and the tag is then not touched.
    if (lists.exifOffset) TIFFSetField(tif, TIFFTAG_EXIFIFD, lists.exifOffset);
    if (lists.gpsOffset) TIFFSetField(tif, TIFFTAG_GPSIFD, lists.gpsOffset);
    if (resolution) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution->x);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution->y);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(resolution->unit >= 1 && resolution->unit <= 3 ? resolution->unit : 2));
    }
    // Just descriptive text is copied from IFD0; tags describing the pixels, such as size or
    // compression, remain the destination's.
    if (writeLists)
        for (uint16_t tag : {270, 271, 272, 305, 306, 315, 316, 33432})
            if (auto value = asciiValue(s.lists.ifd0, tag)) TIFFSetField(tif, tag, value->c_str());
    if (s.bundle.xmp) TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(s.bundle.xmp->size()), s.bundle.xmp->data());
    if (s.bundle.irb) TIFFSetField(tif, TIFFTAG_PHOTOSHOP, uint32_t(s.bundle.irb->size()), s.bundle.irb->data());
    if (orientation >= 1 && orientation <= 8) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    // The result is kept until after TIFFClose, so the file is closed on failure as well, which
    // toStagedTiff relies on when it restores the header.
    const bool ok = TIFFRewriteDirectory(tif) == 1;
    TIFFClose(tif);
    if (!ok) throw CarryError{"could not write the TIFF's metadata"};
}

void toTiff(const char* destination, const Bytes& dest, Source& s, bool writeLists, uint16_t orientation,
            const std::optional<Resolution>& resolution) {
    const TiffLists lists = tiffLists(s, writeLists, dest.size(), dest[0] == 'I');
    // The directory is rewritten on a copy, which then replaces the destination whole.
    const std::filesystem::path temp = stageBeside(destination, dest, lists.appended);
    // Removes the temporary if rewriting its directory throws; declared after temp because it
    // refers to it.
    struct Unstaged {
        const std::filesystem::path& temp;
        bool committed = false;
        ~Unstaged() {
            if (!committed) ::unlink(temp.c_str());
        }
    } unstaged{temp};
    rewriteTiffDirectory(temp.c_str(), s, writeLists, orientation, resolution, lists);
    unstaged.committed = true;  // a failed commit removes the temporary itself
    commitOver(temp, destination, false);
}

// The same on a staged TIFF, in place: the directories are added at its end and its directory
// rewritten there, the pixels never read or copied. A failure puts the header and the length
// back, leaving the picture as it was written.
void toStagedTiff(const char* destination, Source& s, bool writeLists, uint16_t orientation,
                  const std::optional<Resolution>& resolution) {
    const int fd = ::open(destination, O_RDWR | O_CLOEXEC);
    if (fd < 0) throw CarryError{"the written file could not be read back"};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    uint8_t header[16] = {};
    // The first 16 bytes are kept because rewriting the directory changes the offset in the header
    // that points at it.
    if (::fstat(fd, &info) != 0 || info.st_size < 16 || ::pread(fd, header, sizeof header, 0) != ssize_t(sizeof header))
        throw CarryError{"the written file could not be read back"};
    const uint64_t size = uint64_t(info.st_size);
    const TiffLists lists = tiffLists(s, writeLists, size, header[0] == 'I');
    // The old header points at the old directory again, and cutting to the old length drops
    // whatever was added after the pixels.
    const auto restore = [&] {
        const bool back = ::pwrite(fd, header, sizeof header, 0) == ssize_t(sizeof header) && ::ftruncate(fd, off_t(size)) == 0;
        return back;
    };
    // Written before libtiff opens the file: the offsets in the lists assume they start exactly at
    // the old end, and libtiff then puts its new directory behind them.
    for (size_t done = 0; done < lists.appended.size();) {
        const ssize_t w = ::pwrite(fd, lists.appended.data() + done, lists.appended.size() - done, off_t(size + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // The error is noted before restore, whose own calls may change errno.
            const int why = w < 0 ? errno : ENOSPC;
            restore();
            throw CarryError{std::string(kCannotWrite) + ": " + std::generic_category().message(why)};
        }
        done += size_t(w);
    }
    try {
        // Opens the file a second time by path, and has closed it by the time it throws, so
        // libtiff cannot write over the restored header.
        rewriteTiffDirectory(destination, s, writeLists, orientation, resolution, lists);
    } catch (const CarryError&) {
        if (!restore()) throw CarryError{"could not write the TIFF's metadata, and the file could not be put back"};
        throw;
    }
}

int carry(const char* source, const char* destination, int upright, const uint8_t* xmp, uint32_t xmpLen, int dpi,
          bool staged) {
    // 0 means that no resolution was given and the source's is kept, and negative values count as
    // that. The limit of 65535 is what the 16-bit fields can hold.
    if (dpi < 0) dpi = 0;
    if (dpi > 65535) throw CarryError{"resolution out of range (" + std::to_string(dpi) + " dpi)"};
    const bool replacing = xmp && xmpLen > 0;
    // A TIFF source is read for its metadata only, never its pixels; the other kinds whole.
    const auto head = source ? readHead(source, 16) : std::nullopt;
    std::optional<FileBytes> sparse;
    std::optional<Bytes> whole;
    if (head && fileKind(*head) == FileKind::tiff) sparse = tiffMetadata(source);
    else if (head) whole = readAll(source);
    const bool readable = sparse || whole;
    // A source that cannot be read still lets the caller's packet and resolution through.
    if (!readable && !replacing && dpi == 0) return 0;
    Source s;
    if (readable) readSource(source, sparse ? sparse->span() : std::span<const uint8_t>(*whole), s);
    if (replacing) s.bundle.xmp = Bytes(xmp, xmp + xmpLen);
    // A given dpi has to win wherever the resolution is stored: in the lists, the Photoshop
    // resource and the source's eXIf chunks. pHYs chunks are dropped because toPng writes a new
    // one.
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
    // Set when the lists hold something worth writing, be it parsed EXIF, a resolution from a
    // header or the caller's dpi.
    const bool writeLists = s.parsed || s.headerResolution || dpi >= 1;
    // Nothing to carry counts as success, without the destination being opened. An orientation
    // other than 1 is reason enough to go on.
    if (!s.bundle.exif && !s.bundle.xmp && !s.bundle.irb && !writeLists && s.chunks.empty() && s.orientation == 1) return 0;

    // A staged TIFF takes its metadata in place: only its head is read.
    auto dest = destination && staged ? readHead(destination, 16) : std::nullopt;
    const bool inPlace = dest && fileKind(*dest) == FileKind::tiff;
    if (destination && !inPlace) dest = readAll(destination);
    if (!dest) throw CarryError{"the written file could not be read back"};
    const FileKind kind = dest->size() >= 4 ? fileKind(*dest) : FileKind::none;
    if (writeLists) {
        if (kind == FileKind::jpeg) {
            if (!s.lists.exif.empty()) {
                for (const auto& seg : jpegSegments(*dest)) {
                    const uint8_t m = seg.marker;
                    // The frame headers lie between 0xC0 and 0xCF, except 0xC4, 0xC8 and 0xCC,
                    // which mark other things.
                    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && seg.length >= 5) {
                        const uint8_t* d = dest->data() + seg.payload;
                        // The payload is one byte of precision, then height, then width, hence
                        // offsets 1 and 3. The EXIF pixel size has to match the written file,
                        // whose size may differ from the source's.
                        s.lists.exif.setLong(40962, be16(d + 3));
                        s.lists.exif.setLong(40963, be16(d + 1));
                        break;
                    }
                }
                if (!s.lists.ifd0.has(531)) s.lists.ifd0.setShort(531, 1);
            }
        } else {
            // These three tags describe compressed JPEG data and would be wrong in a PNG or TIFF.
            for (uint16_t tag : {40962, 40963, 37121}) s.lists.exif.remove(tag);
        }
    }
    // Read after the overrides above, so a given dpi reaches all the writers through it.
    const auto resolution = exif_resolution(s.lists.ifd0);
    const uint16_t orientation = upright ? 1 : s.orientation;
    switch (kind) {
    case FileKind::jpeg: toJpeg(destination, staged, *dest, s, writeLists, upright, orientation, resolution); break;
    case FileKind::png: toPng(destination, staged, *dest, s, replacing, dpi, writeLists, orientation, resolution); break;
    case FileKind::tiff:
        if (inPlace) toStagedTiff(destination, s, writeLists, orientation, resolution);
        else toTiff(destination, *dest, s, writeLists, orientation, resolution);
        break;
    case FileKind::none: throw CarryError{"the written file is not a TIFF, JPEG or PNG"};
    }
    return 0;
}

int carryGuarded(const char* source, const char* destination, int upright, const uint8_t* xmp, uint32_t xmpLen, int dpi,
                 bool staged, char* err, int n) {
    try {
        return carry(source, destination, upright, xmp, xmpLen, dpi, staged);
    } catch (const CarryError& e) {
        return fail(err, n, e.message);
    } catch (const std::bad_alloc&) {
        return fail(err, n, "out of memory");
    }
}

}  // namespace

extern "C" int qbimg_carry_meta_dpi(const char* source, const char* destination, int upright, const uint8_t* xmp,
                                    uint32_t xmp_len, int dpi, char* err, int n) {
    return carryGuarded(source, destination, upright, xmp, xmp_len, dpi, false, err, n);
}

// For a destination that is still the caller's temporary: TIFFs are edited in place and the others
// renamed without a flush, so the caller must flush when placing it.
extern "C" int qbimg_carry_meta_staged(const char* source, const char* destination, int upright, const uint8_t* xmp,
                                       uint32_t xmp_len, int dpi, char* err, int n) {
    return carryGuarded(source, destination, upright, xmp, xmp_len, dpi, true, err, n);
}

extern "C" int qbimg_carry_meta_xmp(const char* source, const char* destination, int upright, const uint8_t* xmp,
                                    uint32_t xmp_len, char* err, int n) {
    // A dpi of 0 keeps the source's resolution.
    return qbimg_carry_meta_dpi(source, destination, upright, xmp, xmp_len, 0, err, n);
}

extern "C" int qbimg_carry_meta(const char* source, const char* destination, int upright, char* err, int n) {
    // A null packet keeps the source's own XMP.
    return qbimg_carry_meta_dpi(source, destination, upright, nullptr, 0, 0, err, n);
}
