// The network fill: large holes filled by the inpainting network in square windows. The driver
// plans the windows over the hole pixels in raster order, runs them in batches of four windows
// a lane on the global queues (a semaphore keeps at most `lanes` model calls in flight), and
// commits them in plan order, feathered where windows overlap.
//
// Every window reads the picture as it was before the fill, and nothing is written to the
// picture before the last batch ends, so the result does not depend on the lane count or the
// timing, and a cancelled fill leaves the picture as it was. Each batch's answers are folded
// into the commit (per hole pixel sums) as soon as the batch ends, in plan order, so only one
// batch of window outputs is held at a time.

#include <algorithm>
#include <chrono>
#include <functional>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/NetworkFill.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using namespace NetworkFill;

namespace {

// More lanes than this would only hold more prepared windows (4 MB each, four a lane) in memory.
constexpr int64_t kMaxLanes = 16;
constexpr auto kPoll = std::chrono::milliseconds(20);

struct Write {
    PixelIndex pixel;
    Rgb value;
};

// The commit, fed window by window in plan order.
class Commit {
public:
    Commit(const PixelList& pixels, int width, int height, int64_t feather, bool rampWrite)
        : pixels_(pixels), width_(width), height_(height), feather_(feather), rampWrite_(rampWrite) {
        if (feather_ > 0) {
            sums_.assign(3 * pixels.size(), 0.0);
            weights_.assign(pixels.size(), 0.0);
        }
    }

    void add(const Window& w, const WindowResult& r) {
        if (feather_ > 0) {
            const float F = float(feather_);
            for (int row = 0; row < w.th; ++row) {
                const int64_t rowStart = (int64_t(w.oy) + row) * width_ + w.ox;
                float wy = F;
                if (w.oy > 0) wy = std::min(float(row) + 0.5f, F);
                if (w.oy + w.th < height_) wy = std::min(float(w.th - row) - 0.5f, wy);
                auto k = std::lower_bound(pixels_.begin(), pixels_.end(), PixelIndex(rowStart));
                for (; k != pixels_.end() && *k < rowStart + w.tw; ++k) {
                    const int col = int(*k - rowStart);
                    float wx = F;
                    if (w.ox > 0) wx = std::min(float(col) + 0.5f, F);
                    if (w.ox + w.tw < width_) wx = std::min(float(w.tw - col) - 0.5f, wx);
                    const float weight = std::max(std::min(wy, wx) / F, 0.01f);
                    const Rgb v = sampleFill(w, r, *k, width_);
                    const size_t at = size_t(k - pixels_.begin());
                    // Double sums: a pixel inside one window gets that window's value exactly.
                    for (size_t c = 0; c < 3; ++c) sums_[3 * at + c] += double(weight) * double(v[c]);
                    weights_[at] += double(weight);
                }
            }
        } else {
            for (PixelIndex p : w.covered) writes_.push_back({p, sampleFill(w, r, p, width_)});
        }
        if (rampWrite_ && r.fix) {
            for (int32_t e : r.fix->extras) {
                const PixelIndex p = PixelIndex((int64_t(w.oy) + e / kGrid) * width_ + w.ox + e % kGrid);
                if (!std::binary_search(pixels_.begin(), pixels_.end(), p))
                    writes_.push_back({p, sampleFill(w, r, p, width_)});
            }
        }
    }

    void failed(const Window& w) {
        if (feather_ <= 0) unfilled_.insert(unfilled_.end(), w.covered.begin(), w.covered.end());
    }

    // Writes the picture; answers the hole pixels that no window with an output wrote.
    PixelSet finish(std::span<uint8_t> into, std::span<uint16_t> out16) {
        for (const Write& w : writes_) writePx(into, out16, w.pixel, w.value);
        if (feather_ > 0) {
            for (size_t k = 0; k < pixels_.size(); ++k) {
                if (!(weights_[k] > 0)) {
                    unfilled_.push_back(pixels_[k]);
                    continue;
                }
                const Rgb v{float(sums_[3 * k] / weights_[k]), float(sums_[3 * k + 1] / weights_[k]),
                            float(sums_[3 * k + 2] / weights_[k])};
                writePx(into, out16, pixels_[k], v);
            }
        }
        return InpaintSupport::makeSet(std::move(unfilled_));
    }

private:
    const PixelList& pixels_;
    const int width_;
    const int height_;
    const int64_t feather_;
    const bool rampWrite_;
    std::vector<double> sums_;
    std::vector<double> weights_;
    std::vector<Write> writes_;  // in commit order
    PixelList unfilled_;
};

// Waits for a batch's blocks however the batch is left: they read the caller's buffers.
struct WaitForBatch {
    Dispatch::Group& group;
    ~WaitForBatch() { group.wait(); }
};

}  // namespace

