/*
 * Checks how DNGFile reads a raw image: layout() derives the tile or strip geometry, samples()
 * decodes the tiles into one array, and calibration() takes a layout and works out the used area,
 * the CFA pattern and the levels. Each test builds a small DNG with DNGBuilder, often replacing or
 * dropping single tags of the raw directory, then compares the result or the exact refusal text.
 * Two settings are global and must be put back by the test that changes them: the JPEG XL decoder
 * hook and the megapixel limit.
 */
#include <gtest/gtest.h>

#include "Platform/Base/PictureLimit.h"

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "support/DNGBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::refusal;
using DNGBuilder::Writer;

// Installs a JPEG XL "decoder" for the life of the value; tests hand it pictures by tile bytes.
struct ScopedJXL {
    explicit ScopedJXL(DNGFile::JXLDecoder d) { DNGFile::decodeJXL = std::move(d); }
    // Clears the hook and does not bring back an earlier one. When a nested ScopedJXL ends, no
    // decoder is installed, even if the outer value is still alive.
    ~ScopedJXL() { DNGFile::decodeJXL = nullptr; }
};

// Makes an image whose values fit the given bit depth. Tests then put entries into raw or ifd0 to
// replace what the builder would write, so the tags may contradict the image on purpose.
DNGBuilder::Spec spec(int64_t width, int64_t height, int64_t samples, int64_t bits = 16) {
    DNGBuilder::Spec s;
    s.width = width, s.height = height, s.samples = samples, s.bits = bits;
    s.image = DNGBuilder::gradient(width, height, samples, bits);
    return s;
}

