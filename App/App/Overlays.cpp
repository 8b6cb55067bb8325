// What floats over the picture, as geometry: the overlay colours, the canvas cursor by tool and
// keys, the brush ring with its halo and dot, and the tool badge beside it. The canvas view
// draws what these give.

#include <algorithm>
#include <cmath>

#include "App/App/App.h"

namespace {

using Path2D = App::Path2D;

constexpr double pi = 3.14159265358979323846;

// Each point's old x and y are read before either is overwritten, since both results need both. A
// positive angle turns the x axis towards the y axis, which looks clockwise where y grows
// downwards.
Path2D rotated(Path2D path, double degrees) {
    const double t = degrees * pi / 180, c = std::cos(t), s = std::sin(t);
    for (auto& [x, y] : path) {
        const double u = x, v = y;
        x = u * c - v * s;
        y = u * s + v * c;
    }
    return path;
}

// The closed outline of a capsule of length `length` and radius `r`, turned by `degrees`.
Path2D capsule(double degrees, double length, double r) {
    // The tips lie `length` from the centre, so the shape spans twice that: capsule(45, 4.5, 1.89)
    // puts its cap centres at 2.61 either side and its tips at 4.5.
    const double a = length - r;
    Path2D p{{a, -r}};
    // The corner at -90 degrees is already in the path, so the first cap runs from -72 to 90
    // degrees in steps of 18.
    for (int i = 1; i <= 10; ++i) {
        const double t = (-90.0 + 18.0 * i) * pi / 180;
        p.push_back({a + r * std::cos(t), r * std::sin(t)});
    }
    p.push_back({-a, r});
    for (int j = 1; j <= 10; ++j) {
        const double t = (90.0 + 18.0 * j) * pi / 180;
        p.push_back({-a + r * std::cos(t), r * std::sin(t)});
    }
    // The second cap ends at (-a, -r); repeating the first point draws the remaining straight side
    // and closes the outline.
    p.push_back(p.front());
    return rotated(p, degrees);
}

Path2D square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}; }

// Appends ten points of the curve from a to b, pulled towards c. The start point a is not added,
// so the path must already end there.
void quadratic(Path2D& p, std::pair<double, double> a, std::pair<double, double> c, std::pair<double, double> b) {
    for (int i = 1; i <= 10; ++i) {
        const double t = i / 10.0, u = 1 - t;
        p.push_back({u * u * a.first + 2 * u * t * c.first + t * t * b.first,
                     u * u * a.second + 2 * u * t * c.second + t * t * b.second});
    }
}

}  // namespace

const std::vector<App::OverlayEntry>& App::overlayPalette() {
    static const std::vector<OverlayEntry> palette{
        {"Auto", {190, 63, 0}, {0, 200, 255}},     {"Brand", {190, 63, 0}, {0, 200, 255}},
        {"Red", {255, 0, 0}, {0, 200, 255}},       {"Cyan", {0, 210, 255}, {190, 0, 150}},
        {"Green", {0, 230, 70}, {190, 0, 150}},    {"White", {255, 255, 255}, {255, 170, 0}},
    };
    return palette;
}

std::pair<RGB8, RGB8> App::overlayColors(Document& d) const {
    const auto& palette = overlayPalette();
    // Entry 0 means the choice is made from the picture below. Other values are clamped into the
    // palette: 9 gives the last entry, and a negative one gives the first.
    if (overlayColor != 0) {
        const auto& e = palette[size_t(std::clamp<int64_t>(overlayColor, 0, int64_t(palette.size()) - 1))];
        return {e.mask, e.fence};
    }
    // The verdict is kept in the document, so the pixels are read only on the first call that
    // needs it.
    if (!d.redClash) {
        const int64_t n = d.w * d.h;
        // Large scans are thinned to roughly 200,000 samples: 24,000,000 pixels give a step of
        // 120. Small ones need the explicit 1, because the division would give 0 and the loop
        // would never advance.
        const int64_t step = n < 200000 ? 1 : n / 200000;
        int64_t sampled = 0, red = 0;
        const auto& px = *d.scan8;
        for (int64_t i = 0; i < n; i += step) {
            const uint8_t r = px[size_t(i) * 4], g = px[size_t(i) * 4 + 1], b = px[size_t(i) * 4 + 2];
            ++sampled;
            // Red must lead the stronger of the other two channels by 36: (150, 114, 90) counts,
            // (150, 120, 90) does not.
            if (r >= 101 && int(r) - int(std::max(g, b)) >= 36) ++red;
        }
        // An empty picture counts as no clash, and exactly a fifth of red samples is still below
        // the limit.
        d.redClash = sampled > 0 && double(red) / double(sampled) > 0.2;
    }
    if (*d.redClash) {
        for (const auto& e : palette)
            if (e.name == "Cyan") return {e.mask, e.fence};
    }
    return {palette.front().mask, palette.front().fence};
}

