// Save & Return as the host sees it: which files come back, in what form, what is asked before a
// file is replaced, what is refused, and that nothing outside the hand-off is touched.

#include "App/Export/ExportWork.h"
#include "NativeShim/ImageFiles.h"
#include "RoundTripFixtures.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "support/DNGBuilder.h"
#include "support/ImageFixtures.h"
#include "support/PictureHooks.h"

using namespace RoundTripFixtures;

namespace {

// Fixture for returning handed-over frames. Each test puts scans in scans_, hands them over, runs
// the exporter, waits for it to go idle, then reads the files, the saved repairs, the status line
// and the recorded questions. Most of what follows a return is only settled after waitIdle, so
// assertions on files come after it.
class SaveAndReturn : public RoundTripTest {
protected:
    // Opens the frame as the document, as the loader would.
    void open(const std::string& path) {
        app_->reopen(path);
        ASSERT_TRUE(app_->doc);
    }
    // Walks scans_ with subfolders and gives relative names of regular files. Directory order is
    // unspecified, so the names are sorted. Comparing the whole list makes a leftover temporary or
    // an unexpected copy fail the test, which checking single files would not.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(scans_))
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), scans_).string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(SaveAndReturn, OrdinaryFramesComeBackInPlaceInTheirOwnFormat) {
    struct Case {
        std::string name;
        bool deep;
    };
    // Only the TIFF is 16-bit. Its repair carries 60000, while the two 8-bit files carry 200;
    // pixel 5 is repaired in each, which is why the checks below read offset 5 * 4 = 20.
    for (const Case& c : {Case{"a.tif", true}, Case{"b.png", false}, Case{"c.jpg", false}}) {
        const std::string path = scan(c.name, 12, 10, c.deep);
        repair(path, 12, 10, 5, c.deep ? 60000 : 200, c.deep);
    }
    // The last argument keeps this scan off the strip, so the frames gathered from the strip are
    // the three repaired ones, matching the count of 3 at the end.
    const std::string bystander = scan("untouched.tif", 12, 10, false, false);
    const auto before = TestSupport::readFile(bystander);
    std::vector<std::string> frames;
    for (const auto& e : app_->filmstrip.strip) frames.push_back(e.path);
    handOver(frames);
    app_->exporter.returnFrames(frames);
    ASSERT_TRUE(waitIdle());

    for (const auto& path : frames) {
        const PortableImage back = PortableImage::load(path, false);
        const size_t i = 5 * 4;
        // JPEG is lossy, so the value is only held to within 12 of 200; PNG must give it back
        // exactly. For the TIFF, (60000 + 128) / 257 is 60128 / 257, which integer division makes
        // 233.
        if (path.ends_with(".jpg")) EXPECT_NEAR(back.rgba[i], 200, 12) << path;
        else if (path.ends_with(".png")) EXPECT_EQ(back.rgba[i], 200) << path;
        else EXPECT_EQ(back.rgba[i], (60000 + 128) / 257) << path;  // the 16-bit value narrowed
        // The 8-bit view alone would also pass if the file had been written back at 8 bits. The
        // 16-bit plane shows that the depth and the exact value survived.
        if (path.ends_with(".tif")) {
            ASSERT_TRUE(back.rgba16);
            EXPECT_EQ((*back.rgba16)[i], 60000);
        }
        // A returned frame has its repair in the file itself, so the saved one must be gone.
        EXPECT_FALSE(SavedEdits::hasPayload(path, "repair")) << path;
        EXPECT_TRUE(app_->exporter.isReturned(path));
    }
    EXPECT_EQ(TestSupport::readFile(bystander), before);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.tif", "b.png", "c.jpg", "untouched.tif"}));
    EXPECT_EQ(recorded_, frames);
    EXPECT_EQ(rec_.usage["export.frames"], 3);
}

