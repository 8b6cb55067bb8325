#include "App/Panels/CurvesCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "App/Window/Pal.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace {

QColor qc(UI::Color c) { return QColor(c.r, c.g, c.b, c.a); }

QColor channelColor(int64_t channel) {
    switch (channel) {
        case 1: return QColor(255, 77, 77);
        case 2: return QColor(77, 230, 102);
        case 3: return QColor(102, 140, 255);
        default: return qc(Pal::accent);
    }
}

}  // namespace

CurvesCanvas::CurvesCanvas(std::weak_ptr<App> app) : app_(std::move(app)) {
    setFixedSize(int(App::curveW), int(App::curveH));
}

void CurvesCanvas::paintEvent(QPaintEvent*) {
    auto a = app_.lock();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = App::curveW, H = App::curveH;
    p.fillRect(rect(), qc(Pal::panelDeep));
    QPen grid(qc(Pal::hairline.withAlpha(150)), 0.5);
    p.setPen(grid);
    for (int k = 1; k <= 3; ++k) {
        p.drawLine(QPointF(W * k / 4, 0), QPointF(W * k / 4, H));
        p.drawLine(QPointF(0, H * k / 4), QPointF(W, H * k / 4));
    }
    QPen diagonal(qc(Pal::hairline), 1);
    diagonal.setDashPattern({3, 3});
    p.setPen(diagonal);
    p.drawLine(QPointF(0, H), QPointF(W, 0));
    if (!a) return;
    const App::CurvePoints points = a->curvePoints();
    const std::vector<double> s = Adjustments::curveSamples(points, 64);
    const QColor color = channelColor(a->curveChannel);
    if (s.size() >= 2) {
        QPainterPath curve(QPointF(0, (1 - s[0]) * H));
        for (size_t k = 1; k < s.size(); ++k) curve.lineTo(double(k) * W / double(s.size() - 1), (1 - s[k]) * H);
        p.setPen(QPen(color, 1.5));
        p.drawPath(curve);
    }
    p.setPen(QPen(qc(Pal::panelDeep), 1));
    p.setBrush(color);
    for (const auto& q : points) p.drawEllipse(QPointF(double(q.x) * W, (1 - double(q.y)) * H), 4, 4);
}

void CurvesCanvas::mousePressEvent(QMouseEvent* e) {
    if (auto a = app_.lock()) a->curvePointer(e->position().x(), e->position().y(), e->button() == Qt::LeftButton, 0);
    update();
}

void CurvesCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (auto a = app_.lock()) a->curvePointer(e->position().x(), e->position().y(), true, 1);
    update();
}

void CurvesCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (auto a = app_.lock()) a->curvePointer(e->position().x(), e->position().y(), true, 2);
    update();
}