TEST(RawLayout, DecodesEveryStorageForm) {
    // The field tile is the side of a square tile when tiled is set, and the number of rows per
    // strip otherwise.
    struct Case {
        const char* name;
        bool little, tiled;
        int64_t samples, bits, compression, tile;
        int predictor;
        bool halfWidth;
    };
    const Case cases[] = {
        {"strips 16-bit little", true, false, 1, 16, 1, 4, 0, false},
        {"strips 16-bit big", false, false, 3, 16, 1, 3, 0, false},
        {"strips 8-bit", true, false, 1, 8, 1, 5, 0, false},
        {"tiles uncompressed big", false, true, 1, 16, 1, 16, 0, false},
        {"lossless strips", true, false, 1, 14, 7, 4, 1, false},
        {"lossless tiles predictor 6", false, true, 1, 16, 7, 16, 6, false},
        {"lossless tiles 3 samples predictor 4", true, true, 3, 16, 7, 16, 4, false},
        {"lossless tiles half-width frames", true, true, 1, 12, 7, 16, 7, true},
        {"lossless 3 samples predictor 2 big", false, false, 3, 16, 7, 7, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither 37 nor 23 is a multiple of the tile sizes used, so each case has partly filled
        // tiles or a short last strip at the edges.
        DNGBuilder::Spec s = spec(37, 23, c.samples, c.bits);
        s.little = c.little, s.tiled = c.tiled, s.compression = c.compression;
        if (c.tiled)
            s.tileW = s.tileH = c.tile;
        else
            s.rowsPerStrip = c.tile;
        s.jpeg.predictor = c.predictor, s.jpeg.precision = c.bits;
        s.halfWidthFrames = c.halfWidth;
        const DNGFile file(DNGBuilder::build(s));
        const auto read = file.samples();
        EXPECT_EQ(read.samples, s.image);
        EXPECT_EQ(read.layout.across, c.tiled ? 3 : 1);
        // The strip count rounds up: 23 rows at 4 per strip give (23 + 3) / 4 = 6 strips, the last
        // with 3 rows. In tiles of 16 the image is 3 across and 2 down.
        EXPECT_EQ(read.layout.down, c.tiled ? 2 : (23 + c.tile - 1) / c.tile);
        ASSERT_EQ(read.frames.size(), size_t(read.layout.across * read.layout.down));
        // There is one frame slot per tile in every form, but only lossless JPEG fills it;
        // uncompressed tiles leave it empty.
        EXPECT_EQ(read.frames[0].has_value(), c.compression == 7);
        if (c.halfWidth) {
            // A half-width frame stores a one-sample line as two components, so a 16-pixel line is
            // 8 columns of 2.
            EXPECT_EQ(read.frames[0]->components, 2);
        }
    }
}

TEST(RawLayout, TilesDecodeAlikeOnOneThreadAndManyAndTheFirstFailureIsReported) {
    DNGBuilder::Spec s = spec(100, 70, 1);
    // 100 x 70 pixels in tiles of 16 give 7 x 5 = 35 tiles, enough to share among threads.
    s.compression = 7, s.tiled = true, s.tileW = s.tileH = 16;
    s.image = DNGBuilder::noise(100, 70, 1, 16);
    const Bytes bytes = DNGBuilder::build(s);
    std::vector<uint16_t> one;
    {
        // The limit holds only inside this block, so the next read is free to use several threads.
        Dispatch::ParallelismLimit limit(1);
        one = DNGFile(bytes).samples().samples;
    }
    EXPECT_EQ(DNGFile(bytes).samples().samples, one);
    EXPECT_EQ(one, s.image);

    // Tiles 9 and 30 both run past the end: the one reported is 9, whatever finished first.
    Bytes broken = bytes;
    const DNGFile file(bytes);
    const auto& counts = file.layout().counts;
    // Counts are 4-byte little-endian values, so byte 3 of an entry is its highest. Setting it to
    // 0x7F makes the tile claim about two billion bytes.
    for (int64_t tile : {30, 9}) broken[size_t(counts.value + 4 * tile + 3)] = 0x7F;
    // Thread timing differs from run to run, so one pass could report tile 9 by luck; the repeats
    // make a dependence on finishing order likely to show.
    for (int run = 0; run < 20; ++run)
        ASSERT_EQ(refusal([&] { DNGFile(broken).samples(); }), "unsupported DNG: tile 9 lies past the end of the file");
}

TEST(RawLayout, TilesAndStripsGeometry) {
    // 6000 x 4000 in 256-pixel tiles: 24 across, 16 down (padding keeps the size within what the
    // file could carry).
    DNGBuilder::Spec s = spec(8, 8, 1);
    const Writer w;
    s.raw[256] = w.longs({6000});
    s.raw[257] = w.longs({4000});
    s.raw[322] = w.longs({256});
    s.raw[323] = w.longs({256});
    // One offset stands for 384 tiles. layout() still answers, because it is asked for the
    // geometry alone and no tile is read.
    s.raw[324] = w.longs({8});
    s.raw[325] = w.longs({0});
    s.ifd0[60000] = Writer::raw(7, Bytes(400000, 0));
    const auto l = DNGFile(DNGBuilder::build(s)).layout();
    // Both directions round up: 6000 / 256 is 23.4 and 4000 / 256 is 15.6.
    EXPECT_EQ(l.across, 24);
    EXPECT_EQ(l.down, 16);
    EXPECT_EQ(l.tileW, 256);

    // Strips: no RowsPerStrip, or more rows than the image, is one strip.
    DNGBuilder::Spec strip = spec(9, 7, 1);
    strip.dropRaw = {278};
    EXPECT_EQ(DNGFile(DNGBuilder::build(strip)).layout().down, 1);
    strip.dropRaw = {};
    strip.raw[278] = w.longs({1000});
    const auto one = DNGFile(DNGBuilder::build(strip)).layout();
    EXPECT_EQ(one.down, 1);
    // The strip height is cut from 1000 to the image's 7 rows, so later arithmetic never sees rows
    // that do not exist.
    EXPECT_EQ(one.tileH, 7);
}

TEST(RawLayout, AShortStripEndsInZeros) {
    DNGBuilder::Spec s = spec(6, 4, 1);
    s.little = false;
    Bytes file = DNGBuilder::build(s);
    DNGFile opened(file);
    // Cut the strip's byte count by 5 samples.
    const auto& counts = opened.layout().counts;
    // In big-endian order the last byte of the 4-byte count is the lowest. The strip drops from 48
    // to 38 bytes, which is 19 of its 24 samples; the other five must read as zero and not cause a
    // refusal.
    file[size_t(counts.value + 3)] -= 10;
    const auto read = DNGFile(file).samples();
    for (size_t i = 0; i < 19; ++i) EXPECT_EQ(read.samples[i], s.image[i]) << i;
    for (size_t i = 19; i < 24; ++i) EXPECT_EQ(read.samples[i], 0) << i;
}

TEST(RawLayout, RefusesWhatItCannotDecodeOrWriteBack) {
    const Writer w;
    struct Case {
        const char* expected;
        std::function<void(DNGBuilder::Spec&)> change;
    };
    // Each entry spoils one property of a valid 8 x 6 image. 70000x400 is refused for its side and
    // not its area, which at 28 million pixels is far below the 32768 x 32768 that passes this
    // check in a later test. Two rows per strip call for three table entries for the 6 rows.
    const Case cases[] = {
        {"no raw image in this DNG", [&](auto& s) { s.dropRaw = {256}; }},
        {"unsupported DNG: raw image 70000x400",
         [&](auto& s) { s.raw[256] = w.longs({70000}), s.raw[257] = w.longs({400}); }},
        {"unsupported DNG: raw image 40000x40000", [&](auto& s) { s.raw[256] = s.raw[257] = w.longs({40000}); }},
        {"unsupported DNG: 5 samples of 16 bits", [&](auto& s) { s.raw[277] = w.shorts({5}); }},
        {"unsupported DNG: 1 samples of 7 bits", [&](auto& s) { s.raw[258] = w.shorts({7}); }},
        {"unsupported DNG: planar raw data", [&](auto& s) { s.raw[284] = w.shorts({2}); }},
        {"unsupported DNG: 12-bit packed uncompressed raw data", [&](auto& s) { s.raw[258] = w.shorts({12}); }},
        {"unsupported DNG: floating-point (deflate) raw data", [&](auto& s) { s.raw[259] = w.shorts({8}); }},
        {"unsupported DNG: lossy-compressed raw data. It needs to be a lossless DNG",
         [&](auto& s) { s.raw[259] = w.shorts({34892}); }},
        {"unsupported DNG: JPEG XL raw data. It needs to be a lossless DNG",
         [&](auto& s) { s.raw[259] = w.shorts({52546}); }},
        {"unsupported DNG: compression 5", [&](auto& s) { s.raw[259] = w.shorts({5}); }},
        {"unsupported DNG: tile 0x16",
         [&](auto& s) {
             s.raw[322] = w.longs({0}), s.raw[323] = w.longs({16}), s.raw[324] = s.raw[325] = w.longs({8});
         }},
        {"unsupported DNG: rows per strip 0", [&](auto& s) { s.raw[278] = w.longs({0}); }},
        {"no raw image in this DNG", [&](auto& s) { s.dropRaw = {273}; }},
        {"unsupported DNG: tile table shorter than the image", [&](auto& s) { s.raw[278] = w.longs({2}); }},
        {"unsupported DNG: tile 0 lies past the end of the file", [&](auto& s) { s.raw[279] = w.longs({100000}); }},
        {"unsupported DNG: CFA image without a CFA pattern", [&](auto& s) { s.dropRaw = {33422}; }},
        {"unsupported DNG: CFA image without a CFA pattern",
         [&](auto& s) {
             // A 2 x 3 pattern needs six colors, but the stored pattern has four.
             s.raw[33421] = w.shorts({2, 3});
         }},
        {"unsupported DNG: CFA colors other than red, green and blue",
         [&](auto& s) {
             // Planes may only name 0, 1 and 2 for red, green and blue; the 3 here is another
             // color.
             s.raw[50710] = Writer::raw(1, {0, 1, 3});
         }},
        {"unsupported DNG: empty CFA pattern",
         [&](auto& s) {
             // The product of -1 and -4 is 4, which equals the pattern's length, so comparing the
             // product alone would let these sizes through. The sign of each has to be checked.
             s.raw[33421] = w.ints(8, {-1, -4}), s.raw[33422] = Writer::raw(1, {0, 1, 1, 2});
         }},
        {"unsupported DNG: non-rectangular CFA layout", [&](auto& s) { s.raw[50711] = w.shorts({2}); }},
    };
    for (const Case& c : cases) {
        DNGBuilder::Spec s = spec(8, 6, 1);
        c.change(s);
        // Opening, decoding and calibration all run inside the call, because the refusals come
        // from different stages. The first stage to object supplies the text.
        EXPECT_EQ(refusal([&] {
                      const DNGFile file(DNGBuilder::build(s));
                      file.calibration(file.samples().layout);
                  }),
                  c.expected);
    }
}

TEST(RawLayout, LosslessTilesThatHoldTooFewSamplesAreRefused) {
    DNGBuilder::Spec s = spec(16, 8, 1);
    s.compression = 7;
    s.tiled = true, s.tileW = 16, s.tileH = 8;
    Bytes file = DNGBuilder::build(s);
    // Shrink the frame header's height from 8 lines to 5.
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC3) {
            // The low byte of the frame's height sits 6 bytes after the start of the marker. Five
            // lines of 16 samples are 80, while the tile needs 16 x 8 = 128. Unlike a short
            // uncompressed strip, the gap is not filled with zeros.
            file[i + 6] = 5;
            break;
        }
    EXPECT_EQ(refusal([&] { DNGFile(file).samples(); }), "unsupported DNG: tile 0 holds 80 samples, expected 128");
    // A 14-bit lossless raw is fine.
    s = spec(16, 8, 1, 14);
    s.compression = 7;
    s.jpeg.precision = 14;
    EXPECT_EQ(DNGFile(DNGBuilder::build(s)).samples().samples, s.image);
}

