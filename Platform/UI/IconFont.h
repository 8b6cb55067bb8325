#pragma once

// The icon table: the program names its icons by code points of its own icon vocabulary; the
// font drawn here is the Material Icons font, whose glyphs sit at other code points. One table
// (Resources/Glyphs/icon-glyphs.txt, built into the program) maps each code point the program
// uses to its Material glyph. A code point missing from the table is drawn as it is and logged
// once ("glyph: ...").

#include <string>
#include <string_view>
#include <vector>

#include <QString>

namespace IconFont {

// The family name of the Material Icons font; the font file is loaded from the system's font
// folder when the font database does not list it yet.
const QString& materialFamily();

// The Material code point for a code point of the program's vocabulary (itself when unknown).
char32_t material(char32_t codePoint);
// The text to draw for a one-character glyph string (UTF-8).
QString glyphText(std::string_view glyph);

struct Entry {
    char32_t codePoint;
    std::string materialName;
    char32_t materialCodePoint;
    std::string meaning;
};
// Every entry of the table, in the table's order.
const std::vector<Entry>& entries();

}  // namespace IconFont
