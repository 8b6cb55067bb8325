/*
 * Converts made-up pixels through the shim's colour functions and demands the same bytes that
 * Little CMS gives when called directly. A transform is a handle that is made from a profile,
 * applied to rows or to a run of pixels, and then freed; null in its place means that there is
 * nothing to convert or that the profile cannot be used. Display transforms also depend on a
 * monitor profile kept between calls, so the test that sets one clears it at its end. A tile test
 * decodes JPEG XL data and compares the samples with those encoded.
 */
#include <gtest/gtest.h>

#include "NativeShim/ImageFiles.h"
#include "Platform/Dispatch/Dispatch.h"
#include "support/ImageFixtures.h"

using namespace ImageFixtures;

namespace {

// The four channels step at different rates and wrap at 256, so swapped channels show up; pixel 1
// is 37, 98, 242, 5. Alpha varies too, which makes a lost or constant alpha visible.
Bytes rgbaPixels(size_t count) {
    Bytes b(count * 4);
    for (size_t p = 0; p < count; ++p) {
        b[p * 4] = uint8_t(p * 37), b[p * 4 + 1] = uint8_t(p * 91 + 7), b[p * 4 + 2] = uint8_t(255 - p * 13);
        b[p * 4 + 3] = uint8_t(p * 5);
    }
    return b;
}

}  // namespace

