// Small view operations: full screen, cancelling the job, the tone and repair previews, the
// mark overlay and its colour, the workspace shade, the navigator, tool labels and side panels.

#include <algorithm>

#include "App/App/App.h"

bool App::hasRepairOnDisk(const std::string& path) { return SavedEdits::hasPayload(path, "repair"); }

// The disk is asked last, only when neither the undo stack nor touch8 shows a repair.
bool App::hasRepairToCompare() const {
    if (!doc) return false;
    return !doc->undoStack.empty() || !doc->touch8->empty() || hasRepairOnDisk(doc->path);
}

void App::toggleFullScreen() {
    isFullScreen = !isFullScreen;
    if (host.setFullScreen) host.setFullScreen(isFullScreen);
    refreshMenus();
}

// Heals have their own way of stopping. For any other job this only raises the cancel flag; busy
// is left as it is.
void App::cancelJobs() {
    if (!busy) return;
    if (healing) {
        cancelHeals();
        return;
    }
    if (jobCancel) jobCancel->set();
    say("Canceling…");
}

void App::togglePreviewTone() {
    viewer.tonePreview = !viewer.tonePreview;
    refresh(View::tonePreview);
    viewer.scheduleTone();
    say(viewer.tonePreview ? "Adjustments shown." : "Adjustments hidden (Shift+P shows them).");
}

// Without a repair there is nothing to compare, so the key does nothing and says nothing.
void App::togglePreviewRepair() {
    if (!hasRepairToCompare()) return;
    showingBefore = !showingBefore;
    if (host.show) host.show();
    refresh(View::beforeChip);
    say(showingBefore ? "Before: the scan as loaded. P shows the repair." : "The repair.");
}

void App::cycleOverlayColor() {
    const auto& palette = overlayPalette();
    // Wraps from the last colour to the first; the palette must not be empty.
    overlayColor = (overlayColor + 1) % int64_t(palette.size());
    prefs.overlayColor = overlayColor;
    prefs.save();
    // A new colour would go unseen with the overlay off, so it is turned on for this document.
    // rememberOverlay is not called, so the stored choice stays.
    if (doc && !doc->showMarks) doc->showMarks = true;
    if (host.show) host.show();
    say("Overlay color: " + palette[size_t(overlayColor)].name);
}

void App::toggleOverlay() {
    if (!doc) return;
    doc->showMarks = !doc->showMarks;
    rememberOverlay(doc->showMarks);
    if (host.show) host.show();
    refresh(View::overlayCheck);
    refresh(View::inspector);
    say(doc->showMarks ? "Overlay on (O hides it)." : "Overlay off (O shows it).");
}

// Sets both the default held by Document and the stored preference, which have to agree.
void App::rememberOverlay(bool on) {
    Document::overlayShownByDefault = on;
    prefs.overlayShown = on;
    prefs.save();
}

void App::setCanvasShade(int64_t shade) {
    canvasShade = shade;
    if (shade != prefs.canvasShade) {
        prefs.canvasShade = shade;
        prefs.save();
    }
    refresh(View::canvasShade);
    // The shades around a crop are drawn apart from the canvas, so they are redrawn as well.
    if (doc && doc->crop) drawCrop();
}

void App::setShowNavigator(bool on) {
    showNavigator = on;
    prefs.showNavigator = on;
    prefs.save();
    refresh(View::navigator);
}

void App::setShowToolLabels(bool on) {
    prefs.showToolLabels = on;
    prefs.save();
    refresh(View::toolLabels);
}

void App::togglePanels() {
    // The grid and the tour need the panels as they are, so the toggle is ignored during both.
    if (gridOn || support.tourStep) return;
    panelsHidden = !panelsHidden;
    refresh(View::panels);
    refreshStaleNotices();  // the stale-repair chip shows only while the panels are hidden
}
