// What registration stands on: luminance planes with their blur, high-pass, reduction and
// sampling; the affine and projective transforms; a small dense solver.

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/RawNegative/RawNegative.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace {

// Band numbers are int, so a row count is capped at 2^30 before it is narrowed.
int bandsOf(int64_t h) { return int(std::min<int64_t>(h, 1 << 30)); }

}  // namespace

namespace {

RenderMap::Lum fromPixels(std::span<const uint8_t> px, int64_t width, int64_t height, size_t stride) {
    RenderMap::Lum l({}, width, height);
    const size_t n = size_t(width * height);
    l.v.resize(n);
    // 765 is 3 x 255, so white gives 1 and pure red one third; the channels weigh the same. With a
    // stride of 4 the fourth byte is skipped. `px` must hold stride x width x height bytes.
    for (size_t p = 0; p < n; ++p)
        l.v[p] = float(px[p * stride] + px[p * stride + 1] + px[p * stride + 2]) / 765.0f;
    return l;
}

}  // namespace

RenderMap::Lum RenderMap::Lum::fromRGB(std::span<const uint8_t> rgb, int64_t width, int64_t height) {
    return fromPixels(rgb, width, height, 3);
}

RenderMap::Lum RenderMap::Lum::fromRGBA(std::span<const uint8_t> rgba, int64_t width, int64_t height) {
    return fromPixels(rgba, width, height, 4);
}

RenderMap::Lum RenderMap::Lum::fromNegative(const RawNegative& neg) {
    Lum l({}, neg.width, neg.height);
    l.v.resize(size_t(neg.width * neg.height));
    Dispatch::forEachBand(bandsOf(neg.height), 16, [&](int y0, int y1) {
        for (size_t p = size_t(y0) * size_t(neg.width); p < size_t(y1) * size_t(neg.width); ++p) {
            double sum = 0;
            for (size_t k = 0; k < 3; ++k) {
                // Raising the value to at least 1 keeps the logarithm finite and not negative.
                const double L = std::log(std::max(1.0, double(neg.lin[3 * p + k])));
                // A negative capture is measured down from `hi`, so in both cases a larger t means
                // a brighter positive.
                double t = neg.positiveCapture ? L - neg.lo[k] : neg.hi[k] - L;
                t /= neg.hi[k] - neg.lo[k];
                // The negated test also sends NaN to 0, which arises as 0/0 when `hi` equals `lo`
                // and L matches them.
                t = !(t > 0) ? 0 : std::min(t, 1.0);
                // The power is taken after the clamp, so its base lies in 0..1; a gamma of 1 skips
                // the costly call.
                if (neg.gamma[k] != 1) t = std::pow(t, neg.gamma[k]);
                sum += t;
            }
            l.v[p] = float(sum / 3);
        }
    });
    return l;
}

RenderMap::Lum RenderMap::Lum::blurred(double sigma) const {
    // An empty plane is returned as it is and never reaches the blur.
    if (v.empty()) return *this;
    return Lum(Imaging::gaussianClampedFloat(v, w, h, sigma), w, h);
}

RenderMap::Lum RenderMap::Lum::highPassed(double sigma) const {
    Lum b = blurred(sigma);
    // The blurred copy doubles as the output: each element is read once and then overwritten by
    // the difference.
    for (size_t i = 0; i < v.size(); ++i) b.v[i] = v[i] - b.v[i];
    return b;
}

RenderMap::Lum RenderMap::Lum::reduced(int64_t k) const {
    // Only whole k x k blocks are averaged, so leftover columns and rows are dropped: a width of
    // 10 at k = 4 gives 2. A k below 1 gives an empty plane.
    const int64_t rw = k > 0 ? w / k : 0, rh = k > 0 ? h / k : 0;
    Lum out(std::vector<float>(size_t(rw * rh), 0.0f), rw, rh);
    const float scale = 1.0f / float(k * k);
    Dispatch::forEachBand(bandsOf(rh), 4, [&](int Y0, int Y1) {
        for (int64_t Y = Y0; Y < Y1; ++Y)
            for (int64_t X = 0; X < rw; ++X) {
                float s = 0;
                for (int64_t y = Y * k; y < Y * k + k; ++y)
                    for (int64_t x = X * k; x < X * k + k; ++x) s += v[size_t(y * w + x)];
                out.v[size_t(Y * rw + X)] = s * scale;
            }
    });
    return out;
}

float RenderMap::Lum::sample(double px, double py) const {
    // Pixel centres lie at half positions, so px = 2.5 reads column 2 unmixed. Positions outside
    // are held at the edge pixels; the plane needs at least one pixel.
    const double gx = std::clamp(px - 0.5, 0.0, double(w - 1)), gy = std::clamp(py - 0.5, 0.0, double(h - 1));
    // The left column stops at w - 2, so the last column is reached with a full weight: w = 5 and
    // gx = 4 give x0 = 3 and fx = 1. For a width of 1 both columns become 0.
    const int64_t x0 = std::max<int64_t>(0, std::min(w - 2, int64_t(std::floor(gx))));
    const int64_t y0 = std::max<int64_t>(0, std::min(h - 2, int64_t(std::floor(gy))));
    const float fx = float(gx - double(x0)), fy = float(gy - double(y0));
    const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
}