TEST_F(SaveAndReturn, AnUncompressedTIFFStaysUncompressedAndAGrayOneStaysGray) {
    const std::string path = (scans_ / "gray.tif").string();
    ImageFixtures::TiffSpec spec;
    // One 8-bit sample per pixel and one strip of all six rows: 8 x 6 gives the 48 bytes written
    // below, each 100, so the repaired 200 stands out.
    spec.width = 8, spec.height = 6, spec.samples = 1, spec.bits = 8, spec.photometric = PHOTOMETRIC_MINISBLACK;
    spec.rowsPerStrip = 6;
    spec.compression = COMPRESSION_NONE;
    ImageFixtures::writeTiff(path, spec, ImageFixtures::Bytes(48, 100));
    app_->filmstrip.strip.push_back(entryFor(SavedEdits::canonicalPath(path)));
    repair(path, 8, 6, 3, 200);
    handOver({path});
    app_->exporter.returnFrames({SavedEdits::canonicalPath(path)});
    ASSERT_TRUE(waitIdle());
    // 1 is the TIFF tag value for no compression, the same as COMPRESSION_NONE above.
    EXPECT_EQ(qbimg_tiff_compression(path.c_str()), 1);
    const PortableImage back = PortableImage::load(path, false);
    EXPECT_TRUE(back.sourceIsGray);
    // Offset 12 is pixel 3 times four channels, the pixel the repair was made for.
    EXPECT_EQ(back.rgba[12], 200);
}

TEST_F(SaveAndReturn, AFileOfAnotherTypeIsSkippedNeverOverwrittenWithTIFFBytes) {
    const std::string path = (scans_ / "frame.webp").string();
    TestSupport::writeText(path, "RIFF....WEBP");
    app_->filmstrip.strip.push_back(entryFor(SavedEdits::canonicalPath(path)));
    const std::string canon = SavedEdits::canonicalPath(path);
    app_->doc.reset();
    // A picture with a repair for it, as if opened through another road.
    Export::FramePixels px;
    // Four pixels of four channels make the 16 bytes.
    px.w = 2, px.h = 2, px.rgba.assign(16, 9);
    Export::ReturnContext ctx;
    try {
        // Called directly, past the exporter's own choice of frames, so the refusal has to come
        // from sendBack itself. It must throw ReturnSkip; a normal return counts as a failure.
        Export::sendBack(canon, px, ctx, {}, {});
        ADD_FAILURE() << "written";
    } catch (const Export::ReturnSkip& skip) {
        EXPECT_STREQ(skip.what(), "Quenby writes back TIFF, JPEG and PNG files only");
    }
    EXPECT_EQ(TestSupport::readText(path), "RIFF....WEBP");
    // The refusal must come without a temporary left beside the file.
    EXPECT_EQ(listing(), std::vector<std::string>{"frame.webp"});
}

TEST_F(SaveAndReturn, TheSummaryNamesWhatWasSkippedAndWhy) {
    const std::string good = scan("good.tif"), none1 = scan("none1.tif"), none2 = scan("none2.tif");
    const std::string bad = scan("bad.tif");
    repair(good, 12, 10, 1, 30);
    repair(bad, 99, 10, 1, 30);  // made for another picture size
    handOver({good, none1, none2, bad});
    // bad is handed over but not asked for here, so this summary has a single reason to give. The
    // second call mixes two reasons and returns nothing, which switches to the wording that gives
    // a reason per file.
    app_->exporter.returnFrames({good, none1, none2});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(app_->statusSaid,
              "Saved good.tif\u2014no repair yet on none1.tif, none2.tif; repair and Save & Return those.");
    app_->exporter.returnFrames({none1, bad});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(app_->statusSaid,
              "Nothing was saved\u2014not returned: none1.tif (no repair yet), bad.tif (its saved repair could not be read "
              "back).");
    // A repair that could not be applied is kept, not dropped with the failed return.
    EXPECT_TRUE(SavedEdits::hasPayload(bad, "repair"));
}

