// Cutting a picture to its crop, straightening it on the way when the crop carries an angle.
// The arithmetic decides the exact pixels of exported files, so it is kept in the order given
// (products in double, positions clamped into the picture before any read).

#include <algorithm>
#include <cmath>

#include "App/App/App.h"

namespace {

// Rounded half away from zero; values past what a picture can hold are pinned (NaN to 0), so a
// damaged crop never converts out of range.
int64_t rounded(double v) {
    // NaN is the one value unequal to itself. std::clamp would let it through, and converting it
    // to an integer is undefined.
    if (!(v == v)) return 0;
    return int64_t(std::round(std::clamp(v, -4.0e15, 4.0e15)));
}

template <typename Sample>
App::Cut<Sample> cutPlain(std::vector<Sample> src, int64_t W, int64_t H, const std::optional<CropRect>& c) {
    // The negated comparisons also catch NaN, so an absent, NaN or under one pixel size hands back
    // the whole picture, moved rather than copied.
    if (!c || !(c->w >= 1) || !(c->h >= 1)) return {std::move(src), W, H};
    const int64_t x0 = std::max<int64_t>(0, rounded(c->x));
    const int64_t y0 = std::max<int64_t>(0, rounded(c->y));
    // The size is trimmed to what lies right of and below the origin: with W = 100, x = 80.4 and w
    // = 30, x0 is 80 and cw is min(20, 30) = 20.
    const int64_t cw = std::min(W - x0, rounded(c->w));
    const int64_t ch = std::min(H - y0, rounded(c->h));
    // An origin at or past the right or bottom edge leaves nothing to cut, and the picture comes
    // back whole instead of empty.
    if (cw <= 0 || ch <= 0) return {std::move(src), W, H};
    std::vector<Sample> out;
    out.reserve(size_t(cw * ch * 4));
    for (int64_t r = y0; r < y0 + ch; ++r) {
        // Four interleaved samples make a pixel, so row r starts at sample 4 * (r * W + x0).
        const auto row = src.begin() + 4 * (r * W + x0);
        out.insert(out.end(), row, row + 4 * cw);
    }
    return {std::move(out), cw, ch};
}

template <typename Sample>
App::Cut<Sample> cutStraightened(std::vector<Sample> src, int64_t W, int64_t H, const CropRect& c, double top) {
    if (!c.a || *c.a == 0) return cutPlain(std::move(src), W, H, c);
    // Checked before any rounding, since rounded() would quietly turn NaN into 0 and pin an
    // infinity to a finite size. croppedThumb() catches this Failure.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w) || !std::isfinite(c.h) || !std::isfinite(*c.a))
        throw Failure("crop: the straightened rectangle is not finite");
    // Unlike in cutPlain(), the origin may stay negative: the sampling positions are clamped
    // later, so the frame keeps its place and size.
    const double rx = std::round(c.x), ry = std::round(c.y);
    // A straightened frame reaches a little past the picture at most; one twice the picture's
    // width and height together is a damaged crop, not something to allocate.
    const int64_t outW = std::max<int64_t>(1, rounded(c.w));
    const int64_t outH = std::max<int64_t>(1, rounded(c.h));
    // For a 6000x4000 picture either side may reach 20000. This has to come before the allocation,
    // whose size is the product of both sides.
    if (outW > 2 * (W + H) || outH > 2 * (W + H))
        throw Failure("crop: " + std::to_string(rounded(c.w)) + "x" + std::to_string(rounded(c.h)) +
                      " is larger than the " + std::to_string(W) + "x" + std::to_string(H) + " picture");
    const double t = (*c.a * 3.141592653589793) / 180;
    const double cs = std::cos(t), sn = std::sin(t);
    // The turn is about the centre of the picture, not of the crop, so moving the rectangle does
    // not change how the picture lies under it.
    const double cx = double(W) * 0.5, cy = double(H) * 0.5;
    std::vector<Sample> out(size_t(outW * outH * 4), Sample(0));
    const Sample alpha = Sample(top);
    // Interpolation reads the pixel at x0 and its right and lower neighbours, so x0 stops at W -
    // 2. With W = 100 and sx = 99, x0 is 98 and fx is 1, which takes column 99 entirely. A side of
    // one pixel gets a step of 0, so the neighbour is the pixel itself.
    const int64_t xMax = std::max<int64_t>(0, W - 2), yMax = std::max<int64_t>(0, H - 2);
    const int64_t dxStep = W >= 2 ? 4 : 0, dyStep = H >= 2 ? 4 * W : 0;
    // A band writes just its own output rows and reads the shared source, so bands need no lock
    // between them.
    Dispatch::forEachBand(int(outH), 64, [&](int i0, int i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const double dy = ((double(i) + ry) + 0.5) - cy;
            const double snDy = sn * dy, csDy = cs * dy;
            Sample* o = out.data() + 4 * i * outW;
            for (int64_t j = 0; j < outW; ++j, o += 4) {
                const double dx = ((double(j) + rx) + 0.5) - cx;
                // Adding 0.5 above measures from the pixel's centre; taking 0.5 off here returns
                // to a sample index. With cs = 1, sn = 0, W = 100, rx = 10 and j = 0, dx is -39.5
                // and sx is exactly 10.
                double sx = ((cs * dx + cx) + snDy) - 0.5;
                double sy = ((cy - sn * dx) + csDy) - 0.5;
                // Positions outside the picture are pulled to its border, so corners that the turn
                // pushes out repeat edge pixels rather than staying blank.
                sx = sx > 0 ? std::min(sx, double(W - 1)) : std::min(double(W - 1), 0.0);
                sy = sy > 0 ? std::min(sy, double(H - 1)) : std::min(double(H - 1), 0.0);
                const int64_t x0 = std::min(int64_t(sx), xMax), y0 = std::min(int64_t(sy), yMax);
                const double fx = sx - double(x0), fy = sy - double(y0);
                const Sample* p00 = src.data() + 4 * (y0 * W + x0);
                const Sample* p10 = p00 + dxStep;
                const Sample* p01 = p00 + dyStep;
                const Sample* p11 = p01 + dxStep;
                for (int s = 0; s < 3; ++s) {
                    // Blends along x in both rows, then along y. With fy = 0, fx = 0.25, p00 = 100
                    // and p10 = 200 the result is 125.
                    double v = (double(p11[s]) * fx + double(p01[s]) * (1 - fx)) * fy +
                               (double(p10[s]) * fx + double(p00[s]) * (1 - fx)) * (1 - fy);
                    v = std::round(v);
                    if (v <= 0) v = 0;
                    // Limited to `top` while still a double, so the conversion cannot overflow the
                    // sample type.
                    o[s] = Sample(std::min(top, v));
                }
                // The source's fourth sample is not interpolated: the output gets `top`
                // throughout.
                o[3] = alpha;
            }
        }
    });
    return {std::move(out), outW, outH};
}

}  // namespace

