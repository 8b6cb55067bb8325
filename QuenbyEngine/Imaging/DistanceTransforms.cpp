// Distance transforms: the chamfer distance of the chroma match, the capped city-block distance
// of the grain ring, and the breadth-first growth steps of the line holdback.

#include <algorithm>
#include <deque>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace Imaging {

std::vector<double> chamferDistance(std::span<const uint8_t> seeds, int64_t w, int64_t h) {
    const size_t n = size_t(w * h);
    std::vector<double> d(n);
    for (size_t k = 0; k < n; ++k) d[k] = seeds[k] ? 0 : 1e9;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            double& v = d[size_t(y * w + x)];
            if (x > 0) v = std::min(v, d[size_t(y * w + x - 1)] + 1);
            if (y > 0) {
                v = std::min(v, d[size_t((y - 1) * w + x)] + 1);
                if (x > 0) v = std::min(v, d[size_t((y - 1) * w + x - 1)] + 1.41);
                if (x + 1 < w) v = std::min(v, d[size_t((y - 1) * w + x + 1)] + 1.41);
            }
        }
    for (int64_t y = h - 1; y >= 0; --y)
        for (int64_t x = w - 1; x >= 0; --x) {
            double& v = d[size_t(y * w + x)];
            if (x + 1 < w) v = std::min(v, d[size_t(y * w + x + 1)] + 1);
            if (y + 1 < h) {
                v = std::min(v, d[size_t((y + 1) * w + x)] + 1);
                if (x + 1 < w) v = std::min(v, d[size_t((y + 1) * w + x + 1)] + 1.41);
                if (x > 0) v = std::min(v, d[size_t((y + 1) * w + x - 1)] + 1.41);
            }
        }
    return d;
}

namespace {

// The two sweeps of `cityBlockDistance` over a w x h block of distances, in place. Each row
// takes the row before it (or after it) whole first, then runs along itself: a distance is the
// least of the same three values in either order.
void cityBlockSweeps(uint8_t* distance, int64_t w, int64_t h) {
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = distance + y * w;
        if (y > 0) {
            const uint8_t* above = row - w;
            for (int64_t x = 0; x < w; ++x) row[x] = std::min<uint8_t>(row[x], uint8_t(above[x] + 1));
        }
        for (int64_t x = 1; x < w; ++x) row[x] = std::min<uint8_t>(row[x], uint8_t(row[x - 1] + 1));
    }
    for (int64_t y = h - 1; y >= 0; --y) {
        uint8_t* row = distance + y * w;
        if (y + 1 < h) {
            const uint8_t* below = row + w;
            for (int64_t x = 0; x < w; ++x) row[x] = std::min<uint8_t>(row[x], uint8_t(below[x] + 1));
        }
        for (int64_t x = w - 2; x >= 0; --x) row[x] = std::min<uint8_t>(row[x], uint8_t(row[x + 1] + 1));
    }
}

}  // namespace

std::vector<uint8_t> cityBlockDistance(std::span<const uint8_t> seeds, int64_t w, int64_t h, uint8_t cap) {
    std::vector<uint8_t> distance(size_t(w * h));
    // A distance under the cap comes from a seed fewer than `cap` rows away, along a path inside
    // the rows between: a large plane is swept in bands of rows side by side, each band with `cap`
    // rows more either side, and gives the same distances as swept whole. On one thread the
    // bands' extra rows and copies only cost: the plane is swept whole.
    const int64_t halo = cap, least = std::max<int64_t>(64, 8 * halo);
    if (w * h < (int64_t(1) << 18) || h < 2 * least || Dispatch::parallelism() < 2) {
        for (size_t i = 0; i < distance.size(); ++i) distance[i] = seeds[i] ? 0 : cap;
        cityBlockSweeps(distance.data(), w, h);
        return distance;
    }
    Dispatch::forEachBand(int(h), int(least), [&](int y0, int y1) {
        const int64_t e0 = std::max<int64_t>(0, y0 - halo), e1 = std::min<int64_t>(h, y1 + halo);
        std::vector<uint8_t> block(size_t((e1 - e0) * w));
        for (size_t i = 0; i < block.size(); ++i) block[i] = seeds[size_t(e0 * w) + i] ? 0 : cap;
        cityBlockSweeps(block.data(), w, e1 - e0);
        std::copy(block.begin() + (y0 - e0) * w, block.begin() + (y1 - e0) * w, distance.begin() + y0 * w);
    });
    return distance;
}

std::vector<int> growthSteps(std::span<const uint8_t> seeds, int64_t bw, int64_t bh, int steps, bool border, int far) {
    std::vector<int> d(seeds.size(), far);
    std::deque<int64_t> queue;
    for (size_t k = 0; k < seeds.size(); ++k)
        if (seeds[k]) {
            d[k] = 0;
            queue.push_back(int64_t(k));
        }
    auto grows = [&](int64_t c, int64_t r) {
        return border ? (c >= 0 && r >= 0 && c < bw && r < bh) : (c >= 1 && r >= 1 && c <= bw - 2 && r <= bh - 2);
    };
    while (!queue.empty()) {
        const int64_t k = queue.front();
        queue.pop_front();
        if (d[size_t(k)] >= steps) continue;
        const int64_t c = k % bw, r = k / bw;
        const int64_t next[4][2] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
        for (const auto& q : next) {
            if (!grows(q[0], q[1])) continue;
            const size_t j = size_t(q[1] * bw + q[0]);
            if (d[j] != far) continue;
            d[j] = d[size_t(k)] + 1;
            queue.push_back(int64_t(j));
        }
    }
    return d;
}

}  // namespace Imaging
