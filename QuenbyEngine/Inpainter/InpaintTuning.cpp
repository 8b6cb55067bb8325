// The one place the repair's tuning records are filled from the switches. The names, the parsing
// and the once-per-process readers are the switches' own; what is resolved here is handed to the
// stages as records.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>
#include <string>

#include "Platform/Base/Failure.h"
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

double capSwitch(const char* key, double fallback) {
    const std::optional<double> v = Switches::envDouble(key);
    return v && std::isfinite(*v) && *v >= 0 ? *v : fallback;
}

float sigmaSwitch(const char* key, float fallback) {
    const std::optional<double> v = Switches::envDouble(key);
    return v && std::isfinite(*v) && *v > 0 ? float(*v) : fallback;
}

// QUENBY_CLONE_PLANE_AT: exactly two integers among the comma-separated pieces.
std::optional<std::pair<int64_t, int64_t>> tracePoint() {
    const auto text = Switches::env("QUENBY_CLONE_PLANE_AT");
    if (!text) return std::nullopt;
    std::vector<int64_t> numbers;
    size_t start = 0;
    while (start <= text->size()) {
        size_t end = text->find(',', start);
        if (end == std::string::npos) end = text->size();
        if (end > start)
            if (auto v = Switches::parseInt(std::string_view(*text).substr(start, end - start))) numbers.push_back(*v);
        start = end + 1;
    }
    if (numbers.size() != 2) return std::nullopt;
    return std::make_pair(numbers[0], numbers[1]);
}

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

std::optional<double> postLevelCap() {
    static Switches::Once<std::optional<double>> once([]() -> std::optional<double> {
        const std::optional<double> v = Switches::envDouble("QUENBY_POST_LEVELCAP");
        if (!v || std::isnan(*v)) return 4.0;
        return *v > 0 ? v : std::nullopt;
    });
    return once.get();
}

double postFlatSpread() {
    static Switches::Once<double> once([] {
        const std::optional<double> v = Switches::envDouble("QUENBY_POST_FLAT_SPREAD");
        return v && !std::isnan(*v) ? *v : 10.0;
    });
    return once.get();
}

bool postLevelFlatOnly() {
    static Switches::Once<bool> once([] { return Switches::envFlagNotOff("QUENBY_POST_LEVEL_FLAT"); });
    return once.get();
}

bool postSideSplit() {
    static Switches::Once<bool> once([] { return Switches::envFlagOn("QUENBY_POST_SIDE"); });
    return once.get();
}

bool postGrainEdgeX() {
    static Switches::Once<bool> once([] { return Switches::envFlagNotOff("QUENBY_POST_GRAIN_EDGEX"); });
    return once.get();
}

double levelCapSmooth() {
    static Switches::Once<double> once([] { return capSwitch("QUENBY_LEVELCAP", 14); });
    return once.get();
}

double levelCapEdge() {
    static Switches::Once<double> once([] { return capSwitch("QUENBY_LEVELCAPEDGE", 6); });
    return once.get();
}

bool straddleFloorEnabled() { return !Switches::envIs("QUENBY_STRADDLE_FLOOR", "0"); }

bool lineHoldbackEnabled() { return Switches::flagNotOff("QUENBY_LINE_HOLDBACK"); }

bool guidedToneEnabled() { return Switches::flagOn("QUENBY_GUIDEDTONE"); }

bool straddleToneGuard() { return Switches::envFlagNotOff("QUENBY_STRADDLE_TONEGUARD"); }

double structMin() {
    static Switches::Once<double> once([] {
        const auto v = Switches::envDouble("QUENBY_CLONE_STRUCTMIN");
        return (v && *v > 0) ? *v : std::numeric_limits<double>::infinity();
    });
    return once.get();
}

double structWeight() {
    static Switches::Once<double> once([] { return Switches::envDouble("QUENBY_CLONE_STRUCTW").value_or(4.0); });
    return once.get();
}

bool donorBlobCheck() {
    static Switches::Once<bool> once([] { return Switches::envFlagNotOff("QUENBY_DONOR_BLOB"); });
    return once.get();
}

bool donorForeignCheck() {
    static Switches::Once<bool> once([] { return Switches::envFlagNotOff("QUENBY_DONOR_FOREIGN"); });
    return once.get();
}

bool softRampEnabled() {
    static Switches::Once<bool> once([] { return Switches::envFlagOn("QUENBY_SOFTCLONE"); });
    return once.get();
}

