// Consent, capturing and committing, the upload scheduling and the launch ping, driven through
// the headless application against a local server that records the PUTs.

#include <gtest/gtest.h>

#include "App/Contribution/ContributionFixtures.h"
#include "App/Document/DocumentFixtures.h"
#include "NativeShim/System.h"
#include "Platform/Dispatch/Idle.h"
#include "Platform/Base/Paths.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "support/HttpServer.h"

using namespace ContributionFixtures;
using DocumentFixtures::drainUntil;
using TestSupport::HttpServer;

namespace {

// Runs each test with a fresh store and preferences, and an App whose uploads go to server_ on
// this machine. The environment overrides are members, so they are in place before SetUp builds
// the App. Tests call app_->contribution directly, wait with settle() or drainUntil(), then check
// three places: the requests the server recorded, the files under the edits folder, and what rec_
// collected (messages, questions, timers).
class ContributionFlow : public ::testing::Test {
protected:
    // Files left by an earlier test would change the record counts, the committed list and the
    // ping state, so they go before the App is made. Removal errors are ignored because a missing
    // file is the normal case.
    void SetUp() override {
        emptyStore();
        std::error_code ec;
        fs::remove(SavedEdits::editsDir() / "signals.jsonl", ec);
        fs::remove(SavedEdits::editsDir() / "committed.json", ec);
        fs::remove(Prefs::fileURL(), ec);
        // status_ is read at each request, so a test can switch from failure to success halfway.
        // Targets outside /drop/ get 404 unless a test adds its own route.
        server_.otherwise([this](const HttpServer::Request& r) {
            return HttpServer::reply(r.target.starts_with("/drop/") ? status_.load() : 404);
        });
        // The answer is a button index: 0 accepts a question, as in ClearingTheStore, and 1
        // declines it. Tests that need a refusal or an unanswered question change it.
        rec_.answer = 0;
        // Consent, disclosure and terms all start as given, so a test only has to take away the
        // one it is about.
        Prefs prefs;
        prefs.contribute = true;
        prefs.contributeDisclosureShown = true;
        prefs.acceptedTermsAt = 1.7e9;
        app_ = App::make(rec_.host(), prefs);
    }
    // Runs callbacks still queued on the main queue while app_ and the other members exist, since
    // members are destroyed only after TearDown.
    void TearDown() override { Dispatch::drainMain(); }

    // Makes a generated picture the current document. The path is only a name and need not exist
    // on disk. A second call replaces app_->doc, so a test that still needs the first document
    // must hold its pointer and set it back.
    std::shared_ptr<Document> open(const std::string& path, int64_t w = 40, int64_t h = 30) {
        auto d = std::make_shared<Document>(DocumentFixtures::picture(w, h), path);
        app_->doc = d;
        return d;
    }
    // Writes straight into the user map, without going through a brush tool. Each index must be
    // below width times height, as nothing here checks it.
    static void paint(Document& d, std::vector<int64_t> pixels, uint8_t value) {
        auto& user = d.user.edit();
        for (int64_t p : pixels) user[size_t(p)] = value;
    }
    // Picks uploads by the kind in the target name. The dash after the kind makes the whole word
    // match, and requests with another method, such as the address lookup of the ping, are left
    // out.
    std::vector<HttpServer::Request> puts(const std::string& kind) const {
        std::vector<HttpServer::Request> out;
        for (const auto& r : server_.requests())
            if (r.method == "PUT" && r.target.starts_with("/drop/quenby-" + kind + "-")) out.push_back(r);
        return out;
    }
    // Runs the window's queue until the last upload has landed.
    bool settle() {
        // Only correction uploads and the ping have a flag to wait on. A signals upload can still
        // be under way when this returns, so tests wait for it through puts("signals") or the size
        // of the signals file.
        return drainUntil([this] { return !app_->contribution.uploadingCorrections && !app_->contribution.pingInFlight; });
    }

