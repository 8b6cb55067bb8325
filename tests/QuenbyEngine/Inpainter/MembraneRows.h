#pragma once

// The membrane's equations over a shape, for the relaxation's test and its benchmark.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"

// The equations over the members of `inside` on a w x h grid, as the membrane clone sets them:
// left, right, up, down, each a member's value or the seam value `seam()` gives (no entry where
// it gives none), neighbours past the grid left out.
inline std::vector<Inpainter::MembraneRow> membraneRows(int w, int h, const std::function<bool(int, int)>& inside,
                                                        const std::function<std::optional<float>()>& seam) {
    std::vector<int32_t> index(size_t(w) * size_t(h), -1);
    int32_t n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (inside(x, y)) index[size_t(y) * size_t(w) + size_t(x)] = n++;
    std::vector<Inpainter::MembraneRow> rows(static_cast<size_t>(n));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!inside(x, y)) continue;
            Inpainter::MembraneRow& row = rows[size_t(index[size_t(y) * size_t(w) + size_t(x)])];
            for (const auto& [qx, qy] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}) {
                if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                if (const int32_t m = index[size_t(qy) * size_t(w) + size_t(qx)]; m >= 0) row.member[row.count++] = m;
                else if (const std::optional<float> v = seam()) row.fixed[row.count++] = *v;
            }
        }
    return rows;
}
