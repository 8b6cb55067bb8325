// Saving a scan's edits and restoring them: every kind round trips, damaged files are passed
// over with a log line, and saves that race each other or a reset never bring old edits back.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "DocumentFixtures.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using DocumentFixtures::paint;
using DocumentFixtures::picture;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// Saves a document's edits through the app and restores them into a second Document built from the
// same picture and path, so what comes back can only have come from the payload files. Saves are
// queued on a lane that belongs to the image's path, and a test must settle that lane before it
// looks at the files. The races are staged by parking a semaphore on the lane, asking for saves, a
// restore or a reset behind it, and then letting go. The summary text that restore returns doubles
// as the check on what was found.
class PersistTest : public ::testing::Test {
protected:
    // Draining before and after keeps work that one test leaves on the main queue from running
    // inside another.
    void SetUp() override { Dispatch::drainMain(); }
    void TearDown() override { Dispatch::drainMain(); }

    // A document with one edit of every kind the save writes.
    std::shared_ptr<Document> edited(bool deep) {
        // The frame has 16 x 8 = 128 pixels, which is the length the map below must have. The path
        // is the one the helpers save to, and the scan itself is built in memory.
        auto d = std::make_shared<Document>(picture(16, 8, deep), path_);
        for (int64_t p : {3, 4, 40, 41}) paint(*d, p, 200);
        d->touch8.edit()[40] = RGB8{200, 200, 200};  // hand work; 3, 4 and 41 are the automatic repair's
        auto& user = d->user.edit();
        // Only value 1 counts as a marked pixel in the summary: 7 and 8 give "2 marked px", while
        // 9 holds 2 and is stored without being counted.
        user[7] = 1, user[8] = 1, user[9] = 2;
        FloatPlane map(128, 0.25f);
        map[50] = 0.75f;
        d->prob = map;
        auto& seen = d->seen.edit();
        std::fill(seen.begin(), seen.begin() + 20, 1);
        d->setQuiet({{100, 101, 117}});
        d->leveled = {41};
        return d;
    }

    // persist returns before the files are written, so the lane is settled here and callers can
    // read the payloads straight away. The app's open document is replaced as a side effect.
    void save(const std::shared_ptr<Document>& d) {
        app_->doc = d;
        app_->edits.persist();
        SavedEdits::settleEdits(path_);
    }

    // The order of these members matters. The folder must exist before the variable can name it,
    // and the app is made once the variable is set. Destruction runs backwards, so the app goes
    // first and the folder last.
    TempDir data_;
    ScopedEnv dataDir_{"QUENBY_DATA_DIR", data_.path().string()};
    std::string path_ = "/scans/roll/frame 1.tif";
    std::shared_ptr<App> app_ = App::make();
};

// Runs the same edits at both depths, because a 16-bit document has a second pixel plane that must
// come back as well.
TEST_F(PersistTest, EveryKindRoundTrips) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        const auto d = edited(deep);
        VetoedMark mark;
        mark.box = {1, 2, 3, 4};
        mark.px = {50};
        mark.sc = {191};
        mark.confirmed = true;
        // The skipped mark is put on disk directly, since the edited document holds none. It has
        // to outlive the save that follows, while the "auto" record written beside it must not.
        const std::string vetoed = VetoedFile{16, 8, {mark}}.encode();
        SavedEdits::putPayload(path_, "vetoed", std::span(reinterpret_cast<const uint8_t*>(vetoed.data()), vetoed.size()));
        SavedEdits::putPayload(path_, "auto", std::vector<uint8_t>{'{', '}'});
        save(d);
        EXPECT_FALSE(SavedEdits::hasPayload(path_, "auto")) << "a save from the editor drops the hot folder's record";

        Document back(picture(16, 8, deep), path_);
        EXPECT_EQ(app_->edits.restore(back),
                  "4 repaired px, 1 of them hand work, 2 marked px, the detection map, 1 skipped mark(s)");
        EXPECT_EQ(*back.rgba, *d->rgba);
        if (deep) {
            EXPECT_EQ(*back.rgba16, *d->rgba16);
        }
        EXPECT_EQ(*back.touch8, *d->touch8);
        EXPECT_EQ(*back.user, *d->user);
        EXPECT_EQ(*back.prob, *d->prob);
        EXPECT_EQ(*back.seen, *d->seen);
        // The order of pixels inside a quiet mark is not part of the promise, so both sides are
        // sorted before comparing. The order of the marks themselves still counts.
        const auto sorted = [](std::vector<PixelList> marks) {
            for (auto& m : marks) std::sort(m.begin(), m.end());
            return marks;
        };
        EXPECT_EQ(sorted(back.quiet.quiet()), sorted(d->quiet.quiet()));
        EXPECT_EQ(back.leveled, d->leveled);
        EXPECT_EQ(back.vetoed, std::vector<VetoedMark>{mark});
        EXPECT_FALSE(back.showMarks);
        // Both depths share one path, so the 8-bit payloads are cleared before the 16-bit pass
        // begins.
        SavedEdits::forgetEdits(path_);
    }
}

