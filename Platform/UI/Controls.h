#pragma once

// Controls and pictures.
//   Button        any element as its content over a background and outline; a click runs
//                 `onClick`. Hover and press tint the background as platform buttons do.
//   ProgressBar   a bar from `minimum` to `maximum`, or an indeterminate running bar
//   ProgressRing  a turning arc while active
//   Image         a picture scaled into its box
//   Drawing       a small picture painted by a callback (icons drawn as vector figures)
//   Flyout        a pop-up holding any element, placed under another element
//   Shapes        Rectangle, Ellipse, Polyline and Line, outlined and filled; their strokes lie
//                 inside their bounds as in the design

#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QFrame>
#include <QImage>
#include <QPointF>
#include <QTimer>

#include "Platform/UI/Element.h"
#include "Platform/UI/Panels.h"

class QGridLayout;

namespace UI {

class Button : public ElementOf<QAbstractButton> {
public:
    Button();
    // The content; a previous one is deleted.
    void setContent(Element* content);
    Element* content() const { return content_; }
    void setBackground(Color color);
    void setBorderBrush(Color color);
    void setBorderThickness(double thickness);
    void setCornerRadius(double radius);
    void setPadding(Thickness padding);
    // Where the content sits inside the button (stretch fills it).
    void setHorizontalContentAlignment(Align align);
    void setVerticalContentAlignment(Align align);
    Color background() const { return background_; }
    Color borderBrush() const { return border_; }
    std::function<void()> onClick;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QGridLayout* layout_;
    Element* content_ = nullptr;
    Color background_ = transparent, border_ = transparent;
    double borderThickness_ = 0, cornerRadius_ = 0;
};

class ProgressBar : public ElementOf<QWidget> {
public:
    ProgressBar();
    void setMinimum(double minimum);
    void setMaximum(double maximum);
    void setValue(double value);
    double value() const { return value_; }
    void setIndeterminate(bool indeterminate);
    bool isIndeterminate() const { return indeterminate_; }
    void setForeground(Color color);
    void setBackground(Color color);
    QSize sizeHint() const override { return QSize(100, 4); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateTimer();
    double minimum_ = 0, maximum_ = 100, value_ = 0;
    bool indeterminate_ = false;
    Color foreground_ = white, background_ = transparent;
    QTimer timer_;
    int phase_ = 0;
};

class ProgressRing : public ElementOf<QWidget> {
public:
    ProgressRing();
    void setActive(bool active);
    bool isActive() const { return active_; }
    void setForeground(Color color);
    QSize sizeHint() const override { return QSize(32, 32); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_ = true;
    Color foreground_ = white;
    QTimer timer_;
    int phase_ = 0;
};

enum class Stretch { none, fill, uniform, uniformToFill };

class Image : public ElementOf<QWidget> {
public:
    Image();
    void setSource(QImage image);
    const QImage& source() const { return image_; }
    void setStretch(Stretch stretch);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    Stretch stretch_ = Stretch::uniform;
};

class Drawing : public ElementOf<QWidget> {
public:
    // `paint` draws in a square of `width` x `height` pixels with the origin at the top left.
    Drawing(double width, double height, std::function<void(QPainter&)> paint);
    void setPaint(std::function<void(QPainter&)> paint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QPainter&)> paint_;
};

class Flyout : public ElementOf<QFrame> {
public:
    Flyout();
    void setContent(Element* content);
    // Shows the pop-up under `target` (at its left edge).
    void showAt(Element* target);
    std::function<void()> onClosed;

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Border* holder_;
};

// ---- shapes ----

class Shape : public ElementOf<QWidget> {
public:
    void setFill(Color color);
    void setStroke(Color color);
    void setStrokeThickness(double thickness);
    // Dash and gap lengths in stroke thicknesses; empty for a solid stroke.
    void setDashes(std::vector<double> dashes);
    Color fill() const { return fill_; }
    Color stroke() const { return stroke_; }
    double strokeThickness() const { return thickness_; }

protected:
    Shape();
    QPen pen() const;
    // Sets up the painter with the shape's pen and brush; answers the bounds the stroke lies in.
    QRectF prepare(QPainter& painter) const;
    Color fill_ = transparent, stroke_ = transparent;
    double thickness_ = 1;
    std::vector<double> dashes_;
};

class Rectangle : public Shape {
public:
    Rectangle() = default;
    void setRadius(double radiusX, double radiusY);
    QSize sizeHint() const override { return QSize(0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radiusX_ = 0, radiusY_ = 0;
};

class Ellipse : public Shape {
public:
    Ellipse() = default;
    QSize sizeHint() const override { return QSize(0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

enum class LineCap { flat, round, square };

class Polyline : public Shape {
public:
    Polyline();
    void setPoints(std::vector<QPointF> points);
    const std::vector<QPointF>& points() const { return points_; }
    void setLineCaps(LineCap cap);
    void setRoundJoins(bool round);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QPointF> points_;
    Qt::PenCapStyle cap_ = Qt::FlatCap;
    Qt::PenJoinStyle join_ = Qt::MiterJoin;
};

class Line : public Shape {
public:
    Line(QPointF from, QPointF to);
    void setEnds(QPointF from, QPointF to);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF from_, to_;
};

}  // namespace UI
