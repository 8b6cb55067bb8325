// The structure of small marks on edges and fine texture, carried in along the picture's
// isophotes: the hole is filled from its rim inward in order of distance (fast marching), and
// every pixel takes a weighted mean of the film and the pixels filled before it within a small
// disk, where the weight falls off with distance and, where the film around has a clear
// direction, with the offset across that direction (coherence transport). An edge that enters
// the mark thus leaves it where it went in, instead of being averaged into a blur as the
// diffusion does. The result is smooth structure only; total variation's regrain adds the
// film's grain to it.

#include <algorithm>
#include <cmath>
#include <queue>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

constexpr uint8_t kFilm = 0;     // known from the start
constexpr uint8_t kHole = 1;     // to fill
constexpr uint8_t kBlocked = 2;  // masked but not ours: neither read nor filled

// The grey of the film, blurred with a Gaussian over film cells only (normalised), so that
// neither the mark nor other marks leak into it: every state but film is skipped.
std::vector<float> filmBlur(const std::vector<float>& value, const std::vector<uint8_t>& state, int a, int b,
                            double sigma) {
    static_assert(kFilm == 0);
    return Imaging::maskedGaussian(value, state, a, b, sigma);
}

// Upwind solution of |grad T| = 1 at one cell from its frozen 4-neighbours.
float eikonal(const std::vector<float>& T, const std::vector<uint8_t>& frozen, int a, int b, int x, int y) {
    auto at = [&](int xx, int yy) {
        if (xx < 0 || yy < 0 || xx >= a || yy >= b) return INFINITY;
        const size_t q = size_t(yy) * size_t(a) + size_t(xx);
        return frozen[q] ? T[q] : INFINITY;
    };
    const float t1 = std::min(at(x - 1, y), at(x + 1, y)), t2 = std::min(at(x, y - 1), at(x, y + 1));
    if (!std::isfinite(t1) && !std::isfinite(t2)) return INFINITY;
    if (!std::isfinite(t1) || !std::isfinite(t2) || std::fabs(t1 - t2) >= 1) return std::min(t1, t2) + 1;
    const float d = t1 - t2;
    return 0.5f * (t1 + t2 + std::sqrt(2 - d * d));
}

struct Component {
    InpaintSupport::Window window;
    std::vector<int32_t> positions;
};

