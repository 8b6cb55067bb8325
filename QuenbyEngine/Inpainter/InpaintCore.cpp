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

// Stage 0: the input checks, once, before any pixel is read. Answers whether the core refuses.
bool refuses(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16, int width, int height,
             std::span<const uint8_t> mask, const Options& o, int64_t n) {
    if (width <= 0 || height <= 0 || n > INT32_MAX || int64_t(rgba.size()) < 4 * n || int64_t(mask.size()) != n) {
        dlog("inpaint: REFUSED\u2014mask " + std::to_string(mask.size()) + " px against a " + std::to_string(width) +
             "x" + std::to_string(height) + " frame (" + std::to_string(n) + " px), rgba " +
             std::to_string(rgba.size()) + " bytes");
        return true;
    }
    if (o.brushMask && int64_t(o.brushMask->size()) != n) {
        dlog("inpaint: REFUSED\u2014brush mask " + std::to_string(o.brushMask->size()) + " px against " +
             std::to_string(width) + "x" + std::to_string(height));
        return true;
    }
    // Every fill writes the 16-bit copy at the pixels it fills: a short one would be written past its end.
    if (rgba16 && int64_t(rgba16->size()) < 4 * n) {
        dlog("inpaint: REFUSED\u201416-bit picture " + std::to_string(rgba16->size()) + " samples against a " +
             std::to_string(width) + "x" + std::to_string(height) + " frame");
        return true;
    }
    return false;
}

// One core run's state, carried from phase to phase: the request, the output and working mask,
// the holes and how each mark is routed, and what each fill took.
struct CoreRun {
    // The request.
    std::span<const uint8_t> rgba;
    std::optional<std::span<const uint16_t>> rgba16;
    std::span<const uint16_t> in16;
    int width = 0;
    int height = 0;
    int64_t n = 0;
    std::span<const uint8_t> mask;  // the caller's; moves with its holder after the middle stages
    const Options& o;
    std::optional<std::span<const uint8_t>> unreliable;
    std::shared_ptr<const InpaintParams> tuned;
    const InpaintParams& params;
    const RoutingParams& route;

    // The output and the working mask.
    Repaired result;
    std::span<uint8_t> out;
    std::span<uint16_t> out16;
    BoolMask work;
    std::optional<std::vector<uint8_t>> origin;  // the fill-origin codes, when asked for or dumped

    // The holes and what the stages took.
    PixelSet stripe;
    CoreStages::LineStage lineStage;
    Holes holes;
    Small2x prepass;
    PixelSet postSkip;  // prepass pixels the post pass leaves
    PixelSet fibre, fibreExclusion;
    size_t markCount = 0;
    MarkSet forced;
    PixelList small, large;  // ascending, as the hole list is
    PixelList cloned;
    PixelSet clonedSet;
    MarkSet clonedMarks;
    Footprints footprints;
    MarkSet tvSkip, toneSkip, levelSkip, grainSkip;
    double split = 0, diffShare = 0;
    bool tvRuns = false;
    MarkSet tvExcluded;
    PixelSet isophote;
    std::optional<BoolMask> unreliableCopy;
    std::optional<std::span<const uint8_t>> unreliablePrime;
    MarkSet networkMarks;  // the network may draw what no donor shows: its fills keep their range
    Clock::time_point t0;

    CoreRun(std::span<const uint8_t> rgba_, std::optional<std::span<const uint16_t>> rgba16_, int width_, int height_,
            std::span<const uint8_t> mask_, const Options& options, int64_t n_)
        : rgba(rgba_), rgba16(rgba16_), in16(rgba16_ ? *rgba16_ : std::span<const uint16_t>()), width(width_),
          height(height_), n(n_), mask(mask_), o(options), unreliable(options.unreliable),
          tuned(options.params),
          params(requiredParams(tuned, "inpaint core")), route(params.routing) {}