TEST_F(PersistTest, SixteenBitRepairsGiveRoundedEightBitValues) {
    auto d = std::make_shared<Document>(picture(4, 4, true), path_);
    auto& rgba16 = d->rgba16.edit();
    // All three values belong to pixel 0, hence one repaired pixel. The 8-bit value is (v + 128) /
    // 257 in whole numbers: 1128 / 257 gives 4, 256 / 257 gives 0 and 65663 / 257 gives 255. The
    // 8-bit plane of this document is left alone, so the repair has to be found in the 16-bit one.
    rgba16[0] = 1000, rgba16[1] = 128, rgba16[2] = 65535;
    save(d);
    Document back(picture(4, 4, true), path_);
    EXPECT_EQ(app_->edits.restore(back), "1 repaired px, 0 of them hand work");
    EXPECT_EQ((*back.rgba)[0], (1000 + 128) / 257);
    EXPECT_EQ((*back.rgba)[1], 0);
    EXPECT_EQ((*back.rgba)[2], 255);
    EXPECT_EQ((*back.rgba16)[0], 1000);
    EXPECT_TRUE(back.touch8->empty());

    // Passing nullopt takes the ledger away and leaves the patch. The summary then drops its hand
    // work part, although the pixel is entered in touch8.
    SavedEdits::putPayload(path_, "ledger", std::nullopt);
    Document unledgered(picture(4, 4, true), path_);
    EXPECT_EQ(app_->edits.restore(unledgered), "1 repaired px");
    EXPECT_EQ(unledgered.touch8->size(), 1u) << "without a ledger every restored pixel counts as hand work";

    Document narrow(picture(4, 4), path_);
    const auto noteOf = app_->edits.restore(narrow);
    EXPECT_TRUE(narrow.rgba.equals(narrow.scan8)) << "a 16-bit patch restores nothing without 16-bit pixels";
    // No value at all, rather than an empty text, is what restore gives when nothing was put back.
    EXPECT_FALSE(noteOf);
}

TEST_F(PersistTest, EmptyKindsAreRemovedNotWrittenEmpty) {
    // A full save comes first so that the empty document has files to remove. On a clean folder
    // the loop below would pass even if the save removed nothing.
    save(edited(false));
    auto fresh = std::make_shared<Document>(picture(16, 8), path_);
    save(fresh);
    for (const auto& kind : SavedEdits::keyKinds()) EXPECT_FALSE(SavedEdits::hasPayload(path_, kind)) << kind;

    auto marksOnly = std::make_shared<Document>(picture(16, 8), path_);
    marksOnly->user.edit()[3] = 2;
    save(marksOnly);
    EXPECT_TRUE(SavedEdits::hasPayload(path_, "mask"));
    EXPECT_FALSE(SavedEdits::hasPayload(path_, "repair"));
    EXPECT_FALSE(SavedEdits::hasPayload(path_, "ledger"));
    Document back(picture(16, 8), path_);
    // The mask file exists because a pixel holds 2, yet the count is 0 because only pixels holding
    // 1 are counted.
    EXPECT_EQ(app_->edits.restore(back), "0 marked px");
}

