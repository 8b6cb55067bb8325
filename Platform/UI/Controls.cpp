/*
 * Implements the controls as Qt widgets that paint themselves from stored fields. Setters for
 * looks store a value and call update(), which queues a repaint, and paintEvent later reads the
 * fields; setters that change the wanted size also call updateGeometry() so that the parent layout
 * asks for the hint again. The two progress controls move by a timer that advances phase_, from
 * which the next paint derives the position. Shapes share their pen, brush and inset through the
 * Shape base.
 */
#include "Platform/UI/Controls.h"

#include <algorithm>
#include <cmath>

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace UI {

namespace {

// Moves each colour channel the given fraction of the way from base to over and keeps the alpha of
// base. A channel of 0.2 mixed towards 1.0 by 0.14 becomes 0.2 + 0.8 * 0.14 = 0.312.
QColor mix(QColor base, QColor over, double amount) {
    return QColor::fromRgbF(float(base.redF() + (over.redF() - base.redF()) * amount),
                            float(base.greenF() + (over.greenF() - base.greenF()) * amount),
                            float(base.blueF() + (over.blueF() - base.blueF()) * amount), base.alphaF());
}
}  // namespace

// ---- Button ----

Button::Button() : layout_(singleCellLayout(this)) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

void Button::setContent(Element* content) {
    replaceSingleChild(this, layout_, content_, content);
    if (content) content->setHitTestVisible(false);  // the button takes the pointer, not its content
    updateGeometry();
}

// Acts on the present content only and isn't remembered, so it has to be called after setContent,
// and again when the content is replaced.
void Button::setHorizontalContentAlignment(Align align) {
    if (content_) content_->setHorizontalAlignment(align);
}

void Button::setVerticalContentAlignment(Align align) {
    if (content_) content_->setVerticalAlignment(align);
}

void Button::setBackground(Color color) {
    background_ = color;
    update();
}

void Button::setBorderBrush(Color color) {
    border_ = color;
    update();
}

void Button::setBorderThickness(double thickness) {
    borderThickness_ = thickness;
    update();
}

void Button::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

// Padding lives in the layout's margins, so both size hints below include it without further
// arithmetic.
void Button::setPadding(Thickness padding) {
    layout_->setContentsMargins(padding.rounded());
    updateGeometry();
}

QSize Button::sizeHint() const { return layout_->totalSizeHint(); }
QSize Button::minimumSizeHint() const { return layout_->totalMinimumSize(); }

void Button::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = toQColor(background_);
    // A light fill is tinted towards black and a dark one towards white, so the change shows on
    // either. A fully transparent fill counts as dark.
    const bool light = fill.alpha() > 0 && fill.lightnessF() > 0.5;
    const QColor towards = light ? QColor(0, 0, 0) : QColor(255, 255, 255);
    if (isEnabled() && (isDown() || underMouse())) {
        const double amount = isDown() ? 0.14 : 0.07;
        // A transparent fill has no colour to mix, so a veil of white stands in for it, with alpha
        // 0.14 on hover and 0.28 when pressed.
        if (fill.alpha() == 0) {
            fill = towards;
            fill.setAlphaF(float(amount * 2));
        } else {
            fill = mix(fill, towards, amount);
        }
    }
    const QRectF outer = QRectF(rect());
    QPainterPath outerPath;
    outerPath.addRoundedRect(outer, cornerRadius_, cornerRadius_);
    if (borderThickness_ > 0 && border_.a > 0) {
        const QRectF inner = outer.adjusted(borderThickness_, borderThickness_, -borderThickness_, -borderThickness_);
        QPainterPath innerPath;
        // The inner corner shrinks by the border so that both curves share a centre: radius 8 with
        // border 2 gives 6. It stops at 0 when the border is thicker than the radius.
        const double r = std::max(0.0, cornerRadius_ - borderThickness_);
        innerPath.addRoundedRect(inner, r, r);
        if (fill.alpha() > 0) painter.fillPath(innerPath, fill);
        // The border is filled as a ring, outer path minus inner path, so a translucent border
        // doesn't lie over the fill.
        painter.fillPath(outerPath.subtracted(innerPath), toQColor(border_));
    } else if (fill.alpha() > 0) {
        painter.fillPath(outerPath, fill);
    }
}

// ---- ProgressBar ----

ProgressBar::ProgressBar() {
    // 90 steps of 33 ms make one run of the indeterminate bar last about three seconds.
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 90;
        update();
    });
}

void ProgressBar::setMinimum(double minimum) {
    minimum_ = minimum;
    update();
}

void ProgressBar::setMaximum(double maximum) {
    maximum_ = maximum;
    update();
}

void ProgressBar::setValue(double value) {
    value_ = value;
    update();
}

void ProgressBar::setIndeterminate(bool indeterminate) {
    // Returning early keeps a repeated call from throwing the running bar back to its starting
    // phase.
    if (indeterminate == indeterminate_) return;
    indeterminate_ = indeterminate;
    phase_ = 30;  // the running third starts inside the track
    updateTimer();
    update();
}

