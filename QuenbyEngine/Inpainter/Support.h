#pragma once

// Small pieces the inpainter's sources share: pixel writes with the engine's rounding, sorted
// pixel sets, windows around a box, and log number formatting. Not part of the `Inpainter`
// interface.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace InpaintSupport {

using Inpainter::PixelSet;

// The engine's "rounded": half away from zero.
inline double roundHalfAway(double v) { return std::round(v); }

inline uint8_t toByte(double v) { return uint8_t(std::round(std::clamp(v, 0.0, 255.0))); }

// A computed channel value on the 0..255 scale, written to the 8-bit picture and, when present,
// to the 16-bit copy as value x 257.
inline void writeChannel(std::span<uint8_t> into, std::span<uint16_t> out16, size_t sample, double value) {
    const double v = std::clamp(value, 0.0, 255.0);
    into[sample] = uint8_t(std::round(v));
    if (!out16.empty()) out16[sample] = uint16_t(std::min(65535.0, std::round(v * 257.0)));
}

inline PixelSet makeSet(PixelList pixels) {
    std::sort(pixels.begin(), pixels.end());
    pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
    return pixels;
}

inline bool contains(const PixelSet& set, PixelIndex pixel) {
    return std::binary_search(set.begin(), set.end(), pixel);
}

inline PixelSet unite(const PixelSet& a, const PixelSet& b) {
    PixelSet out;
    out.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

inline PixelSet subtract(const PixelSet& a, const PixelSet& b) {
    PixelSet out;
    out.reserve(a.size());
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Keeps the entries of `list` (any order) that are not in `set`, in their order.
inline void removeAll(PixelList& list, const PixelSet& set) {
    if (set.empty()) return;
    list.erase(std::remove_if(list.begin(), list.end(), [&](PixelIndex p) { return contains(set, p); }), list.end());
}

// The box grown by `grow` on every side and clipped to the picture (inclusive bounds).
struct Window {
    int64_t x0, y0, x1, y1;
    int64_t width() const { return x1 - x0 + 1; }
    int64_t height() const { return y1 - y0 + 1; }
};
inline Window grown(const Inpainter::Box& box, int64_t grow, int width, int height) {
    return {std::max<int64_t>(0, box.x0 - grow), std::max<int64_t>(0, box.y0 - grow),
            std::min<int64_t>(width - 1, box.x1 + grow), std::min<int64_t>(height - 1, box.y1 + grow)};
}

// The inclusive bounds of a non-empty pixel list.
inline Window boundsOf(std::span<const PixelIndex> pixels, int width) {
    Window w{width, INT64_MAX, -1, -1};
    for (PixelIndex p : pixels) {
        w.x0 = std::min<int64_t>(w.x0, p % width);
        w.x1 = std::max<int64_t>(w.x1, p % width);
        w.y0 = std::min<int64_t>(w.y0, p / width);
        w.y1 = std::max<int64_t>(w.y1, p / width);
    }
    return w;
}

// Groups jobs into waves: a job whose window overlaps an earlier job's runs in a later wave than
// it, the others as early as they can; within a wave no two windows overlap. Windows are
// inclusive; an empty one overlaps nothing. (Defined in MatchWaves.cpp.)
std::vector<std::vector<size_t>> waves(std::span<const Window> windows);

// Runs body(j) for every job, at most `lanes` at once, each job as soon as every earlier job
// whose window overlaps its own is done: the order the waves keep, without a wave waiting for
// the slowest job of the one before. One lane runs the jobs in list order on the calling thread;
// more run them on the global queue while the calling thread waits. `proceed` is asked on the
// calling thread only (before each job with one lane, every 20 ms otherwise); once it answers
// false no job starts any more. An exception of a job stops the run and is rethrown once the
// running jobs are done. (Defined in MatchWaves.cpp.)
void afterOverlaps(std::span<const Window> windows, size_t lanes, const std::function<bool()>& proceed,
                   const std::function<void(size_t)>& body);

// Jobs that read from one window and write only within another, inside it: a job waits for an
// earlier job only where the earlier one's writes meet its reads or its writes meet the earlier
// one's reads, so any order they run in leaves what the list order leaves. `waves` as above with
// that conflict; `afterConflicts` as `afterOverlaps`. (Defined in MatchWaves.cpp.)
std::vector<std::vector<size_t>> waves(std::span<const Window> reads, std::span<const Window> writes);
void afterConflicts(std::span<const Window> reads, std::span<const Window> writes, size_t lanes,
                    const std::function<bool()>& proceed, const std::function<void(size_t)>& body);

// For every job, the earlier jobs it conflicts with (each once, ascending): i < j conflict when
// i's writes meet j's reads or j's writes meet i's, each write window inside its read window.
// (Defined in MatchWaves.cpp.)
std::vector<std::vector<size_t>> earlierConflicts(std::span<const Window> reads, std::span<const Window> writes);

// The runner under both: job j waits for the earlier jobs `before[j]` lists (each below j), for
// callers that find their conflicts by other means than windows. (Defined in MatchWaves.cpp.)
void afterEarlier(const std::vector<std::vector<size_t>>& before, size_t lanes, const std::function<bool()>& proceed,
                  const std::function<void(size_t)>& body);

// Runs body(j) for jobs 0..count-1 side by side: they start in list order, each as soon as its
// area (`area(j)`, in pixels) and those of the jobs in flight add up to at most `budget`; a job
// over it runs alone. For jobs that touch disjoint pixels, where the order does not matter: it
// bounds the planes in flight. A body's exception reaches the caller once the jobs in flight
// end; on one thread the jobs run in order on the calling thread. (Defined in MatchWaves.cpp.)
void withinBudget(size_t count, const std::function<int64_t(size_t)>& area, int64_t budget,
                  const std::function<void(size_t)>& body);

using Text::format;

// A number as the log prints a plain Double: the shortest form that reads back, with ".0" on
// whole numbers (4.0, 2.5, 0.1).
inline std::string plainDecimal(double v) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string out(buffer, error == std::errc() ? end : buffer);
    if (std::isfinite(v) && out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// The film's median background over a window (x0, y0, w x h of the picture): `values` holds one
// value per window pixel; masked pixels are set alternately (by the parity of x + y) to 0 and
// 255 before the median, so that they cancel out of it instead of pulling it towards the mark.
inline FloatPlane filmMedian(std::vector<float> values, std::span<const uint8_t> mask, int width, int64_t x0,
                             int64_t y0, int64_t w, int64_t h, int64_t radius) {
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            if (mask[size_t((y0 + y) * width + x0 + x)])
                values[size_t(y * w + x)] = ((x0 + x + y0 + y) & 1) ? 255.0f : 0.0f;
    return Imaging::medianBackground(values, w, h, radius);
}

}  // namespace InpaintSupport
