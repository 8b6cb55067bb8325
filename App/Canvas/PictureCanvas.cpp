/*
 * Draws the open document, or the reduced picture of a scan still being read, on the layers of a
 * zoomable Qt view, along with the stroke, brush ring, clone mark, skip rings and crop above it. A
 * change of document resets zoom, margins and rotation, then redraws everything. A redraw cuts the
 * picture into tiles, composes them on workers from a shared snapshot and places them from the
 * main queue, with a generation number to tell late tiles from current ones. Items are placed in
 * picture pixels, so widths meant for the screen are divided by the zoom.
 */
#include "App/Canvas/PictureCanvas.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include <QGraphicsLineItem>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPen>
#include <QScreen>

#include "App/Viewer/Tone.h"
#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Base/Paths.h"
#include "Platform/Switches/Switches.h"
#include "Platform/UI/DispatcherQueue.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace fs = std::filesystem;

namespace {

// The light and dark inks are drawn one over the other, so the ring can be seen on bright and dark
// picture alike.
const QColor haloInk(255, 255, 255, 230);
const QColor darkInk(0, 0, 0, 217);
const QColor cloneInk(255, 159, 10);

QPen pen(const QColor& color, double width, bool round = false) {
    QPen p(color, width);
    if (round) {
        p.setCapStyle(Qt::RoundCap);
        p.setJoinStyle(Qt::RoundJoin);
    }
    return p;
}

// The path stays open, and no points give an empty path.
QPainterPath pathOf(const App::Path2D& points) {
    QPainterPath path;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0) path.moveTo(points[i].first, points[i].second);
        else path.lineTo(points[i].first, points[i].second);
    }
    return path;
}

// Hot spots of the cursor pictures at 32, 48 and 64 pixels.
struct CursorPicture {
    int id;
    int hot[3][2];
    // The shape used when the picture is switched off or its file cannot be loaded.
    Qt::CursorShape system;
};
constexpr CursorPicture cursorPictures[] = {
    {101, {{0, 0}, {0, 0}, {0, 0}}, Qt::ArrowCursor},
    {102, {{16, 16}, {24, 24}, {32, 32}}, Qt::PointingHandCursor},
    {103, {{16, 16}, {24, 24}, {32, 32}}, Qt::PointingHandCursor},
    {104, {{10, 10}, {15, 15}, {20, 20}}, Qt::CrossCursor},
    {105, {{10, 10}, {15, 15}, {20, 20}}, Qt::CrossCursor},
    {106, {{5, 11}, {8, 16}, {10, 22}}, Qt::CrossCursor},
    {107, {{11, 11}, {16, 16}, {22, 22}}, Qt::CrossCursor},
};

// Follows Linux's link to the running executable. The name only goes into the log, so a failure
// gives a plain phrase in place of an error.
std::string moduleName() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("the program") : exe.string();
}

}  // namespace

PictureCanvas::PictureCanvas(std::weak_ptr<App> app, std::function<double()> threshold)
    : app_(std::move(app)), threshold_(std::move(threshold)) {
    auto* v = new UI::ZoomViewer;
    view = v;
    v->setAutomationName("Picture");
    v->setZoomLimits(0.1, 32.0);
    tiles = v->addTileLayer(0);
    overlay = v->addLayer(1);
    skipLayer = v->addLayer(2);
    cropLayer = v->addLayer(3);
    ringLayer = v->addLayer(4);

    // Qt draws siblings of equal depth in the order they were added, so the loupe lies under the
    // halo, the ring and the dot.
    cloneLoupe = new QGraphicsEllipseItem(ringLayer);
    cloneLoupe->setPen(Qt::NoPen);
    ringHalo = new QGraphicsEllipseItem(ringLayer);
    ringHalo->setPen(pen(haloInk, 1));
    ring = new QGraphicsEllipseItem(ringLayer);
    ring->setPen(pen(darkInk, 1));
    ringDot = new QGraphicsEllipseItem(ringLayer);
    ringDot->setPen(pen(haloInk, 1));
    ringDot->setBrush(darkInk);
    // Three badge strokes of two items each: the halo at 2k and the dark line over it at 2k + 1.
    // placeRing counts on this order.
    for (int i = 0; i < 6; ++i) {
        auto* line = new QGraphicsPathItem(ringLayer);
        line->setPen(pen(i % 2 == 0 ? haloInk : darkInk, 1, true));
        ringBadge.push_back(line);
    }
    for (QGraphicsItem* item : std::initializer_list<QGraphicsItem*>{cloneLoupe, ringHalo, ring, ringDot}) item->hide();
    for (auto* line : ringBadge) line->hide();
}

// Never below 0.01, as callers divide by it.
double PictureCanvas::zoom() const { return view ? std::max(0.01, double(float(view->zoomFactor()))) : 1.0; }

// Goes through the tile layer's turn, so the result is a pixel of the picture even when it is
// straightened. toFrame stops before that turn, in the upright frame where the crop is drawn.
QPointF PictureCanvas::toPicture(QPointF viewportPoint) const {
    return view ? tiles->mapFromScene(view->toContent(viewportPoint)) : QPointF();
}

