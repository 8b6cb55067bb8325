// The Tone panel's one-shot tools on the open image: Auto Levels, the neutral picker and Remove
// Color Cast. Each changes the image's settings like a slider would, then lets the tone
// scheduler render the result and record it for undo, and reports on the status line.

#include <algorithm>
#include <cmath>

#include "App/Viewer/Viewer.h"

#include "App/Document/Document.h"
#include "App/Viewer/Tone.h"
#include "Platform/Base/Format.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace {

// Every `step`-th pixel of every `step`-th row of [x0, x1) x [y0, y1).
std::vector<uint8_t> samples(const std::vector<uint8_t>& rgba, int64_t w, int64_t x0, int64_t y0, int64_t x1,
                             int64_t y1, int64_t step) {
    std::vector<uint8_t> out;
    // An upper bound, so the inserts below never reallocate. A width of 100 at step 30 takes
    // columns 0, 30, 60 and 90, and 100 / 30 + 1 is 4; a width of 90 takes three and reserves for
    // four.
    out.reserve(size_t(((x1 - x0) / step + 1) * ((y1 - y0) / step + 1) * 4));
    for (int64_t y = y0; y < y1; y += step)
        for (int64_t x = x0; x < x1; x += step) {
            // Nothing is checked here, so the caller must clip the box to the image first, and w
            // must be the image's full row length, not the box's width.
            const uint8_t* p = rgba.data() + (y * w + x) * 4;
            out.insert(out.end(), p, p + 4);
        }
    return out;
}

}  // namespace

// Call this after doc->adjust has been written: the sliders are brought into line with it first,
// and then the render is scheduled.
void Viewer::toneChanged() {
    if (needs.syncToneSliders) needs.syncToneSliders();
    scheduleTone();
}

void Viewer::autoLevels() {
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!doc) return;
    const auto pixels = doc->rgba.share();
    const auto scan = doc->scan8.share();
    const auto outcome = Tone::autoLevels(doc->adjust, *pixels, *scan, doc->w, doc->h, needs.prefs.autoLevelsClip,
                                          needs.prefs.autoLevelsPerChannel);
    // Three outcomes: if it did not run, nothing is said; if it ran without a change, only the
    // message appears; and if it changed something, the new state is stored and rendered as well.
    if (!outcome.ran) return;
    if (outcome.changed) {
        doc->adjust = outcome.state;
        doc->adjust.normalize();
        toneChanged();
    }
    say(outcome.message);  // l10n: marked
}

void Viewer::setPickingNeutral(bool on) {
    pickingNeutral = on;
    // Without a start point neutralBox has nothing to draw and neutralRelease returns at once, so
    // turning the picker off also abandons a drag in progress.
    if (!on) neutralStart.reset();
    if (on) say("Drag a box over something that should be gray, such as a wall, a gray card, or pavement. Esc cancels.");
    if (needs.pickingNeutralChanged) needs.pickingNeutralChanged(on);
    needs.refreshRing();  // the cursor turns to the picker's cross and back
}

void Viewer::neutralDrag(std::pair<double, double> p, bool start) {
    // Only the press is remembered. Later moves change nothing here, since neutralBox is given the
    // current point each time.
    if (start) neutralStart = p;
}

std::optional<Viewer::NeutralBox> Viewer::neutralBox(std::pair<double, double> p, double scale) const {
    if (!neutralStart) return std::nullopt;
    const auto [sx, sy] = *neutralStart;
    // Taking the smaller corner and absolute sizes lets the drag go in any direction. The last
    // value is the inverse of the scale, 0.5 at a scale of 2, and the floor of 0.01 keeps it
    // finite when the scale is 0.
    return NeutralBox{std::min(sx, p.first), std::min(sy, p.second), std::abs(p.first - sx), std::abs(p.second - sy),
                      1.0 / double(std::max(float(scale), 0.01f))};
}