// Takes the translation off first, then applies the inverse of the 2x2 part. The determinant is
// the divisor, so callers rule out a value near zero beforehand, as `blockMatch` does.
RenderMap::Point RenderMap::Affine::inverse(Point s) const {
    const double dt = det();
    const double x = s.first - c, y = s.second - f;
    return {(e * x - b * y) / dt, (a * y - d * x) / dt};
}

// Elimination with row pivoting, then back substitution. A is row by row with n taken from b; both
// are taken by value because the work overwrites them.
std::optional<std::vector<double>> RenderMap::gauss(std::vector<double> A, std::vector<double> b) {
    const size_t n = b.size();
    if (A.size() < n * n) return std::nullopt;
    for (size_t i = 0; i < n; ++i) {
        // Taking the largest remaining entry of the column as pivot keeps the factors at 1 or
        // below in size, which limits rounding error.
        size_t pivot = i;
        for (size_t j = i + 1; j < n; ++j)
            if (std::fabs(A[j * n + i]) > std::fabs(A[pivot * n + i])) pivot = j;
        // The limit is absolute, so the scale of the system matters; `fit` normalises its
        // coordinates before calling.
        if (!(std::fabs(A[pivot * n + i]) > 1e-12)) return std::nullopt;
        if (pivot != i) {
            for (size_t q = 0; q < n; ++q) std::swap(A[i * n + q], A[pivot * n + q]);
            std::swap(b[i], b[pivot]);
        }
        for (size_t k = i + 1; k < n; ++k) {
            const double e = A[k * n + i] / A[i * n + i];
            if (e == 0) continue;
            for (size_t q = i; q < n; ++q) A[k * n + q] -= e * A[i * n + q];
            b[k] -= e * b[i];
        }
    }
    std::vector<double> x(n);
    // Solves from the last unknown upwards, each using those already found. The
    // test-then-decrement form reaches index 0 without wrapping the unsigned counter.
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t j = i + 1; j < n; ++j) s -= A[i * n + j] * x[j];
        x[i] = s / A[i * n + i];
    }
    return x;
}

std::pair<double, double> Homography::apply(double x, double y) const {
    // Because of this division, a common factor on all nine numbers changes nothing, which lets
    // `inverse` and `fit` set the last one to 1.
    const double g = h[6] * x + h[7] * y + h[8];
    return {(h[0] * x + h[1] * y + h[2]) / g, (h[3] * x + h[4] * y + h[5]) / g};
}

std::optional<Homography> Homography::inverse() const {
    const double a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7], i = h[8];
    const double det = a * (e * i - f * hh) - b * (d * i - f * g) + c * (d * hh - e * g);
    if (!(std::fabs(det) > 1e-15)) return std::nullopt;
    // The transposed cofactors, row by row; dividing them by the determinant gives the inverse
    // matrix.
    std::vector<double> inv = {e * i - f * hh, -(b * i - c * hh), b * f - c * e,
                               -(d * i - f * g), a * i - c * g,  -(a * f - c * d),
                               d * hh - e * g,  -(a * hh - b * g), a * e - b * d};
    for (double& x : inv) x /= det;
    const double last = inv[8];
    // An inverse whose last entry is zero cannot be scaled to end in 1, so it answers none
    // although the matrix is invertible.
    if (!(std::fabs(last) > 0)) return std::nullopt;
    for (double& x : inv) x /= last;
    return Homography{inv};
}

std::optional<Homography> Homography::fit(std::span<const std::array<double, 4>> pairs, std::span<const double> weights,
                                          int64_t renderW, int64_t renderH) {
    // Dividing by the longer side brings render coordinates into about 0..1, which keeps the sums
    // in M of similar size.
    const double s = double(std::max(renderW, renderH));
    std::vector<double> M(64, 0.0), r(8, 0.0);
    for (size_t p = 0; p < pairs.size() && p < weights.size(); ++p) {
        const double w = weights[p];
        if (!(w > 0)) continue;
        const double u = pairs[p][0] / s, v = pairs[p][1] / s, x = pairs[p][2] / s, y = pairs[p][3] / s;
        // With the ninth number fixed at 1, multiplying out the division makes each pair two
        // equations that are linear in the other eight.
        const double rows[2][8] = {{u, v, 1, 0, 0, 0, -x * u, -x * v}, {0, 0, 0, u, v, 1, -y * u, -y * v}};
        const double targets[2] = {x, y};
        for (int q = 0; q < 2; ++q)
            for (int i = 0; i < 8; ++i) {
                // Adds each equation to the weighted normal equations, so the system stays 8x8
                // however many pairs there are.
                for (int j = 0; j < 8; ++j) M[size_t(i * 8 + j)] += w * rows[q][i] * rows[q][j];
                r[size_t(i)] += w * rows[q][i] * targets[q];
            }
    }
    // Fewer than four usable pairs, or pairs all on one line, do not determine eight unknowns; a
    // vanishing pivot then answers none.
    const auto g = RenderMap::gauss(std::move(M), std::move(r));
    if (!g) return std::nullopt;
    const auto& G = *g;
    // Returns to pixel units: translations grow by s and the two divisor terms shrink by it. With
    // s = 6000, a G[2] of 0.01 becomes 60 pixels.
    return Homography{{G[0], G[1], G[2] * s, G[3], G[4], G[5] * s, G[6] / s, G[7] / s, 1}};
}
