#pragma once

// The window's colours: one palette of eleven colours, chosen once at launch before the window
// is built (`Pal::use`). Elements take the colours at the moment they are built, so elements
// built later keep the colours they were built with. Until `use` runs the colours are those of
// the default palette, "safelight". Window thread only.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/UI/Color.h"

namespace Pal {

inline UI::Color panel = UI::Color::rgb(0x26282B);
inline UI::Color panelDeep = UI::Color::rgb(0x1F2124);
inline UI::Color well = UI::Color::rgb(0x1C1E21);
inline UI::Color hairline = UI::Color::rgb(0x3D4147);
inline UI::Color text = UI::Color::rgb(0xD9DCE0);
inline UI::Color secondary = UI::Color::rgb(0xAFB3B8);
inline UI::Color mark = UI::Color::rgb(0x8B9096);
inline UI::Color accent = UI::Color::rgb(0xE56909);
inline UI::Color accentDeep = UI::Color::rgb(0xC25607);
inline UI::Color onAccent = UI::Color::rgb(0xFFF3E8);
inline UI::Color buttonFill = UI::Color::rgb(0x313439);
// True only while the light palette ("daylight") is in use.
inline bool light = false;

// Sets every colour from the palette named `key`; an unknown key gives the default palette.
void use(std::string_view key);

// The palettes offered to the user, as (key, name) in menu order.
const std::vector<std::pair<std::string, std::string>>& names();

}  // namespace Pal
