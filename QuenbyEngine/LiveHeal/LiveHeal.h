#pragma once

// LiveHeal: the interactive heal of one brush stroke or lasso loop. In a crop around the stroke
// `fill` decides which pixels form the defect, which of them are written back and what the
// inpainting sees as context (keeping the straight edge between picture and film rebate), runs
// the engine's inpainting once and answers the changed pixels as patches. It never writes the
// picture; the caller applies the patches.
//
// What holds for all of it:
//   Planes   crop planes of cw x ch entries, index y cw + x; full-image indices y w + x cross
//            the interface.
//   Errors   `fill` and `rebateModel` check sizes at entry and throw `LiveHeal::Failure` (one
//            line) for input that does not fit; nothing is read out of bounds.
//   Threads  every operation runs on its caller's thread and keeps no state between calls; the
//            only shared mutable object is the cancel token.
//   Log      every decision is one dlog line with its stage word ("healcrop:", "sameside:",
//            "rebatemodel:", ...).
//   Random   the generators start from fixed seeds: the same input gives the same repair.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Base/CancelFlag.h"
#include "Platform/Base/Failure.h"
#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace LiveHeal {

struct Failure : ::Failure {
    explicit Failure(const std::string& description) : ::Failure(description) {}
};

// The one-shot cancel token of one heal: set once from any thread, never cleared (new work makes
// a new token).
using Cancel = ::CancelFlag;

// The inside of a loop the user drew, over the box cw x ch at (x0, y0) of the picture.
struct LoopClip {
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t cw = 0;
    int64_t ch = 0;
    BoolMask inside;  // cw x ch

    // Whether some pixel of the (2 rim + 1)^2 square about the full-image point (x, y) lies in the
    // box and inside the loop. A negative rim or a short `inside` answers false.
    bool contains(int64_t x, int64_t y, int64_t rim) const;
};

// Where the driver hands back the erased pixels it read as part of the defect.
struct Reclaim {
    std::vector<int64_t> px;  // full-image indices
};

struct Patch8 {
    int64_t index = 0;  // full-image index
    std::array<uint8_t, 3> rgb{};
};
struct Patch16 {
    int64_t index = 0;
    std::array<uint16_t, 3> rgb{};
};

struct FillResult {
    enum class Kind { patches, failed, nothingInLoop };
    Kind kind = Kind::failed;
    std::vector<Patch8> rgba;     // patches: the 8-bit picture's new R, G, B
    std::vector<Patch16> rgba16;  // patches: the 16-bit copy's (empty without one)
    bool stopped = false;         // failed: the token was set, not a fill that gave nothing

    static FillResult failed(bool stopped) { return {Kind::failed, {}, {}, stopped}; }
    static FillResult nothingInLoop() { return {Kind::nothingInLoop, {}, {}, false}; }
};

using RebateModel = Inpainter::RebateModel;
using EdgeLine = Inpainter::EdgeLine;
using RebateFull = Inpainter::RebateFull;
using RebateInput = Inpainter::RebateInput;

// The heal's tuning. `healParams` fills it from the switches; a heal given none resolves it at its
// start. Defaults are the values the heal runs with when no switch is set.
struct HealParams {
    int64_t feather = 0;          // QUENBY_HEAL_FEATHER, else stored "healFeather"; 0..2^20 px of blend
                                  // between the fill and the picture inside the stroke's edge; 0 none
    bool refine = true;           // QUENBY_NOREFINE "1" off: the stroke's footprint is the defect as drawn
    bool extend = true;           // QUENBY_NOEXTEND "1" off: the defect is not grown into refined marks
                                  // that touch it
    bool rescueWrite = false;     // QUENBY_RESCUE_WRITE "1": the heal tool writes the near-rescue band too
    bool sameSide = true;         // QUENBY_NOSIDE "1" off: no same-side analysis at an edge
    bool sideAware = false;       // QUENBY_SIDEAWARE "1": the same-side level splits the ring by side
    bool fromFirst = true;        // QUENBY_HEAL_CURRENT "0" off: the hole starts from the current picture
                                  // rather than the first-read values of healed pixels
    bool freshContext = true;     // QUENBY_FRESHCONTEXT: earlier fills touching the hole join the hole
    bool edgeContext = true;      // QUENBY_EDGECONTEXT: extension near a tonal boundary goes back to context
    bool holeToFootprint = true;  // QUENBY_HOLE_TO_FOOTPRINT: hole pixels beyond the stroke become context
    bool graze = true;            // QUENBY_GRAZE (once per process): a stroke grazing an edge leaves the far
                                  // side as picture
    int64_t grazePercent = 12;    // QUENBY_GRAZE_PCT (once): most far-side share of the hole kept, in %
    int64_t grazeReach = 10;      // QUENBY_GRAZE_REACH (once): px from the edge the far side may be kept
    int64_t grazeLeak = 20;       // QUENBY_GRAZE_LEAK (once): far side over bar x this is a leak, not a graze
    int64_t grazeDeep = 40;       // QUENBY_GRAZE_DEEP (once): px deeper than this ...
    int64_t grazeThin = 12;       // QUENBY_GRAZE_THIN (once): ... and narrower than this: a long thin defect
    bool barrierSameSide = true;  // QUENBY_BARRIER_SAMESIDE: same-side donors at a rebate barrier
    bool rebateModel = true;      // QUENBY_REBATE_MODEL: the rebate edge model at a rebate barrier
    std::optional<std::string> dumpPreference;  // stored "QUENBY_DUMP_DIR", for the dump log line only
    Inpainter::RefineParams refineMask;         // the stroke's refinement and extension
};

