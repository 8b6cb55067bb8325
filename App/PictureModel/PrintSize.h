#pragma once

// The export print size: keep the pixels, tag the files with a resolution, or resample the short
// side to a length in inches at a resolution. Stored as JSON with the keys "mode", "dpi",
// "shortInches" and "enlarge"; every key is optional on reading.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct PrintSize {
    enum class Mode { keep, tag, resize };

    Mode mode = Mode::keep;
    int64_t dpi = 300;          // dots per inch; clamped to 1..4800 where it is used
    double shortInches = 8;     // length of the short side; clamped to 0..200 where it is used
    bool enlarge = false;       // also enlarge pictures smaller than the target

    bool operator==(const PrintSize&) const = default;

    // round(dpi x inches) with both clamped: the short side's target length in pixels.
    int64_t targetShort() const;
    // The sentence shown under the setting. `locale` names the locale for the digit grouping of
    // the pixel count (ICU name such as "en_US"); empty means the current locale.
    std::string note(bool replacing, const std::string& locale = {}) const;

    static int64_t clampedDpi(int64_t dpi);
    static const char* modeText(Mode mode);
};

void to_json(nlohmann::json& json, const PrintSize& size);
// Each key on its own: a missing or unreadable value takes its default. Throws
// nlohmann::json::type_error only when `json` is not an object.
void from_json(const nlohmann::json& json, PrintSize& size);