QPointF PictureCanvas::toFrame(QPointF viewportPoint) const { return view ? view->toContent(viewportPoint) : QPointF(); }

size_t PictureCanvas::tilesShown() const { return tiles->tileCount(); }

void PictureCanvas::showPreview(std::shared_ptr<const App::ReadPreview> p) {
    auto app = app_.lock();
    if (!app || !view || !p || p->picture.w <= 0 || p->picture.h <= 0) return;
    const PortableImage::Preview& picture = p->picture;
    // This constructor wraps the preview's pixels without copying them, so p must stay alive while
    // the image is in use.
    const QImage image(picture.rgba.data(), int(picture.w), int(picture.h), int(picture.w * 4), QImage::Format_RGBA8888);
    // Rounded up, so a remainder narrower than a tile still counts as one.
    const int64_t columns = (picture.width + tileSize - 1) / tileSize, rows = (picture.height + tileSize - 1) / tileSize;
    // The reduced picture is stretched to full-size coordinates, over the rows read so far: 400 of
    // 1000 rows give a rectangle 400 high and as wide as the whole scan.
    const QRectF place(0, 0, double(picture.width), double(std::clamp<int64_t>(picture.rows, 1, picture.height)));
    // More rows of the read being shown: only the picture grows, the view stays where it is.
    if (preview_ && preview_->path == p->path && preview_->picture.width == picture.width &&
        preview_->picture.height == picture.height && preview_->rotation == p->rotation) {
        preview_ = p;
        tiles->setBackdrop(image, place, size_t(columns * rows));
        noteDrawn();
        return;
    }
    ++generation_;  // tiles of the open document still on their way are dropped
    tiles->clearTiles(generation_);
    tiles->setClipPath(std::nullopt);
    tiles->setTurn(0, QPointF());
    // These layers still hold drawings of the document being replaced. documentChanged shows them
    // again.
    for (UI::SceneLayer* layer : {overlay, skipLayer, cropLayer, ringLayer}) layer->setVisible(false);
    preview_ = p;
    // With no document noted as shown, the next showRegion for this scan goes through
    // documentChanged first.
    shownDocument_.reset();
    // A quarter turn swaps the sides, so 6000 x 4000 is measured as 4000 x 6000 for the zoom base.
    const bool sideways = p->rotation == 90 || p->rotation == 270;
    const double base =
        Viewer::zoomBaseFor(sideways ? picture.height : picture.width, sideways ? picture.width : picture.height);
    view->setZoomLimits(0.1 * base, 32 * base);
    view->setContentSize(double(picture.width), double(picture.height));
    view->setRotation(int(p->rotation));
    app->marginX = app->marginY = 0;
    view->setMargins(0, 0);
    tiles->setBackdrop(image, place, size_t(columns * rows));
    // Fits the preview while its read is under way; again once the margins have set the scroll
    // bars, as the document's opening fits twice.
    app->zoomFit();
    app->zoomFit();
    noteDrawn();
}

namespace {

// Calls `seen` once, after the next paint of the widget it watches has been handed on.
class NextPaint : public QObject {
public:
    NextPaint(QObject* parent, std::function<void()> seen) : QObject(parent), seen_(std::move(seen)) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && seen_) {
            // The callback is taken out before it is queued, so a second paint arriving first
            // cannot queue it again. A moved-from std::function has no certain state, hence the
            // explicit null.
            auto seen = std::move(seen_);
            seen_ = nullptr;
            // The queued call runs once control is back in the event loop, after the paint, and
            // the filter deletes itself there.
            QMetaObject::invokeMethod(
                this, [this, seen] {
                    seen();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        // The event is passed on, so the widget still paints as usual.
        return QObject::eventFilter(object, event);
    }

private:
    std::function<void()> seen_;
};

// Once `view` next paints, logs how long after its start the read under way was first drawn.
void watchNextPaint(const std::weak_ptr<App>& weak, UI::ZoomViewer* view, const std::shared_ptr<bool>& watching) {
    // Does nothing unless a read is waiting to be timed. The shared flag allows one watcher at a
    // time, however many tiles land before the paint.
    auto app = weak.lock();
    if (!app || !app->undrawnRead || !view || *watching) return;
    *watching = true;
    QWidget* viewport = view->viewport();
    // The viewport owns the watcher, so it goes with the viewport if no paint ever comes.
    auto* watch = new NextPaint(viewport, [watching, weak] {
        *watching = false;
        auto a = weak.lock();
        if (!a || !a->undrawnRead) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *a->undrawnRead).count();
        // Cleared so that later paints of the same read are not timed again.
        a->undrawnRead.reset();
        // The path being loaded comes first, because until the read ends the open document may
        // still be the previous one.
        const std::string what = a->loadingPath ? fs::path(*a->loadingPath).filename().string()
                                 : a->doc       ? fs::path(a->doc->path).filename().string()
                                                : std::string("the scan");
        dlog(Text::format("open: %s drawn in %.2f s", what.c_str(), seconds));
    });
    viewport->installEventFilter(watch);
    // Asks for a paint, as the watcher would otherwise wait for one that may not come soon.
    viewport->update();
}

}  // namespace