TEST(RawLayout, HostileSizesAreRefusedBeforeAllocating) {
    const Writer w;
    // 32768 x 32768 in a file of a few hundred bytes.
    DNGBuilder::Spec s = spec(8, 6, 1);
    // At 16 bits these dimensions would need 2 GiB, so they must be weighed against the size of
    // the file before any buffer is made.
    s.raw[256] = s.raw[257] = w.longs({32768});
    const std::string image = refusal([&] { DNGFile(DNGBuilder::build(s)).samples(); });
    EXPECT_NE(image.find("raw image 32768x32768 is larger than its"), std::string::npos) << image;
    // One 65535 x 65535 tile over a small image.
    s = spec(8, 6, 1);
    // The image itself is small here and passes its own check. The tile size needs a separate one,
    // since a buffer for this tile would hold over four billion samples.
    s.raw[322] = s.raw[323] = w.longs({65535});
    s.raw[324] = s.raw[325] = w.longs({8});
    const std::string tile = refusal([&] { DNGFile(DNGBuilder::build(s)).samples(); });
    EXPECT_NE(tile.find("tile 65535x65535 is larger than its"), std::string::npos) << tile;
}

// A raw image the file can hold but the program does not open: refused before its samples are read.
TEST(RawLayout, APictureOverTheLimitIsRefusedFromItsLayout) {
    const DNGBuilder::Spec s = spec(1200, 1000, 1);
    const Bytes file = DNGBuilder::build(s);
    // The limit is shared by the whole program. It is put back before the expectations, so the
    // last line can read the same file under the default limit.
    PictureLimit::setMaxMegapixels(1);
    const std::string why = refusal([&] { DNGFile(file).samples(); });
    PictureLimit::setMaxMegapixels(PictureLimit::kDefaultMegapixels);
    // 1.2 megapixels is reported as 2: the number is rounded up, so the message never claims that
    // 1 is more than 1.
    EXPECT_EQ(why, "too large to open: 1200 \u00d7 1000 pixels is 2 megapixels, more than the 1-megapixel limit set in "
                   "Settings");
    EXPECT_EQ(DNGFile(file).samples().samples, s.image);
}

