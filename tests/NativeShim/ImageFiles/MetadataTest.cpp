/*
 * Carries metadata from a source picture into a freshly written destination and checks what
 * arrives. A test builds a source with the image fixtures, makes a bare destination with
 * writeDestination, calls carry, then inspects the result through libtiff, the small EXIF parser
 * here, byte searches or the qbimg scan functions. The carry changes the destination file itself,
 * so a destination is written anew before a check that must not see earlier metadata. Failure
 * cases compare the file's bytes before and after, and the staged variant is held to the copying
 * one byte for byte.
 */
#include <gtest/gtest.h>

#include <map>

#include "NativeShim/ImageFiles.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

using namespace ImageFixtures;
using TestSupport::TempDir;

namespace {

// An 8 x 8 RGB picture in flat grey, 192 bytes. The destinations share it, so two written in the
// same format can be compared byte for byte.
const Bytes kPixels(8 * 8 * 3, 128);

// A destination as the picture model writes it: pixels only.
void writeDestination(const std::filesystem::path& path) {
    char err[256] = {};
    const std::string ext = path.extension().string();
    // The extension picks the writer, and anything other than .jpg or .png becomes a TIFF. No
    // profile is passed, which leaves the carry as the source of metadata in the result.
    int r = ext == ".jpg"  ? qbimg_write_jpeg(path.c_str(), 8, 8, 3, kPixels.data(), nullptr, 0, err, sizeof err)
            : ext == ".png" ? qbimg_write_png(path.c_str(), 8, 8, 8, 3, kPixels.data(), nullptr, 0, err, sizeof err)
                            : qbimg_write_tiff(path.c_str(), 8, 8, 8, 3, kPixels.data(), nullptr, 0, err, sizeof err);
    // An ASSERT in a helper returns from the helper alone; the calling test is marked as failed
    // but runs on.
    ASSERT_EQ(r, 0) << err;
}

// One Photoshop resource block holding the resolution for both axes. The values are big-endian
// with a 16-bit fraction after the whole number, so 600 becomes 0x02, 0x58, 0, 0. Source and
// expected result come from the same function, which makes the forced dpi their one difference.
Bytes irbWithResolution(uint16_t dpi) {
    Bytes b = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
    const Bytes data = {uint8_t(dpi >> 8), uint8_t(dpi), 0, 0, 0, 1, 0, 1, uint8_t(dpi >> 8), uint8_t(dpi), 0, 0, 0, 1, 0, 1};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The directories of a little-endian TIFF structure, read independently of the layer.
struct Parsed {
    std::map<uint16_t, Bytes> ifd0, exif;
    std::map<uint16_t, uint16_t> types;
};

// The top byte is widened before its shift, because p[3] << 24 as a signed int would overflow from
// 128 upwards.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Offsets in a TIFF structure count from its header, so t must point at the byte order mark and
// not at the start of the enclosing JPEG.
Parsed parseLE(const uint8_t* t, size_t len) {
    Parsed out;
    auto read = [&](uint32_t at, std::map<uint16_t, Bytes>& into) {
        const uint16_t n = uint16_t(t[at] | t[at + 1] << 8);
        for (uint16_t i = 0; i < n; ++i) {
            // A directory is a 2-byte entry count followed by 12-byte entries: tag, type, count,
            // then value or offset. Entry 1 thus starts 14 bytes after the directory.
            const uint8_t* e = t + at + 2 + 12 * i;
            const uint16_t tag = uint16_t(e[0] | e[1] << 8), type = uint16_t(e[2] | e[3] << 8);
            // Bytes per element, indexed by TIFF type 0 to 13; a rational, type 5, takes 8.
            static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
            const uint32_t bytes = le32(e + 4) * uint32_t(sizes[type]);
            // Up to 4 bytes sit in the entry itself, larger values elsewhere. A single short needs
            // 2 bytes and is read at e + 8, while a rational needs 8 and is found through the
            // offset stored there.
            const uint8_t* v = bytes <= 4 ? e + 8 : t + le32(e + 8);
            EXPECT_LE(size_t(v - t) + bytes, len);
            into[tag] = Bytes(v, v + bytes);
            out.types[tag] = type;
        }
    };
    EXPECT_EQ(t[0], 'I');
    read(le32(t + 4), out.ifd0);
    // Tag 34665 holds the offset of the Exif directory, which is laid out like the first one and
    // goes through the same reader.
    if (out.ifd0.count(34665)) read(le32(out.ifd0[34665].data()), out.exif);
    return out;
}

// The first APP1 Exif of a JPEG, parsed.
std::optional<Parsed> jpegExif(const Bytes& f) {
    // Starts behind the two-byte start-of-image marker and hops from segment to segment. 0xDA
    // opens the compressed scan, where segment lengths no longer apply, so the walk ends there.
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF && f[p + 1] != 0xDA) {
        const size_t len = size_t(f[p + 2] << 8 | f[p + 3]);
        // The segment length counts its own 2 bytes and the 6-byte Exif signature, which leaves
        // len - 8 bytes of TIFF structure starting at p + 10.
        if (f[p + 1] == 0xE1 && std::memcmp(&f[p + 4], "Exif\0\0", 6) == 0) return parseLE(&f[p + 10], len - 8);
        p += 2 + len;
    }
    return std::nullopt;
}

// The 8 bytes a little-endian rational occupies, numerator first: 1/60 is 1, 0, 0, 0, 60, 0, 0, 0.
Bytes rational(uint32_t n, uint32_t d) {
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
}

// Runs either carry function behind one signature. An empty xmp is passed as a null pointer with
// length 0, meaning the caller has no packet of its own; dpi 0 forces no resolution.
int carry(const std::filesystem::path& src, const std::filesystem::path& dst, int upright, const std::string& xmp, int dpi,
          std::string* error = nullptr, bool staged = false) {
    char err[256] = {};
    const auto into = staged ? &qbimg_carry_meta_staged : &qbimg_carry_meta_dpi;
    int r = into(src.c_str(), dst.c_str(), upright, xmp.empty() ? nullptr : reinterpret_cast<const uint8_t*>(xmp.data()),
                 uint32_t(xmp.size()), dpi, err, sizeof err);
    if (error) *error = err;
    return r;
}

// A one-pixel big-endian TIFF, which cannot take an appended EXIF directory.
void writeBigEndianTiff(const std::filesystem::path& path) {
    // In libtiff's mode string the b asks for big-endian output, not for binary mode; without it
    // the file would take the machine's own byte order on most systems.
    TIFF* t = TIFFOpen(path.c_str(), "wb");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8_t px = 0;
    TIFFWriteScanline(t, &px, 0, 0);
    TIFFClose(t);
}

}  // namespace

