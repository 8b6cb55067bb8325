/*
 * Checks two ways into the picture decoders: JPEG XL tiles inside a DNG, and plain pictures turned
 * into reduced 8-bit RGB. The JPEG XL path runs through the static hook DNGFile::decodeJXL, which
 * has to be set before such a file is read, so that test installs and clears it around its work.
 * The RGB test feeds small made pictures whose averages can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <limits>

#include "App/PictureModel/PortableImage.h"
#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "support/DNGBuilder.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct InstalledJXL {
    InstalledJXL() { PortableImage::installJXLDecoder(); }
    // The hook is shared by the whole process, so leaving it set would let later tests decode JPEG
    // XL without installing anything.
    ~InstalledJXL() { DNGFile::decodeJXL = nullptr; }
};

TEST(RawDecoders, JPEGXLRawsReadThroughTheShimsDecoder) {
    for (int64_t samples : {1, 3}) {
        SCOPED_TRACE(samples);
        DNGBuilder::Spec s;
        s.width = 40, s.height = 24, s.samples = samples;
        s.image = DNGBuilder::noise(40, 24, samples, 16, uint32_t(samples));
        s.compression = 52546;
        // 40 x 24 in tiles of 16 makes 3 x 2 tiles; the picture only half covers those in the
        // right column and bottom row.
        s.tiled = true, s.tileW = s.tileH = 16;
        s.jxlTile = [&](int64_t, const std::vector<uint16_t>& t) {
            return ImageFixtures::encodeJxl(16, 16, uint32_t(samples), t);
        };
        const Bytes file = DNGBuilder::build(s);
        InstalledJXL installed;
        const DNGFile dng(file);
        const auto read = dng.samples();
        EXPECT_EQ(read.samples, s.image);
        // A repaired copy of a JPEG XL raw is lossless JPEG throughout and reads back without the decoder.
        auto changed = read.samples;
        // Flipping bits gives a value that differs from the noise, whatever it was.
        changed[17] ^= 0x0F0F;
        const Bytes copy = dng.patched(changed, read.layout, read.frames, {0}, std::nullopt, {}, {});
        DNGFile::decodeJXL = nullptr;
        const auto back = DNGFile(copy).samples();
        EXPECT_EQ(back.layout.compression, 7);
        EXPECT_EQ(back.samples, changed);
    }
    // Bytes that are no JPEG XL picture are a tile that could not be decoded.
    InstalledJXL installed;
    ASSERT_TRUE(DNGFile::decodeJXL);
    EXPECT_EQ(DNGFile::decodeJXL(Bytes{1, 2, 3, 4}), std::nullopt);
}

TEST(RawDecoders, DecodeRGBReducesByWholeBlocks) {
    TestSupport::TempDir dir;
    // 16-bit gray: R = G = B = (v + 128) / 257.
    ImageFixtures::TiffSpec gray;
    gray.width = 4, gray.height = 2, gray.bits = 16;
    const std::vector<uint16_t> values = {0, 127, 128, 385, 65535, 1000, 30000, 257};
    ImageFixtures::writeTiff(dir / "gray.tif", gray, ImageFixtures::u16Bytes(values));
    const auto full =
        PortableImage::decodeRGB(TestSupport::readFile(dir / "gray.tif"), std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(full);
    EXPECT_EQ(std::make_pair(full->width, full->height), std::make_pair(int64_t(4), int64_t(2)));
    // 128 still gives 0 because 256 / 257 truncates; 385 gives 513 / 257 = 1, and 65535 gives
    // 65663 / 257 = 255.
    for (size_t i = 0; i < values.size(); ++i)
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(full->rgb[i * 3 + c], (values[i] + 128) / 257) << i;

    // 2 x 2 blocks: 0, 0, 0, 1 average to 0; 0, 1, 1, 1 to 1.
    ImageFixtures::TiffSpec small;
    small.width = 4, small.height = 2, small.samples = 3, small.photometric = PHOTOMETRIC_RGB;
    Bytes rgb(4 * 2 * 3, 0);
    auto set = [&](int x, int y, uint8_t v) { rgb[size_t((y * 4 + x) * 3)] = v; };
    set(1, 1, 1);
    set(3, 0, 1), set(2, 1, 1), set(3, 1, 1);
    ImageFixtures::writeTiff(dir / "small.tif", small, rgb);
    const auto halved = PortableImage::decodeRGB(TestSupport::readFile(dir / "small.tif"), 2);
    ASSERT_TRUE(halved);
    EXPECT_EQ(std::make_pair(halved->width, halved->height), std::make_pair(int64_t(2), int64_t(1)));
    EXPECT_EQ(halved->rgb[0], 0);
    // Index 3 is the red of the second pixel. Its block averages 0.75, so a 1 here needs rounding;
    // truncating would give 0.
    EXPECT_EQ(halved->rgb[3], 1);

    // 500 x 300 to at most 204: a step of 3, 166 x 100 (the remainders are left out).
    ImageFixtures::JpegSpec j;
    j.width = 500, j.height = 300;
    const Bytes jpeg = ImageFixtures::makeJpeg(j, Bytes(500 * 300 * 3, 90));
    // A step of 2 would leave 250 columns, still over 204. A step of 3 uses 498 of the 500.
    const auto reduced = PortableImage::decodeRGB(jpeg, 204);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(std::make_pair(reduced->width, reduced->height), std::make_pair(int64_t(166), int64_t(100)));
    EXPECT_EQ(PortableImage::decodeRGB(jpeg, 500)->width, 500);
    // A picture smaller than one block averages what it has.
    const auto tiny = PortableImage::decodeRGB(TestSupport::readFile(dir / "small.tif"), 0);
    ASSERT_TRUE(tiny);
    // A limit of 0 still yields one pixel instead of an empty picture.
    EXPECT_EQ(std::make_pair(tiny->width, tiny->height), std::make_pair(int64_t(1), int64_t(1)));
    EXPECT_EQ(PortableImage::decodeRGB(Bytes{1, 2, 3}, 10), std::nullopt);
}

}  // namespace
