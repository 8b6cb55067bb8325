#pragma once

// The repair's tuning, one record per family of stages. Each field names the switch that sets it,
// its range and what it does; the defaults are the values with no switch set. The records are
// filled from the switches in one place (InpaintTuning.cpp); a repair resolves them once at its
// entry (or takes them from `Options::params`) and hands each stage its record, so no stage
// reads the environment. A stage called without a record gets the switches' values of the moment.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace Inpainter {

// The core's routes and the passes after the fills.
struct RoutingParams {
    bool forceNetwork = false;   // QUENBY_FORCE_LAMA "1": every mark goes to the network
    bool straddle = true;        // QUENBY_STRADDLE, off for "0" (else a stored number): marks across a
                                 // tonal edge go to the network
    bool coreRoute = false;      // QUENBY_CORE_ROUTE "1" (once per process): marks with a core of radius
                                 // 6 or less stay with the small fills
    bool straddleSkipsPost = false;  // QUENBY_STRADDLE_POST "1" (else stored): marks forced to the network
                                     // skip the passes in `straddleSkip`
    bool straddleSoftOnly = true;    // QUENBY_STRADDLE_SOFTONLY, off for "0": ... only on a soft edge
    bool straddleFloor = true;   // QUENBY_STRADDLE_FLOOR, off for "0": marks under 8 px across or of under
                                 // 50 px never count as across a tonal edge
    std::set<std::string> straddleSkip;  // QUENBY_STRADDLE_SKIP ("tone,tv,level,grain"); empty unless
                                         // `straddleSkipsPost`
    std::optional<bool> small2x;  // QUENBY_SMALL2X "1"/"0" (else stored): the 2x prepass; none: for brush
                                  // and hand strokes only
    std::string skipPostCloned = "step";  // QUENBY_SKIP_POST_CLONED: which 2x-cloned pixels skip the post
                                          // pass: "1" all, "step" those on a tonal step, else none
    bool donorRange = true;      // QUENBY_DONOR_RANGE, off for "0": fills held within their donors' range
    bool bleed = true;           // QUENBY_BLEED, off for "0": marks grow over their bleeding boundary
    bool tvFallback = true;      // QUENBY_TV, off for "0" (else stored "quenbyTVFallback"): the
                                 // total-variation refinement of small fills
    std::optional<int64_t> tvHandStrokeMaxPx = 500;  // QUENBY_TV_HANDSTROKE_MAXPX (once): hand-stroke
                                                     // marks above it skip the refinement; none: no limit
    bool isophote = true;        // QUENBY_ISOPHOTE, off for "0": the edge-following structure fill
    bool veil = true;            // QUENBY_VEIL, off for "0": veiled marks keep the film's detail under their fill
    bool veilGrain = true;       // QUENBY_VEIL_GRAIN, off for "0": and take back the grain the mark softened
    bool lineHoldback = true;    // QUENBY_LINE_HOLDBACK, off for "0" (else stored): hand-stroke lines
                                 // held back from the network
    bool regrain = true;         // QUENBY_NOREGRAIN "1" off: no re-grain of network fills
    bool level = true;           // QUENBY_NOLEVEL "1" off: no level matching after the fills
    std::optional<int64_t> levelMatchMaxPx = 500;  // QUENBY_LEVEL_MAXPX (once): hand-stroke marks above
                                                   // it skip level matching; none: no limit
    std::string skipLevelCloned = "step";  // QUENBY_SKIP_LEVEL_CLONED: which cloned marks skip level
                                           // matching: "1" all, "step" those on a tonal step, else none
    bool segmentMatch = false;   // QUENBY_SEGMATCH "1" (else stored): segment matching of long marks
    bool thinGrain = false;      // QUENBY_THIN_GRAIN "1": grain for thin marks
    std::optional<int64_t> segmentLength;  // QUENBY_SEGMENT_LEN (else stored; once): long marks are cut
                                           // into sections this long; none: no sections
    bool guidedTone = false;     // QUENBY_GUIDEDTONE "1" (else stored): the guided tone of filled holes
};

