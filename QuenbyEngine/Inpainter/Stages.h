#pragma once

// The stages of the repair, internal to QuenbyEngine/Inpainter (and its tests and benchmarks):
// the core, the film tests and routing, the fills, grain synthesis, the matching passes, the
// section re-heal's jobs, the steps of the mask refinement and the line repair that `inpaint`
// routes marks through. What Inpainter.h says of pictures, masks, marks, errors, threads and
// switches holds here too; code outside the folder uses Inpainter.h.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"

namespace Inpainter {

// --- Shared records ------------------------------------------------------------------------

using MarkSet = std::set<int32_t>;
using Footprints = std::map<int32_t, PixelList>;  // mark number -> pixels

// The bounding box of one mark: inclusive bounds and the mark's pixel count (not the box's).
struct Box {
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t x1 = 0;
    int64_t y1 = 0;
    int64_t area = 0;
    int64_t width() const { return x1 - x0 + 1; }
    int64_t height() const { return y1 - y0 + 1; }
    bool operator==(const Box&) const = default;
};

// What a stage of the core works on, travelling together: the picture it writes (`into`, 8-bit
// RGBA, and `out16`, its 16-bit copy, empty without one), the picture it reads (`rgba`: the input,
// or the repair so far), their size and the hole mask (one byte a pixel, nonzero in a hole).
// Every span covers width x height pixels.
struct StageImage {
    std::span<uint8_t> into;
    std::span<uint16_t> out16;
    std::span<const uint8_t> rgba;
    int width = 0;
    int height = 0;
    std::span<const uint8_t> mask;
};

// Pixel -> position in a hole list. A list in ascending order (the usual hole list, taken from
// the mask in raster order) is kept as it is, with a table of where each block of 2^shift pixel
// numbers begins in it: a lookup is a search within one short block, and neighbouring pixels
// fall in the same cache lines. Any other list, or a slot that is set afterwards, is an open
// addressing table with room for twice the pixels. Setting a pixel again replaces its position.
class Slot {
public:
    Slot() = default;
    // The slot of indices[k] is k (a pixel listed twice keeps its later position).
    explicit Slot(std::span<const PixelIndex> indices);
    void set(PixelIndex pixel, int32_t position);
    int32_t find(PixelIndex pixel) const {  // -1 when the pixel has no slot
        if (!sorted_) return findHashed(pixel);
        if (pixel < 0) return -1;
        const size_t block = size_t(pixel) >> shift_;
        if (block + 1 >= starts_.size()) return -1;
        const auto first = keys_.begin() + starts_[block], last = keys_.begin() + starts_[block + 1];
        const auto at = std::lower_bound(first, last, pixel);
        return at != last && *at == pixel ? int32_t(at - keys_.begin()) : -1;
    }
    bool contains(PixelIndex pixel) const { return find(pixel) >= 0; }
    size_t size() const { return count_; }
    // The pixels in ascending order, each at its slot, when the slot was made from such a list
    // and not set since; empty otherwise.
    std::span<const PixelIndex> ascending() const {
        return sorted_ ? std::span<const PixelIndex>(keys_) : std::span<const PixelIndex>();
    }

private:
    int32_t findHashed(PixelIndex pixel) const;
    void toHashed();
    void grow();
    std::vector<PixelIndex> keys_;  // hashed: -1 marks a free entry; ascending: the list
    std::vector<int32_t> values_;   // hashed only
    std::vector<int32_t> starts_;   // ascending only: the first position of each block, and the end
    int shift_ = 0;
    bool sorted_ = false;
    size_t count_ = 0;
};

struct Labels {
    std::vector<int32_t> componentOf;  // one mark number per position of the hole list
    std::vector<Box> boxes;            // one per mark
};

// The labelled hole pixels of one repair.
struct Holes {
    PixelList indices;
    Slot slot;
    std::vector<int32_t> componentOf;
    std::vector<Box> boxes;
};

// Replaces `lastRun` under its lock.
void recordRunStats(const RunStats& stats);
// The lock that guards `lastRun`, created on first use.
std::mutex& statsLock();

// --- The repair entry ------------------------------------------------------------------------

// The section length (`QUENBY_SEGMENT_LEN`, environment then store), read once per process;
// nothing means long marks are never cut.
std::optional<int64_t> segmentLength();

// What a caller lends one core run beyond its request: the holder of its mask, which the core
// parks through its middle stages (none: the mask stays where it is), and buffers holding a copy
// of the picture to make the repair in (none, or of other sizes: a fresh copy).
struct CoreMemory {
    Parked<uint8_t>* mask = nullptr;
    std::optional<Repaired> canvas;
};

// The repair core: one picture, one mask, every stage. `allowSegments` is not used. The entry
// calls it once per repair or section, the 2x prepass once per crop. With `memory.mask`, `mask`
// is its view.
std::optional<Repaired> inpaintCore(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                                    int width, int height, std::span<const uint8_t> mask, const Options& options,
                                    CoreMemory memory = {});

// --- Labelling and small helpers ---------------------------------------------------------

// The marks of a hole list: 4-connected through `slot` (a pixel without a slot is no hole),
// never across a row end. Only `mask.size()` is used, as the bound of valid pixels.
Labels labelComponents(std::span<const PixelIndex> indices, const Slot& slot, int width,
                       std::span<const uint8_t> mask);

// The pixels the film measures must skip: the mask joined with the unreliable pixels; nothing
// when that adds no pixel (or the plane is absent or of another size).
std::optional<BoolMask> filmMap(std::span<const uint8_t> mask, std::optional<std::span<const uint8_t>> unreliable);

// --- Film-level and edge tests (one mark's box against the film around it) ----------------

struct FilmLevel {
    double level = 0;
    double spread = 0;  // 1.4826 MAD, at least 2; the largest finite double without film
};
FilmLevel filmLevel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    const Box& box, int64_t margin);
// P90 - P10 of the film luma 6 px around the box; the largest finite double with under 24.
double ringSpread(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask, const Box& box);
// P90 - P10 of the film luma on the 2-pixel lattice of the box grown by 6 (ranks n / 10 and
// 9 n / 10 of its n samples); 0 with 32 samples or fewer.
double latticeSpread(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                     const Box& box);
bool straddleFloorEnabled();  // QUENBY_STRADDLE_FLOOR, off for "0" (InpaintTuning.cpp)
// Two tone groups on the ring next to the mark with little between; `quiet` false logs a hit.
// `floor` (`RoutingParams::straddleFloor`): marks under 8 px across or of under 50 px never straddle.
bool straddlesEdge(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                   const Box& box, bool quiet, bool floor = straddleFloorEnabled());
bool straddlesEdgeNoFloor(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                          const Box& box);
bool ringIsSoftRamp(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    const Box& box);
bool surroundIsFlat(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    const Box& box);
bool filmIsStep(std::span<const uint8_t> rgba, std::span<const uint8_t> mask, int width, int height, int64_t x0,
                int64_t y0, int64_t x1, int64_t y1, int64_t pad);
// The largest city-block distance from a pixel of mark c to the nearest pixel outside it.
int64_t coreRadius(int32_t c, std::span<const Box> boxes, std::span<const PixelIndex> indices,
                   std::span<const int32_t> componentOf, int width);
// The same from the mark's own pixels, without scanning the whole hole list.
int64_t coreRadius(const Box& box, std::span<const PixelIndex> members, int width);

// --- Routing and tuning switches ---------------------------------------------------------

bool coreRouting();          // QUENBY_CORE_ROUTE "1"; read once per process
bool straddleRouting();      // QUENBY_STRADDLE, off for "0"; else a stored number; else on
bool straddleSkipsPost();    // QUENBY_STRADDLE_POST "1"; else the stored Boolean
bool straddleSoftOnly();     // QUENBY_STRADDLE_SOFTONLY, off for "0"
std::set<std::string> straddleSkipSet();  // QUENBY_STRADDLE_SKIP; empty unless straddleSkipsPost
bool tvFallbackEnabled();    // QUENBY_TV, off for "0"; else stored "quenbyTVFallback"; else on
bool segmentMatchEnabled();  // QUENBY_SEGMATCH "1"; else the stored Boolean
std::optional<int64_t> levelMatchMaxPx();    // QUENBY_LEVEL_MAXPX, once; 500; none = no limit
std::optional<int64_t> tvHandStrokeMaxPx();  // QUENBY_TV_HANDSTROKE_MAXPX, once; 500
bool small2xEnabled(bool handStroke);        // QUENBY_SMALL2X "1"/"0", else `handStroke`

