// Composing the canvas's pixels: the picture through the display transform, the spot view, the
// fog of unexamined areas and the mark overlays, into BGRA. Integer arithmetic on bytes; the
// blends are tabulated once per call, so a pixel costs a few loads. One row kernel serves whole
// tiles (consecutive pixels) and the screen-size preview (pixels gathered from the picture).

#include <algorithm>
#include <array>
#include <cstring>

#include "App/Viewer/Tiles.h"

namespace {

using Table = std::array<uint8_t, 256>;

Table blendTable(int t, int a, int wt) {
    Table out{};
    for (int c = 0; c < 256; ++c) out[size_t(c)] = Tiles::blend(c, t, a, wt);
    return out;
}

// The planes of a request that cover the whole picture (a shorter one counts as absent, so no
// read ever passes its end) and the blend tables.
struct Overlay {
    const uint8_t *user = nullptr, *spots = nullptr, *fog = nullptr, *quiet = nullptr;
    const float* prob = nullptr;
    bool marks = false, fenced = false;
    float thr = 0, fence = 0;
    std::array<Table, 3> mark, quietInside, fenceBlend;

    Overlay(const Tiles::Request& r, const Tiles::Weights& weights, uint64_t pixels) {
        const auto whole = [pixels](const auto& plane) { return plane && plane->size() >= pixels ? plane->data() : nullptr; };
        marks = r.marks;
        spots = whole(r.spots);
        fog = whole(r.fog);
        if (marks) {
            user = whole(r.user);
            prob = whole(r.prob);
            quiet = whole(r.quiet);
        }
        thr = r.thr;
        fenced = r.fence.has_value();
        fence = fenced ? *r.fence : 0.0f;
        for (size_t c = 0; c < 3; ++c) {
            mark[c] = blendTable(r.tint[c], weights.mark, weights.tint);
            quietInside[c] = blendTable(r.tint[c], weights.mark / 4, weights.tint / 4);
            fenceBlend[c] = blendTable(r.fenceTint[c], weights.fence, weights.tint);
        }
    }

    // n pixels: colours from `rgba` (RGBA), the planes at picture index at(c), out as BGRA.
    template <typename At>
    void row(int64_t n, const uint8_t* rgba, const At& at, uint8_t* o) const {
        if (!spots && !fog && !marks) {
            for (int64_t c = 0; c < n; ++c, rgba += 4, o += 4) o[0] = rgba[2], o[1] = rgba[1], o[2] = rgba[0], o[3] = 255;
            return;
        }
        for (int64_t c = 0; c < n; ++c, rgba += 4, o += 4) {
            const int64_t p = at(c);
            int R = rgba[0], G = rgba[1], B = rgba[2];
            if (spots) R = G = B = spots[p];
            if (fog && fog[p] == 0) {
                R = (2 * R + 40) / 5;
                G = (2 * G + 60) / 5;
                B = (2 * B + 90) / 5;
            }
            if (marks) {
                const uint8_t u = user ? user[p] : 0;
                if (u != 2) {
                    const float v = prob ? prob[p] : 0.0f;
                    const std::array<Table, 3>* with = nullptr;
                    if (u == 1 || v > thr) {
                        with = &mark;
                    } else {
                        const uint8_t q = quiet ? quiet[p] : 0;
                        if (q == 2) with = &mark;
                        else if (q != 0) with = &quietInside;
                        else if (fenced && v > fence) with = &fenceBlend;
                    }
                    if (with) {
                        R = (*with)[0][size_t(R)];
                        G = (*with)[1][size_t(G)];
                        B = (*with)[2][size_t(B)];
                    }
                }
            }
            o[0] = uint8_t(B), o[1] = uint8_t(G), o[2] = uint8_t(R), o[3] = 255;
        }
    }
};

}  // namespace

void Tiles::compose(const Request& request, const Weights& weights, int64_t w, int64_t h, const Tile& tile,
                    uint8_t* out) {
    const int64_t tw = tile.tw, th = tile.th;
    if (tw <= 0 || th <= 0 || w <= 0 || h <= 0) return;
    const Overlay overlay(request, weights, uint64_t(w) * uint64_t(h));
    const int64_t size = request.rgba ? int64_t(request.rgba->size()) : 0;
    std::vector<uint8_t> converted(request.display ? size_t(tw * 4) : 0), spare;
    for (int64_t r = 0; r < th; ++r) {
        const int64_t p0 = (tile.y0 + r) * w + tile.x0;
        const uint8_t* rgba;
        if ((p0 + tw) * 4 <= size) {
            rgba = request.rgba->data() + p0 * 4;
        } else {
            // A picture shorter than the grid is black past its end.
            spare.assign(size_t(tw * 4), 0);
            if (p0 * 4 < size) std::copy(request.rgba->begin() + p0 * 4, request.rgba->end(), spare.begin());
            rgba = spare.data();
        }
        if (request.display) {
            request.display->apply(rgba, converted.data(), int(tw));
            rgba = converted.data();
        }
        overlay.row(tw, rgba, [p0](int64_t c) { return p0 + c; }, out + r * tw * 4);
    }
}

void Tiles::composeSampled(const Request& request, const Weights& weights, int64_t w, int64_t h,
                           std::span<const int64_t> columns, std::span<const int64_t> rows,
                           std::span<const uint8_t> rgba, uint8_t* out) {
    const auto n = int64_t(columns.size());
    if (n == 0 || rows.empty() || rgba.size() < size_t(n) * rows.size() * 4) return;
    const Overlay overlay(request, weights, uint64_t(w) * uint64_t(h));
    Dispatch::forEachBand(int(rows.size()), 32, [&](int r0, int r1) {
        std::vector<uint8_t> converted(request.display ? size_t(n * 4) : 0);
        for (int r = r0; r < r1; ++r) {
            const int64_t base = rows[size_t(r)] * w;
            const uint8_t* line = rgba.data() + size_t(r) * size_t(n) * 4;
            if (request.display) {
                request.display->apply(line, converted.data(), int(n));
                line = converted.data();
            }
            overlay.row(n, line, [&](int64_t c) { return base + columns[size_t(c)]; }, out + int64_t(r) * n * 4);
        }
    });
}
