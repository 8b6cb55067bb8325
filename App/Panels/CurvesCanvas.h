#pragma once

// The curves editor's canvas: the grid, the identity diagonal, the curve of the channel being
// edited and its points, 196 x 132. Presses, moves and releases go to the application's curve
// commands; the canvas keeps the pointer while a point is dragged, so positions are clamped to
// its edges. Window thread only.

#include <memory>

#include <QWidget>

#include "App/App/App.h"
#include "App/Panels/Blocks.h"
#include "Platform/UI/Element.h"

class CurvesCanvas : public UI::ElementOf<QWidget> {
public:
    explicit CurvesCanvas(std::weak_ptr<App> app);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::weak_ptr<App> app_;
};

// The Curves section of the Tone panel: the four channel tabs, the canvas and its reset button,
// built once. Points the application's `drawCurve` at them and draws them.
UI::StackPanel* buildCurvesSection(const std::shared_ptr<App>& app, Panels::Builder& builder);
