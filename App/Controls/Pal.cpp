/*
 * Holds the built-in palettes and copies the chosen one into the global colours, from which the
 * scope's backdrop and Qt's application palette are then set. `use` finds a row by its key and
 * fills the fields by position, so the rows and the field list share one fixed order. `names`
 * pairs the same keys with their display titles.
 */
#include "App/Controls/Pal.h"

#include <array>

#include <QApplication>
#include <QPalette>

#include "App/Viewer/Scope.h"
#include "Platform/UI/Element.h"

namespace Pal {

namespace {

struct Palette {
    std::string_view key;
    std::array<uint32_t, 11> colors;  // panel … buttonFill, in the order of the fields
};

// The first row is what an unknown key gives. Its values equal the initial ones in the header, so
// the default looks the same before and after `use`.
constexpr Palette kPalettes[] = {
    {"safelight", {0x26282B, 0x1F2124, 0x1C1E21, 0x3D4147, 0xD9DCE0, 0xAFB3B8, 0x8B9096, 0xE56909, 0xC25607, 0xFFF3E8, 0x313439}},
    {"instrument", {0x26282B, 0x1F2124, 0x1C1E21, 0x3D4147, 0xD9DCE0, 0xAFB3B8, 0x8B9096, 0xAEB6BF, 0xD9DCE0, 0x17181A, 0x313439}},
    {"studio", {0x323232, 0x2A2A2A, 0x262626, 0x4A4A4A, 0xD6D6D6, 0xC0C0C0, 0x9A9A9A, 0x4A90D9, 0x3A6EA5, 0xFFFFFF, 0x3F3F3F}},
    {"darkroom", {0x2B2724, 0x242019, 0x201C17, 0x453D31, 0xDAD2C2, 0xBBB2A1, 0x968C7A, 0xC2A065, 0x6C5730, 0xF4EAD6, 0x363028}},
    {"daylight", {0xF3F2F0, 0xE6E5E3, 0xDAD9D7, 0xBFBEBC, 0x212224, 0x4F5155, 0x606367, 0xB44C05, 0x903C04, 0xFFFFFF, 0xE0DFDD}},
};

}  // namespace

void use(std::string_view key) {
    const Palette* chosen = &kPalettes[0];
    for (const Palette& palette : kPalettes) {
        if (palette.key == key) chosen = &palette;
    }
    // Position ties each field to its colour: the seventh value, for example, lands in `mark`. The
    // loop runs over the colours, so a colour added to the rows needs a field here too, or the
    // loop would read past this list.
    UI::Color* fields[] = {&panel, &panelDeep, &well, &hairline, &text, &secondary,
                           &mark,  &accent,    &accentDeep, &onAccent, &buttonFill};
    for (size_t i = 0; i < chosen->colors.size(); ++i) *fields[i] = UI::Color::rgb(chosen->colors[i]);
    light = chosen->key == "daylight";
    Scope::backdrop = {panelDeep.r, panelDeep.g, panelDeep.b};
    // Qt's own parts of the window (scroll bars, menus, text fields, tooltips) follow too.
    if (qApp) {
        QPalette p;
        p.setColor(QPalette::Window, UI::toQColor(panel));
        p.setColor(QPalette::WindowText, UI::toQColor(text));
        p.setColor(QPalette::Base, UI::toQColor(well));
        p.setColor(QPalette::AlternateBase, UI::toQColor(panelDeep));
        p.setColor(QPalette::Text, UI::toQColor(text));
        p.setColor(QPalette::PlaceholderText, UI::toQColor(secondary));
        p.setColor(QPalette::Button, UI::toQColor(buttonFill));
        p.setColor(QPalette::ButtonText, UI::toQColor(text));
        p.setColor(QPalette::Highlight, UI::toQColor(accent));
        p.setColor(QPalette::HighlightedText, UI::toQColor(onAccent));
        p.setColor(QPalette::ToolTipBase, UI::toQColor(panelDeep));
        p.setColor(QPalette::ToolTipText, UI::toQColor(text));
        p.setColor(QPalette::Light, UI::toQColor(hairline));
        p.setColor(QPalette::Mid, UI::toQColor(hairline));
        p.setColor(QPalette::Dark, UI::toQColor(panelDeep));
        // Setting a role without a group covers the disabled state as well, so these overrides
        // must come after the calls above.
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            p.setColor(QPalette::Disabled, role, UI::toQColor(mark));
        }
        QApplication::setPalette(p);
    }
}

// A key listed here without a row in `kPalettes` would select the default colours.
const std::vector<std::pair<std::string, std::string>>& names() {
    static const std::vector<std::pair<std::string, std::string>> list = {  // l10n: table 1
        {"safelight", "Safelight (Default)"},
        {"instrument", "Neutral"},
        {"studio", "Ortho"},
        {"darkroom", "Darkroom"},
        {"daylight", "Daylight (light interface)"},
    };
    return list;
}

}  // namespace Pal
