// Opening scans: folders expanded in a file browser's order without following folder links,
// the question before many images, the first scan read off the window's thread, reads that a newer
// one overtakes, and a read scan put into the editor with its entry's look.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "../Runs/RunFixtures.h"
#include "App/Document/Orientation.h"
#include "App/Strip/SessionFile.h"
#include "Platform/Base/Paths.h"
#include "Platform/Dispatch/Idle.h"
#include "support/ImageFixtures.h"

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace RunFixtures;

namespace {

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

class Opening : public RunTest {};

}  // namespace

TEST_F(Opening, FoldersExpandInBrowserOrderSkippingHiddenAndOtherFiles) {
    for (const char* name : {"a/1.tif", "a/10.tif", "a/2.TIF", ".cache/3.tif", "notes.txt", "b/.x/4.png", "b/5.jpeg"})
        touch(dir / "roll" / name);
    const std::vector<std::string> found = App::scans({(dir / "roll").string(), (dir / "missing.tif").string(),
                                                       (dir / "roll" / "notes.txt").string()});
    const std::string root = (dir / "roll").string();
    EXPECT_EQ(found, (std::vector<std::string>{root + "/a/1.tif", root + "/a/2.TIF", root + "/a/10.tif",
                                               root + "/b/5.jpeg"}));
}

TEST_F(Opening, AFolderWithALinkLoopListsEachScanOnce) {
    fs::create_directories(dir / "roll" / "inner");
    writeDustyScan(dir / "roll" / "one.png");
    writeDustyScan(dir / "roll" / "inner" / "two.png");
    fs::create_directory_symlink(dir / "roll", dir / "roll" / "inner" / "back");
    fs::create_directory_symlink(dir / "roll" / "inner", dir / "roll" / "again");
    const auto found = App::scans({(dir / "roll").string()});
    EXPECT_EQ(found.size(), 2u);
    // Opening the folder adds each scan once.
    ASSERT_TRUE(open(found));
    EXPECT_EQ(app->filmstrip.strip.size(), 2u);
}

TEST_F(Opening, FourHundredPathsAskFirstAndCancelOpensNothing) {
    std::vector<std::string> many;
    for (int i = 0; i < 400; ++i) many.push_back((dir / ("s" + std::to_string(i) + ".tif")).string());
    app->openPaths(many, false);
    ASSERT_EQ(recorder.titles.size(), 1u);
    EXPECT_EQ(recorder.titles[0], "Open 400 images?");
    EXPECT_TRUE(recorder.called("ask:Open 400"));
    answer(1);
    EXPECT_TRUE(app->filmstrip.strip.empty());

    many.pop_back();
    ASSERT_TRUE(open(many));
    // 399 open without asking (the first, which is no file, says it could not be read).
    EXPECT_EQ(recorder.titles.back(), "Couldn't open s0.tif");
    EXPECT_EQ(app->filmstrip.strip.size(), 399u);
}

TEST_F(Opening, OpeningTheSameScansTwiceAddsNoEntriesButReadsTheFirstAgain) {
    const std::string a = scan("a.png"), b = scan("b.png");
    ASSERT_TRUE(open({a, b}));
    ASSERT_TRUE(app->doc);
    const auto first = app->doc;
    ASSERT_TRUE(open({a, b, a}));
    EXPECT_EQ(app->filmstrip.strip.size(), 2u);
    EXPECT_NE(app->doc, first);
    EXPECT_EQ(app->doc->path, a);
    EXPECT_EQ(recorder.last(), "a.png · 96×64");
}

TEST_F(Opening, TheFirstScanIsReadOffTheWindowsThreadAndANewerOpenOvertakesIt) {
    const std::string a = scan("a.png"), b = scan("b.png");
    app->openPaths({a}, false);
    EXPECT_FALSE(app->doc) << "the read lands on a later turn";
    EXPECT_EQ(app->loadingPath, a);
    EXPECT_EQ(recorder.last(), "Opening a.png…");
    ASSERT_TRUE(open({b}));
    EXPECT_EQ(app->doc->path, b);
    ASSERT_TRUE(drainUntil([&] { return !app->loadingPath; }));
    ASSERT_TRUE(Dispatch::waitUntilIdle(std::chrono::seconds(60))) << "the overtaken read never ended";
    Dispatch::drainMain();
    EXPECT_EQ(app->doc->path, b) << "the overtaken read is passed over";
    EXPECT_EQ(app->filmstrip.strip.size(), 2u);
}

