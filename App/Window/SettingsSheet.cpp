// The settings sheet's layer, card, header drag, tab strip and body, and the row builders.

#include "App/Window/SettingsSheet.h"

#include <algorithm>

#include "App/Canvas/PictureCanvas.h"
#include "App/L10n/L10n.h"
#include "App/Settings/Settings.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "Platform/UI/DispatcherQueue.h"

using namespace UI;

// The window is held by reference and must outlive the sheet. The app is held weakly, so the code
// here locks it before each use and does nothing when it is gone.
SettingsSheet::SettingsSheet(MainWindow& window) : w_(window), app_(window.app) {}

// A QPointer becomes null when its widget is destroyed, so this answers false before the first
// build and also after the layer has gone.
bool SettingsSheet::settingsOpen() const { return settingsLayer && settingsLayer->shown(); }

void SettingsSheet::open() {
    if (!settingsLayer) build();
    // build() makes no layer while the window has no root grid, so the pointer is tested a second
    // time.
    if (!settingsLayer) return;
    settingsLayer->setShown(true);
    // The layer is built once and kept, so anything added to the root grid since then would lie
    // over it without this.
    settingsLayer->asWidget()->raise();
    // Done on each opening, not just the first, so the pane shows preferences that changed while
    // the sheet was hidden.
    if (auto app = app_.lock()) showSettingsTab(app->prefs.settingsTab);
}

// Only the hiding depends on the layer. The inspector is arranged, and the picture shown again if
// its marks are on, at each call while the app lives, even if the sheet was not open.
void SettingsSheet::close() {
    if (settingsLayer) settingsLayer->setShown(false);
    auto app = app_.lock();
    if (!app) return;
    app->settings.arrangeInspector();
    if (app->doc && app->doc->showMarks && app->host.show) app->host.show();
}

