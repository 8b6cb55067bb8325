// The tone preview: every change of the open image's settings renders a copy of its picture in
// the background, with its histogram, and the canvas shows that copy. Renders run one at a time
// and the latest wins: a render that a newer change overtook stops at its next band and is
// dropped, so a slider dragged over a 100-megapixel scan never holds more than one render in
// flight. Each render first makes a quick preview of the part in view at screen size, which
// the canvas shows until the tiles of the full render land.

#include <algorithm>
#include <atomic>
#include <utility>

#include "App/Viewer/Viewer.h"

#include "App/Document/Document.h"
#include "App/Viewer/Scope.h"
#include "App/Viewer/Tone.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace {

constexpr int histogramW = 196, histogramH = 78;
// Rows per band of the full render: about two million pixels, enough for the tone operations
// to spread over every thread, few enough that a stale render stops soon.
constexpr int64_t bandPixels = int64_t(1) << 21;

// The serial of the newest render requested, for workers to give up on older ones; and the one
// queue renders wait on, one at a time.
struct ToneLane {
    std::atomic<int64_t> latest{0};
    std::shared_ptr<Dispatch::SerialQueue> queue = Dispatch::SerialQueue::make("quenby.tone", Dispatch::QoS::userInitiated);
};
ToneLane& lane() {
    static ToneLane* l = new ToneLane;  // kept to the end: workers may still hold it
    return *l;
}
bool stale(int64_t serial) { return lane().latest.load(std::memory_order_acquire) != serial; }

// The full render into a fresh copy, band by band, giving up as soon as a newer render is
// asked for. The local highlight and shadow step needs the whole picture, so it runs last.
std::shared_ptr<std::vector<uint8_t>> renderFull(const std::vector<uint8_t>& picture, int64_t w, int64_t h,
                                                 const AdjustmentState& state, bool clip, bool apply, int64_t serial) {
    auto out = std::make_shared<std::vector<uint8_t>>(picture.size());
    AdjustmentState pointwise = state;
    pointwise.highlights = pointwise.shadows = 0;
    const int64_t bandRows = std::max<int64_t>(1, bandPixels / std::max<int64_t>(1, w));
    for (int64_t y = 0; y < h; y += bandRows) {
        if (stale(serial)) return nullptr;
        const int64_t rows = std::min(bandRows, h - y);
        const size_t from = size_t(y * w * 4), count = size_t(rows * w * 4);
        std::copy_n(picture.data() + from, count, out->data() + from);
        const std::span<uint8_t> band(out->data() + from, count);
        if (clip) Tone::renderClipping(band, state);
        else if (apply) Adjustments::apply(pointwise, band, int(w), int(rows));
    }
    if (!clip && apply && state.localToneActive()) {
        if (stale(serial)) return nullptr;
        Adjustments::localTone(state, *out, int(w), int(h));
    }
    return out;
}

}  // namespace

void Viewer::armLookStep() {
    if (!needs.doc) return;
    const int64_t token = ++lookStepToken;
    needs.after(std::chrono::milliseconds(600), [weak = needs.self(), token] {
        auto viewer = weak.lock();
        if (!viewer || viewer->lookStepToken != token) return;
        viewer->needs.recordLook("Tone");
    });
}

void Viewer::scheduleTone() {
    if (!needs.doc) return;
    if (needs.refreshToneControls) needs.refreshToneControls();
    armLookStep();
    renderTone();
}

