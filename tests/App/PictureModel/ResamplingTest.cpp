/*
 * Checks how a print size becomes pixels: PrintSize turns DPI and inches into a target for the
 * short side, taps builds the weights for one axis, resampled applies such weights, and applying
 * joins the two and picks the DPI mark. Small cases have weights and sizes worked out by hand,
 * while a larger noise picture checks that the result does not depend on the number of threads.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "App/PictureModel/PortableImage.h"
#include "App/PictureModel/PrintSize.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

PrintSize size(PrintSize::Mode mode, int64_t dpi, double inches, bool enlarge = false) {
    PrintSize s;
    s.mode = mode, s.dpi = dpi, s.shortInches = inches, s.enlarge = enlarge;
    return s;
}

std::vector<uint8_t> noise(int64_t w, int64_t h, uint32_t seed = 7) {
    std::vector<uint8_t> v(size_t(w * h * 4));
    uint32_t x = seed;
    for (auto& s : v) {
        // A fixed seed gives the same picture on every run. The top byte is taken because the low
        // bits of such a generator repeat after short cycles.
        x = x * 1664525u + 1013904223u;
        s = uint8_t(x >> 24);
    }
    return v;
}

}  // namespace

TEST(PrintSize, TargetShortClampsBothFactors) {
    struct Case {
        int64_t dpi;
        double inches;
        int64_t target;
    } cases[] = {{300, 8, 2400}, {0, 8, 8}, {10000, 1, 4800}, {300, 250, 60000}, {300, -1, 0}, {300, INFINITY, 2400},
                 {300, NAN, 2400}, {301, 0.5, 151}};
    // DPI is held to 1..4800 and inches to 0..200: 0 DPI counts as 1, and 250 inches give 300 *
    // 200 = 60000. Inches that are not finite become 8 instead of the cap, and 301 * 0.5 = 150.5
    // rounds up to 151.
    for (const auto& c : cases) EXPECT_EQ(size(PrintSize::Mode::resize, c.dpi, c.inches).targetShort(), c.target);
}

TEST(PrintSize, DecodingKeepsDefaultsForWhatIsMissing) {
    EXPECT_EQ(PrintSize::fromJSON(nlohmann::json::parse(R"({"mode":"resize"})")), size(PrintSize::Mode::resize, 300, 8));
    // An unknown mode falls back to keep without discarding the DPI beside it.
    EXPECT_EQ(PrintSize::fromJSON(nlohmann::json::parse(R"({"mode":"crop","dpi":600})")), size(PrintSize::Mode::keep, 600, 8));
}

TEST(PrintSize, Notes) {
    EXPECT_EQ(size(PrintSize::Mode::keep, 300, 8).note(false), "");
    EXPECT_EQ(size(PrintSize::Mode::tag, 9000, 8).note(false), "Every pixel is kept; files are marked 9000 DPI.");
    EXPECT_EQ(size(PrintSize::Mode::resize, 9000, 8).note(true),
              "With the original replaced or removed, nothing is resized: every pixel is kept and files are marked 4800 DPI.");
    // The locale decides the grouping in 2,400, so it is fixed here.
    EXPECT_EQ(size(PrintSize::Mode::resize, 300, 8).note(false, "en_US"),
              "The short side becomes 2,400 px. Larger scans are scaled down and lose detail; smaller ones keep their size "
              "and are marked 300 DPI.");
    EXPECT_EQ(size(PrintSize::Mode::resize, 300, 8, true).note(false, "en_US"),
              "The short side becomes 2,400 px. Larger scans are scaled down and lose detail; smaller ones are enlarged and "
              "look softer.");
}

TEST(Resampling, KernelTables) {
    // Scale 1: the cubic is 1 at 0 and 0 at the neighbours, so every output copies its source.
    const auto same = PortableImage::taps(4, 4);
    for (int64_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < same[size_t(i)].w.size(); ++j)
            EXPECT_FLOAT_EQ(same[size_t(i)].w[j], same[size_t(i)].start + int64_t(j) == i ? 1.0f : 0.0f);

    // Halving: triangles two source pixels wide, edge taps folded onto the edge sample.
    const auto half = PortableImage::taps(4, 2);
    // Output 0 sits at source 0.5, so samples -1 to 2 weigh 0.125, 0.375, 0.375 and 0.125. Sample
    // -1 does not exist; its share goes to sample 0, giving 0.5.
    EXPECT_EQ(half[0].start, 0);
    EXPECT_EQ(half[0].w, (std::vector<float>{0.5f, 0.375f, 0.125f}));
    EXPECT_EQ(half[1].start, 1);
    EXPECT_EQ(half[1].w, (std::vector<float>{0.125f, 0.375f, 0.5f}));

    // Doubling: the Catmull-Rom weights, the ones left of the picture folded onto sample 0.
    const auto twice = PortableImage::taps(2, 4);
    EXPECT_EQ(twice[0].start, 0);
    // Output 0 sits at -0.25. Samples -2, -1 and 0 weigh -0.0234375, 0.2265625 and 0.8671875,
    // which fold into 1.0703125; the negative weight of sample 1 brings the sum back to 1.
    EXPECT_EQ(twice[0].w, (std::vector<float>{1.0703125f, -0.0703125f}));
    for (const auto& t : PortableImage::taps(1000, 333)) {
        double sum = 0;
        for (float w : t.w) sum += w;
        // Weights that missed 1 would brighten or darken flat areas.
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

TEST(Resampling, ClampsRoundsAndIgnoresThreadCount) {
    // A hard edge enlarged overshoots in the cubic; results stay within 0..top.
    std::vector<uint16_t> edge = {0, 0, 0, 0, 65535, 65535, 65535, 65535};
    const auto up = PortableImage::resampled(edge, 2, 1, 5, 1, 65535.0f);
    // Weights above 1 and below 0 can push a sample out of range: 65535 * 1.07 is about 70000,
    // more than 16 bits can hold.
    ASSERT_EQ(up.size(), 20u);
    EXPECT_EQ(up[0], 0);
    EXPECT_EQ(up[16], 65535);
    const std::vector<uint8_t> flat(10 * 6 * 4, 77);
    for (uint8_t v : PortableImage::resampled(flat, 10, 6, 3, 2, 255.0f)) EXPECT_EQ(v, 77);

    const auto src = noise(300, 200);
    std::vector<uint8_t> one, many;
    {
        // Lives only for this block, so the second run below is free of the limit.
        Dispatch::ParallelismLimit limit(1);
        one = PortableImage::resampled(src, 300, 200, 123, 77, 255.0f);
    }
    many = PortableImage::resampled(src, 300, 200, 123, 77, 255.0f);
    EXPECT_EQ(one, many);
    EXPECT_EQ(PortableImage::resampled(src, 300, 200, 300, 200, 255.0f), src);
}

TEST(Resampling, ApplyingPrintSizes) {
    using M = PrintSize::Mode;
    struct Case {
        std::optional<PrintSize> size;
        int64_t w, h, nw, nh;
        std::optional<int64_t> dpi;
    } cases[] = {
        {size(M::resize, 30, 8), 600, 400, 360, 240, 30},             // as 6000 x 4000 at 300 dpi, 8 inches
        {size(M::resize, 30, 8), 300, 200, 300, 200, 30},             // smaller: kept without enlarge
        {size(M::resize, 30, 8, true), 300, 200, 360, 240, 30},       // ... enlarged with it
        {size(M::resize, 50, 1), 100, 100, 50, 50, 50},               // square
        {size(M::resize, 20, 10), 150, 300, 150, 300, 20},            // portrait, enlarge off: kept
        {size(M::resize, 10, 10), 150, 300, 100, 200, 10},            // portrait reduced
        {size(M::resize, 30, 8), 240, 240, 240, 240, 30},             // target equals the short side
        {size(M::tag, 9000, 8), 20, 10, 20, 10, 4800},
        {size(M::keep, 300, 8), 20, 10, 20, 10, std::nullopt},
        {std::nullopt, 20, 10, 20, 10, std::nullopt},
    };
    // In the first case the target is 30 * 8 = 240, so 400 shrinks by 0.6 and 600 becomes 360.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.nw));
        const auto rgba = noise(c.w, c.h);
        const auto result = PortableImage::applying(c.size, c.w, c.h, rgba, std::nullopt);
        EXPECT_EQ(result.w, c.nw);
        EXPECT_EQ(result.h, c.nh);
        EXPECT_EQ(result.rgba.size(), size_t(c.nw * c.nh * 4));
        EXPECT_EQ(result.dpi, c.dpi);
        EXPECT_FALSE(result.rgba16);
        if (c.nw == c.w) {
            EXPECT_EQ(result.rgba, rgba);
        }
    }

    // 16 bits: the 16-bit buffer is resampled and the 8-bit one made from it.
    std::vector<uint16_t> wide(600 * 400 * 4);
    for (size_t k = 0; k < wide.size(); ++k) wide[k] = k % 4 == 3 ? 65535 : uint16_t(k * 2654435761u >> 16);
    // The 8-bit input is all 1, so building the result from it instead of the 16-bit samples would
    // give an alpha of 1 and fail below.
    const auto result = PortableImage::applying(size(M::resize, 30, 8), 600, 400, std::vector<uint8_t>(600 * 400 * 4, 1), wide);
    ASSERT_TRUE(result.rgba16);
    ASSERT_EQ(result.rgba16->size(), size_t(360 * 240 * 4));
    for (size_t k = 0; k < result.rgba.size(); ++k) {
        ASSERT_EQ(result.rgba[k], ((*result.rgba16)[k] + 128) / 257);
        if (k % 4 == 3) {
            ASSERT_EQ(result.rgba[k], 255);
        }
    }

    // A print far larger than any picture is refused instead of allocated.
    EXPECT_THROW(PortableImage::applying(size(M::resize, 4800, 200, true), 20, 10, noise(20, 10), std::nullopt),
                 PortableImage::Failure);
}
