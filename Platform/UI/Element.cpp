#include "Platform/UI/Element.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QWheelEvent>

namespace UI {

QColor toQColor(Color color) { return QColor(color.r, color.g, color.b, color.a); }

QMargins Thickness::rounded() const {
    return QMargins(int(std::lround(left)), int(std::lround(top)), int(std::lround(right)), int(std::lround(bottom)));
}

// Preview key handlers run before the focused element sees the key, from the outermost element
// inwards, as the design's tunnelling key events do. One application-wide filter serves all.
class PreviewKeys : public QObject {
public:
    static void ensure() {
        static PreviewKeys* keys = nullptr;
        if (!keys && qApp) {
            keys = new PreviewKeys;
            keys->setParent(qApp);
            qApp->installEventFilter(keys);
        }
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (!widget) return false;
        // A key that bubbles from widget to parent passes this filter once per widget; the
        // preview runs only when a key first arrives, not on its way up.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool bubbling = key == last_ && lastReceiver_ && widget == lastReceiver_->parentWidget();
        last_ = key;
        lastReceiver_ = widget;
        if (bubbling) return false;
        std::vector<QPointer<QWidget>> chain;
        for (QWidget* w = widget; w; w = w->parentWidget()) {
            if (Element::of(w)) chain.emplace_back(w);
        }
        const bool down = event->type() == QEvent::KeyPress;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!*it) continue;
            Element* element = Element::of(*it);
            auto& handler = down ? element->onPreviewKeyDown : element->onPreviewKeyUp;
            if (!handler) continue;
            KeyEvent ev{key->key(), key->modifiers(), key->isAutoRepeat(), key->text(), false};
            handler(ev);
            if (ev.handled) return true;
        }
        return false;
    }

private:
    QKeyEvent* last_ = nullptr;
    QPointer<QWidget> lastReceiver_;
};

Element::Element(QWidget* self) : widget_(self) {
    widget_->setMouseTracking(true);
    PreviewKeys::ensure();
}

Element::~Element() = default;

Element* Element::of(QWidget* widget) { return dynamic_cast<Element*>(widget); }

void Element::relayout() {
    widget_->updateGeometry();
    if (QWidget* parent = widget_->parentWidget()) {
        if (parent->layout()) parent->layout()->invalidate();
        // Panels without a Qt layout (canvases, wrap grids) place their children on this event.
        QCoreApplication::postEvent(parent, new QEvent(QEvent::LayoutRequest));
    }
}

void Element::setMargin(Thickness margin) {
    if (margin == margin_) return;
    margin_ = margin;
    relayout();
}

void Element::setHorizontalAlignment(Align align) {
    if (align == hAlign_) return;
    hAlign_ = align;
    relayout();
}

void Element::setVerticalAlignment(Align align) {
    if (align == vAlign_) return;
    vAlign_ = align;
    relayout();
}

namespace {
int pixels(double value) { return int(std::lround(value)); }
}  // namespace

void Element::applySize() {
    // As in the design, an explicit size wins over the limits and the minimum over the maximum.
    double minW = std::isnan(width_) ? minWidth_ : width_;
    double maxW = std::isnan(width_) ? maxWidth_ : width_;
    double minH = std::isnan(height_) ? minHeight_ : height_;
    double maxH = std::isnan(height_) ? maxHeight_ : height_;
    maxW = std::max(maxW, minW);
    maxH = std::max(maxH, minH);
    widget_->setMinimumSize(pixels(std::max(0.0, minW)), pixels(std::max(0.0, minH)));
    widget_->setMaximumSize(std::isinf(maxW) ? QWIDGETSIZE_MAX : pixels(maxW),
                            std::isinf(maxH) ? QWIDGETSIZE_MAX : pixels(maxH));
    relayout();
}

