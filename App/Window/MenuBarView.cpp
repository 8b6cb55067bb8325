// The menu bar built from `App::menuTable`, its refresh (rules, dynamic titles, check marks and
// the inspector captions that follow the same state), and the picture's context menu.

#include "App/Canvas/PictureCanvas.h"
#include "App/L10n/L10n.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "NativeShim/System.h"
#include "Platform/Log/DebugLog.h"

using namespace UI;

namespace {

// The last text block of a button whose content is a stack panel.
TextBlock* captionOf(Button* button) {
    // Callers may pass a button that was never built. A null button, or one whose content is not a
    // stack panel, gives null, and setCaption then does nothing.
    if (!button) return nullptr;
    auto* stack = dynamic_cast<StackPanel*>(button->content());
    if (!stack) return nullptr;
    TextBlock* last = nullptr;
    // The scan runs to the end on purpose: with an icon glyph in one text block and the caption in
    // the next, the second one is returned.
    for (Element* child : stack->children())
        if (auto* text = dynamic_cast<TextBlock*>(child)) last = text;
    return last;
}

// Writes only on a difference, because refreshMenus calls this for its buttons on each pass and
// most passes change no caption.
void setCaption(Button* button, const std::string& caption) {
    if (TextBlock* text = captionOf(button); text && text->text() != caption) text->setText(caption);
}

}  // namespace

// Walks the menu table once and creates the controls. Entries with a rule or a dynamic title go
// into menuStates and toggles go into toggles; the refresh works from those lists and does not
// walk the table again. Both lists and the click handlers keep the address of the table's entries,
// so the table must stay in place, unchanged in size, as long as the menus exist.
MenuBar* MainWindow::buildMenus() {
    auto* bar = new MenuBar;
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, toQColor(Pal::panelDeep));
    palette.setColor(QPalette::Button, toQColor(Pal::panelDeep));
    palette.setColor(QPalette::WindowText, toQColor(Pal::text));
    palette.setColor(QPalette::ButtonText, toQColor(Pal::text));
    palette.setColor(QPalette::Text, toQColor(Pal::text));
    palette.setColor(QPalette::Base, toQColor(Pal::panel));
    palette.setColor(QPalette::Highlight, toQColor(Pal::accent.withAlpha(0x59)));
    palette.setColor(QPalette::HighlightedText, toQColor(Pal::text));
    // The calls above without a group set the color for all groups, the disabled one included, so
    // these three must come after them or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, toQColor(Pal::mark));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, toQColor(Pal::mark));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, toQColor(Pal::mark));
    bar->setPalette(palette);
    bar->setAutoFillBackground(true);
    bar->setStyleSheet(menuStyle());

    std::weak_ptr<App> weak = app;
    // A std::function because the lambda calls itself for submenus. It captures by reference,
    // which holds only because it runs before buildMenus returns; the click handlers it creates
    // outlive the call and therefore capture by value.
    std::function<void(MenuItems*, const std::vector<App::MenuEntry>&)> fill = [&](MenuItems* into,
                                                                                 const std::vector<App::MenuEntry>& items) {
        for (const App::MenuEntry& entry : items) {
            const App::MenuEntry* e = &entry;
            switch (entry.kind) {
                case App::MenuEntry::Kind::separator: {
                    auto* line = new MenuFlyoutSeparator;
                    into->add(line);
                    menuControls.emplace_back(line);
                    break;
                }
                case App::MenuEntry::Kind::submenu: {
                    auto* submenu = new MenuFlyoutSubItem(L10n::tr(entry.title));  // l10n: marked
                    // The recursion registers the children before the submenu itself enters
                    // menuControls.
                    fill(submenu, entry.items);
                    into->addSubmenu(submenu);
                    menuControls.emplace_back(submenu);
                    // These two submenus are remembered by group, not by title, so a translated or
                    // renamed title does not lose them.
                    if (entry.group == "recent") recentMenu = submenu;
                    if (entry.group == "saved") savedMenu = submenu;
                    break;
                }
                case App::MenuEntry::Kind::item:
                case App::MenuEntry::Kind::toggle: {
                    // A toggle entry must have a checked rule: it is called just below, untested,
                    // to set the first mark.
                    const bool isToggle = entry.kind == App::MenuEntry::Kind::toggle;
                    // l10n: marked
                    MenuFlyoutItem* item = isToggle ? new ToggleMenuFlyoutItem(L10n::tr(entry.title), entry.checked(*app))
                                                    : new MenuFlyoutItem(L10n::tr(entry.title));  // l10n: marked
                    if (!entry.shortcut.empty()) item->setAcceleratorText(entry.shortcut);
                    // The handler looks at the item through a QPointer, which reads null once the
                    // action has been destroyed; runMenuItem then gets false.
                    QPointer<QAction> self(item);
                    item->onClick = [this, weak, e, self, isToggle] {
                        auto a = weak.lock();
                        if (!a) return;
                        a->runMenuItem(*e, isToggle && self && self->isChecked());
                        // A toggle's mark shows the state it set (or kept), and so do the others
                        // of its choice list; the other menus keep theirs until they are used.
                        if (isToggle) syncToggles(e->group, e);
                        // Plain items reach this too: a command that carries a group makes the
                        // toggles of that group read their state again. For a toggle, the call
                        // before covers its own entry and this one the rest of its group.
                        if (!e->group.empty()) syncToggles(e->group, nullptr);
                    };
                    into->add(item);
                    menuControls.emplace_back(item);
                    // A toggle that also has a rule or a dynamic title ends up in both lists: its
                    // enabled state and title are kept through menuStates, its mark through
                    // toggles.
                    if (entry.when || entry.dynamicTitle) menuStates.push_back({item, e});
                    if (isToggle) toggles.push_back({item, e});
                    break;
                }
                // Top-level menus are created by the loop below; one nested inside another menu
                // adds nothing.
                case App::MenuEntry::Kind::menu: break;
            }
        }
    };
    for (const App::MenuEntry& top : App::menuTable()) {
        auto* menu = new MenuBarItem(L10n::tr(top.title));  // l10n: marked
        fill(menu, top.items);
        bar->add(menu);
        menuControls.emplace_back(menu);
    }
    menuControls.emplace_back(bar);
    return bar;
}