    // Members are built in the order written: host_ asks server_ for its address and key_ asks
    // recipient_ for its public key, so those two must stay above the overrides.
    HttpServer server_;
    std::atomic<int> status_{200};
    TestSupport::DropKey recipient_;
    TestSupport::ScopedEnv host_{"QUENBY_DOWNLOAD_HOST", server_.host()};
    TestSupport::ScopedEnv key_{"QUENBY_DROP_KEY", recipient_.publicKeyBase64()};
    TestSupport::ScopedEnv timeout_{"QUENBY_HTTP_TIMEOUT_MS", "5000"};
    TestSupport::ScopedEnv anySpace_{"QUENBY_CONTRIBUTE_MIN_FREE", "0"};
    DocumentFixtures::Recorder rec_;
    // Declared last so that the fixture lets go of the App first, while the server, the overrides
    // and the recorder still exist.
    std::shared_ptr<App> app_;
};

}  // namespace

// With consent off, the capture, the automatic upload and the signals stay silent. The two actions
// a user asks for, the manual upload and the commit, each explain themselves once, which is why
// exactly two messages are expected.
TEST_F(ContributionFlow, ConsentOffSendsNothing) {
    app_->prefs.contribute = false;
    auto d = open("/scans/off.tif");
    paint(*d, {1, 2, 3}, 1);
    app_->contribution.captureCorrection(*d, 0.5f);
    app_->contribution.uploadCorrections(false);
    app_->contribution.uploadCorrections(true);
    app_->contribution.uploadSignals();
    app_->prefs.acceptedTermsAt = 0;
    app_->contribution.sendLaunchPing();  // the terms are not accepted
    app_->contribution.commitSelected(std::vector<std::string>{d->path});
    ASSERT_TRUE(settle());
    // Nothing was started that could still reach the server or the signals file.
    ASSERT_TRUE(Dispatch::waitUntilIdle(std::chrono::seconds(60)));
    // Work that finished during the wait may have queued callbacks here. They have to run before
    // the checks, or a late message or file would go unnoticed.
    Dispatch::drainMain();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(SavedEdits::editsDir() / "signals.jsonl")) << "not even the signal";
    EXPECT_EQ(Corrections::count(), 0);
    EXPECT_EQ(rec_.said, (std::vector<std::string>{"Turn on \u201CContribute corrections\u201D in Settings to send training data.",
                                                  "Turn on Contribute Corrections in Settings first."}));
}

// Follows one capture from start to end: the record is saved from a snapshot of the marks, its
// fingerprint enters the committed list, the signal goes out, and the record itself waits for a
// timer or a manual upload.
TEST_F(ContributionFlow, ACaptureKeepsTheCorrectionAndItsUploadWaitsForTheRetry) {
    auto d = open("/scans/roll/frame-07.tif");
    paint(*d, {5, 6, 7, 8}, 1);
    app_->contribution.captureCorrection(*d, 0.5f);
    paint(*d, {9}, 1);  // later edits never reach the record being saved
    // The recorder only notes timers, so the retry never fires by itself. Its appearance shows
    // that the save is done and the automatic upload has looked at the record.
    ASSERT_TRUE(drainUntil([this] { return rec_.timers.size() == 1; }));
    settle();
    EXPECT_EQ(jsonOf(Corrections::folder() / (Corrections::recordName(d->path) + ".json"))["addedPixels"], 4);
    // Pixel 9 was painted after the capture, so it is cleared in a copy to rebuild the map as it
    // was then. The fingerprint is taken over the run-length encoded mask and would differ with
    // that pixel set.
    auto user = *d->user;
    user[9] = 0;
    EXPECT_EQ(app_->contribution.committed().at(d->path), Contribution::fingerprint(EditsPayload::rleEncode(user)));
    EXPECT_TRUE(fs::exists(SavedEdits::editsDir() / "committed.json"));

    // The fresh record rests: the automatic upload sent the signal only and set one retry.
    EXPECT_TRUE(drainUntil([this] { return puts("signals").size() == 1; }));
    EXPECT_TRUE(puts("corrections").empty());
    ASSERT_EQ(rec_.timers.size(), 1u);
    EXPECT_EQ(rec_.timers[0].first, std::chrono::seconds(630));
    app_->contribution.uploadCorrections(false);
    settle();
    EXPECT_EQ(rec_.timers.size(), 1u) << "one retry at a time";

    // The retry comes back while nothing is pending: a manual upload sends at once.
    std::string outcome;
    app_->contribution.uploadCorrections(true, [&](const std::string& text) { outcome = text; });
    settle();
    // One record makes four files, and they travel together in a single PUT, hence four in the
    // message but one request below.
    EXPECT_EQ(outcome, "Uploaded 4 correction files for training.");
    EXPECT_EQ(rec_.last(), outcome);
    EXPECT_EQ(puts("corrections").size(), 1u);
    EXPECT_EQ(Corrections::count(), 0);
    EXPECT_EQ(puts("ping").size(), 1u) << "a correction upload sends the launch ping when it is due";
}

