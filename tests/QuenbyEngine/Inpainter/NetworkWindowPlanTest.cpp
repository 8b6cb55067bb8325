// The network fill's window plan and grid: the pending set, jitter and placement, building a
// window's input, mirroring, the pixel write, the retry mirror table and the window dumps.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "QuenbyEngine/Inpainter/NetworkFill.h"
#include "QuenbyEngine/RawPixels/RawPixels.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace NetworkFill;
using TestSupport::ScopedEnv;

TEST(NetworkWindowPlan, PendingSetWalksRasterOrder) {
    OrderedPending pending(PixelList{907, 12, 500, 12, 3});
    EXPECT_EQ(pending.total(), 4u);  // the repeat counts once
    EXPECT_EQ(pending.anchor(), 3);
    pending.remove(12);
    pending.remove(4000);  // not in the set
    pending.remove(12);    // no longer pending
    EXPECT_EQ(pending.remaining(), 3u);
    EXPECT_EQ(pending.anchor(), 3);
    pending.remove(3);
    EXPECT_EQ(pending.anchor(), 500);
    EXPECT_TRUE(pending.pending(907));
    EXPECT_FALSE(pending.pending(12));
    // 100 px wide: 500 is (0, 5) and 907 is (7, 9).
    EXPECT_EQ(pending.pendingIn(100, 0, 5, 8, 5), (PixelList{500, 907}));
    EXPECT_EQ(pending.pendingIn(100, 1, 5, 6, 5), PixelList{});
    pending.remove(500);
    pending.remove(907);
    EXPECT_TRUE(pending.empty());
}

TEST(NetworkWindowPlan, JitterAndPlacement) {
    EXPECT_EQ(jitterFor(0).x, 0);
    const std::pair<int64_t, int64_t> jitters[] = {{-55, 3}, {18, -123}, {91, 8}};
    for (int a = 1; a <= 3; ++a) {
        EXPECT_EQ(jitterFor(a).x, jitters[a - 1].first);
        EXPECT_EQ(jitterFor(a).y, jitters[a - 1].second);
    }
    // Huge attempts do not overflow: the remainder is taken first.
    EXPECT_EQ(jitterFor(INT64_MAX).x, (int64_t((INT64_MAX % 257) * 73 % 257)) - 128);

    auto place = [](PixelList pixels, int width, int height, int64_t attempt, bool allow2x = false) {
        const OrderedPending pending(pixels);
        return placeWindow(pending, jitterFor(attempt), allow2x, width, height);
    };
    // The worked example: attempt 2, 1200 x 800, anchor in the top row at column 334.
    const Window w = place({334}, 1200, 800, 2);
    EXPECT_EQ(windowLine(2, jitterFor(2), w, 1200, 800) + flipText({false, true}),
              "lamawindow: attempt 2 jitter 18,-123 scale 1 -> origin 96,0 in 1200x800 flip v");
    EXPECT_EQ(windowLine(0, jitterFor(0), place({334}, 1200, 800, 0), 1200, 800),
              "lamawindow: attempt 0 jitter 0,0 scale 1 -> origin 78,0 in 1200x800");
    // A picture smaller than the window: one window over all of it.
    const Window small = place({300 * 10 + 150}, 300, 200, 1);
    EXPECT_EQ(std::tie(small.ox, small.oy, small.tw, small.th), std::make_tuple(0, 0, 300, 200));
    // Near the far corner the window is pushed back inside.
    const Window corner = place({999 * 1000 + 990}, 1000, 1000, 0);
    EXPECT_EQ(std::tie(corner.ox, corner.oy, corner.tw, corner.th), std::make_tuple(488, 488, 512, 512));
    EXPECT_EQ(flipText({}), " flip none");
    EXPECT_EQ(flipText({true, true}), " flip hv");
}

