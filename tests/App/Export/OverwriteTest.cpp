// Overwrite in place and overwrite mode, and the raw road of both runs: a raw original is never
// written, and its repaired copy goes back to the original sensor values through its undo record.

#include "ExportFixtures.h"

#include <cmath>

#include "App/Export/ExportWork.h"
#include "NativeShim/ImageFiles.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"
#include "support/PictureHooks.h"
#include "support/RenderMaps.h"

using namespace ExportFixtures;

namespace {

class RawTest : public ExportTest {
protected:
    // The base fixture is set up first, then the picture hooks are installed. hooks_ is a member,
    // so it is constructed before SetUp runs and destroyed after TearDown, and its lifetime
    // encloses the installation.
    void SetUp() override {
        ExportTest::SetUp();
        SavedEdits::installPictureHooks();
    }
    // A raw scan opened as the document, a patch of it painted over.
    std::string openPaintedRaw(const std::string& name) {
        // The file has to exist before entryFor and reopen are given its path. The return value is
        // that path, which the tests hand to exportAll or overwriteAll.
        const std::string path = (scans_ / name).string();
        TestSupport::writeFile(path, DNGBuilder::build(DNGBuilder::filmNegative(128, 96)));
        app_->filmstrip.strip.push_back(entryFor(path));
        app_->reopen(path);
        EXPECT_TRUE(app_->doc && app_->doc->rgba16);
        // Paints a 6 x 6 block, 36 pixels, addressed by row-major pixel index: with a width of 128
        // the first is 40 * 128 + 60 = 5180. The patch is only in the open document here; nothing
        // in this helper saves it.
        for (int64_t y = 40; y < 46; ++y)
            for (int64_t x = 60; x < 66; ++x) DocumentFixtures::paint(*app_->doc, y * app_->doc->w + x, 250);
        return path;
    }
    // The copy changed the sensor, and its undo record gives the original samples back.
    static void expectRevertible(const fs::path& copy, const fs::path& original) {
        // Compares decoded sensor samples rather than file bytes, since the copy and the reverted
        // file may differ from the original in everything around the samples.
        const auto sensor = DNGRepair::open(original).samples;
        // Without this check a copy that never received the repair would pass the revert
        // comparison below.
        EXPECT_NE(DNGRepair::open(copy).samples, sensor);
        // The reverted file lands in the copy's own folder, so a test that lists that folder must
        // do so before calling this helper.
        const fs::path reverted = copy.parent_path() / "reverted.dng";
        EXPECT_GT(DNGRepair::revert(copy, reverted), 0);
        EXPECT_EQ(DNGRepair::open(reverted).samples, sensor);
    }

    TestSupport::PictureHooksCleared hooks_;
};

// Describes an RGB TIFF held in a single strip, with the compression left to the caller so that a
// test can see whether it survives. The XMP packet and the artist tag are the metadata that a
// rewrite could lose.
ImageFixtures::TiffSpec taggedTiff(uint32_t w, uint32_t h, uint16_t compression) {
    ImageFixtures::TiffSpec spec;
    spec.width = w, spec.height = h, spec.samples = 3, spec.photometric = PHOTOMETRIC_RGB, spec.rowsPerStrip = h;
    spec.compression = compression;
    spec.extraTags = [](TIFF* tif) {
        // Static, so the text outlives the call and the lambda needs no capture. The XMP tag is
        // set with a byte count and a pointer, hence the two arguments after the tag.
        static const std::string xmp =
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:source=\"roll 7\"/></rdf:RDF></x:xmpmeta>";
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.data());
        TIFFSetField(tif, TIFFTAG_ARTIST, "Ann");
    };
    return spec;
}

}  // namespace

