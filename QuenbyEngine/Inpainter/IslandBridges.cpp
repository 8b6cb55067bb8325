// Island bridges: a refined core that fell apart is put back together through its own mark's
// pixels, so that one mark is repaired as one.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

// Finds the separate pieces of core inside one mark and paints thick straight strips between their
// centres of mass. A flood from each unvisited core pixel of comp gives one centre per piece; the
// centres are then ordered along the axis on which they spread most, and each is joined to the
// next. Core is changed in place, but only at pixels listed in comp. The return value counts the
// pixels newly set, and is 0 when there are fewer than two pieces.
int64_t bridgeIslands(std::span<uint8_t> core, std::span<const PixelIndex> comp, int width, int height) {
    const size_t frame = size_t(width) * size_t(height);
    BoolMask member(frame, 0), visited(frame, 0);
    for (PixelIndex p : comp) member[size_t(p)] = 1;

    struct Centre {
        double x = 0, y = 0;
    };
    std::vector<Centre> centres;
    PixelList stack;
    const auto enter = [&](PixelIndex q) {
        if (visited[size_t(q)] || !core[size_t(q)] || !member[size_t(q)]) return false;
        visited[size_t(q)] = 1;
        return true;
    };
    for (PixelIndex start : comp) {
        if (!core[size_t(start)] || visited[size_t(start)]) continue;
        // Marked before the push, so that enter turns the start away when the flood comes back to
        // it from a neighbour.
        visited[size_t(start)] = 1;
        stack.push_back(start);
        double sumX = 0, sumY = 0;
        int64_t count = 0;
        Imaging::flood(stack, width, height, Imaging::kAxesThenDiagonals, enter, [&](PixelIndex p) {
            const int x = p % width, y = p / width;
            sumX += x;
            sumY += y;
            ++count;
        });
        centres.push_back({sumX / double(count), sumY / double(count)});
    }
    if (centres.size() < 2) return 0;

    double minX = centres[0].x, maxX = minX, minY = centres[0].y, maxY = minY;
    for (const Centre& c : centres) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    // Centres (10, 5) and (40, 8) spread 30 across and 3 down, so they are ordered by x; a tie
    // also goes to x.
    const bool byX = maxX - minX >= maxY - minY;
    std::stable_sort(centres.begin(), centres.end(),
                     [byX](const Centre& a, const Centre& b) { return byX ? a.x < b.x : a.y < b.y; });

    int64_t added = 0;
    for (size_t i = 1; i < centres.size(); ++i) {
        const Centre& from = centres[i - 1];
        const double dx = centres[i].x - from.x, dy = centres[i].y - from.y;
        // One more than the rounded longer side keeps each move below a pixel and the divisor
        // above zero, even for two pieces with the same centre: dx 30 and dy 3 give 31 steps.
        const int64_t steps = int64_t(std::round(std::max(std::fabs(dx), std::fabs(dy)))) + 1;
        for (int64_t k = 0; k <= steps; ++k) {
            const int64_t px = int64_t(std::round(from.x + dx * double(k) / double(steps)));
            const int64_t py = int64_t(std::round(from.y + dy * double(k) / double(steps)));
            for (int64_t y = std::max<int64_t>(0, py - 8); y <= std::min<int64_t>(height - 1, py + 8); ++y)
                for (int64_t x = std::max<int64_t>(0, px - 8); x <= std::min<int64_t>(width - 1, px + 8); ++x) {
                    const size_t q = size_t(y) * width + size_t(x);
                    // The squares of successive steps overlap; skipping pixels already in core
                    // counts each one once, and the member test keeps the strip from spilling out
                    // of the mark.
                    if (core[q] || !member[q]) continue;
                    core[q] = 1;
                    ++added;
                }
        }
    }
    return added;
}

}  // namespace Inpainter
