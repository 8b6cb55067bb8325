// The edge veto. On camera scans the detector likes to mark short stretches of strong picture
// edges (window frames, hair against sky); such a mark is thin for its bounding box and lies
// mostly on the top 2 % of the picture's gradient, which dust rarely does.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

// Well below the 0.5 at which a pixel counts as marked, so a mark is grouped with its faint
// surround and a veto erases both together instead of leaving a halo.
constexpr float markLevel = 0.05f;

// Two passes of the 1 4 6 4 1 binomial, each horizontal then vertical, edges repeated.
void smooth(std::vector<float>& plane, int w, int h) {
    static constexpr float kernel[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    // The horizontal result goes into a second plane because the sums read neighbours that writing
    // in place would already have changed.
    std::vector<float> tmp(plane.size());
    for (int round = 0; round < 2; ++round) {
        for (int y = 0; y < h; ++y) {
            const float* src = plane.data() + static_cast<size_t>(y) * w;
            float* dst = tmp.data() + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                float s = 0;
                for (int t = -2; t <= 2; ++t) s += kernel[t + 2] * src[std::clamp(x + t, 0, w - 1)];
                dst[x] = s;
            }
        }
        for (int y = 0; y < h; ++y) {
            float* dst = plane.data() + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                float s = 0;
                for (int t = -2; t <= 2; ++t) s += kernel[t + 2] * tmp[static_cast<size_t>(std::clamp(y + t, 0, h - 1)) * w + x];
                dst[x] = s;
            }
        }
    }
}

}  // namespace