TEST_F(ExportTest, OverwriteReplacesTheOriginalKeepingItsMetadataAndCompression) {
    const std::string a = (scans_ / "a.tif").string();
    // 6 * 4 * 3 = 72 samples, all 90, so any other value found later was put there by the repair.
    ImageFixtures::writeTiff(a, taggedTiff(6, 4, COMPRESSION_NONE), ImageFixtures::Bytes(6 * 4 * 3, 90));
    app_->filmstrip.strip.push_back(entryFor(a));
    app_->filmstrip.strip.back().adjust = AdjustmentState();
    app_->filmstrip.strip.back().adjust->saturation = 0.5f;
    repair(a, 6, 4, 2, 200);
    overwriteAll({a});

    const auto out = PortableImage::load(a);
    // The repair set pixel 2 to 200, and its red sample is at 4 * 2 = 8 in the RGBA buffer.
    EXPECT_EQ(out.rgba[8], 200);
    EXPECT_NE(ImageFixtures::readXmp(a).find("roll 7"), std::string::npos);
    // This text is not in the packet taggedTiff wrote, so finding it beside "roll 7" shows that
    // the overwrite added to the existing XMP instead of replacing it.
    EXPECT_NE(ImageFixtures::readXmp(a).find("1.0.35"), std::string::npos);
    EXPECT_EQ(qbimg_tiff_compression(a.c_str()), COMPRESSION_NONE);
    EXPECT_FALSE(SavedEdits::hasPayload(a, "repair")) << "the repair now lives in the file";
    EXPECT_FALSE(app_->filmstrip.strip.back().adjust) << "and so does the tone";
    // The strip entry must follow the new file. A size or identity left over from the replaced one
    // would no longer match what is on disk.
    EXPECT_EQ(app_->filmstrip.strip.back().fileSize, int64_t(fs::file_size(a)));
    EXPECT_EQ(app_->filmstrip.strip.back().fileID, App::fileIdentity(a));
    // The picture alone is left in the folder: no temporary and no second copy.
    EXPECT_EQ(listing(scans_.path()), std::vector<std::string>{"a.tif"});
    EXPECT_EQ(replaced_, std::vector<std::string>{a});
    EXPECT_EQ(recorded_, std::vector<std::string>{a});
    EXPECT_EQ(rec_.usage["export.overwrite"], 1);
    EXPECT_EQ(rec_.last(), "Replaced 1 file in place.");
}

TEST_F(ExportTest, OverwriteLeavesUnrepairedScansAloneAndReopensTheOpenOne) {
    const auto a = scan("a.png"), b = scan("b.png");
    const auto before = TestSupport::readFile(b);
    // With nothing to write the run ends in a message and the completion callback is not called,
    // so a caller cannot rely on it to learn that the run was refused.
    app_->exporter.overwriteInPlace({b}, [this](const std::vector<std::string>&) { rec_.calls.push_back("then"); });
    EXPECT_EQ(rec_.last(), "Nothing repaired to write: images without a repair are left alone.");
    EXPECT_FALSE(rec_.called("then"));

    app_->reopen(a);
    // This repair is painted into the open document and never saved by the test, so the overwrite
    // has to pick it up from there. The scan b has none and must stay the same byte for byte.
    DocumentFixtures::paint(*app_->doc, 0, 3);
    overwriteAll({a, b});
    EXPECT_EQ(TestSupport::readFile(b), before);
    ASSERT_TRUE(app_->doc);
    EXPECT_EQ(app_->doc->path, a);
    EXPECT_EQ((*app_->doc->scan8)[0], 3) << "reopened from the replaced file";
    // The reopen after a replace must not leave this flag set, or it would carry over to the next
    // picture opened.
    EXPECT_FALSE(app_->skipDetectOnOpen);
}

TEST_F(ExportTest, OverwriteFailuresAreListedAndTheRestGoesOn) {
    const auto a = scan("a.tif"), b = scan("b.tif");
    repair(a, 12, 10, 0, 1);
    // Two ways to fail: b has a payload made for a 3 x 3 picture, though a, which comes from the
    // same scan(), is repaired at 12 x 10; gone.tif has a payload but no file. Both stand before a
    // in the request, so a is replaced only if the run carries on after failures.
    SavedEdits::writePayload(b, "repair", EditsPayload::encodePatch({}, false, 3, 3));
    const std::string gone = (scans_ / "gone.tif").string();
    SavedEdits::writePayload(gone, "repair", EditsPayload::encodePatch({}, false, 3, 3));
    overwriteAll({gone, b, a});
    EXPECT_EQ(rec_.last(), "Replaced 1; FAILED on 2: gone.tif (renamed or moved since it was opened), b.tif");

    // The summary counts all failures but names at most three: four give "1, 2, 3" and an
    // ellipsis, three give the names alone.
    Export::OverwriteTally t;
    t.replaced = {"a"};
    t.failures = {"1", "2", "3", "4"};
    EXPECT_EQ(ExportWork::overwriteSummary(t), "Replaced 1; FAILED on 4: 1, 2, 3\u2026");
    t.failures.pop_back();
    EXPECT_EQ(ExportWork::overwriteSummary(t), "Replaced 1; FAILED on 3: 1, 2, 3");
    // The reset empties replaced and failures, so the raw copies stand alone in the message. Once
    // files were replaced as well, the raw sentence follows theirs, and each count picks its own
    // singular or plural.
    t = {};
    t.rawCopies = 2;
    EXPECT_EQ(ExportWork::overwriteSummary(t),
              "2 raw DNGs were saved as their -Quenby.dng copies\u2014the original raws are untouched.");
    t.replaced = {"a", "b"};
    t.rawCopies = 1;
    EXPECT_EQ(ExportWork::overwriteSummary(t),
              "Replaced 2 files in place. 1 raw DNG was saved as its -Quenby.dng copy\u2014the original raws are untouched.");
}

