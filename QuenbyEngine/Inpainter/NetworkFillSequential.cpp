// The one-lane network fill: plan, run and write one window at a time on the caller's thread,
// so each window sees the fills of the windows before it as known picture. No context-only
// pixels, texture surface, soft-ramp correction or feathering; windows are placed as the
// concurrent driver places them.

#include <algorithm>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/NetworkFill.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace NetworkFill {

Inpainter::LamaFill lamaFillSequential(std::span<uint8_t> into, std::span<uint16_t> out16, int width, int height,
                                       const PixelList& pixels, const Inpainter::NetworkRun& run,
                                       const Inpainter::NetworkParams& params) {
    Inpainter::LamaFill result;
    OrderedPending pending(pixels);
    const double total = double(pending.total());
    const Jitter jitter = jitterFor(run.attempt);
    const bool allow2x = params.allow2x;
    const Inpainter::Flip flip = Inpainter::flipVariant(run.attempt, params.flipReroll);
    // Pixels of failed windows, by position in `pixels`: still damage, so later windows keep
    // them masked rather than showing them to the model as picture.
    std::vector<uint8_t> failed(pixels.size(), 0);
    bool anyFailed = false;
    while (!pending.empty()) {
        if (run.shouldContinue && !run.shouldContinue()) {
            result.finished = false;
            result.unfilled = InpaintSupport::makeSet(std::move(result.unfilled));
            return result;
        }
        if (run.progress) run.progress(1.0 - double(pending.remaining()) / total);
        Window w = placeWindow(pending, jitter, allow2x, width, height);
        dlog(windowLine(run.attempt, jitter, w, width, height));
        w.covered = pending.takeIn(width, w.ox, w.oy, w.tw, w.th);  // settled by this window
        BoolMask local(size_t(w.tw) * size_t(w.th), 0);
        for (PixelIndex p : w.covered) local[size_t(p / width - w.oy) * size_t(w.tw) + size_t(p % width - w.ox)] = 1;
        if (anyFailed) {
            for (int r = 0; r < w.th; ++r) {
                const int64_t rowStart = (int64_t(w.oy) + r) * width + w.ox;
                auto k = std::lower_bound(pixels.begin(), pixels.end(), PixelIndex(rowStart));
                for (; k != pixels.end() && *k < rowStart + w.tw; ++k)
                    if (failed[size_t(k - pixels.begin())]) local[size_t(r) * w.tw + size_t(*k - rowStart)] = 1;
            }
        }
        std::vector<float> rgb(3 * kCells, 0.0f), winMask(kCells, 0.0f);
        buildWindow(w, into, width, local, rgb, winMask);
        mirror(rgb, 3, w, flip);
        mirror(winMask, 1, w, flip);
        ++result.windows;
        std::string failure;
        WindowResult answer;
        answer.output = runModel(run.lama, rgb, winMask, failure);
        if (!answer.output) {
            ++result.failedWindows;
            if (result.failure.empty()) result.failure = failure;
            for (PixelIndex p : w.covered) {
                failed[size_t(std::lower_bound(pixels.begin(), pixels.end(), p) - pixels.begin())] = 1;
                result.unfilled.push_back(p);
            }
            anyFailed = true;
            continue;
        }
        mirror(*answer.output, 3, w, flip);
        if (Inpainter::dumpDir()) {
            mirror(rgb, 3, w, flip);
            mirror(winMask, 1, w, flip);
            dumpWindow(rgb, winMask, *answer.output, w, w.covered.size(), run.attempt);
        }
        for (PixelIndex p : w.covered) writePx(into, out16, p, sampleFill(w, answer, p, width));
    }
    result.unfilled = InpaintSupport::makeSet(std::move(result.unfilled));
    logFailures(result);
    return result;
}

}  // namespace NetworkFill
