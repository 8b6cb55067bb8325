#pragma once

// Inpainter: the repair of a picture under a mask. This header is what the rest of the program
// uses: the repair entry and its records, the section re-heal and its brush pipeline, the mask
// refinement the repair pipeline runs before a repair, and the few helpers the live heal shares.
// The stages the repair routes its marks through (fills, tests, grain, matching passes, line
// repair) are declared in Stages.h, internal to this folder and its tests and benchmarks.
//
// What holds for all of it:
//   Pictures  8-bit RGBA, 4 bytes a pixel, row-major (`rgba` is the unrepaired picture a stage
//             reads, `into` the output it writes), beside an optional 16-bit RGBA copy of the
//             same layout (`rgba16`, `out16`; an empty span means there is none). A fill writes
//             R, G and B of the pixels it fills in both buffers and never alpha (except the
//             16-bit alpha where a fill says so): the value clamped to 0..255 and rounded half
//             away from zero, and in the 16-bit copy the same clamped value x 257, rounded the
//             same way.
//   Masks     one byte a pixel (0 clear), width x height, row-major. Pixels are y * width + x.
//   Sets      a `PixelSet` is a pixel list in ascending order with each pixel once.
//   Marks     the 4-connected components of the hole pixels (`indices`), numbered from 0 in
//             order of their first pixel in `indices`; `Box` holds each one's inclusive bounds
//             and pixel count. `Holes` keeps the list, its slot map and the labels together.
//   Errors    `inpaint` checks its input once and answers nothing for input it refuses (with an
//             "inpaint: REFUSED" log line) or when cancelled; nothing here throws for bad pixel
//             data, and the functions below the entry trust their callers' sizes.
//   Threads   No call keeps state for the next one, apart from `lastRun` (under its lock) and
//             the switches read once per process. Independent repairs may run side by side.
//             Pixel and mark parallelism goes through Dispatch and gives the same bytes on one
//             thread or many. `shouldContinue` and `progress` are called on the caller's
//             thread, except by the 2x prepass and the total-variation refinement, which call
//             them from the worker threads of their marks, one call at a time.
//   Switches  `QUENBY_*` switches are read through Platform/Switches; the families of stages that
//             take records (InpaintParams.h) get them from the repair's entry, the others' readers
//             say when they read.

#include <array>
#include <chrono>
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
#include "QuenbyEngine/Base/Parked.h"
#include "QuenbyEngine/Inpainter/InpaintParams.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"

namespace Inpainter {

// --- Shared records ------------------------------------------------------------------------

using PixelSet = PixelList;  // ascending, each pixel once
using Progress = std::function<void(double)>;
using PixelSetSink = std::function<void(const PixelSet&)>;

// A stage that could not do what it was routed to do, and what happened to what it was given.
struct Fallback {
    std::string stage;    // "network fill: model failed"
    std::string instead;  // "diffusion fill"
    int64_t marks = 0;
    int64_t pixels = 0;
    bool operator==(const Fallback&) const = default;
};

// The statistics of one core run. The first four fields are set at routing; `toLama` and
// `lamaPixels` are lowered after the clone fills to what is left for the network (they keep
// counting marks routed there when a failed network model hands them to the diffusion fill).
struct RunStats {
    int64_t marks = 0;         // marks labelled in the final mask
    int64_t maskedPixels = 0;  // pixels in the final list of pixels to fill
    int64_t toLama = 0;        // marks routed to the network fill
    int64_t lamaPixels = 0;    // pixels routed to the network fill
    std::vector<Fallback> fallbacks;  // in stage order; summed by stage over nested runs