TEST(NetworkWindowPlan, DoubleMagnificationForCompactNeighbourhoods) {
    const int width = 1200, height = 1000;
    // Anchor at (400, 300); two more pixels below it span `span` px across. No pending pixel lies
    // above the anchor's row, so the rows within 128 px span at most 128.
    auto place = [&](int span, bool allow2x) {
        const OrderedPending pending(
            PixelList{300 * width + 400, 310 * width + 400 - 100, 420 * width + 400 - 100 + span});
        return placeWindow(pending, {}, allow2x, width, height);
    };
    const Window two = place(224, true);
    EXPECT_EQ(two.scale, 2);
    EXPECT_EQ(std::tie(two.ox, two.oy, two.tw, two.th), std::make_tuple(272, 172, 256, 256));
    EXPECT_EQ(place(225, true).scale, 1);
    EXPECT_EQ(place(224, false).scale, 1);
    // Pixels beyond 128 px of the anchor do not count.
    const OrderedPending far(PixelList{300 * width + 400, 300 * width + 529, 429 * width + 400, 310 * width + 271});
    EXPECT_EQ(placeWindow(far, {}, true, width, height).scale, 2);
}

TEST(NetworkWindowPlan, BuildWindowAtBothScales) {
    InpaintFixtures::Picture p = InpaintFixtures::picture(40, 30, [](int x, int y) { return x * 5 + y; });
    BoolMask hole(size_t(p.width) * p.height, 0);
    hole[size_t(11 * p.width + 7)] = 1;  // (7, 11)
    Window w{4, 10, 8, 6, 1, {}};
    std::vector<float> rgb(3 * kCells), mask(kCells);
    buildWindow(w, p.rgba, p.width, windowHole(w, hole, p.width), rgb, mask);
    EXPECT_FLOAT_EQ(rgb[3 * (1 * kGrid + 3)], float(7 * 5 + 11) / 255.0f);
    EXPECT_EQ(mask[1 * kGrid + 3], 1.0f);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0f), 1);
    EXPECT_EQ(rgb[3 * (0 * kGrid + 8)], 0.0f);  // outside the content

    w.scale = 2;
    std::fill(rgb.begin(), rgb.end(), 0.0f);
    std::fill(mask.begin(), mask.end(), 0.0f);
    buildWindow(w, p.rgba, p.width, windowHole(w, hole, p.width), rgb, mask);
    // Every cell whose sample draws on the hole pixel is masked: grid rows 1 (between picture
    // rows 10 and 11), 2 (row 11) and 3 (rows 11 and 12), and columns 5 to 7 likewise.
    for (int R : {1, 2, 3})
        for (int C : {5, 6, 7}) EXPECT_EQ(mask[size_t(R) * kGrid + size_t(C)], 1.0f) << R << "," << C;
    EXPECT_EQ(mask[0 * kGrid + 6], 0.0f);
    EXPECT_EQ(mask[4 * kGrid + 6], 0.0f);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0f), 9);
    // Row 1's colour is the mean of picture rows 10 and 11.
    EXPECT_FLOAT_EQ(rgb[3 * (1 * kGrid + 6)], float(7 * 5 + 10.5) / 255.0f);
    EXPECT_FLOAT_EQ(rgb[3 * (1 * kGrid + 5)], float(6.5 * 5 + 10.5) / 255.0f);
    // The last row and column repeat the window's edge.
    EXPECT_FLOAT_EQ(rgb[3 * (11 * kGrid + 15)], float(11 * 5 + 15) / 255.0f);
}

TEST(NetworkWindowPlan, MirrorStaysInsideTheContent) {
    const Window w{0, 0, 3, 2, 1, {}};
    std::vector<float> plane(kCells, -1.0f);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) plane[size_t(r) * kGrid + size_t(c)] = float(10 * r + c);
    const std::vector<float> before = plane;
    mirror(plane, 1, w, {true, true});
    EXPECT_EQ(plane[0], 12.0f);
    EXPECT_EQ(plane[2], 10.0f);
    EXPECT_EQ(plane[kGrid + 1], 1.0f);
    EXPECT_EQ(plane[3], -1.0f);  // beyond the content
    mirror(plane, 1, w, {true, true});
    EXPECT_EQ(plane, before);
    // Three channels a cell move together; a scale-2 window mirrors its whole 2 tw x 2 th.
    const Window two{0, 0, 2, 1, 2, {}};
    std::vector<float> rgb(3 * kCells, 0.0f);
    rgb[0] = 1, rgb[1] = 2, rgb[2] = 3;
    mirror(rgb, 3, two, {true, false});
    EXPECT_EQ((std::vector<float>(rgb.begin() + 9, rgb.begin() + 12)), (std::vector<float>{1, 2, 3}));
    mirror(rgb, 3, two, {false, true});
    EXPECT_EQ(rgb[3 * (kGrid + 3)], 1.0f);
}