// --- Hand strokes and sections -----------------------------------------------------------

// One flag per mark: made by hand (every mark of a hand stroke, or a quarter of it brushed).
std::vector<uint8_t> handComponents(std::span<const PixelIndex> indices, std::span<const int32_t> componentOf,
                                    int64_t count, std::optional<std::span<const uint8_t>> brushMask,
                                    bool handStroke);

// Walking distances along a stroke from one of its ends, in the order the walk reached them.
struct Geodesic {
    PixelList pixels;
    std::vector<int32_t> distance;  // per entry of `pixels`
};
// `component` is not empty; neighbours are 4-connected members, never across a row end.
Geodesic geodesicFromEnd(std::span<const PixelIndex> component, int width);

// --- The 2x prepass of small marks -------------------------------------------------------

// The pixels each crop job filled by cloning, stored from worker threads.
class ClonedBox {
public:
    std::optional<PixelSet> get(int64_t job) const;  // nothing when the job stored none
    void store(int64_t job, PixelSet pixels);        // replaces the job's earlier set

private:
    mutable std::mutex lock_;
    std::map<int64_t, PixelSet> byJob_;
};

struct Small2x {
    PixelSet repaired;  // pixels written (and cleared in the mask)
    PixelSet cloned;    // those of them that came from cloned film in their crop
    std::vector<Fallback> fallbacks;  // what the crops' own runs could not do, in picture marks
};

// What the 2x prepass's crops are solved with: the network (none: the core's other fills), the
// attempt, whether the whole mask is a hand stroke, and the brush plane (a mark mostly under it
// counts as a hand stroke).
struct Small2xRun {
    std::shared_ptr<InpaintModel> lama;
    int64_t attempt = 0;
    bool handStroke = false;
    std::optional<std::span<const uint8_t>> brushMask;
};

// Repairs small marks (8-connected, at least 8 pixels, box sides at most 49) of hand strokes or
// on a tonal edge in 2x enlarged 448-pixel crops, each solved by `inpaintCore`, and writes them
// back into `out`/`out16`, clearing them in `mask`. Crops run on up to `lanes` workers
// (`NetworkParams::lanes`, else the model's lanes, else 4; 0 or less: one at a time). The crops
// run with `params` (required). Cancelled, it writes nothing and answers an empty result.
Small2x small2xPrepass(std::span<uint8_t> out, std::span<uint16_t> out16, std::span<uint8_t> mask, int width,
                       int height, const Small2xRun& run, const ShouldContinue& shouldContinue,
                       const std::shared_ptr<const InpaintParams>& params);
// The one-lane form: hand strokes and edge marks only (the brush plane is not read), crops from
// the picture repaired so far, 8-bit only, no cancellation.
Small2x small2xPrepassSequential(std::span<uint8_t> out, std::span<uint16_t> out16, std::span<uint8_t> mask,
                                 int width, int height, const Small2xRun& run,
                                 const std::shared_ptr<const InpaintParams>& params);

// --- Detected lines and the core's stage operations --------------------------------------

// Keeps the changed pixels within 3 px (7 x 7) of a line pixel or in `alsoNear`, giving each kept
// pixel the mean change of its three channels; puts every other changed pixel back to `rgba`
// (and `rgba16` when both 16-bit pictures exist). Answers the kept set.
PixelSet keepNear(std::span<const PixelIndex> line, const PixelSet& changed, const PixelSet& alsoNear,
                  std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                  std::span<const uint16_t> rgba16, int width, int height);

// The core's "probe" text of its trace line (QUENBY_PROBEIDX, else stored "quenbyProbeIdx").
std::string probeDescription(std::span<const PixelIndex> indices, std::span<const PixelIndex> small,
                             std::span<const PixelIndex> large);

// --- Fills of this subsystem -------------------------------------------------------------

// Fills `indices` (all set in `mask`) by seeded boundary diffusion from the film around each
// mark, with tone ceilings, fringe shifts, guide planes and seed planes, then grain. Reads
// `rgba`; masked pixels not listed count as film. `film` marks pixels the fringe measure skips
// (none: `mask`). Passes run over every position in parallel. Answers false when cancelled
// (polled every 10th pass), and then writes nothing. Marks with a pixel in `isophote` take the
// edge-following structure of `isophoteFill` in place of the diffusion's and no grain (total
// variation regrains them).
bool diffusionFill(const StageImage& image, std::span<const PixelIndex> indices, int64_t iterations,
                   std::optional<std::span<const uint8_t>> film, const ShouldContinue& shouldContinue,
                   const Progress& progress, const PixelSet& isophote,
                   const InpaintParams& params);

// The step (R, G, B) from the film 1-2 px round a mark of 501 px or more to the film 3-8 px (or
// 3-24 px) out, when it is 1.5 to 20 levels of luma: a halo of the mark beyond its mask, which
// the diffusion fill's boundary is shifted by.
std::optional<std::array<double, 3>> boundaryFringe(const StageImage& image, const Box& box,
                                                    std::span<const PixelIndex> pixels);

// The step that takes a mark's halo off the film beside it: `boundaryFringe`, when it is at least
// 8 levels of luma, has the mark's own sign (a bright mark's film beside it reads brighter than
// further out, a dark mark's darker) and is at most half the mark's own contrast (the scan less
// `image.into` over the mark). The stages that take their tone from the film right at a mark
// read that film less this step: on a halo they came out as bright as the halo (a soft white
// lint over textured film, 14 levels too bright at its rim after total variation).
std::optional<std::array<double, 3>> boundaryHalo(const StageImage& image, const Box& box,
                                                  std::span<const PixelIndex> members);

// The edge-following structure of small marks (`isophoteFill`).
struct IsophoteParams {
    int radius = 4;              // disk of film and settled pixels each pixel is taken from
    double coherence = 20;       // how sharply pixels off the film's direction lose weight
    double valueSigma = 1.0;     // Gaussian over the film's values before they are carried in
    double gradientSigma = 1.5;  // Gaussian over the film's grey before its direction is taken
    int maxReach = 8;            // furthest film whose direction a pixel deep in a mark takes
    double minEnergy = 4;        // structure-tensor energy below which the film counts as directionless
    double filledWeight = 1.0;   // weight of pixels filled before against film
    double lineCoherence = 0.35; // coherence from which the film where the direction's line leaves the mark is taken
    double lineReach = 24;       // furthest that line is followed to find the film
};
struct IsophoteResult {
    std::vector<float> fill;       // R, G, B per position of `indices`, 0..255
    std::vector<uint8_t> reached;  // 1 where the fill was computed
};
// Fills the marks `chosen` (one flag per mark of `labels`) by fast marching from the film
// inward: each pixel takes the distance-weighted mean of the film (lightly smoothed) and of the
// pixels settled before it within `radius`, pixels across the film's dominant direction
// weighing less as that direction is clearer; where it is clear, the film where the line along
// it leaves the mark on both sides is blended in. Pixels set in `mask` outside `indices` are neither
// read nor filled. Marks run side by side; the result does not depend on the thread count.
IsophoteResult isophoteFill(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                            std::span<const PixelIndex> indices, const Labels& labels,
                            std::span<const uint8_t> chosen, const IsophoteParams& params);

