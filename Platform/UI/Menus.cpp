#include "Platform/UI/Menus.h"

#include <vector>

namespace UI {

namespace {
// An "&" in a menu text is shown as it is, not taken as a mnemonic marker.
QString menuText(const std::string& text) { return QString::fromStdString(text).replace("&", "&&"); }
}  // namespace

MenuFlyoutItem::MenuFlyoutItem(const std::string& text) : QAction(menuText(text)), text_(text) {
    connect(this, &QAction::triggered, this, [this] {
        if (onClick) onClick();
    });
}

void MenuFlyoutItem::setText(const std::string& text) {
    text_ = text;
    QAction::setText(menuText(text));
}

void MenuFlyoutItem::setAcceleratorText(const std::string& text) {
    // Qt shows what follows a tab at the right edge of the item.
    QAction::setText(menuText(text_) + (text.empty() ? QString() : "\t" + QString::fromStdString(text)));
}

ToggleMenuFlyoutItem::ToggleMenuFlyoutItem(const std::string& text, bool checked) : MenuFlyoutItem(text) {
    setCheckable(true);
    setChecked(checked);
}

MenuFlyoutSeparator::MenuFlyoutSeparator() { setSeparator(true); }

MenuItems::MenuItems(const std::string& title) : QMenu(menuText(title)) {}

void MenuItems::add(QAction* item) {
    item->setParent(this);
    addAction(item);
}

void MenuItems::addSubmenu(MenuItems* submenu) {
    submenu->setParent(this, submenu->windowFlags());
    addMenu(submenu);
}

void MenuItems::clearItems() {
    // clear() deletes the actions this menu owns; a submenu is a child widget and would stay behind
    std::vector<QMenu*> submenus;
    for (QAction* item : actions()) {
        if (QMenu* sub = item->menu<QMenu*>(); sub && sub->parent() == this) submenus.push_back(sub);
    }
    clear();
    for (QMenu* sub : submenus) delete sub;
}

MenuFlyoutSubItem::MenuFlyoutSubItem(const std::string& text) : MenuItems(text) {}

MenuFlyout::MenuFlyout() = default;

void MenuFlyout::showAt(Element* target, QPointF position) {
    popup(target->asWidget()->mapToGlobal(position.toPoint()));
}

MenuBarItem::MenuBarItem(const std::string& title) : MenuItems(title) {
    connect(this, &QMenu::aboutToShow, this, [this] {
        if (onOpening) onOpening();
    });
}

MenuBar::MenuBar() { setNativeMenuBar(false); }

void MenuBar::add(MenuBarItem* item) {
    item->setParent(this, item->windowFlags());
    addMenu(item);
}

}  // namespace UI