void PictureCanvas::noteDrawn() { watchNextPaint(app_, view, watchingPaint_); }

void PictureCanvas::dropPreview() {
    if (!preview_) return;
    tiles->clearBackdrop();
    documentChanged();  // shows the open document's layers again
}

void PictureCanvas::documentChanged() {
    auto app = app_.lock();
    if (!app || !view) return;
    // Tiles of the document left that are still on their way are dropped, and its tone preview.
    tiles->clearTiles(++generation_);
    tiles->clearCover();
    *coverSerial_ = 0;
    if (preview_) {
        // The reduced picture stays under the tiles only when it shows this very scan at the same
        // size, so the canvas is not blank while they are composed.
        const bool same = app->doc && app->doc->path == preview_->path && app->doc->w == preview_->picture.width &&
                          app->doc->h == preview_->picture.height;
        if (!same) tiles->clearBackdrop();
        preview_.reset();
        for (UI::SceneLayer* layer : {overlay, skipLayer, cropLayer, ringLayer}) layer->setVisible(true);
    }
    // Must be set before show() below: showRegion calls back here whenever the two differ, and the
    // calls would not end.
    shownDocument_ = app->doc;
    // The loupe's key names a path and a place, not a document, so the same file opened again
    // would otherwise keep the old pixels.
    cloneLoupeKey.clear();
    if (!app->doc) {
        // An empty canvas scrolls nowhere: the last picture's margins go too.
        app->marginX = app->marginY = 0;
        view->setMargins(0, 0);
        view->setContentSize(0, 0);
        // Nor does anything drawn over the last picture stay: rings, clone mark and loupe,
        // the stroke, the crop's shades and the straighten line.
        placeRing();
        drawSkipRings();
        drawStroke();
        drawCrop();
        return;
    }
    const double base = app->viewer.chooseZoomBase();
    view->setZoomLimits(0.1 * base, 32 * base);
    view->setContentSize(double(app->doc->w), double(app->doc->h));
    view->setRotation(int(app->doc->rotation));
    app->marginX = app->marginY = 0;
    view->setMargins(0, 0);
    // Makes drawCrop set the layers' turn anew even if angle and size match the last document's.
    shownStraightenKey.clear();
    app->drawCrop();
    drawCrop();
    app->zoomFit();
    show();
}

void PictureCanvas::show() { showRegion(std::nullopt); }

// Says which part of the picture is on screen, at what size to render it and with which overlays.
// Gives nothing while a reduced preview is up, before the document has been shown, or when the
// picture lies wholly outside the viewport.
std::optional<App::PreviewArea> PictureCanvas::previewArea() const {
    auto app = app_.lock();
    if (!app || !app->doc || !view || preview_ || shownDocument_ != app->doc) return std::nullopt;
    const Document& doc = *app->doc;
    const double w = view->viewportWidth(), h = view->viewportHeight();
    if (w <= 0 || h <= 0 || doc.w <= 0 || doc.h <= 0) return std::nullopt;
    // The viewport's corners in picture pixels, through the turn and the straighten angle.
    QPolygonF corners;
    // All four corners are needed: under a turn the viewport is a slanted rectangle in picture
    // pixels, and its bounding box is what has to be rendered.
    for (const QPointF p : {QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)})
        corners << tiles->mapFromScene(view->toContent(p));
    const QRectF seen = corners.boundingRect().intersected(QRectF(0, 0, double(doc.w), double(doc.h)));
    if (seen.isEmpty()) return std::nullopt;
    App::PreviewArea area;
    // The bounds are inclusive: a span from 10.2 to 20.7 becomes 10 to 20, since the ceiling 21 is
    // one past the last pixel touched.
    area.rect = {int64_t(std::floor(seen.left())), int64_t(std::floor(seen.top())),
                 std::min(doc.w - 1, int64_t(std::ceil(seen.right())) - 1),
                 std::min(doc.h - 1, int64_t(std::ceil(seen.bottom())) - 1)};
    // Screen pixels, never more than the picture has.
    const double z = std::min(1.0, zoom());
    // 4000 pixels seen at zoom 0.25 ask for a width of 1000, and a sliver still asks for 1.
    area.width = std::max<int64_t>(1, int64_t(std::lround(double(area.rect.x1 - area.rect.x0 + 1) * z)));
    area.height = std::max<int64_t>(1, int64_t(std::lround(double(area.rect.y1 - area.rect.y0 + 1) * z)));
    Tiles::Request& o = area.overlays;
    o.user = doc.user.share();
    o.prob = doc.prob.share();
    o.marks = doc.showMarks;
    o.thr = float(threshold_ ? threshold_() : 0.5);
    o.tint = app->overlayColors(*app->doc).first;
    // NaN stands for no chosen opacity and means full. It is tested first because clamp would let
    // it through.
    o.opacity = std::isnan(app->overlayOpacity) ? 1.0 : std::clamp(app->overlayOpacity, 0.0, 1.0);
    return area;
}

