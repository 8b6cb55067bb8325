#pragma once

// The network fill's own pieces, shared by its sources and their tests: the window grid, the
// plan, the soft-ramp correction and the window worker. Not part of the `Inpainter` interface.
//
// The grid is lamaWindowSize x lamaWindowSize cells; cell k = row * kGrid + column. A window's
// content fills the grid's top-left corner (tw x th cells at scale 1, 2 tw x 2 th at scale 2);
// window cell (r, c) of a scale-1 window is picture pixel (oy + r, ox + c). `rgb` holds R, G, B
// per cell on 0..1, `winMask` one value per cell, 1 where the model fills. Cells outside the
// content stay 0.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace NetworkFill {

inline constexpr int kGrid = lamaWindowSize;
inline constexpr size_t kCells = size_t(kGrid) * size_t(kGrid);

using Rgb = std::array<float, 3>;

struct Window {
    int ox = 0;  // picture column of the left edge
    int oy = 0;  // picture row of the top edge
    int tw = 0;  // extent in picture pixels, at most kGrid / scale
    int th = 0;
    int scale = 1;       // 1, or 2: each picture pixel spans 2 x 2 cells
    PixelList covered;   // the hole pixels this window commits, ascending
    int contentWidth() const { return scale * tw; }
    int contentHeight() const { return scale * th; }
};

// The hole pixels not yet given to a window, walked in raster order. The pixels are sorted and
// each kept once; lookups are binary searches of the sorted list.
class OrderedPending {
public:
    explicit OrderedPending(std::span<const PixelIndex> pixels);
    // No effect unless `pixel` is pending.
    void remove(PixelIndex pixel);
    bool pending(PixelIndex pixel) const;
    bool empty() const { return remaining_ == 0; }
    size_t remaining() const { return remaining_; }
    size_t total() const { return order_.size(); }
    // The topmost, then leftmost pending pixel; only when not empty.
    PixelIndex anchor() const { return order_[cursor_]; }
    // The pending pixels inside the rectangle, ascending.
    PixelList pendingIn(int width, int x0, int y0, int w, int h) const;
    // The same, no longer pending.
    PixelList takeIn(int width, int x0, int y0, int w, int h);
    // The extent of the pending pixels whose column and row both lie within `reach` of the
    // anchor's (the anchor included): max - min of their columns and of their rows.
    std::pair<int, int> extentNearAnchor(int width, int reach) const;

private:
    template <typename Visit>
    void eachIn(int width, int x0, int y0, int w, int h, Visit visit) const;
    void advance();

    PixelList order_;
    std::vector<uint8_t> live_;
    size_t cursor_ = 0;  // no entry before it is live
    size_t remaining_ = 0;
};

// The retry's shift of every window centre: ((attempt 73) rem 257 - 128, (attempt 131) rem 257
// - 128), none for attempt 0.
struct Jitter {
    int64_t x = 0;
    int64_t y = 0;
};
Jitter jitterFor(int64_t attempt);
// The next window around the pending set's anchor (nothing covered yet). With `allow2x` a
// compact neighbourhood (extent at most 224 px within 128 px of the anchor) takes scale 2.
Window placeWindow(const OrderedPending& pending, Jitter jitter, bool allow2x, int width, int height);
// "lamawindow: attempt A jitter X,Y scale S -> origin OX,OY in WxH".
std::string windowLine(int64_t attempt, Jitter jitter, const Window& window, int width, int height);
// " flip h|v|hv|none".
std::string flipText(Inpainter::Flip flip);

// The window's tw x th hole flags, from a picture-size plane.
BoolMask windowHole(const Window& window, std::span<const uint8_t> hole, int width);
// Fills zeroed `rgb` (kCells x 3) and `winMask` (kCells) from the picture `source` and the
// window's hole flags `local` (tw x th); at scale 2 by bilinear enlargement, a cell masked when
// any pixel its sample draws on is a hole.
void buildWindow(const Window& window, std::span<const uint8_t> source, int width, std::span<const uint8_t> local,
                 std::span<float> rgb, std::span<float> winMask);
// Mirrors a plane of `channels` floats per cell inside the window's content; its own inverse.
void mirror(std::span<float> cells, int channels, const Window& window, Inpainter::Flip flip);

// A proposed value on 0..1: above 1 or not a number gives 1, below 0 gives 0.
inline float clampUnit(float v) { return (v > 1.0f || v != v) ? 1.0f : (v < 0.0f ? 0.0f : v); }
// Writes clamped R, G, B: 255 v into the picture, 65535 v into the 16-bit copy (when present),
// rounded half away from zero.
void writePx(std::span<uint8_t> into, std::span<uint16_t> out16, PixelIndex p, const Rgb& value);
// A grid of R, G, B on 0..1 as kCells x 4 bytes (alpha 255) for the dumps.
std::vector<uint8_t> toRGBA(std::span<const float> rgb);
// With a dump folder: "lama-<seq>-<ox>x<oy>" -ctx, -hole and -out dumps of one window (buffers
// unmirrored) and a "lamadump: " line; `writes` is the number of pixels the window writes.
void dumpWindow(std::span<const float> rgb, std::span<const float> winMask, std::span<const float> output,
                const Window& window, size_t writes, int64_t attempt);

