/*
 * Writes pictures into a temporary folder, loads them through the shim from a path or from memory,
 * and compares the samples with those written or with what Little CMS makes of them. A small owner
 * type keeps the loaded record, the result code and the error text together and frees the record
 * when it goes out of scope. Result 0 means a filled record, 1 a message and no pixels. Most
 * failures are provoked by cutting files short or changing their bytes. The tests on large files
 * also fix what must not depend on the number of threads or on whether a preview is asked for.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "NativeShim/ImageFiles.h"
#include "Platform/Dispatch/Dispatch.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

using namespace ImageFixtures;
using TestSupport::TempDir;

namespace {

// Owns the pixels and the profile of one load. Copying is ruled out because two owners would free
// the same memory twice.
struct Loaded {
    qbimg_image image{};
    // Starts as a failure, so a record that was never loaded cannot pass for a good one.
    int result = 1;
    std::string error;
    Loaded() = default;
    Loaded(const Loaded&) = delete;
    ~Loaded() { qbimg_free(&image); }
    // Copies the samples as bytes; gives an empty vector when nothing was loaded.
    Bytes pixels() const {
        const size_t n = size_t(image.width) * image.height * image.channels * (image.bits / 8);
        return image.pixels ? Bytes(image.pixels, image.pixels + n) : Bytes{};
    }
    // Call it after a successful load of 16-bit samples: it reads two bytes for each sample and
    // does not look for a null pointer. Copying avoids any demand on the alignment of the buffer.
    std::vector<uint16_t> pixels16() const {
        std::vector<uint16_t> v(size_t(image.width) * image.height * image.channels);
        std::memcpy(v.data(), image.pixels, v.size() * 2);
        return v;
    }
};

// The message buffer starts out zeroed, so after a success the error is an empty string, which
// some tests compare against.
void load(const std::filesystem::path& path, Loaded& out) {
    char err[256] = {};
    out.result = qbimg_load(path.c_str(), &out.image, err, sizeof err);
    out.error = err;
}

void loadMem(const Bytes& bytes, Loaded& out) {
    char err[256] = {};
    out.result = qbimg_load_mem(bytes.data(), bytes.size(), &out.image, err, sizeof err);
    out.error = err;
}

// The i >> 5 term adds one more every 32 bytes, which keeps the sequence from repeating after 256;
// the seed shifts the whole of it. With seed 1, byte 0 is 11 and byte 32 is 172.
Bytes pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 37 + seed * 11 + (i >> 5)) & 0xFF);
    return b;
}

// The first `keep` samples of each pixel of an interleaved buffer.
Bytes firstSamples(const Bytes& in, size_t pixels, int samples, int keep, int bytes) {
    // For gray with alpha in 16 bits (samples 2, keep 1, bytes 2), pixel 1 contributes bytes 4 and
    // 5 and skips the alpha in 6 and 7.
    Bytes out;
    for (size_t p = 0; p < pixels; ++p)
        out.insert(out.end(), in.begin() + long(p * samples * bytes), in.begin() + long((p * samples + keep) * bytes));
    return out;
}

}  // namespace

// Integer TIFFs of every direct layout load sample for sample with the right channel count.
TEST(TiffLoad, DirectRoutesKeepSamplesAndChannelRules) {
    // The last column is the rule for channels: gray with alpha loses its alpha and gives 1, RGBA
    // keeps it and gives 4.
    struct Case {
        const char* name;
        uint16_t bits, samples, photometric, planar, compression;
        uint32_t tile;
        int channels;
    } cases[] = {
        {"gray8", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 0, 1},
        {"gray8 alpha", 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 1},
        {"rgb16 lzw", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 3},
        {"rgba8", 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 0, 4},
        {"rgb8 planar", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 0, 3},
        {"rgb16 planar", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, 0, 3},
        {"rgb8 tiles", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 16, 3},
        {"rgba16 tiles", 16, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 16, 4},
        {"rgb8 planar tiles", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_DEFLATE, 16, 3},
        {"gray16 alpha tiles", 16, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 16, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s;
        // With tiles of 16 this makes 3 x 2 tiles, the last ones with just 5 columns or 5 rows of
        // picture in them. In strips of 5 rows the fifth strip holds a single row.
        s.width = 37, s.height = 21;  // not a multiple of the tile size
        s.bits = c.bits, s.samples = c.samples, s.photometric = c.photometric, s.planar = c.planar;
        s.compression = c.compression, s.tileWidth = c.tile, s.tileLength = c.tile, s.rowsPerStrip = 5;
        const size_t pixels = size_t(s.width) * s.height;
        const Bytes samples = pattern(pixels * c.samples * (c.bits / 8));
        writeTiff(dir / "t.tif", s, samples);
        Loaded l;
        load(dir / "t.tif", l);
        ASSERT_EQ(l.result, 0) << l.error;
        EXPECT_EQ(l.image.width, 37);
        EXPECT_EQ(l.image.height, 21u);
        EXPECT_EQ(l.image.bits, c.bits);
        EXPECT_EQ(l.image.channels, c.channels);
        EXPECT_EQ(l.image.orientation, 1u);
        // The loaded samples are interleaved whichever way the file stores them, so planar files
        // are held to the same expectation.
        EXPECT_EQ(l.pixels(), firstSamples(samples, pixels, c.samples, c.channels, c.bits / 8));
    }
}

TEST(TiffLoad, FloatSamplesClampToSixteenBits) {
    TempDir dir;
    TiffSpec s;
    s.width = 6, s.height = 1, s.bits = 32, s.format = SAMPLEFORMAT_IEEEFP;
    writeTiff(dir / "f.tif", s, floatBytes({0.0f, 0.5f, 1.0f, 1.5f, -0.25f, 0.25f}));
    Loaded l;
    load(dir / "f.tif", l);
    ASSERT_EQ(l.result, 0) << l.error;
    EXPECT_EQ(l.image.bits, 16u);
    EXPECT_EQ(l.image.channels, 1);
    // Values are limited to 0 to 1, scaled by 65,535 and rounded: 0.5 gives 32,767.5 and so
    // 32,768, 0.25 gives 16,383.75 and so 16,384, 1.5 becomes 65,535 and -0.25 becomes 0.
    EXPECT_EQ(l.pixels16(), (std::vector<uint16_t>{0, 32768, 65535, 65535, 0, 16384}));
}

TEST(TiffLoad, ProfileAndOrientationPassThrough) {
    TempDir dir;
    TiffSpec s;
    s.bits = 16, s.samples = 3, s.photometric = PHOTOMETRIC_RGB, s.compression = COMPRESSION_LZW;
    s.icc = wideRgbProfile();
    s.extraTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(6)); };
    writeTiff(dir / "p.tif", s, pattern(4 * 3 * 6));
    Loaded l;
    load(dir / "p.tif", l);
    ASSERT_EQ(l.result, 0) << l.error;
    EXPECT_EQ(l.image.orientation, 6u);
    // Asserted first, because the comparison below reads icc_len bytes from the pointer.
    ASSERT_EQ(l.image.icc_len, s.icc.size());
    EXPECT_EQ(Bytes(l.image.icc, l.image.icc + l.image.icc_len), s.icc);
}

// CMYK through its own profile and CIELab both give what Little CMS gives for the same samples.
TEST(TiffLoad, CmykAndLabMatchLittleCms) {
    TempDir dir;
    const Bytes cmyk = cmykProfile();
    TiffSpec s;
    s.samples = 4, s.photometric = PHOTOMETRIC_SEPARATED, s.icc = cmyk;
    const Bytes inks = pattern(4 * 3 * 4, 3);
    writeTiff(dir / "cmyk.tif", s, inks);
    Loaded l;
    load(dir / "cmyk.tif", l);
    ASSERT_EQ(l.result, 0) << l.error;
    EXPECT_EQ(l.image.channels, 3);
    EXPECT_EQ(l.image.bits, 8u);
    // The pixels are sRGB by now; handing on the CMYK profile would have a caller convert them a
    // second time.
    EXPECT_EQ(l.image.icc, nullptr);
    EXPECT_EQ(l.pixels(), lcmsConvert(cmyk, TYPE_CMYK_8, cmsCreate_sRGBProfile(), TYPE_RGB_8, inks, 12, 3));

    // Without a profile libtiff's RGBA reading takes over.
    s.icc.clear();
    writeTiff(dir / "cmyk-plain.tif", s, inks);
    Loaded plain;
    load(dir / "cmyk-plain.tif", plain);
    ASSERT_EQ(plain.result, 0) << plain.error;
    EXPECT_EQ(plain.image.channels, 3);
    // Checked by hand: the first cyan is 33 and the first black 144, so red is (255 - 33) x (255 -
    // 144) / 255 = 24,642 / 255, cut to 96.
    EXPECT_EQ(plain.pixels()[0], uint8_t(((255 - inks[0]) * (255 - inks[3])) / 255));

    TiffSpec lab;
    lab.samples = 3, lab.photometric = PHOTOMETRIC_CIELAB;
    Bytes labSamples = {200, 10, 246, 50, 0, 0, 128, 127, 129, 255, 0, 0};  // L, signed a, signed b
    lab.width = 4, lab.height = 1;
    writeTiff(dir / "lab.tif", lab, labSamples);
    Loaded labLoaded;
    load(dir / "lab.tif", labLoaded);
    ASSERT_EQ(labLoaded.result, 0) << labLoaded.error;
    Bytes encoded = labSamples;
    // The TIFF stores a and b as signed bytes, while Little CMS expects them offset by 128.
    // Flipping the top bit turns one into the other: 10 becomes 138, and 246, which is -10,
    // becomes 118. L, at every third byte, stays as it is.
    for (size_t i = 0; i < encoded.size(); ++i)
        if (i % 3) encoded[i] ^= 0x80;
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    const Bytes labIcc = saveProfile(labProfile);
    EXPECT_EQ(labLoaded.pixels(), lcmsConvert(labIcc, TYPE_Lab_8, cmsCreate_sRGBProfile(), TYPE_RGB_8, encoded, 4, 3));
}

TEST(TiffLoad, OtherLayoutsGoThroughRgbaReading) {
    TempDir dir;
    TiffSpec palette;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.extraTags = [](TIFF* t) {
        std::vector<uint16_t> r(256), g(256), b(256);
        // Colour maps hold 16-bit values; a factor of 257 spreads 0 to 255 evenly, with 255 x 257
        // = 65,535.
        for (int i = 0; i < 256; ++i) r[i] = uint16_t(i * 257), g[i] = uint16_t((255 - i) * 257), b[i] = 0;
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    };
    writeTiff(dir / "palette.tif", palette, pattern(12));
    TiffSpec white;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    writeTiff(dir / "white.tif", white, Bytes(12, 0));
    TiffSpec bilevel;
    // Eight pixels of one bit fill exactly one byte, so the three bytes are the three rows.
    bilevel.bits = 1, bilevel.width = 8, bilevel.height = 3;
    writeTiff(dir / "bilevel.tif", bilevel, Bytes{0xF0, 0x0F, 0xFF});
    for (const char* name : {"palette.tif", "white.tif", "bilevel.tif"}) {
        SCOPED_TRACE(name);
        Loaded l;
        load(dir / name, l);
        ASSERT_EQ(l.result, 0) << l.error;
        // Even gray sources come back as three channels of 8 bits on this route, since libtiff's
        // RGBA reading yields colour.
        EXPECT_EQ(l.image.channels, 3);
        EXPECT_EQ(l.image.bits, 8u);
    }
    Loaded w;
    load(dir / "white.tif", w);
    EXPECT_EQ(w.pixels()[0], 255);  // zero is white
}

TEST(JpegLoad, OrientationGrayAndProfile) {
    TempDir dir;
    ExifBuilder exif;
    // Tag 274 is the Exif orientation; the loader reports the value 6 as a number in the record.
    exif.ifd0 = {exif.short16(274, 6)};
    JpegSpec s;
    s.markers = {{JPEG_APP0 + 1, exif.app1()}};
    s.icc = wideRgbProfile();
    TestSupport::writeFile(dir / "o.jpg", makeJpeg(s, pattern(8 * 8 * 3)));
    Loaded l;
    load(dir / "o.jpg", l);
    ASSERT_EQ(l.result, 0) << l.error;
    EXPECT_EQ(l.image.orientation, 6u);
    EXPECT_EQ(l.image.channels, 3);
    EXPECT_EQ(l.image.width, 8);
    EXPECT_EQ(Bytes(l.image.icc, l.image.icc + l.image.icc_len), s.icc);

    JpegSpec gray;
    gray.components = 1;
    TestSupport::writeFile(dir / "g.jpg", makeJpeg(gray, pattern(64)));
    Loaded g;
    load(dir / "g.jpg", g);
    ASSERT_EQ(g.result, 0) << g.error;
    EXPECT_EQ(g.image.channels, 1);
    // Without an Exif marker the orientation is 1, the upright one.
    EXPECT_EQ(g.image.orientation, 1u);
    EXPECT_EQ(g.image.icc, nullptr);

    // From memory a gray JPEG comes back as three equal channels, without markers.
    Loaded m;
    char err[256] = {};
    const Bytes bytes = TestSupport::readFile(dir / "g.jpg");
    ASSERT_EQ(qbimg_decode_jpeg_rgb(bytes.data(), bytes.size(), &m.image, err, sizeof err), 0) << err;
    ASSERT_EQ(m.image.channels, 3);
    // Copied once before the loop, since pixels() builds a new vector at every call.
    const Bytes px = m.pixels();
    for (size_t p = 0; p < 64; ++p) {
        EXPECT_EQ(px[p * 3], g.pixels()[p]);
        EXPECT_EQ(px[p * 3 + 1], px[p * 3]);
        EXPECT_EQ(px[p * 3 + 2], px[p * 3]);
    }
}

TEST(JpegLoad, UpsamplingSwitchIsReadAtEveryCall) {
    TempDir dir;
    JpegSpec s;
    // The switch concerns how reduced chroma is brought back to full size, so without subsampling
    // both loads would be equal.
    s.width = s.height = 32, s.subsample = true;
    Bytes px(32 * 32 * 3);
    // Colour changes sharply from pixel to pixel; on smooth colour the two ways of upsampling
    // might agree.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i % 3 == 0) ? (i * 7) : (i % 3 == 1) ? 255 - i : (i * 13));
    TestSupport::writeFile(dir / "s.jpg", makeJpeg(s, px));
    Loaded fancy, plain;
    load(dir / "s.jpg", fancy);
    {
        // The inner block confines the variable to this one load. The picture loaded before it was
        // read without the switch.
        TestSupport::ScopedEnv off("QBIMG_JPEG_FANCY", "0");
        load(dir / "s.jpg", plain);
    }
    ASSERT_EQ(fancy.result, 0);
    ASSERT_EQ(plain.result, 0);
    EXPECT_NE(fancy.pixels(), plain.pixels());
}

TEST(PngLoad, ExpansionsAndGrayAlpha) {
    TempDir dir;
    PngSpec pal;
    pal.colorType = PNG_COLOR_TYPE_PALETTE;
    pal.palette = {{255, 0, 0}, {0, 255, 0}};
    // One entry for a palette of two: index 0 gets alpha 128, and index 1, which has none, counts
    // as opaque.
    pal.trns = {128};
    pal.width = 2, pal.height = 1;
    writePng(dir / "pal.png", pal, Bytes{0, 1});
    Loaded p;
    load(dir / "pal.png", p);
    ASSERT_EQ(p.result, 0) << p.error;
    EXPECT_EQ(p.image.channels, 4);
    EXPECT_EQ(p.pixels(), (Bytes{255, 0, 0, 128, 0, 255, 0, 255}));

    PngSpec ga;
    ga.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, ga.bits = 16, ga.width = 2, ga.height = 1;
    ga.icc = grayProfile(1.8);
    // PNG stores 16-bit samples with the high byte first. Each pixel is a gray value followed by
    // its alpha.
    writePng(dir / "ga.png", ga, Bytes{0x12, 0x34, 0xFF, 0xFF, 0xAB, 0xCD, 0x00, 0x00});
    Loaded g;
    load(dir / "ga.png", g);
    ASSERT_EQ(g.result, 0) << g.error;
    EXPECT_EQ(g.image.channels, 1);
    EXPECT_EQ(g.image.bits, 16u);
    // The bytes 0x12 0x34 have become the number 0x1234. Alpha is dropped without being multiplied
    // in: the second pixel was fully transparent and keeps 0xABCD.
    EXPECT_EQ(g.pixels16(), (std::vector<uint16_t>{0x1234, 0xABCD}));
    EXPECT_EQ(Bytes(g.image.icc, g.image.icc + g.image.icc_len), ga.icc);

    PngSpec small;
    small.colorType = PNG_COLOR_TYPE_GRAY, small.bits = 2, small.width = 4, small.height = 1;
    small.trns = {0, 3};
    // The four pixels are the levels 0, 1, 2 and 3, two bits each; widened to 8 bits they are
    // multiplied by 85.
    writePng(dir / "small.png", small, Bytes{0b00011011});
    Loaded s;
    load(dir / "small.png", s);
    ASSERT_EQ(s.result, 0) << s.error;
    EXPECT_EQ(s.image.channels, 1);  // transparency dropped with the alpha sample
    EXPECT_EQ(s.pixels(), (Bytes{0, 85, 170, 255}));
}

// Every way a file can be wrong ends in one line, with a zeroed record.
TEST(ImageLoad, BadInputFailsWithOneLine) {
    TempDir dir;
    TestSupport::writeText(dir / "text.tif", "not a picture at all");
    JpegSpec s;
    const Bytes jpeg = makeJpeg(s, pattern(8 * 8 * 3));
    TestSupport::writeFile(dir / "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3)));
    // A strip whose offset points 100 bytes before the end of the file: its data is cut short.
    TiffSpec t;
    t.width = 64, t.height = 64, t.rowsPerStrip = 64;
    writeTiff(dir / "whole.tif", t, pattern(64 * 64));
    Bytes tiff = TestSupport::readFile(dir / "whole.tif");
    // The header of this little-endian file keeps the offset of its directory in bytes 4 to 7.
    // There a two-byte count comes first, then entries of 12 bytes: tag, type, count and, from
    // byte 8, the value.
    const uint32_t ifd = uint32_t(tiff[4] | tiff[5] << 8 | tiff[6] << 16 | tiff[7] << 24);
    const uint16_t entries = uint16_t(tiff[ifd] | tiff[ifd + 1] << 8);
    for (uint32_t e = 0; e < entries; ++e) {
        uint8_t* entry = &tiff[ifd + 2 + 12 * e];
        // With one strip for the whole picture its offset fits in the entry itself, so it can be
        // overwritten right there.
        if ((entry[0] | entry[1] << 8) != TIFFTAG_STRIPOFFSETS) continue;
        // The strip needs 64 x 64 = 4,096 bytes and finds 100 before the file ends.
        const uint32_t near = uint32_t(tiff.size() - 100);
        entry[8] = uint8_t(near), entry[9] = uint8_t(near >> 8), entry[10] = uint8_t(near >> 16), entry[11] = uint8_t(near >> 24);
    }
    TestSupport::writeFile(dir / "cut.tif", tiff);
    PngSpec p;
    p.width = 64, p.height = 64;
    writePng(dir / "whole.png", p, pattern(64 * 64 * 3));
    const Bytes png = TestSupport::readFile(dir / "whole.png");
    TestSupport::writeFile(dir / "cut.png", Bytes(png.begin(), png.begin() + long(png.size() / 2)));
    // Headers asking for more pixels than any scan has, or for far more than the file can hold.
    for (auto [name, side] : {std::pair{"huge.tif", 50000u}, std::pair{"bomb.tif", 20000u}}) {
        // Written with libtiff directly because the file must not hold the pixels its header
        // promises.
        TIFF* tif = TIFFOpen((dir / name).c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
        // Twelve raw bytes stand in for the whole strip. 50,000 x 50,000 fails on the number of
        // pixels; 20,000 x 20,000 passes that test and fails on the size of the file.
        uint8_t strip[12] = {};
        TIFFWriteRawStrip(tif, 0, strip, sizeof strip);
        TIFFClose(tif);
    }

    struct Case {
        std::string file, message;
    } cases[] = {
        {"missing.tif", "file could not be opened"},
        {std::string(5000, 'n') + ".tif", "file could not be opened"},  // longer than any path
        {"text.tif", "not a TIFF, JPEG or PNG"},
        {"cut.jpg", "JPEG data truncated"},
        {"cut.tif", "TIFF read failed"},
        {"cut.png", "PNG decode failed"},
        {"huge.tif", "picture too large (50000x50000)"},
        {"bomb.tif", "file too small for its picture (20000x20000 from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded l;
        load(dir / c.file, l);
        EXPECT_EQ(l.result, 1);
        // Compares just the beginning, because some messages go on with a reason or with the size
        // of the file.
        EXPECT_EQ(l.error.substr(0, c.message.size()), c.message);
        EXPECT_EQ(l.error.find('\n'), std::string::npos);
        EXPECT_EQ(l.image.pixels, nullptr);
        EXPECT_EQ(l.image.width, 0);
    }

    // The message is cut to the buffer, and a missing buffer is fine.
    qbimg_image image{};
    // Filled without a terminator, so the one found after "not " must come from the call.
    char tiny[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(qbimg_load((dir / "text.tif").c_str(), &image, tiny, sizeof tiny), 1);
    EXPECT_STREQ(tiny, "not ");
    EXPECT_EQ(qbimg_load((dir / "text.tif").c_str(), &image, nullptr, 0), 1);
    qbimg_free(&image);
    // The first call clears the record, which makes a second one harmless; a null record is
    // accepted too.
    qbimg_free(&image);
    qbimg_free(nullptr);
    EXPECT_EQ(image.pixels, nullptr);
}

TEST(ImageLoad, MemoryInput) {
    // Two bytes are too few to tell a JPEG, three are enough. A PNG signature is turned down here
    // although the same format loads from a path. The TIFF header points to a directory at offset
    // 8, which is just where the data ends.
    struct Case {
        Bytes bytes;
        std::string message;
    } cases[] = {
        {{0xFF, 0xD8}, "not a TIFF or JPEG"},
        {{0xFF, 0xD8, 0xFF}, "JPEG data truncated"},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}, "not a TIFF or JPEG"},
        {{'I', 'I', 42, 0, 8, 0, 0, 0}, "TIFF could not be opened"},
    };
    for (const auto& c : cases) {
        Loaded l;
        loadMem(c.bytes, l);
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.error, c.message);
    }
    TempDir dir;
    TiffSpec s;
    s.samples = 3, s.photometric = PHOTOMETRIC_RGB, s.compression = COMPRESSION_LZW;
    const Bytes samples = pattern(4 * 3 * 3);
    writeTiff(dir / "m.tif", s, samples);
    Loaded l;
    loadMem(TestSupport::readFile(dir / "m.tif"), l);
    ASSERT_EQ(l.result, 0) << l.error;
    EXPECT_EQ(l.pixels(), samples);
}

// A large strip TIFF is decoded in bands of strips on several threads: the same samples as on
// one thread, from a file and from memory, with the predictor undone; a broken strip fails the
// load alike on one thread and on many.
TEST(TiffLoad, BandsOfStripsDecodeAsOneThreadDoes) {
    TempDir dir;
    TiffSpec s;
    // At one row a strip this gives 1,100 strips, plenty to share out among threads.
    s.width = 1400, s.height = 1100;  // 9.2 MB of samples, one row a strip
    s.bits = 16, s.samples = 3, s.photometric = PHOTOMETRIC_RGB, s.compression = COMPRESSION_LZW;
    s.rowsPerStrip = 1;
    s.extraTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL)); };
    const Bytes samples = pattern(size_t(s.width) * s.height * 3 * 2, 7);
    writeTiff(dir / "big.tif", s, samples);
    const Bytes file = TestSupport::readFile(dir / "big.tif");
    // Codes past the decoder's table in a strip of a late band.
    Bytes broken = file;
    TIFF* tif = TIFFOpen((dir / "big.tif").c_str(), "r");
    ASSERT_TRUE(tif);
    // Strip 900 is row 900 of 1,100, so the damage lies well behind the start. The file is opened
    // just to ask where that strip is.
    const uint64_t offset = TIFFGetStrileOffset(tif, 900);
    TIFFClose(tif);
    // Overwrites 196 bytes and leaves the first four of the strip alone, so its decoding starts on
    // good data.
    std::fill(broken.begin() + long(offset) + 4, broken.begin() + long(offset) + 200, uint8_t(0xFF));
    TestSupport::writeFile(dir / "broken.tif", broken);

    for (size_t threads : {size_t(1), size_t(8)}) {
        SCOPED_TRACE(threads);
        // Holds for one round of the loop: first a single thread, then up to eight.
        Dispatch::ParallelismLimit limit(threads);
        Loaded fromFile, fromMemory, brokenFile;
        load(dir / "big.tif", fromFile);
        loadMem(file, fromMemory);
        ASSERT_EQ(fromFile.result, 0) << fromFile.error;
        ASSERT_EQ(fromMemory.result, 0) << fromMemory.error;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of samples.
        EXPECT_TRUE(fromFile.pixels() == samples);
        EXPECT_TRUE(fromMemory.pixels() == samples);
        load(dir / "broken.tif", brokenFile);
        EXPECT_EQ(brokenFile.result, 1);
        // The message must be the same for both limits; which thread met the broken strip may not
        // show.
        EXPECT_EQ(brokenFile.error, "TIFF read failed");
    }
}

// The reduced picture a large read offers on its way: every s-th row, runs of s columns averaged
// (4,100 wide: s = 3, the last run shorter), in the picture's own samples. A TIFF of small strips
// offers it whole once, before its other strips; taller strips once, whole, when decoded; a
// single LZW strip, decoded in order, the rows it has at an eighth, a quarter and half of them,
// then whole; so does a JPEG. Each offer is the reduction of the finished picture's rows so far,
// and the finished picture is still every sample. No sink: no offer, the same picture.
TEST(ImageLoad, LargeReadsOfferAReducedPictureOnTheWay) {
    // The fields w and h are the size of the reduced picture, width and height that of the full
    // one, and rows tells how many full rows the offer covers so far.
    struct Offer {
        uint32_t w = 0, h = 0, bits = 0, rows = 0;
        int channels = 0;
        int32_t width = 0;
        uint32_t height = 0;
        std::vector<uint16_t> samples;
    };
    using Seen = std::vector<Offer>;
    // A lambda without captures converts to a plain function pointer, so the list of offers
    // travels through the context argument.
    const qbimg_preview_fn keep = [](void* context, const qbimg_image* p, int32_t width, uint32_t height,
                                     uint32_t rows) {
        Offer o;
        o.width = width, o.height = height, o.rows = rows, o.w = uint32_t(p->width), o.h = p->height;
        o.bits = p->bits, o.channels = p->channels;
        // The samples are copied out during the callback, so the checks later do not rely on how
        // long the offered buffer lives. Those of 8 bits are widened, which lets one comparison
        // serve both depths.
        const size_t n = size_t(p->width) * p->height * p->channels;
        if (p->bits == 16) o.samples.assign(reinterpret_cast<const uint16_t*>(p->pixels), reinterpret_cast<const uint16_t*>(p->pixels) + n);
        else o.samples.assign(p->pixels, p->pixels + n);
        static_cast<Seen*>(context)->push_back(std::move(o));
    };
    // Samples of the reduced rows an offer holds that are not the means of the picture's.
    const auto wrongIn = [](const Offer& o, const Loaded& l, uint32_t step) {
        const int c = l.image.channels;
        const auto sample = [&](size_t k) -> uint32_t {
            return l.image.bits == 16 ? reinterpret_cast<const uint16_t*>(l.image.pixels)[k] : l.image.pixels[k];
        };
        size_t wrong = 0;
        for (uint32_t j = 0; j < o.h; ++j)
            for (uint32_t i = 0; i < o.w; ++i)
                for (int k = 0; k < c; ++k) {
                    // 4,100 columns are 1,366 runs of three and one of two: the last run starts at
                    // 4,098 and is stopped at 4,100 to stay within the row.
                    const uint32_t x0 = i * step, x1 = std::min<uint32_t>(x0 + step, uint32_t(l.image.width));
                    uint64_t sum = 0;
                    for (uint32_t x = x0; x < x1; ++x) sum += sample((size_t(j) * step * l.image.width + x) * c + k);
                    // Adding half the run length rounds the mean to the nearest: 10, 11 and 13
                    // give (34 + 1) / 3 = 11, and a last run of 10 and 11 gives (21 + 1) / 2 = 11.
                    wrong += o.samples[(size_t(j) * o.w + i) * c + k] != uint32_t((sum + (x1 - x0) / 2) / (x1 - x0));
                }
        return wrong;
    };
    TempDir dir;
    TiffSpec s;
    s.width = 4100, s.height = 2048;  // 50 MB of samples
    s.bits = 16, s.samples = 3, s.photometric = PHOTOMETRIC_RGB;
    const Bytes bytes = pattern(size_t(s.width) * s.height * 3 * 2, 3);
    s.rowsPerStrip = 1;
    writeTiff(dir / "small-strips.tif", s, bytes);
    s.rowsPerStrip = 16;
    writeTiff(dir / "tall-strips.tif", s, bytes);
    // One strip for the whole height, together with LZW, leaves no place to start but the
    // beginning.
    s.rowsPerStrip = s.height;
    s.compression = COMPRESSION_LZW;
    s.extraTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL)); };
    writeTiff(dir / "one-strip.tif", s, bytes);
    std::vector<uint16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    // A JPEG of the same size in 8 bits (4100 x 4100 x 3, 50 MB).
    const Bytes rgb = pattern(size_t(4100) * 4100 * 3, 5);
    char err[256] = {};
    ASSERT_EQ(qbimg_write_jpeg((dir / "large.jpg").c_str(), 4100, 4100, 3, rgb.data(), nullptr, 0, err, sizeof err), 0)
        << err;
    // JPEG loses detail, so the reference is an ordinary load of the same file and not the samples
    // handed to the writer.
    Loaded plainJpeg;
    load(dir / "large.jpg", plainJpeg);
    ASSERT_EQ(plainJpeg.result, 0) << plainJpeg.error;

    struct Case {
        const char* file;
        std::vector<uint32_t> rows;  // of each offer; 0: at an eighth, a quarter or half, where the
                                     // decoder's batches of rows fall
    };
    const std::vector<Case> cases = {
        {"small-strips.tif", {2048}},
        {"tall-strips.tif", {2048}},
        {"one-strip.tif", {258, 513, 1026, 2048}},  // 86, 171, 342 and all 683 reduced rows
        {"large.jpg", {0, 0, 0, 4100}},             // of 1,367
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Seen seen;
        Loaded loaded;
        loaded.result = qbimg_load_previewed((dir / c.file).c_str(), &loaded.image, keep, &seen, err, sizeof err);
        ASSERT_EQ(loaded.result, 0) << err;
        const bool jpeg = std::string(c.file) == "large.jpg";
        if (jpeg) EXPECT_TRUE(loaded.pixels() == plainJpeg.pixels());
        else EXPECT_TRUE(loaded.pixels16() == samples);
        // Must hold before c.rows[k] is read, since an extra offer would run past the
        // expectations.
        ASSERT_EQ(seen.size(), c.rows.size());
        for (size_t k = 0; k < seen.size(); ++k) {
            SCOPED_TRACE(k);
            const Offer& o = seen[k];
            if (c.rows[k] > 0) {
                EXPECT_EQ(o.rows, c.rows[k]);
            } else {
                // The exact row is left open, but the share is not: the first offer needs h x 8 >=
                // 1,367, that is 171 reduced rows, the next h x 4 and the third h x 2.
                EXPECT_GE(uint64_t(o.h) << (3 - k), 1367u);
            }
            // Offers have to grow, or a viewer would be shown the same rows again or fewer of
            // them.
            if (k > 0) {
                EXPECT_GT(o.rows, seen[k - 1].rows);
            }
            EXPECT_EQ(o.width, 4100);
            EXPECT_EQ(o.height, jpeg ? 4100u : 2048u);
            EXPECT_EQ(o.w, 1367u);
            // Rounded up, because the row that starts an unfinished group of three is already
            // taken: 2,048 rows give 683, and 258 give 86.
            EXPECT_EQ(o.h, (o.rows + 2) / 3);
            EXPECT_EQ(o.bits, jpeg ? 8u : 16u);
            EXPECT_EQ(o.channels, 3);
            EXPECT_EQ(wrongIn(o, loaded, 3), 0u);
        }
        Loaded plain;
        plain.result = qbimg_load_previewed((dir / c.file).c_str(), &plain.image, nullptr, nullptr, err, sizeof err);
        ASSERT_EQ(plain.result, 0) << err;
        EXPECT_TRUE(plain.pixels() == loaded.pixels());
    }
}

// Inputs the fuzzers keep (seeds, and what they found: tests/fixtures/fuzz) load or fail cleanly,
// from memory and from a file.
TEST(ImageLoad, FuzzCorpusLoadsOrFailsCleanly) {
    int files = 0;
    for (const char* folder : {"tools/fuzz/corpus/qbimg_load_mem", "tools/fuzz/corpus/scan_file", "tests/fixtures/fuzz"}) {
        const auto root = std::filesystem::path(QUENBY_SOURCE_DIR) / folder;
        // A folder that is not there is passed over; the count at the end still demands more than
        // ten files in all.
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            SCOPED_TRACE(entry.path().string());
            Loaded fromMemory, fromFile;
            loadMem(TestSupport::readFile(entry.path()), fromMemory);
            load(entry.path(), fromFile);
            for (const Loaded* l : {&fromMemory, &fromFile})
                if (l->result != 0) {
                    // Either result is accepted for a given file, but a failure has to explain
                    // itself.
                    EXPECT_FALSE(l->error.empty());
                }
            ++files;
        }
    }
    EXPECT_GT(files, 10);
    // Some of them once made a library allocate gigabytes before failing.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in kilobytes, so the limit is 1 GiB. It is the peak of the whole
    // process and thus includes the large pictures of any tests run before this one.
    EXPECT_LT(usage.ru_maxrss, 1 << 20) << "peak resident kilobytes";
}

namespace {

// A 4 x 2 gray TIFF of two one-row strips at the given offsets (138 and 142 are where they are).
Bytes twoStripTiff(uint32_t first, uint32_t second) {
    // Little-endian header with the directory at offset 8. The directory takes 2 + 9 x 12 + 4 =
    // 114 bytes and ends at 122; the two strip offsets follow there, the two lengths at 130 and
    // the pixels at 138. Adding an entry would move all of these.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag), put16(type), put32(count), put32(value);
    };
    // The count of entries has to match the calls below, which stay in ascending order of tag as
    // TIFF requires.
    put16(9);
    entry(256, 3, 1, 4);
    entry(257, 3, 1, 2);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    // Two values of four bytes do not fit in the entry, so it holds the place where they are
    // stored, as does the one for the lengths. The other entries carry their value themselves.
    entry(273, 4, 2, 122);
    entry(277, 3, 1, 1);
    entry(278, 3, 1, 1);
    entry(279, 4, 2, 130);
    put32(0);
    put32(first), put32(second);
    put32(4), put32(4);
    for (uint8_t v : {10, 20, 30, 40, 50, 60, 70, 80}) b.push_back(v);
    return b;
}

}  // namespace

// Offset 0 is the header: a strip said to start there is damage, not pixels.
TEST(TiffLoad, AStripAtOffsetZeroIsRefusedAsDamage) {
    TempDir dir;
    // An empty error marks the intact file, which shows that the refusals come from the zero
    // offset and not from the handmade layout.
    struct Case {
        uint32_t first, second;
        std::string error;
    } cases[] = {
        {138, 142, ""},
        {0, 142, "TIFF damaged: strip 0 starts at offset 0"},
        {138, 0, "TIFF damaged: strip 1 starts at offset 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const Bytes file = twoStripTiff(c.first, c.second);
        TestSupport::writeFile(dir / "strips.tif", file);
        Loaded fromFile, fromMemory;
        load(dir / "strips.tif", fromFile);
        loadMem(file, fromMemory);
        // Both ways of loading must agree, down to the number of the strip in the message.
        for (const Loaded* l : {&fromFile, &fromMemory}) {
            EXPECT_EQ(l->result, c.error.empty() ? 0 : 1);
            EXPECT_EQ(l->error, c.error);
            if (c.error.empty()) {
                EXPECT_EQ(l->pixels(), (Bytes{10, 20, 30, 40, 50, 60, 70, 80}));
            }
        }
    }
}

// A path that is no image file says what it is, or the system's reason, and never waits: a named
// pipe opened for reading would wait for a writer for ever.
TEST(ImageLoad, PathsThatAreNoImageFileSayWhatTheyAreWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.tif").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "Roll 12");
    TestSupport::writeText(dir / "text.tif", "text");
    TestSupport::writeFile(dir / "locked.tif", twoStripTiff(138, 142));
    // Lets an unprivileged user into the folder, so that the refusal comes from the locked file
    // and not from the folder above it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(dir / "locked.tif", std::filesystem::perms::none);
    struct Case {
        std::filesystem::path path;
        std::string error;
        // Root may read a file whatever its permission bits say, so this case needs a process
        // without privileges.
        bool unprivileged = false;
    } cases[] = {
        {dir / "pipe.tif", "file could not be opened: it is a named pipe"},
        {dir / "Roll 12", "file could not be opened: it is a folder"},
        {"/dev/zero", "file could not be opened: it is a device"},
        {dir / "missing.tif", "file could not be opened: No such file or directory"},
        {dir / "text.tif" / "x.tif", "file could not be opened: Not a directory"},
        {dir / "locked.tif", "file could not be opened: Permission denied", true},
        {dir / "text.tif", "not a TIFF, JPEG or PNG"},
    };
    for (const auto& c : cases) {
        // Runs in a child with a limit of 10, so a load that hangs on the pipe fails its case
        // instead of stopping the run. Privileges given up in the child also stay intact in the
        // parent.
        const std::string error = TestSupport::inChild(
            [&] {
                if (c.unprivileged)
                    if (auto why = TestSupport::dropPrivileges()) return "child: " + *why;
                Loaded l;
                load(c.path, l);
                // Neither "loaded" nor the "child: " prefix occurs among the expected texts, so an
                // unexpected success or a failed drop of privileges shows up in the comparison.
                return l.result == 1 ? l.error : "loaded";
            },
            10);
        EXPECT_EQ(error, c.error) << c.path;
    }
}
