#pragma once

// Box sums read a row at a time, for planes too large to hold whole (a long mark's crop).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Imaging {

// The sums `boxSum` gives, bit for bit, at the positions `at` only (indices into the w x h
// plane; those past it answer 0), in the order of `at`. The plane is read a row at a time, each
// row once and in order, by row(y, values) filling w values; only 2 radius + 2 summed rows are
// held, so no w x h plane need exist.
std::vector<double> boxSumAt(int64_t w, int64_t h, int64_t radius, std::span<const size_t> at,
                             const std::function<void(int64_t, std::span<double>)>& row);
// The same for `planes` planes at once, one sweep down the rows for all of them: row(y, values)
// fills input row y of every plane (plane after plane, planes x w values); answers one list of
// sums a plane, each bit for bit that plane's `boxSumAt`.
std::vector<std::vector<double>> boxSumsAt(int64_t w, int64_t h, int64_t radius, int64_t planes,
                                           std::span<const size_t> at,
                                           const std::function<void(int64_t, std::span<double>)>& row);

// The rows of `boxSum` of `planes` w x h planes at once, bit for bit, one output row after the
// other: row(y, values) fills the w values of input row y of every plane (plane after plane,
// planes x w values) and is called for each row once and in order; `next` answers the sums of
// the next output row (planes x w values, plane after plane), valid until the next call. Holds
// 2 radius + 2 summed rows, never a whole plane.
// A caller that reads only columns lo <= x < hi of each output row gives them: the sums there are
// the same, bit for bit, and the others are left unmade (the row callback still fills whole rows).
// A large plane's rows are made faster side by side by `boxSumBands`.
class BoxSumRows {
public:
    using Row = std::function<void(int64_t, std::span<double>)>;
    BoxSumRows(int64_t w, int64_t h, int64_t radius, int64_t planes, Row row);
    BoxSumRows(int64_t w, int64_t h, int64_t radius, int64_t planes, Row row, int64_t lo, int64_t hi);
    std::span<const double> next();

private:
    const double* summed(int64_t y);
    double* slot(int64_t y) { return ring_.data() + (y % kept_) * planes_ * w_; }

    int64_t w_, h_, radius_, planes_, kept_, lo_, hi_;
    Row row_;
    std::vector<double> ring_, input_, acc_;
    int64_t made_ = 0;  // input rows 0..made_-1 have been summed along
    int64_t y_ = -1;    // the output row `next` answered last
};

// How `boxSumBands` cuts the work: output rows in chunks, a chunk's columns in strips; the
// costs decide, as `Dispatch::Cost` does, whether a chunk's rows and strips run side by side.
struct SumBands {
    int64_t chunkRows = 1;
    int64_t stripCols = INT64_MAX;
    double rowNanos = 0;   // reading and summing along one input cell
    double cellNanos = 0;  // the column pass and the caller's work on one output cell
    using Each = std::function<void(int64_t strip, int64_t y, int64_t x0, int64_t x1, const double* sums)>;
    using Done = std::function<void(int64_t y0, int64_t y1)>;
    // The output rows a strip of columns x0 .. x1 - 1 is read at: 0 .. until(x0, x1) - 1.
    using Until = std::function<int64_t(int64_t x0, int64_t x1)>;
};

// The sums `BoxSumRows` answers, bit for bit, for output rows 0 .. rows - 1 and columns
// lo .. hi - 1, made side by side for a plane one thread takes long over. Output rows go in
// chunks, and the columns in strips of `stripCols`: each strip runs its columns' sums down a
// chunk's rows in order, calling each(strip, y, x0, x1, sums) with output row y valid at
// columns x0 <= x < x1 (planes x w values, plane after plane, as `next` answers them), while
// the input rows the next chunk reads first are read and summed along two at a time (row(y,
// values) is called once for each row, on any thread, beside `each` calls of rows before
// y - radius only). done(y0, y1) follows each chunk of rows y0 .. y1 - 1 on the calling
// thread, before any strip of the chunk after it starts. Holds 2 chunkRows + 2 radius + 1
// summed rows, and up to 16 input rows while a chunk's are read. With `until`, a strip runs its
// columns down only as far as it is read: its sums there are the same, and `each` is not called
// for its rows below.
void boxSumBands(int64_t w, int64_t h, int64_t radius, int64_t planes, const BoxSumRows::Row& row, int64_t lo,
                 int64_t hi, int64_t rows, const SumBands& bands, const SumBands::Each& each,
                 const SumBands::Done& done, const SumBands::Until& until = {});

}  // namespace Imaging
