// The grain distribution match: a fill may have the right level and still the wrong grain. Per
// tone band, the residuals (luma minus a smoothed copy) of the filled pixels are mapped onto the
// film's residuals of the same rank (histogram matching), and every filled pixel moves by the
// difference, blended between neighbouring bands near a band border.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <span>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

using InpaintSupport::format;

constexpr int kBins = 129, kOffset = 64;
constexpr double kEdges[5] = {0, 80, 140, 200, 256};
constexpr double kStructureTails = 3.0;  // film residuals spread past this many of grain's robust spread: structure
using Histogram = std::array<double, kBins>;

struct Settings {
    bool fine = false;
    enum class Mode { owntone, agree, field } mode = Mode::agree;
    bool edgeX = false;
    bool leave = false;
    double agree = 25;
    bool edgeBand = false;
    bool trace = false;
    int ring = 6;

    static Settings of(const GrainParams& p) {
        Settings s;
        s.fine = p.distFine;
        s.mode = p.distMode == "owntone" ? Mode::owntone : p.distMode == "agree" ? Mode::agree : Mode::field;
        s.edgeX = p.distEdgeX;
        s.leave = p.distLeave;
        s.agree = p.distAgree;
        s.edgeBand = p.distEdgeBand;
        s.ring = p.distRing;
        s.trace = p.trace;
        return s;
    }
};

struct Band {
    int band;
    double place;
};

Band bandOf(double x) {
    int k = 0;
    while (k < 3 && !(x < kEdges[k + 1])) ++k;
    return {k, (x - kEdges[k]) / std::max(kEdges[k + 1] - kEdges[k], 1.0)};
}

struct Stats {
    double n = 0, mean = 0, sd = 0, mad = 0;
};

Stats stats(const Histogram& h) {
    Stats s;
    for (double v : h) s.n += v;
    if (!(s.n > 0)) return {};
    double sum = 0;
    for (int k = 0; k < kBins; ++k) sum += double(k - kOffset) * h[size_t(k)];
    s.mean = sum / s.n;
    double sq = 0;
    for (int k = 0; k < kBins; ++k) sq += h[size_t(k)] * (double(k - kOffset) - s.mean) * (double(k - kOffset) - s.mean);
    s.sd = std::sqrt(sq / s.n);
    int median = 0;
    double run = 0;
    for (int k = 0; k < kBins; ++k) {
        run += h[size_t(k)];
        if (run >= s.n / 2) {
            median = k - kOffset;
            break;
        }
    }
    std::array<double, kBins> dev{};
    for (int k = 0; k < kBins; ++k) dev[size_t(std::min(std::abs(k - kOffset - median), kBins - 1))] += h[size_t(k)];
    run = 0;
    int mad = 0;
    for (int k = 0; k < kBins; ++k) {
        run += dev[size_t(k)];
        if (run >= s.n / 2) {
            mad = k;
            break;
        }
    }
    s.mad = std::max(mad, 1);
    return s;
}

// The mapping of fill residual bins onto film residuals of the same rank, continued with slope 1
// beyond the fill's occupied bins.
std::array<double, kBins> table(const Histogram& fill, const Histogram& film, double nFill, double nFilm) {
    std::array<double, kBins> F{}, entry{};
    double run = 0;
    for (int k = 0; k < kBins; ++k) {
        run += film[size_t(k)];
        F[size_t(k)] = run / nFilm;
    }
    int p = 0;
    double S = 0;
    for (int k = 0; k < kBins; ++k) {
        S += fill[size_t(k)];
        const double q = (S - fill[size_t(k)] / 2) / nFill;
        if (p <= 127) {
            while (p <= 127 && !(F[size_t(p)] >= q)) ++p;
            if (p > 127) p = 128;
        }
        entry[size_t(k)] = double(p - kOffset);
    }
    int lo = -1, hi = -1;
    for (int k = 0; k < kBins; ++k)
        if (fill[size_t(k)] > 0) {
            if (lo < 0) lo = k;
            hi = k;
        }
    if (lo >= 0) {
        for (int k = 0; k < lo; ++k) entry[size_t(k)] = entry[size_t(lo)] - double(lo - k);
        for (int k = hi + 1; k < kBins; ++k) entry[size_t(k)] = entry[size_t(hi)] + double(k - hi);
    }
    return entry;
}

// Calls body(j0, j1) over the values [j0, j1) of whole rows of a cw x rows plane of three
// channels, in bands side by side on a long mark's window: for loops whose every value is its own.
void inRows(int64_t rows, int64_t cw, const std::function<void(size_t, size_t)>& body) {
    const size_t row = size_t(3 * cw);
    Dispatch::forEachBand(int(rows), 1, Dispatch::Cost::each(size_t(rows) * row, 1.0),
                          [&](int y0, int y1) { body(size_t(y0) * row, size_t(y1) * row); });
}

