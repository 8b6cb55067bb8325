// The crop tool: drawing, moving and resizing the crop rectangle over the open scan, locking
// new rectangles to a format, turning the picture from just outside a corner or along a drawn
// line, the overlay's geometry, the reset and the region that zoom-to-fit shows. Coordinates are
// picture pixels of the turned frame (the picture turned by the crop's angle about its centre).

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

namespace {

double degreesOf(double radians) { return radians * 180 / std::numbers::pi; }

bool movesLeft(int i) { return i == 0 || i == 3 || i == 7; }
bool movesRight(int i) { return i == 1 || i == 2 || i == 5; }
bool movesTop(int i) { return i == 0 || i == 1 || i == 4; }
bool movesBottom(int i) { return i == 2 || i == 3 || i == 6; }

}  // namespace

const std::array<App::CropFormat, 6>& App::cropRatios() {
    static const std::array<CropFormat, 6> table = {{  // l10n: table 0
        {"Free", std::nullopt},
        {"Original", -1.0},
        {"1:1", 1.0},
        {"4:5", 0.8},
        {"2:3", 2.0 / 3.0},
        {"Custom\u2026", -2.0},
    }};
    return table;
}

double App::viewZoom() const {
    const double z = host.viewGeometry ? host.viewGeometry().zoom : 1.0;
    return double(std::max(float(z), 0.01f));
}

std::optional<double> App::cropRatio() const {
    if (!doc) return std::nullopt;
    const auto& row = cropRatios()[size_t(std::clamp<int64_t>(cropRatioIndex, 0, 5))];
    if (!row.ratio) return std::nullopt;
    double r = *row.ratio;
    if (r == -1) r = double(doc->w) / double(doc->h);
    else if (r == -2) r = prefs.cropCustomW / std::max(prefs.cropCustomH, 0.001);
    r = r <= 0.001 ? 1000 : std::max(r, 1 / r);
    if (doc->w < doc->h) r = 1 / r;
    if (prefs.cropFlip) r = 1 / r;
    return r;
}

std::array<std::pair<double, double>, 8> App::cropHandlePoints(const CropRect& c) {
    return {{{c.x, c.y},
             {c.x + c.w, c.y},
             {c.x + c.w, c.y + c.h},
             {c.x, c.y + c.h},
             {c.x + c.w / 2, c.y},
             {c.x + c.w, c.y + c.h / 2},
             {c.x + c.w / 2, c.y + c.h},
             {c.x, c.y + c.h / 2}}};
}

std::array<double, 4> App::fitRegion() const {
    if (!doc) return {0, 0, 0, 0};
    return regionOf(doc->w, doc->h, doc->rotation, tool == Tool::crop ? std::nullopt : doc->crop);
}

std::array<double, 4> App::regionOf(int64_t w, int64_t h, int64_t rotation, const std::optional<CropRect>& crop) {
    const double W = double(w), H = double(h);
    const bool sideways = rotation == 90 || rotation == 270;
    if (!crop || crop->w <= 0) return {0, 0, sideways ? H : W, sideways ? W : H};
    const CropRect& c = *crop;
    switch (rotation) {
        case 90: return {H - c.y - c.h, c.x, c.h, c.w};
        case 180: return {W - c.x - c.w, H - c.y - c.h, c.w, c.h};
        case 270: return {c.y, W - c.x - c.w, c.h, c.w};
        default: return {c.x, c.y, c.w, c.h};
    }
}

bool App::inRotateZone(double x, double y) const {
    if (!doc || tool != Tool::crop || straightenActive) return false;
    const double W = double(doc->w), H = double(doc->h);
    const CropRect c = doc->crop ? *doc->crop : CropRect{0, 0, W, H, std::nullopt};
    const double z = viewZoom(), square = 12 / z, reach = 44 / z;
    const std::array<std::pair<double, double>, 4> corners = {
        {{c.x, c.y}, {c.x + c.w, c.y}, {c.x + c.w, c.y + c.h}, {c.x, c.y + c.h}}};
    for (const auto& [kx, ky] : corners) {
        const bool outsideSquare = std::fabs(x - kx) > square || std::fabs(y - ky) > square;
        if (outsideSquare && std::hypot(x - kx, y - ky) <= reach) return true;
    }
    return false;
}