struct TvRefined {
    int64_t marks = 0;
    int64_t pixels = 0;
};
// Reworks the current fill of each mark of `indices` on busy film (ring spread >= 20) by
// relaxation and total-variation flow in a padded window, re-grains it and writes it back.
// Marks whose windows overlap run in order; the others side by side. Cancelled, the marks
// already written stay written. Marks with a pixel in `grainOnly` keep their structure and are
// only regrained. Answers how many marks it refined.
TvRefined tvRefine(const StageImage& image, std::span<const PixelIndex> indices,
                   const ShouldContinue& shouldContinue, const Progress& progress, const PixelSet& grainOnly,
                   const GrainParams& params);

// --- Debug dumps and the repair log ------------------------------------------------------

// The part of the picture around the boxes (64 px margin, at most 16,000,000 px) as
// "stage-<name>-<left>x<top>.raw".
void dumpStage(std::span<const uint8_t> rgba, int width, int height, std::span<const Box> boxes,
               std::string_view name);

// "quenby-repair.log" in the logs folder: the phase log and the trace lines.
std::filesystem::path repairLogPath();
void appendRepairLog(std::string_view line);
// Appends "<UTC time>  <phase>  <ms> ms" for phases of 50 ms or more when QUENBY_TRACE is present
// or the stored "devDirectMode" is true.
void phaseLog(std::string_view phase, std::chrono::steady_clock::time_point start);

// --- Grain synthesis ---------------------------------------------------------------------
//
// Every fill gets the grain of the film around it again: measured there (strength, lag
// correlation, channel balance, chroma noise), then synthesised from seeded noise or
// transplanted from film. Each user seeds its own generator with fixed constants, so the same
// input gives the same grain on every run and on one thread or many. The measures read the
// unrepaired picture; `mask` there marks the pixels that are not film. Box-shaped work is
// bounded by each mark's box plus a margin, never the whole picture per mark.

// The engine's deterministic generator: SplitMix64 over one 64-bit state, set from the seed
// unchanged.
struct SeededRNG {
    uint64_t state;
    explicit SeededRNG(uint64_t seed) : state(seed) {}
    uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in 0 ..< upperBound: the high half of (low 32 bits of a draw) x bound, drawing
    // again while the low half falls below (2^32 - bound) mod bound. A bound of 0 answers 0.
    uint32_t next(uint32_t upperBound) {
        if (upperBound == 0) return 0;
        uint64_t m = uint64_t(uint32_t(next())) * upperBound;
        if (uint32_t(m) < upperBound) {
            const uint32_t t = uint32_t(0u - upperBound) % upperBound;
            while (uint32_t(m) < t) m = uint64_t(uint32_t(next())) * upperBound;
        }
        return uint32_t(m >> 32);
    }
};

// One standard-normal sample in single precision from two bounded draws (bound 2^24 + 1), u1
// then u2: sqrt(-2 ln u1) cos(6.283185 u2), u1 in [2^-23, 1], u2 in [0, 1].
float gaussian(SeededRNG& rng);
// The same with another value for the full turn (the diffusion grain uses 2 pi as a float).
float gaussian(SeededRNG& rng, float fullTurn);
// `out` filled with gaussian(rng, fullTurn) in order, leaving `rng` where that loop would. A long
// list's samples are made in chunks side by side, each from the generator's state at its start.
void gaussians(std::span<float> out, SeededRNG& rng, float fullTurn);
// w x h Gaussian samples (row-major), blurred by a Gaussian of `sigma` (radius max(1, ceil 3
// sigma), taps normalised, edges repeated) and divided by the taps' squared sum, so the field
// has unit variance away from its borders. A sigma that is not a positive finite number leaves
// the samples unblurred; sigmas above 16 act as 16.
FloatPlane correlatedNoise(int64_t w, int64_t h, float sigma, SeededRNG& rng);

// Lag correlation of the high-pass residual of `values` (value minus its Gaussian-weighted
// local mean over `use`, sigma 2.5) between pixels `lag` apart, right and down, skipping
// outliers and clusters of them (structure). 0 with 200 measurable pixels or fewer. `note`
// logs how many pixels the robust step left out; `robust` off skips that step
// (`GrainParams::robustRho`).
float lag1Rho(std::span<const float> values, int64_t w, int64_t h, BoolMask use, int64_t lag, bool note,
              bool robust);
struct RhoRow {
    float rho = 0;
    float sigma = 0;
};
// The rho `lag1Rho` measures on 256 x 256 noise blurred with sigma 0.00, 0.05, ... 1.50
// (row 0 white), from seeds 0xACF00000 + row, with the robust step or without it (`robust`, as
// `GrainParams::robustRho`). Each of the two is built once per process, on its first use.
const std::array<RhoRow, 31>& grainRhoTable(bool robust);
struct RingGrain {
    std::optional<float> sigma;  // none: white grain
    float rho = 0;
};
// The lag-1 correlation of the film luma within city-block distance 12 of the mask around the
// hole, and the blur sigma that reproduces it. Nothing for an empty hole, a box (hole + 12)
// over 4,000,000 px or a ring under 400 px.
std::optional<RingGrain> ringGrainSigma(std::span<const uint8_t> rgba, int width, int height,
                                        std::span<const uint8_t> mask, std::span<const PixelIndex> indices,
                                        const GrainParams& params);
// The spread of lag-1 over lag-2 luma steps of the film near the hole, in [0, 1]; 1 means no
// measurable correlation and is the answer whenever it cannot be measured.
double grainCorrelation(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                        std::span<const PixelIndex> indices);

// The film's luma grain sigma in the ring (box + 16) around each mark of `indices`, one value
// per position. `fineOnly`: the tone-matched robust fine measure; otherwise min(2.2 x fine
// spread, coarse spread). 0 for a ring of 16 film pixels or fewer. `GrainParams::fullFrameSigma`:
// one whole-picture pair of local means.
std::vector<float> grainSigmaPerPixel(std::span<const uint8_t> rgba, int width, int height,
                                      std::span<const uint8_t> mask, std::span<const PixelIndex> indices,
                                      const Slot& slot, bool fineOnly, const GrainParams& params);
// Both measures at once (the plain and the fine, as `grainSigmaPerPixel` gives them), from one
// pair of local means a mark.
struct GrainSigmas {
    std::vector<float> plain, fine;
};
GrainSigmas grainSigmasPerPixel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                                std::span<const PixelIndex> indices, const Slot& slot,
                                const GrainParams& params);
// The same with the marks of `indices` given, as `labelComponents` labels them.
GrainSigmas grainSigmasPerPixel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                                std::span<const PixelIndex> indices, const Labels& labels,
                                const GrainParams& params);
// The robust sigma of the fine texture (luma minus its 7 x 7 mean) already inside each mark of
// the filled picture `out`, one value per position; 0 for marks of 16 px or fewer.
std::vector<float> existingGrainPerComponent(std::span<const uint8_t> out, int width, int height,
                                             std::span<const uint8_t> mask, std::span<const PixelIndex> indices,
                                             const Slot& slot);

// How the grain strength divides between R, G and B (each within 0.5..2), from pairs of film
// pixels 6 and 7 columns left of up to 600 hole pixels; (1, 1, 1) with fewer than 64 pairs.
std::array<float, 3> channelNoiseShares(std::span<const uint8_t> rgba, int width, int height,
                                        std::span<const uint8_t> mask, std::span<const PixelIndex> indices);
// Half the RMS step of R - B over the same pairs; 0 with fewer than 32.
float chromaNoiseSigma(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                       std::span<const PixelIndex> indices);
using ChromaOffset = std::array<double, 3>;  // R - Y, G - Y, B - Y
// The film's chroma offsets blurred (sigma 8) to every hole pixel, one per position; nothing
// for an empty hole, a box (hole + 24) over 8,000,000 px, or a pixel without film in reach.
std::optional<std::vector<ChromaOffset>> localRingChroma(std::span<const uint8_t> rgba, int width, int height,
                                                         std::span<const uint8_t> mask,
                                                         std::span<const PixelIndex> indices);