void Element::setWidth(double width) {
    width_ = width;
    applySize();
}
void Element::setHeight(double height) {
    height_ = height;
    applySize();
}
void Element::setMinWidth(double width) {
    minWidth_ = width;
    applySize();
}
void Element::setMaxWidth(double width) {
    maxWidth_ = width;
    applySize();
}
void Element::setMinHeight(double height) {
    minHeight_ = height;
    applySize();
}
void Element::setMaxHeight(double height) {
    maxHeight_ = height;
    applySize();
}

void Element::setShown(bool shown) {
    shown_ = shown;
    // A widget without a parent would become a window of its own; its panel shows it when adopted.
    if (widget_->parentWidget()) widget_->setVisible(shown);
}

double Element::actualWidth() const { return widget_->isVisible() || widget_->parentWidget() ? widget_->width() : 0; }
double Element::actualHeight() const { return widget_->isVisible() || widget_->parentWidget() ? widget_->height() : 0; }

void Element::setCanvasPosition(double left, double top) {
    canvasLeft_ = left;
    canvasTop_ = top;
    relayout();
}

void Element::applyOpacity() {
    const bool disabled = widget_->testAttribute(Qt::WA_ForceDisabled);
    const double effective = opacity_ * (disabled ? disabledOpacity_ : 1.0);
    if (effective >= 0.999) {
        if (opacityEffect_) {
            widget_->setGraphicsEffect(nullptr);  // deletes the effect
            opacityEffect_ = nullptr;
        }
        return;
    }
    if (!opacityEffect_) {
        opacityEffect_ = new QGraphicsOpacityEffect(widget_);
        widget_->setGraphicsEffect(opacityEffect_);
    }
    opacityEffect_->setOpacity(std::clamp(effective, 0.0, 1.0));
}

void Element::setOpacity(double opacity) {
    opacity_ = opacity;
    applyOpacity();
}

void Element::setDisabledOpacity(double opacity) {
    disabledOpacity_ = opacity;
    applyOpacity();
}

void Element::handleEnabledChange() { applyOpacity(); }

void Element::setHitTestVisible(bool visible) { widget_->setAttribute(Qt::WA_TransparentForMouseEvents, !visible); }
void Element::setToolTipText(const std::string& text) { widget_->setToolTip(QString::fromStdString(text)); }
void Element::setAutomationName(const std::string& name) { widget_->setAccessibleName(QString::fromStdString(name)); }
void Element::setAutomationStatus(const std::string& status) {
    widget_->setAccessibleDescription(QString::fromStdString(status));
}
void Element::setInputCursor(const QCursor& cursor) { widget_->setCursor(cursor); }
void Element::setAllowDrop(bool allow) { widget_->setAcceptDrops(allow); }

void Element::focus() {
    if (widget_->focusPolicy() == Qt::NoFocus) widget_->setFocusPolicy(Qt::ClickFocus);
    widget_->setFocus(Qt::OtherFocusReason);
}

QImage Element::snapshot() {
    widget_->ensurePolished();
    if (QLayout* layout = widget_->layout()) layout->activate();
    return widget_->grab().toImage();
}

namespace {
PointerEvent pointer(QMouseEvent* event) {
    PointerEvent ev{event->position(), event->button(), event->buttons(), event->modifiers(), false};
    // A pen's events come as mouse events the tablet synthesised; they keep the pen's pressure.
    if (event->pointerType() == QPointingDevice::PointerType::Pen && event->pointCount() > 0) {
        ev.pen = true;
        ev.pressure = event->points().front().pressure();
    }
    return ev;
}
}  // namespace

bool Element::handlePress(QMouseEvent* event) {
    bool consumed = false;
    if (onTapped || onDoubleTapped) {
        tapPending_ = true;
        consumed = true;  // so that the release comes back here
    }
    if (onPointerPressed) {
        PointerEvent ev = pointer(event);
        onPointerPressed(ev);
        consumed = consumed || ev.handled;
    }
    if (consumed) event->accept();
    return consumed;
}

bool Element::handleMove(QMouseEvent* event) {
    if (!onPointerMoved) return false;
    PointerEvent ev = pointer(event);
    onPointerMoved(ev);
    if (ev.handled) event->accept();
    return ev.handled;
}

