/*
 * Follows a repair from the picture the user sees back to the raw samples. Each test writes the
 * mosaic() scan, decodes it to a positive, shifts a block of pixels with repairedPositive() and
 * passes the result to DNGRepair::render, which writes a copy. The copy is reopened and compared
 * sample by sample, as no sample outside the repair may change. Further tests cover refusals, a
 * crop that excludes the repair, and a look stored in the view file.
 */
#include <gtest/gtest.h>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/RawUndo/RawUndo.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::refusal;
namespace fs = std::filesystem;

// A mosaic scan in lossless JPEG tiles of 16, 48 x 32.
DNGBuilder::Spec mosaic() {
    // 48 x 32 in tiles of 16 gives 3 columns and 2 rows of full tiles, numbered row by row from 0
    // to 5.
    DNGBuilder::Spec s;
    s.width = 48, s.height = 32;
    s.image = DNGBuilder::gradient(48, 32, 1, 14);
    // Folds the gradient into 800 to 9799, which stays within the 14 bits of the JPEG and keeps
    // clear of both ends of that range.
    for (auto& v : s.image) v = uint16_t(800 + v % 9000);
    s.compression = 7, s.jpeg.precision = 14;
    s.tiled = true, s.tileW = s.tileH = 16;
    return s;
}

fs::path put(const TestSupport::TempDir& dir, const std::string& name, const Bytes& bytes) {
    TestSupport::writeFile(dir / name, bytes);
    return dir / name;
}

// The positive the user sees, with the pixels of [x0, x1) x [y0, y1) changed in all three colours.
std::vector<uint16_t> repairedPositive(const DNGRepair::Decoded& d, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // A copy of the positive with four 16-bit values a pixel. Only the first three are changed, so
    // the fourth keeps its value.
    auto p = d.positive().rgba16;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                uint16_t& v = p[size_t((y * d.neg.width + x) * 4 + c)];
                // The shift goes towards the middle and so cannot wrap: values up to 30000 end
                // between 9000 and 39000, higher ones between 21001 and 56535.
                v = uint16_t(v > 30000 ? v - 9000 : v + 9000);
            }
    return p;
}