// The film's mean chroma offsets in 16 bands of luma (Int(Y) / 16) around the hole, absent
// bands taking the nearest present band below (or the lowest one); nothing for an empty hole,
// a box over 8,000,000 px or fewer than 200 film pixels.
std::optional<std::array<std::optional<ChromaOffset>, 16>> ringChromaByLuma(std::span<const uint8_t> rgba,
                                                                             int width, int height,
                                                                             std::span<const uint8_t> mask,
                                                                             std::span<const PixelIndex> indices);

// Real grain for hole pixels whose mark has a donor: the donor pixel's R, G, B minus its film
// mean over a 9 x 9 lattice of step 3, made zero-mean per mark; nothing where no donor serves.
using Residual = std::array<float, 3>;
std::vector<std::optional<Residual>> transplantResiduals(std::span<const uint8_t> rgba, int width, int height,
                                                         std::span<const uint8_t> mask,
                                                         std::span<const PixelIndex> indices, const Slot& slot,
                                                         const CloneParams& params);
// The same with the marks and their donor lists given (the first offset of each list serves).
std::vector<std::optional<Residual>> transplantResiduals(std::span<const uint8_t> rgba, int width, int height,
                                                         std::span<const uint8_t> mask,
                                                         std::span<const PixelIndex> indices, const Labels& labels,
                                                         const std::vector<std::vector<std::pair<int, int>>>& donors);

// Grain switches. Default-on ones: the environment decides when present ("0" off), else the
// stored Boolean under the same key, else on; read on every call unless said otherwise.
bool straddleWidensGrain();  // QUENBY_STRADDLE_GRAIN "1", environment only
bool localChromaEnabled();   // QUENBY_LOCAL_CHROMA
bool grainDeficitEnabled();  // QUENBY_GRAIN_DEFICIT
bool grainAutoEnabled();     // QUENBY_GRAIN_AUTO
// QUENBY_GRAIN_SHAPE: the environment's integer (a value that does not parse gives 1), else the
// stored integer, else 2.
int64_t grainShapeMode();
// QUENBY_GRAIN_SIGMA, once per process: a positive finite environment value (a parsable one
// that is not gives none), else a positive finite stored number, else none.
std::optional<float> grainNoiseSigma();

// --- Matching passes ---------------------------------------------------------------------
//
// After the fills, the matching passes bring each filled mark into line with the film around it:
// tone beyond barriers, level (plane and quadratic fits, a dark and a light side along tonal
// edges), level along tone bands, grain distribution band by band and chroma against tone, in
// that order; guided tone re-tones a finished repair and the post pass treats the fills of the 2x
// prepass. What holds for all of them:
//   - The film is measured on `rgba`, the picture as handed to the repair; the fills are read
//     from and written to `into`/`out16`. `mask` marks the pixels that are not film.
//   - A pass moves R, G and B of pixels of the marks it processes and nothing else: 8-bit
//     value + d rounded half away from zero and clamped to 0..255; the 16-bit copy, when present
//     (non-empty), value + 257 d rounded and clamped to 0..65535. Alpha is never written.
//   - Work is bounded by each mark's box plus the pass's margin, never the whole picture per mark.
//   - Marks are taken in mark order, each seeing the writes of the ones before; marks whose
//     windows overlap an earlier one's run after it and the others side by side, so the result is
//     that of mark order on any thread count. Log lines come in mark order.
//   - Sizes are the caller's (the core's) and are trusted; nothing here throws.
//   - Switches are read from the environment only unless said otherwise; trace lines (with
//     QUENBY_TRACE present) of the level match and its side split go to the standard error
//     stream, every other line to the debug log.

// The bulk level of the film around a box whose surround holds a barrier (luma above 240: white,
// below 12: black), measured without the barrier: the median and P90 - P10 of the film between
// the barriers. Nothing with 60 film samples or fewer, no barrier, or a quarter of the samples or
// fewer left between the barriers.
struct BulkLevel {
    double level = 0;
    bool hasBarrier = true;
    double whiteAt = 0;  // 240, or +infinity without a white barrier
    double blackAt = 0;  // 12, or -infinity without a black barrier
    double filmSpread = 0;
};
std::optional<BulkLevel> filmBulkLevel(std::span<const uint8_t> rgba, int width, int height,
                                       std::span<const uint8_t> mask, const Box& box, int64_t margin);

bool straddleToneGuard();  // QUENBY_STRADDLE_TONEGUARD, off for "0"
// Moves each filled mark beside a barrier by one luma offset (per 40 px tile, blended, for a
// larger one) onto the bulk level of the film on its side, or onto the far side's level when
// most of its film boundary lies beyond the barrier (`LevelParams::toneFarSide`). Marks in
// `exclude` keep their grouped pixels out; a footprint replaces the grouped pixels of its mark.
void toneMatch(const StageImage& image, const Holes& holes, const MarkSet& exclude,
               const Footprints& footprints, const LevelParams& params);

// How far one `levelMatch` goes: marks of at most `maxPx` pixels (none: any size), shifts of at
// most `maxShift` (none: the caps only), each side of a thin mark on a tonal edge levelled on its
// own (`sideSplit`), flat pixels only (`flatOnly`).
struct LevelReach {
    std::optional<int64_t> maxPx;
    std::optional<double> maxShift;
    bool sideSplit = false;
    bool flatOnly = false;
};

// Moves every pixel of each mark (of 25 px or more, at most `maxPx`, not in `skip`) by the local
// film level minus the local fill level, both measured in windows around it (radius 12, with
// plane fits and, for marks of at most 1500 px, a quadratic surface; radius 32 and 96 where the
// fine window sees too little), capped at `capSmooth` on smooth film and `capEdge` on busy film
// (`params`), and at `maxShift`. Thick marks on wide-ranging film drop film unlike their ring;
// thin marks on a tonal edge (`sideSplit`) level each side on its own. With `flatOnly`, pixels
// whose fine film spread is `flatSpread` or more are left. A footprint's pixels are levelled
// with its mark and count as hole pixels.
void levelMatch(const StageImage& image, const Holes& holes, const MarkSet& skip, const LevelReach& reach,
                const Footprints& footprints, const LevelParams& params);
// QUENBY_LEVELCAP (14) and QUENBY_LEVELCAPEDGE (6), read once per process (InpaintTuning.cpp); a
// value that does not parse, is not finite or is negative gives the default.
double levelCapSmooth();
double levelCapEdge();
// Least squares value ~ c0 + cx x + cy y + cxx x^2 + cyy y^2 + cxy x y over samples (x, y, value):
// [c0, cx, cy, cxx, cyy, cxy]; nothing for fewer than 24 samples or a singular system.
std::optional<std::array<double, 6>> fitQuadratic(std::span<const std::array<double, 3>> samples);

// Moves each mark of 25 px or more toward the film level of its own tone band (12 bands of the
// smoothed grey around it), by offsets smoothed across the band borders.
void segmentMatch(const StageImage& image, const Holes& holes);

// Gives each mark of 40 px or more (not in `skip`) the film's grain distribution: per tone band,
// the fill's residuals (luma minus a smoothed copy) are mapped onto the film's of the same rank.
// `film` marks the pixels kept out of the film measures (none: `mask`); `excludeEdges` leaves
// film on tonal edges out and clips the film histograms. A mark's window is smoothed in bands of
// about `bandPixels` pixels (the result does not depend on it; it bounds the memory).
void matchGrainDistribution(const StageImage& image, const Holes& holes,
                            const MarkSet& skip, std::optional<std::span<const uint8_t>> film, bool excludeEdges,
                            const GrainParams& params, int64_t bandPixels = int64_t(1) << 19);

// With `params.chromaToTone`: gives each mark of 600 px or more (not in `skip`)
// the film's colour differences R - G and B - G at its own tone, learnt on a ring of film 6..30
// px from it, and the film's fine colour noise by rank, keeping each pixel's luma.
void matchChromaToTone(const StageImage& image, const Holes& holes, const MarkSet& skip,
                       std::optional<std::span<const uint8_t>> film, const GrainParams& params);