// The planes `smoothed` works in beside its result, kept from one band of a window to the next
// (and through each band's counts): a long mark's window is smoothed in a dozen bands or more,
// and fresh planes for every band cost their page faults each time.
struct SmoothRoom {
    std::vector<double> scratch, weights, weightScratch;
};

// `passes` applications of the 7-tap blur to the R, G, B values of `plane`. With weights (one a
// pixel, 0 for samples that must not count), the weighted blur rescaled by the blur of a plane of
// ones over the blur of the weights: where every weight in reach is 1 this is the plain blur
// exactly. The passes go between `out` and one scratch plane (the weights' between theirs and one
// of their own), those besides `out` in `room`; every pass reads only rows the one before it made,
// so what a band before left there is never read. The loops over values run in bands of rows side by side
// on a long mark's window. Only rows [need0, need1) of `out` are made: a band's context rows are
// read only by the passes.
void smoothed(std::vector<double>& out, const std::vector<uint8_t>& plane, const std::vector<uint8_t>& weight,
              int64_t cw, int64_t ch, int passes, int64_t need0, int64_t need1, SmoothRoom& room) {
    out.resize(plane.size());
    room.scratch.resize(plane.size());
    const std::span<double> scratch(room.scratch);
    if (weight.empty()) {
        inRows(ch, cw, [&](size_t j0, size_t j1) {
            std::copy(plane.begin() + ptrdiff_t(j0), plane.begin() + ptrdiff_t(j1), out.begin() + ptrdiff_t(j0));
        });
        Imaging::blurSeparableRepeated(out, cw, ch, 3, passes, scratch, need0, need1);
        return;
    }
    std::vector<double>& w = room.weights;
    w.resize(weight.size());
    inRows(ch, cw, [&](size_t j0, size_t j1) {
        for (size_t q = j0 / 3; q < j1 / 3; ++q) {
            const double wt = weight[q];
            for (size_t c = 0; c < 3; ++c) out[3 * q + c] = double(plane[3 * q + c]) * wt;
            w[q] = wt;
        }
    });
    std::vector<double> ones(3, 1.0);
    // The weights' passes go beside the values', with a scratch plane of their own: each pass
    // waits for its slowest band of rows, and the two chains of passes fill each other's waits.
    room.weightScratch.resize(w.size());
    const std::span<double> weightScratch(room.weightScratch);
    Dispatch::concurrentPerform(2, Dispatch::Cost::each(w.size(), 10.0 * passes), [&](size_t which) {
        if (which == 0) Imaging::blurSeparableRepeated(out, cw, ch, 3, passes, scratch, need0, need1);
        else Imaging::blurSeparableRepeated(w, cw, ch, 1, passes, weightScratch, need0, need1);
    });
    for (int i = 0; i < passes; ++i) Imaging::blurSeparable(ones, 1, 1);
    // One quotient a pixel serves its three values.
    const size_t skip = size_t(cw * need0);
    inRows(need1 - need0, cw, [&](size_t j0, size_t j1) {
        for (size_t q = skip + j0 / 3; q < skip + j1 / 3; ++q) {
            if (!(w[q] > 0)) {
                out[3 * q] = out[3 * q + 1] = out[3 * q + 2] = 0.0;
                continue;
            }
            const double scale = ones[0] / w[q];
            for (size_t c = 0; c < 3; ++c) out[3 * q + c] *= scale;
        }
    });
}

struct Pass {
    std::span<uint8_t> into;
    std::span<uint16_t> out16;
    std::span<const uint8_t> rgba;
    int width;
    int height;
    std::span<const uint8_t> mask;
    std::span<const uint8_t> film;
    bool excludeEdges;
    Settings settings;
    int64_t bandPixels;
};

// A window's rows are smoothed a band at a time. Six passes of the 7-tap blur carry a clamped
// edge 18 rows in and the edge test reads one row beyond, so a band smoothed with that many rows
// of context either side holds the whole window's values bit for bit: a long mark's window needs
// a band's planes of doubles, not its own.
constexpr int64_t kCoarsePasses = 6, kContext = 3 * kCoarsePasses + 1, kLeastBandRows = 64;
// A window of this many cells has its film field made beside its smoothing.
constexpr size_t kFieldBesideCells = size_t(1) << 16;
// One of this many has it made ahead, on a lane of its own (`FieldsAhead`).
constexpr size_t kFieldAheadCells = size_t(1) << 20;

