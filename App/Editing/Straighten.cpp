// Straighten: the angle lives in the crop; whenever it changes the crop is refitted to stay
// wholly inside the turned picture.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/App/App.h"
#include "Platform/Base/Format.h"

namespace {

// Keeps a crop inside the picture when the picture is tilted, with the angle stored in the crop
// itself. A new angle starts from the current crop, or from the whole picture when there is none,
// takes on a locked ratio and is then shrunk about its centre until its four corners lie in the
// tilted outline. cropFromStraighten marks a crop that exists only because of the tilt, so going
// back to zero can remove it altogether. uprightPoint turns picture points by that same stored
// angle.
constexpr double pi = 3.14159265358979323846;

// The slack of a millionth of a pixel keeps rounding in x + w from rejecting a crop that touches
// the edge.
bool withinPicture(const CropRect& r, double W, double H) {
    return r.x >= -0.000001 && r.y >= -0.000001 && r.x + r.w <= W + 0.000001 && r.y + r.h <= H + 0.000001;
}

}  // namespace

// The outline is drawn in by one pixel a side: a 100 x 50 picture at 0 degrees gives corners (1,1)
// to (99,49). A crop of the whole picture fails against it, so fitStraightened skips this test at
// angle 0.
App::Quad App::turnedQuad(double W, double H, double degrees) {
    const double c = std::cos(degrees * pi / 180), s = std::sin(degrees * pi / 180);
    const double cx = W / 2, cy = H / 2, hw = std::max(1.0, W / 2 - 1), hh = std::max(1.0, H / 2 - 1);
    return {{{cx - hw * c + hh * s, cy - hw * s - hh * c},
             {cx + hw * c + hh * s, cy + hw * s - hh * c},
             {cx + hw * c - hh * s, cy + hw * s + hh * c},
             {cx - hw * c - hh * s, cy - hw * s + hh * c}}};
}

// A corner is inside when its cross products with the four edges share one sign, so the winding of
// the outline does not matter.
bool App::quadContains(const Quad& q, const CropRect& r) {
    const std::array<std::pair<double, double>, 4> corners = {
        {{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}}};
    for (const auto& [px, py] : corners) {
        int sign = 0;
        for (size_t e = 0; e < 4; ++e) {
            const auto& a = q[e];
            const auto& b = q[(e + 1) % 4];
            double cross = (b.first - a.first) * (py - a.second) - (b.second - a.second) * (px - a.first);
            // A corner on an edge's line has no side and counts as inside.
            if (std::fabs(cross) < 1e-9) continue;
            const int s = cross > 0 ? 1 : -1;
            if (sign == 0) sign = s;
            else if (s != sign) return false;
        }
    }
    return true;
}

CropRect App::fitStraightened(const CropRect& r, double W, double H, double degrees) {
    const Quad q = turnedQuad(W, H, degrees);
    if (withinPicture(r, W, H) && (degrees == 0 || quadContains(q, r))) return r;
    const double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    const auto candidate = [&](double t) { return CropRect{cx - r.w * t / 2, cy - r.h * t / 2, r.w * t, r.h * t, r.a}; };
    double lo = 0, hi = 1;
    // Bisection works because both areas are convex: if one scale fits, every smaller one about
    // the same centre fits too. Only a scale that passed becomes lo, so the result fits; if none
    // passes, lo stays 0 and the size is zero.
    for (int k = 0; k < 24; ++k) {
        const double mid = (lo + hi) / 2;
        const CropRect c = candidate(mid);
        if (withinPicture(c, W, H) && (degrees == 0 || quadContains(q, c))) lo = mid;
        else hi = mid;
    }
    return candidate(lo);
}

void App::setStraightenAngle(double requested) {
    if (!doc) return;
    Document& d = *doc;
    const double t = std::clamp(requested, -45.0, 45.0);
    const double cur = d.crop && d.crop->a ? *d.crop->a : 0.0;
    if (std::fabs(t - cur) <= 0.0001) return;
    if (std::fabs(t) < 0.0001 && d.cropFromStraighten) {
        d.crop.reset();
        d.cropFromStraighten = false;
        drawCrop();
        say("Level.");
        return;
    }
    const double W = double(d.w), H = double(d.h);
    CropRect base = d.crop ? *d.crop : CropRect{0, 0, W, H, std::nullopt};
    if (!d.crop) d.cropFromStraighten = true;
    if (const auto r = cropRatio()) {
        // A locked format keeps the crop's area and centre.
        const double cx = base.x + base.w / 2, cy = base.y + base.h / 2;
        // A 400 x 100 crop locked to ratio 1 becomes 200 x 200. It may now reach past the picture,
        // which the fit below corrects.
        const double w = std::sqrt(*r) * std::sqrt(base.w * base.h), h = w / *r;
        base = CropRect{cx - w / 2, cy - h / 2, w, h, base.a};
    }
    CropRect fit = fitStraightened(base, W, H, t);
    // Level is stored as no angle rather than as a tiny number.
    fit.a = std::fabs(t) < 0.0001 ? std::nullopt : std::optional(t);
    // A fit this small is a crop nobody can see or use: the picture stays uncropped.
    if (fit.w < smallestCrop || fit.h < smallestCrop) {
        d.crop.reset();
        d.cropFromStraighten = false;
    } else {
        d.crop = fit;
    }
    drawCrop();
    if (std::fabs(t) < 0.0001) {
        say("Level.");
    } else {
        say(Text::format("Straighten %+.1f\u00B0.", t));
    }
}

std::pair<double, double> App::uprightPoint(double x, double y) const {
    if (!doc || !doc->crop || !doc->crop->a || *doc->crop->a == 0) return {x, y};
    const double a = *doc->crop->a * pi / 180, cx = double(doc->w) / 2, cy = double(doc->h) / 2;
    const double dx = x - cx, dy = y - cy;
    return {cx + dx * std::cos(a) - dy * std::sin(a), cy + dx * std::sin(a) + dy * std::cos(a)};
}

void App::setStraightenLine(bool on) {
    straightenActive = on;
    if (on) {
        if (tool != Tool::crop) setTool(Tool::crop);
        say("Straighten: drag a line along anything that should be level and the picture turns to match.");
    } else {
        straightenLine.reset();
    }
    drawCrop();
}

void App::drawStraightenLine(std::pair<double, double> from, std::pair<double, double> to) {
    ++straightenLineDraws;
    straightenLine = std::array<double, 4>{from.first, from.second, to.first, to.second};
    drawCrop();
}

void App::resetStraighten() {
    if (!doc || !doc->crop || !doc->crop->a || *doc->crop->a == 0) return;
    // This removes a crop that straightening made, while the user's own crop stays and only loses
    // its angle.
    setStraightenAngle(0);
    finishCropLook();
}