TEST(Metadata, UprightJpegKeepsDeviceAndExposureInLittleEndian) {
    TempDir dir;
    TestSupport::writeFile(dir / "src.jpg", cameraJpeg());
    writeDestination(dir / "dst.jpg");
    ASSERT_EQ(carry(dir / "src.jpg", dir / "dst.jpg", 1, "", 0), 0);
    auto exif = jpegExif(TestSupport::readFile(dir / "dst.jpg"));
    ASSERT_TRUE(exif);
    // Looking up a missing tag with [] yields an empty value, so the comparison fails cleanly
    // instead of throwing. Absence is tested with count for the same reason.
    EXPECT_EQ(exif->ifd0[274], (Bytes{1, 0}));
    // std::end of a literal lies behind its terminating zero, so this expects 10 bytes: the blanks
    // on both sides and the terminator are carried untouched.
    EXPECT_EQ(exif->ifd0[271], Bytes(std::begin("  Epsom  "), std::end("  Epsom  ")));
    EXPECT_EQ(exif->ifd0[531], (Bytes{1, 0}));
    EXPECT_EQ(exif->exif[33434], rational(1, 60));
    // The 8 equals the width writeDestination gives the picture, stored as a 32-bit number.
    EXPECT_EQ(exif->exif[40962], (Bytes{8, 0, 0, 0}));
    EXPECT_EQ(exif->exif.count(37500), 0u);
    EXPECT_EQ(qbimg_orientation((dir / "dst.jpg").c_str()), 1);
    EXPECT_EQ(qbimg_orientation((dir / "src.jpg").c_str()), 6);

    // Not turned: the source's orientation goes along.
    writeDestination(dir / "dst.jpg");
    // The destination was just rewritten, so the orientation found next cannot be left over from
    // the upright carry above.
    ASSERT_EQ(carry(dir / "src.jpg", dir / "dst.jpg", 0, "", 0), 0);
    EXPECT_EQ(qbimg_orientation((dir / "dst.jpg").c_str()), 6);
}

