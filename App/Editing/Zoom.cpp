// Zoom and view margins: the fixed zoom steps, zooming about the view's centre, fitting the
// picture (or its crop) to the view, the margins that let every part of the picture scroll to
// the middle of the view, the settling step after each change of the view, and the pan and zoom
// drags. Zoom here is effective zoom (view pixels per picture pixel); offsets are view pixels
// from the left and top edges of the margin.

#include <algorithm>
#include <array>
#include <cmath>

#include "App/App/App.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace {

// Turns zoom and pan requests into a zoom and two scroll offsets for the host. The margins are
// shared state in picture pixels, and the paths here rest on one relation: offset = (picture point
// + margin) x zoom - place in the view. A zoom about a point therefore finds that point with the
// old margins, calls setMargins for the new zoom and only then works out the offsets. zoomSettled
// makes up for margin changes after the view has moved. Drags start and run in viewPointer and end
// in viewRelease.
constexpr std::array<float, 22> steps = {0.02f, 0.03f, 0.04f, 0.05f, 0.0625f, 0.0833f, 0.125f, 0.1667f,
                                         0.25f, 0.3333f, 0.5f,  0.6667f, 1,   2,     3,      4,
                                         6,     8,     12,    16,     24,  32};

}  // namespace

// The 0.1 % slack stops a zoom that already sits on a step from finding that step again: up from
// 0.5 looks above 0.5005 and gives 0.6667. The first match is taken, so the table must stay in
// rising order. Past either end there is no step.
std::optional<double> App::zoomStepFrom(double z, bool up, double base) {
    const float s = float(z);
    std::optional<float> found;
    if (up) {
        const float t = s * 1.001f;
        for (const float step : steps)
            if (step > t) {
                found = step;
                break;
            }
    } else {
        const float t = s * 0.999f;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            if (*it < t) {
                found = *it;
                break;
            }
    }
    if (!found) return std::nullopt;
    // The limits follow the base: with base 0.5 the top is 16, so the step from 16 to 24 comes
    // back as 16.
    return double(std::clamp(*found, float(0.1 * base), float(32 * base)));
}

// The tighter side decides: a 4000 x 2000 region in a 1000 x 800 view gives 0.25 from the width,
// not 0.4 from the height. The cap is 32 times the base but at most 16. An empty region returns 1,
// which avoids a division by zero.
double App::fitZoomFor(double vw, double vh, double w, double h, double base) {
    if (w <= 0 || h <= 0) return 1;
    const double cap = 32 * base < 16 ? 32 * base : 16;
    const double z = std::min({vh / h, vw / w, cap});
    return std::max(z, 0.1 * base);
}

App::ViewGeometry App::viewNow() const { return host.viewGeometry ? host.viewGeometry() : ViewGeometry{}; }

void App::changeView(std::optional<double> h, std::optional<double> v, std::optional<double> zoom) {
    if (host.changeView) host.changeView(h, v, zoom);
}

namespace {

// The turned size of a read's preview.
std::pair<double, double> turned(const App::ReadPreview& p) {
    // A quarter turn swaps width and height.
    const bool sideways = p.rotation == 90 || p.rotation == 270;
    return {double(sideways ? p.picture.height : p.picture.width), double(sideways ? p.picture.width : p.picture.height)};
}

}  // namespace

std::pair<double, double> App::setMargins(double z) {
    // A preview in view sets the size, even when a document is open.
    if (const ReadPreview* p = previewInView()) {
        const auto [W, H] = turned(*p);
        return setMargins(z, W, H);
    }
    if (!doc) return {0, 0};
    const auto [W, H] = viewer.turnedSize();
    return setMargins(z, double(W), double(H));
}

