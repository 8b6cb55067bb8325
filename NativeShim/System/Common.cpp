/*
 * Gives the system services their common ground: bounded text copies, small file reads, calls onto
 * the Qt thread and the choice of a window. Window lookups fall back in steps, from a parentless
 * active window to the main window, then to whatever is active. They touch widgets without
 * switching threads, so callers elsewhere go through onGuiThread first.
 */
#include "NativeShim/System/Common.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

namespace ShimSystem {

bool copyOut(std::string_view text, char* buffer, int capacity) {
    // Capacity is tested for sign before the cast, which would turn a negative into a huge size.
    // Five bytes of text need a capacity of 6.
    if (!buffer || capacity <= 0 || text.size() + 1 > size_t(capacity)) return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[4096];
    // The last, partial chunk fails the read yet still delivers bytes, hence the second test.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, size_t(in.gcount()));
        if (text.size() > limit) return std::nullopt;
    }
    return text;
}

bool onGuiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // A blocking queued call to one's own thread would wait for itself forever.
    if (QThread::currentThread() == app->thread()) {
        work();
        return true;
    }
    return QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

QWidget* mainWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->isVisible() && !w->parentWidget() && w->windowTitle().left(6) == "Quenby") return w;
    }
    return nullptr;
}

QWidget* ownerWindow() {
    if (QWidget* main = mainWindow()) return main;
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::activeWindow() : nullptr;
}

QWidget* dialogOwner() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QWidget* active = QApplication::activeWindow();
        if (active && active->isVisible() && !active->parentWidget()) return active;
    }
    return ownerWindow();
}

void bringForward(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace ShimSystem
