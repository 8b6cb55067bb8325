// Show as Positive / Negative: the stored choice, what the image shows, switching with and
// without a question, and a write that fails for one image of several.

#include <gtest/gtest.h>

#include "DocumentFixtures.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using DocumentFixtures::entryFor;
using DocumentFixtures::picture;
using DocumentFixtures::Recorder;
using DNGRepair::Polarity;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// Switches raw scans between positive and negative and checks the stored choice, the answer
// showsPositive gives and what the user is told. The choice is a small text payload per image,
// kept in a temporary data folder. A Recorder stands in as the app's host: it collects questions,
// messages, usage counts and timers, and supplies the answer to a question. A switch writes the
// choices first and does the remaking when its timer fires, so tests call fire before looking at
// the end result.
class RawPolarityTest : public ::testing::Test {
protected:
    // The strip order is relied on later, where index 2 means b_. The JPEG is selected along with
    // the two raw files so that the tests can show it is passed over: messages count 2 images, not
    // 3.
    void SetUp() override {
        for (const auto& p : {jpeg_, a_, b_}) app_->filmstrip.strip.push_back(entryFor(p));
        app_->filmstrip.selection = {jpeg_, a_, b_};
    }
    // Queued writes must finish here, because the members, and with them the data folder, are
    // destroyed right after.
    void TearDown() override {
        for (const auto& p : {jpeg_, a_, b_}) SavedEdits::settleEdits(p);
    }
    // Writes the payload file directly, so a test can set a starting choice, or a malformed one,
    // without going through setRawPolarity.
    void choose(const std::string& path, const std::string& text) {
        TestSupport::writeText(SavedEdits::payloadURL(path, "rawpolarity"), text);
    }

    // Declared in the order they depend on each other: the folder, the variable that names it, the
    // recorder, and then the app that uses the recorder's host.
    TempDir data_;
    ScopedEnv dataDir_{"QUENBY_DATA_DIR", data_.path().string()};
    std::string jpeg_ = "/film/a.jpg", a_ = "/film/a.dng", b_ = "/film/b.dng";
    Recorder rec_;
    std::shared_ptr<App> app_ = App::make(rec_.host());
};

TEST_F(RawPolarityTest, TheChoiceFileIsReadExactlyAfterTrimming) {
    EXPECT_FALSE(App::polarityChoice(a_));
    choose(a_, "positive\n");
    EXPECT_EQ(App::polarityChoice(a_), Polarity::positive);
    choose(a_, " negative\r\n");
    EXPECT_EQ(App::polarityChoice(a_), Polarity::negative);
    // Case matters: "Positive" is no choice at all, and with no raw view to fall back on the image
    // counts as a negative.
    choose(a_, "Positive");
    EXPECT_FALSE(App::polarityChoice(a_));
    EXPECT_FALSE(app_->showsPositive(a_));

    DNGRepair::View view;
    view.window = {0, 1};
    view.positive = true;
    DNGRepair::saveView(view, SavedEdits::payloadURL(b_, "rawview"));
    EXPECT_TRUE(app_->showsPositive(b_)) << "no choice: the raw view says";
    choose(b_, "negative");
    EXPECT_FALSE(app_->showsPositive(b_)) << "the choice wins over the view";
    // A view that cannot be parsed is treated like a missing one, so the answer is false and not
    // an error.
    TestSupport::writeText(SavedEdits::payloadURL(jpeg_, "rawview"), "{not json");
    EXPECT_FALSE(app_->showsPositive(jpeg_));
}

TEST_F(RawPolarityTest, APictureModelHookReadsTheSameFiles) {
    SavedEdits::installPictureHooks();
    choose(a_, "positive");
    ASSERT_TRUE(PortableImage::hostPolarity);
    EXPECT_EQ(PortableImage::hostPolarity(a_), Polarity::positive);
    EXPECT_EQ(PortableImage::renderViewFile(a_), SavedEdits::payloadURL(a_, "renderview"));
    auto [view, work] = PortableImage::rawView(a_);
    EXPECT_EQ(view, SavedEdits::payloadURL(a_, "rawview"));
    // The polarity choice written above does not count as work by itself; the "seen" payload added
    // next does.
    EXPECT_FALSE(work);
    SavedEdits::putPayload(a_, "seen", std::vector<uint8_t>{1});
    EXPECT_TRUE(PortableImage::rawView(a_).second);

    PortableImage::RenderView rv{"render.tif", RenderMap{}, 1, false};
    PortableImage::RenderView::write(rv, a_);
    const auto back = PortableImage::RenderView::read(a_);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->render, "render.tif");
    // The hooks are static and would outlive this test, still answering for later ones, so they
    // are cleared by hand.
    PortableImage::rawView = nullptr;
    PortableImage::renderViewFile = nullptr;
    PortableImage::hostPolarity = nullptr;
}

