// Putting back the pixels the detector was certain of, unless the mark sits on a tonal edge.

#include <algorithm>
#include <array>
#include <atomic>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

// Two tones with few middle tones around the box: the detector's certainty is least trustworthy
// on such an edge.
bool onTonalEdge(std::span<const uint8_t> refined, std::span<const uint8_t> rgba, int width, int height,
                 const Box& box) {
    using Histogram = std::array<int64_t, 1024>;
    const InpaintSupport::Window w = InpaintSupport::grown(box, 10, width, height);
    // A long hair's box is millions of pixels: its rows are counted in bands side by side.
    const Dispatch::Cost cost = Dispatch::Cost::each(size_t(w.width() * w.height()), 4.0);
    const std::vector<std::pair<int, int>> parts = Dispatch::runsInline(cost)
                                                       ? std::vector<std::pair<int, int>>{{0, int(w.height())}}
                                                       : Dispatch::bands(int(w.height()), 16);
    std::vector<Histogram> counted(parts.size(), Histogram{});
    Dispatch::concurrentPerform(parts.size(), cost, [&](size_t part) {
        Histogram& here = counted[part];
        for (int64_t y = w.y0 + parts[part].first; y < w.y0 + parts[part].second; ++y)
            for (int64_t x = w.x0; x <= w.x1; ++x) {
                const int64_t p = y * width + x;
                if (refined[size_t(p)]) continue;
                here[size_t(std::clamp<int64_t>(int64_t(luma(rgba, p) * 1024.0 / 256.0), 0, 1023))] += 1;
            }
    });
    Histogram histogram{};
    int64_t o = 0;
    for (const Histogram& here : counted)
        for (size_t b = 0; b < histogram.size(); ++b) {
            histogram[b] += here[b];
            o += here[b];
        }
    if (o <= 40) return false;
    auto centreWhere = [&](int64_t above) {
        int64_t running = 0;
        for (size_t b = 0; b < histogram.size(); ++b) {
            running += histogram[b];
            if (running > above) return (double(b) + 0.5) * 256.0 / 1024.0;
        }
        return 255.0;
    };
    const double p5 = centreWhere(o * 5 / 100), p95 = centreWhere(o * 95 / 100);
    if (p95 - p5 < 10) return false;
    const double q = (p95 - p5) * 0.25;
    int64_t mid = 0;
    for (size_t b = 0; b < histogram.size(); ++b) {
        const double centre = (double(b) + 0.5) * 256.0 / 1024.0;
        if (centre > p5 + q && centre < p95 - q) mid += histogram[b];
    }
    return double(mid) / double(o) <= 0.3;
}

}  // namespace

int64_t restoreSure(std::span<uint8_t> refined, std::span<const uint8_t> detected, std::span<const float> prob,
                    float keep, std::span<const uint8_t> rgba, int width, int height,
                    const std::vector<PixelList>* marks) {
    if (width < 1 || height < 1) return 0;
    const int64_t n = int64_t(width) * height;
    if (n > INT32_MAX || int64_t(refined.size()) != n || int64_t(detected.size()) != n ||
        int64_t(prob.size()) != n || int64_t(rgba.size()) < 4 * n)
        return 0;
    std::vector<PixelList> labelled;
    if (!marks) labelled = Imaging::components(detected, width, height);
    const std::vector<PixelList>& parts = marks ? *marks : labelled;
    // As in mark order: a mark restored earlier counts as masked in the surround of a later one.
    // A mark's test reads the refined mask about its box and its restoring writes inside the box,
    // so marks run side by side once the earlier marks they meet are done.
    const size_t count = parts.size();
    std::vector<uint8_t> sure(count, 0);
    std::vector<Box> boxes(count);
    Dispatch::concurrentPerform(count, [&](size_t j) {
        int64_t certain = 0;
        Box box{width, height, -1, -1, int64_t(parts[j].size())};
        for (PixelIndex p : parts[j]) {
            if (prob[size_t(p)] >= keep) ++certain;
            const int64_t x = p % width, y = p / width;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x);
            box.y1 = std::max(box.y1, y);
        }
        boxes[j] = box;
        sure[j] = certain >= 8;
    });
    const InpaintSupport::Window none{0, 0, -1, -1};
    std::vector<InpaintSupport::Window> reads(count, none), writes(count, none);
    for (size_t j = 0; j < count; ++j) {
        if (!sure[j]) continue;
        const Box& b = boxes[j];
        reads[j] = InpaintSupport::grown(b, 10, width, height);
        writes[j] = {b.x0, b.y0, b.x1, b.y1};
    }
    std::atomic<int64_t> restored = 0, onEdge = 0;
    InpaintSupport::afterConflicts(reads, writes, Dispatch::parallelism(), {}, [&](size_t j) {
        if (!sure[j]) return;
        if (onTonalEdge(refined, rgba, width, height, boxes[j])) {
            ++onEdge;
            return;
        }
        int64_t here = 0;
        for (PixelIndex p : parts[j])
            if (!refined[size_t(p)] && prob[size_t(p)] >= keep) {
                refined[size_t(p)] = 1;
                ++here;
            }
        restored += here;
    });
    if (onEdge > 0)
        dlog("refine: " + std::to_string(onEdge.load()) + " certain mark(s) on a tonal edge left as refined");
    return restored;
}

}  // namespace Inpainter
