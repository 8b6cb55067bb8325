// Key and mouse-button state, lock-key toggles and the pointer's visibility.
//
// Qt reports modifiers and buttons on demand; other keys are tracked from the key events the
// application receives (an application-wide filter installed with the application object).
// Lock toggles come from the keyboard's indicator lights.

#include <dirent.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>

#include "NativeShim/System.h"
#include "NativeShim/System/Common.h"
#include "Platform/Base/Format.h"

using namespace ShimSystem;

namespace {

// Answers polled questions about input from three sources: key and button state gathered by an
// event filter, modifier and button state asked of Qt, and lock lights read from sysfs. The filter
// fills keysDown and buttonsDown under keyMutex, and qb_key_down reads them under the same mutex
// before it falls back to Qt. Pointer visibility is separate: a counter under cursorMutex decides
// when a blank override cursor is set or removed. Calls that need a GUI application test for one
// first, so the functions also answer without it.
std::mutex keyMutex;
std::set<int> keysDown;        // virtual keys, guarded by keyMutex
Qt::MouseButtons buttonsDown;  // guarded by keyMutex

// Letters, digits and function keys map by offset, which works because both numberings are
// consecutive there: Key_C gives 0x41 + 2 = 0x43, Key_F5 gives 0x70 + 4 = 0x74. A key without a
// mapping gives 0, which the tracker takes as "ignore".
int virtualKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x41 + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x30 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Shift: return 0x10;
        case Qt::Key_Control: return 0x11;
        case Qt::Key_Alt:
        case Qt::Key_AltGr: return 0x12;
        case Qt::Key_Meta: return 0x5B;
        case Qt::Key_Space: return 0x20;
        case Qt::Key_Escape: return 0x1B;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 0x0D;
        case Qt::Key_Tab: return 0x09;
        case Qt::Key_Backspace: return 0x08;
        case Qt::Key_Delete: return 0x2E;
        case Qt::Key_Left: return 0x25;
        case Qt::Key_Up: return 0x26;
        case Qt::Key_Right: return 0x27;
        case Qt::Key_Down: return 0x28;
        case Qt::Key_Period: return 0xBE;
        case Qt::Key_Comma: return 0xBC;
        case Qt::Key_BracketLeft: return 0xDB;
        case Qt::Key_BracketRight: return 0xDD;
        default: return 0;
    }
}

class KeyTracker : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                auto* key = static_cast<QKeyEvent*>(event);
                // Auto-repeat can send release and press pairs while the key stays down; counting
                // them would make a held key look released for a moment.
                if (key->isAutoRepeat()) break;
                const int vk = virtualKey(key->key());
                if (!vk) break;
                std::lock_guard lock(keyMutex);
                if (event->type() == QEvent::KeyPress) {
                    // The filter may see one key press several times as it passes from object to
                    // object; a set makes the repeats harmless.
                    keysDown.insert(vk);
                } else {
                    keysDown.erase(vk);
                }
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease: {
                std::lock_guard lock(keyMutex);
                // buttons() is the state after the event, so a press includes its button and a
                // release no longer does. Replacing the whole value needs no bookkeeping per
                // button.
                buttonsDown = static_cast<QMouseEvent*>(event)->buttons();
                break;
            }
            case QEvent::ApplicationDeactivate: {
                // Releases that happen in other programs never reach us.
                std::lock_guard lock(keyMutex);
                keysDown.clear();
                buttonsDown = Qt::NoButton;
                break;
            }
            default: break;
        }
        // False lets the event travel on; the tracker only watches.
        return false;
    }
};

void installTracker() {
    // The application object owns the tracker and deletes it. An event filter on that object sees
    // the events of all objects in its thread.
    auto* tracker = new KeyTracker;
    tracker->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(tracker);
}
Q_COREAPP_STARTUP_FUNCTION(installTracker)

bool modifierDown(Qt::KeyboardModifier modifier) {
    // Without a GUI application there is no platform to query, so the modifier counts as up.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(modifier);
}

