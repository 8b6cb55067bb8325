// The second detection wave: its background look on a repaired copy, and the controller's
// start conditions, landing, drops and cancels, with the test networks.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "App/Pipeline/Models.h"
#include "App/Pipeline/SecondWave.h"
#include "DustyPicture.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Dispatch/Idle.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "support/TestSupport.h"

namespace {

using SecondWave::Controller;
using SecondWave::Document;

// Builds the list of exactly one vetoed mark that the cases below need. An empty `confirmed`
// stands for a mark the user has not answered; of the two answers, false is the one that lets the
// look offer the pixels again.
std::vector<SecondWave::VetoedMark> vetoedAt(PixelList px, std::optional<bool> confirmed) {
    SecondWave::VetoedMark mark;
    mark.px = std::move(px);
    mark.confirmed = confirmed;
    return {mark};
}

// The host callbacks made here write into this fixture's counters and lists, so a test reads what
// the controller did from plain members. Those callbacks capture `this`, which is why a
// controller's landings must have run or been dropped before the fixture goes.
class SecondWaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::useStandardFileForTesting(defaultsDir_ / "defaults.json");
        // Blocks left in the main queue by an earlier test would otherwise run inside this one's
        // first pump.
        Dispatch::drainMain();
    }
    void TearDown() override {
        // Queued blocks are run while the members they may reach still exist. The portable
        // networks are not held by the fixture, so one left set would still be there for the next
        // test.
        Dispatch::drainMain();
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
        CatchlightGuard::setPortableEyeFinder(nullptr);
    }

    // A detected dusty scan whose map missed the speck at `missed` (none: nothing missed).
    std::shared_ptr<Document> document(const DustyPicture& pic, std::optional<size_t> missed) {
        auto doc = std::make_shared<Document>();
        doc->path = "/scans/roll 1/frame 7.tif";
        doc->width = pic.width;
        doc->height = pic.height;
        doc->scan8 = std::make_shared<const std::vector<uint8_t>>(pic.rgba);
        // The map comes from the real detection path with the test networks, so the specks start
        // out marked.
        doc->prob = models_.detector()->probabilityMapSRGB(pic.rgba, pic.width, pic.height, {DetectionEngine::params(), std::nullopt, false});
        // A zero lies below the 0.5 cut the snapshot uses, so the speck is visible in the scan but
        // unmarked, as if the first detection had passed over it.
        if (missed)
            for (PixelIndex p : pic.speckPixels(pic.specks[*missed])) doc->prob.edit()[size_t(p)] = 0;
        // One byte per pixel: 0 is untouched, and the tests write 1 for a painted mark and 2 for
        // an erased one.
        doc->user = std::vector<uint8_t>(pic.pixels(), 0);
        return doc;
    }

    // Copies the planes out of the scan's record, so a case can resize or overwrite its snapshot
    // and leave the record as it was.
    SecondWave::Snapshot snapshot(const Document& doc) {
        SecondWave::Snapshot s;
        s.width = doc.width;
        s.height = doc.height;
        s.cut = 0.5f;
        s.scan8 = *doc.scan8;
        s.prob = *doc.prob;
        s.user = *doc.user;
        s.vetoed = doc.vetoed;
        s.lama = models_.lama();
        s.detector = models_.detectorNet();
        s.detectorURL = models_.detectorURL();
        return s;
    }

    // Sets the networks alone. The other fields keep defaults that allow a start, so a case that
    // expects a refusal has to change just one thing.
    SecondWave::StartContext context() {
        SecondWave::StartContext c;
        c.models = SecondWave::Networks::of(models_);
        return c;
    }

    std::shared_ptr<Controller> controller() {
        SecondWave::Host host;
        // Reads `open_` at the moment of the call, so a test can swap the open scan while a wave
        // is running.
        host.openDocument = [this] { return open_; };
        host.showChip = [this](bool visible) {
            chip_ = visible;
            // Latches: `chip_` goes back to false when a wave ends, while this one still tells
            // that the chip was shown at some point.
            chipShown_ = chipShown_ || visible;
        };
        host.say = [this](const std::string& text) { said_.push_back(text); };
        host.show = [this] { ++shows_; };
        host.persist = [this] { ++persists_; };
        host.post = [this](Dispatch::Block block) {
            // Counted apart from what a landing does, so a test can tell a landing that was posted
            // and then ignored from one that was never posted.
            ++posted_;
            Dispatch::main().async(std::move(block));
        };
        return Controller::make(host);
    }

    // Runs the window's queue until `done` holds (or a generous limit passes).
    template <class Done>
    void pump(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Passing the limit is no failure in itself; the caller's next expectation has to notice
        // that the condition never came true.
        while (!done() && std::chrono::steady_clock::now() < until) {
            Dispatch::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The condition can come true after the last drain, so whatever is in the queue by now
        // still gets its turn.
        Dispatch::drainMain();
    }

    TestSupport::TempDir defaultsDir_;
    Pipeline::Models models_{TestSupport::fixture("models"), std::nullopt, Pipeline::Models::threadsFor()};
    std::shared_ptr<Document> open_;
    bool chip_ = false;
    bool chipShown_ = false;
    std::vector<std::string> said_;
    int shows_ = 0;
    int persists_ = 0;
    // Atomic because the background work posts from its own thread while the test's thread polls
    // the count.
    std::atomic<int> posted_{0};
};

}  // namespace