// The film field's mean is wanted exactly only at the filled cells (the agreement test) and at
// the mark's own (the blend between bands); elsewhere only its band. So the field keeps a byte a
// cell (its band + 1, 0 where unknown) and the means of those cells, in raster order.
struct ExactCells {
    std::vector<size_t> cells;    // ascending
    bool membersOffMask = false;  // some of the mark's pixels lie off the mask
};

ExactCells exactCellsOf(const Pass& k, const PixelList& px, const InpaintSupport::Window& w) {
    const int64_t cw = w.width(), ch = w.height();
    ExactCells out;
    // A small window's cells are found in one part on this thread, a large one's by rows side by side.
    const Dispatch::Cost cost = Dispatch::Cost::each(size_t(cw * ch), 0.5);
    const std::vector<std::pair<int, int>> parts =
        Dispatch::runsInline(cost) ? std::vector<std::pair<int, int>>{{0, int(ch)}} : Dispatch::bands(int(ch), 1);
    std::vector<std::vector<size_t>> partCells(parts.size());
    Dispatch::concurrentPerform(parts.size(), cost, [&](size_t part) {
        for (int64_t y = parts[part].first; y < parts[part].second; ++y)
            for (int64_t x = 0; x < cw; ++x)
                if (k.mask[size_t((w.y0 + y) * k.width + w.x0 + x)]) partCells[part].push_back(size_t(y * cw + x));
    });
    for (const std::vector<size_t>& cells : partCells) out.cells.insert(out.cells.end(), cells.begin(), cells.end());
    for (PixelIndex p : px) {
        const int64_t x = p % k.width - w.x0, y = p / k.width - w.y0;
        if (x < 0 || y < 0 || x >= cw || y >= ch || k.mask[size_t(p)]) continue;
        out.membersOffMask = true;
        out.cells.push_back(size_t(y * cw + x));
    }
    if (out.membersOffMask) {
        std::sort(out.cells.begin(), out.cells.end());
        out.cells.erase(std::unique(out.cells.begin(), out.cells.end()), out.cells.end());
    }
    return out;
}

std::optional<size_t> slotIn(const std::vector<size_t>& cells, size_t cell) {
    const auto it = std::lower_bound(cells.begin(), cells.end(), cell);
    if (it == cells.end() || *it != cell) return std::nullopt;
    return size_t(it - cells.begin());
}

struct Field {
    std::vector<uint8_t> code;      // a byte a window cell
    std::vector<double> exactMean;  // at the exact cells
};

// The field reads the source picture, the mask and the film map only: made at any time, it is
// the same.
Field fieldOf(const Pass& k, const Box& box, const InpaintSupport::Window& w, const ExactCells& exact) {
    const int64_t cw = w.width();
    Field f;
    f.code.assign(size_t(cw * w.height()), 0);
    f.exactMean.assign(exact.cells.size(), 0.0);
    localFilmMeans(k.rgba, k.width, k.height, k.film, box, 24, f.code, [&](size_t cell, double mean) {
        if (k.mask[size_t((w.y0 + int64_t(cell) / cw) * k.width + w.x0 + int64_t(cell) % cw)] || exact.membersOffMask)
            if (const std::optional<size_t> slot = slotIn(exact.cells, cell)) f.exactMean[*slot] = mean;
        return uint8_t(bandOf(mean).band + 1);
    });
    return f;
}

// The film fields of the largest windows, made one after the other on a lane of their own, each
// once the job of the one before it in the lane has started: so a long mark's field is mostly
// made before its job starts, and at most one field waits ahead of the jobs. A job that starts
// before the lane has begun its field makes the field itself, and the lane passes it by.
class FieldsAhead {
public:
    struct Job {
        size_t job;
        const Box* box;
        const PixelList* px;
        const InpaintSupport::Window* window;
    };

    FieldsAhead(const Pass& k, std::vector<Job> lane) : k_(k), lane_(std::move(lane)), slots_(lane_.size()) {
        for (size_t i = 0; i < lane_.size(); ++i) at_[lane_[i].job] = i;
        if (!lane_.empty()) run_.async(Dispatch::global(), [this] { runLane(); });
    }
    ~FieldsAhead() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        run_.wait();
    }

    // Called as job `job` starts: whether the lane has its field (made or being made), which
    // `take` then answers; otherwise the job makes its own.
    bool claim(size_t job) {
        const auto found = at_.find(job);
        if (found == at_.end()) return false;
        bool lane;
        {
            std::lock_guard guard(lock_);
            Slot& slot = slots_[found->second];
            slot.started = true;
            lane = slot.state != State::waiting;
            if (!lane) slot.state = State::jobOwn;
        }
        changed_.notify_all();
        return lane;
    }
    // The field `claim` said the lane has, once made.
    Field take(size_t job) {
        Slot& slot = slots_[at_.at(job)];
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return slot.state == State::made; });
        if (slot.failure) std::rethrow_exception(slot.failure);
        return std::move(slot.field);
    }