void Viewer::renderTone(bool quickLook) {
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!doc) return;
    const int64_t serial = ++toneSerial;
    lane().latest.store(serial, std::memory_order_release);
    const AdjustmentState state = doc->adjust;
    const bool clip = clipPreview;
    const bool apply = tonePreview ? (state != AdjustmentState() || clip) : clip;
    const auto pixels = doc->rgba.share();
    const uint64_t generation = doc->rgba.generation();
    toneAsked = generation;
    const int64_t w = doc->w, h = doc->h;
    const std::string path = doc->path;
    const auto background = Scope::backdrop;
    std::optional<PreviewArea> area;
    if (quickLook && apply && needs.previewArea && needs.showPreview) area = needs.previewArea();
    std::weak_ptr<Viewer> weak = needs.self();
    // The worker posts through a weak handle: the application may be gone when it finishes.
    auto landing = [weak](Dispatch::Block block) {
        if (auto viewer = weak.lock()) viewer->needs.post(std::move(block));
    };

    lane().queue->async([=] {
        if (stale(serial) || !pixels || w <= 0 || h <= 0 || pixels->size() < size_t(w * h * 4)) return;
        // The quick look first: the part in view at its size on screen.
        if (area && area->width > 0 && area->height > 0) {
            Tone::Sample s = Tone::sampleArea(*pixels, w, h, area->rect, area->width, area->height);
            if (clip) Tone::renderClipping(s.rgba, state);
            else if (apply) Adjustments::apply(state, s.rgba, int(s.columns.size()), int(s.rows.size()));
            auto shown = std::make_shared<TilePicture>();
            shown->w = int64_t(s.columns.size());
            shown->h = int64_t(s.rows.size());
            shown->bgra.resize(size_t(shown->w * shown->h * 4));
            Tiles::composeSampled(area->overlays, Tiles::Weights::of(area->overlays.opacity), w, h, s.columns, s.rows,
                                  s.rgba, shown->bgra.data());
            const Tiles::Rect covered{s.columns.front(), s.rows.front(), s.columns.back(), s.rows.back()};
            landing([weak, serial, path, shown = std::shared_ptr<const TilePicture>(std::move(shown)), covered] {
                auto viewer = weak.lock();
                if (!viewer || serial != viewer->toneSerial || !viewer->needs.doc || viewer->needs.doc->path != path)
                    return;
                if (viewer->needs.showPreview) viewer->needs.showPreview(shown, covered, serial);
            });
        }
        // Nothing to apply: the picture itself is what shows, and its histogram is read from it
        // (a copy of a big frame would only be freed again on the window's thread).
        std::shared_ptr<const std::vector<uint8_t>> rendered;
        if (clip || apply) {
            rendered = renderFull(*pixels, w, h, state, clip, apply, serial);
            if (!rendered) return;
        }
        std::optional<Thumb> histogram;
        if (!clip) {
            const int64_t n = w * h;
            const int stride = n < 300000 ? 1 : int(std::min<int64_t>(n / 300000, INT32_MAX));
            histogram = Scope::histogramBGRA(Adjustments::histogram(rendered ? *rendered : *pixels, stride), histogramW,
                                             histogramH, background);
        }
        landing([weak, serial, path, generation, rendered = std::move(rendered),
                 histogram = std::move(histogram)]() mutable {
            auto viewer = weak.lock();
            // A render that is not shown, and the one it replaces, are let go on a worker.
            if (!viewer || serial != viewer->toneSerial || !viewer->needs.doc || viewer->needs.doc->path != path)
                return Dispatch::letGo(std::move(rendered));
            Dispatch::letGo(std::exchange(viewer->toneRGBA, std::move(rendered)));
            viewer->toneRGBAFrom = generation;
            const Needs& hooks = viewer->needs;
            if (histogram && hooks.showHistogram) hooks.showHistogram(*histogram);
            if (hooks.toneLanded) hooks.toneLanded(serial);
            if (hooks.show) hooks.show();
            viewer->refreshScope();
        });
    });
}

Viewer::CanvasPixels Viewer::canvasPixels() const {
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!doc) return {};
    if (needs.showingBefore) return {doc->scan8.share()};
    const bool apply = tonePreview ? (doc->adjust != AdjustmentState() || clipPreview) : clipPreview;
    if (!apply) return {doc->rgba.share()};
    if (toneRGBA && toneRGBAFrom == doc->rgba.generation()) return {toneRGBA};
    // A stroke or a repair changed the pixels since the render: the canvas tones them itself, so
    // the picture never shows untoned while the render of the new pixels is made.
    CanvasPixels out{doc->rgba.share(), doc->adjust, clipPreview};
    if (!clipPreview) out.tone->highlights = out.tone->shadows = 0;
    return out;
}

bool Viewer::toneStale() const {
    if (!needs.doc || !toneRGBA) return false;
    const uint64_t now = needs.doc->rgba.generation();
    return toneRGBAFrom != now && toneAsked != now;
}

void Viewer::refreshScope() {
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!doc) return;
    const int64_t serial = ++scopeSerial;
    const bool zoom = scopeZoom;
    const auto pixels = toneRGBA ? toneRGBA : doc->rgba.share();
    const int64_t stride = Scope::strideFor(doc->w * doc->h);
    const auto background = Scope::backdrop;
    std::weak_ptr<Viewer> weak = needs.self();
    // The worker posts through a weak handle: the application may be gone when it finishes.
    auto landing = [weak](Dispatch::Block block) {
        if (auto viewer = weak.lock()) viewer->needs.post(std::move(block));
    };
    Dispatch::global(Dispatch::QoS::utility).async([=] {
        if (!pixels) return;
        auto counts = std::make_shared<const std::vector<float>>(Scope::bins(*pixels, stride));
        Thumb picture = Scope::render(*counts, 180, zoom, background);
        landing([weak, serial, counts = std::move(counts), picture = std::move(picture)] {
            auto viewer = weak.lock();
            if (!viewer || serial != viewer->scopeSerial) return;
            viewer->scopeBins = counts;
            if (viewer->needs.showScope) viewer->needs.showScope(picture);
        });
    });
}