// The level match (flat pixels only, capped, without sides; unless `routing.level` is off) and the
// grain distribution match over the pixels the 2x prepass filled, against the unrepaired picture;
// nothing with `level.postPass` off.
void postPassOver2xFills(const PixelSet& pixels, const StageImage& image,
                         std::optional<std::span<const uint8_t>> unreliable,
                         const InpaintParams& params);
// Its settings' switches, each read once per process (InpaintTuning.cpp).
std::optional<double> postLevelCap();  // QUENBY_POST_LEVELCAP: 4; 0 or less: none; NaN: 4
double postFlatSpread();               // QUENBY_POST_FLAT_SPREAD: 10 (NaN: 10)
bool postLevelFlatOnly();              // QUENBY_POST_LEVEL_FLAT, off for "0"
bool postSideSplit();                  // QUENBY_POST_SIDE "1"
bool postGrainEdgeX();                 // QUENBY_POST_GRAIN_EDGEX, off for "0"

// QUENBY_GUIDEDTONE: when present, on exactly for "1"; else the stored Boolean.
bool guidedToneEnabled();
// Pulls the low-frequency luma of every repaired mark (12 px or more) of the mask toward a joint
// bilateral estimate from the film within 40 px (the sigmas of `params`: tone 4, distance 14, blur
// 3). Writes one "guidedtone:" line.
void guidedTone(const StageImage& image, const LevelParams& params);

// --- Section re-heal: its switches, jobs, referee and rebate pass (the entry: Inpainter.h) --

bool brushPipelineAtEdges();  // QUENBY_REHEAL_EDGE, off for "0"; every use
bool rehealGrainCheck();      // QUENBY_REHEAL_GRAIN, off for "0"; every use
bool revertUntouched();       // QUENBY_REHEAL_REVERT "1"; every use

// One section of a long mark: its crop window (17..512 px a side), its pixels (picture indices, in
// the mark's order), its centre, and whether it is the one section of a mark of 120 px or less.
// How far beyond its own pixels' bounds a section may write (the brush answer's traced defect;
// the plain branch writes the section alone): what it writes beyond is dropped, so that sections
// whose reach stays off each other's crops run side by side.
constexpr int64_t kSectionReach = 48;
struct SectionJob {
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t cw = 0;
    int64_t ch = 0;
    PixelList section;
    int64_t cx = 0;
    int64_t cy = 0;
    bool isShort = false;
};
// The inclusive picture bounds a section may write: its pixels' bounds grown by kSectionReach,
// inside its crop.
struct SectionReach {
    int64_t x0, y0, x1, y1;
};
SectionReach sectionReach(const SectionJob& job, int width);
struct SectionResult {
    int64_t sections = 0;     // 1: went through the plain branch
    int64_t skippedEdge = 0;  // 1: took the brush branch and kept the first repair
    int64_t brushedEdge = 0;  // 1: the brush answer was written
    PixelSet reach;           // pixels outside the repair mask that were written
};
// What every section job of one re-heal shares.
struct RehealContext {
    int width = 0;
    int height = 0;
    std::span<const uint8_t> original;
    std::span<const uint16_t> original16;  // empty when not in deep mode
    std::span<const uint8_t> mask;
    std::shared_ptr<InpaintModel> lama;
    std::function<bool(int64_t)> erasedAt;
    BrushPipeline* brush = nullptr;
    RehealParams params;
    std::shared_ptr<const InpaintParams> tuning;  // the sections' own repairs run with it
    bool deep() const { return !original16.empty(); }
    bool erased(int64_t pixel) const { return erasedAt && erasedAt(pixel); }
};
// Buffers a section works in: its crop of the output, the crop's 16-bit copy, the section's
// mask in the crop, and the buffers its repair of the crop is made in.
struct SectionBuffers {
    std::vector<uint8_t> crop;
    std::vector<uint16_t> crop16;
    BoolMask localMask;
    Repaired answer;
};
// One re-heal's spare section buffers, handed from each finished section to the next, so that
// sections do not each map and clear fresh pages of their own; at most one set a lane, freed
// with the scratch at the end of the re-heal.
class SectionScratch {
public:
    std::unique_ptr<SectionBuffers> take();
    void give(std::unique_ptr<SectionBuffers> buffers);

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<SectionBuffers>> spare_;
};
// Heals one section inside its window and writes the better answer into `out` (and `out16` in
// deep mode): the brush pipeline on a hard edge (judged by its writes beyond the mark and the
// crossing referee), the repair pipeline on its crop otherwise (judged by its grain), or nothing
// for a short section off an edge. Writes only inside the window; reads at most 12 px beyond the
// section. `continueCheck` goes to the repair pipeline.
// `scratch`: where its buffers come from and go back to (none: its own).
SectionResult rehealSection(const SectionJob& job, std::span<uint8_t> out, std::span<uint16_t> out16,
                            const RehealContext& context, const ShouldContinue& continueCheck,
                            SectionScratch* scratch = nullptr);

// A brush answer beside the first repair, as the referee and the speck test weigh them: the
// picture's size and mask, the picture before any repair, the first repair, and the brush's answer.
struct BrushTrial {
    int w = 0;
    int h = 0;
    std::span<const uint8_t> mask;
    std::span<const uint8_t> original;
    std::span<const uint8_t> first;
    std::span<const BrushPatch> brush;
};
// Judges a brush answer (entries indexed in the crop at (x0, y0) of width cw) against the first
// repair by the line joining the clean film across the section's main axis.
struct RefereeVerdict {
    bool firstWins = false;
    double firstErr = 0;
    double brushErr = 0;
    int64_t n = 0;  // section pixels measured across
};
// Nothing (after its log line) for a section under 24 px, not elongated (an axis ratio of 0.15 or
// more) unless its ratio is at most `roundUpTo`: then each pixel is measured across its narrowest
// of eight ways (1 judges every section so), or bridged
// on too few pixels. The brush loses when it has 12 or more wrong pixels and over `ratioLimit`
// times the first repair's (`RehealParams::refereeRatio`).
std::optional<RefereeVerdict> crossingReferee(std::span<const PixelIndex> section, const BrushTrial& trial,
                                              int64_t x0, int64_t y0, int64_t cw,
                                              double ratioLimit,
                                              double roundUpTo = 0);

// Dark specks of a brush answer (entries indexed as for the referee, in a crop of cw x ch) that
// the film has not: pixels darker than the median of their eight neighbours by more than the
// film's own 99th percentile of that depth (at least 10 levels), the film being the crop's pixels
// whose 3 x 3 lies off the mask. Counted on the pixels the answer writes, with it and with the
// first repair. Nothing (after its log line) when the crop holds under 200 px of film. The answer
// is refused with 12 or more specks and over twice what the first repair or the film's own rate
// would put on those pixels.
struct SpeckVerdict {
    bool refuse = false;
    int64_t brush = 0;    // specks with the brush answer
    int64_t first = 0;    // the first repair's on the same pixels
    int64_t written = 0;  // pixels the answer writes
    double filmRate = 0;  // share of the film's pixels deeper than the bar
    double bar = 0;       // depth, in levels of luma
};
std::optional<SpeckVerdict> brushSpecks(const BrushTrial& trial, int64_t x0, int64_t y0, int64_t cw, int64_t ch);

// Rebuilds the marks (30 px or more, spans under 400) that sit on the film rebate (ring grey
// below 20 or above 240) from the rebate edge model, grown over the rest of their smudge on the
// rebate side. `image` is the repair so far (`into`, `out16`), the picture before it (`rgba`,
// with `original16` its 16-bit copy) and the mask. `erasedAt` pixels are never grown into or
// written; `beyondMask` hears of every written pixel outside the mask; `shouldContinue` is
// polled once per candidate mark. Answers the first pixel of every rebuilt mark. 16-bit output
// needs both `out16` and `original16`. Not `enabled` (`RehealParams::rebateBarrier`): nothing.
PixelSet rebatePass(const StageImage& image, std::span<const uint16_t> original16,
                    const std::function<bool(int64_t)>& erasedAt, const ShouldContinue& shouldContinue,
                    const std::function<void(int64_t)>& beyondMask, BrushPipeline* models,
                    bool enabled);

