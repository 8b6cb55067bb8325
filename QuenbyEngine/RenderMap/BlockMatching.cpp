// Where each cell of a grid over the render really lies on the sensor: the render resampled
// through the current map, both pictures high-passed, and an exhaustive normalised
// cross-correlation search around the mapped cell centre.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace {

// The result of one grid cell. Each task writes only the cell of its own index, so these need no
// lock. The start value -2 lies below any correlation, which runs from -1 to 1.
struct Cell {
    float best = -2;
    float gap = 0;
    bool keep = false;
    RenderMap::Pair pt{};
    bool scored = false;
};

int64_t nearest(double v) { return int64_t(std::round(v)); }

}  // namespace

// `forward` takes render positions to sensor positions and decides where to search; `inverse` goes
// the other way and resamples the render onto the sensor's grid. Both pictures then share one
// grid, and the shift found for a patch is the remaining error of the map at that place.
RenderMap::Matches RenderMap::blockMatchMap(const Lum& render, const Lum& positive, const Mapping& forward,
                                            const Mapping& inverse, const MatchSettings& s,
                                            const std::function<bool()>& shouldContinue) {
    const int64_t k = s.k;
    if (k < 1 || render.w < 1 || render.h < 1 || s.cols < 1 || s.patch < 1 || s.search < 0) return {};
    const Lum R = render.reduced(k), P = positive.reduced(k);
    Lum W(std::vector<float>(size_t(P.w * P.h), 0.0f), P.w, P.h);
    std::vector<uint8_t> mask(size_t(P.w * P.h), 0);
    Dispatch::concurrentPerform(size_t(P.h), [&](size_t j) {
        for (int64_t i = 0; i < P.w; ++i) {
            // The centre of a reduced pixel in full-size coordinates: with k = 4, i = 10 stands
            // for 42.
            const auto [X, Y] = inverse({(double(i) + 0.5) * double(k), (double(j) + 0.5) * double(k)});
            const double rx = X / double(k), ry = Y / double(k);
            // Stays a pixel inside the render's border; a NaN from `inverse` fails these tests
            // too. Pixels left out keep the value 0 and a clear mask.
            if (rx >= 1 && rx < double(R.w - 1) && ry >= 1 && ry < double(R.h - 1)) {
                W.v[j * size_t(P.w) + size_t(i)] = R.sample(rx, ry);
                mask[j * size_t(P.w) + size_t(i)] = 1;
            }
        }
    });
    // Removing the blurred part leaves local detail, so slow brightness differences between the
    // two pictures weigh little in the match.
    const Lum Wh = W.highPassed(s.hp), Ph = P.highPassed(s.hp);

    const double renderW = double(render.w), renderH = double(render.h);
    // Rows follow the render's proportions to keep cells about square: 24 columns over 6000x4000
    // give 16 rows. A very wide render still gets three.
    int64_t rows = nearest(double(s.cols) * renderH / renderW);
    if (rows < 4) rows = 3;
    const int64_t cols = s.cols, half = s.patch / 2, patch = s.patch, search = s.search;
    std::vector<Cell> cells(size_t(rows * cols));
    std::mutex lock;
    bool cancelled = false;
    const float area = float(patch * patch);

    Dispatch::concurrentPerform(cells.size(), [&](size_t index) {
        const int64_t row = int64_t(index) / cols, col = int64_t(index) % cols;
        // The callback is asked once per row, at its first cell. Cells of other tasks carry on
        // after a refusal, but their results are discarded at the end.
        if (col == 0 && shouldContinue && !shouldContinue()) {
            std::lock_guard held(lock);
            cancelled = true;
            return;
        }
        // The grid covers the middle 90 % of the render. With 10 columns the first centre lies at
        // 0.095 of the width and the last at 0.905.
        const double u = renderW * ((double(col) + 0.5) * 0.9 / double(cols) + 0.05);
        const double v = renderH * ((double(row) + 0.5) * 0.9 / double(rows) + 0.05);
        const auto F = forward({u, v});
        // Far outside any picture counts as not finite (and keeps the rounding in range).
        if (!(std::fabs(F.first) < 1e15) || !(std::fabs(F.second) < 1e15)) return;
        const int64_t I = nearest(F.first / double(k)), J = nearest(F.second / double(k));
        // The patch must stay inside the plane at every search offset, because the loops below
        // read pixels without further checks.
        if (I - half - search < 0 || J - half - search < 0 || I + half + search >= P.w || J + half + search >= P.h)
            return;
        auto set = [&](int64_t x, int64_t y) { return mask[size_t(y * P.w + x)] != 0; };
        // The four corners stand for the whole patch: all must have received a render value.
        if (!set(I - half, J - half) || !set(I + half, J - half) || !set(I - half, J + half) ||
            !set(I + half, J + half))
            return;
        std::vector<float> T(size_t(patch * patch));
        float sum = 0;
        for (int64_t y = 0; y < patch; ++y)
            for (int64_t x = 0; x < patch; ++x) sum += T[size_t(y * patch + x)] = Wh.at(I - half + x, J - half + y);
        const float mean = sum / area;
        float tss = 0;
        // With the mean removed, T sums to zero, so `cross` below needs no correction for the mean
        // of the sensor patch. tss is the patch's energy, one half of the normalisation.
        for (float& t : T) t -= mean, tss += t * t;
        // A patch without detail matches everywhere equally well. The negated form drops NaN as
        // well.
        if (!(tss > 1e-6f)) return;
        const int64_t side = 2 * search + 1;
        std::vector<float> score(size_t(side * side), -2.0f);
        float best = -2;
        int64_t bx = 0, by = 0;
        for (int64_t dy = -search; dy <= search; ++dy)
            for (int64_t dx = -search; dx <= search; ++dx) {
                float ssum = 0, ssq = 0, cross = 0;
                for (int64_t y = 0; y < patch; ++y)
                    for (int64_t x = 0; x < patch; ++x) {
                        const float p = Ph.at(I - half + dx + x, J - half + dy + y);
                        ssum += p, ssq += p * p, cross += p * T[size_t(y * patch + x)];
                    }
                // The sum of squares about the mean, obtained from running sums in one pass. A
                // flat sensor patch scores -2 instead of dividing by almost nothing.
                const float ss = ssq - ssum * ssum / area;
                const float sc = ss > 1e-6f ? cross / std::sqrt(ss * tss) : -2.0f;
                score[size_t((dy + search) * side + dx + search)] = sc;
                // The strict comparison lets the first offset in scan order win a tie.
                if (sc > best) best = sc, bx = dx, by = dy;
            }
        // The best score outside a square of gapR around the peak. Neighbours of the peak score
        // high as well and would hide whether a second, separate place fits.
        float second = -2;
        for (int64_t dy = -search; dy <= search; ++dy)
            for (int64_t dx = -search; dx <= search; ++dx)
                if (std::abs(dx - bx) > s.gapR || std::abs(dy - by) > s.gapR)
                    second = std::max(second, score[size_t((dy + search) * side + dx + search)]);
        // The floor keeps the ratio positive for a positive best when the rival is zero or
        // negative: 0.8 against 0.4 gives 2, against -0.1 it gives 80.
        const float ratio = best / std::max(0.01f, second);
        Cell& c = cells[index];
        c.best = best;
        c.gap = ratio;
        // A peak on the rim of the search window is refused, since the true one may lie beyond it.
        c.keep = best >= s.minNCC && std::abs(bx) < search && std::abs(by) < search && ratio >= s.minRatio;
        // The shift is in reduced pixels, so bx = 3 at k = 4 moves the point by 12. It is added to
        // the unrounded F, as it measures the error of the map and not of the rounded centre.
        c.pt = {u, v, F.first + double(k * bx), F.second + double(k * by)};
        c.scored = true;
    });

    Matches out;
    out.cells = int64_t(cells.size());
    // A cancelled run reports the number of cells but no pairs.
    if (cancelled) return out;
    std::vector<float> bests, ratios;
    for (const Cell& c : cells) {
        if (c.scored) bests.push_back(c.best), ratios.push_back(c.gap);
        if (c.keep) out.pairs.push_back(c.pt), out.weights.push_back(double(c.best));
    }
    if (!bests.empty()) {
        // Both lists are sorted only for the log's percentiles, separately, so the figures need
        // not belong to the same cell. With n = 10 the median is element 5 and p90 element 9.
        std::sort(bests.begin(), bests.end());
        std::sort(ratios.begin(), ratios.end());
        const size_t n = bests.size();
        char line[256];
        std::snprintf(line, sizeof line,
                      "rendermap: blocks at 1/%d: %d of %d kept; best NCC median %.2f p90 %.2f; peak ratio median "
                      "%.2f p90 %.2f",
                      int(k), int(out.pairs.size()), int(out.cells), bests[n / 2], bests[(9 * n) / 10],
                      ratios[n / 2], ratios[(9 * n) / 10]);
        dlog(line);
    }
    return out;
}

RenderMap::Matches RenderMap::blockMatch(const Lum& render, const Lum& positive, const Affine& affine,
                                         const MatchSettings& settings, const std::function<bool()>& shouldContinue) {
    // The resampling needs the inverse, which divides by the determinant; a NaN determinant is
    // turned away too.
    if (!(std::fabs(affine.det()) > 1e-12)) return {};
    return blockMatchMap(
        render, positive, [&](Point p) { return affine.apply(p); }, [&](Point p) { return affine.inverse(p); },
        settings, shouldContinue);
}