void PictureCanvas::showTonePreview(const std::shared_ptr<const TilePicture>& picture, const Tiles::Rect& area,
                                    int64_t serial) {
    if (!picture || picture->w <= 0 || picture->h <= 0 || !view) return;
    // The render's own tiles already landed: the preview would only cover them.
    if (serial <= toneLanded_) return;
    const QImage image(picture->bgra.data(), int(picture->w), int(picture->h), int(picture->w * 4),
                       QImage::Format_RGB32);
    // The image above only wraps the picture's buffer, so the layer is given a copy that does not
    // depend on it. On little-endian machines RGB32 is laid out as BGRA bytes and ignores the
    // fourth.
    tiles->setCover(image.copy(), QRectF(double(area.x0), double(area.y0), double(area.x1 - area.x0 + 1),
                                         double(area.y1 - area.y0 + 1)));
    *coverSerial_ = serial;
}

// Redraws the tiles that touch the region, or all of them when there is none. It returns once the
// work is queued; the tiles appear later, in whatever order they finish.
void PictureCanvas::showRegion(const std::optional<Bounds>& region) {
    auto app = app_.lock();
    if (!app || !app->doc || !view) return;
    // The scan being read shows reduced; the document it replaces is not drawn under it.
    if (preview_ && app->doc->path != preview_->path) return;
    Document& doc = *app->doc;
    // documentChanged resets the view and calls show(), which comes back here with the new
    // document noted.
    if (shownDocument_ != app->doc) {
        documentChanged();
        return;
    }
    // Everything a worker needs is gathered here on the caller's side and copied into its closure,
    // so composeTile reads neither App nor Document.
    Frame frame;
    Viewer::CanvasPixels shown = app->viewer.canvasPixels();
    frame.rgba = std::move(shown.rgba);
    frame.tone = std::move(shown.tone);
    frame.clip = shown.clip;
    frame.user = doc.user.share();
    frame.prob = doc.prob.share();
    frame.w = doc.w;
    frame.h = doc.h;
    frame.marks = doc.showMarks;
    frame.threshold = float(threshold_ ? threshold_() : 0.5);
    frame.tint = app->overlayColors(doc).first;
    frame.opacity = std::isnan(app->overlayOpacity) ? 1.0 : std::clamp(app->overlayOpacity, 0.0, 1.0);

    struct Job {
        int64_t index, x0, y0, tw, th;
    };
    std::vector<Job> jobs;
    const int64_t columns = (doc.w + tileSize - 1) / tileSize, rows = (doc.h + tileSize - 1) / tileSize;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            const int64_t x0 = c * tileSize, y0 = r * tileSize;
            const int64_t tw = std::min<int64_t>(tileSize, doc.w - x0), th = std::min<int64_t>(tileSize, doc.h - y0);
            // Both rectangles have inclusive ends, so a region touching a single row or column of
            // a tile still redraws it.
            if (region && (region->x1 < x0 || x0 + tw - 1 < region->x0 || region->y1 < y0 || y0 + th - 1 < region->y0))
                continue;
            // A tile reaches one pixel under its right and lower neighbours, so the smoothed
            // edges of two tiles meet on picture, not on the background.
            jobs.push_back({r * columns + c, x0, y0, std::min(tw + 1, doc.w - x0), std::min(th + 1, doc.h - y0)});
        }
    }
    const uint64_t generation = ++generation_;
    const auto started = std::chrono::steady_clock::now();
    // Shared by all the closures of this redraw; whichever tile comes back last finds it at zero.
    auto left = std::make_shared<std::atomic<size_t>>(jobs.size());
    QPointer<UI::ZoomViewer> viewRef = view;
    UI::TileLayer* layer = tiles;
    // A tone preview goes once a whole redraw made after its render landed is shown.
    const int64_t landed = region ? 0 : toneLanded_;
    const std::shared_ptr<int64_t> cover = coverSerial_;
    for (const Job& job : jobs) {
        // Composing runs on workers, while placing a tile touches the scene and has to wait for
        // the main queue. The closures hold shared pointers and a weak App, not this canvas, which
        // may be gone by then.
        Dispatch::global(Dispatch::QoS::userInteractive).async([frame, job, generation, viewRef, layer, left, started,
                                                                landed, cover, app = app_, watching = watchingPaint_] {
            QImage image = composeTile(frame, job.x0, job.y0, job.tw, job.th);
            UI::DispatcherQueue* queue = UI::DispatcherQueue::main();
            if (!queue) return;
            queue->tryEnqueue([image = std::move(image), job, generation, viewRef, layer, left, started, landed, cover, app,
                               watching] {
                // The tile layer belongs to the viewer, so the raw layer pointer may be used only
                // after this check.
                if (!viewRef) return;
                if (layer->setTile(job.index, double(job.x0), double(job.y0), image, generation))
                    watchNextPaint(app, viewRef.data(), watching);
                // Counted whether or not the layer took the tile, so the redraw always reaches its
                // end.
                if (--*left == 0) {
                    if (*cover != 0 && landed >= *cover) {
                        layer->clearCover();
                        *cover = 0;
                    }
                    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                    dlog(Text::format("display: %d tile(s) in %.0f ms", int(layer->tileCount()), ms));
                }
            });
        });
    }
}