void SettingsSheet::build() {
    if (!w_.rootGrid) return;
    auto* layer = new Grid;
    layer->setShown(false);
    // Added before the card, so it lies beneath it and takes the presses that land outside the
    // card.
    auto* backdrop = new Grid;
    backdrop->setBackground(black.withAlpha(120));
    backdrop->onPointerPressed = [this](PointerEvent& e) {
        e.handled = true;
        close();
    };
    layer->add(backdrop);

    card = new Border;
    card->setBackground(Pal::panel);
    card->setBorderBrush(Pal::hairline);
    card->setBorderThickness(Thickness(1));
    card->setCornerRadius(10);
    card->setMaxWidth(780);
    // What is added at the left and top is taken off at the right and bottom, so the card moves
    // without changing size. With offsetX 30 the side margins are 46 and -14, still 32 together.
    // Using the stored offsets here also puts a rebuilt card back where it was dragged.
    card->setMargin(Thickness(16 + offsetX, 40 + offsetY, 16 - offsetX, 40 - offsetY));
    card->setHorizontalAlignment(Align::stretch);
    // Down to its bottom margin: the body scrolls within it.
    card->setVerticalAlignment(Align::stretch);
    layer->add(card);

    auto* inside = new Grid;
    // The header and the tabs take their natural height and the body gets the rest. That bound is
    // what makes a long pane scroll instead of stretching the card.
    inside->setRows({GridLength::Auto(), GridLength::Auto(), GridLength::Star()});
    card->setChild(inside);

    // Row 0: the header, which also drags the card.
    header = new Grid;
    header->setPadding(Thickness(18, 10, 8, 4));
    header->setBackground(transparent);
    auto* caption = new TextBlock(L10n::tr("Settings"));
    caption->setFontSize(13);
    caption->setFontWeight(600);
    caption->setForeground(Pal::text);
    caption->setVerticalAlignment(Align::center);
    caption->setTextTrimming(TextTrimming::characterEllipsis);
    header->add(caption);
    closeButton = new Button;
    closeButton->setContent(new FontIcon(Glyph::of(0xE711), 11, Pal::secondary, Glyph::font()));
    closeButton->setBackground(transparent);
    closeButton->setBorderThickness(0);
    closeButton->setPadding(Thickness(6, 4, 6, 4));
    closeButton->setHorizontalAlignment(Align::end);
    closeButton->setToolTipText(L10n::tr("Close (Esc)"));
    closeButton->onClick = [this] { close(); };
    header->add(closeButton);
    inside->add(header, 0, 0);

    // Row 1: the tabs.
    auto* strip = new StackPanel(UI::Orientation::horizontal, 2);
    strip->setHorizontalAlignment(Align::center);
    strip->setPadding(Thickness(8, 2, 8, 8));
    // A second build, after the first layer was destroyed, must not keep entries for the old
    // buttons.
    settingsTabButtons.clear();
    for (const Settings::Tab& tab : Settings::tabs()) {
        auto* content = new StackPanel(UI::Orientation::vertical, 2);
        auto* glyph = new FontIcon(Glyph::of(tab.glyph), 16, Pal::secondary, Glyph::font());
        glyph->setHorizontalAlignment(Align::center);
        content->add(glyph);
        auto* name = new TextBlock(L10n::tr(tab.name));  // l10n: marked
        name->setFontSize(10.5);
        name->setForeground(Pal::text);
        name->setVerticalAlignment(Align::center);
        name->setHorizontalAlignment(Align::center);
        content->add(name);
        auto* button = new Button;
        button->setContent(content);
        // At least the common width; a longer name (other languages) widens its tab instead of being cut.
        button->setMinWidth(62);
        button->setPadding(Thickness(2, 6, 2, 5));
        button->setBorderThickness(0);
        button->setCornerRadius(6);
        button->setHorizontalContentAlignment(Align::center);
        button->setAutomationName(L10n::tr(tab.name));  // l10n: marked
        // The handler outlives this loop, so it keeps its own copy of the id rather than a
        // reference to the tab.
        const std::string id = tab.id;
        button->onClick = [this, id] {
            auto app = app_.lock();
            if (!app) return;
            // Only a click changes the remembered tab. Clicking the tab already shown also comes
            // through here and builds its pane again.
            app->prefs.settingsTab = id;
            app->prefs.save();
            showSettingsTab(id);
        };
        strip->add(button);
        settingsTabButtons[id] = button;
    }
    inside->add(strip, 1, 0);

    // Row 2: the body.
    settingsBody = new ScrollViewer;
    settingsBody->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    // The top border takes the hairline's colour as #rrggbb, without its alpha. The scroll bar
    // rules are joined to the same string because a widget has one style sheet, and setting
    // another would replace this one.
    settingsBody->setStyleSheet(QString("QScrollArea { background: transparent; border: none; border-top: 1px solid %1; }")
                                    .arg(toQColor(Pal::hairline).name()) +
                                MainWindow::scrollBarStyle());
    inside->add(settingsBody, 2, 0);

    header->onPointerPressed = [this, layer](PointerEvent& e) {
        if (!card) return;
        // Measured in the layer, which stays still. The header moves with the card, so in its own
        // coordinates each step would shift the origin and the card would lag or jitter.
        const QPoint at = header->asWidget()->mapTo(layer->asWidget(), e.position.toPoint());
        // Keeps the pointer's place and the offsets at the press. The closing false clears `idle`,
        // which is what starts the drag.
        drag = Drag{double(at.x()), double(at.y()), offsetX, offsetY, false};
        e.handled = true;
    };
    header->onPointerMoved = [this, layer](PointerEvent& e) {
        // Moves without a press are left unhandled.
        if (drag.idle) return;
        const QPoint at = header->asWidget()->mapTo(layer->asWidget(), e.position.toPoint());
        dragTo(at.x(), at.y(), layer->actualWidth(), layer->actualHeight());
        e.handled = true;
    };
    header->onPointerReleased = [this](PointerEvent& e) {
        // A fresh Drag is idle, which ends the drag. The offsets are kept apart from it, so the
        // card stays and the next drag starts from there.
        drag = Drag{};
        e.handled = true;
    };

    w_.rootGrid->add(layer, 0, 0, 3, 1);
    // Assigned last, so a build that stopped early leaves it null and the next open() tries again.
    settingsLayer = layer;
}

// Each step is reckoned from the start of the drag, not from the step before, so a pointer that
// overshoots a limit and comes back finds the card at the same spot under it. In a layer of 1000 x
// 700, a press at (500, 60) from zero offsets moved to (520, 40) gives offsets 20 and -20; moved
// on to y = 0 it would give -60, which is held at -40.
void SettingsSheet::dragTo(double x, double y, double width, double height) {
    if (drag.idle || !card) return;
    offsetX = std::clamp(drag.fromX + (x - drag.startX), -width / 2, width / 2);
    // At -40 the top margin is 0, so the header cannot leave at the top. At height - 90 the card's
    // top is at height - 50, so 50 units of it stay in view. The max covers a layer lower than 50,
    // where the upper limit would fall below the lower one and std::clamp would be undefined.
    offsetY = std::clamp(drag.fromY + (y - drag.startY), -40.0, std::max(-40.0, height - 90));
    card->setMargin(Thickness(16 + offsetX, 40 + offsetY, 16 - offsetX, 40 - offsetY));
}

