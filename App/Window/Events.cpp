// The window's event handlers: the picture's pointer and view changes, the root grid's keys
// (preview first: arrows, Enter and Space), and the quit guard on closing.

#include <QApplication>
#include <QScrollBar>

#include "App/Canvas/PictureCanvas.h"
#include "App/Panels/NavigatorView.h"
#include "App/Window/MainWindow.h"
#include "Platform/Log/DebugLog.h"

using namespace UI;

namespace {

bool isArrow(int key) { return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down; }

}  // namespace

// Translates a Qt key into the virtual-key codes that the app's commands use; 0 means there is no
// counterpart. Letters, digits and function keys run in sequence in both sets, so an offset is
// enough: `Qt::Key_C` is two past `Qt::Key_A` and gives 'A' + 2, which is 'C'. Qt names a key by
// the character it types, so pairs such as `[` and `{` are folded back into one code.
int MainWindow::virtualKey(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
    // The keypad flag is not consulted here, so keypad digits give the same codes as the top row.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return App::vkF1 + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Backspace: return App::vkBack;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return App::vkTab;
        case Qt::Key_Return:
        case Qt::Key_Enter: return App::vkReturn;
        case Qt::Key_Shift: return App::vkShift;
        case Qt::Key_Control: return App::vkControl;
        case Qt::Key_Alt:
        case Qt::Key_AltGr: return App::vkMenu;
        case Qt::Key_CapsLock: return App::vkCapital;
        case Qt::Key_Escape: return App::vkEscape;
        case Qt::Key_Space: return App::vkSpace;
        case Qt::Key_Left: return App::vkLeft;
        case Qt::Key_Up: return App::vkUp;
        case Qt::Key_Right: return App::vkRight;
        case Qt::Key_Down: return App::vkDown;
        case Qt::Key_Delete: return App::vkDelete;
        // Plus, minus and the period exist on both the keypad and the main block, and only the
        // modifier flag tells them apart.
        case Qt::Key_Plus: return keypad ? App::vkAdd : App::vkOemPlus;
        case Qt::Key_Equal: return App::vkOemPlus;
        case Qt::Key_Minus: return keypad ? App::vkSubtract : App::vkOemMinus;
        case Qt::Key_Underscore: return App::vkOemMinus;
        case Qt::Key_Period: return keypad ? App::vkDecimal : App::vkOemPeriod;
        case Qt::Key_Greater: return App::vkOemPeriod;
        case Qt::Key_Comma:
        case Qt::Key_Less: return App::vkOemComma;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft: return App::vkOem4;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight: return App::vkOem6;
        case Qt::Key_Backslash:
        case Qt::Key_Bar: return App::vkOem5;
        default: return 0;
    }
}

App::Key MainWindow::keyOf(const KeyEvent& e) {
    App::Key k;
    k.vk = virtualKey(e.key, e.modifiers);
    k.ctrl = e.modifiers.testFlag(Qt::ControlModifier);
    k.shift = e.modifiers.testFlag(Qt::ShiftModifier);
    k.alt = e.modifiers.testFlag(Qt::AltModifier);
    k.repeat = e.repeat;
    return k;
}

// A key without a code passes through untouched. Otherwise the event counts as handled only if the
// app says so, which leaves unused keys to other controls.
void MainWindow::keyEvent(KeyEvent& e, bool down) {
    App::Key k = keyOf(e);
    if (!k.vk) return;
    app->key(k, down);
    if (k.handled) e.handled = true;
}

