#pragma once

// The picture surface of the main window: one zoomable graphics view whose scene holds, in
// z-order, the picture's tiles, the drawing layer for strokes and outlines, the skipped-mark
// rings, the crop shades and the ring layer (brush ring, its tool badge, the clone mark and the
// clone loupe). Scene units are the picture's pixels. What is drawn where comes from `App`
// (`ringLayout`, `canvasCursorID`, `overlayColors`); this class only places the items.
//
// Tiles are 1024 pixels square. `showRegion` composes the tiles a rectangle meets on a worker
// from immutable snapshots of the document and swaps each finished tile in on the window's
// thread, under a generation number that drops a late one. The composition here is the plain
// one: the pixels `App::canvasPixels` names (the tone render, the scan toned here while a render
// of its new pixels is made, or the scan as loaded while "before" shows), with the marks tinted
// over it; the viewer's own composition (monitor profile, fence band, spots, fog) replaces
// `composeTile`. A tone change shows at once as a quick preview of the part in view, laid over
// the tiles until the render's own have landed. Window thread only, except the composition.

#include <map>
#include <memory>
#include <optional>

#include <QCursor>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsPathItem>
#include <QPointer>

#include "App/App/App.h"
#include "Platform/UI/ZoomViewer.h"

class PictureCanvas {
public:
    static constexpr int tileSize = 1024;

    // `threshold` gives the detection cut the marks are drawn at (1 - sensitivity / 100).
    PictureCanvas(std::weak_ptr<App> app, std::function<double()> threshold);

    QPointer<UI::ZoomViewer> view;  // the scroll viewer; belongs to the panel it is added to
    UI::TileLayer* tiles = nullptr;
    UI::SceneLayer* overlay = nullptr;    // strokes, lasso outlines and other passing drawings
    UI::SceneLayer* skipLayer = nullptr;  // skipped-mark rings
    UI::SceneLayer* cropLayer = nullptr;  // crop shades and handles
    UI::SceneLayer* ringLayer = nullptr;  // brush ring, badge, clone mark and loupe

    QGraphicsEllipseItem* cloneLoupe = nullptr;
    QGraphicsEllipseItem* ringHalo = nullptr;
    QGraphicsEllipseItem* ring = nullptr;
    QGraphicsEllipseItem* ringDot = nullptr;
    std::vector<QGraphicsPathItem*> ringBadge;  // three pairs of (halo line, dark line)
    std::vector<QGraphicsItem*> cloneMark;      // circle and two lines, made on first use
    std::string cloneLoupeKey;

    // Screen pixels per picture pixel.
    double zoom() const;
    // The picture point under a viewport point (through the straighten turn), and the same
    // point in the crop's turned frame.
    QPointF toPicture(QPointF viewportPoint) const;
    QPointF toFrame(QPointF viewportPoint) const;

    // The open document changed: size, turn and tiles follow it, and the view fits it. The
    // preview of the same scan stays under its tiles until they are all shown.
    void documentChanged();
    // The reduced picture of a scan being read, turned and fitted as its document will be; the
    // open document's layers are hidden meanwhile. `dropPreview` shows the document again.
    void showPreview(std::shared_ptr<const App::ReadPreview> preview);
    void dropPreview();
    // Once the view next paints, logs how long after its start the read under way was first
    // drawn (`App::undrawnRead`), when it has not been yet.
    void noteDrawn();
    const App::ReadPreview* preview() const { return preview_.get(); }
    void show();
    void showRegion(const std::optional<Bounds>& region);
    // The quick tone preview: the part of the picture in view and its size on screen; the
    // preview itself over the tiles, until the tiles of a full redraw after its render's landing
    // (`toneLanded`) are all shown.
    std::optional<App::PreviewArea> previewArea() const;
    void showTonePreview(const std::shared_ptr<const TilePicture>& picture, const Tiles::Rect& area, int64_t serial);
    void toneLanded(int64_t serial) { toneLanded_ = serial; }
    bool tonePreviewShown() const { return tiles->hasCover(); }
    uint64_t generation() const { return generation_; }
    size_t tilesShown() const;

    void placeRing();
    void hideRing();
    // The outline of the stroke being drawn (`App::stroke`) on the overlay, or none.
    void drawStroke();
    QGraphicsPathItem* strokeItem = nullptr;
    QGraphicsPathItem* antsBlack = nullptr;  // the lasso loop's black dashes under the white
    // The ants' width and dashes for the current zoom and phase.
    void styleAnts();

    // The crop overlay (shades, frame, handles), the picture's clip, the straighten turn of the
    // picture's layers and the straighten line, from `App::cropOverlay`.
    void drawCrop();
    std::vector<QGraphicsRectItem*> cropShades, cropHandles;
    QGraphicsRectItem* cropFrame = nullptr;
    QGraphicsLineItem* straightenLine = nullptr;
    std::string shownStraightenKey;
    int turns = 0;  // how often the layers were turned (a redraw at the same angle turns none)
    void placeCloneMark();
    void placeCloneLoupe();
    void setCanvasCursor(int id);
    int shownCursorID() const { return shownCursorID_; }

    // The rings of the open scan's unanswered skipped marks, laid out at the current zoom.
    void drawSkipRings();

    // The tile's pixels as drawn (RGBA, premultiplied alpha 255).
    struct Frame {
        std::shared_ptr<const std::vector<uint8_t>> rgba, user;
        std::shared_ptr<const FloatPlane> prob;
        int64_t w = 0, h = 0;
        bool marks = true;
        float threshold = 0.5f;
        RGB8 tint{};
        double opacity = 1;
        std::optional<AdjustmentState> tone;  // laid on `rgba` here (pointwise)
        bool clip = false;                    // with `tone`: its clipping map of `rgba` instead
    };
    static QImage composeTile(const Frame& frame, int64_t x0, int64_t y0, int64_t tw, int64_t th);

private:
    std::optional<QCursor> loadCursor(int id);

    std::weak_ptr<App> app_;
    std::function<double()> threshold_;
    std::map<int, std::optional<QCursor>> cursors_;
    int shownCursorID_ = -1;
    uint64_t generation_ = 0;
    std::shared_ptr<const Document> shownDocument_;
    std::shared_ptr<const App::ReadPreview> preview_;
    std::shared_ptr<bool> watchingPaint_ = std::make_shared<bool>(false);  // a paint of the view is watched
    std::shared_ptr<int64_t> coverSerial_ = std::make_shared<int64_t>(0);  // of the tone preview shown, 0: none
    int64_t toneLanded_ = 0;
};
