// The viewer's commands on the application object, headless: the tone render, Sync Settings,
// automatic levels over many frames, the neutral picker, colour-cast removal and the view turn.

#include <gtest/gtest.h>

#include "App/Document/DocumentFixtures.h"
#include "App/Viewer/Sync.h"
#include "support/TestSupport.h"

namespace {

using DocumentFixtures::drainUntil;
using DocumentFixtures::entryFor;
using DocumentFixtures::picture;
using DocumentFixtures::Recorder;

// Runs the window's queue a while, for work that must not land.
void settle() {
    // There is no condition to wait for, so the full 300 ms pass on each call. The 2 ms sleep
    // between drains gives worker threads time to post their results. Where something is expected
    // to arrive, drainUntil is the better wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        Dispatch::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class ViewerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // No files are written for these three paths; the strip needs just the entries. A test
        // that reads from disk writes its own pictures and adds entries for them.
        for (const char* p : {"/r/a.tif", "/r/b.tif", "/r/c.tif"}) app_->filmstrip.strip.push_back(entryFor(p));
    }
    // Puts a document straight into the application instead of loading the path. Nothing but `doc`
    // is replaced, so a second call within a test keeps the viewer's and the strip's state.
    void open(const std::string& path, PortableImage p = picture(8, 6)) {
        app_->doc = std::make_shared<Document>(std::move(p), path);
    }
    // Declared before app_, so it is built first and destroyed last: app_ is made with the host it
    // hands out.
    Recorder rec_;
    std::shared_ptr<App> app_ = App::make(rec_.host());
};

TEST_F(ViewerCommands, TheNewestToneRenderIsShown) {
    open("/r/a.tif");
    int histograms = 0;
    app_->host.showHistogram = [&](const Thumb& t) {
        EXPECT_EQ(t.w, 196);
        ++histograms;
    };
    app_->doc->adjust.exposure = 1;
    app_->viewer.scheduleTone();
    app_->doc->adjust.exposure = -1;
    app_->viewer.scheduleTone();
    // Read after the second call, so the comparison further down also shows that no third render
    // was asked for on the way.
    const int64_t last = app_->viewer.toneSerial;
    // This wait ends with the first render to land. The settle() after it gives a late result for
    // exposure 1 the chance to overwrite the newer one, which the brightness check would then
    // catch.
    ASSERT_TRUE(drainUntil([&] { return app_->viewer.toneRGBA != nullptr; }));
    settle();
    // Darker than the picture: the second setting, not the first.
    EXPECT_LT((*app_->viewer.toneRGBA)[0], (*app_->doc->rgba.share())[0]);
    EXPECT_EQ(app_->viewer.toneSerial, last);
    // At least one, not exactly one: the test leaves open whether the overtaken render reports a
    // histogram too.
    EXPECT_GE(histograms, 1);

    // Identity settings draw the document's own pixels.
    app_->doc->adjust = AdjustmentState();
    // Neutral settings are told by toneRGBA going back to null, not by a render that happens to
    // equal the source.
    app_->viewer.scheduleTone();
    ASSERT_TRUE(drainUntil([&] { return app_->viewer.toneRGBA == nullptr; }));

    // Preview off with the clipping preview on still renders the clipping map.
    app_->viewer.tonePreview = false;
    app_->viewer.clipPreview = true;
    // With the tone preview off, this setting can show through the clipping preview alone, so a
    // render arriving at all is the point of the wait below.
    app_->doc->adjust.blackPoint = 250;
    app_->viewer.scheduleTone();
    ASSERT_TRUE(drainUntil([&] { return app_->viewer.toneRGBA != nullptr; }));
    EXPECT_EQ((*app_->viewer.toneRGBA)[0], 0);
}