// Mask refinement (`refineMask`): which treatments a mark may get.
struct RefineParams {
    bool thin = true;             // QUENBY_REFINE_THIN, off for "0": long thin marks stay whole
    bool cellBar = false;         // QUENBY_REFINE_CELLBAR "1": the film-cell bar also for small marks
    bool cells = true;            // QUENBY_REFINE_RING, off for "0": the ring of film cells around a mark
    bool ridge = false;           // QUENBY_REFINE_RIDGE "1": speckled cores are cut down to their ridge
    bool bridges = true;          // QUENBY_REFINE_BRIDGE, off for "0": with `bridge`, islands are linked
    bool join = true;             // QUENBY_REFINE_JOIN, off for "0": without `bridge`, collinear pieces join
    bool fullBackground = false;  // QUENBY_REFINE_FULLBG "1": the film background of the whole picture
    bool trace = false;           // QUENBY_REFINE_TRACE present, or a dump folder: per-mark log lines
    // QUENBY_REFINE_KEEP_SURE (environment, then the store; once per process): the map level at
    // which `restoreSure` sets cut pixels again, 0..1; none (a value of 0 or less): no restore.
    std::optional<float> keepSure = 0.99f;
};

// The component tightening of the core (halo and fibre treatment of marks).
struct TightenParams {
    int64_t haloLevel = 0;       // QUENBY_HALO, else stored "haloTighten" (once per process); above 0 a
                                 // loud compact core drops its halo; 2 or more: any skirt counts as film
    double haloMaxShare = 0.35;  // QUENBY_HALO_SHARE (once): 0..1, the largest core share of a mark that
                                 // still has a halo; 0.7 at halo level 2 or more
    double haloRestRatio = 1.25;  // QUENBY_HALO_RESTRATIO (once): how much louder the core than the rest
    int64_t fiberNearRidge = 4;  // QUENBY_FIBER_NEAR (once): >= 0 px grown about a fibre's ridge
    bool trace = false;          // QUENBY_TIGHTEN present: a line per mark on standard error
    bool haloDetail = false;     // QUENBY_REFINE_TRACE present, or a dump folder: halo verdict lines
};

// The section re-heal of long marks.
struct RehealParams {
    bool sections = true;        // QUENBY_REHEAL_SECTIONS (on exactly for "1"), else stored
                                 // "rehealLongMarks": the repair re-heals long marks at all
    bool brushAtEdges = true;    // QUENBY_REHEAL_EDGE, off for "0": sections on a hard edge try the brush
    bool grainCheck = true;      // QUENBY_REHEAL_GRAIN, off for "0": a re-repair must keep the grain
    bool revertUntouched = false;  // QUENBY_REHEAL_REVERT "1": pixels the re-repair left alone revert
    bool rough = true;           // QUENBY_REHEAL_ROUGH, off for "0": grain 8 % above the film is out of band
    bool softEdge = true;        // QUENBY_REHEAL_SOFTEDGE, off for "0": long sections off an edge are
                                 // judged by the brush too
    bool edgeAll = false;        // QUENBY_REHEAL_EDGE_ALL "1": every brush answer is written
    double outMax = 18.0;        // QUENBY_REHEAL_OUTMAX: most levels a brush answer may write beyond its mark
    bool outConfine = false;     // QUENBY_REHEAL_OUTMODE "confine": writes beyond the mark are dropped
                                 // rather than refusing the answer
    bool referee = true;         // QUENBY_REHEAL_REFEREE, off for "0": the crossing referee judges answers
    double refereeRatio = 1.5;   // QUENBY_REHEAL_REFEREE_RATIO: how much worse the first repair may be
    bool plainReferee = true;    // QUENBY_REHEAL_PLAIN_REFEREE, off for "0": the plain branch's answers
                                 // face the speck test and the crossing referee too
    double plainRefereeRatio = 1.0;  // QUENBY_REHEAL_PLAIN_REFEREE_RATIO: the same for the plain branch's
                                     // answers, a second try of the first repair's own fill
    bool plainRound = true;      // QUENBY_REHEAL_PLAIN_ROUND, off for "0": the referee judges the plain
                                 // branch's rounder sections too, each pixel across its narrowest way
    double brushRoundUpTo = 0;   // QUENBY_REHEAL_BRUSH_ROUND (off by default): the referee judges brush
                                 // answers on sections too round for one axis up to this axis ratio,
                                 // each pixel across its narrowest way (a line joined to a mark beside it)
    std::optional<int64_t> lanes;  // QUENBY_REHEAL_LANES: sections side by side; none: one per processor
    bool rebateBarrier = true;   // QUENBY_BARRIER_SAMESIDE and QUENBY_REBATE_MODEL, both not "0": rebate
                                 // marks are rebuilt from the edge model
    bool straddleFloor = true;   // QUENBY_STRADDLE_FLOOR, as `RoutingParams::straddleFloor`, for the
                                 // sections' own edge test
};

