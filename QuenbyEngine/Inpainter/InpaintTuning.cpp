// The one place the repair's tuning records are filled from the switches. The names, the parsing
// and the once-per-process readers are the switches' own; what is resolved here is handed to the
// stages as records.

#include <algorithm>
#include <string>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/Inpainter/InpaintParams.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

const char* on(bool v) { return v ? "1" : "0"; }

constexpr const char* kKeepSureKey = "QUENBY_REFINE_KEEP_SURE";

std::optional<float> positive(double value) {
    const float v = float(value);
    return v > 0 ? std::optional<float>(v) : std::nullopt;
}

std::optional<float> readKeepSure() {
    if (auto text = Switches::env(kKeepSureKey))
        if (auto value = Switches::parseDouble(*text)) return positive(*value);
    const Defaults& store = Switches::store();
    if (store.holds(kKeepSureKey)) return positive(store.number(kKeepSureKey));
    return 0.99f;
}


std::string number(double v) {
    std::string text = std::to_string(v);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string count(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("auto"); }

}  // namespace

// The single switches the records take, with the forms the tests read them in.

int64_t haloLevel() {
    static Switches::Once<int64_t> value([]() -> int64_t {
        if (auto level = Switches::envInt("QUENBY_HALO")) return *level;
        return Switches::store().integer("haloTighten");
    });
    return value.get();
}

bool haloTightenEnabled() { return haloLevel() > 0; }

double haloMaxShare() {
    static Switches::Once<double> value([] {
        if (auto share = Switches::envDouble("QUENBY_HALO_SHARE")) return *share;
        return haloLevel() >= 2 ? 0.7 : 0.35;
    });
    return value.get();
}

double haloRestRatio() {
    static Switches::Once<double> value([] { return Switches::envDouble("QUENBY_HALO_RESTRATIO").value_or(1.25); });
    return value.get();
}

int64_t fiberNearRidge() {
    static Switches::Once<int64_t> value(
        [] { return std::max<int64_t>(0, Switches::envInt("QUENBY_FIBER_NEAR").value_or(4)); });
    return value.get();
}

std::optional<float> refineKeepSure() {
    static Switches::Once<std::optional<float>> value(readKeepSure);
    return value.get();
}

std::optional<int64_t> segmentLength() {
    static Switches::Once<std::optional<int64_t>> once([]() -> std::optional<int64_t> {
        if (auto text = Switches::env("QUENBY_SEGMENT_LEN"); text && !text->empty()) {
            if (auto value = Switches::parseInt(*text)) return *value > 0 ? value : std::nullopt;
        }
        const int64_t stored = Switches::store().integer("QUENBY_SEGMENT_LEN");
        return stored > 0 ? std::optional<int64_t>(stored) : std::nullopt;
    });
    return once.get();
}

bool refineRidgeEnabled() { return Switches::envFlagOn("QUENBY_REFINE_RIDGE"); }

bool refineBridges() { return Switches::envFlagNotOff("QUENBY_REFINE_BRIDGE"); }

bool rehealSections() {
    if (auto v = Switches::env("QUENBY_REHEAL_SECTIONS")) return *v == "1";
    return Switches::flagNotOff("QUENBY_REHEAL_SECTIONS", "rehealLongMarks");
}

bool brushPipelineAtEdges() { return Switches::envFlagNotOff("QUENBY_REHEAL_EDGE"); }

bool rehealGrainCheck() { return Switches::envFlagNotOff("QUENBY_REHEAL_GRAIN"); }

bool revertUntouched() { return Switches::envFlagOn("QUENBY_REHEAL_REVERT"); }

bool lamaFlipReroll() { return Switches::envFlagNotOff("QUENBY_LAMA_FLIP"); }

bool perSideEnabled() {
    if (auto value = Switches::env("QUENBY_LAMA_PERSIDE")) return *value != "0";
    return Switches::store().boolean("QUENBY_LAMA_PERSIDE");
}

