// The automatic clean with the test networks: frames detected, repaired, saved and written back
// for the host; implausible detections left open; hand heals recorded in the ledger kept; a raw
// frame's host crop laid where its render lies.

#include <algorithm>
#include <cmath>

#include "App/Pipeline/Models.h"
#include "RoundTripFixtures.h"
#include "support/DNGBuilder.h"

using namespace RoundTripFixtures;

namespace {

// Runs the clean with a real detector on small files. The work continues after autoCleanRoundTrip
// returns, so a test that starts it has to wait until the app is idle before it looks at files,
// payloads or the status.
class AutoClean : public RoundTripTest {
protected:
    void SetUp() override {
        RoundTripTest::SetUp();
        // The detector alone: no verifier to set marks aside, no inpainting network.
        fs::copy_file(TestSupport::fixture("models/DustDetector.onnx"), models_.path() / "DustDetector.onnx");
        models = std::make_shared<Pipeline::Models>(models_.path(), std::nullopt, 1);
        app_->runs.models = models;
    }
    // A dark frame with one bright speck of 3 x 3 pixels in the middle, as 8-bit TIFF.
    std::string speckled(const std::string& name) {
        const int64_t w = 64, h = 48;
        PortableImage p;
        p.width = w, p.height = h;
        // Fills all four channels with 255 so that alpha is opaque; the next loop then darkens the
        // three colour channels and leaves alpha alone.
        p.rgba.assign(size_t(w * h * 4), 255);
        for (int64_t i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) p.rgba[size_t(4 * i + c)] = 20;
        // Rows 23 to 25 and columns 31 to 33, so the middle pixel is row 24, column 32, the one
        // centre() reads.
        for (int64_t y = 23; y < 26; ++y)
            for (int64_t x = 31; x < 34; ++x)
                for (int c = 0; c < 3; ++c) p.rgba[size_t(4 * (y * w + x) + c)] = 250;
        const std::string path = (scans_ / name).string();
        PortableImage::writeTIFF(path, w, h, p.rgba, std::nullopt, std::nullopt, false);
        // The strip entry and the returned path use the canonical spelling, so that both compare
        // equal to the paths the hand-off reports.
        const std::string canon = SavedEdits::canonicalPath(path);
        app_->filmstrip.strip.push_back(entryFor(canon));
        return canon;
    }
    // The red byte of the speck's middle pixel: 250 as drawn, against a background of 20. A result
    // under 100 therefore means the speck was painted over.
    static uint8_t centre(const std::string& path) { return PortableImage::load(path, false).rgba[size_t(4 * (24 * 64 + 32))]; }

    TestSupport::TempDir models_;
    std::shared_ptr<Pipeline::Models> models;
};

}  // namespace

TEST_F(AutoClean, AMarkedHandOffIsCleanedAndWrittenBackWhileOtherWorkKeepsQuenbyOpen) {
    const std::string a = speckled("a.tif"), b = speckled("b.tif");
    // The marker names a alone though both files are opened, so b plays the user's own work: not
    // claimed, not cleaned, and the reason the app stays open.
    writeMarker(1, "lightroom autoclean", {a});
    const auto found = app_->exporter.takeHandOff({a, b}, std::nullopt);
    ASSERT_EQ(found, std::set<std::string>{a});
    EXPECT_TRUE(app_->exporter.autoCleanWanted(found));
    EXPECT_FALSE(app_->exporter.autoCleanWanted({b}));
    // Taken before the clean starts, so that the later comparison covers the whole run byte by
    // byte.
    const auto bBefore = TestSupport::readFile(b);

    app_->exporter.autoCleanRoundTrip(found);
    EXPECT_TRUE(app_->busy);
    EXPECT_TRUE(app_->exporter.autoCleaning);
    // Pending work is run until the job ends; reading the file straight after the call would still
    // find the speck.
    ASSERT_TRUE(DocumentFixtures::drainUntil([&] { return !app_->busy; }));
    EXPECT_LT(centre(a), 100) << "the speck is repaired in the host's file";
    EXPECT_EQ(TestSupport::readFile(b), bBefore);
    EXPECT_TRUE(app_->exporter.isReturned(a));
    // The detection map outlives the return, while the repair does not.
    EXPECT_TRUE(SavedEdits::hasPayload(a, "prob"));
    EXPECT_FALSE(SavedEdits::hasPayload(a, "repair"));  // the host file holds it now
    EXPECT_TRUE(logHas(log_, "autoclean: 1 returned, 0 left open"));
    // Another image is open, so the round trip does not end by itself.
    EXPECT_EQ(app_->statusSaid, "Auto-clean: 1 returned\u2014your other work is open, so Quenby stayed running.");
    EXPECT_FALSE(app_->exporter.returning);
}

