// The Dust Lasso: the inside of a drawn loop searched by the lint finder on a window around it
// (with the network's map of that window when the user asks for it), the result recorded as a
// sweep and healed; Escape while drawing and the Cancel button of the lasso options.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "App/App/App.h"
#include "App/Editing/WindowCopy.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace {

// Bresenham between two points, each point clamped into the cw x ch window and set.
void drawSegment(BoolMask& mask, int64_t cw, int64_t ch, int64_t ax, int64_t ay, int64_t bx, int64_t by) {
    // dy is kept negative, so one error term serves both axes. From 0,0 to 3,1 the error starts at
    // 2 and the points set are 0,0, then 1,0, then 2,1 and 3,1.
    const int64_t dx = std::abs(bx - ax), dy = -std::abs(by - ay);
    const int64_t sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    int64_t err = dx + dy, x = ax, y = ay;
    for (;;) {
        // A point beyond the window is drawn on its border instead of being dropped, so a loop
        // that leaves the picture stays closed along the edge.
        mask[size_t(std::clamp<int64_t>(y, 0, ch - 1) * cw + std::clamp<int64_t>(x, 0, cw - 1))] = 1;
        // Tested after the pixel is set, so a segment whose ends coincide still draws its one
        // point.
        if (x == bx && y == by) break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

std::vector<std::vector<double>> storedStamps(const std::vector<Document::Stamp>& stamps) {
    // Thins a long path evenly to at most 400 stamps: 400 are kept as they are, 401 use step 2 and
    // leave 201, and 1000 use step 3 and leave 334.
    const size_t step = stamps.size() <= 400 ? 1 : stamps.size() / 400 + 1;
    std::vector<std::vector<double>> out;
    for (size_t k = 0; k < stamps.size(); k += step) out.push_back({stamps[k].x, stamps[k].y, stamps[k].radius});
    return out;
}

}  // namespace

// The loop's extent with 40 pixels of margin, clipped to the picture, so the finder also sees some
// ground outside the loop.
std::optional<Bounds> App::lassoWindow(const std::vector<Document::Stamp>& stamps, int64_t W, int64_t H) {
    int64_t minX = W, maxX = 0, minY = H, maxY = 0;
    for (const auto& s : stamps) {
        const int64_t R = std::lround(s.radius), px = int64_t(s.x), py = int64_t(s.y);
        minX = std::min(minX, px - R);
        maxX = std::max(maxX, px + R);
        minY = std::min(minY, py - R);
        maxY = std::max(maxY, py + R);
    }
    const Bounds win{std::max<int64_t>(minX - 40, 0), std::max<int64_t>(minY - 40, 0), std::min(maxX + 40, W - 1),
                     std::min(maxY + 40, H - 1)};
    // Both sides need at least ten pixels, since x1 - x0 has to be 9 or more. A loop lying outside
    // the picture fails here too, as clipping leaves it no extent.
    if (win.x0 + 8 >= win.x1 || win.y0 + 8 >= win.y1) return std::nullopt;
    return win;
}

// Returns the drawn line and all it encloses, found by flooding the outside and inverting. That
// needs no winding rule, so loops that cross themselves fill as well.
BoolMask App::lassoInside(const std::vector<Document::Stamp>& stamps, const Bounds& win) {
    const int64_t cw = win.x1 - win.x0 + 1, ch = win.y1 - win.y0 + 1;
    BoolMask mask(size_t(cw * ch), 0);
    for (const auto& s : stamps) {
        // A path of more than seven stamps is a drawn loop, and its line is kept thin so that the
        // brush size does not swell the area. Fewer stamps are taken as a dab, where the disc
        // itself is the area.
        const int64_t R = stamps.size() > 7 ? 2 : std::max<int64_t>(std::lround(s.radius), 2);
        const int64_t px = int64_t(s.x), py = int64_t(s.y);
        for (int64_t row = std::max(py - R, win.y0); row <= std::min(py + R, win.y1); ++row)
            for (int64_t col = std::max(px - R, win.x0); col <= std::min(px + R, win.x1); ++col)
                if ((row - py) * (row - py) + (col - px) * (col - px) <= R * R)
                    mask[size_t((row - win.y0) * cw + col - win.x0)] = 1;
    }
    std::vector<std::pair<int64_t, int64_t>> path;
    for (const auto& s : stamps) path.emplace_back(int64_t(s.x) - win.x0, int64_t(s.y) - win.y0);
    // Joins the end to the start so that a loop let go early still encloses something. Two points
    // have nothing to enclose and stay a line.
    if (path.size() >= 3) path.push_back(path.front());
    for (size_t k = 1; k < path.size(); ++k)
        drawSegment(mask, cw, ch, path[k - 1].first, path[k - 1].second, path[k].first, path[k].second);

    // Everything the outside cannot reach from the window's border is inside.
    BoolMask outside(mask.size(), 0);
    std::vector<int64_t> stack;
    const auto seed = [&](int64_t x, int64_t y) {
        const size_t k = size_t(y * cw + x);
        // A pixel is marked when it is pushed, so it enters the stack once; the corners, seeded
        // from both loops, are simply skipped the second time.
        if (mask[k] || outside[k]) return;
        outside[k] = 1;
        stack.push_back(int64_t(k));
    };
    for (int64_t x = 0; x < cw; ++x) {
        seed(x, 0);
        seed(x, ch - 1);
    }
    for (int64_t y = 0; y < ch; ++y) {
        seed(0, y);
        seed(cw - 1, y);
    }
    // The flood moves in four directions only. The drawn line may step diagonally, as from 1,0 to
    // 2,1, and a flood with diagonal moves would leak through such a step into the loop.
    Imaging::flood(
        stack, cw, ch, Imaging::kLeftRightUpDown,
        [&](int64_t q) {
            if (mask[size_t(q)] || outside[size_t(q)]) return false;
            outside[size_t(q)] = 1;
            return true;
        },
        [](int64_t) {});
    for (size_t k = 0; k < mask.size(); ++k) mask[k] = outside[k] ? 0 : 1;
    return mask;
}

// Runs in two parts: checks and copies here on the window's thread, then the search on a worker,
// which ends in lassoLanded.
void App::lintResolve(const std::vector<Document::Stamp>& stamps) {
    if (!doc || (busy && !healing) || stamps.empty()) return;
    Document& d = *doc;
    const int64_t W = d.w, H = d.h;
    const std::optional<Bounds> found = lassoWindow(stamps, W, H);
    if (!found) {
        clearStroke(d);
        return;
    }
    const Bounds win = *found;
    const int64_t cw = win.x1 - win.x0 + 1, ch = win.y1 - win.y0 + 1;
    const double mp = double(cw * ch) / 1e6;
    // Measured on the window and not on the loop's inside, because the window is what gets copied
    // and searched. Above 64 megapixels the sweep is refused, and from just above 24 up to 64 the
    // user is asked first.
    if (mp > 64) {
        say("Dust Lasso: that area is too big. Circle a smaller patch (or run Detect).");
        clearStroke(d);
        return;
    }
    if (mp > 24 && !lassoSweepConfirmed) {
        const std::string n = std::to_string(int64_t(mp)), m = std::to_string(W * H / 1000000);
        ask({"Sweep " + n + " megapixels?",
             "This selection covers " + n + " MP of a " + m +
                 " MP image\u2014the search could take a few minutes. You'll see its progress in the status line. "
                 "Several smaller sweeps finish in seconds each and show results as you go.",
             {"Sweep It", "Cancel"}},
            [stamps](const std::shared_ptr<App>& app, int choice) {
                if (choice == 0) {
                    // The flag is raised only around this one call, so a yes covers this sweep and
                    // the next large one asks again. The call repeats all the checks, as the
                    // document may have changed while the question was open.
                    app->lassoSweepConfirmed = true;
                    app->lintResolve(stamps);
                    app->lassoSweepConfirmed = false;
                } else if (app->doc) {
                    app->clearStroke(*app->doc);
                }
            });
        return;
    }

    auto inside = std::make_shared<BoolMask>(lassoInside(stamps, win));
    const int64_t n = std::count(inside->begin(), inside->end(), uint8_t(1));
    const double e = VovaDadudo::loopElongation(*inside, cw), L = VovaDadudo::longLoopRatio();
    // A small loop is taken as circling one mark, unless it is much longer than wide and so more
    // likely follows a row of them. A ratio of zero or less turns the shape test off.
    const bool singleTarget = n < 4000 && !(L > 0 && e > L);
    if (n < 4000 && L > 0 && e > L) {
        char line[160];
        std::snprintf(line, sizeof line, "lintloop: %lld px but %.1fx as long as wide -- a line of marks, swept wide",
                      static_cast<long long>(n), e);
        dlog(line);
    }

    const int64_t look = beginLook();
    // Remembered apart from the other looks so that cancelLasso can find this one.
    lassoLook = look;
    refresh(View::optionsBar);
    std::shared_ptr<Pipeline::Models> models;
    std::shared_ptr<FloatPlane> frameMap;
    if (prefs.lassoAskModel) {
        models = runs.ensureModels();
        // The frame's map is used only if it has one score per picture pixel; otherwise the row
        // offsets below would point at the wrong places. Its window is copied so that the worker
        // does not read the live document.
        if (d.prob && int64_t(d.prob->size()) == W * H) {
            frameMap = std::make_shared<FloatPlane>(size_t(cw * ch));
            for (int64_t r = 0; r < ch; ++r) {
                const auto from = d.prob->begin() + ptrdiff_t((win.y0 + r) * W + win.x0);
                std::copy(from, from + ptrdiff_t(cw), frameMap->begin() + ptrdiff_t(r * cw));
            }
        }
    }
    const bool cameraScan = RunsSide::isCameraScan(d.path);
    say(prefs.lassoAskModel && !models && !frameMap ? "Dust Lasso: looking (no detection yet, so statistics only)\u2026"
                                                    : "Dust Lasso: looking\u2026");

    // The search works on its own copy of the window.
    auto crop = windowCopy(*d.rgba, W, win);
    const std::optional<std::vector<uint8_t>> icc = d.icc;
    std::weak_ptr<App> weak = weak_from_this();
    const std::shared_ptr<Document> target = doc;
    const int64_t epoch = findEpoch;
    // A new flag for each search: the worker keeps its own, and a later lasso cannot clear a stop
    // already requested.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    lassoStop = stop;
    // The counter is held by shared pointer, so the worker can still count down after the app is
    // gone.
    const auto running = lassoSearches;
    ++*running;
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, models, frameMap, crop, inside, icc, cameraScan, win,
                                                          cw, ch, W, singleTarget, look, target, epoch, stamps, stop,
                                                          running] {
        // The destructor does the counting, so each way out of the closure lowers the count, the
        // early return for a closed app included.
        struct Done {
            std::shared_ptr<std::atomic<int>> count;
            ~Done() { --*count; }
        } done{running};
        const auto goOn = [stop] { return !stop->load(); };
        std::shared_ptr<const FloatPlane> map;
        if (models) {
            try {
                const auto started = std::chrono::steady_clock::now();
                std::optional<std::span<const uint8_t>> profile;
                if (icc) profile = std::span<const uint8_t>(*icc);
                const Pipeline::DetectParams tuning = Pipeline::detectParams();
                const std::vector<uint8_t> srgb = Pipeline::srgbForDetection(*crop, cw, ch, profile, __FILE__, __LINE__, tuning.srgb);
                auto local = std::make_shared<FloatPlane>(
                    models->detector()->probabilityMapSRGB(srgb, cw, ch, {tuning.detection, std::nullopt, cameraScan, goOn}));
                const float peak = local->empty() ? 0.f : *std::max_element(local->begin(), local->end());
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                char line[160];
                std::snprintf(line, sizeof line, "lintmodel: local detect over %lldx%lld, peak %.3f, %.2f s",
                              static_cast<long long>(cw), static_cast<long long>(ch), double(peak), seconds);
                dlog(line);
                map = std::move(local);
            } catch (const std::exception& failure) {
                dlog(std::string("lintmodel: local detect failed: ") + failure.what());
            }
        }
        // Reached when there is no model or when local detection threw. The stored map then stands
        // in for a fresh one, and the search falls back to statistics alone only if that is absent
        // too.
        if (!map && frameMap) {
            dlog("lintmodel: local detect unavailable, using the frame's map");
            map = frameMap;
        }
        std::optional<std::span<const float>> prob;
        if (map) prob = std::span<const float>(*map);
        std::optional<VovaDadudo::Found> result;
        try {
            // A cancel during detection skips the search altogether and leaves the result unset,
            // which is handled like a failed search.
            if (goOn()) result = VovaDadudo::find({*crop, cw, 0, 0, cw, ch, *inside, prob, singleTarget}, goOn);
        } catch (const std::exception& failure) {
            dlog(std::string("lasso: search failed: ") + failure.what());
        }
        // The finder answers indices of the window copy; the document wants picture indices.
        if (result)
            for (auto& i : result->indices) i = PixelIndex((win.y0 + i / cw) * W + win.x0 + i % cw);
        auto app = weak.lock();
        if (!app) return;
        // Tells whether a map was really used, whichever source it came from, and not whether the
        // user had asked for one.
        const bool askedModel = map != nullptr;
        auto shared = std::make_shared<std::optional<VovaDadudo::Found>>(std::move(result));
        app->post([weak, shared, askedModel, look, target, epoch, win, cw, ch, stamps] {
            auto app = weak.lock();
            if (!app) return;
            app->lassoLanded(look, target, epoch, stamps, win, cw, ch, askedModel, *shared);
        });
    });
}

