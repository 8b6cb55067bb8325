// The Tone panel's summary line, the note beside its folded header and the line that names
// hidden sections whose settings still apply.

#include <algorithm>

#include "App/L10n/L10n.h"
#include "App/Viewer/Tone.h"
#include "Platform/Base/Format.h"

namespace Tone {

namespace {

// The summary's words and the hidden line's sections share their tests.
bool lightOn(const AdjustmentState& s) {
    return s.exposure != 0 || s.contrast != 0 || s.whites != 0 || s.blacks != 0 || s.highlights != 0 || s.shadows != 0;
}
bool levelsOn(const AdjustmentState& s) { return s.blackPoint != 0 || s.whitePoint != 255 || s.gamma != 1; }
bool colorOn(const AdjustmentState& s) { return s.saturation != 1 || s.vibrance != 0 || s.warmth != 0 || s.tint != 0; }
bool splitOn(const AdjustmentState& s) { return s.splitShadowSat != 0 || s.splitHighlightSat != 0; }

std::string joined(const std::vector<std::string>& parts, const std::string& between) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? between : "") + parts[i];
    return out;
}

}  // namespace

std::string summary(const AdjustmentState& s) {
    if (s == AdjustmentState()) return "no adjustments";
    std::vector<std::string> words;
    if (lightOn(s)) words.push_back("light");
    if (levelsOn(s)) words.push_back("levels");
    if (s.curvesActive()) words.push_back("curves");
    if (colorOn(s)) words.push_back("color");
    if (splitOn(s)) words.push_back("split toning");
    if (words.empty()) return "adjusted";
    return "adjusted \u00B7 " + joined(words, ", ");
}

std::string headerNote(const AdjustmentState& s, bool panelOpen) {
    if (panelOpen || s == AdjustmentState()) return "";
    return "\u00B7 adjusted";
}

std::vector<std::string> hiddenApplied(const AdjustmentState& s, const std::vector<std::string>& hidden) {
    const std::vector<std::pair<std::string, bool>> sections = {
        {"light", lightOn(s)}, {"curves", s.curvesActive()}, {"levels", levelsOn(s)},
        {"color", colorOn(s)}, {"split", splitOn(s)},
    };
    std::vector<std::string> out;
    for (const auto& [key, applies] : sections)
        if (applies && std::find(hidden.begin(), hidden.end(), key) != hidden.end()) out.push_back(key);
    return out;
}

// Each title is translated and the line is translated whole around them (the last two joined by
// its own "and"), so the sentence agrees with its one section or its several.
std::string hiddenLine(const std::vector<std::string>& keys) {
    if (keys.empty()) return "";
    std::vector<std::string> titles;
    for (const auto& key : keys) titles.push_back(L10n::tr(sectionTitle(key)));  // l10n: marked
    if (titles.size() == 1) return L10n::tr(Text::format("%s is hidden but still applied.", titles[0].c_str()));
    const std::vector<std::string> head(titles.begin(), titles.end() - 1);
    return L10n::tr(
        Text::format("%s and %s are hidden but still applied.", joined(head, ", ").c_str(), titles.back().c_str()));
}

}  // namespace Tone
