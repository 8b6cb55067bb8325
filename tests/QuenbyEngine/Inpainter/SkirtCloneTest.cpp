// The skirt clone: donor detail on the destination's own low frequencies, mark and skirt.

#include <gtest/gtest.h>

#include <random>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/FilmMedian.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"

using namespace InpaintFixtures;
using RefineFixtures::holesOf;

namespace {

struct Skirted {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
    Inpainter::SkirtFill fill;
};

Skirted skirt(const Picture& p, const BoolMask& mask, int64_t attempt = 0,
              const Inpainter::CloneParams& params = Inpainter::cloneParams()) {
    const Inpainter::Holes holes = holesOf(mask, p.width);
    Inpainter::MarkSet which;
    for (size_t c = 0; c < holes.boxes.size(); ++c) which.insert(int32_t(c));
    Skirted out{p.rgba, std::vector<uint16_t>(p.rgba.size(), 1000), {}};
    Inpainter::LazyBoxBlur low(p.rgba, p.width, p.height, 16, Inpainter::cloneParams().fullBlur);
    out.fill = Inpainter::cloneSkirtFill({out.rgba, out.rgba16, p.rgba, p.width, p.height, mask}, holes, which, low,
                                         attempt, params);
    return out;
}

class SkirtClone : public ::testing::Test {
protected:
    void SetUp() override { Switches::resetOnceForTesting(); }
    void TearDown() override { Switches::resetOnceForTesting(); }
};

}  // namespace

TEST_F(SkirtClone, AOnePixelMarkTakesItsSkirt) {
    Picture p = noisy(100, 100, 100, 3);
    for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 200;
    BoolMask mask = emptyMask(p);
    const PixelIndex mark = 50 * 100 + 50;
    mask[size_t(mark)] = 1;
    paintDust(p, mask);
    const Skirted s = skirt(p, mask);
    EXPECT_EQ(s.fill.claimed, PixelList{mark});
    ASSERT_EQ(s.fill.footprints.size(), 1u);
    const PixelList& footprint = s.fill.footprints.at(0);
    // The mark and its four neighbours, and of the rest of the disc of radius 4 only what grain
    // puts two spreads toward the mark's tone.
    EXPECT_GE(footprint.size(), 5u);
    EXPECT_LE(footprint.size(), 8u);
    for (PixelIndex q : {mark, mark - 1, mark + 1, mark - 100, mark + 100})
        EXPECT_TRUE(std::binary_search(footprint.begin(), footprint.end(), q)) << q;
    EXPECT_TRUE(std::is_sorted(footprint.begin(), footprint.end()));
    EXPECT_LT(std::abs(int(s.rgba[size_t(mark) * 4]) - 100), 15);
    for (PixelIndex q : footprint) {
        EXPECT_EQ(s.rgba[size_t(q) * 4 + 3], 200);  // 8-bit alpha untouched
        EXPECT_EQ(s.rgba16[size_t(q) * 4 + 3], 65535);
        EXPECT_LE(std::abs(int(s.rgba16[size_t(q) * 4]) - 257 * int(s.rgba[size_t(q) * 4])), 129);
    }
    // Outside the footprint nothing changes.
    for (size_t i = 0; i < mask.size(); ++i)
        if (!std::binary_search(footprint.begin(), footprint.end(), PixelIndex(i))) {
            ASSERT_EQ(s.rgba[4 * i], p.rgba[4 * i]);
        }
    // A retry takes another donor.
    EXPECT_NE(skirt(p, mask, 1).rgba, s.rgba);
}