double softRampCoherence() {
    static Switches::Once<double> once([] { return Switches::envDouble("QUENBY_SOFTCOH").value_or(0.7); });
    return once.get();
}

double cloneChromaLimit() {
    static Switches::Once<double> once([] { return Switches::envDouble("QUENBY_CLONE_CHROMA").value_or(4.0); });
    return once.get();
}

RoutingParams routingParams() {
    RoutingParams p;
    p.forceNetwork = Switches::envIs("QUENBY_FORCE_LAMA", "1");
    p.straddle = straddleRouting();
    p.coreRoute = coreRouting();
    p.straddleSkipsPost = straddleSkipsPost();
    p.straddleSoftOnly = straddleSoftOnly();
    p.straddleSkip = straddleSkipSet();
    p.straddleFloor = straddleFloorEnabled();
    if (small2xEnabled(false) == small2xEnabled(true)) p.small2x = small2xEnabled(false);
    p.skipPostCloned = Switches::env("QUENBY_SKIP_POST_CLONED").value_or("step");
    p.bleed = !Switches::envIs("QUENBY_BLEED", "0");
    p.donorRange = !Switches::envIs("QUENBY_DONOR_RANGE", "0");
    p.tvFallback = tvFallbackEnabled();
    p.tvHandStrokeMaxPx = tvHandStrokeMaxPx();
    p.isophote = !Switches::envIs("QUENBY_ISOPHOTE", "0");
    p.veil = !Switches::envIs("QUENBY_VEIL", "0");
    p.veilGrain = !Switches::envIs("QUENBY_VEIL_GRAIN", "0");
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
    p.refereeRatio = Switches::envDouble("QUENBY_REHEAL_REFEREE_RATIO").value_or(1.5);
    p.plainReferee = !Switches::envIs("QUENBY_REHEAL_PLAIN_REFEREE", "0");
    p.plainRefereeRatio = Switches::envDouble("QUENBY_REHEAL_PLAIN_REFEREE_RATIO").value_or(1.0);
    p.plainRound = !Switches::envIs("QUENBY_REHEAL_PLAIN_ROUND", "0");
    p.brushRoundUpTo = Switches::envDouble("QUENBY_REHEAL_BRUSH_ROUND").value_or(0.0);
    p.lanes = Switches::envInt("QUENBY_REHEAL_LANES");
    p.straddleFloor = straddleFloorEnabled();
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

LevelParams levelParams() {
    LevelParams p;
    p.capSmooth = levelCapSmooth();
    p.capEdge = levelCapEdge();
    p.flatSpread = postFlatSpread();
    p.ringTrust = !Switches::envIs("QUENBY_LEVEL_RINGTRUST", "0");
    p.plane = !Switches::envIs("QUENBY_LEVEL_PLANE", "0");
    p.quad = !Switches::envIs("QUENBY_LEVEL_QUAD", "0");
    p.halo = !Switches::envIs("QUENBY_LEVEL_HALO", "0");
    p.sideOff = Switches::envIs("QUENBY_NOSIDE", "1");
    if (auto v = Switches::envDouble("QUENBY_SIDE_SPAN")) p.sideSpan = *v;
    p.sideFilmOnly = !Switches::envIs("QUENBY_SIDE_FILMONLY", "0");
    if (auto v = Switches::envDouble("QUENBY_SIDE_SOFT"); v && *v >= 0) p.sideSoftShare = *v;
    p.trace = Tuning::debugSwitches().trace;
    p.postPass = !Switches::envIs("QUENBY_SMALL2X_POST", "0");
    p.postCap = postLevelCap();
    p.postFlatOnly = postLevelFlatOnly();
    p.postSide = postSideSplit();
    p.postGrainEdgeX = postGrainEdgeX();
    p.toneGuard = straddleRouting() && straddleToneGuard();
    p.toneFarSide = !Switches::envIs("QUENBY_TONE_REBATESIDE", "0");
    p.guidedToneSigma = sigmaSwitch("QUENBY_GT_SG", 4.0f);
    p.guidedDistSigma = sigmaSwitch("QUENBY_GT_SD", 14.0f);
    p.guidedBlurSigma = sigmaSwitch("QUENBY_GT_LP", 3.0f);
    return p;
}

GrainParams grainParams() {
    GrainParams p;
    const auto presentNotZero = [](const char* key) {
        const auto v = Switches::env(key);
        return v && *v != "0";
    };
    p.straddleWide = straddleRouting() && straddleWidensGrain();
    p.localChroma = localChromaEnabled();
    p.chromaBands = !Switches::envIs("QUENBY_CHROMA_BANDS", "0");
    p.deficit = grainDeficitEnabled();
    p.deficitFine = !Switches::envIs("QUENBY_GRAIN_DEFICIT_FINE", "0");
    p.autoSigma = grainAutoEnabled();
    p.noiseSigma = grainNoiseSigma();
    p.distribution = !Switches::envIs("QUENBY_GRAINDIST", "0");
    p.distFine = presentNotZero("QUENBY_GRAINDIST_FINE");
    p.distMode = Switches::env("QUENBY_GRAINDIST_MODE").value_or("agree");
    p.distEdgeX = presentNotZero("QUENBY_GRAINDIST_EDGEX");
    p.distLeave = presentNotZero("QUENBY_GRAINDIST_LEAVE");
    if (auto v = Switches::envDouble("QUENBY_GRAINDIST_AGREE")) p.distAgree = *v;
    p.distEdgeBand = presentNotZero("QUENBY_GRAINDIST_EDGEBAND");
    if (auto v = Switches::envInt("QUENBY_GRAINDIST_RING")) p.distRing = int(std::clamp<int64_t>(*v, 0, 24));
    p.trace = Tuning::debugSwitches().trace;
    p.chromaToTone = Switches::envIs("QUENBY_CHROMA_TONE", "1");
    p.robustRho = Switches::envFlagNotOff("QUENBY_GRAIN_ROBUST_RHO");
    p.fullFrameSigma = Switches::envIs("QUENBY_GRAIN_FULLFRAME", "1");
    p.shape = grainShapeMode();
    p.whiteRing = !Switches::envIs("QUENBY_GRAIN_WHITE_RING", "0");
    p.tvEdgePin = tvEdgePinned();
    if (const auto v = Switches::envDouble("QUENBY_TV_STOP"); v && std::isfinite(*v) && *v >= 0) p.tvStop = *v;
    p.tvBandPasses = std::clamp<int64_t>(Switches::envInt("QUENBY_GRAINBAND").value_or(1), 1, 6);
    p.tvMid = Switches::envIs("QUENBY_MID", "1");
    p.tvLocalGain = !Switches::envIs("QUENBY_TV_LOCALGAIN", "0");
    p.tvToneGain = !Switches::envIs("QUENBY_TONEGAIN", "0");
    p.tvAxisRegrain = !Switches::envIs("QUENBY_TV_AXIS_REGRAIN", "0");
    p.tvHalo = !Switches::envIs("QUENBY_TV_HALO", "0");
    return p;
}

CloneParams cloneParams() {
    CloneParams p;
    p.structMin = structMin();
    p.structWeight = structWeight();
    p.donorBlob = donorBlobCheck();
    p.donorForeign = donorForeignCheck();
    p.traceDonor = Switches::env("QUENBY_TRACE_DONOR").has_value();
    p.guide = !Switches::envIs("QUENBY_NOGUIDE", "1");
    p.softRamp = softRampEnabled();
    p.softCoherence = softRampCoherence();
    p.chromaLimit = cloneChromaLimit();
    p.fullBlur = Switches::envFlagOn("QUENBY_SKIRT_FULLBLUR");
    p.planeMatch = !Switches::envIs("QUENBY_CLONE_PLANE", "0");
    p.planeTraceAt = tracePoint();
    return p;
}

LineParams lineParams() {
    LineParams p;
    p.levelDetected = !Switches::envIs("QUENBY_LEVEL_DETECTED_LINES", "0");
    p.bandTv = Switches::envIs("QUENBY_LINEBAND_TV", "1");
    p.minThick = Switches::envDouble("QUENBY_DETECTLINE_MINTHICK").value_or(10);
    p.bandLevelFootprints = Switches::envIs("QUENBY_BRUSH_BANDLEVEL", "1");
    p.reach = Switches::envInt("QUENBY_LINE_REACH").value_or(400);
    p.coreFill = !Switches::envIs("QUENBY_BAND_COREFILL", "0");
    p.crossing = !Switches::envIs("QUENBY_CROSSING_LINE", "0");
    p.straddleFloor = straddleFloorEnabled();
    if (auto v = Switches::envDouble("QUENBY_LINE_TRACEFLOOR"); v && std::isfinite(*v)) p.traceFloor = *v;
    if (auto v = Switches::envDouble("QUENBY_LINE_CONE"); v && std::isfinite(*v)) p.coneAngle = *v;
    if (auto v = Switches::envDouble("QUENBY_LINE_MINSNR"); v && !std::isnan(*v)) p.minSnr = *v;
    p.pathDump = Switches::env("QUENBY_LINEPATH_DUMP");
    if (auto v = Switches::envInt("QUENBY_HOLDBACK_SKIRT")) p.holdbackSkirt = *v < 2 ? 1 : std::min<int64_t>(*v, 1 << 16);
    return p;
}

DiffusionParams diffusionParams() {
    DiffusionParams p;
    p.guide = !Switches::envIs("QUENBY_NOGUIDE", "1");
    p.fringe = !Switches::envIs("QUENBY_FRINGE", "0");
    p.plane = !Switches::envIs("QUENBY_DIFFUSION_PLANE", "0");
    p.toneLog = dlogDiffusionTone();
    return p;
}

InpaintParams resolvedParams() {
    InpaintParams p;
    p.routing = routingParams();
    p.refine = refineParams();
    p.tighten = tightenParams();
    p.reheal = rehealParams();
    p.network = networkParams();
    p.level = levelParams();
    p.grain = grainParams();
    p.clone = cloneParams();
    p.line = lineParams();
    p.diffusion = diffusionParams();
    const RoutingParams& g = p.routing;
    std::string skip;
    for (const std::string& pass : g.straddleSkip) skip += (skip.empty() ? "" : ",") + pass;
    const auto limit = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("none"); };
    Tuning::logResolved(
        "inpaint routing",
        std::string("forceNetwork=") + on(g.forceNetwork) + " straddle=" + on(g.straddle) + " coreRoute=" +
            on(g.coreRoute) + " straddleSkipsPost=" + on(g.straddleSkipsPost) + " straddleSoftOnly=" +
            on(g.straddleSoftOnly) + " straddleSkip=" + skip + " straddleFloor=" + on(g.straddleFloor) + " small2x=" +
            (g.small2x ? on(*g.small2x) : "strokes") + " skipPostCloned=" + g.skipPostCloned + " bleed=" +
            on(g.bleed) + " donorRange=" + on(g.donorRange) + " tv=" + on(g.tvFallback) + " tvHandStrokeMaxPx=" + limit(g.tvHandStrokeMaxPx) +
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
                                              " refereeRatio=" + number(h.refereeRatio) +
                                              " plainReferee=" + on(h.plainReferee) +
                                              " plainRefereeRatio=" + number(h.plainRefereeRatio) +
                                              " plainRound=" + on(h.plainRound) +
                                              " brushRound=" + number(h.brushRoundUpTo) +
                                              " lanes=" + count(h.lanes) +
                                              " rebateBarrier=" + on(h.rebateBarrier));
    const NetworkParams& n = p.network;
    Tuning::logResolved("inpaint network", "lanes=" + count(n.lanes) + " allow2x=" + on(n.allow2x) +
                                               " surface=" + on(n.surface) + " rampPatch=" +
                                               std::to_string(n.rampPatch) + " rampWrite=" + on(n.rampWrite) +
                                               " rampTone=" + on(n.rampTone) + " feather=" +
                                               std::to_string(n.feather) + " flipReroll=" + on(n.flipReroll) +
                                               " perSide=" + on(n.perSide) + " small2xSoft=" + on(n.small2xSoft) +
                                               " small2xDeep=" + on(n.small2xDeep));
    const LevelParams& l = p.level;
    Tuning::logResolved(
        "inpaint level",
        "capSmooth=" + number(l.capSmooth) + " capEdge=" + number(l.capEdge) + " flatSpread=" + number(l.flatSpread) +
            " ringTrust=" + on(l.ringTrust) + " plane=" + on(l.plane) + " quad=" + on(l.quad) + " sideOff=" +
            on(l.sideOff) + " sideSpan=" + number(l.sideSpan) + " sideFilmOnly=" + on(l.sideFilmOnly) +
            " sideSoft=" + number(l.sideSoftShare) + " trace=" + on(l.trace) + " postPass=" + on(l.postPass) +
            " postCap=" +
            (l.postCap ? number(*l.postCap) : std::string("none")) + " postFlatOnly=" + on(l.postFlatOnly) +
            " postSide=" + on(l.postSide) + " postGrainEdgeX=" + on(l.postGrainEdgeX) + " toneGuard=" +
            on(l.toneGuard) + " toneFarSide=" + on(l.toneFarSide) + " guidedTone=" + number(l.guidedToneSigma) +
            "/" + number(l.guidedDistSigma) + "/" + number(l.guidedBlurSigma));
    const GrainParams& gr = p.grain;
    Tuning::logResolved(
        "inpaint grain",
        std::string("straddleWide=") + on(gr.straddleWide) + " localChroma=" + on(gr.localChroma) +
            " chromaBands=" + on(gr.chromaBands) + " deficit=" + on(gr.deficit) + " deficitFine=" +
            on(gr.deficitFine) + " autoSigma=" + on(gr.autoSigma) + " noiseSigma=" +
            (gr.noiseSigma ? number(*gr.noiseSigma) : std::string("auto")) + " distribution=" +
            on(gr.distribution) + " distFine=" + on(gr.distFine) + " distMode=" + gr.distMode + " distEdgeX=" +
            on(gr.distEdgeX) + " distLeave=" + on(gr.distLeave) + " distAgree=" + number(gr.distAgree) +
            " distEdgeBand=" + on(gr.distEdgeBand) + " distRing=" + std::to_string(gr.distRing) + " trace=" + on(gr.trace) + " chromaToTone=" +
            on(gr.chromaToTone) + " robustRho=" + on(gr.robustRho) + " fullFrameSigma=" + on(gr.fullFrameSigma) +
            " shape=" + std::to_string(gr.shape) + " whiteRing=" + on(gr.whiteRing) + " tvEdgePin=" +
            on(gr.tvEdgePin) + " tvStop=" + number(gr.tvStop) +
            " tvBandPasses=" + std::to_string(gr.tvBandPasses) + " tvMid=" + on(gr.tvMid) +
            " tvLocalGain=" + on(gr.tvLocalGain) + " tvToneGain=" + on(gr.tvToneGain) + " tvAxisRegrain=" + on(gr.tvAxisRegrain) + " tvHalo=" + on(gr.tvHalo));
    const CloneParams& c = p.clone;
    Tuning::logResolved(
        "inpaint clone",
        "structMin=" + (std::isinf(c.structMin) ? std::string("off") : number(c.structMin)) + " structWeight=" +
            number(c.structWeight) + " donorBlob=" + on(c.donorBlob) + " donorForeign=" + on(c.donorForeign) +
            " traceDonor=" + on(c.traceDonor) + " guide=" + on(c.guide) + " softRamp=" + on(c.softRamp) +
            " softCoherence=" + number(c.softCoherence) + " chromaLimit=" + number(c.chromaLimit) +
            " fullBlur=" + on(c.fullBlur) + " planeMatch=" + on(c.planeMatch) + " planeTraceAt=" +
            (c.planeTraceAt ? std::to_string(c.planeTraceAt->first) + "," + std::to_string(c.planeTraceAt->second)
                            : std::string("none")));
    const LineParams& ln = p.line;
    Tuning::logResolved("inpaint line", std::string("levelDetected=") + on(ln.levelDetected) + " bandTv=" +
                                            on(ln.bandTv) + " minThick=" + number(ln.minThick) +
                                            " bandLevelFootprints=" + on(ln.bandLevelFootprints) + " reach=" +
                                            std::to_string(ln.reach) + " coreFill=" + on(ln.coreFill) +
                                            " crossing=" + on(ln.crossing) + " traceFloor=" +
                                            number(ln.traceFloor) + " coneAngle=" + number(ln.coneAngle) +
                                            " minSnr=" + number(ln.minSnr) + " pathDump=" +
                                            on(ln.pathDump.has_value()) + " holdbackSkirt=" +
                                            std::to_string(ln.holdbackSkirt));
    const DiffusionParams& d = p.diffusion;
    Tuning::logResolved("inpaint diffusion", std::string("guide=") + on(d.guide) + " fringe=" + on(d.fringe) +
                                                 " plane=" + on(d.plane) + " toneLog=" + on(d.toneLog));
    return p;
}

std::shared_ptr<const InpaintParams> sharedParams() { return std::make_shared<const InpaintParams>(resolvedParams()); }

const InpaintParams& requiredParams(const std::shared_ptr<const InpaintParams>& params, const char* who) {
    if (!params) throw Failure(std::string(who) + ": no tuning record given");
    return *params;
}

}  // namespace Inpainter