void DetectionEngine::suppressEdges(std::span<float> map, std::span<const uint8_t> rgba, int width, int height) {
    // 36 pixels give at least 9 cells a side, which leaves interior rows for the 3 x 3 gradient.
    if (width < 36 || height < 36) return;
    // Gradients are taken on cells of 4 x 4 pixels; up to 3 leftover columns and rows at the right
    // and bottom have no cell of their own.
    const int sw = width / 4;
    const int sh = height / 4;
    const size_t cells = static_cast<size_t>(sw) * sh;

    // The cell and gradient loops run in row bands; the search for marks stays in raster order.
    std::vector<float> lum(cells);
    Dispatch::forEachBand(sh, 16, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            for (int i = 0; i < sw; ++i) {
                float sum = 0;
                for (int v = 0; v < 4; ++v) {
                    const uint8_t* p = rgba.data() + (static_cast<size_t>(4 * j + v) * width + 4 * i) * 4;
                    for (int u = 0; u < 4; ++u, p += 4) {
                        sum += 0.299f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1]) +
                               0.114f * static_cast<float>(p[2]);
                    }
                }
                // 0.0625 is 1/16, the mean over the cell's 16 pixels.
                lum[static_cast<size_t>(j) * sw + i] = 0.0625f * sum;
            }
        }
    });
    smooth(lum, sw, sh);

    std::vector<float> grad(cells, 0.0f);
    // The bands count interior rows from 0, hence the + 1 in the row loop; the outermost cells
    // lack neighbours and keep gradient 0.
    const auto bands = Dispatch::bands(sh - 2, 16);
    // One maximum per band spares the threads a shared variable; taking the largest afterwards
    // gives the same result however the rows were divided.
    std::vector<float> bandMax(bands.size(), 0.0f);
    Dispatch::concurrentPerform(bands.size(), [&](size_t band) {
        for (int j = bands[band].first + 1; j < bands[band].second + 1; ++j) {
            for (int i = 1; i <= sw - 2; ++i) {
                auto at = [&](int di, int dj) { return lum[static_cast<size_t>(j + dj) * sw + (i + di)]; };
                const float gx = (at(1, -1) + 2 * at(1, 0) + at(1, 1)) - (at(-1, -1) + 2 * at(-1, 0) + at(-1, 1));
                const float gy = (at(-1, 1) + 2 * at(0, 1) + at(1, 1)) - (at(-1, -1) + 2 * at(0, -1) + at(1, -1));
                const float g = std::sqrt(gx * gx + gy * gy);
                grad[static_cast<size_t>(j) * sw + i] = g;
                bandMax[band] = std::max(bandMax[band], g);
            }
        }
    });
    float maxGrad = 0;
    for (float m : bandMax) maxGrad = std::max(maxGrad, m);
    // A picture without any gradient has no edges to veto, and the division below needs maxGrad
    // positive.
    if (!(maxGrad > 0)) return;

    std::vector<int64_t> bins(1024, 0);
    for (float g : grad) ++bins[static_cast<size_t>(std::min(1023, static_cast<int>(g / maxGrad * 1023.0f)))];
    const int64_t quota = static_cast<int64_t>(static_cast<double>(cells) * 0.98);
    float bar = 0;
    if (quota >= 1) {
        int64_t running = 0;
        int k = 0;
        // Finds the first bin by which 98 % of the cells are covered; bar is that bin's upper end.
        // With maxGrad 400 and k = 255 it is 400 * 256 / 1023, about 100.1. Stopping at 1022 keeps
        // bar from exceeding maxGrad.
        for (;; ++k) {
            running += bins[static_cast<size_t>(k)];
            if (running >= quota || k == 1022) break;
        }
        bar = maxGrad * (static_cast<float>(k + 1) / 1023.0f);
    }
    if (!(bar > 0)) return;

    const size_t n = static_cast<size_t>(width) * height;
    std::vector<uint8_t> visited(n, 0);
    std::vector<size_t> stack;
    std::vector<size_t> group;
    const int64_t areaCap = static_cast<int64_t>(n / 50);
    int64_t total = 0;
    int64_t vetoed = 0;
    int64_t vetoedPx = 0;
    for (size_t start = 0; start < n; ++start) {
        if (visited[start] || !(map[start] > markLevel)) continue;
        // Marked before the flood so that the start cannot be entered again from a neighbour and
        // counted twice.
        visited[start] = 1;
        stack.assign(1, start);
        group.clear();
        int bx0 = width, by0 = height, bx1 = -1, by1 = -1;
        int64_t onEdge = 0;
        const auto enter = [&](size_t q) {
            if (visited[q] || !(map[q] > markLevel)) return false;
            visited[q] = 1;
            return true;
        };
        Imaging::flood(stack, width, height, Imaging::kLeftRightUpDown, enter, [&](size_t p) {
            group.push_back(p);
            const int x = static_cast<int>(p % width);
            const int y = static_cast<int>(p / width);
            bx0 = std::min(bx0, x);
            bx1 = std::max(bx1, x);
            by0 = std::min(by0, y);
            by1 = std::max(by1, y);
            // Leftover pixels use the nearest cell: at width 4002 there are 1000 cells, and x =
            // 4001 gives 1000, clamped to 999.
            const size_t cell = static_cast<size_t>(std::min(y / 4, sh - 1)) * sw + std::min(x / 4, sw - 1);
            if (grad[cell] > bar) ++onEdge;
        });
        ++total;
        const int64_t area = static_cast<int64_t>(group.size());
        const int64_t boxArea = static_cast<int64_t>(bx1 - bx0 + 1) * (by1 - by0 + 1);
        // Over half the pixels must lie on edge cells, the area must run from 60 pixels to just
        // under 2 % of the picture, and the box must be at least twice the area. A slanted stroke
        // of 160 pixels in a 40 x 40 box passes the last test; a 100 x 3 bar along a row fills its
        // box and is kept.
        if (2 * onEdge > area && area >= 60 && area < areaCap && boxArea >= 2 * area) {
            for (size_t p : group) map[p] = 0.0f;
            ++vetoed;
            vetoedPx += area;
        }
    }
    char line[160];
    std::snprintf(line, sizeof line, "edgeveto: bar %.2f, %lld of %lld marks on an edge vetoed (%lld px)",
                  static_cast<double>(bar), static_cast<long long>(vetoed), static_cast<long long>(total),
                  static_cast<long long>(vetoedPx));
    dlog(line);
}
