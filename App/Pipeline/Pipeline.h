#pragma once

// The headless repair of a whole scan and the helpers used around repair and detection.
//
// Pictures are 8-bit RGBA (4 bytes a pixel, row-major) with an optional 16-bit RGBA copy of the
// same layout repaired alongside; maps are one float a pixel; masks one byte a pixel (0 clear);
// pixels are indices y * width + x. The user plane holds 1 where the user painted a mark and 2
// where the user erased (never repaired); any other value is no edit.
//
// `repair` checks its input once at the entry and throws `Failure` ("repair: ...") for a picture,
// map or 16-bit copy of the wrong size; a cancel throws `Pipeline::Cancelled`, which is not a
// `Failure`, so a job tells the two apart. It keeps nothing between calls and runs on the caller's
// thread (the engine spreads the work); `log`, `shouldContinue` and `progress` are called there.
//
// Switches (process environment only, exact strings): the repair's own in `RepairSwitches`, read
// once per call unless the input brings them; detection's in `DetectParams`, read once per
// `detect` unless its options bring them.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Base/Parked.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/LiveHeal/LiveHeal.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"

namespace Pipeline {

// The caller cancelled the repair.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "repair: cancelled"; }
};

// (pixel index, probability) of one second-pass find.
using Find = std::pair<int64_t, float>;
using Finds = std::vector<Find>;

struct Repaired {
    std::vector<uint8_t> rgba;
    std::optional<std::vector<uint16_t>> rgba16;  // present exactly when the input had one
    BoolMask mask;                                // every pixel repaired, first and second pass
    Finds pass2Found;                             // second-pass detections outside the first pass, ascending
};

// The repair's switches. `repairSwitches` reads them; the defaults are the values with none set.
struct RepairSwitches {
    bool noRefine = false;       // QUENBY_NOREFINE "1": the thresholded map is repaired unrefined
    bool noBridge = false;       // QUENBY_NOBRIDGE "1": gaps between collinear marks stay open
    int dilate = 1;              // QUENBY_DILATE: -1..65536 px the mask grows before each pass; 0 none
    bool noDestripe = false;     // QUENBY_NODESTRIPE "1": no scanner-line removal, whatever the input asks
    bool noPass2 = false;        // QUENBY_NOPASS2 "1": no second pass
    bool pass2Verifier = false;  // QUENBY_PASS2_VERIFIER "1": the verifier gate on the second-pass map
    bool pass2Pinholes = false;  // QUENBY_PASS2_PINHOLES "1": pinholes join the second pass
    bool pass2Anywhere = false;  // QUENBY_PASS2_ANYWHERE "1": the second pass detects again and takes the
                                 // finds anywhere outside the first pass, not only rims it can prove
    bool bridgeTrace = false;    // QUENBY_BRIDGE_TRACE present: a line per bridged chain on standard error
};

// The switches' values; logs the resolved set once per run ("tuning: repair: ...").
RepairSwitches repairSwitches();

struct RepairInput {
    std::span<const uint8_t> rgba;                   // width x height x 4 bytes
    std::optional<std::span<const uint16_t>> rgba16;  // as many samples, when given
    int64_t width = 0;
    int64_t height = 0;
    std::span<const float> prob;                 // width x height values
    // The map handed over in place of `prob`, by a caller that made it only for this repair (the
    // input then moved into `repair`): the repair lets it go as soon as the first pass's mask is
    // made, so that it is not held through the passes.
    FloatPlane handedMap;
    float threshold = 0.5f;                      // a pixel above it is masked
    bool destripe = false;                       // remove scanner lines (QUENBY_NODESTRIPE overrides)
    std::shared_ptr<InpaintModel> lama;          // the inpainting network, or none
    // The section re-heal's brush pipeline; none: sections on a hard edge keep the first repair.
    std::shared_ptr<Inpainter::BrushPipeline> brush = LiveHeal::pipeline();
    bool secondPass = true;                      // look again beside the repair (see `repair`)
    std::optional<std::span<const uint8_t>> user;  // ignored unless exactly as long as `prob`
    bool cameraScan = false;                     // passed to detection
    std::optional<std::span<const uint8_t>> icc;  // the picture's embedded profile
    std::span<const int32_t> skipped;            // pixels of marks the verifier set aside
    std::optional<RepairSwitches> switches;      // none: `repairSwitches()` at the start of the repair
    // The engine's tuning for refinement, inpainting and re-heal (required; `Inpainter::sharedParams`
    // where the caller's work starts).
    std::shared_ptr<const Inpainter::InpaintParams> tuning;
};

using Log = std::function<void(const std::string&)>;
using Progress = std::function<void(double fraction, const std::string& stage)>;

