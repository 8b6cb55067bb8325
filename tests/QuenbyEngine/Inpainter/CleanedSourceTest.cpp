// The cleaned-pixel source and the store of cloned pixels.

#include <gtest/gtest.h>

#include <thread>

#include "QuenbyEngine/Inpainter/Stages.h"

using Inpainter::PixelSource;

namespace {

std::shared_ptr<const std::vector<uint8_t>> bytes(int w, int h) {
    auto v = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4);
    // Neighbouring bytes differ by 7 modulo 256, so a crop taken at a slightly wrong offset shows
    // up.
    for (size_t i = 0; i < v->size(); ++i) (*v)[i] = uint8_t(i * 7);
    return v;
}

}  // namespace

TEST(CleanedSource, CropsInsideThePictureOnly) {
    const PixelSource source(6, 4, bytes(6, 4));
    const auto edge = source.cleanedPixels(4, 2, 2, 2, false);
    ASSERT_TRUE(edge);
    EXPECT_FALSE(edge->rgba16);
    EXPECT_EQ(edge->rgba.size(), 16u);
    // Pixel (4, 2) starts at byte (2 * 6 + 4) * 4 = 64, and 64 * 7 = 448 wraps to 192.
    EXPECT_EQ(edge->rgba[0], uint8_t((2 * 6 + 4) * 4 * 7));
    EXPECT_FALSE(source.cleanedPixels(5, 2, 2, 2, false));
    EXPECT_FALSE(source.cleanedPixels(0, 0, 0, 2, false));
    EXPECT_FALSE(source.cleanedPixels(-1, 0, 2, 2, false));
    // Adding the width to this x would overflow a signed 64-bit integer, so the bounds check must
    // hold without that sum.
    EXPECT_FALSE(source.cleanedPixels(INT64_MAX, 0, 2, 2, false));
    // A 6 x 5 picture needs 120 bytes and gets 96. It is refused even though the requested pixel
    // lies within the buffer.
    EXPECT_FALSE(PixelSource(6, 5, bytes(6, 4)).cleanedPixels(0, 0, 1, 1, false));
}

TEST(CleanedSource, DeepCrops) {
    const auto eight = bytes(4, 4);
    const PixelSource widened(4, 4, eight);
    const auto crop = widened.cleanedPixels(1, 1, 2, 2, true);
    ASSERT_TRUE(crop && crop->rgba16);
    const auto plain = widened.cleanedPixels(1, 1, 2, 2, false);
    EXPECT_EQ(crop->rgba, plain->rgba);
    // Multiplying by 257 maps 0 to 0 and 255 to 65535, the full 16-bit range.
    for (size_t i = 0; i < crop->rgba.size(); ++i) EXPECT_EQ((*crop->rgba16)[i], crop->rgba[i] * 257);

    auto sixteen = std::make_shared<std::vector<uint16_t>>(64, uint16_t(0x12FF));
    const auto fromDeep = PixelSource(4, 4, eight, sixteen).cleanedPixels(0, 0, 1, 1, true);
    ASSERT_TRUE(fromDeep);
    // The 8-bit value is the high byte of 0x12FF; rounding to nearest would give 0x13. The 8-bit
    // copy holds 0 here, so the result comes from the deep one.
    EXPECT_EQ(fromDeep->rgba[0], 0x12);
    // A 16-bit copy of the wrong size is never read.
    auto shortDeep = std::make_shared<std::vector<uint16_t>>(60, 0);
    EXPECT_FALSE(PixelSource(4, 4, eight, shortDeep).cleanedPixels(0, 0, 1, 1, true));
}

TEST(ClonedBox, StoresPerJobFromAnyThread) {
    Inpainter::ClonedBox box;
    EXPECT_FALSE(box.get(3));
    std::vector<std::thread> jobs;
    // Job 2 stores an empty list, which get must tell apart from a job that stored nothing.
    for (int j = 0; j < 8; ++j) jobs.emplace_back([&box, j] { box.store(j, j == 2 ? PixelList{} : PixelList{j, 100 + j}); });
    for (auto& t : jobs) t.join();
    ASSERT_TRUE(box.get(2));
    EXPECT_TRUE(box.get(2)->empty());
    EXPECT_EQ(*box.get(5), (PixelList{5, 105}));
    // A second store for the same job replaces the list and does not append to it.
    box.store(5, {1});
    EXPECT_EQ(*box.get(5), PixelList{1});
}
