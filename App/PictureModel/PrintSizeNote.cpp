#include "App/PictureModel/PrintSize.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

int64_t PrintSize::clampedDpi(int64_t dpi) { return std::clamp<int64_t>(dpi, 1, 4800); }

int64_t PrintSize::targetShort() const {
    double inches = shortInches;
    if (!std::isfinite(inches)) inches = 8;
    else if (inches <= 0) inches = 0;
    else if (inches > 200) inches = 200;
    return int64_t(std::round(double(clampedDpi(dpi)) * inches));
}

static std::string grouped(int64_t value, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(locale.c_str());
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(where, status));
    if (U_FAILURE(status) || !format) return std::to_string(value);
    format->setGroupingUsed(true);
    icu::UnicodeString text;
    format->format(value, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// l10n: returns
std::string PrintSize::note(bool replacing, const std::string& locale) const {
    switch (mode) {
    case Mode::keep:
        return "";
    case Mode::tag:
        return "Every pixel is kept; files are marked " + std::to_string(dpi) + " DPI.";
    case Mode::resize:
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