TEST_F(Opening, TheScanLandsWhileTheSessionIsStillBeingWrittenAndTheSessionFollows) {
    const std::string a = scan("a.png");
    // A session save held up on its lane (a slow disk): the scan must not wait for it.
    auto gate = std::make_shared<Dispatch::Semaphore>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    SavedEdits::onEditsLane(Filmstrip::sessionFile().string(), [gate, done] {
        gate->wait(std::chrono::seconds(20));
        *done = true;
    });
    ASSERT_TRUE(open({a}));
    ASSERT_TRUE(app->doc);
    EXPECT_FALSE(*done) << "the scan was put in place only after the held save";
    gate->signal();
    Filmstrip::settleSession();
    EXPECT_TRUE(*done);
    const auto session = SessionFile::read(Filmstrip::sessionFile());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->currentPath, a);
}

// A file that is there but holds no picture leaves the open scan as it was and goes from the
// filmstrip, with a notice in place of the question; a file that is not there keeps its entry
// and gets the question.
TEST_F(Opening, AnUnreadableFileLeavesTheOpenScanAndTheFilmstripWithANotice) {
    const std::string good = scan("good.png");
    ASSERT_TRUE(open({good}));
    const auto opened = app->doc;
    const fs::path bad = dir / "bad.tif";
    std::ofstream(bad) << "not a tiff";
    const size_t asked = recorder.titles.size();
    ASSERT_TRUE(open({bad.string()}));
    EXPECT_EQ(app->doc, opened);
    EXPECT_EQ(recorder.last(), "Couldn't open bad.tif.");
    EXPECT_EQ(recorder.titles.size(), asked);
    ASSERT_EQ(app->filmstrip.strip.size(), 1u);
    EXPECT_EQ(app->filmstrip.strip[0].path, good);
    ASSERT_FALSE(recorder.timers.empty());
    auto tell = std::move(recorder.timers.back().second);
    recorder.timers.pop_back();
    tell();
    ASSERT_FALSE(recorder.notices.empty());
    EXPECT_EQ(recorder.notices.back().rfind("Couldn't open bad.tif: ", 0), 0u) << recorder.notices.back();
    EXPECT_TRUE(recorder.notices.back().ends_with(". It was taken out of the filmstrip.")) << recorder.notices.back();

    const std::string gone = (dir / "gone.tif").string();
    ASSERT_TRUE(open({gone}));
    EXPECT_EQ(recorder.titles.back(), "Couldn't open gone.tif");
    EXPECT_EQ(app->filmstrip.strip.size(), 2u);  // the missing-files flow keeps it
}