TEST_F(PersistTest, DamagedOrForeignFilesArePassedOverWithALogLine) {
    const auto d = edited(false);
    save(d);
    const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Real map bytes are taken from a finished save, so the truncated case differs from a good
    // file only by its two missing bytes.
    const auto prob = TestSupport::readFile(SavedEdits::payloadURL(path_, "prob"));
    struct Case {
        std::string kind;
        std::vector<uint8_t> bytes;
    };
    // The vetoed case has to stay last. A save leaves that file alone, as the round trip shows, so
    // its damage would still be there for a following case and add a second log line.
    const std::vector<Case> cases = {
        {"repair", junk},
        {"repair", EditsPayload::encodePatch({{{0, 1, 2, 3}}, {}}, false, 17, 8)},  // another frame
        {"mask", junk},
        {"mask", EditsPayload::rleEncode(std::vector<uint8_t>(127, 1))},  // a pixel short
        {"seen", std::vector<uint8_t>(size_t(5 * 128 + 5), 0)},            // more than the frame holds
        {"prob", std::vector<uint8_t>(prob.begin(), prob.end() - 2)},      // truncated
        {"quiet", {}},
        {"vetoed", {'{', '"', 'w', '"'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Saving again repairs what the previous case damaged, so one bad kind at a time is tested
        // and exactly one log line is expected.
        save(d);
        TestSupport::writeFile(SavedEdits::payloadURL(path_, c.kind), c.bytes);
        Document back(picture(16, 8), path_);
        TestSupport::LogCapture log;
        const auto summary = app_->edits.restore(back);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("persist: " + c.kind + " of frame 1.tif ignored: ", 0), 0u) << lines[0];
        if (c.kind == "repair") {
            EXPECT_TRUE(back.rgba.equals(back.scan8));
            EXPECT_TRUE(back.showMarks);
        } else if (c.kind == "vetoed") {
            EXPECT_TRUE(back.prob);
            EXPECT_TRUE(back.vetoed.empty()) << "a damaged vetoed file with a good map gives no skipped marks";
        }
        // One bad kind does not stop the others: a summary still comes back for the kinds that
        // were readable.
        EXPECT_TRUE(summary);
        EXPECT_TRUE(TestSupport::readFile(SavedEdits::payloadURL(path_, c.kind)) == c.bytes) << "restore never writes";
    }
}

TEST_F(PersistTest, TheSaveRunsOffTheCallersThreadOnASnapshot) {
    auto d = edited(false);
    app_->doc = d;
    // Hold the image's lane so the save must wait behind it.
    Dispatch::Semaphore gate;
    SavedEdits::onEditsLane(path_, [&gate] { gate.wait(); });
    app_->edits.persist();
    paint(*d, 5, 9);  // an edit after the save was asked for
    d->prob.reset();
    // Nothing can have landed yet, as the save is queued behind the closed gate. This also proves
    // that persist did not write on the calling thread.
    EXPECT_FALSE(SavedEdits::hasPayload(path_, "repair"));
    gate.signal();
    // The parked job refers to the gate by reference, so the lane must be empty before the test
    // returns and the semaphore is destroyed.
    SavedEdits::settleEdits(path_);
    Document back(picture(16, 8), path_);
    EXPECT_EQ(app_->edits.restore(back).value_or("").rfind("4 repaired px", 0), 0u) << "the snapshot, not the later edit";
    EXPECT_TRUE(back.prob);
    EXPECT_EQ(d->edits, 1);
}

TEST_F(PersistTest, AnOlderSaveNeverLandsAfterANewerOne) {
    for (int round = 0; round < 20; ++round) {
        auto d = std::make_shared<Document>(picture(16, 8), path_);
        app_->doc = d;
        Dispatch::Semaphore gate;
        // Even rounds queue both saves behind the gate; odd rounds let the first one start while
        // the second is still being prepared. Either way the files must show pixels 1 and 2 and
        // the mark at 6, which only the second save has.
        const bool held = round % 2 == 0;
        if (held) SavedEdits::onEditsLane(path_, [&gate] { gate.wait(); });
        paint(*d, 1, 10);
        app_->edits.persist();
        paint(*d, 2, 20);
        d->user.edit()[6] = 1;
        app_->edits.persist();
        if (held) gate.signal();
        SavedEdits::settleEdits(path_);
        Document back(picture(16, 8), path_);
        EXPECT_EQ(app_->edits.restore(back), "2 repaired px, 0 of them hand work, 1 marked px") << round;
        EXPECT_EQ(*back.rgba, *d->rgba);
    }
}

TEST_F(PersistTest, AResetRacingALateSaveLeavesNoEditsBehind) {
    for (int round = 0; round < 10; ++round) {
        save(edited(false));
        // The late save comes from a 16-bit document over finished 8-bit edits, so the reset has
        // both old files and a queued write to deal with.
        auto d = edited(true);
        app_->doc = d;
        app_->filmstrip.strip.assign(1, StripEntry());
        app_->filmstrip.strip[0].path = path_;
        Dispatch::Semaphore gate;
        if (round % 2 == 0) SavedEdits::onEditsLane(path_, [&gate] { gate.wait(); });
        app_->edits.persist();
        // The gate is opened from another thread so that performReset can wait for the lane
        // without blocking the only thread able to release it. In odd rounds the thread does
        // nothing.
        std::thread release([&gate, round] {
            if (round % 2 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                gate.signal();
            }
        });
        app_->doc.reset();
        app_->performReset({path_}, false);
        release.join();
        // Checked only once the lane is empty, or a save landing after the reset could be missed.
        SavedEdits::settleEdits(path_);
        for (const auto& kind : SavedEdits::payloadKinds()) EXPECT_FALSE(SavedEdits::hasPayload(path_, kind)) << kind << round;
        EXPECT_FALSE(SavedEdits::hasPayload(path_, "leveled"));
    }
}

TEST_F(PersistTest, RestoringWaitsForTheImagesQueuedWrites) {
    auto d = edited(false);
    app_->doc = d;
    Dispatch::Semaphore gate;
    SavedEdits::onEditsLane(path_, [&gate] { gate.wait(); });
    app_->edits.persist();
    std::thread release([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.signal();
    });
    // There is deliberately no settling before this restore. It has to wait for the lane by
    // itself; reading at once would find no files and return no value.
    Document back(picture(16, 8), path_);
    EXPECT_TRUE(app_->edits.restore(back).has_value());
    release.join();
    EXPECT_EQ(*back.user, *d->user);
}

TEST_F(PersistTest, DetectionPayloadsRoundTrip) {
    SavedEdits::writeRepairThreshold(path_, 0.35f);
    SavedEdits::writeDetectModel(path_);
    SavedEdits::writeProb(path_, FloatPlane(128, 0.5f), 16, 8);
    SavedEdits::settleEdits(path_);
    EXPECT_EQ(TestSupport::readText(SavedEdits::payloadURL(path_, "repairthr")), "0.35");
    EXPECT_EQ(SavedEdits::repairThreshold(path_), 0.35f);
    EXPECT_EQ(SavedEdits::detectModel(path_, true), "bundled");
    EXPECT_FALSE(SavedEdits::detectModel(path_, false));
    Document back(picture(16, 8), path_);
    // The threshold and the model are on disk too, but the summary names only the map.
    EXPECT_EQ(app_->edits.restore(back), "the detection map");
    // The text keeps a decimal point even for whole numbers and exponents, so 1 becomes "1.0" and
    // 0.00001 becomes "1.0e-05".
    for (const auto& [value, text] : std::vector<std::pair<float, std::string>>{{0.5f, "0.5"}, {1.0f, "1.0"}, {1e-5f, "1.0e-05"}})
        EXPECT_EQ(SavedEdits::thresholdText(value), text);
    // The threshold is read strictly: a single leading space makes it count as absent, unlike the
    // polarity choice, which is trimmed.
    TestSupport::writeText(SavedEdits::payloadURL(path_, "repairthr"), " 0.3");
    EXPECT_FALSE(SavedEdits::repairThreshold(path_));
}

}  // namespace