bool Element::handleRelease(QMouseEvent* event) {
    bool consumed = false;
    const QPointer<QWidget> alive(widget_);
    if (onPointerReleased) {
        PointerEvent ev = pointer(event);
        onPointerReleased(ev);
        consumed = ev.handled;
        if (!alive) return true;
    }
    if (tapPending_) {
        tapPending_ = false;
        consumed = true;
        if (onTapped && widget_->rect().contains(event->position().toPoint())) {
            PointerEvent ev = pointer(event);
            onTapped(ev);
        }
    }
    if (consumed && alive) event->accept();
    return consumed;
}

bool Element::handleDoubleClick(QMouseEvent* event) {
    // Without a double-tap handler the widget's own handling turns the event into a second press.
    if (!onDoubleTapped) return false;
    const QPointer<QWidget> alive(widget_);
    handlePress(event);
    if (!alive) return true;
    tapPending_ = false;
    PointerEvent ev = pointer(event);
    onDoubleTapped(ev);
    event->accept();
    return true;
}

void Element::handleEnter(QEnterEvent* event) {
    if (!onPointerEntered) return;
    PointerEvent ev{event->position(), Qt::NoButton, QGuiApplication::mouseButtons(),
                    QGuiApplication::keyboardModifiers(), false};
    onPointerEntered(ev);
}

void Element::handleLeave() {
    if (!onPointerExited) return;
    PointerEvent ev{widget_->mapFromGlobal(QCursor::pos()), Qt::NoButton, QGuiApplication::mouseButtons(),
                    QGuiApplication::keyboardModifiers(), false};
    onPointerExited(ev);
}

bool Element::handleWheel(QWheelEvent* event) {
    if (!onPointerWheelChanged) return false;
    WheelEvent ev{event->position(), event->angleDelta(), event->modifiers(), false};
    onPointerWheelChanged(ev);
    if (ev.handled) event->accept();
    return ev.handled;
}

bool Element::handleKey(QKeyEvent* event, bool down) {
    auto& handler = down ? onKeyDown : onKeyUp;
    if (!handler) return false;
    KeyEvent ev{event->key(), event->modifiers(), event->isAutoRepeat(), event->text(), false};
    handler(ev);
    if (ev.handled) event->accept();
    return ev.handled;
}

void Element::handleFocus(bool in) {
    auto& handler = in ? onGotFocus : onLostFocus;
    if (handler) handler();
}

void Element::handleResize() {
    if (onSizeChanged) onSizeChanged();
}

void Element::handleShow() {
    if (loaded_) return;
    loaded_ = true;
    if (onLoaded) onLoaded();
}

bool Element::handleDrag(QDropEvent* event, bool drop) {
    const QMimeData* data = event->mimeData();
    if (!onFilesDropped || !data) return false;
    if (onDragOver && !drop) {
        std::vector<std::string> formats;
        for (const QString& format : data->formats()) formats.push_back(format.toStdString());
        if (onDragOver(formats)) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
        return true;
    }
    if (drop && onDragLeft) onDragLeft();
    std::vector<std::string> paths;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
        }
    }
    // A taken drag hands over whatever of it is local, so that a drop of nothing useful is told.
    if (paths.empty() && !(onDragOver && data->hasUrls())) return false;
    if (onDragOver) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
    if (drop) onFilesDropped(paths);
    return true;
}

// ---- ElementItem ----

ElementItem::ElementItem(QWidget* widget) : QWidgetItem(widget), element_(Element::of(widget)) {}

QMargins ElementItem::margins() const { return element_ ? element_->margin_.rounded() : QMargins(); }

QSize ElementItem::widgetHint() const {
    QSize hint = wid->sizeHint().expandedTo(QSize(0, 0));
    return hint.expandedTo(wid->minimumSize()).boundedTo(wid->maximumSize());
}

