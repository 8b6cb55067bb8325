#pragma once

// The zoomable picture surface: a scroll viewer with zoom over one QGraphicsView and its scene.
// The content lies in the scene in its own units (a picture's pixels): the view's transform
// carries the zoom factor and a quarter-turn rotation, and the scroll bars scroll it. What is
// drawn on the content are scene items on layers (`addLayer`, in z-order); the view takes all
// pointer input itself and hands it on through the element's events, in viewport coordinates
// (`toContent` turns them into content units), so the items never take hits.
//
//   TileLayer   the content's pictures as square tiles, each swapped in whole; a tile made for
//               an older generation than the one shown is dropped; a backdrop under them and a
//               cover over them

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QImage>
#include <QPainterPath>

#include "Platform/UI/Element.h"

class QGraphicsPixmapItem;

namespace UI {

// A layer of scene items that draws nothing itself.
class SceneLayer : public QGraphicsItem {
public:
    explicit SceneLayer(double z);
    QRectF boundingRect() const override { return clip_ ? clip_->boundingRect() : QRectF(); }
    QPainterPath shape() const override { return clip_ ? *clip_ : QPainterPath(); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
    // Cuts what the layer's items draw to `path` (the layer's own units); none draws all.
    void setClipPath(const std::optional<QPainterPath>& path);
    bool clipped() const { return clip_.has_value(); }
    // Turns the layer by `degrees` clockwise about `centre`.
    void setTurn(double degrees, QPointF centre);

private:
    std::optional<QPainterPath> clip_;
};

class TileLayer : public SceneLayer {
public:
    explicit TileLayer(double z);
    // Shows `image` for tile `index` at (left, top) in content units unless the tile already
    // shows a newer generation; false when dropped.
    bool setTile(int64_t index, double left, double top, const QImage& image, uint64_t generation);
    // Removes every tile; one of a generation below `from` still on its way is dropped too.
    void clearTiles(uint64_t from = 0);
    size_t tileCount() const { return tiles_.size(); }
    // A picture under the tiles, drawn over `place` (content units), until `tiles` tiles are
    // shown; clearing the tiles keeps it.
    void setBackdrop(const QImage& image, const QRectF& place, size_t tiles);
    void clearBackdrop();
    bool hasBackdrop() const { return backdrop_ != nullptr; }
    // A picture over the tiles, drawn over `place` (content units), until `clearCover`.
    void setCover(const QImage& image, const QRectF& place);
    void clearCover();
    bool hasCover() const { return cover_ != nullptr; }
    // Smooth scaling below 1:1, sharp pixels above.
    void setSmooth(bool smooth);

private:
    struct Tile {
        QGraphicsPixmapItem* item = nullptr;
        uint64_t generation = 0;
    };
    std::map<int64_t, Tile> tiles_;
    uint64_t from_ = 0;  // the oldest generation shown since the last clearing
    bool smooth_ = true;
    QGraphicsPixmapItem* backdrop_ = nullptr;
    size_t backdropUntil_ = 0;
    QGraphicsPixmapItem* cover_ = nullptr;
};

class ZoomViewer : public ElementOf<QGraphicsView> {
public:
    ZoomViewer();

    // The content's size in its own units (the scene's rectangle).
    void setContentSize(double width, double height);
    QSizeF contentSize() const { return content_; }
    // A layer of items drawn over the content, at `z` (higher is drawn later).
    SceneLayer* addLayer(double z);
    TileLayer* addTileLayer(double z);

    void setZoomLimits(double minimum, double maximum);
    double zoomFactor() const { return zoom_; }
    // Sets the zoom (kept within the limits), keeping the content point under `anchor` (a
    // viewport point; the viewport's centre when none) where it was.
    void setZoomFactor(double zoom, std::optional<QPointF> anchor = std::nullopt);
    // The zoom at which the content fits the viewport less `margin` on each side.
    double fitZoom(double margin = 0) const;
    // Degrees clockwise, a multiple of 90.
    void setRotation(int degrees);
    int rotation() const { return rotation_; }
    void setBackground(Color color);
    Color background() const { return background_; }

    QPointF toContent(QPointF viewportPoint) const;
    QPointF toViewport(QPointF contentPoint) const;
    double viewportWidth() const;
    double viewportHeight() const;
    // Scroll offsets in view pixels from the left and top edges of the content's margin.
    double horizontalOffset() const;
    double verticalOffset() const;
    void scrollTo(double horizontal, double vertical);
    // Room around the content, in content units along the displayed (turned) axes, so that
    // every part of it can be scrolled to the middle of the view.
    void setMargins(double horizontal, double vertical);
    QSizeF margins() const { return margins_; }
    // Offsets and zoom at once, each kept when absent; one view change is raised after.
    void changeView(std::optional<double> horizontal, std::optional<double> vertical, std::optional<double> zoom);
    void centerOnContent(QPointF contentPoint);

    // The cursor over the picture (none: the default arrow).
    void setPictureCursor(const std::optional<QCursor>& cursor);

    // Every scroll or zoom; `intermediate` while a scroll bar is dragged.
    std::function<void(bool intermediate)> onViewChanged;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void applyTransform(std::optional<QPointF> anchor);
    void viewChanged();
    void placeScene();

    QSizeF content_{0, 0}, margins_{0, 0};
    double zoom_ = 1, minZoom_ = 0.1, maxZoom_ = 32;
    int rotation_ = 0;
    Color background_ = black;
    bool applying_ = false;
    std::vector<TileLayer*> tileLayers_;
};

}  // namespace UI