    StageImage image() const { return {out, out16, rgba, width, height, work}; }
    bool goOn() const { return !o.shouldContinue || o.shouldContinue(); }
    void report(double f) const {
        if (o.progress) o.progress(f);
    }
    void stamp(std::span<const PixelIndex> pixels, uint8_t code) {
        if (!origin) return;
        for (PixelIndex p : pixels)
            if (p >= 0 && p < n) (*origin)[size_t(p)] = code;
    }
    bool brushPainted() const {
        return o.brushMask && std::any_of(o.brushMask->begin(), o.brushMask->end(), [](uint8_t v) { return v != 0; });
    }
    void postPass() {
        const PixelSet pixels = subtract(prepass.repaired, postSkip);
        postPassOver2xFills(pixels, {out, out16, rgba, width, height, mask}, unreliable, params);
    }
};

// The frame's copies (or the lent canvas) and the working mask: their pages are mapped in
// parallel and the mask is made in bands, not a page fault and a byte at a time on this thread.
void makeOutput(CoreRun& r, std::optional<Repaired>& given) {
    if (given && given->rgba.size() == r.rgba.size() && given->rgba16.has_value() == r.rgba16.has_value() &&
        (!r.rgba16 || given->rgba16->size() == r.rgba16->size())) {
        r.result.rgba = std::move(given->rgba);
        r.result.rgba16 = std::move(given->rgba16);
    } else {
        given.reset();
        r.result.rgba = Dispatch::freshCopy(r.rgba);
        if (r.rgba16) r.result.rgba16.emplace(Dispatch::freshCopy(*r.rgba16));
    }
    r.out = std::span<uint8_t>(r.result.rgba);
    r.out16 = r.result.rgba16 ? std::span<uint16_t>(*r.result.rgba16) : std::span<uint16_t>();
    r.work = Dispatch::freshVector<uint8_t>(r.mask.size(), 0);
    const int width = r.width;
    Dispatch::forEachBand(r.height, 64, Dispatch::Cost::each(r.work.size(), 0.5), [&](int y0, int y1) {
        for (size_t i = size_t(y0) * size_t(width), end = size_t(y1) * size_t(width); i < end; ++i)
            r.work[i] = r.mask[i] != 0;
    });
}

// Stages 1 to 3: scanner lines and detected lines levelled in place, then the pixels to fill.
void levelLinesAndListHoles(CoreRun& r) {
    if (r.o.destripe) r.stripe = removeScannerLines(r.out, r.out16, r.rgba, r.width, r.height);
    r.lineStage = CoreStages::levelDetectedLines(r.out, r.out16, r.rgba, r.in16, r.width, r.height, r.work,
                                                 r.o.brushFootprint, r.params.line);
    r.t0 = Clock::now();
    r.holes.indices = maskedPixels(r.work, r.width, r.height);
    if (r.o.originOut || dumpDir()) r.origin.emplace(size_t(r.n), 0);
    r.stamp(r.stripe, kOriginStripe);
    r.stamp(r.lineStage.levelled, kOriginLevelled);
}

// Stage 4: the 2x prepass of small marks. False when cancelled.
bool prepassSmallMarks(CoreRun& r) {
    const Options& o = r.o;
    if (!(o.lama && o.allowPrepass && r.route.small2x.value_or(o.brushMask.has_value() || o.handStroke))) return true;
    r.prepass = small2xPrepass(r.out, r.out16, r.work, r.width, r.height, {o.lama, o.attempt, o.handStroke, o.brushMask},
                               o.shouldContinue, r.tuned);
    for (const Fallback& f : r.prepass.fallbacks) r.result.stats.noteFallback(f.stage, f.instead, f.marks, f.pixels);
    if (!r.prepass.cloned.empty()) {
        const std::string& skip = r.route.skipPostCloned;
        if (skip == "1") {
            r.postSkip = r.prepass.cloned;
        } else if (skip == "step") {
            const Slot pieceSlot(r.prepass.cloned);
            const Labels pieces = labelComponents(r.prepass.cloned, pieceSlot, r.width, r.mask);
            std::vector<uint8_t> onStep(pieces.boxes.size(), 0);
            for (size_t c = 0; c < pieces.boxes.size(); ++c) {
                const Box& b = pieces.boxes[c];
                onStep[c] = filmIsStep(r.rgba, r.mask, r.width, r.height, b.x0, b.y0, b.x1, b.y1, 10);
            }
            for (size_t k = 0; k < r.prepass.cloned.size(); ++k)
                if (onStep[size_t(pieces.componentOf[k])]) r.postSkip.push_back(r.prepass.cloned[k]);
        }
    }
    if (!r.goOn()) return false;
    if (!r.prepass.repaired.empty()) {
        r.holes.indices = subtract(r.holes.indices, r.prepass.repaired);
        r.stamp(r.prepass.repaired, kOriginPrepass);
        dlog("small2x: " + std::to_string(r.prepass.repaired.size()) +
             " px in magnified crops repaired at 2x before the main pass");
    }
    return true;
}

