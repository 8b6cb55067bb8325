// Diagnostics of the repair core for developers: the TRACE line, the level lines of marks whose
// fill still stands out, and the picture of which fill wrote each pixel. None changes a repair.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/Inpainter/CoreStages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

// Turns the optional probe pixel into text for the TRACE line. With no probe set the result is "-"
// and the lists are never scanned. Otherwise each list is searched linearly: a probe of 512 found
// in `indices` and `large` gives "idx512 inIndices=true small=false large=true".
std::string probeDescription(std::span<const PixelIndex> indices, std::span<const PixelIndex> small,
                             std::span<const PixelIndex> large) {
    const std::optional<int64_t> probe = Tuning::debugSwitches().probeIndex;
    if (!probe) return "-";
    auto in = [&](std::span<const PixelIndex> list) {
        return std::find(list.begin(), list.end(), *probe) != list.end() ? "true" : "false";
    };
    return "idx" + std::to_string(*probe) + " inIndices=" + in(indices) + " small=" + in(small) +
           " large=" + in(large);
}

}  // namespace Inpainter

namespace CoreStages {

using namespace Inpainter;

void traceLine(std::span<const PixelIndex> indices, std::span<const PixelIndex> small,
               std::span<const PixelIndex> large, size_t stripeCount, bool haveModel) {
    const Tuning::DebugSwitches debug = Tuning::debugSwitches();
    // Either switch is enough. Leaving here also spares the three list searches of
    // probeDescription.
    if (!debug.trace && !debug.inpaintTrace) return;
    appendRepairLog(InpaintSupport::format("TRACE indices=%zu small=%zu large=%zu stripe=%zu lama=%s probe=%s\n",
                                           indices.size(), small.size(), large.size(), stripeCount,
                                           haveModel ? "ok" : "nil",
                                           probeDescription(indices, small, large).c_str()));
}

// Compares, mark by mark, the mean brightness of the fill in `st.out` with that of the unmasked
// surroundings in `st.rgba`, and logs the marks where the two differ by 3 or more levels.
void levelLines(const char* when, const TraceState& st) {
    const Tuning::DebugSwitches debug = Tuning::debugSwitches();
    if (!debug.trace && !debug.directMode) return;
    const Holes& holes = *st.holes;
    // The first pixel in `indices` and the network pixels of each mark.
    std::vector<PixelIndex> first(holes.boxes.size(), -1);
    // -1 stands for "no pixel seen yet", so later pixels of the same mark don't replace the first.
    // Negative labels belong to no mark and are skipped.
    for (size_t k = 0; k < holes.indices.size(); ++k) {
        const int32_t c = holes.componentOf[k];
        if (c >= 0 && first[size_t(c)] < 0) first[size_t(c)] = holes.indices[k];
    }
    std::vector<uint8_t> hasLarge(holes.boxes.size(), 0);
    for (PixelIndex p : st.large) {
        // `slot` maps a pixel to its position in `holes.indices`, which is also the position of
        // its label in `componentOf`; a negative result means the pixel is no hole.
        const int32_t at = holes.slot.find(p);
        if (at >= 0) hasLarge[size_t(holes.componentOf[size_t(at)])] = 1;
    }
    for (size_t c = 0; c < holes.boxes.size(); ++c) {
        // The window bounds are inclusive, hence the <= in both loops.
        const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], 10, st.width, st.height);
        double fillSum = 0, ringSum = 0;
        int64_t fillCount = 0, ringSamples = 0;
        for (int64_t y = w.y0; y <= w.y1; ++y)
            for (int64_t x = w.x0; x <= w.x1; ++x) {
                const int64_t p = y * st.width + x;
                const uint8_t* o = st.out.data() + 4 * p;
                if (st.mask[size_t(p)]) {
                    const int32_t at = holes.slot.find(PixelIndex(p));
                    // A masked pixel of a neighbouring mark, or one without a slot, counts neither
                    // as fill nor as surroundings.
                    if (at < 0 || holes.componentOf[size_t(at)] != int32_t(c)) continue;
                    fillSum += (double(o[0]) + o[1] + o[2]) / 3;
                    ++fillCount;
                } else {
                    const uint8_t* r = st.rgba.data() + 4 * p;
                    // The fill adds one channel average per pixel, the ring three separate
                    // samples, so the ring count grows by 3. Both quotients end up on the same 0
                    // to 255 scale.
                    ringSum += double(r[0]) + r[1] + r[2];
                    ringSamples += 3;
                }
            }
        // 120 samples are 40 pixels, so both sides need at least 40. This also keeps the divisions
        // below away from zero.
        if (fillCount < 40 || ringSamples < 120) continue;
        const double delta = fillSum / double(fillCount) - ringSum / double(ringSamples);
        if (std::fabs(delta) < 3.0) continue;
        const PixelIndex p = first[c];
        const char* path = "diffusion";
        // The first match wins. Fibre and clone are judged by the mark's first pixel alone,
        // whereas one network pixel anywhere in the mark is enough for "lama".
        if (InpaintSupport::contains(*st.fibre, p)) path = "fiber";
        else if (InpaintSupport::contains(*st.cloned, p)) path = "clone";
        else if (st.footprints->count(int32_t(c))) path = "skirt";
        else if (hasLarge[c]) path = "lama";
        // The sign is always printed: a fill mean of 131.5 against a ring of 128 gives delta=+3.5,
        // a fill that is too bright.
        const std::string line =
            InpaintSupport::format("level %s comp=%zu area=%lld path=%s toneExcluded=%s delta=%+.1f", when, c,
                                   (long long)holes.boxes[c].area, path,
                                   st.clonedMarks->count(int32_t(c)) ? "yes" : "no", delta);
        // A start one second back gives the line an elapsed time that passes the log's floor.
        phaseLog(line, std::chrono::steady_clock::now() - std::chrono::seconds(1));
    }
}

// Red holds the code itself, so it can be read back exactly; green is a scaled copy that makes
// small codes visible. Code 3 becomes (3, 120, 0), code 7 would reach 280 and is capped at 255,
// and code 0 stays black.
void dumpOrigin(std::span<const uint8_t> origin, int width, int height) {
    std::vector<uint8_t> picture(origin.size() * 4);
    for (size_t i = 0; i < origin.size(); ++i) {
        const uint8_t code = origin[i];
        picture[4 * i] = code;
        picture[4 * i + 1] = code ? uint8_t(std::min(255, code * 40)) : 0;
        picture[4 * i + 2] = 0;
        picture[4 * i + 3] = 255;
    }
    dumpRGBA(picture, width, height, "origin");
}

}  // namespace CoreStages
