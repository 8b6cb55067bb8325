/*
 * Compares the measure of a mark's texture detail with a plain reference that blurs and measures
 * every cell of the window. For each mark shape the test derives a member list, a picture-wide
 * mask and a window-sized plane over one noise picture, then gives both sides the same image,
 * window and plane. The lists are compared as exact doubles and in order, so the reference must
 * collect its values row by row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/VeilTextureParts.h"

namespace {

using Inpainter::VeilTextureParts::Details;

double luma(const uint8_t* v) { return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; }

// The measure taken over the whole window: both depths and the blur of every cell.
Details wholeWindow(const Inpainter::StageImage& image, const InpaintSupport::Window& w, const std::vector<uint8_t>& mine) {
    const int a = int(w.width()), b = int(w.height());
    // The window's border limits the depth as if everything beyond it were seed: column 0 gets at
    // most 1, and so does column a - 1. A cell out of the mark's reach but 3 to 8 cells from the
    // border therefore falls in the ring too.
    const auto depth = [&](const std::vector<uint8_t>& seeds, int cap) {
        std::vector<uint8_t> d = Imaging::cityBlockDistance(seeds, a, b, uint8_t(cap));
        for (int y = 0; y < b; ++y)
            for (int x = 0; x < a; ++x) {
                uint8_t& v = d[size_t(y) * size_t(a) + size_t(x)];
                v = uint8_t(std::min<int>(v, std::min({x + 1, y + 1, a - x, b - y})));
            }
        return d;
    };
    std::vector<uint8_t> outside(mine.size());
    for (size_t q = 0; q < mine.size(); ++q) outside[q] = mine[q] == 0;
    // Each cap lies above the largest depth compared below (5 against > 3, 10 against <= 8), so
    // capping changes no choice of cell.
    const std::vector<uint8_t> inDepth = depth(outside, 5), outDepth = depth(mine, 10);
    FloatPlane grey(mine.size());
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x)
            grey[size_t(y) * size_t(a) + size_t(x)] =
                float(luma(image.rgba.data() + 4 * ((w.y0 + y) * int64_t(image.width) + w.x0 + x)));
    const FloatPlane smooth = Imaging::gaussianBlur(grey, a, b, 2.0);
    Details d;
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            const size_t q = size_t(y) * size_t(a) + size_t(x);
            const double detail = double(grey[q]) - double(smooth[q]);
            if (mine[q]) d.all.push_back(detail);
            if (mine[q] && inDepth[q] > 3) d.inner.push_back(detail);
            // q counts within the window, p within the picture. The picture's mask also holds film
            // outside this mark, and such a cell goes into no list at all.
            const int64_t p = (w.y0 + y) * int64_t(image.width) + w.x0 + x;
            if (!mine[q] && !image.mask[size_t(p)] && outDepth[q] > 2 && outDepth[q] <= 8) d.ring.push_back(detail);
        }
    return d;
}

// Marks of every shape the banded measure meets (long ones across many bands, runs of columns
// apart in one band, a window clipped by the picture's edge, masked film near the mark) read
// the same details, in the same order, as measured over their whole window.
TEST(VeilTextureMeasure, AnyMarkReadsWhatItsWholeWindowGives) {
    constexpr int W = 360, H = 420;
    std::vector<uint8_t> rgba(size_t(W) * H * 4);
    uint64_t state = 12345;
    for (uint8_t& v : rgba) {
        // A fixed seed gives the same noise on every run. The top byte is taken because the low
        // bits of such a generator repeat after short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v = uint8_t(state >> 56);
    }
    struct Case {
        std::string name;
        // Pixels of `masked` enter the mask but not the member list.
        std::function<bool(int, int)> mark, masked;
    };
    const auto none = [](int, int) { return false; };
    const std::vector<Case> cases = {
        {"diagonal hair",
         [](int x, int y) { return y >= 20 && y < 400 && std::abs(x - 20 - (y - 20) * 3 / 4) <= 1; }, none},
        {"two bars joined far below", [](int x, int y) {
             return y >= 30 && y < 330 && ((x >= 40 && x < 46) || (x >= 250 && x < 256) || (y >= 320 && x >= 40 && x < 256));
         }, none},
        {"blob on the picture's corner",
         [](int x, int y) { return x < 70 && y < 50 && (x - 20) * (x - 20) + (y - 10) * (y - 10) < 900; }, none},
        // Its last row 8 above a band of rows: that band's ring reaches up to it.
        {"stain with arms beside masked film",
         [](int x, int y) {
             return (x >= 100 && x < 160 && y >= 200 && y < 285) || (y == 200 && x >= 100 && x < 350) ||
                    (x == 100 && y >= 20 && y < 200);
         },
         [](int x, int y) { return x >= 163 && x < 170 && y >= 180 && y < 300; }},
        {"speck", [](int x, int y) { return x >= 300 && x < 304 && y >= 410 && y < 413; }, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> mask(size_t(W) * H, 0);
        std::vector<PixelIndex> members;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (c.mark(x, y)) members.push_back(PixelIndex(y) * W + x);
                if (c.mark(x, y) || c.masked(x, y)) mask[size_t(y) * W + size_t(x)] = 1;
            }
        ASSERT_FALSE(members.empty());
        const InpaintSupport::Window bounds = InpaintSupport::boundsOf(members, W);
        // The bounds are inclusive, hence W - 1 and H - 1. The speck's rows start at 410, so its
        // window runs from row 394 to 419, cut short by the picture's last row.
        const InpaintSupport::Window w = {std::max<int64_t>(0, bounds.x0 - 16), std::max<int64_t>(0, bounds.y0 - 16),
                                          std::min<int64_t>(W - 1, bounds.x1 + 16), std::min<int64_t>(H - 1, bounds.y1 + 16)};
        std::vector<uint8_t> mine(size_t(w.width() * w.height()), 0);
        for (PixelIndex p : members) mine[size_t((p / W - w.y0) * w.width() + p % W - w.x0)] = 1;
        const Inpainter::StageImage image{{}, {}, rgba, W, H, mask};
        const Details want = wholeWindow(image, w, mine), got = Inpainter::VeilTextureParts::measure(image, w, mine, members);
        // Guards against agreement between two empty rings. The inner lists may well be empty: the
        // speck is 3 rows high, so its depth never passes 2.
        ASSERT_FALSE(want.ring.empty());
        EXPECT_EQ(got.all, want.all);
        EXPECT_EQ(got.inner, want.inner);
        EXPECT_EQ(got.ring, want.ring);
    }
}

}  // namespace