// The network fill and the 2x prepass's use of the network.
struct NetworkParams {
    std::optional<int64_t> lanes;  // QUENBY_LAMA_LANES: windows at once (below 1: one at a time, each
                                   // seeing the fills before it); none: the model's own lane count
    bool allow2x = false;        // QUENBY_LAMA2X "1": windows may magnify small holes 2x
    bool surface = false;        // QUENBY_LAMA_SURFACE "1": the fill keeps the film's smooth surface
    int64_t rampPatch = 0;       // QUENBY_LAMA_RAMPPATCH: px of the soft-ramp patch; 0 none
    bool rampWrite = false;      // QUENBY_LAMA_RAMPWRITE "1": the ramp fix writes its patch
    bool rampTone = false;       // QUENBY_LAMA_RAMPTONE "1": the ramp fix matches tone
    int64_t feather = 48;        // QUENBY_LAMA_FEATHER: px blended where windows overlap; 0 or less none
    bool flipReroll = true;      // QUENBY_LAMA_FLIP, off for "0": retries mirror their windows
    bool perSide = false;        // QUENBY_LAMA_PERSIDE (else stored): holes across a ramp filled per side
    bool small2xSoft = false;    // QUENBY_SMALL2X_SOFT "1": a refused 2x crop falls back softly
    bool small2xDeep = false;    // QUENBY_SMALL2X_DEEP "1": 2x crops read the 16-bit copy
};

