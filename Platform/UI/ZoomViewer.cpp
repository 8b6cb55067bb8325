/*
 * Shows zoomable, turnable content by driving a QGraphicsView's transform and scroll bars. Changes
 * set the scene rectangle or transform first and the bars after, because the bars' ranges follow
 * from both. While that happens applying_ is true and mutes the bars' signals; changeView and
 * applyTransform then finish with a viewChanged call of their own. The scene owns the layers, and
 * tile layers are also listed here so that a zoom can switch them between smooth and sharp
 * scaling.
 */
#include "Platform/UI/ZoomViewer.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace UI {

SceneLayer::SceneLayer(double z) {
    setZValue(z);
    setFlag(ItemHasNoContents);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void SceneLayer::setClipPath(const std::optional<QPainterPath>& path) {
    // Must come before clip_ changes: boundingRect and shape are computed from it, and the scene
    // has to learn that the old bounds are going.
    prepareGeometryChange();
    clip_ = path;
    setFlag(ItemClipsChildrenToShape, path.has_value());
    update();
}

// The steps act in reverse order of the calls: the centre moves to the origin, the turn happens,
// the centre moves back. With 90 degrees about (10, 10), the point (20, 10) goes to (10, 20). A
// new turn replaces the earlier one.
void SceneLayer::setTurn(double degrees, QPointF centre) {
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.rotate(degrees);
    t.translate(-centre.x(), -centre.y());
    setTransform(t);
}

namespace {

// Tiles are drawn without edge antialiasing: two tiles that abut share their edge pixels
// exactly, where smoothed edges would let the background show through as a seam.
class TileItem : public QGraphicsPixmapItem {
public:
    using QGraphicsPixmapItem::QGraphicsPixmapItem;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
        painter->setRenderHint(QPainter::Antialiasing, false);
        QGraphicsPixmapItem::paint(painter, option, widget);
    }
};

}  // namespace

TileLayer::TileLayer(double z) : SceneLayer(z) {}

// After clearTiles(5), generation 4 is dropped and 5 accepted; once a tile shows 7, a 6 is dropped
// and another 7 replaces it. The first check comes before the map lookup because that lookup
// creates an entry, and setSmooth relies on every entry having an item.
bool TileLayer::setTile(int64_t index, double left, double top, const QImage& image, uint64_t generation) {
    if (generation < from_) return false;
    Tile& tile = tiles_[index];
    if (tile.item && generation < tile.generation) return false;
    if (!tile.item) {
        tile.item = new TileItem(this);
        tile.item->setAcceptedMouseButtons(Qt::NoButton);
        tile.item->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
        tile.item->setTransformationMode(smooth_ ? Qt::SmoothTransformation : Qt::FastTransformation);
    }
    tile.generation = generation;
    tile.item->setPixmap(QPixmap::fromImage(image));
    tile.item->setPos(left, top);
    // The map counts distinct indexes, so showing a tile again doesn't bring the backdrop's end
    // closer.
    if (backdrop_ && tiles_.size() >= backdropUntil_) clearBackdrop();
    return true;
}

void TileLayer::setBackdrop(const QImage& image, const QRectF& place, size_t tiles) {
    // The old backdrop goes even if the new image is null or its place empty. Returning early for
    // a null image also keeps the scale below from dividing by zero.
    clearBackdrop();
    if (image.isNull() || place.isEmpty()) return;
    backdrop_ = new TileItem(QPixmap::fromImage(image), this);
    backdrop_->setZValue(-1);
    backdrop_->setAcceptedMouseButtons(Qt::NoButton);
    backdrop_->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
    backdrop_->setTransformationMode(Qt::SmoothTransformation);
    // An image 400 pixels wide over a place 1600 units wide is scaled by 4. The position is
    // applied after the scale, so it stays in content units.
    backdrop_->setTransform(QTransform::fromScale(place.width() / image.width(), place.height() / image.height()));
    backdrop_->setPos(place.topLeft());
    backdropUntil_ = tiles;
}

void TileLayer::clearBackdrop() {
    // Deleting an item also takes it out of its parent and scene. The pointer must then be
    // cleared, since hasBackdrop and setTile test it.
    delete backdrop_;
    backdrop_ = nullptr;
}

void TileLayer::setCover(const QImage& image, const QRectF& place) {
    clearCover();
    if (image.isNull() || place.isEmpty()) return;
    cover_ = new TileItem(QPixmap::fromImage(image), this);
    // Tiles sit at the default z of 0, between the backdrop at -1 and the cover.
    cover_->setZValue(1);
    cover_->setAcceptedMouseButtons(Qt::NoButton);
    cover_->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
    cover_->setTransformationMode(Qt::SmoothTransformation);
    cover_->setTransform(QTransform::fromScale(place.width() / image.width(), place.height() / image.height()));
    cover_->setPos(place.topLeft());
}

