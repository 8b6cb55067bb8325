#pragma once

// The building blocks every panel of the window is assembled from: the standard panel button,
// a collapsible section header, a bordered container, an inspector group, a two-column pair, a
// labelled slider row, one icon, and the sheet of every icon glyph the program uses. Titles are
// English interface texts, translated here. Colours are the palette's at the moment of
// building. Window thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "App/Controls/Controls.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"

namespace Panels {

// What section headers need of the application: the stored open states (`Prefs::folds`) and
// the panels that show a note beside their header.
struct HeaderHost {
    // The stored open state of a section, if any.
    std::function<std::optional<bool>(const std::string& title)> storedFold;
    // Stores a new open state and saves the preferences.
    std::function<void(const std::string& title, bool open)> storeFold;
    // The note beside the "TONE" or "HOT FOLDER" header was made; `open` is the section's state.
    std::function<void(const std::string& title, UI::TextBlock* note, bool open)> noteMade;
    // A header was opened or closed by a click (after its state was stored).
    std::function<void(const std::string& title, bool open)> toggled;
};

// Headers made by a builder call back into it: it lives as long as the window.
class Builder {
public:
    explicit Builder(HeaderHost host = {});

    UI::Button* panelButton(const std::string& title, bool accent, const std::optional<std::string>& glyph,
                            std::function<void()> action);
    UI::Button* header(const std::string& title, double size, int kerning, UI::Element* body, bool open);
    UI::Border* container(const std::string& title, const std::vector<UI::Element*>& elements, bool open);
    UI::StackPanel* group(const std::string& title, const std::vector<UI::Element*>& elements, bool open,
                          UI::Element* headerExtra = nullptr);
    UI::Grid* pair(UI::Element* a, UI::Element* b);
    // A pair of fixed-width sides: side by side when both fit the inspector's width, else `b`
    // under `a`, at the end.
    UI::Grid* fittedPair(UI::Element* a, UI::Element* b);
    UI::StackPanel* slider(const std::string& title, AccentSlider* slider, UI::TextBlock* readout);
    UI::FontIcon* icon(const std::string& glyph, double size, UI::Color color);
    UI::Border* glyphSheet();

    // The holder of the last group's header (the Tone panel adds to it right after its call).
    QPointer<UI::Grid> toneHeaderHolder;

private:
    HeaderHost host_;
};

// The plaster drawn for repair: side x side pixels in `color`.
UI::Drawing* bandageIcon(double side, UI::Color color);

// The icon code points the glyph sheet shows, in its order.
const std::vector<char32_t>& glyphSheetCodes();

}  // namespace Panels
