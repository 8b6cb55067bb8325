#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/RawNegative/RawNegative.h"
#include "support/DNGBuilder.h"

namespace {

using DNGBuilder::refusal;

DNGFile::Layout layoutOf(int64_t w, int64_t h, int64_t samples, int64_t tile = 16) {
    DNGFile::Layout l;
    l.width = w, l.height = h, l.samples = samples;
    l.tileW = l.tileH = tile;
    l.across = (w + tile - 1) / tile, l.down = (h + tile - 1) / tile;
    return l;
}

DNGFile::Calibration calOf(int64_t w, int64_t h, std::optional<std::vector<std::vector<int64_t>>> cfa) {
    DNGFile::Calibration c;
    c.activeW = w, c.activeH = h;
    c.cfa = std::move(cfa);
    c.white = {65535, 65535, 65535};
    c.defaultCrop = {0, 0, double(w), double(h)};
    return c;
}

const std::vector<std::vector<int64_t>> kRGGB = {{0, 1}, {1, 2}};

TEST(RawNegative, LinearRawTakesBlackOff) {
    const auto samples = DNGBuilder::gradient(20, 18, 3, 14);
    auto cal = calOf(20, 18, std::nullopt);
    cal.black = {256};
    const RawNegative neg(samples, layoutOf(20, 18, 3), cal);
    EXPECT_FALSE(neg.site);
    ASSERT_EQ(neg.lin.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(neg.lin[i], float(double(samples[i]) - 256)) << i;
    const auto w = neg.window();
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(std::vector<double>(w.begin() + 6, w.end()), (std::vector<double>{1, 1, 1}));
    EXPECT_FALSE(neg.positiveCapture);
    RawNegative measured = neg;
    measured.setWindow(std::nullopt);
    EXPECT_EQ(measured.window(), w);
}

TEST(RawNegative, UsedRectangleTableAndBlack) {
    // Raw 10 x 8, used rectangle from row 2, column 3; a table of 4 entries; a value below black.
    std::vector<uint16_t> samples(10 * 8 * 3, 1);
    samples[size_t(((2 + 0) * 10 + 3 + 0) * 3)] = 9;  // past the table's end: its last entry
    samples[size_t(((2 + 1) * 10 + 3 + 2) * 3 + 1)] = 0;
    auto cal = calOf(6, 5, std::nullopt);
    cal.activeTop = 2, cal.activeLeft = 3;
    cal.linearization = std::vector<uint16_t>{100, 200, 300, 400};
    cal.black = {250};
    const RawNegative neg(samples, layoutOf(10, 8, 3), cal);
    EXPECT_EQ(neg.width, 6);
    EXPECT_EQ(neg.lin[0], 150.0f);
    EXPECT_EQ(neg.lin[(1 * 6 + 2) * 3 + 1], -150.0f);
    EXPECT_EQ(neg.lin[3], -50.0f);
}

TEST(RawNegative, RefusalsAndTheEmptyTable) {
    const std::vector<uint16_t> two(8 * 8 * 2, 5);
    EXPECT_EQ(refusal([&] { RawNegative(two, layoutOf(8, 8, 2), calOf(8, 8, std::nullopt)); }),
              "unsupported DNG: 2 samples per pixel");
    const std::vector<uint16_t> one(8 * 8, 5);
    EXPECT_EQ(refusal([&] { RawNegative(one, layoutOf(8, 8, 1), calOf(8, 8, std::nullopt)); }),
              "unsupported DNG: CFA without a pattern");
    // Fewer samples than the layout claims, or a used rectangle past the image: refused, not read.
    EXPECT_EQ(refusal([&] { RawNegative(std::vector<uint16_t>(10), layoutOf(8, 8, 1), calOf(8, 8, kRGGB)); }),
              "unsupported DNG: raw samples do not cover the used rectangle");
    auto outside = calOf(8, 8, kRGGB);
    outside.activeLeft = 1;
    EXPECT_EQ(refusal([&] { RawNegative(one, layoutOf(8, 8, 1), outside); }),
              "unsupported DNG: raw samples do not cover the used rectangle");
    // A table that is present but empty leaves the samples as they are.
    auto empty = calOf(8, 8, kRGGB);
    empty.linearization = std::vector<uint16_t>{};
    const RawNegative neg(one, layoutOf(8, 8, 1), empty);
    EXPECT_EQ(neg.lin[0], 5.0f);
}

TEST(RawNegative, MosaicsChooseTheirDemosaic) {
    const int64_t w = 24, h = 18;
    const auto samples = DNGBuilder::gradient(w, h, 1, 12);
    std::vector<float> plane(samples.begin(), samples.end());
    struct Case {
        const char* name;
        std::vector<std::vector<int64_t>> cfa;
        bool malvar;
    };
    std::vector<std::vector<int64_t>> six(6, std::vector<int64_t>(6));
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) six[size_t(r)][size_t(c)] = (r * 5 + c * 7) % 3;
    const Case cases[] = {{"RGGB", kRGGB, true}, {"6 x 6", six, false}, {"2 x 4", {{0, 1, 2, 1}, {1, 2, 1, 0}}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawNegative neg(samples, layoutOf(w, h, 1), calOf(w, h, c.cfa));
        ASSERT_TRUE(neg.site);
        const auto& site = *neg.site;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                ASSERT_EQ(site[size_t(y * w + x)],
                          c.cfa[size_t(y) % c.cfa.size()][size_t(x) % c.cfa[0].size()]);
        const auto expected = c.malvar ? RawNegative::malvar(plane, site, w, h)
                                       : RawNegative::average(plane, site, w, h, c.cfa);
        EXPECT_EQ(neg.lin, expected);
        // The site's own colour is its sample in both.
        for (int64_t p = 0; p < w * h; ++p) ASSERT_EQ(neg.lin[size_t(p * 3 + site[size_t(p)])], plane[size_t(p)]);
    }
}

TEST(RawNegative, DemosaicEdgesAndCorners) {
    // A flat plane stays flat in all three colours, the border included; so do pictures under
    // three pixels on a side, which the padding must not read past.
    for (auto [w, h] : {std::pair<int64_t, int64_t>{9, 7}, {1, 1}, {2, 5}, {5, 2}}) {
        std::vector<float> plane(size_t(w * h), 700.0f);
        std::vector<uint8_t> site(size_t(w * h));
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) site[size_t(y * w + x)] = uint8_t(kRGGB[size_t(y % 2)][size_t(x % 2)]);
        for (float v : RawNegative::malvar(plane, site, w, h)) ASSERT_FLOAT_EQ(v, 700.0f) << w << "x" << h;
    }
    // The corner of `average` sees a 3 x 3 window: here only reds and greens, so blue is 0.
    const int64_t w = 6, h = 6;
    std::vector<uint8_t> site(size_t(w * h), 1);
    site[0] = 0;
    site[size_t(4 * w + 4)] = 2;
    std::vector<float> plane(size_t(w * h));
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = float(i);
    const auto out = RawNegative::average(plane, site, w, h, {});
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], float(1 + 2 + 6 + 7 + 8 + 12 + 13 + 14) / 8);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[size_t((2 * w + 2) * 3 + 2)], 28.0f);  // the blue at (4, 4) is inside its window
}

