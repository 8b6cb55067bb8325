// Examined areas (discs, stroke bands, the view, the whole frame) and the spot view with Mark Spots.

#include <algorithm>

#include <gtest/gtest.h>

#include "DocumentFixtures.h"
#include "Platform/Dispatch/Idle.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using DocumentFixtures::drainUntil;
using DocumentFixtures::picture;
using DocumentFixtures::Recorder;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// Grey film grain with dark 2 x 2 specks at the given corners.
PortableImage grainWithSpecks(int64_t w, int64_t h, const std::vector<std::pair<int64_t, int64_t>>& specks) {
    PortableImage p = picture(w, h);
    uint32_t seed = 3;
    for (int64_t i = 0; i < w * h; ++i) {
        // The seed is fixed and the unsigned arithmetic wraps modulo 2^32, so the grain is the
        // same on every run.
        seed = seed * 1664525u + 1013904223u;
        // The upper bits are used because the low bits of such a generator repeat quickly. The
        // remainder is 0 to 6, so d is -3 to 3 and the grey stays within 117 to 123, far from the
        // specks' 40.
        const int d = int((seed >> 16) % 7u) - 3;
        for (int c = 0; c < 3; ++c) p.rgba[size_t(4 * i + c)] = uint8_t(120 + d);
    }
    // Specks go in after the grain, or the grain would cover them. Nothing is clipped here: a
    // corner needs x + 1 < w and y + 1 < h, or the speck would wrap to the next row or leave the
    // buffer.
    for (const auto& [x, y] : specks)
        for (int64_t dy = 0; dy < 2; ++dy)
            for (int64_t dx = 0; dx < 2; ++dx)
                for (int c = 0; c < 3; ++c) p.rgba[size_t(4 * ((y + dy) * w + x + dx) + c)] = 40;
    return p;
}

class ExaminedTest : public ::testing::Test {
protected:
    void SetUp() override { Dispatch::drainMain(); }
    void TearDown() override {
        // A job's end is delivered through the main queue, so the wait has to keep draining it.
        // This runs before the members are destroyed, while the recorder and the data folder still
        // exist.
        EXPECT_TRUE(drainUntil([this] { return !app_->busy; })) << "a job never ended";
        SavedEdits::settleEdits("/scans/e.tif");
    }
    // Puts a document straight into the app without going through its opening path, so app state
    // such as examinedDirty carries over from the document before.
    void open(int64_t w, int64_t h) { app_->doc = std::make_shared<Document>(picture(w, h), "/scans/e.tif"); }
    int64_t examined() const {
        return std::count_if(app_->doc->seen->begin(), app_->doc->seen->end(), [](uint8_t v) { return v != 0; });
    }

    // Declaration order matters: the folder must exist before the variable names it, and the app
    // is made last so that it starts with both in place and is released first.
    TempDir data_;
    ScopedEnv dataDir_{"QUENBY_DATA_DIR", data_.path().string()};
    Recorder rec_;
    std::shared_ptr<App> app_ = App::make(rec_.host());
};

TEST_F(ExaminedTest, ADiscMarksPixelsWhoseCentresLieInside) {
    open(10, 10);
    // Pixel centres lie at half coordinates. Pixel 4 has its centre at 4.5, and (4.5, 4.5) is
    // about 0.71 from (5, 5), while 3.5 and 6.5 are already 1.5 away on one axis. The returned box
    // is looser than the marks: it reaches to 6, though only columns and rows 4 and 5 are set.
    const auto box = App::examineDisc(*app_->doc, 5, 5, 1);
    EXPECT_EQ(box, (Bounds{4, 4, 6, 6}));
    EXPECT_EQ(examined(), 4) << "the four pixels whose centres are within 1 of (5, 5)";
    EXPECT_EQ(App::examineDisc(*app_->doc, -50, 5, 3), std::nullopt);
    // Comparisons with NaN are false, so a plain off-the-frame test would let it through; it has
    // to give no box.
    EXPECT_EQ(App::examineDisc(*app_->doc, NAN, 5, 3), std::nullopt);
    // The disc spans 0 to 2e300, which no integer type holds, so the edges must be clamped to the
    // frame before conversion. The upper bounds are inclusive: 9 is the last index of 10.
    EXPECT_EQ(App::examineDisc(*app_->doc, 1e300, 1e300, 1e300), (Bounds{0, 0, 9, 9}));
}