void App::lassoLanded(int64_t look, const std::shared_ptr<Document>& target, int64_t epoch,
                      const std::vector<Document::Stamp>& stamps, const Bounds& win, int64_t cw, int64_t ch,
                      bool askedModel, const std::optional<VovaDadudo::Found>& result) {
    // Done before the staleness checks, so the options bar is updated even for a result that is
    // thrown away. The comparison matters because a newer lasso may have put its own look here.
    if (lassoLook == look) {
        lassoLook.reset();
        refresh(View::optionsBar);
    }
    if (!landLook(look) || doc != target || findEpoch != epoch) return;
    Document& d = *doc;
    if (!painting) clearStroke(d);
    Corrections::Sweep sweep;
    sweep.stamps = storedStamps(stamps);
    sweep.x0 = win.x0;
    sweep.y0 = win.y0;
    sweep.w = cw;
    sweep.h = ch;
    sweep.askModel = askedModel;
    if (result) {
        sweep.sigma = result->sigma;
        sweep.proposedPixels = int64_t(result->indices.size());
        // The recorded pixels are capped at 400000 to bound the record's size, while
        // proposedPixels keeps the full number. Healing below uses the whole list.
        const size_t kept = std::min<size_t>(result->indices.size(), 400000);
        sweep.pixels.assign(result->indices.begin(), result->indices.begin() + ptrdiff_t(kept));
    }
    // Recorded before the empty result is handled, so a sweep that found nothing is kept as well.
    d.sweeps.push_back(std::move(sweep));
    if (!result || result->indices.empty()) {
        say("Dust Lasso: nothing found inside the loop. Brush (B) it if you see it.");
        return;
    }
    std::vector<int64_t> idxs(result->indices.begin(), result->indices.end());
    const int64_t count = result->count;
    const double sigma = result->sigma;
    std::weak_ptr<App> weak = weak_from_this();
    // The indices are copied into the closure, because it may wait in pendingFinds long after this
    // result is gone.
    auto handOver = [weak, target, idxs, count, sigma] {
        auto app = weak.lock();
        if (!app || app->doc != target) return;
        app->markFound(*app->doc, idxs);
        if (app->host.bumpUsage) app->host.bumpUsage("lint.sweeps", 1);
        if (app->host.show) app->host.show();
        char line[96];
        std::snprintf(line, sizeof line, "lasso: %lld mark(s), %.1f sigma", static_cast<long long>(count), sigma);
        dlog(line);
        app->say((count == 1 ? std::string("Dust Lasso: 1 mark.") : "Dust Lasso: " + std::to_string(count) + " marks.") +
                 " Healing\u2026");
        app->healMarked(false, false, std::nullopt);
    };
    // As in healResolve, a stroke in progress is left alone and the found marks are healed after
    // it.
    if (painting) pendingFinds.push_back(std::move(handOver));
    else handOver();
}

