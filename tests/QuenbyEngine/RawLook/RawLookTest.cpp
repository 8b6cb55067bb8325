/*
 * Checks a colour look (three curves, a 3 x 4 matrix, three more curves) in both directions, on
 * pictures generated from fixed seeds and formulas. The first tests apply a look to 16-bit RGBA
 * samples, with an 8-bit copy written alongside, and take it through JSON. The fit tests render a
 * preview of a textured negative through a known look and ask `fit` to recover that look, or to
 * refuse a preview that does not belong. The removal tests flatten a square in the looked picture
 * and use `unapply` to carry that change back to the picture before the look. Captured log text
 * tells which stage a fit reached.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/RawLook/RawLook.h"
#include "QuenbyEngine/RawNegative/RawNegative.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

// Each line keeps a newline at its end, so a search such as "bins 256\n" also proves that the line
// stops there. The text holds everything logged since the capture began, earlier fits in the same
// test included.
std::string text(const TestSupport::LogCapture& log) {
    std::string out;
    for (const auto& line : log.lines()) out += line + "\n";
    return out;
}

// The curve x^g sampled at the centres of 256 equal cells, so sample 0 stands at 0.5/256 and not
// at 0. With g = 1 it is the identity.
RawLook::Curve power(double g) {
    RawLook::Curve c(256);
    for (int k = 0; k < 256; ++k) c[size_t(k)] = float(std::pow((k + 0.5) / 256, g));
    return c;
}

// Only the first curves are set. The matrix, the second curves and the unset gray flag stay
// neutral, so each output channel depends on its own input alone.
RawLook gammaLook(double r, double g, double b) {
    RawLook look = RawLook::neutral();
    look.c1 = {power(r), power(g), power(b)};
    return look;
}

std::vector<uint16_t> pixel(uint16_t r, uint16_t g, uint16_t b) { return {r, g, b, 65535}; }

TEST(RawLook, IdentityAndGray) {
    const RawLook id = RawLook::neutral();
    // Even a neutral look pulls in the ends, because inputs beyond the first and last cell centres
    // take those samples: 0 gives 0.5/256 * 65535 = 128 and 65535 gives 255.5/256 * 65535 = 65407.
    // The 8-bit results are the high bytes, 0, 255 and 128. Alpha is left alone in both buffers,
    // hence 1234 and 9.
    std::vector<uint16_t> p16 = {0, 65535, 32768, 1234};
    std::vector<uint8_t> p8(4, 9);
    id.apply(p8, p16);
    EXPECT_EQ(p16, (std::vector<uint16_t>{128, 65407, 32768, 1234}));
    EXPECT_EQ(p8, (std::vector<uint8_t>{0, 255, 128, 9}));

    RawLook gray = gammaLook(0.5, 2, 2);
    gray.gray = true;
    auto a16 = pixel(10000, 20000, 60000);
    std::vector<uint8_t> a8(4);
    gray.apply(a8, a16);
    EXPECT_EQ(a16[0], a16[1]);
    EXPECT_EQ(a16[1], a16[2]);
    // A gray look averages the channels first, (10000 + 20000 + 60000) / 3 = 30000, and sends the
    // mean through the red curve alone. The green and blue curves differ here, so using them would
    // break the equality.
    EXPECT_EQ(a16[0], uint16_t(std::floor(RawLook::eval(gray.c1[0], 30000.0 / 65535) * 65535 + 0.5)));
    RawLook other = gray;
    // This matrix and these second curves would change the colours greatly; the equal result shows
    // that a gray look passes them by.
    other.m = {3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    other.c2 = {power(3), power(3), power(3)};
    auto b16 = pixel(10000, 20000, 60000);
    other.apply(a8, b16);
    EXPECT_EQ(b16, a16);

    // gray false is a colour look.
    RawLook colour = gammaLook(0.5, 2, 2), falseGray = colour;
    // The flag is optional, so unset and false are two states that must act alike.
    falseGray.gray = false;
    auto c16 = pixel(10000, 20000, 60000), d16 = c16;
    colour.apply(a8, c16);
    falseGray.apply(a8, d16);
    EXPECT_EQ(c16, d16);
    EXPECT_NE(c16[0], c16[1]);
}

TEST(RawLook, MatrixClampsAndBufferEdges) {
    RawLook look = RawLook::neutral();
    // The matrix is stored by rows, three factors and then an offset. Red becomes about -1.37 and
    // green about 3 * 0.458 + 0.5 = 1.87, both outside 0..1. They must clamp to the first and last
    // samples of the second curves, which are given the odd values 0.25 and 0.75 so that the hit
    // shows in the output.
    look.m = {-1, -1, -1, 0, 1, 1, 1, 0.5, 0, 0, 1, 0};
    look.c2 = {power(1), power(1), power(1)};
    look.c2[0][0] = 0.25f;
    look.c2[1][255] = 0.75f;
    auto p16 = pixel(30000, 30000, 30000);
    std::vector<uint8_t> p8(4);
    look.apply(p8, p16);
    EXPECT_EQ(p16[0], uint16_t(std::floor(0.25 * 65535 + 0.5)));
    EXPECT_EQ(p16[1], uint16_t(std::floor(0.75 * 65535 + 0.5)));

    std::vector<uint16_t> empty;
    std::vector<uint8_t> untouched(8, 7);
    RawLook::neutral().apply(untouched, empty);
    EXPECT_EQ(untouched, std::vector<uint8_t>(8, 7));
    // Ten samples are two whole pixels and two left over. The whole pixels are mapped, their zero
    // alpha kept, and the remainder stays as it was in both buffers.
    std::vector<uint16_t> ten(10, 0);
    std::vector<uint8_t> ten8(10, 7);
    RawLook::neutral().apply(ten8, ten);
    EXPECT_EQ(ten, (std::vector<uint16_t>{128, 128, 128, 0, 128, 128, 128, 0, 0, 0}));
    EXPECT_EQ(ten8[8], 7);
    // A look outside the data model is left unapplied rather than read past its arrays.
    RawLook broken = RawLook::neutral();
    broken.c2[2].resize(12);
    auto q16 = pixel(1, 2, 3);
    broken.apply(p8, q16);
    EXPECT_EQ(q16, pixel(1, 2, 3));
}

TEST(RawLook, JSONForm) {
    const RawLook colour = gammaLook(0.8, 1, 1.2);
    const auto j = colour.toJSON();
    // An unset flag writes no key, so reading the look back leaves it unset too.
    EXPECT_FALSE(j.contains("gray"));
    const auto back = RawLook::fromJSON(j);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->gray);
    EXPECT_EQ(back->c1, colour.c1);
    EXPECT_EQ(back->m, colour.m);
    RawLook gray = colour;
    gray.gray = true;
    EXPECT_EQ(RawLook::fromJSON(gray.toJSON())->gray, std::optional<bool>(true));
    // Each bad form starts from a copy of the valid one with a single change, so the refusal can
    // only come from that change: a missing key, a curve of two samples, a word for a number.
    auto noM = j;
    noM.erase("m");
    EXPECT_FALSE(RawLook::fromJSON(noM));
    auto shortCurve = j;
    shortCurve["c2"][1] = nlohmann::json::array({0.5, 0.6});
    EXPECT_FALSE(RawLook::fromJSON(shortCurve));
    auto words = j;
    words["m"][0] = "one";
    EXPECT_FALSE(RawLook::fromJSON(words));
    EXPECT_FALSE(RawLook::fromJSON(nlohmann::json::array()));
}

TEST(LookFit, Statistics) {
    const std::vector<double> a = {1, 2, 3, 4}, b = {2, 4, 6, 8}, c = {1, 8, 27, 64};
    EXPECT_NEAR(RawLook::pearson(a, b), 1, 1e-12);
    // The cubes rise in step with `a` but not in a straight line: Pearson gives about 0.951, while
    // the ranks agree fully and Spearman gives 1.
    EXPECT_LT(RawLook::pearson(a, c), 1 - 1e-3);
    EXPECT_NEAR(RawLook::spearman(a, c), 1, 1e-12);
    EXPECT_EQ(RawLook::pearson({}, {}), 0);
    // Ties take consecutive ranks in sorted order.
    EXPECT_NEAR(RawLook::spearman(std::vector<double>{1, 1}, std::vector<double>{1, 2}), 1, 1e-12);

    std::vector<RawLook::Triple> x, y;
    for (int i = 0; i < 50; ++i) {
        // The three steps differ, so the points spread through the unit cube and do not lie on one
        // plane; otherwise the twelve unknowns would not have a single solution.
        const RawLook::Triple v = {std::fmod(i * 0.37, 1.0), std::fmod(i * 0.61, 1.0), std::fmod(i * 0.13, 1.0)};
        x.push_back(v);
        y.push_back({0.5 * v[0] + 0.1, 0.2 * v[0] + 0.7 * v[1], v[2] - 0.3 * v[1] + 0.05});
    }
    const auto M = RawLook::leastSquares(x, y);
    ASSERT_TRUE(M);
    // The rows of the map used for `y` above, with the offset last: 0.5 * v[0] + 0.1 is {0.5, 0,
    // 0, 0.1}.
    const std::vector<double> expected = {0.5, 0, 0, 0.1, 0.2, 0.7, 0, 0, 0, -0.3, 1, 0.05};
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR((*M)[i], expected[i], 1e-9) << i;
    EXPECT_FALSE(RawLook::leastSquares(std::vector<RawLook::Triple>(5, {0.5, 0.5, 0.5}), y));

    // The input has the 3 x 4 layout of a look's matrix. The nines sit in the offset column and
    // must not affect the nine values returned.
    const auto inv = RawLook::invert3(std::vector<double>{2, 0, 0, 9, 0, 4, 0, 9, 0, 0, 0.5, 9});
    ASSERT_TRUE(inv);
    EXPECT_EQ(*inv, (std::vector<double>{0.5, 0, 0, 0, 0.25, 0, 0, 0, 2}));
    // The second row is twice the first, so there is no inverse.
    EXPECT_FALSE(RawLook::invert3(std::vector<double>{1, 2, 3, 0, 2, 4, 6, 0, 1, 1, 1, 0}));
    EXPECT_FALSE(RawLook::invert3(std::vector<double>{1, 2, 3}));
}

// A linear negative with edges everywhere, and its soft positive.
RawNegative texturedNegative(int64_t w, int64_t h) {
    std::vector<uint16_t> s(size_t(w * h * 3));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // A smooth wave, to which the next line adds blocks of 19 x 13 pixels with hard edges.
            // Together they give the alignment detail in both directions. The largest sample is
            // 300 + 9000 * 1.6 + 80 = 14780, well within 16 bits.
            const double a = 0.5 + 0.5 * std::sin(double(x) / 6.0) * std::cos(double(y) / 4.5);
            const double block = ((x / 19 + y / 13) % 3) / 2.0;
            for (int c = 0; c < 3; ++c)
                s[size_t((y * w + x) * 3 + c)] =
                    uint16_t(300 + 9000 * (0.6 * a + 0.4 * block) * (1 + 0.3 * c) + 20 * ((x * 7 + y * 3 + c) % 5));
        }
    DNGFile::Layout l;
    l.width = w, l.height = h, l.samples = 3, l.tileW = l.tileH = 64;
    l.across = (w + 63) / 64, l.down = (h + 63) / 64;
    DNGFile::Calibration cal;
    cal.activeW = w, cal.activeH = h;
    cal.white = {65535, 65535, 65535};
    return RawNegative(s, l, cal);
}

// Renders the negative's soft positive through `look` and drops alpha. For a gray preview the
// colour look is applied first and its three 8-bit channels are then averaged, so the preview is
// not made by a gray look.
RawLook::RGB8 previewOf(const RawNegative& neg, const RawLook& look, bool gray) {
    auto p = neg.softPositive();
    look.apply(p.rgba, p.rgba16);
    RawLook::RGB8 out{std::vector<uint8_t>(size_t(neg.width * neg.height * 3)), neg.width, neg.height};
    for (int64_t i = 0; i < neg.width * neg.height; ++i) {
        const int mean = (p.rgba[size_t(i * 4)] + p.rgba[size_t(i * 4 + 1)] + p.rgba[size_t(i * 4 + 2)]) / 3;
        for (int c = 0; c < 3; ++c) out.rgb[size_t(i * 3 + c)] = gray ? uint8_t(mean) : p.rgba[size_t(i * 4 + c)];
    }
    return out;
}

TEST(LookFit, LearnsTheLookOfAPreviewOfThePositive) {
    TestSupport::LogCapture log;
    const RawNegative neg = texturedNegative(256, 192);
    const RawLook truth = gammaLook(0.6, 0.8, 1.4);
    const auto preview = previewOf(neg, truth, false);
    const auto fit = RawLook::fit(neg, {0, 0, 256, 192}, 1, preview, 0, nullptr);
    ASSERT_TRUE(fit) << text(log);
    EXPECT_LT(fit->error, 3);
    EXPECT_GT(fit->correlation, 0.35);
    EXPECT_FALSE(fit->look.gray);
    // Blue has the gamma 1.4, so an input of 0.5 should come out near 0.379.
    for (double v : {0.2, 0.5, 0.8}) EXPECT_NEAR(fit->look.map(v, v, v)[2], std::pow(v, 1.4), 0.05) << v;
    EXPECT_NE(text(log).find("rawlook: lined up, edge correlation"), std::string::npos);
    EXPECT_NE(text(log).find("rawlook: preview agrees with the positive, rank r"), std::string::npos);
    // Strictly rising: no two neighbouring samples of the fitted red curve share a level.
    for (size_t k = 1; k < 256; ++k) ASSERT_GT(fit->look.c1[0][k], fit->look.c1[0][k - 1]);

    // Turned a half turn, the same preview is another picture at that orientation.
    RawLook::RGB8 turned = preview;
    // Reversing the pixel order is a half turn, pixel 0 taking pixel 49151, while the channels
    // within a pixel keep their order. Orientation 3 is the matching EXIF value.
    for (int64_t i = 0; i < 256 * 192; ++i)
        for (int c = 0; c < 3; ++c) turned.rgb[size_t(i * 3 + c)] = preview.rgb[size_t((256 * 192 - 1 - i) * 3 + c)];
    EXPECT_TRUE(RawLook::fit(neg, {0, 0, 256, 192}, 3, turned, 0, nullptr));

    // A gray preview gives a black-and-white look, with debug lines when asked for.
    TestSupport::ScopedEnv debug("QUENBY_LOOK_DEBUG", "1");
    const auto gray = RawLook::fit(neg, {0, 0, 256, 192}, 1, previewOf(neg, truth, true), 0, nullptr);
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->look.gray, std::optional<bool>(true));
    EXPECT_FALSE(gray->color);
    // A black-and-white fit has one tone curve, repeated in the channels, and leaves the matrix at
    // identity.
    EXPECT_EQ(gray->look.c1[0], gray->look.c1[2]);
    EXPECT_EQ(gray->look.m, RawLook::identityMatrix());
    EXPECT_NE(text(log).find("black and white"), std::string::npos);
    EXPECT_NE(text(log).find("rawlook-debug: P lum 5/25/50/75/95 "), std::string::npos);
    EXPECT_NE(text(log).find("  bins 256\n"), std::string::npos);
    EXPECT_NE(text(log).find(" pairs off by more than 0.3"), std::string::npos);
}

TEST(LookFit, Refusals) {
    TestSupport::LogCapture log;
    const RawNegative neg = texturedNegative(256, 192);
    const auto preview = previewOf(neg, RawLook::neutral(), false);
    EXPECT_FALSE(RawLook::fit(neg, {0, 0, 256, 192}, 2, preview, 0, nullptr));
    EXPECT_FALSE(RawLook::fit(neg, {0, 0, 63, 192}, 1, preview, 0, nullptr));
    RawLook::RGB8 narrow{std::vector<uint8_t>(63 * 64 * 3, 100), 63, 64};
    EXPECT_FALSE(RawLook::fit(neg, {0, 0, 256, 192}, 1, narrow, 0, nullptr));
    RawLook::RGB8 lying{std::vector<uint8_t>(10), 64, 64};  // fewer bytes than its size
    EXPECT_FALSE(RawLook::fit(neg, {0, 0, 256, 192}, 1, lying, 0, nullptr));
    // The four refusals above come before anything is logged. This check has to stand before the
    // next fits, which do log.
    EXPECT_EQ(text(log), "");
    // Another picture does not line up.
    RawLook::RGB8 other{std::vector<uint8_t>(256 * 192 * 3), 256, 192};
    // Takes bits 24 to 31 of the product, so neighbouring bytes are unrelated (byte 1 is 158) and
    // the noise is the same on every run.
    for (size_t i = 0; i < other.rgb.size(); ++i) other.rgb[i] = uint8_t((i * 2654435761u) >> 24);
    EXPECT_FALSE(RawLook::fit(neg, {0, 0, 256, 192}, 1, other, 0, nullptr));
    // With a placement, no search and no edge threshold: the rank test still refuses it.
    const auto placed =
        RawLook::fit(neg, {0, 0, 256, 192}, 1, other, 0, [](std::pair<double, double> p) {
            return std::pair<double, double>{p.first * 256, p.second * 192};
        });
    EXPECT_FALSE(placed);
    EXPECT_NE(text(log).find("rawlook: placed by the render's map"), std::string::npos);
    EXPECT_NE(text(log).find("rawlook: preview is not this positive"), std::string::npos);
}

TEST(LookRemoval, Helpers) {
    const auto a = RawLook::gaussians(17), b = RawLook::gaussians(17), c = RawLook::gaussians(18);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const auto id = RawLook::slopeTable(RawLook::identity());
    for (double s : id) EXPECT_NEAR(s, 1, 1e-5);
    // A curve flat above sample 200 (a clipped highlight): inputs there are held inside the run.
    RawLook::Curve clipped = RawLook::identity();
    for (int k = 200; k < 256; ++k) clipped[size_t(k)] = clipped[200];
    // Sample 199 lies within 1.5/255 of the flat level too.
    EXPECT_DOUBLE_EQ(RawLook::held(0.1, clipped, clipped[200]), 199.0 / 256);
    // The run begins at the lower edge of sample 199's cell. Sample 198 lies 2/256 = 0.0078 below
    // the flat level, more than 1.5/255 = 0.0059, and is outside. So 0.1 is raised to the edge,
    // while 0.9 is already inside and stays.
    EXPECT_DOUBLE_EQ(RawLook::held(0.9, clipped, clipped[200]), 0.9);
    EXPECT_DOUBLE_EQ(RawLook::inversePosition(RawLook::identity(), 0.5), 0.5);
    // A level below the whole curve has no true inverse and gives the first sample's position.
    EXPECT_DOUBLE_EQ(RawLook::inversePosition(RawLook::identity(), -1), 0.5 / 256);
}

// A grainy soft positive, its look, and the look with a square flattened by a repair.
struct Scene {
    int64_t w = 200, h = 150;
    std::vector<uint16_t> soft, look, repaired;
};

Scene scene(const RawLook& lk) {
    Scene s;
    s.soft.assign(size_t(s.w * s.h * 4), 65535);
    uint32_t r = 7;
    for (int64_t i = 0; i < s.w * s.h; ++i)
        for (int c = 0; c < 3; ++c) {
            // The 32-bit state wraps by design. The grain is taken from its upper half, since the
            // low bits of such a generator repeat quickly, and lies in -400..400 around 20000,
            // 26000 and 32000.
            r = r * 1664525u + 1013904223u;
            s.soft[size_t(i * 4 + c)] = uint16_t(20000 + 6000 * c + int((r >> 16) % 801) - 400);
        }
    s.look = s.soft;
    std::vector<uint8_t> narrow(s.look.size());
    // Works in place, which is why `look` starts as a copy of `soft`. The 8-bit output is not
    // used.
    lk.apply(narrow, s.look);
    s.repaired = s.look;
    // The patch has the looked colour of pixel (10, 10), which lies outside the square. The right
    // answer of a removal is therefore known: that pixel's soft level.
    for (int64_t y = 60; y < 80; ++y)
        for (int64_t x = 90; x < 110; ++x)
            for (int c = 0; c < 3; ++c) s.repaired[size_t((y * s.w + x) * 4 + c)] = s.look[size_t((10 * s.w + 10) * 4 + c)];
    return s;
}

TEST(LookRemoval, CarriesTheRepairIntoTheSoftPositive) {
    const RawLook lk = gammaLook(0.7, 1.0, 1.3);
    const Scene s = scene(lk);
    // With no repair the soft positive must return bit for bit, not merely close after a trip
    // through the curves.
    EXPECT_EQ(lk.unapply(s.look, s.look, s.soft, s.w, s.h, false), s.soft);
    for (bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative" : "plain");
        const auto out = lk.unapply(s.repaired, s.look, s.soft, s.w, s.h, relative);
        ASSERT_EQ(out.size(), s.soft.size());
        double mean[3] = {}, var[3] = {};
        for (int64_t y = 0; y < s.h; ++y)
            for (int64_t x = 0; x < s.w; ++x) {
                const bool inside = y >= 60 && y < 80 && x >= 90 && x < 110;
                for (int c = 0; c < 4; ++c) {
                    const size_t i = size_t((y * s.w + x) * 4 + c);
                    // Pixels that the repair did not touch, and alpha everywhere, must be exact;
                    // only the square's colours are judged by statistics.
                    if (!inside || c == 3) {
                        ASSERT_EQ(out[i], s.soft[i]) << x << "," << y;
                    }
                }
                if (inside)
                    for (int c = 0; c < 3; ++c) mean[c] += out[size_t((y * s.w + x) * 4 + c)];
            }
        for (int c = 0; c < 3; ++c) {
            // The square holds 20 * 20 = 400 pixels.
            mean[c] /= 400;
            // The flat repair (the look of pixel (10, 10)) comes back at that pixel's soft level,
            // with grain like the surround's.
            EXPECT_NEAR(mean[c], s.soft[size_t((10 * s.w + 10) * 4 + c)], 60) << c;
            for (int64_t y = 60; y < 80; ++y)
                for (int64_t x = 90; x < 110; ++x) {
                    const double d = out[size_t((y * s.w + x) * 4 + c)] - mean[c];
                    var[c] += d * d;
                }
            // The scene's grain has a standard deviation of about 231, and a patch carried back
            // without grain would have almost none, so 100 separates the two.
            EXPECT_GT(std::sqrt(var[c] / 400), 100) << c;
        }
        // The same call gives the same noise.
        EXPECT_EQ(lk.unapply(s.repaired, s.look, s.soft, s.w, s.h, relative), out);
    }
}

TEST(LookRemoval, UnusableInputLeavesTheSoftPositive) {
    RawLook singular = RawLook::neutral();
    // The first two rows are equal and the third is zero, so the matrix cannot be inverted.
    singular.m = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    // The repaired square still differs from the look, so getting `soft` back below shows a
    // refusal and not the unchanged case.
    const Scene s = scene(RawLook::neutral());
    EXPECT_EQ(singular.unapply(s.repaired, s.look, s.soft, s.w, s.h, false), s.soft);
    // Forty samples are ten pixels, far short of 200 x 150. The result has the length of the soft
    // buffer that was passed, not of the stated size.
    EXPECT_EQ(RawLook::neutral().unapply(s.repaired, s.look, std::span(s.soft).first(40), s.w, s.h, false),
              std::vector<uint16_t>(s.soft.begin(), s.soft.begin() + 40));
    EXPECT_EQ(RawLook::neutral().unapply(s.repaired, std::span(s.look).first(8), s.soft, s.w, s.h, false), s.soft);
}

}  // namespace
