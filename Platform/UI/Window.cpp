#include "Platform/UI/Window.h"

#include <QCloseEvent>
#include <QGridLayout>

namespace UI {

Window::Window() : layout_(new QGridLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setRowStretch(0, 1);
    layout_->setColumnStretch(0, 1);
}

void Window::setTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }
std::string Window::title() const { return windowTitle().toStdString(); }

void Window::setContent(Element* content) {
    if (content == content_) return;
    if (content_) {
        delete layout_->takeAt(0);
        delete content_;
    }
    content_ = content;
    if (!content) return;
    adopt(this, content);
    layout_->addItem(new ElementItem(content->asWidget()), 0, 0);
}

void Window::activate() {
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