// Takes the keys that a focused control would otherwise use for itself. The order matters: arrows
// are settled first, then Enter for the tour, then Enter for an open sheet, and Space last.
void MainWindow::previewKeyDown(KeyEvent& e) {
    const bool modal = (sheets && sheets->sheetOpen()) || (app->host.browserOpen && app->host.browserOpen()) ||
                       (app->host.settingsOpen && app->host.settingsOpen());
    // A control that has been destroyed gives a null pointer here and is skipped.
    bool inMenu = false;
    for (const auto& control : menuControls) {
        auto* widget = qobject_cast<QWidget*>(control.data());
        if (widget && widget->hasFocus()) inMenu = true;
    }
    // Outside text boxes, dialogs and menus the arrows belong to the app, and are marked handled
    // even when no command used them, so that they do not also move the focus or a slider. In
    // those places they are left alone.
    if (isArrow(e.key)) {
        if (app->typingInBox == 0 && !modal && !inMenu) {
            keyEvent(e, true);
            e.handled = true;
        }
        return;
    }
    const bool enter = e.key == Qt::Key_Return || e.key == Qt::Key_Enter;
    // The event is marked handled before the repeat test, so holding Enter advances the tour by
    // one step and the repeats do not reach a focused button.
    if (enter && app->support.tourStep && app->typingInBox == 0 && !modal) {
        e.handled = true;
        if (e.repeat) return;
        dlog("tour: Return pressed Continue");
        app->support.tourAdvance();
        return;
    }
    // `action` is a local copy, so it stays valid even if running it closes the sheet. With no
    // default action, Enter goes on to the focused control.
    if (enter && sheets && sheets->sheetOpen()) {
        if (auto action = sheets->sheetDefault()) {
            e.handled = true;
            dlog("sheet: Return pressed the default button");
            action();
        }
        return;
    }
    // Auto-repeat sends further presses while Space is held: they are swallowed too, but only the
    // first sets the flag and updates the ring.
    if (e.key == Qt::Key_Space && app->typingInBox == 0) {
        e.handled = true;
        if (!app->spaceDown) {
            app->spaceDown = true;
            if (canvas) canvas->placeRing();
        }
    }
}

// Tests `spaceDown` and not `typingInBox`: if the focus moved into a text box while Space was
// held, the release must still clear the flag, or it would stay set.
void MainWindow::previewKeyUp(KeyEvent& e) {
    if (e.key == Qt::Key_Space && app->spaceDown) {
        e.handled = true;
        app->spaceDown = false;
        if (canvas) canvas->placeRing();
    }
}

