#pragma once

// The verifier's second opinion on detected marks.
//
// Every mark of at least 300 pixels (8-connected, probability above 0.5) is shown to a
// classifier as a 256 x 256 crop of the half-resolution picture around it; marks the classifier
// calls picture content (score at or above the threshold) are vetoed and cleared from the map
// together with the slope around them, unless a confirming network disagrees.
//
// Maps are width x height floats, row-major; pictures 8-bit RGBA (alpha ignored); pixels are
// indices y * width + x. Nothing here throws: a failing network is logged and leaves the map
// as it was. Crops of one batch are built in parallel; the networks are asked on the caller's
// thread.
//
// The networks are reached through two process-wide hooks that the application sets when it
// loads a model set; an absent hook makes its step do nothing. Hooks may be replaced while
// detection threads read them: readers get their own reference, so a replaced network lives
// until the last reader lets go.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"

namespace Verifier {

// The first opinion. Without it the gate does nothing.
std::shared_ptr<VerifierNet> portableNet();
void setPortableNet(std::shared_ptr<VerifierNet> net);

// The confirming opinion, asked only about marks the first network vetoed.
std::shared_ptr<VerifierNet> portableConfirmNet();
void setPortableConfirmNet(std::shared_ptr<VerifierNet> net);

// The crop side, in half-resolution pixels, and the floats of one crop (planes red, green,
// blue, mark mask, each row-major; values on the 0..255 scale, 0 outside the picture).
inline constexpr int crop = 256;
inline constexpr size_t cropValues = 4 * static_cast<size_t>(crop) * crop;
// Crops per call of the first network.
inline constexpr int batchSize = 32;

// One large mark.
struct Candidate {
    PixelList pixels;  // in the order the search took them
    int64_t cx = 0;    // mean x, rounded ties to even
    int64_t cy = 0;
    int64_t x0 = 0;    // inclusive bounding box
    int64_t y0 = 0;
    int64_t x1 = 0;
    int64_t y1 = 0;
    std::array<int64_t, 4> box() const { return {x0, y0, x1, y1}; }
};

// (source index, weight) pairs of one output sample of an area resampling.
using AreaTable = std::vector<std::vector<std::pair<int64_t, float>>>;

// How the full picture maps onto the half-resolution picture the crops are cut from.
struct HalfFrame {
    HalfFrame(int64_t w, int64_t h);
    int64_t w;
    int64_t h;
    int64_t hw;
    int64_t hh;
    bool fast;       // w = 2 hw and h = 2 hh: exact 2x2 means, no tables
    AreaTable xTab;  // per half-resolution column, when not fast
    AreaTable yTab;
};

struct Stats {
    int64_t candidates = 0;
    int64_t vetoed = 0;
    int64_t vetoedPx = 0;      // map values set to zero by clearing the vetoed marks
    int64_t ms = 0;            // from the network in hand to the end
    int64_t findMs = 0;        // candidate search and line filter
    int64_t loadMs = 0;        // until the network was in hand, when 5 ms or more
    float threshold = 0;
    int64_t straightKept = 0;  // straight line bands kept without asking
    int64_t confirmKept = 0;   // vetoed by the first network, kept by the confirming one
    std::vector<std::array<int64_t, 4>> vetoedBoxes;
    std::vector<PixelList> vetoedPixels;
    std::vector<std::vector<float>> vetoedScores;  // map values at `vetoedPixels` before clearing

    // The one-line summary the gate logs.
    std::string line() const;
};

// The gate's tuning for one map; today's values are the defaults.
struct GateParams {
    bool enabled = true;      // the gate runs (a forced gate runs regardless)
    float threshold = 0.7f;   // 0..1; a score at or above it vetoes the mark; higher vetoes fewer
    bool askLines = false;    // straight line bands are asked too, rather than kept unasked
    std::optional<std::string> dumpFolder;  // each batch's crops and scores are written there
};

// Gives every large mark of `prob` the networks' opinion and clears the vetoed ones in place.
// `force` runs the gate with its switch off. `shouldContinue` is asked before each network
// call. Absent when the gate did not run, was cancelled, got a map or picture of the wrong size,
// or the first network failed; the map is then unchanged.
std::optional<Stats> gate(std::span<float> prob, std::span<const uint8_t> rgba, int64_t width, int64_t height,
                          bool force, const ShouldContinue& shouldContinue = {});
// The same with the tuning given rather than read from the switches.
std::optional<Stats> gate(std::span<float> prob, std::span<const uint8_t> rgba, int64_t width, int64_t height,
                          bool force, const GateParams& params, const ShouldContinue& shouldContinue = {});

// The switches of one gate, read now: `enabled`, `threshold`, QUENBY_VERIFIER_LINES ("1" asks
// line bands too), QUENBY_VERIFIER_DUMP (a folder; an empty value names none).
GateParams gateParams();

// Switches, read at every call: QUENBY_VERIFIER (on only for "1"), else "verifierEnabled"
// when it holds a Boolean, else on; QUENBY_VERIFIER_THR, else 0.7.
bool enabled();
float threshold();

// ---- Steps of the gate ----

// The 8-connected components of pixels above 0.5 with at least 300 pixels, in raster order of
// their first pixel, labelled in parallel. Asks `shouldContinue` once before it labels and
// answers none when told to stop. Sizes are trusted.
std::vector<Candidate> largeComponents(std::span<const float> prob, int64_t width, int64_t height,
                                       const ShouldContinue& shouldContinue = {});
// Area resampling of `src` samples onto `dst`.
AreaTable areaTable(int64_t src, int64_t dst);
// Fills one zero-filled block of `cropValues` floats with the candidate's crop.
void writeCrop(const Candidate& candidate, std::span<const uint8_t> rgba, const HalfFrame& half, std::span<float> into);
// The network's scores for a run of candidates (crops built in parallel); absent when it
// threw or answered fewer scores than crops.
std::optional<std::vector<float>> predict(VerifierNet& net, std::span<const Candidate> candidates,
                                          std::span<const uint8_t> rgba, const HalfFrame& half);

// ---- Clearing marks (also used by the review of skipped marks) ----
// `box` must hold [x0, y0, x1, y1] (inclusive) and `prob` width x height values; otherwise
// both answer 0 and change nothing. Seeds outside the map are skipped.

// Clears the mark grown downhill from the seeds over its slope (down to 0.05); beyond
// 4 max(500, seeds) + seeds pixels the growth is confined to the box plus `rimPad`. Answers how
// many values went from non-zero to zero.
int64_t clearMark(std::span<float> prob, std::span<const PixelIndex> seeds, std::span<const int64_t> box,
                  int64_t width, int64_t height);
// Clears values of at most 0.05 connected to the seeds inside the padded box. Answers the count.
int64_t clearFaintRim(std::span<float> prob, std::span<const PixelIndex> seeds, std::span<const int64_t> box,
                      int64_t width, int64_t height);
// The margin around a box: 16 for sides under 64, side / 4 up to 511, 128 beyond.
int64_t rimPad(std::span<const int64_t> box);

// Appends the crops of a first-opinion batch to "crops.f32" (little-endian floats) and one line
// "cx,cy,pixels,score" per crop to "cands.csv" in `folder`, creating it. Failures are ignored.
void dump(std::span<const Candidate> candidates, std::span<const float> scores, std::span<const uint8_t> rgba,
          const HalfFrame& half, const std::string& folder);

}  // namespace Verifier
