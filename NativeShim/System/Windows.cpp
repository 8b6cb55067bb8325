// Finding, sizing, centring and raising this program's windows, and its icon.

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "NativeShim/System.h"
#include "NativeShim/System/Common.h"

using namespace ShimSystem;

namespace {

QWidget* windowTitled(const char* title) {
    if (!title || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    const QString wanted = QString::fromUtf8(title).left(127);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->isVisible() && w->windowTitle() == wanted) return w;
    }
    return nullptr;
}

// The program's icon: the one the application set, else a drawn film frame.
QIcon programIcon() {
    QIcon icon = QGuiApplication::windowIcon();
    if (!icon.isNull()) return icon;
    for (int side : {16, 32, 64, 128}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const double s = side / 16.0;
        painter.setBrush(QColor(0xE5, 0x69, 0x09));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0.5 * s, 0.5 * s, 15 * s, 15 * s), 3 * s, 3 * s);
        painter.setBrush(QColor(0xFF, 0xF3, 0xE8));
        painter.drawRoundedRect(QRectF(3 * s, 4 * s, 10 * s, 8 * s), 1 * s, 1 * s);
        painter.setBrush(QColor(0xE5, 0x69, 0x09));
        painter.drawEllipse(QPointF(9.5 * s, 7 * s), 1.2 * s, 1.2 * s);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

extern "C" {

void qb_bring_main_forward(void) { bringForward(mainWindow()); }

int qb_size_window(const char* title, int width, int height) {
    QWidget* window = windowTitled(title);
    if (!window) return 0;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return 0;
    const QRect area = screen->availableGeometry();
    const QSize size(std::clamp(width, 1, area.width()), std::clamp(height, 1, area.height()));
    window->resize(size);
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    return 1;
}

void qb_maximize_active(void) {
    if (QWidget* window = ownerWindow()) window->showMaximized();
}

void qb_set_window_icon(void) {
    if (QWidget* window = mainWindow()) window->setWindowIcon(programIcon());
}

int qb_set_window_icon_titled(const char* title) {
    QWidget* window = windowTitled(title);
    if (!window) return 0;
    window->setWindowIcon(programIcon());
    return 1;
}

int qb_accept_dropped_files(void (*)(const char*)) { return 0; }

}  // extern "C"
