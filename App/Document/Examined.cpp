// Which parts of the frame the user has examined, and the spot view.

#include <chrono>
#include <cmath>

#include "App/App/App.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"

using Text::format;

namespace {

// The map holds one byte a pixel in row order, so with any other size y * w + x could index past
// its end. The code here that writes the map checks this first.
bool seenFits(const Document& doc) { return int64_t(doc.seen->size()) == doc.pixels(); }

void grow(std::optional<Bounds>& total, const Bounds& b) {
    if (!total) total = b;
    total->x0 = std::min(total->x0, b.x0);
    total->y0 = std::min(total->y0, b.y0);
    total->x1 = std::max(total->x1, b.x1);
    total->y1 = std::max(total->y1, b.y1);
}

}  // namespace

// Sets the byte of each pixel whose centre lies within r of (cx, cy). The box returned is the
// disc's own, cut to the frame, not a tight box of what changed: a disc over pixels already seen
// still returns one. None means the map was left alone, for a non-finite argument, a map of the
// wrong size or a disc whose box misses the frame.
std::optional<Bounds> App::examineDisc(Document& doc, double cx, double cy, double r) {
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r) || !seenFits(doc)) return std::nullopt;
    // Clamp before converting: a centre far off the frame must not overflow the box.
    const auto clampTo = [](double v, int64_t lo, int64_t hi) {
        // One step past each edge is kept so that a miss still shows. With w = 100, cx = -50 and r
        // = 10 both ends clamp to -1; x0 then rises to 0 while x1 stays -1, and the x1 < x0 test
        // rejects the disc.
        return int64_t(std::clamp(v, double(lo) - 1, double(hi) + 1));
    };
    const int64_t x0 = std::max<int64_t>(clampTo(std::floor(cx - r), 0, doc.w - 1), 0);
    const int64_t x1 = std::min<int64_t>(clampTo(std::ceil(cx + r), 0, doc.w - 1), doc.w - 1);
    const int64_t y0 = std::max<int64_t>(clampTo(std::floor(cy - r), 0, doc.h - 1), 0);
    const int64_t y1 = std::min<int64_t>(clampTo(std::ceil(cy + r), 0, doc.h - 1), doc.h - 1);
    if (x1 < x0 || y1 < y0) return std::nullopt;
    // Compared before edit(), since the count is stamped again with the generation read after it.
    // Only a count that was right for the map as it stood can be carried on by addition.
    const bool counted = doc.seenCount && doc.seenCount->at == doc.seen.generation();
    auto& seen = doc.seen.edit();
    int64_t added = 0;
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
            const double dx = double(x) + 0.5 - cx, dy = double(y) + 0.5 - cy;
            // Distance runs to the pixel's centre and the rim counts: a disc at (10.5, 10.5) with
            // r = 1 takes pixel (10, 10) and its four side neighbours, but not the diagonal ones.
            if (dx * dx + dy * dy > r * r) continue;
            uint8_t& v = seen[size_t(y * doc.w + x)];
            added += v == 0;
            v = 1;
        }
    // Spares examinedPercent() a pass over the whole map after every disc. A count that was
    // already stale is left so, and is made anew there.
    if (counted) doc.seenCount = Document::SeenCount{doc.seen.generation(), doc.seenCount->count + added};
    return Bounds{x0, y0, x1, y1};
}

