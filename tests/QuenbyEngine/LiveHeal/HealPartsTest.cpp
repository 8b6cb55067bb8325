// The live heal's small parts: the cancel token, the loop clip, the ray-to-border test and the
// picture hull mark.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QuenbyEngine/LiveHeal/LiveHeal.h"

using namespace LiveHeal;

TEST(HealCancel, SetOnceFromAnotherThreadStaysSet) {
    Cancel token;
    EXPECT_FALSE(token.isSet());
    token.set();
    token.set();
    EXPECT_TRUE(token.isSet());

    Cancel shared;
    std::atomic<bool> sawFalseAfterTrue{false};
    std::thread reader([&] {
        bool seen = false;
        for (int spins = 0; spins < 50'000'000 && !seen; ++spins) seen = shared.isSet();
        for (int i = 0; i < 1000; ++i)
            if (!shared.isSet()) sawFalseAfterTrue = true;
        EXPECT_TRUE(seen);
    });
    shared.set();
    reader.join();
    EXPECT_FALSE(sawFalseAfterTrue);
}

TEST(HealLoopClip, ContainsLooksOnlyAsFarAsTheRim) {
    // A 5 x 5 box at (10, 20) whose inside is its left border column and the pixel (13, 22) is not.
    LoopClip clip{10, 20, 5, 5, BoolMask(25, 0)};
    for (int y = 0; y < 5; ++y) clip.inside[size_t(y * 5)] = 1;
    clip.inside[size_t(2 * 5 + 2)] = 1;  // (12, 22)
    struct Case {
        int64_t x, y, rim;
        bool inside;
    };
    for (const Case& c : std::vector<Case>{{13, 22, 0, false},  // own entry false, neighbour inside
                                           {13, 22, 1, true},
                                           {12, 22, 0, true},
                                           {8, 22, 1, false},  // two left of the box's inside border
                                           {8, 22, 2, true},
                                           {100, 100, 5, false},
                                           {10, 20, -1, false}})
        EXPECT_EQ(clip.contains(c.x, c.y, c.rim), c.inside) << c.x << "," << c.y << " rim " << c.rim;
    const LoopClip broken{0, 0, 4, 4, BoolMask(3, 1)};
    EXPECT_FALSE(broken.contains(1, 1, 1));
}

namespace {

// A grey scan: rebate (8) left of column `edge`, film (150) beyond it.
std::vector<uint8_t> rebateScan(int w, int h, int edge) {
    std::vector<uint8_t> rgba(size_t(4 * w * h), 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgba[size_t(4 * (y * w + x) + c)] = x < edge ? 8 : 150;
    return rgba;
}

}  // namespace

TEST(HealRayToBorder, ReasonsAndLimits) {
    const std::vector<uint8_t> scan = rebateScan(1000, 100, 1000);
    const auto noSkip = [](int64_t, int64_t) { return false; };
    EXPECT_EQ(rayToBorderIsSide(scan, 1000, 100, {50, 50, 0, 0}, 8, 10, noSkip).why, "no direction");
    EXPECT_EQ(rayToBorderIsSide(scan, 1000, 100, {1005, 50, 1, 0}, 8, 10, noSkip).why, "outside the scan");
    const RayVerdict far = rayToBorderIsSide(scan, 1000, 100, {201, 50, -1, 0}, 8, 10, noSkip);
    EXPECT_FALSE(far.ok);
    EXPECT_EQ(far.why, "201 px to the scan's edge (limit 200)");
    const RayVerdict at200 = rayToBorderIsSide(scan, 1000, 100, {200, 50, -1, 0}, 8, 10, noSkip);
    EXPECT_TRUE(at200.ok) << at200.why;
    EXPECT_EQ(at200.why, "100% of the way to the scan's edge is rebate");
    const RayVerdict edge = rayToBorderIsSide(scan, 1000, 100, {2, 50, -1, 0}, 8, 10, noSkip);
    EXPECT_TRUE(edge.ok);
    EXPECT_EQ(edge.why, "at the scan's edge");
    const RayVerdict skipped =
        rayToBorderIsSide(scan, 1000, 100, {100, 50, -1, 0}, 8, 10, [](int64_t, int64_t) { return true; });
    EXPECT_TRUE(skipped.ok);
    EXPECT_EQ(skipped.why, "at the scan's edge");

    // A ray from x = 21 to the left counts the pixels at 18, 16, ..., 0 that lie inside: 18..2,
    // nine of them; film at columns below `edge` turns some of them from rebate.
    struct Case {
        int filmBelow;
        bool ok;
        const char* why;
    };
    for (const Case& c : std::vector<Case>{{0, true, "100% of the way to the scan's edge is rebate"},
                                           {5, false, "77% of the way to the scan's edge is rebate"}}) {
        std::vector<uint8_t> s = rebateScan(1000, 100, 1000);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < c.filmBelow; ++x)
                for (int ch = 0; ch < 3; ++ch) s[size_t(4 * (y * 1000 + x) + ch)] = 150;
        const RayVerdict v = rayToBorderIsSide(s, 1000, 100, {21, 50, -1, 0}, 8, 10, noSkip);
        EXPECT_EQ(v.ok, c.ok);
        EXPECT_EQ(v.why, c.why);
    }
    // At 45 degrees the height sets the limit: 0.2 x 100 = 20 < the distance.
    EXPECT_EQ(rayToBorderIsSide(scan, 1000, 100, {500, 30, 1, 1}, 8, 10, noSkip).why,
              "97 px to the scan's edge (limit 20)");
}