App::Cut<uint8_t> App::cropped(std::vector<uint8_t> buf, int64_t w, int64_t h, const std::optional<CropRect>& crop) {
    return cutPlain(std::move(buf), w, h, crop);
}
App::Cut<uint16_t> App::cropped(std::vector<uint16_t> buf, int64_t w, int64_t h, const std::optional<CropRect>& crop) {
    return cutPlain(std::move(buf), w, h, crop);
}
App::Cut<uint8_t> App::straightenCropped(std::vector<uint8_t> buf, int64_t w, int64_t h, const CropRect& crop, double top) {
    return cutStraightened(std::move(buf), w, h, crop, top);
}
App::Cut<uint16_t> App::straightenCropped(std::vector<uint16_t> buf, int64_t w, int64_t h, const CropRect& crop,
                                          double top) {
    return cutStraightened(std::move(buf), w, h, crop, top);
}

Thumb App::croppedThumb(const Thumb& t, const std::optional<std::vector<double>>& stored) {
    // `stored` holds x, y, width and height as fractions of the picture, with an optional angle
    // fifth. Too few values, or a size that is zero, negative or NaN, gives the thumbnail
    // unchanged.
    if (!stored || stored->size() < 4 || !((*stored)[2] > 0) || !((*stored)[3] > 0)) return t;
    const std::vector<double>& n = *stored;
    // The row copies below trust w and h, so a buffer shorter than they promise is returned uncut.
    if (t.w < 1 || t.h < 1 || t.bgra.size() < size_t(4 * t.w * t.h)) return t;
    Thumb out;
    out.exifTurn = t.exifTurn;
    if (n.size() >= 5 && n[4] != 0) {
        // A damaged angle or rectangle shows the thumbnail uncut rather than failing the cell.
        const auto rect = CropRect::fromNormalized(std::vector<double>(n.begin(), n.begin() + 5), t.w, t.h);
        if (!rect) return t;
        try {
            // t.bgra is copied into the call, so `t` is still whole if the cut throws and it has
            // to be returned.
            auto cut = cutStraightened(t.bgra, t.w, t.h, *rect, 255);
            out.bgra = std::move(cut.buf);
            out.w = cut.w;
            out.h = cut.h;
        } catch (const Failure&) {
            return t;
        }
        return out;
    }
    const int64_t W = t.w, H = t.h;
    // The origin is cut down to a whole pixel while the size is rounded: at W = 150 a fraction of
    // 0.25 gives x0 = 37 but cw = 38.
    const auto truncated = [](double v) { return v == v ? int64_t(std::clamp(v, -4.0e15, 4.0e15)) : int64_t(0); };
    // Holding the origin to W - 1 leaves at least one column to its right, so the minimum width of
    // 1 below stays inside the picture.
    const int64_t x0 = std::max<int64_t>(0, std::min(W - 1, truncated(n[0] * double(W))));
    const int64_t y0 = std::max<int64_t>(0, std::min(H - 1, truncated(n[1] * double(H))));
    const int64_t cw = std::max<int64_t>(1, std::min(W - x0, rounded(n[2] * double(W))));
    const int64_t ch = std::max<int64_t>(1, std::min(H - y0, rounded(n[3] * double(H))));
    out.w = cw;
    out.h = ch;
    out.bgra.reserve(size_t(4 * cw * ch));
    for (int64_t r = y0; r < y0 + ch; ++r) {
        const auto row = t.bgra.begin() + 4 * (r * W + x0);
        out.bgra.insert(out.bgra.end(), row, row + 4 * cw);
    }
    return out;
}
