// Relaxation and flow steps over a gathered window, several steps per hand-off to the workers.

#include "QuenbyEngine/Inpainter/TvSteps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Platform/Dispatch/Dispatch.h"

namespace TvSteps {

namespace {

// A step's neighbours lie at most one row away, so a chunk of holes can take up to kBatch steps
// on its own, one hand-off for them all: it copies the entries within that many steps' reach of
// its holes, steps them there, the run one row narrower each step, and writes back its own.
// Every value a step computes reads only values the step before computed there in full (its own
// and its neighbours'), so each is the one the separate steps give. The halo, computed again by the chunks beside, is some
// 16 rows of the mark on each side: chunks of 4096 holes keep it to a tenth or so on a long hair.
constexpr size_t kChunk = 4096;

std::vector<ChunkReach> chunkReach(const std::vector<int32_t>& entry, const std::vector<std::array<int32_t, 6>>& flow,
                                   size_t entries) {
    const size_t H = entry.size(), chunks = (H + kChunk - 1) / kChunk;
    // A mark of one chunk always steps in place.
    if (chunks <= 1) return {};
    std::vector<int32_t> holeAt(entries, -1);
    for (size_t h = 0; h < H; ++h) holeAt[size_t(entry[h])] = int32_t(h);
    // The relaxation's neighbours are among the flow's.
    auto widen = [&](Reach& holes, Reach& span, size_t h) {
        for (int32_t q : flow[h]) {
            span = {std::min(span.from, size_t(q)), std::max(span.to, size_t(q) + 1)};
            if (const int32_t k = holeAt[size_t(q)]; k >= 0)
                holes = {std::min(holes.from, size_t(k)), std::max(holes.to, size_t(k) + 1)};
        }
    };
    std::vector<ChunkReach> reach(chunks);
    Dispatch::concurrentPerform(chunks, Dispatch::Cost::each(H, 40), [&](size_t c) {
        ChunkReach& r = reach[c];
        r.holes[0] = {c * kChunk, std::min(H, (c + 1) * kChunk)};
        // Each run grows from the last by the neighbours of the holes the last one added.
        Reach done{r.holes[0].from, r.holes[0].from};
        Reach span{size_t(entry[r.holes[0].from]), size_t(entry[r.holes[0].from]) + 1};
        for (size_t d = 0; d <= size_t(kBatch); ++d) {
            const Reach last = r.holes[d];
            Reach grown = last;
            for (size_t h = last.from; h < done.from; ++h) widen(grown, span, h);
            for (size_t h = std::max(done.to, last.from); h < last.to; ++h) widen(grown, span, h);
            done = last;
            r.entries[d] = span;
            if (d < size_t(kBatch)) r.holes[d + 1] = grown;
        }
    });
    return reach;
}

using Double2 = double __attribute__((vector_size(16)));

Double2 load2(const double* p) {
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store2(double* p, Double2 v) { std::memcpy(p, &v, sizeof v); }

// |v| and the larger of each lane, as std::fabs and std::max take them for the values a step
// sees (no NaN).
Double2 absolute(Double2 v) {
#ifdef __SSE2__
    return Double2(_mm_andnot_pd(_mm_set1_pd(-0.0), __m128d(v)));
#else
    return Double2{std::fabs(v[0]), std::fabs(v[1])};
#endif
}
Double2 greater(Double2 u, Double2 v) {
#ifdef __SSE2__
    return Double2(_mm_max_pd(__m128d(u), __m128d(v)));
#else
    return Double2{std::max(u[0], v[0]), std::max(u[1], v[1])};
#endif
}

double squareRoot(double v) { return std::sqrt(v); }
Double2 squareRoot(Double2 v) {
#ifdef __SSE2__
    return Double2(_mm_sqrt_pd(__m128d(v)));
#else
    return Double2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

}  // namespace

Field::Field(std::vector<int32_t> holes, int a, int b, const std::function<double(int32_t, int)>& value)
    : at_(std::move(holes)) {
    const size_t H = at_.size();
    // The cells read, in raster order: the holes shifted by each of the seven offsets are runs in
    // raster order each, so merging them (inside the window, once each) gives the entries, and a
    // cursor per offset finds each hole's neighbour among them as the holes go by.
    constexpr std::array<std::pair<int, int>, 7> kOffsets{
        {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, -1}}};
    auto shifted = [&](size_t h, size_t k) -> int64_t {
        const int x = at_[h] % a + kOffsets[k].first, y = at_[h] / a + kOffsets[k].second;
        return x >= 0 && y >= 0 && x < a && y < b ? int64_t(y) * a + x : -1;
    };
    std::vector<int32_t> cellOf;
    cellOf.reserve(2 * H);
    {
        std::array<size_t, 7> next{};
        std::array<int64_t, 7> head{};
        auto advance = [&](size_t k) {
            head[k] = INT64_MAX;
            while (next[k] < H)
                if (const int64_t c = shifted(next[k]++, k); c >= 0) {
                    head[k] = c;
                    break;
                }
        };
        for (size_t k = 0; k < 7; ++k) advance(k);
        for (;;) {
            const int64_t least = *std::min_element(head.begin(), head.end());
            if (least == INT64_MAX) break;
            cellOf.push_back(int32_t(least));
            for (size_t k = 0; k < 7; ++k)
                if (head[k] == least) advance(k);
        }
    }
    std::array<size_t, 7> cursor{};
    auto entryOf = [&](size_t h, size_t k) -> int32_t {
        const int64_t c = shifted(h, k);
        if (c < 0) return -1;
        while (cellOf[cursor[k]] < c) ++cursor[k];
        return int32_t(cursor[k]);
    };
    entry_.resize(H);
    // Every hole's flow neighbours decide the chunks' reach; only the edge holes keep theirs.
    std::vector<std::array<int32_t, 6>> flow(H);
    for (size_t h = 0; h < H; ++h) {
        int32_t e[7];
        for (size_t k = 0; k < 7; ++k) e[k] = entryOf(h, k);
        entry_[h] = e[0];
        flow[h] = {e[2], e[4], e[1], e[3], e[5], e[6]};
        for (int32_t& q : flow[h])
            if (q < 0) q = e[0];
        if (std::all_of(e + 1, e + 7, [](int32_t q) { return q >= 0; })) {
            // A hole inside is never in the first column: the one before it is in its row.
            if (!runs_.empty() && size_t(runs_.back().hole + runs_.back().count) == h && at_[h] == at_[h - 1] + 1)
                ++runs_.back().count;
            else
                runs_.push_back({int32_t(h), 1, e[0], e[3], e[4]});
        } else {
            const std::array<int32_t, 4> relax{e[1], e[2], e[3], e[4]};
            edgeHoles_.push_back(int32_t(h));
            relax_.push_back(relax);
            relaxCount_.push_back(double(std::count_if(relax.begin(), relax.end(), [](int32_t q) { return q >= 0; })));
            flow_.push_back(flow[h]);
        }
    }
    // A run's holes read the flux at their own cells, at the cell left of the run and at the
    // cells above it; the rows' pieces of those, merged.
    {
        std::vector<RowSpan> pieces;
        pieces.reserve(2 * runs_.size());
        for (const Run& r : runs_) {
            pieces.push_back({r.entry - 1, r.count + 1, r.down - 1});
            pieces.push_back({r.up, r.count, r.entry});
        }
        std::sort(pieces.begin(), pieces.end(), [](const RowSpan& u, const RowSpan& v) { return u.entry < v.entry; });
        for (const RowSpan& p : pieces) {
            if (!fluxSpans_.empty()) {
                RowSpan& last = fluxSpans_.back();
                const int32_t lastCell = cellOf[size_t(last.entry + last.count - 1)], cell = cellOf[size_t(p.entry)];
                if (cell / a == lastCell / a && cell <= lastCell + 1) {
                    last.count = std::max(last.count, p.entry + p.count - last.entry);
                    continue;
                }
            }
            fluxSpans_.push_back(p);
        }
    }
    reach_ = chunkReach(entry_, flow, cellOf.size());
    std::vector<std::array<int32_t, 6>>().swap(flow);
    values_.resize(3 * cellOf.size());
    for (size_t e = 0; e < cellOf.size(); ++e)
        for (int c = 0; c < 3; ++c) values_[3 * e + size_t(c)] = value(cellOf[e], c);
    next_ = values_;
}

template <typename Body>
void Field::forRuns(size_t from, size_t to, const Body& body) const {
    auto r = std::upper_bound(runs_.begin(), runs_.end(), from, [](size_t h, const Run& run) { return h < size_t(run.hole); });
    if (r != runs_.begin() && size_t(std::prev(r)->hole + std::prev(r)->count) > from) --r;
    for (; r != runs_.end() && size_t(r->hole) < to; ++r) {
        const size_t first = size_t(r->hole), last = first + size_t(r->count);
        body(*r, std::max(first, from) - first, std::min(last, to) - first);
    }
}

size_t Field::edgeFrom(size_t from) const {
    return size_t(std::lower_bound(edgeHoles_.begin(), edgeHoles_.end(), int32_t(from)) - edgeHoles_.begin());
}

// `step(src, dst, base, from, to, scratch)` steps holes from..to-1 into dst, src holding the
// entries they read from entry `base` on (dst and `scratchPerEntry` doubles per entry of scratch
// laid out alike), and answers the largest change it made.
template <typename Step>
Batch Field::steps(int64_t steps, double stop, double nanosPerHole, size_t scratchPerEntry, const Step& step) {
    const size_t H = holes(), chunks = reach_.size();
    // Steps the workers would not take one by one run here, over all the holes in place. The
    // marks run side by side, so a mark's steps spread only when they are worth it
    // (`nanosPerHole`, measured).
    if (chunks <= 1 || Dispatch::runsInline(Dispatch::Cost::each(H, nanosPerHole))) {
        std::vector<double> scratch(scratchPerEntry * (values_.size() / 3));
        for (int64_t s = 0; s < steps; ++s) {
            const double most = step(values_.data(), next_.data(), 0, 0, H, scratch.data());
            values_.swap(next_);
            if (most < stop) return {s + 1, true};
        }
        return {steps, false};
    }
    // Each chunk answers the largest change of each step (a maximum is the same in any order).
    std::vector<double> moved(chunks * size_t(steps), 0.0);
    auto run = [&](int64_t count) {
        Dispatch::concurrentPerform(chunks, [&](size_t c) {
            const ChunkReach& r = reach_[c];
            // Step s steps holes[count - 1 - s], reading entries[count - 1 - s].
            const Reach all = r.entries[size_t(count - 1)];
            std::vector<double> src(values_.begin() + std::ptrdiff_t(3 * all.from),
                                    values_.begin() + std::ptrdiff_t(3 * all.to));
            std::vector<double> dst = count > 1 ? src : std::vector<double>();
            std::vector<double> scratch(scratchPerEntry * (all.to - all.from));
            // The last step steps the chunk's own holes, straight into next_: no other chunk
            // writes them, and none reads next_.
            for (int64_t s = 0; s < count; ++s) {
                const Reach now = r.holes[size_t(count - 1 - s)];
                double* const into = s + 1 < count ? dst.data() : next_.data() + 3 * all.from;
                moved[c * size_t(steps) + size_t(s)] = step(src.data(), into, all.from, now.from, now.to, scratch.data());
                src.swap(dst);
            }
        });
    };
    run(steps);
    Batch batch{steps, false};
    for (int64_t s = 0; s < steps && !batch.ends; ++s) {
        double most = 0;
        for (size_t c = 0; c < chunks; ++c) most = std::max(most, moved[c * size_t(steps) + size_t(s)]);
        if (most < stop) batch = {s + 1, true};
    }
    // The chunks learn only afterwards where the loop ended: they take the call again from its
    // start, as far as that step.
    if (batch.kept < steps) run(batch.kept);
    values_.swap(next_);
    return batch;
}

// A hole with all four neighbours inside the window takes a quarter of their sum, which is the
// sum divided by 4 to the bit; one at the window's edge adds nothing for a neighbour outside.
// Inside, a run's holes take the sums of four runs of values: the same additions in the same
// order, channel by channel, two channels to an instruction.
Batch Field::relax(int64_t steps, double stop) {
    return this->steps(steps, stop, 20, 0, [&](const double* src, double* dst, size_t base, size_t from, size_t to, double*) {
        Double2 most2{0, 0};
        forRuns(from, to, [&](const Run& r, size_t i0, size_t i1) {
            const double* own = src + 3 * (size_t(r.entry) + i0 - base);
            const double* up = src + 3 * (size_t(r.up) + i0 - base);
            const double* down = src + 3 * (size_t(r.down) + i0 - base);
            double* out = dst + 3 * (size_t(r.entry) + i0 - base);
            const size_t n = 3 * (i1 - i0);
            size_t j = 0;
            for (; j + 2 <= n; j += 2) {
                const Double2 v =
                    ((((Double2{0, 0} + load2(own + j - 3)) + load2(own + j + 3)) + load2(up + j)) + load2(down + j)) * 0.25;
                most2 = greater(most2, absolute(v - load2(own + j)));
                store2(out + j, v);
            }
            if (j < n) {
                const double v = ((((0.0 + own[j - 3]) + own[j + 3]) + up[j]) + down[j]) * 0.25;
                most2[0] = std::max(most2[0], std::fabs(v - own[j]));
                out[j] = v;
            }
        });
        double most[3] = {most2[0], most2[1], 0};
        auto put = [&](size_t h, const double v[3]) {
            const size_t own = 3 * (size_t(entry_[h]) - base);
            for (int c = 0; c < 3; ++c) {
                most[c] = std::max(most[c], std::fabs(v[c] - src[own + size_t(c)]));
                dst[own + size_t(c)] = v[c];
            }
        };
        for (size_t k = edgeFrom(from); k < edgeHoles_.size() && size_t(edgeHoles_[k]) < to; ++k) {
            const size_t h = size_t(edgeHoles_[k]);
            double sum[3] = {0, 0, 0};
            for (int32_t q : relax_[k])
                if (q >= 0) {
                    const double* v = src + 3 * (size_t(q) - base);
                    sum[0] += v[0];
                    sum[1] += v[1];
                    sum[2] += v[2];
                } else {
                    sum[0] += 0.0;
                    sum[1] += 0.0;
                    sum[2] += 0.0;
                }
            const double n = relaxCount_[k];
            const double v[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
            put(h, v);
        }
        return std::max({most[0], most[1], most[2]});
    });
}

// Inside, a hole's flux terms are the fluxes at its own cell, the cell left of it and the one
// above: (B - L) / gL is the left cell's dx / gC, its gL the left cell's gC (the same two squares
// added the other way round, which is the same double), and so for the cell above. Each step
// takes the flux once per cell, over the flux spans, then the runs' holes from it: a third of
// the square roots and half the divisions, each the same double.
Batch Field::flow(int64_t steps, double stop, const std::vector<double>& pinTarget, const std::vector<double>& edge,
                  double eps2, bool pin, double lambda) {
    return this->steps(steps, stop, 90, 6, [&](const double* src, double* dst, size_t base, size_t from, size_t to,
                                              double* scratch) {
        // The flux spans between the first run's cells above and the last run's right neighbour
        // hold every flux the runs read; the others there read entries in reach too, values that
        // go unused.
        size_t lo = SIZE_MAX, hi = 0;
        forRuns(from, to, [&](const Run& r, size_t i0, size_t i1) {
            lo = std::min(lo, size_t(r.up) + i0);
            hi = std::max(hi, size_t(r.entry) + i1);
        });
        double* const px = scratch;
        double* const py = scratch + 3 * (hi > lo ? hi - base : 0);
        if (hi > lo) {
            auto span = std::upper_bound(fluxSpans_.begin(), fluxSpans_.end(), lo,
                                         [](size_t e, const RowSpan& f) { return e < size_t(f.entry); });
            if (span != fluxSpans_.begin() && size_t(std::prev(span)->entry + std::prev(span)->count) > lo) --span;
            for (; span != fluxSpans_.end() && size_t(span->entry) < hi; ++span) {
                const size_t e0 = std::max(lo, size_t(span->entry)), e1 = std::min(hi, size_t(span->entry + span->count));
                const size_t at = 3 * (e0 - base), n = 3 * (e1 - e0);
                const double* own = src + at;
                const double* down = src + 3 * (size_t(span->down) + e0 - size_t(span->entry) - base);
                auto flux = [&]<typename V>(V B, V R, V D, double* outX, double* outY) {
                    const V dx = R - B, dy = D - B;
                    const V gC = squareRoot(dx * dx + dy * dy + eps2);
                    const V fx = dx / gC, fy = dy / gC;
                    std::memcpy(outX, &fx, sizeof fx);
                    std::memcpy(outY, &fy, sizeof fy);
                };
                size_t j = 0;
                for (; j + 2 <= n; j += 2) flux(load2(own + j), load2(own + j + 3), load2(down + j), px + at + j, py + at + j);
                if (j < n) flux(own[j], own[j + 3], down[j], px + at + j, py + at + j);
            }
        }
        Double2 most2{0, 0};
        auto put = [&](Double2 B, Double2 X, Double2 XL, Double2 Y, Double2 YU, Double2 target, Double2 weight,
                       double* out) {
            Double2 v = B + 0.2 * (((X - XL) + Y) - YU);
            if (pin) v += weight * (target - B);
            most2 = greater(most2, absolute(v - B));
            store2(out, v);
        };
        forRuns(from, to, [&](const Run& r, size_t i0, size_t i1) {
            const size_t at = 3 * (size_t(r.entry) + i0 - base), up = 3 * (size_t(r.up) + i0 - base);
            const double* target = &pinTarget[3 * (size_t(r.hole) + i0)];
            const double* weight = &edge[size_t(r.hole) + i0];
            auto lane = [&](size_t j, Double2 w) {
                put(load2(src + at + j), load2(px + at + j), load2(px + at + j - 3), load2(py + at + j), load2(py + up + j),
                    load2(target + j), w, dst + at + j);
            };
            // Two holes are three pairs of lanes; the weight is lambda * edge of each lane's hole.
            size_t k = 0;
            for (; k + 2 <= i1 - i0; k += 2) {
                const double w0 = pin ? lambda * weight[k] : 0, w1 = pin ? lambda * weight[k + 1] : 0;
                lane(3 * k, Double2{w0, w0});
                lane(3 * k + 2, Double2{w0, w1});
                lane(3 * k + 4, Double2{w1, w1});
            }
            if (k < i1 - i0) {
                const double w = pin ? lambda * weight[k] : 0;
                lane(3 * k, Double2{w, w});
                const size_t j = 3 * k + 2;
                const double B = src[at + j];
                double v = B + 0.2 * (((px[at + j] - px[at + j - 3]) + py[at + j]) - py[up + j]);
                if (pin) v += w * (target[j] - B);
                most2[0] = std::max(most2[0], std::fabs(v - B));
                dst[at + j] = v;
            }
        });
        double most[3] = {most2[0], most2[1], 0};
        // At the window's edge: red and green go side by side, blue alone; each lane does the
        // scalar arithmetic.
        auto step = [&]<typename V>(V B, V R, V D, V L, V U, V DL, V UR, V target, double weight) {
            const V dx = R - B, dy = D - B;
            const V gC = squareRoot(dx * dx + dy * dy + eps2);
            const V gL = squareRoot((DL - L) * (DL - L) + (B - L) * (B - L) + eps2);
            const V gU = squareRoot((UR - U) * (UR - U) + (B - U) * (B - U) + eps2);
            V v = B + 0.2 * (dx / gC - (B - L) / gL + dy / gC - (B - U) / gU);
            if (pin) v += lambda * weight * (target - B);
            return v;
        };
        for (size_t e = edgeFrom(from); e < edgeHoles_.size() && size_t(edgeHoles_[e]) < to; ++e) {
            const size_t h = size_t(edgeHoles_[e]);
            const auto& nb = flow_[e];
            const size_t own = 3 * (size_t(entry_[h]) - base);
            const double* n[6];
            for (int k = 0; k < 6; ++k) n[k] = src + 3 * (size_t(nb[size_t(k)]) - base);
            const double* target = &pinTarget[3 * h];
            const double weight = pin ? edge[h] : 0;
            const Double2 rg = step(load2(src + own), load2(n[0]), load2(n[1]), load2(n[2]), load2(n[3]), load2(n[4]),
                                    load2(n[5]), load2(target), weight);
            const double blue =
                step(src[own + 2], n[0][2], n[1][2], n[2][2], n[3][2], n[4][2], n[5][2], target[2], weight);
            const double v[3] = {rg[0], rg[1], blue};
            for (int c = 0; c < 3; ++c) {
                most[c] = std::max(most[c], std::fabs(v[c] - src[own + size_t(c)]));
                dst[own + size_t(c)] = v[c];
            }
        }
        return std::max({most[0], most[1], most[2]});
    });
}

std::vector<double> Field::release() {
    std::vector<double>().swap(next_);
    std::vector<double> out(3 * holes());
    for (size_t h = 0; h < holes(); ++h) std::copy_n(value(h), 3, &out[3 * h]);
    std::vector<double>().swap(values_);
    return out;
}

}  // namespace TvSteps