// What the canvas draws: the render while it is of the current pixels; after a stroke changed
// them, the pixels with the pointwise tone for the canvas to lay on, until the save renders them.
TEST_F(ViewerCommands, TheCanvasShowsTheRenderOfTheCurrentPixelsOrTonesThemItself) {
    open("/r/a.tif");
    // Compares the pointers, not the bytes: the canvas must hand out the document's own buffer,
    // without a copy.
    EXPECT_EQ(app_->viewer.canvasPixels().rgba, app_->doc->rgba.share()) << "no tone: the pixels as they are";
    EXPECT_FALSE(app_->viewer.canvasPixels().tone);
    app_->doc->adjust.exposure = 1;
    // Shadows is set beside exposure so that both kinds of step are present: exposure works pixel
    // by pixel and can be laid on by the canvas, shadows cannot. After the stroke below, the
    // canvas gets exposure 1 but shadows 0.
    app_->doc->adjust.shadows = 30;
    app_->viewer.scheduleTone();
    ASSERT_TRUE(drainUntil([&] { return app_->viewer.toneRGBA != nullptr; }));
    EXPECT_EQ(app_->viewer.canvasPixels().rgba, app_->viewer.toneRGBA);
    EXPECT_FALSE(app_->viewer.toneStale());
    app_->showingBefore = true;
    EXPECT_EQ(app_->viewer.canvasPixels().rgba, app_->doc->scan8.share()) << "before: the scan as loaded";
    app_->showingBefore = false;

    // Changes the pixels without scheduling a render, which leaves toneRGBA in place but out of
    // date.
    DocumentFixtures::paint(*app_->doc, 0, 9);
    const auto shown = app_->viewer.canvasPixels();
    EXPECT_EQ(shown.rgba, app_->doc->rgba.share());
    ASSERT_TRUE(shown.tone);
    EXPECT_EQ(shown.tone->exposure, 1);
    EXPECT_EQ(shown.tone->shadows, 0) << "the local step needs the whole picture: the render's";
    EXPECT_TRUE(app_->viewer.toneStale());
    // The old render is still there, so a check against null could pass at once. Waiting for a
    // pointer other than this one tells the new render from it.
    const auto stale = app_->viewer.toneRGBA;
    app_->edits.persist();
    // Checked before the queue is drained: staleness ends when the render is asked for, not when
    // it lands.
    EXPECT_FALSE(app_->viewer.toneStale()) << "the save asked for a render of the new pixels";
    ASSERT_TRUE(drainUntil([&] { return app_->viewer.toneRGBA != stale; }));
    EXPECT_EQ(app_->viewer.canvasPixels().rgba, app_->viewer.toneRGBA);
    SavedEdits::settleEdits("/r/a.tif");
}

TEST_F(ViewerCommands, SyncSettingsOntoTheBatch) {
    open("/r/a.tif");
    app_->doc->adjust.blackPoint = 12;
    app_->doc->adjust.curves = {{{0, 0}, {0.5f, 0.6f}}, {}, {}, {}};
    app_->doc->rotation = 90;
    // The entry's adjust is optional, so the lambda builds a whole state and assigns it in one go.
    // Levels and exposure are given values of their own to show that a sync of other groups leaves
    // them alone.
    app_->filmstrip.entry("/r/b.tif")->adjust = [] {
        AdjustmentState s;
        s.whitePoint = 200;
        s.exposure = 1;
        return s;
    }();
    app_->filmstrip.entry("/r/c.tif")->crop = std::vector<double>{0.1, 0.1, 0.5, 0.5};
    // With nothing selected, the targets are the strip's other entries in strip order, without the
    // open image.
    EXPECT_EQ(app_->syncTargets(), (std::vector<std::string>{"/r/b.tif", "/r/c.tif"}));

    // The groups are given in another order than the message names them: the wording follows a
    // fixed order, not the caller's.
    app_->syncSettings({"rotation", "curves", "crop"});
    EXPECT_EQ(rec_.last(), "Synced curves, crop, rotation to 2 images.");
    const StripEntry& b = *app_->filmstrip.entry("/r/b.tif");
    EXPECT_EQ(b.adjust->curves, app_->doc->adjust.curves);
    EXPECT_EQ(b.adjust->whitePoint, 200);  // its own levels stay
    EXPECT_EQ(b.adjust->exposure, 1);
    EXPECT_FALSE(app_->filmstrip.entry("/r/c.tif")->crop);  // an uncropped source clears crops
    EXPECT_EQ(app_->filmstrip.entry("/r/c.tif")->rotation, 90);
    EXPECT_TRUE(rec_.called("saveSession"));

    // Neutral levels onto neutral settings store nothing.
    app_->doc->adjust = AdjustmentState();
    app_->syncSettings({"levels", "curves"});
    // This entry held just the curves from the first sync, so neutral levels and curves leave it
    // nothing to keep and the optional is emptied. The other entry still has exposure 1, so it
    // keeps a state, with its white point back at 255.
    EXPECT_FALSE(app_->filmstrip.entry("/r/c.tif")->adjust);
    EXPECT_EQ(app_->filmstrip.entry("/r/b.tif")->adjust->whitePoint, 255);

    // The open image is part of this selection but is never its own target: three selected give
    // two targets.
    app_->filmstrip.selection = {"/r/a.tif", "/r/b.tif", "/r/c.tif"};
    EXPECT_EQ(Sync::subtitle("a.tif", app_->syncTargets().size()), "From \u201ca.tif\u201d to 2 other images.");
    EXPECT_EQ(Sync::scopeNote(3, "", 3), "Acting on the 3 selected images.");
    // The second path has no entry in the strip, and the first is the open image, so no target
    // remains and the sync ends in a message.
    app_->filmstrip.selection = {"/r/a.tif", "/r/x.tif"};
    app_->syncSettings({"levels"});
    EXPECT_EQ(rec_.last(), "Nothing to sync to\u2014only one image is open.");

    std::vector<std::string> chosen = {"color"};
    Sync::toggle(chosen, "levels", true);
    Sync::toggle(chosen, "color", false);
    EXPECT_EQ(chosen, std::vector<std::string>{"levels"});
    // Syncing needs at least one known group and at least one target; the two checks after this
    // take away one condition each.
    EXPECT_TRUE(Sync::canSync(chosen, 1));
    EXPECT_FALSE(Sync::canSync({"bogus"}, 1));
    EXPECT_FALSE(Sync::canSync(chosen, 0));
}