TEST_F(SecondWaveTest, LookFindsTheMissedSpeckAwayFromTheMarks) {
    const DustyPicture pic;
    const auto doc = document(pic, 1);
    SecondWave::Flag flag;
    const auto found = SecondWave::look(snapshot(*doc), flag);
    // The result is optional, and an empty list is still a result: the vetoed cases below get a
    // list of size 0, while a cancelled look gets no list at all.
    ASSERT_TRUE(found);
    const auto speck = pic.speckPixels(pic.specks[1]);
    ASSERT_EQ(found->size(), speck.size());
    // Compares position by position, so the order of the pixels has to match as well as the set.
    for (size_t k = 0; k < speck.size(); ++k) EXPECT_EQ((*found)[k].first, speck[k]);

    // What keeps a pixel from being offered: erased by hand, a vetoed mark within 8 px (unless
    // answered "not dust"), or a user mark that puts it within the grown marks.
    struct Case {
        std::string name;
        std::function<void(SecondWave::Snapshot&)> change;
        size_t expected;
    };
    const PixelIndex beside = speck[0] - 3;  // 3 px left of the speck: every pixel of it within 8
    // The last two rows hold odd input that is ignored rather than refused: the indices -5 and one
    // past the last pixel veto nothing, and a user plane of four bytes erases nothing although it
    // is filled with 2.
    const std::vector<Case> cases = {
        {"erased", [&](auto& s) { for (PixelIndex p : speck) s.user[size_t(p)] = 2; }, 0},
        {"vetoed unanswered", [&](auto& s) { s.vetoed = vetoedAt({beside}, std::nullopt); }, 0},
        {"vetoed confirmed", [&](auto& s) { s.vetoed = vetoedAt({beside}, true); }, 0},
        {"vetoed, repaired at the user's word", [&](auto& s) { s.vetoed = vetoedAt({beside}, false); }, speck.size()},
        {"veto out of the picture", [&](auto& s) { s.vetoed = vetoedAt({-5, PixelIndex(pic.pixels())}, true); }, speck.size()},
        {"user plane of another size", [&](auto& s) { s.user.assign(4, 2); }, speck.size()},
    };
    for (const auto& c : cases) {
        // A fresh snapshot for each row keeps one row's change from reaching the next.
        auto s = snapshot(*doc);
        c.change(s);
        const auto got = SecondWave::look(s, flag);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->size(), c.expected) << c.name;
    }

    // Nothing marked, a set flag or a bad snapshot: nothing.
    auto empty = snapshot(*doc);
    // With no pixel above the cut there is nothing to repair and so no second look.
    std::fill(empty.prob.begin(), empty.prob.end(), 0.0f);
    EXPECT_FALSE(SecondWave::look(empty, flag));
    SecondWave::Flag cancelled;
    cancelled.set();
    EXPECT_FALSE(SecondWave::look(snapshot(*doc), cancelled));
    auto bad = snapshot(*doc);
    // The scan needs four bytes per pixel and the map one value per pixel. Ten bytes, or a map one
    // value short, ends the look without a result.
    bad.scan8.resize(10);
    EXPECT_FALSE(SecondWave::look(bad, flag));
    bad = snapshot(*doc);
    bad.prob.pop_back();
    EXPECT_FALSE(SecondWave::look(bad, flag));
}