// A failed open says why, in a photographer's words: the loader's reason, not a guess. A picture
// too large for the limit is refused from its header, before it is decoded.
TEST_F(Opening, AFailedOpenSaysWhy) {
    fs::create_directories(dir);
    const fs::path bomb = dir / "bomb.png";
    ImageFixtures::writeZeroPng(bomb, 20000, 20000);
    const fs::path pipe = dir / "pipe.tif";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path zero = dir / "zero.tif";
    fs::create_symlink("/dev/zero", zero);
    const fs::path deep = dir / "deep.tif";
    ImageFixtures::TiffSpec thirteen;
    thirteen.bits = 13;
    ImageFixtures::writeTiff(deep, thirteen, ImageFixtures::Bytes(7 * 3, 0));  // rows of 4 x 13 bits
    const std::vector<std::pair<fs::path, std::string>> cases{
        {bomb, "Too large to open: 20000 \u00d7 20000 pixels is 400 megapixels, more than the 300-megapixel limit set "
               "in Settings."},
        {pipe, "It is a named pipe, not a picture file."},
        {zero, "It is a device, not a picture file."},
        {dir / "gone.tif",
         "The file isn't there: it may have been moved or renamed, or be on a drive that isn't connected."},
    };
    for (const auto& [file, why] : cases) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_TRUE(open({file.string()}));
        // A link opens as what it leads to, and is named so.
        const fs::path named = Paths::canonical(file);
        EXPECT_EQ(recorder.titles.back(), "Couldn't open " + named.filename().string());
        EXPECT_EQ(recorder.messages.back(), why + "\n\n" + named.string());
    }
    // Over the limit is no reason to leave the roll (Settings can raise it); a file of samples
    // no loader reads leaves it, and its notice says why.
    EXPECT_TRUE(std::any_of(app->filmstrip.strip.begin(), app->filmstrip.strip.end(),
                            [&](const StripEntry& e) { return e.path == Paths::canonical(bomb).string(); }));
    ASSERT_TRUE(open({deep.string()}));
    ASSERT_FALSE(recorder.timers.empty());
    auto tell = std::move(recorder.timers.back().second);
    recorder.timers.pop_back();
    tell();
    ASSERT_FALSE(recorder.notices.empty());
    EXPECT_EQ(recorder.notices.back(), "Couldn't open deep.tif: its samples are of a depth Quenby does not read (it "
                                       "reads 8 and 16 bits). It was taken out of the filmstrip.");
}

TEST_F(Opening, TheEntrysThresholdSetsTheSliderAndANewEntryLeavesIt) {
    const std::string a = scan("a.png"), b = scan("b.png");
    StripEntry e = entryFor(a);
    e.hasDetection = true;
    e.threshold = 0.35f;
    app->filmstrip.strip.push_back(e);
    app->applyLoad(a, PortableImage::load(a));
    EXPECT_NEAR(app->sensitivity, 65.0, 1e-4);
    app->sensitivity = 30;
    app->applyLoad(b, PortableImage::load(b));  // not in the filmstrip: appended, slider kept
    EXPECT_EQ(app->sensitivity, 30);
    EXPECT_EQ(app->filmstrip.strip.back().path, b);
}

TEST_F(Opening, ExifOrientationTurnsOnlyTheRotatingCases) {
    const std::string a = scan("a.png");
    struct Case {
        int64_t orientation, rotation;
    };
    for (const Case c : {Case{6, 90}, Case{5, 0}, Case{3, 180}, Case{8, 270}, Case{1, 0}}) {
        app->filmstrip.strip.clear();
        PortableImage p = PortableImage::load(a);
        p.orientation = c.orientation;
        app->applyLoad(a, std::move(p));
        EXPECT_EQ(app->doc->rotation, c.rotation) << c.orientation;
    }
}

TEST_F(Opening, AnAutomaticTurnMadeWhileClosedIsOneUndoStep) {
    const std::string a = scan("a.png");
    StripEntry e = entryFor(a);
    e.rotation = 90;
    app->filmstrip.strip.push_back(e);
    app->autoRotatePrior[a] = 0;
    app->applyLoad(a, PortableImage::load(a));
    ASSERT_EQ(app->doc->undoStack.size(), 1u);
    EXPECT_EQ(app->doc->undoStack[0].name, "Rotate");
    EXPECT_FALSE(app->autoRotatePrior.contains(a));
    app->autoRotatePrior[a] = 90;
    app->applyLoad(a, PortableImage::load(a));
    EXPECT_TRUE(app->doc->undoStack.empty());
}

