// The export bar's texts and the window title.

#include "ShellFixture.h"

using namespace ShellFixture;

using ExportBarTextTest = ShellTest;

// Walks one app through successive states, so each expectation builds on the strip, selection and
// preferences left by the lines before it.
TEST_F(ExportBarTextTest, TheMainLabelFollowsSelectionOverwriteAndRoundTrips) {
    open(40, 30, "/scans/roll/a.tif");
    app->filmstrip.strip = {entryFor("/scans/roll/a.tif")};
    EXPECT_EQ(app->exportButtonLabel(), "Export…");
    EXPECT_EQ(app->windowTitle(), "Quenby – roll · 1 image");

    // With a.tif already there, the strip now holds ten images, the count the last title shows.
    for (int i = 0; i < 9; ++i)
        app->filmstrip.strip.push_back(entryFor("/scans/roll/" + std::to_string(i) + ".tif"));
    app->filmstrip.selection = {"/scans/roll/0.tif", "/scans/roll/1.tif", "/scans/roll/2.tif"};
    EXPECT_EQ(app->exportButtonLabel(), "Export 3…");
    EXPECT_EQ(app->syncLabel(), "Sync 3…");
    // Once the selection covers the whole strip, the label says All instead of a number.
    for (const auto& e : app->filmstrip.strip) app->filmstrip.selection.insert(e.path);
    EXPECT_EQ(app->exportButtonLabel(), "Export All…");
    app->prefs.overwriteMode = true;
    EXPECT_EQ(app->exportButtonLabel(), "Overwrite All…");
    // With nothing selected, the label speaks of a single save although the strip holds ten
    // images.
    app->filmstrip.selection.clear();
    EXPECT_EQ(app->exportButtonLabel(), "Save (Overwrite)…");
    EXPECT_EQ(app->exportSummaryText(), "Overwrite Mode: Export replaces the originals. Click here to export a copy.");
    app->prefs.overwriteMode = false;

    // Only a handed-over frame among the images an export takes turns the button to returning.
    app->exporter.handedOver = {"/scans/other.tif"};
    // The frame handed over is not in the strip, so the button must not change. Adding the open
    // a.tif does change it.
    EXPECT_FALSE(app->barReturns());
    app->exporter.handedOver.insert("/scans/roll/a.tif");
    EXPECT_TRUE(app->barReturns());
    EXPECT_EQ(app->exportButtonLabel(), "Save & Return");
    // A session name takes the place of the folder name in the title.
    app->filmstrip.sessionName = "Wedding";
    EXPECT_EQ(app->windowTitle(), "Quenby – Session “Wedding” · 10 images");
}

// The destination is checked first without a document. Once one is open, the format and file name
// join the text.
TEST_F(ExportBarTextTest, TheSummarySaysWhereAndHow) {
    app->prefs.exportFolder = "/home/me/Clean";
    EXPECT_EQ(app->exportSummaryText(), "→ Clean");
    app->prefs.exportFolder.reset();
    EXPECT_EQ(app->exportSummaryText(), "→ Choose a folder");
    app->prefs.exportDestination = "beside";
    open(40, 30, "/scans/roll/a.tif");
    EXPECT_EQ(app->exportSummaryText(), "→ Same location as the originals · Same as original · a.tif");
    // Choosing png reads as Auto and leaves the shown name at .tif, while jpeg changes both the
    // label and the extension.
    app->prefs.exportFormat = "png";
    EXPECT_EQ(app->exportSummaryText(), "→ Same location as the originals · Auto · a.tif");
    app->prefs.exportFormat = "jpeg";
    EXPECT_EQ(app->exportSummaryText(), "→ Same location as the originals · JPEG · a.jpg");
}
