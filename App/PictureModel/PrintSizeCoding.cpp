/*
 * Converts a print size to JSON and back. Writing and reading share modeText as the one source of
 * mode names, so the two directions can't drift apart. Reading starts from a default object and
 * replaces a field only when its key is present and decodes.
 */
#include "App/PictureModel/PrintSize.h"

#include <string>

#include "App/Coding/JSONRead.h"

using nlohmann::json;

std::string_view PrintSize::modeText(Mode mode) {
    switch (mode) {
        case Mode::tag: return "tag";
        case Mode::resize: return "resize";
        case Mode::keep: break;
    }
    // Sits after the switch so that a value outside the enumerators also gets a text.
    return "keep";
}

std::optional<PrintSize::Mode> PrintSize::modeFromText(std::string_view text) {
    // A new mode must join this list too, or it would be written but not recognised on reading.
    for (Mode mode : {Mode::keep, Mode::tag, Mode::resize})
        if (modeText(mode) == text) return mode;
    return std::nullopt;
}

json PrintSize::toJSON() const {
    return json{{"mode", std::string(modeText(mode))}, {"dpi", dpi}, {"shortInches", shortInches}, {"enlarge", enlarge}};
}

std::optional<PrintSize> PrintSize::fromJSON(const json& value) {
    if (!value.is_object()) return std::nullopt;
    PrintSize size;
    if (const json* mode = JSONRead::member(value, "mode"))
        if (auto text = JSONRead::text(*mode))
            size.mode = modeFromText(*text).value_or(size.mode);
    if (const json* dpi = JSONRead::member(value, "dpi")) size.dpi = JSONRead::integer(*dpi).value_or(size.dpi);
    if (const json* inches = JSONRead::member(value, "shortInches"))
        size.shortInches = JSONRead::real(*inches).value_or(size.shortInches);
    if (const json* enlarge = JSONRead::member(value, "enlarge"))
        size.enlarge = JSONRead::boolean(*enlarge).value_or(size.enlarge);
    return size;
}
