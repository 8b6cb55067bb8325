#pragma once

// Small pieces the matching passes share: the offset write, grey, mark member lists, and the
// running of marks in waves of non-overlapping windows with their log lines kept in mark order.
// Not part of the `Inpainter` interface.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace MatchSupport {

using InpaintSupport::Window;

// One channel moved by d: the 8-bit value + d and the 16-bit value + 257 d, each rounded half
// away from zero and clamped. A shift that is not finite writes nothing.
inline void shiftChannel(std::span<uint8_t> into, std::span<uint16_t> out16, size_t sample, double d) {
    if (!std::isfinite(d)) return;
    into[sample] = uint8_t(std::clamp(std::round(double(into[sample]) + d), 0.0, 255.0));
    if (!out16.empty())
        out16[sample] = uint16_t(std::clamp(std::round(double(out16[sample]) + 257.0 * d), 0.0, 65535.0));
}

// R, G and B of one pixel moved by the same d.
inline void shift(std::span<uint8_t> into, std::span<uint16_t> out16, int64_t pixel, double d) {
    for (size_t c = 0; c < 3; ++c) shiftChannel(into, out16, size_t(pixel) * 4 + c, d);
}

// The plain mean (R + G + B) / 3.
inline double grey(std::span<const uint8_t> rgba, int64_t pixel) {
    const uint8_t* p = rgba.data() + 4 * pixel;
    return (double(p[0]) + double(p[1]) + double(p[2])) / 3.0;
}

// The pixels of each mark (componentOf >= 0), in hole-list order; one list per box.
inline std::vector<PixelList> members(const Inpainter::Holes& holes) {
    std::vector<PixelList> out(holes.boxes.size());
    const size_t n = std::min(holes.indices.size(), holes.componentOf.size());
    for (size_t k = 0; k < n; ++k) {
        const int32_t c = holes.componentOf[k];
        if (c >= 0 && size_t(c) < out.size()) out[size_t(c)].push_back(holes.indices[k]);
    }
    return out;
}

// The log lines of one job, written after its wave in job order.
class Notes {
public:
    void log(std::string line) { lines_.push_back({false, std::move(line)}); }
    void trace(std::string line) { lines_.push_back({true, std::move(line)}); }  // standard error, as is
    // Another's lines after these (a job's parts made side by side, kept in order).
    void take(Notes& other) {
        for (Line& line : other.lines_) lines_.push_back(std::move(line));
        other.lines_.clear();
    }
    void flush();

private:
    struct Line {
        bool toStderr;
        std::string text;
    };
    std::vector<Line> lines_;
};

// Runs body(job, notes) for jobs 0..windows.size()-1, each job reading and writing the picture
// only inside its window, so that the result is that of running them in order: each job starts as
// soon as every earlier job whose window overlaps its own is done (`InpaintSupport::afterEarlier`).
// A window over `bigWindow` pixels also waits for the earlier such windows it could not run beside
// within `bigBudget` pixels (taken in list order), to bound the memory in flight; one over the
// budget runs beside no other. Notes are flushed in job order at the end.
void afterOverlaps(std::span<const Window> windows, const std::function<void(size_t, Notes&)>& body,
                   int64_t bigWindow = 1 << 18, int64_t bigBudget = 1 << 22);

}  // namespace MatchSupport
