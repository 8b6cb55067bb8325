#pragma once

// The element layer: the vocabulary of the window design (grids with Auto, Star and Pixel rows
// and columns, stack panels, borders, text blocks, buttons, shapes …) as thin classes over Qt
// Widgets. Every element IS its Qt widget (a subclass of the matching Qt class), so elements can
// be placed in any Qt layout, grabbed to images and driven with QTest.
//
// Rules for every element:
//   - Sizes and positions are in device-independent pixels (Qt's logical pixels, the design's
//     96-dpi units). Fractions are rounded to whole pixels when laid out.
//   - Layout attributes (margin, alignment, width and its limits, visibility) belong to the
//     element and are read by the panel that holds it, as in the design: a panel places each
//     child in its slot, less the child's margin, aligned as the child asks.
//   - Elements are owned by the panel they are added to (Qt parent ownership). An element that
//     is never added must be deleted by whoever made it.
//   - Events are plain callbacks. A pointer or key event goes to the element under the pointer
//     (or with the focus) and then bubbles to its parents until a handler sets `handled`;
//     preview key handlers run first, from the outermost element inwards.
//   - Everything here runs on the user-interface thread only.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <QPointF>
#include <QWidget>
#include <QWidgetItem>
#include <QDragEnterEvent>
#include <QEvent>

#include "Platform/UI/Color.h"

class QGraphicsOpacityEffect;
class QGridLayout;

namespace UI {

QColor toQColor(Color color);

struct Thickness {
    double left = 0, top = 0, right = 0, bottom = 0;
    constexpr Thickness() = default;
    constexpr Thickness(double all) : left(all), top(all), right(all), bottom(all) {}
    constexpr Thickness(double horizontal, double vertical)
        : left(horizontal), top(vertical), right(horizontal), bottom(vertical) {}
    constexpr Thickness(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
    QMargins rounded() const;
    constexpr bool operator==(const Thickness&) const = default;
};

// Horizontal: start is left, end is right; vertical: start is top, end is bottom.
enum class Align { stretch, start, center, end };

struct PointerEvent {
    QPointF position;                // relative to the element that handles the event
    Qt::MouseButton button = Qt::NoButton;  // the button that changed (press, release)
    Qt::MouseButtons buttons;        // the buttons held
    Qt::KeyboardModifiers modifiers;
    bool handled = false;
    bool pen = false;      // from a pen (tablet), with its pressure 0..1
    double pressure = 0;
};

struct WheelEvent {
    QPointF position;
    QPoint angleDelta;               // eighths of a degree, 120 per notch
    Qt::KeyboardModifiers modifiers;
    bool handled = false;
};

struct KeyEvent {
    int key = 0;                     // Qt::Key
    Qt::KeyboardModifiers modifiers;
    bool repeat = false;
    QString text;
    bool handled = false;
};

inline constexpr double autoSize = NAN;  // "no explicit size" for widths and heights

class Element {
public:
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    QWidget* asWidget() const { return widget_; }
    // The element a widget is, or null.
    static Element* of(QWidget* widget);

    // ---- layout attributes (names chosen apart from QWidget's, which every element also has) ----
    void setMargin(Thickness margin);
    Thickness elementMargin() const { return margin_; }
    void setHorizontalAlignment(Align align);
    void setVerticalAlignment(Align align);
    Align horizontalAlignment() const { return hAlign_; }
    Align verticalAlignment() const { return vAlign_; }
    void setWidth(double width);   // autoSize for none
    void setHeight(double height);
    void setMinWidth(double width);
    void setMaxWidth(double width);   // infinity for none
    void setMinHeight(double height);
    void setMaxHeight(double height);
    double explicitWidth() const { return width_; }
    double explicitHeight() const { return height_; }
    // Shown or collapsed; a collapsed element takes no room.
    void setShown(bool shown);
    bool shown() const { return shown_; }
    double actualWidth() const;
    double actualHeight() const;

    // Position inside a Canvas.
    void setCanvasPosition(double left, double top);
    double canvasLeft() const { return canvasLeft_; }
    double canvasTop() const { return canvasTop_; }

    // ---- look and input ----
    // 0..1 for the element and everything in it.
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    // Opacity applied on top while the element is disabled (1 keeps its look); 0.45 at first.
    void setDisabledOpacity(double opacity);
    // False lets pointer input pass through to what lies below.
    void setHitTestVisible(bool visible);
    void setToolTipText(const std::string& text);
    void setAutomationName(const std::string& name);
    void setAutomationStatus(const std::string& status);
    void setInputCursor(const QCursor& cursor);
    // Files dropped from the desktop arrive in `onFilesDropped` while this is on.
    void setAllowDrop(bool allow);
    // Takes the keyboard focus (programmatic focus).
    void focus();
    // The element as drawn now, at its current size.
    QImage snapshot();