App::CropOverlay App::cropOverlay() const {
    CropOverlay o;
    if (!doc || !doc->crop || doc->crop->w <= 0 || doc->crop->h <= 0) return o;
    const CropRect& c = *doc->crop;
    const double W = double(doc->w), H = double(doc->h), z = viewZoom();
    o.shown = true;
    o.inTool = tool == Tool::crop;
    o.angle = c.a.value_or(0);
    if (o.inTool) {
        o.shade = {140, 0, 0, 0};
    } else {
        static constexpr uint8_t backdrops[4] = {22, 128, 199, 255};
        const uint8_t v = backdrops[std::clamp<int64_t>(canvasShade, 0, 3)];
        o.shade = {255, v, v, v};
    }
    const auto band = [](double x, double y, double w, double h) {
        return std::array<double, 4>{x, y, std::max(w, 0.0), std::max(h, 0.0)};
    };
    o.shades = {band(0, 0, W, c.y), band(0, c.y + c.h, W, H - c.y - c.h), band(0, c.y, c.x, c.h),
                band(c.x + c.w, c.y, W - c.x - c.w, c.h)};
    o.frame = {c.x, c.y, c.w, c.h};
    o.stroke = 1 / z;
    const double side = 8 / z;
    const auto points = cropHandlePoints(c);
    for (size_t k = 0; k < 8; ++k)
        o.handles[k] = {points[k].first - side / 2, points[k].second - side / 2, side, side};
    return o;
}

// l10n: returns
std::string App::cropSizeText(const CropRect& c) {
    return std::to_string(int64_t(std::round(c.w))) + " \u00D7 " + std::to_string(int64_t(std::round(c.h)));
}

void App::drawCrop() {
    if (!doc) return;
    if (prefs.cropAutoFrame && tool == Tool::crop && !doc->crop && !cropDrag)
        doc->crop = CropRect{0, 0, double(doc->w), double(doc->h), std::nullopt};
    refresh(View::crop);
    if (host.refreshNavigator) host.refreshNavigator();
}

void App::finishCropLook() {
    recordLook("Crop");
    drawCrop();
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
}

