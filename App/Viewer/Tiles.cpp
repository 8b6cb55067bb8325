// The tile grid, choosing the tiles of a refresh, and the refresh's run on the worker and its
// landing on the window's thread.

#include <algorithm>
#include <cmath>

#include "App/Viewer/Tiles.h"

namespace {

// The margin must be at least the shown overlap, or a tile would show pixels outside its own
// picture.
constexpr int64_t core = 1024, margin = 16, shown = 2, backdropSide = 2048;

}  // namespace

// What one reset's refreshes share: the generation each tile was last claimed with (read by the
// workers to skip stale tiles), and the backdrop with the generation each tile last laid in it.
struct Tiles::Epoch {
    // Laid generations start at 0 and a tile's first refresh raises its generation to 1, so the
    // first picture of a tile passes the check against what was laid before.
    explicit Epoch(size_t tiles) : latest(tiles), laid(tiles, 0) {}
    std::vector<std::atomic<uint64_t>> latest;
    std::mutex mutex;  // guards the three below
    std::shared_ptr<TilePicture> backdrop;
    std::vector<uint64_t> laid;
    uint64_t backdropVersion = 0;
    uint64_t shownBackdrop = 0;  // window's thread only
};

// The empty epoch lets a refresh before the first reset run with no tiles instead of meeting a
// null pointer.
Tiles::Tiles() : epoch_(std::make_shared<Epoch>(0)), self_(std::make_shared<Tiles*>(this)) {}

Tiles::~Tiles() = default;

// NaN is tested first because clamp would pass it on to the integer casts. Opacity 1 gives tint
// 256, mark 181 and fence 131. The tint weight is not reduced by the alpha, so the weights in a
// blend can sum above 256, which is why blend caps at 255.
Tiles::Weights Tiles::Weights::of(double opacity) {
    const double o = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    return {int(std::round(256.0 * o)), int(std::round(180.0 * o / 255.0 * 256.0)),
            int(std::round(130.0 * o / 255.0 * 256.0))};
}

void Tiles::reset(int64_t w, int64_t h) {
    w_ = std::max<int64_t>(0, w);
    h_ = std::max<int64_t>(0, h);
    items_.clear();
    // Rounding up keeps the longer side within the limit: 5000 pixels give step 3 and 1666
    // backdrop pixels, where step 2 would give 2500.
    underStep_ = std::max<int64_t>(1, (std::max(w_, h_) + backdropSide - 1) / backdropSide);
    underW_ = std::max<int64_t>(1, w_ / underStep_);
    underH_ = std::max<int64_t>(1, h_ / underStep_);
    for (int64_t y = 0; y < h_; y += core)
        for (int64_t x = 0; x < w_; x += core) {
            Tile t;
            // At width 3000 the tile with x = 1024 gets x0 = 1008 and tw = 1056; its shown part
            // runs from 1022 to 2050, so cx = 14 and cw = 1028.
            t.x0 = std::max<int64_t>(0, x - margin);
            t.tw = std::min(x + core + margin, w_) - t.x0;
            t.y0 = std::max<int64_t>(0, y - margin);
            t.th = std::min(y + core + margin, h_) - t.y0;
            const int64_t left = std::max(x, shown) - shown, right = std::min(x + core + shown, w_);
            const int64_t top = std::max(y, shown) - shown, bottom = std::min(y + core + shown, h_);
            t.cx = left - t.x0;
            t.cw = right - left;
            t.cy = top - t.y0;
            t.ch = bottom - top;
            items_.push_back(t);
        }
    // Refreshes still running hold the old epoch through their own reference, so they finish on
    // its arrays while the new grid starts from zero.
    epoch_ = std::make_shared<Epoch>(items_.size());
    auto backdrop = std::make_shared<TilePicture>();
    backdrop->w = underW_;
    backdrop->h = underH_;
    backdrop->bgra.assign(size_t(underW_ * underH_ * 4), 0);
    for (size_t i = 3; i < backdrop->bgra.size(); i += 4) backdrop->bgra[i] = 255;
    epoch_->backdrop = std::move(backdrop);
    // Called last, so the sink can already read the new grid and its sizes.
    if (sinks.reset) sinks.reset();
}

std::vector<size_t> Tiles::chosen(const std::optional<Rect>& rect) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < items_.size(); ++i) {
        const Tile& t = items_[i];
        // The test includes the margins: a change at column 1010 picks both the tile ending at
        // 1039 and the one starting at 1008, since both pictures hold that pixel.
        if (!rect || (t.x0 <= rect->x1 && t.x0 + t.tw - 1 >= rect->x0 && t.y0 <= rect->y1 && t.y0 + t.th - 1 >= rect->y0))
            out.push_back(i);
    }
    return out;
}

namespace {

// Each backdrop pixel takes the tile pixel nearest the centre of its s x s block.
void layInBackdrop(TilePicture& under, int64_t s, const Tiles::Tile& t, const TilePicture& tile) {
    // Rounding up skips a block that begins before this tile.
    for (int64_t uy = (t.y0 + s - 1) / s; uy < under.h && uy * s < t.y0 + t.th; ++uy) {
        // A block may start on the tile's last row with its centre beyond it; the clamp then takes
        // that last row.
        const int64_t sy = std::min(uy * s + s / 2 - t.y0, t.th - 1);
        for (int64_t ux = (t.x0 + s - 1) / s; ux < under.w && ux * s < t.x0 + t.tw; ++ux) {
            const int64_t sx = std::min(ux * s + s / 2 - t.x0, t.tw - 1);
            const uint8_t* from = tile.bgra.data() + (sy * t.tw + sx) * 4;
            uint8_t* to = under.bgra.data() + (uy * under.w + ux) * 4;
            to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 255;
        }
    }
}

}  // namespace