TEST_F(SaveAndReturn, EveryOrdinaryFrameAsksOncePerHandOffWhateverClaimedIt) {
    const std::string path = scan("ps.tif");
    TestSupport::writeText(scans_ / "ps.json", R"({"app":"photoshop","doc":"ps.psd"})");
    const auto found = app_->exporter.takeHandOff({path}, std::nullopt);
    ASSERT_EQ(found.size(), 1u);
    open(path);
    DocumentFixtures::paint(*app_->doc, 3, 9);

    // With no answer set, the question stays open and its reply is kept in pendingRemember_, so
    // the test can press the button and tick the box itself.
    rec_.answer.reset();
    app_->exporter.saveAndReturn();
    ASSERT_EQ(rec_.titles, std::vector<std::string>{"Replace ps.tif?"});
    EXPECT_NE(rec_.messages.back().find("so Photoshop picks it up"), std::string::npos);
    ASSERT_EQ(pendingRemember_.size(), 1u);
    pendingRemember_.front()(0, true);  // Replace, don't ask again
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(app_->exporter.isReturned(path));

    // Within the same hand-off the box holds.
    DocumentFixtures::paint(*app_->doc, 4, 9);
    // The returned state depends on the document's edit count. Raising it makes the frame count as
    // changed since its return, so there is something to send again.
    app_->doc->edits += 1;
    app_->exporter.saveAndReturn();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(rec_.titles.size(), 1u);

    // A new hand-off asks again.
    handOver({path}, "lightroom");
    DocumentFixtures::paint(*app_->doc, 5, 9);
    app_->doc->edits += 1;
    app_->exporter.saveAndReturn();
    // The question is left unanswered here, so the test ends without waiting for a write.
    EXPECT_EQ(rec_.titles.size(), 2u);
}

TEST_F(SaveAndReturn, TheCommandsRefusalsSayWhy) {
    const std::string plain = scan("plain.tif");
    open(plain);
    app_->exporter.saveAndReturn();
    EXPECT_NE(app_->statusSaid.find("Save & Return sends an image back"), std::string::npos);
    const std::string frame = scan("frame.tif");
    handOver({frame});
    open(frame);
    app_->exporter.saveAndReturn();
    EXPECT_EQ(app_->statusSaid, "No repair yet on frame.tif\u2014repair, then Save & Return.");
    // Both refusals come before the replacement question, so nobody is asked about a file that
    // would not be written.
    EXPECT_TRUE(rec_.titles.empty());
}

TEST_F(SaveAndReturn, SeveralFramesAskOnceListingSixNamesAndTheRest) {
    std::vector<std::string> frames;
    // Seven is one more than the message lists by name, the smallest number that brings out "and 1
    // more".
    for (int i = 0; i < 7; ++i) {
        frames.push_back(scan("f" + std::to_string(i) + ".tif"));
        repair(frames.back(), 12, 10, 1, 30);
    }
    handOver(frames);
    open(frames[0]);
    // One frame is open but all seven are selected, and the selection decides what is sent.
    app_->filmstrip.selection = std::set<std::string>(frames.begin(), frames.end());
    rec_.answer = 1;  // Cancel
    app_->exporter.saveAndReturn();
    ASSERT_EQ(rec_.titles, std::vector<std::string>{"Replace 7 files?"});
    EXPECT_NE(rec_.messages[0].find("f0.tif, f1.tif, f2.tif, f3.tif, f4.tif, f5.tif, and 1 more."), std::string::npos);
    // Checked without waiting: the recorded answer is Cancel, so no job may have been started.
    EXPECT_FALSE(app_->busy);
    for (const auto& f : frames) EXPECT_TRUE(SavedEdits::hasPayload(f, "repair"));
}