TEST(RawLayout, JPEGXLTilesGoThroughTheInstalledDecoder) {
    DNGBuilder::Spec s = spec(10, 6, 3);
    s.compression = 52546;
    s.tiled = true, s.tileW = s.tileH = 8;
    // The "JPEG XL" bytes are the tile number; the decoder answers a picture made from it.
    s.jxlTile = [](int64_t tile, const std::vector<uint16_t>&) { return Bytes{uint8_t(tile)}; };
    const Bytes file = DNGBuilder::build(s);
    // With no decoder installed, layout() already refuses, before a tile is touched.
    EXPECT_EQ(refusal([&] { DNGFile(file).layout(); }),
              "unsupported DNG: JPEG XL raw data. It needs to be a lossless DNG");

    // Four samples a pixel for a three-sample raw, and a picture smaller than the tile.
    ScopedJXL hook([](std::span<const uint8_t> bytes) -> std::optional<DNGFile::JXLPicture> {
        // The picture is 5 x 4 with four values per pixel, numbered from 1000 times the tile
        // number, so each value tells which tile and position it came from.
        DNGFile::JXLPicture p{5, 4, 4, {}};
        for (int64_t i = 0; i < 5 * 4 * 4; ++i) p.values.push_back(uint16_t(bytes[0] * 1000 + i));
        return p;
    });
    const auto read = DNGFile(file).samples();
    // Pixel (x, y) of tile 0 inside the 5 x 4 picture: its first three of four values.
    for (int64_t y = 0; y < 6; ++y)
        for (int64_t x = 0; x < 8; ++x)
            for (int64_t c = 0; c < 3; ++c) {
                const uint16_t got = read.samples[size_t((y * 10 + x) * 3 + c)];
                // The step is four values, of which three are kept: pixel (2, 1) starts at (1 * 5
                // + 2) * 4 = 28 and gives 28, 29, 30. Pixels of the tile outside the picture are
                // zero.
                const uint16_t want = x < 5 && y < 4 ? uint16_t((y * 5 + x) * 4 + c) : 0;
                ASSERT_EQ(got, want) << x << "," << y << "," << c;
            }
    EXPECT_EQ(read.samples[size_t((0 * 10 + 8) * 3)], 1000);  // tile 1 starts at column 8

    // Bits other than 16, interleaving and a decoder that fails or answers too little.
    const Writer w;
    DNGBuilder::Spec bits = s;
    // The hook is still installed at this point, so this refusal is due to the bit depth and not
    // to a lacking decoder.
    bits.raw[258] = w.shorts({12, 12, 12});
    EXPECT_EQ(refusal([&] { DNGFile(DNGBuilder::build(bits)).layout(); }),
              "unsupported DNG: 12-bit JPEG XL raw data. It needs to be a lossless DNG");
    DNGBuilder::Spec interleaved = s;
    interleaved.raw[52547] = w.shorts({2});
    EXPECT_EQ(refusal([&] { DNGFile(DNGBuilder::build(interleaved)).layout(); }),
              "unsupported DNG: interleaved JPEG XL raw data. It needs to be a lossless DNG");
    {
        ScopedJXL fails([](std::span<const uint8_t>) { return std::nullopt; });
        EXPECT_EQ(refusal([&] { DNGFile(file).samples(); }), "unsupported DNG: JPEG XL tile 0 could not be decoded");
    }
    // The picture claims 8 x 8 x 3 = 192 values but carries 10. The size of the vector must be
    // checked, or copying the tile would read past its end.
    ScopedJXL short_([](std::span<const uint8_t>) { return DNGFile::JXLPicture{8, 8, 3, std::vector<uint16_t>(10)}; });
    EXPECT_EQ(refusal([&] { DNGFile(file).samples(); }), "unsupported DNG: JPEG XL tile 0 could not be decoded");
}