// Stage 5: nothing left for the main pass; the answer as it stands.
std::optional<Repaired> finishWithoutMainPass(CoreRun& r) {
    int64_t marked = 0;
    for (uint8_t v : r.mask) marked += v != 0;
    dlog("inpaint: nothing left for the main pass (" + std::to_string(marked) + " px marked)");
    r.postPass();
    if (r.origin && r.o.originOut) r.o.originOut(*r.origin);
    return std::move(r.result);
}

// Stage 6: the marks labelled, tightened about their dust, and grown over a bleeding boundary.
void labelAndTighten(CoreRun& r) {
    Holes& holes = r.holes;
    holes.slot = Slot(holes.indices);
    r.report(0.002);
    {
        Labels labels = labelComponents(holes.indices, holes.slot, r.width, r.work);
        holes.componentOf = std::move(labels.componentOf);
        holes.boxes = std::move(labels.boxes);
    }
    r.report(0.005);
    {
        Tightened tightened =
            tightenComponents(r.rgba, r.width, r.height, r.work, r.o.brushMask, holes, r.params.tighten);
        if (tightened.mask && tightened.mask->size() == r.work.size()) r.work = std::move(*tightened.mask);
        r.fibre = std::move(tightened.fibre);
        r.fibreExclusion = std::move(tightened.fibreExclusion);
    }
    r.report(0.008);
    if (r.route.bleed) {
        if (bleedBoundary(r.rgba, r.width, r.height, r.work, holes.boxes)) {
            holes.indices = maskedPixels(r.work, r.width, r.height);
            relabel(holes, r.width, r.work);
        }
    }
    if (r.o.absorbedOut) {
        PixelList absorbed;
        for (PixelIndex p : holes.indices)
            if (!r.mask[size_t(p)]) absorbed.push_back(p);
        for (PixelIndex p : r.lineStage.levelled)
            if (!r.mask[size_t(p)]) absorbed.push_back(p);
        r.o.absorbedOut(makeSet(std::move(absorbed)));
    }
}

// Stage 7: routing. The tests of each mark are independent, so marks are measured side by side;
// the straddle log lines are written afterwards in mark order.
void routeMarks(CoreRun& r) {
    const Holes& holes = r.holes;
    const RoutingParams& route = r.route;
    const size_t markCount = r.markCount = holes.boxes.size();
    std::vector<Route> routes(markCount);
    if (r.o.lama) {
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
            Route& m = routes[c];
            if (forceAll) {
                m.large = m.forced = true;
            } else if (filmLevel(r.rgba, r.width, r.height, r.work, b, 10).spread < 6.0) {
                m.large = false;
            } else if (straddle && straddlesEdge(r.rgba, r.width, r.height, r.work, b, true, route.straddleFloor)) {
                m.large = m.forced = m.straddles = true;
            } else if (r.o.attempt > 0) {
                m.large = true;
            } else if (b.area <= 600 && std::max(b.width(), b.height()) <= 48) {
                m.large = false;
            } else if (byCore && coreRadius(b, members[c], r.width) <= 6) {
                m.large = false;
            } else {
                m.large = !surroundIsFlat(r.rgba, r.width, r.height, r.work, b);
            }
        });
        for (size_t c = 0; c < markCount; ++c)
            if (routes[c].straddles)
                straddlesEdge(r.rgba, r.width, r.height, r.work, holes.boxes[c], false, route.straddleFloor);
    }
    for (size_t c = 0; c < markCount; ++c)
        if (routes[c].forced) r.forced.insert(int32_t(c));
    r.report(0.014);
    // What the fills below take is removed from both lists as a set difference, in one pass.
    for (size_t k = 0; k < holes.indices.size(); ++k) {
        const PixelIndex p = holes.indices[k];
        if (contains(r.stripe, p)) continue;
        (routes[size_t(holes.componentOf[k])].large ? r.large : r.small).push_back(p);
    }
    RunStats& stats = r.result.stats;
    stats.marks = int64_t(markCount);
    stats.maskedPixels = int64_t(holes.indices.size());
    stats.toLama = std::count_if(routes.begin(), routes.end(), [](const Route& m) { return m.large; });
    stats.lamaPixels = int64_t(r.large.size());
    recordRunStats(stats);
}