// The checks run by precedence: neutral picking beats the held space bar, which beats the tool's
// own cursor.
int App::canvasCursorID(double x, double y, double zoom) const {
    if (viewer.pickingNeutral) return cursorCross;
    const bool alt = keyIsDown(vkMenu);
    if (spaceDown) {
        if (keyIsDown(vkControl)) return alt ? cursorZoomOut : cursorZoomIn;
        return panning ? cursorClosedHand : cursorOpenHand;
    }
    switch (tool) {
        case Tool::hand: return panning ? cursorClosedHand : cursorOpenHand;
        case Tool::lasso: return cursorLasso;
        case Tool::zoom: return alt ? cursorZoomOut : cursorZoomIn;
        case Tool::crop: {
            if (!doc || !doc->crop) return cursorCross;
            const CropRect& c = *doc->crop;
            const auto [ux, uy] = uprightPoint(x, y);  // the crop lives in the turned frame
            // A pointer beyond the border is treated as lying on it, so handles on the picture's
            // edge can also be reached from outside.
            const double px = std::clamp(ux, 0.0, double(doc->w)), py = std::clamp(uy, 0.0, double(doc->h));
            // The reach is 12 screen pixels whatever the zoom: at 0.5 that is 24 picture pixels.
            // The floor of 0.01 keeps the division finite.
            const double near = 12 / std::max(zoom, 0.01);
            for (double hx : {c.x, c.x + c.w / 2, c.x + c.w}) {
                for (double hy : {c.y, c.y + c.h / 2, c.y + c.h}) {
                    // The grid of three by three has eight handles; its middle is not one.
                    if (hx == c.x + c.w / 2 && hy == c.y + c.h / 2) continue;
                    if (std::abs(px - hx) <= near && std::abs(py - hy) <= near) return cursorNone;
                }
            }
            if (px > c.x && px < c.x + c.w && py > c.y && py < c.y + c.h) return cursorNone;
            return cursorCross;
        }
        default: return keyIsToggled(vkCapital) ? cursorCross : cursorBlank;
    }
}

// Shapes are centred on the origin in screen pixels; ringLayout moves and scales them. Tools
// without a badge give an empty list.
std::vector<Path2D> App::badgePaths(Tool tool) {
    switch (tool) {
        case Tool::erase: return {{{-4.25, 0}, {4.25, 0}}};
        case Tool::heal: return {capsule(45, 4.5, 1.89), square(-1.35, -1.35, 1.35, 1.35)};
        case Tool::reroll: return {capsule(45, 4.5, 1.89), capsule(-45, 4.5, 1.89), square(-1.35, -1.35, 1.35, 1.35)};
        case Tool::scratch: {
            Path2D curve;
            const double cx[] = {-4.6, 3, -3, 4.6}, cy[] = {-4.6, -2.75, 2.75, 4.6};
            // Seventeen points of a cubic curve, whose ends at -4.6 and 4.6 are the centres of the
            // two squares.
            for (int i = 0; i <= 16; ++i) {
                const double t = i / 16.0, u = 1 - t;
                const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
                curve.push_back({b0 * cx[0] + b1 * cx[1] + b2 * cx[2] + b3 * cx[3],
                                 b0 * cy[0] + b1 * cy[1] + b2 * cy[2] + b3 * cy[3]});
            }
            return {curve, square(-5.7, -5.7, -3.5, -3.5), square(3.5, 3.5, 5.7, 5.7)};
        }
        case Tool::clone: {
            Path2D base = square(-4.275, 2.25, 4.275, 3.78);
            Path2D handle{{-2.475, 2.25}, {-2.475, 0.225}};
            quadratic(handle, {-2.475, 0.225}, {-2.475, -2.7}, {0, -2.7});
            quadratic(handle, {0, -2.7}, {2.475, -2.7}, {2.475, 0.225});
            handle.push_back({2.475, 2.25});
            return {base, handle};
        }
        default: return {};
    }
}

// Takes the pointer in picture coordinates and answers in them. Sizes meant to stay constant on
// screen are divided by the zoom.
App::RingLayout App::ringLayout(double x, double y, double zoom) const {
    const double z = std::max(zoom, 0.01);
    RingLayout r;
    double radius = double(brushInUse()) + 0.5;
    // The ring never shrinks below 8 screen pixels across: a radius of 3.5 at zoom 0.5 would span
    // 3.5, so it becomes 8.
    if (2 * radius * z < 8) radius = 8 / (2 * z);
    r.radius = radius;
    r.haloStroke = 3 / z;
    r.ringStroke = 1.5 / z;
    r.dotSize = 4 / z;
    r.dotStroke = 1 / z;
    r.dashed = tool == Tool::heal;

    const double sr = radius * z;
    const double gap = std::clamp(0.12 * sr, 2.5, 4.0);
    const bool erasing = tool == Tool::erase;
    // Distance from the pointer to the badge centre in screen pixels. With a ring radius of 30 the
    // gap is 3.6 and the distance 41.55; the badge then sits up and to the right, 30 degrees above
    // the horizontal.
    const double d = sr + 5 + gap + 2.95 + (erasing ? 1.55 : 0);
    const double cx = 0.8660254 * d, cy = -0.5 * d + (erasing ? 2 : 0);
    // Turning by the opposite of the document's rotation cancels the turn of the view, so the
    // badge stays upright and on the same side.
    const double theta = -(doc ? double(doc->rotation) : 0.0) * pi / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    for (const Path2D& path : badgePaths(tool)) {
        Path2D placed;
        for (const auto& [px, py] : path) {
            // The offset is added before the turn, so the badge's position turns along with its
            // shape.
            const double u = px + cx, v = py + cy;
            placed.push_back({x + (u * c - v * s) / z, y + (u * s + v * c) / z});
        }
        r.badge.push_back(std::move(placed));
    }
    r.badgeHaloStroke = 2.9 / z;
    r.badgeStroke = 1.3 / z;
    return r;
}