TEST(Metadata, ResolutionsFromHeadersAndForcedDpi) {
    TempDir dir;
    // JFIF density 300 dpi, no EXIF resolution: a TIFF result gets 300 per inch.
    JpegSpec jfif;
    // Density unit 1 means dots per inch.
    jfif.densityUnit = 1, jfif.xDensity = 300, jfif.yDensity = 300;
    TestSupport::writeFile(dir / "jfif.jpg", makeJpeg(jfif, kPixels));
    writeDestination(dir / "a.tif");
    ASSERT_EQ(carry(dir / "jfif.jpg", dir / "a.tif", 0, "", 0), 0);
    TIFF* t = TIFFOpen((dir / "a.tif").c_str(), "r");
    float x = 0;
    uint16_t unit = 0;
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFClose(t);
    EXPECT_FLOAT_EQ(x, 300);
    EXPECT_EQ(unit, 2);
    Bytes rest = TestSupport::readFile(dir / "a.tif");

    // pHYs 11811 per metre: a JPEG result gets 11811 x 254 / 10000 and a JFIF density of 300.
    PngSpec png;
    Bytes phys = {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};
    png.chunks = {{"pHYs", phys}};
    writePng(dir / "phys.png", png, Bytes(4 * 3 * 3, 9));
    writeDestination(dir / "b.jpg");
    ASSERT_EQ(carry(dir / "phys.png", dir / "b.jpg", 0, "", 0), 0);
    const Bytes b = TestSupport::readFile(dir / "b.jpg");
    auto exif = jpegExif(b);
    ASSERT_TRUE(exif);
    // The metric value is converted without loss as a fraction: 2999994 / 10000 is 299.9994 dpi.
    // The JFIF header has whole numbers only, which is why it says 300 below.
    EXPECT_EQ(exif->ifd0[282], rational(11811 * 254, 10000));
    // The JFIF segment comes first: 2 bytes start marker, 2 marker, 2 length, 5 identifier and 2
    // version put the unit at offset 13 and the X density at 14 and 15.
    EXPECT_EQ(b[13], 1);                      // JFIF unit: inch
    EXPECT_EQ(b[14] << 8 | b[15], 300);       // JFIF X density, rounded

    // A forced 600 dpi: EXIF, Photoshop ResolutionInfo and a PNG's pHYs all say 600.
    JpegSpec withIrb;
    // The literal's terminating zero belongs to the signature, so the copied range has to include
    // it; the resource block follows directly.
    Bytes app13(std::begin("Photoshop 3.0"), std::end("Photoshop 3.0"));
    const Bytes irb = irbWithResolution(72);
    app13.insert(app13.end(), irb.begin(), irb.end());
    withIrb.markers = {{JPEG_APP0 + 13, app13}};
    TestSupport::writeFile(dir / "irb.jpg", makeJpeg(withIrb, kPixels));
    writeDestination(dir / "c.jpg");
    ASSERT_EQ(carry(dir / "irb.jpg", dir / "c.jpg", 0, "", 600), 0);
    const Bytes c = TestSupport::readFile(dir / "c.jpg");
    exif = jpegExif(c);
    ASSERT_TRUE(exif);
    EXPECT_EQ(exif->ifd0[282], rational(600, 1));
    EXPECT_EQ(exif->ifd0[296], (Bytes{2, 0}));
    const Bytes want = irbWithResolution(600);
    // The source block said 72, so finding the complete block with 600 shows that the value was
    // rewritten and the rest of it kept.
    EXPECT_NE(std::search(c.begin(), c.end(), want.begin(), want.end()), c.end());
    int dpi = 0;
    char make[32], model[32], software[32];
    EXPECT_EQ(qbimg_scan_tags((dir / "c.jpg").c_str(), make, model, software, 32, &dpi), 1);
    EXPECT_EQ(dpi, 600);

    writeDestination(dir / "d.png");
    ASSERT_EQ(carry(dir / "phys.png", dir / "d.png", 0, "", 600), 0);
    const Bytes d = TestSupport::readFile(dir / "d.png");
    // PNG counts pixels per metre: 600 / 0.0254 = 23622.05, rounded to 23622 or 0x5C46. The
    // source's own 11811 has to give way to it.
    const Bytes physWant = {'p', 'H', 'Y', 's', 0, 0, 0x5C, 0x46, 0, 0, 0x5C, 0x46, 1};  // 23622
    EXPECT_NE(std::search(d.begin(), d.end(), physWant.begin(), physWant.end()), d.end());
    char err[256];
    qbimg_image image{};
    // A PNG chunk carries a length and a checksum, so a full load shows that the changed chunks
    // left a file that still decodes.
    EXPECT_EQ(qbimg_load((dir / "d.png").c_str(), &image, err, sizeof err), 0) << "the PNG stays readable";
    qbimg_free(&image);
}