void Viewer::neutralRelease(std::pair<double, double> end) {
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!doc || !neutralStart) return;
    // The start is copied out first because it is cleared on the next line and again by
    // setPickingNeutral(false). The picker is switched off before anything is measured, so it ends
    // even when the reading fails.
    const auto start = *neutralStart;
    neutralStart.reset();
    setPickingNeutral(false);
    const auto whole = [](double v) { return int64_t(std::trunc(v)); };
    int64_t x0 = whole(std::min(start.first, end.first)), x1 = whole(std::max(start.first, end.first));
    int64_t y0 = whole(std::min(start.second, end.second)), y1 = whole(std::max(start.second, end.second));
    // Either side being under 3 is enough, so a long, thin drag of 200 x 2 is also treated as a
    // click.
    if (x1 - x0 < 3 || y1 - y0 < 3) {
        // A click: a 9 x 9 square round the release point.
        const int64_t cx = whole(end.first), cy = whole(end.second);
        // The far edges are exclusive: a release at 10 covers 6 to 14, nine pixels.
        x0 = cx - 4, x1 = cx + 5, y0 = cy - 4, y1 = cy + 5;
    }
    // Clipping comes after the click square is made, so a click on pixel 0, 0 reads the 5 x 5 that
    // lies inside the image. A box wholly outside ends up empty and is dropped without a message.
    x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
    x1 = std::min(x1, doc->w), y1 = std::min(y1, doc->h);
    if (x1 <= x0 || y1 <= y0) return;
    const double area = double(x1 - x0) * double(y1 - y0);
    // Thins large boxes to at most about a million samples. A box of 4000 x 3000 has an area of 12
    // million, whose ratio has a root of 3.46, so the step is 4 and 1000 x 750 pixels are read.
    const int64_t step = std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(area / 1e6))));
    const auto picked = samples(*doc->rgba.share(), doc->w, x0, y0, x1, y1, step);
    const auto fit = Adjustments::neutralFit(doc->adjust, picked);
    if (!fit) {
        // The same samples are examined again to find out why there was no fit, and the settings
        // stay as they were.
        switch (Adjustments::neutralMiss(doc->adjust, picked).reason) {
            case Adjustments::NeutralMiss::tooBright:
                say("That area is too bright to read: most of it is near white, where there is no color left to "
                    "measure. Try a patch of midtone gray.");
                break;
            case Adjustments::NeutralMiss::tooDark:
                say("That area is too dark to read: most of it is near black, where there is no color left to "
                    "measure. Try a patch of midtone gray.");
                break;
            case Adjustments::NeutralMiss::tooSmall:
                say("That area is too small to read. Try a larger patch of midtone gray.");
                break;
        }
        return;
    }
    // Both conditions are needed: a small cast whose fit differs from the current warmth or tint
    // is still applied. Returning here avoids a render and an undo entry that would change
    // nothing.
    if (fit->before < 1 && fit->warmth == doc->adjust.warmth && fit->tint == doc->adjust.tint) {
        say("That area already reads neutral.");
        return;
    }
    doc->adjust.warmth = fit->warmth;
    doc->adjust.tint = fit->tint;
    doc->adjust.normalize();
    toneChanged();
    // The figures quoted are the fit's own, not those read back from the state after normalize.
    say(Text::format("Neutral: warmth %.0f, tint %.0f (cast %.1f -> %.1f levels)", double(fit->warmth),
                     double(fit->tint), double(fit->before), double(fit->after)) +
        (fit->mostlyClipped ? ". Most of that box is near black or white, so the reading may not mean much." : "."));
}

void Viewer::removeColorCast() {
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!doc) return;
    say("Measuring the shadows\u2026");
    // The settings are copied and the samples taken before the work leaves this thread, so the
    // background job never touches the document.
    const AdjustmentState state = doc->adjust;
    const int64_t longest = std::max(doc->w, doc->h);
    // Whole division, so a longest side under 2048 is read in full, while 3000 gives a step of 2
    // and 1500 samples along it.
    const int64_t step = longest >= 1024 ? longest / 1024 : 1;
    auto picked = samples(*doc->rgba.share(), doc->w, 0, 0, doc->w, doc->h, step);
    // The answer belongs to this image and this press: one that lands after the user moved to
    // another image, or after a later press, is dropped.
    const int64_t serial = ++castSerial;
    const std::string path = doc->path;
    // A weak pointer, so a measurement still running does not keep the viewer alive.
    std::weak_ptr<Viewer> weak = needs.self();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, state, picked = std::move(picked), serial, path] {
        const auto cast = Adjustments::shadowCast(state, picked);
        auto viewer = weak.lock();
        if (!viewer) return;
        // The viewer can go away between posting and running, so the posted job carries the weak
        // pointer and locks it anew. The serial and the path are compared only there, at the last
        // moment before the result is applied.
        viewer->needs.post([weak, cast, serial, path] {
            auto viewer = weak.lock();
            if (!viewer || viewer->castSerial != serial) return;
            if (!viewer->needs.doc || viewer->needs.doc->path != path) return;
            viewer->landColorCast(cast);
        });
    });
}

void Viewer::landColorCast(const std::optional<Adjustments::ShadowCast>& cast) {
    // Not tested for null here: the posted job has already checked it.
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!cast) {
        say("Remove Color Cast: there is too little shadow in this image to measure.");
        return;
    }
    if (cast->before < 1 || cast->strength < 0.5f) {
        say("The shadows are already neutral.");
        return;
    }
    // This overwrites whatever shadow tone was set before. The highlight tone and the balance are
    // left alone.
    doc->adjust.splitShadowHue = cast->hue;
    doc->adjust.splitShadowSat = cast->strength;
    doc->adjust.normalize();
    toneChanged();
    // 100 is the top of the shadow Strength slider, so a fit that reaches it may have needed more,
    // and the message says reduced, not removed.
    say(cast->strength < 100 ? "Removed the color cast in the shadows."
                             : "Reduced the color cast in the shadows. It is stronger than the shadow tone can fully cancel.");
}