LamaFill lamaFill(std::span<uint8_t> into, std::span<uint16_t> out16, int width, int height, std::span<const uint8_t>,
                  std::span<const PixelIndex> largeIndices, const PixelSet& contextOnly, const NetworkRun& run,
                  const NetworkParams& params) {
    LamaFill result;
    const int64_t n = int64_t(width) * int64_t(height);
    if (width <= 0 || height <= 0 || n > INT32_MAX || into.size() < size_t(4 * n) ||
        (!out16.empty() && out16.size() < size_t(4 * n))) {
        dlog("lamaFill: REFUSED picture " + std::to_string(width) + "x" + std::to_string(height) + " with " +
             std::to_string(into.size()) + " bytes and " + std::to_string(out16.size()) + " 16-bit samples");
        if (width > 0 && height > 0 && n <= INT32_MAX)
            for (PixelIndex p : largeIndices)
                if (p >= 0 && p < n) result.unfilled.push_back(p);
        result.unfilled = InpaintSupport::makeSet(std::move(result.unfilled));
        return result;
    }
    auto goOn = [&] { return !run.shouldContinue || run.shouldContinue(); };
    PixelList pixels;
    pixels.reserve(largeIndices.size());
    for (PixelIndex p : largeIndices)
        if (p >= 0 && p < n) pixels.push_back(p);
    if (std::adjacent_find(pixels.begin(), pixels.end(), std::greater_equal<PixelIndex>()) != pixels.end())
        pixels = InpaintSupport::makeSet(std::move(pixels));

    int64_t lanes = params.lanes.value_or(run.lama.concurrentLanes());
    if (lanes < 1)
        return lamaFillSequential(into, out16, width, height, pixels, run, params);
    lanes = std::min(lanes, kMaxLanes);

    BoolMask hole(size_t(n), 0);
    for (PixelIndex p : pixels) hole[size_t(p)] = 1;
    for (PixelIndex p : contextOnly)
        if (p >= 0 && p < n) hole[size_t(p)] = 1;

    // The plan.
    OrderedPending pending(pixels);
    const Jitter jitter = jitterFor(run.attempt);
    const bool allow2x = params.allow2x;
    const Flip flip = flipVariant(run.attempt, params.flipReroll);
    std::vector<Window> plan;
    while (!pending.empty()) {
        if (!goOn()) {
            result.finished = false;
            return result;
        }
        Window w = placeWindow(pending, jitter, allow2x, width, height);
        dlog(windowLine(run.attempt, jitter, w, width, height) + flipText(flip));
        w.covered = pending.takeIn(width, w.ox, w.oy, w.tw, w.th);  // holds the anchor
        plan.push_back(std::move(w));
    }
    if (plan.empty()) return result;
    const size_t count = plan.size();
    dlog("lamaplan: " + std::to_string(count) + " windows for " + std::to_string(largeIndices.size()) + " px, " +
         std::to_string(lanes) + " lanes");

    const bool surfaceOn = params.surface;
    RampSwitches ramp;
    ramp.patch = params.rampPatch;
    const bool rampWrite = params.rampWrite;
    ramp.tone = params.rampTone;
    const int64_t feather = params.feather;
    const auto started = std::chrono::steady_clock::now();
    // Nothing writes `into` before the last batch, so the workers read it in place.
    const Film film{into, width, hole};
    Commit commit(pixels, width, height, feather, rampWrite);
    const bool dumping = dumpDir().has_value();

    const size_t batch = size_t(4 * lanes);
    for (size_t begin = 0; begin < count;) {
        if (!goOn()) {
            result.finished = false;
            return result;
        }
        const size_t end = std::min(begin + batch, count);
        std::vector<WindowResult> results(end - begin);
        Dispatch::Semaphore laneSemaphore{static_cast<long>(lanes)};
        std::atomic<bool> stop{false};
        const WorkerContext context{film, plan, surfaceOn, ramp, flip, &run.lama, &laneSemaphore, &stop};
        {
            Dispatch::Group group;
            WaitForBatch waitForBatch{group};
            for (size_t i = begin; i < end; ++i)
                group.async(Dispatch::global(Dispatch::QoS::userInitiated),
                            [&context, &results, begin, i] { results[i - begin] = fillWindow(context, i); });
            // Cancellation is heard while the batch runs: windows not yet at the model skip it.
            while (!group.wait(kPoll)) {
                if (!stop.load() && !goOn()) stop.store(true);
            }
        }
        if (stop.load()) {
            result.finished = false;
            return result;
        }
        for (size_t i = begin; i < end; ++i) {
            const Window& w = plan[i];
            WindowResult& r = results[i - begin];
            ++result.windows;
            if (!r.output) {
                ++result.failedWindows;
                if (result.failure.empty()) result.failure = r.failure;
                commit.failed(w);
                continue;
            }
            if (dumping) {
                std::vector<float> rgb(3 * kCells, 0.0f), winMask(kCells, 0.0f);
                buildWindow(w, film.source, width, windowHole(w, hole, width), rgb, winMask);
                dumpWindow(rgb, winMask, *r.output, w, w.covered.size(), run.attempt);
            }
            commit.add(w, r);
            r = WindowResult{};
        }
        if (run.progress) run.progress(double(end) / double(count));
        begin = end;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    dlog("lamaplan: predicted " + std::to_string(count) + " windows in " + std::to_string(elapsed) + " ms");
    if (feather > 0)
        dlog("lamafeather: " + std::to_string(feather) + " px across " + std::to_string(count) + " windows");
    result.unfilled = commit.finish(into, out16);
    logFailures(result);
    return result;
}

}  // namespace Inpainter

void NetworkFill::logFailures(const Inpainter::LamaFill& fill) {
    if (fill.failedWindows == 0) return;
    dlog("lamafill: the model failed for " + std::to_string(fill.failedWindows) + " of " +
         std::to_string(fill.windows) + " windows (" + fill.failure + "); " + std::to_string(fill.unfilled.size()) +
         " px left unfilled");
}
