// The export run: its start checks, the three roads, names in a folder that holds files
// already, stopped runs, the mended writer and patch rules, and the summary line.

#include "ExportFixtures.h"

#include "App/Export/ExportWork.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Files/SafeFile.h"
#include "support/LogCapture.h"

#include <atomic>
#include <thread>

using namespace ExportFixtures;

namespace {

// The temporary folder's name differs from run to run, so the expected summary lines are put
// together with it.
std::string folderName(const TestSupport::TempDir& dir) { return dir.path().filename().string(); }

}  // namespace

TEST_F(ExportTest, StartChecksStopBeforeAnyWork) {
    app_->prefs.exportFolder.reset();
    const auto a = scan("a.tif");
    app_->exporter.runExport({a});
    EXPECT_EQ(rec_.last(), "Choose a folder first.");
    // A folder that is set but no longer exists gets its own message, apart from the one for no
    // folder at all.
    app_->prefs.exportFolder = (out_ / "gone").string();
    app_->exporter.runExport({a});
    EXPECT_EQ(rec_.last(), "The export folder isn\u2019t there any more\u2014choose one.");
    EXPECT_FALSE(app_->busy);

    // Cleared so that the check below proves silence: an empty list and a run while busy are both
    // turned away without a word.
    rec_.said.clear();
    app_->prefs.exportFolder = out_.path().string();
    app_->exporter.runExport({});
    app_->busy = true;
    app_->exporter.runExport({a});
    app_->busy = false;
    EXPECT_TRUE(rec_.said.empty());
    EXPECT_TRUE(listing(out_.path()).empty());
}

TEST_F(ExportTest, AFolderHoldingTheNamesGetsSuffixedFilesAndKeepsItsOwn) {
    // Without subfolders both scans want a_cleaned.tif in the same folder, and a file of that name
    // is already there.
    app_->prefs.keepSubfolders = false;
    const auto a = scan("one/a.tif"), b = scan("two/a.tif");
    repair(a, 12, 10, 5, 200);
    repair(b, 12, 10, 6, 100);
    TestSupport::writeText(out_ / "a_cleaned.tif", "not ours");
    exportAll({a, b});

    EXPECT_EQ(listing(out_.path()), (std::vector<std::string>{"a_cleaned-1.tif", "a_cleaned-2.tif", "a_cleaned.tif"}));
    EXPECT_EQ(TestSupport::readText(out_ / "a_cleaned.tif"), "not ours");
    // Pixels are four bytes each, so pixel 5 begins at byte 20 and pixel 6, checked on the next
    // line, at byte 24. The two values show that the suffixes follow the order of the export list.
    EXPECT_EQ(PortableImage::load((out_ / "a_cleaned-1.tif").string()).rgba[20], 200);
    EXPECT_EQ(PortableImage::load((out_ / "a_cleaned-2.tif").string()).rgba[24], 100);
    // Both names count as taken, the first by the file on disk and the second by the first export
    // as well.
    EXPECT_EQ(rec_.last(), "Exported 2 of 2 in 0 s to " + folderName(out_) + "; 2 names were taken, so -1, -2 was added.");
    EXPECT_EQ(app_->exporter.exportedURLs.at(b), (out_ / "a_cleaned-2.tif").string());
    EXPECT_EQ(recorded_.size(), 2u);
    EXPECT_EQ(rec_.usage["export.frames"], 2);
    EXPECT_TRUE(rec_.called("start:export:Exporting"));
    EXPECT_TRUE(rec_.called("hide:export"));
    // The cancel flag exists only during a run; its absence shows that the run has cleaned up
    // after itself.
    EXPECT_FALSE(app_->jobCancel);
    EXPECT_FALSE(app_->exporter.barExporting);
}

TEST_F(ExportTest, AnUntouchedScanIsCopiedByteForByteUnlessTheFormatChanges) {
    // No repair is saved for this scan, so with the format left alone there is nothing to encode
    // again.
    const auto a = scan("a.jpg");
    exportAll({a});
    EXPECT_EQ(TestSupport::readFile(out_ / "a_cleaned.jpg"), TestSupport::readFile(a));
    EXPECT_EQ(rec_.last(), "Exported 1 of 1 in 0 s to " + folderName(out_) + " (1 unchanged, copied as they are).");
    EXPECT_TRUE(app_->exporter.exportedURLs.empty()) << "a copy is not written by the picture road";

    // A changed format forces the pixels to be decoded and written anew. The extension changes
    // with it, so the new file does not collide with the copy from the first run.
    app_->prefs.exportFormat = "tiff";
    exportAll({a});
    const auto written = PortableImage::load((out_ / "a_cleaned.tif").string());
    EXPECT_EQ(written.width, 12);
    EXPECT_EQ(qbimg_tiff_compression((out_ / "a_cleaned.tif").c_str()), 5) << "LZW";
}