TEST_F(SecondWaveTest, LookOnAnInvertedSlide) {
    // A dark speck on a light slide shows as white dust once inverted.
    DustyPicture pic;
    // Steps over whole RGBA pixels and inverts three channels, leaving alpha alone: a value of 230
    // becomes 25.
    for (size_t i = 0; i < pic.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) pic.rgba[i + c] = uint8_t(255 - pic.rgba[i + c]);
    auto doc = document(pic, std::nullopt);
    auto s = snapshot(*doc);
    // The plain map marks the light film everywhere; mark only specks 0 and 2.
    std::fill(s.prob.begin(), s.prob.end(), 0.0f);
    for (size_t k : {0u, 2u})
        for (PixelIndex p : pic.speckPixels(pic.specks[k])) s.prob[size_t(p)] = 1;
    SecondWave::Flag flag;
    // Mode 1 looks at the inverted copy only, so just the unmarked speck 1 comes back.
    s.slideMode = 1;
    const auto found = SecondWave::look(s, flag);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), pic.speckPixels(pic.specks[1]).size());
    s.slideMode = 2;  // the plain copy's light film is above the cut too
    const auto both = SecondWave::look(s, flag);
    ASSERT_TRUE(both);
    EXPECT_GT(both->size(), pic.pixels() / 2);
}

TEST_F(SecondWaveTest, LandingFoldsNewMarksIntoTheMap) {
    const DustyPicture pic(200, 120, {{40, 30, 3}, {110, 50, 4}, {170, 90, 3}});
    open_ = document(pic, std::nullopt);
    // `document` can blank one speck at most, so the two missed ones are blanked here.
    for (size_t k : {1u, 2u})
        for (PixelIndex p : pic.speckPixels(pic.specks[k])) open_->prob.edit()[size_t(p)] = 0;
    auto wave = controller();
    // The landing goes through the main queue, which nothing drains before `pump`, so the chip and
    // the running state can be checked here without a race.
    ASSERT_TRUE(wave->start(open_, context()));
    EXPECT_TRUE(chip_);
    EXPECT_TRUE(wave->running());
    pump([&] { return !said_.empty(); });
    EXPECT_FALSE(chip_);
    EXPECT_FALSE(wave->running());
    ASSERT_EQ(said_.size(), 1u);
    // The count is of marks, not pixels, and the name is the last part of the path.
    EXPECT_EQ(said_[0], "frame 7.tif: 2 more marks found on a second look\u2014review, then Repair.");
    EXPECT_EQ(shows_, 1);
    EXPECT_EQ(persists_, 1);
    for (size_t k : {1u, 2u})
        for (PixelIndex p : pic.speckPixels(pic.specks[k])) EXPECT_GT((*open_->prob)[size_t(p)], 0.5f);

    // Looking again finds nothing more: the status says so, nothing is saved again.
    said_.clear();
    // The first landing put the specks into the map, so they now count as known marks.
    ASSERT_TRUE(wave->start(open_, context()));
    pump([&] { return !said_.empty(); });
    ASSERT_EQ(said_.size(), 1u);
    EXPECT_EQ(said_[0], "frame 7.tif: looked again, nothing more found\u2014review, then Repair.");
    EXPECT_EQ(persists_, 1);
}

TEST_F(SecondWaveTest, OneNewMarkIsSingular) {
    const DustyPicture pic;
    open_ = document(pic, 1);
    auto wave = controller();
    ASSERT_TRUE(wave->start(open_, context()));
    pump([&] { return !said_.empty(); });
    ASSERT_EQ(said_.size(), 1u);
    EXPECT_EQ(said_[0], "frame 7.tif: 1 more mark found on a second look\u2014review, then Repair.");
}

