#pragma once

// The relaxation and flow steps of the total-variation refinement over one mark's window. Used
// by TotalVariation.cpp; not part of the `Inpainter` interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace TvSteps {

// The most steps one call takes.
constexpr int64_t kBatch = 16;

// What a call did: the steps it kept, and whether the loop ends there, as after a step that moved
// no hole channel by `stop` or more (that step is kept).
struct Batch {
    int64_t kept = 0;
    bool ends = false;
};

struct Reach {
    size_t from = 0, to = 0;
};

// Per chunk of holes: `holes[d]`, the holes whose values d steps before a call's end decide the
// chunk's (every hole of holes[d] has its hole neighbours in holes[d + 1]), and `entries[d]`, the
// run of entries that holes[d] and their neighbours take.
struct ChunkReach {
    std::array<Reach, kBatch + 1> holes, entries;
};

// The hole pixels of one a x b window with the fixed pixels they read, gathered into one compact
// array in raster order: a step touches a few cache lines per hole however large and sparse the
// window is, and the holes a run of rows reads are a run of entries. Holes are numbered in raster
// order too. Both steps are Jacobi steps: a hole's new value reads only values from before the
// step, its own and its neighbours'.
class Field {
public:
    // `holes`: the window cells (y * a + x) of the holes, ascending; `value(cell, c)` is channel c
    // of a window cell.
    Field(std::vector<int32_t> holes, int a, int b, const std::function<double(int32_t, int)>& value);

    size_t holes() const { return at_.size(); }
    int32_t cell(size_t h) const { return at_[h]; }  // window index of hole h
    double* value(size_t h) { return &values_[3 * size_t(entry_[h])]; }
    const double* value(size_t h) const { return &values_[3 * size_t(entry_[h])]; }

    // Up to kBatch relaxation steps: every hole takes the mean of its window neighbours.
    Batch relax(int64_t steps, double stop);
    // Up to kBatch explicit steps of size 0.2 of the total-variation flow, plus with `pin` the
    // pull of weight lambda * edge[h] toward pinTarget (3 per hole). A neighbour outside the
    // window takes the hole's own value.
    Batch flow(int64_t steps, double stop, const std::vector<double>& pinTarget, const std::vector<double>& edge,
               double eps2, bool pin, double lambda);

    // The holes' values, 3 per hole in raster order; the field is empty after.
    std::vector<double> release();

private:
    template <typename Step>
    Batch steps(int64_t steps, double stop, double nanosPerHole, size_t scratchPerEntry, const Step& step);

    // A run of holes in one row with all eight neighbours inside the window: hole `hole + i` is
    // entry `entry + i`, its left and right neighbours the entries beside it, and the ones above
    // and below entries `up + i` and `down + i`, so a step over it reads and writes runs of
    // values, no index per hole.
    struct Run {
        int32_t hole, count, entry, up, down;
    };
    // `body(run, i0, i1)` for the holes run.hole + i0 .. run.hole + i1 - 1 among from..to-1.
    template <typename Body>
    void forRuns(size_t from, size_t to, const Body& body) const;
    // The first of edgeHoles_ at or after hole `from`.
    size_t edgeFrom(size_t from) const;
    // Entries `entry` .. `entry + count - 1` of one row, whose neighbours below are entries
    // `down` .. `down + count - 1`.
    struct RowSpan {
        int32_t entry, count, down;
    };

    std::vector<int32_t> at_;                    // window index of each hole
    std::vector<int32_t> entry_;                 // entry of each hole
    std::vector<Run> runs_;                      // the holes inside, by hole
    std::vector<RowSpan> fluxSpans_;             // the runs' cells and the cells left of and above them, by entry
    // The other holes, ascending, each with its neighbours' entries.
    std::vector<int32_t> edgeHoles_;
    std::vector<std::array<int32_t, 4>> relax_;  // left, right, up, down; -1 outside the window
    std::vector<double> relaxCount_;             // how many of the four lie inside the window
    std::vector<std::array<int32_t, 6>> flow_;   // right, down, left, up, down-left, up-right; outside: the hole
    std::vector<double> values_, next_;          // R, G, B per entry; a step writes next_, then they swap
    std::vector<ChunkReach> reach_;
};

}  // namespace TvSteps
