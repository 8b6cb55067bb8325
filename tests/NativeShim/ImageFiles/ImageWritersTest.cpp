/*
 * Writes small synthetic pictures with the qbimg TIFF, PNG and JPEG writers and checks what lands
 * on disk. The pixels come from ramp, a writer reports through its return code and an err buffer,
 * and qbimg_load reads the file back into a Record that frees it. Where a round trip alone would
 * not show a detail, the file is also opened directly with libtiff or libjpeg to look at tags,
 * quantisation tables, markers and raw strips.
 */
#include <gtest/gtest.h>

#include <jpeglib.h>

#include "NativeShim/ImageFiles.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

using namespace ImageFixtures;
using TestSupport::TempDir;

namespace {

// A repeatable pattern whose neighbouring bytes differ by 29 or 30, so swapped channels or shifted
// rows show up in a comparison. The sum wraps modulo 256: i = 8 gives 232 + 1 = 233, i = 9 gives
// 261 + 1 = 262, stored as 6.
Bytes ramp(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 29 + (i >> 3));
    return b;
}

// Ties the loaded image to a scope: a failed ASSERT returns from the test at once, and the
// destructor still hands the buffers to qbimg_free.
struct Record {
    qbimg_image image{};
    ~Record() { qbimg_free(&image); }
};

// Reads a 16-bit tag straight through libtiff. TIFFGetField returns 0 for a tag the file does not
// hold, and the fallback then stands in, so a caller can pass the tag's default and treat absent
// and default alike.
uint16_t tag16(const std::filesystem::path& path, ttag_t tag, uint16_t fallback = 0) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    uint16_t v = fallback;
    if (!TIFFGetField(t, tag, &v)) v = fallback;
    TIFFClose(t);
    return v;
}

}  // namespace

