#pragma once

// RollLines: defects that sit at the same place on every frame of a scanned roll and run a whole
// row or column of the frame: wide bands whose tone departs from the lines beside them, and
// thin lines one to a few pixels wide. Found from cheap per-frame profiles of many frames
// (`profile`, `find`) or from one frame's probability plane (`seeds`); a roll model learns every
// band's typical shape (`model`) and cleans one frame at a time (`apply`, `fix`).
//
// What holds for all of it:
//   Geometry  A line is a whole row (axis `rows`, positions x along it, length = width) or a
//             whole column (axis `cols`, positions y, length = height).
//   Tones     8-bit levels held as floats, also for 16-bit frames.
//   Profiles  three interleaved channels: entry 3 i + c is channel c (red, green, blue) of line i.
//   Medians   the mean of the two middle values for an even count, 0 for none (`median`).
//   Errors    sizes are checked at entry; a buffer too short for its picture throws `Failure`.
//   Threads   every operation is a pure function of its arguments (`median` sorts its argument;
//             the frame operations write only the frame or pictures they are given); `profile`
//             measures rows, then columns, side by side, and gives the same result on any number
//             of threads. The rest runs on the caller's thread.
//   Log       the frame operations explain what they found and left alone in "rolllines:" lines.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Base/Failure.h"

namespace RollLines {

enum class Axis { rows = 0, cols = 1 };
// `rows` for 0, `cols` for 1, nothing otherwise.
std::optional<Axis> axisFromRaw(int64_t raw);
inline int64_t rawValue(Axis axis) { return axis == Axis::rows ? 0 : 1; }

// One frame's profiles: the median red, green and blue of every row and of every column.
struct Profile {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<float> rows;  // 3 x height
    std::vector<float> cols;  // 3 x width
};

// A wide band on every frame, lines start..end inclusive.
struct Band {
    Axis axis = Axis::rows;
    int64_t start = 0;
    int64_t end = 0;
    float strength = 0;  // peak absolute departure from the surroundings, in levels
    bool operator==(const Band&) const = default;
};

// A thin line on every frame.
struct Thin {
    Axis axis = Axis::rows;
    int64_t at = 0;      // the row or column
    float strength = 0;  // levels from the profile finder; supporting segments (0..24) from `seeds`
    bool operator==(const Thin&) const = default;
};

// The roll model: the bands with one typical shape each, and the thin lines.
struct Model {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<Band> bands;
    std::vector<Thin> thin;
    // Per band, (end - start + 1) x L x 3 departures: line i, position j, channel c at
    // (i L + j) 3 + c, L the model's width (rows) or height (cols).
    std::vector<std::vector<float>> shapes;

