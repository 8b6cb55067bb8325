// Numbers and times written the way a language writes them.

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <memory>

#include "App/L10n/L10n.h"

namespace L10n {

std::string grouped(int64_t value, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(locale.c_str());
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(where, status));
    // Without a formatter the plain digits are returned, ungrouped.
    if (U_FAILURE(status) || !format) return std::to_string(value);
    // Grouping is only permitted here; the locale's own rule still decides from how many digits on
    // a separator appears.
    format->setGroupingUsed(true);
    icu::UnicodeString text;
    format->format(value, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string dateTime(std::time_t when, const std::string& locale) {
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(locale.c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    // The fallback is the bare count of seconds, not an empty text.
    if (!format) return std::to_string(int64_t(when));
    icu::UnicodeString text;
    // ICU counts milliseconds since 1970, hence the factor. Converting to double before
    // multiplying keeps a large time from overflowing an integer.
    format->format(UDate(double(when) * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace L10n