// Stages 8 to 10: fibres, the membrane clone and the skirt clone of thin marks, each taking its
// pixels from the fills after it.
void fillFibresAndClones(CoreRun& r) {
    const Holes& holes = r.holes;
    if (!r.fibre.empty()) {
        fiberFill(r.image(), r.fibre, unite(r.fibre, r.fibreExclusion));
        r.stamp(r.fibre, kOriginFibre);
        r.small = subtract(r.small, r.fibre);
        r.large = subtract(r.large, r.fibre);
    }

    r.cloned = membraneClone(r.image(), holes, r.forced, r.o.progress, r.o.attempt, r.params.clone);
    r.report(0.09);
    r.stamp(r.cloned, kOriginMembrane);
    r.clonedSet = makeSet(r.cloned);
    if (r.o.clonedOut && !r.cloned.empty()) r.o.clonedOut(r.clonedSet);
    r.small = subtract(r.small, r.clonedSet);
    r.large = subtract(r.large, r.clonedSet);
    r.clonedMarks = marksOf(holes, r.clonedSet);

    std::vector<uint8_t> stillOpen(r.markCount, 0);
    for (const PixelList* list : {&r.small, &r.large})
        forEachMark(holes, *list, [&](PixelIndex, int32_t c) { stillOpen[size_t(c)] = 1; });
    MarkSet which;
    for (size_t c = 0; c < r.markCount; ++c) {
        const Box& b = holes.boxes[c];
        if (stillOpen[c] && double(b.area) / double(std::max(b.width(), b.height())) <= 22 &&
            !r.forced.count(int32_t(c)))
            which.insert(int32_t(c));
    }
    bool anyCandidate = !which.empty();
    for (int32_t c : r.forced) {
        const Box& b = holes.boxes[size_t(c)];
        if (stillOpen[size_t(c)] && double(b.area) / double(std::max(b.width(), b.height())) <= 22)
            anyCandidate = true;
    }
    if (anyCandidate) {
        LazyBoxBlur lowBlur(r.rgba, r.width, r.height, 16, r.params.clone.fullBlur);
        SkirtFill skirt = cloneSkirtFill(r.image(), holes, which, lowBlur, r.o.attempt, r.params.clone);
        r.stamp(skirt.claimed, kOriginSkirt);
        if (!skirt.claimed.empty()) {
            const PixelSet claimed = makeSet(skirt.claimed);
            r.small = subtract(r.small, claimed);
            r.large = subtract(r.large, claimed);
            r.footprints = std::move(skirt.footprints);
        }
    }
}

// Stage 11: the straddlers the passes after the fill skip.
void skipsAfterTheFill(CoreRun& r) {
    MarkSet postSkipMarks = r.route.straddleSkipsPost ? r.forced : MarkSet{};
    if (r.route.straddleSoftOnly && !postSkipMarks.empty()) {
        const size_t before = postSkipMarks.size();
        for (auto it = postSkipMarks.begin(); it != postSkipMarks.end();) {
            const bool soft = size_t(*it) < r.markCount &&
                              ringIsSoftRamp(r.rgba, r.width, r.height, r.work, r.holes.boxes[size_t(*it)]);
            it = soft ? std::next(it) : postSkipMarks.erase(it);
        }
        dlog("straddlepost: " + std::to_string(postSkipMarks.size()) + " of " + std::to_string(before) +
             " straddler(s) sit on a soft ramp and skip post-fill passes");
    }
    const std::set<std::string>& skipPasses = r.route.straddleSkip;
    auto skipFor = [&](const char* pass) { return skipPasses.count(pass) ? postSkipMarks : MarkSet{}; };
    r.tvSkip = skipFor("tv");
    r.toneSkip = skipFor("tone");
    r.levelSkip = skipFor("level");
    r.grainSkip = skipFor("grain");
}

