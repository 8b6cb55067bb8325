#pragma once

// The navigator: a small overview of the open picture in the viewer's bottom-right corner,
// with a rectangle where the view is; a drag on it moves the view. The window places `build()`'s
// frame over the viewer, calls `placeNavRect()` on every change of the view, and lends the view
// through `Hooks`. Window thread only.

// Before any Qt header: Qt's `slots` keyword would rewrite a field of the export presets.
#include "App/App/App.h"

#include <QPointer>

#include "App/Viewer/Navigator.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Panels.h"

class NavigatorView {
public:
    struct Hooks {
        std::function<Navigator::View()> view;                        // the scroll viewer now
        std::function<void(double horizontal, double vertical)> changeView;  // no animation, same zoom
    };
    NavigatorView(std::shared_ptr<App> app, Hooks hooks);

    // The frame, built once; collapsed until a scan is open and the navigator is on.
    UI::Border* build();
    // The application's navigator hook calls this view from now on.
    void install();

    // A new base from the scan's current pixels, then the picture.
    void refreshNavigator();
    // The picture again when the straighten angle, crop, turn or base changed.
    void refreshNavigatorShape();
    void placeNavRect();

    QPointer<UI::Border> navBox;
    QPointer<UI::Image> navImage;
    QPointer<UI::Canvas> navCanvas;
    QPointer<UI::Rectangle> navRect, navRectShadow;
    std::optional<Thumb> navBase;
    Navigator::Shape navShape;
    std::string navShapeKey;
    bool navDragging = false;

private:
    void navTo(QPointF p, bool start);
    std::weak_ptr<App> app_;
    Hooks hooks_;
};