RoutingParams routingParams() {
    RoutingParams p;
    p.forceNetwork = Switches::envIs("QUENBY_FORCE_LAMA", "1");
    p.straddle = straddleRouting();
    p.coreRoute = coreRouting();
    p.straddleSkipsPost = straddleSkipsPost();
    p.straddleSoftOnly = straddleSoftOnly();
    p.straddleSkip = straddleSkipSet();
    if (small2xEnabled(false) == small2xEnabled(true)) p.small2x = small2xEnabled(false);
    p.skipPostCloned = Switches::env("QUENBY_SKIP_POST_CLONED").value_or("step");
    p.bleed = !Switches::envIs("QUENBY_BLEED", "0");
    p.tvFallback = tvFallbackEnabled();
    p.tvHandStrokeMaxPx = tvHandStrokeMaxPx();
    p.isophote = !Switches::envIs("QUENBY_ISOPHOTE", "0");
    p.veil = !Switches::envIs("QUENBY_VEIL", "0");
    p.lineHoldback = lineHoldbackEnabled();
    p.regrain = !Switches::envIs("QUENBY_NOREGRAIN", "1");
    p.level = !Switches::envIs("QUENBY_NOLEVEL", "1");
    p.levelMatchMaxPx = levelMatchMaxPx();
    p.skipLevelCloned = Switches::env("QUENBY_SKIP_LEVEL_CLONED").value_or("step");
    p.segmentMatch = segmentMatchEnabled();
    p.thinGrain = thinGrainEnabled();
    p.segmentLength = segmentLength();
    p.guidedTone = guidedToneEnabled();
    return p;
}

RefineParams refineParams() {
    RefineParams p;
    p.thin = Switches::envFlagNotOff("QUENBY_REFINE_THIN");
    p.cellBar = Switches::envFlagOn("QUENBY_REFINE_CELLBAR");
    p.cells = Switches::envFlagNotOff("QUENBY_REFINE_RING");
    p.ridge = refineRidgeEnabled();
    p.bridges = refineBridges();
    p.join = Switches::envFlagNotOff("QUENBY_REFINE_JOIN");
    p.fullBackground = Switches::envFlagOn("QUENBY_REFINE_FULLBG");
    p.trace = Switches::env("QUENBY_REFINE_TRACE").has_value() || dumpDir().has_value();
    p.keepSure = refineKeepSure();
    return p;
}

TightenParams tightenParams() {
    TightenParams p;
    p.haloLevel = haloLevel();
    p.haloMaxShare = haloMaxShare();
    p.haloRestRatio = haloRestRatio();
    p.fiberNearRidge = fiberNearRidge();
    p.trace = Switches::env("QUENBY_TIGHTEN").has_value();
    p.haloDetail = Switches::env("QUENBY_REFINE_TRACE").has_value() || dumpDir().has_value();
    return p;
}

RehealParams rehealParams() {
    RehealParams p;
    p.sections = rehealSections();
    p.brushAtEdges = brushPipelineAtEdges();
    p.grainCheck = rehealGrainCheck();
    p.revertUntouched = revertUntouched();
    p.rough = !Switches::envIs("QUENBY_REHEAL_ROUGH", "0");
    p.softEdge = !Switches::envIs("QUENBY_REHEAL_SOFTEDGE", "0");
    p.edgeAll = Switches::envIs("QUENBY_REHEAL_EDGE_ALL", "1");
    p.outMax = Switches::envDouble("QUENBY_REHEAL_OUTMAX").value_or(18.0);
    p.outConfine = Switches::envIs("QUENBY_REHEAL_OUTMODE", "confine");
    p.referee = !Switches::envIs("QUENBY_REHEAL_REFEREE", "0");
    p.refereeRatio = Switches::envDouble("QUENBY_REHEAL_REFEREE_RATIO").value_or(3.0);
    p.lanes = Switches::envInt("QUENBY_REHEAL_LANES");
    // The live heal's switches: the same-side barrier and the rebate model itself.
    p.rebateBarrier =
        Switches::envFlagNotOff("QUENBY_BARRIER_SAMESIDE") && Switches::envFlagNotOff("QUENBY_REBATE_MODEL");
    return p;
}

NetworkParams networkParams() {
    NetworkParams p;
    p.lanes = Switches::envInt("QUENBY_LAMA_LANES");
    p.allow2x = Switches::envFlagOn("QUENBY_LAMA2X");
    p.surface = Switches::envFlagOn("QUENBY_LAMA_SURFACE");
    p.rampPatch = Switches::envInt("QUENBY_LAMA_RAMPPATCH").value_or(0);
    p.rampWrite = Switches::envFlagOn("QUENBY_LAMA_RAMPWRITE");
    p.rampTone = Switches::envFlagOn("QUENBY_LAMA_RAMPTONE");
    p.feather = Switches::envInt("QUENBY_LAMA_FEATHER").value_or(48);
    p.flipReroll = lamaFlipReroll();
    p.perSide = perSideEnabled();
    p.small2xSoft = Switches::envIs("QUENBY_SMALL2X_SOFT", "1");
    p.small2xDeep = Switches::envIs("QUENBY_SMALL2X_DEEP", "1");
    return p;
}