TEST(RawNegative, InverseOfTheTable) {
    const std::vector<uint16_t> t = {0, 10, 20};
    EXPECT_EQ(RawNegative::inverse(t, 15), 1);
    EXPECT_EQ(RawNegative::inverse(t, 16), 2);
    EXPECT_EQ(RawNegative::inverse(t, -5), 0);
    EXPECT_EQ(RawNegative::inverse(t, 100), 2);
    EXPECT_EQ(RawNegative::inverse(t, 4), 0);
    EXPECT_EQ(RawNegative::inverse(std::vector<uint16_t>{7}, 300), 0);
    EXPECT_EQ(RawNegative::inverse({}, 3), 0);
}

// A linear negative with the given linear values (three a pixel, black 0).
RawNegative linearNegative(int64_t w, int64_t h, const std::function<std::array<double, 3>(int64_t, int64_t)>& f) {
    std::vector<uint16_t> samples(size_t(w * h * 3));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const auto v = f(x, y);
            for (int c = 0; c < 3; ++c) samples[size_t((y * w + x) * 3 + c)] = uint16_t(std::lround(v[size_t(c)]));
        }
    return RawNegative(samples, layoutOf(w, h, 3), calOf(w, h, std::nullopt));
}

TEST(NegativeWindow, ReadingAndWriting) {
    RawNegative neg = linearNegative(32, 32, [](int64_t x, int64_t y) {
        const double v = 100 + 30 * x + 7 * y;
        return std::array<double, 3>{v, v * 2, v * 3};
    });
    const auto start = neg.window();
    neg.setWindow(std::vector<double>{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(neg.window(), (std::vector<double>{1, 2, 3, 4, 5, 6, 1, 1, 1}));
    neg.setWindow(std::vector<double>{1, 2, 3, 4, 5, 6, 2, 0.5, 3});
    EXPECT_EQ(neg.window(), (std::vector<double>{1, 2, 3, 4, 5, 6, 2, 0.5, 3}));
    neg.setWindow(std::vector<double>{1, 2, 3, 4, 5, 6, 2, 0, 3});
    EXPECT_EQ(neg.window(), (std::vector<double>{1, 2, 3, 4, 5, 6, 1, 1, 1}));
    neg.setWindow(std::vector<double>{1, 2, 3, 4, 5, 6, 2, -1, 3});
    EXPECT_EQ(neg.window(), (std::vector<double>{1, 2, 3, 4, 5, 6, 1, 1, 1}));
    const auto before = neg.window();
    neg.setWindow(std::vector<double>{1, 2, 3, 4, 5, 6, 7});
    neg.setWindow(std::vector<double>{1, 2, 3, 4, 5, INFINITY, 1, 1, 1});
    neg.setWindow(std::vector<double>{1, 2, 3, 4, 5, NAN});
    EXPECT_EQ(neg.window(), before);

    // A region under 16 pixels on a side measures the default; balance ignores it.
    neg.setWindow(std::optional<RawNegative::Region>{RawNegative::Region{0, 0, 15, 400}});
    EXPECT_EQ(neg.window(), start);
    neg.balance(RawNegative::Region{0, 0, 15, 400});
    EXPECT_EQ(neg.window(), start);
    // A clipped region is measured: the whole picture's window is wider than the middle half's.
    neg.setWindow(std::optional<RawNegative::Region>{RawNegative::Region{-5, -5, 100, 100}});
    EXPECT_LT(neg.window()[0], start[0]);
    EXPECT_GT(neg.window()[3], start[3]);
}

TEST(NegativeWindow, PositiveEndsAndBytes) {
    RawNegative neg = linearNegative(4, 1, [](int64_t x, int64_t) {
        const double v[] = {0, 1, 148, 2000};
        return std::array<double, 3>{v[x], v[x], v[x]};
    });
    const double top = std::log(148.0);
    neg.setWindow(std::vector<double>{0, 0, 0, top, top, top});
    auto p = neg.softPositive();
    ASSERT_EQ(p.rgba16.size(), 16u);
    // Linear 0 and 1 both have log 0 (the light end of a negative); log 5 is its dark end.
    EXPECT_EQ(p.rgba16[0], 65535);
    EXPECT_EQ(p.rgba16[4], 65535);
    EXPECT_EQ(p.rgba[4], 255);
    EXPECT_EQ(p.rgba16[8], 0);
    EXPECT_EQ(p.rgba16[12], 0);  // beyond the window: clamped
    EXPECT_EQ(p.rgba16[3], 65535);
    EXPECT_EQ(p.rgba[3], 255);
    neg.positiveCapture = true;
    p = neg.softPositive();
    EXPECT_EQ(p.rgba16[0], 0);
    EXPECT_EQ(p.rgba16[8], 65535);
    // Halfway with gamma: the 8-bit sample is the high byte (32767 gives 127).
    neg.setWindow(std::vector<double>{0, 0, 0, 2 * top, 2 * top, 2 * top, 1, 1, 1});
    neg.positiveCapture = false;
    p = neg.softPositive();
    EXPECT_EQ(p.rgba16[8], 32768);
    EXPECT_EQ(p.rgba[8], 128);
    neg.setWindow(std::vector<double>{0, 0, 0, 2 * top, 2 * top, 2 * top, 1.0000317, 1, 1});
    p = neg.softPositive();
    EXPECT_EQ(p.rgba16[8], 32767);
    EXPECT_EQ(p.rgba[8], 127);
    // A window of no width gives black rather than garbage.
    neg.setWindow(std::vector<double>{3, 3, 3, 3, 3, 3});
    p = neg.softPositive();
    EXPECT_EQ(p.rgba16[8], 0);
}

TEST(NegativeWindow, BalanceMatchesRedAndBlueToGreen) {
    for (bool positive : {false, true}) {
        SCOPED_TRACE(positive ? "positive capture" : "negative");
        RawNegative neg = linearNegative(64, 64, [](int64_t x, int64_t y) {
            const double g = 400 + 90 * ((x * 7 + y * 13) % 50);
            return std::array<double, 3>{g * 2.5, g, g * 0.6};
        });
        neg.positiveCapture = positive;
        neg.setWindow(std::optional<RawNegative::Region>{});
        neg.balance(std::nullopt);
        const auto p = neg.softPositive();
        // Equal grey in all three channels everywhere (the colours are exact scalings).
        for (size_t i = 0; i < p.rgba16.size(); i += 4) {
            ASSERT_NEAR(p.rgba16[i], p.rgba16[i + 1], 2) << i;
            ASSERT_NEAR(p.rgba16[i + 2], p.rgba16[i + 1], 2) << i;
        }
    }
}

TEST(CarryBack, WindowRunBackwards) {
    auto cal = calOf(4, 1, std::nullopt);
    cal.black = {512};
    cal.white = {16383, 16383, 16383};
    std::vector<uint16_t> raw(4 * 3, 3000);
    RawNegative neg(raw, layoutOf(4, 1, 3), cal);
    neg.setWindow(std::vector<double>{5, 5, 5, 10, 10, 10});
    const auto plain = neg.softPositive().rgba16;
    auto repaired = plain;
    repaired[0] = 32768;      // pixel 0 red
    repaired[4 + 1] = 0;      // pixel 1 green
    repaired[8 + 2] = 65535;  // pixel 2 blue
    repaired[12] = uint16_t(plain[12] ^ 1);
    repaired[14] = uint16_t(plain[14] ^ 1);  // pixel 3: red and blue
    repaired[15] = 7;                        // alpha is never carried
    auto into = raw;
    const auto out = neg.carryBack(plain, repaired, into);
    EXPECT_EQ(out.sites, 5);
    EXPECT_EQ(into[0], 2320);
    EXPECT_EQ(into[4], 16383);
    EXPECT_EQ(into[8], 660);
    EXPECT_EQ(into[1], 3000);
    EXPECT_EQ(out.tiles, (std::set<int64_t>{0}));
    // Unchanged: nothing written.
    auto same = raw;
    EXPECT_EQ(neg.carryBack(plain, plain, same).sites, 0);
    EXPECT_EQ(same, raw);
    // Buffers of the wrong size are refused, never read past.
    EXPECT_NE(refusal([&] { neg.carryBack(plain, std::vector<uint16_t>(3), same); }), "accepted");
}

TEST(CarryBack, MosaicSitesTilesTablesAndGamma) {
    // 24 tiles of 256 a row; the used rectangle starts at raw row 20, column 26.
    const int64_t rw = 24 * 256, rh = 300;
    std::vector<uint16_t> raw(size_t(rw * rh), 1000);
    auto cal = calOf(300, 260, kRGGB);
    cal.activeTop = 20, cal.activeLeft = 26;
    cal.white = {65535};
    DNGFile::Layout layout = layoutOf(rw, rh, 1, 256);
    RawNegative neg(raw, layout, cal);
    neg.setWindow(std::vector<double>{0, 0, 0, 10, 10, 10, 2, 1, 1});
    const auto plain = neg.softPositive().rgba16;
    auto repaired = plain;
    // (240, 240) is a red site: its red changes. (241, 240) is green: its red change is dropped.
    repaired[size_t((240 * 300 + 240) * 4)] = 16384;
    repaired[size_t((240 * 300 + 241) * 4)] = 16384;
    auto into = raw;
    const auto out = neg.carryBack(plain, repaired, into);
    EXPECT_EQ(out.sites, 1);
    EXPECT_EQ(out.tiles, (std::set<int64_t>{25}));
    const double b = std::sqrt(16384.0 / 65535.0);
    EXPECT_EQ(into[size_t(260 * rw + 266)], uint16_t(std::lround(std::exp(10 - b * 10))));
    EXPECT_EQ(into[size_t(260 * rw + 267)], 1000);

    // With a table, the written value is the index of its nearest entry.
    auto tabled = calOf(2, 2, kRGGB);
    tabled.linearization = std::vector<uint16_t>{0, 100, 200, 300, 400};
    RawNegative t(std::vector<uint16_t>{1, 1, 1, 1}, layoutOf(2, 2, 1), tabled);
    t.setWindow(std::vector<double>{0, 0, 0, std::log(400.0), std::log(400.0), std::log(400.0)});
    const auto tp = t.softPositive().rgba16;
    auto tr = tp;
    tr[0] = uint16_t(65535 - std::lround(std::log(260.0) / std::log(400.0) * 65535));
    std::vector<uint16_t> tinto = {1, 1, 1, 1};
    t.carryBack(tp, tr, tinto);
    EXPECT_EQ(tinto[0], 3);
}

TEST(CarryBack, RoundTripThroughThePositive) {
    // Every sample of a mosaic taken to the positive and back lands within a level of where it was.
    const int64_t w = 32, h = 32;
    auto samples = DNGBuilder::gradient(w, h, 1, 14);
    for (auto& s : samples) s = uint16_t(s % 12000 + 600);
    auto cal = calOf(w, h, kRGGB);
    cal.white = {16383};
    RawNegative neg(samples, layoutOf(w, h, 1), cal);
    neg.setWindow(std::vector<double>{0, 0, 0, 10, 10, 10});
    const auto plain = neg.softPositive().rgba16;
    auto repaired = plain;
    for (size_t i = 0; i < repaired.size(); ++i)
        if (i % 4 != 3) repaired[i] = uint16_t(repaired[i] ^ 1);
    auto into = samples;
    neg.carryBack(plain, repaired, into);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(into[i], samples[i], 2 + samples[i] / 4000) << i;
}

}  // namespace