TEST_F(RawTest, ARawExportWritesACopyThatRevertsToTheSensorValues) {
    const auto raw = openPaintedRaw("roll.dng");
    const auto before = TestSupport::readFile(raw);
    exportAll({raw});
    EXPECT_EQ(TestSupport::readFile(raw), before) << "a raw original is never written";
    // Listed before expectRevertible, which adds reverted.dng to this folder.
    EXPECT_EQ(listing(out_.path()), std::vector<std::string>{"roll_cleaned.dng"});
    EXPECT_TRUE(app_->exporter.exportedURLs.empty()) << "the raw road is not the picture road";
    expectRevertible(out_ / "roll_cleaned.dng", raw);
}

TEST_F(RawTest, ARawWhoseHostRenderIsGoneFailsUnderItsOwnNames) {
    const auto raw = openPaintedRaw("roll.dng");
    PortableImage::looksDir = data_ / "looks";
    PortableImage::renderViewFile = [this](const std::string&) { return data_ / "roll.renderview"; };
    // The record ties the raw to a host render named gone.tif, which this test never creates, so
    // the export has no render to read the repair against.
    PortableImage::RenderView::write({"gone.tif", RenderMaps::identity(128, 96), 1, true}, raw);
    TestSupport::LogCapture log;
    exportAll({raw});
    EXPECT_TRUE(listing(out_.path()).empty());
    // The status line names the original the user picked, while the log line below also names the
    // copy that was to be written.
    EXPECT_NE(rec_.last().find("; failed: roll.dng"), std::string::npos) << rec_.last();
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "export: roll.dng failed: roll_cleaned.dng\u2014the host's render this repair was made on "
                        "could not be read"),
              lines.end());
}

TEST_F(RawTest, OverwritingARawSavesARepairedCopyBesideIt) {
    const auto raw = openPaintedRaw("roll.dng");
    const auto before = TestSupport::readFile(raw);
    overwriteAll({raw});
    EXPECT_EQ(TestSupport::readFile(raw), before);
    // The copy goes into the scan folder itself, and the list is again taken before
    // expectRevertible adds a file there.
    EXPECT_EQ(listing(scans_.path()), (std::vector<std::string>{"roll-Quenby.dng", "roll.dng"}));
    EXPECT_EQ(rec_.last(), "1 raw DNG was saved as its -Quenby.dng copy\u2014the original raws are untouched.");
    // The completion did run, but with an empty list: a saved raw copy is not reported as a
    // replaced original. An unset replaced_ would mean that it was not called at all.
    EXPECT_TRUE(replaced_ && replaced_->empty());
    expectRevertible(scans_ / "roll-Quenby.dng", raw);
}

TEST_F(ExportTest, OverwriteModeAsksBeforeTurningOn) {
    host_.showOverwriteBanner = [this](bool shown) { rec_.calls.push_back(shown ? "banner:on" : "banner:off"); };
    // The App is made again after the banner hook is put on host_, with the same preferences, so
    // that the one under test is built from a host that has it.
    app_ = App::make(host_, app_->prefs);
    int done = 0;
    rec_.answer = 1;  // "Cancel"
    app_->exporter.setOverwriteMode(true, [&] { ++done; });
    EXPECT_EQ(rec_.titles.back(), "Turn on Overwrite Mode?");
    EXPECT_FALSE(app_->exporter.overwriting());
    // The callback runs after a refusal too, so it means that the question is settled and not that
    // the mode is on.
    EXPECT_EQ(done, 1);

    TestSupport::LogCapture log;
    rec_.answer = 0;
    app_->exporter.setOverwriteMode(true, [&] { ++done; });
    EXPECT_TRUE(app_->exporter.overwriting());
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(rec_.called("banner:on"));
    EXPECT_EQ(rec_.usage["overwrite.enabled"], 1);
    EXPECT_EQ(rec_.last(), "OVERWRITE MODE\u2014exports replace original files.");
    EXPECT_EQ(log.lines().back(), "overwrite: mode turned ON\u2014exports now REPLACE originals");
    // Loaded afresh, so the setting was stored and not just changed in memory.
    EXPECT_TRUE(Prefs::load().overwriteMode);

    // Turning on a mode that is already on asks nothing, so the number of titles stays put, yet
    // the callback still runs.
    const size_t asked = rec_.titles.size();
    app_->exporter.setOverwriteMode(true, [&] { ++done; });
    EXPECT_EQ(rec_.titles.size(), asked);
    EXPECT_EQ(done, 3);

    app_->exporter.applyOverwriteMode(false);  // the banner's Turn Off asks nothing
    EXPECT_FALSE(app_->exporter.overwriting());
    EXPECT_TRUE(rec_.called("banner:off"));
    EXPECT_EQ(rec_.usage["overwrite.disabled"], 1);
    EXPECT_EQ(rec_.last(), "Overwrite mode off\u2014exports write copies again.");
}
