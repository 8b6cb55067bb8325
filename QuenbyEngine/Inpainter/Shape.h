#pragma once

// Shapes of pixel sets that the mark tests share: second moments and 8-connected clusters. Not
// part of the `Inpainter` interface.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "QuenbyEngine/Imaging/Imaging.h"

namespace InpaintSupport {

// The mean position and the population covariances of pixels given as indices y * width + x.
struct Moments {
    double mx = 0, my = 0;
    double sxx = 0, syy = 0, sxy = 0;
    // The principal variances: half the trace plus and minus sqrt(max(0, half^2 - det)).
    double major() const { return half() + root(); }
    double minor() const { return half() - root(); }

private:
    double half() const { return (sxx + syy) / 2; }
    double root() const { return std::sqrt(std::max(0.0, half() * half() - (sxx * syy - sxy * sxy))); }
};

template <typename Pixels>
Moments momentsOf(const Pixels& pixels, int64_t width) {
    Moments m;
    const double n = double(pixels.size());
    for (auto p : pixels) {
        m.mx += double(int64_t(p) % width);
        m.my += double(int64_t(p) / width);
    }
    m.mx /= n;
    m.my /= n;
    for (auto p : pixels) {
        const double dx = double(int64_t(p) % width) - m.mx, dy = double(int64_t(p) / width) - m.my;
        m.sxx += dx * dx;
        m.syy += dy * dy;
        m.sxy += dx * dy;
    }
    m.sxx /= n;
    m.syy /= n;
    m.sxy /= n;
    return m;
}

// Calls visit(cluster) for each 8-connected cluster of the set entries of `bits` (w x h,
// row-major), clusters in raster order of their first entry, each listed in the pop order of
// a flood from that entry.
template <typename Visit>
void forEachCluster8(const std::vector<uint8_t>& bits, int64_t w, int64_t h, Visit visit) {
    std::vector<uint8_t> seen(bits.size(), 0);
    std::vector<size_t> stack, cluster;
    const auto enter = [&](size_t q) {
        if (!bits[q] || seen[q]) return false;
        seen[q] = 1;
        return true;
    };
    for (size_t start = 0; start < bits.size(); ++start) {
        if (!bits[start] || seen[start]) continue;
        seen[start] = 1;
        stack.assign(1, start);
        cluster.clear();
        Imaging::flood(stack, w, h, Imaging::kRowByRow8, enter, [&](size_t k) { cluster.push_back(k); });
        visit(cluster);
    }
}

// The largest 8-connected cluster (the first of equals in raster order).
inline std::vector<size_t> largestCluster8(const std::vector<uint8_t>& bits, int64_t w, int64_t h) {
    std::vector<size_t> best;
    forEachCluster8(bits, w, h, [&](const std::vector<size_t>& cluster) {
        if (cluster.size() > best.size()) best = cluster;
    });
    return best;
}

}  // namespace InpaintSupport
