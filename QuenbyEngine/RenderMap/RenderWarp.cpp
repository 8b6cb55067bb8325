// Moving pictures between the host's render and the sensor grid. Towards the sensor the cubic
// map is inverted only on a grid of every 16th pixel and interpolated between.

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace {

// The bilinear corner and weights of a position in a W x H picture, or false when not taken.
struct Tap {
    int64_t x0, y0;
    float dx, dy;
};

bool tap(double px, double py, int64_t W, int64_t H, Tap& t) {
    const double fx = px - 0.5, fy = py - 0.5;
    if (!(fx >= 0 && fx < double(W - 1) && fy >= 0 && fy < double(H - 1))) return false;
    t.x0 = int64_t(fx), t.y0 = int64_t(fy);
    t.dx = float(fx - double(t.x0)), t.dy = float(fy - double(t.y0));
    return true;
}

template <typename Sample>
float bilinear(const Sample* p, int64_t W, int64_t stride, int64_t c, const Tap& t) {
    auto at = [&](int64_t x, int64_t y) { return float(p[size_t((y * W + x) * stride + c)]); };
    return (1 - t.dy) * ((1 - t.dx) * at(t.x0, t.y0) + t.dx * at(t.x0 + 1, t.y0)) +
           t.dy * ((1 - t.dx) * at(t.x0, t.y0 + 1) + t.dx * at(t.x0 + 1, t.y0 + 1));
}

// Calls body(x, y, renderX, renderY) for every sensor pixel with its render position from the
// sparse inverse grid. Bands of 16 rows run in parallel; each computes its own control rows.
void throughSparseGrid(const RenderMap& map, int64_t pw, int64_t ph,
                       const std::function<void(int64_t, int64_t, double, double)>& body) {
    const int64_t columns = pw / 16 + 2;
    auto controlRow = [&](double sy) {
        std::vector<RenderMap::Point> row(static_cast<size_t>(columns));
        for (int64_t k = 0; k < columns; ++k) row[size_t(k)] = map.toRender({16.0 * double(k) + 0.5, sy});
        return row;
    };
    const int64_t bands = (ph + 15) / 16;
    Dispatch::concurrentPerform(size_t(bands), [&](size_t band) {
        const int64_t K = int64_t(band) * 16, E = std::min(K + 16, ph);
        const auto T = controlRow(K == 0 ? 0.5 : double(K) + 0.5);
        const auto B = controlRow(double(E) + 0.5);
        for (int64_t y = K; y < E; ++y) {
            const double b = double(y - K) / double(E - K);
            for (int64_t x = 0; x < pw; ++x) {
                const size_t k = size_t(x / 16);
                const double a = double(x % 16) / 16;
                const double tx = T[k].first + (T[k + 1].first - T[k].first) * a;
                const double ty = T[k].second + (T[k + 1].second - T[k].second) * a;
                const double bx = B[k].first + (B[k + 1].first - B[k].first) * a;
                const double by = B[k].second + (B[k + 1].second - B[k].second) * a;
                body(x, y, tx + (bx - tx) * b, ty + (by - ty) * b);
            }
        }
    });
}

bool validSize(int64_t w, int64_t h) {
    int64_t n = 0;
    return w >= 0 && h >= 0 && !__builtin_mul_overflow(w, h, &n) && n < (int64_t(1) << 40);
}

}  // namespace

RenderMap::Warped RenderMap::warpToSensor(std::span<const uint16_t> rgba16, int64_t pw, int64_t ph) const {
    Warped out;
    if (!validSize(pw, ph)) return out;
    out.rgba16.assign(size_t(pw * ph * 4), 0);
    out.covered.assign(size_t(pw * ph), 0);
    if (ph < 1 || pw < 1 || !validSize(renderW, renderH) || int64_t(rgba16.size()) < renderW * renderH * 4)
        return out;
    throughSparseGrid(*this, pw, ph, [&](int64_t x, int64_t y, double rx, double ry) {
        Tap t;
        if (!tap(rx, ry, renderW, renderH, t)) return;
        uint16_t* o = &out.rgba16[size_t((y * pw + x) * 4)];
        for (int64_t c = 0; c < 3; ++c) {
            const float v = bilinear(rgba16.data(), renderW, 4, c, t);
            o[c] = !(v > 0) ? 0 : uint16_t(std::floor(std::min(v, 65535.0f) + 0.5f));
        }
        o[3] = 65535;
        out.covered[size_t(y * pw + x)] = 1;
    });
    return out;
}

std::vector<float> RenderMap::resample(std::span<const float> plane, int64_t pw, int64_t ph) const {
    if (!validSize(pw, ph)) return {};
    std::vector<float> out(size_t(pw * ph), 0.0f);
    // A plane shorter than the render cannot be sampled; it gives nothing on the sensor.
    if (ph < 1 || pw < 1 || !validSize(renderW, renderH) || int64_t(plane.size()) < renderW * renderH) return out;
    throughSparseGrid(*this, pw, ph, [&](int64_t x, int64_t y, double rx, double ry) {
        Tap t;
        if (tap(rx, ry, renderW, renderH, t)) out[size_t(y * pw + x)] = bilinear(plane.data(), renderW, 1, 0, t);
    });
    return out;
}

std::vector<float> RenderMap::resampleToRender(std::span<const float> plane, int64_t pw, int64_t ph) const {
    if (!validSize(renderW, renderH)) return {};
    std::vector<float> out(size_t(renderW * renderH), 0.0f);
    if (!validSize(pw, ph) || int64_t(plane.size()) < pw * ph) return out;
    Dispatch::forEachBand(int(std::min<int64_t>(renderH, std::numeric_limits<int>::max())), 16, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = 0; x < renderW; ++x) {
                const auto [sx, sy] = toSensor({double(x) + 0.5, double(y) + 0.5});
                Tap t;
                if (tap(sx, sy, pw, ph, t)) out[size_t(y * renderW + x)] = bilinear(plane.data(), pw, 1, 0, t);
            }
    });
    return out;
}
