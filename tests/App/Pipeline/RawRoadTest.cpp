// A raw scan on the whole road: a DNG negative in lossless JPEG tiles is opened through the
// picture model with the hooks the launch installs, detected with the test networks, repaired,
// saved as a repaired copy with its undo record, reopened, and reverted to the sensor values it
// started with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/RawUndo/RawUndo.h"
#include "support/DNGBuilder.h"
#include "support/PictureHooks.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using DNGBuilder::Writer;

// The JPEG XL tile decoder and the picture model's raw hooks as the launch installs them, over
// the test's own data folder; cleared again at the end, with the networks the models lend the
// engine.
class LaunchHooks {
public:
    explicit LaunchHooks(fs::path data) : data_(std::move(data)) {
        PortableImage::installJXLDecoder();
        const auto edit = [data = data_](const std::string& scan, const std::string& kind) {
            return data / (EditsPayload::key(scan) + "." + kind);
        };
        PortableImage::rawView = [edit](const std::string& scan) {
            bool work = false;
            for (const char* kind : {"mask", "ledger", "repair", "seen"}) work = work || fs::exists(edit(scan, kind));
            return std::make_pair(edit(scan, "rawview"), work);
        };
        PortableImage::hostPolarity = [edit](const std::string& scan) -> std::optional<DNGRepair::Polarity> {
            const auto bytes = SafeFile::readAll(edit(scan, "rawpolarity"));
            if (!bytes) return std::nullopt;
            std::string text(bytes->begin(), bytes->end());
            const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
            text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
            text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
            return DNGRepair::polarityFromRawValue(text);
        };
        PortableImage::renderViewFile = [edit](const std::string& scan) { return edit(scan, "renderview"); };
        PortableImage::looksDir = data_ / "handoff-looks";
        // No frame of this test was handed over by a host editor.
        PortableImage::hostRender = [](const std::string&) { return std::optional<fs::path>(); };
    }
    ~LaunchHooks() {
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
        CatchlightGuard::setPortableEyeFinder(nullptr);
    }
    LaunchHooks(const LaunchHooks&) = delete;
    LaunchHooks& operator=(const LaunchHooks&) = delete;

private:
    TestSupport::PictureHooksCleared cleared_;
    fs::path data_;
};

struct Speck {
    int64_t x, y, size;
    bool covers(int64_t px, int64_t py) const { return px >= x && px < x + size && py >= y && py < y + size; }
};
const std::vector<Speck> kSpecks{{60, 50, 4}, {180, 120, 5}};
constexpr int64_t kW = 256, kH = 192;

// A film scanner's linear negative, 16-bit samples in lossless JPEG tiles of 64: the orange
// base under a gentle density wave with a little noise, and two specks of dust that held the
// light back (dark on the negative, white on its positive).
DNGBuilder::Spec negativeScan() {
    DNGBuilder::Spec s;
    s.width = kW, s.height = kH, s.samples = 3;
    s.compression = 7, s.jpeg.precision = 16;
    s.tiled = true, s.tileW = s.tileH = 64;
    s.image.resize(size_t(kW * kH * 3));
    uint32_t seed = 99;
    const double base[3] = {40000, 26000, 16000};
    for (int64_t y = 0; y < kH; ++y)
        for (int64_t x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double density = 0.8 + 0.2 * std::sin(double(x) / 30.0) + 0.01 * double(seed >> 28);
            const bool dust =
                std::any_of(kSpecks.begin(), kSpecks.end(), [&](const Speck& k) { return k.covers(x, y); });
            for (int c = 0; c < 3; ++c)
                s.image[size_t((y * kW + x) * 3 + c)] = uint16_t(dust ? 900 : base[c] * density);
        }
    s.ifd0[285] = Writer::ascii("Negative");
    return s;
}

uint8_t red(const PortableImage& image, int64_t x, int64_t y) { return image.rgba[size_t(4 * (y * image.width + x))]; }

}  // namespace

