// The local film field: the mean and spread of the film's luma at every pixel of a block around
// a mark, from the unmasked pixels with outliers trimmed, fine windows first and coarser ones
// where the fine ones see too little film.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

// A long mark's block (thousands of cells wide) has its sums made in chunks of 16 rows cut into
// strips of 64 columns, the next chunk's rows summed along while this one's strips run, at the
// cost of 2 x 16 rows more held; a small block's run on the calling thread.
constexpr Imaging::SumBands kBands{16, 64, 12, 12};

}  // namespace

std::optional<std::pair<double, double>> FilmField::at(int64_t pixel) const {
    if (width <= 0 || pixel < 0) return std::nullopt;
    const int64_t x = pixel % width - x0, y = pixel / width - y0;
    if (x < 0 || y < 0 || x >= bw || y >= bh) return std::nullopt;
    const size_t k = size_t(y * bw + x);
    if (k >= mu.size() || !known(k)) return std::nullopt;
    return std::make_pair(mu[k], sp.empty() ? std::nan("") : sp[k]);
}

namespace {

// The estimates of the local film field over block w, each cell's mean (and spread, with
// `spreads`) handed to keep(cell, mean, spread) once, by the finest window that sees enough film;
// known(cell) answers whether keep has had the cell.
template <typename Known, typename Keep>
void filmEstimates(std::span<const uint8_t> rgba, int width, std::span<const uint8_t> mask,
                   const InpaintSupport::Window& w, bool spreads, const Known& known, const Keep& keep) {
    const int bw = int(w.width()), bh = int(w.height());
    const size_t n = size_t(bw) * size_t(bh);
    // The film's luma, its square and its weight (1 on film, 0 on the mask and, after the first
    // estimate, on outliers) are made a row at a time as the box sums read them (rows side by
    // side): no planes of them are held, only one outlier flag a cell. An estimate that wants no
    // spread leaves the square out: each plane's sums are their own, whichever planes go beside.
    std::vector<uint8_t> dropped(n, 0);
    const auto filmRow = [&](auto withSquares) {
        constexpr bool squares = decltype(withSquares)::value;
        return [&](int64_t y, std::span<double> values) {
            double* L = values.data();
            double* L2 = L + bw;
            double* W = L + (squares ? 2 : 1) * bw;
            for (int x = 0; x < bw; ++x) {
                const int64_t p = (w.y0 + y) * width + w.x0 + x;
                L[x] = W[x] = 0.0;
                if constexpr (squares) L2[x] = 0.0;
                if (mask[size_t(p)] || dropped[size_t(y) * bw + x]) continue;
                const double v = luma(rgba, p);
                L[x] = v;
                if constexpr (squares) L2[x] = v * v;
                W[x] = 1;
            }
        };
    };
    // One estimate over (2 radius + 1)^2 windows where the field is still unknown (or everywhere),
    // each cell's (mean, spread) handed to put(cell, y, x, mean, spread) (the spread only with
    // `wantSpread`, else 0). The sums run down from the top row, so they stop soon after the last
    // row with a cell unknown, and are made only in the columns that have one.
    auto estimate = [&](int radius, double least, bool onlyMissing, bool wantSpread, const auto& put) {
        int rows = bh, lo = 0, hi = bw;
        if (onlyMissing) {
            const auto rowKnown = [&](int y) {
                for (int x = 0; x < bw; ++x)
                    if (!known(size_t(y) * bw + x)) return false;
                return true;
            };
            while (rows > 0 && rowKnown(rows - 1)) --rows;
            if (rows == 0) return;
            lo = bw, hi = 0;
            for (int y = 0; y < rows; ++y) {
                const size_t row = size_t(y) * bw;
                for (int x = 0; x < lo; ++x)
                    if (!known(row + x)) lo = x;
                for (int x = bw - 1; x >= hi; --x)
                    if (!known(row + x)) hi = x + 1;
            }
        }
        const int64_t planes = wantSpread ? 3 : 2;
        const Imaging::BoxSumRows::Row row = wantSpread ? Imaging::BoxSumRows::Row(filmRow(std::true_type()))
                                                        : Imaging::BoxSumRows::Row(filmRow(std::false_type()));
        // A strip of columns is read down to its last row with a cell unknown; its sums stop there.
        Imaging::SumBands::Until until;
        if (onlyMissing)
            until = [&](int64_t x0, int64_t x1) {
                for (int64_t y = rows; y > 0; --y) {
                    const size_t row = size_t(y - 1) * bw;
                    for (int64_t x = x0; x < x1; ++x)
                        if (!known(row + size_t(x))) return y;
                }
                return int64_t(0);
            };
        Imaging::boxSumBands(
            bw, bh, radius, planes, row, lo, hi, rows, kBands,
            [&](int64_t, int64_t y, int64_t x0, int64_t x1, const double* s1) {
                const double* s2 = s1 + bw;
                const double* count = s1 + (planes - 1) * bw;
                for (int64_t x = x0; x < x1; ++x) {
                    const size_t k = size_t(y) * bw + size_t(x);
                    if (onlyMissing && known(k)) continue;
                    if (!(count[x] >= least)) continue;
                    const double mean = s1[x] / count[x];
                    put(k, y, x, mean,
                        wantSpread ? std::max(2.0, std::sqrt(std::max(0.0, s2[x] / count[x] - mean * mean))) : 0.0);
                }
            },
            {}, until);
    };
    const auto kept = [&](size_t k, int64_t, int64_t, double mean, double spread) { keep(k, mean, spread); };
    // The first estimate only finds the outliers. A row's flags are set once its sums are out, and
    // the sums have read that row by then (they need it), each row once; the rows read beside the
    // flags being set lie more than a radius below them. So the estimate sees none of them.
    estimate(12, 24, false, true, [&](size_t k, int64_t y, int64_t x, double mean, double spread) {
        const int64_t p = (w.y0 + y) * width + w.x0 + x;
        if (!mask[size_t(p)] && std::fabs(luma(rgba, p) - mean) > spread) dropped[k] = 1;
    });
    estimate(5, 12, false, spreads, kept);
    estimate(12, 24, true, spreads, kept);
    estimate(32, 40, true, spreads, kept);
}

}  // namespace