TEST_F(ExportTest, ThePictureRoadLaysTheRepairToneCropAndTurnAndKeepsCompression) {
    const auto a = scan("a.tif", 12, 10, true);
    const auto p = picture(12, 10, true);
    // Writes the scan again, this time uncompressed, so that the compression check at the end has
    // something to tell apart from the LZW used elsewhere.
    PortableImage::writeTIFF(a, 12, 10, p.rgba, p.rgba16, std::nullopt, true);
    repair(a, 12, 10, 0, 60000, true);
    app_->filmstrip.strip.back().adjust = AdjustmentState();
    app_->filmstrip.strip.back().rotation = 90;
    // Half of each side leaves 6 by 5 of the 12 by 10 pixels, and the quarter turn makes that 5 by
    // 6. The crop is measured before the turn; taken afterwards it would cut off the corner that
    // holds the repaired pixel, though the size would come out the same.
    app_->filmstrip.strip.back().crop = std::vector<double>{0, 0, 0.5, 0.5};
    exportAll({a});
    const auto out = PortableImage::load((out_ / "a_cleaned.tif").string());
    ASSERT_TRUE(out.rgba16);
    EXPECT_EQ(out.width, 5);
    EXPECT_EQ(out.height, 6);
    // The repaired top-left pixel, turned a quarter clockwise, is now at the top right.
    EXPECT_EQ((*out.rgba16)[4 * 4], 60000);
    EXPECT_EQ(qbimg_tiff_compression((out_ / "a_cleaned.tif").c_str()), 1) << "an uncompressed scan stays so";
    EXPECT_NE(ImageFixtures::readXmp(out_ / "a_cleaned.tif").find("1.0.35"), std::string::npos);
}

// The picture road writes the export once: the scan's tags and packet reach the one file placed,
// beside the stamp, with the repaired pixels, and nothing else is left in the folder.
TEST_F(ExportTest, TheScansMetadataIsCarriedIntoTheOneFileWritten) {
    const std::string a = (scans_ / "tagged.tif").string();
    ImageFixtures::TiffSpec spec;
    spec.width = 12, spec.height = 10, spec.samples = 3, spec.photometric = PHOTOMETRIC_RGB, spec.rowsPerStrip = 10;
    // The callback sets the tags while the test file is being written, as the plain fields of the
    // spec do not cover them.
    spec.extraTags = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_MAKE, "Epsom");
        TIFFSetField(t, TIFFTAG_SOFTWARE, "FilmScan 9");
        TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
        const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/"
                                   "02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\">roll 9</rdf:Description>"
                                   "</rdf:RDF></x:xmpmeta>";
        // libtiff takes this tag as a byte count followed by the data, so the count has to be
        // passed as a uint32_t.
        TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
    };
    ImageFixtures::writeTiff(a, spec, ImageFixtures::Bytes(12 * 10 * 3, 90));
    // The file was not made through scan(), so its filmstrip entry has to be added by hand.
    app_->filmstrip.strip.push_back(entryFor(a));
    repair(a, 12, 10, 5, 200);
    app_->prefs.exportFormat = "tiff";
    exportAll({a});
    const auto written = out_ / "tagged_cleaned.tif";
    EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), {}), 1);
    // 200 against the 90 that fills the scan: the file placed holds the repaired pixels and not
    // only the tags.
    EXPECT_EQ(PortableImage::load(written.string()).rgba[5 * 4], 200);
    const std::string packet = ImageFixtures::readXmp(written);
    // The scan's own text and the stamp have to stand in one packet; a stamp that replaced the
    // packet would lose "roll 9".
    EXPECT_NE(packet.find("roll 9"), std::string::npos);
    EXPECT_NE(packet.find("1.0.35"), std::string::npos);
    char make[32], model[32], software[32];
    int dpi = 0;
    ASSERT_EQ(qbimg_scan_tags(written.c_str(), make, model, software, 32, &dpi), 1);
    EXPECT_STREQ(make, "Epsom");
    EXPECT_STREQ(software, "FilmScan 9");
}