private:
    enum class State { waiting, making, made, jobOwn };
    struct Slot {
        State state = State::waiting;
        bool started = false;
        Field field;
        std::exception_ptr failure;
    };

    void runLane() {
        for (size_t i = 0; i < lane_.size(); ++i) {
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [&] { return stop_ || i == 0 || slots_[i - 1].started; });
                if (stop_) return;
                if (slots_[i].state == State::jobOwn) continue;
                slots_[i].state = State::making;
            }
            Field field;
            std::exception_ptr failure;
            try {
                const Job& j = lane_[i];
                field = fieldOf(k_, *j.box, *j.window, exactCellsOf(k_, *j.px, *j.window));
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard guard(lock_);
                slots_[i].field = std::move(field);
                slots_[i].failure = failure;
                slots_[i].state = State::made;
            }
            changed_.notify_all();
        }
    }

    const Pass& k_;
    std::vector<Job> lane_;
    std::map<size_t, size_t> at_;  // job -> its place in the lane
    std::vector<Slot> slots_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stop_ = false;
    Dispatch::Group run_;
};

// The window's cells within `reach` px (a square) of a masked pixel: the film a fill's own ring.
std::vector<uint8_t> ringOf(const Pass& k, const InpaintSupport::Window& w, int reach) {
    const int64_t cw = w.width(), ch = w.height();
    std::vector<uint8_t> across(size_t(cw * ch), 0), out(size_t(cw * ch), 0);
    // Each line's distance to its nearest set cell, forward then back: across rows, then down columns.
    auto spread = [&](auto set, auto mark, int64_t lines, int64_t length) {
        for (int64_t a = 0; a < lines; ++a) {
            int64_t last = -int64_t(reach) - 1;
            for (int64_t b = 0; b < length; ++b) {
                if (set(a, b)) last = b;
                if (b - last <= reach) mark(a, b);
            }
            last = length + reach;
            for (int64_t b = length - 1; b >= 0; --b) {
                if (set(a, b)) last = b;
                if (last - b <= reach) mark(a, b);
            }
        }
    };
    spread([&](int64_t y, int64_t x) { return k.mask[size_t((w.y0 + y) * k.width + w.x0 + x)] != 0; },
           [&](int64_t y, int64_t x) { across[size_t(y * cw + x)] = 1; }, ch, cw);
    spread([&](int64_t x, int64_t y) { return across[size_t(y * cw + x)] != 0; },
           [&](int64_t x, int64_t y) { out[size_t(y * cw + x)] = 1; }, cw, ch);
    return out;
}