TEST_F(SaveAndReturn, ARawFrameGoesToTheHostsCopyOrANewCopyAndItsOriginalIsNeverWritten) {
    SavedEdits::installPictureHooks();
    const std::string raw = (scans_ / "roll.dng").string();
    TestSupport::writeFile(raw, DNGBuilder::build(DNGBuilder::filmNegative(128, 96)));
    const auto original = TestSupport::readFile(raw);
    const std::string hostCopy = (scans_ / "roll-edit.dng").string();
    TestSupport::writeFile(hostCopy, original);
    const std::string canon = SavedEdits::canonicalPath(raw);
    app_->filmstrip.strip.push_back(entryFor(canon));

    // With the host's working copy: written into it, through a temporary.
    writeMarker(1, "lightroom", {raw + "\t0.1,0.1,0.9,0.9\t" + hostCopy});
    // The marker just written names the raw file, its crop and the host's copy, separated by tabs;
    // taking the hand-off is what makes them known to the exporter.
    app_->exporter.takeHandOff({canon}, std::nullopt);
    open(canon);
    for (int64_t p = 500; p < 520; ++p) DocumentFixtures::paint(*app_->doc, p, 250);
    app_->exporter.saveAndReturn();  // no question: the original is never at stake
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(rec_.titles.empty());
    EXPECT_EQ(TestSupport::readFile(raw), original);
    // The copy began as the same bytes as the original, so a difference can only come from the
    // return.
    EXPECT_NE(TestSupport::readFile(hostCopy), original);
    EXPECT_EQ(app_->exporter.exportedURLs[canon], SavedEdits::canonicalPath(hostCopy));
    EXPECT_TRUE(logHas(log_, "dng: Save & Return roll.dng -> roll-edit.dng (the host's copy), crop 0.1,0.1,0.9,0.9,0"));

    // Without one: the first free "-Quenby" name beside it.
    Handoff::resetForTests();
    // This hand-off names no copy, and the reset above dropped the earlier one, so the exporter
    // has to pick a name of its own.
    handOver({canon});
    DocumentFixtures::paint(*app_->doc, 700, 10);
    app_->doc->edits += 1;
    app_->exporter.saveAndReturn();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(TestSupport::readFile(raw), original);
    // Exactly one file is new. Sorting is by byte value: "-" comes before ".", and "Q" before "e".
    EXPECT_EQ(listing(), (std::vector<std::string>{"roll-Quenby.dng", "roll-edit.dng", "roll.dng"}));
}

TEST_F(SaveAndReturn, ProgressNeverMovesBackAndCancelStopsAfterTheFrameBeingWritten) {
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(scan("p" + std::to_string(i) + ".tif"));
        repair(frames.back(), 12, 10, 1, 30);
    }
    handOver(frames);
    app_->exporter.returnFrames(frames);
    // Set as soon as the job has been started, so how many frames get written depends on timing.
    // The status is therefore checked by its beginning only.
    app_->jobCancel->set();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(app_->statusSaid.rfind("Save & Return canceled: ", 0), 0u) << app_->statusSaid;
    // Equal neighbours pass: progress may stand still but not fall.
    EXPECT_TRUE(std::is_sorted(bar_.begin(), bar_.end()));
    EXPECT_FALSE(app_->exporter.returning);
}

TEST_F(SaveAndReturn, OpeningAHandedOverFrameTellsWhetherItHasGoneBack) {
    const std::string a = scan("a.tif"), b = scan("b.tif");
    repair(a, 12, 10, 5, 200);
    handOver({a, b});
    const std::string opened = "Opened a.tif for editing\u2014repair, then Save & Return (Ctrl+S).";
    const std::string back =
        "a.tif went back to Lightroom already\u2014change it and Save & Return again, or step to an image still open.";
    open(a);
    EXPECT_EQ(app_->statusSaid, opened);

    // Returned with edits saved on the open document: a reload and a later visit still count it back.
    app_->doc->edits += 3;
    app_->exporter.returnFrames({a});
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(app_->exporter.isReturned(a));
    // The reload replaces the open document, so the returned state has to outlive the document
    // whose edits were sent.
    open(a);
    EXPECT_EQ(app_->statusSaid, back);
    EXPECT_TRUE(app_->exporter.isReturned(a));
    open(b);
    EXPECT_EQ(app_->statusSaid, "Opened b.tif for editing\u2014repair, then Save & Return (Ctrl+S).");
    open(a);
    EXPECT_EQ(app_->statusSaid, back);

    // Changed after its return, it stays to be returned through a reload, whatever its new count.
    app_->doc->edits += 1;
    // One edit past the count that was returned is enough to make the frame open again.
    ASSERT_FALSE(app_->exporter.isReturned(a));
    open(a);
    EXPECT_EQ(app_->statusSaid, opened);
    EXPECT_FALSE(app_->exporter.isReturned(a));

    // An ordinary scan opens with its size alone.
    const std::string plain = scan("plain.tif", 12, 10, false);
    // This scan was never handed over, so neither hand-off message applies.
    open(plain);
    EXPECT_EQ(app_->statusSaid, "plain.tif \u00b7 12\u00d710");
}