TEST_F(ExportTest, TheOpenScanIsExportedFromMemory) {
    const auto a = scan("a.png");
    app_->reopen(a);
    ASSERT_TRUE(app_->doc);
    // The mark is made in the open document and the test saves nothing, so the 7 at byte 12, which
    // is pixel 3, has to come from memory.
    DocumentFixtures::paint(*app_->doc, 3, 7);
    exportAll({a});
    EXPECT_EQ(PortableImage::load((out_ / "a_cleaned.png").string()).rgba[12], 7);
}

TEST_F(ExportTest, ARepairMadeForAnotherSizeFailsTheScanAlone) {
    const auto a = scan("a.tif"), b = scan("b.tif");
    // The sides are swapped against the 12 by 10 scan, which makes this repair unusable, while
    // that of b fits. One failed scan must not keep the next from being written.
    repair(a, 10, 12, 0, 1);
    repair(b, 12, 10, 0, 1);
    exportAll({a, b});
    EXPECT_EQ(listing(out_.path()), std::vector<std::string>{"b_cleaned.tif"});
    EXPECT_EQ(rec_.last(), "Exported 1 of 2 in 0 s to " + folderName(out_) +
                               "; failed: a.tif (its saved repair could not be read for this file).");
}

TEST_F(ExportTest, APatchReachingOutsideThePictureIsRefusedWhole) {
    std::vector<uint8_t> rgba(4 * 6, 9);
    std::optional<std::vector<uint16_t>> none;
    RepairPixelPatch patch;
    // A 3 by 2 picture has pixels 0 to 5, so 6 is just past the end. The entry for pixel 0 is
    // valid, yet it must not be laid either: the whole patch is checked before the first byte is
    // changed.
    patch.p8 = {{0, 1, 1, 1}, {6, 2, 2, 2}};
    EXPECT_FALSE(ExportWork::layPatch(patch, 3, 2, rgba, none));
    EXPECT_EQ(rgba, std::vector<uint8_t>(4 * 6, 9));
    patch.p8.pop_back();
    // 16-bit values are scaled down when the picture has no 16-bit plane: 65535 becomes 255, 32768
    // becomes 128 and 127 becomes 0. Pixel 5 begins at byte 20.
    patch.p16 = {{5, 65535, 32768, 127}};
    EXPECT_TRUE(ExportWork::layPatch(patch, 3, 2, rgba, none));
    EXPECT_EQ(rgba[0], 1);
    EXPECT_EQ(rgba[20], 255);
    EXPECT_EQ(rgba[21], 128);
    EXPECT_EQ(rgba[22], 0);
}

TEST_F(ExportTest, AGrayScanWrittenInColourCarriesNoGrayProfile) {
    const std::string path = (scans_ / "g.tif").string();
    ImageFixtures::TiffSpec spec;
    spec.width = 6, spec.height = 4, spec.bits = 8, spec.samples = 1, spec.rowsPerStrip = 4;
    spec.icc = ImageFixtures::grayProfile(2.2);
    // One gray byte for each of the 6 by 4 pixels.
    ImageFixtures::writeTiff(path, spec, ImageFixtures::Bytes(24, 120));
    app_->filmstrip.strip.push_back(entryFor(path));
    // The repair is not neutral, so the file can only be written in colour.
    RepairPixelPatch patch;
    // Pixel 0 gets a red of 250 beside 10 and 10, which no gray file could hold.
    patch.p8.push_back({0, 250, 10, 10});
    SavedEdits::writePayload(path, "repair", EditsPayload::encodePatch(patch, false, 6, 4));
    exportAll({path});
    const auto out = PortableImage::load((out_ / "g_cleaned.tif").string());
    EXPECT_FALSE(out.sourceIsGray);
    EXPECT_FALSE(out.icc) << "a gray profile in an RGB file";
    EXPECT_EQ(out.rgba[0], 250);
}

TEST_F(ExportTest, KeptSubfoldersRepeatThePlaceBelowTheCommonFolder) {
    const auto a = scan("Roll1/a.tif"), b = scan("Roll2/b.tif");
    repair(a, 12, 10, 0, 1);
    repair(b, 12, 10, 0, 1);
    exportAll({a, b});
    EXPECT_EQ(listing(out_.path()), (std::vector<std::string>{"Roll1/a_cleaned.tif", "Roll2/b_cleaned.tif"}));

    // The first run's files stay in their subfolders, so the second run brings the count to four.
    app_->prefs.keepSubfolders = false;
    exportAll({a, b});
    EXPECT_EQ(listing(out_.path()).size(), 4u);
    EXPECT_TRUE(fs::exists(out_ / "a_cleaned.tif"));
}