// Stage 12: the clones' planes matched to their film.
void matchClonePlanes(CoreRun& r) {
    if (const auto groups = groupByMark(r.holes, r.clonedSet); !groups.empty())
        planeMatchCloned(r.image(), groups, "membrane", r.params.clone);
    if (!r.footprints.empty()) {
        std::vector<PixelList> groups;
        for (const auto& [c, pixels] : r.footprints) groups.push_back(pixels);
        planeMatchCloned(r.image(), groups, "skirt", r.params.clone);
    }
}

// Stages 13 and 14: how the rest of the time divides between the fills and total variation; a
// retry sends every mark to the network.
void splitTheRest(CoreRun& r) {
    phaseLog("repair/before-first-tick", r.t0);
    dumpStage(r.out, r.width, r.height, r.holes.boxes, "01-before-first-tick");
    double tvCost = 0;
    if (r.route.tvFallback && !r.o.draft) {
        std::vector<double> costs(r.markCount, 0);
        Dispatch::concurrentPerform(r.markCount, [&](size_t c) {
            const Box& b = r.holes.boxes[c];
            if (ringSpread(r.rgba, r.width, r.height, r.work, b) < 20) return;
            const int64_t side = std::max<int64_t>(1, std::min(b.width(), b.height()));
            const int64_t pad = std::max<int64_t>(6, std::min<int64_t>(16, 2 * side));
            const InpaintSupport::Window w = InpaintSupport::grown(b, pad, r.width, r.height);
            costs[c] = double(std::max<int64_t>(12, 4 * side) + std::min<int64_t>(300, std::max<int64_t>(18, 12 * side))) *
                       double(w.width()) * double(w.height());
        });
        for (double c : costs) tvCost += c;
        tvCost *= 0.009;
    }
    const double tv = tvCost / 1'000'000, pre = double(r.holes.indices.size()) * 0.000032 + 0.5;
    r.split = std::min(0.9, std::max(0.15, pre / std::max(tv + pre, 0.001)));
    phaseLog(format("repair/split %.2f (pre %.1fs tv %.1fs)", r.split, pre, tv), r.t0);

    if (r.o.attempt > 0 && r.o.lama && !r.small.empty()) {
        r.large.insert(r.large.end(), r.small.begin(), r.small.end());
        r.small.clear();
    }
    const double s = double(r.small.size()), l = double(r.large.size());
    r.diffShare = 1.6 * s / std::max(1.0, l + 1.6 * s);
}

// Stage 15: diffusion of the small marks. Marks total variation will not refine keep the
// diffusion's own structure and grain; of the rest, small marks on structured film (the ring's
// spread total variation also asks) take the edge-following structure, which total variation
// then only regrains. Heal strokes keep the diffusion: the edge-following fill was tuned on
// detected marks only. False when cancelled.
bool diffuseSmallMarks(CoreRun& r) {
    const Holes& holes = r.holes;
    r.tvRuns = r.route.tvFallback && !r.o.draft;
    r.tvExcluded = r.tvSkip;
    for (int32_t c : marksOf(holes, r.lineStage.noTv)) r.tvExcluded.insert(c);
    for (int32_t c : overHandLimit(holes, r.route.tvHandStrokeMaxPx, r.o)) r.tvExcluded.insert(c);
    if (r.tvRuns && !r.small.empty() && !r.o.handStroke && r.route.isophote) {
        std::vector<uint8_t> inSmall(r.markCount, 0);
        for (PixelIndex p : r.small) inSmall[size_t(markOf(holes, p))] = 1;
        std::vector<uint8_t> take(r.markCount, 0);
        Dispatch::concurrentPerform(r.markCount, [&](size_t c) {
            const Box& b = holes.boxes[c];
            if (!inSmall[c] || r.tvExcluded.count(int32_t(c)) || b.area < 2 || b.area > kIsophoteMaxArea) return;
            take[c] = ringSpread(r.rgba, r.width, r.height, r.work, b) >= 20;
        });
        PixelList chosen;
        for (PixelIndex p : r.small)
            if (take[size_t(markOf(holes, p))]) chosen.push_back(p);
        r.isophote = makeSet(std::move(chosen));
    }
    const auto start = Clock::now();
    if (!r.small.empty()) {
        if (!r.goOn()) return false;
        const std::optional<BoolMask> film = filmMap(r.work, r.unreliable);
        const double share = 0.9 * r.split * r.diffShare;
        const bool done = diffusionFill(
            r.image(), r.small, r.o.iterations, film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt,
            r.o.shouldContinue, [&](double f) { r.report(0.1 + share * f); }, r.isophote, r.params);
        if (!done) return false;
    }
    r.stamp(r.small, kOriginDiffusion);
    r.stamp(r.isophote, kOriginIsophote);
    phaseLog("repair/diffusion", start);
    dumpStage(r.out, r.width, r.height, holes.boxes, "02-diffusion");
    r.report(0.1 + 0.9 * r.split * r.diffShare);
    return true;
}

