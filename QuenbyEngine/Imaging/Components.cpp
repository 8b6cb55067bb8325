// Connected components of a mask, 4- and 8-connected, on the shared flood; a large mask's
// components in parallel, over runs of set pixels.

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Imaging/Components8.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/MaskRuns.h"

namespace Imaging {

namespace {

// From this many pixels on, `components` takes the banded labelling: below it the serial walk
// takes about a millisecond.
constexpr int64_t kBandedPixels = int64_t(1) << 20;
// The banded labelling keeps runs, ranks and rows in 32 bits.
bool bandable(int64_t pixels) { return pixels <= INT32_MAX; }
// Rows a band of the first pass holds at least.
constexpr int kBandRows = 16;

// Set pixels start ... start + length - 1, all in one row.
struct Run {
    PixelIndex start;
    int32_t length;
};

// The runs of set pixels of rows [y0, y1), joined into sets within those rows.
struct BandRuns {
    std::vector<Run> runs;
    std::vector<int32_t> parent;  // band-local run indices
    size_t firstRowEnd = 0;       // runs of the first row: [0, firstRowEnd)
    size_t lastRow = 0;           // runs of the last row: [lastRow, runs.size())
};

// Calls visit(start, length) for each run of set pixels of row y, left to right.
template <typename Visit>
void runsOfRow(const uint8_t* m, int64_t width, int64_t y, Visit&& visit) {
    forEachRun(m + y * width, width, [&](int64_t x, int64_t length) { visit(PixelIndex(y * width + x), int32_t(length)); });
}

// Union-find whose root is a set's smallest index, so that a parent never comes after its child
// and the root of a component is its first run in raster order.
int32_t rootOf(int32_t* parent, int32_t r) {
    while (parent[r] != r) {
        parent[r] = parent[parent[r]];
        r = parent[r];
    }
    return r;
}
void unite(int32_t* parent, int32_t a, int32_t b) {
    a = rootOf(parent, a);
    b = rootOf(parent, b);
    if (a < b) parent[b] = a;
    else if (b < a) parent[a] = b;
}

// Joins each run of one row, runs[row, rowEnd), with the runs of the row above,
// runs[above, aboveEnd), that share a column with it (`reach` 0) or touch it diagonally too
// (`reach` 1). Runs of a row lie a clear pixel apart, so the run that ends first touches no later
// run of the other row either way.
void joinRows(const Run* runs, int32_t* parent, int64_t width, size_t above, size_t aboveEnd, size_t row,
              size_t rowEnd, int reach) {
    while (above < aboveEnd && row < rowEnd) {
        const Run& a = runs[above];
        const Run& b = runs[row];
        const int64_t a0 = int64_t(a.start) + width, a1 = a0 + a.length;
        const int64_t b0 = b.start, b1 = b0 + b.length;
        if (a0 < b1 + reach && b0 < a1 + reach) unite(parent, int32_t(above), int32_t(row));
        if (a1 <= b1) ++above;
        else ++row;
    }
}

BandRuns bandRuns(const uint8_t* m, int64_t width, int y0, int y1, int reach) {
    BandRuns band;
    size_t above = 0;
    for (int64_t y = y0; y < y1; ++y) {
        const size_t row = band.runs.size();
        runsOfRow(m, width, y, [&](PixelIndex start, int32_t length) {
            band.parent.push_back(int32_t(band.runs.size()));
            band.runs.push_back({start, length});
        });
        if (y == y0) band.firstRowEnd = band.runs.size();
        else joinRows(band.runs.data(), band.parent.data(), width, above, row, row, band.runs.size(), reach);
        above = row;
    }
    band.lastRow = above;
    return band;
}

// One component's runs in the flood's terms: columns [x0, x1) of row y, whose pixels are
// numbered from `rank` on, in run order.
struct Span {
    int32_t x0, x1, y, rank;
};

// The flood of `components` (or with `Eight` of `components8`) over one component, from its runs
// in raster order, without a frame-sized plane: a neighbour to the left or right is in the same
// run or clear, one in the row above or below is in a run of the same component there, or clear.
// So each pixel is offered and pushed exactly as the frame walk offers and pushes it, and pops in
// the same order.
template <bool Eight>
class RunFlood {
public:
    // `component` comes reserved for the component's `size` pixels.
    void run(const Run* runs, const int32_t* order, size_t count, int64_t width, int64_t size,
             PixelList& component) {
        spans_.clear();
        rows_.clear();
        int32_t rank = 0;
        for (size_t i = 0; i < count; ++i) {
            const Run& r = runs[order[i]];
            const int32_t y = int32_t(int64_t(r.start) / width), x0 = int32_t(int64_t(r.start) - int64_t(y) * width);
            if (rows_.empty() || y != spans_.back().y) rows_.push_back(int32_t(i));
            spans_.push_back({x0, x0 + r.length, y, rank});
            rank += r.length;
        }
        rows_.push_back(int32_t(count));
        const int32_t top = spans_.front().y, bottom = spans_.back().y;
        visited_.assign(size_t(size), 0);

        stack_.clear();
        visited_[0] = 1;
        stack_.push_back({0, spans_[0].x0});
        const auto offer = [&](int32_t s, int32_t x) {
            uint8_t& seen = visited_[size_t(spans_[size_t(s)].rank + (x - spans_[size_t(s)].x0))];
            if (seen) return;
            seen = 1;
            stack_.push_back({s, x});
        };
        // The span of row y holding column x, or -1; a row of a mark holds one or two.
        const auto spanAt = [&](int32_t y, int32_t x) {
            const int32_t* row = rows_.data() + (y - top);
            int32_t s = row[0], end = row[1];
            if (end - s > 8) {
                const auto after = std::upper_bound(spans_.begin() + s, spans_.begin() + end, x,
                                                    [](int32_t column, const Span& span) { return column < span.x0; });
                s = std::max(s, int32_t(after - spans_.begin()) - 1);
            }
            for (; s < end; ++s) {
                if (x < spans_[size_t(s)].x0) return -1;
                if (x < spans_[size_t(s)].x1) return s;
            }
            return -1;
        };
        while (!stack_.empty()) {
            const Entry e = stack_.back();
            stack_.pop_back();
            const Span& span = spans_[size_t(e.span)];
            const int32_t x = e.x, y = span.y;
            component.push_back(PixelIndex(int64_t(y) * width + x));
            if constexpr (Eight) {
                // Another row's neighbours at columns x - 1 .. x + 1, left to right (a column
                // outside the frame lies in no span).
                const auto offerRow = [&](int32_t row) {
                    for (int32_t c = x - 1; c <= x + 1; ++c)
                        if (const int32_t s = spanAt(row, c); s >= 0) offer(s, c);
                };
                // Row by row from the upper left (kRowByRow8).
                if (y > top) offerRow(y - 1);
                if (x > span.x0) offer(e.span, x - 1);
                if (x + 1 < span.x1) offer(e.span, x + 1);
                if (y < bottom) offerRow(y + 1);
            } else {
                if (x > span.x0) offer(e.span, x - 1);
                if (x + 1 < span.x1) offer(e.span, x + 1);
                if (y > top)
                    if (const int32_t s = spanAt(y - 1, x); s >= 0) offer(s, x);
                if (y < bottom)
                    if (const int32_t s = spanAt(y + 1, x); s >= 0) offer(s, x);
            }
        }
    }

private:
    struct Entry {
        int32_t span, x;
    };
    std::vector<Span> spans_;
    std::vector<int32_t> rows_;  // spans of row top + i: [rows_[i], rows_[i + 1])
    std::vector<uint8_t> visited_;
    std::vector<Entry> stack_;
};

}  // namespace

namespace {

// A large mask's runs labelled in parallel: joined within bands of rows, then across the seams.
// Component k (numbered in raster order of its first pixel) holds `sizes[k]` pixels in the runs
// runs[order[runsOf[k]]] .. runs[order[runsOf[k + 1] - 1]], in raster order.
struct Labelling {
    std::vector<Run> runs;
    std::vector<int32_t> order;
    std::vector<size_t> runsOf;
    std::vector<int64_t> sizes;
};

Labelling labelRuns(std::span<const uint8_t> mask, int64_t width, int64_t height, int bandRows, int reach) {
    const int64_t n = width * height;
    const auto edges = Dispatch::bands(int(height), bandRows);
    std::vector<BandRuns> bands(edges.size());
    Dispatch::concurrentPerform(edges.size(), Dispatch::Cost::each(size_t(n), 0.2), [&](size_t b) {
        bands[b] = bandRuns(mask.data(), width, edges[b].first, edges[b].second, reach);
    });
    std::vector<size_t> first(bands.size() + 1, 0);
    for (size_t b = 0; b < bands.size(); ++b) first[b + 1] = first[b] + bands[b].runs.size();
    const size_t runCount = first.back();
    Labelling l;
    l.runs.resize(runCount);
    std::vector<int32_t> parent(runCount);
    Dispatch::concurrentPerform(bands.size(), Dispatch::Cost::each(runCount, 2), [&](size_t b) {
        BandRuns& band = bands[b];
        std::copy(band.runs.begin(), band.runs.end(), l.runs.begin() + ptrdiff_t(first[b]));
        for (size_t i = 0; i < band.parent.size(); ++i) parent[first[b] + i] = band.parent[i] + int32_t(first[b]);
        Dispatch::release(band.runs);
        Dispatch::release(band.parent);
    });
    for (size_t b = 1; b < bands.size(); ++b)
        joinRows(l.runs.data(), parent.data(), width, first[b - 1] + bands[b - 1].lastRow, first[b], first[b],
                 first[b] + bands[b].firstRowEnd, reach);

    // Components numbered in the order of their roots, which is the order of their first pixels;
    // `parent` becomes each run's component.
    for (size_t r = 0; r < runCount; ++r) {
        if (parent[r] == int32_t(r)) {
            parent[r] = int32_t(l.sizes.size());
            l.sizes.push_back(0);
            l.runsOf.push_back(0);
        } else {
            parent[r] = parent[size_t(parent[r])];
        }
        l.sizes[size_t(parent[r])] += l.runs[r].length;
        ++l.runsOf[size_t(parent[r])];
    }
    l.runsOf.push_back(0);
    for (size_t k = 0, begin = 0; k < l.runsOf.size(); ++k) begin += std::exchange(l.runsOf[k], begin);
    l.order.resize(runCount);
    {
        std::vector<size_t> next(l.runsOf.begin(), l.runsOf.end() - 1);
        for (size_t r = 0; r < runCount; ++r) l.order[next[size_t(parent[r])]++] = int32_t(r);
    }
    return l;
}

// The lists of the components `picked` (ascending), flooded side by side in consecutive groups of
// some 16,384 pixels. The lists are made here, each of its exact size, on the calling thread's
// heap as the serial walk makes them: made by the workers, they would pin pages of every worker
// heap for as long as the caller keeps them.
template <bool Eight>
std::vector<PixelList> floodPicked(const Labelling& l, std::span<const size_t> picked, int64_t width) {
    std::vector<size_t> groups{0};
    int64_t pixels = 0, total = 0;
    for (size_t i = 0; i < picked.size(); ++i) {
        pixels += l.sizes[picked[i]];
        total += l.sizes[picked[i]];
        if (pixels >= 16384 || i + 1 == picked.size()) {
            groups.push_back(i + 1);
            pixels = 0;
        }
    }
    std::vector<PixelList> result(picked.size());
    for (size_t i = 0; i < picked.size(); ++i) result[i].reserve(size_t(l.sizes[picked[i]]));
    Dispatch::concurrentPerform(groups.size() - 1, Dispatch::Cost::each(size_t(total), 8), [&](size_t g) {
        RunFlood<Eight> flood;
        for (size_t i = groups[g]; i < groups[g + 1]; ++i) {
            const size_t k = picked[i];
            flood.run(l.runs.data(), l.order.data() + l.runsOf[k], l.runsOf[k + 1] - l.runsOf[k], width, l.sizes[k],
                      result[i]);
        }
    });
    return result;
}

}  // namespace

std::vector<PixelList> bandedComponents(std::span<const uint8_t> mask, int64_t width, int64_t height, int bandRows,
                                        const ShouldContinue& shouldContinue) {
    const int64_t n = PixelCount::checked("components", width, height);
    if (n == 0) return {};
    PixelCount::require("components", "mask", mask.size(), n);
    if (!bandable(n)) return components(mask, width, height, shouldContinue);
    const Labelling l = labelRuns(mask, width, height, bandRows, 0);

    // The polls the serial walk would ask, in its order, before each component it starts.
    size_t count = l.sizes.size();
    if (shouldContinue)
        for (size_t k = 0; k < count; ++k)
            if ((l.runs[size_t(l.order[l.runsOf[k]])].start & 0xFFFF) == 0 && !shouldContinue()) count = k;
    std::vector<size_t> picked(count);
    for (size_t k = 0; k < count; ++k) picked[k] = k;
    return floodPicked<false>(l, picked, width);
}

std::vector<PixelList> bandedComponents8(std::span<const uint8_t> mask, int64_t width, int64_t height,
                                         int64_t minSize, int64_t maxSize, int bandRows) {
    if (width < 1 || height < 1 || width > INT32_MAX / height) return {};
    if (mask.size() != size_t(width) * size_t(height)) return {};
    const Labelling l = labelRuns(mask, width, height, bandRows, 1);
    std::vector<size_t> picked;
    for (size_t k = 0; k < l.sizes.size(); ++k)
        if (l.sizes[k] >= minSize && l.sizes[k] <= maxSize) picked.push_back(k);
    return floodPicked<true>(l, picked, width);
}

std::vector<PixelList> components(std::span<const uint8_t> mask, int64_t width, int64_t height,
                                  const ShouldContinue& shouldContinue) {
    const int64_t n = PixelCount::checked("components", width, height);
    std::vector<PixelList> result;
    if (n == 0) return result;
    PixelCount::require("components", "mask", mask.size(), n);
    if (n >= kBandedPixels && bandable(n)) return bandedComponents(mask, width, height, kBandRows, shouldContinue);

    const uint8_t* m = mask.data();
    std::vector<uint8_t> visited(size_t(n), 0);
    // Explicit stack: a component of millions of pixels needs no deep call stack.
    PixelList stack;
    stack.reserve(1024);
    const auto enter = [&](PixelIndex q) {
        if (m[q] == 0 || visited[size_t(q)]) return false;
        visited[size_t(q)] = 1;
        return true;
    };

    int64_t i = 0;
    while (i < n) {
        // Marks are sparse on a scan: step over clear words eight pixels at a time.
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, m + i, sizeof word);
            if (word == 0) {
                i += 8;
                continue;
            }
        }
        if (m[i] == 0 || visited[size_t(i)]) {
            ++i;
            continue;
        }
        if ((i & 0xFFFF) == 0 && shouldContinue && !shouldContinue()) return result;

        PixelList component;
        visited[size_t(i)] = 1;
        stack.push_back(PixelIndex(i));
        flood(stack, width, height, kLeftRightUpDown, enter, [&](PixelIndex p) { component.push_back(p); });
        result.push_back(std::move(component));
        ++i;
    }
    return result;
}

std::vector<PixelList> components8(std::span<const uint8_t> mask, int64_t width, int64_t height) {
    std::vector<PixelList> result;
    if (width < 1 || height < 1 || width > INT32_MAX / height) return result;  // pixel indices are 32-bit
    if (mask.size() != size_t(width) * size_t(height)) return result;
    std::vector<uint8_t> visited(mask.size(), 0);
    PixelList stack;
    const auto enter = [&](PixelIndex q) {
        if (!mask[size_t(q)] || visited[size_t(q)]) return false;
        visited[size_t(q)] = 1;
        return true;
    };
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i] || visited[i]) continue;
        visited[i] = 1;
        stack.push_back(PixelIndex(i));
        PixelList component;
        flood(stack, width, height, kRowByRow8, enter, [&](PixelIndex p) { component.push_back(p); });
        result.push_back(std::move(component));
    }
    return result;
}

}  // namespace Imaging