TEST_F(ExportTest, BesideTheOriginalsNeverReplacesOne) {
    app_->prefs.exportDestination = "beside";
    // This destination needs no folder, so the start check that asks for one must not stop the
    // run.
    app_->prefs.exportFolder.reset();
    // With only the name slot in use the export wants to be called a.tif, which is the original
    // itself. It is therefore given the name a-1.tif.
    app_->prefs.nameSlots = {{"name", ""}, {"none", ""}, {"none", ""}, {"none", ""}};
    const auto a = scan("a.tif");
    repair(a, 12, 10, 0, 1);
    const auto before = TestSupport::readFile(a);
    exportAll({a});
    EXPECT_EQ(TestSupport::readFile(a), before);
    EXPECT_EQ(listing(scans_.path()), (std::vector<std::string>{"a-1.tif", "a.tif"}));
    EXPECT_EQ(rec_.last(), "Exported 1 of 1 in 0 s, in the same location as the originals; 1 name was taken, so -1, -2 was added.");
}

TEST_F(ExportTest, ChangedMarksAreHandedInAfterTheRunAndTheLineSaysWhatWent) {
    const auto a = scan("a.tif"), b = scan("b.tif");
    repair(a, 12, 10, 5, 200);
    // One byte for each of the 12 by 10 pixels, with a single pixel marked by hand.
    std::vector<uint8_t> user(120, 0);
    user[7] = 1;
    const auto mask = EditsPayload::rleEncode(user);
    SavedEdits::putPayload(a, "mask", std::span<const uint8_t>(mask));
    app_->prefs.contribute = true;
    // The capture has to be in place before the export starts, as the line it looks for is logged
    // during it.
    TestSupport::LogCapture log;
    exportAll({a, b});
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "commit: export hands in 1 image(s) with uncommitted marks"),
              lines.end());
    const std::string handedIn = "; its hand fixes sent for training.";
    // The line is completed after the run has ended, when the marks have been handed in. The test
    // waits for this ending and checks the beginning apart from it, since the seconds in between
    // can vary.
    ASSERT_TRUE(DocumentFixtures::drainUntil([&] {
        const std::string& said = rec_.last();
        return said.size() > handedIn.size() && said.compare(said.size() - handedIn.size(), handedIn.size(), handedIn) == 0;
    })) << rec_.last();
    EXPECT_EQ(rec_.last().rfind("Exported 2 of 2 in ", 0), 0u) << rec_.last();

    // Handed in once: the next export hands nothing in.
    fs::remove_all(out_.path());
    // The folder was removed with all it held and has to exist again, or the start check would
    // refuse the second run.
    fs::create_directories(out_.path());
    // A fresh capture, so that the line from the first run is not counted against the second.
    TestSupport::LogCapture again;
    exportAll({a, b});
    const auto next = again.lines();
    EXPECT_EQ(std::count_if(next.begin(), next.end(), [](const std::string& l) { return l.rfind("commit: export", 0) == 0; }),
              0);
}

TEST_F(ExportTest, AStoppedRunLeavesOnlyWholeFilesAndSaysSo) {
    std::vector<std::string> paths;
    // Many fairly large 16-bit scans, so that the run is still busy when the stop arrives.
    for (int i = 0; i < 64; ++i) {
        paths.push_back(scan("s" + std::to_string(i) + ".tif", 300, 200, true));
        repair(paths.back(), 300, 200, i, 1000, true);
    }
    // Atomic because the hook may be called on another thread than the one that waits below.
    std::atomic<bool> placed{false};
    host_.recordHandExport = [&](const std::string&) { placed = true; };
    // The host is handed over when the app is made, so the app is made again after the hook is
    // set. Its filmstrip is new as well and has to be filled again.
    app_ = App::make(host_, app_->prefs);
    for (const auto& p : paths) app_->filmstrip.strip.push_back(entryFor(p));
    app_->exporter.runExport(paths);
    // Stop once the first file is in place: what is running finishes, nothing more starts.
    const auto flag = app_->jobCancel;
    // The flag is there only once runExport has started the job. The test holds its own copy,
    // which stays valid even if the run ends and lets go of its own.
    ASSERT_TRUE(flag);
    // A limit, so that a run which never places a file ends in a failed check instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!placed && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    flag->set();
    ASSERT_TRUE(DocumentFixtures::drainUntil([&] { return !app_->busy; }));

    const auto names = listing(out_.path());
    // Fewer files than scans is the proof that the stop took hold.
    EXPECT_LT(names.size(), paths.size());
    for (const auto& name : names) {
        EXPECT_FALSE(SafeFile::isTemporaryName(name)) << name;
        // Each file is loaded in full, which a half-written one would not survive.
        EXPECT_EQ(PortableImage::load((out_ / name).string()).width, 300) << name;
    }
    const std::string said = rec_.last();
    // The number in the line has to match the files that are really in the folder. rfind with
    // position 0 tests the beginning of the text only.
    EXPECT_EQ(said.rfind("Exported " + std::to_string(names.size()) + " of 64 in ", 0), 0u) << said;
    EXPECT_EQ(said.substr(said.size() - 10), ". Stopped.");
}

