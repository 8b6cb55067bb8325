// Copy and paste of tone settings, Select All, and which images a command acts on.

#include <gtest/gtest.h>

#include "DocumentFixtures.h"

namespace {

using DocumentFixtures::entryFor;
using DocumentFixtures::picture;
using DocumentFixtures::Recorder;

// Drives copy, paste and Select All on an App whose host is a recorder, then checks the status
// text, the host calls and the tone kept on each strip entry. Opening an image here just replaces
// app_->doc, so a test sets the document and the selection by hand before it gives a command.
// Strip indexes in the tests follow the order of SetUp: 0 is a.tif, 1 is b.tif, 2 is c.tif and 3
// is d.tif in the folder abc.
class ToneCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"/r/a.tif", "/r/b.tif", "/r/c.tif", "/s/abc/d.tif"})
            app_->filmstrip.strip.push_back(entryFor(p));
        warm_.warmth = 30;
    }
    void open(const std::string& path) { app_->doc = std::make_shared<Document>(picture(4, 4), path); }

    Recorder rec_;
    std::shared_ptr<App> app_ = App::make(rec_.host());
    AdjustmentState warm_;
};

TEST_F(ToneCopyTest, SelectionPathsFallBackToTheOpenImage) {
    EXPECT_TRUE(app_->filmstrip.selectionPaths().empty());
    open("/r/b.tif");
    app_->filmstrip.selection = {"/r/c.tif"};
    // A lone selected image that is not the open one gives way to the open one.
    EXPECT_EQ(app_->filmstrip.selectionPaths(), std::vector<std::string>{"/r/b.tif"});
    app_->filmstrip.selection = {"/s/abc/d.tif", "/r/a.tif", "/r/c.tif"};
    EXPECT_EQ(app_->filmstrip.selectionPaths(), (std::vector<std::string>{"/r/a.tif", "/r/c.tif", "/s/abc/d.tif"}));
}

TEST_F(ToneCopyTest, CopyingAnUntouchedToneAndPastingClears) {
    app_->pasteTone();
    EXPECT_EQ(rec_.last(), "Nothing copied\u2014use Copy Tone Settings first.");
    open("/r/a.tif");
    // Copying an image without tone still counts as a copy: the paste below clears, where the
    // first one had nothing to use.
    app_->copyTone();
    EXPECT_EQ(rec_.last(), "Copied tone settings\u2014this image has none, so pasting clears.");
    EXPECT_TRUE(rec_.called("refreshMenus"));
    app_->filmstrip.strip[1].adjust = warm_;
    app_->filmstrip.strip[2].adjust = warm_;
    app_->filmstrip.selection = {"/r/a.tif", "/r/b.tif", "/r/c.tif"};
    app_->pasteTone();
    EXPECT_FALSE(app_->filmstrip.strip[1].adjust);
    EXPECT_FALSE(app_->filmstrip.strip[2].adjust);
    EXPECT_EQ(rec_.last(), "Pasted tone settings onto 2 images.") << "the open image already had them";
    EXPECT_TRUE(rec_.called("saveSession"));

    // Earlier calls are dropped, or the saveSession of the first paste would still be found.
    rec_.calls.clear();
    app_->pasteTone();
    EXPECT_EQ(rec_.last(), "Those images already have these tone settings.");
    EXPECT_FALSE(rec_.called("saveSession"));
}

TEST_F(ToneCopyTest, PastingOntoTheOpenImageRendersIt) {
    open("/r/a.tif");
    app_->doc->adjust = warm_;
    app_->copyTone();
    EXPECT_EQ(rec_.last(), "Copied tone settings from a.tif.");
    // Replaces the document the tone came from, so the paste has to use the app's own copy.
    open("/r/b.tif");
    app_->filmstrip.selection = {"/r/c.tif"};  // one selected image that is not open: the open one is used
    app_->pasteTone();
    EXPECT_EQ(app_->doc->adjust, warm_);
    EXPECT_FALSE(app_->filmstrip.strip[2].adjust);
    EXPECT_TRUE(rec_.called("syncToneSliders"));
    EXPECT_GT(app_->toneSerial, 0);  // a tone render was started
    EXPECT_EQ(rec_.last(), "Pasted tone settings.");
}

TEST_F(ToneCopyTest, SelectAllTakesTheShownImages) {
    // Spaces are trimmed and case is ignored, yet "abc" occurs just in the folder of d.tif, so
    // nothing matches.
    app_->filmstrip.stripFilter = "  ABC ";
    app_->filmstrip.selectAllImages();
    EXPECT_EQ(app_->filmstrip.selection, std::set<std::string>{}) << "the folder's name is never matched";
    EXPECT_EQ(rec_.last(), "0 images selected.");
    app_->filmstrip.stripFilter = "B";
    app_->filmstrip.selectAllImages();
    EXPECT_EQ(app_->filmstrip.selection, std::set<std::string>{"/r/b.tif"});
    EXPECT_TRUE(rec_.called("refreshSelectionCount") && rec_.called("rebuildStrip"));
    app_->filmstrip.stripFilter = "";
    // With the grid on, the selection must also be shown on the grid's cells.
    app_->gridOn = true;
    app_->filmstrip.selectAllImages();
    EXPECT_EQ(app_->filmstrip.selection.size(), 4u);
    EXPECT_TRUE(rec_.called("styleGridCells"));
    EXPECT_EQ(rec_.last(), "4 images selected.");
}

}  // namespace
