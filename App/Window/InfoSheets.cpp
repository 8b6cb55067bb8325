// The terms of use sheet (the gate at launch, or read-only from the menus and settings), the
// About sheet and the Acknowledgements pop-up.

#include "App/L10n/L10n.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "Platform/Log/DebugLog.h"

using namespace UI;

// Each surface here is built from the inside out: text blocks go into stacks, stacks into a grid
// or scroll viewer, and the finished tree is handed over for display last. The terms and About
// sheets go to the window's sheet queue and do nothing when there is none, while the
// acknowledgments use a flyout anchored to the help button. Nearly all text passes through
// sheetText, which shows the string exactly as given, so callers translate before they call it. On
// both sheets one function object serves as the main button's action and the sheet's default
// action, which keeps the two from drifting apart.
TextBlock* MainWindow::sheetText(const std::string& shown, double size, Color color, int weight, bool wrap) {
    auto* t = new TextBlock(shown);
    t->setFontSize(size);
    t->setForeground(color);
    t->setFontWeight(weight);
    if (wrap) t->setTextWrapping(TextWrapping::wrap);
    else t->setTextTrimming(TextTrimming::characterEllipsis);
    return t;
}

namespace {

// Appends one text block per parsed block, in document order, after whatever the panel already
// holds, so two documents can share one panel. The text is not passed through L10n::tr. The switch
// has no default: a new block kind needs its own case or it adds nothing.
void addBlocks(StackPanel* into, const std::string& document) {
    for (const App::LegalBlock& b : App::markdownBlocks(document)) {
        switch (b.kind) {
            case App::LegalBlock::Kind::title: into->add(MainWindow::sheetText(b.text, 17, Pal::text, 600)); break;
            case App::LegalBlock::Kind::heading: {
                TextBlock* t = MainWindow::sheetText(b.text, 13, Pal::text, 600);
                // The Element:: qualifier selects the margin that takes four sides.
                t->Element::setMargin(Thickness(0, 6, 0, 0));
                into->add(t);
                break;
            }
            case App::LegalBlock::Kind::bullet: {
                TextBlock* t = MainWindow::sheetText(b.text, 10.5, Pal::text);
                t->Element::setMargin(Thickness(10, 0, 0, 0));
                into->add(t);
                break;
            }
            case App::LegalBlock::Kind::paragraph: into->add(MainWindow::sheetText(b.text, 10.5, Pal::text)); break;
        }
    }
}

}  // namespace

// Serves both the blocking gate and the read-only view. It does not compare the accepted version
// with the running one, so the caller must already have decided that the gate is due. As a gate,
// an empty accepted version gives "Before you start", and a non-empty one gives "The terms have
// changed".
void MainWindow::showTermsGate(bool readOnly) {
    if (!sheets) return;
    const std::string accepted = app->prefs.acceptedTermsVersion;
    if (!readOnly) {
        dlog("terms: gate shown—accepted " + (accepted.empty() ? std::string("nothing") : accepted) + " but running " +
             App::acceptanceKey());
    }
    // The gate's buttons hold the app weakly, so an open sheet does not keep it alive, and a click
    // after it has gone does nothing.
    std::weak_ptr<App> weak = app;
    auto* card = new Grid;
    card->setRowSpacing(8);
    // Only the middle row stretches, so long documents scroll there while the title and the
    // buttons stay in view.
    card->setRows({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});

    auto* header = new StackPanel(UI::Orientation::vertical, 8);
    const std::string title = L10n::tr(
        readOnly ? "Terms of Use and Privacy Notice" : accepted.empty() ? "Before you start" : "The terms have changed");
    TextBlock* titleText = MainWindow::sheetText(title, 15, Pal::text, 600, false);
    titleText->setVerticalAlignment(Align::center);
    header->add(titleText);
    if (!readOnly) {
        header->add(MainWindow::sheetText(L10n::tr(accepted.empty()
                                       ? "Quenby's terms of use and privacy notice, in plain words. Accept to start using the app."
                                       : "Quenby's terms of use were updated. Please read them and accept to keep using the app."),
                          10.5, Pal::secondary));
    }
    card->add(header, 0, 0);

    auto* body = new StackPanel(UI::Orientation::vertical, 8);
    body->setPadding(Thickness(0, 4, 14, 4));
    addBlocks(body, App::termsText());
    auto* divider = new Border;
    divider->setHeight(1);
    divider->setBackground(Pal::hairline);
    divider->setMargin(Thickness(0, 4, 0, 4));
    body->add(divider);
    // The privacy notice follows the terms in the same scrolling body, with the divider between
    // them.
    addBlocks(body, App::privacyText());
    auto* scroll = new ScrollViewer;
    scroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    scroll->setContent(body);
    scroll->setStyleSheet("QScrollArea { background: transparent; border: none; }");
    card->add(scroll, 1, 0);

    auto* footer = new Grid;
    footer->setMargin(Thickness(0, 6, 0, 0));
    footer->setColumns({GridLength::Star(), GridLength::Auto()});
    // The version numbers are read from the same two texts shown above, so the footer cannot
    // disagree with the body.
    TextBlock* versions = MainWindow::sheetText(L10n::tr("Terms version " + App::legalVersion(App::termsText()) + " · Privacy notice version " +
                                         App::legalVersion(App::privacyText())),
                                11, Pal::secondary);
    versions->Element::setMargin(Thickness(0, -4, 0, 2));
    versions->setVerticalAlignment(Align::center);
    footer->add(versions, 0, 0);
    auto* buttons = new StackPanel(UI::Orientation::horizontal, 8);
    buttons->setHorizontalAlignment(Align::start);
    // Filled by one of the two branches below, then used twice: by the button and, once the sheet
    // has an id, as the sheet's default.
    std::function<void()> primary;
    if (readOnly) {
        // The queue is tested again here because this runs at the click, long after the check at
        // the top.
        primary = [this] {
            if (sheets) sheets->closeSheet();
        };
        buttons->add(builder->panelButton("Close", true, std::nullopt, primary));
    } else {
        primary = [weak] {
            if (auto a = weak.lock()) a->acceptTerms();
        };
        buttons->add(builder->panelButton("I Agree", true, std::nullopt, primary));
        // Quit leaves without calling acceptTerms.
        buttons->add(builder->panelButton("Quit", false, std::nullopt, [weak] {
            dlog("terms: Quit at the gate");
            if (auto a = weak.lock()) a->quitNow();
        }));
    }
    footer->add(buttons, 0, 1);
    card->add(footer, 2, 0);

    // Only the gate stores its id in termsSheet and raises termsGateUp. Reading the terms from a
    // menu must leave both alone, or the app would think it is still waiting for acceptance.
    if (readOnly) {
        const SheetQueue::Id id = sheets->presentSheet(card, 680, true);
        sheets->setSheetDefault(id, primary);
    } else {
        termsSheet = sheets->presentGate(card, 680, true);
        sheets->setSheetDefault(*termsSheet, primary);
        app->termsGateUp = true;
    }
}