TEST(RawLayout, CalibrationFromTheRawDirectory) {
    const Writer w;
    DNGBuilder::Spec s = spec(8, 6, 1);
    s.raw[256] = w.longs({6100});
    s.raw[257] = w.longs({4100});
    s.raw[273] = w.longs({8});
    s.raw[279] = w.longs({0});
    s.raw[278] = w.longs({4100});
    // The active area is given as top, left, bottom, right, so it is 4000 rows by 6000 columns.
    // The crop origin and size below are given horizontal first and count from its corner.
    s.raw[50829] = w.longs({8, 16, 4008, 6016});
    s.raw[50719] = w.rationals({{10, 1}, {12, 1}});
    s.raw[50720] = w.rationals({{5980, 1}, {3976, 1}});
    s.raw[50714] = w.shorts({512});
    s.raw[50712] = w.longs({0, 70000, 5});
    s.ifd0[50728] = w.rationals({{1, 2}, {1, 1}, {3, 4}});
    s.ifd0[60000] = Writer::raw(7, Bytes(400000, 0));
    DNGFile file(DNGBuilder::build(s));
    DNGFile::Layout l = file.layout();
    auto cal = file.calibration(l);
    // Top is 8 + 12 = 20 and left is 16 + 10 = 26: the crop is folded into the active rectangle.
    // That is why defaultCrop then starts at 0, 0 and spans all of it.
    EXPECT_EQ(cal.activeTop, 20);
    EXPECT_EQ(cal.activeLeft, 26);
    EXPECT_EQ(cal.activeW, 5980);
    EXPECT_EQ(cal.activeH, 3976);
    EXPECT_EQ(cal.originRow, 12);
    EXPECT_EQ(cal.originCol, 10);
    EXPECT_EQ(cal.defaultCrop, (std::array<double, 4>{0, 0, 5980, 3976}));
    // The table is held in 16 bits, so the entry 70000 is clamped to 65535 and does not wrap to
    // 4464.
    EXPECT_EQ(cal.linearization, (std::vector<uint16_t>{0, 65535, 5}));
    EXPECT_EQ(cal.neutral, (std::vector<double>{0.5, 1, 0.75}));
    EXPECT_EQ(cal.white, std::vector<double>{65535});
    EXPECT_EQ(cal.blackAt(3, 7, 0, 1), 512);
    // RGGB shifted by one row: the used rectangle starts on a G B row.
    s.raw[50720] = w.rationals({{5980, 1}, {3976, 1}});
    // Moving the origin down to 13, an odd number of rows, swaps the two rows of the pattern; the
    // even column offset of 10 keeps the columns. The old layout can be reused because only crop
    // tags change.
    s.raw[50719] = w.rationals({{10, 1}, {13, 1}});
    EXPECT_EQ(DNGFile(DNGBuilder::build(s)).calibration(l).cfa, (std::vector<std::vector<int64_t>>{{1, 2}, {0, 1}}));
    // A crop smaller than 16 pixels is ignored; so is one that leaves the active area.
    s.raw[50720] = w.rationals({{10, 1}, {10, 1}});
    cal = DNGFile(DNGBuilder::build(s)).calibration(l);
    EXPECT_EQ(std::make_tuple(cal.activeTop, cal.activeLeft, cal.activeW, cal.activeH),
              std::make_tuple(8, 16, 6000, 4000));
    // 10 + 5999 = 6009 exceeds the 6000 columns of the active area, so the crop is dropped as a
    // whole and not trimmed.
    s.raw[50720] = w.rationals({{5999, 1}, {3976, 1}});
    EXPECT_EQ(DNGFile(DNGBuilder::build(s)).calibration(l).activeW, 6000);
    // An active area turned inside out, or past the image, leaves the whole image.
    s.raw.erase(50719), s.raw.erase(50720);
    // Bottom 50 lies above top 100. The next case is one column too wide, 6101 against 6100. Both
    // fall back to the full image.
    s.raw[50829] = w.longs({100, 16, 50, 6016});
    cal = DNGFile(DNGBuilder::build(s)).calibration(l);
    EXPECT_EQ(std::make_tuple(cal.activeTop, cal.activeW, cal.activeH), std::make_tuple(0, 6100, 4100));
    s.raw[50829] = w.longs({0, 0, 4100, 6101});
    EXPECT_EQ(DNGFile(DNGBuilder::build(s)).calibration(l).activeW, 6100);
}

