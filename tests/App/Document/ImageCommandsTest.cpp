// Revert Repair, Clear Detection, Reset Image in both strengths, Reload from Disk and Find Image,
// with their questions, what they keep, and undo around them.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "DocumentFixtures.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using DocumentFixtures::drainUntil;
using DocumentFixtures::entryFor;
using DocumentFixtures::paint;
using DocumentFixtures::picture;
using DocumentFixtures::Recorder;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

class ImageCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { Dispatch::drainMain(); }
    void TearDown() override {
        // Pending writes are settled while the data folder and its variable still exist; the
        // fixture's members go away only after this.
        for (const auto& p : {a_, b_, c_}) SavedEdits::settleEdits(p);
        Dispatch::drainMain();
    }

    // A scan file on disk, opened as the document.
    void openFile(const std::string& path) {
        const auto p = picture(12, 10);
        PortableImage::writePNG(path, p.width, p.height, p.rgba, std::nullopt, std::nullopt);
        // An entry that a test has already put in the strip is kept, so a rotation set before
        // opening survives to be applied.
        if (!app_->filmstrip.entry(path)) app_->filmstrip.strip.push_back(entryFor(path));
        // Goes through the app's own opening path, which reads the file and brings back saved
        // edits, unlike openInMemory.
        app_->reopen(path);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(app_->doc && app_->doc->path == path);
    }
    // No file is written and no strip entry is added, so this suits commands that need only a
    // document and its path.
    void openInMemory(const std::string& path) { app_->doc = std::make_shared<Document>(picture(12, 10), path); }
    // A kept training correction of the image (its metadata is what makes it a record).
    static fs::path correctionOf(const std::string& path) {
        return Corrections::folder() / (Corrections::recordName(path) + ".json");
    }
    static void keepCorrection(const std::string& path) { TestSupport::writeText(correctionOf(path), "{}"); }
    // One byte is enough where a test asks only whether a payload of that kind exists.
    void payload(const std::string& path, const std::string& kind) {
        SavedEdits::putPayload(path, kind, std::vector<uint8_t>{'x'});
    }

    // Members are built in this order: the data folder before the variable that names it, the
    // scans folder before the paths made from it, and the recorder before the app that uses its
    // host.
    TempDir data_;
    ScopedEnv dataDir_{"QUENBY_DATA_DIR", data_.path().string()};
    TempDir scans_;
    std::string a_ = (scans_ / "a.png").string(), b_ = (scans_ / "b.png").string(), c_ = (scans_ / "c.png").string();
    Recorder rec_;
    std::shared_ptr<App> app_ = App::make(rec_.host());
};

TEST_F(ImageCommandsTest, RevertWithNothingToRevertSaysSo) {
    openInMemory(a_);
    app_->revertRepair();
    EXPECT_EQ(rec_.last(), "This image has no repair to revert.");
    // With nothing to lose, no question may be asked.
    EXPECT_TRUE(rec_.titles.empty());
}

TEST_F(ImageCommandsTest, RevertWithoutHealsRunsAtOnceAndEmptiesUndo) {
    openInMemory(a_);
    auto& d = *app_->doc;
    // The planes as they were have to be taken before paint changes the pixels, since record
    // builds the step from them.
    const auto before8 = d.rgba.share();
    const auto userBefore = d.user.share();
    const auto touchBefore = d.touch8.share();
    paint(d, 5, 1);
    d.record("Repair", before8, nullptr, userBefore, touchBefore);
    // Set after the step was recorded, so this mark is not part of the Repair step.
    d.user.edit()[2] = 1;
    d.repairedInMemory = true;
    // Saves the repair and the mark, so that the checks below can tell the removed payload from
    // the kept one.
    app_->edits.persist();
    app_->revertRepair();
    // No pixel was healed by hand, so touch8 is empty and the revert does not ask.
    EXPECT_TRUE(rec_.titles.empty());
    EXPECT_TRUE(d.rgba.equals(d.scan8));
    EXPECT_TRUE(d.undoStack.empty() && d.redoStack.empty());
    EXPECT_FALSE(d.repairedInMemory);
    EXPECT_EQ((*d.user)[2], 1) << "marks stay";
    SavedEdits::settleEdits(a_);
    // The saved repair has to go along with the one in memory, or the next opening could bring it
    // back.
    EXPECT_FALSE(SavedEdits::hasPayload(a_, "repair"));
    EXPECT_TRUE(SavedEdits::hasPayload(a_, "mask"));
    EXPECT_EQ(rec_.last(), "Repair reverted. Your marks and detection are kept; Ctrl+R repairs again.");
}

