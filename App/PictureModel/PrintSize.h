#pragma once

// The print size of exports: keep the pixels, only tag them with a resolution, or resize the
// short side to `shortInches` at `dpi`. Stored in the preferences, in export presets and in the
// hot-folder settings as {"mode", "dpi", "shortInches", "enlarge"}; every key is read on its own
// and falls back to its default, and only a value that is not an object fails to decode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct PrintSize {
    enum class Mode { keep, tag, resize };

    Mode mode = Mode::keep;
    int64_t dpi = 300;
    double shortInches = 8.0;
    bool enlarge = false;

    bool operator==(const PrintSize&) const = default;

    static std::string_view modeText(Mode mode);  // "keep", "tag", "resize"
    static std::optional<Mode> modeFromText(std::string_view text);

    // round(dpi x inches) with dpi clamped to 1..4800 and inches to 0..200 (8 when not finite):
    // the short side's target length in pixels.
    int64_t targetShort() const;
    // The sentence shown under the setting. `locale` names the locale of the pixel count's digit
    // grouping (an ICU name such as "en_US"); empty means the interface language's, or in English the
    // current locale's.
    std::string note(bool replacing, const std::string& locale = {}) const;
    static int64_t clampedDpi(int64_t dpi);

    nlohmann::json toJSON() const;
    static std::optional<PrintSize> fromJSON(const nlohmann::json& value);
};