// Stage 17: the network fill of the large marks, the diffusion where the model failed, then the
// network fill's re-grain. False when cancelled.
bool fillLargeMarksByNetwork(CoreRun& r) {
    const Options& o = r.o;
    r.unreliablePrime = r.unreliable;
    if (!o.lama || r.large.empty()) return true;
    const Holes& holes = r.holes;
    auto start = Clock::now();
    r.stamp(r.large, kOriginNetwork);
    r.networkMarks = marksOf(holes, r.large);
    PixelSet extras;
    if (r.route.lineHoldback && (o.handStroke || r.brushPainted())) {
        extras = makeSet(lineContinuationExtras(r.rgba, r.width, r.height, r.work, r.large, r.params.line));
        if (!extras.empty()) {
            dlog("lineholdback: " + std::to_string(extras.size()) + " px of ridge beyond the " +
                 "stroke ends masked for the model, not written");
            r.unreliableCopy = r.unreliable ? BoolMask(r.unreliable->begin(), r.unreliable->end()) : BoolMask(size_t(r.n), 0);
            for (PixelIndex p : extras)
                if (p >= 0 && p < r.n) (*r.unreliableCopy)[size_t(p)] = 1;
            r.unreliablePrime = std::span<const uint8_t>(*r.unreliableCopy);
        }
    }
    auto networkProgress = [&](double f) { r.report(0.1 + 0.9 * r.split * (r.diffShare + (1 - r.diffShare) * f)); };
    std::optional<SideSplit> sides;
    if (r.params.network.perSide) sides = perSideSplit(r.rgba, r.width, r.height, r.work, r.large);
    PixelSet unfilled;  // pixels the model failed for
    auto fill = [&](std::span<const PixelIndex> pixels, const PixelSet& context) {
        const LamaFill done = lamaFill(r.out, r.out16, r.width, r.height, r.work, pixels, context,
                                       {*o.lama, o.attempt, o.shouldContinue, networkProgress}, r.params.network);
        unfilled = unite(unfilled, done.unfilled);
        return done.finished;
    };
    if (sides) {
        dlog("perside: " + std::to_string(sides->a.size()) + " px one side, " + std::to_string(sides->b.size()) +
             " the other " + "-- two passes, each blind to the other");
        if (!fill(sides->a, unite(extras, makeSet(sides->b)))) return false;
        if (!fill(sides->b, unite(extras, makeSet(sides->a)))) return false;
    } else if (!fill(r.large, extras)) {
        return false;
    }
    phaseLog("repair/lama", start);
    dumpStage(r.out, r.width, r.height, holes.boxes, "03-lama");
    PixelList networkFilled = r.large;
    if (!unfilled.empty()) {
        // The model failed for some windows: their pixels get the diffusion fill instead, and
        // the run says so. It diffuses from the picture as filled so far, so that a mark the
        // network filled in part continues its fill rather than its dust.
        const auto [marks, pixels] = tally(holes, unfilled);
        r.result.stats.noteFallback("network fill: model failed", "diffusion fill", marks, pixels);
        const std::optional<BoolMask> film = filmMap(r.work, r.unreliable);
        const std::vector<uint8_t> current(r.out.begin(), r.out.end());
        if (!diffusionFill({r.out, r.out16, current, r.width, r.height, r.work}, unfilled, o.iterations,
                           film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt, o.shouldContinue,
                           {}, {}, r.params))
            return false;
        r.stamp(unfilled, kOriginDiffusion);
        removeAll(networkFilled, unfilled);
    }
    start = Clock::now();
    if (!r.route.regrain) {
        dlog("regrain: SKIPPED (QUENBY_NOREGRAIN=1)");
    } else if (!networkFilled.empty()) {
        const std::optional<BoolMask> film = filmMap(r.work, r.unreliablePrime);
        regrain(r.image(), networkFilled, film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt,
                r.params.grain, r.params.clone);
    }
    phaseLog("repair/lama-regrain", start);
    dumpStage(r.out, r.width, r.height, holes.boxes, "04-lama-regrain");
    return true;
}

