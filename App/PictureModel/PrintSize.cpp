/*
 * Computes a print size's pixel target, its explanatory sentence and its JSON form. Limits on
 * resolution and inches are applied when the target is computed, not when values are read, so the
 * fields can hold numbers outside those ranges. The resize sentence takes its length from the same
 * calculation and has ICU group the digits. Reading starts from a default object and takes over
 * each key whose type fits.
 */
#include "App/PictureModel/PrintSize.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

int64_t PrintSize::clampedDpi(int64_t dpi) { return std::clamp<int64_t>(dpi, 1, 4800); }

const char* PrintSize::modeText(Mode mode) {
    switch (mode) {
    case Mode::keep: return "keep";
    case Mode::tag: return "tag";
    case Mode::resize: return "resize";
    }
    return "keep";
}

int64_t PrintSize::targetShort() const {
    // Works on a copy, so the stored field stays as it was. With 300 dpi and 8 inches the result
    // is 2400; the limits cap it at 4800 x 200 = 960000, which fits the integer easily.
    double inches = shortInches;
    // This test must come first: NaN fails both comparisons below and would reach the integer
    // conversion.
    if (!std::isfinite(inches)) inches = 8;
    else if (inches <= 0) inches = 0;
    else if (inches > 200) inches = 200;
    return int64_t(std::round(double(clampedDpi(dpi)) * inches));
}

static std::string grouped(int64_t value, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(locale.c_str());
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(where, status));
    // When ICU can't supply a formatter the number still appears, as plain digits without
    // grouping.
    if (U_FAILURE(status) || !format) return std::to_string(value);
    format->setGroupingUsed(true);
    icu::UnicodeString text;
    format->format(value, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string PrintSize::note(bool replacing, const std::string& locale) const {
    switch (mode) {
    case Mode::keep:
        return "";
    case Mode::tag:
        return "Every pixel is kept; files are marked " + std::to_string(dpi) + " DPI.";
    case Mode::resize:
        // Comes before the enlarge test because with a replaced original neither resize sentence
        // applies.
        if (replacing)
            return "With the original replaced or removed, nothing is resized: every pixel is kept and files are marked " +
                   std::to_string(clampedDpi(dpi)) + " DPI.";
        if (enlarge)
            return "The short side becomes " + grouped(targetShort(), locale) +
                   " px. Larger scans are scaled down and lose detail; smaller ones are enlarged and look softer.";
        return "The short side becomes " + grouped(targetShort(), locale) +
               " px. Larger scans are scaled down and lose detail; smaller ones keep their size and are marked " +
               std::to_string(dpi) + " DPI.";
    }
    return "";
}

void to_json(nlohmann::json& json, const PrintSize& size) {
    json = nlohmann::json{{"mode", PrintSize::modeText(size.mode)},
                          {"dpi", size.dpi},
                          {"shortInches", size.shortInches},
                          {"enlarge", size.enlarge}};
}

void from_json(const nlohmann::json& json, PrintSize& size) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "print size is not an object", &json);
    // Resets what the caller passed in, so a missing key gives the default and not a value left
    // from before.
    size = PrintSize{};
    if (auto it = json.find("mode"); it != json.end() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        // No branch for "keep": it and any unknown text leave the default mode in place.
        if (text == "tag") size.mode = PrintSize::Mode::tag;
        else if (text == "resize") size.mode = PrintSize::Mode::resize;
    }
    if (auto it = json.find("dpi"); it != json.end() && it->is_number()) {
        // Whole numbers only, also when written as 300.0; anything else is unreadable.
        const double v = it->get<double>();
        // Below 9e15 a double holds every whole number exactly, so the cast loses nothing. 300.0
        // is taken as 300, while 300.5 leaves the default. Zero and negative numbers pass here and
        // are raised to 1 by clampedDpi.
        if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 9e15) size.dpi = int64_t(v);
    }
    if (auto it = json.find("shortInches"); it != json.end() && it->is_number()) size.shortInches = it->get<double>();
    if (auto it = json.find("enlarge"); it != json.end() && it->is_boolean()) size.enlarge = it->get<bool>();
}
