// The navigator's frame, picture and view rectangle.

#include "App/Panels/NavigatorView.h"

#include "App/Panels/Bitmap.h"
#include "App/Viewer/Thumbs.h"

using namespace UI;

NavigatorView::NavigatorView(std::shared_ptr<App> app, Hooks hooks) : app_(app), hooks_(std::move(hooks)) {}

// Builds the box hidden; `placeNavRect` shows it once there is a document and a shape. The picture
// lies under a transparent canvas, which carries the view rectangle and takes the pointer.
Border* NavigatorView::build() {
    navBox = new Border;
    navBox->setHorizontalAlignment(Align::end);
    navBox->setVerticalAlignment(Align::end);
    navBox->setMargin(Thickness(0, 0, 10, 10));
    navBox->setBackground(black.withAlpha(140));
    navBox->setBorderBrush(white.withAlpha(64));
    navBox->setBorderThickness(Thickness(1));
    navBox->setCornerRadius(CornerRadius(4));
    navBox->setShown(false);
    auto* grid = new Grid;
    navImage = new Image;
    navImage->setStretch(Stretch::fill);
    navCanvas = new Canvas;
    navCanvas->setBackground(transparent);
    // A wide dark outline under a thin white one keeps the rectangle visible on bright and dark
    // pictures alike. Neither takes hits, so a press on the rectangle still reaches the canvas.
    navRectShadow = new Rectangle;
    navRectShadow->setStroke(black.withAlpha(153));
    navRectShadow->setStrokeThickness(3);
    navRectShadow->setHitTestVisible(false);
    navRect = new Rectangle;
    navRect->setStroke(white);
    navRect->setStrokeThickness(1);
    navRect->setHitTestVisible(false);
    navCanvas->add(navRectShadow);
    navCanvas->add(navRect);
    grid->add(navImage);
    grid->add(navCanvas);
    navBox->setChild(grid);
    navCanvas->onPointerPressed = [this](PointerEvent& e) {
        if (e.button == Qt::LeftButton) navTo(e.position, true);
    };
    // Every move is passed on; `navTo` drops those that do not belong to a drag begun with the
    // left button.
    navCanvas->onPointerMoved = [this](PointerEvent& e) { navTo(e.position, false); };
    navCanvas->onPointerReleased = [this](PointerEvent&) { navDragging = false; };
    return navBox;
}

void NavigatorView::install() {
    // The callback holds a plain `this`, so the view has to live for as long as the host may call
    // it.
    if (auto app = app_.lock()) app->host.refreshNavigator = [this] { refreshNavigator(); };
}

void NavigatorView::refreshNavigator() {
    auto app = app_.lock();
    if (!app || !app->doc) {
        if (navBox) navBox->setShown(false);
        navBase.reset();
        return;
    }
    navBase = Thumbs::thumb(*app->doc->rgba.share(), app->doc->w, app->doc->h, 480);
    // Clearing the key forces a rebuild: the pixels may be new although the crop and rotation are
    // the same.
    navShapeKey.clear();
    refreshNavigatorShape();
}

void NavigatorView::refreshNavigatorShape() {
    auto app = app_.lock();
    if (!app || !app->doc || !navBase) return;
    const std::string key = Navigator::shapeKey(*navBase, app->doc->crop, app->doc->rotation);
    // An unchanged key skips the costly picture and also the placing of the rectangle, so a mere
    // scroll or zoom has to go to `placeNavRect` directly.
    if (key == navShapeKey) return;
    navShapeKey = key;
    navShape = Navigator::shape(*navBase, app->doc->w, app->doc->h, app->doc->crop, app->doc->rotation);
    if (navImage) {
        navImage->setSource(bitmap(navShape.picture));
        navImage->setWidth(navShape.shownW);
        navImage->setHeight(navShape.shownH);
    }
    if (navCanvas) {
        navCanvas->setWidth(navShape.shownW);
        navCanvas->setHeight(navShape.shownH);
    }
    placeNavRect();
}

// Works from the shape already built, so it is cheap enough to follow each change of the view. A
// shape of zero width means nothing has been built yet.
void NavigatorView::placeNavRect() {
    auto app = app_.lock();
    if (!app || !app->doc || navShape.picture.w == 0 || !navRect || !navBox) return;
    navBox->setShown(app->prefs.showNavigator);
    const Navigator::View view = hooks_.view ? hooks_.view() : Navigator::View{};
    const auto placed = Navigator::place(view, navShape);
    for (Rectangle* r : {navRectShadow.data(), navRect.data()}) {
        if (!r) continue;
        // When there is nothing to place, both outlines are hidden while the box itself stays as
        // the preference says.
        r->setShown(placed.has_value());
        if (!placed) continue;
        r->setWidth(placed->width);
        r->setHeight(placed->height);
        r->setCanvasPosition(placed->left, placed->top);
    }
    // With the whole picture in view there is nowhere to move to, so the box fades to 35 %.
    if (placed) navBox->setOpacity(placed->wholeInView ? 0.35 : 1.0);
}

// A press moves the view at once and begins the drag; later moves repeat the same step until the
// release clears the flag.
void NavigatorView::navTo(QPointF p, bool start) {
    auto app = app_.lock();
    if (!app || !app->doc || navShape.picture.w == 0) return;
    if (start) navDragging = true;
    if (!navDragging || !hooks_.view || !hooks_.changeView) return;
    const auto [h, v] = Navigator::dragOffsets(hooks_.view(), navShape, p.x(), p.y());
    hooks_.changeView(h, v);
}
