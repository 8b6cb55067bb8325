// The Tone panel's sections: when each differs from its defaults, putting one back, the channel
// curve ends of the per-channel level rows, and the four Reset buttons.

#include <algorithm>

#include "App/Viewer/Tone.h"

namespace Tone {

// The keys are what sectionActive and sectionReset compare against, so a renamed key must change
// there too. "histogram" and "scope" hold no settings: the first function answers false for them
// and the second does nothing.
const std::vector<std::pair<std::string, std::string>>& sectionNames() {
    static const std::vector<std::pair<std::string, std::string>> names = {  // l10n: table 1
        {"histogram", "Histogram"}, {"scope", "Vectorscope"}, {"light", "Light"},         {"curves", "Curves"},
        {"levels", "Levels"},       {"color", "Color"},       {"split", "Split Toning"},
    };
    return names;
}

// l10n: returns
std::string sectionTitle(const std::string& key) {
    for (const auto& [k, title] : sectionNames())
        if (k == key) return title;  // l10n: marked in the table above
    return key;  // l10n: marked (a section the table lacks shows its key)
}

bool sectionActive(const std::string& section, const AdjustmentState& s) {
    // Written as "not equal" so that a NaN counts as different.
    if (section == "light")
        return !(s.exposure == 0) || !(s.contrast == 0) || !(s.whites == 0) || !(s.blacks == 0) ||
               !(s.highlights == 0) || !(s.shadows == 0);
    if (section == "curves") return s.curvesActive();
    if (section == "levels")
        return !(s.blackPoint == 0) || !(s.whitePoint == 255) || !(s.gamma == 1) || !(s.outputBlack == 0) ||
               !(s.outputWhite == 255);
    // Saturation is a factor whose neutral is 1, unlike the other three, which rest at 0.
    if (section == "color") return !(s.saturation == 1) || !(s.vibrance == 0) || !(s.warmth == 0) || !(s.tint == 0);
    // The two hues are not tested, so turning a hue alone leaves the section inactive.
    if (section == "split") return !(s.splitShadowSat == 0) || !(s.splitHighlightSat == 0) || !(s.splitBalance == 0);
    return false;
}

// The values come from a default-constructed state, whereas sectionActive compares with literals
// and resetRows uses each row's neutral. A changed default has to be changed in all three for a
// reset section to read as inactive. An unknown key changes nothing.
void sectionReset(const std::string& section, AdjustmentState& s) {
    const AdjustmentState d;
    if (section == "light") {
        s.exposure = d.exposure, s.contrast = d.contrast, s.whites = d.whites, s.blacks = d.blacks;
        s.highlights = d.highlights, s.shadows = d.shadows;
    } else if (section == "curves") {
        // This replaces the whole list, so the channel ends set by the per-channel level rows go
        // too.
        s.curves = d.curves;
    } else if (section == "levels") {
        s.blackPoint = d.blackPoint, s.whitePoint = d.whitePoint, s.gamma = d.gamma;
        s.outputBlack = d.outputBlack, s.outputWhite = d.outputWhite;
    } else if (section == "color") {
        s.saturation = d.saturation, s.vibrance = d.vibrance, s.warmth = d.warmth, s.tint = d.tint;
    } else if (section == "split") {
        s.splitShadowHue = d.splitShadowHue, s.splitShadowSat = d.splitShadowSat;
        s.splitHighlightHue = d.splitHighlightHue, s.splitHighlightSat = d.splitHighlightSat;
        s.splitBalance = d.splitBalance;
    }
}

// Moves one end of a channel's curve, with value on the 0..255 scale. The curve is edited as a
// copy and stored only at the end.
void setChannelBound(AdjustmentState& s, int channel, bool black, float value) {
    // A negative channel must leave before the cast to size_t below, which would turn it into a
    // huge index and make the loop add curves without end.
    if (channel < 0) return;
    while (s.curves.size() <= size_t(channel)) s.curves.emplace_back();
    std::vector<AdjustmentState::CurvePoint> pts = s.curves[size_t(channel)];
    if (pts.size() > 2) return;  // drawn by hand
    // An empty or one-point curve starts again as the straight line, so both ends exist before one
    // of them is moved.
    if (pts.size() != 2) pts = {{0, 0}, {1, 1}};
    // Only x moves. A black of 51 on an empty curve gives about {0.2, 0} and {1, 1}.
    pts[black ? 0 : 1].x = value / 255;
    // With both ends home the curve is stored empty, which is what makes channelRowsShown hide the
    // rows again. The exact comparison works because 0/255 and 255/255 come out as exactly 0 and
    // 1.
    if (pts[0].x == 0 && pts[1].x == 1) pts.clear();
    s.curves[size_t(channel)] = std::move(pts);
}

bool channelRowsShown(const AdjustmentState& s, int channel) {
    if (channel < 0 || size_t(channel) >= s.curves.size()) return false;
    const size_t n = s.curves[size_t(channel)].size();
    // An empty curve is the untouched straight line, and three or more points mean one drawn by
    // hand. Only what lies between belongs to the level rows.
    return n == 1 || n == 2;
}

// Each button joins the row sets that resetRows puts back with a test of whether there is anything
// to put back. The pointers stay valid because each row set is a static that is never rebuilt.
const std::vector<ResetButton>& resetButtons() {
    static const std::vector<ResetButton> buttons = {  // l10n: table 1
        {"light",
         "Exposure, contrast, highlights, shadows, whites, and blacks back to neutral. Leaves levels, curves, and "
         "color alone.",
         {&lightRows()},
         [](const AdjustmentState& s) {
             return s.exposure != 0 || s.contrast != 0 || s.whites != 0 || s.blacks != 0 || s.highlights != 0 ||
                    s.shadows != 0;
         }},
        {"levels",
         "Black, white and midtone back to neutral. Leaves color and any curves you drew by hand alone—but if Auto "
         "Levels stretched channels separately, this clears that stretch too, since that's what set it.",
         {&levelRows(), &channelLevelRows()},
         [](const AdjustmentState& s) {
             if (s.blackPoint != 0 || s.whitePoint != 255 || s.gamma != 1) return true;
             // Curve 0 is not a channel curve, so a list of one or none has no channel ends to
             // clear.
             if (s.curves.size() <= 1) return false;
             for (size_t c = 1; c <= 3 && c < s.curves.size(); ++c) {
                 // The same rule as channelRowsShown: a channel curve of three or more points does
                 // not count towards this button, and resetting would not touch it either.
                 const size_t n = s.curves[c].size();
                 if (n == 1 || n == 2) return true;
             }
             return false;
         }},
        {"color", "Warmth, tint, saturation and vibrance back to neutral. Leaves levels and curves alone.",
         {&colorRows()},
         [](const AdjustmentState& s) { return s.saturation != 1 || s.vibrance != 0 || s.warmth != 0 || s.tint != 0; }},
        {"split", "Both tones and the balance back to off. Leaves everything else alone.",
         {&splitShadowRows(), &splitHighlightRows(), &splitBalanceRows()},
         [](const AdjustmentState& s) { return s.splitShadowSat != 0 || s.splitHighlightSat != 0; }},
    };
    return buttons;
}

// Writes each row's neutral through its own setter. For a channel at {0.2, 0}, {0.9, 1} the black
// row first moves x to 0, then the white row moves the other to 1, and setChannelBound empties the
// curve. Hand-drawn curves pass through unchanged.
void resetRows(const ResetButton& button, AdjustmentState& state) {
    for (const auto* rows : button.rows)
        for (const Row& row : *rows) row.set(state, float(row.neutral));
}

}  // namespace Tone