TEST_F(ContributionFlow, AServerErrorKeepsTheBundle) {
    // Set before the capture, so the signal upload meets the error as well.
    status_ = 500;
    auto d = open("/scans/err.tif");
    paint(*d, {5}, 1);
    app_->contribution.captureCorrection(*d, 0.5f);
    ASSERT_TRUE(drainUntil([this] { return rec_.timers.size() == 1; }));
    settle();
    std::string outcome;
    app_->contribution.uploadCorrections(true, [&](const std::string& text) { outcome = text; });
    // The first call has already raised uploadingCorrections when it returns, so this one must
    // give up without calling its callback. Draining the queue between the two calls would spoil
    // the check.
    app_->contribution.uploadCorrections(true, [&](const std::string&) { ADD_FAILURE() << "a second run while one runs"; });
    settle();
    EXPECT_EQ(outcome, "Upload failed: HTTP 500");
    // count() counts records, not files: the four files of this scan count as 1, and they stay
    // until an upload succeeds.
    EXPECT_EQ(Corrections::count(), 1);
    status_ = 200;
    app_->contribution.uploadCorrections(true, [&](const std::string& text) { outcome = text; });
    settle();
    EXPECT_EQ(outcome, "Uploaded 4 correction files for training.");
    EXPECT_EQ(Corrections::count(), 0);
}

// An unedited scan always leaves a signal, but a record only when a probability lies near the
// threshold and the random draw agrees. The draw is replaced by fixed values to make the outcome
// certain: 0.0 passes and 0.05 does not.
TEST_F(ContributionFlow, UnchangedScansAndConfirmations) {
    auto d = open("/scans/plain.tif");
    FloatPlane prob(size_t(d->pixels()), 0.0f);
    d->prob = prob;
    app_->contribution.confirmationDraw = [] { return 0.0; };
    app_->contribution.captureCorrection(*d, 0.5f);  // nothing near the threshold: a signal, no record
    // A single pixel at 0.55 is near enough to the threshold of 0.5 to make the scan worth
    // confirming. Against the 0.9 used further down, the same pixel is not near.
    prob[100] = 0.55f;
    d->prob = prob;
    app_->contribution.confirmationDraw = [] { return 0.05; };
    app_->contribution.captureCorrection(*d, 0.5f);  // the draw says no
    app_->contribution.confirmationDraw = [] { return 0.0; };
    app_->contribution.captureCorrection(*d, 0.5f);
    ASSERT_TRUE(drainUntil([] { return Corrections::count() == 1; }));
    settle();
    const auto meta = jsonOf(Corrections::folder() / (Corrections::recordName(d->path) + ".json"));
    EXPECT_EQ(meta["kind"], "confirmation");
    EXPECT_EQ(meta["seenFraction"], 0.0);
    // Confirmations carry no marks, so they do not enter the committed list.
    EXPECT_TRUE(app_->contribution.committed().empty());
    EXPECT_TRUE(drainUntil([this] { return rec_.timers.size() == 1; }))
        << "the saved confirmation started an upload, which found it resting";
    settle();
    std::error_code ec;
    // Sent lines are cut from the file after the upload. Counting before that could count a line
    // twice, both as sent and as waiting. The result is not asserted because some signals may
    // rightly still be waiting.
    drainUntil([&] { return fs::file_size(SavedEdits::editsDir() / "signals.jsonl", ec) == 0; });  // the trim lands
    const std::string waiting = fs::exists(SavedEdits::editsDir() / "signals.jsonl", ec) ? TestSupport::readText(SavedEdits::editsDir() / "signals.jsonl") : "";
    size_t sentLines = 0;
    for (const auto& put : puts("signals")) {
        // Bodies are encrypted for the recipient, so they must be opened before their lines can be
        // counted.
        const auto plain = recipient_.openText(put.body, Contribution::bundleInfo());
        ASSERT_TRUE(plain);
        sentLines += size_t(std::count(plain->begin(), plain->end(), '\n'));
    }
    // Three captures ran so far: no pixel near the threshold, a refused draw, and a saved
    // confirmation. Each adds one line, though only the last made a record.
    EXPECT_EQ(size_t(std::count(waiting.begin(), waiting.end(), '\n')) + sentLines, 3u) << "one signal a capture";

    // A levelled pixel counts only when its colour changed.
    d->leveled = {7};
    app_->contribution.captureCorrection(*d, 0.9f);  // not edited, and nothing near 0.9: no record
    DocumentFixtures::paint(*d, 7, 3);
    // Removes the confirmation saved earlier. Otherwise the wait for a count of 1 would be met at
    // once by the old record.
    emptyStore();
    // A draw of 0.9 would refuse a confirmation, so the record that appears is there because of
    // the changed colour.
    app_->contribution.confirmationDraw = [] { return 0.9; };
    app_->contribution.captureCorrection(*d, 0.9f);
    ASSERT_TRUE(drainUntil([] { return Corrections::count() == 1; }));
    EXPECT_EQ(jsonOf(Corrections::folder() / (Corrections::recordName(d->path) + ".json"))["leveledPixels"], 1);
}