TEST_F(SecondWaveTest, StartConditions) {
    const DustyPicture pic;
    open_ = document(pic, 1);
    auto wave = controller();
    struct Case {
        std::string name;
        std::function<void(SecondWave::StartContext&, std::shared_ptr<Document>&)> change;
    };
    // The row with a copied scan has equal contents at another address: the start compares
    // identity, not contents.
    const std::vector<Case> cases = {
        {"preference off", [](auto& c, auto&) { c.secondPass = false; }},
        {"job running", [](auto& c, auto&) { c.busy = true; }},
        {"no models", [](auto& c, auto&) { c.models.reset(); }},
        {"not the open scan", [&](auto&, auto& d) { d = std::make_shared<Document>(*open_); }},
        {"no map", [](auto&, auto& d) { d = nullptr; }},
    };
    for (const auto& c : cases) {
        auto ctx = context();
        auto doc = open_;
        c.change(ctx, doc);
        EXPECT_FALSE(wave->start(doc, ctx)) << c.name;
    }
    // Despite its name this keeps the good map, to be put back after the two refusals. It relies
    // on `edit()` leaving this copy at full length.
    auto noMap = open_->prob;
    open_->prob.edit().pop_back();  // a map of the wrong length
    EXPECT_FALSE(wave->start(open_, context()));
    open_->prob.reset();
    EXPECT_FALSE(wave->start(open_, context()));
    open_->prob = noMap;

    Defaults::standard().setBoolean("secondWaveAtDetect", false);
    EXPECT_FALSE(wave->start(open_, context()));
    // None of the refused starts above showed the chip, not even briefly.
    EXPECT_FALSE(chipShown_);
    Defaults::standard().setString("secondWaveAtDetect", "no");  // not a Boolean: on
    posted_ = 0;
    EXPECT_TRUE(wave->start(open_, context()));
    EXPECT_TRUE(chipShown_);
    // Cancelled before the queue is drained, so the landing cannot have run yet.
    wave->cancel();
    pump([&] { return posted_ > 0; });  // the cancelled wave's landing, ignored
    EXPECT_TRUE(said_.empty());
}

TEST_F(SecondWaveTest, DropsResultsWhenTheMarksChangedOrTheScanWentAway) {
    const DustyPicture pic;
    open_ = document(pic, 1);
    const auto before = *open_->prob;
    auto wave = controller();

    // A hand mark painted while the wave runs drops its result.
    ASSERT_TRUE(wave->start(open_, context()));
    // The look works from the marks as they were at the start, so a single changed byte is enough
    // to make its result stale.
    open_->user.edit()[5] = 1;
    // Waits on `running` because a dropped result says nothing to wait for.
    pump([&] { return !wave->running(); });
    EXPECT_FALSE(chip_);
    EXPECT_EQ(*open_->prob, before);
    EXPECT_TRUE(said_.empty());
    EXPECT_EQ(persists_, 0);

    // Another scan opened: the wave is cancelled and its late result ignored.
    open_->user.edit()[5] = 0;
    posted_ = 0;
    ASSERT_TRUE(wave->start(open_, context()));
    const auto token = wave->token();
    // Keeps the first scan reachable after `open_` is replaced, to check that the late landing
    // left its map alone.
    const auto first = open_;
    open_ = document(pic, std::nullopt);
    wave->cancel();
    EXPECT_NE(wave->token(), token);
    EXPECT_FALSE(chip_);
    pump([&] { return posted_ > 0; });  // the late landing ran
    EXPECT_EQ(posted_, 1);
    EXPECT_EQ(*first->prob, before);
    EXPECT_TRUE(said_.empty());

    // A scan without marks lands at once with nothing.
    open_ = document(DustyPicture(160, 120, {}), std::nullopt);
    // The start is accepted, but the look has no result at all, so the status stays silent instead
    // of saying that nothing more was found.
    ASSERT_TRUE(wave->start(open_, context()));
    pump([&] { return !wave->running(); });
    EXPECT_FALSE(chip_);
    EXPECT_TRUE(said_.empty());
}

TEST_F(SecondWaveTest, ALandingAfterTheControllerWentAwayDoesNothing) {
    const DustyPicture pic;
    open_ = document(pic, 1);
    const auto before = *open_->prob;
    std::weak_ptr<Controller> gone;
    {
        auto wave = controller();
        ASSERT_TRUE(wave->start(open_, context()));
        gone = wave;
    }
    // Holds only if nothing else, the running look included, owns the controller.
    EXPECT_TRUE(gone.expired());
    // The background work finds no one to post to.
    ASSERT_TRUE(Dispatch::waitUntilIdle(std::chrono::seconds(60))) << "the look never ended";
    Dispatch::drainMain();
    // Differs from a cancel, where the controller still exists and the late landing is posted
    // once.
    EXPECT_EQ(posted_, 0);
    EXPECT_EQ(*open_->prob, before);
    EXPECT_TRUE(said_.empty());
}
