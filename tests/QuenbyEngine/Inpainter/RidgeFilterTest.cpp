// The ridge filter and its parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Shape.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"

using namespace InpaintFixtures;
using namespace RefineFixtures;
using Inpainter::Box;

namespace {

// Holds the ridge filter and its building blocks to slow, plain reference versions written out in
// the tests, and then checks the core on simple pictures. The core takes the luma of a window
// around a box, subtracts a window median as background, multiplies the excess by a line response
// from Gaussian second derivatives, and keeps long, thin clusters of high products. The kernels,
// the separable filter and the median are tested first because the later reference versions call
// them. Most comparisons with a reference are exact, so a change in the order of floating-point
// additions can fail them.
auto anyPixel = [](PixelIndex) { return true; };

}  // namespace

TEST(RidgeFilter, KernelsAndMedians) {
    // The sizes fit a half-width of three sigmas rounded up: 0.8 gives 2.4, so 3 taps on either
    // side and 7 in all; 1.2 gives 3.6, so 4 and 9; 0.1 gives 1 and 3.
    EXPECT_EQ(Inpainter::gaussKernel(0.1, 0).size(), 3u);
    EXPECT_EQ(Inpainter::gaussKernel(0.8, 0).size(), 7u);
    EXPECT_EQ(Inpainter::gaussKernel(1.2, 2).size(), 9u);
    double sum = 0;
    for (double v : Inpainter::gaussKernel(1.2, 0)) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    const auto d1 = Inpainter::gaussKernel(0.8, 1);
    // The centre of the 7 taps is index 3, so indices 2 and 4 are its direct neighbours.
    EXPECT_NEAR(d1[2], -d1[4], 1e-15);  // odd
    EXPECT_GT(d1[2], 0);

    const std::vector<double> one = {7};
    EXPECT_EQ(Imaging::medianPlane(one, 1, 1, 3), one);
    std::vector<double> ramp(100);
    // 37 and 100 share no factor, so the plane holds each value from 0 to 99 once. Without ties, a
    // median that is one rank off shows up.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = double((i * 37) % 100);
    // The corner window holds 4 x 4 values; the median is the ninth smallest.
    std::vector<double> corner;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) corner.push_back(ramp[size_t(y * 10 + x)]);
    std::sort(corner.begin(), corner.end());
    EXPECT_EQ(Imaging::medianPlane(ramp, 10, 10, 3)[0], corner[8]);

    // Border replicated: a constant plane stays constant under a normalised kernel.
    const std::vector<double> flatPlane(30, 5.0);
    for (double v : Inpainter::sepConv(flatPlane, 6, 5, Inpainter::gaussKernel(1.2, 0), Inpainter::gaussKernel(0.8, 0)))
        EXPECT_NEAR(v, 5.0, 1e-12);
}