TEST_F(AutoClean, WhenEveryFrameIsBackTheRoundTripFinishes) {
    const std::string a = speckled("a.tif");
    // The wish for a clean comes from the preference here; the first test put the word in the
    // marker instead.
    app_->prefs.autoCleanRoundTrips = true;
    const auto found = handOver({a});
    ASSERT_TRUE(app_->exporter.autoCleanWanted(found));
    app_->exporter.autoCleanRoundTrip(found);
    ASSERT_TRUE(waitIdle());
    // The exit is recorded by the fixture and does not end the test program, so the checks after
    // it still run.
    EXPECT_TRUE(rec_.called("exit:0"));
    EXPECT_TRUE(logHas(log_, "handoff: returned a.tif to lightroom; every frame handed over is back"));
}

TEST_F(AutoClean, HandHealsInTheLedgerAreNeverZeroed) {
    const std::string a = speckled("a.tif");
    std::vector<uint8_t> heals(64 * 48, 0);
    // Index 100 is row 1, column 36 in a frame 64 wide, well away from the speck, so the speck can
    // still be repaired while this heal is kept.
    heals[100] = 1;
    const auto ledger = EditsPayload::rleEncode(heals);
    SavedEdits::writePayload(a, "ledger", ledger);
    // With its one frame back the round trip would otherwise finish by quitting.
    app_->prefs.closeAfterSaveBack = false;
    app_->exporter.autoCleanRoundTrip(handOver({a}));
    ASSERT_TRUE(waitIdle());
    EXPECT_LT(centre(a), 100);
    // Compares the encoded bytes, so even a ledger rewritten with a different encoding would fail.
    EXPECT_EQ(SavedEdits::readPayload(a, "ledger", 1 << 20), ledger);
    EXPECT_TRUE(logHas(log_, "autoclean: a.tif keeps its ledger of hand heals"));
}

TEST_F(AutoClean, AnImplausibleDetectionIsLeftOpenUntouched) {
    const std::string a = speckled("a.tif");
    const auto before = TestSupport::readFile(a);
    // A saved map over the threshold on 1.6 % of the frame.
    std::vector<float> map(64 * 48, 0.0f);
    // 50 of 3072 pixels are 1.63 %, logged as 1.6%. The drawn speck has 9 pixels, about 0.3 %, so
    // the figure in the log shows that the saved map was used.
    for (size_t i = 0; i < 50; ++i) map[i] = 0.9f;
    SavedEdits::writePayload(a, "prob", EditsPayload::probEncode(map, 64, 48));
    app_->exporter.autoCleanRoundTrip(handOver({a}));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(TestSupport::readFile(a), before);
    EXPECT_TRUE(logHas(log_, "autoclean: a.tif looks off, 1.6% over threshold; left open"));
    EXPECT_EQ(app_->statusSaid, "Auto-clean: 0 returned \u00b7 1 left open for review: a.tif");
    EXPECT_FALSE(rec_.called("exit:0"));
}

TEST_F(AutoClean, NothingStartsWithoutFramesOrWhileAJobRuns) {
    const std::string a = speckled("a.tif");
    // The hand-off itself succeeds; what is missing is an open strip entry for the frame, and
    // without one there is nothing to clean.
    app_->filmstrip.strip.clear();
    app_->exporter.autoCleanRoundTrip(handOver({a}));
    EXPECT_TRUE(logHas(log_, "autoclean: none of the hand-off's frames opened"));
    app_->filmstrip.strip.push_back(entryFor(a));
    // Stands for any running job. The frame is back in the strip, so busy is the one thing left to
    // stop the start.
    app_->busy = true;
    app_->exporter.autoCleanRoundTrip({a});
    EXPECT_EQ(app_->statusSaid, "Auto-clean did not start\u2014a job is running. Repair and Save & Return the images by "
                                "hand, or hand them over again.");
    app_->busy = false;
    // A refused start must not leave the flag set, or the app would seem to be cleaning with no
    // job to clear it.
    EXPECT_FALSE(app_->exporter.autoCleaning);
}

