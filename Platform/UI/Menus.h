#pragma once

// Menus over QMenuBar, QMenu and QAction.
//   MenuBar               the window's menu bar, an element
//   MenuBarItem           one top-level menu of the bar
//   MenuFlyout            a context menu, shown at a point of an element
//   MenuFlyoutItem        a command; ToggleMenuFlyoutItem a command with a check mark
//   MenuFlyoutSubItem     a submenu
//   MenuFlyoutSeparator   a line between groups
// Items are owned by the menu they are added to.

#include <functional>
#include <string>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "Platform/UI/Element.h"

namespace UI {

class MenuFlyoutItem : public QAction {
public:
    explicit MenuFlyoutItem(const std::string& text);
    void setText(const std::string& text);
    // The shortcut text shown beside the item; the keys themselves are handled by the window.
    void setAcceleratorText(const std::string& text);
    std::function<void()> onClick;

protected:
    std::string text_;
};

class ToggleMenuFlyoutItem : public MenuFlyoutItem {
public:
    explicit ToggleMenuFlyoutItem(const std::string& text, bool checked = false);
};

class MenuFlyoutSeparator : public QAction {
public:
    MenuFlyoutSeparator();
};

// What menus, submenus and bar items share: a list of items.
class MenuItems : public QMenu {
public:
    void add(QAction* item);
    void addSubmenu(MenuItems* submenu);
    void clearItems();

protected:
    explicit MenuItems(const std::string& title = {});
};

class MenuFlyoutSubItem : public MenuItems {
public:
    explicit MenuFlyoutSubItem(const std::string& text);
};

class MenuFlyout : public MenuItems {
public:
    MenuFlyout();
    // Opens the menu at `position` in `target`'s coordinates.
    void showAt(Element* target, QPointF position);
};

class MenuBarItem : public MenuItems {
public:
    explicit MenuBarItem(const std::string& title);
    // Called each time the menu opens, before it is shown.
    std::function<void()> onOpening;
};

class MenuBar : public ElementOf<QMenuBar> {
public:
    MenuBar();
    void add(MenuBarItem* item);
};

}  // namespace UI