TEST(WriteBack, ARepairChangesOnlyItsSitesAndReverts) {
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    const fs::path original = put(dir, "scan.dng", DNGBuilder::build(mosaic()));
    const Bytes before = TestSupport::readFile(original);
    const auto d = DNGRepair::decode(original, std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt);
    // All three colours change at 3 x 3 pixels, but a mosaic site stores just one of them. The
    // repair therefore reaches 9 samples, not 27.
    const auto repaired = repairedPositive(d, 20, 18, 23, 21);  // tile 1 * 3 + 1 = 4

    std::vector<std::pair<std::string, double>> progress;
    const fs::path copy = dir / "scan-Quenby.dng";
    const auto result = DNGRepair::render(original, repaired, 48, 32, copy, std::nullopt, std::nullopt,
                                          [&](const std::string& l, double f) { progress.push_back({l, f}); });
    // The steps are compared exactly, with their order and fractions, and the last one reports
    // 1.0.
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, double>>{
                            {"Reading the raw", 0.05}, {"Carrying the repair back", 0.35}, {"Writing", 0.75},
                            {"Written", 1.0}}));
    EXPECT_EQ(result.sitesWritten, 9);
    EXPECT_EQ(result.tilesWritten, 1);
    EXPECT_EQ(result.maskedPixels, 0);
    EXPECT_EQ(result.bytesIn, int64_t(before.size()));
    EXPECT_EQ(result.bytesOut, int64_t(fs::file_size(copy)));
    EXPECT_EQ(TestSupport::readFile(original), before);

    const auto written = DNGRepair::open(copy);
    int64_t differ = 0;
    for (int64_t y = 0; y < 32; ++y)
        for (int64_t x = 0; x < 48; ++x) {
            const size_t i = size_t(y * 48 + x);
            const bool inside = x >= 20 && x < 23 && y >= 18 && y < 21;
            if (!inside) {
                // Lossless tiles make exact equality possible here. The assertion stops the test
                // at the first stray change instead of reporting many.
                ASSERT_EQ(written.samples[i], d.samples[i]) << x << "," << y;
            }
            differ += written.samples[i] != d.samples[i];
        }
    // Everything outside the block was just found equal, so the 9 differences all lie inside it:
    // every repaired site really changed.
    EXPECT_EQ(differ, 9);
    // The repaired positive reads back from the copy: the site colours moved the way the repair did.
    const auto back = DNGRepair::decode(copy, std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt);
    // For each pixel, the index of the colour that the sensor recorded there.
    const auto site = *back.neg.site;
    const auto shown = back.positive().rgba16;
    for (int64_t y = 18; y < 21; ++y)
        for (int64_t x = 20; x < 23; ++x) {
            // Picks that one colour out of the four values of the pixel. The other two colours
            // have no sample of their own in the copy, so they are not compared.
            const size_t i = size_t((y * 48 + x) * 4 + site[size_t(y * 48 + x)]);
            // Going to raw samples and back rounds, so a small difference is allowed. 40 is far
            // below the shift of 9000 and cannot hide a lost repair.
            EXPECT_NEAR(shown[i], repaired[i], 40) << x << "," << y;
        }
    EXPECT_TRUE(RawUndo::find(written.file));
    EXPECT_EQ(DNGRepair::revert(copy, dir / "reverted.dng"), 9);
    EXPECT_EQ(DNGRepair::open(dir / "reverted.dng").samples, d.samples);
    bool saved = false;
    // Only the start of the line is compared; what follows the tile count is left open.
    for (const auto& line : log.lines()) saved |= line.starts_with("dng: saved scan-Quenby.dng from scan.dng: 9 sensor sites in 1 tiles, ");
    EXPECT_TRUE(saved);
}

TEST(WriteBack, RefusesTheOriginalAndAMismatchedRepair) {
    TestSupport::TempDir dir;
    const fs::path original = put(dir, "Scan.dng", DNGBuilder::build(mosaic()));
    const Bytes before = TestSupport::readFile(original);
    const auto d = DNGRepair::decode(original, std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt);
    const auto repaired = repairedPositive(d, 1, 1, 4, 4);
    // The name differs from Scan.dng only in case and is refused like the original itself.
    EXPECT_EQ(refusal([&] {
                  DNGRepair::render(original, repaired, 48, 32, dir / "SCAN.DNG", std::nullopt, std::nullopt, nullptr);
              }),
              "Couldn't save SCAN.DNG\xE2\x80\x94"
              "a raw original is never written over");
    // The buffer is cut to exactly 48 x 31 pixels, so it agrees with the size given and only the
    // raw frame disagrees.
    EXPECT_EQ(refusal([&] {
                  DNGRepair::render(original, std::span(repaired).first(48 * 31 * 4), 48, 31, dir / "copy.dng",
                                    std::nullopt, std::nullopt, nullptr);
              }),
              "Couldn't save copy.dng\xE2\x80\x94"
              "the repair is 48x31, the raw frame 48x32");
    // Here the size is right but the buffer has 100 values instead of 48 * 32 * 4 = 6144. The
    // message still prints the two equal sizes.
    EXPECT_EQ(refusal([&] {
                  DNGRepair::render(original, std::span(repaired).first(100), 48, 32, dir / "copy.dng", std::nullopt,
                                    std::nullopt, nullptr);
              }),
              "Couldn't save copy.dng\xE2\x80\x94"
              "the repair is 48x32, the raw frame 48x32");
    // Both refusals must come before the destination is created.
    EXPECT_FALSE(fs::exists(dir / "copy.dng"));
    EXPECT_EQ(TestSupport::readFile(original), before);
    EXPECT_NE(refusal([&] {
                  DNGRepair::render(dir / "missing.dng", repaired, 48, 32, dir / "copy.dng", std::nullopt,
                                    std::nullopt, nullptr);
              }),
              "accepted");
}

