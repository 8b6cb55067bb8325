/*
 * Writes small images and odd paths into a temporary folder, loads them through
 * PortableImage::load, and checks the pixels, profile, orientation or error text that come back.
 * Successful loads go through expectInvariants first, which holds the rules common to them, and
 * the test then compares its own values. Failed loads go through loadError, which turns the
 * exception into text that can be compared whole. The paths that could block or need fewer rights
 * are loaded in a child process, whose answer returns as a string.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "App/PictureModel/PortableImage.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

using namespace ImageFixtures;
using TestSupport::TempDir;

namespace {

// An empty answer means the load succeeded, so a load that should have failed shows up as a
// mismatch with the expected text. Only Failure is caught; another exception type escapes and
// fails the test.
std::string loadError(const std::filesystem::path& path) {
    try {
        PortableImage::load(path.string());
    } catch (const PortableImage::Failure& f) {
        return f.description();
    }
    return "";
}

// The ASSERTs leave only this function when they fail; the calling test carries on with its own
// checks.
void expectInvariants(const PortableImage& image) {
    ASSERT_EQ(image.rgba.size(), size_t(image.width * image.height * 4));
    for (size_t k = 3; k < image.rgba.size(); k += 4) ASSERT_EQ(image.rgba[k], 255);
    if (image.rgba16) {
        ASSERT_EQ(image.rgba16->size(), image.rgba.size());
        // 257 is 65535 / 255, so adding 128 before dividing rounds to the nearest 8-bit value: 128
        // gives 256 / 257 = 0, and 129 gives 257 / 257 = 1. The sum is computed as int, so 65535 +
        // 128 does not wrap.
        for (size_t k = 0; k < image.rgba.size(); ++k) {
            if (k % 4 == 3) ASSERT_EQ((*image.rgba16)[k], 65535);
            else ASSERT_EQ(image.rgba[k], ((*image.rgba16)[k] + 128) / 257);
        }
    }
    EXPECT_FALSE(image.raw);
    EXPECT_FALSE(image.rawCropOnFirstOpen);
    EXPECT_FALSE(image.renderView);
}

}  // namespace

// 16-bit samples keep their values and the 8-bit copy rounds them; the source alpha goes.
TEST(PictureLoading, SixteenBitRgbaTiff) {
    TempDir dir;
    TiffSpec s;
    s.width = 6, s.height = 1, s.bits = 16, s.samples = 4, s.photometric = PHOTOMETRIC_RGB;
    // The first two pixels sit on both sides of a rounding step: 128 and 129 become 0 and 1, 65406
    // and 65407 become 254 and 255. Their alphas, 1000 and 0, must come out opaque without having
    // scaled the colours.
    const std::vector<uint16_t> v = {0, 128, 129, 1000, 65406, 65407, 65535, 0, 300, 301, 302, 0,
                                     1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    writeTiff(dir / "a.tif", s, u16Bytes(v));
    const PortableImage image = PortableImage::load((dir / "a.tif").string());
    expectInvariants(image);
    ASSERT_TRUE(image.rgba16);
    EXPECT_EQ((std::vector<uint16_t>(image.rgba16->begin(), image.rgba16->begin() + 8)),
              (std::vector<uint16_t>{0, 128, 129, 65535, 65406, 65407, 65535, 65535}));
    EXPECT_EQ((std::vector<uint8_t>(image.rgba.begin(), image.rgba.begin() + 8)), (std::vector<uint8_t>{0, 0, 1, 255, 254, 255, 255, 255}));
    EXPECT_FALSE(image.sourceIsGray);
    EXPECT_FALSE(image.icc);
}

TEST(PictureLoading, GraySourcesBecomeRgb) {
    TempDir dir;
    // Through the gray profile: the sRGB rendering, with the gray profile kept.
    const Bytes gray = grayProfile(1.8);
    TiffSpec s;
    s.width = 8, s.height = 1, s.icc = gray;
    const Bytes values = {0, 30, 60, 90, 128, 180, 220, 255};
    writeTiff(dir / "g.tif", s, values);
    PortableImage image = PortableImage::load((dir / "g.tif").string());
    expectInvariants(image);
    EXPECT_TRUE(image.sourceIsGray);
    EXPECT_EQ(*image.icc, gray);
    // The reference comes from a direct conversion of the same eight samples. It is packed as RGB,
    // so pixel p starts at p * 3 here and at p * 4 in the loaded picture.
    const Bytes expected = lcmsConvert(gray, TYPE_GRAY_8, cmsCreate_sRGBProfile(), TYPE_RGB_8, values, 8, 3);
    for (size_t p = 0; p < 8; ++p)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(image.rgba[p * 4 + c], expected[p * 3 + c]);

    // A gray scan carrying an RGB profile by mistake still loads, its values copied to R, G and B.
    s.icc = wideRgbProfile();
    writeTiff(dir / "wrong.tif", s, values);
    image = PortableImage::load((dir / "wrong.tif").string());
    expectInvariants(image);
    // The unsuitable profile is still reported as the picture's own, although the values were not
    // converted through it.
    EXPECT_EQ(*image.icc, s.icc);
    for (size_t p = 0; p < 8; ++p)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(image.rgba[p * 4 + c], values[p]);

    // Gray PNG with transparency: one channel, R = G = B, no alpha.
    PngSpec png;
    // For a gray PNG the transparent colour is one two-byte value, high byte first, so {0, 20}
    // marks the middle pixel. It must still load as an opaque 20.
    png.colorType = PNG_COLOR_TYPE_GRAY, png.width = 3, png.height = 1, png.trns = {0, 20};
    writePng(dir / "t.png", png, Bytes{10, 20, 30});
    image = PortableImage::load((dir / "t.png").string());
    expectInvariants(image);
    EXPECT_TRUE(image.sourceIsGray);
    EXPECT_EQ(image.rgba, (std::vector<uint8_t>{10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255}));

    // 16-bit gray without a profile keeps its values in all three channels.
    TiffSpec g16;
    g16.width = 2, g16.height = 1, g16.bits = 16;
    writeTiff(dir / "g16.tif", g16, u16Bytes({1234, 60000}));
    image = PortableImage::load((dir / "g16.tif").string());
    expectInvariants(image);
    EXPECT_EQ(*image.rgba16, (std::vector<uint16_t>{1234, 1234, 1234, 65535, 60000, 60000, 60000, 65535}));
}

TEST(PictureLoading, OrientationIsKeptNotApplied) {
    TempDir dir;
    ExifBuilder e;
    // Tag 274 is the EXIF orientation, and 6 asks for a quarter turn on display. Had the loader
    // applied it, the 16 by 8 picture would come back as 8 by 16.
    e.ifd0 = {e.short16(274, 6)};
    JpegSpec s;
    s.width = 16, s.height = 8;
    s.markers = {{JPEG_APP0 + 1, e.app1()}};
    TestSupport::writeFile(dir / "o.jpg", makeJpeg(s, Bytes(16 * 8 * 3, 77)));
    const PortableImage image = PortableImage::load((dir / "o.jpg").string());
    expectInvariants(image);
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.height, 8);
    EXPECT_EQ(image.orientation, 6);
    EXPECT_FALSE(image.rgba16);
}

// A named pipe, a folder or a locked file given as a scan is named for what it is, with the
// system's reason, and never waited on, raw or not.
TEST(PictureLoading, PathsThatAreNoScanSayWhyWithoutWaiting) {
    TempDir dir;
    // Nobody opens these pipes for writing, so an ordinary blocking open for reading would never
    // return.
    for (const char* pipe : {"pipe.tif", "pipe.dng"}) ASSERT_EQ(mkfifo((dir / pipe).c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "Roll.dng");
    TestSupport::writeText(dir / "locked.dng", "x");
    // The unprivileged child has to pass through this folder, so that the refusal comes from
    // locked.dng itself.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(dir / "locked.dng", std::filesystem::perms::none);
    struct Case {
        const char* name;
        std::string error;
        // Root reads a file whatever its permission bits say, so this case means something only
        // after privileges are dropped. That happens in the child and leaves the test process as
        // it was.
        bool unprivileged = false;
    } cases[] = {
        {"pipe.tif", "pipe.tif: file could not be opened: it is a named pipe"},
        {"pipe.dng", "pipe.dng: Couldn't read pipe.dng: it is a named pipe"},
        {"Roll.dng", "Roll.dng: Couldn't read Roll.dng: it is a folder"},
        {"locked.dng", "locked.dng: Couldn't read locked.dng: Permission denied", true},
    };
    for (const auto& c : cases) {
        const std::string error = TestSupport::inChild(
            [&] {
                if (c.unprivileged)
                    if (auto why = TestSupport::dropPrivileges()) return "child: " + *why;
                return loadError(dir / c.name);
            },
            10);
        EXPECT_EQ(error, c.error);
    }
}

TEST(PictureLoading, FailuresNameTheFile) {
    TempDir dir;
    TestSupport::writeText(dir / "scan.tif", "text");
    TiffSpec s;
    // An ordinary TIFF under a raw name: the error is the raw route's, which shows that the
    // extension counts in capitals too.
    writeTiff(dir / "Frame.DNG", s, Bytes(12, 0));
    EXPECT_EQ(loadError(dir / "scan.tif"), "scan.tif: not a TIFF, JPEG or PNG");
    EXPECT_EQ(loadError(dir / "missing.png"), "missing.png: file could not be opened: No such file or directory");
    EXPECT_EQ(loadError(dir / "Frame.DNG"), "Frame.DNG: no raw image in this DNG");
    EXPECT_TRUE(PortableImage::isRaw("/a/b.dng"));
    // A file merely called "dng", without a dot, has no extension and is not raw.
    EXPECT_FALSE(PortableImage::isRaw("/a/dng"));
}
