// The Sync Settings sheet.

#include "App/Panels/SyncSheet.h"

#include <filesystem>

#include "App/L10n/L10n.h"
#include "App/Viewer/Sync.h"
#include "App/Controls/Pal.h"

using namespace UI;

// The builder is kept by reference, so it must still exist when build() runs.
SyncSheet::SyncSheet(std::shared_ptr<App> app, Panels::Builder& builder, std::function<void()> closeSheet)
    : app_(app), builder_(builder), close_(std::move(closeSheet)) {}

namespace {

// Translates the English itself, so callers pass text that has not been translated yet.
TextBlock* text(const std::string& english, double size, Color color, bool wrap) {
    auto* t = new TextBlock(L10n::tr(english));  // l10n: marked
    t->setFontSize(size);
    t->setForeground(color);
    if (wrap) t->setTextWrapping(TextWrapping::wrap);
    return t;
}

}  // namespace

Element* SyncSheet::build() {
    auto app = app_.lock();
    if (!app || !app->doc) return nullptr;
    const auto targets = app->syncTargets();
    // The number of targets is taken once here. refresh() goes on using it, so a batch that
    // changes while the sheet is open does not change the Sync button.
    targets_ = targets.size();
    auto* stack = new StackPanel(UI::Orientation::vertical, 10);

    auto* title = text("Sync Settings", 14, Pal::text, false);
    title->setFontWeight(600);
    stack->add(title);
    // l10n: marked
    stack->add(text(Sync::subtitle(std::filesystem::path(app->doc->path).filename().string(), targets_), 10.5,
                    Pal::secondary, true));
    // A selection counts from two images up; with one image selected, scopeNote() is given 0, the
    // same as for none.
    const Filmstrip& film = app->filmstrip;
    // l10n: marked
    stack->add(text(Sync::scopeNote(film.selection.size() >= 2 ? film.selectionPaths().size() : 0, film.stripFilter,
                                    film.visibleStrip().size()),
                    10.5, Pal::secondary, true));
    auto* divider = new Border;
    divider->setHeight(1);
    divider->setBackground(Pal::hairline);
    divider->setMargin(Thickness(0, 4, 0, 4));
    stack->add(divider);

    auto* options = new StackPanel(UI::Orientation::vertical, 8);
    for (const Sync::Option& o : Sync::options()) {
        auto* item = new StackPanel(UI::Orientation::vertical, 2);
        const auto& chosen = app->prefs.syncOptions;
        // l10n: marked
        auto* check = new MacCheck(o.title, std::find(chosen.begin(), chosen.end(), o.key) != chosen.end(), 11.5, false);
        const std::string key = o.key;
        // Each tick changes the saved list and writes it at once, then refresh() checks whether
        // Sync can still be pressed. Cancel therefore closes the sheet without taking the ticks
        // back.
        check->onToggle = [this, key](bool on) {
            auto app = app_.lock();
            if (!app) return;
            Sync::toggle(app->prefs.syncOptions, key, on);
            app->prefs.save();
            refresh();
        };
        // Kept by key so that Select All and None can repaint the ticks without building the sheet
        // again.
        checks[key] = check;
        item->add(check);
        auto* blurb = text(o.blurb, 11, Pal::secondary, true);  // l10n: marked
        blurb->Element::setMargin(Thickness(28, -4, 0, 0));
        item->add(blurb);
        // Only the levels option has a second choice: send this image's numbers, or let each
        // target work out its own.
        if (key == "levels") {
            auto* row = new StackPanel(UI::Orientation::horizontal, 4);
            row->setMargin(Thickness(28, 2, 0, 0));
            for (int i = 0; i < 2; ++i) {
                auto* label = text(i == 0 ? "This image's numbers" : "Auto, per image", 11, Pal::text, false);
                auto* button = new Button;
                button->setContent(label);
                button->setPadding(Thickness(8, 2, 8, 2));
                button->setBorderThickness(0);
                button->setCornerRadius(4);
                button->onClick = [this, i] {
                    auto app = app_.lock();
                    if (!app) return;
                    app->prefs.syncLevelsAuto = i == 1;
                    app->prefs.save();
                    styleModes();
                };
                // styleModes() tells the modes apart by position alone, 0 for this image's numbers
                // and 1 for auto, so the buttons have to be added in this order.
                modes.emplace_back(button);
                row->add(button);
            }
            // Called once both buttons are in `modes`, so the saved mode is marked from the start.
            styleModes();
            item->add(row);
        }
        options->add(item);
    }
    // Only the options scroll. The title, the notes and the footer are outside the scroller, so
    // the buttons stay in reach however long the list is.
    auto* scroller = new ScrollViewer;
    scroller->setContent(options);
    scroller->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    scroller->setHorizontalScrollBarVisibility(ScrollBarVisibility::disabled);
    scroller->setMaxHeight(380);
    stack->add(scroller);

    // Replaces the whole list, saves it once and then brings the ticks into line. Both buttons
    // share it, each holding its own copy.
    const auto setAll = [this](bool on) {
        auto app = app_.lock();
        if (!app) return;
        app->prefs.syncOptions.clear();
        if (on)
            for (const auto& o : Sync::options()) app->prefs.syncOptions.push_back(o.key);
        app->prefs.save();
        for (auto& [key, check] : checks)
            if (check) {
                // The tick is set straight on the field and repainted by hand, as the preferences
                // have already been written above.
                check->isChecked = on;
                check->redraw();
            }
        refresh();
    };
    allButton = builder_.panelButton("Select All", false, std::nullopt, [setAll] { setAll(true); });
    noneButton = builder_.panelButton("None", false, std::nullopt, [setAll] { setAll(false); });
    cancelButton = builder_.panelButton("Cancel", false, std::nullopt, [this] {
        if (close_) close_();
    });
    // The sheet closes first, then the sync starts. The keys are copied into a set, so their order
    // in the preferences does not matter and a key listed twice counts once.
    syncButton = builder_.panelButton("Sync", true, std::nullopt, [this] {
        if (close_) close_();
        auto app = app_.lock();
        if (!app) return;
        const auto& chosen = app->prefs.syncOptions;
        app->syncSettings(std::set<std::string>(chosen.begin(), chosen.end()));
    });
    auto* left = new StackPanel(UI::Orientation::horizontal, 6);
    left->add(allButton);
    left->add(noneButton);
    auto* right = new StackPanel(UI::Orientation::horizontal, 8);
    right->add(cancelButton);
    right->add(syncButton);
    auto* footer = new Grid;
    // The star column in the middle takes the spare width and pushes the two pairs of buttons to
    // opposite ends.
    footer->setColumns({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});
    footer->add(left, 0, 0);
    footer->add(right, 0, 2);
    stack->add(footer);
    // This has to come after `syncButton` is made, since refresh() returns early without it.
    refresh();
    return stack;
}

void SyncSheet::refresh() {
    auto app = app_.lock();
    if (!app || !syncButton) return;
    // Whether a sync is possible depends on the chosen keys and the number of targets together;
    // the button is dimmed as well as disabled.
    const bool on = Sync::canSync(app->prefs.syncOptions, targets_);
    syncButton->asWidget()->setEnabled(on);
    syncButton->setOpacity(on ? 1 : 0.4);
}

void SyncSheet::styleModes() {
    auto app = app_.lock();
    if (!app) return;
    for (size_t i = 0; i < modes.size(); ++i) {
        if (!modes[i]) continue;
        // With auto on, button 1 gives true == true and is selected, while button 0 gives false ==
        // true and is not. With auto off the two swap.
        const bool selected = (i == 1) == app->prefs.syncLevelsAuto;
        modes[i]->setBackground(selected ? Pal::buttonFill : transparent);
        // The label sits somewhere below the button's widget, so all child widgets are searched
        // and those that are not text blocks are passed over.
        for (QWidget* w : modes[i]->asWidget()->findChildren<QWidget*>())
            if (auto* t = dynamic_cast<TextBlock*>(Element::of(w))) t->setForeground(selected ? Pal::text : Pal::secondary);
    }
}
