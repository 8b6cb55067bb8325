#pragma once

// A top-level window holding one element, with its title, activation and closing events.

#include <functional>
#include <string>

#include <QWidget>

#include "Platform/UI/Element.h"

class QGridLayout;

namespace UI {

class Window : public ElementOf<QWidget> {
public:
    Window();
    void setTitle(const std::string& title);
    std::string title() const;
    // The content; a previous one is deleted.
    void setContent(Element* content);
    Element* content() const { return content_; }
    // Shows the window and brings it forward.
    void activate();
    // Told true when the window becomes the active window and false when it stops being it.
    std::function<void(bool active)> onActivated;
    // Asked before the window closes; setting `cancel` keeps it open.
    std::function<void(bool& cancel)> onClosing;
    std::function<void()> onClosed;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QGridLayout* layout_;
    Element* content_ = nullptr;
};

}  // namespace UI