TEST(RawLayout, BlackAndWhiteLevels) {
    const Writer w;
    DNGBuilder::Spec s = spec(8, 6, 1, 14);
    s.compression = 7, s.jpeg.precision = 14;
    s.raw[50713] = w.shorts({2, 2});
    s.raw[50714] = w.shorts({10, 20, 30, 40});
    // The first delta, 0.5, belongs to column 0 and is added in both rows tested there: 10 + 0.5
    // and 30 + 0.5.
    s.raw[50715] = w.rationals({{1, 2}, {0, 1}, {0, 1}});
    DNGFile file(DNGBuilder::build(s));
    const auto cal = file.calibration(file.layout());
    // No white level is stored, so it follows from the bit depth: 2^14 - 1 = 16383.
    EXPECT_EQ(cal.white, std::vector<double>{16383});
    EXPECT_EQ(cal.blackAt(0, 0, 0, 1), 10.5);
    EXPECT_EQ(cal.blackAt(0, 1, 0, 1), 20);
    EXPECT_EQ(cal.blackAt(1, 0, 0, 1), 30.5);
    // The 2 x 2 black pattern repeats over the image: row 3, column 5 falls on row 1, column 1 of
    // it, which holds 40.
    EXPECT_EQ(cal.blackAt(3, 5, 0, 1), 40);

    DNGBuilder::Spec linear = spec(8, 6, 3);
    linear.raw[50717] = w.longs({4000});
    DNGFile lin(DNGBuilder::build(linear));
    const auto lc = lin.calibration(lin.layout());
    // One stored white level is spread over all three samples. The black level, which is not
    // stored, defaults to a single 0, and a LinearRaw image has no CFA pattern.
    EXPECT_EQ(lc.white, (std::vector<double>{4000, 4000, 4000}));
    EXPECT_FALSE(lc.cfa);
    EXPECT_EQ(lc.black, std::vector<double>{0});
}

}  // namespace