TEST_F(ImageCommandsTest, RevertWithHealsAsksAndActsOnlyOnTheSameDocument) {
    openInMemory(a_);
    paint(*app_->doc, 5, 1);
    // One healed pixel in touch8 is what makes the revert ask first.
    app_->doc->touch8.edit()[5] = RGB8{1, 1, 1};
    // Without a preset answer the recorder keeps each question in pending, so the test can change
    // things between question and answer.
    rec_.answer.reset();
    app_->revertRepair();
    ASSERT_EQ(rec_.titles, std::vector<std::string>{"Revert repair and discard your heal strokes?"});
    EXPECT_EQ(rec_.messages[0].rfind("This repair changes 1 pixels, any you healed", 0), 0u);
    // Holding the pointer keeps the first document alive while another takes its place.
    const auto first = app_->doc;
    openInMemory(a_);  // the same scan again, but another document
    // Button 0 goes ahead, yet the answer reaches an app that now shows another document. The
    // document that was asked about must stay as it was.
    rec_.pending.back()(0);
    EXPECT_FALSE(first->rgba.equals(first->scan8));
    app_->doc = first;
    app_->revertRepair();
    rec_.pending.back()(1);
    EXPECT_FALSE(first->rgba.equals(first->scan8)) << "Cancel";
    app_->revertRepair();
    rec_.pending.back()(0);
    EXPECT_TRUE(first->rgba.equals(first->scan8));
    EXPECT_TRUE(first->touch8->empty());
}

TEST_F(ImageCommandsTest, ClearDetectionKeepsAnsweredSkippedMarks) {
    openInMemory(a_);
    app_->filmstrip.strip = {entryFor(a_)};
    app_->filmstrip.strip[0].hasDetection = true;
    auto& d = *app_->doc;
    // One probability for each pixel of the 12 x 10 picture.
    d.prob = FloatPlane(120, 0.9f);
    d.setQuiet({{1, 2}});
    // Three skipped marks: answered yes, answered no, and not answered. Clearing keeps the first
    // two, since either answer is the user's own work, and drops the third.
    for (const std::optional<bool> answer : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        VetoedMark m;
        m.px = {7};
        m.sc = {200};
        m.confirmed = answer;
        d.vetoed.push_back(m);
    }
    Change answered;
    answered.name = "Repair This Mark";
    answered.userDelta = {{7, 0, 1}};
    // The step also carries the probability of pixel 7, the same 0.9 as in the plane above. Once
    // that plane is cleared there is nothing for it to be put back into, so the step must stay but
    // lose its answer.
    answered.answer = Change::Answer{2, {{7, 0.9f}}};
    d.push(answered);
    for (const char* kind : {"prob", "quiet", "model"}) payload(a_, kind);
    // The recorder still has its default answer here, which goes ahead at once.
    app_->clearDetection();
    EXPECT_EQ(rec_.titles, std::vector<std::string>{"Clear this image's detection?"});
    EXPECT_FALSE(d.prob);
    EXPECT_TRUE(d.quiet.quiet().empty());
    ASSERT_EQ(d.vetoed.size(), 2u);
    EXPECT_FALSE(d.undoStack.back().answer);
    EXPECT_FALSE(app_->filmstrip.strip[0].hasDetection);
    SavedEdits::settleEdits(a_);
    for (const char* kind : {"prob", "quiet", "model"}) EXPECT_FALSE(SavedEdits::hasPayload(a_, kind)) << kind;
    // The saved list is rewritten, not removed, and has to hold the same two marks as the
    // document.
    const auto file = VetoedFile::decode(*SavedEdits::readPayload(a_, "vetoed", 1 << 20));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->marks, d.vetoed);
    EXPECT_EQ(rec_.last(), "Detection cleared. Your marks and heals are kept.");

    // Gives the second call a detection to clear. With the answers taken away no mark is worth
    // keeping, so the payload is deleted instead of being saved as an empty list.
    d.prob = FloatPlane(120, 0.9f);
    for (auto& m : d.vetoed) m.confirmed.reset();
    app_->clearDetection();
    SavedEdits::settleEdits(a_);
    EXPECT_TRUE(d.vetoed.empty());
    EXPECT_FALSE(SavedEdits::hasPayload(a_, "vetoed"));
}