void Tiles::refresh(const std::optional<Rect>& rect, Request request, std::function<void(Dispatch::Block)> post,
                    std::function<void(int64_t, double)> done) {
    // The tile is copied because a reset may clear the grid while the worker runs. A null picture
    // marks a skipped job.
    struct Job {
        size_t index;
        Tile tile;
        uint64_t generation;
        std::shared_ptr<const TilePicture> picture;
    };
    std::vector<Job> jobs;
    for (size_t i : chosen(rect)) {
        Tile& t = items_[i];
        ++t.generation;
        // Relaxed order is enough, as this value only saves work; the landing compares generations
        // again.
        epoch_->latest[i].store(t.generation, std::memory_order_relaxed);
        jobs.push_back({i, t, t.generation, nullptr});
    }
    const Weights weights = Weights::of(request.opacity);
    const int64_t w = w_, h = h_, step = underStep_;
    auto epoch = epoch_;
    std::weak_ptr<Tiles*> weakSelf = self_;
    Dispatch::global(Dispatch::QoS::userInteractive).async([weakSelf, jobs = std::move(jobs), request = std::move(request),
                                                            weights, w, h, step, epoch = std::move(epoch),
                                                            post = std::move(post), done = std::move(done)]() mutable {
        const auto start = std::chrono::steady_clock::now();
        // Each iteration writes only its own job, so the pictures need no lock.
        Dispatch::concurrentPerform(jobs.size(), [&](size_t k) {
            Job& job = jobs[k];
            // A newer refresh picked this tile meanwhile: its result would never be shown.
            if (epoch->latest[job.index].load(std::memory_order_relaxed) != job.generation) return;
            auto picture = std::make_shared<TilePicture>();
            picture->w = job.tile.tw;
            picture->h = job.tile.th;
            picture->bgra.resize(size_t(job.tile.tw * job.tile.th * 4));
            compose(request, weights, w, h, job.tile, picture->bgra.data());
            addHalves(*picture);
            job.picture = std::move(picture);
        });
        std::shared_ptr<const TilePicture> backdrop;
        uint64_t backdropVersion = 0;
        {
            std::lock_guard lock(epoch->mutex);
            bool touched = false;
            for (const Job& job : jobs) {
                // Refreshes can finish out of order: once generation 4 is laid, a late generation
                // 3 must not cover it.
                if (!job.picture || job.generation <= epoch->laid[job.index]) continue;
                if (!touched && epoch->backdrop.use_count() > 1) {
                    // The view still shows the last one: lay into a copy.
                    auto copy = std::make_shared<TilePicture>();
                    copy->w = epoch->backdrop->w;
                    copy->h = epoch->backdrop->h;
                    copy->bgra = epoch->backdrop->bgra;
                    epoch->backdrop = std::move(copy);
                }
                touched = true;
                layInBackdrop(*epoch->backdrop, step, job.tile, *job.picture);
                epoch->laid[job.index] = job.generation;
            }
            if (touched) {
                epoch->backdrop->half.clear();
                addHalves(*epoch->backdrop);
                backdrop = epoch->backdrop;
                // Numbered under the lock, so a higher version holds everything laid before it and
                // the landing can drop a lower one that arrives late.
                backdropVersion = ++epoch->backdropVersion;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!post) return;
        post([weakSelf, jobs = std::move(jobs), epoch = std::move(epoch), backdrop = std::move(backdrop),
              backdropVersion, seconds, done = std::move(done)] {
            const auto self = weakSelf.lock();
            if (!self) return;
            Tiles& tiles = **self;
            // A reset since: the pictures belong to a grid that is gone.
            if (epoch != tiles.epoch_) return;
            // Checked per tile, so a partly overtaken refresh still lands its other tiles.
            for (const Job& job : jobs)
                if (job.picture && tiles.items_[job.index].generation == job.generation && tiles.sinks.tile)
                    tiles.sinks.tile(job.index, job.picture);
            if (backdrop && backdropVersion > epoch->shownBackdrop) {
                epoch->shownBackdrop = backdropVersion;
                if (tiles.sinks.backdrop) tiles.sinks.backdrop(backdrop);
            }
            // The count includes skipped tiles; after a reset this line is not reached.
            if (done) done(int64_t(jobs.size()), seconds);
        });
    });
}

void Tiles::addHalves(TilePicture& picture) {
    picture.half.clear();
    const TilePicture* from = &picture;
    std::vector<TilePicture> levels;
    // A width of 1056 gives 528, 264, 132, 66, 33 and 16 if the height allows; an odd last column
    // or row is left out of the next level.
    while (from->w / 2 >= 16 && from->h / 2 >= 16) {
        TilePicture next;
        next.w = from->w / 2;
        next.h = from->h / 2;
        next.bgra.resize(size_t(next.w * next.h * 4));
        const int64_t stride = from->w * 4;
        for (int64_t y = 0; y < next.h; ++y) {
            const uint8_t* a = from->bgra.data() + 2 * y * stride;
            const uint8_t* b = a + stride;
            uint8_t* o = next.bgra.data() + y * next.w * 4;
            for (int64_t x = 0; x < next.w; ++x, a += 8, b += 8, o += 4) {
                // Adding 2 rounds to nearest: 10, 10, 11, 11 sum to 42 and give 11, where plain
                // shifting would give 10.
                for (int c = 0; c < 3; ++c) o[c] = uint8_t((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
                o[3] = 255;
            }
        }
        levels.push_back(std::move(next));
        // Growing the vector can move earlier levels, so the pointer is taken anew after each
        // push.
        from = &levels.back();
    }
    picture.half = std::move(levels);
}