// What the workers read: the picture as the batches started and the hole plane (the fill's own
// pixels and the context-only ones), both picture-size.
struct Film {
    std::span<const uint8_t> source;
    int width = 0;
    std::span<const uint8_t> hole;
};

// --- Soft-ramp correction ----------------------------------------------------------------

struct RampSwitches {
    int64_t patch = 0;  // QUENBY_LAMA_RAMPPATCH: patch radius; 0 or less, no patch
    bool tone = false;  // QUENBY_LAMA_RAMPTONE
    bool on() const { return patch > 0 || tone; }
};

struct RampStats {
    FloatPlane luma;     // (R + G + B) / 3 on the content, 0 elsewhere
    FloatPlane known;    // 1 on content pixels that are no hole
    BoolMask inHole;     // hole flags on the content
    BoolMask near;       // inHole grown by 24 px
    float range = 0;     // P90 - P10 of the ring's luma
    float grad90 = 0;    // P90 of the smoothed luma slope over the ring's interior
};

struct RampFix {
    BoolMask zone;       // interior content pixels where `surface` slopes by 1 level a pixel or more
    FloatPlane surface;  // the film's smooth luma, 0..255; 128 where no film is near
    std::vector<int32_t> extras;                   // patch cells, ascending
    std::vector<std::pair<int32_t, Rgb>> tone;     // cell -> offset on 0..1, ascending cells
    const Rgb* toneAt(int32_t cell) const;
};

// Nothing unless the window (scale 1) sits on a soft ramp: a ring of film within 24 px of the
// hole of at least 201 px, whose luma spans 40 levels or more (P10 to P90) with a P90 slope of
// at most 6 levels a pixel over at least 101 interior pixels.
std::optional<RampStats> rampStats(const Window& window, const Film& film);
// The soft-ramp plan of a window: nothing unless the switches are on and the window is a soft
// ramp; logs a "ramppatch: " line for every soft-ramp window.
std::optional<RampFix> rampPlan(const Window& window, const Film& film, RampSwitches switches);
// Fills `fix.tone` from the network's output `filled` (kCells x 3, window orientation): each
// hole or patch cell of the ramp zone takes the offset that brings the output's local mean to
// the film found along the ramp's contour through it. Logs a "ramptone: " line.
void rampToneFix(const Window& window, RampFix& fix, const Film& film, std::span<const float> filled);
// Grows a kGrid x kGrid plane by a square of `radius` (clipped to the grid).
BoolMask growSquare(const BoolMask& plane, int radius);

// --- The window worker -------------------------------------------------------------------

struct WindowResult {
    std::optional<std::vector<float>> output;   // kCells x 3, un-mirrored; none when the model failed
    std::optional<std::vector<float>> surface;  // the texture surface, when that path ran
    std::optional<RampFix> fix;
    std::string failure;  // why there is no output
};

struct WorkerContext {
    Film film;
    std::span<const Window> plan;
    bool surfaceOn = false;
    RampSwitches ramp;
    Inpainter::Flip flip;
    InpaintModel* model = nullptr;
    Dispatch::Semaphore* lanes = nullptr;
    const std::atomic<bool>* stop = nullptr;  // set: the model is not called any more
};

// Everything one window goes through between the plan and the commit: build, texture surface,
// soft-ramp plan, mirror, the model under the lane semaphore, mirror back, tone offsets. Never
// throws and never writes the picture.
WindowResult fillWindow(const WorkerContext& context, size_t index);
// The clamped colour window `result` proposes for picture pixel p (inside the window): at scale
// 2 the mean of its 2 x 2 cells; at scale 1 the cell plus the texture surface - 0.5 and the
// tone offset, when present.
Rgb sampleFill(const Window& window, const WindowResult& result, PixelIndex p, int width);
// Checks and takes the model's answer for a window.
std::optional<std::vector<float>> runModel(InpaintModel& model, std::span<const float> rgb,
                                           std::span<const float> winMask, std::string& failure);

// The one-lane path: one window at a time on the caller's thread, each window reading the
// picture as the windows before it left it. `pixels` are sorted, distinct and inside the
// picture. Pixels of a failed window stay masked for the windows after it.
Inpainter::LamaFill lamaFillSequential(std::span<uint8_t> into, std::span<uint16_t> out16, int width, int height,
                                       const PixelList& pixels, const Inpainter::NetworkRun& run,
                                       const Inpainter::NetworkParams& params);
// "lamafill: the model failed for F of N windows (...)", when any failed.
void logFailures(const Inpainter::LamaFill& fill);

}  // namespace NetworkFill