// A dark hair on grainy film: its skirt's outer ring (past the hair's neighbours) is written
// only where the hair bled into the film, a soft halo 2 to 3 px out; the scan's own grain stays,
// and so does a speck of picture of the hair's own tone 3 px beside it.
TEST_F(SkirtClone, TheOuterRingIsWrittenOnlyWhereTheMarkBledIntoIt) {
    Picture p = noisy(120, 80, 140, 3);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 30, 39, 40, 2);  // rows 39 and 40
    paintDust(p, mask, 40);
    const auto darken = [&](int x, int y, int by) {
        for (int c = 0; c < 3; ++c) p.at(x, y, c) = uint8_t(std::max(0, p.at(x, y, c) - by));
    };
    for (int x = 30; x < 50; ++x) darken(x, 36, 20), darken(x, 37, 20);  // the halo, left half, above
    for (int x : {60, 61}) p.at(x, 36, 0) = p.at(x, 36, 1) = p.at(x, 36, 2) = 40;  // the speck
    const Skirted s = skirt(p, mask);
    ASSERT_EQ(s.fill.footprints.size(), 1u);
    const PixelList& footprint = s.fill.footprints.at(0);
    const auto written = [&](int x, int y) {
        return std::binary_search(footprint.begin(), footprint.end(), PixelIndex(y * p.width + x));
    };
    for (int x = 32; x < 48; ++x) {
        EXPECT_TRUE(written(x, 36) && written(x, 37)) << "the halo at column " << x;
        EXPECT_TRUE(written(x, 38) && written(x, 41)) << "the hair's neighbours at column " << x;
    }
    for (int x : {60, 61}) {
        EXPECT_FALSE(written(x, 36)) << "the speck at column " << x;
        EXPECT_EQ(s.rgba[size_t(4 * (36 * p.width + x))], 40);
    }
    int ring = 0, ringWritten = 0;  // the plain film 2 to 4 px below the hair
    for (int y = 43; y <= 44; ++y)
        for (int x = 32; x < 68; ++x) ++ring, ringWritten += written(x, y);
    EXPECT_LE(ringWritten, ring / 20) << "the scan's own grain was cloned over";
}

TEST_F(SkirtClone, AThickFaintBandDoesNotComeBackFromItsOwnLowFrequencies) {
    // A band 20 px thick, 16 levels above the film: within the 33 x 33 median around its middle
    // rows the band is the majority, so a low-pass that counted its pixels would put it back.
    Picture p = noisy(240, 130, 100, 3);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 45, 50, 150, 20);
    paintDust(p, mask, 116);
    const Skirted s = skirt(p, mask);
    ASSERT_EQ(s.fill.claimed.size(), 3000u);
    double sum = 0;
    for (PixelIndex q : s.fill.claimed) sum += s.rgba[size_t(q) * 4];
    EXPECT_NEAR(sum / 3000, 100, 3);
}

TEST_F(SkirtClone, BusyFilmIsClonedOnlyAlongASmoothRampWhenAllowed) {
    // A ramp of 1.5 levels a pixel across the columns: busy by its spread, smooth by its gradient.
    const Picture ramp = picture(200, 160, [](int x, int y) { return 40 + 1.5 * x + ((x * 7 + y * 3) % 5) - 2; });
    BoolMask mask = emptyMask(ramp);
    addRect(mask, ramp.width, 90, 70, 14, 3);
    EXPECT_TRUE(skirt(ramp, mask).fill.claimed.empty());
    Inpainter::CloneParams soft = Inpainter::cloneParams();
    soft.softRamp = true;
    const Skirted s = skirt(ramp, mask, 0, soft);
    ASSERT_EQ(s.fill.claimed.size(), 42u);
    // Along the contour (down or up the columns) the copy keeps the ramp's tone.
    for (PixelIndex q : s.fill.claimed) EXPECT_NEAR(s.rgba[size_t(q) * 4], ramp.rgba[size_t(q) * 4], 4);
    // Rough film is no ramp.
    const Picture rough = noisy(200, 160, 100, 20);
    EXPECT_TRUE(skirt(rough, mask, 0, soft).fill.claimed.empty());
}