void ProgressBar::updateTimer() {
    if (indeterminate_) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

void ProgressBar::setForeground(Color color) {
    foreground_ = color;
    update();
}

void ProgressBar::setBackground(Color color) {
    background_ = color;
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const double radius = r.height() / 2;
    if (background_.a > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(background_));
        painter.drawRoundedRect(r, radius, radius);
    }
    QRectF bar;
    if (indeterminate_) {
        // A third of the track runs across it again and again.
        const double segment = r.width() / 3;
        // The segment goes from wholly left of the track to its right edge, so the jump back to
        // phase 0 isn't seen. With a width of 300 the segment is 100, and phase 30 gives x = -100
        // + 400 / 3, about 33.
        const double x = r.left() - segment + (r.width() + segment) * (phase_ / 90.0);
        bar = QRectF(x, r.top(), segment, r.height()).intersected(r);
    } else {
        const double span = maximum_ - minimum_;
        // An empty or reversed range draws no bar, which also avoids dividing by zero. Values
        // outside the range are clamped here while value() still returns them as set; 50 in 0 to
        // 200 fills a quarter.
        const double t = span > 0 ? std::clamp((value_ - minimum_) / span, 0.0, 1.0) : 0.0;
        bar = QRectF(r.left(), r.top(), r.width() * t, r.height());
    }
    if (bar.width() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(foreground_));
        painter.drawRoundedRect(bar, radius, radius);
    }
}

// ---- ProgressRing ----

ProgressRing::ProgressRing() {
    // 12 degrees every 33 ms is 30 ticks, or about one second, for a full turn. The timer starts
    // here because the ring is active by default.
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 12) % 360;
        update();
    });
    timer_.start();
}

void ProgressRing::setActive(bool active) {
    active_ = active;
    if (active) {
        timer_.start();
    } else {
        timer_.stop();
    }
    update();
}

void ProgressRing::setForeground(Color color) {
    foreground_ = color;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    if (!active_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double stroke = std::max(1.5, side / 10);
    QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    // The pen is centred on its path, so the square shrinks by half the stroke on each side to
    // keep the arc inside the widget. A side of 32 has a stroke of 3.2 and an inset of 1.6.
    r.adjust(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QPen pen(toQColor(foreground_), stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Qt takes angles in sixteenths of a degree, counted anticlockwise from three o'clock. The
    // negated phase therefore turns the arc clockwise, and its length is 100 degrees.
    painter.drawArc(r, -phase_ * 16, 100 * 16);
}

// ---- Image ----

Image::Image() = default;

void Image::setSource(QImage image) {
    image_ = std::move(image);
    updateGeometry();
    update();
}

void Image::setStretch(Stretch stretch) {
    stretch_ = stretch;
    update();
}

QSize Image::sizeHint() const { return image_.isNull() ? QSize(0, 0) : image_.size(); }

void Image::paintEvent(QPaintEvent*) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF box(size());
    QSizeF drawn = image_.size();
    // For a 200 x 100 picture in a 100 x 100 box, uniform draws 100 x 50, uniformToFill 200 x 100,
    // fill 100 x 100, and none keeps 200 x 100.
    switch (stretch_) {
        case Stretch::none: break;
        case Stretch::fill: drawn = box; break;
        case Stretch::uniform: drawn.scale(box, Qt::KeepAspectRatio); break;
        case Stretch::uniformToFill: drawn.scale(box, Qt::KeepAspectRatioByExpanding); break;
    }
    // Centres the picture. The offset turns negative when it is larger than the box, -50 for a
    // width of 200 in 100, and the widget's clip cuts off both sides equally.
    const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(),
                        drawn.height());
    painter.drawImage(target, image_);
}

// ---- Drawing ----

Drawing::Drawing(double width, double height, std::function<void(QPainter&)> paint) : paint_(std::move(paint)) {
    setWidth(width);
    setHeight(height);
}

void Drawing::setPaint(std::function<void(QPainter&)> paint) {
    paint_ = std::move(paint);
    update();
}

void Drawing::paintEvent(QPaintEvent*) {
    if (!paint_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_(painter);
}

// ---- Flyout ----

Flyout::Flyout() : holder_(nullptr) {
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    QGridLayout* layout = singleCellLayout(this);
    // The one-pixel margin keeps the holder off the outline that paintEvent draws.
    layout->setContentsMargins(1, 1, 1, 1);
    Element* holder = nullptr;
    // replaceSingleChild stores the new child in the Element pointer it is given, so a local of
    // that type is needed before the cast back to Border.
    replaceSingleChild(this, layout, holder, new Border);
    holder_ = static_cast<Border*>(holder);
    holder_->setPadding(Thickness(8));
}

void Flyout::setContent(Element* content) { holder_->setChild(content); }

void Flyout::showAt(Element* target) {
    QWidget* anchor = target->asWidget();
    // Sized before it is shown, so that the pop-up fits the content it holds now.
    adjustSize();
    move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    show();
}

// Runs on a hide from code as well as when Qt closes the pop-up on a click outside, so onClosed
// covers both ways.
void Flyout::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (onClosed) onClosed();
}

void Flyout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid));  // the one-pixel outline
    painter.fillRect(rect().adjusted(1, 1, -1, -1), palette().color(QPalette::Window));
}

