/*
 * Decodes small DNG scans written to a temporary folder and checks the samples, window, polarity,
 * look and stored view that come out, or the refusal. Two kinds of state carry over between
 * decodes. One is the view file, which one decode may save and a later one restores, so the order
 * of calls within a test matters. The other is the process-wide JPEG hook in RawLook, through
 * which a picture with a known look is fed in for decode to learn from.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::refusal;
using DNGBuilder::Writer;
namespace fs = std::filesystem;

// Searches every line since the capture began and clears none, so a message from an earlier decode
// in the same test also counts.
bool logged(const TestSupport::LogCapture& log, const std::string& part) {
    for (const auto& line : log.lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A linear scan of a negative with edges everywhere: 160 x 120, black 256.
std::vector<uint16_t> negativeSamples() {
    const int64_t w = 160, h = 120;
    std::vector<uint16_t> s(size_t(w * h * 3));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // a runs from 0 to 1 and block is 0, 0.5 or 1, so the weights 0.6 and 0.4 keep their
            // sum at 1 or below. The largest possible sample is 556 + 8000 x 1.8 = 14956, which
            // fits 16 bits, and the smallest stays 300 above black.
            const double a = 0.5 + 0.5 * std::sin(double(x) / 5.0) * std::cos(double(y) / 4.0);
            const double block = double((x / 17 + y / 11) % 3) / 2.0;
            for (int c = 0; c < 3; ++c)
                s[size_t((y * w + x) * 3 + c)] = uint16_t(256 + 300 + 8000 * (0.6 * a + 0.4 * block) * (1 + 0.4 * c));
        }
    return s;
}

DNGBuilder::Spec linearScan(const std::string& xmp = "") {
    DNGBuilder::Spec s;
    s.width = 160, s.height = 120, s.samples = 3;
    s.image = negativeSamples();
    // Tags 50714, 274 and 700 are the black level, the orientation and the XMP packet. Without XMP
    // text the packet is left out altogether, not written empty.
    s.raw[50714] = Writer{}.shorts({256});
    s.ifd0[274] = Writer{}.shorts({1});
    if (!xmp.empty()) s.ifd0[700] = Writer::raw(1, Bytes(xmp.begin(), xmp.end()));
    s.previews = {{160, Bytes{0xFF, 0xD8, 0xFF, 0xD9}}};
    return s;
}

fs::path put(const TestSupport::TempDir& dir, const std::string& name, const Bytes& bytes) {
    TestSupport::writeFile(dir / name, bytes);
    return dir / name;
}

// Stands in for the picture model's preview decoder for the life of the value.
struct ScopedPreview {
    explicit ScopedPreview(RawLook::Decoder d) { RawLook::setDecodeJPEG(std::move(d)); }
    // Clears the hook instead of putting back an earlier one, so two of these can't be nested.
    ~ScopedPreview() { RawLook::setDecodeJPEG(nullptr); }
};

RawLook curveLook() {
    RawLook look = RawLook::neutral();
    // The exponents are 0.6, 0.9 and 1.2, so an input near a quarter becomes about 0.43 in the
    // first channel and 0.19 in the last. A single curve shared by the channels couldn't match
    // this look.
    for (size_t c = 0; c < 3; ++c)
        for (int k = 0; k < 256; ++k) look.c1[c][size_t(k)] = float(std::pow((k + 0.5) / 256, 0.6 + 0.3 * double(c)));
    return look;
}

// What the host shows: the look applied to the scan's positive, as 8-bit RGB.
RawLook::RGB8 hostPicture(const DNGRepair::Decoded& d, const RawLook& look) {
    // Starts from d.neg and not from d.positive(), so that only the given look is applied. It
    // works in place on both depths, and the copy below drops alpha.
    auto p = d.neg.softPositive();
    look.apply(p.rgba, p.rgba16);
    RawLook::RGB8 out{Bytes(size_t(d.neg.width * d.neg.height * 3)), d.neg.width, d.neg.height};
    for (int64_t i = 0; i < d.neg.width * d.neg.height; ++i)
        for (int c = 0; c < 3; ++c) out.rgb[size_t(i * 3 + c)] = p.rgba[size_t(i * 4 + c)];
    return out;
}

const std::string kSettings = "<x:xmpmeta><rdf:Description crs:HasSettings=\"True\"/></x:xmpmeta>";

TEST(RawDecode, ALinearScanDecodesToItsPositive) {
    TestSupport::TempDir dir;
    DNGBuilder::Spec spec = linearScan();
    // 9 lies outside the TIFF orientations 1 to 8 and has to be read as 1.
    spec.ifd0[274] = Writer{}.shorts({9});
    const fs::path file = put(dir, "scan.dng", DNGBuilder::build(spec));
    const auto d = DNGRepair::decode(file, std::nullopt, false, true, std::nullopt, std::nullopt,
                                     DNGRepair::Polarity::positive);
    EXPECT_EQ(d.neg.width, 160);
    EXPECT_FALSE(d.neg.site);
    // lin is the sample less the black of 256. Whole numbers of this size are exact in float, so
    // no tolerance is needed.
    for (size_t i = 0; i < spec.image.size(); ++i) ASSERT_EQ(d.neg.lin[i], float(spec.image[i] - 256)) << i;
    // Without a view file: the default window, no polarity applied, no look.
    RawNegative fresh(d.samples, d.layout, d.file.calibration(d.layout));
    EXPECT_EQ(d.neg.window(), fresh.window());
    EXPECT_FALSE(d.neg.positiveCapture);
    EXPECT_FALSE(d.look);
    EXPECT_FALSE(d.freshView || d.firstView || d.previewChanged);
    EXPECT_EQ(d.orientation, 1);
    const auto p = d.positive();
    EXPECT_EQ(p.rgba16, fresh.softPositive().rgba16);
    // A negative: the brightest sample is the darkest pixel of the positive.
    const auto brightest = std::max_element(spec.image.begin(), spec.image.end()) - spec.image.begin();
    // brightest counts interleaved RGB samples: 7 would be pixel 2, channel 1, and so index 2 x 4
    // + 1 = 9 in the RGBA positive.
    EXPECT_LT(p.rgba16[size_t(brightest / 3 * 4 + brightest % 3)], 2000);
}

TEST(RawDecode, AFreshViewIsKeptAndRestored) {
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    const fs::path file = put(dir, "scan.dng", DNGBuilder::build(linearScan()));
    const fs::path view = dir / "scan.rawview";
    const auto first = DNGRepair::decode(file, view, false, true, std::nullopt, std::nullopt,
                                         DNGRepair::Polarity::positive);
    EXPECT_TRUE(first.freshView && first.firstView);
    EXPECT_TRUE(first.neg.positiveCapture);
    EXPECT_TRUE(logged(log, "dng: scan.dng view made from the middle half (no crop)"));
    EXPECT_TRUE(logged(log, "dng: scan.dng has no Camera Raw settings; neutral view"));
    const auto stored = DNGRepair::decodeView(TestSupport::readFile(view));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->window, first.neg.window());
    EXPECT_EQ(stored->positive, std::optional<bool>(true));
    EXPECT_EQ(stored->version, std::optional<int64_t>(3));

    // A stored view is applied as it is.
    DNGRepair::View edited = *stored;
    edited.window = {1, 1.5, 2, 9, 9.5, 10, 1, 1.2, 1};
    DNGRepair::saveView(edited, view);
    // No polarity is passed here, so the stored view has to supply it.
    const auto again = DNGRepair::decode(file, view, false, true, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(again.freshView);
    EXPECT_EQ(again.neg.window(), edited.window);
    EXPECT_TRUE(again.neg.positiveCapture);

    // Not saved: a fresh view under prior work is the initialiser's and says so.
    fs::remove(view);
    // The view was removed first because a stored one would be applied as it is. The third
    // argument tells decode of earlier work, and the fourth, false, keeps it from writing the
    // view.
    const auto worked = DNGRepair::decode(file, view, true, false, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(worked.freshView);
    EXPECT_FALSE(worked.firstView);
    EXPECT_FALSE(fs::exists(view));
    EXPECT_TRUE(logged(log, "view made from the middle half (worked on before views), not kept"));
}

TEST(RawDecode, LearnsTheLookOfTheFilesPreview) {
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    const fs::path file = put(dir, "scan.dng", DNGBuilder::build(linearScan(kSettings)));
    const fs::path view = dir / "scan.rawview";
    {
        // No decoder: no look.
        const auto d = DNGRepair::decode(file, view, false, false, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_FALSE(d.look);
        EXPECT_TRUE(logged(log, "dng: scan.dng carries no preview to learn Camera Raw's look from"));
    }
    // Decoded before the hook is set and with saving off, so the picture is built from a scan
    // without a learned look, and no stored view gets in the way of the learning below.
    const auto plain = DNGRepair::decode(file, view, false, false, std::nullopt, std::nullopt, std::nullopt);
    const RawLook truth = curveLook();
    const RawLook::RGB8 shown = hostPicture(plain, truth);
    // The lambda holds shown by reference; shown is declared first and so outlives hook.
    ScopedPreview hook([&](std::span<const uint8_t>) { return std::optional(shown); });
    const auto d = DNGRepair::decode(file, view, false, true, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(d.look);
    EXPECT_TRUE(logged(log, "dng: scan.dng takes Camera Raw's look from its preview (160x120, "));
    const auto p = d.positive();
    double error = 0;
    for (int64_t i = 0; i < 160 * 120; ++i)
        for (int c = 0; c < 3; ++c) error += std::abs(int(p.rgba[size_t(i * 4 + c)]) - int(shown.rgb[size_t(i * 3 + c)]));
    EXPECT_LT(error / (160 * 120 * 3), 3);
    // The look is kept with the view and restored without learning again.
    const auto stored = DNGRepair::decodeView(TestSupport::readFile(view));
    ASSERT_TRUE(stored && stored->look);
    // With no decoder the look can't be learned afresh and has to come from the view file.
    RawLook::setDecodeJPEG(nullptr);
    const auto again = DNGRepair::decode(file, view, false, true, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(again.look);
    EXPECT_EQ(again.positive().rgba16, p.rgba16);
}

TEST(RawDecode, AHostRenderOfAPositiveShowsTheScanAsItIs) {
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    const fs::path file = put(dir, "slide.dng", DNGBuilder::build(linearScan()));
    // The host shows the scan as a positive: only the positive's look can be fitted to it.
    auto d0 = DNGRepair::decode(file, std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt);
    // The window and the balance are set anew after the polarity changes, because those d0 came
    // with belong to the scan read as a negative.
    d0.neg.positiveCapture = true;
    d0.neg.setWindow(std::optional<RawNegative::Region>{});
    d0.neg.balance(std::nullopt);
    const RawLook::RGB8 shown = hostPicture(d0, curveLook());
    ScopedPreview hook([&](std::span<const uint8_t>) { return std::optional(shown); });
    // The three bytes stand for the host's render, but the hook ignores its input and gives shown.
    // No polarity is passed, so decode has to find out by itself that the scan is a positive.
    const auto d = DNGRepair::decode(file, dir / "slide.rawview", false, true, Bytes{1, 2, 3}, std::nullopt,
                                     std::nullopt);
    EXPECT_TRUE(d.neg.positiveCapture);
    EXPECT_TRUE(d.look);
    EXPECT_TRUE(logged(log, "dng: slide.dng is a positive capture (a slide or a print): shown as it is, not inverted"));
}

TEST(RawDecode, BadFilesGiveOneLine) {
    TestSupport::TempDir dir;
    const Bytes good = DNGBuilder::build(linearScan());
    const struct {
        const char* name;
        Bytes bytes;
        // Null where any one-line refusal will do.
        const char* message;
    } cases[] = {
        {"text.dng", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a TIFF/DNG file"},
        {"short.dng", Bytes(good.begin(), good.begin() + 200), nullptr},
        {"empty.dng", Bytes{}, "not a TIFF/DNG file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = put(dir, c.name, c.bytes);
        const std::string message = refusal([&] {
            DNGRepair::decode(file, dir / "v", false, true, std::nullopt, std::nullopt, std::nullopt);
        });
        EXPECT_NE(message, "accepted");
        EXPECT_EQ(message.find('\n'), std::string::npos);
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
        // A refused file must leave no view behind.
        EXPECT_FALSE(fs::exists(dir / "v"));
    }
    EXPECT_NE(refusal([&] {
                  DNGRepair::decode(dir / "missing.dng", std::nullopt, false, true, std::nullopt, std::nullopt,
                                    std::nullopt);
              }),
              "accepted");
}

TEST(RawDecode, DamagedFilesAreRefusedNeverCrash) {
    // Scans of every storage form with bytes changed and cut short: each decodes or is refused
    // with one line, and a decoded one gives a positive of its own size.
    TestSupport::TempDir dir;
    // The 16-pixel tiles don't divide 40 x 24 evenly, so the grid is 3 x 2 with partly filled
    // tiles at the right and bottom.
    DNGBuilder::Spec tiles;
    tiles.width = 40, tiles.height = 24;
    tiles.image = DNGBuilder::gradient(40, 24, 1, 14);
    tiles.compression = 7, tiles.jpeg.precision = 14;
    tiles.tiled = true, tiles.tileW = tiles.tileH = 16;
    DNGBuilder::Spec linear = linearScan();
    linear.width = 64, linear.height = 64;
    linear.image = DNGBuilder::gradient(64, 64, 3, 16);
    uint32_t r = 99;
    int refused = 0, opened = 0;
    for (const Bytes& good : {DNGBuilder::build(tiles), DNGBuilder::build(linear)})
        for (int round = 0; round < 60; ++round) {
            Bytes bad = good;
            for (int k = 0; k < 1 + round % 4; ++k) {
                // Unsigned overflow wraps, so the fixed seed gives the same damage on each run. r
                // runs on through the rounds and both files, so one more draw changes the damage
                // after it. The place comes from the bits above the lowest 8, the value from the
                // top 8.
                r = r * 1664525u + 1013904223u;
                bad[(r >> 8) % bad.size()] = uint8_t(r >> 24);
            }
            // Every fifth round also cuts the file, to 4/64 of its size in round 4 and 59/64 in
            // round 59. Multiplying before dividing keeps the fraction from becoming 0.
            if (round % 5 == 4) bad.resize(bad.size() * size_t(round) / 64);
            const fs::path file = put(dir, "bad.dng", bad);
            // Only Failure counts as a refusal; another exception type would leave the test body
            // and fail the test.
            try {
                const auto d = DNGRepair::decode(file, dir / "bad.rawview", false, true, std::nullopt, std::nullopt,
                                                 std::nullopt);
                ASSERT_EQ(d.positive().rgba16.size(), size_t(d.neg.width * d.neg.height * 4));
                ++opened;
            } catch (const ::Failure& f) {
                ASSERT_EQ(std::string(f.description()).find('\n'), std::string::npos);
                ++refused;
            }
            // Otherwise the next round could restore the view of a differently damaged scan.
            fs::remove(dir / "bad.rawview");
        }
    // Both outcomes have to occur, or one of the two branches above would go untested.
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

}  // namespace