// Finds an action by its title in the table, before translation. The first pass compares table
// titles, so an entry with a dynamic title is found whatever it shows at the moment. The second
// covers items that are in neither list and has to compare the translated text. The first match
// wins, and null means no match.
QAction* MainWindow::menuItem(const std::string& title) const {
    for (const auto& list : {&menuStates, &toggles}) {
        for (const MenuState& state : *list)
            if (state.item && state.entry->title == title) return state.item;
    }
    // An action's text can carry its shortcut after a tab, so only the part before it counts:
    // "Open\tCtrl+O" is compared as "Open".
    for (const auto& control : menuControls) {
        auto* action = qobject_cast<QAction*>(control.data());
        auto* item = dynamic_cast<MenuFlyoutItem*>(action);
        // l10n: marked
        if (item && action->text().split('\t').front().toStdString() == L10n::tr(title)) return action;
    }
    return nullptr;
}

// The two arguments select one of three sets. With an entry in only, just that toggle is synced
// and the group is ignored. With a group and no entry, it is the toggles of that group. With an
// empty group and no entry, it is the toggles that belong to no group, which is what refreshMenus
// asks for.
void MainWindow::syncToggles(const std::string& group, const App::MenuEntry* only) {
    for (const MenuState& state : toggles) {
        // The item reads null after its action is destroyed, and an entry without a checked rule
        // has no state to follow.
        if (!state.item || !state.entry->checked) continue;
        if (only && state.entry != only) continue;
        if (!only && !group.empty() && state.entry->group != group) continue;
        // Choice lists keep their marks until they are used; everything else follows the state.
        if (!only && group.empty() && !state.entry->group.empty()) continue;
        const bool checked = state.entry->checked(*app);
        if (state.item->isChecked() != checked) state.item->setChecked(checked);
    }
}

