// The export bar: the summary of where and how the open scan would be exported, and the
// buttons Sync, Cancel Round Trip, Export a Separate Copy and the main Export button, whose
// label follows the selection, Overwrite Mode and round trips; and the Sync Settings sheet that
// its Sync button and the Image menu open.

#include <filesystem>

#include "App/L10n/L10n.h"
#include "App/Panels/SyncSheet.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"

using namespace UI;

namespace {

// Builds the panel button with an empty title and then puts the caller's own TextBlock inside it.
// The caller keeps the pointer, which is how refreshExportButton can later change syncBarLabel and
// exportButtonLabel without touching the buttons.
Button* holding(Panels::Builder& builder, TextBlock* label, bool accent, std::function<void()> action) {
    Button* button = builder.panelButton("", accent, std::nullopt, std::move(action));
    button->setContent(label);
    button->setHorizontalContentAlignment(Align::center);
    return button;
}

}  // namespace

// Builds the bar once and keeps its changing parts in members, which refreshExportButton and
// refreshExportSummary fill in later. The click handlers capture the application weakly and lock
// it on each click, so the widgets do not keep it alive and a late click after it has gone does
// nothing.
Grid* MainWindow::buildExportBar() {
    std::weak_ptr<App> weak = app;
    auto* bar = new Grid;
    bar->setBackground(Pal::panelDeep);
    bar->setPadding(Thickness(12, 7, 12, 7));
    auto* inner = new Grid;
    // The buttons take the width they need and the summary gets what is left, up to the 420 pixels
    // set on its text.
    inner->setColumns({GridLength::Star(), GridLength::Auto()});

    exportSummary = barText("", 11.5, Pal::secondary);
    exportSummary->setMaxWidth(420);
    auto* summaryButton = new Button;
    summaryButton->setContent(exportSummary);
    summaryButton->setBackground(transparent);
    summaryButton->setPadding(Thickness(0));
    summaryButton->setHorizontalAlignment(Align::start);
    summaryButton->setVerticalAlignment(Align::center);
    summaryButton->onClick = [weak] {
        if (auto a = weak.lock()) a->exporter.beginExport(a->filmstrip.selectionPaths(), true);
    };
    inner->add(summaryButton, 0, 0);

    auto* buttons = new StackPanel(UI::Orientation::horizontal, 8);
    buttons->setHorizontalAlignment(Align::end);
    syncBarLabel = barText(L10n::tr("Sync…"), 11.5, Pal::text);
    syncBarButton = holding(*builder, syncBarLabel, false, [weak] {
        if (auto a = weak.lock()) a->showSyncSettings();
    });
    // Starts hidden, like the round trip and separate copy buttons below; refreshExportButton
    // decides when each is shown.
    syncBarButton->setShown(false);
    buttons->add(syncBarButton);
    cancelRoundTripButton = holding(*builder, barText(L10n::tr("Cancel Round Trip"), 11.5, Pal::text), false, [weak] {
        if (auto a = weak.lock()) a->exporter.cancelRoundTrip();
    });
    cancelRoundTripButton->setShown(false);
    cancelRoundTripButton->setToolTipText(L10n::tr("Close the images handed over without sending anything back, and bring "
                                                   "your session back"));
    buttons->add(cancelRoundTripButton);
    exportCopyButton = holding(*builder, barText(L10n::tr("Export a Separate Copy…"), 11.5, Pal::text), false, [weak] {
        if (auto a = weak.lock()) a->exporter.beginExport(a->filmstrip.selectionPaths(), false);
    });
    exportCopyButton->setShown(false);
    buttons->add(exportCopyButton);
    exportButtonLabel = barText(L10n::tr("Export…"), 11.5, Pal::onAccent, 500);
    exportButton = holding(*builder, exportButtonLabel, true, [weak] {
        auto a = weak.lock();
        if (!a) return;
        // The choice is made at the click, from the same barReturns test that refreshExportButton
        // uses for the label, so one button serves both the round trip and the plain export.
        if (a->barReturns()) a->exporter.saveAndReturn();
        else a->exporter.beginExport(a->filmstrip.selectionPaths(), false);
    });
    exportButton->setHorizontalAlignment(Align::end);
    exportButton->setMinWidth(96);
    buttons->add(exportButton);
    inner->add(buttons, 0, 1);

    returnBusy = std::make_unique<BusyRow>(inner, [weak] {
        if (auto a = weak.lock()) a->cancelJobs();
    });
    bar->add(inner);
    returnBusy->root->setHorizontalAlignment(Align::end);
    returnBusy->root->setWidth(320);
    // The busy row is added to the same undivided grid as the normal contents, so the two share
    // one area at the right end of the bar. Its callback cancels the running jobs.
    bar->add(returnBusy->root);
    return bar;
}

