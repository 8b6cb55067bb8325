/*
 * Turns a mask into the measured pieces that bridging works on. Each sufficiently large component
 * goes through a principal-axis fit, whose spread decides between elongated piece and dot.
 * Elongated pieces get a second fit near each end, so that a curved hair is continued in its local
 * direction.
 */
#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/ChainBridge/ChainBridge.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace ChainBridge {

// Solves the 2x2 covariance matrix in closed form: the variances along the axes are m + r and m -
// r. Points (0,0), (1,1), (2,2) give m = r = 2/3, so major is 4/3, minor is raised to 1e-9 and the
// axis is the diagonal.
Pca pca(std::span<const double> xs, std::span<const double> ys) {
    const size_t n = std::min(xs.size(), ys.size());
    Pca result;
    if (n == 0) {
        result.axis = {1, 0};
        result.minor = 1e-9;
        return result;
    }
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) mx += xs[i], my += ys[i];
    mx /= double(n);
    my /= double(n);
    double sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double dx = xs[i] - mx, dy = ys[i] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    sxx /= double(n);
    syy /= double(n);
    sxy /= double(n);
    const double m = (sxx + syy) / 2;
    // Rounding can push the difference slightly below zero, which would make the root NaN.
    const double r = std::sqrt(std::max(0.0, (sxx + syy) * (sxx + syy) / 4 - (sxx * syy - sxy * sxy)));
    result.center = {mx, my};
    result.major = m + r;
    result.minor = std::max(m - r, 1e-9);
    Point v;
    // Without covariance the eigenvector formula can collapse to (0,0), so the coordinate axis
    // with the larger variance is taken.
    if (std::fabs(sxy) > 1e-9)
        v = {result.major - syy, sxy};
    else
        v = sxx >= syy ? Point{1, 0} : Point{0, 1};
    const double norm = std::max(std::hypot(v.x, v.y), 1e-9);
    result.axis = {v.x / norm, v.y / norm};
    return result;
}

std::vector<Piece> pieces(std::span<const uint8_t> mask, int64_t width, int64_t height, double minAspect,
                          double minLength) {
    std::vector<Piece> out;
    std::vector<double> xs, ys, s, localX, localY;
    for (const auto& component : Imaging::components(mask, width, height)) {
        if (component.size() < 8) continue;
        xs.clear();
        ys.clear();
        for (PixelIndex p : component) {
            xs.push_back(double(p % width));
            ys.push_back(double(p / width));
        }
        const Pca whole = pca(xs, ys);
        const Point c = whole.center, a = whole.axis;
        const double aspect = std::sqrt(whole.major / whole.minor);
        Piece piece;
        piece.area = int64_t(component.size());
        piece.center = c;
        // For a straight one-pixel line this slightly exceeds the pixel count: 22 pixels give 25.4
        // and pass a minimum of 25, 21 give 24.2 and do not.
        piece.length = 4 * std::sqrt(whole.major);
        if (aspect >= minAspect && piece.length >= minLength) {
            s.resize(xs.size());
            size_t low = 0, high = 0;
            for (size_t k = 0; k < xs.size(); ++k) {
                s[k] = (xs[k] - c.x) * a.x + (ys[k] - c.y) * a.y;
                if (s[k] < s[low]) low = k;
                if (s[k] > s[high]) high = k;
            }
            for (size_t end : {low, high}) {
                const Point e{xs[end], ys[end]};
                localX.clear();
                localY.clear();
                for (size_t k = 0; k < xs.size(); ++k)
                    if (std::fabs(s[k] - s[end]) <= 30) {
                        localX.push_back(xs[k]);
                        localY.push_back(ys[k]);
                    }
                Point direction = a;
                // Too few pixels, or a blob without a clear direction, would give an arbitrary
                // local axis, so the axis of the whole piece stays in use.
                if (localX.size() >= 6) {
                    const Pca local = pca(localX, localY);
                    if (local.major > 2 * local.minor) direction = local.axis;
                }
                // A fitted axis has no preferred sign; this turns it away from the centre.
                if ((e.x - c.x) * direction.x + (e.y - c.y) * direction.y < 0) direction = {-direction.x, -direction.y};
                piece.ends.push_back(e);
                piece.tips.push_back(direction);
            }
            // Same order as `ends`: the low end lies towards -a.
            piece.axes = {{-a.x, -a.y}, a};
            piece.width = double(piece.area) / (s[high] - s[low] + 1);
            piece.isLong = true;
        } else {
            piece.width = std::sqrt(double(piece.area));
            piece.ends = {c};
        }
        out.push_back(std::move(piece));
    }
    return out;
}

}  // namespace ChainBridge