void fillComponent(std::span<const uint8_t> rgba, int width, std::span<const uint8_t> mask,
                   std::span<const PixelIndex> indices, const Component& comp, const IsophoteParams& params,
                   std::span<float> out, std::span<uint8_t> reached) {
    const InpaintSupport::Window& w = comp.window;
    const int a = int(w.width()), b = int(w.height());
    const size_t cells = size_t(a) * size_t(b);
    std::vector<uint8_t> state(cells, kFilm);
    std::vector<int32_t> position(cells, -1);
    std::vector<float> value(3 * cells, 0), grey(cells, 0);
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            const int64_t p = (w.y0 + y) * width + w.x0 + x;
            const size_t q = size_t(y) * size_t(a) + size_t(x);
            if (mask[size_t(p)]) state[q] = kBlocked;
            const uint8_t* v = rgba.data() + 4 * p;
            for (int c = 0; c < 3; ++c) value[3 * q + size_t(c)] = v[c];
            grey[q] = float(0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]);
        }
    for (int32_t k : comp.positions) {
        const PixelIndex p = indices[size_t(k)];
        const size_t q = size_t((p / width - w.y0) * a + (p % width - w.x0));
        state[q] = kHole;
        position[q] = k;
    }

    // The film's values, lightly smoothed so that single grains do not become structure; and the
    // gradient of its smoothed grey, for the direction of the picture around the mark.
    if (params.valueSigma > 0) {
        for (int c = 0; c < 3; ++c) {
            std::vector<float> channel(cells);
            for (size_t q = 0; q < cells; ++q) channel[q] = value[3 * q + size_t(c)];
            const std::vector<float> smooth = filmBlur(channel, state, a, b, params.valueSigma);
            for (size_t q = 0; q < cells; ++q)
                if (state[q] == kFilm) value[3 * q + size_t(c)] = smooth[q];
        }
    }
    const std::vector<float> g = filmBlur(grey, state, a, b, params.gradientSigma);
    std::vector<float> gx(cells, 0), gy(cells, 0);
    std::vector<uint8_t> hasGradient(cells, 0);
    auto film = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < a && y < b && state[size_t(y) * size_t(a) + size_t(x)] == kFilm;
    };
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            const size_t q = size_t(y) * size_t(a) + size_t(x);
            if (state[q] != kFilm) continue;
            const bool l = film(x - 1, y), r = film(x + 1, y), u = film(x, y - 1), d = film(x, y + 1);
            if (!(l || r) || !(u || d)) continue;
            gx[q] = (r ? g[q + 1] : g[q]) - (l ? g[q - 1] : g[q]);
            if (l && r) gx[q] *= 0.5f;
            gy[q] = (d ? g[q + size_t(a)] : g[q]) - (u ? g[q - size_t(a)] : g[q]);
            if (u && d) gy[q] *= 0.5f;
            hasGradient[q] = 1;
        }

    // Fast marching from the film inward; a cell is filled when it leaves the queue, from all
    // cells settled before it.
    std::vector<float> T(cells, INFINITY);
    std::vector<uint8_t> frozen(cells, 0);
    using Entry = std::pair<float, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (size_t q = 0; q < cells; ++q)
        if (state[q] == kFilm) {
            T[q] = 0;
            frozen[q] = 1;
        }
    const int dx4[4] = {-1, 1, 0, 0}, dy4[4] = {0, 0, -1, 1};
    for (int32_t k : comp.positions) {
        const PixelIndex p = indices[size_t(k)];
        const int x = int(p % width - w.x0), y = int(p / width - w.y0);
        const float t = eikonal(T, frozen, a, b, x, y);
        if (std::isfinite(t)) queue.push({t, int32_t(y * a + x)});
    }
    const int R = params.radius;
    const double falloff = params.coherence * params.coherence / (2.0 * R * R);
    while (!queue.empty()) {
        const auto [t, cell] = queue.top();
        queue.pop();
        const size_t q = size_t(cell);
        if (frozen[q]) continue;
        frozen[q] = 1;
        T[q] = t;
        const int x = cell % a, y = cell / a;

        // Direction of the film around: the structure tensor of the film's gradients within reach,
        // reaching further for cells deeper in the mark.
        const int reach = std::min(params.maxReach, std::max(R + 1, int(std::ceil(t)) + 2));
        const double rho2 = 2.0 * (0.5 * reach) * (0.5 * reach);
        double jxx = 0, jxy = 0, jyy = 0;
        for (int yy = std::max(0, y - reach); yy <= std::min(b - 1, y + reach); ++yy)
            for (int xx = std::max(0, x - reach); xx <= std::min(a - 1, x + reach); ++xx) {
                const size_t s = size_t(yy) * size_t(a) + size_t(xx);
                if (!hasGradient[s]) continue;
                const double d2 = double((xx - x) * (xx - x) + (yy - y) * (yy - y));
                if (d2 > double(reach * reach)) continue;
                const double k = std::exp(-d2 / rho2);
                jxx += k * gx[s] * gx[s];
                jxy += k * gx[s] * gy[s];
                jyy += k * gy[s] * gy[s];
            }
        // Eigen-decomposition of [[jxx, jxy], [jxy, jyy]]: the dominant gradient direction n and
        // how clearly it dominates (coherence 0..1).
        const double tr = jxx + jyy, diff = jxx - jyy;
        const double root = std::sqrt(diff * diff + 4 * jxy * jxy);
        const double l1 = 0.5 * (tr + root), l2 = 0.5 * (tr - root);
        double coh = tr > params.minEnergy ? (l1 - l2) / (l1 + l2 + 1e-9) : 0;
        coh *= coh;
        double nx = 1, ny = 0;
        if (root > 1e-12) {
            const double angle = 0.5 * std::atan2(2 * jxy, diff);
            nx = std::cos(angle);
            ny = std::sin(angle);
        }

        double sum[3] = {0, 0, 0}, total = 0;
        for (int yy = std::max(0, y - R); yy <= std::min(b - 1, y + R); ++yy)
            for (int xx = std::max(0, x - R); xx <= std::min(a - 1, x + R); ++xx) {
                const size_t s = size_t(yy) * size_t(a) + size_t(xx);
                if (s == q || !frozen[s] || state[s] == kBlocked) continue;
                const double ox = xx - x, oy = yy - y;
                const double d2 = ox * ox + oy * oy;
                if (d2 > double(R * R)) continue;
                const double across = ox * nx + oy * ny;
                double wgt = 1.0 / std::sqrt(d2) * std::exp(-falloff * coh * across * across);
                if (state[s] == kHole) wgt *= params.filledWeight;
                for (int c = 0; c < 3; ++c) sum[c] += wgt * value[3 * s + size_t(c)];
                total += wgt;
            }
        if (total <= 1e-12) {
            // Nothing within reach passes: the settled 4-neighbours (the one that reached it at least).
            for (int j = 0; j < 4; ++j) {
                const int xx = x + dx4[j], yy = y + dy4[j];
                if (xx < 0 || yy < 0 || xx >= a || yy >= b) continue;
                const size_t s = size_t(yy) * size_t(a) + size_t(xx);
                if (!frozen[s] || state[s] == kBlocked) continue;
                for (int c = 0; c < 3; ++c) sum[c] += value[3 * s + size_t(c)];
                total += 1;
            }
        }
        if (total > 0)
            for (int c = 0; c < 3; ++c) value[3 * q + size_t(c)] = float(sum[c] / total);
        // Where the film around has a clear direction, the pixel also takes the film where the
        // line through it along that direction leaves the mark on either side, the nearer side
        // weighing more: an edge that crosses the mark continues straight through it, rather
        // than meeting the other side's tone halfway between the rims, wherever the mark's
        // outline puts that.
        if (params.lineCoherence > 0 && coh >= params.lineCoherence) {
            const double tx = -ny, ty = nx;
            double found[2][3], dist[2];
            bool ok[2] = {false, false};
            for (int side = 0; side < 2; ++side) {
                const double sx = side ? -tx : tx, sy = side ? -ty : ty;
                for (double d = 1; d <= params.lineReach; d += 0.5) {
                    const int xx = int(std::lround(x + sx * d)), yy = int(std::lround(y + sy * d));
                    if (xx < 0 || yy < 0 || xx >= a || yy >= b) break;
                    const size_t s = size_t(yy) * size_t(a) + size_t(xx);
                    if (state[s] == kBlocked) break;
                    if (state[s] != kFilm) continue;
                    for (int c = 0; c < 3; ++c) found[side][c] = value[3 * s + size_t(c)];
                    dist[side] = d;
                    ok[side] = true;
                    break;
                }
            }
            if (ok[0] && ok[1]) {
                const double w0 = dist[1] / (dist[0] + dist[1]);
                for (int c = 0; c < 3; ++c) {
                    const double line = w0 * found[0][c] + (1 - w0) * found[1][c];
                    value[3 * q + size_t(c)] = float((1 - coh) * value[3 * q + size_t(c)] + coh * line);
                }
            }
        }
        const int32_t k = position[q];
        for (int c = 0; c < 3; ++c) out[3 * size_t(k) + size_t(c)] = value[3 * q + size_t(c)];
        reached[size_t(k)] = 1;

        for (int j = 0; j < 4; ++j) {
            const int xx = x + dx4[j], yy = y + dy4[j];
            if (xx < 0 || yy < 0 || xx >= a || yy >= b) continue;
            const size_t s = size_t(yy) * size_t(a) + size_t(xx);
            if (frozen[s] || state[s] != kHole) continue;
            const float ts = eikonal(T, frozen, a, b, xx, yy);
            if (ts < T[s]) {
                T[s] = ts;
                queue.push({ts, int32_t(s)});
            }
        }
    }
}

}  // namespace

IsophoteResult isophoteFill(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                            std::span<const PixelIndex> indices, const Labels& labels,
                            std::span<const uint8_t> chosen, const IsophoteParams& params) {
    IsophoteResult result;
    result.fill.assign(3 * indices.size(), 0);
    result.reached.assign(indices.size(), 0);
    std::vector<Component> comps(labels.boxes.size());
    for (size_t k = 0; k < indices.size(); ++k) {
        const size_t c = size_t(labels.componentOf[k]);
        if (c < chosen.size() && chosen[c]) comps[c].positions.push_back(int32_t(k));
    }
    const int64_t grow = params.maxReach + params.radius + 3;
    for (size_t c = 0; c < comps.size(); ++c) comps[c].window = InpaintSupport::grown(labels.boxes[c], grow, width, height);
    Dispatch::concurrentPerform(comps.size(), [&](size_t c) {
        if (comps[c].positions.empty()) return;
        fillComponent(rgba, width, mask, indices, comps[c], params, result.fill, result.reached);
    });
    (void)height;
    return result;
}

}  // namespace Inpainter