TEST(RawRoad, ANegativeIsRepairedSavedWithItsWayBackAndReverted) {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv data("QUENBY_DATA_DIR", (dir / "data").string());
    fs::create_directories(dir / "data");
    LaunchHooks hooks(dir / "data");
    ASSERT_TRUE(DNGFile::decodeJXL);

    const fs::path scan = dir / "roll.dng";
    TestSupport::writeFile(scan, DNGBuilder::build(negativeScan()));
    const std::vector<uint8_t> scanBytes = TestSupport::readFile(scan);
    const std::vector<uint16_t> sensor = DNGRepair::open(scan).samples;

    // Open: the negative shown as its positive, its view kept in the data folder.
    const PortableImage image = PortableImage::load(scan.string());
    ASSERT_EQ(image.width, kW);
    ASSERT_EQ(image.height, kH);
    ASSERT_TRUE(image.rgba16);
    ASSERT_TRUE(image.raw);
    EXPECT_FALSE(image.raw->positive);
    const auto [viewFile, work] = PortableImage::rawView(scan.string());
    EXPECT_FALSE(work);
    EXPECT_TRUE(fs::exists(viewFile));
    for (const Speck& s : kSpecks) EXPECT_GT(red(image, s.x + 1, s.y + 1), 200);
    EXPECT_LT(red(image, 10, 10), 80);

    // Detect and repair.
    const Pipeline::Models models(TestSupport::fixture("models"), std::nullopt, Pipeline::Models::threadsFor());
    const FloatPlane prob = models.detector()->probabilityMapSRGB(image.rgba, kW, kH, {DetectionEngine::params(), std::nullopt, false});
    Pipeline::RepairInput in;
    in.rgba = image.rgba;
    in.rgba16 = std::span<const uint16_t>(*image.rgba16);
    in.width = kW, in.height = kH;
    in.prob = prob;
    in.threshold = 0.5f;
    in.lama = models.lama();
    in.tuning = Inpainter::sharedParams();
    const Pipeline::Repaired repaired = Pipeline::repair(*models.detector(), in, {}, {});
    ASSERT_TRUE(repaired.rgba16);
    for (const Speck& s : kSpecks)
        for (int64_t y = s.y; y < s.y + s.size; ++y)
            for (int64_t x = s.x; x < s.x + s.size; ++x) {
                ASSERT_TRUE(repaired.mask[size_t(y * kW + x)]) << x << "," << y;
                ASSERT_LT((*repaired.rgba16)[size_t(4 * (y * kW + x))], 80 * 257) << x << "," << y;
            }

    // Save the repaired copy beside the scan; the scan itself is never written.
    const fs::path copy = DNGRepair::copyURL(scan);
    EXPECT_EQ(copy.filename(), "roll-Quenby.dng");
    const DNGRepair::Result saved = PortableImage::saveRaw(scan.string(), scan, *repaired.rgba16, kW, kH, copy,
                                                           image.raw->cameraRawCrop, viewFile, nullptr);
    EXPECT_GT(saved.sitesWritten, 0);
    EXPECT_EQ(TestSupport::readFile(scan), scanBytes);
    const DNGRepair::Decoded written = DNGRepair::open(copy);
    const std::optional<RawUndo::Record> record = RawUndo::find(written.file);
    ASSERT_TRUE(record);
    EXPECT_TRUE(DNGRepair::undoSurvivesLightroom(copy));
    EXPECT_TRUE(DNGRepair::readsBack(copy, scan));
    // The record lists exactly the samples that changed, each with its first value; all of them
    // lie on the specks.
    std::vector<int64_t> changed;
    for (size_t i = 0; i < sensor.size(); ++i)
        if (written.samples[i] != sensor[i]) changed.push_back(int64_t(i));
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(record->indices, changed);
    for (size_t k = 0; k < record->indices.size(); ++k) {
        const int64_t i = record->indices[k], pixel = i / 3;
        EXPECT_EQ(record->values[k], sensor[size_t(i)]);
        EXPECT_TRUE(std::any_of(kSpecks.begin(), kSpecks.end(),
                                [&](const Speck& s) {
                                    return std::abs(pixel % kW - (s.x + 2)) <= 6 &&
                                           std::abs(pixel / kW - (s.y + 2)) <= 6;
                                }))
            << pixel % kW << "," << pixel / kW;
    }

    // Reopen the copy: the dust is gone, on the sensor and on the picture shown. The copy's own
    // view is made afresh, so the specks are judged against the film around them.
    const PortableImage reopened = PortableImage::load(copy.string());
    ASSERT_EQ(reopened.width, kW);
    ASSERT_EQ(reopened.height, kH);
    for (const Speck& s : kSpecks) {
        uint16_t filmLow = UINT16_MAX;
        uint8_t filmHigh = 0;
        for (int64_t y = s.y - 8; y < s.y + s.size + 8; ++y)
            for (int64_t x = s.x - 8; x < s.x + s.size + 8; ++x) {
                if (x >= s.x - 3 && x < s.x + s.size + 3 && y >= s.y - 3 && y < s.y + s.size + 3) continue;
                filmLow = std::min(filmLow, sensor[size_t(3 * (y * kW + x))]);
                filmHigh = std::max(filmHigh, red(reopened, x, y));
            }
        for (int64_t y = s.y; y < s.y + s.size; ++y)
            for (int64_t x = s.x; x < s.x + s.size; ++x) {
                EXPECT_GE(written.samples[size_t(3 * (y * kW + x))], filmLow * 9 / 10) << x << "," << y;
                EXPECT_LE(red(reopened, x, y), filmHigh) << x << "," << y;
            }
    }

    // Revert: the original sensor values, bit for bit.
    const fs::path reverted = dir / "roll-reverted.dng";
    EXPECT_EQ(DNGRepair::revert(copy, reverted), int64_t(changed.size()));
    EXPECT_EQ(DNGRepair::open(reverted).samples, sensor);
    EXPECT_FALSE(RawUndo::find(DNGRepair::open(reverted).file));
}