// Stage 18: total variation over the marks it may refine.
void refineByTotalVariation(CoreRun& r) {
    const auto start = Clock::now();
    if (r.tvRuns) {
        const MarkSet& excluded = r.tvExcluded;
        PixelList kept;
        if (!excluded.empty())
            for (size_t k = 0; k < r.holes.indices.size(); ++k)
                if (!excluded.count(r.holes.componentOf[k])) kept.push_back(r.holes.indices[k]);
        const std::span<const PixelIndex> tvIndices =
            excluded.empty() ? std::span<const PixelIndex>(r.holes.indices) : std::span<const PixelIndex>(kept);
        const double from = 0.1 + 0.9 * r.split;
        tvRefine(r.image(), tvIndices, r.o.shouldContinue, [&](double f) { r.report(from + (1 - from) * f); },
                 r.isophote, r.params.grain);
    }
    phaseLog("repair/tv", start);
    dumpStage(r.out, r.width, r.height, r.holes.boxes, "05-tv");
}

// Stages 19 to 23: level trace, then the matching passes (tone, level and segment, grain
// distribution, chroma to tone) and the veil's texture.
void matchToTheFilm(CoreRun& r) {
    const Holes& holes = r.holes;
    CoreStages::TraceState trace{r.rgba, r.out, r.width, r.height, r.work, &holes, &r.fibre, &r.clonedSet, &r.footprints,
                                 &r.clonedMarks, r.large};
    CoreStages::levelLines("BEFORE", trace);
    {
        MarkSet exclude = r.toneSkip;
        exclude.insert(r.clonedMarks.begin(), r.clonedMarks.end());
        toneMatch(r.image(), holes, exclude, r.footprints, r.params.level);
    }
    dumpStage(r.out, r.width, r.height, holes.boxes, "06a-tonematch-only");
    if (r.route.level) {
        MarkSet excluded = r.levelSkip;
        for (int32_t c : overHandLimit(holes, r.route.levelMatchMaxPx, r.o)) excluded.insert(c);
        const std::string& clonedRule = r.route.skipLevelCloned;
        for (int32_t c : r.clonedMarks) {
            const Box& b = holes.boxes[size_t(c)];
            if (clonedRule == "1" ||
                (clonedRule == "step" && filmIsStep(r.rgba, r.work, r.width, r.height, b.x0, b.y0, b.x1, b.y1, 10)))
                excluded.insert(c);
        }
        levelMatch(r.image(), holes, excluded, {std::nullopt, std::nullopt, true, false}, r.footprints, r.params.level);
        if (r.route.segmentMatch) segmentMatch(r.image(), holes);
    }
    dumpStage(r.out, r.width, r.height, holes.boxes, "06b-level");
    {
        const std::optional<BoolMask> film = filmMap(r.work, r.unreliablePrime);
        const auto filmSpan = film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt;
        matchGrainDistribution(r.image(), holes, r.grainSkip, filmSpan, false, r.params.grain);
        dumpStage(r.out, r.width, r.height, holes.boxes, "06c-graindist");
        matchChromaToTone(r.image(), holes, r.grainSkip, filmSpan, r.params.grain);
        dumpStage(r.out, r.width, r.height, holes.boxes, "06d-chroma");
    }
    CoreStages::levelLines("AFTER", trace);
    // A brush answer (a section re-heal's second try among them) keeps the veil's detail without
    // the grain top-up: its answers are judged against the first repair by their fine grain.
    if (!r.o.handStroke && r.route.veil) {
        if (const int64_t veils =
                restoreVeiledTexture(r.image(), holes, {}, r.route.veilGrain && !r.brushPainted()))
            dlog("veil: " + std::to_string(veils) + " mark(s) keep the film's detail under their fill's tone");
    }
}