// Turns one rectangle of the snapshot into an opaque image: source pixels, tone if still due, then
// the mark tint. The rectangle must lie within the picture, as nothing is clipped here.
QImage PictureCanvas::composeTile(const Frame& f, int64_t x0, int64_t y0, int64_t tw, int64_t th) {
    QImage image(int(tw), int(th), QImage::Format_RGBA8888);
    const auto& px = *f.rgba;
    // Weights are out of 256 to match the shift by 8 in the blend. At full opacity this one is 181
    // and the hand-painted one 179.
    const int tintAlpha = int(std::lround(180.0 / 255.0 * 256.0 * f.opacity));
    const int userAlpha = int(std::lround(256.0 * f.opacity * 0.7));
    // Pixels the tone render has not reached yet are toned here, the tile's own copy.
    std::vector<uint8_t> toned;
    if (f.tone) {
        toned.resize(size_t(tw * th * 4));
        for (int64_t y = 0; y < th; ++y)
            std::copy_n(&px[size_t(((y0 + y) * f.w + x0) * 4)], size_t(tw * 4), &toned[size_t(y * tw * 4)]);
        // The clipping view takes the place of the adjusted picture; the two are never combined.
        if (f.clip) Tone::renderClipping(toned, *f.tone);
        else Adjustments::apply(*f.tone, toned, int(tw), int(th));
    }
    for (int64_t y = 0; y < th; ++y) {
        uint8_t* out = image.scanLine(int(y));
        const int64_t row = (y0 + y) * f.w;
        for (int64_t x = 0; x < tw; ++x) {
            const int64_t i = row + x0 + x;
            const uint8_t* in = toned.empty() ? &px[size_t(i) * 4] : &toned[size_t((y * tw + x) * 4)];
            int alpha = 0;
            if (f.marks) {
                // 1 is tinted whatever the model says, 0 leaves it to the probability and
                // threshold, and any other value keeps the pixel untinted.
                const uint8_t hand = f.user ? (*f.user)[size_t(i)] : 0;
                if (hand == 1) alpha = userAlpha;
                else if (hand == 0 && f.prob && (*f.prob)[size_t(i)] > f.threshold) alpha = tintAlpha;
            }
            for (int ch = 0; ch < 3; ++ch) {
                const int v = in[ch];
                // Moves the channel towards the tint by alpha / 256: from 100 towards 200 at 181
                // adds 70 and gives 170. At alpha 0 the pixel is unchanged.
                out[x * 4 + ch] = uint8_t(v + (((int(f.tint[size_t(ch)]) - v) * alpha) >> 8));
            }
            out[x * 4 + 3] = 255;
        }
    }
    return image;
}

// Leaves the clone mark and the loupe alone; they follow rules of their own.
void PictureCanvas::hideRing() {
    ringHalo->hide();
    ring->hide();
    ringDot->hide();
    for (auto* line : ringBadge) line->hide();
}

void PictureCanvas::placeRing() {
    auto app = app_.lock();
    if (!app) return;
    // These three run before the early returns because they depend on the zoom or the clone source
    // and must be kept up even when the ring is hidden.
    styleAnts();
    placeCloneMark();
    placeCloneLoupe();
    if (!app->ringAt || !app->doc) {
        hideRing();
        return;
    }
    const double z = zoom();
    const auto [x, y] = *app->ringAt;
    const int id = app->canvasCursorID(x, y, z);
    // During a crop drag the cursor it began with stays, whatever the pointer passes over.
    if (!app->cropDrag) setCanvasCursor(id);
    // The ring stands in for the pointer, so it is drawn only when the cursor is the blank one.
    if (id != App::cursorBlank) {
        hideRing();
        return;
    }
    const App::RingLayout r = app->ringLayout(x, y, z);
    const QRectF box(x - r.radius, y - r.radius, 2 * r.radius, 2 * r.radius);
    QPen halo = pen(haloInk, r.haloStroke), dark = pen(darkInk, r.ringStroke);
    if (r.dashed) {
        // Qt measures dashes in pen widths. Divided this way, a halo 3 wide and a ring 1.5 wide
        // both get dashes of 5 and gaps of 3.5, so they line up.
        halo.setDashPattern({5 / 3.0, 3.5 / 3.0});
        dark.setDashPattern({5 / 1.5, 3.5 / 1.5});
    }
    ringHalo->setPen(halo);
    ring->setPen(dark);
    ringHalo->setRect(box);
    ring->setRect(box);
    ringDot->setPen(pen(haloInk, r.dotStroke));
    ringDot->setRect(QRectF(x - r.dotSize / 2, y - r.dotSize / 2, r.dotSize, r.dotSize));
    ringHalo->show();
    ring->show();
    ringDot->show();
    for (size_t k = 0; k < 3; ++k) {
        const bool shown = k < r.badge.size();
        for (size_t j = 0; j < 2; ++j) {
            QGraphicsPathItem* line = ringBadge[2 * k + j];
            line->setVisible(shown);
            if (!shown) continue;
            line->setPath(pathOf(r.badge[k]));
            line->setPen(pen(j == 0 ? haloInk : darkInk, j == 0 ? r.badgeHaloStroke : r.badgeStroke, true));
        }
    }
}

