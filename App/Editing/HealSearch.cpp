// The Heal tool's search around a stroke: the network's scores at full resolution under the
// stroke, and a contrast rescue for dark clusters it does not score.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/App/App.h"
#include "App/Editing/WindowCopy.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "Platform/Base/Format.h"

namespace {

// Halves round away from zero, so a radius of 2.5 covers 3 pixels each way.
int64_t roundedRadius(double r) { return int64_t(std::lround(r)); }

// One axis of the window: at least min(limit, 1024) long, centred where the picture allows.
std::pair<int64_t, int64_t> widen(std::pair<int64_t, int64_t> span, int64_t limit) {
    const int64_t target = std::min<int64_t>(limit, 1024);
    auto [lo, hi] = span;
    // A span that is already long enough is returned as it is; the target is a minimum and does
    // not cap a long stroke.
    if (hi - lo + 1 >= target) return span;
    const int64_t pad = (target - (hi - lo + 1)) / 2;
    int64_t nlo = lo - pad, nhi = nlo + target - 1;
    // What falls off one edge is added at the other. In a picture 4000 wide, 100..199 centres to
    // -362..661 and shifts to 0..1023, while 3900..3999 centres to 3438..4461 and shifts to
    // 2976..3999.
    if (nlo < 0) {
        nhi -= nlo;
        nlo = 0;
    }
    if (nhi > limit - 1) {
        nlo = std::max<int64_t>(nlo - (nhi - (limit - 1)), 0);
        nhi = limit - 1;
    }
    return {nlo, nhi};
}

}  // namespace

// Covers every stamp with its radius, clipped to the picture and then widened. The stamps must not
// be empty, or the starting extremes would remain; healResolve turns such a stroke away first.
Bounds App::healWindow(const std::vector<Document::Stamp>& stamps, int64_t W, int64_t H) {
    int64_t minX = W, maxX = 0, minY = H, maxY = 0;
    for (const auto& s : stamps) {
        const int64_t R = roundedRadius(s.radius), px = int64_t(s.x), py = int64_t(s.y);
        minX = std::min(minX, px - R);
        minY = std::min(minY, py - R);
        maxX = std::max(maxX, px + R);
        maxY = std::max(maxY, py + R);
    }
    const auto [x0, x1] = widen({std::max<int64_t>(minX, 0), std::min(maxX, W - 1)}, W);
    const auto [y0, y1] = widen({std::max<int64_t>(minY, 0), std::min(maxY, H - 1)}, H);
    return {x0, y0, x1, y1};
}

float App::healCutoff(double sensitivity, double cutScale) {
    // Higher sensitivity lowers the cutoff: 80 gives 0.35 * 0.2 = 0.07. The clamp holds it at 0.1
    // from about 71 downwards and at 0.02 near 100. The scale is applied after the clamp, so the
    // result may lie outside that range.
    const float t = float(1 - sensitivity / 100);
    const float c = std::clamp(0.35f * t, 0.02f, 0.1f);
    return float(double(c) * cutScale);
}

// Marks pixels under the stamps by score or by contrast and returns them as window indices. It
// works only on its arguments, which lets healResolve call it on the worker thread.
App::HealPick App::healPick(std::span<const uint8_t> crop, std::span<const float> prob, const Bounds& win,
                            const std::vector<Document::Stamp>& stamps, float cutoff) {
    const int64_t cw = win.x1 - win.x0 + 1, ch = win.y1 - win.y0 + 1;
    HealPick out;
    // Buffers too short for the window give an empty pick instead of being read past their end.
    if (cw <= 0 || ch <= 0 || crop.size() < size_t(4 * cw * ch) || prob.size() < size_t(cw * ch)) return out;
    std::vector<uint8_t> visited(size_t(cw * ch), 0), hot(size_t(cw * ch), 0);
    for (const auto& s : stamps) {
        const int64_t R = roundedRadius(s.radius), px = int64_t(s.x), py = int64_t(s.y);
        for (int64_t row = std::max(py - R, win.y0); row <= std::min(py + R, win.y1); ++row)
            for (int64_t col = std::max(px - R, win.x0); col <= std::min(px + R, win.x1); ++col) {
                // Keeps the disc of the stamp's radius; with R = 0 that is the centre pixel alone.
                if ((row - py) * (row - py) + (col - px) * (col - px) > R * R) continue;
                const size_t k = size_t((row - win.y0) * cw + (col - win.x0));
                if (visited[k]) continue;
                visited[k] = 1;
                const float p = prob[k];
                // The peak is kept even when it lies under the cutoff, because the message after
                // an empty pick quotes it.
                if (p >= out.strongest) out.strongest = p;
                if (p > cutoff) hot[k] = 1;
            }
    }
    // Contrast rescue: dark clusters of ten or more footprint pixels well off the surround.
    const FloatPlane blur = boxBlurLuma(crop.first(size_t(4 * cw * ch)), cw, ch, 12);
    std::vector<float> residual(size_t(cw * ch));
    std::vector<float> outside;
    for (size_t k = 0; k < residual.size(); ++k) {
        const float luma = 0.299f * float(crop[4 * k]) + 0.587f * float(crop[4 * k + 1]) + 0.114f * float(crop[4 * k + 2]);
        // The distance from the local mean is absolute, so a pixel counts by how far it is off, in
        // either direction.
        residual[k] = std::fabs(luma - blur[k]);
        if (!visited[k]) outside.push_back(residual[k]);
    }
    // The threshold comes from pixels the stroke did not cover. With 64 or fewer of them the
    // median says too little about the grain, and only the network's scores decide.
    if (outside.size() > 64) {
        std::sort(outside.begin(), outside.end());
        // The threshold follows the noise of the surround: a median of 2 gives 5.6, while a median
        // of 0.5 would give 1.4 and is raised to 3, so that faint ripples in a smooth sky are not
        // marked.
        const float thr = std::max(2.8f * outside[outside.size() / 2], 3.0f);
        std::vector<uint8_t> dark(residual.size(), 0);
        for (size_t k = 0; k < dark.size(); ++k) dark[k] = visited[k] && residual[k] > thr;
        for (const PixelList& component : Imaging::components8(dark, cw, ch))
            if (component.size() >= 10)
                for (const auto k : component) hot[size_t(k)] = 1;
    }
    // Scores and clusters share one mask, so a pixel found both ways is listed once, and the list
    // comes out in ascending order.
    for (int64_t k = 0; k < cw * ch; ++k)
        if (hot[size_t(k)]) out.marked.push_back(k);
    return out;
}