// Stage 24, after the check for a cancel: the origin map, the thin marks' grain, the donors'
// range.
void finishFills(CoreRun& r, bool brushRun) {
    r.report(1.0);
    if (r.origin && dumpDir()) CoreStages::dumpOrigin(*r.origin, r.width, r.height);
    if (r.origin && r.o.originOut) r.o.originOut(*r.origin);
    if (r.route.thinGrain) {
        const int64_t changed = thinGrainTransplant(r.out, r.out16, r.width, r.height, r.work, r.holes);
        if (changed > 0)
            dlog("thingrain: " + std::to_string(changed) + " px of thin fill given the grain of the film beside them");
    }
    // Brush answers are judged against the first repair by their own grain and tone (a section
    // re-heal's second try among them): they keep what their fills made.
    if (r.route.donorRange && !brushRun) {
        if (const int64_t held = holdToDonorRange(r.image(), r.holes, r.networkMarks))
            dlog("donorrange: " + std::to_string(held) + " px of fill held within the range of their donors");
    }
}

}  // namespace

std::optional<Repaired> inpaintCore(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                                    int width, int height, std::span<const uint8_t> mask, const Options& o,
                                    CoreMemory memory) {
    const int64_t n = (width > 0 && height > 0) ? int64_t(width) * int64_t(height) : 0;
    if (refuses(rgba, rgba16, width, height, mask, o, n)) return std::nullopt;
    CoreRun r(rgba, rgba16, width, height, mask, o, n);
    if (r.unreliable && int64_t(r.unreliable->size()) != n) {
        dlog("inpaint: unreliable plane of " + std::to_string(r.unreliable->size()) + " px ignored against " +
             std::to_string(width) + "x" + std::to_string(height));
        r.unreliable.reset();
    }
    makeOutput(r, memory.canvas);
    levelLinesAndListHoles(r);
    if (!prepassSmallMarks(r)) return std::nullopt;
    if (r.holes.indices.empty()) return finishWithoutMainPass(r);
    labelAndTighten(r);
    // The stages up to the finish read the working mask only. A throw leaves the mask parked for
    // its holder to restore when it reads it.
    if (memory.mask) memory.mask->park();
    routeMarks(r);
    fillFibresAndClones(r);
    const bool brushRun = o.handStroke || r.brushPainted();
    r.result.stats.toLama = int64_t(marksOf(r.holes, r.large).size());
    r.result.stats.lamaPixels = int64_t(r.large.size());
    recordRunStats(r.result.stats);
    skipsAfterTheFill(r);
    matchClonePlanes(r);
    splitTheRest(r);
    if (!diffuseSmallMarks(r)) return std::nullopt;
    CoreStages::traceLine(r.holes.indices, r.small, r.large, r.stripe.size(), o.lama != nullptr);
    if (!fillLargeMarksByNetwork(r)) return std::nullopt;
    refineByTotalVariation(r);
    const auto toneStart = Clock::now();
    matchToTheFilm(r);
    if (!r.goOn()) {
        phaseLog("repair/tonematch", toneStart);
        dumpStage(r.out, width, height, r.holes.boxes, "06-tonematch");
        return std::nullopt;
    }
    finishFills(r, brushRun);
    if (memory.mask) r.mask = memory.mask->view();
    r.postPass();
    phaseLog("repair/tonematch", toneStart);
    dumpStage(r.out, width, height, r.holes.boxes, "06-tonematch");
    recordRunStats(r.result.stats);
    return std::move(r.result);
}

}  // namespace Inpainter