// The items are made on the first call and kept in the order circle, across, down; the casts below
// rely on it.
void PictureCanvas::placeCloneMark() {
    auto app = app_.lock();
    if (!app) return;
    if (cloneMark.empty()) {
        auto* circle = new QGraphicsEllipseItem(ringLayer);
        auto* across = new QGraphicsLineItem(ringLayer);
        auto* down = new QGraphicsLineItem(ringLayer);
        cloneMark = {circle, across, down};
        for (auto* item : cloneMark) item->hide();
    }
    if (!app->cloneSource || !app->doc) {
        for (auto* item : cloneMark) item->hide();
        return;
    }
    const double z = zoom(), s = 9 / z;
    const auto [sx, sy] = *app->cloneSource;
    const QPen ink = pen(cloneInk, 1.5 / z);
    auto* circle = static_cast<QGraphicsEllipseItem*>(cloneMark[0]);
    circle->setPen(ink);
    circle->setRect(QRectF(sx - s / 2, sy - s / 2, s, s));
    static_cast<QGraphicsLineItem*>(cloneMark[1])->setPen(ink);
    static_cast<QGraphicsLineItem*>(cloneMark[1])->setLine(sx - s, sy, sx + s, sy);
    static_cast<QGraphicsLineItem*>(cloneMark[2])->setPen(ink);
    static_cast<QGraphicsLineItem*>(cloneMark[2])->setLine(sx, sy - s, sx, sy + s);
    for (auto* item : cloneMark) item->show();
}

void PictureCanvas::placeCloneLoupe() {
    auto app = app_.lock();
    if (!app) return;
    const int64_t r = app->brushInUse();
    // Alt is the key for picking a source, so the loupe gives way while it is down. A radius under
    // 2 is too small to show anything.
    if (app->tool != App::Tool::clone || app->keyIsDown(App::vkMenu) || !app->doc || !app->ringAt ||
        !app->cloneSource || r < 2) {
        cloneLoupe->hide();
        return;
    }
    const Document& doc = *app->doc;
    const auto [x, y] = *app->ringAt;
    const double dx = x - app->cloneSource->first, dy = y - app->cloneSource->second;
    // Since x - dx is the source's own x, the square is centred on the source: a source at 100.6
    // with radius 8 starts at 92 and is 16 wide.
    const int64_t x0 = int64_t(std::floor(x - dx - double(r))), y0 = int64_t(std::floor(y - dy - double(r)));
    const int64_t side = 2 * r;
    // The rows below are copied without further checks, so a square reaching past the picture
    // hides the loupe.
    if (x0 < 0 || y0 < 0 || x0 + side > doc.w || y0 + side > doc.h) {
        cloneLoupe->hide();
        return;
    }
    const std::string key = std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(side) + " " + doc.path;
    // The key does not change as the pointer moves, so pixels are copied only for a new source,
    // size or file, and a move just shifts the brush.
    if (key != cloneLoupeKey) {
        cloneLoupeKey = key;
        const int n = int(side);
        QImage square(n, n, QImage::Format_RGBA8888);
        for (int64_t row = 0; row < side; ++row) {
            const uint8_t* in = &(*doc.rgba)[size_t(((y0 + row) * doc.w + x0) * 4)];
            uint8_t* out = square.scanLine(int(row));
            for (int64_t col = 0; col < side; ++col) {
                std::copy(in + col * 4, in + col * 4 + 3, out + col * 4);
                out[col * 4 + 3] = 255;
            }
        }
        QBrush brush(square);
        cloneLoupe->setBrush(brush);
    }
    cloneLoupe->setRect(QRectF(x - double(r), y - double(r), double(side), double(side)));
    // The texture is laid from the scene's origin: move it to the loupe's box.
    QBrush brush = cloneLoupe->brush();
    brush.setTransform(QTransform::fromTranslate(x - double(r), y - double(r)));
    // brush() returns a copy, so the moved texture has to be set back.
    cloneLoupe->setBrush(brush);
    cloneLoupe->show();
}

// An unknown id gives nothing. Otherwise the picture file is tried first, unless the switch asks
// for system shapes, and the system shape is the fallback.
std::optional<QCursor> PictureCanvas::loadCursor(int id) {
    const CursorPicture* picture = nullptr;
    for (const auto& p : cursorPictures)
        if (p.id == id) picture = &p;
    if (!picture) return std::nullopt;
    const bool systemShapes = Switches::envIs("QUENBY_SYSTEM_CURSORS", "1");
    if (!systemShapes) {
        const double ratio = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
        // Screen ratios of 1, 1.5 and 2 choose the 32, 48 and 64 pixel files; the blank cursor has
        // one size.
        const int which = id == App::cursorBlank ? 0 : ratio >= 1.75 ? 2 : ratio >= 1.25 ? 1 : 0;
        const int size = 32 + 16 * which;
        const fs::path file = Paths::executableDir() / "cursors" / ("cursor-" + std::to_string(id) + "-" +
                                                                     std::to_string(id == App::cursorBlank ? 32 : size) + ".png");
        QPixmap pixmap(QString::fromStdString(file.string()));
        if (!pixmap.isNull()) {
            // Hot spots are listed in file pixels, while a cursor with a device ratio wants
            // logical ones: in a 48 pixel file the scale is 1.5 and 15 becomes 10.
            const double scale = double(pixmap.width()) / 32.0;
            pixmap.setDevicePixelRatio(scale);
            dlog("cursor: resource " + std::to_string(id) + " from " + moduleName());
            return QCursor(pixmap, int(std::lround(picture->hot[which][0] / scale)),
                           int(std::lround(picture->hot[which][1] / scale)));
        }
    }
    dlog("cursor: system shape for " + std::to_string(id));
    return QCursor(picture->system);
}