TEST(ColourTransforms, ProfileToSrgbMatchesLittleCmsAndSkipsSrgb) {
    const Bytes srgb = srgbProfile(), wide = wideRgbProfile();
    // Null is the good answer here: the pixels are sRGB already and can be used as they are.
    EXPECT_EQ(qbimg_srgb_xform(srgb.data(), uint32_t(srgb.size())), nullptr);
    EXPECT_EQ(qbimg_display_xform(srgb.data(), uint32_t(srgb.size())), nullptr);
    // No profile counts as sRGB, and so does the monitor while none has been handed over.
    EXPECT_EQ(qbimg_display_xform(nullptr, 0), nullptr);
    EXPECT_EQ(qbimg_srgb_xform(wide.data(), 127), nullptr);  // too short to be a profile
    // Both are valid profiles, but neither describes RGB, so they cannot be the source for RGBA
    // pixels.
    const Bytes cmyk = cmykProfile(), gray = grayProfile(2.2);
    EXPECT_EQ(qbimg_srgb_xform(cmyk.data(), uint32_t(cmyk.size())), nullptr);
    EXPECT_EQ(qbimg_srgb_xform(gray.data(), uint32_t(gray.size())), nullptr);

    void* xform = qbimg_srgb_xform(wide.data(), uint32_t(wide.size()));
    ASSERT_NE(xform, nullptr);
    const int w = 40, h = 30;
    const Bytes in = rgbaPixels(size_t(w) * h);
    Bytes out(in.size(), 0);
    // Row ranges are half open: 0 to 15, then 15 to 30. Both calls get the start of the whole
    // buffers, so bands can be converted separately without moving the pointers.
    qbimg_srgb_xform_rows(xform, in.data(), out.data(), w, 0, h / 2);
    qbimg_srgb_xform_rows(xform, in.data(), out.data(), w, h / 2, h);
    qbimg_srgb_xform_free(xform);
    const Bytes expected = lcmsConvert(wide, TYPE_RGBA_8, cmsCreate_sRGBProfile(), TYPE_RGBA_8, in, size_t(w) * h, 4,
                                       cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    EXPECT_EQ(out, expected);
    // Alpha is no colour and has to pass through unchanged.
    for (size_t p = 0; p < size_t(w) * h; ++p) EXPECT_EQ(out[p * 4 + 3], in[p * 4 + 3]);

    // The whole-picture form converts in parallel bands to the same bytes.
    Bytes whole(in.size(), 0);
    EXPECT_EQ(qbimg_srgb_for_detection(wide.data(), uint32_t(wide.size()), in.data(), whole.data(), w, h), 1);
    EXPECT_EQ(whole, expected);
    // 0 reports that nothing was converted, be it for an sRGB source or for a width of zero.
    EXPECT_EQ(qbimg_srgb_for_detection(srgb.data(), uint32_t(srgb.size()), in.data(), whole.data(), w, h), 0);
    EXPECT_EQ(qbimg_srgb_for_detection(wide.data(), uint32_t(wide.size()), in.data(), whole.data(), 0, h), 0);

    void* display = qbimg_display_xform(wide.data(), uint32_t(wide.size()));
    ASSERT_NE(display, nullptr);  // the monitor counts as sRGB
    Bytes shown(in.size());
    // Takes a count of pixels, here 1,200, where the row form takes a width and a range of rows.
    qbimg_display_apply(display, in.data(), shown.data(), w * h);
    qbimg_display_free(display);
    EXPECT_EQ(shown, expected);
}

TEST(ColourTransforms, GrayConversionsMatchLittleCms) {
    std::vector<uint16_t> gray16(50);
    // The largest value is 49 x 1337 = 65,513, so the ramp covers nearly the whole 16-bit range
    // without wrapping.
    for (size_t i = 0; i < gray16.size(); ++i) gray16[i] = uint16_t(i * 1337);
    const Bytes in = u16Bytes(gray16);
    std::vector<uint16_t> rgb(gray16.size() * 3);
    ASSERT_EQ(qbimg_gray_to_srgb(gray16.data(), rgb.data(), int(gray16.size()), 16, nullptr, 0), 0);
    // Without a profile the source is gray with gamma 2.2 and a D50 white.
    const Bytes expected = lcmsConvert(grayGamma22Handle(), TYPE_GRAY_16, cmsCreate_sRGBProfile(), TYPE_RGB_16, in, 50, 6);
    EXPECT_EQ(u16Bytes(rgb), expected);
    const Bytes wide = wideRgbProfile();
    // An RGB profile cannot describe gray samples, so it is refused and not replaced by the gamma
    // 2.2 default.
    EXPECT_EQ(qbimg_gray_to_srgb(gray16.data(), rgb.data(), 50, 16, wide.data(), uint32_t(wide.size())), 1);

    const Bytes g18 = grayProfile(1.8);
    Bytes rgb8(30), gray8(10);
    for (int i = 0; i < 30; ++i) rgb8[i] = uint8_t(i * 8);
    ASSERT_EQ(qbimg_srgb_to_gray(rgb8.data(), gray8.data(), 10, 8, g18.data(), uint32_t(g18.size())), 0);
    cmsHPROFILE target = cmsOpenProfileFromMem(g18.data(), cmsUInt32Number(g18.size()));
    EXPECT_EQ(gray8, lcmsConvert(srgbProfile(), TYPE_RGB_8, target, TYPE_GRAY_8, rgb8, 10, 1));
    // In this direction the profile is the target, and there is no default for it: null is an
    // error.
    EXPECT_EQ(qbimg_srgb_to_gray(rgb8.data(), gray8.data(), 10, 8, nullptr, 0), 1);
}

TEST(ColourTransforms, ProfileNames) {
    const Bytes srgb = srgbProfile();
    char name[64] = "junk";
    EXPECT_EQ(qbimg_icc_name(srgb.data(), uint32_t(srgb.size()), name, sizeof name), 1);
    EXPECT_STREQ(name, "sRGB built-in");
    // Room for four characters and the terminator; a shortened name still counts as found.
    char cut[5];
    EXPECT_EQ(qbimg_icc_name(srgb.data(), uint32_t(srgb.size()), cut, sizeof cut), 1);
    EXPECT_STREQ(cut, "sRGB");
    // 100 bytes are less than the 128-byte header of an ICC profile. The name found before must be
    // wiped, not left standing.
    EXPECT_EQ(qbimg_icc_name(srgb.data(), 100, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
}

TEST(JxlTile, DecodesGrayAndColourTilesAndReportsTruncation) {
    for (uint32_t channels : {1u, 3u}) {
        SCOPED_TRACE(channels);
        std::vector<uint16_t> samples(24 * 10 * channels);
        // Wraps past 65,535 from sample 68 on, so high and low bytes both vary.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i * 977);
        const Bytes tile = encodeJxl(24, 10, channels, samples);
        qbimg_image image{};
        char err[256] = {};
        // The channel count is not passed in; the decoder has to find it in the data.
        ASSERT_EQ(qbimg_decode_jxl(tile.data(), tile.size(), &image, err, sizeof err), 0) << err;
        EXPECT_EQ(image.width, 24);
        EXPECT_EQ(image.height, 10u);
        EXPECT_EQ(image.bits, 16u);
        EXPECT_EQ(image.channels, int(channels));
        EXPECT_EQ(image.orientation, 1u);
        EXPECT_EQ(0, std::memcmp(image.pixels, samples.data(), samples.size() * 2));
        // Freed before the record is used again, or the second decode would lose the only pointer
        // to these pixels.
        qbimg_free(&image);

        ASSERT_EQ(qbimg_decode_jxl(tile.data(), tile.size() / 2, &image, err, sizeof err), 1);
        EXPECT_STREQ(err, "JPEG XL decode failed (status 1)");
        // A failed decode leaves no pixels behind, so there is nothing to free.
        EXPECT_EQ(image.pixels, nullptr);
    }
}

TEST(ColourTransforms, MonitorProfileHandedOverIsTheTarget) {
    const Bytes srgb = srgbProfile(), wide = wideRgbProfile(), gray = grayProfile(2.2);
    // A wide-gamut monitor: an sRGB scan now needs converting, a scan in the monitor's own
    // profile does not.
    ASSERT_EQ(qbimg_set_monitor_profile(wide.data(), uint32_t(wide.size())), 0);
    // The same arguments gave null in the first test; with a wide monitor, a source without a
    // profile is converted from sRGB.
    void* toWide = qbimg_display_xform(nullptr, 0);
    ASSERT_NE(toWide, nullptr);
    const Bytes in = rgbaPixels(64);
    Bytes shown(in.size());
    qbimg_display_apply(toWide, in.data(), shown.data(), 64);
    qbimg_display_free(toWide);
    EXPECT_EQ(shown, lcmsConvert(cmsCreate_sRGBProfile(), TYPE_RGBA_8,
                                 cmsOpenProfileFromMem(wide.data(), cmsUInt32Number(wide.size())), TYPE_RGBA_8, in, 64,
                                 4, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
    EXPECT_EQ(qbimg_display_xform(wide.data(), uint32_t(wide.size())), nullptr);

    // What the desktop publishes is outside input: a gray or torn profile is refused and the
    // monitor counts as sRGB again.
    EXPECT_EQ(qbimg_set_monitor_profile(gray.data(), uint32_t(gray.size())), 1);
    EXPECT_EQ(qbimg_display_xform(nullptr, 0), nullptr);
    // Set again so that the torn profile below has something to displace; otherwise falling back
    // to sRGB would prove nothing.
    ASSERT_EQ(qbimg_set_monitor_profile(wide.data(), uint32_t(wide.size())), 0);
    EXPECT_EQ(qbimg_set_monitor_profile(wide.data(), 100), 1);
    EXPECT_EQ(qbimg_display_xform(srgb.data(), uint32_t(srgb.size())), nullptr);
    // Clearing counts as success, and it leaves the monitor as sRGB for whatever runs next in this
    // process.
    EXPECT_EQ(qbimg_set_monitor_profile(nullptr, 0), 0);
    EXPECT_EQ(qbimg_display_xform(nullptr, 0), nullptr);
}
