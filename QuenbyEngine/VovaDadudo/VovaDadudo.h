#pragma once

// The engine's own image analysis on flat buffers: the lint finder's statistics and the lint
// finder itself (components, the median background and the blur it uses are Imaging's).
//
// What holds for all of it:
//   Masks   one byte a pixel (0 clear, anything else set), width x height, row-major.
//   Planes  one float a pixel, width x height, row-major; pixel (x, y) is at y * width + x.
//   Results are fresh buffers owned by the caller; no call keeps state for the next one, except
//   the lint finder's start time (read only by its cancellation log line).
//   Sizes are checked once at entry: a buffer shorter than width x height, a negative size, or a
//   picture with more pixels than a `PixelIndex` holds throws `Failure` naming the operation.
//   `shouldContinue` (empty = always true) is polled on the calling thread only; a cancelled
//   call returns what it has, as each function says.
//   Pixel work runs in row bands through Dispatch; results do not depend on the thread count.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace VovaDadudo {

// --- Local statistics ------------------------------------------------------------------------

// 1.4826 x the median absolute deviation of the values whose mask entry is set; 1.0 for fewer
// than 9 such values. `mask` holds at least as many entries as `values`.
float mad(std::span<const float> values, std::span<const uint8_t> mask);

// The spread (as `mad`) per cell of a grid of `cell`-pixel cells, median-filtered over 3 x 3
// cells when the grid is at least 3 x 3, interpolated bilinearly to every pixel and never below
// `floor`. Cancelled, a constant plane of the whole-picture spread.
FloatPlane meshMAD(std::span<const float> values, std::span<const uint8_t> mask, int64_t width,
                   int64_t height, int64_t cell, float floor, const ShouldContinue& shouldContinue);

// --- Lint finder ------------------------------------------------------------------------------

struct Found {
    PixelList indices;  // pixels to heal, picture indices, in increasing order of crop index
    double sigma = 0;   // score sum / kept count
    int64_t count = 0;  // kept marks
};

// Every tuning value of one lint search; today's values are the defaults. Scores are robust
// z-scores (sigma); areas are pixels of the crop.
struct LintParams {
    double seedSigma = 3.5;          // > 0; a band-pass response above it seeds a region; lower finds fainter marks
    int64_t seedMinArea = 2;         // >= 1; a seed of fewer pixels is dropped
    int64_t minArea = 2;             // >= 1; a region of fewer pixels is never a mark
    int64_t maxArea = 3000;          // >= 1; a larger region is background, not a mark
    double maxRegionFraction = 0.5;  // 0..1; without a single target, a region over this share of the loop is background
    double acceptSigma = 4.0;        // > 0; the score bar a mark must pass
    double modelAccept = 0.5;        // 0..1; the detector's mean over a region that vouches for it
    int64_t meshCell = 32;           // below 1: one noise value for the crop; smaller cells follow uneven grain
    int64_t backgroundRadius = 15;   // 3..120; the median background's radius; larger keeps wide marks whole
    bool coherent = false;           // z-scores of the three channels summed where they agree
    bool toneNormalized = false;     // z-scores scaled by the local tone's gain
    bool toneGateOnly = false;       // the tone gain kept beside the z-scores, not applied to them
    bool verbose = false;            // one log line per mark considered
    bool noiseOverCrop = false;      // the noise measured over the whole crop rather than the loop
    int64_t groupSize = 0;           // >= 1: a single target's loop holding this many marks that each clear the bar keeps them all; 0 off
    double assertMargin = 0.15;      // >= 0; how far below the bar a near miss still counts for a single target
    double aimMargin = 0.3;          // >= 0; a single target's mark within this share of the loop's scale is aimed at (0 off)
    int64_t statistic = 0;           // a region's score: 0 its mean, 1 its top half's mean, 3 the mean grown with its size, else its upper quartile (single target: 3)
    double referenceArea = 9.0;      // > 0; statistic 3: the area at which the score is the mean (single target: 25)
    bool sizeFloor = false;          // statistic 3: regions below the reference area score no less than their mean
    bool voteByComponents = false;   // the polarity vote counts regions rather than pixels
    double minorityMargin = 3.0;     // added to the bar for the opposite polarity; not finite: that polarity is dropped
    double rescue = 0.0;             // > 0: a near miss with this much evidence over the bar is kept; 0 off
    double rescueReach = 0.25;       // >= 0; how far below the bar a candidate may be rescued
    std::optional<double> edgeVeto;  // > 0: regions lying on a background gradient steeper than this are vetoed
    bool assertion = true;           // a single target with nothing over the bar takes its best near miss
    bool unclip = false;             // marks running past the loop grow back to their whole extent
};