void PictureCanvas::setCanvasCursor(int id) {
    if (id == shownCursorID_ || !view) return;
    shownCursorID_ = id;
    if (id == App::cursorNone) {
        view->setPictureCursor(std::nullopt);
        return;
    }
    auto found = cursors_.find(id);
    // The result is kept even when it is empty, so each id is looked up and logged once.
    if (found == cursors_.end()) found = cursors_.emplace(id, loadCursor(id)).first;
    view->setPictureCursor(found->second);
}

void PictureCanvas::drawSkipRings() {
    auto a = app_.lock();
    if (!a || !skipLayer) return;
    // childItems() returns a list of its own, so deleting the items does not disturb the loop.
    for (QGraphicsItem* item : skipLayer->childItems()) delete item;
    const double z = zoom();
    // Fills drawnRings for this zoom, so it has to come before the loop.
    a->layoutSkipRings(z);
    for (const App::SkipRing& r : a->drawnRings) {
        const QRectF box(r.x - r.r, r.y - r.r, 2 * r.r, 2 * r.r);
        auto* dark = new QGraphicsEllipseItem(box, skipLayer);
        // The dark ring is 4.5 screen pixels wide under an amber one of 2, which leaves a 1.25
        // pixel edge on each side.
        dark->setPen(pen(QColor(0, 0, 0, 150), 4.5 / z));
        auto* amber = new QGraphicsEllipseItem(box, skipLayer);
        amber->setPen(pen(QColor(255, 214, 10, 255), 2 / z));
        for (auto* item : {dark, amber}) item->setAcceptedMouseButtons(Qt::NoButton);
    }
}

// The items are made once and then hidden and reused between strokes.
void PictureCanvas::drawStroke() {
    auto a = app_.lock();
    if (!a || !overlay) return;
    if (!a->stroke || a->stroke->points.empty()) {
        if (strokeItem) strokeItem->setVisible(false);
        if (antsBlack) antsBlack->setVisible(false);
        return;
    }
    const App::StrokeLine& line = *a->stroke;
    if (!strokeItem) strokeItem = new QGraphicsPathItem(overlay);
    QPainterPath path(QPointF(line.points[0].first, line.points[0].second));
    for (size_t k = 1; k < line.points.size(); ++k) path.lineTo(line.points[k].first, line.points[k].second);
    // A path of one point has no length to stroke. The tiny segment lets the round caps draw a dot
    // for a single click.
    if (line.points.size() == 1) path.lineTo(line.points[0].first + 0.01, line.points[0].second);
    strokeItem->setPath(path);
    strokeItem->setVisible(true);
    if (line.ants) {
        if (!antsBlack) {
            antsBlack = new QGraphicsPathItem(overlay);
            antsBlack->setAcceptedMouseButtons(Qt::NoButton);
        }
        antsBlack->setPath(path);
        antsBlack->setVisible(true);
        styleAnts();
        return;
    }
    if (antsBlack) antsBlack->setVisible(false);
    const auto& c = line.argb;
    // The stroke's colour starts with alpha, whereas QColor takes it last.
    QPen pen(QColor(c[1], c[2], c[3], c[0]));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setWidthF(line.thickness);
    strokeItem->setPen(pen);
}

void PictureCanvas::styleAnts() {
    auto a = app_.lock();
    if (!a || !a->stroke || !a->stroke->ants || !strokeItem || !antsBlack) return;
    // One screen pixel wide at any zoom; dashes and gaps of five widths, the black in the
    // white's gaps. Offsets are kept positive (the stroker takes a negative one as none).
    const double t = 1 / std::max(zoom(), 0.01);
    const auto dashed = [t](const QColor& color, double offset) {
        QPen p(color, t);
        p.setJoinStyle(Qt::RoundJoin);
        p.setDashPattern({5, 5});
        // Brings any offset into 0 to 10, the length of one dash and gap: a phase of 3 gives 7 for
        // the white and 2 for the black, always 5 apart.
        p.setDashOffset(std::fmod(std::fmod(offset, 10.0) + 10.0, 10.0));
        return p;
    };
    strokeItem->setPen(dashed(Qt::white, -a->antsPhase));
    antsBlack->setPen(dashed(Qt::black, -(a->antsPhase + 5)));
}