// The level, tone and guided-tone passes after the fills, and the post pass over the 2x fills.
struct LevelParams {
    double capSmooth = 14;      // QUENBY_LEVELCAP (once): 0.. levels a fill moves at most on smooth film
    double capEdge = 6;         // QUENBY_LEVELCAPEDGE (once): 0.. the same on busy film
    double flatSpread = 10;     // QUENBY_POST_FLAT_SPREAD (once): fine film spread at which a pixel
                                // stops counting as flat for the flat-only level match
    bool ringTrust = true;      // QUENBY_LEVEL_RINGTRUST, off for "0": thick marks on wide-ranging film
                                // drop film unlike their ring
    bool plane = true;          // QUENBY_LEVEL_PLANE, off for "0": plane fits in the level windows
    bool quad = true;           // QUENBY_LEVEL_QUAD, off for "0": the quadratic surface of small marks
    bool halo = true;           // QUENBY_LEVEL_HALO, off for "0": the level windows read the film beside
                                // a mark without the mark's halo (`boundaryHalo`)
    bool sideOff = false;       // QUENBY_NOSIDE "1": no side split of thin marks on a tonal edge
    double sideSpan = 80;       // QUENBY_SIDE_SPAN: least film spread (levels) between the two sides
    bool sideFilmOnly = true;   // QUENBY_SIDE_FILMONLY, off for "0": hole pixels take their side from
                                // the nearest film
    double sideSoftShare = 0.15;  // QUENBY_SIDE_SOFT: 0.. share of the step between the sides that a
                                  // side's film moves toward the other across its rim (1-2 px against
                                  // 3-5 px from the mark) for the edge to count as soft there, with
                                  // no side split; 0: no soft edges
    bool trace = false;         // QUENBY_TRACE present: the level and side notes in the debug log
    bool postPass = true;       // QUENBY_SMALL2X_POST, off for "0": the post pass over the 2x fills
    std::optional<double> postCap = 4.0;  // QUENBY_POST_LEVELCAP (once): levels the post pass moves at
                                          // most; none: no cap
    bool postFlatOnly = true;   // QUENBY_POST_LEVEL_FLAT (once), off for "0": the post pass levels flat
                                // pixels only
    bool postSide = false;      // QUENBY_POST_SIDE "1" (once): the post pass splits sides
    bool postGrainEdgeX = true; // QUENBY_POST_GRAIN_EDGEX (once), off for "0": the post pass keeps film on
                                // tonal edges out of its grain measures
    bool toneGuard = true;      // QUENBY_STRADDLE and QUENBY_STRADDLE_TONEGUARD both on: the tone match
                                // leaves marks across a tonal edge to their own side
    bool toneFarSide = true;    // QUENBY_TONE_REBATESIDE, off for "0": fills whose film lies mostly
                                // beyond a barrier take the far side's level
    float guidedToneSigma = 4;  // QUENBY_GT_SG: > 0 tone sigma of the guided tone's estimate
    float guidedDistSigma = 14; // QUENBY_GT_SD: > 0 distance sigma (px)
    float guidedBlurSigma = 3;  // QUENBY_GT_LP: > 0 sigma (px) of its low-pass
};