// 30 of 400 pixels is 7.5 %, which the message rounds to 8%. The refused scan must stay out of the
// committed list, since nothing of it was kept.
TEST_F(ContributionFlow, TheStatusSaysWhatWasNotKept) {
    auto d = open("/scans/roll12-04.tif", 20, 20);
    std::vector<int64_t> many;
    for (int64_t p = 0; p < 30; ++p) many.push_back(p);
    paint(*d, many, 1);  // 7.5 %
    app_->contribution.captureCorrection(*d, 0.5f);
    ASSERT_TRUE(drainUntil([this] { return !rec_.said.empty(); }));
    EXPECT_EQ(rec_.last(), "Not saved for training: 8% of roll12-04.tif was brushed, too much to be dust.");
    EXPECT_TRUE(app_->contribution.committed().empty());
}

// Covers the one-time question after a large correction, then the disclosure that stands between
// ticking the setting and consent.
TEST_F(ContributionFlow, AskingOnceAndTheDisclosure) {
    app_->prefs.contribute = false;
    app_->prefs.contributeDisclosureShown = false;
    rec_.answer = 1;
    auto d = open("/scans/ask.tif", 100, 100);
    paint(*d, firstPixels(499), 2);
    app_->contribution.maybeAskToContribute(*d);
    EXPECT_TRUE(rec_.titles.empty()) << "499 touched pixels";
    // 501 pixels are enough to ask about, but 501 of 10,000 is over 5 %, so the size of the
    // painted area rules it out.
    auto big = open("/scans/big.tif", 100, 100);
    paint(*big, firstPixels(501), 1);  // 5.01 % painted
    app_->contribution.maybeAskToContribute(*big);
    EXPECT_TRUE(rec_.titles.empty());
    // Pixels 0 to 498 are marked already, so index 499 brings the total to 500, the first count
    // that asks. It also adds a second kind of mark, and the message names both added and cleared
    // ones.
    paint(*d, {499}, 1);
    app_->contribution.maybeAskToContribute(*d);
    ASSERT_EQ(rec_.titles.size(), 1u);
    EXPECT_EQ(rec_.titles[0], "That correction could make Quenby better");
    EXPECT_TRUE(rec_.messages[0].starts_with("You added marks the model missed and cleared ones it got wrong. That's"));
    EXPECT_TRUE(app_->prefs.contributeAsked);
    EXPECT_FALSE(app_->prefs.contribute);
    EXPECT_TRUE(Prefs::load().contributeAsked) << "saved before the question";
    app_->contribution.maybeAskToContribute(*d);
    EXPECT_EQ(rec_.titles.size(), 1u) << "never again";

    std::vector<bool> shown;
    // Without an answer the recorder keeps the question in pending, so the test can look at the
    // state while it is open and answer later by calling the entry with a button index.
    rec_.answer = std::nullopt;
    app_->contribution.setContribute(true, [&](bool on) { shown.push_back(on); });
    ASSERT_EQ(rec_.pending.size(), 1u);
    EXPECT_EQ(shown, std::vector<bool>{false}) << "unticked while the disclosure is open";
    rec_.pending[0](1);
    EXPECT_EQ(shown, (std::vector<bool>{false, false}));
    app_->contribution.setContribute(true, [&](bool on) { shown.push_back(on); });
    ASSERT_EQ(rec_.pending.size(), 2u) << "declining asks again next time";
    rec_.pending[1](0);
    EXPECT_TRUE(app_->prefs.contribute);
    EXPECT_EQ(shown.back(), true);
    app_->contribution.setContribute(false, [&](bool on) { shown.push_back(on); });
    app_->contribution.setContribute(true, [&](bool on) { shown.push_back(on); });
    EXPECT_EQ(rec_.pending.size(), 2u) << "accepted once: no more questions";
    // In order: false while the first disclosure is open, false when declined, false while the
    // second is open, true when accepted, false when switched off, and true at once when switched
    // on again.
    EXPECT_EQ(shown, (std::vector<bool>{false, false, false, true, false, true}));
}