bool lockLight(const char* suffix) {
    DIR* dir = opendir("/sys/class/leds");
    if (!dir) return false;
    bool on = false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The part before the suffix varies by device, as in "input3::capslock", so only the end
        // of the name is compared.
        if (!std::string_view(name).ends_with(suffix)) continue;
        auto brightness = readSmallFile("/sys/class/leds/" + name + "/brightness", 64);
        // With several keyboards, one lit indicator is enough. The file holds a number as text:
        // "1\n" parses to 1 and counts as on, "0\n" does not.
        if (brightness && std::atoi(brightness->c_str()) > 0) on = true;
    }
    closedir(dir);
    return on;
}

std::mutex cursorMutex;
// Takes only the values 0 (visible) and -1 (hidden). Repeated hides do not add up, so a single
// show undoes them.
int cursorCounter = 0;  // guarded by cursorMutex

}  // namespace

extern "C" {

// Tries the tracked state first, then Qt's modifier query. For 0xA3 the generic code is 0x11: if
// that is not in keysDown, the second switch asks for the Control modifier. Codes that are neither
// tracked nor modifiers give 0.
int qb_key_down(int vk) {
    {
        std::lock_guard lock(keyMutex);
        const Qt::MouseButtons buttons =
            buttonsDown | (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::mouseButtons()
                                                                                        : Qt::NoButton);
        switch (vk) {
            case 0x01: return buttons.testFlag(Qt::LeftButton) ? 1 : 0;
            case 0x02: return buttons.testFlag(Qt::RightButton) ? 1 : 0;
            case 0x04: return buttons.testFlag(Qt::MiddleButton) ? 1 : 0;
            default: break;
        }
        // Left and right forms of the modifiers answer for either key.
        const int generic = vk == 0xA0 || vk == 0xA1 ? 0x10 : vk == 0xA2 || vk == 0xA3 ? 0x11 : vk == 0xA4 || vk == 0xA5 ? 0x12 : vk;
        if (keysDown.count(generic)) return 1;
        vk = generic;
    }
    switch (vk) {
        case 0x10: return modifierDown(Qt::ShiftModifier) ? 1 : 0;
        case 0x11: return modifierDown(Qt::ControlModifier) ? 1 : 0;
        case 0x12: return modifierDown(Qt::AltModifier) ? 1 : 0;
        default: return 0;
    }
}

int qb_key_toggled(int vk) {
    switch (vk) {
        case 0x14: return lockLight("::capslock") ? 1 : 0;
        case 0x90: return lockLight("::numlock") ? 1 : 0;
        case 0x91: return lockLight("::scrolllock") ? 1 : 0;
        default: return 0;
    }
}

int qb_show_cursor(int show) {
    std::lock_guard lock(cursorMutex);
    const bool wasHidden = cursorCounter < 0;
    if (show && cursorCounter < 0) cursorCounter = 0;
    if (!show && cursorCounter >= 0) cursorCounter = -1;
    const bool hidden = cursorCounter < 0;
    // Qt keeps override cursors on a stack, so one is pushed or popped only when visibility
    // changes; a push on each hide would need as many restores. Qt's cursor functions belong to
    // the GUI thread, so other threads change just the counter.
    if (hidden != wasHidden && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        if (hidden) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        } else {
            QGuiApplication::restoreOverrideCursor();
        }
    }
    return cursorCounter;
}

const char* qb_cursor_state(void) {
    // The returned pointer stays valid until the same thread calls this function again.
    thread_local std::string text;
    int counter;
    {
        std::lock_guard lock(cursorMutex);
        counter = cursorCounter;
    }
    const QCursor* override =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::overrideCursor() : nullptr;
    QWidget* under = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::widgetAt(QCursor::pos())
                                                                              : nullptr;
    text = Text::format("pointer counter %d, override cursor %s, thread %lu; widget under the pointer %p class %s", counter,
                        override ? (override->shape() == Qt::BlankCursor ? "blank" : "set") : "none",
                        (unsigned long)QThread::currentThreadId(), (void*)under,
                        under ? under->metaObject()->className() : "-");
    return text.c_str();
}

}  // extern "C"