// The re-grain of network fills, the grain distribution match and the chroma-to-tone match.
struct GrainParams {
    bool straddleWide = false;  // QUENBY_STRADDLE on and QUENBY_STRADDLE_GRAIN "1": the re-grain looks for
                                // film of the fill's tone up to 48 px away, not 10
    bool localChroma = true;    // QUENBY_LOCAL_CHROMA (else stored), off for "0": a grey fill takes the
                                // chroma of its own ring of film
    bool chromaBands = true;    // QUENBY_CHROMA_BANDS, off for "0": else the ring's chroma by tone band
    bool deficit = true;        // QUENBY_GRAIN_DEFICIT (else stored), off for "0": the grain the fill
                                // already has is taken off what is added
    bool deficitFine = true;    // QUENBY_GRAIN_DEFICIT_FINE, off for "0": the deficit's fine reference
    bool autoSigma = true;      // QUENBY_GRAIN_AUTO (else stored), off for "0": the field's sigma from the film
    std::optional<float> noiseSigma;  // QUENBY_GRAIN_SIGMA (else stored; once): > 0 finite fixed sigma of
                                      // the correlated field; none: measured
    bool distribution = true;   // QUENBY_GRAINDIST, off for "0": the grain distribution match
    bool distFine = false;      // QUENBY_GRAINDIST_FINE present and not "0": its finer residuals
    std::string distMode = "agree";  // QUENBY_GRAINDIST_MODE: "owntone", "agree", anything else "field"
    bool distEdgeX = false;     // QUENBY_GRAINDIST_EDGEX present and not "0": film on edges left out
    bool distLeave = false;     // QUENBY_GRAINDIST_LEAVE present and not "0"
    double distAgree = 25;      // QUENBY_GRAINDIST_AGREE: percent of agreement the "agree" mode asks
    bool distEdgeBand = false;  // QUENBY_GRAINDIST_EDGEBAND present and not "0"
    int distRing = 6;           // QUENBY_GRAINDIST_RING (0 off): px round a fill whose film bounds a band's mean shift
    bool trace = false;         // QUENBY_TRACE present: the match's notes in the debug log
    bool chromaToTone = false;  // QUENBY_CHROMA_TONE "1": marks of 600 px or more take the film's colour
                                // differences at their own tone
    // The grain measures (the diffusion fill's grain and the re-grain).
    bool robustRho = true;      // QUENBY_GRAIN_ROBUST_RHO, off for "0": the grain's correlation leaves out
                                // clusters of outliers (structure)
    bool fullFrameSigma = false;  // QUENBY_GRAIN_FULLFRAME "1": the grain sigma's local means over the whole
                                  // picture, not a crop per mark
    // The diffusion fill's grain.
    int64_t shape = 2;          // QUENBY_GRAIN_SHAPE (else stored): the shaped luma grain of large marks;
                                // 0: none
    bool whiteRing = true;      // QUENBY_GRAIN_WHITE_RING, off for "0": a large mark whose ring's grain is
                                // white takes unsmoothed grain
    // The re-grain of total-variation fills.
    bool tvEdgePin = true;      // QUENBY_TV_EDGEPIN (else stored), off for "0": the flow keeps the film's
                                // edges pinned
    double tvStop = 0.005;      // QUENBY_TV_STOP (levels): a relaxation or flow step that moves no hole
                                // channel by this much ends its phase; 0 runs the full counts
    int64_t tvBandPasses = 1;   // QUENBY_GRAINBAND: 1..6 blur passes under the grain band
    bool tvMid = false;         // QUENBY_MID "1": marks of 48 px side or a 600 px box take a mid band too
    bool tvLocalGain = true;    // QUENBY_TV_LOCALGAIN, off for "0": the transplanted grain is scaled to
                                // the hole's own
    bool tvToneGain = true;     // QUENBY_TONEGAIN, off for "0": the ring's grain strength per tone
    bool tvAxisRegrain = true;  // QUENBY_TV_AXIS_REGRAIN, off for "0": a mark no drawn displacement fits
                                // (edge to edge of the frame) takes its grain along the rows or columns
    bool tvHalo = true;         // QUENBY_TV_HALO, off for "0": the refinement reads the film beside a mark
                                // without the mark's halo (the diffusion fill's boundary shift)
    // Where the picture repaired lies in the frame it was cut from: the re-grain draws its offsets by
    // the frame's coordinates, so a crop is repaired as the frame around it would be.
    std::pair<int64_t, int64_t> frameOrigin{0, 0};
};

// The diffusion fill of small marks.
struct DiffusionParams {
    bool guide = true;          // QUENBY_NOGUIDE "1" off: guide planes from the film's structure
    bool fringe = true;         // QUENBY_FRINGE, off for "0": marks of 501 px or more take the fringe shift
    bool plane = true;          // QUENBY_DIFFUSION_PLANE, off for "0": seed planes from the film
    bool toneLog = true;        // QUENBY_DIFFUSION_TONE_LOG (else stored), off for "0": tone notes in the
                                // debug log
};

// The clone fills (membrane and skirt), their donor search and the plane match of their patches.
struct CloneParams {
    double structMin = std::numeric_limits<double>::infinity();  // QUENBY_CLONE_STRUCTMIN (once): > 0
                                // structure score a donor needs; +inf: the structure test is off
    double structWeight = 4;    // QUENBY_CLONE_STRUCTW (once): weight of structure in a donor's score
    bool donorBlob = true;      // QUENBY_DONOR_BLOB (once), off for "0": donors holding blobs are refused
    bool donorForeign = true;   // QUENBY_DONOR_FOREIGN (once), off for "0": donors on other film are refused
    bool traceDonor = false;    // QUENBY_TRACE_DONOR present: a line per searched box
    bool guide = true;          // QUENBY_NOGUIDE "1" off: the clones follow the film's structure guide
    bool softRamp = false;      // QUENBY_SOFTCLONE "1" (once): the skirt clone takes thin marks on busy
                                // film that lies on a smooth ramp
    double softCoherence = 0.7; // QUENBY_SOFTCOH (once): 0..1 gradient coherence such a ramp needs
    double chromaLimit = 4;     // QUENBY_CLONE_CHROMA (once): largest tolerated cr/cb difference of a
                                // cloned pixel from the film near it; 0 or less: off
    bool fullBlur = false;      // QUENBY_SKIRT_FULLBLUR "1": the skirt clone's low blur is made for the
                                // whole picture at once, not tile by tile as read
    bool planeMatch = true;     // QUENBY_CLONE_PLANE, off for "0": the plane match of cloned patches
    std::optional<std::pair<int64_t, int64_t>> planeTraceAt;  // QUENBY_CLONE_PLANE_AT "x,y": the plane
                                                              // match's notes for the patch there
};