TEST(ExportFiles, ATemporaryIsRemovedUnlessPlacedAndNeverReplacesAFile) {
    TestSupport::TempDir dir;
    const fs::path destination = dir / "a.tif";
    {
        // The temporary is made in the destination's own folder, so placing it is a rename within
        // one file system. Leaving the block without placing it removes it.
        ExportWork::Staged staged(destination, "tif");
        TestSupport::writeText(staged.path(), "half a file");
        EXPECT_EQ(staged.path().parent_path(), dir.path());
        EXPECT_TRUE(SafeFile::isTemporaryName(staged.path().filename().string()));
    }
    EXPECT_TRUE(listing(dir.path()).empty());

    TestSupport::writeText(destination, "the user's");
    {
        ExportWork::Staged staged(destination, "tif");
        TestSupport::writeText(staged.path(), "ours");
        // placeNew refuses a name that is in use and throws. The temporary still belongs to the
        // object then and goes at the end of the block, which leaves the user's file alone in the
        // folder.
        EXPECT_THROW(staged.placeNew(destination), PortableImage::Failure);
    }
    EXPECT_EQ(TestSupport::readText(destination), "the user's");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.tif"});

    ExportWork::Staged staged(destination, "tif");
    TestSupport::writeText(staged.path(), "ours");
    // placeOver is the one way to replace a file. The temporary takes over the destination's name,
    // so no second file remains even while the object still lives.
    staged.placeOver(destination);
    EXPECT_EQ(TestSupport::readText(destination), "ours");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.tif"});
}

TEST(ExportSummary, TheLineNamesWhatHappened) {
    // One tally is carried through the whole test, so each check sees what the earlier lines have
    // set as well.
    Export::ExportTally t;
    t.paths = {"a", "b", "c"};
    t.exported = 3;
    t.seconds = 12.4;
    t.folder = fs::path("/data/Out");
    EXPECT_EQ(ExportWork::summaryText(t), "Exported 3 of 3 in 12 s to Out");
    // With a trailing slash the path's filename() is empty, so the name has to be taken from the
    // folder before it.
    t.folder = fs::path("/data/Out/");
    EXPECT_EQ(ExportWork::summaryText(t), "Exported 3 of 3 in 12 s to Out");
    t.folder.reset();
    EXPECT_EQ(ExportWork::summaryText(t), "Exported 3 of 3 in 12 s to the folder");
    // With this set the line speaks of the originals' location and no folder name is needed.
    t.beside = true;
    t.paths = {"a", "b"};
    t.exported = 2, t.seconds = 3;
    EXPECT_EQ(ExportWork::summaryText(t), "Exported 2 of 2 in 3 s, in the same location as the originals");
    t.beside = false, t.folder = fs::path("/Out");
    // With a count of one the wording changes to "1 name was taken", while the "-1, -2" is fixed
    // text and does not follow the number.
    t.copied = 1, t.suffixed = 1, t.withoutMetadata = 1;
    t.failed = {"a.tif", "b.tif (no free name)"};
    t.cancel = std::make_shared<App::Flag>();
    t.cancel->set();
    // The parts come in a fixed order, with the failures next to last and the stop at the very
    // end. The text has no final full stop; the one seen in the run's spoken line is added
    // afterwards.
    EXPECT_EQ(ExportWork::summaryText(t),
              "Exported 2 of 2 in 3 s to Out (1 unchanged, copied as they are); 1 name was taken, so -1, -2 was "
              "added; 1 went without the original's metadata (see the log); failed: a.tif, b.tif (no free name). "
              "Stopped");
}