void PictureCanvas::drawCrop() {
    auto a = app_.lock();
    if (!a || !cropLayer || !view) return;
    // The items are built once and afterwards only moved, shown or hidden. Four shades and eight
    // handles must match the counts that the loops at the end read from the overlay.
    if (cropShades.empty()) {
        for (int k = 0; k < 4; ++k) cropShades.push_back(new QGraphicsRectItem(cropLayer));
        cropFrame = new QGraphicsRectItem(cropLayer);
        cropFrame->setBrush(Qt::NoBrush);
        for (int k = 0; k < 8; ++k) {
            auto* handle = new QGraphicsRectItem(cropLayer);
            handle->setBrush(QColor(255, 255, 255));
            cropHandles.push_back(handle);
        }
        straightenLine = new QGraphicsLineItem(cropLayer);
        for (auto* item : cropLayer->childItems()) {
            item->setAcceptedMouseButtons(Qt::NoButton);
            item->hide();
        }
    }
    if (!a->doc) {
        for (auto* item : cropLayer->childItems()) item->hide();
        tiles->setClipPath(std::nullopt);
        return;
    }
    const Document& d = *a->doc;
    const double W = double(d.w), H = double(d.h), z = std::max(zoom(), 0.01);
    const QPointF centre(W / 2, H / 2);
    const double angle = d.crop && d.crop->a ? *d.crop->a : 0.0;

    // The picture's layers turn with the straighten angle; the crop's own layer never does.
    const std::string key = std::to_string(angle) + " " + std::to_string(d.w) + " " + std::to_string(d.h);
    if (key != shownStraightenKey) {
        shownStraightenKey = key;
        ++turns;
        for (UI::SceneLayer* layer : {static_cast<UI::SceneLayer*>(tiles), overlay, ringLayer, skipLayer})
            layer->setTurn(angle, centre);
    }

    if (a->straightenLine) {
        const auto& l = *a->straightenLine;
        straightenLine->setPen(pen(QColor(255, 255, 255, 230), 1.5 / z));
        straightenLine->setLine(l[0], l[1], l[2], l[3]);
        straightenLine->show();
        if (a->straightenLineDraws == 1) {
            const auto children = cropLayer->childItems();
            const auto at = std::find(children.begin(), children.end(), straightenLine);
            dlog(Text::format("straightenline: first draw (%.0f,%.0f)->(%.0f,%.0f), zoom %.3f, thickness %.3f, attached %s "
                              "at %ld of %ld, layer %s",
                              l[0], l[1], l[2], l[3], z, 1.5 / z, at != children.end() ? "yes" : "NO",
                              long(at - children.begin()), long(children.size()),
                              cropLayer->isVisible() ? "visible" : "COLLAPSED"));
        }
    } else {
        straightenLine->hide();
    }

    const App::CropOverlay o = a->cropOverlay();
    if (!o.shown) {
        for (auto* item : cropShades) item->hide();
        cropFrame->hide();
        for (auto* item : cropHandles) item->hide();
        tiles->setClipPath(std::nullopt);
        return;
    }
    // Turns a rectangle about the picture's centre against the angle. The tile layer itself is
    // turned by the angle, so the clip comes out upright on screen.
    const auto turned = [&](const QRectF& rect) {
        QTransform t;
        t.translate(centre.x(), centre.y());
        t.rotate(-o.angle);
        t.translate(-centre.x(), -centre.y());
        QPainterPath path;
        path.addPolygon(t.map(QPolygonF(rect)));
        path.closeSubpath();
        return path;
    };
    // Relies on cropOverlay reporting shown only for a document that has a crop.
    const CropRect& c = *d.crop;
    // In the tool the whole frame stays visible, and a clip is needed only to cut off corners that
    // the straighten angle swings outside it. With another tool the picture is cut to the crop
    // itself.
    if (o.inTool) {
        if (o.angle == 0) tiles->setClipPath(std::nullopt);
        else tiles->setClipPath(turned(QRectF(0, 0, W, H)));
    } else {
        tiles->setClipPath(turned(QRectF(c.x, c.y, c.w, c.h)));
    }
    const QColor shade(o.shade[1], o.shade[2], o.shade[3], o.shade[0]);
    for (size_t k = 0; k < 4; ++k) {
        const auto& r = o.shades[k];
        cropShades[k]->setRect(r[0], r[1], r[2], r[3]);
        cropShades[k]->setBrush(shade);
        cropShades[k]->setPen(Qt::NoPen);
        cropShades[k]->show();
    }
    cropFrame->setPen(pen(QColor(255, 255, 255, 230), o.stroke));
    cropFrame->setRect(o.frame[0], o.frame[1], o.frame[2], o.frame[3]);
    // The frame and handles are for editing and show only in the crop tool, while the shades are
    // drawn in both cases.
    cropFrame->setVisible(o.inTool);
    for (size_t k = 0; k < 8; ++k) {
        const auto& r = o.handles[k];
        cropHandles[k]->setPen(pen(QColor(0, 0, 0, 160), o.stroke));
        cropHandles[k]->setRect(r[0], r[1], r[2], r[3]);
        cropHandles[k]->setVisible(o.inTool);
    }
}