// --- Mask refinement ---------------------------------------------------------------------
//
// What turns a detector's mask into the holes worth filling (`refineMask`, then `restoreSure`
// and `Imaging::dilate`, called by the repair pipeline before every repair), and what shrinks the core's
// marks to what needs repair (`tightenComponents`). The functions below `refineMask` are its
// steps; they trust their callers' sizes.

bool refineRidgeEnabled();  // QUENBY_REFINE_RIDGE "1" (environment, every use): speckled cores -> ridge
bool refineBridges();       // QUENBY_REFINE_BRIDGE, off for "0" (environment, every use)

// Puts the core back in one piece: joins the 8-connected islands of `core` inside `comp` (pixels
// of one mark) along the path through their centres (17 px wide, sorted along the wider spread),
// setting only pixels of `comp`. `core` and `comp` are in one frame of width x height (a mark's
// box is enough; work follows the frame's size). Answers the pixels set.
int64_t bridgeIslands(std::span<uint8_t> core, std::span<const PixelIndex> comp, int width, int height);

struct Joins {
    int64_t pairs = 0;   // gaps filled
    int64_t pixels = 0;  // pixels set
};
// Paints the gaps (2..40 px) between thin elongated marks of 8..3000 px that lie on one line
// (axes and gap within 20 degrees) where the picture's plain-mean grey, (R + G + B) / 3, shows
// the line carried across the gap.
Joins joinCollinearFragments(std::span<uint8_t> mask, std::span<const uint8_t> rgba, int width, int height);
// The same with the mask's 4-connected parts already known, as `Imaging::components` lists
// them (parts outside 8..3000 px may be left out).
Joins joinCollinearFragments(std::span<uint8_t> mask, std::span<const uint8_t> rgba, int width, int height,
                             std::span<const PixelList> parts);

// Ridge filter: the pixels of the bright line core inside a mark's box (grown by 12, at most
// 900,000 px), those of them `member` accepts, ascending; nothing when there is no usable core.
std::optional<PixelSet> ridgeCore(std::span<const uint8_t> rgba, int width, int height, const Box& box,
                                  const std::function<bool(PixelIndex)>& member);
// Its parts, on row-major double planes. The Hessian line response of bright ridges (0..1).
std::vector<double> ridgeMap(std::span<const double> plane, int width, int height, std::span<const double> scales);
// The Gaussian (order 0, normalised) or its first or second derivative, radius round(3.5 sigma).
std::vector<double> gaussKernel(double sigma, int order);
// Correlation with `kx` along rows, then `ky` along columns, edges replicated.
std::vector<double> sepConv(std::span<const double> plane, int width, int height, std::span<const double> kx,
                            std::span<const double> ky);

// Film-edge test of one mark (`pixels`): true `isEdge` when it is the film's rim (long, straight,
// one side very dark or very bright); a line brighter or darker than both sides inside it is
// handed back as `releasedLine` instead (and `isEdge` is false). Logs its measures to `log`
// (empty: the debug log).
struct FilmEdge {
    bool isEdge = false;
    PixelSet releasedLine;
};
using LogSink = std::function<void(const std::string&)>;
FilmEdge isFilmEdge(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    std::span<const PixelIndex> pixels, const LogSink& log = {});
// The largest 8-connected cluster of `set` (the first in ascending order among equals), its
// pixels in flood order from its smallest pixel; shape measures 0 for 9 pixels or fewer.
struct OutlierLine {
    int64_t count = 0;
    double elong = 0;
    double len = 0;
    PixelList pixels;
};
OutlierLine longestOutlierLine(const PixelSet& set, int width);
// The line grown through 8-neighbours in `within` whose luma stands more than 9 above (`bright`)
// or below the mean of their 11 x 11 window.
PixelSet growLine(std::span<const PixelIndex> line, std::span<const PixelIndex> within, std::span<const uint8_t> rgba,
                  int width, int height, bool bright);

// The local film around a mark: mean and spread of the film luma at every pixel of the box grown
// by a margin, from the unmasked pixels with outliers trimmed (windows of radius 5, then 12, then
// 32 where the finer ones see too little film).
// Without `spreads` only the means are kept (the spread a pair answers is NaN).
struct FilmField {
    std::vector<double> mu;  // NaN: no estimate
    std::vector<double> sp;  // empty without spreads
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t bw = 0;
    int64_t bh = 0;
    int64_t width = 0;  // of the picture
    // (mean, spread) at a picture pixel; nothing outside the block or without an estimate.
    std::optional<std::pair<double, double>> at(int64_t pixel) const;
    bool known(size_t cell) const { return !std::isnan(mu[cell]); }
};
FilmField localFilmField(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                         const Box& box, int64_t margin, bool spreads = true);
// The same means without a plane of doubles, for callers that keep less of them: `code` holds a
// byte a cell of the block (row-major, 0 on the way in); a cell's mean, once found, goes to
// keep(cell, mean) once (on any thread) and its answer, never 0, into the cell's byte.
void localFilmMeans(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    const Box& box, int64_t margin, std::span<uint8_t> code,
                    const std::function<uint8_t(size_t, double)>& keep);

struct Tightened {
    std::optional<BoolMask> mask;  // a replacement working mask, or nothing
    PixelSet fibre;                // pixels for the fibre fill (ridge bands of fibres)
    PixelSet fibreExclusion;       // further pixels the fibre fill takes no donor from
};
// Shrinks the core's marks to what needs repair, before any fill: film edges are vetoed (left
// unrepaired) or cut down to the line inside them; with the halo switch, a loud compact core
// loses its film-like skirt; brushed marks keep their fibre (ridge and the tonal pixels near it)
// or their tonal core. When any pixel leaves, answers the new mask and rewrites `holes` (marks
// relabelled, so a mark may split). Marks are measured side by side; logs in mark order.
Tightened tightenComponents(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                            std::optional<std::span<const uint8_t>> brushMask, Holes& holes,
                            const TightenParams& params);
// The single switches of `TightenParams` (InpaintTuning.cpp).
int64_t haloLevel();          // QUENBY_HALO, else the stored integer "haloTighten", else 0; once
bool haloTightenEnabled();    // haloLevel() > 0
double haloMaxShare();        // QUENBY_HALO_SHARE, else 0.7 at halo level 2 or more, else 0.35; once
double haloRestRatio();       // QUENBY_HALO_RESTRATIO, else 1.25; once
int64_t fiberNearRidge();     // QUENBY_FIBER_NEAR, else 4 (negative counts as 0); once

// The picture's box blur (edges repeated), computed per 128 x 128 tile on first use and kept:
// the skirt clone's low frequencies. With QUENBY_SKIRT_FULLBLUR "1" (read at construction) every
// tile is computed up front. Holds a view of `rgba`, which must outlive it; a picture shorter
// than width x height throws `Failure`. Reads may come from several threads: a tile two of them
// ask for at once may be computed twice, to the same values, and one copy is kept.
class LazyBoxBlur {
public:
    using Planes = std::array<FloatPlane, 3>;  // R, G, B of one tile, row stride its own width
    static constexpr int kTile = 128;

    // `whole` (`CloneParams::fullBlur`): every tile at once.
    LazyBoxBlur(std::span<const uint8_t> rgba, int width, int height, int radius, bool whole);
    ~LazyBoxBlur();
    LazyBoxBlur(const LazyBoxBlur&) = delete;
    LazyBoxBlur& operator=(const LazyBoxBlur&) = delete;
    // The box mean of channel 0..2 at a picture pixel.
    float value(int channel, PixelIndex index);
    // Tile (tx, ty): columns 128 tx .. (narrower in the last column), likewise rows.
    const Planes& planes(int tx, int ty);
    // Gives back the tiles that lie wholly above `row`, for a caller working down the picture;
    // a tile read again is made again, the same. Not while other threads read.
    void dropAbove(int64_t row);

    const std::span<const uint8_t> rgba;
    const int width;
    const int height;
    const int radius;
    const int tilesX;
    const int tilesY;

private:
    std::vector<std::atomic<const Planes*>> tiles_;  // owned; null until computed
};