// Thresholds the map into a mask, honours the user's marks and erasures, refines, bridges and
// dilates it, inpaints, re-heals long marks in sections and, with `secondPass`, repairs beside the
// first repair what the repair's surroundings show as the rest of a mark and the map half saw
// (RimProof.h); `detector` detects again over the whole frame only with QUENBY_PASS2_ANYWHERE. Progress goes
// from 0.02 "Repairing" through 0.5 "Re-healing long marks" to 0.8 "Second pass".
Repaired repair(DetectionEngine& detector, RepairInput input, const Log& log, const ShouldContinue& shouldContinue,
                const Progress& progress = {});

// The tuning of what happens around the detector. `detectParams` reads the switches and logs the
// resolved set once per run ("tuning: detect: ..."); the defaults are the values with none set.
struct DetectParams {
    bool srgb = true;                    // QUENBY_DETECT_SRGB "0": no colour conversion before detection
    CatchlightGuard::Params catchlight;  // QUENBY_CATCHLIGHT
    Verifier::GateParams gate;           // QUENBY_VERIFIER and its kin: the gate after the guard
    DetectionParams detection;           // the detector's map (`DetectionEngine::params`)
};
DetectParams detectParams();

// The picture converted from its embedded profile to sRGB, as the detector should see it; the
// input unchanged without a profile, for a profile that needs no conversion, for a picture of
// fewer bytes than width x height x 4, or with `convert` false (`DetectParams::srgb`). `caller`
// and `line` name the caller in the "detectspace" log line.
std::vector<uint8_t> srgbForDetection(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                      std::optional<std::span<const uint8_t>> icc, const std::string& caller,
                                      int line, bool convert);
// The same conversion, or nothing where `srgbForDetection` would answer the input unchanged, so
// that a caller holding the picture need not copy it.
std::optional<std::vector<uint8_t>> srgbConverted(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                                  std::optional<std::span<const uint8_t>> icc,
                                                  const std::string& caller, int line,
                                                  bool convert);

// What `detect` is told beyond the picture.
struct DetectOptions {
    bool cameraScan = false;                      // passed to the detector
    std::optional<bool> fine;                     // the full-resolution pass; none: the engine's rule
    std::optional<std::span<const uint8_t>> icc;  // the picture's embedded profile (see `srgbForDetection`)
    int slideMode = 0;     // 0 the picture, 1 its inverted copy, 2 both, the larger value per pixel
    bool gate = true;      // the verifier gate after the catchlight guard
    ShouldContinue shouldContinue;  // asked by the detector, and between the two maps of slide mode 2
    std::function<void(double)> progress;  // the detector's fraction done
    ShouldContinue gateContinue;           // asked by the gate before each network call
    std::function<void(const FloatPlane&)> beforeGate;  // sees the map the gate is given
    std::optional<DetectParams> tuning;                 // none: `detectParams()` at the start
    int maxLanes = 0;  // > 0: at most that many detector tiles at once (see probabilityMapSRGB)
};

struct Detected {
    FloatPlane map;                         // width x height values
    CatchlightGuard::Stats catchlights;
    std::optional<Verifier::Stats> gated;  // when the gate ran
    double mapSeconds = 0;                 // the map alone, colour conversion included
};

// What happens to a picture before its marks are repaired: the detector's map (of the picture
// converted to sRGB, or of its inverted copy for a slide), then the catchlight guard at cut 0.3
// and the verifier gate, both on the picture as given. Throws what the detector throws
// (`DetectionEngine::Cancelled` when `shouldContinue` answers false). `whereFile` and `whereLine`
// name the caller in the "detectspace" log line (builtins rather than std::source_location, which
// the fuzz build's clang lacks).
Detected detect(DetectionEngine& detector, std::span<const uint8_t> rgba, int64_t width, int64_t height,
                const DetectOptions& options, const char* whereFile = __builtin_FILE(),
                int whereLine = __builtin_LINE());
// The same with the picture in its caller's holder, which lets it wait while the detector reads
// only its scaled copies (see probabilityMapSRGB); not for a picture the detector reads converted
// or inverted. The steps after the map read it restored.
Detected detect(DetectionEngine& detector, Parked<uint8_t>& picture, int64_t width, int64_t height,
                const DetectOptions& options, const char* whereFile = __builtin_FILE(),
                int whereLine = __builtin_LINE());

// Folds finds into a stored map: each find inside the map whose probability is greater than the
// map's value there replaces it. Answers the new map and how many values were raised.
std::pair<FloatPlane, int64_t> folded(std::span<const float> map, std::span<const Find> raised);

// One "gpumem" log line about the graphics card's memory; nothing without a card.
void logCardMemory(const std::string& stage);

}  // namespace Pipeline