std::pair<double, double> App::setMargins(double z, double W, double H) {
    if (z <= 0) return {0, 0};
    const ViewGeometry g = viewNow();
    const double vw = g.viewportWidth, vh = g.viewportHeight;
    // At zoom 1 in a view 1000 wide, a 400 wide picture gets a margin of 800 and a 4000 wide one
    // gets 500, half the view. Dividing by z turns view pixels into picture pixels.
    const double mx = std::max(vw - 0.5 * std::min(vw, double(W) * z), 0.0) / z;
    const double my = std::max(vh - 0.5 * std::min(vh, double(H) * z), 0.0) / z;
    const double dX = mx - marginX, dY = my - marginY;
    // Changes of up to half a view pixel are dropped and reported as zero. This also lets
    // zoomSettled come to rest, since settling again at the same zoom finds nothing to move.
    if (std::fabs(dX) * z <= 0.5 && std::fabs(dY) * z <= 0.5) return {0, 0};
    marginX = mx;
    marginY = my;
    if (host.setViewMargin) host.setViewMargin(mx, my);
    return {dX, dY};
}

void App::zoomTo(double target) {
    const float z = float(target);
    const ViewGeometry g = viewNow();
    const float cur = float(g.zoom);
    const double vw = g.viewportWidth, vh = g.viewportHeight;
    if (cur > 0 && vw > 0 && vh > 0) {
        // The picture point at the view's centre, taken before setMargins changes the margins. For
        // a 4000 wide picture in a 1000 wide view, offset 800 at zoom 1 with margin 500 means
        // point 800; at zoom 2 the margin is 250 and the offset becomes 1600.
        const double cx = (g.horizontalOffset + vw / 2) / cur - marginX;
        const double cy = (g.verticalOffset + vh / 2) / cur - marginY;
        setMargins(z);
        changeView((cx + marginX) * z - vw / 2, (cy + marginY) * z - vh / 2, double(z));
    } else {
        changeView(std::nullopt, std::nullopt, double(z));
    }
}

void App::zoomStep(bool up) {
    if (const auto next = zoomStepFrom(float(viewNow().zoom), up, float(viewer.zoomBase))) zoomTo(*next);
}

void App::zoomFit(int attempt) {
    if (const ReadPreview* p = previewInView()) {
        const auto [W, H] = turned(*p);
        fitView(W, H, p->region, viewer.zoomBaseFor(int64_t(W), int64_t(H)));
        return;
    }
    if (!doc) return;
    const ViewGeometry g = viewNow();
    const double vw = g.viewportWidth, vh = g.viewportHeight;
    if (vw < 2 || vh < 2) {
        // The view is not laid out yet: try again shortly, a bounded number of times.
        if (attempt > 19 || !host.post) return;
        // The weak pointer lets a queued retry do nothing once the app is gone.
        std::weak_ptr<App> weak = weak_from_this();
        host.post([weak, attempt] {
            if (auto a = weak.lock()) a->zoomFit(attempt + 1);
        });
        return;
    }
    const auto [W, H] = viewer.turnedSize();
    fitView(double(W), double(H), fitRegion(), viewer.zoomBase);
}

void App::fitView(double W, double H, const std::array<double, 4>& region, double base) {
    const ViewGeometry g = viewNow();
    const double vw = g.viewportWidth, vh = g.viewportHeight;
    const auto [x, y, w, h] = region;
    const double z = fitZoomFor(vw, vh, w, h, base);
    setMargins(z, W, H);
    // Half of the spare view space is subtracted to centre the region, and neither offset goes
    // below zero.
    changeView(std::max((x + marginX) * z - (vw - w * z) / 2, 0.0), std::max((y + marginY) * z - (vh - h * z) / 2, 0.0), z);
}

void App::zoomSettled() {
    const ViewGeometry g = viewNow();
    const double z = double(float(g.zoom));
    const auto [dX, dY] = setMargins(z);
    const auto [W, H] = viewer.turnedSize();
    const double px0 = marginX * z - g.horizontalOffset, py0 = marginY * z - g.verticalOffset;
    dlog(Text::format("zoom: settled %.1f%% margin change %.0f,%.0f, picture at %.0f,%.0f to %.0f,%.0f in view %.0fx%.0f",
                      100 * z, dX * z, dY * z, px0, py0, px0 + double(W) * z, py0 + double(H) * z, g.viewportWidth,
                      g.viewportHeight));
    // The rings keep their size on screen, so only a new zoom redraws them.
    if (host.drawSkipRings && std::fabs(drawnZoom - z) > 1e-9) host.drawSkipRings();
    if (dX != 0 || dY != 0) {
        // Moving the offsets by the margin change keeps the picture still on screen. The geometry
        // is read afresh because the calls above may have changed it.
        const ViewGeometry now = viewNow();
        changeView(now.horizontalOffset + dX * z, now.verticalOffset + dY * z, std::nullopt);
    }
}