TEST(Metadata, TiffSourceAsciiTagsWithoutMakerNote) {
    TempDir dir;
    TiffSpec s;
    s.extraTags = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_SOFTWARE, "FilmScan 9");
        TIFFSetField(t, TIFFTAG_DATETIME, "2024:01:02 03:04:05");
        TIFFSetField(t, TIFFTAG_MAKE, "Epsom");
    };
    writeTiff(dir / "src.tif", s, Bytes(12, 50));
    writeDestination(dir / "dst.tif");
    ASSERT_EQ(carry(dir / "src.tif", dir / "dst.tif", 0, "", 0), 0);
    TIFF* t = TIFFOpen((dir / "dst.tif").c_str(), "r");
    char* software = nullptr;
    char* date = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &software));
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_DATETIME, &date));
    // The strings belong to the open TIFF handle and must be compared before TIFFClose.
    EXPECT_STREQ(software, "FilmScan 9");
    EXPECT_STREQ(date, "2024:01:02 03:04:05");
    TIFFClose(t);
    // Make, software and date alone do not count as a camera picture, whereas the camera JPEG
    // below is reported as 1.
    EXPECT_EQ(qbimg_camera_scan((dir / "src.tif").c_str()), 0);

    // A camera JPEG's Exif directory goes into a TIFF result, its maker note does not.
    TestSupport::writeFile(dir / "cam.jpg", cameraJpeg());
    EXPECT_EQ(qbimg_camera_scan((dir / "cam.jpg").c_str()), 1);
    writeDestination(dir / "cam.tif");
    ASSERT_EQ(carry(dir / "cam.jpg", dir / "cam.tif", 1, "", 0), 0);
    t = TIFFOpen((dir / "cam.tif").c_str(), "r");
    uint64_t exifOffset = 0;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifOffset));
    // Makes the Exif directory the current one, so the lookups that follow search it and no longer
    // the main directory.
    ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifOffset));
    float exposure = 0;
    EXPECT_TRUE(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure));
    EXPECT_FLOAT_EQ(exposure, 1.0f / 60);
    void* note = nullptr;
    uint32_t noteLen = 0;
    EXPECT_FALSE(TIFFGetField(t, EXIFTAG_MAKERNOTE, &noteLen, &note));
    TIFFClose(t);
    EXPECT_EQ(qbimg_camera_scan((dir / "cam.tif").c_str()), 1);
    char err[256];
    qbimg_image image{};
    EXPECT_EQ(qbimg_load((dir / "cam.tif").c_str(), &image, err, sizeof err), 0) << err;
    EXPECT_EQ(image.orientation, 1u);
    qbimg_free(&image);
}

