// The repair core: one picture under one mask, stage by stage. It orders the stages, decides
// which pixels each is given and which marks go to the network ("routing"), keeps the skip sets
// that hold passes off some marks, and records the run's statistics; the fills themselves live
// in their own sources.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/CoreStages.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::contains;
using InpaintSupport::format;
using InpaintSupport::makeSet;
using InpaintSupport::removeAll;
using InpaintSupport::subtract;
using InpaintSupport::unite;
using Clock = std::chrono::steady_clock;

namespace {

// Largest mark (pixels) the edge-following fill takes; larger marks keep the diffusion.
constexpr int64_t kIsophoteMaxArea = 1500;

PixelList maskedPixels(std::span<const uint8_t> mask, int width, int height) {
    const auto bands = Dispatch::bands(height, 64);
    std::vector<PixelList> parts(bands.size());
    // Eight mask bytes at a time: a mask is mostly zero words.
    Dispatch::concurrentPerform(bands.size(), [&](size_t b) {
        const int64_t end = int64_t(bands[b].second) * width;
        for (int64_t p = int64_t(bands[b].first) * width; p < end; p += 8) {
            uint64_t word = 1;
            if (p + 8 <= end) std::memcpy(&word, mask.data() + p, sizeof word);
            if (word == 0) continue;
            for (int64_t q = p; q < std::min(p + 8, end); ++q)
                if (mask[size_t(q)]) parts[b].push_back(PixelIndex(q));
        }
    });
    PixelList out;
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    out.reserve(std::max<size_t>(total, 65536));
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

void relabel(Holes& holes, int width, std::span<const uint8_t> mask) {
    holes.slot = Slot(holes.indices);
    Labels labels = labelComponents(holes.indices, holes.slot, width, mask);
    holes.componentOf = std::move(labels.componentOf);
    holes.boxes = std::move(labels.boxes);
}

int32_t markOf(const Holes& holes, PixelIndex p) {
    const int32_t at = holes.slot.find(p);
    return at < 0 ? -1 : holes.componentOf[size_t(at)];
}

// f(p, mark) for each of `pixels` that is a hole, in order. Pixels in ascending order are
// matched in one walk beside the holes' own ascending list: a search for each of a few hundred
// thousand pixels costs tens of milliseconds.
template <class F>
void forEachMark(const Holes& holes, std::span<const PixelIndex> pixels, F&& f) {
    const std::span<const PixelIndex> all = holes.slot.ascending();
    if (all.empty() || !std::is_sorted(pixels.begin(), pixels.end())) {
        for (PixelIndex p : pixels)
            if (int32_t c = markOf(holes, p); c >= 0) f(p, c);
        return;
    }
    size_t k = 0;
    for (PixelIndex p : pixels) {
        while (k < all.size() && all[k] < p) ++k;
        if (k == all.size()) return;
        if (all[k] == p) f(p, holes.componentOf[k]);
    }
}

MarkSet marksOf(const Holes& holes, std::span<const PixelIndex> pixels) {
    std::vector<uint8_t> hit(holes.boxes.size(), 0);
    forEachMark(holes, pixels, [&](PixelIndex, int32_t c) {
        if (size_t(c) < hit.size()) hit[size_t(c)] = 1;
    });
    MarkSet out;
    for (size_t c = 0; c < hit.size(); ++c)
        if (hit[c]) out.insert(out.end(), int32_t(c));
    return out;
}

std::pair<int64_t, int64_t> tally(const Holes& holes, std::span<const PixelIndex> pixels) {
    return {int64_t(marksOf(holes, pixels).size()), int64_t(pixels.size())};
}

std::vector<PixelList> groupByMark(const Holes& holes, std::span<const PixelIndex> pixels) {
    std::vector<PixelList> groups(holes.boxes.size());
    forEachMark(holes, pixels, [&](PixelIndex p, int32_t c) {
        if (size_t(c) < groups.size()) groups[size_t(c)].push_back(p);
    });
    std::vector<PixelList> out;
    for (PixelList& group : groups)
        if (!group.empty()) out.push_back(std::move(group));
    return out;
}

// Hand-made marks with more pixels than the limit (4 x the limit without the 2x prepass).
MarkSet overHandLimit(const Holes& holes, std::optional<int64_t> limit, const Options& o) {
    MarkSet out;
    if (!limit) return out;
    const int64_t cap = o.allowPrepass ? *limit : 4 * *limit;
    const std::vector<uint8_t> hand =
        handComponents(holes.indices, holes.componentOf, int64_t(holes.boxes.size()), o.brushMask, o.handStroke);
    for (size_t c = 0; c < hand.size(); ++c)
        if (hand[c] && holes.boxes[c].area > cap) out.insert(int32_t(c));
    return out;
}

struct Route {
    bool large = false;
    bool forced = false;
    bool straddles = false;
};

}  // namespace

std::optional<Repaired> inpaintCore(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                                    int width, int height, std::span<const uint8_t> mask, const Options& o,
                                    CoreMemory memory) {
    // Stage 0: input checks, once, before any pixel is read.
    const int64_t n = (width > 0 && height > 0) ? int64_t(width) * int64_t(height) : 0;
    if (width <= 0 || height <= 0 || n > INT32_MAX || int64_t(rgba.size()) < 4 * n ||
        int64_t(mask.size()) != n) {
        dlog("inpaint: REFUSED\u2014mask " + std::to_string(mask.size()) + " px against a " + std::to_string(width) +
             "x" + std::to_string(height) + " frame (" + std::to_string(n) + " px), rgba " +
             std::to_string(rgba.size()) + " bytes");
        return std::nullopt;
    }
    if (o.brushMask && int64_t(o.brushMask->size()) != n) {
        dlog("inpaint: REFUSED\u2014brush mask " + std::to_string(o.brushMask->size()) + " px against " +
             std::to_string(width) + "x" + std::to_string(height));
        return std::nullopt;
    }
    // Every fill writes the 16-bit copy at the pixels it fills: a short one would be written past its end.
    if (rgba16 && int64_t(rgba16->size()) < 4 * n) {
        dlog("inpaint: REFUSED\u201416-bit picture " + std::to_string(rgba16->size()) + " samples against a " +
             std::to_string(width) + "x" + std::to_string(height) + " frame");
        return std::nullopt;
    }
    std::optional<std::span<const uint8_t>> unreliable = o.unreliable;
    if (unreliable && int64_t(unreliable->size()) != n) {
        dlog("inpaint: unreliable plane of " + std::to_string(unreliable->size()) + " px ignored against " +
             std::to_string(width) + "x" + std::to_string(height));
        unreliable.reset();
    }
    const ShouldContinue& shouldContinue = o.shouldContinue;
    auto goOn = [&] { return !shouldContinue || shouldContinue(); };
    auto report = [&](double f) {
        if (o.progress) o.progress(f);
    };
    const std::span<const uint16_t> in16 = rgba16 ? *rgba16 : std::span<const uint16_t>();
    const std::shared_ptr<const InpaintParams> tuned =
        o.params ? o.params : std::make_shared<const InpaintParams>(resolvedParams());
    const InpaintParams& params = *tuned;
    const RoutingParams& route = params.routing;

    // A frame's copies and working mask: their pages are mapped in parallel and the mask is made
    // in bands, not a page fault and a byte at a time on this thread.
    Repaired result;
    std::optional<Repaired>& given = memory.canvas;
    if (given && given->rgba.size() == rgba.size() && given->rgba16.has_value() == rgba16.has_value() &&
        (!rgba16 || given->rgba16->size() == rgba16->size())) {
        result.rgba = std::move(given->rgba);
        result.rgba16 = std::move(given->rgba16);
    } else {
        given.reset();
        result.rgba = Dispatch::freshCopy(rgba);
        if (rgba16) result.rgba16.emplace(Dispatch::freshCopy(*rgba16));
    }
    std::span<uint8_t> out(result.rgba);
    std::span<uint16_t> out16 = result.rgba16 ? std::span<uint16_t>(*result.rgba16) : std::span<uint16_t>();
    BoolMask work = Dispatch::freshVector<uint8_t>(mask.size(), 0);
    Dispatch::forEachBand(height, 64, Dispatch::Cost::each(work.size(), 0.5), [&](int y0, int y1) {
        for (size_t i = size_t(y0) * size_t(width), end = size_t(y1) * size_t(width); i < end; ++i) work[i] = mask[i] != 0;
    });
    RunStats& stats = result.stats;

    // Stage 1: scanner lines.
    PixelSet stripe;
    if (o.destripe) stripe = removeScannerLines(out, out16, rgba, width, height);

    // Stage 2: detected lines.
    const CoreStages::LineStage lineStage =
        CoreStages::levelDetectedLines(out, out16, rgba, in16, width, height, work, o.brushFootprint, params.line);

    // Stage 3: the pixels to fill.
    const auto t0 = Clock::now();
    Holes holes;
    holes.indices = maskedPixels(work, width, height);
    std::optional<std::vector<uint8_t>> origin;
    if (o.originOut || dumpDir()) origin.emplace(size_t(n), 0);
    auto stamp = [&](std::span<const PixelIndex> pixels, uint8_t code) {
        if (!origin) return;
        for (PixelIndex p : pixels)
            if (p >= 0 && p < n) (*origin)[size_t(p)] = code;
    };
    stamp(stripe, kOriginStripe);
    stamp(lineStage.levelled, kOriginLevelled);

    // Stage 4: the 2x prepass of small marks.
    Small2x prepass;
    PixelSet postSkip;
    if (o.lama && o.allowPrepass && route.small2x.value_or(o.brushMask.has_value() || o.handStroke)) {
        prepass = small2xPrepass(out, out16, work, width, height, {o.lama, o.attempt, o.handStroke, o.brushMask},
                                 shouldContinue, tuned);
        for (const Fallback& f : prepass.fallbacks) stats.noteFallback(f.stage, f.instead, f.marks, f.pixels);
        if (!prepass.cloned.empty()) {
            const std::string& skip = route.skipPostCloned;
            if (skip == "1") {
                postSkip = prepass.cloned;
            } else if (skip == "step") {
                const Slot pieceSlot(prepass.cloned);
                const Labels pieces = labelComponents(prepass.cloned, pieceSlot, width, mask);
                std::vector<uint8_t> onStep(pieces.boxes.size(), 0);
                for (size_t c = 0; c < pieces.boxes.size(); ++c) {
                    const Box& b = pieces.boxes[c];
                    onStep[c] = filmIsStep(rgba, mask, width, height, b.x0, b.y0, b.x1, b.y1, 10);
                }
                for (size_t k = 0; k < prepass.cloned.size(); ++k)
                    if (onStep[size_t(pieces.componentOf[k])]) postSkip.push_back(prepass.cloned[k]);
            }
        }
        if (!goOn()) return std::nullopt;
        if (!prepass.repaired.empty()) {
            holes.indices = subtract(holes.indices, prepass.repaired);
            stamp(prepass.repaired, kOriginPrepass);
            dlog("small2x: " + std::to_string(prepass.repaired.size()) +
                 " px in magnified crops repaired at 2x before the main pass");
        }
    }
    auto postPass = [&] {
        const PixelSet pixels = subtract(prepass.repaired, postSkip);
        postPassOver2xFills(pixels, {out, out16, rgba, width, height, mask}, unreliable, params);
    };

    // Stage 5: nothing left for the main pass.
    if (holes.indices.empty()) {
        int64_t marked = 0;
        for (uint8_t v : mask) marked += v != 0;
        dlog("inpaint: nothing left for the main pass (" + std::to_string(marked) + " px marked)");
        postPass();
        if (origin && o.originOut) o.originOut(*origin);
        return result;
    }

    // Stage 6: labelling and refinement.
    holes.slot = Slot(holes.indices);
    report(0.002);
    {
        Labels labels = labelComponents(holes.indices, holes.slot, width, work);
        holes.componentOf = std::move(labels.componentOf);
        holes.boxes = std::move(labels.boxes);
    }
    report(0.005);
    PixelSet fibre, fibreExclusion;
    {
        Tightened tightened = tightenComponents(rgba, width, height, work, o.brushMask, holes, params.tighten);
        if (tightened.mask && tightened.mask->size() == work.size()) work = std::move(*tightened.mask);
        fibre = std::move(tightened.fibre);
        fibreExclusion = std::move(tightened.fibreExclusion);
    }
    report(0.008);
    if (route.bleed) {
        if (bleedBoundary(rgba, width, height, work, holes.boxes)) {
            holes.indices = maskedPixels(work, width, height);
            relabel(holes, width, work);
        }
    }
    if (o.absorbedOut) {
        PixelList absorbed;
        for (PixelIndex p : holes.indices)
            if (!mask[size_t(p)]) absorbed.push_back(p);
        for (PixelIndex p : lineStage.levelled)
            if (!mask[size_t(p)]) absorbed.push_back(p);
        o.absorbedOut(makeSet(std::move(absorbed)));
    }
    // The stages up to the finish read the working mask only.
    std::optional<Parked<uint8_t>::Away> maskAway;
    if (memory.mask) maskAway.emplace(*memory.mask);

    // Stage 7: routing. The tests of each mark are independent, so marks are measured side by side;
    // the straddle log lines are written afterwards in mark order.
    const size_t markCount = holes.boxes.size();
    std::vector<Route> routes(markCount);
    if (o.lama) {
        const bool forceAll = route.forceNetwork;
        const bool straddle = route.straddle;
        const bool byCore = route.coreRoute;
        std::vector<PixelList> members;
        if (byCore) {
            members.resize(markCount);
            for (size_t k = 0; k < holes.indices.size(); ++k)
                members[size_t(holes.componentOf[k])].push_back(holes.indices[k]);
        }
        Dispatch::concurrentPerform(markCount, [&](size_t c) {
            const Box& b = holes.boxes[c];
            Route& r = routes[c];
            if (forceAll) {
                r.large = r.forced = true;
            } else if (filmLevel(rgba, width, height, work, b, 10).spread < 6.0) {
                r.large = false;
            } else if (straddle && straddlesEdge(rgba, width, height, work, b, true, route.straddleFloor)) {
                r.large = r.forced = r.straddles = true;
            } else if (o.attempt > 0) {
                r.large = true;
            } else if (b.area <= 600 && std::max(b.width(), b.height()) <= 48) {
                r.large = false;
            } else if (byCore && coreRadius(b, members[c], width) <= 6) {
                r.large = false;
            } else {
                r.large = !surroundIsFlat(rgba, width, height, work, b);
            }
        });
        for (size_t c = 0; c < markCount; ++c)
            if (routes[c].straddles)
                straddlesEdge(rgba, width, height, work, holes.boxes[c], false, route.straddleFloor);
    }
    MarkSet forced;
    for (size_t c = 0; c < markCount; ++c)
        if (routes[c].forced) forced.insert(int32_t(c));
    report(0.014);
    // Both in ascending order, as the hole list is: what the fills below take is removed from
    // them as a set difference, in one pass.
    PixelList small, large;
    for (size_t k = 0; k < holes.indices.size(); ++k) {
        const PixelIndex p = holes.indices[k];
        if (contains(stripe, p)) continue;
        (routes[size_t(holes.componentOf[k])].large ? large : small).push_back(p);
    }
    stats.marks = int64_t(markCount);
    stats.maskedPixels = int64_t(holes.indices.size());
    stats.toLama = std::count_if(routes.begin(), routes.end(), [](const Route& r) { return r.large; });
    stats.lamaPixels = int64_t(large.size());
    recordRunStats(stats);

    // Stage 8: fibres.
    if (!fibre.empty()) {
        fiberFill({out, out16, rgba, width, height, work}, fibre, unite(fibre, fibreExclusion));
        stamp(fibre, kOriginFibre);
        small = subtract(small, fibre);
        large = subtract(large, fibre);
    }

    // Stage 9: membrane clone.
    const PixelList cloned = membraneClone({out, out16, rgba, width, height, work}, holes, forced, o.progress, o.attempt,
                                           params.clone);
    report(0.09);
    stamp(cloned, kOriginMembrane);
    const PixelSet clonedSet = makeSet(cloned);
    if (o.clonedOut && !cloned.empty()) o.clonedOut(clonedSet);
    small = subtract(small, clonedSet);
    large = subtract(large, clonedSet);
    const MarkSet clonedMarks = marksOf(holes, clonedSet);

    const bool brushRun = o.handStroke || (o.brushMask && std::any_of(o.brushMask->begin(), o.brushMask->end(),
                                                                       [](uint8_t v) { return v != 0; }));
    // Stage 10: skirt clone of thin marks.
    Footprints footprints;
    {
        std::vector<uint8_t> stillOpen(markCount, 0);
        for (const PixelList* list : {&small, &large})
            forEachMark(holes, *list, [&](PixelIndex, int32_t c) { stillOpen[size_t(c)] = 1; });
        MarkSet which;
        for (size_t c = 0; c < markCount; ++c) {
            const Box& b = holes.boxes[c];
            if (stillOpen[c] && double(b.area) / double(std::max(b.width(), b.height())) <= 22 &&
                !forced.count(int32_t(c)))
                which.insert(int32_t(c));
        }
        bool anyCandidate = !which.empty();
        for (int32_t c : forced) {
            const Box& b = holes.boxes[size_t(c)];
            if (stillOpen[size_t(c)] && double(b.area) / double(std::max(b.width(), b.height())) <= 22)
                anyCandidate = true;
        }
        if (anyCandidate) {
            LazyBoxBlur lowBlur(rgba, width, height, 16, params.clone.fullBlur);
            SkirtFill skirt =
                cloneSkirtFill({out, out16, rgba, width, height, work}, holes, which, lowBlur, o.attempt, params.clone);
            stamp(skirt.claimed, kOriginSkirt);
            if (!skirt.claimed.empty()) {
                const PixelSet claimed = makeSet(skirt.claimed);
                small = subtract(small, claimed);
                large = subtract(large, claimed);
                footprints = std::move(skirt.footprints);
            }
        }
    }
    stats.toLama = int64_t(marksOf(holes, large).size());
    stats.lamaPixels = int64_t(large.size());
    recordRunStats(stats);

    // Stage 11: straddlers after the fill.
    MarkSet postSkipMarks = route.straddleSkipsPost ? forced : MarkSet{};
    if (route.straddleSoftOnly && !postSkipMarks.empty()) {
        const size_t before = postSkipMarks.size();
        for (auto it = postSkipMarks.begin(); it != postSkipMarks.end();) {
            const bool soft = size_t(*it) < markCount &&
                              ringIsSoftRamp(rgba, width, height, work, holes.boxes[size_t(*it)]);
            it = soft ? std::next(it) : postSkipMarks.erase(it);
        }
        dlog("straddlepost: " + std::to_string(postSkipMarks.size()) + " of " + std::to_string(before) +
             " straddler(s) sit on a soft ramp and skip post-fill passes");
    }
    const std::set<std::string>& skipPasses = route.straddleSkip;
    auto skipFor = [&](const char* pass) { return skipPasses.count(pass) ? postSkipMarks : MarkSet{}; };
    const MarkSet tvSkip = skipFor("tv"), toneSkip = skipFor("tone"), levelSkip = skipFor("level"),
                  grainSkip = skipFor("grain");

    // Stage 12: plane matching of clones.
    if (const auto groups = groupByMark(holes, clonedSet); !groups.empty())
        planeMatchCloned({out, out16, rgba, width, height, work}, groups, "membrane", params.clone);
    if (!footprints.empty()) {
        std::vector<PixelList> groups;
        for (const auto& [c, pixels] : footprints) groups.push_back(pixels);
        planeMatchCloned({out, out16, rgba, width, height, work}, groups, "skirt", params.clone);
    }

    // Stage 13: how the rest of the time divides between the fills and total variation.
    phaseLog("repair/before-first-tick", t0);
    dumpStage(out, width, height, holes.boxes, "01-before-first-tick");
    double tvCost = 0;
    if (route.tvFallback && !o.draft) {
        std::vector<double> costs(markCount, 0);
        Dispatch::concurrentPerform(markCount, [&](size_t c) {
            const Box& b = holes.boxes[c];
            if (ringSpread(rgba, width, height, work, b) < 20) return;
            const int64_t side = std::max<int64_t>(1, std::min(b.width(), b.height()));
            const int64_t pad = std::max<int64_t>(6, std::min<int64_t>(16, 2 * side));
            const InpaintSupport::Window w = InpaintSupport::grown(b, pad, width, height);
            costs[c] = double(std::max<int64_t>(12, 4 * side) + std::min<int64_t>(300, std::max<int64_t>(18, 12 * side))) *
                       double(w.width()) * double(w.height());
        });
        for (double c : costs) tvCost += c;
        tvCost *= 0.009;
    }
    const double tv = tvCost / 1'000'000, pre = double(holes.indices.size()) * 0.000032 + 0.5;
    const double split = std::min(0.9, std::max(0.15, pre / std::max(tv + pre, 0.001)));
    phaseLog(format("repair/split %.2f (pre %.1fs tv %.1fs)", split, pre, tv), t0);

    // Stage 14: a retry sends every mark to the network.
    if (o.attempt > 0 && o.lama && !small.empty()) {
        large.insert(large.end(), small.begin(), small.end());
        small.clear();
    }
    const double s = double(small.size()), l = double(large.size());
    const double diffShare = 1.6 * s / std::max(1.0, l + 1.6 * s);

    // Stage 15: diffusion.
    // Marks total variation will not refine keep the diffusion's own structure and grain; of
    // the rest, small marks on structured film (the ring's spread total variation also asks)
    // take the edge-following structure, which total variation then only regrains. Heal strokes
    // keep the diffusion: the edge-following fill was tuned on detected marks only.
    const bool tvRuns = route.tvFallback && !o.draft;
    MarkSet tvExcluded = tvSkip;
    for (int32_t c : marksOf(holes, lineStage.noTv)) tvExcluded.insert(c);
    for (int32_t c : overHandLimit(holes, route.tvHandStrokeMaxPx, o)) tvExcluded.insert(c);
    PixelSet isophote;
    if (tvRuns && !small.empty() && !o.handStroke && route.isophote) {
        std::vector<uint8_t> inSmall(markCount, 0);
        for (PixelIndex p : small) inSmall[size_t(markOf(holes, p))] = 1;
        std::vector<uint8_t> take(markCount, 0);
        Dispatch::concurrentPerform(markCount, [&](size_t c) {
            const Box& b = holes.boxes[c];
            if (!inSmall[c] || tvExcluded.count(int32_t(c)) || b.area < 2 || b.area > kIsophoteMaxArea) return;
            take[c] = ringSpread(rgba, width, height, work, b) >= 20;
        });
        PixelList chosen;
        for (PixelIndex p : small)
            if (take[size_t(markOf(holes, p))]) chosen.push_back(p);
        isophote = makeSet(std::move(chosen));
    }
    auto start = Clock::now();
    if (!small.empty()) {
        if (!goOn()) return std::nullopt;
        const std::optional<BoolMask> film = filmMap(work, unreliable);
        const bool done = diffusionFill(
            {out, out16, rgba, width, height, work}, small, o.iterations,
            film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt, shouldContinue,
            [&](double f) { report(0.1 + 0.9 * split * diffShare * f); }, isophote, params);
        if (!done) return std::nullopt;
    }
    stamp(small, kOriginDiffusion);
    stamp(isophote, kOriginIsophote);
    phaseLog("repair/diffusion", start);
    dumpStage(out, width, height, holes.boxes, "02-diffusion");
    report(0.1 + 0.9 * split * diffShare);

    // Stage 16: trace line.
    CoreStages::traceLine(holes.indices, small, large, stripe.size(), o.lama != nullptr);

    // Stage 17: network fill.
    start = Clock::now();
    std::optional<BoolMask> unreliableCopy;
    std::optional<std::span<const uint8_t>> unreliablePrime = unreliable;
    MarkSet networkMarks;  // the network may draw what no donor shows: its fills keep their range
    if (o.lama && !large.empty()) {
        stamp(large, kOriginNetwork);
        networkMarks = marksOf(holes, large);
        PixelSet extras;
        if (route.lineHoldback && (o.handStroke || (o.brushMask && std::any_of(o.brushMask->begin(),
                                                                                     o.brushMask->end(),
                                                                                     [](uint8_t v) { return v; })))) {
            extras = makeSet(lineContinuationExtras(rgba, width, height, work, large, params.line));
            if (!extras.empty()) {
                dlog("lineholdback: " + std::to_string(extras.size()) + " px of ridge beyond the " +
                     "stroke ends masked for the model, not written");
                unreliableCopy = unreliable ? BoolMask(unreliable->begin(), unreliable->end()) : BoolMask(size_t(n), 0);
                for (PixelIndex p : extras)
                    if (p >= 0 && p < n) (*unreliableCopy)[size_t(p)] = 1;
                unreliablePrime = std::span<const uint8_t>(*unreliableCopy);
            }
        }
        auto networkProgress = [&](double f) { report(0.1 + 0.9 * split * (diffShare + (1 - diffShare) * f)); };
        std::optional<SideSplit> sides;
        if (params.network.perSide) sides = perSideSplit(rgba, width, height, work, large);
        PixelSet unfilled;  // pixels the model failed for
        auto fill = [&](std::span<const PixelIndex> pixels, const PixelSet& context) {
            const LamaFill done =
                lamaFill(out, out16, width, height, work, pixels, context,
                         {*o.lama, o.attempt, shouldContinue, networkProgress}, params.network);
            unfilled = unite(unfilled, done.unfilled);
            return done.finished;
        };
        if (sides) {
            dlog("perside: " + std::to_string(sides->a.size()) + " px one side, " + std::to_string(sides->b.size()) +
                 " the other " + "-- two passes, each blind to the other");
            if (!fill(sides->a, unite(extras, makeSet(sides->b)))) return std::nullopt;
            if (!fill(sides->b, unite(extras, makeSet(sides->a)))) return std::nullopt;
        } else if (!fill(large, extras)) {
            return std::nullopt;
        }
        phaseLog("repair/lama", start);
        dumpStage(out, width, height, holes.boxes, "03-lama");
        PixelList networkFilled = large;
        if (!unfilled.empty()) {
            // The model failed for some windows: their pixels get the diffusion fill instead,
            // and the run says so. It diffuses from the picture as filled so far, so that a mark
            // the network filled in part continues its fill rather than its dust.
            const auto [marks, pixels] = tally(holes, unfilled);
            stats.noteFallback("network fill: model failed", "diffusion fill", marks, pixels);
            const std::optional<BoolMask> film = filmMap(work, unreliable);
            const std::vector<uint8_t> current(out.begin(), out.end());
            if (!diffusionFill({out, out16, current, width, height, work}, unfilled, o.iterations,
                               film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt, shouldContinue,
                               {}, {}, params))
                return std::nullopt;
            stamp(unfilled, kOriginDiffusion);
            removeAll(networkFilled, unfilled);
        }
        start = Clock::now();
        if (!route.regrain) {
            dlog("regrain: SKIPPED (QUENBY_NOREGRAIN=1)");
        } else if (!networkFilled.empty()) {
            const std::optional<BoolMask> film = filmMap(work, unreliablePrime);
            regrain({out, out16, rgba, width, height, work}, networkFilled,
                    film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt, params.grain, params.clone);
        }
        phaseLog("repair/lama-regrain", start);
        dumpStage(out, width, height, holes.boxes, "04-lama-regrain");
    }

    // Stage 18: total variation.
    start = Clock::now();
    if (tvRuns) {
        const MarkSet& excluded = tvExcluded;
        PixelList kept;
        if (!excluded.empty())
            for (size_t k = 0; k < holes.indices.size(); ++k)
                if (!excluded.count(holes.componentOf[k])) kept.push_back(holes.indices[k]);
        const std::span<const PixelIndex> tvIndices =
            excluded.empty() ? std::span<const PixelIndex>(holes.indices) : std::span<const PixelIndex>(kept);
        const double from = 0.1 + 0.9 * split;
        tvRefine({out, out16, rgba, width, height, work}, tvIndices, shouldContinue,
                 [&](double f) { report(from + (1 - from) * f); }, isophote, params.grain);
    }
    phaseLog("repair/tv", start);
    dumpStage(out, width, height, holes.boxes, "05-tv");

    // Stages 19 to 23: level trace, then the matching passes.
    CoreStages::TraceState trace{rgba, out, width, height, work, &holes, &fibre, &clonedSet, &footprints,
                                 &clonedMarks, large};
    CoreStages::levelLines("BEFORE", trace);
    const auto toneStart = Clock::now();
    {
        MarkSet exclude = toneSkip;
        exclude.insert(clonedMarks.begin(), clonedMarks.end());
        toneMatch({out, out16, rgba, width, height, work}, holes, exclude, footprints, params.level);
    }
    dumpStage(out, width, height, holes.boxes, "06a-tonematch-only");
    if (route.level) {
        MarkSet excluded = levelSkip;
        for (int32_t c : overHandLimit(holes, route.levelMatchMaxPx, o)) excluded.insert(c);
        const std::string& clonedRule = route.skipLevelCloned;
        for (int32_t c : clonedMarks) {
            const Box& b = holes.boxes[size_t(c)];
            if (clonedRule == "1" ||
                (clonedRule == "step" && filmIsStep(rgba, work, width, height, b.x0, b.y0, b.x1, b.y1, 10)))
                excluded.insert(c);
        }
        levelMatch({out, out16, rgba, width, height, work}, holes, excluded, {std::nullopt, std::nullopt, true, false},
                   footprints, params.level);
        if (route.segmentMatch) segmentMatch({out, out16, rgba, width, height, work}, holes);
    }
    dumpStage(out, width, height, holes.boxes, "06b-level");
    {
        const std::optional<BoolMask> film = filmMap(work, unreliablePrime);
        const auto filmSpan = film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt;
        matchGrainDistribution({out, out16, rgba, width, height, work}, holes, grainSkip, filmSpan, false, params.grain);
        dumpStage(out, width, height, holes.boxes, "06c-graindist");
        matchChromaToTone({out, out16, rgba, width, height, work}, holes, grainSkip, filmSpan, params.grain);
        dumpStage(out, width, height, holes.boxes, "06d-chroma");
    }
    CoreStages::levelLines("AFTER", trace);
    // A brush answer (a section re-heal's second try among them) keeps the veil's detail without
    // the grain top-up: its answers are judged against the first repair by their fine grain.
    if (!o.handStroke && route.veil) {
        const bool brushed =
            o.brushMask && std::any_of(o.brushMask->begin(), o.brushMask->end(), [](uint8_t v) { return v != 0; });
        if (const int64_t veils = restoreVeiledTexture({out, out16, rgba, width, height, work}, holes, {},
                                                         route.veilGrain && !brushed))
            dlog("veil: " + std::to_string(veils) + " mark(s) keep the film's detail under their fill's tone");
    }

    // Stage 24: finish.
    if (!goOn()) {
        phaseLog("repair/tonematch", toneStart);
        dumpStage(out, width, height, holes.boxes, "06-tonematch");
        return std::nullopt;
    }
    report(1.0);
    if (origin && dumpDir()) CoreStages::dumpOrigin(*origin, width, height);
    if (origin && o.originOut) o.originOut(*origin);
    if (route.thinGrain) {
        const int64_t changed = thinGrainTransplant(out, out16, width, height, work, holes);
        if (changed > 0)
            dlog("thingrain: " + std::to_string(changed) + " px of thin fill given the grain of the film beside them");
    }
    // Brush answers are judged against the first repair by their own grain and tone (a section
    // re-heal's second try among them): they keep what their fills made.
    if (route.donorRange && !brushRun) {
        if (const int64_t held = holdToDonorRange({out, out16, rgba, width, height, work}, holes, networkMarks))
            dlog("donorrange: " + std::to_string(held) + " px of fill held within the range of their donors");
    }
    if (memory.mask) {
        maskAway.reset();
        mask = memory.mask->view();
    }
    postPass();
    phaseLog("repair/tonematch", toneStart);
    dumpStage(out, width, height, holes.boxes, "06-tonematch");
    recordRunStats(stats);
    return result;
}

}  // namespace Inpainter