// The window median is the value at the middle rank of the clipped window, whatever the spread
// of the values: grain on film, many ties, a few values far out, negative values, infinities.
TEST(RidgeFilter, MedianPlaneIsTheWindowsMiddleRank) {
    auto plain = [](const std::vector<double>& v, int w, int h, int r) {
        std::vector<double> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::vector<double> win;
                // The window is cut off at the border, not padded, so its size varies. For an even
                // count the index size / 2 takes the upper of the two middle values.
                for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
                        win.push_back(v[size_t(yy * w + xx)]);
                std::sort(win.begin(), win.end());
                out.push_back(win[win.size() / 2]);
            }
        return out;
    };
    uint64_t state = 12345;
    auto next = [&] {
        // A fixed linear congruential generator; the unsigned product wraps by definition. The top
        // 53 bits fit a double exactly, which gives values from 0 up to but not including 1.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53);
    };
    struct Case {
        const char* name;
        int w, h, r;
        std::function<double(int)> value;
    };
    // The shapes matter as much as the values: with radius 5 on a 4 x 3 plane every window is the
    // whole plane, and a single column leaves the window no width.
    const std::vector<Case> cases = {
        {"grain", 37, 23, 3, [&](int) { return 0.299 * int(120 + 20 * next()) + 0.587 * int(118 + 20 * next()); }},
        {"ties", 19, 31, 2, [&](int) { return double(int(4 * next())); }},
        {"outliers", 25, 17, 3, [&](int i) { return i % 53 == 0 ? 1e9 : 100 + next(); }},
        {"negative", 13, 11, 1, [&](int) { return -50 + 100 * next(); }},
        {"infinite", 9, 8, 2, [&](int i) { return i == 5 ? HUGE_VAL : next(); }},
        {"one column", 1, 40, 3, [&](int) { return next(); }},
        {"radius over the plane", 4, 3, 5, [&](int) { return next(); }},
        {"flat", 12, 9, 3, [&](int) { return 42.5; }},
    };
    for (const Case& c : cases) {
        std::vector<double> v(size_t(c.w * c.h));
        for (size_t i = 0; i < v.size(); ++i) v[i] = c.value(int(i));
        const std::vector<double> median = plain(v, c.w, c.h, c.r);
        EXPECT_EQ(Imaging::medianPlane(v, c.w, c.h, c.r), median) << c.name;
        // The excess over it, at every pixel, at none and at a scattered few.
        for (const int every : {1, 0, 3}) {
            std::vector<uint8_t> wanted(v.size());
            std::vector<double> excess(v.size(), 0.0);
            for (size_t i = 0; i < v.size(); ++i) {
                wanted[i] = every > 0 && (i * 7) % size_t(every) == 0;
                // Pixels not asked for must stay 0. In the infinite case the smallest window has 9
                // values, so one infinity cannot be the median; the excess there is infinite, not
                // NaN, and still compares equal.
                if (wanted[i]) excess[i] = std::max(0.0, v[i] - median[i]);
            }
            EXPECT_EQ(Imaging::excessOverMedian(v, c.w, c.h, c.r, wanted), excess) << c.name << ", every " << every;
        }
    }
}

// The separable filter gives the sums of its plain definition bit for bit (taps added in kernel
// order, edges replicated), on planes wider than the kernel and narrower, and on row lengths
// that leave the four-at-a-time columns a remainder.
TEST(RidgeFilter, SeparableFilterIsItsPlainDefinitionExactly) {
    auto plain = [](const std::vector<double>& v, int w, int h, const std::vector<double>& kx,
                    const std::vector<double>& ky) {
        std::vector<double> across(v.size()), out(v.size());
        const int hx = int(kx.size() / 2), hy = int(ky.size() / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                // The clamp repeats the edge value. With 9 taps on a row 3 wide, at x = 0 taps 0
                // to 4 read column 0, tap 5 reads column 1 and taps 6 to 8 read column 2.
                for (size_t t = 0; t < kx.size(); ++t) sum += kx[t] * v[size_t(y * w + std::clamp(x + int(t) - hx, 0, w - 1))];
                across[size_t(y * w + x)] = sum;
            }
        // The second pass works on the finished rows. Columns first would be equal in exact
        // arithmetic but could round differently, and the comparison has no tolerance.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                for (size_t t = 0; t < ky.size(); ++t)
                    sum += ky[t] * across[size_t(std::clamp(y + int(t) - hy, 0, h - 1) * w + x)];
                out[size_t(y * w + x)] = sum;
            }
        return out;
    };
    uint64_t state = 99;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Values run from -40 to 260, so the sums mix signs and their rounding depends on the
        // order of the additions.
        return double(state >> 11) / double(1ull << 53) * 300 - 40;
    };
    // None of the widths is a multiple of four. The last kernel pair has different sigmas across
    // and down, so exchanging the two kernels would change the result.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {7, 9}, {9, 7}, {10, 1}, {13, 12}, {41, 30}})
        for (const auto& [sx, ox, sy, oy] : std::vector<std::tuple<double, int, double, int>>{
                 {0.8, 2, 0.8, 0}, {1.2, 0, 1.2, 2}, {1.2, 1, 0.8, 1}}) {
            std::vector<double> v(size_t(w * h));
            for (double& x : v) x = next();
            const std::vector<double> kx = Inpainter::gaussKernel(sx, ox), ky = Inpainter::gaussKernel(sy, oy);
            EXPECT_EQ(Inpainter::sepConv(v, w, h, kx, ky), plain(v, w, h, kx, ky)) << w << " x " << h << ", " << sx;
        }
}

