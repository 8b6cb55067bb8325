// Draws the canvas cursors into Resources/Cursors: cursor-<id>-<size>.png for ids 102 to 107
// at 32, 48 and 64 pixels, and the blank cursor 101 at 32. Each is drawn in a 32-unit square
// scaled to its size, dark strokes on a white halo so they read on any picture; the hot spots
// the canvas uses sit on the drawings' points (the hand's middle, the lens's centre, the
// lasso's tip, the crosshair's centre).
//
//   build/bin/make_cursors Resources/Cursors

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor ink(20, 20, 22);
const QColor halo(255, 255, 255);

// Strokes `path` twice: a wide white halo, then the dark line (and fills it when asked).
void outlined(QPainter& p, const QPainterPath& path, double width, bool fill) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(halo, width + 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    if (fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawPath(path);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

// A finger from the palm's top edge up to its rounded tip, open at the bottom.
QPainterPath finger(double x, double top, double bottom, double r) {
    QPainterPath f;
    f.moveTo(x - r, bottom);
    f.lineTo(x - r, top + r);
    f.arcTo(QRectF(x - r, top, 2 * r, 2 * r), 180, -180);
    f.lineTo(x + r, bottom);
    return f;
}

void drawHand(QPainter& p, bool closed) {
    const double r = 2.1, palmTop = closed ? 13.0 : 16.5;
    // Open: four fingers of different lengths; closed: four knuckles just over the palm.
    const double tops[4] = {8.0, 5.0, 5.6, 8.6};
    const double xs[4] = {10.2, 14.4, 18.6, 22.6};
    std::vector<QPainterPath> fingers;
    for (int i = 0; i < 4; ++i) fingers.push_back(finger(xs[i], closed ? 9.6 : tops[i], palmTop + 0.5, r));
    QPainterPath palm;  // open at its top, under the fingers
    palm.moveTo(8.1, palmTop);
    palm.lineTo(8.1, 20.5);
    palm.cubicTo(8.1, 25.0, 11.0, 27.5, 15.5, 27.5);
    palm.lineTo(18.5, 27.5);
    palm.cubicTo(23.0, 27.5, 24.7, 24.0, 24.7, 20.0);
    palm.lineTo(24.7, palmTop);
    QPainterPath thumb;
    thumb.moveTo(8.1, 19.2);
    thumb.cubicTo(6.4, 17.2, 4.2, 16.6, 3.5, 18.0);
    thumb.cubicTo(3.0, 19.4, 5.4, 21.9, 8.3, 24.6);

    QPainterPath whole;
    for (const auto& f : fingers) whole = whole.united(QPainterPath(f).simplified());
    QPainterPath body = palm;
    body.closeSubpath();
    QPainterPath thumbArea = thumb;
    thumbArea.closeSubpath();
    whole = whole.united(body).united(thumbArea);
    p.setPen(QPen(halo, 3.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(halo);
    p.drawPath(whole);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const auto& f : fingers) p.drawPath(f);
    p.drawPath(palm);
    p.drawPath(thumb);
}

void drawMagnifier(QPainter& p, bool plus) {
    QPainterPath lens;
    lens.addEllipse(QPointF(10, 10), 7.2, 7.2);
    QPainterPath handle;
    handle.moveTo(15.4, 15.4);
    handle.lineTo(25.5, 25.5);
    p.setPen(QPen(halo, 6.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handle);
    p.setPen(QPen(ink, 3.6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handle);
    outlined(p, lens, 1.6, true);
    QPainterPath sign;
    sign.moveTo(6.4, 10);
    sign.lineTo(13.6, 10);
    if (plus) {
        sign.moveTo(10, 6.4);
        sign.lineTo(10, 13.6);
    }
    p.setPen(QPen(ink, 1.7, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(sign);
}

void drawLasso(QPainter& p) {
    QPainterPath loop;
    loop.addEllipse(QRectF(9.5, 3.5, 19, 12));
    QPainterPath tail;
    tail.moveTo(12.5, 14.0);
    tail.cubicTo(10.5, 17.5, 13.5, 20.0, 10.0, 23.5);
    tail.cubicTo(8.0, 25.5, 6.0, 22.0, 7.0, 20.0);
    outlined(p, loop, 1.4, false);
    outlined(p, tail, 1.4, false);
    // The small cross at the tip, centred on the hot spot (5, 11).
    QPainterPath cross;
    cross.moveTo(2.0, 11);
    cross.lineTo(8.0, 11);
    cross.moveTo(5, 8.0);
    cross.lineTo(5, 14.0);
    outlined(p, cross, 1.2, false);
}

void drawCross(QPainter& p) {
    // Four arms around an open centre at (11, 11), so the pixel under it stays visible.
    QPainterPath arms;
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        arms.moveTo(11 + dx * 2.5, 11 + dy * 2.5);
        arms.lineTo(11 + dx * 10.0, 11 + dy * 10.0);
    }
    outlined(p, arms, 1.0, false);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(11, 11), 0.6, 0.6);
}

bool save(const QString& folder, int id, int size, const std::function<void(QPainter&)>& draw) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (draw) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
        draw(p);
    }
    const QString file = QString("%1/cursor-%2-%3.png").arg(folder).arg(id).arg(size);
    return image.save(file);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_cursors <folder>\n");
        return 2;
    }
    const QString folder = argv[1];
    bool ok = save(folder, 101, 32, nullptr);
    const std::pair<int, std::function<void(QPainter&)>> cursors[] = {
        {102, [](QPainter& p) { drawHand(p, false); }},
        {103, [](QPainter& p) { drawHand(p, true); }},
        {104, [](QPainter& p) { drawMagnifier(p, true); }},
        {105, [](QPainter& p) { drawMagnifier(p, false); }},
        {106, [](QPainter& p) { drawLasso(p); }},
        {107, [](QPainter& p) { drawCross(p); }},
    };
    for (const auto& [id, draw] : cursors)
        for (int size : {32, 48, 64}) ok = save(folder, id, size, draw) && ok;
    return ok ? 0 : 1;
}