// Returns true when the event belongs to a pan or zoom, and pointer then stops. A running drag is
// tested before a new one can start, so a pan stays a pan when the keys change halfway.
bool App::viewPointer(const CanvasPointer& e, bool down) {
    const bool ctrl = keyIsDown(vkControl);
    if (panning) {
        // Offsets count from the start of the pan: 30 pixels to the right lowers the horizontal
        // offset by 30, so the picture follows the hand.
        if (panStart) changeView(panStart->h - (e.viewX - panStart->x), panStart->v - (e.viewY - panStart->y), std::nullopt);
        return true;
    }
    if (down && e.left && ((tool == Tool::hand && !(spaceDown && ctrl)) || (spaceDown && !ctrl))) {
        const ViewGeometry g = viewNow();
        panning = true;
        panStart = PanStart{e.viewX, e.viewY, g.horizontalOffset, g.verticalOffset};
        refresh(View::ring);
        return true;
    }
    if (zoomDrag) {
        const double dx = e.viewX - zoomDrag->x, dy = e.viewY - zoomDrag->y;
        // Less than 4 view pixels of movement still counts as a click, which viewRelease turns
        // into a zoom step.
        if (!zoomDrag->scrubbing && std::fabs(dx) + std::fabs(dy) < 4.0) return true;
        zoomDrag->scrubbing = true;
        // Each pixel to the right multiplies the zoom by 1.01, so 70 pixels roughly double it;
        // moving up also zooms in, at 0.3 of that rate. Working from z0 means that returning to
        // the start restores the zoom.
        zoomAbout(zoomDrag->z0 * std::pow(1.01, dx - 0.3 * dy));
        return true;
    }
    if (down && e.left && (tool == Tool::zoom || (spaceDown && ctrl))) {
        const ViewGeometry g = viewNow();
        const double z0 = double(float(g.zoom));
        // The picture point under the press, which zoomAbout keeps at that place in the view.
        const double qx = (e.viewX + g.horizontalOffset) / z0 - marginX, qy = (e.viewY + g.verticalOffset) / z0 - marginY;
        zoomDrag = ZoomDrag{e.viewX, e.viewY, qx, qy, z0, false};
        zoomDragging = true;
        return true;
    }
    return false;
}

void App::zoomAbout(double z) {
    if (!zoomDrag) return;
    // The power above has no bound of its own, so the limits are applied here.
    z = std::clamp(z, double(float(0.1 * viewer.zoomBase)), double(float(32 * viewer.zoomBase)));
    setMargins(z);
    changeView((zoomDrag->qx + marginX) * z - zoomDrag->x, (zoomDrag->qy + marginY) * z - zoomDrag->y, z);
}

bool App::viewRelease() {
    if (zoomDrag) {
        // A click goes to the next of the zoom keys' steps (100, 200, 300, 400 %…), out with Alt,
        // about the clicked point: a factor of 1.5 walked 100, 150, 225, 337 % and never met 200 %.
        if (!zoomDrag->scrubbing)
            if (const auto next = zoomStepFrom(zoomDrag->z0, !keyIsDown(vkMenu), viewer.zoomBase)) zoomAbout(*next);
        // Cleared only after the click's zoomAbout, which returns at once without a zoomDrag.
        zoomDrag.reset();
        zoomDragging = false;
        if (toolAfterZoomDrag) {
            const Tool next = *toolAfterZoomDrag;
            toolAfterZoomDrag.reset();
            setTool(next);
        }
        return true;
    }
    if (panning) {
        panning = false;
        panStart.reset();
        refresh(View::ring);
        return true;
    }
    return false;
}