// Closed images are committed from their file and saved mask, the open one from memory. Two of the
// four images are made to fail in different ways, to show that one failure does not stop the
// others.
TEST_F(ContributionFlow, CommittingClosedAndOpenImages) {
    TestSupport::TempDir folder;
    std::vector<std::string> paths;
    for (const char* name : {"a.png", "b.png", "c.png", "gone.png"}) {
        const auto path = (folder / name).string();
        const auto picture = DocumentFixtures::picture(16, 16);
        std::vector<uint8_t> rgb;
        // Skips every fourth byte, the alpha, because the PNG is written with three channels.
        for (size_t i = 0; i < picture.rgba.size(); ++i)
            if (i % 4 != 3) rgb.push_back(picture.rgba[i]);
        ASSERT_EQ(qbimg_write_png(path.c_str(), 16, 16, 8, 3, rgb.data(), nullptr, 0, nullptr, 0), 0);
        std::vector<uint8_t> user(256, 0);
        user[10] = 1;
        user[11] = uint8_t(std::string(name) == "b.png" ? 2 : 1);
        const auto mask = EditsPayload::rleEncode(user);
        // Stores the marks as saved edits, so the images count as hand-marked without ever being
        // opened.
        SavedEdits::putPayload(path, "mask", std::span<const uint8_t>(mask));
        app_->filmstrip.strip.push_back(DocumentFixtures::entryFor(path));
        paths.push_back(path);
    }
    // The picture goes but its saved edits stay, so it is still listed as uncommitted and fails
    // only when the commit tries to reopen it.
    fs::remove(paths[3]);
    app_->filmstrip.strip.back().hasDetection = false;
    app_->filmstrip.strip[1].hasDetection = true;  // detected, but its map is gone

    EXPECT_EQ(app_->contribution.uncommittedPaths(), paths);
    bool done = false;
    app_->contribution.commitSelected(paths, [&] { done = true; });
    ASSERT_TRUE(drainUntil([&] { return done; }));
    EXPECT_TRUE(rec_.titles.empty()) << "given paths: never asks";
    EXPECT_EQ(rec_.last(), "Committed 2 corrections for training. Not saved: b.png: its detection could not be read; "
                           "gone.png: the file could not be reopened.");
    // The images that failed stay uncommitted, so a later commit can pick them up again.
    EXPECT_EQ(app_->contribution.uncommittedPaths(), (std::vector<std::string>{paths[1], paths[3]}));
    settle();

    // Already committed: nothing to do.
    done = false;
    // Without given paths the commit works on the selection. Both images are committed already, so
    // the callback runs before the call returns and no waiting is needed.
    app_->filmstrip.selection = {paths[0], paths[2]};
    app_->contribution.commitSelected(std::nullopt, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(rec_.last(), "Those corrections were already sent for training.");

    // The sample scan beside the program is never committed; its namesake elsewhere is.
    const std::string sample = (Paths::executableDir() / "SampleScan.jpg").string();
    app_->contribution.commitSelected(std::vector<std::string>{sample}, {});
    EXPECT_EQ(rec_.last(), "No hand-marked images in the selection\u2014corrections are your added and erased marks.");

    // The open image goes from memory; three uncommitted images without given paths ask first.
    auto d = open(paths[0], 16, 16);
    // These marks differ from the mask committed earlier, so the fingerprint no longer matches and
    // a.png counts as uncommitted again.
    paint(*d, {40, 41}, 1);
    const auto e = open((folder / "e.tif").string(), 16, 16);
    // open() made the other picture current, so a.png has to be put back as the open document.
    app_->doc = d;
    rec_.answer = 1;
    app_->filmstrip.selection = {paths[0], paths[1], paths[2], paths[3]};
    app_->filmstrip.strip[1].hasDetection = false;
    done = false;
    app_->contribution.commitSelected(std::nullopt, [&] { done = true; });
    ASSERT_EQ(rec_.titles.size(), 1u);
    // a.png has new marks, and b.png and gone.png failed before, which makes 3. c.png is unchanged
    // and is the one to be skipped.
    EXPECT_EQ(rec_.titles[0], "Commit 3 images for training?");
    EXPECT_EQ(rec_.messages[0], "This sends the corrections from 3 selected images (1 already-committed image will be "
                                "skipped). Only the current image is committed if you select just it.");
    EXPECT_EQ(rec_.last(), "Nothing committed.");
    // Declining still runs the callback, so a caller waiting for the end is not left hanging.
    EXPECT_TRUE(done);
}

TEST_F(ContributionFlow, ClearingTheStore) {
    bool done = false;
    // An empty store gives a message only: no question is asked and the callback does not run.
    app_->contribution.clearCorrections([&] { done = true; });
    EXPECT_EQ(rec_.last(), "No training corrections to clear.");
    EXPECT_FALSE(done);
    auto r = record("/s/x.tif", 10, 10);
    mark(r, {1}, 1);
    // Saved directly rather than through a capture, so no signal or upload starts alongside.
    ASSERT_EQ(Corrections::save(r).kind, Corrections::SaveResult::Kind::saved);
    app_->contribution.clearCorrections([&] { done = true; });
    EXPECT_EQ(rec_.titles.back(), "Clear 1 training correction?");
    EXPECT_TRUE(done);
    EXPECT_EQ(Corrections::count(), 0);
    EXPECT_EQ(rec_.last(), "Cleared training corrections.");
}

// An automatic upload that fails outright or finds nothing stays silent, and the empty text stands
// for that. Success and partial success are reported either way.
TEST(UploadStatus, WhatAnUploadSays) {
    using Kind = Corrections::Outcome::Kind;
    // The outcome lists its kind, the number of files, the number of bundles and the error. A full
    // success names the bundles only when there is more than one: 3 files in 2 bundles says so, 3
    // files in 1 does not.
    const struct {
        bool manual;
        Corrections::Outcome outcome;
        const char* text;
    } cases[] = {
        {false, {Kind::uploaded, 1, 1, {}}, "Uploaded 1 correction file for training."},
        {false, {Kind::uploaded, 3, 2, {}}, "Uploaded 3 correction files in 2 bundles for training."},
        {true, {Kind::uploaded, 3, 1, {}}, "Uploaded 3 correction files for training."},
        {false, {Kind::partial, 1, 1, "HTTP 503"},
         "Uploaded 1 file (1 bundle), then hit: HTTP 503. The rest stays queued and retries."},
        {false, {Kind::partial, 6, 2, "no answer from the server"},
         "Uploaded 6 files (2 bundles), then hit: no answer from the server. The rest stays queued and retries."},
        {true, {Kind::failed, 0, 0, "HTTP 500"}, "Upload failed: HTTP 500"},
        {false, {Kind::failed, 0, 0, "HTTP 500"}, ""},
        {true, {}, "No new corrections to upload."},
        {false, {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Contribution::uploadText(c.manual, c.outcome), c.text) << c.text;
}

// Takes the first segment between semicolons that is not empty, so leading ones are skipped, and
// falls back to "Linux" when there is none. For Windows the "10.0 " before the build is dropped; a
// Linux segment passes unchanged.
TEST(LaunchPing, TheSystemLineOfTheSystemDescription) {
    EXPECT_EQ(Contribution::windowsVersion("Linux Debian GNU/Linux 12 (bookworm) (kernel 6.1.0, x86_64); CPU y; GPU z"),
              "Linux Debian GNU/Linux 12 (bookworm) (kernel 6.1.0, x86_64)");
    EXPECT_EQ(Contribution::windowsVersion(";;Windows 11 (10.0 build 22631.4602); CPU y"), "Windows 11 (build 22631.4602)");
    EXPECT_EQ(Contribution::windowsVersion("no segments at all"), "no segments at all");
    EXPECT_EQ(Contribution::windowsVersion(";;"), "Linux");
    EXPECT_EQ(Contribution::windowsVersion(""), "Linux");
}

// The result is an object with one key, or an empty one when no segment names a GPU, so the ping
// then has no gpu key at all. Long names are cut: 400 characters become 300.
TEST(LaunchPing, TheGraphicsEntryOfTheSystemDescription) {
    EXPECT_EQ(Contribution::gpuEntry("Linux x; CPU y; GPU Virtio 1.0; locale en-US"), nlohmann::json({{"gpu", "Virtio 1.0"}}));
    EXPECT_EQ(Contribution::gpuEntry("Linux x; GPU " + std::string(400, 'g')), nlohmann::json({{"gpu", std::string(300, 'g')}}));
    EXPECT_EQ(Contribution::gpuEntry("Linux x; CPU y"), nlohmann::json::object());
}

// A ping is due until one succeeds for the current schema. The first attempt fails, the second is
// opened and checked field by field, and a new App with the saved preferences then sends none.
TEST_F(ContributionFlow, TheLaunchPingGoesOncePerSchema) {
    // The ping takes its address field from this reply.
    server_.on("/cdn-cgi/trace", HttpServer::reply(200, "ip=192.0.2.4\n"));
    // A contact of nothing but white space counts as none, so the key must be missing from the
    // ping.
    app_->prefs.contributorContact = " \n ";
    status_ = 503;
    app_->contribution.sendLaunchPing();
    app_->contribution.sendLaunchPing();  // in flight: nothing more
    settle();
    ASSERT_EQ(puts("ping").size(), 1u);
    EXPECT_EQ(app_->prefs.pingSentSchema, 0) << "a failed ping stays due";
    status_ = 200;
    app_->contribution.sendLaunchPing();
    settle();
    const auto pings = puts("ping");
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_TRUE(pings[1].target.starts_with("/drop/quenby-ping-" + Contribution::installID() + "-" + Contribution::versionTag() + "-"));
    EXPECT_TRUE(pings[1].target.ends_with(".json.enc"));
    EXPECT_EQ(pings[1].header("user-agent"), "Quenby-Linux");
    const auto text = recipient_.openText(pings[1].body, Contribution::bundleInfo());
    ASSERT_TRUE(text);
    const auto ping = nlohmann::json::parse(*text);
    EXPECT_EQ(*text, ping.dump()) << "compact, sorted keys";
    EXPECT_EQ(ping["platform"], "linux");
    EXPECT_EQ(ping["app"], std::string(App::version) + " (Linux)");
    EXPECT_EQ(ping["machine"], Contribution::installID());
    EXPECT_EQ(ping["hw"], Contribution::machineID());
    char chip[256] = {};
    // The processor name is compared only where the system gives one.
    if (qb_cpu_name(chip, int(sizeof chip)) == 1) {
        EXPECT_EQ(ping["chip"], chip);
    }
    EXPECT_EQ(ping.contains("gpu"), Contribution::gpuEntry(qb_system_info()).contains("gpu"));
    char locale[128] = {};
    ASSERT_EQ(qb_user_locale(locale, int(sizeof locale)), 1);
    std::string underscored = locale;
    // The ping writes the locale with an underscore: en-US becomes en_US.
    std::replace(underscored.begin(), underscored.end(), '-', '_');
    EXPECT_EQ(ping["locale"], underscored);
    EXPECT_EQ(ping["address"], "192.0.2.4");
    EXPECT_FALSE(ping.contains("contact"));
    EXPECT_EQ(ping["os"], Contribution::windowsVersion(qb_system_info()));
    EXPECT_TRUE(ping["os"].get<std::string>().starts_with("Linux"));
    for (const auto& [key, value] : ping.items()) EXPECT_TRUE(value.is_string()) << key;
    EXPECT_EQ(app_->prefs.pingSentSchema, 4);
    // Loaded again from disk, because the next launch knows only what was saved.
    EXPECT_EQ(Prefs::load().pingSentSchema, 4);

    auto later = App::make(rec_.host(), Prefs::load());  // the next launch
    later->contribution.sendLaunchPing();
    settle();
    // Still the failed attempt and the successful one; the new App added nothing.
    EXPECT_EQ(puts("ping").size(), 2u);
}