// The detected-line stage (bands and thin straight lines levelled in place) and the crossing-line fix.
struct LineParams {
    bool levelDetected = true;  // QUENBY_LEVEL_DETECTED_LINES, off for "0": line bands are only kept out
                                // of total variation, not levelled
    bool bandTv = false;        // QUENBY_LINEBAND_TV "1": with levelling off, line bands keep total
                                // variation too
    double minThick = 10;       // QUENBY_DETECTLINE_MINTHICK: px a band must be thick
    bool bandLevelFootprints = false;  // QUENBY_BRUSH_BANDLEVEL "1": brush footprints are levelled too
    int64_t reach = 400;        // QUENBY_LINE_REACH: px along the line the levelling is kept past its
                                // mark; 0 or less: everywhere
    bool coreFill = true;       // QUENBY_BAND_COREFILL, off for "0": a band's core is filled after levelling
    bool crossing = true;       // QUENBY_CROSSING_LINE, off for "0": the crossing-line fix after a repair
    bool straddleFloor = true;  // QUENBY_STRADDLE_FLOOR, as `RoutingParams::straddleFloor`, for the
                                // crossing-line fix's edge test
    // The levelling along a stroke (`levelAlongPath`) and the hold-back of a stroked line's continuation.
    double traceFloor = 1.5;    // QUENBY_LINE_TRACEFLOOR (finite): least ridge strength the continuation past
                                // a stroke's ends follows (0.4 x the stroke's own ridge, at most 8, if more)
    double coneAngle = 6;       // QUENBY_LINE_CONE (finite): degrees off the stroke's own curve a kept-close
                                // continuation may turn; 0 or less: no cone
    double minSnr = 6;          // QUENBY_LINE_MINSNR (not NaN): a profile fainter than this over the film's
                                // noise is refused as faint
    std::optional<std::string> pathDump;  // QUENBY_LINEPATH_DUMP: file the traced ridge is written to
    int64_t holdbackSkirt = 3;  // QUENBY_HOLDBACK_SKIRT: 1..65536 steps (below 2: 1) the held-back ridge of a
                                // stroked line grows by
};

// The whole set a repair runs with.
struct InpaintParams {
    RoutingParams routing;
    RefineParams refine;
    TightenParams tighten;
    RehealParams reheal;
    NetworkParams network;
    LevelParams level;
    GrainParams grain;
    CloneParams clone;
    LineParams line;
    DiffusionParams diffusion;
};

// The switches' values (InpaintTuning.cpp); `resolvedParams` logs the resolved set once per run
// ("tuning: inpaint ...").
RoutingParams routingParams();
RefineParams refineParams();
TightenParams tightenParams();
RehealParams rehealParams();
NetworkParams networkParams();
LevelParams levelParams();
GrainParams grainParams();
CloneParams cloneParams();
LineParams lineParams();
DiffusionParams diffusionParams();
InpaintParams resolvedParams();
// `resolvedParams` as the record a repair, its sections and its nested runs share: what the
// program, a pipeline or a tool reads once where its work starts and hands down.
std::shared_ptr<const InpaintParams> sharedParams();
// The record given, or a `Failure` naming `who` when there is none: the engine never falls back
// on the switches.
const InpaintParams& requiredParams(const std::shared_ptr<const InpaintParams>& params, const char* who);

}  // namespace Inpainter