void MainWindow::refreshMenusSoon() {
    // The menus' rules look at the document and the disk: a burst of filmstrip rebuilds (a
    // thousand images landing) evaluates them once, in the next turn.
    inNextTurn(menusQueued, menuBar, [this] { refreshMenus(); });
}

// Reads the current state from app and writes only what differs to the controls, so it can be run
// again at any time. It evaluates the rules immediately; callers that may fire in bursts go
// through refreshMenusSoon.
void MainWindow::refreshMenus() {
    // 1. The scope captions of the "All" buttons.
    const std::string scope = L10n::tr(app->scopeCaption());  // l10n: marked
    // The caption is worked out once and shared, so these buttons cannot disagree about the scope.
    for (auto& button : allButtons) setCaption(button, scope);
    // 2-3. Detect and Repair.
    setCaption(detectButton, L10n::tr(app->detectCaption()));  // l10n: marked
    // The key is sampled at this moment. Pressing or releasing it changes the caption only when
    // another refresh runs.
    setCaption(applyButton, L10n::tr(app->repairCaption(qb_key_down(App::vkMenu) != 0)));  // l10n: marked
    // 4.
    refreshInspectorControls();
    // 5. Rules and titles.
    for (const MenuState& state : menuStates) {
        if (!state.item) continue;
        const App::MenuEntry& e = *state.entry;
        if (e.when) {
            const bool enabled = e.when(*app);
            if (state.item->isEnabled() != enabled) state.item->setEnabled(enabled);
        }
        if (e.dynamicTitle) {
            // The static cast holds because buildMenus puts nothing but MenuFlyoutItem objects,
            // toggles among them, into menuStates. Another kind of action added to that list would
            // break it.
            auto* item = static_cast<MenuFlyoutItem*>(state.item.data());
            const QString shown = QString::fromStdString(L10n::tr(e.dynamicTitle(*app)));  // l10n: marked
            // A single & in an action's text marks a mnemonic, so a literal one is stored doubled:
            // the title "Cut & Paste" is compared as "Cut && Paste". Without the doubling such a
            // title would look changed on each refresh. The replace works on a copy because
            // setText below needs the plain title.
            if (state.item->text().split('\t').front() != QString(shown).replace("&", "&&")) {
                item->setText(shown.toStdString());
                // Title and shortcut share the action's text, on either side of a tab, so the
                // shortcut is given again after the title is replaced.
                if (!e.shortcut.empty()) item->setAcceleratorText(e.shortcut);
            }
        }
    }
    // Leaves out toggles with a group; those are synced by the click handlers from buildMenus.
    syncToggles("", nullptr);
    refreshExportButton();
}

QString MainWindow::menuStyle() {
    // The markers are numbered by argument: %1 deep panel, %2 text, %3 highlight, %4 panel, %5
    // hairline, %6 disabled text. The highlight is the accent made translucent by editing its
    // name: "#ff3366cc" becomes "#593366cc", alpha 89 of 255, about 35 percent, the same as in the
    // menu bar's palette. This relies on an opaque accent; with another alpha the replacement
    // finds nothing and the color stays as it is.
    return QString("QMenuBar { background: %1; color: %2; font-size: 12px; padding: 1px 4px; }"
                   "QMenuBar::item { padding: 4px 9px; background: transparent; border-radius: 4px; }"
                   "QMenuBar::item:selected { background: %3; }"
                   "QMenu { background: %4; color: %2; border: 1px solid %5; padding: 4px; font-size: 12px; }"
                   "QMenu::item { padding: 4px 24px 4px 22px; border-radius: 4px; }"
                   "QMenu::item:selected { background: %3; }"
                   "QMenu::item:disabled { color: %6; }"
                   "QMenu::separator { height: 1px; background: %5; margin: 4px 8px; }")
        .arg(toQColor(Pal::panelDeep).name(), toQColor(Pal::text).name(),
             toQColor(Pal::accent).name(QColor::HexArgb).replace("#ff", "#59"), toQColor(Pal::panel).name(),
             toQColor(Pal::hairline).name(), toQColor(Pal::mark).name());
}

