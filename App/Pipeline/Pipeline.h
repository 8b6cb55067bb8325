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
// Switches (process environment only, exact strings, read once per call): QUENBY_NOREFINE,
// QUENBY_NOBRIDGE, QUENBY_NODESTRIPE, QUENBY_NOPASS2, QUENBY_PASS2_VERIFIER, QUENBY_PASS2_PINHOLES
// ("1" each), QUENBY_DILATE (integer radius, 1 otherwise), QUENBY_DETECT_SRGB ("0": no colour
// conversion before detection).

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
#include "QuenbyEngine/Detection/DetectionEngine.h"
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

struct RepairInput {
    std::span<const uint8_t> rgba;                   // width x height x 4 bytes
    std::optional<std::span<const uint16_t>> rgba16;  // as many samples, when given
    int64_t width = 0;
    int64_t height = 0;
    std::span<const float> prob;                 // width x height values
    float threshold = 0.5f;                      // a pixel above it is masked
    bool destripe = false;                       // remove scanner lines (QUENBY_NODESTRIPE overrides)
    std::shared_ptr<InpaintModel> lama;          // the inpainting network, or none
    bool secondPass = true;                      // detect again on the repaired picture
    std::optional<std::span<const uint8_t>> user;  // ignored unless exactly as long as `prob`
    bool cameraScan = false;                     // passed to detection
    std::optional<std::span<const uint8_t>> icc;  // the picture's embedded profile
    std::span<const int32_t> skipped;            // pixels of marks the verifier set aside
};

using Log = std::function<void(const std::string&)>;
using Progress = std::function<void(double fraction, const std::string& stage)>;

// Thresholds the map into a mask, honours the user's marks and erasures, refines, bridges and
// dilates it, inpaints, re-heals long marks in sections and, with `secondPass`, detects again on
// the result with `detector` and repairs what it finds outside the first pass. Progress goes
// from 0.02 "Repairing" through 0.5 "Re-healing long marks" to 0.8 "Second pass".
Repaired repair(DetectionEngine& detector, const RepairInput& input, const Log& log,
                const ShouldContinue& shouldContinue, const Progress& progress = {});

// The picture converted from its embedded profile to sRGB, as the detector should see it; the
// input unchanged without a profile, for a profile that needs no conversion, for a picture of
// fewer bytes than width x height x 4, or with QUENBY_DETECT_SRGB "0". `caller` and `line` name
// the caller in the "detectspace" log line.
std::vector<uint8_t> srgbForDetection(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                      std::optional<std::span<const uint8_t>> icc, const std::string& caller,
                                      int line);
// The same conversion, or nothing where `srgbForDetection` would answer the input unchanged, so
// that a caller holding the picture need not copy it.
std::optional<std::vector<uint8_t>> srgbConverted(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                                  std::optional<std::span<const uint8_t>> icc,
                                                  const std::string& caller, int line);

// Folds finds into a stored map: each find inside the map whose probability is greater than the
// map's value there replaces it. Answers the new map and how many values were raised.
std::pair<FloatPlane, int64_t> folded(std::span<const float> map, std::span<const Find> raised);

// One "gpumem" log line about the graphics card's memory; nothing without a card.
void logCardMemory(const std::string& stage);

}  // namespace Pipeline