    bool isEmpty() const { return bands.empty() && thin.empty(); }
    // "no lines", or the bands ("rows 120-160 (3.0)") then the thin lines ("column ~803 (2.5)"),
    // joined with ", ".
    std::string summary() const;
};

// What the thin-line repair did to one line of one frame.
struct FixedLine {
    Axis axis = Axis::rows;
    std::vector<int64_t> track;  // per position: the line index of the line's centre
    int64_t half = 0;            // the repair covers centre - half .. centre + half
    std::vector<uint8_t> done;   // per position: removed there
};

// A working copy of one frame's colour: red, green, blue of (x, y) at (y w + x) 3 + c, in levels.
struct Frame {
    int64_t w = 0;
    int64_t h = 0;
    std::vector<float> v;
};
// From the 8-bit RGBA picture, or from the 16-bit one (/ 257) when it holds all its samples (a
// shorter one is ignored). Throws `Failure` when `rgba` is shorter than width x height x 4.
Frame makeFrame(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16, int64_t width,
                int64_t height);

// The result of applying a model to one frame.
struct Applied {
    int64_t thinFixed = 0;
    int64_t bandsFixed = 0;
    int64_t grainAdded = 0;
    // "rolllines: 2 thin line(s) and 1 band(s) corrected, grain restored in 1"
    std::string line() const;
};

// The stored form: {"axis", "start", "end", "strength"} and {"axis", "at", "strength"}. Decoding
// needs every key with a value of its kind (and an axis of 0 or 1), ignores other keys, and throws
// `Failure` naming what is wrong.
nlohmann::json encode(const Band& band);
nlohmann::json encode(const Thin& thin);
Band decodeBand(const nlohmann::json& object);
Thin decodeThin(const nlohmann::json& object);

// --- Recurring-line finder -----------------------------------------------------------------

// The profiles of one frame: every second pixel of a row or column, lower medians from 256-bin
// histograms. Throws `Failure` for an RGBA buffer shorter than width x height x 4.
Profile profile(std::span<const uint8_t> rgba, int64_t width, int64_t height);
// Each channel minus its centred moving average over `window` lines (end values repeated).
std::vector<float> highPass(std::span<const float> values, int64_t window);
// The median; sorts `values`.
float median(std::vector<float>& values);
struct Peak {
    int64_t position = 0;
    float strength = 0;
    bool operator==(const Peak&) const = default;
};
// Narrow peaks (high-pass over 9 lines, at least 1.5 levels) of a profile of `lines` lines,
// ascending, away from the 40 lines at either end.
std::vector<Peak> thinPeaks(std::span<const float> profileValues, int64_t lines);
// Peaks that at least 4 frames, and half of `frames`, show within 10 lines; strength the median
// of their support; ascending.
std::vector<Peak> cluster(const std::vector<std::vector<Peak>>& perFrame, int64_t frames);

struct Found {
    std::vector<Band> bands;
    std::vector<Thin> thin;
    std::string note;  // empty unless too few frames or the texture test ran
};
// The bands and thin lines that recur on the frames of a roll (profiles in frame order).
Found find(std::span<const Profile> profiles);

// --- Thin-line seeds -------------------------------------------------------------------------

// Thin lines of one frame from a probability plane (width x height): lines marked (above
// `threshold`) in at least `minSegments` of 24 stretches along them (rows at least 10), the
// columns first, then the rows, ascending. A plane of another size or a frame under 81 x 81
// gives none.
std::vector<Thin> seeds(std::span<const float> prob, int64_t width, int64_t height, float threshold,
                        int64_t minSegments);

// --- The roll model and its use on a frame -----------------------------------------------

// Learns every band's typical departure (the median over the delivered frames, smoothed along the
// line over 33 positions) and packs bands, thin lines and shapes. `frame(i)` is asked once for
// each i in 0..frames - 1, in order (an empty source delivers nothing); a frame it does not
// deliver is left out, and a band no frame shows keeps an all-zero shape. Throws `Failure` for a band outside width x height or a
// delivered frame of another size.
Model model(int64_t width, int64_t height, const std::vector<Band>& bands, const std::vector<Thin>& thin,
            int64_t frames, const std::function<std::optional<Frame>(int64_t)>& frame);
// Removes the model's thin lines, subtracts its bands and restores grain in them, writing back
// only the samples that changed (a 16-bit copy moves by the change x 257 and keeps its own low
// bits; one shorter than the 8-bit picture is left alone). A model of another size changes
// nothing. Throws `Failure`, with both buffers untouched, for a short 8-bit buffer or a band
// whose shape does not fit the frame.
Applied apply(const Model& model, std::span<uint8_t> rgba, std::optional<std::span<uint16_t>> rgba16, int64_t width,
              int64_t height);
// Removes the given thin lines (searched `radius` lines either side), each a second time with a
// higher bar once the first pass found it; the records in the order made.
std::vector<FixedLine> fix(const std::vector<Thin>& thin, std::span<uint8_t> rgba,
                           std::optional<std::span<uint16_t>> rgba16, int64_t width, int64_t height, int64_t radius);

// Writes the samples that moved from `old` back: the 8-bit one rounded and clamped (255 for not a
// number), the 16-bit one moved by the change x 257 so its own low bits survive. A 16-bit picture
// shorter than the 8-bit one did not make the frame and is not written.
void writeBack(std::span<const float> old, const Frame& frame, std::span<uint8_t> rgba,
               std::optional<std::span<uint16_t>> rgba16);

// Band measures. A band array holds (end - start + 1) x L x 3 values, band line d, position p,
// channel c at (d L + p) 3 + c; a line array n x 3, position p, channel c at 3 p + c. The band
// must lie inside the frame and a shape must hold a band array for it (else `Failure`).

// Each channel's mean over 2 (window / 2) + 1 positions, the end values repeated past the ends.
std::vector<float> boxAlong(std::span<const float> values, int64_t n, int64_t window);
// The band's departure from a straight blend of the five lines before it and the five after it
// (one line of gap each side; lines outside the frame left out, none at all giving zeros).
std::vector<float> departure(const Frame& frame, const Band& band);
// The band moved by up to 6 lines where this frame shows the shape clearly better there.
Band aligned(const Frame& frame, const Band& band, std::span<const float> shape);
// Subtracts the band, aligned, with a gain fitted per 96 positions (or the frame's own smoothed
// departure where that looks like the shape); returns the band as aligned.
Band subtractBand(Frame& frame, const Band& band, std::span<const float> shape);

// Finds the thin line within `radius` lines of `at`, follows it along the frame and subtracts its
// learned cross-section; nothing (and the frame unchanged) when it is too weak (`minStrength`
// levels), does not run the whole frame, or has no steady cross-section.
std::optional<FixedLine> fixThin(Frame& frame, const Thin& thin, int64_t radius, float minStrength);

// The standard deviation of the luminance about its 5 x 5 mean over lines first..last (kept 2
// lines from the frame's edges), sampled at every third position; 0 without samples.
float texture(const Frame& frame, Axis axis, int64_t first, int64_t last);
// Adds grain from the lines beside a subtracted band when the band is clearly smoother than they
// are, scaled so its texture matches theirs; true when that changed the frame.
bool regrain(Frame& frame, const Band& band);

}  // namespace RollLines