void MainWindow::showAbout() {
    if (!sheets) return;
    auto* stack = new StackPanel(UI::Orientation::vertical, 6);
    stack->add(MainWindow::sheetText(L10n::tr("Quenby"), 18, Pal::text, 600, false));
    stack->add(MainWindow::sheetText(L10n::tr("Version " + std::string(App::version) + " for Linux"), 12, Pal::text));
    // Captures by reference, which is fine only because it is called before this function returns;
    // it must not be stored.
    const auto captionLine = [&](const std::string& text) {
        TextBlock* t = MainWindow::sheetText(L10n::tr(text), 11, Pal::secondary);  // l10n: marked
        t->Element::setMargin(Thickness(0, -4, 0, 2));
        stack->add(t);
    };
    captionLine("Built " + App::buildStamp());
    captionLine("Install ID " + Contribution::installID());
    captionLine("© 2026 Quenby Labs. All rights reserved. Quenby includes open-source software; see Help ▸ "
                "Acknowledgments.");
    std::function<void()> ok = [this] {
        if (sheets) sheets->closeSheet();
    };
    Button* button = builder->panelButton("OK", true, std::nullopt, ok);
    button->setHorizontalAlignment(Align::end);
    button->setMargin(Thickness(0, 8, 0, 0));
    stack->add(button);
    // The default action needs the id that presenting returns, so it can be set only after the
    // sheet is queued.
    const SheetQueue::Id id = sheets->presentSheet(stack, 340, false);
    sheets->setSheetDefault(id, ok);
}

// Needs no sheet queue, so unlike the two sheets it has no check for one. The list is built anew
// on each call, while the flyout is made once and kept.
void MainWindow::showAcknowledgments() {
    auto* stack = new StackPanel(UI::Orientation::vertical, 8);
    stack->setWidth(460);
    stack->add(MainWindow::sheetText(L10n::tr("Acknowledgments"), 14, Pal::text, 600, false));
    stack->add(MainWindow::sheetText(L10n::tr("Quenby is built on open-source work by other people. These pieces ship inside the app."),
                     10.5, Pal::secondary));
    for (const App::Acknowledgement& a : App::acknowledgements()) {
        auto* entry = new StackPanel(UI::Orientation::vertical, 1);
        // Names, holders and licences stand as they are.
        entry->add(MainWindow::sheetText(a.name, 12, Pal::text, 600, false));
        entry->add(MainWindow::sheetText(a.holders, 10.5, Pal::secondary));
        entry->add(MainWindow::sheetText(L10n::tr(a.note), 10.5, Pal::secondary));  // l10n: marked
        entry->add(MainWindow::sheetText(a.licence, 10.5, Pal::secondary, 400, false));
        stack->add(entry);
    }
    stack->add(MainWindow::sheetText(L10n::tr("The dust detector and its second look were trained for Quenby with PyTorch (BSD-3-Clause), "
                              "using NumPy, SciPy, Pillow and ONNX. These run only on the developer's machine and are not "
                              "part of the app."),
                     10.5, Pal::secondary));
    auto* scroll = new ScrollViewer;
    scroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    scroll->setContent(stack);
    // The height is fixed at 640 however long the list is. The 480 width leaves 20 beside the 460
    // wide stack, room for the scroll bar.
    scroll->setMaxHeight(640);
    scroll->setHeight(640);
    scroll->setWidth(480);
    scroll->setStyleSheet("QScrollArea { background: transparent; border: none; }");
    if (!acknowledgmentsFlyout) {
        acknowledgmentsFlyout = new Flyout;
        // In Qt, setParent without flags resets a widget's window flags, which would turn the
        // pop-up into a child embedded in the window. Passing its own flags back keeps it a
        // separate window.
        acknowledgmentsFlyout->setParent(window.get(), acknowledgmentsFlyout->windowFlags());
        acknowledgmentsFlyout->setStyleSheet(scrollBarStyle());
    }
    acknowledgmentsFlyout->setContent(scroll);
    // The help button is the anchor; without it nothing opens.
    if (helpButton) acknowledgmentsFlyout->showAt(helpButton);
}