void TileLayer::clearCover() {
    delete cover_;
    cover_ = nullptr;
}

void TileLayer::clearTiles(uint64_t from) {
    for (auto& [index, tile] : tiles_) delete tile.item;
    tiles_.clear();
    // The threshold only rises, so a call with the default 0 keeps an earlier, higher one.
    // Backdrop and cover aren't in the map and survive.
    from_ = std::max(from_, from);
}

void TileLayer::setSmooth(bool smooth) {
    if (smooth == smooth_) return;
    smooth_ = smooth;
    for (auto& [index, tile] : tiles_)
        tile.item->setTransformationMode(smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
}

ZoomViewer::ZoomViewer() {
    setScene(new QGraphicsScene(this));
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    // applyTransform does its own anchoring; Qt's would shift the scroll position a second time.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setRenderHint(QPainter::Antialiasing, true);
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    setDragMode(QGraphicsView::NoDrag);
    setInteractive(false);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    setBackground(background_);
    const auto changed = [this] {
        if (!applying_) viewChanged();
    };
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, changed);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, changed);
    // Letting go of a slider needn't change its value, so this gives the final call, with the
    // dragging flag now false.
    connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, changed);
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, changed);
}

void ZoomViewer::setContentSize(double width, double height) {
    content_ = QSizeF(width, height);
    placeScene();
    applyTransform(std::nullopt);
}

// Margins follow the displayed axes but the scene itself isn't turned, so a quarter turn swaps
// them: margins of 100 by 40 at 90 degrees become 40 left and right and 100 above and below. The
// content's corner stays at (0, 0), and the margin reaches into negative coordinates.
void ZoomViewer::placeScene() {
    const bool sideways = rotation_ % 180 != 0;
    const double ax = sideways ? margins_.height() : margins_.width();
    const double ay = sideways ? margins_.width() : margins_.height();
    const bool was = applying_;
    applying_ = true;
    const QRectF rect(-ax, -ay, content_.width() + 2 * ax, content_.height() + 2 * ay);
    scene()->setSceneRect(rect);
    setSceneRect(rect);
    applying_ = was;
}

void ZoomViewer::setMargins(double horizontal, double vertical) {
    if (!std::isfinite(horizontal) || !std::isfinite(vertical)) return;
    // The offsets count from the laid-out margin's edge and stay as they were: a wider margin
    // moves the content on screen, and whoever changed it scrolls to make up for that.
    const double h = horizontalOffset(), v = verticalOffset();
    margins_ = QSizeF(std::max(horizontal, 0.0), std::max(vertical, 0.0));
    placeScene();
    const bool was = applying_;
    applying_ = true;
    const QRectF laid = transform().mapRect(sceneRect());
    horizontalScrollBar()->setValue(int(std::lround(std::clamp(laid.left() + h, -1e9, 1e9))));
    verticalScrollBar()->setValue(int(std::lround(std::clamp(laid.top() + v, -1e9, 1e9))));
    applying_ = was;
}

void ZoomViewer::changeView(std::optional<double> horizontal, std::optional<double> vertical,
                            std::optional<double> zoom) {
    applying_ = true;
    // Zoom goes first, since the offsets are in pixels at the new zoom and the bars' ranges depend
    // on it. At zoom 2 with a margin of 100 the left edge lies at -200, so offset 300 sets the bar
    // to 100. Values that aren't finite count as absent. Clamping to 1e9 keeps the conversion to
    // int in range.
    if (zoom && std::isfinite(*zoom)) {
        zoom_ = std::clamp(*zoom, minZoom_, maxZoom_);
        QTransform t;
        t.rotate(rotation_);
        t.scale(zoom_, zoom_);
        setTransform(t);
        for (TileLayer* layer : tileLayers_) layer->setSmooth(zoom_ < 1);
    }
    const QRectF laid = transform().mapRect(sceneRect());
    if (horizontal && std::isfinite(*horizontal))
        horizontalScrollBar()->setValue(int(std::lround(std::clamp(laid.left() + *horizontal, -1e9, 1e9))));
    if (vertical && std::isfinite(*vertical))
        verticalScrollBar()->setValue(int(std::lround(std::clamp(laid.top() + *vertical, -1e9, 1e9))));
    applying_ = false;
    viewChanged();
}

SceneLayer* ZoomViewer::addLayer(double z) {
    auto* layer = new SceneLayer(z);
    scene()->addItem(layer);
    return layer;
}

TileLayer* ZoomViewer::addTileLayer(double z) {
    auto* layer = new TileLayer(z);
    scene()->addItem(layer);
    tileLayers_.push_back(layer);
    return layer;
}