// The switches of one search, read now (the environment; a few fall back on the user-defaults
// store): QUENBY_LINTSEED, QUENBY_LINTSEEDAREA, QUENBY_LINTAREA, QUENBY_LINTMAXAREA,
// QUENBY_LINTMAXFRAC, QUENBY_LINTGATE, QUENBY_LINTMODEL, QUENBY_LINTMESH, QUENBY_LINTBGRADIUS,
// QUENBY_LINTCHAN, QUENBY_LINT_TONENORM, QUENBY_LINTVERBOSE, QUENBY_LINT_NOISE, QUENBY_LINT_GROUP,
// QUENBY_LINTASSERTMARGIN, QUENBY_LINTMINORITY_AIM, QUENBY_LINTSTAT, QUENBY_LINTSTAT_NREF,
// QUENBY_LINTSTAT_FLOOR, QUENBY_LINTVOTE, QUENBY_LINTMINORITY, QUENBY_LINTRESCUE,
// QUENBY_LINTRESCUE_NEAR, QUENBY_LINT_EDGEVETO, QUENBY_LINTASSERT, QUENBY_LINTUNCLIP.
LintParams lintParams(bool singleTarget);

// A user's loop, as the lint finder searches it: `rgba` is the whole 8-bit RGBA picture of
// `width` columns; the crop (x0, y0, cw, ch) lies inside it; `region` (cw x ch) is the loop's
// inside in crop coordinates; `prob` (cw x ch), when present, the detector's probabilities.
// `singleTarget` takes the loop as circling one mark.
struct Loop {
    std::span<const uint8_t> rgba;
    int64_t width = 0;
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t cw = 0;
    int64_t ch = 0;
    std::span<const uint8_t> region;
    std::optional<std::span<const float>> prob;
    bool singleTarget = false;
};

// Which pixels inside a user's loop belong to a mark. Nothing when no mark was kept, the crop
// is smaller than 9 x 9, or the search was cancelled. Logs its reasoning to the debug log.
// Reads its tuning with `lintParams`.
std::optional<Found> find(const Loop& loop, const ShouldContinue& shouldContinue = {});
// The same with the tuning given rather than read from the switches.
std::optional<Found> find(const Loop& loop, const LintParams& params, const ShouldContinue& shouldContinue = {});

// Single lint switches, read at each call (`lintParams` reads them all). Defaults in parentheses.
std::optional<double> knob(std::string_view name);  // environment float, else the store
double seedSigma();          // QUENBY_LINTSEED (3.5)
int64_t seedMinArea();       // QUENBY_LINTSEEDAREA (2)
int64_t minArea();           // QUENBY_LINTAREA (2)
int64_t maxArea();           // QUENBY_LINTMAXAREA (3000)
double maxRegionFraction();  // QUENBY_LINTMAXFRAC (0.5)
double acceptSigma();        // QUENBY_LINTGATE (4.0)
int64_t gateStat();          // QUENBY_LINTSTAT (0)
int64_t meshCell();          // QUENBY_LINTMESH (32); below 1: one noise value for the crop
int64_t backgroundRadius();  // QUENBY_LINTBGRADIUS via knob (15; outside 3..120 gives 15)
double modelAccept();        // QUENBY_LINTMODEL (0.5)
bool coherentChannels();     // QUENBY_LINTCHAN == "1"
bool toneNormalized();       // QUENBY_LINT_TONENORM == "1", absent: store "quenbyLintToneNorm"
bool toneGateOnly();         // QUENBY_LINT_TONENORM == "2"
bool verboseMarks();         // QUENBY_LINTVERBOSE 1/true/yes, absent: store flag of that name

// Elongation (long over short axis of the spread) of a loop's inside; at least 1.
double loopElongation(std::span<const uint8_t> mask, int64_t width);
// A loop more elongated than this is a line of marks swept wide (QUENBY_LINTLONG, 2.5; read
// once per process).
double longLoopRatio();

}  // namespace VovaDadudo
