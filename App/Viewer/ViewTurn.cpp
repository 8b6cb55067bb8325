// The view turn of the open scan, the zoom base of very large pictures, and what the viewer
// does when a scan enters the editor.

#include <algorithm>

#include "App/App/App.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

std::pair<int64_t, int64_t> App::turnedSize() const {
    if (!doc) return {0, 0};
    return doc->rotation == 90 || doc->rotation == 270 ? std::pair{doc->h, doc->w} : std::pair{doc->w, doc->h};
}

double App::chooseZoomBase() const {
    const auto [W, H] = doc ? turnedSize() : std::pair<int64_t, int64_t>{1, 1};
    return zoomBaseFor(W, H);
}

double App::zoomBaseFor(int64_t W, int64_t H) {
    W = std::max<int64_t>(W, 1), H = std::max<int64_t>(H, 1);
    const double f = std::min(1000.0 / double(W), 600.0 / double(H)) * 10;
    return f >= 1 ? 1 : f >= 0.5 ? 0.5 : f >= 0.25 ? 0.25 : 0.125;
}

void App::applyRotation() {
    if (!doc) return;
    const double previous = zoomBase;
    const double base = chooseZoomBase();
    if (base != zoomBase) {
        zoomBase = base;
        const auto [W, H] = turnedSize();
        dlog(Text::format("zoom: base for %lldx%lld is 1/%.0f", (long long)W, (long long)H, 1 / base));
    }
    if (host.applyRotation) host.applyRotation(previous);
}

void App::rotate(int64_t degrees) {
    if (!doc || busy) return;
    doc->rotation = ((doc->rotation + degrees) % 360 + 360) % 360;
    recordLook("Rotate");
    applyRotation();
    if (host.zoomFit) host.zoomFit();
    if (host.refreshNavigator) host.refreshNavigator();
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    say(doc->rotation == 0 ? std::string("Upright.")
                           : "Turned " + std::to_string(doc->rotation) + "\u00b0 (display only; Export writes it turned).");
}

void App::viewerOpened() {
    if (!doc) {
        tiles.reset(0, 0);
        displayColor.reset();
        toneRGBA.reset();
        return;
    }
    // The monitor's profile is read when a scan becomes current, so a change of profile shows
    // with the next scan.
    qb_read_monitor_profile();
    displayColor = DisplayColor::make(doc->icc);
    tiles.reset(doc->w, doc->h);
    applyRotation();
    if (host.refreshNavigator) host.refreshNavigator();
    toneRGBA.reset();
    scheduleTone();
    refreshScope();
}