void matchOne(const Pass& k, int32_t comp, const Box& box, const PixelList& px, const InpaintSupport::Window& w,
              size_t job, FieldsAhead& ahead, MatchSupport::Notes& notes) {
    const Settings& s = k.settings;
    const int64_t cw = w.width(), ch = w.height();
    auto pixelAt = [&](int64_t x, int64_t y) { return (w.y0 + y) * k.width + w.x0 + x; };
    // Pixels kept out of the film that are not being filled (earlier repairs, held-back lines, the
    // rest of a mark still unrepaired) are no film: they are left out of the smoothings too, so that
    // they do not drag the residuals of the film beside them.
    auto noFilm = [&](int64_t i) { return k.film[size_t(i)] && !k.mask[size_t(i)]; };
    bool weighted = false;
    for (int64_t y = 0; y < ch && !weighted; ++y)
        for (int64_t x = 0; x < cw && !weighted; ++x) weighted = noFilm(pixelAt(x, y));
    const bool edgeExclusion = k.excludeEdges || s.edgeX;
    auto mean3 = [](const std::vector<double>& v, size_t j) { return (v[j] + v[j + 1] + v[j + 2]) / 3.0; };
    auto grey3 = [](const std::vector<uint8_t>& v, size_t j) {
        return (double(v[j]) + double(v[j + 1]) + double(v[j + 2])) / 3.0;
    };

    // The mark's pixels inside the window in raster order, for their smoothed tone band by band.
    std::vector<size_t> order;
    order.reserve(px.size());
    for (size_t m = 0; m < px.size(); ++m) {
        const int64_t x = px[m] % k.width - w.x0, y = px[m] / k.width - w.y0;
        if (x >= 0 && y >= 0 && x < cw && y < ch) order.push_back(m);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return px[a] < px[b]; });
    std::vector<double> toneOf(px.size(), 0.0);
    size_t nextMember = 0;

    const bool useField = s.mode != Settings::Mode::owntone;
    const size_t n = size_t(cw * ch);
    const ExactCells exact = exactCellsOf(k, px, w);
    const std::vector<size_t>& exactCells = exact.cells;
    auto slotOf = [&](size_t cell) { return slotIn(exactCells, cell); };
    Field field;
    std::vector<double> exactTone(exactCells.size(), 0.0);
    // The field reads the source picture only, so a long mark's runs beside its smoothing (or was
    // made ahead); a small one's before it, on this thread.
    Dispatch::Group fieldRun;
    std::exception_ptr fieldFailure;
    struct Joined {
        Dispatch::Group& group;
        ~Joined() { group.wait(); }
    } joined{fieldRun};
    const bool madeAhead = useField && ahead.claim(job);
    if (useField && !madeAhead) {
        if (n >= kFieldBesideCells)
            fieldRun.async(Dispatch::global(), [&] {
                try {
                    field = fieldOf(k, box, w, exact);
                } catch (...) {
                    fieldFailure = std::current_exception();
                }
            });
        else field = fieldOf(k, box, w, exact);
    }

    // What the counts take of a window pixel, made band by band: its residual's bin and its
    // smoothed tone's band (kSkipped: not counted); a filled pixel's tone itself goes in
    // `exactTone`, for the agreement test once the field is there.
    constexpr uint16_t kSkipped = 0xFFFF, kRing = 0x400;
    std::vector<uint16_t> counted(n, kSkipped);
    const std::vector<uint8_t> near = s.ring > 0 ? ringOf(k, w, s.ring) : std::vector<uint8_t>{};
    const int64_t bandRows =
        cw * ch <= k.bandPixels ? ch : std::max(kLeastBandRows, k.bandPixels / std::max<int64_t>(cw, 1) - 2 * kContext);
    // The window's R, G, B (whole values) and film weights (one a pixel) in bytes.
    std::vector<uint8_t> plane, weight;
    std::vector<double> coarse, fineBase;
    SmoothRoom room;
    // Room for the largest band from the start: grown at the second band, a plane would hold the
    // first band's copy beside it while it moved.
    {
        const size_t most = size_t(cw * (bandRows == ch ? ch : std::min(ch, bandRows + 2 * kContext)));
        plane.reserve(3 * most);
        for (std::vector<double>* buffer : {&coarse, &room.scratch}) buffer->reserve(3 * most);
        if (s.fine) fineBase.reserve(3 * most);
        if (weighted) {
            weight.reserve(most);
            for (std::vector<double>* buffer : {&room.weights, &room.weightScratch}) buffer->reserve(most);
        }
    }
    for (int64_t s0 = 0; s0 < ch; s0 += bandRows) {
        const int64_t s1 = std::min(ch, s0 + bandRows);
        const int64_t a0 = bandRows == ch ? 0 : std::max<int64_t>(0, s0 - kContext);
        const int64_t a1 = bandRows == ch ? ch : std::min(ch, s1 + kContext);
        const int64_t rows = a1 - a0;
        const size_t bandCells = size_t(cw * rows);
        plane.resize(3 * bandCells);
        if (weighted) weight.resize(bandCells);
        // Whole rows at a time: a row's pixels follow one another in the picture.
        inRows(rows, cw, [&](size_t j0, size_t j1) {
            for (int64_t y = int64_t(j0) / (3 * cw); y < int64_t(j1) / (3 * cw); ++y) {
                const int64_t i0 = pixelAt(0, a0 + y);
                const uint8_t* p = k.into.data() + 4 * i0;
                uint8_t* to = plane.data() + 3 * cw * y;
                for (int64_t x = 0; x < cw; ++x)
                    for (int64_t c = 0; c < 3; ++c) to[3 * x + c] = p[4 * x + c];
                if (weighted)
                    for (int64_t x = 0; x < cw; ++x) weight[size_t(cw * y + x)] = noFilm(i0 + x) ? 0 : 1;
            }
        });
        // The counts read the band's rows and the edge test one row either side.
        const int64_t need0 = std::max<int64_t>(s0 - a0 - 1, 0), need1 = std::min(s1 - a0 + 1, rows);
        smoothed(coarse, plane, weight, cw, rows, int(kCoarsePasses), need0, need1, room);
        if (s.fine) smoothed(fineBase, plane, weight, cw, rows, 1, need0, need1, room);
        const std::vector<double>& base = s.fine ? fineBase : coarse;
        auto onEdge = [&](int64_t x, int64_t y, size_t j) {
            if (x == 0 || x == cw - 1 || y == 0 || y == ch - 1) return true;
            const size_t r = size_t(3 * cw);
            const double gx =
                (coarse[j + 3] + coarse[j + 4] + coarse[j + 5] - coarse[j - 3] - coarse[j - 2] - coarse[j - 1]) / 3;
            const double gy = (coarse[j + r] + coarse[j + r + 1] + coarse[j + r + 2] - coarse[j - r] -
                               coarse[j - r + 1] - coarse[j - r + 2]) / 3;
            return gx * gx + gy * gy > 9;
        };
        inRows(s1 - s0, cw, [&](size_t j0, size_t j1) {
            for (int64_t y = s0 + int64_t(j0) / (3 * cw); y < s0 + int64_t(j1) / (3 * cw); ++y)
                for (int64_t x = 0; x < cw; ++x) {
                    const size_t j = 3 * size_t((y - a0) * cw + x);
                    const int64_t i = pixelAt(x, y);
                    const double r = std::round(grey3(plane, j) - mean3(base, j));
                    if (!(std::fabs(r) <= 64)) continue;
                    const bool filled = k.mask[size_t(i)];
                    if (!filled && (k.film[size_t(i)] || (edgeExclusion && onEdge(x, y, j)))) continue;
                    const size_t cell = size_t(y * cw + x);
                    const double tone = mean3(coarse, j);
                    if (filled) exactTone[*slotOf(cell)] = tone;
                    counted[cell] = uint16_t(int(r) + kOffset) | uint16_t(bandOf(tone).band << 8) |
                                    (!filled && !near.empty() && near[cell] ? kRing : 0);
                }
        });
        for (; nextMember < order.size(); ++nextMember) {
            const size_t m = order[nextMember];
            const int64_t x = px[m] % k.width - w.x0, y = px[m] / k.width - w.y0;
            if (y >= s1) break;
            toneOf[m] = mean3(coarse, 3 * size_t((y - a0) * cw + x));
        }
    }
    for (std::vector<double>* buffer : {&room.scratch, &room.weights, &room.weightScratch}) Dispatch::release(*buffer);
    fieldRun.wait();
    if (fieldFailure) std::rethrow_exception(fieldFailure);
    if (madeAhead) field = ahead.take(job);
    const std::vector<uint8_t>& fieldCode = field.code;
    const std::vector<double>& exactMean = field.exactMean;

    // The band of the pixel's field mean, or of its own smoothed tone where the field has none
    // or (filled, in agree mode) disagrees with it. The counts are whole numbers, so bands of rows
    // counted side by side and then added give them exactly.
    std::array<Histogram, 4> fill{}, filmH{}, ringH{};
    {
        // Eight histograms of a kilobyte each a part: a small window counts in one part on this
        // thread, a large one in bands of rows side by side, not a part a row.
        const Dispatch::Cost cost = Dispatch::Cost::each(n, 3.0);
        const std::vector<std::pair<int, int>> parts =
            Dispatch::runsInline(cost) ? std::vector<std::pair<int, int>>{{0, int(ch)}} : Dispatch::bands(int(ch), 16);
        std::vector<std::array<Histogram, 4>> partFill(parts.size()), partFilm(parts.size()), partRing(parts.size());
        Dispatch::concurrentPerform(parts.size(), cost, [&](size_t part) {
            std::array<Histogram, 4>& fillHere = partFill[part];
            std::array<Histogram, 4>& filmHere = partFilm[part];
            std::array<Histogram, 4>& ringHere = partRing[part];
            for (int64_t y = parts[part].first; y < parts[part].second; ++y)
                for (int64_t x = 0; x < cw; ++x) {
                    const size_t cell = size_t(y * cw + x);
                    const uint16_t c = counted[cell];
                    if (c == kSkipped) continue;
                    const bool filled = k.mask[size_t(pixelAt(x, y))];
                    size_t band = (c >> 8) & 3;
                    if (useField && fieldCode[cell]) {
                        if (!filled) band = fieldCode[cell] - 1u;
                        else {
                            const size_t slot = *slotOf(cell);
                            const bool disagree = s.mode == Settings::Mode::agree &&
                                                  std::fabs(exactTone[slot] - exactMean[slot]) > s.agree;
                            if (!disagree) band = fieldCode[cell] - 1u;
                        }
                    }
                    (filled ? fillHere : filmHere)[band][c & 0xFF] += 1;
                    if (c & kRing) ringHere[band][c & 0xFF] += 1;
                }
        });
        for (size_t part = 0; part < parts.size(); ++part)
            for (size_t b = 0; b < 4; ++b)
                for (size_t bin = 0; bin < size_t(kBins); ++bin) {
                    fill[b][bin] += partFill[part][b][bin];
                    filmH[b][bin] += partFilm[part][b][bin];
                    ringH[b][bin] += partRing[part][b][bin];
                }
    }
    Dispatch::release(counted);
    for (std::vector<uint8_t>* buffer : {&plane, &weight}) Dispatch::release(*buffer);
    for (std::vector<double>* buffer : {&coarse, &fineBase}) Dispatch::release(*buffer);
    std::array<double, 4> edgeSpread{};
    if (s.edgeBand)
        for (size_t b = 0; b < 4; ++b) edgeSpread[b] = stats(filmH[b]).sd;
    std::array<std::array<double, kBins>, 4> lut{};
    std::array<bool, 4> matched{};
    for (int b = 0; b < 4; ++b) {
        if (s.edgeBand) {
            const double left = b > 0 ? edgeSpread[size_t(b - 1)] : 0, right = b < 3 ? edgeSpread[size_t(b + 1)] : 0;
            const double larger = std::max(left, right);
            if (larger > 0 && edgeSpread[size_t(b)] > 2 * larger) {
                notes.log(format("graindist: comp %d band %d film sd %.1f is an edge (neighbors %.1f/%.1f)\u2014skipped",
                                 int(comp), b, edgeSpread[size_t(b)], left, right));
                continue;
            }
        }
        Histogram& fh = fill[size_t(b)];
        Histogram& mh = filmH[size_t(b)];
        const Stats fillStats = stats(fh), before = stats(mh);
        const double nFill = fillStats.n;
        if (!(nFill >= 40 && before.n >= 200)) continue;
        if (edgeExclusion)
            for (int bin = 0; bin < kBins; ++bin)
                if (std::fabs(double(bin - kOffset) - before.mean) > before.mad * 5.9304) mh[size_t(bin)] = 0;
        const Stats after = stats(mh);
        if (!(after.n >= 200)) continue;
        const bool alike = after.sd > 0 && fillStats.sd / after.sd > 0.85 && fillStats.sd / after.sd < 1.18;
        // Grain spreads about as its median deviation says; residuals with far heavier tails are the
        // film's structure (a grille's bars, feathers' barbs), and mapping a fill onto them puts
        // black and white blotches into it.
        const bool structure = after.sd > kStructureTails * 1.4826 * std::max(before.mad, 1.0);
        notes.log(format("graindist: comp %d band %d fill sd %.2f (n %.0f) film sd %.2f -> %.2f after clip (n %.0f -> "
                         "%.0f, mad %.1f) %s",
                         int(comp), b, fillStats.sd, nFill, before.sd, after.sd, before.n, after.n, before.mad,
                         structure ? "left alone, structure" : alike ? "left alone" : "matched"));
        if (structure || (s.leave && alike)) continue;
        lut[size_t(b)] = table(fh, mh, nFill, after.n);
        matched[size_t(b)] = true;
        // The match also moves the band's mean onto the window's film's. Film further out is not
        // the fill's context (a thin fill across letters would pale by the residuals of the page
        // beside their strokes), so the shift goes only as far, in its own direction, as the film
        // just round the fill says the fill is off.
        if (s.ring > 0) {
            double shift = 0;
            for (int bin = 0; bin < kBins; ++bin) shift += fh[size_t(bin)] * (lut[size_t(b)][size_t(bin)] - double(bin - kOffset));
            shift /= nFill;
            const Stats ring = stats(ringH[size_t(b)]);
            double bounded = shift;
            if (ring.n >= 20) {
                const double wanted = ring.mean - fillStats.mean;
                bounded = shift > 0 ? std::clamp(shift, 0.0, std::max(0.0, wanted)) : std::clamp(shift, std::min(0.0, wanted), 0.0);
            }
            if (bounded != shift)
                notes.log(format("graindist: comp %d band %d mean shift %+.2f bounded to %+.2f by its ring (mean %+.2f, n %.0f)",
                                 int(comp), b, shift, bounded, ring.mean, ring.n));
            for (double& e : lut[size_t(b)]) e += bounded - shift;
        }
        if (s.trace) {
            std::string entries;
            for (int bin = 60; bin <= 68; ++bin)
                entries += (bin > 60 ? " " : "") + format("%+.0f", lut[size_t(b)][size_t(bin)]);
            notes.log(format("graindist-lut: comp %d band %d fill mean r %+.2f film mean r %+.2f | lut(-4..4): %s",
                             int(comp), b, fillStats.mean, after.mean, entries.c_str()));
        }
    }

    struct Applied {
        int64_t n = 0;
        double raw = 0, target = 0, shift = 0, tone = 0;
    };
    std::array<Applied, 4> applied{};
    int64_t disagreed = 0, outOfReach = 0;
    for (size_t m = 0; m < px.size(); ++m) {
        const PixelIndex i = px[m];
        const int64_t x = i % k.width - w.x0, y = i / k.width - w.y0;
        if (x < 0 || y < 0 || x >= cw || y >= ch) continue;
        // The pixel as the bands read it: only its own shift below moves it.
        const double lum = MatchSupport::grey(k.into, i), tone = toneOf[m];
        Band at = bandOf(tone);
        const size_t cell = size_t(y * cw + x);
        const std::optional<double> value =
            useField && fieldCode[cell] ? std::optional<double>(exactMean[*slotOf(cell)]) : std::nullopt;
        if (!value) ++outOfReach;
        else if (s.mode == Settings::Mode::agree && std::fabs(tone - *value) > s.agree) ++disagreed;
        else at = bandOf(*value);
        const double raw = lum - tone, r = std::round(raw);
        if (!(std::fabs(r) <= 64)) continue;
        const size_t bin = size_t(int(r) + kOffset);
        const int nb = at.place < 0.5 ? std::max(at.band - 1, 0) : std::min(at.band + 1, 3);
        const double wt = std::fabs(at.place - 0.5);
        double v;
        if (matched[size_t(at.band)] && matched[size_t(nb)])
            v = (1 - wt) * lut[size_t(at.band)][bin] + wt * lut[size_t(nb)][bin];
        else if (matched[size_t(at.band)]) v = lut[size_t(at.band)][bin];
        else if (matched[size_t(nb)]) v = lut[size_t(nb)][bin];
        else continue;
        const double d = v - raw;
        Applied& a = applied[size_t(at.band)];
        ++a.n;
        a.raw += raw;
        a.target += v;
        a.shift += d;
        a.tone += tone;
        if (std::fabs(d) >= 0.5) MatchSupport::shift(k.into, k.out16, i, d);
    }
    if (s.trace)
        for (int b = 0; b < 4; ++b) {
            const Applied& a = applied[size_t(b)];
            if (a.n == 0) continue;
            const double m = double(a.n);
            notes.log(format("graindist-apply: comp %d band %d n %d mean r %+.2f -> target %+.2f (d %+.2f) mean smooth "
                             "%.1f; banded by own tone: disagreed with the field %d, field out of reach %d",
                             int(comp), b, int(a.n), a.raw / m, a.target / m, a.shift / m, a.tone / m, int(disagreed),
                             int(outOfReach)));
        }
}

}  // namespace

