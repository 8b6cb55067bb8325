// Relaxation and flow steps over a gathered window, several steps per hand-off to the workers.

#include "QuenbyEngine/Inpainter/TvSteps.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"

namespace TvSteps {

namespace {

// A step's neighbours lie at most one row away, so a chunk of holes can take up to kBatch steps
// on its own, one hand-off for them all: it copies the entries within that many steps' reach of
// its holes, steps them there, the run one row narrower each step, and writes back its own.
// Every value a step computes reads only values the step before computed for the same holes, so
// each is the one the separate steps give. The halo, computed again by the chunks beside, is some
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
    for (size_t c = 0; c < chunks; ++c) {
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
    }
    return reach;
}

}  // namespace

Field::Field(std::span<const uint8_t> hole, int a, int b, const std::function<double(int32_t, int)>& value) {
    const size_t cells = size_t(a) * size_t(b);
    for (size_t i = 0; i < cells; ++i)
        if (hole[i]) at_.push_back(int32_t(i));
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < a && y < b; };
    // The cells read: the holes and their neighbours, numbered in raster order.
    std::vector<int32_t> entry(cells, -1);
    for (int32_t i : at_) {
        const int x = i % a, y = i / a;
        for (const auto& [dx, dy] : {std::pair{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, -1}})
            if (inside(x + dx, y + dy)) entry[size_t(y + dy) * size_t(a) + size_t(x + dx)] = 0;
    }
    std::vector<int32_t> cellOf;
    for (size_t i = 0; i < cells; ++i)
        if (entry[i] == 0) {
            entry[i] = int32_t(cellOf.size());
            cellOf.push_back(int32_t(i));
        }
    auto index = [&](int x, int y) { return inside(x, y) ? entry[size_t(y) * size_t(a) + size_t(x)] : -1; };
    const size_t H = at_.size();
    entry_.resize(H);
    relax_.resize(H);
    relaxCount_.resize(H);
    flow_.resize(H);
    for (size_t h = 0; h < H; ++h) {
        const int x = at_[h] % a, y = at_[h] / a;
        const int32_t self = index(x, y);
        entry_[h] = self;
        relax_[h] = {index(x - 1, y), index(x + 1, y), index(x, y - 1), index(x, y + 1)};
        relaxCount_[h] = double(std::count_if(relax_[h].begin(), relax_[h].end(), [](int32_t q) { return q >= 0; }));
        flow_[h] = {index(x + 1, y), index(x, y + 1), index(x - 1, y), index(x, y - 1), index(x - 1, y + 1),
                    index(x + 1, y - 1)};
        for (int32_t& q : flow_[h])
            if (q < 0) q = self;
    }
    std::vector<int32_t>().swap(entry);
    values_.resize(3 * cellOf.size());
    for (size_t e = 0; e < cellOf.size(); ++e)
        for (int c = 0; c < 3; ++c) values_[3 * e + size_t(c)] = value(cellOf[e], c);
    next_ = values_;
    reach_ = chunkReach(entry_, flow_, cellOf.size());
}

// `step(src, dst, base, from, to)` steps holes from..to-1 into dst, src holding the entries they
// read from entry `base` on (dst laid out alike), and answers the largest change it made.
template <typename Step>
Batch Field::steps(int64_t steps, double stop, double nanosPerHole, const Step& step) {
    const size_t H = holes(), chunks = reach_.size();
    // Steps the workers would not take one by one run here, over all the holes in place. The
    // marks run side by side, so a mark's steps spread only when they are worth it
    // (`nanosPerHole`, measured).
    if (chunks <= 1 || Dispatch::runsInline(Dispatch::Cost::each(H, nanosPerHole))) {
        for (int64_t s = 0; s < steps; ++s) {
            const double most = step(values_.data(), next_.data(), 0, 0, H);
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
            std::vector<double> dst = src;
            for (int64_t s = 0; s < count; ++s) {
                const Reach now = r.holes[size_t(count - 1 - s)];
                moved[c * size_t(steps) + size_t(s)] = step(src.data(), dst.data(), all.from, now.from, now.to);
                src.swap(dst);
            }
            // The chunk's own holes with the fixed entries between them, which hold the same
            // values in both arrays; no other chunk's holes lie among them.
            const size_t first = size_t(entry_[r.holes[0].from]), last = size_t(entry_[r.holes[0].to - 1]) + 1;
            std::copy(src.begin() + std::ptrdiff_t(3 * (first - all.from)),
                      src.begin() + std::ptrdiff_t(3 * (last - all.from)), next_.begin() + std::ptrdiff_t(3 * first));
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
Batch Field::relax(int64_t steps, double stop) {
    return this->steps(steps, stop, 20, [&](const double* src, double* dst, size_t base, size_t from, size_t to) {
        double most[3] = {0, 0, 0};
        auto put = [&](size_t h, const double v[3]) {
            const size_t own = 3 * (size_t(entry_[h]) - base);
            for (int c = 0; c < 3; ++c) {
                most[c] = std::max(most[c], std::fabs(v[c] - src[own + size_t(c)]));
                dst[own + size_t(c)] = v[c];
            }
        };
        for (size_t h = from; h < to; ++h) {
            double sum[3] = {0, 0, 0};
            if (relaxCount_[h] == 4) {
                for (int32_t q : relax_[h]) {
                    const double* v = src + 3 * (size_t(q) - base);
                    sum[0] += v[0];
                    sum[1] += v[1];
                    sum[2] += v[2];
                }
                const double v[3] = {sum[0] * 0.25, sum[1] * 0.25, sum[2] * 0.25};
                put(h, v);
            } else {
                for (int32_t q : relax_[h])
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
                const double n = relaxCount_[h];
                const double v[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
                put(h, v);
            }
        }
        return std::max({most[0], most[1], most[2]});
    });
}

Batch Field::flow(int64_t steps, double stop, const std::vector<double>& pinTarget, const std::vector<double>& edge,
                  double eps2, bool pin, double lambda) {
    return this->steps(steps, stop, 90, [&](const double* src, double* dst, size_t base, size_t from, size_t to) {
        double most[3] = {0, 0, 0};
        for (size_t h = from; h < to; ++h) {
            const auto& nb = flow_[h];
            const size_t own = 3 * (size_t(entry_[h]) - base);
            for (int ch = 0; ch < 3; ++ch) {
                const size_t c = size_t(ch);
                auto at = [&](int k) { return src[3 * (size_t(nb[size_t(k)]) - base) + c]; };
                const double B = src[own + c];
                const double R = at(0), D = at(1), L = at(2), U = at(3), DL = at(4), UR = at(5);
                const double dx = R - B, dy = D - B;
                const double gC = std::sqrt(dx * dx + dy * dy + eps2);
                const double gL = std::sqrt((DL - L) * (DL - L) + (B - L) * (B - L) + eps2);
                const double gU = std::sqrt((UR - U) * (UR - U) + (B - U) * (B - U) + eps2);
                double v = B + 0.2 * (dx / gC - (B - L) / gL + dy / gC - (B - U) / gU);
                if (pin) v += lambda * edge[h] * (pinTarget[3 * h + c] - B);
                most[c] = std::max(most[c], std::fabs(v - B));
                dst[own + c] = v;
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