TEST(NetworkWindowPlan, PixelWrites) {
    std::vector<uint8_t> into(8, 9);
    std::vector<uint16_t> deep(8, 9);
    writePx(into, deep, 1, {1.2f, -0.1f, 0.5f});
    EXPECT_EQ((std::vector<uint8_t>(into.begin() + 4, into.end())), (std::vector<uint8_t>{255, 0, 128, 9}));
    EXPECT_EQ((std::vector<uint16_t>(deep.begin() + 4, deep.end())), (std::vector<uint16_t>{65535, 0, 32768, 9}));
    writePx(into, {}, 0, {NAN, 0.2f, 0.6f});
    EXPECT_EQ((std::vector<uint8_t>(into.begin(), into.begin() + 4)), (std::vector<uint8_t>{255, 51, 153, 9}));
    EXPECT_EQ(deep[0], 9);
}

TEST(NetworkWindowPlan, RetryMirrorTable) {
    using Inpainter::flipVariant;
    const Inpainter::Flip table[] = {{}, {true, false}, {false, true}, {true, true}, {true, false}};
    for (int a = 0; a <= 4; ++a) EXPECT_EQ(flipVariant(a), table[a]) << a;
    EXPECT_EQ(flipVariant(-3), Inpainter::Flip{});
    for (int a = 0; a <= 4; ++a) EXPECT_EQ(flipVariant(a, false), Inpainter::Flip{}) << a;
    for (const char* on : {"", "no", "1"}) {
        ScopedEnv value("QUENBY_LAMA_FLIP", on);
        EXPECT_EQ(flipVariant(3), (Inpainter::Flip{true, true})) << on;
    }
}

TEST(NetworkWindowPlan, WindowDumpsCountAcrossThreads) {
    EXPECT_EQ(Inpainter::holeBools(std::vector<float>{1.0f, 0.999f, 0.0f, 2.0f}), (BoolMask{1, 0, 0, 0}));
    const Window w{96, 0, 300, 200, 1, {}};
    std::vector<float> rgb(3 * kCells, 0.5f), mask(kCells, 0.0f), out(3 * kCells, 0.25f);
    mask[5] = 1.0f;
    {
        // Without a dump folder nothing is written and nothing counted.
        const int64_t before = Inpainter::dumpSeq();
        dumpWindow(rgb, mask, out, w, 7, 0);
        EXPECT_EQ(Inpainter::dumpSeq(), before);
    }
    TestSupport::TempDir dir;
    ScopedEnv dump("QUENBY_DUMP_DIR", dir.path().string());
    InpaintFixtures::LogCapture log;
    const int64_t before = Inpainter::dumpSeq();
    dumpWindow(rgb, mask, out, w, 7, 2);
    const std::string name = "lama-" + std::to_string(before + 1) + "-96x0";
    EXPECT_TRUE(log.has("lamadump: " + name + " hole 7 px, window 300x200 of 512, attempt 2"));
    const RawPixels ctx = RawPixels::read(dir / (name + "-ctx.raw"));
    EXPECT_EQ(ctx.width, 512);
    EXPECT_EQ(ctx.rgba[0], 128);
    EXPECT_EQ(RawPixels::read(dir / (name + "-hole.raw")).rgba[20], 255);
    EXPECT_EQ(RawPixels::read(dir / (name + "-out.raw")).rgba[1], 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) dumpWindow(rgb, mask, out, w, 7, 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Inpainter::dumpSeq(), before + 13);
}