// Zero is the right answer both for a source without metadata and for one that does not exist. In
// either case the destination keeps its exact bytes, so it may not even be rewritten in an
// equivalent form.
TEST(Metadata, NothingToCarryLeavesTheDestinationAlone) {
    TempDir dir;
    writeDestination(dir / "src.png");
    for (const char* name : {"d.jpg", "d.png", "d.tif"}) {
        writeDestination(dir / name);
        const Bytes before = TestSupport::readFile(dir / name);
        EXPECT_EQ(carry(dir / "src.png", dir / name, 0, "", 0), 0);
        EXPECT_EQ(TestSupport::readFile(dir / name), before) << name;
        EXPECT_EQ(carry(dir / "missing.png", dir / name, 0, "", 0), 0);
        EXPECT_EQ(TestSupport::readFile(dir / name), before) << name;
    }
}

// The caller's packet reaches every format, also from a source that cannot be read; a source's
// own packet and EXIF reach a PNG result, which has no other way to hold them.
TEST(Metadata, PacketsReachEveryFormat) {
    TempDir dir;
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">stamped</x:xmpmeta>";
    // The source brings a packet of its own, so the loop also shows that the caller's packet takes
    // precedence over it.
    TestSupport::writeFile(dir / "src.jpg", cameraJpeg("<x:xmpmeta>source qorin.dock</x:xmpmeta>"));
    EXPECT_EQ(qbimg_camera_scan((dir / "src.jpg").c_str()), 1);
    for (const char* name : {"d.jpg", "d.png", "d.tif"}) {
        SCOPED_TRACE(name);
        writeDestination(dir / name);
        ASSERT_EQ(carry(dir / "src.jpg", dir / name, 0, packet, 0), 0);
        EXPECT_EQ(readXmp(dir / name), packet);
        writeDestination(dir / name);
        // The source does not exist, yet packet and resolution come from the caller and must still
        // be written. The fresh destination keeps the packet of the previous carry from satisfying
        // the check.
        ASSERT_EQ(carry(dir / "gone.jpg", dir / name, 0, packet, 300), 0);
        EXPECT_EQ(readXmp(dir / name), packet);
    }
    writeDestination(dir / "own.png");
    ASSERT_EQ(carry(dir / "src.jpg", dir / "own.png", 0, "", 0), 0);
    EXPECT_EQ(readXmp(dir / "own.png"), "<x:xmpmeta>source qorin.dock</x:xmpmeta>");
    char make[32], model[32], software[32];
    // Starts at -1 so that the 0 expected below, for no resolution found, must come from the call.
    int dpi = -1;
    EXPECT_EQ(qbimg_scan_tags((dir / "own.png").c_str(), make, model, software, 32, &dpi), 1);
    EXPECT_STREQ(make, "Epsom");
    EXPECT_STREQ(model, "X1");
    EXPECT_STREQ(software, "ScanSoft 2");
    EXPECT_EQ(dpi, 0);
    EXPECT_EQ(qbimg_camera_scan((dir / "own.png").c_str()), 1);

    TiffSpec flat;
    flat.extraTags = [](TIFF* t) {
        const std::string dock = "<x:xmpmeta>qorin.dock</x:xmpmeta>";
        TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(dock.size()), dock.data());
    };
    writeTiff(dir / "dock.tif", flat, Bytes(12, 1));
    // The same text inside a picture with camera EXIF gave 1 above, so the result 2 appears when
    // the packet is the only thing to go by.
    EXPECT_EQ(qbimg_camera_scan((dir / "dock.tif").c_str()), 2);
}