// Lays a disc on each stamp and more along the line between neighbours, then reports them all as
// one box. It sets examinedDirty but does not save, unlike markViewExamined().
void App::noteExamined(const std::vector<Document::Stamp>& stamps) {
    if (!doc || stamps.empty()) return;
    if (!seenFits(*doc)) {
        dlog(format("examined: map is %zu px for %lldx%lld frame; not recorded", doc->seen->size(),
                    (long long)doc->w, (long long)doc->h));
        return;
    }
    std::optional<Bounds> total;
    // Read before the first disc, so that the single note to seenTrack below spans every edit made
    // here, with a box that covers them all.
    const uint64_t from = doc->seen.generation();
    const auto disc = [&](double x, double y, double reach) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (const auto box = examineDisc(*doc, x, y, reach)) grow(total, *box);
    };
    for (size_t i = 0; i < stamps.size(); ++i) {
        const auto& s = stamps[i];
        const double reach = s.radius + 16;
        if (i > 0) {
            const auto& prev = stamps[i - 1];
            // The distance in units of half a reach. With radius 4 the reach is 20 and the unit
            // 10: stamps 35 apart give d = 3.5, so three discs go between them at t = 1/4, 1/2 and
            // 3/4, 8.75 pixels apart.
            const double d = std::hypot(s.x - prev.x, s.y - prev.y) / std::max(reach * 0.5, 1.0);
            if (std::isfinite(d) && d >= 1) {
                // The cap bounds the work for stamps very far apart, and the finite test above
                // keeps NaN and infinity out of the integer conversion.
                const int64_t n = int64_t(std::min(d, 1e6));
                for (int64_t k = 1; k <= n; ++k) {
                    const double t = double(k) / double(n + 1);
                    disc(prev.x + t * (s.x - prev.x), prev.y + t * (s.y - prev.y), reach);
                }
            }
        }
        disc(s.x, s.y, reach);
    }
    if (!total) {
        dlog(format("examined: %zu stamp(s) all off the frame (first at %.0f,%.0f)", stamps.size(), stamps[0].x,
                    stamps[0].y));
        return;
    }
    doc->seenTrack.note(from, doc->seen.generation(), *total);
    if (showCoverage && host.showRegion) host.showRegion(*total);
    examinedDirty = true;
    dlog(format("examined: +%zu stamp(s) -> %.0f%% of the frame", stamps.size(), examinedPercent()));
}

void App::markViewExamined(double x, double y) {
    if (!doc) return;
    const ViewGeometry view = host.viewGeometry ? host.viewGeometry() : ViewGeometry{};
    // A third of the viewport's shorter side, in image pixels: 1200 x 900 at zoom 0.5 gives 900 /
    // 0.5 / 3 = 600. The floor on zoom keeps a zero from dividing.
    const double r = std::min(view.viewportWidth, view.viewportHeight) / std::max(view.zoom, 0.01) / 3;
    // Written as a negation so that a NaN radius is turned away too.
    if (!(r > 1)) return;
    const uint64_t from = doc->seen.generation();
    const auto box = examineDisc(*doc, x, y, r);
    if (!box) return;
    doc->seenTrack.note(from, doc->seen.generation(), *box);
    if (showCoverage && host.showRegion) host.showRegion(*box);
    examinedDirty = true;
    edits.persist();
    const double percent = examinedPercent();
    dlog(format("examined: view disc r=%.0f -> %.0f%%", r, percent));
    say(format("Marked the view as examined: %.0f%% of the image so far.", percent));
}

void App::markWholeFrameExamined() {
    if (!doc || !seenFits(*doc)) return;
    // A margin of 5 % of the shorter side keeps whatever record it had. On 6000 x 4000 m is 200,
    // so 5600 x 3600 pixels are set, 84 % of the frame if nothing in the margin was seen before.
    const int64_t m = int64_t(std::round(double(std::min(doc->w, doc->h)) * 0.05));
    if (doc->h - m > m && doc->w - m > m) {
        auto& seen = doc->seen.edit();
        for (int64_t y = m; y < doc->h - m; ++y)
            std::fill(seen.begin() + ptrdiff_t(y * doc->w + m), seen.begin() + ptrdiff_t(y * doc->w + doc->w - m), 1);
    }
    if (showCoverage && host.show) host.show();
    examinedDirty = true;
    edits.persist();
    dlog("examined: whole frame asserted by command");
    say("Whole image recorded as examined.");
}

double App::examinedPercent() const {
    if (!doc || doc->seen->empty() || !seenFits(*doc)) return 0;
    // The count is cached with the generation it was made for, so the map is scanned again only
    // after a change that did not carry the count along.
    if (!doc->seenCount || doc->seenCount->at != doc->seen.generation())
        doc->seenCount = Document::SeenCount{
            doc->seen.generation(), std::count_if(doc->seen->begin(), doc->seen->end(), [](uint8_t v) { return v != 0; })};
    return 100.0 * double(doc->seenCount->count) / double(doc->pixels());
}

