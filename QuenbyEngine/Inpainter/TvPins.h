#pragma once

// The pins of the total-variation flow over one mark's window: where the earlier fill's edges
// hold, and the values they hold to. Used by TotalVariation.cpp; not part of the `Inpainter`
// interface.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace TvSteps {

// The box means the pinning reads over an a x b window whose channel c at (x, y) is
// `read(x, y, c)`, taken at single pixels so that no window-sized plane is kept: N is the 3 x 3
// mean of each channel over the pixels inside the window, S the 3 x 3 mean of N's grey, and the
// edge weight ramps S's forward gradient from 6 to 20 levels.
template <typename Read>
class PinField {
public:
    PinField(const Read& read, int a, int b) : read_(read), a_(a), b_(b) {}

    void mean(int x, int y, double out[3]) const {
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int yy = std::max(0, y - 1); yy <= std::min(b_ - 1, y + 1); ++yy)
            for (int xx = std::max(0, x - 1); xx <= std::min(a_ - 1, x + 1); ++xx) {
                for (int c = 0; c < 3; ++c) sum[c] += read_(xx, yy, c);
                ++n;
            }
        for (int c = 0; c < 3; ++c) out[c] = sum[c] / n;
    }

    // One hole's edge weight, every mean taken afresh (some 27 of them).
    double edge(int x, int y) const {
        return edgeFrom(x, y, [&](int sx, int sy) { return smooth(sx, sy, [&](int gx, int gy) { return grey(gx, gy); }); });
    }

    // The edge weights of `cells` (window cells y * a + x, ascending) into `out`. Neighbouring
    // holes share nearly all their means, so over the rows of `cells` each N grey is kept once
    // first read, taken as `edge` takes it, and S summed from the kept ones: the same doubles.
    // A row keeps the runs of columns its near holes read: those of rows r - 2 .. r + 1, each
    // column x - 1 .. x + 2.
    void edges(std::span<const int32_t> cells, double* out) const {
        if (cells.empty()) return;
        struct Run {
            int from, to;      // columns, inclusive
            size_t at = 0;     // where the run's greys start in the memo
        };
        const int yFirst = cells.front() / a_, yLast = cells.back() / a_;
        // The hole runs of each row, in order.
        std::vector<Run> holeRuns;
        std::vector<size_t> holeRowStart(size_t(yLast - yFirst + 2), 0);
        for (size_t k = 0; k < cells.size(); ++k) {
            const int y = cells[k] / a_, x = cells[k] % a_;
            if (k > 0 && cells[k] == cells[k - 1] + 1 && cells[k - 1] / a_ == y) holeRuns.back().to = x;
            else holeRuns.push_back({x, x}), ++holeRowStart[size_t(y - yFirst) + 1];
        }
        for (size_t r = 1; r < holeRowStart.size(); ++r) holeRowStart[r] += holeRowStart[r - 1];
        const int r0 = std::max(0, yFirst - 1), r1 = std::min(b_ - 1, yLast + 2);
        std::vector<Run> runs;
        std::vector<size_t> rowStart(size_t(r1 - r0 + 2), 0);
        size_t kept = 0;
        for (int r = r0; r <= r1; ++r) {
            const size_t first = runs.size();
            for (int y = std::max(yFirst, r - 2); y <= std::min(yLast, r + 1); ++y)
                for (size_t j = holeRowStart[size_t(y - yFirst)]; j < holeRowStart[size_t(y - yFirst) + 1]; ++j)
                    runs.push_back({std::max(0, holeRuns[j].from - 1), std::min(a_ - 1, holeRuns[j].to + 2)});
            std::sort(runs.begin() + std::ptrdiff_t(first), runs.end(), [](const Run& u, const Run& v) { return u.from < v.from; });
            size_t merged = first;
            for (size_t j = first; j < runs.size(); ++j) {
                if (merged > first && runs[j].from <= runs[merged - 1].to + 1) runs[merged - 1].to = std::max(runs[merged - 1].to, runs[j].to);
                else runs[merged++] = runs[j];
            }
            runs.resize(merged);
            for (size_t j = first; j < merged; ++j) runs[j].at = kept, kept += size_t(runs[j].to - runs[j].from + 1);
            rowStart[size_t(r - r0) + 1] = runs.size();
        }
        // Not yet taken: NaN, which no mean of the window's values is.
        std::vector<double> memo(kept, std::numeric_limits<double>::quiet_NaN());
        auto keptGrey = [&](int x, int y) {
            size_t j = rowStart[size_t(y - r0)];
            while (runs[j].to < x) ++j;
            double& m = memo[runs[j].at + size_t(x - runs[j].from)];
            if (std::isnan(m)) m = grey(x, y);
            return m;
        };
        for (size_t k = 0; k < cells.size(); ++k)
            out[k] = edgeFrom(cells[k] % a_, cells[k] / a_, [&](int sx, int sy) { return smooth(sx, sy, keptGrey); });
    }

private:
    double grey(int x, int y) const {
        double m[3];
        mean(x, y, m);
        return (m[0] + m[1] + m[2]) / 3;
    }

    template <typename Grey>
    double smooth(int x, int y, const Grey& greyAt) const {
        double sum = 0;
        int n = 0;
        for (int yy = std::max(0, y - 1); yy <= std::min(b_ - 1, y + 1); ++yy)
            for (int xx = std::max(0, x - 1); xx <= std::min(a_ - 1, x + 1); ++xx) {
                sum += greyAt(xx, yy);
                ++n;
            }
        return sum / n;
    }

    template <typename Smooth>
    double edgeFrom(int x, int y, const Smooth& smoothAt) const {
        const double s = smoothAt(x, y);
        const double gx = x + 1 < a_ ? smoothAt(x + 1, y) - s : 0;
        const double gy = y + 1 < b_ ? smoothAt(x, y + 1) - s : 0;
        return std::min(std::max((std::sqrt(gx * gx + gy * gy) - 6) / 14, 0.0), 1.0);
    }

    const Read& read_;
    int a_, b_;
};

}  // namespace TvSteps