InpaintParams resolvedParams() {
    InpaintParams p;
    p.routing = routingParams();
    p.refine = refineParams();
    p.tighten = tightenParams();
    p.reheal = rehealParams();
    p.network = networkParams();
    const RoutingParams& g = p.routing;
    std::string skip;
    for (const std::string& pass : g.straddleSkip) skip += (skip.empty() ? "" : ",") + pass;
    const auto limit = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("none"); };
    Tuning::logResolved(
        "inpaint routing",
        std::string("forceNetwork=") + on(g.forceNetwork) + " straddle=" + on(g.straddle) + " coreRoute=" +
            on(g.coreRoute) + " straddleSkipsPost=" + on(g.straddleSkipsPost) + " straddleSoftOnly=" +
            on(g.straddleSoftOnly) + " straddleSkip=" + skip + " small2x=" +
            (g.small2x ? on(*g.small2x) : "strokes") + " skipPostCloned=" + g.skipPostCloned + " bleed=" +
            on(g.bleed) + " tv=" + on(g.tvFallback) + " tvHandStrokeMaxPx=" + limit(g.tvHandStrokeMaxPx) +
            " isophote=" + on(g.isophote) + " lineHoldback=" + on(g.lineHoldback) + " regrain=" + on(g.regrain) +
            " level=" + on(g.level) + " levelMatchMaxPx=" + limit(g.levelMatchMaxPx) + " skipLevelCloned=" +
            g.skipLevelCloned + " segmentMatch=" + on(g.segmentMatch) + " thinGrain=" + on(g.thinGrain) +
            " segmentLength=" + limit(g.segmentLength) + " guidedTone=" + on(g.guidedTone));
    const RefineParams& r = p.refine;
    Tuning::logResolved("inpaint refine", std::string("thin=") + on(r.thin) + " cellBar=" + on(r.cellBar) +
                                              " cells=" + on(r.cells) + " ridge=" + on(r.ridge) +
                                              " bridges=" + on(r.bridges) + " join=" + on(r.join) +
                                              " fullBackground=" + on(r.fullBackground) + " trace=" + on(r.trace) +
                                              " keepSure=" + (r.keepSure ? number(*r.keepSure) : std::string("off")));
    const TightenParams& t = p.tighten;
    Tuning::logResolved("inpaint tighten", "haloLevel=" + std::to_string(t.haloLevel) +
                                               " haloMaxShare=" + number(t.haloMaxShare) +
                                               " haloRestRatio=" + number(t.haloRestRatio) +
                                               " fiberNearRidge=" + std::to_string(t.fiberNearRidge) +
                                               " trace=" + on(t.trace) + " haloDetail=" + on(t.haloDetail));
    const RehealParams& h = p.reheal;
    Tuning::logResolved("inpaint reheal", std::string("sections=") + on(h.sections) +
                                              " brushAtEdges=" + on(h.brushAtEdges) +
                                              " grainCheck=" + on(h.grainCheck) + " revert=" + on(h.revertUntouched) +
                                              " rough=" + on(h.rough) + " softEdge=" + on(h.softEdge) +
                                              " edgeAll=" + on(h.edgeAll) + " outMax=" + number(h.outMax) +
                                              " outConfine=" + on(h.outConfine) + " referee=" + on(h.referee) +
                                              " refereeRatio=" + number(h.refereeRatio) + " lanes=" + count(h.lanes) +
                                              " rebateBarrier=" + on(h.rebateBarrier));
    const NetworkParams& n = p.network;
    Tuning::logResolved("inpaint network", "lanes=" + count(n.lanes) + " allow2x=" + on(n.allow2x) +
                                               " surface=" + on(n.surface) + " rampPatch=" +
                                               std::to_string(n.rampPatch) + " rampWrite=" + on(n.rampWrite) +
                                               " rampTone=" + on(n.rampTone) + " feather=" +
                                               std::to_string(n.feather) + " flipReroll=" + on(n.flipReroll) +
                                               " perSide=" + on(n.perSide) + " small2xSoft=" + on(n.small2xSoft) +
                                               " small2xDeep=" + on(n.small2xDeep));
    return p;
}

}  // namespace Inpainter