void ZoomViewer::setZoomLimits(double minimum, double maximum) {
    minZoom_ = minimum;
    maxZoom_ = maximum;
    // Pulls the current zoom into the new limits; if it already fits, nothing happens. The minimum
    // must not exceed the maximum, as std::clamp requires.
    setZoomFactor(zoom_);
}

void ZoomViewer::setZoomFactor(double zoom, std::optional<QPointF> anchor) {
    if (!std::isfinite(zoom)) return;
    zoom = std::clamp(zoom, minZoom_, maxZoom_);
    if (zoom == zoom_ && !anchor) return;
    zoom_ = zoom;
    applyTransform(anchor);
}

// For content of 4000 by 3000 in a viewport of 1000 by 900 with margin 50, the ratios are 900 /
// 4000 = 0.225 and 800 / 3000 = 0.267, so 0.225 fits. Turned by 90 degrees it is 800 / 4000 = 0.2.
// Empty content gives 1.
double ZoomViewer::fitZoom(double margin) const {
    if (content_.width() <= 0 || content_.height() <= 0) return 1;
    const bool sideways = rotation_ % 180 != 0;
    const double w = sideways ? content_.height() : content_.width();
    const double h = sideways ? content_.width() : content_.height();
    const double room = std::min((viewport()->width() - 2 * margin) / w, (viewport()->height() - 2 * margin) / h);
    return std::clamp(room, minZoom_, maxZoom_);
}

void ZoomViewer::setRotation(int degrees) {
    // Brings negative and large angles into 0..359: -90 becomes 270 and 450 becomes 90. placeScene
    // reads the result, so it has to follow.
    rotation_ = ((degrees % 360) + 360) % 360;
    placeScene();
    applyTransform(std::nullopt);
}

void ZoomViewer::setBackground(Color color) {
    background_ = color;
    setBackgroundBrush(QBrush(toQColor(color)));
    viewport()->update();
}

void ZoomViewer::applyTransform(std::optional<QPointF> anchor) {
    const QPointF viewPoint = anchor.value_or(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
    // Has to be taken while the old transform is still set. If that point then shows at 500 with
    // the anchor at 400, the bar moves on by 100 to bring it back.
    const QPointF contentPoint = toContent(viewPoint);
    applying_ = true;
    QTransform t;
    t.rotate(rotation_);
    t.scale(zoom_, zoom_);
    setTransform(t);
    for (TileLayer* layer : tileLayers_) layer->setSmooth(zoom_ < 1);
    // Keep the anchored content point under the anchor.
    const QPointF now = toViewport(contentPoint);
    const QPointF shift = now - viewPoint;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(std::lround(shift.x())));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::lround(shift.y())));
    applying_ = false;
    viewChanged();
}

void ZoomViewer::viewChanged() {
    if (!onViewChanged) return;
    const bool dragging = horizontalScrollBar()->isSliderDown() || verticalScrollBar()->isSliderDown();
    onViewChanged(dragging);
}

QPointF ZoomViewer::toContent(QPointF viewportPoint) const { return viewportTransform().inverted().map(viewportPoint); }

QPointF ZoomViewer::toViewport(QPointF contentPoint) const { return viewportTransform().map(contentPoint); }

double ZoomViewer::viewportWidth() const { return viewport()->width(); }
double ZoomViewer::viewportHeight() const { return viewport()->height(); }
// The laid-out content's edges (the margin's) are where offset 0 is.
double ZoomViewer::horizontalOffset() const {
    // The reverse of the sum in changeView: a bar at 100 with the left edge at -200 gives offset
    // 300.
    return double(horizontalScrollBar()->value()) - transform().mapRect(sceneRect()).left();
}
double ZoomViewer::verticalOffset() const {
    return double(verticalScrollBar()->value()) - transform().mapRect(sceneRect()).top();
}

void ZoomViewer::scrollTo(double horizontal, double vertical) {
    changeView(horizontal, vertical, std::nullopt);
}

void ZoomViewer::centerOnContent(QPointF contentPoint) {
    centerOn(contentPoint);
    // Raises a view change even if neither bar moved. The bars aren't muted here, so their own
    // signals may have raised others before it.
    viewChanged();
}

void ZoomViewer::setPictureCursor(const std::optional<QCursor>& cursor) {
    if (cursor) viewport()->setCursor(*cursor);
    else viewport()->unsetCursor();
}

void ZoomViewer::resizeEvent(QResizeEvent* event) {
    ElementOf<QGraphicsView>::resizeEvent(event);
    // A resize changes what is visible even when no scroll value changes.
    viewChanged();
}

void ZoomViewer::wheelEvent(QWheelEvent* event) {
    // The element's wheel handler decides (zooming with Ctrl, say); otherwise the view scrolls.
    ElementOf<QGraphicsView>::wheelEvent(event);
}

}  // namespace UI