// Clone and fibre fills. The clones copy real film, shifted by a whole-pixel offset,
// from donor areas that hold no masked pixel anywhere within 12 px of the shifted box. They
// write R, G and B; the skirt clone and the fibre fill also set the 16-bit alpha of the pixels
// they write to 65535. Switches read "once" keep their first value for the process.

// A whole-pixel shift (dx, dy): the donor of pixel (x, y) is (x + dx, y + dy).
using DonorOffset = std::pair<int, int>;
// For each box, the acceptable donor offsets best first, from a fan of 24 (three distances,
// eight directions); empty when the box has none, lies (even partly) outside the picture, or,
// unless `residualsOnly`, sits on busy film. `attempt` above 0 rotates each list so that a
// retry copies from another donor. Boxes are searched side by side; log lines come in box order.
std::vector<std::vector<DonorOffset>> donorOffsets(std::span<const uint8_t> rgba, int width, int height,
                                                   std::span<const uint8_t> mask, std::span<const Box> boxes,
                                                   int64_t attempt, bool residualsOnly,
                                                   const CloneParams& params);
// The clone switches' readers (InpaintTuning.cpp).
double structMin();        // QUENBY_CLONE_STRUCTMIN, once; +inf (off) unless a number above 0
double structWeight();     // QUENBY_CLONE_STRUCTW, once; 4.0
bool donorBlobCheck();     // QUENBY_DONOR_BLOB, once; off for "0"
bool donorForeignCheck();  // QUENBY_DONOR_FOREIGN, once; off for "0"

// One pixel's equation of the membrane: the mean of up to four neighbours, each another pixel's
// value (member >= 0) or a value fixed at the seam (member -1, `fixed`), in that order.
struct MembraneRow {
    std::array<int32_t, 4> member{-1, -1, -1, -1};
    std::array<float, 4> fixed{};
    uint8_t count = 0;
};

// Jacobi sweeps of the rows from the start values `u` (one per row), at most 400, until no value
// moves by 0.02 or more; each new value is its row's sum, taken in row order from 0, over its
// count (0 without neighbours).
void relaxMembrane(std::span<const MembraneRow> rows, std::vector<float>& u);

// Clones donor film into every mark (not in `skip`) whose best donor serves all its pixels,
// bent by a membrane so that it meets the film at the seam. Answers the pixels written, mark
// by mark in the order of `holes.indices`. Progress goes to `progress` on the caller's thread.
PixelList membraneClone(const StageImage& image, const Holes& holes,
                        const MarkSet& skip, const Progress& progress, int64_t attempt,
                        const CloneParams& params);

struct SkirtFill {
    PixelList claimed;       // mark pixels written, mark after mark in ascending number
    Footprints footprints;   // per mark, every pixel written (mark and skirt), row by row
};
// Replaces each mark of `which` and a skirt up to 4 px around it (its neighbours, and further out
// only film the mark bled into) by donor detail on the destination's own low frequencies. The
// donor is chosen over the whole 4-px disc. Marks choose their footprint and donor side by side and
// write one after another, in ascending number (skirts may overlap): the bytes of one mark after
// another.
SkirtFill cloneSkirtFill(const StageImage& image, const Holes& holes,
                         const MarkSet& which, LazyBoxBlur& lowBlur, int64_t attempt,
                         const CloneParams& params);
bool softRampEnabled();       // QUENBY_SOFTCLONE "1", once
double softRampCoherence();   // QUENBY_SOFTCOH, once; 0.7

// Re-slopes each patch (12 to 1500 pixels) whose luma plane differs significantly from that of
// the film around it, keeping its mean; `label` names the caller in the log.
void planeMatchCloned(const StageImage& image, const std::vector<PixelList>& patches,
                      std::string_view label, const CloneParams& params);

// QUENBY_CLONE_CHROMA, once: the largest tolerated cr/cb difference (4.0); 0 or less is off.
double cloneChromaLimit();
// Gives the pixels of `comp` whose colour differs from the mean film colour within 8 px by more
// than the limit that film colour, keeping their luma. Film: outside `mask` and `excluded`.
// Answers how many pixels it recoloured.
int64_t localizeChroma(std::span<const PixelIndex> comp, const StageImage& image,
                       const PixelSet& excluded, const CloneParams& params);

// Fills each pixel of `pixels` with the per-channel median of the film of `rgba` in a square
// window (radius 4, widened by 4 up to 24 where it holds none). Film: neither masked, nor in
// `pixels`, nor in `exclude`. Pixels without film within 24 px keep their value.
void fiberFill(const StageImage& image, const PixelSet& pixels, const PixelSet& exclude);

// Grows `mask` into the boundary pixels of each mark (of more than 24 pixels) that still stand
// out from the film in the mark's direction, in up to three steps within a budget of the mark's
// size. True when it added a pixel.
bool bleedBoundary(std::span<const uint8_t> rgba, int width, int height, std::span<uint8_t> mask,
                   std::span<const Box> boxes);

// Grain.
// The diffusion fill's smooth result, handed to its grain stage, which writes it out.
struct DiffusionSmooth {
    std::span<const PixelIndex> indices;
    const Slot& slot;
    // 4 per position (left, right, up, down): each neighbour's position, or -1 when not a hole.
    std::span<const int32_t> holeOf;
    const Labels& labels;
    std::span<const float> fill;  // R, G, B per position, 0..255
    std::optional<std::span<const uint8_t>> film;  // pixels the grain measures skip (none: the mask)
    const InpaintParams& params;  // its grain and donor search
};
// Adds the film's grain to the smooth fill and writes `into` and `out16` at the hole pixels.
void diffusionGrain(const StageImage& image, const DiffusionSmooth& smooth);
// Gives network-filled pixels the grain of the surrounding film.
void regrain(const StageImage& image, std::span<const PixelIndex> indices,
             std::optional<std::span<const uint8_t>> film, const GrainParams& params,
             const CloneParams& clone);
// Where a patch of `tvRegrain` lies in the picture: its top-left pixel and its size.
struct PatchPlace {
    int x0 = 0;
    int y0 = 0;
    int pw = 0;
    int ph = 0;
};
// Adds grain to the hole pixels of a refined patch (pw x ph, R, G, B doubles, 0..255) whose
// top-left pixel is (x0, y0) of the picture.
void tvRegrain(std::span<double> patch, std::span<const uint8_t> rgba, int width, int height, const PatchPlace& place,
               std::span<const uint8_t> hole, const GrainParams& params);
// The same for a patch held at its hole cells only: `fill` holds R, G, B per hole cell of `hole`,
// in raster order.
void tvRegrainHoles(std::span<double> fill, std::span<const uint8_t> rgba, int width, int height,
                    const PatchPlace& place, std::span<const uint8_t> hole, const GrainParams& params);
bool thinGrainEnabled();   // QUENBY_THIN_GRAIN "1", environment only
bool tvEdgePinned();       // QUENBY_TV_EDGEPIN, off for "0"; else the stored Boolean; else on
bool dlogDiffusionTone();  // QUENBY_DIFFUSION_TONE_LOG, off for "0"; else stored; else on
// Marks of at least 400 px whose inside shows the film's fine detail, weaker than the film
// around it (a veil, not an opaque cover), and marks of at least 10 px whose fill moves their
// tone (smoothed) by less than the film's fine detail varies around them (faint marks), keep
// their fill's change smoothed (Gaussian sigma 6 over the mark) on top of the scan's own
// pixels, so the detail the mark let through stays. Reads `rgba` (the scan) and the filled
// `out`; marks in `skip` are left. With `topUpGrain`, a mark whose detail is weaker than the
// film's also takes back the missing part of the fill's own grain. Marks run side by side,
// each writing only its own pixels. Answers the number of marks taken.
int64_t restoreVeiledTexture(const StageImage& image, const Holes& holes,
                             const MarkSet& skip, bool topUpGrain = true);