QSize ElementItem::widgetMinimum() const {
    const QSize explicitMin = wid->minimumSize();
    const QSize hintMin = wid->minimumSizeHint();
    const QSize hint = widgetHint();
    const QSizePolicy policy = wid->sizePolicy();
    int w = explicitMin.width() > 0 ? explicitMin.width()
            : (policy.horizontalPolicy() & QSizePolicy::ShrinkFlag) ? std::max(0, hintMin.width())
                                                                    : hint.width();
    int h = explicitMin.height() > 0 ? explicitMin.height()
            : (policy.verticalPolicy() & QSizePolicy::ShrinkFlag) ? std::max(0, hintMin.height())
                                                                  : hint.height();
    return QSize(w, h).boundedTo(wid->maximumSize());
}

QSize ElementItem::sizeHint() const {
    if (isEmpty()) return QSize(0, 0);
    return widgetHint().grownBy(margins());
}

QSize ElementItem::minimumSize() const {
    if (isEmpty()) return QSize(0, 0);
    return widgetMinimum().grownBy(margins());
}

// An element takes any slot it is given and places itself inside it, so the item never limits
// the slot: a maximum width centres the element, as the design does.
QSize ElementItem::maximumSize() const { return QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX); }

Qt::Orientations ElementItem::expandingDirections() const { return Qt::Horizontal | Qt::Vertical; }

bool ElementItem::hasHeightForWidth() const { return !isEmpty() && wid->hasHeightForWidth(); }

int ElementItem::heightForWidth(int width) const {
    const QMargins m = margins();
    int inner = std::max(0, width - m.left() - m.right());
    if (element_ && element_->hAlign_ != Align::stretch) inner = std::min(inner, widgetHint().width());
    inner = std::clamp(inner, wid->minimumWidth(), wid->maximumWidth());
    const int h = std::clamp(wid->heightForWidth(inner), wid->minimumHeight(), wid->maximumHeight());
    return h + m.top() + m.bottom();
}

bool ElementItem::isEmpty() const {
    return (wid->isHidden() && !wid->sizePolicy().retainSizeWhenHidden()) || wid->isWindow();
}

void ElementItem::setGeometry(const QRect& rect) {
    if (isEmpty()) return;
    const QRect r = rect.marginsRemoved(margins());
    const Align h = element_ ? element_->hAlign_ : Align::stretch;
    const Align v = element_ ? element_->vAlign_ : Align::stretch;
    const QSize hint = widgetHint();
    const QSize mn = wid->minimumSize(), mx = wid->maximumSize();

    int w = h == Align::stretch ? r.width() : std::min(r.width(), hint.width());
    w = std::max(std::min(w, mx.width()), mn.width());
    int hh = hint.height();
    if (wid->hasHeightForWidth()) hh = wid->heightForWidth(w);
    int ht = v == Align::stretch ? r.height() : std::min(r.height(), hh);
    ht = std::max(std::min(ht, mx.height()), mn.height());

    auto place = [](Align align, int start, int room, int size) {
        switch (align) {
            case Align::start: return start;
            case Align::end: return start + room - size;
            case Align::center:
            case Align::stretch: return start + (room - size) / 2;
        }
        return start;
    };
    wid->setGeometry(place(h, r.x(), r.width(), w), place(v, r.y(), r.height(), ht), w, ht);
}

void adopt(QWidget* parent, Element* child) {
    QWidget* widget = child->asWidget();
    if (widget->parentWidget() != parent) widget->setParent(parent);
    widget->setVisible(child->shown());
    widget->raise();  // later children are drawn on top, as in the design
}

QGridLayout* singleCellLayout(QWidget* parent) {
    auto* layout = new QGridLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setRowStretch(0, 1);
    layout->setColumnStretch(0, 1);
    return layout;
}

void replaceSingleChild(QWidget* parent, QGridLayout* layout, Element*& current, Element* next) {
    if (next == current) return;
    if (current) {
        delete layout->takeAt(0);
        delete current;
    }
    current = next;
    if (!next) return;
    adopt(parent, next);
    layout->addItem(new ElementItem(next->asWidget()), 0, 0);
}

}  // namespace UI