TEST_F(SkirtClone, MarksTogetherGiveTheBytesOfMarksOneAfterAnother) {
    // Specks and short strokes 3 to 7 px apart, so that their skirts overlap: the later mark's
    // skirt is written over the earlier one's.
    Picture p = noisy(220, 160, 110, 3);
    BoolMask mask = emptyMask(p);
    for (int i = 0; i < 30; ++i) {
        const int x = 30 + (i % 10) * (5 + i % 3), y = 40 + (i / 10) * 30 + (i % 4);
        addRect(mask, p.width, x, y, 1 + i % 3, 1 + (i % 5 == 0 ? 12 : 0));
    }
    paintDust(p, mask);
    const Inpainter::Holes holes = holesOf(mask, p.width);
    ASSERT_GT(holes.boxes.size(), 20u);
    const Skirted together = skirt(p, mask);
    ASSERT_GT(together.fill.footprints.size(), 20u);

    Skirted alone{p.rgba, std::vector<uint16_t>(p.rgba.size(), 1000), {}};
    Inpainter::LazyBoxBlur low(p.rgba, p.width, p.height, 16, Inpainter::cloneParams().fullBlur);
    for (size_t c = 0; c < holes.boxes.size(); ++c) {
        const Inpainter::SkirtFill one = Inpainter::cloneSkirtFill(
            {alone.rgba, alone.rgba16, p.rgba, p.width, p.height, mask}, holes, {int32_t(c)}, low, 0, Inpainter::cloneParams());
        alone.fill.claimed.insert(alone.fill.claimed.end(), one.claimed.begin(), one.claimed.end());
        alone.fill.footprints.insert(one.footprints.begin(), one.footprints.end());
    }
    EXPECT_EQ(together.fill.claimed, alone.fill.claimed);
    EXPECT_EQ(together.fill.footprints, alone.fill.footprints);
    EXPECT_EQ(together.rgba, alone.rgba);
    EXPECT_EQ(together.rgba16, alone.rgba16);
}

// The guides' median taken in the read rows' spans only equals the whole window's at every read
// cell: windows at the picture's edges, masked pixels, a radius past the window, scattered reads,
// and levels that are rounded (halves, NaN, beyond 0..255) as the whole window's are.
TEST(FilmMedianSpans, EqualsTheWholeWindowsMedianAtTheCellsRead) {
    const int width = 90, height = 70;
    std::mt19937 random(7);
    std::vector<float> picture(size_t(width * height));
    std::vector<uint8_t> mask(size_t(width * height), 0);
    for (float& v : picture) v = float(int(random() % 600) - 40) / 2.0f;
    picture[size_t(40 * width + 40)] = std::nanf("");
    for (int x = 10; x < 80; ++x) mask[size_t(35 * width + x)] = mask[size_t(36 * width + x)] = 1;
    struct Case {
        int64_t x0, y0, w, h, radius;
    };
    for (const Case& k :
         {Case{0, 0, 90, 70, 16}, Case{5, 20, 60, 30, 16}, Case{30, 30, 20, 12, 40}, Case{0, 50, 90, 20, 3}})
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<uint8_t> read(size_t(k.w * k.h), 0);
            for (uint8_t& r : read) r = random() % 7 == 0;
            std::vector<float> values(size_t(k.w * k.h));
            for (int64_t y = 0; y < k.h; ++y)
                for (int64_t x = 0; x < k.w; ++x)
                    values[size_t(y * k.w + x)] = picture[size_t((k.y0 + y) * width + k.x0 + x)];
            const FloatPlane whole = InpaintSupport::filmMedian(values, mask, width, k.x0, k.y0, k.w, k.h, k.radius);
            const FloatPlane spans = InpaintSupport::filmMedianSpans(
                [&](int64_t p) { return InpaintSupport::medianLevel(picture[size_t(p)]); }, mask, width, k.x0, k.y0,
                k.w, k.h, k.radius, read);
            for (size_t i = 0; i < read.size(); ++i) {
                if (!read[i]) continue;
                ASSERT_EQ(spans[i], whole[i]) << "cell " << i << " of window " << k.x0 << "," << k.y0;
            }
        }
}
