/*
 * Hosts one element in a single-cell layout as a top-level window, and turns Qt's activation and
 * close events into callbacks.
 */
#include "Platform/UI/Window.h"

#include <QCloseEvent>

namespace UI {

Window::Window() : layout_(singleCellLayout(this)) {}

void Window::setTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }
std::string Window::title() const { return windowTitle().toStdString(); }

void Window::setContent(Element* content) { replaceSingleChild(this, layout_, content_, content); }

void Window::activate() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

bool Window::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        if (onActivated) onActivated(event->type() == QEvent::WindowActivate);
    }
    return ElementOf<QWidget>::event(event);
}

void Window::closeEvent(QCloseEvent* event) {
    // Without an onClosing handler this stays false and the window closes; onClosed runs only when
    // the close wasn't cancelled.
    bool cancel = false;
    if (onClosing) onClosing(cancel);
    if (cancel) {
        event->ignore();
        return;
    }
    event->accept();
    if (onClosed) onClosed();
}

}  // namespace UI
