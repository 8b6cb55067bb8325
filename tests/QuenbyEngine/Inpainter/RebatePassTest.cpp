// The rebate pass: marks on the film rebate rebuilt from the rebate edge model.

#include <gtest/gtest.h>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"
#include "tests/QuenbyEngine/Inpainter/RehealFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;
using RehealFixtures::FakeBrush;

namespace {

constexpr int kW = 200, kH = 120, kEdge = 60;

// A black rebate (5) left of x = 60, film at 120 right of it. The model's edge is x = 60: it
// rebuilds every pixel of its hole as rebate (7) and marks one pixel beside the hole too.
struct Rebate {
    Picture original = picture(kW, kH, [](int x, int) { return x < kEdge ? 5.0 : 120.0; });
    BoolMask mask = emptyMask(original);
    Picture out;
    FakeBrush models;
    std::vector<int64_t> beyond;
    int polls = 0;
    std::function<bool(int64_t)> erased;

    Rebate() {
        models.model = [](const RehealFixtures::RebateCall& call, const Inpainter::RebateFull& full,
                          std::span<const uint8_t> pic) -> std::optional<Inpainter::RebateModel> {
            Inpainter::RebateModel m;
            const size_t n = size_t(call.cw * call.ch);
            m.out8.assign(pic.begin(), pic.end());
            m.synth.assign(n, 0);
            m.dist.resize(n);
            m.fit.resize(n);
            m.lines = {{1, 0, double(kEdge)}};
            m.summary = "edge at x 60";
            for (size_t k = 0; k < n; ++k) {
                const int64_t x = int64_t(k) % call.cw + full.x0;
                m.dist[k] = double(x - kEdge);
                m.fit[k] = x < kEdge ? 5.0f : 120.0f;
                if (call.stroke[k]) {
                    m.synth[k] = 1;
                    for (size_t c = 0; c < 3; ++c) m.out8[4 * k + c] = 7;
                }
            }
            return m;
        };
    }
    void mark(int x0, int y0, int w, int h, double value) {
        addRect(mask, kW, x0, y0, w, h);
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                for (int c = 0; c < 3; ++c) original.at(x, y, c) = uint8_t(value);
    }
    Inpainter::PixelSet run(std::vector<uint16_t>* out16 = nullptr, const std::vector<uint16_t>* in16 = nullptr,
                            bool enabled = true) {
        if (out.rgba.empty()) out = filled(original, mask, [](int, int) { return 60.0; });
        return Inpainter::rebatePass(
            {out.rgba, out16 ? std::span<uint16_t>(*out16) : std::span<uint16_t>(), original.rgba, kW, kH, mask},
            in16 ? std::span<const uint16_t>(*in16) : std::span<const uint16_t>(), erased,
            [this] { return ++polls > 0; }, [this](int64_t p) { beyond.push_back(p); }, &models, enabled);
    }
};

}  // namespace

TEST(RebatePass, AMarkOnTheRebateIsRebuiltFromTheEdgeModel) {
    Rebate r;
    r.mark(30, 50, 8, 8, 8);
    LogCapture log;
    const Inpainter::PixelSet rebuilt = r.run();
    EXPECT_EQ(rebuilt, Inpainter::PixelSet{50 * kW + 30});
    EXPECT_EQ(r.out.at(33, 53, 0), 7);
    EXPECT_EQ(r.out.at(33, 53, 3), 255);
    EXPECT_TRUE(r.beyond.empty());
    EXPECT_TRUE(log.has("rebatemodel (repair): mark at 30,50, side 5: edge at x 60; 64 px written"));
    EXPECT_TRUE(log.has("rebatemodel (repair): 1 mark(s) on the rebate rebuilt from the edge model"));
    ASSERT_EQ(r.models.calls.size(), 1u);
    EXPECT_EQ(r.models.calls[0].bar, 10.0f);
}

TEST(RebatePass, TheMarkGrowsOverTheRestOfItsSmudge) {
    // The detected mark is the top of a faint smudge (14) running 22 rows further down.
    Rebate r;
    r.mark(30, 50, 8, 8, 8);
    for (int y = 58; y < 80; ++y)
        for (int x = 30; x < 38; ++x)
            for (int c = 0; c < 3; ++c) r.original.at(x, y, c) = 14;
    // One smudge pixel is erased by the user: never grown into, never written.
    const int64_t erasedPixel = 70 * kW + 33;
    r.erased = [erasedPixel](int64_t p) { return p == erasedPixel; };
    std::vector<uint16_t> out16(size_t(kW) * kH * 4, 1000);
    const std::vector<uint16_t> in16(out16.size(), 0);
    LogCapture log;
    r.run(&out16, &in16);
    ASSERT_EQ(r.models.calls.size(), 2u);
    EXPECT_TRUE(r.models.calls[1].fixedLines);
    EXPECT_TRUE(log.has("rebatemodel (repair): mark at 30,50 grown by "));
    EXPECT_TRUE(log.has(" px of its own smudge on the rebate side"));
    EXPECT_EQ(r.out.at(33, 75, 0), 7);            // rebuilt beyond the mark...
    EXPECT_FALSE(r.beyond.empty());                // ...and reported
    EXPECT_EQ(r.out.at(33, 70, 0), r.original.at(33, 70, 0));  // the erased pixel
    EXPECT_EQ(out16[size_t(4 * (75 * kW + 33))], 1000);  // the model gave no 16-bit crop
}

TEST(RebatePass, MarksOffTheRebateOrLikePictureAreLeft) {
    {
        Rebate small;
        small.mark(30, 50, 29, 1, 8);  // 29 px: not even polled
        EXPECT_TRUE(small.run().empty());
        EXPECT_EQ(small.polls, 0);
    }
    {
        Rebate grey;
        grey.mark(100, 50, 8, 8, 120);
        LogCapture log;
        EXPECT_TRUE(grey.run().empty());
        EXPECT_EQ(grey.polls, 1);
        EXPECT_FALSE(log.has("rebatemodel"));
    }
    {
        Rebate picture;
        picture.mark(30, 50, 8, 8, 200);
        LogCapture log;
        EXPECT_TRUE(picture.run().empty());
        EXPECT_TRUE(log.has("rebatemodel (repair): mark at 30,50 is 100% picture\u2014left to the fill"));
    }
    {
        // Off (`RehealParams::rebateBarrier`): nothing is asked or rebuilt.
        Rebate r;
        r.mark(30, 50, 8, 8, 8);
        EXPECT_TRUE(r.run(nullptr, nullptr, false).empty());
        EXPECT_TRUE(r.models.calls.empty());
    }
    // Without a model nothing is rebuilt.
    Rebate none;
    none.mark(30, 50, 8, 8, 8);
    none.models.model = nullptr;
    EXPECT_TRUE(none.run().empty());
}