TEST_F(ImageCommandsTest, ResetQuestionsNameTheFileOrTheCount) {
    openInMemory(a_);
    struct Case {
        // True asks for the full reset, false for the one that leaves tone, crop and rotation
        // alone.
        bool tone;
        std::vector<std::string> paths;
        std::string title, button;
    };
    const std::vector<Case> cases = {
        {true, {a_}, "Reset a.png?", "Reset"},
        {true, {a_, b_, c_}, "Reset 3 images?", "Reset"},
        {false, {a_}, "Start over on Spot for a.png?", "Reset Spot Work"},
        {false, {a_, b_, c_}, "Start over on Spot for 3 images?", "Reset Spot Work"},
    };
    // Button 1 is Cancel, so nothing is reset and all four questions can be asked in turn about
    // the same state.
    rec_.answer = 1;
    TestSupport::LogCapture log;
    for (const auto& c : cases) {
        app_->resetImages(c.tone, c.paths);
        EXPECT_EQ(rec_.titles.back(), c.title);
        EXPECT_EQ(rec_.calls.back(), "ask:" + c.button);
        EXPECT_EQ(log.lines().back(), "reset: canceled");
    }
    // The messages follow the order of the cases: index 0 is the full reset of one file, 1 that of
    // several, and 2 the Spot reset of one.
    EXPECT_NE(rec_.messages[0].find("the same state as opening the file fresh"), std::string::npos);
    EXPECT_NE(rec_.messages[1].find("The files themselves are not touched"), std::string::npos);
    EXPECT_NE(rec_.messages[2].find("Tone, crop, and rotation are kept exactly as they are."), std::string::npos);
    app_->doc.reset();
    // With no paths given, no document open and an empty filmstrip, there is nothing to act on.
    app_->resetImages(false);
    EXPECT_EQ(rec_.last(), "Nothing to reset.");
}

TEST_F(ImageCommandsTest, ResetDropsSpotWorkAndKeepsOrClearsTheLook) {
    AdjustmentState warm;
    warm.warmth = 20;
    // Rebuilds the full starting state, because each reset below uses it up.
    const auto prepare = [&] {
        app_->filmstrip.strip.clear();
        for (const auto& p : {a_, b_}) {
            StripEntry e = entryFor(p);
            e.hasDetection = e.hasEdits = true;
            e.threshold = 0.2f;
            e.fineOverride = 1;
            e.adjust = warm;
            // Differs from the 90 in the thumbnail below, so the checks can tell a kept turn from
            // one restored from the file.
            e.rotation = 180;
            e.crop = std::vector<double>{0.1, 0.1, 0.5, 0.5};
            app_->filmstrip.strip.push_back(e);
            // The last kind, rawpolarity, is the one that the Spot reset must leave in place.
            for (const char* kind : {"repair", "mask", "prob", "vetoed", "rawpolarity"}) payload(p, kind);
        }
        payload(c_, "mask");  // not in the filmstrip
        // Only the first image has a thumbnail in memory, so the full reset can be seen both with
        // and without one.
        app_->thumbs[a_] = Thumb{1, 1, {}, 90, false};
        fs::create_directories(data_ / "thumbs");
        TestSupport::writeText(data_ / "thumbs" / (EditsPayload::key(a_) + ".thumb"), "t");
    };
    prepare();
    for (const auto& p : {a_, b_, c_}) keepCorrection(p);
    // Called directly, past the question. False keeps the look.
    app_->performReset({a_, b_, c_}, false);
    EXPECT_EQ(rec_.last(), "Spot work reset on 3 images\u2014tone and crop kept.");
    for (const auto& e : app_->filmstrip.strip) {
        EXPECT_FALSE(e.hasDetection || e.hasEdits);
        // The threshold returns to the preference, not to zero.
        EXPECT_EQ(e.threshold, float(app_->prefs.defaultSensitivity));
        EXPECT_FALSE(e.fineOverride);
        EXPECT_EQ(e.adjust, warm);
        EXPECT_EQ(e.rotation, 180);
        EXPECT_TRUE(e.crop);
    }
    // The third path has no strip entry, yet its payloads and corrections go as well: the reset
    // works from the paths it is given.
    for (const auto& p : {a_, b_, c_}) {
        EXPECT_FALSE(SavedEdits::hasPayload(p, "mask"));
        EXPECT_FALSE(fs::exists(correctionOf(p))) << "kept corrections go with the reset";
    }
    EXPECT_TRUE(SavedEdits::hasPayload(a_, "rawpolarity")) << "the polarity choice stays";
    EXPECT_FALSE(fs::exists(data_ / "thumbs" / (EditsPayload::key(a_) + ".thumb")));
    EXPECT_FALSE(app_->thumbs.contains(a_));
    // Usage counts images, not calls.
    EXPECT_EQ(rec_.usage["reset.any"], 3);

    // The same state again, this time with the look reset too.
    prepare();
    app_->performReset({a_, b_}, true);
    EXPECT_EQ(rec_.last(), "Reset 2 images.");
    EXPECT_FALSE(app_->filmstrip.strip[0].adjust || app_->filmstrip.strip[0].crop);
    EXPECT_EQ(app_->filmstrip.strip[0].rotation, 90) << "the file's own turn, from its thumbnail";
    EXPECT_FALSE(app_->filmstrip.strip[1].rotation) << "no thumbnail: cleared";
    app_->performReset({a_}, true);
    EXPECT_EQ(rec_.last(), "Reset a.png.");
}