// Holds each mark's fill, smoothed (3 x 3), within 4 levels of the range of its donors (the scan
// 2 to 6 px out, 4-connected, off every mark, smoothed alike): their 2nd to 98th percentile,
// widened to the 1st to 99th of those about each 16 px tile of the mark (until 16 are found). A
// pixel past it moves back by its excess in all channels, in up to eight rounds. Marks in `skip`
// are left. Answers the pixels the first round moved.
int64_t holdToDonorRange(const StageImage& image, const Holes& holes, const MarkSet& skip);
// Copies grain from the film beside thin fills into them; answers the pixels changed.
int64_t thinGrainTransplant(std::span<uint8_t> out, std::span<uint16_t> out16, int width, int height,
                            std::span<const uint8_t> mask, const Holes& holes);

// Matching: see the section "Matching passes" below.

// Network fill. Large holes go to the inpainting network in windows of
// lamaWindowSize grid cells (256 picture pixels at double magnification), planned over the
// hole pixels in raster order, run on up to the model's `concurrentLanes` at once and committed
// in plan order, feathered where windows overlap. Results do not depend on the lane count.

// How the network is asked for one fill: the model, the attempt (a retry moves and mirrors its
// windows), the cancel poll and the progress (the share of windows done).
struct NetworkRun {
    InpaintModel& lama;
    int64_t attempt = 0;
    ShouldContinue shouldContinue;
    Progress progress;
};

// What one network fill did.
struct LamaFill {
    bool finished = true;  // false: cancelled (the concurrent path has then written nothing)
    // Pixels of `largeIndices` no window wrote because the model failed for every window that
    // held them (threw, or answered the wrong number of values). They keep their old values.
    PixelSet unfilled;
    int64_t windows = 0;        // windows that went to the model
    int64_t failedWindows = 0;  // of them, those without an output
    std::string failure;        // the first failure's one-line description
};
// Fills `largeIndices` with the model; `contextOnly` pixels are masked for the model but never
// written. `mask` is not read. Pixels outside the picture are skipped, repeats count once. A
// model failure never escapes: its window is left out and its pixels are answered as
// `unfilled`. `run.shouldContinue` is polled on the caller's thread before each window is planned
// and while the windows run; `run.progress` gets the share of windows done after each batch.
// Lanes, magnification, ramp fix and feather come from `params` (`NetworkParams`; below 1 lane:
// one window at a time, each seeing the fills before it, without `contextOnly`). Debug dumps go
// to `dumpDir()`.
LamaFill lamaFill(std::span<uint8_t> into, std::span<uint16_t> out16, int width, int height,
                  std::span<const uint8_t> mask, std::span<const PixelIndex> largeIndices,
                  const PixelSet& contextOnly, const NetworkRun& run, const NetworkParams& params);

// The mirror of a retry's windows: left-right (h) and top-bottom (v).
struct Flip {
    bool h = false;
    bool v = false;
    bool any() const { return h || v; }
    bool operator==(const Flip&) const = default;
};
// Attempts 1, 4, 7... h; 2, 5, 8... v; 3, 6, 9... both; none for 0 or less or without `reroll`
// (`NetworkParams::flipReroll`).
bool lamaFlipReroll();  // QUENBY_LAMA_FLIP, off for "0"; environment only, every call
Flip flipVariant(int64_t attempt, bool reroll = lamaFlipReroll());
bool perSideEnabled();  // QUENBY_LAMA_PERSIDE: present, on unless "0"; absent, the stored Boolean
struct SideSplit {
    PixelList a;  // the dark side
    PixelList b;  // the light side
};
// Cuts a large hole (400 px or more) lying across a soft tonal ramp of the film into its dark
// and light side, by the film's smooth luma surface (`mask` pixels are not film); nothing when
// the hole should be filled in one pass. Both lists keep the order of `indices`.
std::optional<SideSplit> perSideSplit(std::span<const uint8_t> rgba, int width, int height,
                                      std::span<const uint8_t> mask, std::span<const PixelIndex> indices);
// One flag per value: set exactly where it equals 1.
BoolMask holeBools(std::span<const float> mask);
// How many network windows the process has dumped (every fill, every thread).
int64_t dumpSeq();

// Line repair: straight defects levelled in place instead of painted over. Every operation reads
// its measures from `rgba` (the unrepaired picture) and corrects `into` and `out16` (may be
// empty) in place, answering the pixels it changed; corrections measured in 8-bit levels reach
// the 16-bit copy x 257. Medians are the upper middle (index count / 2 of the ascending order).
// Each runs on its caller's thread and keeps nothing between calls; log lines go to `dlog`.
// The entries the application calls (`levelAlongPath`, `destripeLines`, in Inpainter.h; `findStripes`,
// `fillStripes`) check their sizes and throw `Failure`; the rest trust the repair core.

// One scanner-line stripe: a row (axis 0) or column (any other axis) offset against its neighbours.
struct Stripe {
    int64_t line = 0;
    std::vector<uint8_t> bad;  // one flag per position: where the stripe is visible
    int64_t up = 0;            // the clean reference line on the lower-index side
    int64_t dn = 0;            // the clean reference line on the higher-index side
    int64_t field = 0;         // other lines within 60 that carry a similar detail
    bool operator==(const Stripe&) const = default;
};

// 1.4826 x the median absolute deviation, at least 1e-6; 1.0 for no values.
double mad(std::span<const double> values);

// The stripes among the rows (axis 0) or columns of a w x h plane of 8-bit-scale values, in the
// order accepted. `only` limits the test to those lines (with wider differences and without the
// offset test, the field refusal and the neighbour pass); `span` limits the line profiles.
// Planes under 17 lines or 201 positions give none. Line profiles are measured side by side.
std::vector<Stripe> findStripes(std::span<const double> plane, int64_t w, int64_t h, int axis,
                                const std::optional<std::set<int64_t>>& only, double minLevels, double minSigma,
                                std::optional<PositionRange> span = std::nullopt);

// Rebuilds each stripe line (one axis) from the clean lines beside it, staying within 4 levels of
// its own offset-corrected content, over the stretch from its first to its last bad position.
// Reads `rgba` only; adds every pixel written to `claimed` (kept ascending). Throws `Failure` for
// a stripe whose lines or flags do not fit the picture.
void fillStripes(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width,
                 int height, std::span<const Stripe> stripes, int axis, PixelSet& claimed);

// Finds and repairs scanner lines along rows and columns of the whole picture (luma, then lines
// standing out in one colour channel only).
PixelSet removeScannerLines(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                            int width, int height);

// Levels rows (axis 0) or columns (axis 1) `lines` over positions spanFrom..spanTo along them:
// lines offset against those 6 away are corrected by their smoothed difference to clean lines
// beside them, where it exceeds 3 levels.
PixelSet levelLocalLines(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                         int width, int height, int axis, std::span<const int64_t> lines, int64_t spanFrom,
                         int64_t spanTo);

// `levelAlongPath` without the size checks, for the repair core.
PathLevelling levelAlongPathImpl(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                                 int width, int height, std::span<const PathPoint> path, double radius, bool cone,
                                 const LineParams& params);

// After a repair: where a thin filled mark straddles a hard picture edge or lies along one, eases
// the fill toward the straight continuation across it, keeping the fill's fine texture. Changes
// `into`/`out16` at mask pixels only; buffers of the wrong size change nothing.
// `params.crossing` off turns it off. Polls `shouldContinue` per mark.
void crossingLineFix(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                     std::span<const uint16_t> rgba16, int width, int height, std::span<const uint8_t> mask,
                     const ShouldContinue& shouldContinue, const LineParams& params);

bool lineHoldbackEnabled();  // QUENBY_LINE_HOLDBACK, off for "0"; else the stored Boolean; else on
// Ridge pixels continuing beyond a hand stroke's ends (outside `mask`, ascending): masked for the
// model, never written. `LineParams::holdbackSkirt` widens them.
PixelList lineContinuationExtras(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                                 std::span<const PixelIndex> indices, const LineParams& params);

}  // namespace Inpainter