TEST_F(ViewerCommands, AutoLevelsOverManyFrames) {
    TestSupport::TempDir temp;
    const std::string dull = (temp / "dull.png").string(), flat = (temp / "flat.png").string();
    std::vector<uint8_t> ramp, same(64 * 4, 120);
    // Opaque greys from 60 to 60 + 63 * 2 = 186, one for each of the 8 x 8 pixels. These ends are
    // the black and white points expected below.
    for (int i = 0; i < 64; ++i) ramp.insert(ramp.end(), {uint8_t(60 + i * 2), uint8_t(60 + i * 2), uint8_t(60 + i * 2), 255});
    PortableImage::writePNG(dull, 8, 8, ramp, std::nullopt, std::nullopt);
    PortableImage::writePNG(flat, 8, 8, same, std::nullopt, std::nullopt);
    for (const auto& p : {dull, flat}) app_->filmstrip.strip.push_back(entryFor(p));
    open("/r/a.tif");
    int ended = 0;
    // The comparison adds 1 for the row named "repair" and 0 for others, so this counts how often
    // that row is taken down.
    app_->host.busyHide = [&](const std::string& row) { ended += row == "repair"; };

    // One frame for each outcome: a ramp that can be set, a flat picture without range, a path
    // that cannot be read, and the open image. That makes 2 set and 2 skipped.
    app_->autoLevelsFrames({dull, flat, "/r/missing.tif", "/r/a.tif"});
    EXPECT_TRUE(app_->busy);
    app_->autoLevelsFrames({dull});  // ignored while busy
    ASSERT_TRUE(drainUntil([&] { return !app_->busy; }));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(rec_.last(), "Auto Levels: 2 images set, 2 skipped (unreadable or too little range).");
    EXPECT_EQ(app_->filmstrip.entry(dull)->adjust->blackPoint, 60);
    EXPECT_EQ(app_->filmstrip.entry(dull)->adjust->whitePoint, 186);
    EXPECT_NE(app_->doc->adjust.blackPoint, 0);  // the open image from its own pixels

    // Again at once: nothing changes.
    app_->autoLevelsFrames({dull, "/r/a.tif"});
    ASSERT_TRUE(drainUntil([&] { return !app_->busy; }));
    EXPECT_EQ(rec_.last(), "Auto Levels: 0 images set.");
}

TEST_F(ViewerCommands, NeutralPickerBoxesAndMessages) {
    PortableImage warm = picture(20, 20);
    // A warm cast, red 150 over green 128 over blue 110, the same in each pixel, so the result
    // does not depend on where the box lies. Alpha is left as it was.
    for (size_t i = 0; i < warm.rgba.size(); i += 4) warm.rgba[i] = 150, warm.rgba[i + 1] = 128, warm.rgba[i + 2] = 110;
    open("/r/a.tif", warm);
    app_->viewer.setPickingNeutral(true);
    EXPECT_TRUE(app_->viewer.pickingNeutral);
    app_->viewer.neutralRelease({5, 5});  // no start: nothing
    EXPECT_TRUE(app_->viewer.pickingNeutral);
    app_->viewer.neutralDrag({2, 2}, true);
    // The box runs from the start (2, 2) to the pointer (12, 1), so its edges are sorted: left 2,
    // top min(2, 1) = 1, width 10. The outline is 1 / 4 = 0.25 at zoom 4, one pixel on screen.
    const auto box = app_->viewer.neutralBox({12, 1}, 4);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->left, 2);
    EXPECT_EQ(box->top, 1);
    EXPECT_EQ(box->width, 10);
    EXPECT_EQ(box->strokeThickness, 0.25);
    app_->viewer.neutralRelease({3, 3});  // a click near the corner, clamped
    EXPECT_FALSE(app_->viewer.neutralBox({5, 5}, 1));
    EXPECT_FALSE(app_->viewer.pickingNeutral);
    // rfind with position 0 tests for a prefix; the numbers that follow it are left open.
    EXPECT_EQ(rec_.last().rfind("Neutral: warmth ", 0), 0u) << rec_.last();
    EXPECT_NE(app_->doc->adjust.warmth, 0);
    EXPECT_TRUE(rec_.called("syncToneSliders"));

    // The same patch again reads neutral now.
    app_->viewer.setPickingNeutral(true);
    app_->viewer.neutralDrag({0, 0}, true);
    app_->viewer.neutralRelease({19, 19});
    // Both answers pass: the first correction may leave a small rest that a second pick still
    // finds.
    EXPECT_EQ(rec_.last().rfind("Neutral:", 0) == 0 || rec_.last() == "That area already reads neutral.", true);

    PortableImage white = picture(20, 20);
    std::fill(white.rgba.begin(), white.rgba.end(), 255);
    open("/r/b.tif", white);
    app_->viewer.setPickingNeutral(true);
    app_->viewer.neutralDrag({0, 0}, true);
    app_->viewer.neutralRelease({19, 19});
    EXPECT_EQ(rec_.last().rfind("That area is too bright to read", 0), 0u) << rec_.last();
    EXPECT_EQ(app_->doc->adjust, AdjustmentState());
}