// The switches' values (environment, then the store where a switch has one); logs the resolved
// set once per run ("tuning: live heal: ...").
HealParams healParams();

// One heal. `idxs` lie in the crop box cw x ch at (x0, y0) of the w x h picture.
struct FillInput {
    const Inpainter::CleanedSource* cleaned = nullptr;  // none: the picture's own crop
    int64_t x0 = 0, y0 = 0, cw = 0, ch = 0, w = 0, h = 0;
    std::span<const uint8_t> rgba;                       // w x h RGBA
    std::optional<std::span<const uint16_t>> rgba16;     // its 16-bit copy
    bool deep = false;                                   // patch the 16-bit copy too (needs rgba16)
    std::span<const int64_t> idxs;                       // the stroke, full-image indices
    std::optional<std::span<const uint8_t>> user;        // w x h marks: 1 defect, 2 erased
    const std::unordered_set<int64_t>* touched = nullptr;      // pixels earlier heals wrote
    const std::unordered_set<int64_t>* clonePinned = nullptr;  // never added by the driver's growing
    bool traceConnected = false;  // heal tool: write the whole connected defect
    int64_t healAttempt = 0;
    std::shared_ptr<InpaintModel> lama;
    std::optional<LoopClip> clip;
    std::shared_ptr<Cancel> cancelToken;  // required
    std::optional<bool> brushFootprint;   // none: true without a clip
    std::function<void(const std::string&)> status;
    Reclaim* reclaim = nullptr;
    std::optional<HealParams> params;     // none: `healParams()` at the start of the heal
    std::shared_ptr<const Inpainter::InpaintParams> tuning;  // required: the fill's repair runs with it
};

// Heals one stroke and answers its patches (`tFill`, when given, receives the start of the fill
// proper). Throws `Failure` for input whose sizes or indices do not fit.
FillResult fill(const FillInput& in, std::chrono::system_clock::time_point* tFill = nullptr);

// The single switches `healParams` reads. Of the driver (environment, then the store, else on):
bool freshContextEnabled();  // QUENBY_FRESHCONTEXT
bool edgeContextGuard();     // QUENBY_EDGECONTEXT
bool holeToFootprint();      // QUENBY_HOLE_TO_FOOTPRINT
// Switches of the same-side analysis: the graze knobs read once per process from the
// environment, the two Booleans at each use ("0" is off).
bool grazeGuard();          // QUENBY_GRAZE
int64_t grazePercent();     // QUENBY_GRAZE_PCT, 12
int64_t grazeReach();       // QUENBY_GRAZE_REACH, 10
int64_t grazeLeak();        // QUENBY_GRAZE_LEAK, 20
int64_t grazeDeep();        // QUENBY_GRAZE_DEEP, 40
int64_t grazeThin();        // QUENBY_GRAZE_THIN, 12
bool barrierSameSide();     // QUENBY_BARRIER_SAMESIDE
bool rebateModelEnabled();  // QUENBY_REBATE_MODEL

// The film-rebate edge model of a crop: fits the one or two straight edges between rebate (grey
// `side`, within `bar`) and picture near the crop's stroke, checks that they are the frame's
// border (when `full` is given) and rebuilds the stroke from the edge's profile with grain from
// donors at the same distance. Nothing when a test fails (the explained refusals end "—older rule
// kept"). `fixedLines`: lines to reuse instead of fitting. Throws `Failure` for planes that do not
// fit.
std::optional<RebateModel> rebateModel(const RebateInput& crop, float side, float bar,
                                       const std::optional<RebateFull>& full, const std::vector<EdgeLine>* fixedLines);

struct RayVerdict {
    bool ok = false;
    std::string why;
};
// A ray in picture pixels: from (x, y) along (dx, dy).
struct Ray {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
};
// Whether `ray` crosses rebate (grey within `bar` of `side`) all the way to the scan's border
// within a fifth of the scan, leaving out pixels `skip` names.
RayVerdict rayToBorderIsSide(std::span<const uint8_t> rgba, int64_t w, int64_t h, const Ray& ray, float side,
                             float bar, const std::function<bool(int64_t, int64_t)>& skip);

// Marks in `into` every stroke pixel inside the convex hull of the picture's outline (pixels
// whose `smooth` differs from `side` by more than `bar`) within 60 px of the stroke; answers how
// many it newly marked. Planes shorter than cw x ch change nothing.
int64_t pictureHullMark(std::span<uint8_t> into, std::span<const uint8_t> strokeMask, std::span<const uint8_t> mask,
                        std::span<const float> smooth, float side, float bar, int64_t cw, int64_t ch);

// The brush pipeline the section re-heal asks for.
std::shared_ptr<Inpainter::BrushPipeline> pipeline();

}  // namespace LiveHeal