void App::cropPointer(double px, double py, int phase) {
    if (!doc) return;
    Document& d = *doc;
    const double W = double(d.w), H = double(d.h);
    const double qx = std::clamp(px, 0.0, W), qy = std::clamp(py, 0.0, H);
    const std::optional<CropRect> C = d.crop;
    const std::optional<double> a = C ? C->a : std::nullopt;

    if (phase == 0) {
        cropBefore = C;
        if (straightenActive) {
            straightenLineDraws = 0;
            char line[128];
            std::snprintf(line, sizeof line, "straightenline: drag starts at (%.0f,%.0f) on a %ldx%ld frame", px, py,
                          long(d.w), long(d.h));
            dlog(line);
            cropDrag = CropDrag{CropDrag::Kind::line, px, py};
            return;
        }
        if (inRotateZone(px, py)) {
            const double cx = C ? C->x + C->w / 2 : W / 2, cy = C ? C->y + C->h / 2 : H / 2;
            CropDrag drag{CropDrag::Kind::rotate};
            drag.start = a.value_or(0);
            drag.bearing = degreesOf(std::atan2(py - cy, px - cx));
            drag.cx = cx;
            drag.cy = cy;
            cropDrag = drag;
            return;
        }
        if (C) {
            const double t = 12 / viewZoom();
            const auto points = cropHandlePoints(*C);
            for (int k = 0; k < 8; ++k) {
                if (std::fabs(points[size_t(k)].first - qx) <= t && std::fabs(points[size_t(k)].second - qy) <= t) {
                    CropDrag drag{CropDrag::Kind::handle};
                    drag.handle = k;
                    cropDrag = drag;
                    cropAnchor = C;
                    return;
                }
            }
            if (C->x < qx && qx < C->x + C->w && C->y < qy && qy < C->y + C->h) {
                cropDrag = CropDrag{CropDrag::Kind::move, qx - C->x, qy - C->y};
                cropAnchor = C;
                return;
            }
        }
        cropDrag = CropDrag{CropDrag::Kind::create, qx, qy};
        d.crop = CropRect{qx, qy, 0, 0, a};
        return;
    }

    if (!cropDrag) return;
    const CropDrag drag = *cropDrag;

    if (phase == 1) {
        CropRect r{0, 0, 0, 0, a};
        switch (drag.kind) {
            case CropDrag::Kind::create: {
                const double dw = std::fabs(qx - drag.x), dh = std::fabs(qy - drag.y);
                double sw = dw, sh = dh;
                if (const auto ratio = cropRatio()) {
                    const double shape = dw / std::max(dh, 0.000001);
                    if (shape > *ratio) {
                        sw = *ratio * dh;
                        sh = dh;
                    } else {
                        sw = dw;
                        sh = dw / *ratio;
                    }
                }
                r.x = qx < drag.x ? drag.x - sw : drag.x;
                r.y = qy < drag.y ? drag.y - sh : drag.y;
                r.w = sw;
                r.h = sh;
                break;
            }
            case CropDrag::Kind::move: {
                if (!cropAnchor) return;
                r.w = cropAnchor->w;
                r.h = cropAnchor->h;
                r.x = std::min(std::max(qx - drag.x, 0.0), W - r.w);
                r.y = std::min(std::max(qy - drag.y, 0.0), H - r.h);
                break;
            }
            case CropDrag::Kind::handle: {
                if (!cropAnchor) return;
                const int i = drag.handle;
                double left = cropAnchor->x, right = left + cropAnchor->w;
                double top = cropAnchor->y, bottom = top + cropAnchor->h;
                if (movesLeft(i)) left = std::min(qx, right - 4);
                if (movesRight(i)) right = std::max(qx, left + 4);
                if (movesTop(i)) top = std::min(qy, bottom - 4);
                if (movesBottom(i)) bottom = std::max(qy, top + 4);
                const std::optional<double> ratio = keyIsDown(vkShift)
                                                        ? std::optional(cropAnchor->w / std::max(cropAnchor->h, 0.000001))
                                                        : cropRatio();
                r.x = left;
                r.w = right - left;
                if (!ratio) {
                    r.y = top;
                    r.h = bottom - top;
                } else {
                    r.h = r.w / *ratio;
                    r.y = (i == 0 || i == 1 || i == 4) ? bottom - r.h : top;
                }
                break;
            }
            case CropDrag::Kind::rotate: {
                const double dx = px - drag.cx, dy = py - drag.cy;
                if (std::hypot(dx, dy) * viewZoom() <= 24) return;
                double delta = degreesOf(std::atan2(dy, dx)) - drag.bearing;
                if (delta > 180) delta -= 360;
                else if (delta < -180) delta += 360;
                setStraightenAngle(drag.start + delta);
                return;
            }
            case CropDrag::Kind::line: drawStraightenLine({drag.x, drag.y}, {px, py}); return;
        }
        // The common end of new, move and handle drags.
        r.x = std::max(r.x, 0.0);
        r.y = std::max(r.y, 0.0);
        r.w = std::min(r.w, W - r.x);
        r.h = std::min(r.h, H - r.y);
        if (!a) {
            d.crop = r;
        } else if (drag.kind == CropDrag::Kind::move) {
            if (quadContains(turnedQuad(W, H, *a), r)) d.crop = r;
        } else {
            d.crop = fitStraightened(r, W, H, *a);
        }
        drawCrop();
        return;
    }

    // Release.
    cropDrag.reset();
    switch (drag.kind) {
        case CropDrag::Kind::rotate: finishCropLook(); return;
        case CropDrag::Kind::line: {
            char text[128];
            std::snprintf(text, sizeof text, "straightenline: drag ends at (%.0f,%.0f) after %ld draws", px, py,
                          long(straightenLineDraws));
            dlog(text);
            setStraightenLine(false);
            const double dx = px - drag.x, dy = py - drag.y;
            if (std::fabs(dx) <= 1 && std::fabs(dy) <= 1) {
                say("Straighten: drag a line, not a dot.");
                return;
            }
            double phi = degreesOf(std::atan2(dy, dx));
            if (phi > 90) phi -= 180;
            else if (phi < -90) phi += 180;
            setStraightenAngle(a.value_or(0) - phi);
            finishCropLook();
            return;
        }
        default: break;
    }
    d.cropFromStraighten = false;
    if (d.crop && (d.crop->w < smallestCrop || d.crop->h < smallestCrop)) {
        if (cropBefore && cropBefore->w >= smallestCrop) d.crop = cropBefore;
        else d.crop.reset();
    }
    finishCropLook();
    if (drag.kind == CropDrag::Kind::create && d.crop && host.bumpUsage) host.bumpUsage("crop.used", 1);
    if (d.crop)
        say("Crop " + std::to_string(int64_t(d.crop->w)) + " \u00D7 " + std::to_string(int64_t(d.crop->h)) +
            ". Pick another tool to see it; Export writes it.");
}

void App::resetCrop() {
    if (!doc) return;
    doc->crop = CropRect{0, 0, double(doc->w), double(doc->h), std::nullopt};
    doc->cropFromStraighten = false;
    finishCropLook();
    say("Crop reset to the whole image, level.");
}

std::optional<double> App::cropNumber(const std::string& text) {
    // Only digits, one point and an exponent: words such as "inf" and "nan" are no number here.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

std::string App::cropNumberText(double value) {
    char text[32];
    const auto [stop, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, stop) : std::to_string(value);
}

void App::chooseCropFormat(int64_t index) {
    cropRatioIndex = std::clamp<int64_t>(index, 0, 5);
    prefs.cropRatioIndex = cropRatioIndex;
    prefs.save();
    refresh(View::crop);
}

void App::flipCropFormat() {
    prefs.cropFlip = !prefs.cropFlip;
    prefs.save();
    say(prefs.cropFlip ? "Crop format turned on its side." : "Crop format follows the image.");
}