// What a JPEG cannot hold, or a destination cannot take, fails with a message instead of being
// dropped; the destination is then left as it was.
TEST(Metadata, WhatCannotBeWrittenIsReported) {
    TempDir dir;
    ExifBuilder e;
    e.ifd0 = {ascii(271, "Epsom")};
    // A JPEG segment's length field is 16 bits wide, so 70000 bytes cannot fit. A TIFF source has
    // no such limit, which is why the oversized block can exist at all.
    e.exif = {{37510, 7, 70000, Bytes(70000, 'c')}};  // a 70 KB user comment
    TiffSpec s;
    const Bytes tiffSource = e.build();
    TestSupport::writeFile(dir / "big.tif", tiffSource);  // a TIFF structure is a TIFF file's start
    JpegSpec plain;
    TestSupport::writeFile(dir / "plain.jpg", makeJpeg(plain, kPixels));

    struct Case {
        std::filesystem::path source;
        std::string xmp, message;
    } cases[] = {
        {dir / "big.tif", "", "the EXIF block"},
        {dir / "plain.jpg", std::string(70000, 'x'), "the XMP packet (70029 bytes) does not fit in a JPEG segment"},
    };
    for (const auto& c : cases) {
        writeDestination(dir / "d.jpg");
        const Bytes before = TestSupport::readFile(dir / "d.jpg");
        std::string error;
        EXPECT_EQ(carry(c.source, dir / "d.jpg", 0, c.xmp, 0, &error), 1);
        // Compares the beginning of the message, so a case can leave out details that follow. In
        // the second case, 70029 is the 70000-byte packet plus the 29-byte identifier that
        // precedes XMP in its segment.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message);
        EXPECT_EQ(TestSupport::readFile(dir / "d.jpg"), before);
    }

    // A big-endian TIFF cannot take the appended EXIF directory.
    writeBigEndianTiff(dir / "be.tif");
    TestSupport::writeFile(dir / "cam.jpg", cameraJpeg());
    std::string error;
    EXPECT_EQ(carry(dir / "cam.jpg", dir / "be.tif", 0, "", 0, &error), 1);
    EXPECT_EQ(error, "could not write the TIFF's metadata: EXIF cannot be added to a big-endian TIFF");
    TestSupport::writeText(dir / "text.jpg", "plain text");
    // The content decides the format, not the .jpg extension.
    EXPECT_EQ(carry(dir / "cam.jpg", dir / "text.jpg", 0, "", 0, &error), 1);
    EXPECT_EQ(error, "the written file is not a TIFF, JPEG or PNG");
    // A missing destination is an error, unlike a missing source, which the carry tolerates.
    EXPECT_EQ(carry(dir / "cam.jpg", dir / "missing.jpg", 0, "", 0, &error), 1);
    EXPECT_EQ(error, "the written file could not be read back");
}