TEST_F(RawPolarityTest, WithoutWorkItSwitchesAtOnceAndResetsAfterAPause) {
    TestSupport::LogCapture log;
    app_->setRawPolarity(Polarity::positive);
    EXPECT_TRUE(rec_.titles.empty());
    EXPECT_EQ(App::polarityChoice(a_), Polarity::positive);
    EXPECT_EQ(App::polarityChoice(b_), Polarity::positive);
    EXPECT_FALSE(App::polarityChoice(jpeg_));
    // The choices are already on disk at this point, but the images are not remade until the 80 ms
    // timer fires, which is why the message changes only after that.
    EXPECT_EQ(rec_.last(), "Remaking 2 images as a positive\u2026");
    EXPECT_EQ(rec_.usage["raw.polarity"], 2);
    ASSERT_EQ(rec_.timers.size(), 1u);
    EXPECT_EQ(rec_.timers[0].first, std::chrono::milliseconds(80));
    rec_.fire();
    EXPECT_EQ(rec_.last(), "2 images show as positives.");
    EXPECT_EQ(log.lines().front(), "dng: a.dng set by hand to positive");

    rec_.said.clear();
    app_->setRawPolarity(Polarity::positive);
    EXPECT_TRUE(rec_.said.empty()) << "both already show as positives: nothing to do";
}

TEST_F(RawPolarityTest, WithWorkItAsksAndTheResetKeepsTheLook) {
    // Both start as positives so that going negative is a real change; images that already show
    // the wanted way are left out.
    choose(a_, "positive");
    choose(b_, "positive");
    // Saved work on one of the two images is enough to bring up the question, which then covers
    // both.
    SavedEdits::putPayload(b_, "leveled", std::vector<uint8_t>{1});
    SavedEdits::putPayload(b_, "prob", std::vector<uint8_t>{1});
    AdjustmentState warm;
    warm.warmth = 10;
    app_->filmstrip.strip[2].adjust = warm;
    app_->filmstrip.strip[2].rotation = 90;
    app_->filmstrip.strip[2].threshold = 0.3f;
    // Answer 1 is Cancel and answer 0 goes ahead, so the same request is made twice with opposite
    // results.
    rec_.answer = 1;
    app_->setRawPolarity(Polarity::negative);
    ASSERT_EQ(rec_.titles, std::vector<std::string>{"Show 2 images as negatives?"});
    EXPECT_EQ(rec_.calls.back(), "ask:Show as Negative");
    EXPECT_NE(rec_.messages[0].find("The files themselves are not touched"), std::string::npos);
    EXPECT_EQ(App::polarityChoice(a_), Polarity::positive) << "Cancel changes nothing";

    rec_.answer = 0;
    app_->setRawPolarity(Polarity::negative);
    rec_.fire();
    EXPECT_EQ(rec_.last(), "2 images show as negatives.");
    EXPECT_EQ(App::polarityChoice(b_), Polarity::negative);
    EXPECT_FALSE(SavedEdits::hasPayload(b_, "leveled"));
    EXPECT_FALSE(SavedEdits::hasPayload(b_, "prob"));
    EXPECT_EQ(app_->filmstrip.strip[2].adjust, warm);
    EXPECT_EQ(app_->filmstrip.strip[2].rotation, 90);
    // The look survives the reset, but the threshold does not: 0.3 goes back to the default
    // sensitivity.
    EXPECT_EQ(app_->filmstrip.strip[2].threshold, float(app_->prefs.defaultSensitivity));
}

TEST_F(RawPolarityTest, ARefusedWriteTakesBackTheChoicesAlreadyWritten) {
    choose(a_, "negative");
    // a_ comes before b_, so its choice has already been replaced when the write for b_ fails.
    // That is what makes the putting back visible.
    fs::create_directory(SavedEdits::payloadURL(b_, "rawpolarity"));  // cannot be replaced by a file
    app_->setRawPolarity(Polarity::positive);
    EXPECT_EQ(rec_.last(), "Could not save that choice. Nothing was changed.");
    EXPECT_EQ(App::polarityChoice(a_), Polarity::negative) << "put back as it was";
    EXPECT_TRUE(rec_.timers.empty());
    EXPECT_FALSE(rec_.usage.contains("raw.polarity"));
    // With the obstacle gone, the refusal that follows can only come from the busy flag.
    fs::remove(SavedEdits::payloadURL(b_, "rawpolarity"));

    app_->busy = true;
    app_->setRawPolarity(Polarity::positive);
    EXPECT_EQ(rec_.last(), "Finish or cancel the running operation first (Ctrl+.).");
}

TEST_F(RawPolarityTest, TheOpenRawPictureAnswersForItself) {
    PortableImage p = picture(4, 4);
    p.raw = PortableImage::RawInfo{};
    p.raw->positive = true;
    app_->doc = std::make_shared<Document>(p, a_);
    // The file says negative while the open picture says positive, and the picture wins. Were the
    // file believed, the switch below would have nothing to change and would ask nothing.
    choose(a_, "negative");
    EXPECT_TRUE(app_->showsPositive(a_));
    // With nothing selected the command falls to the open document, and the question names that
    // one file instead of a count.
    app_->filmstrip.selection.clear();
    // This erasure exists only in memory, with no payload saved, and still counts as work worth
    // asking about.
    app_->doc->user.edit()[0] = 2;
    rec_.answer = 1;
    app_->setRawPolarity(Polarity::negative);
    EXPECT_EQ(rec_.titles, std::vector<std::string>{"Show a.dng as a negative?"}) << "its erasures would be lost";
}

}  // namespace