void App::setCoverage(bool on) {
    showCoverage = on;
    if (host.setToggle) host.setToggle("coverage", on);
    if (host.show) host.show();
    if (on)
        say(format("Examined: %.0f%% of the image. The fog is film nobody has worked on or marked as looked over "
                   "(double-click with Hand, or View \u25b8 Mark Whole Image Examined).",
                   examinedPercent()));
    else say("Examined-area overlay off.");
}

void App::setVisualizeSpots(bool on) {
    visualizeSpots = on;
    if (host.setToggle) host.setToggle("visualizeSpots", on);
    if (host.showSpotsBar) host.showSpotsBar(on);
    // A render may still be running at this point. Its posted step tests visualizeSpots and drops
    // the result, so the cleared picture does not come back.
    if (!on) {
        spotsGray.reset();
        if (host.show) host.show();
        say("The picture.");
        return;
    }
    computeSpots();
    say("Visualize Spots: white where something stands clear of the grain. Ctrl+Shift+V returns to the picture.");
}

void App::computeSpots() {
    if (!visualizeSpots || !doc) return;
    // Each request takes a new number and the posted step keeps only the latest, so a slow render
    // at an old threshold cannot replace a newer one.
    const int64_t serial = ++spotsSerial;
    const auto rgba = doc->rgba.share();
    const int64_t w = doc->w, h = doc->h;
    const float threshold = float(spotsThreshold);
    // Weak, so that a queued render does not keep the App alive; it is locked again in the posted
    // step because the App may go between the two.
    std::weak_ptr<App> weak = weak_from_this();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, serial, rgba, w, h, threshold] {
        const auto t0 = std::chrono::steady_clock::now();
        auto gray = SpotsVisualizer::renderGray(*rgba, w, h, threshold);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        dlog(format("spots: view at %.1f sigma in %.0f ms", threshold, ms));
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, serial, gray = std::move(gray)]() mutable {
            auto app = weak.lock();
            if (!app || app->spotsSerial != serial || !app->visualizeSpots) return;
            app->spotsGray = std::move(gray);
            if (app->host.show) app->host.show();
        });
    });
}

void App::markSpotsShown() {
    if (!doc || busy) return;
    setBusy(true);
    say("Marking the spots shown\u2026");
    // Held strongly across the job, so the pointer compared later cannot belong to a new document
    // at the same address.
    const auto target = doc;
    const auto rgba = doc->rgba.share();
    const int64_t w = doc->w, h = doc->h;
    const float threshold = float(spotsThreshold);
    std::weak_ptr<App> weak = weak_from_this();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, target, rgba, w, h, threshold] {
        auto spots = SpotsVisualizer::marks(*rgba, w, h, threshold);
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, target, threshold, spots = std::move(spots)] {
            auto app = weak.lock();
            if (!app) return;
            // Comes before the early returns below, which would otherwise leave the App busy.
            if (app->busy) app->setBusy(false);
            if (spots.empty()) {
                app->say("No spots shown, nothing to mark.");
                return;
            }
            // The spots were found on this document's pixels; another scan opened meanwhile
            // keeps its own marks.
            if (app->doc != target) return;
            Document& d = *target;
            // The states before the change are shared ahead of edit(), so that record() gets the
            // marks as they were.
            const auto before8 = d.rgba.share();
            const auto before16 = d.rgba16.share();
            const auto userBefore = d.user.share();
            const auto touchBefore = d.touch8.share();
            auto& user = d.user.edit();
            int64_t marked = 0;
            for (const auto& spot : spots)
                for (PixelIndex p : spot)
                    if (p >= 0 && p < d.pixels() && user[size_t(p)] == 0) user[size_t(p)] = 1, ++marked;
            d.record("Mark Spots", before8, before16, userBefore, touchBefore);
            d.showMarks = true;
            if (app->host.show) app->host.show();
            app->edits.persist();
            dlog(format("spots: marked %zu spots, %lld px, at %.1f sigma", spots.size(), (long long)marked, threshold));
            app->say((spots.size() == 1 ? std::string("Marked 1 spot.")
                                        : "Marked " + std::to_string(spots.size()) + " spots.") +
                     " Repair (Ctrl+R) heals them.");
        });
    });
}
