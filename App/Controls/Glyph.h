#pragma once

// The window's icon font. Icons are single code points of the program's icon vocabulary, given
// as one-character UTF-8 strings; the element layer draws each through the icon table with the
// Material Icons font. `QUENBY_ICON_FONT` (read from the process environment, once) names
// another family to draw them with.

#include <string>

namespace Glyph {

// The icon font family, made on first use and kept for the life of the process.
const std::string& font();

// The one-character UTF-8 string of a code point, for callers that name icons by number.
std::string of(char32_t codePoint);

}  // namespace Glyph