// The line response and the ridge core are their plain definitions: the Hessian's eigenvalues at
// each scale, and the product of the luma's excess over its window median with that response,
// at every pixel, ranked and clustered. Planes with and without lines, flat, and of odd sizes.
TEST(RidgeFilter, LineResponseAndCoreAreThePlainDefinition) {
    auto plainMap = [](const std::vector<double>& plane, int w, int h, const std::vector<double>& scales) {
        const size_t n = plane.size();
        std::vector<double> out(n, 0.0);
        for (double sigma : scales) {
            const auto g0 = Inpainter::gaussKernel(sigma, 0), g1 = Inpainter::gaussKernel(sigma, 1),
                       g2 = Inpainter::gaussKernel(sigma, 2);
            const auto dxx = Inpainter::sepConv(plane, w, h, g2, g0), dyy = Inpainter::sepConv(plane, w, h, g0, g2),
                       dxy = Inpainter::sepConv(plane, w, h, g1, g1);
            std::vector<double> big(n), small(n), strength(n);
            double smax = 0;
            for (size_t i = 0; i < n; ++i) {
                // The factor sigma squared makes second derivatives at different scales
                // comparable. a, b and c form the symmetric matrix whose eigenvalues follow.
                const double s2 = sigma * sigma, a = s2 * dxx[i], b = s2 * dyy[i], c = s2 * dxy[i];
                const double t = std::sqrt((a - b) * (a - b) + 4 * c * c);
                const double e1 = (a + b + t) / 2, e2 = (a + b - t) / 2;
                // The eigenvalue of larger magnitude is the curvature across a line. For a = -10
                // and b = c = 0, t is 10, so e1 = 0 and e2 = -10: big becomes -10 and small 0.
                const bool firstBigger = std::fabs(e1) > std::fabs(e2);
                big[i] = firstBigger ? e1 : e2;
                small[i] = firstBigger ? e2 : e1;
                strength[i] = std::sqrt(small[i] * small[i] + big[i] * big[i]);
                smax = std::max(smax, strength[i]);
            }
            // Without any curvature c would be 0 and the exponent below 0 / 0, so the scale is
            // passed over.
            if (!(smax > 0)) continue;
            // Half the largest strength in the plane sets the scale, so a pixel's response depends
            // on the whole window and changes with its extent.
            const double c = 0.5 * smax;
            for (size_t i = 0; i < n; ++i) {
                // Brightness that peaks across a line has negative curvature there; pixels with
                // zero or positive main curvature, as in the middle of a dark line, get no
                // response.
                if (!(big[i] < 0)) continue;
                const double rb = std::fabs(small[i]) / (std::fabs(big[i]) + 1e-10);
                // The first factor favours lines over blobs, the second strong curvature over
                // weak. At the largest strength the second is 1 - exp(-2), about 0.86; a straight
                // line with rb = 0 keeps that, while a round blob with rb = 1 drops to about 0.12.
                const double v = std::exp(-2 * rb * rb) * (1 - std::exp(-strength[i] * strength[i] / (2 * c * c)));
                out[i] = std::max(out[i], v);
            }
        }
        return out;
    };
    auto plainCore = [&](const Picture& p, const Box& box, auto member) -> std::optional<Inpainter::PixelSet> {
        // The box grows by 12 px and is clipped to the picture, with both ends included. The hair
        // case, box 7 to 73 by 8 to 40 on 81 x 61, gives columns 0 to 80 and rows 0 to 52.
        const int64_t wx0 = std::max<int64_t>(0, box.x0 - 12), wy0 = std::max<int64_t>(0, box.y0 - 12);
        const int64_t wx1 = std::min<int64_t>(p.width - 1, box.x1 + 12);
        const int64_t wy1 = std::min<int64_t>(p.height - 1, box.y1 + 12);
        const int w = int(wx1 - wx0 + 1), h = int(wy1 - wy0 + 1);
        const size_t n = size_t(w) * size_t(h);
        std::vector<double> L(n);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) L[size_t(y) * w + x] = Inpainter::luma(p.rgba, (wy0 + y) * p.width + wx0 + x);
        const auto background = Imaging::medianPlane(L, w, h, 3);
        const auto ridge = plainMap(L, w, h, {0.8, 1.2});
        std::vector<double> P(n), positive;
        for (size_t i = 0; i < n; ++i) {
            // The product is positive where a pixel is both brighter than its background and
            // line-like; either factor at 0 rules it out.
            P[i] = std::max(0.0, L[i] - background[i]) * ridge[i];
            if (P[i] > 0) positive.push_back(P[i]);
        }
        if (positive.size() <= 40) return std::nullopt;
        std::vector<double> sorted = positive;
        std::sort(sorted.begin(), sorted.end());
        // The rank is cut down to a whole index: of 100 positive products, 0.55 takes index 54 and
        // 0.97 index 96.
        auto at = [&](double q) { return sorted[size_t(double(sorted.size() - 1) * q)]; };
        const double lo = at(0.55), hi = at(0.97);
        std::vector<uint8_t> candidate(n);
        for (size_t i = 0; i < n; ++i) candidate[i] = P[i] > lo;
        Inpainter::PixelSet result;
        InpaintSupport::forEachCluster8(candidate, w, h, [&](const std::vector<size_t>& region) {
            // Two thresholds work together: the low one gives a cluster its extent, and at least
            // one pixel above the high one must vouch for it.
            if (region.size() < 10 || std::none_of(region.begin(), region.end(), [&](size_t i) { return P[i] > hi; }))
                return;
            const InpaintSupport::Moments m = InpaintSupport::momentsOf(region, w);
            // The major moment must exceed 3.24 times the minor one, the square of 1.8, and must
            // also be over 9. The floor of 1e-9 prevents a division by zero when a cluster has no
            // width.
            if (!(std::sqrt(m.major() / std::max(1e-9, m.minor())) > 1.8) || !(4 * std::sqrt(m.major()) > 12)) return;
            for (size_t i : region) {
                // Turns a window index into a picture index. In the dark line case the window is
                // 47 wide and starts at column 0, row 1, so index 50 is row 1, column 3 of the
                // window and pixel 2 * 47 + 3 = 97.
                const PixelIndex q = PixelIndex((wy0 + int64_t(i) / w) * p.width + wx0 + int64_t(i) % w);
                // Membership is asked after the shape tests, so pixels outside the set still count
                // towards the thresholds and the cluster's form.
                if (member(q)) result.push_back(q);
            }
        });
        if (result.empty()) return std::nullopt;
        // Clusters arrive one after another and their rows may interleave, so the joined list
        // needs sorting before it can be compared.
        std::sort(result.begin(), result.end());
        return result;
    };
    struct Case {
        const char* name;
        Picture picture;
        Box box;
    };
    std::vector<Case> cases;
    {
        Picture hair = noisy(81, 61, 100, 4, 5);
        paintRect(hair, 9, 30, 63, 2, 175);
        for (int k = 0; k < 50; ++k) paintRect(hair, 15 + k, 10 + k / 2, 1, 1, 190);  // a fainter diagonal
        cases.push_back({"hair", hair, Box{7, 8, 73, 40, 0}});
        Picture dark = noisy(47, 33, 160, 6, 9);
        paintRect(dark, 3, 15, 40, 3, 40);
        cases.push_back({"dark line", dark, Box{2, 13, 44, 19, 0}});
        cases.push_back({"grain", noisy(45, 39, 120, 12, 2), Box{12, 12, 32, 26, 0}});
        cases.push_back({"flat", flat(30, 30, 80), Box{10, 10, 19, 19, 0}});
    }
    for (const Case& c : cases) {
        const int w = c.picture.width, h = c.picture.height;
        std::vector<double> L(size_t(w * h));
        for (size_t i = 0; i < L.size(); ++i) L[i] = Inpainter::luma(c.picture.rgba, int64_t(i));
        const std::vector<double> scales = {0.8, 1.2};
        EXPECT_EQ(Inpainter::ridgeMap(L, w, h, scales), plainMap(L, w, h, scales)) << c.name;
        EXPECT_EQ(Inpainter::ridgeCore(c.picture.rgba, w, h, c.box, anyPixel), plainCore(c.picture, c.box, anyPixel))
            << c.name;
    }
}