// Needs `canvas`, its view and `rootGrid` to exist already. The view's handlers that use the app
// hold it weakly and do nothing once it is gone.
void MainWindow::wireHandlers() {
    std::weak_ptr<App> weak = app;
    ZoomViewer* view = canvas->view;
    // The ring, the navigator's frame and the readout follow each step of a zoom or scroll;
    // `zoomSettled` waits for the final change.
    view->onViewChanged = [this, weak](bool intermediate) {
        if (canvas) canvas->placeRing();
        if (navigator) navigator->placeNavRect();
        if (auto a = weak.lock(); a && !intermediate) a->zoomSettled();
        zoomReadout();
    };
    // An exit reported at a point still inside the view is ignored. With a view 800 wide, x = 799
    // keeps the ring and x = 800 hides it.
    view->onPointerExited = [this, weak](PointerEvent& e) {
        auto a = weak.lock();
        if (!a || !canvas || !canvas->view) return;
        const QPointF p = e.position;
        if (p.x() >= 0 && p.y() >= 0 && p.x() < canvas->view->width() && p.y() < canvas->view->height()) return;
        a->ringAt.reset();
        canvas->hideRing();
    };
    // Gives the picture point under a view point, or nothing beside the picture. The upper edges
    // are excluded: in a scan 4000 wide, 3999.5 counts and 4000 does not. The limits are the
    // stored width and height, not the turned ones.
    const auto pictureAt = [this, weak](QPointF viewportPoint) -> std::optional<std::pair<double, double>> {
        auto a = weak.lock();
        if (!a || !a->doc || !canvas) return std::nullopt;
        const QPointF p = canvas->toPicture(viewportPoint);
        if (p.x() < 0 || p.y() < 0 || p.x() >= double(a->doc->w) || p.y() >= double(a->doc->h)) return std::nullopt;
        return std::make_pair(p.x(), p.y());
    };
    // Presses, the moves of a drag and releases go to the editing commands (which also pan and
    // zoom); other moves only place the ring.
    const auto editing = [this](const PointerEvent& e) {
        // Unlike `pictureAt`, this does not test the bounds, so a drag can carry on past the
        // picture's edge. The same point is passed in picture, view and frame coordinates.
        const QPointF p = canvas->toPicture(e.position), f = canvas->toFrame(e.position);
        return App::CanvasPointer{p.x(), p.y(), e.position.x(), e.position.y(), e.buttons.testFlag(Qt::LeftButton),
                                  e.pen, e.pressure, std::make_pair(f.x(), f.y())};
    };
    view->onPointerPressed = [this, weak, pictureAt, editing](PointerEvent& e) {
        auto a = weak.lock();
        if (!a || !canvas || !canvas->view) return;
        if (e.button == Qt::RightButton) {
            // A press on a skipped mark's ring answers that mark; anywhere else the canvas menu.
            a->lastPress = pictureAt(e.position);
            if (const auto k = a->pickRing(canvas->zoom(), canvas->view->zoomFactor())) {
                showRingMenu(*k, e.position);
            } else if (canvasMenu) {
                canvasMenu->showAt(canvas->view, e.position);
            }
            e.handled = true;
            return;
        }
        // Kept for the double tap, which marks the place of the last press; it is empty when the
        // press fell beside the picture.
        a->lastPress = pictureAt(e.position);
        canvas->view->setFocus();
        const App::CanvasPointer p = editing(e);
        a->pointer(&p, true);
        e.handled = true;
    };
    view->onPointerMoved = [this, weak, pictureAt, editing](PointerEvent& e) {
        auto a = weak.lock();
        if (!a || !canvas || !canvas->view) return;
        // The picker being on is not enough: until a press has set `neutralStart`, moves only
        // place the ring.
        const bool picking = a->viewer.pickingNeutral && a->viewer.neutralStart;
        if (a->painting || a->sizingDrag || a->panning || a->zoomDrag || a->cropDrag || picking) {
            const App::CanvasPointer p = editing(e);
            a->pointer(&p, false);
            return;
        }
        a->ringAt = pictureAt(e.position);
        canvas->placeRing();
    };
    // Passed on without asking whether a drag is running, so `release` has to cope with there
    // being none.
    view->onPointerReleased = [weak, editing](PointerEvent& e) {
        auto a = weak.lock();
        if (!a) return;
        const App::CanvasPointer p = editing(e);
        a->release(&p);
    };
    // Counts only with the hand tool and a last press on the picture. It stays out of the way
    // while Space and Ctrl are both held.
    view->onDoubleTapped = [weak](PointerEvent& e) {
        auto a = weak.lock();
        if (!a || a->tool != App::Tool::hand || !a->lastPress) return;
        if (a->spaceDown && a->ctrlDown) return;
        e.handled = true;
        a->markViewExamined(a->lastPress->first, a->lastPress->second);
    };
    // Without Ctrl the event stays unhandled. The zoom changes by a power of two: a usual notch of
    // 120 gives 2^0.5, about 1.41, and 240 doubles it. Equal turns back and forth multiply to 1,
    // so they cancel out.
    view->onPointerWheelChanged = [this](WheelEvent& e) {
        if (!e.modifiers.testFlag(Qt::ControlModifier) || !canvas || !canvas->view) return;
        e.handled = true;
        const double factor = std::pow(2.0, e.angleDelta.y() / 240.0);
        canvas->view->setZoomFactor(canvas->view->zoomFactor() * factor, e.position);
    };

    // The preview pair claims its few keys; the plain pair sends the rest through `keyEvent`,
    // where only `down` tells a press from a release.
    rootGrid->onPreviewKeyDown = [this](KeyEvent& e) { previewKeyDown(e); };
    rootGrid->onPreviewKeyUp = [this](KeyEvent& e) { previewKeyUp(e); };
    rootGrid->onKeyDown = [this](KeyEvent& e) { keyEvent(e, true); };
    rootGrid->onKeyUp = [this](KeyEvent& e) { keyEvent(e, false); };
}

// Drops a zoom drag or pan that is under way, without a release event. Painting, sizing and crop
// drags are not touched.
void MainWindow::endDrags() {
    app->zoomDragging = false;
    app->zoomDrag.reset();
    app->panStart.reset();
    // The tool to return to is copied and the member cleared before `setTool` runs, so the switch
    // happens with no drag and no pending return left in the state.
    if (app->toolAfterZoomDrag) {
        const App::Tool lent = *app->toolAfterZoomDrag;
        app->toolAfterZoomDrag.reset();
        app->setTool(lent);
    }
    // The ring is placed again only if a pan was really running, and after the flag is cleared, so
    // that it is drawn for the state that now holds.
    if (app->panning) {
        app->panning = false;
        if (canvas) canvas->placeRing();
    }
}

bool MainWindow::closing() { return app->quitGuard(); }