// A raw frame handed over with its host's render is detected on the render too, and the frame's
// untouched host crop moves to where the render lies on the sensor.
TEST_F(AutoClean, AFrameHandedOverWithItsRenderTakesTheRendersPlace) {
    SavedEdits::installPictureHooks();
    // Answers from the hand-off tables, so there is a render to give once takeHandOff has read the
    // marker below.
    PortableImage::hostRender = [](const std::string& scan) { return Handoff::render(scan); };
    const int64_t w = 960, h = 720;
    DNGBuilder::Spec spec;
    spec.width = w, spec.height = h, spec.samples = 3;
    spec.image.resize(size_t(w * h * 3));
    // Film with structure at several scales and no repeats, so the render lines up in one place.
    const auto hash = [](int64_t x, int64_t y, uint32_t seed) {
        uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
        v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
        return double(v & 0xFFFF) / 65535.0;
    };
    // Blends the hashes of the four surrounding grid corners by distance. With x = 90 and a cell
    // of 60, fx is 1.5, so columns 1 and 2 count half each.
    const auto noise = [&](double x, double y, double cell, uint32_t seed) {
        const double fx = x / cell, fy = y / cell;
        const int64_t ix = int64_t(std::floor(fx)), iy = int64_t(std::floor(fy));
        const double ax = fx - double(ix), ay = fy - double(iy);
        return (1 - ay) * ((1 - ax) * hash(ix, iy, seed) + ax * hash(ix + 1, iy, seed)) +
               ay * ((1 - ax) * hash(ix, iy + 1, seed) + ax * hash(ix + 1, iy + 1, seed));
    };
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // The weights add up to 1, which keeps v within 0 to 1 and the stored sample at 20000
            // or less, inside 16 bits.
            const double v = 0.45 * noise(double(x), double(y), 60, 1) + 0.35 * noise(double(x), double(y), 17, 2) +
                             0.2 * noise(double(x), double(y), 5, 3);
            for (int c = 0; c < 3; ++c) spec.image[size_t((y * w + x) * 3 + c)] = uint16_t(v * 20000);
        }
    spec.ifd0[285] = DNGBuilder::Writer::ascii("Positive");
    const std::string raw = (scans_ / "roll.dng").string();
    TestSupport::writeFile(raw, DNGBuilder::build(spec));
    // The host's render: the whole frame, a little brighter.
    PortableImage positive = PortableImage::load(raw, false);
    ASSERT_EQ(positive.width, w);
    ASSERT_TRUE(positive.raw);
    // Skips alpha, the fourth byte, and caps the sum: 250 + 8 gives 255, where a plain byte would
    // wrap round to 2.
    for (size_t i = 0; i < positive.rgba.size(); ++i)
        if (i % 4 != 3) positive.rgba[i] = uint8_t(std::min(255, positive.rgba[i] + 8));
    // Renders are accepted from this folder alone, so one written beside the raw file would be
    // ignored.
    const fs::path looks = SavedEdits::editsDir() / "handoff-looks";
    fs::create_directories(looks);
    const fs::path render = looks / "roll.tif";
    PortableImage::writeTIFF(render.string(), w, h, positive.rgba, std::nullopt, std::nullopt, false);

    const std::string canon = SavedEdits::canonicalPath(raw);
    StripEntry entry = entryFor(canon);
    // The two are equal as long as the user has not moved the crop, which lets the clean replace
    // it. The values are edges: left, top, right, bottom.
    entry.crop = entry.hostCropLaid = std::vector<double>{0.2, 0.2, 0.6, 0.6};
    app_->filmstrip.strip.push_back(entry);
    // Three tabs leave the crop and working copy fields empty, so the render lands in the fourth
    // field.
    writeMarker(1, "lightroom autoclean", {canon + "\t\t\t" + render.string()});
    const auto found = app_->exporter.takeHandOff({canon}, std::nullopt);
    ASSERT_EQ(found, std::set<std::string>{canon});
    app_->prefs.closeAfterSaveBack = false;
    app_->exporter.autoCleanRoundTrip(found);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(logHas(log_, "rendermap: roll.dng detected on the host's render 960x720"));
    const StripEntry* e = app_->filmstrip.entry(canon);
    ASSERT_TRUE(e && e->crop);
    EXPECT_TRUE(e->rawCropPlaced);
    // The render shows the whole frame, so the crop must open from 0.2 to 0.6 out to 0 to 1. The
    // tolerance of 0.03 allows about 29 pixels across and 22 down.
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*e->crop)[i], i < 2 ? 0.0 : 1.0, 0.03) << i;
}
