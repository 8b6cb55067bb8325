/*
 * Draws the curve of the current channel and forwards the mouse to the application, which owns the
 * points, the channel and the reset state. The canvas keeps no copy: each paint reads the points
 * again, so a handler only has to pass its position on and ask for a repaint. The section builder
 * leaves a `drawCurve` callback in the application; running it refreshes the tabs, the reset
 * button and the canvas from the current document.
 */
#include "App/Panels/CurvesCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "App/L10n/L10n.h"
#include "App/Controls/Pal.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace {

QColor qc(UI::Color c) { return QColor(c.r, c.g, c.b, c.a); }

// Channels 1, 2 and 3 match the R, G and B tabs by index; 0, the RGB tab, falls to the default and
// takes the accent.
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

// Curve values run from 0 to 1 upwards while widget pixels run downwards, hence the `1 - value`
// throughout: at a height of 132, a value of 0.25 lies at y = 99.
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
    // With the application gone, the grid and the diagonal are still drawn, just without a curve.
    if (!a) return;
    const App::CurvePoints points = a->curvePoints();
    const std::vector<double> s = Adjustments::curveSamples(points, 64);
    const QColor color = channelColor(a->curveChannel);
    // At least two samples are needed, as the step below divides by the count minus one. That
    // divisor puts the last sample exactly on the right edge.
    if (s.size() >= 2) {
        QPainterPath curve(QPointF(0, (1 - s[0]) * H));
        for (size_t k = 1; k < s.size(); ++k) curve.lineTo(double(k) * W / double(s.size() - 1), (1 - s[k]) * H);
        p.setPen(QPen(color, 1.5));
        p.drawPath(curve);
    }
    p.setPen(QPen(qc(Pal::panelDeep), 1));
    p.setBrush(color);
    // Drawn after the curve so the dots lie on top of it, with a rim in the background colour to
    // set them apart. On a 196 x 132 canvas the point (0.5, 0.75) is centred at (98, 33).
    for (const auto& q : points) p.drawEllipse(QPointF(double(q.x) * W, (1 - double(q.y)) * H), 4, 4);
}

void CurvesCanvas::mousePressEvent(QMouseEvent* e) {
    // The last argument is the phase: 0 for a press, 1 for a move, 2 for a release. Only the press
    // reports which button it was; the other two pass true.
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

UI::StackPanel* buildCurvesSection(const std::shared_ptr<App>& app, Panels::Builder& builder) {
    using namespace UI;
    // The application stores the callback made below, so a strong reference captured in it would
    // keep the application alive for good.
    std::weak_ptr<App> weak = app;
    struct Tab {
        QPointer<Button> button;
        QPointer<TextBlock> label;
    };
    // Shared because `drawCurve` goes on using the tabs after this function has returned; the
    // guarded pointers turn null if a tab is deleted.
    auto tabs = std::make_shared<std::vector<Tab>>();
    auto* tabRow = new Grid;
    tabRow->setColumns({GridLength::Star(), GridLength::Star(), GridLength::Star(), GridLength::Star()});
    // Static, so the callback can still read the names after the function has returned. Their
    // order is the channel numbering: the index is what `pickCurveChannel` receives.
    static const char* const names[] = {"RGB", "R", "G", "B"};
    for (int i = 0; i < 4; ++i) {
        auto* label = new TextBlock(names[i]);
        label->setFontSize(11);
        label->setForeground(Pal::text);
        auto* tab = new Button;
        tab->setContent(label);
        tab->setHorizontalAlignment(Align::stretch);
        tab->setHorizontalContentAlignment(Align::center);
        tab->setPadding(Thickness(0, 2, 0, 2));
        tab->setBorderThickness(0);
        tab->setCornerRadius(3);
        tab->setAutomationName(std::string("Curve ") + names[i]);
        tab->onClick = [weak, i] {
            if (auto a = weak.lock()) a->pickCurveChannel(i);
        };
        tabRow->add(tab, 0, i);
        tabs->push_back({tab, label});
    }

    auto* canvas = new CurvesCanvas(weak);
    auto* frame = new Border;
    frame->setCornerRadius(4);
    frame->setChild(canvas);
    frame->setHorizontalAlignment(Align::center);

    auto* reset = builder.panelButton("Reset", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->resetCurves();
    });
    reset->setHorizontalAlignment(Align::end);
    reset->setHorizontalContentAlignment(Align::center);
    reset->setToolTipText(L10n::tr("Straightens this channel's curve. Hold Alt to straighten RGB, R, G and B at once."));
    // `panelButton` hands back only the button, so its label is looked up among the child widgets.
    // Without a glyph the button holds a single text block, which makes the match unambiguous;
    // `drawCurve` needs it to change the wording.
    QPointer<TextBlock> resetLabel;
    for (QWidget* w : reset->asWidget()->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<TextBlock*>(Element::of(w))) resetLabel = t;

    auto* section = new StackPanel(UI::Orientation::vertical, 5);
    section->add(tabRow);
    section->add(frame);
    section->add(reset);

    QPointer<CurvesCanvas> canvasRef = canvas;
    QPointer<Button> resetRef = reset;
    // Replaces any callback set before, so the section built last is the one that gets refreshed.
    app->drawCurve = [weak, tabs, canvasRef, resetRef, resetLabel] {
        auto a = weak.lock();
        if (!a || !canvasRef) return;
        if (resetRef) {
            const auto [text, on] = a->curveReset();
            if (resetLabel) resetLabel->setText(L10n::tr(text));  // l10n: marked
            resetRef->asWidget()->setEnabled(on);
            resetRef->setOpacity(on ? 1 : 0.4);
        }
        // Without a document the list is empty and no tab is marked as bent.
        const auto& curves = a->doc ? a->doc->adjust.curves : std::vector<App::CurvePoints>{};
        for (size_t i = 0; i < tabs->size(); ++i) {
            const Tab& tab = (*tabs)[i];
            if (!tab.button || !tab.label) continue;
            const bool current = int64_t(i) == a->curveChannel;
            tab.button->setBackground(current ? Pal::buttonFill : transparent);
            tab.label->setForeground(current ? Pal::text : Pal::secondary);
            // The list may be shorter than four, and a channel with no entry or no points counts
            // as straight. With points only in entry 1, just the R tab gets the bullet.
            const bool bent = i < curves.size() && !curves[i].empty();
            tab.label->setText(std::string(names[i]) + (bent ? " \u2022" : ""));  // channel letters, never translated
        }
        canvasRef->update();
    };
    // Run once by hand so that the tabs and the reset button show the right state before anything
    // changes.
    app->drawCurve();
    return section;
}