FilmField localFilmField(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                         const Box& box, int64_t margin, bool spreads) {
    const InpaintSupport::Window w = InpaintSupport::grown(box, margin, width, height);
    FilmField field;
    field.x0 = w.x0;
    field.y0 = w.y0;
    field.width = width;
    constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    if (w.width() < 1 || w.height() < 1) {
        field.bw = field.bh = 1;
        field.mu.assign(1, kUnknown);
        if (spreads) field.sp.assign(1, kUnknown);
        return field;
    }
    field.bw = w.width();
    field.bh = w.height();
    const size_t n = size_t(field.bw) * size_t(field.bh);
    // A long mark's field is tens of megabytes: its pages are mapped in parallel.
    field.mu = Dispatch::freshVector(n, kUnknown);
    if (spreads) field.sp = Dispatch::freshVector(n, kUnknown);
    filmEstimates(
        rgba, width, mask, w, spreads, [&](size_t k) { return field.known(k); },
        [&](size_t k, double mean, double spread) {
            field.mu[k] = mean;
            if (spreads) field.sp[k] = spread;
        });
    return field;
}

void localFilmMeans(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    const Box& box, int64_t margin, std::span<uint8_t> code,
                    const std::function<uint8_t(size_t, double)>& keep) {
    const InpaintSupport::Window w = InpaintSupport::grown(box, margin, width, height);
    if (w.width() < 1 || w.height() < 1 || code.size() < size_t(w.width() * w.height())) return;
    filmEstimates(
        rgba, width, mask, w, false, [&](size_t k) { return code[k] != 0; },
        [&](size_t k, double mean, double) { code[k] = keep(k, mean); });
}

}  // namespace Inpainter
