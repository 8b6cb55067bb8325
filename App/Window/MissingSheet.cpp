// The sheet that lists the session's missing files and offers to copy, re-point or forget them.
// The list is taken once when the sheet is built, so the actions work on what the user read.

#include <algorithm>

#include <QFont>

#include "App/L10n/L10n.h"
#include "App/Controls/Controls.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"

using namespace UI;

// Shows nothing when no file is missing, so it can be called without asking first. It also calls
// itself from Locate to show what is still missing afterwards.
void MainWindow::showMissingFiles() {
    if (!sheets || !app) return;
    std::vector<std::string> listed = app->filmstrip.missingPaths();
    if (listed.empty()) return;
    // Sorted before anything uses it, so the text on the sheet and the copies held by the buttons
    // have the same order.
    std::sort(listed.begin(), listed.end());
    const size_t count = listed.size();

    auto* stack = new StackPanel(UI::Orientation::vertical, 10);
    stack->add(sheetText(count == 1 ? L10n::tr("1 file could not be found")
                                    : L10n::tr(std::to_string(count) + " files could not be found"),
                         14, Pal::text, 600, true));
    stack->add(sheetText(L10n::tr("They stay in the filmstrip, marked, and nothing was deleted—the session still holds them, "
                                  "with their brush edits. Locate… re-points them at the folder they moved to; Forget drops "
                                  "them from the session, and their brush edits stay saved with the images."),
                         10.5, Pal::secondary, 400, true));

    auto* list = new TextArea;
    list->setFontSize(11);
    QFont mono = list->font();
    mono.setFamily("Consolas");
    // The hint lets Qt pick another fixed-width font where the named family is not installed.
    mono.setStyleHint(QFont::Monospace);
    list->setFont(mono);
    list->setReadOnly(true);
    // Long paths stay on one line and are reached with the horizontal scroll bar; wrapped, they
    // would be hard to tell apart.
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setForeground(Pal::text);
    list->setBackground(Pal::well);
    list->setBorderBrush(Pal::hairline);
    list->setText(Filmstrip::missingListText(listed));
    // A fixed height: a long list scrolls inside the box and the buttons below stay where they
    // are.
    list->setHeight(180);
    list->setAutomationName("Missing files");
    stack->add(list);

    std::weak_ptr<App> weak = app;
    // Shared by the Done button and the sheet's default action, so both close it the same way.
    std::function<void()> done = [this] {
        if (sheets) sheets->closeSheet();
    };
    auto* actions = new StackPanel(UI::Orientation::horizontal, 8);
    actions->setHorizontalAlignment(Align::start);
    // Each handler holds its own copy of the list, since the local one is gone when a button is
    // pressed. Copying leaves the sheet open.
    actions->add(builder->panelButton("Copy Paths", false, std::nullopt, [weak, listed] {
        if (auto a = weak.lock()) a->filmstrip.copyMissingPaths(listed);
    }));
    // When locateMissing returns false, the sheet stays as it was. Otherwise it closes, because
    // its list is out of date, and a new one is built if anything is still missing: with five
    // files listed and three found, it comes back with two.
    actions->add(builder->panelButton("Locate…", false, std::nullopt, [this, weak, listed] {
        auto a = weak.lock();
        if (!a || !a->filmstrip.locateMissing(listed)) return;
        if (sheets) sheets->closeSheet();
        if (!a->filmstrip.missingPaths().empty()) showMissingFiles();
    }));
    // Passes on the list as it was shown. A file that went missing after the sheet was built is
    // not in it and so is not dropped unread.
    Button* forget = builder->panelButton("Forget", false, std::nullopt, [weak, listed] {
        if (auto a = weak.lock()) a->filmstrip.forgetMissing(listed);
    });
    forget->setToolTipText(L10n::tr("Drop these from the session. Their brush edits stay saved with the images and come back if "
                                    "you open them again. The files themselves are not touched."));
    actions->add(forget);

    // The box says the opposite of the preference: it is ticked when warnMissingFiles is false,
    // and the handler below inverts it again before saving.
    auto* stop = new MacCheck("Stop showing this", !app->prefs.warnMissingFiles, 11.5, false);
    stop->setVerticalAlignment(Align::center);
    stop->setToolTipText(L10n::tr("Applies to every session, not just this one. The status line still reports the count and the "
                                  "filmstrip still marks missing images. Turn it back on in Settings ▸ General."));
    stop->onToggle = [weak](bool checked) {
        if (auto a = weak.lock()) {
            a->prefs.warnMissingFiles = !checked;
            a->savePrefs();
        }
    };
    auto* right = new StackPanel(UI::Orientation::horizontal, 12);
    right->add(stop);
    right->add(builder->panelButton("Done", true, std::nullopt, done));

    auto* bottom = new Grid;
    // Nothing goes into the middle column. It takes up the spare width and so keeps the actions at
    // the left edge and the other group at the right.
    bottom->setColumns({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});
    bottom->setMargin(Thickness(0, 4, 0, 0));
    bottom->add(actions, 0, 0);
    bottom->add(right, 0, 2);
    stack->add(bottom);

    // The id ties the default action to this sheet, so it can be set only after the sheet has been
    // presented.
    const SheetQueue::Id id = sheets->presentSheet(stack, 620, false);
    sheets->setSheetDefault(id, done);
}