TEST_F(ImageCommandsTest, ResettingTheOpenImageOpensItFreshWithoutDetecting) {
    openFile(a_);
    // A saved mark that would show up again after reopening if its payload outlived the reset.
    app_->doc->user.edit()[3] = 1;
    app_->edits.persist();
    // Holding the old document also stops a new one from being allocated at its address, so
    // comparing pointers is meaningful.
    const auto before = app_->doc;
    bool skipped = false;
    app_->host.opened = [&](const std::string&, const std::optional<std::string>& summary) {
        // The flag is set only while the image opens, so it has to be read inside this callback;
        // after the call it is already cleared.
        skipped = app_->skipDetectOnOpen;
        EXPECT_FALSE(summary) << *summary;
    };
    app_->resetImages(false, std::vector<std::string>{a_});
    ASSERT_TRUE(app_->doc);
    EXPECT_NE(app_->doc, before);
    EXPECT_TRUE(skipped);
    EXPECT_FALSE(app_->skipDetectOnOpen);
    EXPECT_EQ((*app_->doc->user)[3], 0);
    EXPECT_EQ(rec_.last(), "Spot work reset: a.png. Tone and crop kept.");
}

TEST_F(ImageCommandsTest, AResetStopsTheRunningJobThenResetsAndGivesUpOnOneThatWillNotStop) {
    // A real job: Auto-Rotate over three scans, its finder held on the first until the reset
    // has been asked for.
    for (const auto& p : {a_, b_, c_}) {
        const auto pic = picture(12, 10);
        PortableImage::writePNG(p, pic.width, pic.height, pic.rgba, std::nullopt, std::nullopt);
        app_->filmstrip.strip.push_back(entryFor(p));
    }
    payload(a_, "mask");
    keepCorrection(a_);
    app_->prefs.autoRotateEnabled = true;
    // The finder runs on a worker thread and holds its own copies of these pointers, so the flag
    // and the counter live as long as it does. Both are atomic because two threads use them.
    auto open = std::make_shared<std::atomic<bool>>(false);
    auto reads = std::make_shared<std::atomic<int>>(0);
    rec_.finder = [open, reads](std::span<const uint8_t>, int, int, float) {
        while (!*open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++*reads;
        // An empty list means that the finder ran and saw no face.
        return std::optional(std::vector<OnnxEyeFinder::Face>{});
    };
    app_->autoRotate();
    ASSERT_TRUE(app_->busy && app_->jobCancel);
    // Keeps the job's flag, so it can still be checked whatever the app does with its own pointer.
    const auto job = app_->jobCancel;
    // The question is taken as answered. With a job running, this only asks it to stop and starts
    // waiting.
    app_->confirmedReset({a_}, false);
    *open = true;
    EXPECT_TRUE(job->isSet()) << "the reset stops the job itself";
    EXPECT_EQ(rec_.last(), "Stopping the running operation, then resetting\u2026");
    EXPECT_TRUE(SavedEdits::hasPayload(a_, "mask")) << "nothing is reset while the job runs";
    EXPECT_TRUE(fs::exists(correctionOf(a_)));
    // The waiting reset's ticks come while the job winds down; the first one after it runs it.
    ASSERT_TRUE(drainUntil([&] {
        // Ticks are fired by hand and only once the job is over, so none of the reset's limited
        // number of ticks is used up while the job winds down.
        if (!app_->busy) rec_.fire();
        return !app_->idleWait;
    }));
    // The finder is asked once for each of the four quarter turns of an image. One image makes at
    // most 4 reads; all three would make 12.
    EXPECT_LE(*reads, 4) << "the job stopped at the image it was on, not after all three";
    // Looked for among everything said, since the reset's own message comes after it.
    EXPECT_NE(std::find(rec_.said.begin(), rec_.said.end(), "Auto-Rotate stopped."), rec_.said.end());
    EXPECT_EQ(rec_.last(), "Spot work reset: a.png. Tone and crop kept.");
    EXPECT_FALSE(SavedEdits::hasPayload(a_, "mask"));
    EXPECT_FALSE(fs::exists(correctionOf(a_)));
    EXPECT_TRUE(rec_.called("recycle:" + correctionOf(a_).filename().string())) << "to the trash when it can";

    // A job that never stops: after 100 ticks of 0.1 s nothing is reset.
    rec_.calls.clear();
    payload(a_, "mask");
    keepCorrection(a_);
    // Set by hand with no job behind it, so nothing will ever clear it.
    app_->busy = true;
    app_->confirmedReset({a_}, false);
    // Fires the timers without real waiting. The loop also ends when no timer is left, and the
    // check after it shows that the wait did not start yet another one.
    for (int tick = 0; tick < 100 && !rec_.timers.empty(); ++tick) rec_.fire();
    EXPECT_TRUE(rec_.timers.empty());
    EXPECT_EQ(rec_.last(), "The running operation did not stop, so nothing was reset. Try again when it finishes.");
    EXPECT_TRUE(SavedEdits::hasPayload(a_, "mask"));
    EXPECT_TRUE(fs::exists(correctionOf(a_))) << "nothing reset: the kept corrections stay too";
}

TEST_F(ImageCommandsTest, ReloadReadsTheFileAgainAndKeepsTheSavedEdits) {
    openFile(a_);
    app_->doc->user.edit()[4] = 1;
    app_->edits.persist();
    const auto before = app_->doc;
    // While an operation runs the reload must refuse and leave the document alone.
    app_->busy = true;
    app_->reloadFromDisk();
    EXPECT_EQ(rec_.last(), "Finish or cancel the running operation first");
    app_->busy = false;
    app_->reloadFromDisk();
    // The old document is still held, so a different pointer means that the file was really opened
    // again.
    EXPECT_NE(app_->doc, before);
    // The mark comes back from its saved payload, as the PNG itself holds no marks.
    EXPECT_EQ((*app_->doc->user)[4], 1);
    EXPECT_EQ(rec_.last(), "Reloaded a.png from disk.");

    // With the file gone, the host is told that opening failed.
    fs::remove(a_);
    app_->reloadFromDisk();
    EXPECT_TRUE(rec_.called("openFailed:" + a_));
}

TEST_F(ImageCommandsTest, FindImageFocusesTheShownFilterBox) {
    std::vector<bool> focused;
    // Replaces the host's callback to record which box is asked for: false for the filmstrip, true
    // for the grid.
    app_->host.focusFilterBox = [&](bool grid) { focused.push_back(grid); };
    app_->findFrames();
    app_->gridOn = true;
    app_->findFrames();
    EXPECT_EQ(focused, (std::vector<bool>{false, true}));
}

TEST_F(ImageCommandsTest, AnAutomaticTurnIsOneUndoStepOnOpening) {
    // The entry is placed before openFile, which then leaves it alone. The prior turn of 0 set
    // below is what the undo step has to return to.
    app_->filmstrip.strip = {entryFor(a_)};
    app_->filmstrip.strip[0].rotation = 90;
    app_->autoRotatePrior[a_] = 0;
    openFile(a_);
    auto& d = *app_->doc;
    EXPECT_EQ(d.rotation, 90);
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack[0].name, "Rotate");
    d.undoStack[0].apply(d, true);
    EXPECT_EQ(d.rotation, 0);
    // The base of the look moves with the turn, so after undo the two still agree.
    EXPECT_EQ(d.lookBase->rotation, 0);
    d.undoStack[0].apply(d, false);
    EXPECT_EQ(d.rotation, 90);
    // The prior turn is used up by the opening; left in place, it could add the same step at the
    // next one.
    EXPECT_FALSE(app_->autoRotatePrior.contains(a_));
}

}  // namespace