// Positions in canvasShadeItems are used as shade numbers, so the list has to be empty when this
// runs; items from an earlier call would shift the numbering.
MenuFlyout* MainWindow::buildCanvasMenu() {
    auto* menu = new MenuFlyout;
    // The flags are passed along because setParent with a parent alone resets them, and the menu
    // would turn from a popup into an ordinary child widget.
    menu->setParent(window.get(), menu->windowFlags());
    menu->setStyleSheet(menuStyle());
    auto* header = new MenuFlyoutItem(L10n::tr("Workspace Background"));
    header->setEnabled(false);
    menu->add(header);
    menu->add(new MenuFlyoutSeparator);
    std::weak_ptr<App> weak = app;
    // The position in this table is the number given to setCanvasShade and compared with
    // canvasShade, so reordering the names changes what each one selects.
    const char* names[] = {"Default (Dark)", "Mid Gray", "Light Gray", "White"};  // l10n: table
    for (int i = 0; i < 4; ++i) {
        auto* item = new ToggleMenuFlyoutItem(L10n::tr(names[i]), app->canvasShade == i);  // l10n: marked
        item->onClick = [this, weak, i] {
            if (auto a = weak.lock()) a->setCanvasShade(i);
            // Picking entry 3 clears 0 to 2 and marks 3. The chosen item is set as well, because
            // clicking a checkable action flips it: choosing the current shade again would
            // otherwise leave none marked.
            for (int j = 0; j < int(canvasShadeItems.size()); ++j)
                if (canvasShadeItems[size_t(j)]) canvasShadeItems[size_t(j)]->setChecked(j == i);
        };
        menu->add(item);
        canvasShadeItems.emplace_back(item);
    }
    return menu;
}

// k is a position in the document's vetoed list. Without a document, or with k outside the list,
// no menu appears and an earlier one is left alone.
void MainWindow::showRingMenu(int64_t k, QPointF position) {
    if (!app->doc || k < 0 || size_t(k) >= app->doc->vetoed.size()) return;
    // Deletion waits for the event loop, so a menu that is still handling an event is not
    // destroyed underneath it.
    if (ringMenu) ringMenu->deleteLater();
    auto* menu = new MenuFlyout;
    menu->setParent(window.get(), menu->windowFlags());
    menu->setStyleSheet(menuStyle());
    std::weak_ptr<App> weak = app;
    // The list may be replaced (a new detection) while the menu is up: the answer goes to
    // position k only while it still holds the mark that was pressed.
    const std::weak_ptr<const Document> pressedOn = app->doc;
    // A copy, since a reference into the list would dangle once a new detection replaces it.
    const VetoedMark pressed = app->doc->vetoed[size_t(k)];
    // Hands back the app as a shared pointer, which keeps it alive through the call that follows,
    // or null when the answer no longer applies.
    const auto stillThere = [weak, k, pressedOn, pressed]() -> std::shared_ptr<App> {
        auto a = weak.lock();
        // If the pressed document is gone, lock gives null, which differs from the current
        // document, so the answer is dropped. The size is tested again because the list may have
        // become shorter: position 4 is out of range once four marks remain.
        if (!a || !a->doc || a->doc != pressedOn.lock() || size_t(k) >= a->doc->vetoed.size()) return nullptr;
        const VetoedMark& now = a->doc->vetoed[size_t(k)];
        if (now.box != pressed.box || now.px != pressed.px) {
            dlog("skipped: the ring's mark changed before the answer; nothing done");
            return nullptr;
        }
        return a;
    };
    auto* repair = new MenuFlyoutItem(L10n::tr("Repair This Mark"));
    repair->onClick = [stillThere, k] {
        if (auto a = stillThere()) a->repairSkipped(k);
    };
    menu->add(repair);
    auto* notDust = new MenuFlyoutItem(L10n::tr("This Is Not Dust"));
    notDust->onClick = [stillThere, k] {
        if (auto a = stillThere()) a->confirmSkipped(k);
    };
    menu->add(notDust);
    ringMenu = menu;
    menu->showAt(canvas->view, position);
}
