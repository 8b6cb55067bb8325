// Finding, sizing, centring and raising this program's windows, and its icon; raising another
// program's window on the X display (found by the _NET_WM_PID its toolkit sets).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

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

// One X connection: the application's own when Qt runs on X, else a new one to $DISPLAY.
class XDisplay {
public:
    XDisplay() {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        c_ = x11 ? x11->connection() : nullptr;
        if (!c_ && std::getenv("DISPLAY")) {
            c_ = xcb_connect(nullptr, nullptr);
            owned_ = true;
            if (xcb_connection_has_error(c_)) {
                xcb_disconnect(c_);
                c_ = nullptr;
            }
        }
        if (!c_) return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
        if (screens.rem && screens.data) root_ = screens.data->root;
    }
    ~XDisplay() {
        if (!c_) return;
        // A round trip, so that the server has acted on everything sent before we leave.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        if (owned_) xcb_disconnect(c_);
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool ok() const { return c_ && root_; }
    xcb_connection_t* c() const { return c_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const char* name) const {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    // The 32-bit values of a window's property (at most `most`).
    std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint32_t most) const {
        std::vector<uint32_t> out;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, most), nullptr);
        if (r && r->format == 32) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            out.assign(v, v + std::min<uint32_t>(uint32_t(xcb_get_property_value_length(r)) / 4, most));
        }
        std::free(r);
        return out;
    }
    std::vector<xcb_window_t> children(xcb_window_t w) const {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        if (r) {
            const xcb_window_t* v = xcb_query_tree_children(r);
            out.assign(v, v + xcb_query_tree_children_length(r));
        }
        std::free(r);
        return out;
    }
    bool viewable(xcb_window_t w) const {
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool shown = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return shown;
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    bool owned_ = false;
};

// A top-level window of one of `pids`, a shown one first; 0 when there is none.
xcb_window_t windowOf(const XDisplay& x, const std::vector<int>& pids) {
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    if (pidAtom == XCB_ATOM_NONE) return 0;
    // The window manager's list of client windows; without a manager, the root's children and
    // theirs (a reparenting manager's frames hold the clients one level down).
    std::vector<xcb_window_t> candidates;
    if (const xcb_atom_t list = x.atom("_NET_CLIENT_LIST"); list != XCB_ATOM_NONE)
        for (uint32_t w : x.cardinals(x.root(), list, XCB_ATOM_WINDOW, 1 << 16)) candidates.push_back(w);
    if (candidates.empty()) {
        for (xcb_window_t top : x.children(x.root())) {
            candidates.push_back(top);
            for (xcb_window_t inner : x.children(top)) candidates.push_back(inner);
        }
    }
    xcb_window_t hidden = 0;
    for (xcb_window_t w : candidates) {
        const auto pid = x.cardinals(w, pidAtom, XCB_ATOM_CARDINAL, 1);
        if (pid.empty() || !std::binary_search(pids.begin(), pids.end(), int(pid[0]))) continue;
        if (x.viewable(w)) return w;
        if (!hidden) hidden = w;
    }
    return hidden;
}

void raise(const XDisplay& x, xcb_window_t w) {
    // Source 2 (a pager's request): window managers grant it where they refuse an application's.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = x.atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    if (message.type != XCB_ATOM_NONE)
        xcb_send_event(x.c(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    // Without a window manager nobody answers that: map (restore) and stack it on top ourselves.
    xcb_map_window(x.c(), w);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(x.c(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(x.c());
}

// Sizes the window's inside to at most `width` x `height` and centres it in the work area of its
// screen, frame and all: the title bar and its close button stay on the screen.
constexpr const char* kFitsMade = "quenby.workAreaFits";

bool fitToWorkArea(QWidget* window, int width, int height) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QRect area = screen->availableGeometry();
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                   outer.bottom() - inner.bottom());
    const QString platform = QGuiApplication::platformName();
    if (frame.isNull() && platform != "offscreen" && platform != "minimal") frame = QMargins(4, 32, 4, 4);
    const QSize size(std::clamp(width, 1, std::max(1, area.width() - frame.left() - frame.right())),
                     std::clamp(height, 1, std::max(1, area.height() - frame.top() - frame.bottom())));
    window->resize(size);
    // The size it took (no smaller than its content's minimum) and its frame; a window's
    // position is that of its frame. One larger than the area starts at its top left corner.
    const QSize whole = window->size().grownBy(frame);
    window->move(area.x() + std::max(0, (area.width() - whole.width()) / 2),
                 area.y() + std::max(0, (area.height() - whole.height()) / 2));
    // Counted on the window, so that a test waits for the fit made with the real frame.
    window->setProperty(kFitsMade, window->property(kFitsMade).toInt() + 1);
    return true;
}

}  // namespace

extern "C" {

int qb_bring_forward_exe(const char* program) {
    if (!program || !*program) return 0;
    const std::vector<int> pids = processesRunning(program);
    if (pids.empty()) return 0;
    const XDisplay x;
    if (!x.ok()) return 0;
    const xcb_window_t w = windowOf(x, pids);
    if (!w) return 0;
    raise(x, w);
    return 1;
}

void qb_bring_main_forward(void) { bringForward(mainWindow()); }

int qb_size_window(const char* title, int width, int height) {
    QWidget* window = windowTitled(title);
    if (!window) return 0;
    if (!fitToWorkArea(window, width, height)) return 0;
    // The window manager puts its frame round the window only once it is shown, so the first fit
    // reckons with a usual title bar; when the real frame is known, the fit is made again with it.
    QPointer<QWidget> held = window;
    QTimer::singleShot(300, window, [held, width, height] {
        if (held) fitToWorkArea(held, width, height);
    });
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