// Every bit depth and channel count the writers take reads back sample for sample, with its
// profile byte for byte; the TIFF tags follow the compression choice.
TEST(ImageWriters, LosslessRoundTrips) {
    TempDir dir;
    const Bytes icc = wideRgbProfile();
    const Bytes gray = grayProfile(2.2);
    struct Case {
        const char* name;
        int bits, channels, lzw;
        bool png;
    } cases[] = {
        {"t8g.tif", 8, 1, 1, false},  {"t8c.tif", 8, 3, 1, false},  {"t16g.tif", 16, 1, 1, false},
        {"t16c.tif", 16, 3, 0, false}, {"t8n.tif", 8, 3, 0, false}, {"p8g.png", 8, 1, 0, true},
        {"p8c.png", 8, 3, 0, true},    {"p16g.png", 16, 1, 0, true}, {"p16c.png", 16, 3, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 19, h = 7;
        // Counted in bytes, not samples: the 16-bit colour case needs 19 x 7 x 3 x 2 = 798. The
        // odd width makes an 8-bit colour row 57 bytes, so row padding that slipped into the
        // result would break the comparison below.
        const Bytes pixels = ramp(size_t(w) * h * c.channels * (c.bits / 8));
        const Bytes& profile = c.channels == 1 ? gray : icc;
        const auto path = dir / c.name;
        char err[256] = {};
        const int result = c.png ? qbimg_write_png(path.c_str(), w, h, c.bits, c.channels, pixels.data(), profile.data(),
                                                   uint32_t(profile.size()), err, sizeof err)
                                 : qbimg_write_tiff2(path.c_str(), w, h, c.bits, c.channels, pixels.data(), profile.data(),
                                                     uint32_t(profile.size()), c.lzw, err, sizeof err);
        ASSERT_EQ(result, 0) << err;
        Record r;
        ASSERT_EQ(qbimg_load(path.c_str(), &r.image, err, sizeof err), 0) << err;
        // The sample format must come back as written; a 16-bit picture quietly reduced to 8 bits
        // would stop here.
        EXPECT_EQ(r.image.bits, uint32_t(c.bits));
        EXPECT_EQ(r.image.channels, c.channels);
        EXPECT_EQ(Bytes(r.image.pixels, r.image.pixels + pixels.size()), pixels);
        EXPECT_EQ(Bytes(r.image.icc, r.image.icc + r.image.icc_len), profile);
        if (!c.png) {
            EXPECT_EQ(tag16(path, TIFFTAG_COMPRESSION), c.lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
            // Horizontal differencing is expected for 8-bit LZW alone. Elsewhere the tag may be
            // absent, and the fallback 1 equals PREDICTOR_NONE, so t16g.tif passes with or without
            // an explicit tag.
            EXPECT_EQ(tag16(path, TIFFTAG_PREDICTOR, 1), c.lzw && c.bits == 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
            EXPECT_EQ(tag16(path, TIFFTAG_PHOTOMETRIC), c.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
            EXPECT_EQ(qbimg_tiff_compression(path.c_str()), c.lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
        }
    }
}

TEST(ImageWriters, JpegIsFullQualityWithoutSubsamplingAndKeepsLargeProfiles) {
    TempDir dir;
    const int w = 16, h = 16;
    const Bytes pixels = ramp(size_t(w) * h * 3);
    Bytes big = wideRgbProfile();
    big.resize(100 * 1024, 0x5A);  // a 100 KB profile spans two APP2 chunks
    char err[256] = {};
    const auto path = dir / "q.jpg";
    ASSERT_EQ(qbimg_write_jpeg(path.c_str(), w, h, 3, pixels.data(), big.data(), uint32_t(big.size()), err, sizeof err), 0) << err;

    const Bytes file = TestSupport::readFile(path);
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    // Has to precede jpeg_read_header, because libjpeg discards APP2 markers it was not told to
    // save and the chunk count below would be 0. The 0xFFFF limit keeps a marker of any legal
    // length whole.
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    // Sampling factors of 1 in both directions for all components mean the chroma planes are
    // stored at full resolution.
    for (int c = 0; c < d.num_components; ++c) {
        EXPECT_EQ(d.comp_info[c].h_samp_factor, 1);
        EXPECT_EQ(d.comp_info[c].v_samp_factor, 1);
    }
    // Tables 0 and 1 serve luma and chroma. A divisor of 1 in all 64 places is the finest
    // quantisation a JPEG can state, so only rounding is lost.
    for (int q = 0; q < 2; ++q)
        for (int k = 0; k < DCTSIZE2; ++k) EXPECT_EQ(d.quant_tbl_ptrs[q]->quantval[k], 1);
    int chunks = 0;
    // The comparison yields 0 or 1, so the sum counts the APP2 markers. One marker holds at most
    // 65519 profile bytes after its 14-byte ICC header, and 102400 bytes therefore need two.
    for (auto m = d.marker_list; m; m = m->next) chunks += m->marker == JPEG_APP0 + 2;
    EXPECT_EQ(chunks, 2);
    jpeg_destroy_decompress(&d);

    Record r;
    ASSERT_EQ(qbimg_load(path.c_str(), &r.image, err, sizeof err), 0) << err;
    EXPECT_EQ(Bytes(r.image.icc, r.image.icc + r.image.icc_len), big);
    // JPEG rounds in the colour conversion and in the transform even at full quality, hence a
    // tolerance of 3 levels instead of equality.
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(int(r.image.pixels[i]), int(pixels[i]), 3);

    // No profile pointer, or a zero length: no profile.
    ASSERT_EQ(qbimg_write_jpeg(path.c_str(), w, h, 3, pixels.data(), big.data(), 0, err, sizeof err), 0);
    // A second Record, since r still owns the buffers of the first load.
    Record none;
    ASSERT_EQ(qbimg_load(path.c_str(), &none.image, err, sizeof err), 0);
    EXPECT_EQ(none.image.icc, nullptr);
    EXPECT_EQ(qbimg_tiff_compression(path.c_str()), 0);
}

TEST(ImageWriters, FailuresAndFileMoves) {
    TempDir dir;
    const Bytes pixels = ramp(12);
    char err[256] = {};
    const auto nowhere = dir / "missing" / "x.tif";
    // The parent directory is never created, so opening the file fails in all three writers, and
    // the system's reason must appear after the format's own prefix.
    EXPECT_EQ(qbimg_write_tiff(nowhere.c_str(), 2, 2, 8, 3, pixels.data(), nullptr, 0, err, sizeof err), 1);
    EXPECT_STREQ(err, "TIFF could not be created: No such file or directory");
    EXPECT_EQ(qbimg_write_jpeg(nowhere.c_str(), 2, 2, 3, pixels.data(), nullptr, 0, err, sizeof err), 1);
    EXPECT_STREQ(err, "JPEG could not be created: No such file or directory");
    EXPECT_EQ(qbimg_write_png(nowhere.c_str(), 2, 2, 8, 3, pixels.data(), nullptr, 0, err, sizeof err), 1);
    EXPECT_STREQ(err, "PNG could not be created: No such file or directory");
    // The directory exists here, so it is the depth of 12 bits that gets refused, with a message
    // that names no format.
    EXPECT_EQ(qbimg_write_png((dir / "a.png").c_str(), 2, 2, 12, 3, pixels.data(), nullptr, 0, err, sizeof err), 1);
    EXPECT_STREQ(err, "picture arguments out of range");
    // A profile libpng refuses is reported, not left out.
    const Bytes junk(200, 7);
    EXPECT_EQ(qbimg_write_png((dir / "a.png").c_str(), 2, 2, 8, 3, pixels.data(), junk.data(), 200, err, sizeof err), 1);
    EXPECT_STREQ(err, "PNG encode failed: the ICC profile was refused");

    TestSupport::writeText(dir / "from", "new");
    TestSupport::writeText(dir / "to", "old");
    EXPECT_EQ(qbimg_replace_file((dir / "from").c_str(), (dir / "to").c_str()), 0);
    EXPECT_EQ(TestSupport::readText(dir / "to"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "from"));
    // The first move consumed the source, so repeating it must fail. The target survives that
    // failure, as the next call still finds it.
    EXPECT_EQ(qbimg_replace_file((dir / "from").c_str(), (dir / "to").c_str()), 1);
    EXPECT_EQ(qbimg_set_hidden((dir / "to").c_str(), 1), 0);
    EXPECT_EQ(qbimg_set_hidden((dir / "from").c_str(), 1), 1);
}

// LZW strips are encoded side by side, yet the file holds the very strips libtiff writes one
// row after another.
TEST(ImageWriters, ParallelLzwStripsAreLibtiffsOwn) {
    TempDir dir;
    for (int bits : {8, 16}) {
        const uint32_t w = 301, h = 997;
        Bytes pixels = ramp(size_t(w) * h * 3 * size_t(bits / 8));
        // Multiplication binds before the shift, so the byte is bits 24 to 31 of the product: i =
        // 7 gives 18581050327 >> 24 = 1107, stored as 83. The scattered bytes break up the regular
        // ramp that LZW would otherwise pack very easily.
        for (size_t i = 0; i < pixels.size(); i += 7) pixels[i] = uint8_t(i * 2654435761u >> 24);  // some grain
        const auto ours = dir / ("ours" + std::to_string(bits) + ".tif");
        char err[256] = {};
        ASSERT_EQ(qbimg_write_tiff2(ours.c_str(), int(w), int(h), bits, 3, pixels.data(), nullptr, 0, 1, err, 256), 0) << err;

        TIFF* t = TIFFOpen(ours.c_str(), "r");
        ASSERT_TRUE(t);
        uint32_t rows = 0;
        // The reference file takes its strip height from the tested one. LZW starts afresh in each
        // strip, so other boundaries would give other bytes even from the same encoder.
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
        TiffSpec spec;
        spec.width = w, spec.height = h, spec.bits = uint16_t(bits), spec.samples = 3, spec.photometric = PHOTOMETRIC_RGB;
        spec.compression = COMPRESSION_LZW, spec.rowsPerStrip = rows;
        if (bits == 8) spec.extraTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); };
        const auto theirs = dir / ("theirs" + std::to_string(bits) + ".tif");
        writeTiff(theirs, spec, pixels);
        TIFF* u = TIFFOpen(theirs.c_str(), "r");
        ASSERT_TRUE(u);
        ASSERT_EQ(TIFFNumberOfStrips(t), TIFFNumberOfStrips(u));
        // With a handful of strips at least, there is real work to encode side by side and an
        // order to get wrong.
        ASSERT_GT(TIFFNumberOfStrips(t), 4u);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            const uint64_t n = TIFFGetStrileByteCount(t, s);
            // Equal lengths are settled first because both buffers below are sized from the tested
            // file's count.
            ASSERT_EQ(n, TIFFGetStrileByteCount(u, s)) << bits << " strip " << s;
            Bytes a(n), b(n);
            // Raw reads skip decoding, so the compressed bytes themselves are compared and not
            // merely the pixels they stand for.
            TIFFReadRawStrip(t, s, a.data(), tmsize_t(n));
            TIFFReadRawStrip(u, s, b.data(), tmsize_t(n));
            ASSERT_EQ(a, b) << bits << " strip " << s;
        }
        TIFFClose(t);
        TIFFClose(u);
        Record back;
        ASSERT_EQ(qbimg_load(ours.c_str(), &back.image, err, 256), 0) << err;
        EXPECT_EQ(Bytes(static_cast<const uint8_t*>(back.image.pixels), static_cast<const uint8_t*>(back.image.pixels) + pixels.size()),
                  pixels);
    }
}