// ---- shapes ----

Shape::Shape() { setAttribute(Qt::WA_NoSystemBackground); }

void Shape::setFill(Color color) {
    fill_ = color;
    update();
}

void Shape::setStroke(Color color) {
    stroke_ = color;
    update();
}

void Shape::setStrokeThickness(double thickness) {
    thickness_ = thickness;
    // Polyline and Line add the thickness to their size hints, so the layout has to ask again.
    updateGeometry();
    update();
}

// A transparent stroke or a thickness of zero or less gives no pen at all; Qt would otherwise draw
// a width of 0 as a one-pixel line. Dash lengths scale with the pen, so 3 and 1 at thickness 2
// become 6 and 2 pixels.
QPen Shape::pen() const {
    if (stroke_.a == 0 || thickness_ <= 0) return Qt::NoPen;
    QPen p(toQColor(stroke_), thickness_);
    if (!dashes_.empty()) p.setDashPattern(QList<qreal>(dashes_.begin(), dashes_.end()));
    return p;
}

void Shape::setDashes(std::vector<double> dashes) {
    dashes_ = std::move(dashes);
    update();
}

QRectF Shape::prepare(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen());
    painter.setBrush(fill_.a > 0 ? QBrush(toQColor(fill_)) : Qt::NoBrush);
    // Half the stroke falls on each side of the path, so the bounds shrink by that half: a 100 x
    // 50 widget with thickness 4 gives a rectangle of 96 x 46 at (2, 2). Without a pen the fill
    // reaches the edges.
    const double inset = pen().style() == Qt::NoPen ? 0 : thickness_ / 2;
    return QRectF(rect()).adjusted(inset, inset, -inset, -inset);
}

void Rectangle::setRadius(double radiusX, double radiusY) {
    radiusX_ = radiusX;
    radiusY_ = radiusY;
    update();
}

void Rectangle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // prepare is evaluated as an argument, so the painter has its pen and brush before the draw
    // call runs.
    painter.drawRoundedRect(prepare(painter), radiusX_, radiusY_);
}

void Ellipse::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawEllipse(prepare(painter));
}

Polyline::Polyline() = default;

void Polyline::setPoints(std::vector<QPointF> points) {
    points_ = std::move(points);
    updateGeometry();
    update();
}

void Polyline::setLineCaps(LineCap cap) {
    cap_ = cap == LineCap::round ? Qt::RoundCap : cap == LineCap::square ? Qt::SquareCap : Qt::FlatCap;
    update();
}

void Polyline::setRoundJoins(bool round) {
    join_ = round ? Qt::RoundJoin : Qt::MiterJoin;
    update();
}

// Points are in widget coordinates, so the size reaches from the origin to the farthest point plus
// the stroke; negative coordinates add nothing. A farthest point of (10.2, 5) with thickness 1
// gives 12 x 6.
QSize Polyline::sizeHint() const {
    double right = 0, bottom = 0;
    for (const QPointF& p : points_) {
        right = std::max(right, p.x());
        bottom = std::max(bottom, p.y());
    }
    return QSize(int(std::ceil(right + thickness_)), int(std::ceil(bottom + thickness_)));
}

void Polyline::paintEvent(QPaintEvent*) {
    if (points_.size() < 2) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen p = pen();
    p.setCapStyle(cap_);
    p.setJoinStyle(join_);
    painter.setPen(p);
    // drawPolygon joins the last point to the first, so a filled figure is also outlined along
    // that closing edge; without a fill the line stays open.
    if (fill_.a > 0) {
        painter.setBrush(toQColor(fill_));
        painter.drawPolygon(points_.data(), int(points_.size()));
    } else {
        painter.drawPolyline(points_.data(), int(points_.size()));
    }
}

Line::Line(QPointF from, QPointF to) : from_(from), to_(to) {}

void Line::setEnds(QPointF from, QPointF to) {
    from_ = from;
    to_ = to;
    updateGeometry();
    update();
}

// Only the larger end on each axis counts, so the ends may be given in either order.
QSize Line::sizeHint() const {
    return QSize(int(std::ceil(std::max(from_.x(), to_.x()) + thickness_)),
                 int(std::ceil(std::max(from_.y(), to_.y()) + thickness_)));
}

void Line::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Takes the pen alone, not prepare's inset, because the ends are exact widget coordinates.
    painter.setPen(pen());
    painter.drawLine(from_, to_);
}

}  // namespace UI