// Searches under a finished stroke on a worker and hands what it finds to healMarked. Each early
// way out clears the stroke when there is a document, so no outline is left on screen.
void App::healResolve(const std::vector<Document::Stamp>& stamps) {
    if (!doc) return;
    Document& d = *doc;
    if ((busy && !healing) || stamps.empty()) {
        clearStroke(d);
        return;
    }
    const std::shared_ptr<Pipeline::Models> set = runs.ensureModels();
    if (!set) {
        clearStroke(d);
        return;
    }
    const Bounds win = healWindow(stamps, d.w, d.h);
    const float cutoff = healCutoff(sensitivityValue(), healCutScale);
    const int64_t look = beginLook();
    say("Heal: looking closely\u2026");
    // The search gets a copy of its window of the scan as loaded.
    const int64_t cw = win.x1 - win.x0 + 1, ch = win.y1 - win.y0 + 1, W = d.w;
    auto crop = windowCopy(*d.scan8, W, win);
    const std::optional<std::vector<uint8_t>> icc = d.icc;
    std::weak_ptr<App> weak = weak_from_this();
    const std::shared_ptr<Document> target = doc;
    // Kept with the document to recognise a stale result: a cancel raises the epoch, and opening
    // another picture changes doc.
    const int64_t epoch = findEpoch;
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, set, crop, icc, win, cw, ch, W, stamps, cutoff, look, target, epoch] {
        std::optional<FloatPlane> map;
        try {
            std::optional<std::span<const uint8_t>> profile;
            if (icc) profile = std::span<const uint8_t>(*icc);
            const Pipeline::DetectParams tuning = Pipeline::detectParams();
            const std::vector<uint8_t> srgb = Pipeline::srgbForDetection(*crop, cw, ch, profile, __FILE__, __LINE__, tuning.srgb);
            map = set->detector()->probabilityMapSRGB(srgb, cw, ch, {tuning.detection, std::nullopt, false, [] { return true; }});
        } catch (const std::exception& failure) {
            dlog(std::string("heal: detection failed: ") + failure.what());
        }
        // Stays empty if detection threw; detected is passed along so that the landing can tell a
        // failure from a search that found nothing.
        auto pick = std::make_shared<HealPick>();
        if (map) *pick = healPick(*crop, *map, win, stamps, cutoff);
        auto app = weak.lock();
        if (!app) return;
        const bool detected = map.has_value();
        app->post([weak, pick, detected, cutoff, look, target, epoch, win, cw, W] {
            auto app = weak.lock();
            if (!app || !app->landLook(look)) return;
            if (app->doc != target || app->findEpoch != epoch) return;
            if (!detected) {
                app->say("Heal: detection failed on the cropped area.");
                // A new stroke may have begun while the search ran, and clearing now would wipe
                // it.
                if (!app->painting) app->clearStroke(*app->doc);
                return;
            }
            if (pick->marked.empty()) {
                if (pick->strongest <= 0.005f) {
                    app->say("Heal: even at full resolution the model sees nothing dust-like there. Brush (B) it instead.");
                } else {
                    app->say(Text::format("Heal: strongest full-res score was %.2f, cutoff %.2f. Brush (B) it instead.",
                                          double(pick->strongest), double(cutoff)));
                }
                if (!app->painting) app->clearStroke(*app->doc);
                return;
            }
            // The order matters: the searched stroke is cleared first, then the found pixels fill
            // the mask, and healMarked takes its job from that mask.
            auto handOver = [weak, pick, target, win, cw, W] {
                auto app = weak.lock();
                if (!app || app->doc != target) return;
                Document& d = *app->doc;
                app->clearStroke(d);
                std::vector<int64_t> idxs;
                idxs.reserve(pick->marked.size());
                // Window index to picture index: with cw = 1024, the window at 100, 50 and W =
                // 4000, k = 2053 is row 2, column 5, giving 52 * 4000 + 105 = 208105.
                for (const int64_t k : pick->marked) idxs.push_back((k / cw + win.y0) * W + k % cw + win.x0);
                app->markFound(d, idxs);
                if (app->host.show) app->host.show();
                app->healMarked(true, false, std::nullopt);
            };
            // Marking during a stroke would mix the found pixels with the ones being painted, so
            // the hand-over waits in pendingFinds until flushPendingFinds runs it.
            if (app->painting) app->pendingFinds.push_back(std::move(handOver));
            else handOver();
        });
    });
}