    // Adds the counts of `other` (sections of one repair), fallbacks summed by stage.
    void add(const RunStats& other);
    void noteFallback(std::string_view stage, std::string_view instead, int64_t marks, int64_t pixels);
};

// The statistics of the most recent core run of the process, whichever thread made it (nested
// runs of sections and 2x crops included). Single-image callers read it after a repair; callers
// that repair concurrently use the stats their own call returns.
RunStats lastRun();

// --- The repair entry ------------------------------------------------------------------------

struct Repaired;

struct Options {
    std::optional<std::span<const uint8_t>> brushMask;  // pixels the user's brush painted
    std::shared_ptr<InpaintModel> lama;  // the inpainting network; none means no network fill
    int64_t attempt = 0;          // 0 first repair; above 0 a retry (every mark to the network)
    bool destripe = false;        // remove scanner lines first
    int64_t iterations = 400;     // most passes of the diffusion fill
    bool allowPrepass = false;    // 2x prepass, guided tone, plain hand-stroke size limits;
                                  // with allowSegments also sections and the crossing-line fix
    bool handStroke = false;      // the mask is a brush or heal stroke, not a detection
    bool brushFootprint = false;  // the mask is a brush footprint (detected-line stage)
    std::optional<std::span<const uint8_t>> unreliable;  // film that must not model tone/grain
    bool allowSegments = false;   // cut long marks into sections
    bool draft = false;           // skip the total-variation refinement
    ShouldContinue shouldContinue;  // empty: always continue
    PixelSetSink absorbedOut;     // pixels the core added beyond `mask`
    PixelSetSink clonedOut;       // pixels the membrane clone filled
    Progress progress;            // 0..1 over the whole repair
    // Told, at the end of a core run that was not cancelled, which fill wrote each pixel (one
    // `FillOrigin` code a pixel, width x height): for measuring the fills route by route.
    std::function<void(std::span<const uint8_t>)> originOut;
    // The tuning to run with (required: the entry throws `Failure` without one). Nested runs
    // share it.
    std::shared_ptr<const InpaintParams> params;
};

// The fill-origin codes: which stage of the core last wrote a pixel.
enum FillOrigin : uint8_t {
    kOriginNone = 0,
    kOriginPrepass = 1,    // the 2x prepass
    kOriginMembrane = 2,   // the membrane clone
    kOriginSkirt = 3,      // the skirt clone
    kOriginDiffusion = 4,  // the diffusion fill
    kOriginNetwork = 5,    // the network fill
    kOriginFibre = 6,      // the fibre fill
    kOriginLevelled = 7,   // levelled in place as a detected line
    kOriginStripe = 8,     // scanner-line removal
    kOriginIsophote = 9,   // the diffusion fill with the edge-following structure
};

struct Repaired {
    std::vector<uint8_t> rgba;
    std::optional<std::vector<uint16_t>> rgba16;  // present exactly when the input had one
    RunStats stats;  // this call's own statistics (sums over its sections)
};

// Repairs the pixels of `mask` in the picture and answers the repaired copy; nothing when the
// input is refused (picture or masks of the wrong size) or the repair was cancelled. `rgba`
// holds at least width x height x 4 bytes; `rgba16`, when given, as many samples. Long marks are
// cut into sections when `QUENBY_SEGMENT_LEN` asks for it. Runs on the caller's thread and
// spreads marks and rows over Dispatch. Writes `lastRun`.
std::optional<Repaired> inpaint(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                                int width, int height, std::span<const uint8_t> mask, const Options& options);
// The same with the mask in its caller's holder: the repair lets it wait (`Parked::park`) from
// the moment it reads only its own working mask until its last stages, and reads it where it
// then lies; it comes back restored whatever the answer (after a throw it may still wait:
// `view` brings it back). Nested runs read their own masks.
std::optional<Repaired> inpaint(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                                int width, int height, Parked<uint8_t>& mask, const Options& options);
// The same made in `canvas`: copies of the picture (and of its 16-bit twin exactly when one is
// given) that the caller made beside a copy of its own, taken in place of a fresh copy and
// answered as the repair. Buffers whose sizes do not fit are let go and a fresh copy is made.
std::optional<Repaired> inpaintIn(Repaired canvas, std::span<const uint8_t> rgba,
                                  std::optional<std::span<const uint16_t>> rgba16, int width, int height,
                                  std::span<const uint8_t> mask, const Options& options);

// --- Small helpers shared with the live heal ------------------------------------------------

// 0.299 R + 0.587 G + 0.114 B of one pixel, in double, summed in that order.
inline double luma(std::span<const uint8_t> rgba, int64_t pixel) {
    const uint8_t* p = rgba.data() + 4 * pixel;
    return (0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2];
}

// A long (>= 150), thin (minThick..60, length >= 5 x thickness), straight band along the rows or
// columns (axis within 0.06 of them), from the pixels' second moments. Empty: false.
bool isLineBand(std::span<const PixelIndex> pixels, int64_t width, double minThick);

// --- Cleaned-pixel source ----------------------------------------------------------------

struct CleanedCrop {
    std::vector<uint8_t> rgba;
    std::optional<std::vector<uint16_t>> rgba16;
};

// A picture taken to be clean, from which heals fetch crops.
class CleanedSource {
public:
    virtual ~CleanedSource() = default;
    // The cw x ch crop at (x0, y0), with 16-bit samples when `deep`; nothing when it does not
    // lie wholly inside the picture.
    virtual std::optional<CleanedCrop> cleanedPixels(int64_t x0, int64_t y0, int64_t cw, int64_t ch,
                                                     bool deep) const = 0;
};

// A whole picture as a cleaned source. Shares its buffers; immutable, so any thread may read.
class PixelSource final : public CleanedSource {
public:
    PixelSource(int64_t width, int64_t height, std::shared_ptr<const std::vector<uint8_t>> rgba,
                std::shared_ptr<const std::vector<uint16_t>> rgba16 = nullptr);
    // Without a 16-bit picture a deep crop widens the 8-bit one by 257; with one, the 8-bit crop
    // is the 16-bit samples' high bytes. A picture or 16-bit copy of the wrong size answers nothing.
    std::optional<CleanedCrop> cleanedPixels(int64_t x0, int64_t y0, int64_t cw, int64_t ch,
                                             bool deep) const override;

