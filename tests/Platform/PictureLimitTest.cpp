// The picture limit every loader asks before it decodes: a pixel count the settings can raise,
// and the memory the picture takes at work against the machine's.

#include "Platform/Base/PictureLimit.h"

#include <gtest/gtest.h>

namespace {

struct Restore {
    ~Restore() {
        PictureLimit::setMaxMegapixels(PictureLimit::kDefaultMegapixels);
        PictureLimit::setMemoryForTests(std::nullopt);
    }
};

}  // namespace

TEST(PictureLimit, PixelsOverTheSettingAndMemoryOverTheMachineAreRefused) {
    const Restore restore;
    PictureLimit::setMemoryForTests(uint64_t(64) << 30);
    EXPECT_EQ(PictureLimit::refusal(20000, 20000, false),
              "too large to open: 20000 \u00d7 20000 pixels is 400 megapixels, more than the 300-megapixel limit set in "
              "Settings");
    EXPECT_FALSE(PictureLimit::refusal(16000, 18750, false)) << "300 megapixels exactly";
    EXPECT_TRUE(PictureLimit::refusal(16000, 18751, true));
    PictureLimit::setMaxMegapixels(500);
    EXPECT_FALSE(PictureLimit::refusal(20000, 20000, true)) << "the setting raised";
    PictureLimit::setMaxMegapixels(100000);
    EXPECT_EQ(PictureLimit::maxMegapixels(), PictureLimit::kMaxMegapixels);

    // 8 GB of memory: a 100-megapixel 16-bit scan needs 4.8 GB, a 200-megapixel one 9.6 GB.
    PictureLimit::setMemoryForTests(uint64_t(8) * 1000 * 1000 * 1000);
    EXPECT_FALSE(PictureLimit::refusal(10000, 10000, true));
    EXPECT_FALSE(PictureLimit::refusal(20000, 10000, false)) << "5.6 GB at 8 bits";
    const auto why = PictureLimit::refusal(20000, 10000, true);
    EXPECT_EQ(why, "too large to open: 20000 \u00d7 10000 pixels needs about 9.6 GB of memory, and this computer has 8.0 GB");
    EXPECT_TRUE(PictureLimit::isRefusal("scan.tif: " + *why));
    EXPECT_FALSE(PictureLimit::isRefusal("scan.tif: picture too large (2000000x3)"));
    EXPECT_FALSE(PictureLimit::refusal(0, 5, true));
}