TEST(WriteBack, RepairsOutsideTheCropAreDropped) {
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    const fs::path original = put(dir, "scan.dng", DNGBuilder::build(mosaic()));
    const auto d = DNGRepair::decode(original, std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt);
    // Columns 2 to 5 and rows 2 to 4 make 4 x 3 = 12 pixels, the number in the log line below.
    const auto repaired = repairedPositive(d, 2, 2, 6, 5);
    const fs::path copy = dir / "copy.dng";
    // The progress callback may be null. The crop limits which repaired pixels are carried back,
    // not the size of the copy, which keeps the full frame.
    const auto result = DNGRepair::render(original, repaired, 48, 32, copy, DNGRepair::Crop{0.5, 0, 1, 1, 0},
                                          std::nullopt, nullptr);
    // With nothing carried back the copy is still written, with the original samples and no undo
    // record.
    EXPECT_EQ(result.sitesWritten, 0);
    const auto written = DNGRepair::open(copy);
    EXPECT_EQ(written.samples, d.samples);
    EXPECT_EQ(written.file.ifd0[RawUndo::tag], nullptr);
    bool dropped = false;
    for (const auto& line : log.lines()) dropped |= line == "dng: 12 repaired px outside the crop left as they were";
    EXPECT_TRUE(dropped);
}

TEST(WriteBack, TheLookIsTakenOffFirst) {
    // A scan whose view carries a look: the repair made on the look-applied picture reaches the
    // sensor through the look's removal, and only at the repaired pixels.
    TestSupport::TempDir dir;
    const fs::path original = put(dir, "scan.dng", DNGBuilder::build(mosaic()));
    const fs::path view = dir / "scan.rawview";
    // This decode is made for the view file it leaves at `view`, which is read, changed and saved
    // again below.
    auto d = DNGRepair::decode(original, view, false, true, std::nullopt, std::nullopt, std::nullopt);
    RawLook look = RawLook::neutral();
    // A square-root curve for each colour: entry 63 is about 0.50, where a straight line would
    // give about 0.25. It rises at every step, so it can be undone.
    for (size_t c = 0; c < 3; ++c)
        for (int k = 0; k < 256; ++k) look.c1[c][size_t(k)] = float(std::sqrt((k + 0.5) / 256));
    DNGRepair::View stored = *DNGRepair::decodeView(TestSupport::readFile(view));
    stored.look = look.toJSON();
    DNGRepair::saveView(stored, view);
    // Decoded again because the first result was made before the look was stored. The two flags
    // are now the other way round, and the assertion below confirms that the look was picked up.
    d = DNGRepair::decode(original, view, true, false, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(d.look);
    // Columns 30 to 32 cross the tile border at 32, so the 9 sites lie in tiles 1 and 2.
    const auto repaired = repairedPositive(d, 30, 3, 33, 6);
    // render is given the same view file, since the repaired picture has that look in it.
    const auto result = DNGRepair::render(original, repaired, 48, 32, dir / "copy.dng", std::nullopt, view, nullptr);
    EXPECT_EQ(result.sitesWritten, 9);
    const auto written = DNGRepair::open(dir / "copy.dng");
    for (int64_t y = 0; y < 32; ++y)
        for (int64_t x = 0; x < 48; ++x)
            if (!(x >= 30 && x < 33 && y >= 3 && y < 6)) {
                // The look alters the whole picture, yet samples outside the block must stay
                // identical. If its removal were inexact and applied everywhere, this would fail.
                ASSERT_EQ(written.samples[size_t(y * 48 + x)], d.samples[size_t(y * 48 + x)]);
            }
}

}  // namespace