// Does nothing until both the sheet queue and the builder exist. If the sheet builds no content,
// nothing is presented and the SyncSheet is released on return.
void MainWindow::showSyncSettings() {
    if (!sheets || !builder) return;
    auto sheet = std::make_shared<SyncSheet>(app, *builder, [this] {
        if (sheets) sheets->closeSheet();
    });
    UI::Element* content = sheet->build();
    if (!content) return;
    // The sheet's handlers live as long as its content, which a closed sheet keeps.
    QObject::connect(content->asWidget(), &QObject::destroyed, [sheet] {});
    sheets->presentSheet(content, 460, false);
}

void MainWindow::refreshExportButton() {
    const size_t selected = app->filmstrip.selection.size();
    if (autoRotateLabel) autoRotateLabel->setText(L10n::tr(app->autoRotateLabel()));  // l10n: marked
    // The tool strip is fitted again just when the button's visibility really changes, since this
    // method runs on every refresh of the bar.
    if (autoRotateButton && autoRotateButton->shown() != app->prefs.autoRotateEnabled) {
        autoRotateButton->setShown(app->prefs.autoRotateEnabled);
        fitToolStrip();
    }
    if (syncBarLabel) syncBarLabel->setText(L10n::tr(app->syncLabel()));  // l10n: marked
    if (syncBarButton) {
        syncBarButton->setShown(selected >= 2 && app->doc);
        // The count leaves out the image whose settings are pushed: with 5 selected, the tip
        // speaks of the other 4. The test for at least 2 also keeps the unsigned subtraction from
        // wrapping round when nothing is selected.
        if (selected >= 2)
            syncBarButton->setToolTipText(L10n::tr("Push this image's settings onto the other " +
                                                   std::to_string(selected - 1) + " selected—you pick which. Alt+S"));
    }
    const bool returns = app->barReturns();
    if (exportCopyButton) exportCopyButton->setShown(returns);
    if (cancelRoundTripButton) cancelRoundTripButton->setShown(returns);
    if (exportButtonLabel) {
        exportButtonLabel->setText(L10n::tr(app->exportButtonLabel()));  // l10n: marked
        if (returns)
            exportButtonLabel->setToolTipText(L10n::tr("Send the repaired image back to the app that opened it (Lightroom, "
                                                       "Photoshop, Capture One…)"));
    }
}

// Brings the whole bar, the crumb and the window title up to date from the application's state.
// Each widget is tested first, so a call before the window is fully built skips what is not there
// yet.
void MainWindow::refreshExportSummary() {
    refreshExportButton();
    if (exportSummary) exportSummary->setText(app->exportSummaryText());
    // With no image open (a new session) the crumb is empty and the title plain.
    const std::filesystem::path source(app->doc ? app->doc->path : std::string());
    // For a document at /scans/roll12/003.dng this shows "roll12", the last folder alone, and the
    // next line shows "003.dng".
    if (crumbFolder) crumbFolder->setText(source.parent_path().filename().string());
    if (fileLabel) fileLabel->setText(source.filename().string());
    if (window) window->setTitle(L10n::tr(app->windowTitle()));  // l10n: marked
}
