// The network fill's window worker: one planned window from the picture to the model's answer,
// ready for the commit. Workers of one batch run side by side; each reads the shared picture
// snapshot and hole plane, owns its buffers, and holds a lane only around its model call, so
// windows are prepared and finished while others are inside the network.

#include <algorithm>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/NetworkFill.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace NetworkFill {

namespace {

// The texture surface of a soft-ramp window: the film's colour smoothed over 25 x 25 twice,
// from the known pixels only (0.5 where none is near).
std::vector<float> textureSurface(const Window& window, const Film& film, const RampStats& stats) {
    const FloatPlane den = Imaging::boxBlur(Imaging::boxBlur(stats.known, kGrid, kGrid, 12), kGrid, kGrid, 12);
    std::vector<float> surface(3 * kCells);
    for (size_t c = 0; c < 3; ++c) {
        FloatPlane plane(kCells, 0.0f);
        for (int r = 0; r < window.th; ++r)
            for (int col = 0; col < window.tw; ++col) {
                const size_t k = size_t(r) * kGrid + size_t(col);
                if (stats.inHole[k]) continue;
                const int64_t p = (int64_t(window.oy) + r) * film.width + window.ox + col;
                plane[k] = float(film.source[size_t(4 * p) + c]) / 255.0f;
            }
        const FloatPlane num = Imaging::boxBlur(Imaging::boxBlur(plane, kGrid, kGrid, 12), kGrid, kGrid, 12);
        for (size_t k = 0; k < kCells; ++k) surface[3 * k + c] = den[k] > 0.001f ? num[k] / den[k] : 0.5f;
    }
    return surface;
}

// Holds one lane of the semaphore for its life.
class Lane {
public:
    explicit Lane(Dispatch::Semaphore& semaphore) : semaphore_(semaphore) { semaphore_.wait(); }
    ~Lane() { semaphore_.signal(); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

private:
    Dispatch::Semaphore& semaphore_;
};

}  // namespace

std::optional<std::vector<float>> runModel(InpaintModel& model, std::span<const float> rgb,
                                           std::span<const float> winMask, std::string& failure) {
    std::vector<float> out;
    try {
        out = model.inpaint(rgb, winMask);
    } catch (const std::exception& error) {
        failure = error.what();
        return std::nullopt;
    } catch (...) {
        failure = "the model threw a non-standard exception";
        return std::nullopt;
    }
    if (out.size() != 3 * kCells) {
        failure = "the model answered " + std::to_string(out.size()) + " values, expected " +
                  std::to_string(3 * kCells);
        return std::nullopt;
    }
    return out;
}

WindowResult fillWindow(const WorkerContext& context, size_t index) {
    const Window& window = context.plan[index];
    const Film& film = context.film;
    WindowResult result;
    auto stopped = [&] { return context.stop && context.stop->load(); };
    try {
        std::vector<float> rgb(3 * kCells, 0.0f), winMask(kCells, 0.0f);
        buildWindow(window, film.source, film.width, windowHole(window, film.hole, film.width), rgb, winMask);
        if (context.surfaceOn) {
            if (const std::optional<RampStats> stats = rampStats(window, film)) {
                std::vector<float> surface = textureSurface(window, film, *stats);
                dlog(InpaintSupport::format("lamasurface: window %d,%d hole %d px range %.0f grad90 %.1f -> texture fill",
                                            window.ox, window.oy, int(window.covered.size()), double(stats->range),
                                            double(stats->grad90)));
                for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::clamp(rgb[i] - surface[i] + 0.5f, 0.0f, 1.0f);
                result.surface = std::move(surface);
            }
        }
        std::optional<RampFix> fix = rampPlan(window, film, context.ramp);
        if (fix)
            for (int32_t e : fix->extras) winMask[size_t(e)] = 1.0f;
        mirror(rgb, 3, window, context.flip);
        mirror(winMask, 1, window, context.flip);
        if (stopped()) {
            result.failure = "cancelled";
            return result;
        }
        std::optional<std::vector<float>> out;
        {
            Lane lane(*context.lanes);
            if (stopped()) {
                result.failure = "cancelled";
                return result;
            }
            out = runModel(*context.model, rgb, winMask, result.failure);
        }
        if (out) {
            mirror(*out, 3, window, context.flip);
            if (context.ramp.tone && fix) rampToneFix(window, *fix, film, *out);
        }
        result.output = std::move(out);
        result.fix = std::move(fix);
    } catch (const std::exception& error) {
        // Out of memory while preparing: the window is left out like a failed model call.
        result = WindowResult{};
        result.failure = error.what();
    }
    return result;
}

Rgb sampleFill(const Window& window, const WindowResult& result, PixelIndex p, int width) {
    const std::vector<float>& out = *result.output;
    const int lx = p % width - window.ox, ly = p / width - window.oy;
    Rgb v;
    if (window.scale == 2) {
        const size_t t = 2 * size_t(ly) * kGrid + 2 * size_t(lx);
        for (size_t c = 0; c < 3; ++c)
            v[c] = (out[3 * t + c] + out[3 * (t + 1) + c] + out[3 * (t + kGrid) + c] + out[3 * (t + kGrid + 1) + c]) /
                   4.0f;
    } else {
        const size_t t = size_t(ly) * kGrid + size_t(lx);
        for (size_t c = 0; c < 3; ++c) {
            v[c] = out[3 * t + c];
            if (result.surface) v[c] += (*result.surface)[3 * t + c] - 0.5f;
        }
        if (result.fix)
            if (const Rgb* offset = result.fix->toneAt(int32_t(t)))
                for (size_t c = 0; c < 3; ++c) v[c] += (*offset)[c];
    }
    for (float& c : v) c = clampUnit(c);
    return v;
}

}  // namespace NetworkFill
