// Taking a hand-off into the window: the round trips among the opened paths, the reset of frames
// whose host sent a new render, the filmstrip entries of let-go render views, and the frame's
// move to the geometry of the host's render once it is known.

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "App/App/App.h"
#include "App/RoundTrip/Handoff.h"
#include "Platform/Log/DebugLog.h"


// The answer keeps the paths as they were passed, while handedOver gets their canonical form, so a
// lookup in handedOver has to canonicalize first.
std::set<std::string> Export::takeHandOff(const std::vector<std::string>& paths, const std::optional<std::string>& parentHost) {
    const std::set<std::string> found = Handoff::roundTripPaths(paths, parentHost);
    for (const auto& path : found) handedOver.insert(SavedEdits::canonicalPath(path));
    return found;
}

// Brings the strip and the open document in line with what freshenForHostRender decided for each
// frame; an unchanged frame is left as it is.
void Export::prepareRoundTrip(const std::set<std::string>& paths) {
    for (const auto& path : paths) {
        // Read before the freshen call, so that it tells whether the frame had a render view
        // beforehand; only then are the crop and rotation below dropped.
        const bool hadView = PortableImage::renderViewFile && PortableImage::RenderView::read(path).has_value();
        const Handoff::Freshen r = Handoff::freshenForHostRender(path, SavedEdits::payloadURL);
        if (r == Handoff::Freshen::unchanged) continue;
        if (StripEntry* e = needs.entry(path)) {
            e->rawCropPlaced = false;
            // A frame with kept hand work loses only its placed mark, which lets placeHostCrop run
            // for it again; its detection, crop and thumbnail stay.
            if (r == Handoff::Freshen::keptWork) continue;
            e->hasDetection = false;
            if (hadView) {
                e->crop.reset();
                e->rotation.reset();
                e->hostCropLaid.reset();
                needs.thumbs.erase(path);
            }
        }
        // Only a frame that started over closes its open document; with keptWork the loop has
        // usually moved on already, and the test here covers a frame without a strip entry.
        if (r == Handoff::Freshen::startedOver && needs.doc && needs.doc->path == path) {
            needs.examinedDirty = false;
            ++needs.persistSerial;
            needs.setDoc(nullptr);
        }
    }
}

// A key is taken off the waiting set only when a strip entry matches it, so a frame not in the
// strip now is reset on a later call.
void Export::forgetDroppedRenderViews() {
    const std::set<std::string> dropped = Handoff::renderViewsDropped();
    if (dropped.empty()) return;
    for (auto& e : needs.strip) {
        const std::string k = SavedEdits::payloadKey(e.path);
        if (!dropped.contains(k)) continue;
        e.rotation.reset();
        e.crop.reset();
        e.hostCropLaid.reset();
        e.rawCropPlaced = false;
        e.hasDetection = false;
        Handoff::takeDroppedRenderView(k);
        dlog("dng: " + Handoff::fileName(e.path) + " back to the file's own picture (its render view was let go)");
    }
}

// Runs its reset once per render view: the adopted mark is written back with the view, and later
// calls stop at it.
void Export::adoptRenderView(const std::string& path) {
    if (!PortableImage::renderViewFile) return;
    auto view = PortableImage::RenderView::read(path);
    if (!view || view->adopted.value_or(false)) return;
    // The open document still has another size than the render, say 6000 wide against 3000.
    // Leaving before the mark is set lets a later call adopt the view.
    if (needs.doc && needs.doc->path == path && (needs.doc->w != view->map.renderW || needs.doc->h != view->map.renderH)) return;
    if (StripEntry* e = needs.entry(path)) {
        e->crop.reset();
        e->hostCropLaid.reset();
        e->rotation = 0;
        // Counts the crop as placed, so placeHostCrop leaves this frame alone from here on.
        e->rawCropPlaced = true;
        if (!SavedEdits::hasPayload(path, "prob")) e->hasDetection = false;
    }
    needs.thumbs.erase(path);
    view->adopted = true;
    PortableImage::RenderView::write(*view, path);
    dlog("dng: " + Handoff::fileName(path) + " takes the host's render's geometry (no crop, upright)");
}

// The bounds are x, y, width and height as fractions of the picture. {-0.02, 0.1, 0.5, 0.95} is
// clamped to x 0 to 0.48 and y 0.1 to 1, which gives the crop {0, 0.1, 0.48, 0.9}.
void Export::placeHostCrop(const std::string& path, const std::vector<double>& bounds) {
    if (bounds.size() != 4) return;
    StripEntry* e = needs.entry(path);
    if (!e || e->rawCropPlaced) return;
    // Comparisons written so that a value that is not a number counts as out of range.
    const double x0 = bounds[0] >= 0 ? bounds[0] : 0;
    const double y0 = bounds[1] >= 0 ? bounds[1] : 0;
    const double x1 = bounds[0] + bounds[2] < 1 ? bounds[0] + bounds[2] : 1;
    const double y1 = bounds[1] + bounds[3] < 1 ? bounds[1] + bounds[3] : 1;
    // A side of a tenth or less is refused without setting rawCropPlaced, so better bounds can
    // still be placed later.
    if (!(y1 - y0 > 0.1) || !(x1 - x0 > 0.1)) return;
    const std::vector<double> newCrop{x0, y0, x1 - x0, y1 - y0};
    if (needs.doc && needs.doc->path == path) {
        if (!needs.doc->hostCropLaid || !needs.doc->crop) return;
        // Only a crop that is still exactly the one laid for the host may be moved; one that was
        // changed since, or that has a set, stays.
        if (!(*needs.doc->crop == *needs.doc->hostCropLaid) || needs.doc->crop->a) return;
        const CropRect rect{x0 * double(needs.doc->w), y0 * double(needs.doc->h), (x1 - x0) * double(needs.doc->w),
                            (y1 - y0) * double(needs.doc->h), std::nullopt};
        needs.doc->crop = rect;
        needs.doc->hostCropLaid = rect;
        needs.doc->lookBase = Look{needs.doc->adjust, needs.doc->rotation, rect};
        needs.drawCrop();
    } else {
        // The same rule for a frame that is not open, read from its strip entry; here a laid crop
        // of five or more values is the one refused.
        if (!e->hostCropLaid || !e->crop || *e->hostCropLaid != *e->crop || e->hostCropLaid->size() >= 5) return;
        e->crop = newCrop;
    }
    e->hostCropLaid = newCrop;
    e->rawCropPlaced = true;
    char line[512];
    std::snprintf(line, sizeof line,
                  "rendermap: %s crop set to the render's place on the sensor, x %.1f-%.1f%% y %.1f-%.1f%%",
                  Handoff::fileName(path).c_str(), x0 * 100, x1 * 100, y0 * 100, y1 * 100);
    dlog(line);
    needs.saveSession();
}