    const int64_t width;
    const int64_t height;

private:
    std::shared_ptr<const std::vector<uint8_t>> rgba_;
    std::shared_ptr<const std::vector<uint16_t>> rgba16_;
};

// --- Debug dumps ---------------------------------------------------------------------------

// QUENBY_DUMP_DIR (environment, else the stored text), made when missing; nothing when unset or
// empty, and then no dump is written.
std::optional<std::filesystem::path> dumpDir();

// Raw pixel dumps ("QBRAW001") in the dump folder. Names are made safe (letters, digits, '-',
// '_' and '.'; no folder parts) and get ".raw". Failures are ignored.
void dumpRGBA(std::span<const uint8_t> rgba, int width, int height, std::string_view name);
void dumpMask(std::span<const uint8_t> mask, int width, int height, std::string_view name);

// --- Section re-heal ---------------------------------------------------------------------
//
// After a whole repair, the long marks of the repair mask are healed again section by section:
// marks on the film rebate are rebuilt from an edge model, the others are cut into sections of
// the 120 px grid and each section (in a crop of at most 512 x 512) chooses again between the
// first repair, the repair pipeline run on its crop alone and the live heal's brush pipeline.
// Sections whose windows lie 128 px apart run side by side on lanes (QUENBY_REHEAL_LANES, else
// min(processors, 4)) and write the output without a lock; `shouldContinue` is polled on the
// calling thread only. The re-heal's switches come as a `RehealParams`.

bool rehealSections();        // QUENBY_REHEAL_SECTIONS (on exactly for "1"), else stored "rehealLongMarks", else on

// One pixel of a brush answer: its index in the healed crop and its new R, G, B.
struct BrushPatch {
    PixelIndex index = 0;
    std::array<uint8_t, 3> rgb{};
};
struct BrushPatch16 {
    PixelIndex index = 0;
    std::array<uint16_t, 3> rgb{};
};
struct BrushPatches {
    std::vector<BrushPatch> rgba;
    std::vector<BrushPatch16> rgba16;  // empty when healed without the 16-bit copy
};
// An edge line of the rebate model: n.x x + n.y y - c is the signed distance from the edge,
// positive toward the picture.
struct EdgeLine {
    double nx = 0;
    double ny = 0;
    double c = 0;
};
// The rebate edge model of a cw x ch crop; every plane is crop-sized.
struct RebateModel {
    std::vector<uint8_t> out8;                    // the crop rebuilt, RGBA
    std::optional<std::vector<uint16_t>> out16;   // the same at 16 bits
    BoolMask synth;                               // the pixels the model rebuilt
    BoolMask keep;
    std::string summary;                          // one line describing the fit
    std::vector<double> dist;                     // signed distance from the edge, negative toward the rebate
    std::vector<EdgeLine> lines;
    FloatPlane fit;                               // the model's grey level
};
// The whole picture a rebate crop was cut from, and the crop's origin in it.
struct RebateFull {
    std::span<const uint8_t> rgba;
    int width = 0;
    int height = 0;
    int64_t x0 = 0;
    int64_t y0 = 0;
};
// The crop a rebate edge model is fitted in: its picture (RGBA, and the 16-bit copy when deep),
// the hole to rebuild and the stroke in it (one byte a pixel), and its size.
struct RebateInput {
    std::span<const uint8_t> pic;
    std::optional<std::span<const uint16_t>> pic16;
    std::span<const uint8_t> hole;
    std::span<const uint8_t> stroke;
    int64_t cw = 0;
    int64_t ch = 0;
};
// What the re-heal asks of the live heal. Implementations may be called from several lanes at once.
// What a brush heal runs with: the inpainting network (none: the other fills) and the tuning its
// fill's repair takes (required).
struct BrushRun {
    std::shared_ptr<InpaintModel> lama;
    std::shared_ptr<const InpaintParams> tuning;
};

class BrushPipeline {
public:
    virtual ~BrushPipeline() = default;
    // Heals the crop pixels `idxs` of `rgba` (cw x ch, RGBA; `rgba16` its 16-bit copy when `deep`)
    // with the brush pipeline, taking clean context from `cleaned`; may answer pixels beyond
    // `idxs`. Nothing when it healed nothing.
    virtual std::optional<BrushPatches> fill(const CleanedSource& cleaned, std::span<const uint8_t> rgba,
                                             std::optional<std::span<const uint16_t>> rgba16, int cw, int ch,
                                             bool deep, std::span<const PixelIndex> idxs, const BrushRun& run) = 0;
    // Fits the straight edge between the rebate (grey `side`, contrast `bar`) and the picture in a
    // crop and rebuilds its hole from it (`fixedLines`: lines to reuse). Nothing when no edge fits.
    virtual std::optional<RebateModel> rebateModel(const RebateInput& crop, float side, float bar,
                                                   const RebateFull& full,
                                                   const std::vector<EdgeLine>* fixedLines) = 0;
};

struct Rehealed {
    std::vector<uint8_t> rgba;
    std::optional<std::vector<uint16_t>> rgba16;  // present exactly when `filled16` was given
    int64_t marks = 0;     // long marks taken
    int64_t sections = 0;  // sections run through the repair pipeline
};
// What a section re-heal works from beside the repaired picture: the picture before the repair
// (`original`, and its 16-bit copy or none), the size of both, the mask of marks, the inpainting
// network, the cancel poll and the user's edit plane (`erased`, 2: erased).
struct RehealInput {
    std::span<const uint8_t> original;
    std::optional<std::span<const uint16_t>> original16;
    int width = 0;
    int height = 0;
    std::span<const uint8_t> mask;
    std::shared_ptr<InpaintModel> lama;
    ShouldContinue shouldContinue;
    std::optional<std::span<const uint8_t>> erased;
};
// Heals the long marks of `input.mask` again, section by section, in a copy of the repaired
// picture `filled`, with the brush pipeline given (the repair's options hand in the live heal's;
// none: edge sections keep the first repair, no rebate mark is rebuilt). Pictures or mask of
// another size than width x height change nothing (and log nothing); 16-bit pictures of another
// size are not used (the re-heal then works in 8 bits and leaves the 16-bit copy as it was). An
// edit plane of another size is ignored. `tuning` (required) gives the re-heal its `reheal` record
// and the sections' repairs the rest.
Rehealed sectionReheal(std::span<const uint8_t> filled, std::optional<std::span<const uint16_t>> filled16,
                       const RehealInput& input, BrushPipeline* brush,
                       const std::shared_ptr<const InpaintParams>& tuning);
struct RehealCounts {
    int64_t marks = 0;
    int64_t sections = 0;
};
// The same in place (`filled16` empty: none), with the brush pipeline given (none: edge sections
// keep the first repair, no rebate mark is rebuilt); `absorbedOut` receives, once at the end, the
// pixels outside the mask that were written.
RehealCounts sectionRehealInPlace(std::span<uint8_t> filled, std::span<uint16_t> filled16, const RehealInput& input,
                                  const PixelSetSink& absorbedOut, BrushPipeline* brush,
                                  const std::shared_ptr<const InpaintParams>& tuning);

// --- Mask refinement ---------------------------------------------------------------------

// Refines a thresholded detector mask mark by mark: each 4-connected mark keeps only the pixels
// that stand out from the local film (`sigma` robust deviations above the median residual),
// grown back `margin` city-block steps, and stays whole where a cut would do harm (small marks,
// long thin lines, compact blobs, dense cores, too few survivors). With `bridge` the islands of
// one mark are linked again (`QUENBY_REFINE_BRIDGE` not "0"); without it collinear pieces of a
// broken line are joined (`QUENBY_REFINE_JOIN` not "0"). Answers a fresh width x height mask.
// `mask` holds at least width x height entries (only those are read), `rgba` at least 4 x width
// x height bytes; other sizes, a picture of more pixels than a `PixelIndex` holds or a negative
// margin log "refineMask: REFUSED..." and answer a copy of `mask`, as does a cancelled call
// (`shouldContinue` is asked on the caller's thread before every 16th mark and every mark of
// more than 4096 px). Marks are refined side by side; the result does not depend on the thread
// count. The treatments follow `params`; the form without a record reads the switches
// (`QUENBY_REFINE_*`) once per call. `marks` (may be null) receives the marks of `mask` as
// `Imaging::components` lists them, so a later step need not label the mask again; a refused or
// cancelled call leaves it empty (nothing).
struct RefineShape {
    float sigma = 2.5f;   // robust deviations above the median residual a kept pixel stands out
    int margin = 2;       // >= 0 city-block steps the kept pixels grow back
    bool bridge = false;  // link the islands of a mark (else join collinear pieces)
};
BoolMask refineMask(std::span<const uint8_t> mask, std::span<const uint8_t> rgba, int width, int height,
                    const RefineShape& shape, const RefineParams& params, const ShouldContinue& shouldContinue = {},
                    std::optional<std::vector<PixelList>>* marks = nullptr);
BoolMask refineMask(std::span<const uint8_t> mask, std::span<const uint8_t> rgba, int width, int height,
                    float sigma, int margin, bool bridge, const ShouldContinue& shouldContinue = {});

// Sets again the pixels of each detected mark with `prob` >= `keep` that refinement cut away,
// unless the film around the mark is two-toned (a tonal edge); marks with fewer than 8 certain
// pixels are left alone. Marks are taken in order; each sees the ones restored before it as
// masked. Sizes other than width x height (and a picture shorter than that) change nothing.
// Answers the pixels set. `marks`, when given, are the marks of `detected` as
// `Imaging::components` lists them (as `refineMask` hands them out); else `detected` is labelled
// here.
int64_t restoreSure(std::span<uint8_t> refined, std::span<const uint8_t> detected, std::span<const float> prob,
                    float keep, std::span<const uint8_t> rgba, int width, int height,
                    const std::vector<PixelList>* marks = nullptr);

// The keep level of `restoreSure`: QUENBY_REFINE_KEEP_SURE (environment, then the store), once per
// process; 0.99 when neither holds it; nothing (no restore) for a value of 0 or less.
std::optional<float> refineKeepSure();

// The Scratch tool's line repair. Each reads its measures from `rgba` (the unrepaired picture)
// and corrects `into` and `out16` (may be empty) in place, answering the pixels it changed;
// wrong sizes throw `Failure`.

// A closed range of positions along a line.
struct PositionRange {
    int64_t lower = 0;
    int64_t upper = 0;
    bool operator==(const PositionRange&) const = default;
};

// The rows and columns a Scratch stroke marked, and the stretch of each line it covered (none:
// the whole line).
struct LineMarks {
    std::set<int64_t> rows;
    std::set<int64_t> cols;
    std::optional<PositionRange> rowSpan;
    std::optional<PositionRange> colSpan;
};

// The Scratch tool's scanner-line repair of the rows and columns a stroke marked; `scannerOnly`
// repairs strong stripes only, otherwise a partial line over a span is levelled locally first.
PixelSet destripeLines(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width,
                       int height, const LineMarks& lines, bool scannerOnly);

// Why a scratch levelling changed nothing although the stroke lay on a line.
enum class LineRefusal { gouge, edge, faint };
std::string_view lineRefusalName(LineRefusal refusal);
struct PathLevelling {
    PixelSet changed;                    // empty whenever `refused` is set
    std::optional<LineRefusal> refused;
};
using PathPoint = std::pair<double, double>;  // x, y in image pixels

// Levels the scratch under a stroke (points in drawing order, `radius` its brush radius): finds
// the ridge near the stroke, follows it past both ends (`cone` keeps the continuation close to
// the stroke's own curve) and subtracts its fitted level profile. Cost follows the line's length.
// Throws `Failure` for buffers of the wrong size.
PathLevelling levelAlongPath(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                             int width, int height, std::span<const PathPoint> path, double radius, bool cone,
                             const LineParams& params);

}  // namespace Inpainter
