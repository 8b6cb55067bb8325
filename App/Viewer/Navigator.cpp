// The navigator's picture and its view rectangle.

#include "App/Viewer/Navigator.h"

#include <algorithm>
#include <cmath>

#include "App/Viewer/Thumbs.h"
#include "Platform/Base/Format.h"

namespace Navigator {

// Builds the navigator's picture from a base thumbnail and converts between it and the scroll
// view. shape straightens, crops and turns the base, in that order, and records the shown area in
// turned scan pixels. place uses that area to lay the view rectangle on the picture, and
// dragOffsets goes the other way, from a picture point to scroll offsets, so both need the shape
// now on display.
std::string shapeKey(const Thumb& base, const std::optional<CropRect>& crop, int64_t rotation) {
    const double a = crop && crop->a ? *crop->a : 0;
    std::string key = Text::format("%.6f|%lld|%lldx%lld", a, (long long)rotation, (long long)base.w, (long long)base.h);
    if (crop) key += Text::format("|%.3f,%.3f,%.3f,%.3f", crop->x, crop->y, crop->w, crop->h);
    return key;
}

Shape shape(const Thumb& base, int64_t scanW, int64_t scanH, const std::optional<CropRect>& crop, int64_t rotation) {
    Shape out;
    const int64_t W = base.w, H = base.h;
    // A missing or too short base, or a scan without a size, gives an empty shape; the divisions
    // and copies below rely on this test.
    if (W <= 0 || H <= 0 || base.bgra.size() < size_t(W * H * 4) || scanW <= 0 || scanH <= 0) return out;
    const double a = crop && crop->a ? *crop->a : 0;

    // Straighten by nearest pixel; what falls outside the picture is dark grey.
    std::vector<uint8_t> px(base.bgra);
    if (a != 0) {
        const double r = a * M_PI / 180, c = std::cos(r), s = std::sin(r);
        for (int64_t y = 0; y < H; ++y)
            for (int64_t x = 0; x < W; ++x) {
                // Works backwards from each output pixel's centre to its source, so the turn
                // leaves no holes.
                const double dx = x + 0.5 - W / 2.0, dy = y + 0.5 - H / 2.0;
                // Floor and not a plain cast: -0.3 must become -1 and count as outside, where a
                // cast would give column 0.
                const auto sx = int64_t(std::floor(W / 2.0 + dx * c + dy * s));
                const auto sy = int64_t(std::floor(H / 2.0 + dy * c - dx * s));
                uint8_t* o = px.data() + (y * W + x) * 4;
                if (sx < 0 || sy < 0 || sx >= W || sy >= H) {
                    o[0] = o[1] = o[2] = 20;
                } else {
                    std::copy_n(base.bgra.data() + (sy * W + sx) * 4, 3, o);
                }
                o[3] = 255;
            }
    }

    // Cut to the crop, in base pixels.
    int64_t left = 0, top = 0, width = W, height = H;
    if (crop) {
        // The crop is in scan pixels. For a scan 4800 wide and a base of 480, a crop at 1000 with
        // width 2000 becomes left 100, width 200.
        const double sx = double(W) / double(scanW), sy = double(H) / double(scanH);
        // The clamps keep at least one pixel and hold the cut inside the base, which the row
        // copies below depend on.
        left = std::clamp<int64_t>(int64_t(std::round(sx * crop->x)), 0, W - 1);
        top = std::clamp<int64_t>(int64_t(std::round(sy * crop->y)), 0, H - 1);
        width = std::clamp<int64_t>(int64_t(std::round(sx * (crop->x + crop->w) - sx * crop->x)), 1, W - left);
        height = std::clamp<int64_t>(int64_t(std::round(sy * (crop->y + crop->h) - sy * crop->y)), 1, H - top);
    }
    std::vector<uint8_t> cut(size_t(width * height * 4));
    for (int64_t y = 0; y < height; ++y)
        std::copy_n(px.data() + ((top + y) * W + left) * 4, size_t(width * 4), cut.data() + y * width * 4);

    // The shown area carried into the turned picture.
    const double L = crop ? crop->x : 0, T = crop ? crop->y : 0;
    const double R = crop ? crop->x + crop->w : double(scanW), B = crop ? crop->y + crop->h : double(scanH);
    const double sw = double(scanW), sh = double(scanH);
    double x0 = L, x1 = R, y0 = T, y1 = B;
    // For a 400 x 300 scan at 90, a crop from (10, 20) to (110, 70) spans x 230 to 280 and y 10 to
    // 110. Any other value than these three leaves the area unturned.
    switch (rotation) {
        case 90: x0 = sh - B, x1 = sh - T, y0 = L, y1 = R; break;
        case 180: x0 = sw - R, x1 = sw - L, y0 = sh - B, y1 = sh - T; break;
        case 270: x0 = T, x1 = B, y0 = sw - R, y1 = sw - L; break;
        default: break;
    }
    out.crop = {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};

    auto turned = Thumbs::turn(std::move(cut), width, height, rotation);
    out.picture.w = turned.w;
    out.picture.h = turned.h;
    out.picture.bgra = std::move(turned.buf);
    // The tighter side decides: 480 x 320 is shown at 200 x 133.3. The factor has no upper limit,
    // so a small picture is enlarged.
    const double k = std::min(200.0 / double(out.picture.w), 150.0 / double(out.picture.h));
    out.shownW = double(out.picture.w) * k;
    out.shownH = double(out.picture.h) * k;
    return out;
}

std::optional<Placed> place(const View& view, const Shape& shape) {
    // The lower limit keeps the divisions below away from zero.
    const float s = std::max(0.01f, float(view.scale));
    // Offsets are in zoomed pixels and margins in unzoomed ones: offset 500 at scale 2 with margin
    // 50 gives 200.
    const double left = view.offsetX / s - view.marginX, top = view.offsetY / s - view.marginY;
    const double right = (view.offsetX + view.viewportW) / s - view.marginX;
    const double bottom = (view.offsetY + view.viewportH) / s - view.marginY;
    const Area& c = shape.crop;
    const double l = std::max(left, c.x), r = std::min(right, c.x + c.w);
    const double t = std::max(top, c.y), b = std::min(bottom, c.y + c.h);
    // Edges that only touch count as a miss, and written this way round the test also turns away
    // NaN.
    if (!(r > l && b > t)) return std::nullopt;
    const double k = shape.shownW / std::max(1.0, c.w);
    Placed p;
    // At least 4, so the rectangle can still be seen when the view covers a tiny part of the
    // picture.
    p.width = std::max(4.0, k * (r - l));
    p.height = std::max(4.0, k * (b - t));
    p.left = k * (l - c.x);
    p.top = k * (t - c.y);
    // Half a pixel of slack absorbs rounding in the offsets.
    p.wholeInView = l <= c.x + 0.5 && t <= c.y + 0.5 && r >= c.x + c.w - 0.5 && b >= c.y + c.h - 0.5;
    return p;
}

// Turns the point into picture pixels, adds the margin, applies the zoom and takes off half the
// viewport. With an area 4000 wide shown at 200, px 50 is pixel 1000; at scale 0.5, no margin and
// a viewport of 800, the offset is 100. Near an edge the result can be negative, as nothing is
// clamped here.
std::pair<double, double> dragOffsets(const View& view, const Shape& shape, double px, double py) {
    const float z = float(view.scale);
    const Area& c = shape.crop;
    return {z * (px * c.w / std::max(1.0, shape.shownW) + c.x + view.marginX) - view.viewportW / 2,
            z * (py * c.h / std::max(1.0, shape.shownH) + c.y + view.marginY) - view.viewportH / 2};
}

}  // namespace Navigator