TEST(HealPictureHull, MarksStrokePixelsInsideThePicturesHull) {
    const int cw = 40, ch = 30;
    const size_t n = size_t(cw * ch);
    // Picture (200) on the left half, rebate (10) on the right.
    std::vector<float> smooth(n);
    for (int i = 0; i < int(n); ++i) smooth[size_t(i)] = i % cw < 20 ? 200.0f : 10.0f;
    BoolMask stroke(n, 0), hole(n, 0);
    for (int x = 10; x < 30; ++x) stroke[size_t(15 * cw + x)] = hole[size_t(15 * cw + x)] = 1;

    BoolMask none(n, 0), into(n, 0);
    EXPECT_EQ(pictureHullMark(into, none, hole, smooth, 10, 20, cw, ch), 0);
    EXPECT_EQ(into, none);
    EXPECT_EQ(pictureHullMark(into, stroke, hole, smooth, 10, 20, cw, ch), 10);
    for (int x = 10; x < 30; ++x) EXPECT_EQ(into[size_t(15 * cw + x)], x < 20 ? 1 : 0) << x;
    // Marked pixels are neither counted nor changed again.
    EXPECT_EQ(pictureHullMark(into, stroke, hole, smooth, 10, 20, cw, ch), 0);

    // A V-shaped notch of rebate cut into the picture from the top: its stroke pixels lie
    // between the picture's flanks and are marked although their level is rebate.
    std::vector<float> notch(n, 200.0f);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            if (std::abs(x - 20) < (20 - y) / 2) notch[size_t(y * cw + x)] = 10.0f;
    BoolMask across(n, 0), marks(n, 0);
    for (int x = 12; x < 28; ++x) across[size_t(4 * cw + x)] = 1;
    EXPECT_EQ(pictureHullMark(marks, across, across, notch, 10, 20, cw, ch), 16);
    EXPECT_EQ(marks, across);

    // A picture one pixel wide along the window's border: all points on one line.
    std::vector<float> thin(n, 10.0f);
    for (int y = 0; y < ch; ++y) thin[size_t(y * cw)] = 200.0f;
    BoolMask mark3(n, 0);
    EXPECT_EQ(pictureHullMark(mark3, stroke, hole, thin, 10, 20, cw, ch), 0);
    // Short planes change nothing.
    BoolMask shortInto(5, 0);
    EXPECT_EQ(pictureHullMark(shortInto, stroke, hole, smooth, 10, 20, cw, ch), 0);
}
