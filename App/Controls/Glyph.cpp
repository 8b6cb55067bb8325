/*
 * Settles the icon font family once per process, an empty `QUENBY_ICON_FONT` counting as unset,
 * and turns single code points into UTF-8 strings.
 */
#include "App/Controls/Glyph.h"

#include <QString>

#include "Platform/Switches/Switches.h"
#include "Platform/UI/IconFont.h"

namespace Glyph {

const std::string& font() {
    static const std::string family = [] {
        if (auto chosen = Switches::env("QUENBY_ICON_FONT"); chosen && !chosen->empty()) return *chosen;
        return IconFont::materialFamily().toStdString();
    }();
    return family;
}

std::string of(char32_t codePoint) { return QString::fromUcs4(&codePoint, 1).toStdString(); }

}  // namespace Glyph