TEST(RidgeFilter, FindsTheCoreOfABrightLineOnly) {
    Picture p = noisy(80, 60, 100, 1.5, 3);
    paintRect(p, 10, 29, 60, 2, 170);  // a bright hair 2 px wide
    const Box box{8, 26, 71, 33, 0};
    const auto core = Inpainter::ridgeCore(p.rgba, 80, 60, box, anyPixel);
    ASSERT_TRUE(core);
    EXPECT_TRUE(std::is_sorted(core->begin(), core->end()));
    int64_t onLine = 0;
    // The hair lies on rows 29 and 30; one row on either side is allowed for the blur of the
    // filter.
    for (PixelIndex q : *core) onLine += (q / 80 >= 28 && q / 80 <= 31) ? 1 : 0;
    // The hair has 120 pixels. More than 60 must be found, and they must make up over nine tenths
    // of the core, so a core that spills into the grain fails too.
    EXPECT_GT(onLine, 60);
    EXPECT_GT(double(onLine), 0.9 * double(core->size()));

    // Only members count; none left means no core.
    const auto left = Inpainter::ridgeCore(p.rgba, 80, 60, box, [](PixelIndex q) { return q % 80 < 40; });
    ASSERT_TRUE(left);
    for (PixelIndex q : *left) EXPECT_LT(q % 80, 40);
    EXPECT_FALSE(Inpainter::ridgeCore(p.rgba, 80, 60, box, [](PixelIndex) { return false; }));

    // A dark line's pixels never join a core (its bright shoulders may); flat film gives none,
    // nor does a compact bright square.
    Picture dark = noisy(80, 60, 150, 1.5, 3);
    paintRect(dark, 10, 29, 60, 2, 60);
    // Getting no core at all is accepted here as well; what is tested is that the dark pixels stay
    // out of one.
    if (const auto shoulders = Inpainter::ridgeCore(dark.rgba, 80, 60, box, anyPixel)) {
        for (PixelIndex q : *shoulders) EXPECT_FALSE(q / 80 >= 29 && q / 80 <= 30 && q % 80 >= 10 && q % 80 < 70);
    }
    const Picture blank = flat(80, 60, 120);
    EXPECT_FALSE(Inpainter::ridgeCore(blank.rgba, 80, 60, box, anyPixel));
    Picture square = flat(60, 60, 100);
    paintRect(square, 27, 27, 6, 6, 200);
    // On flat film just the square's 36 pixels can exceed their window median, so at most 36
    // products are positive, below the more than 40 that the plain definition asks for.
    EXPECT_FALSE(Inpainter::ridgeCore(square.rgba, 60, 60, Box{27, 27, 32, 32, 36}, anyPixel));
}

TEST(RidgeFilter, WindowLimits) {
    // A window 11 px wide is refused, as is one over 900,000 px.
    const Picture narrow = flat(11, 40, 100);
    // The box is the single pixel at column 0, row 10; grown by 12 and clipped, it gives a window
    // 11 wide and 23 high.
    EXPECT_FALSE(Inpainter::ridgeCore(narrow.rgba, 11, 40, Box{0, 10, 0, 10, 1}, anyPixel));
    const Picture large = flat(1000, 1000, 100);
    // The window runs from 0 to 962 both ways, and 963 * 963 is 927,369 pixels.
    EXPECT_FALSE(Inpainter::ridgeCore(large.rgba, 1000, 1000, Box{0, 0, 950, 950, 1}, anyPixel));
}
