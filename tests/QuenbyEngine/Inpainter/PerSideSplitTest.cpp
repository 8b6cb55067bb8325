// The per-side split of a large hole across a soft tonal ramp, its switch, and the core's two
// passes, each blind to the other side.

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/NetworkFakes.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using TestSupport::ScopedEnv;

namespace {

// Film rising half a level a row from 50.
Picture gentleRamp(int width = 200, int height = 400) {
    return picture(width, height, [](int, int y) { return 50 + 0.5 * y; });
}

PixelList rectPixels(int width, int x0, int y0, int w, int h) {
    PixelList out;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) out.push_back(y * width + x);
    return out;
}

std::optional<Inpainter::SideSplit> split(const Picture& p, const PixelList& indices) {
    BoolMask mask = emptyMask(p);
    for (PixelIndex i : indices)
        if (i >= 0 && size_t(i) < mask.size()) mask[size_t(i)] = 1;
    return Inpainter::perSideSplit(p.rgba, p.width, p.height, mask, indices);
}

}  // namespace

TEST(PerSideSplit, CutsARampAtTheMiddleOfItsRange) {
    const Picture p = gentleRamp();
    // 40 x 100 across rows 150..249: the upper half is the dark side.
    const PixelList hole = rectPixels(p.width, 80, 150, 40, 100);
    LogCapture log;
    const auto sides = split(p, hole);
    ASSERT_TRUE(sides);
    EXPECT_EQ(sides->a.size() + sides->b.size(), hole.size());
    for (PixelIndex i : sides->a) EXPECT_LT(i / p.width, 200);
    for (PixelIndex i : sides->b) EXPECT_GE(i / p.width, 199);
    EXPECT_NEAR(double(sides->a.size()), 2000, 80);
    EXPECT_TRUE(std::is_sorted(sides->a.begin(), sides->a.end()));
    EXPECT_TRUE(log.has("perside: range "));
    EXPECT_TRUE(log.has("-> " + std::to_string(sides->a.size()) + " dark / " + std::to_string(sides->b.size()) +
                        " light"));
}

TEST(PerSideSplit, WhatIsNeverSplit) {
    const Picture p = gentleRamp();
    // Size: 399 px never, 400 can be.
    PixelList hole = rectPixels(p.width, 90, 100, 2, 200);
    EXPECT_TRUE(split(p, hole));
    hole.pop_back();
    EXPECT_FALSE(split(p, hole));
    // Flat film has no range; a hard edge is too steep.
    EXPECT_FALSE(split(flat(200, 400, 120), rectPixels(200, 80, 150, 40, 100)));
    const Picture edge = picture(200, 400, [](int, int y) { return y < 200 ? 20 : 240; });
    EXPECT_FALSE(split(edge, rectPixels(200, 80, 150, 40, 100)));
    // Film wholly masked: no surface, no split.
    const PixelList all = rectPixels(200, 0, 0, 200, 400);
    EXPECT_FALSE(split(p, all));
    // Indices outside the picture.
    hole.push_back(200 * 400);
    hole.push_back(0);
    EXPECT_FALSE(split(p, hole));
}

TEST(PerSideSplit, TheSmallerSideNeedsFifteenPercent) {
    const Picture p = gentleRamp(200, 400);
    // Dark pixels near row 20, light ones near row 200: 70 of 500 (14 %) is refused, 75 (15 %)
    // accepted.
    for (int dark : {70, 75}) {
        PixelList hole = rectPixels(p.width, 20, 20, dark, 1);
        const PixelList light = rectPixels(p.width, 20, 200, 500 - dark, 1);
        hole.insert(hole.end(), light.begin(), light.end());
        BoolMask mask = emptyMask(p);
        const auto sides = Inpainter::perSideSplit(p.rgba, p.width, p.height, mask, hole);
        EXPECT_EQ(sides.has_value(), dark == 75) << dark;
        if (sides) { EXPECT_EQ(sides->a.size(), 75u); }
    }
}

TEST(PerSideSplit, Switch) {
    TestSupport::TempDir dir;
    Defaults::useStandardFileForTesting(dir / "defaults.json");
    ScopedEnv absent("QUENBY_LAMA_PERSIDE", std::nullopt);
    EXPECT_FALSE(Inpainter::perSideEnabled());
    Defaults::standard().setBoolean("QUENBY_LAMA_PERSIDE", true);
    EXPECT_TRUE(Inpainter::perSideEnabled());
    {
        ScopedEnv off("QUENBY_LAMA_PERSIDE", "0");
        EXPECT_FALSE(Inpainter::perSideEnabled());
    }
    Defaults::standard().setBoolean("QUENBY_LAMA_PERSIDE", false);
    {
        ScopedEnv on("QUENBY_LAMA_PERSIDE", "no");
        EXPECT_TRUE(Inpainter::perSideEnabled());
    }
    Defaults::standard().remove("QUENBY_LAMA_PERSIDE");
}

TEST(PerSideSplit, TheCoreFillsEachSideBlindToTheOther) {
    Picture p = gentleRamp();
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 80, 150, 40, 100);
    paintDust(p, mask);
    auto model = std::make_shared<NetworkFakes::Colour>(std::array<float, 3>{0.5f, 0.5f, 0.5f});
    model->keepInputs = true;
    Inpainter::Options o;
    o.lama = model;
    o.params = sharedParams([](auto& t) {
        t.network.perSide = true;
        t.routing.forceNetwork = true;
        t.routing.bleed = false;
        t.network.lanes = 1;
    });
    LogCapture log;
    ASSERT_TRUE(Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o)));
    EXPECT_TRUE(log.has("-- two passes, each blind to the other"));
    ASSERT_EQ(model->inputs.size(), 2u);
    // Both passes mask the whole hole: one side to fill, the other as context.
    for (const auto& input : model->inputs) EXPECT_EQ(std::count(input.mask.begin(), input.mask.end(), 1.0f), 4000);
}