TEST_F(Opening, QuickStepsReadEveryScanButApplyOnlyTheLast) {
    const std::string a = scan("a.png"), b = scan("b.png"), c = scan("c.png");
    int callbacks = 0;
    for (const auto& path : {a, b, c}) app->loadInBackground(path, [&] { ++callbacks; });
    EXPECT_TRUE(app->loadingPath == c);
    ASSERT_TRUE(drainUntil([&] { return callbacks == 3; }));
    ASSERT_TRUE(app->doc);
    EXPECT_EQ(app->doc->path, c);
    EXPECT_FALSE(app->loadingPath);
    // The open scan (or the one being read) runs the callback at once and reads nothing.
    bool ran = false;
    app->loadInBackground(c, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(app->loadingPath);
}

TEST_F(Opening, DropsSayWhatTheyCannotOpenAndWaitForARunningJob) {
    touch(dir / "notes.txt");
    app->dropped({(dir / "notes.txt").string()});
    EXPECT_EQ(recorder.last(), "Nothing to open there: Quenby opens TIFF, JPEG, PNG, and raw DNG scans.");
    const std::string a = scan("a.png");
    app->busy = true;
    app->dropped({a});
    EXPECT_EQ(recorder.last(), "Finish or cancel the running operation first (Ctrl+.), then drop the scans again.");
    EXPECT_TRUE(app->filmstrip.strip.empty());
    app->busy = false;
    app->dropped({dir.string()});
    EXPECT_EQ(app->filmstrip.strip.size(), 1u);
}

TEST_F(Opening, AFileChangedOnDiskSetsItsWorkAsideWithANotice) {
    const std::string a = scan("a.png");
    ASSERT_TRUE(open({a}));
    SavedEdits::putPayload(a, "mask", std::span<const uint8_t>(std::vector<uint8_t>{1, 2, 3}));
    app->filmstrip.strip[0].fileSize = 1;  // recorded for another file
    app->launching = false;
    app->applyLoad(a, PortableImage::load(a));
    EXPECT_FALSE(SavedEdits::hasPayload(a, "mask"));
    bool aside = false;
    for (const auto& item : fs::directory_iterator(SavedEdits::editsDir()))
        aside = aside || item.path().filename().string().starts_with(SavedEdits::payloadKey(a) + ".mask.stale-");
    EXPECT_TRUE(aside) << "set aside beside the other saved edits";
    ASSERT_FALSE(recorder.notices.empty());
    EXPECT_EQ(recorder.notices.back(), "a.png changed on disk—its detection and edits were set aside; re-detect to continue.");
}

// A scan with a saved repair, hand work, marks and a detection reopens after a restart with all
// of it, laid on its document by the read's worker: both depths byte for byte, nothing to undo,
// the marks hidden. Edits that changed between that read and its landing are read again there,
// and edits set aside at the landing (the file changed on disk) are not shown.
TEST_F(Opening, ASavedRepairReopensByteForByteAndEditsChangedSinceTheReadAreReadAgain) {
    const int64_t w = 40, h = 30;
    const std::string a = SavedEdits::canonicalPath((dir / "deep.tif").string());
    writeScanFile(a, w, h, true);
    ASSERT_TRUE(open({a}));
    {
        Document& d = *app->doc;
        ASSERT_TRUE(d.rgba16);
        auto& rgba = d.rgba.edit();
        auto& rgba16 = d.rgba16.edit();
        auto& user = d.user.edit();
        auto& touch = d.touch8.edit();
        FloatPlane prob(size_t(w * h), 0.0f);
        for (int64_t p = 100; p < 200; ++p) {
            for (int64_t c = 0; c < 3; ++c) {
                const size_t at = size_t(4 * p + c);
                rgba16[at] = uint16_t(1000 * c + 300 * p + 7);
                rgba[at] = uint8_t((uint32_t(rgba16[at]) + 128) / 257);
            }
            prob[size_t(p)] = 0.75f;
            if (p >= 150 && p < 160) {
                user[size_t(p)] = 1;
                touch[p] = RGB8{rgba[size_t(4 * p)], rgba[size_t(4 * p + 1)], rgba[size_t(4 * p + 2)]};
            }
        }
        d.prob = std::move(prob);
    }
    app->edits.persist();
    SavedEdits::settleEdits(a);
    const std::vector<uint8_t> saved8 = *app->doc->rgba, savedUser = *app->doc->user;
    const std::vector<uint16_t> saved16 = *app->doc->rgba16;
    const TouchLayer savedTouch = *app->doc->touch8;
    const std::vector<uint16_t> scan16 = *app->doc->scan16;

    make();
    ASSERT_TRUE(open({a}));
    ASSERT_TRUE(app->doc);
    EXPECT_EQ(*app->doc->rgba, saved8);
    EXPECT_EQ(*app->doc->rgba16, saved16);
    EXPECT_EQ(*app->doc->user, savedUser);
    EXPECT_EQ(*app->doc->touch8, savedTouch);
    EXPECT_TRUE(app->doc->undoStack.empty());
    EXPECT_FALSE(app->doc->showMarks);
    ASSERT_TRUE(app->doc->prob);
    EXPECT_NEAR((*app->doc->prob)[150], 0.75f, 1e-3f);
    EXPECT_EQ((*app->doc->prob)[10], 0.0f);

    // The worker's read, landing on files as it read them: its document is put in place as is.
    const auto readNow = [&] {
        auto picture = std::make_shared<PortableImage>(PortableImage::load(a, true));
        auto doc = App::documentOf(*picture, a);
        SavedEdits::RestoredEdits restored;
        restored.stamp = SavedEdits::editsStamp(a);
        restored.summary = SavedEdits::restoreEdits(*doc, {});
        return std::make_tuple(picture, doc, restored);
    };
    {
        auto [picture, doc, restored] = readNow();
        app->applyLoad(a, std::move(*picture), doc, restored);
        EXPECT_TRUE(app->doc == doc) << "the read's own document";
        EXPECT_EQ(*app->doc->rgba16, saved16);
    }
    // A repair saved after the read (pixel 5 alone) is what the landing shows.
    {
        auto [picture, doc, restored] = readNow();
        saveRepair(a, w, h, 5, 9000, true);
        app->applyLoad(a, std::move(*picture), doc, restored);
        EXPECT_TRUE(app->doc != doc) << "a document read again";
        EXPECT_EQ((*app->doc->rgba16)[4 * 5], 9000);
        EXPECT_EQ((*app->doc->rgba16)[4 * 100], scan16[4 * 100]);
        EXPECT_TRUE(app->doc->touch8->empty()) << "the ledger names no pixel of the new repair";
        EXPECT_EQ(*app->doc->user, savedUser);
    }
    // The file changed on disk since its work was saved: the read's edits are set aside.
    app->filmstrip.strip[0].fileSize = 1;
    ASSERT_TRUE(open({a}));
    EXPECT_EQ(*app->doc->rgba16, scan16);
    EXPECT_TRUE(app->doc->touch8->empty());
    EXPECT_FALSE(app->doc->prob);
    EXPECT_FALSE(SavedEdits::hasPayload(a, "repair"));
}

// With detection on opening, a scan without a map is detected once it is in place; opened again
// with its saved map it is not detected again, nor while another job runs.
TEST_F(Opening, DetectionOnOpeningSkipsAScanWithAMapAndARunningJob) {
    Prefs prefs;
    prefs.detectOnSelect = true;
    make(prefs);
    const std::string a = scan("a.png"), b = scan("b.png");
    ASSERT_TRUE(open({a}));
    ASSERT_TRUE(drainUntil([this] { return app->doc && app->doc->prob && !app->busy; }));
    EXPECT_EQ(recorder.usage["detect.runs"], 1);
    SavedEdits::settleEdits(a);
    make(prefs);
    ASSERT_TRUE(open({a}));
    ASSERT_TRUE(app->doc->prob) << "its saved map";
    app->busy = true;  // a job running: b opens undetected
    ASSERT_TRUE(open({b}));
    // Whatever the opening started has ended and landed.
    Dispatch::drainMain();
    ASSERT_TRUE(Dispatch::waitUntilIdle(std::chrono::seconds(60)));
    Dispatch::drainMain();
    app->busy = false;
    EXPECT_FALSE(app->doc->prob);
    EXPECT_EQ(recorder.usage["detect.runs"], 0);
}