TEST_F(ExaminedTest, AStrokeBandHasNoGaps) {
    open(200, 60);
    TestSupport::LogCapture log;
    app_->noteExamined({{20, 30, 8}, {60, 30, 8}, {100, 30, 8}});  // reach 24, step 12: three points between
    // Halfway between two given stamps, at x = 40, discs of reach 24 alone would cover only about
    // 14 rows up and down. Rows 8 and 52 are about 22 away from the centre line, so they are set
    // only if points were added in between.
    for (int64_t x = 20; x <= 100; ++x)
        for (int64_t y = 8; y <= 52; ++y) EXPECT_EQ((*app_->doc->seen)[size_t(y * 200 + x)], 1) << x << "," << y;
    EXPECT_TRUE(app_->examinedDirty);
    ASSERT_EQ(log.lines().size(), 1u);
    // The count in the log is that of the points passed in, not of those added between them. rfind
    // with position 0 tests for a prefix.
    EXPECT_EQ(log.lines()[0].rfind("examined: +3 stamp(s) -> ", 0), 0u);

    open(20, 20);
    // Cleared by hand, since the stroke above left it set and a new document does not reset it.
    app_->examinedDirty = false;
    app_->noteExamined({{-500, -500, 4}});
    EXPECT_FALSE(app_->examinedDirty);
    EXPECT_EQ(log.lines().back(), "examined: 1 stamp(s) all off the frame (first at -500,-500)");
    // A map of 3 entries cannot be indexed by the pixels of a 20 x 20 frame, which needs 400. The
    // stroke has to be refused with a log line instead of writing past the end.
    app_->doc->seen = std::vector<uint8_t>(3, 0);
    app_->noteExamined({{5, 5, 4}});
    EXPECT_EQ(log.lines().back(), "examined: map is 3 px for 20x20 frame; not recorded");
}

TEST_F(ExaminedTest, TheViewDiscFollowsTheZoom) {
    open(100, 100);
    // The radius is a third of the shorter view side, measured in image pixels: 30 / 10 / 3 = 1
    // here and 60 / 1 / 3 = 20 below. A radius as small as 1 records nothing.
    rec_.view = {10, 30, 40};  // 30 view pixels are 3 image pixels: r = 1
    app_->markViewExamined(50, 50);
    EXPECT_EQ(examined(), 0);
    rec_.view = {1, 60, 90};  // r = 20
    app_->markViewExamined(50, 50);
    // A full disc of radius 20 has an area of about 1257 pixels.
    EXPECT_GT(examined(), 1200);
    // The frame has 10000 pixels, so the percentage is the count divided by 100.
    EXPECT_EQ(app_->examinedPercent(), examined() / 100.0);
    app_->markViewExamined(60, 50);  // overlapping: only the new pixels count
    EXPECT_EQ(app_->examinedPercent(), examined() / 100.0);
    EXPECT_FALSE(app_->examinedDirty) << "saved at once";
    // The write may still be under way, so it is settled before the payload is looked for.
    SavedEdits::settleEdits("/scans/e.tif");
    EXPECT_TRUE(SavedEdits::hasPayload("/scans/e.tif", "seen"));
    EXPECT_EQ(rec_.last().rfind("Marked the view as examined: ", 0), 0u);
}