TEST_F(ViewerCommands, AColorCastAnswerForAnotherImageIsDropped) {
    PortableImage green = picture(64, 64);
    // A dark picture with green well above red and blue, so the cast lies in the shadows that get
    // measured.
    for (size_t i = 0; i < green.rgba.size(); i += 4) green.rgba[i] = 20, green.rgba[i + 1] = 40, green.rgba[i + 2] = 22;
    open("/r/a.tif", green);
    app_->viewer.removeColorCast();
    EXPECT_EQ(rec_.last(), "Measuring the shadows\u2026");
    // The new document has the same pixels, so an answer applied by mistake would look plausible.
    // What must tell them apart is which document was asked about.
    open("/r/b.tif", green);  // the user moved on before the answer landed
    settle();
    EXPECT_EQ(app_->doc->adjust, AdjustmentState());
    EXPECT_EQ(rec_.last(), "Measuring the shadows\u2026");

    app_->viewer.removeColorCast();
    ASSERT_TRUE(drainUntil([&] { return rec_.last() != "Measuring the shadows\u2026"; }));
    EXPECT_NE(app_->doc->adjust.splitShadowSat, 0) << rec_.last();
}

TEST_F(ViewerCommands, ViewTurnAndZoomBase) {
    // Starts at a value the callback is not expected to pass, so the check for 1 cannot hold by
    // itself if the callback is never run.
    double seenPrevious = -1;
    app_->host.applyRotation = [&](double previous) { seenPrevious = previous; };
    open("/r/a.tif");
    // Angles wrap into 0 to 359: 0 - 90 gives 270, and 270 + 90 comes back to 0, which reads as
    // upright.
    app_->rotate(-90);
    EXPECT_EQ(app_->doc->rotation, 270);
    EXPECT_EQ(rec_.last(), "Turned 270\u00b0 (display only; Export writes it turned).");
    app_->rotate(90);
    EXPECT_EQ(rec_.last(), "Upright.");
    EXPECT_EQ(seenPrevious, 1);
    app_->busy = true;
    app_->rotate(90);
    EXPECT_EQ(app_->doc->rotation, 0);
    app_->busy = false;

    EXPECT_EQ(app_->viewer.turnedSize(), (std::pair<int64_t, int64_t>{8, 6}));
    app_->doc->rotation = 90;
    EXPECT_EQ(app_->viewer.turnedSize(), (std::pair<int64_t, int64_t>{6, 8}));
    app_->doc.reset();
    EXPECT_EQ(app_->viewer.chooseZoomBase(), 1);
    struct Case {
        int64_t w, h;
        double base;
    };
    // The base drops from 1 to 0.5 between a long side of 10000 and 10001, whichever side is the
    // long one. At 40000 x 30000 a quarter would already bring the long side to 10000, yet 0.125
    // is expected, so do not read the table as plain halving to that length. An empty size gives
    // 1. The bases are powers of two, which compare exactly.
    for (const Case& c : {Case{12000, 8000, 0.5}, Case{8000, 12000, 0.5}, Case{10000, 6000, 1}, Case{10001, 6000, 0.5},
                          Case{40000, 30000, 0.125}, Case{0, 0, 1}})
        EXPECT_EQ(Viewer::zoomBaseFor(c.w, c.h), c.base) << c.w << "x" << c.h;
}

}  // namespace