void SettingsSheet::showSettingsTab(const std::string& id) {
    if (!settingsBody) return;
    // The buttons are matched against the id asked for, but the pane is chosen by what
    // Settings::paneFor makes of it. An id without a button therefore leaves the whole strip clear
    // while a pane still appears.
    for (auto& [tab, button] : settingsTabButtons)
        if (button) button->setBackground(tab == id ? Pal::buttonFill : transparent);
    shownPane = Settings::paneFor(id);
    StackPanel* pane = nullptr;
    if (shownPane == "detect") pane = detectPane();
    else if (shownPane == "editing") pane = editingPane();
    else if (shownPane == "export") pane = exportPane();
    else if (shownPane == "updates") pane = updatesPane();
    else if (shownPane == "storage") pane = storagePane();
    else if (shownPane == "panels") pane = panelsPane();
    else if (shownPane == "contribute") pane = contributePane();
    else if (shownPane == "privacy") pane = privacyPane();
    else if (shownPane == "stats") pane = statsPane();
    else pane = generalPane();
    // Set after the builder has run, so these replace whatever the pane chose, such as the spacing
    // of 0 that page() starts with.
    pane->setPadding(Thickness(22, 16, 22, 22));
    pane->setSpacing(9);
    settingsBody->setContent(pane);
    // Back to the top, since the viewer is shared and could still be scrolled from the pane
    // before.
    settingsBody->changeView(0, 0);
}

// ---- row builders ----

MacCheck* SettingsSheet::prefToggle(const std::string& titleText, bool on, bool enabled,
                                    std::function<void(Prefs&, bool)> set) {
    auto* check = new MacCheck(titleText, on, 11.5, false);  // l10n: marked
    // The handler holds the app weakly and not the sheet, so a toggle after the app has gone does
    // nothing.
    std::weak_ptr<App> weak = app_;
    check->onToggle = [weak, set = std::move(set)](bool v) {
        auto app = weak.lock();
        if (!app) return;
        set(app->prefs, v);
        // After `set`, so that whatever it changed in the preferences is saved too.
        app->prefs.save();
    };
    check->enabled = enabled;
    check->setOpacity(enabled ? 1 : 0.45);
    return check;
}

MacCheck* SettingsSheet::radio(const std::string& titleText, bool on, std::function<void()> chosen) {
    auto* check = new MacCheck(titleText, on, 11.5, true);  // l10n: marked
    // The new state is dropped and nothing is saved, so `chosen` has to store and save the choice
    // itself. This builder does not tie the radio to the others of its group.
    check->onToggle = [chosen = std::move(chosen)](bool) { chosen(); };
    return check;
}

StackPanel* SettingsSheet::row(const std::vector<Element*>& items, double spacing) {
    auto* stack = new StackPanel(UI::Orientation::horizontal, spacing);
    for (Element* item : items) stack->add(item);
    return stack;
}

StackPanel* SettingsSheet::page(const std::vector<Element*>& items) {
    auto* stack = new StackPanel(UI::Orientation::vertical, 0);
    for (Element* item : items) stack->add(item);
    return stack;
}

namespace {

// Shows the text as given; the callers translate it first. Pass false for `trimmed` when the text
// is to wrap, as shownHint does.
TextBlock* line(const std::string& shown, double size, Color color, bool trimmed) {
    auto* t = new TextBlock(shown);
    t->setFontSize(size);
    t->setForeground(color);
    t->setVerticalAlignment(Align::center);
    if (trimmed) t->setTextTrimming(TextTrimming::characterEllipsis);
    return t;
}

}  // namespace

TextBlock* SettingsSheet::heading(const std::string& english) {
    auto* t = line(L10n::tr(english), 10.5, Pal::secondary, true);  // l10n: marked
    t->setCharacterSpacing(80);
    return t;
}

// l10n: marked
TextBlock* SettingsSheet::label(const std::string& english) { return line(L10n::tr(english), 12, Pal::text, true); }

TextBlock* SettingsSheet::title(const std::string& english) {
    auto* t = line(L10n::tr(english), 13, Pal::text, true);  // l10n: marked
    t->setFontWeight(600);
    return t;
}

TextBlock* SettingsSheet::hint(const std::string& english) {
    return shownHint(english.empty() ? std::string() : L10n::tr(english));  // l10n: marked
}