// Into a staged temporary (a TIFF changed in place, nothing flushed) the carry writes the very
// bytes the copying carry does, for every format and source, and leaves no file beside; a carry
// that fails leaves the staged file as it was written.
TEST(Metadata, StagedCarryWritesWhatTheCopyingCarryWrites) {
    TempDir dir;
    TestSupport::writeFile(dir / "cam.jpg", cameraJpeg("<x:xmpmeta>source</x:xmpmeta>"));
    TiffSpec tagged;
    tagged.extraTags = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_SOFTWARE, "FilmScan 9");
        TIFFSetField(t, TIFFTAG_MAKE, "Epsom");
        const std::string packet = "<x:xmpmeta>tiff source</x:xmpmeta>";
        TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
    };
    writeTiff(dir / "src.tif", tagged, Bytes(12, 50));
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">stamped</x:xmpmeta>";
    struct Case {
        const char* source;
        int upright;
        std::string xmp;
        // Covers a source's own metadata, an upright turn with packet and forced dpi, a TIFF
        // source both ways, and a missing source. With three extensions that makes 15 rounds.
        int dpi;
    } cases[] = {{"cam.jpg", 0, "", 0}, {"cam.jpg", 1, packet, 300}, {"src.tif", 0, "", 0}, {"src.tif", 0, packet, 600},
                 {"gone.jpg", 0, packet, 0}};
    for (const Case& c : cases)
        for (const char* ext : {".tif", ".jpg", ".png"}) {
            SCOPED_TRACE(std::string(c.source) + " into " + ext);
            const auto copied = dir / (std::string("copied") + ext), staged = dir / (std::string("staged") + ext);
            writeDestination(copied);
            writeDestination(staged);
            ASSERT_EQ(carry(dir / c.source, copied, c.upright, c.xmp, c.dpi), 0);
            ASSERT_EQ(carry(dir / c.source, staged, c.upright, c.xmp, c.dpi, nullptr, true), 0);
            EXPECT_EQ(TestSupport::readFile(staged), TestSupport::readFile(copied));
            // The four are cam.jpg, src.tif and the two destinations; a forgotten temporary file
            // would make it five. Removing both destinations afterwards keeps the count valid for
            // the next round.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
            std::filesystem::remove(copied);
            std::filesystem::remove(staged);
        }

    // A TIFF source is read for its directories only: their values, in either byte order and
    // wherever they lie in the file, still come through.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian source" : "little-endian source");
        ExifBuilder e;
        e.big = big;
        e.ifd0 = {ascii(271, "Epsom"), ascii(305, "FilmScan 9")};
        // Neither the rational nor the 300-byte comment fits into a directory entry, so both have
        // to be fetched through offsets.
        e.exif = {e.rational(33434, 1, 60), {37510, 7, 300, Bytes(300, 'c')}};
        Bytes source = e.build();
        // Adds 1 MiB behind the structure. The offsets already written stay valid, because nothing
        // before the padding moves.
        source.resize(source.size() + (1 << 20), 0xAB);  // where a scan's pixels would be
        TestSupport::writeFile(dir / "exif.tif", source);
        writeDestination(dir / "staged.tif");
        ASSERT_EQ(carry(dir / "exif.tif", dir / "staged.tif", 0, "", 0, nullptr, true), 0);
        TIFF* t = TIFFOpen((dir / "staged.tif").c_str(), "r");
        char* make = nullptr;
        // Read while the main directory is still current; TIFFReadEXIFDirectory below switches
        // away from it.
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_MAKE, &make));
        EXPECT_STREQ(make, "Epsom");
        uint64_t exifOffset = 0;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifOffset));
        ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifOffset));
        float exposure = 0;
        EXPECT_TRUE(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure));
        EXPECT_FLOAT_EQ(exposure, 1.0f / 60);
        TIFFClose(t);
        std::filesystem::remove(dir / "staged.tif");
    }

    writeBigEndianTiff(dir / "be.tif");
    // A staged destination is changed in place, so there is no untouched original to fall back on.
    // The refusal must therefore leave the bytes as they were, which this copy proves.
    const Bytes before = TestSupport::readFile(dir / "be.tif");
    std::string error;
    EXPECT_EQ(carry(dir / "cam.jpg", dir / "be.tif", 0, "", 0, &error, true), 1);
    EXPECT_EQ(error, "could not write the TIFF's metadata: EXIF cannot be added to a big-endian TIFF");
    EXPECT_EQ(TestSupport::readFile(dir / "be.tif"), before);
}
