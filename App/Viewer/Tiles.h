#pragma once

// The canvas of the open scan as tiled pictures (`Tiles`), and the transform of the scan's
// colours to the monitor's profile (`DisplayColor`). Headless: the canvas view (App/Canvas)
// draws what lands here.
//
// Geometry: a tile's core is 1024 x 1024 pixels; its picture adds a 16-pixel margin on every
// side, cut at the picture's edges, and it shows its core plus 2 pixels each way (`clip`), so
// neighbours overlap by 4 shown pixels and no seam shows. A backdrop of at most 2048 pixels on
// its longer side, filled by point sampling the tiles, lies under them.
//
// Refreshing: `refresh` picks the tiles that meet a rectangle and composes each into a fresh
// picture on a worker (picture through the display transform, spot view, fog, marks, quiet
// marks, fence sitters), then posts the pictures back. Each tile carries a generation, bumped
// by every refresh that picks it: a worker skips a tile a newer refresh has claimed, and a
// picture lands only while its generation is still the tile's, so the shown tiles always end as
// the latest refresh made them and stale work costs no memory. A `reset` starts a new epoch and
// drops everything still on its way.
//
// Threads: `reset`, `refresh`, the sinks and `done` run on the window's thread; composition runs
// on the global queue at user-interactive priority, on shared read-only inputs.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

// A colour transform from a scan's profile to the monitor's, RGBA 8-bit in and out; freed with
// the last reference. One transform serves several threads at once (it keeps no cache).
class DisplayColor {
public:
    // None when no conversion is needed (the shim finds the two profiles alike) or none can be
    // made; then the picture is drawn as stored.
    static std::shared_ptr<const DisplayColor> make(const std::optional<std::vector<uint8_t>>& icc);
    ~DisplayColor();
    DisplayColor(const DisplayColor&) = delete;
    DisplayColor& operator=(const DisplayColor&) = delete;

    void apply(const uint8_t* in, uint8_t* out, int count) const;

private:
    explicit DisplayColor(void* ref) : ref_(ref) {}
    void* ref_;
};

// A composed picture: BGRA, alpha 255, row-major, w x h. `half` is the same picture reduced
// by 2 x 2 averaging as often as it stays at least 16 pixels wide and high (the view draws the
// level closest to the size on screen, so zooming out never resamples a full tile).
struct TilePicture {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> bgra;
    std::vector<TilePicture> half;  // [0] is half size, [1] quarter size, ...
};

class Tiles {
public:
    using RGB = std::array<uint8_t, 3>;

    struct Tile {
        int64_t x0 = 0, y0 = 0;  // top-left of the tile's picture, in picture pixels
        int64_t tw = 0, th = 0;  // the tile picture's size
        // The shown part, relative to (x0, y0): [cx, cx + cw) x [cy, cy + ch).
        int64_t cx = 0, cy = 0, cw = 0, ch = 0;
        uint64_t generation = 0;  // of the latest refresh that picked the tile
    };

    // Inclusive picture rectangle (x1, y1 the last column and row).
    struct Rect {
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    // Fixed-point overlay weights out of 256 from an opacity.
    struct Weights {
        int tint = 0, mark = 0, fence = 0;
        static Weights of(double opacity);
        bool operator==(const Weights&) const = default;
    };

    // What one refresh draws. Planes are w x h of the last reset; a shorter plane counts as
    // absent and a shorter picture is black past its end, so no buffer is ever read past.
    struct Request {
        std::shared_ptr<const std::vector<uint8_t>> rgba;   // RGBA 8-bit
        std::shared_ptr<const std::vector<uint8_t>> user;   // 0, 1 painted in, 2 erased by hand
        std::shared_ptr<const std::vector<float>> prob;     // may be null
        std::shared_ptr<const DisplayColor> display;        // may be null
        bool marks = true;
        float thr = 0.5f;
        RGB tint{190, 63, 0};
        double opacity = 1;
        std::optional<float> fence;
        RGB fenceTint{0, 200, 255};
        std::shared_ptr<const std::vector<uint8_t>> spots;  // grey levels shown instead; may be null
        std::shared_ptr<const std::vector<uint8_t>> fog;    // 0 unexamined; may be null
        std::shared_ptr<const std::vector<uint8_t>> quiet;  // 0, 1 inside, 2 edge; may be null
    };

    // The view's side: told of a new grid, and of each picture that lands.
    struct Sinks {
        std::function<void()> reset;
        std::function<void(size_t index, std::shared_ptr<const TilePicture> picture)> tile;
        std::function<void(std::shared_ptr<const TilePicture> backdrop)> backdrop;
    };

    Tiles();
    ~Tiles();
    Tiles(const Tiles&) = delete;
    Tiles& operator=(const Tiles&) = delete;

    // Rebuilds the grid for a w x h picture (0 x 0 empties it); tiles stay blank until refreshed.
    void reset(int64_t w, int64_t h);

    // Composes the tiles that meet `rect` (none: every tile). `post` carries the landing to the
    // window's thread; without one nothing lands and `done` is never called. `done` gets the
    // number of tiles picked and the seconds the work took.
    void refresh(const std::optional<Rect>& rect, Request request, std::function<void(Dispatch::Block)> post,
                 std::function<void(int64_t tiles, double seconds)> done = {});

    // The tiles, row by row from the top.
    const std::vector<Tile>& items() const { return items_; }
    int64_t w() const { return w_; }
    int64_t h() const { return h_; }
    int64_t underStep() const { return underStep_; }
    int64_t underW() const { return underW_; }
    int64_t underH() const { return underH_; }

    // The indices of the tiles whose picture meets `rect`, in `items` order.
    std::vector<size_t> chosen(const std::optional<Rect>& rect) const;

    Sinks sinks;

    // ---- the worker's parts, public for tests and benchmarks ----

    // Composes one tile of a w x h picture into `out` (tw x th x 4 BGRA bytes).
    static void compose(const Request& request, const Weights& weights, int64_t w, int64_t h, const Tile& tile,
                        uint8_t* out);
    // Composes pixels gathered from a w x h picture: output pixel (c, r) is picture pixel
    // (columns[c], rows[r]), its colour taken from `rgba` (columns x rows RGBA, already toned)
    // and its overlays from the request's planes. `out` holds columns x rows BGRA.
    static void composeSampled(const Request& request, const Weights& weights, int64_t w, int64_t h,
                               std::span<const int64_t> columns, std::span<const int64_t> rows,
                               std::span<const uint8_t> rgba, uint8_t* out);
    // The reduced levels of a composed picture.
    static void addHalves(TilePicture& picture);
    // Blends one channel value toward `t` at alpha `a` with weight `wt` (all out of 256).
    static uint8_t blend(int c, int t, int a, int wt) {
        const int v = (c * (256 - a) + t * wt + 128) >> 8;
        return uint8_t(v > 255 ? 255 : v);
    }

private:
    struct Epoch;
    std::vector<Tile> items_;
    int64_t w_ = 0, h_ = 0;
    int64_t underStep_ = 1, underW_ = 0, underH_ = 0;
    std::shared_ptr<Epoch> epoch_;
    std::shared_ptr<Tiles*> self_;  // landings hold it weakly: nothing lands once the tiles are gone
};