TextBlock* SettingsSheet::shownHint(const std::string& shown) {
    auto* t = line(shown, 11, Pal::secondary, false);  // l10n: marked (already in the interface language)
    t->setTextWrapping(TextWrapping::wrap);
    // The qualified name picks Element's own setMargin. The negative top margin draws the hint
    // towards the row it explains: with the pane's spacing of 9, a gap of 5 remains.
    t->Element::setMargin(Thickness(0, -4, 0, 2));
    return t;
}

Border* SettingsSheet::divider() {
    auto* b = new Border;
    b->setHeight(1);
    b->setBackground(Pal::hairline);
    b->setMargin(Thickness(0, 4, 0, 4));
    return b;
}

Grid* SettingsSheet::endLabels(const std::string& left, const std::string& right) {
    auto* g = new Grid;
    // Both labels share one cell, and only the right one's end alignment keeps them apart.
    g->add(line(L10n::tr(left), 10, Pal::secondary, true));  // l10n: marked
    auto* r = line(L10n::tr(right), 10, Pal::secondary, true);  // l10n: marked
    r->setHorizontalAlignment(Align::end);
    g->add(r);
    return g;
}

// The left element gets the width that the right one leaves. Either may be null, and its column
// then stays empty.
Grid* SettingsSheet::cell(Element* left, Element* right) {
    auto* g = new Grid;
    g->setColumns({GridLength::Star(), GridLength::Auto()});
    g->setColumnSpacing(8);
    if (left) g->add(left, 0, 0);
    if (right) {
        right->setHorizontalAlignment(Align::end);
        right->setVerticalAlignment(Align::center);
        g->add(right, 0, 1);
    }
    return g;
}

StackPanel* SettingsSheet::segmentRow(const std::vector<std::string>& captions, double spacing,
                                      std::function<size_t(const Prefs&)> chosen, std::function<bool(App&, size_t)> pick) {
    auto* stack = new StackPanel(UI::Orientation::horizontal, spacing);
    // Shared because `style` is made before the buttons exist and is then copied into every click
    // handler. The QPointer entries let a restyle pass over a button already destroyed.
    auto buttons = std::make_shared<std::vector<QPointer<Button>>>();
    std::weak_ptr<App> weak = app_;
    const auto style = [weak, buttons, chosen] {
        auto app = weak.lock();
        if (!app) return;
        // Asked of the preferences at each restyle, not taken from the click, so the filled
        // segment is the one actually stored. An index past the last button fills none.
        const size_t marked = chosen(app->prefs);
        for (size_t i = 0; i < buttons->size(); ++i) {
            Button* b = (*buttons)[i];
            if (!b) continue;
            b->setBackground(i == marked ? Pal::buttonFill : transparent);
            if (auto* text = dynamic_cast<TextBlock*>(b->content())) text->setForeground(i == marked ? Pal::text : Pal::secondary);
        }
    };
    for (size_t i = 0; i < captions.size(); ++i) {
        auto* text = line(L10n::tr(captions[i]), 11.5, Pal::text, true);  // l10n: marked
        auto* b = new Button;
        b->setContent(text);
        b->setPadding(Thickness(9, 3, 9, 3));
        b->setBorderThickness(0);
        b->setCornerRadius(4);
        b->setAutomationName(text->text());
        // Nothing is saved here, so `pick` must store and save. When it answers false the row
        // keeps its marking.
        b->onClick = [weak, style, pick, i] {
            auto app = weak.lock();
            if (app && pick(*app, i)) style();
        };
        buttons->emplace_back(b);
        stack->add(b);
    }
    // Only now are all the buttons in the list, so this gives the first marking.
    style();
    return stack;
}

// Puts the work on a later, low-priority turn, so the control's handler returns first. The task
// holds only the weak app and may run after the sheet is gone; without a queue on this thread
// nothing is done.
void SettingsSheet::refreshFineCheckSoon() {
    DispatcherQueue* queue = DispatcherQueue::forCurrentThread();
    if (!queue) return;
    std::weak_ptr<App> weak = app_;
    queue->tryEnqueue([weak] {
        if (auto app = weak.lock()) app->refreshFineCheck();
    }, DispatcherQueuePriority::low);
}

// The delayed form of what close() does directly, for a change made while the sheet is still open.
// Each call posts its own task.
void SettingsSheet::arrangeInspectorSoon() {
    DispatcherQueue* queue = DispatcherQueue::forCurrentThread();
    if (!queue) return;
    std::weak_ptr<App> weak = app_;
    queue->tryEnqueue([weak] {
        if (auto app = weak.lock()) app->settings.arrangeInspector();
    }, DispatcherQueuePriority::low);
}
