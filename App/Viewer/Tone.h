#pragma once

// The Tone panel's logic, headless: its slider rows and their sets, the sections with their
// reset rules, the summary texts, automatic levels, the clipping map and the clip amounts. The
// panel view (App/Panels/TonePanel) builds controls from these and shows these texts; every
// rule about numbers and words lives here, so tests drive it without a window.
//
// Texts are English; the callers translate what they show (the summary line itself is never
// translated). Everything is a pure function of its arguments and may run on any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "App/Viewer/Tiles.h"
#include "QuenbyEngine/Adjustments/AdjustmentState.h"

namespace Tone {

// One numeric row of the panel: label, range, neutral value, shown decimals, and how it reads
// and writes one number of the settings.
struct Row {
    std::string name;  // English label; also its key for translation
    double lo = 0, hi = 1;
    double neutral = 0;
    int decimals = 0;  // 0: whole numbers, step 1; otherwise two decimals, step 0.01
    std::function<float(const AdjustmentState&)> get;
    std::function<void(AdjustmentState&, float)> set;
    bool log = false;  // the slider runs on log2 of the value
    bool hue = false;  // a hue angle: no neutral tick, no double-click reset, a hue strip
    bool arms = false;

    // The slider's own numbers: its ends, step and neutral tick (none for a hue row).
    double sliderMin() const;
    double sliderMax() const;
    double sliderStep() const { return decimals == 0 ? 1 : 0.01; }
    std::optional<double> sliderNeutral() const;
    // Slider position of a value and value of a slider position (2^s for the log row).
    double toSlider(double value) const;
    float fromSlider(double position) const;
    // The readout: "%.2f", or the value rounded half away from zero.
    std::string format(double value) const;
    // A typed value: trimmed, "," read as ".", clamped to the range (NaN to the lower end);
    // none when it does not parse.
    std::optional<double> parse(const std::string& typed) const;
    // Up or Down in the value box from the current number: 10^-decimals, times 10 with Shift.
    double stepped(double current, bool up, bool shift) const;
    // The slider position after scrubbing the value box `dx` pixels from `start` (220 pixels
    // span the range), snapped to the step and clamped.
    double scrubbed(double start, double dx) const;
};

const std::vector<Row>& lightRows();
const std::vector<Row>& levelRows();
const std::vector<Row>& channelLevelRows();  // R Black, R White, G Black, G White, B Black, B White
const std::vector<Row>& colorRows();
const std::vector<Row>& splitShadowRows();
const std::vector<Row>& splitHighlightRows();
const std::vector<Row>& splitBalanceRows();

// The colour of a hue fraction (0..1) on the hue strip, as R, G, B bytes.
std::array<uint8_t, 3> hueColor(double h);

// ---- sections ----

// The section keys in their default order, and their titles ("split" is "Split Toning").
const std::vector<std::pair<std::string, std::string>>& sectionNames();
std::string sectionTitle(const std::string& key);

// Whether a section differs from its defaults (exact comparisons; a NaN counts as different).
bool sectionActive(const std::string& section, const AdjustmentState& state);
// Puts one section back to its defaults; unknown sections change nothing.
void sectionReset(const std::string& section, AdjustmentState& state);
// Sets the black (or white) end of a channel's two-point curve to value / 255; a curve of three
// or more points is left alone, and a pair that becomes the identity is emptied.
void setChannelBound(AdjustmentState& state, int channel, bool black, float value);

// The four Reset buttons of the sections: which rows each resets and when it is enabled.
struct ResetButton {
    std::string section;  // "light", "levels", "color", "split"
    std::string tip;
    std::vector<const std::vector<Row>*> rows;
    std::function<bool(const AdjustmentState&)> active;
};
const std::vector<ResetButton>& resetButtons();
// Writes every row's neutral value, in order.
void resetRows(const ResetButton& button, AdjustmentState& state);

// Whether a channel-level row shows: its channel's curve has one or two points.
bool channelRowsShown(const AdjustmentState& state, int channel);

// ---- summary ----

// "no adjustments", "adjusted", or "adjusted · light, curves".
std::string summary(const AdjustmentState& state);
// The note beside the folded panel's header: "· adjusted" or empty.
std::string headerNote(const AdjustmentState& state, bool panelOpen);
// The hidden sections that still apply, in list order ("light", "curves", "levels", "color",
// "split"), and the line naming them ("Light and Curves are hidden but still applied."), in the
// interface language.
std::vector<std::string> hiddenApplied(const AdjustmentState& state, const std::vector<std::string>& hidden);
std::string hiddenLine(const std::vector<std::string>& keys);

// ---- automatic levels ----

// Black and white levels for a stretch of 8-bit RGBA pixels, as the hot folder takes them: the
// histograms of every (w h / 400,000)-th pixel, `clip` percent cut at each end; none when the
// luma total is below 1 or black + 8 >= white; black at most 120, white at least 135.
std::optional<std::pair<int, int>> autoLevelsBounds(std::span<const uint8_t> rgba, int64_t w, int64_t h, double clip);
// Whether 8-bit RGBA pixels are gray (every visited pixel within one level across channels).
bool isNeutral(std::span<const uint8_t> rgba);

struct AutoLevelsOutcome {
    bool ran = false;             // false: nothing happens and nothing is said
    bool changed = false;         // the state was written (also with the same values)
    AdjustmentState state;        // the new settings when written
    std::string message;          // the status line
};
// Auto Levels on the open image: combined (master black and white) or, when asked and the scan
// is not gray, per channel (two-point channel curves).
AutoLevelsOutcome autoLevels(const AdjustmentState& before, std::span<const uint8_t> rgba,
                             std::span<const uint8_t> scan8, int64_t w, int64_t h, double clip, bool perChannel);

// ---- clipping ----

// The clip amounts of the clip menu, in order, with their labels (not translated).
const std::vector<std::pair<double, std::string>>& clipAmounts();
// The clip button's label: "no clip" or "0.10%", then two blanks and U+2304.
std::string clipButtonLabel(double clip);
// Paints the clipping map over unadjusted 8-bit RGBA in place: clipped darks black, clipped
// lights white, the rest mid gray, single clipped channels in their own colour.
void renderClipping(std::span<uint8_t> rgba, const AdjustmentState& state);

// ---- the quick preview ----

// Pixels gathered from the part of a w x h picture in view, reduced to its size on screen
// (never enlarged): output pixel (c, r) stands for picture pixel (columns[c], rows[r]) and
// averages the 2 x 2 pixels there when reducing by 2 or more. `area` is clamped to the picture.
struct Sample {
    std::vector<int64_t> columns, rows;
    std::vector<uint8_t> rgba;
};
Sample sampleArea(std::span<const uint8_t> picture, int64_t w, int64_t h, Tiles::Rect area, int64_t outW, int64_t outH);

}  // namespace Tone