void matchGrainDistribution(const StageImage& image, const Holes& holes,
                            const MarkSet& skip, std::optional<std::span<const uint8_t>> film, bool excludeEdges,
                            const GrainParams& params, int64_t bandPixels) {
    if (!params.distribution) return;
    const std::vector<PixelList> members = MatchSupport::members(holes);
    if (members.empty()) return;
    std::vector<int32_t> jobs;
    std::vector<InpaintSupport::Window> windows;
    for (size_t c = 0; c < members.size(); ++c) {
        if (members[c].size() < 40 || skip.count(int32_t(c))) continue;
        const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], 24, image.width, image.height);
        if (!(w.x1 > w.x0 && w.y1 > w.y0)) continue;
        jobs.push_back(int32_t(c));
        windows.push_back(w);
    }
    if (jobs.empty()) return;
    const Pass pass{image.into,
                    image.out16,
                    image.rgba,
                    image.width,
                    image.height,
                    image.mask,
                    film ? *film : image.mask,
                    excludeEdges,
                    Settings::of(params),
                    bandPixels};
    // The lane takes the largest windows in list order, the order the jobs start in as near as
    // their overlaps allow.
    std::vector<FieldsAhead::Job> lane;
    if (pass.settings.mode != Settings::Mode::owntone)
        for (size_t j = 0; j < windows.size(); ++j)
            if (size_t(windows[j].width() * windows[j].height()) >= kFieldAheadCells)
                lane.push_back({j, &holes.boxes[size_t(jobs[j])], &members[size_t(jobs[j])], &windows[j]});
    FieldsAhead ahead(pass, std::move(lane));
    MatchSupport::afterOverlaps(windows, [&](size_t j, MatchSupport::Notes& notes) {
        const int32_t c = jobs[j];
        matchOne(pass, c, holes.boxes[size_t(c)], members[size_t(c)], windows[j], j, ahead, notes);
    });
}

}  // namespace Inpainter