    // ---- events ----
    std::function<void(PointerEvent&)> onPointerPressed, onPointerMoved, onPointerReleased;
    std::function<void(PointerEvent&)> onPointerEntered, onPointerExited;
    std::function<void(PointerEvent&)> onTapped, onDoubleTapped;
    std::function<void(WheelEvent&)> onPointerWheelChanged;
    std::function<void(KeyEvent&)> onKeyDown, onKeyUp, onPreviewKeyDown, onPreviewKeyUp;
    std::function<void()> onSizeChanged, onLoaded, onGotFocus, onLostFocus;
    std::function<void(const std::vector<std::string>& paths)> onFilesDropped;
    // A drag over the element with the formats (MIME types) it carries: true takes it as a copy
    // and its drop then hands over the local files among its URLs, none or more. Without it a
    // drag is taken when it carries local files. `onDragLeft` when a taken drag leaves or drops.
    std::function<bool(const std::vector<std::string>& formats)> onDragOver;
    std::function<void()> onDragLeft;

protected:
    explicit Element(QWidget* self);

    // Called by the widget's event overrides; true when the event was consumed here.
    bool handlePress(QMouseEvent* event);
    bool handleMove(QMouseEvent* event);
    bool handleRelease(QMouseEvent* event);
    bool handleDoubleClick(QMouseEvent* event);
    void handleEnter(QEnterEvent* event);
    void handleLeave();
    bool handleWheel(QWheelEvent* event);
    bool handleKey(QKeyEvent* event, bool down);
    void handleFocus(bool in);
    void handleResize();
    void handleShow();
    bool handleDrag(QDropEvent* event, bool drop);
    void handleEnabledChange();

private:
    friend class ElementItem;
    friend class PreviewKeys;
    void applySize();
    void relayout();
    void applyOpacity();

    QWidget* widget_;
    Thickness margin_;
    Align hAlign_ = Align::stretch, vAlign_ = Align::stretch;
    double width_ = autoSize, height_ = autoSize;
    double minWidth_ = 0, maxWidth_ = INFINITY, minHeight_ = 0, maxHeight_ = INFINITY;
    double canvasLeft_ = 0, canvasTop_ = 0;
    bool shown_ = true;
    double opacity_ = 1, disabledOpacity_ = 0.45;
    QGraphicsOpacityEffect* opacityEffect_ = nullptr;
    bool tapPending_ = false;
    bool loaded_ = false;
};

// The element over a Qt widget class. Only the event overrides live here.
template <class Base>
class ElementOf : public Base, public Element {
public:
    template <class... Args>
    explicit ElementOf(Args&&... args) : Base(std::forward<Args>(args)...), Element(this) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (!handlePress(e)) Base::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!handleMove(e)) Base::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!handleRelease(e)) Base::mouseReleaseEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!handleDoubleClick(e)) Base::mouseDoubleClickEvent(e);
    }
    void enterEvent(QEnterEvent* e) override {
        handleEnter(e);
        Base::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        handleLeave();
        Base::leaveEvent(e);
    }
    void wheelEvent(QWheelEvent* e) override {
        if (!handleWheel(e)) Base::wheelEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!handleKey(e, true)) Base::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (!handleKey(e, false)) Base::keyReleaseEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        handleFocus(true);
    }
    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        handleFocus(false);
    }
    void resizeEvent(QResizeEvent* e) override {
        Base::resizeEvent(e);
        handleResize();
    }
    void showEvent(QShowEvent* e) override {
        Base::showEvent(e);
        handleShow();
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (!handleDrag(e, false)) Base::dragEnterEvent(e);
    }
    void dropEvent(QDropEvent* e) override {
        if (!handleDrag(e, true)) Base::dropEvent(e);
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override {
        if (onDragLeft) onDragLeft();
        Base::dragLeaveEvent(e);
    }
    void changeEvent(QEvent* e) override {
        Base::changeEvent(e);
        if (e->type() == QEvent::EnabledChange) handleEnabledChange();
    }
};

// The layout item through which panels hold elements: it applies the element's margin,
// alignment and size limits inside the slot the panel gives it.
class ElementItem : public QWidgetItem {
public:
    explicit ElementItem(QWidget* widget);
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    bool isEmpty() const override;
    void setGeometry(const QRect& rect) override;

private:
    QMargins margins() const;
    QSize widgetMinimum() const;
    QSize widgetHint() const;
    Element* element_;
};

// Makes `child` a child widget of `parent` for a panel that lays it out, keeping whether the
// element was collapsed.
void adopt(QWidget* parent, Element* child);

// A layout of one cell filling `parent`, for elements that hold one child.
QGridLayout* singleCellLayout(QWidget* parent);
// Puts `next` into the one cell of `layout` in place of `current` (deleted), and keeps it there.
void replaceSingleChild(QWidget* parent, QGridLayout* layout, Element*& current, Element* next);

}  // namespace UI