TEST_F(ExaminedTest, TheWholeFrameLeavesAFivePercentBorder) {
    open(1000, 600);
    app_->markWholeFrameExamined();
    // The border is 5 percent of the shorter side, 600, on all four sides: 30 pixels, leaving 1000
    // - 60 by 600 - 60.
    EXPECT_EQ(examined(), 940 * 540);
    // Row 29 is the last row of the top border, and (30, 30) is the first pixel inside it.
    EXPECT_EQ((*app_->doc->seen)[29 * 1000 + 500], 0);
    EXPECT_EQ((*app_->doc->seen)[30 * 1000 + 30], 1);
    EXPECT_LT(app_->examinedPercent(), 100);
    EXPECT_EQ(rec_.last(), "Whole image recorded as examined.");
    app_->doc.reset();
    EXPECT_EQ(app_->examinedPercent(), 0);
}

TEST_F(ExaminedTest, CoverageAndSpotViewSayWhatTheyShow) {
    open(40, 40);
    app_->setCoverage(true);
    EXPECT_EQ(rec_.last().rfind("Examined: 0% of the image.", 0), 0u);
    app_->setCoverage(false);
    EXPECT_EQ(rec_.last(), "Examined-area overlay off.");

    app_->doc = std::make_shared<Document>(grainWithSpecks(120, 90, {{60, 45}}), "/scans/e.tif");
    app_->setVisualizeSpots(true);
    // Turning the view on starts a computation in the background; its result arrives through the
    // main queue.
    EXPECT_TRUE(drainUntil([this] { return app_->spotsGray.has_value(); }));
    EXPECT_EQ(app_->spotsGray->size(), 120u * 90u);
    // Starts a second computation so that one is in flight when the view is turned off.
    app_->computeSpots();
    app_->setVisualizeSpots(false);  // the computation still running is dropped when it lands
    EXPECT_EQ(rec_.last(), "The picture.");
    // The first drain runs what is already queued, the wait lets the workers finish, and the
    // second drain delivers what they posted. Without all three, spotsGray could be empty merely
    // because the late result had not arrived yet.
    Dispatch::drainMain();
    ASSERT_TRUE(Dispatch::waitUntilIdle(std::chrono::seconds(60))) << "the computation never ended";
    Dispatch::drainMain();
    EXPECT_FALSE(app_->spotsGray);
}

TEST_F(ExaminedTest, MarkSpotsMarksTheShownSpotsAsOneUndoStep) {
    app_->doc = std::make_shared<Document>(grainWithSpecks(400, 300, {{100, 100}, {250, 180}}), "/scans/e.tif");
    app_->spotsThreshold = 8;
    app_->markSpotsShown();
    // Busy is set before the call returns, so the wait below cannot pass before the job has begun.
    EXPECT_TRUE(app_->busy);
    ASSERT_TRUE(drainUntil([this] { return !app_->busy; }));
    EXPECT_EQ(rec_.last(), "Marked 2 spots. Repair (Ctrl+R) heals them.");
    ASSERT_EQ(app_->doc->undoStack.size(), 1u);
    EXPECT_EQ(app_->doc->undoStack[0].name, "Mark Spots");
    // Two specks of 2 x 2 pixels make 8 changed pixels, so neither grain nor a margin around the
    // specks is marked.
    EXPECT_EQ(app_->doc->undoStack[0].userDelta.size(), 8u);
    EXPECT_EQ((*app_->doc->user)[100 * 400 + 100], 1);
    // With true a change is undone, with false it is done again.
    app_->doc->undoStack[0].apply(*app_->doc, true);
    EXPECT_EQ((*app_->doc->user)[100 * 400 + 100], 0);
    app_->doc->undoStack[0].apply(*app_->doc, false);
    EXPECT_EQ((*app_->doc->user)[100 * 400 + 100], 1);

    // The threshold of 8 still applies. Grain alone, at most 3 from its mean, must show no spots,
    // and finding none must not leave an empty undo step.
    app_->doc = std::make_shared<Document>(grainWithSpecks(400, 300, {}), "/scans/e.tif");
    app_->markSpotsShown();
    ASSERT_TRUE(drainUntil([this] { return !app_->busy; }));
    EXPECT_EQ(rec_.last(), "No spots shown, nothing to mark.");
    EXPECT_TRUE(app_->doc->undoStack.empty());
}

}  // namespace