// Applies only while a lasso loop is being drawn. Once the loop is closed and the search is
// running, cancelLasso is the way to stop it.
void App::dropLassoLoop() {
    if (!painting || tool != Tool::lasso || !doc) return;
    painting = false;
    doc->stamps.clear();
    clearStroke(*doc);
    dlog("lasso: loop canceled with Esc");
    // The lasso may have been picked for this one stroke; dropping the loop brings the earlier
    // tool back, as finishing it would no longer do so.
    if (toolAfterStroke) {
        setTool(*toolAfterStroke);
        toolAfterStroke.reset();
    }
}

void App::cancelLasso() {
    if (!lassoLook) return;
    const int64_t id = *lassoLook;
    const auto found = std::find_if(looks.begin(), looks.end(), [id](const auto& look) { return look.first == id; });
    // A look missing from the list has already landed or been dropped, so there is nothing left to
    // stop.
    if (found == looks.end()) return;
    dlog("lintcancel: requested");
    // The worker polls this flag through goOn, both in detection and in the finder. It ends there
    // in its own time, while the window is freed at once below.
    if (lassoStop) lassoStop->store(true);
    // Read before the erase, which invalidates the iterator. The flag says whether this look holds
    // the busy state; if a heal holds it, that heal must stay busy.
    const bool own = found->second;
    looks.erase(found);
    if (own && busy) setBusy(false);
    lassoLook.reset();
    refresh(View::optionsBar);
    if (doc && !painting) clearStroke(*doc);
    say("Dust Lasso: canceled\u2014nothing marked.");
}

void App::startAnts() {
    antsPhase = 0;
    if (host.antsTimer) host.antsTimer(true);
}

// The phase wraps at 10, so with steps of two thirds the dashes repeat after 15 ticks and the
// value stays small however long the timer runs.
void App::marchAnts() { antsPhase = std::fmod(antsPhase + 2.0 / 3.0, 10.0); }

void App::stopAnts(bool clear) {
    if (host.antsTimer) host.antsTimer(false);
    // The timer stops in every case, but the loop is closed only if the stroke is to stay visible,
    // has points and is drawn with ants.
    if (clear || !stroke || stroke->points.empty() || !stroke->ants) return;
    // The loop closes back to its first point; its dashes stand still from now on.
    stroke->points.push_back(stroke->points.front());
    refresh(View::stroke);
}
