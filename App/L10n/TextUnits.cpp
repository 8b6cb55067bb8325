/*
 * Wraps ICU so that UTF-8 text can be handled in whole characters instead of bytes. boundaries
 * finds the byte offsets of the characters, and characters cuts views at them, which are valid
 * only while the underlying text lives. The tests for letters, numbers and visibility start from
 * the first scalar of such a view, while case mapping and NFC work on whole texts. Where ICU
 * cannot supply a service, the helpers fall back to something plainer, such as one character per
 * scalar, the text unchanged or byte order.
 */
#include "App/L10n/TextUnits.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cmath>
#include <memory>

namespace TextUnits {

namespace {

// Break iterators are not thread-safe; each thread keeps its own.
icu::BreakIterator* characterBreaks() {
    // Created at a thread's first call and reused after that. It stays null if ICU could not make
    // one, which boundaries checks.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// Boundaries of the characters of `text` (byte offsets, 0 first and the size last).
std::vector<size_t> boundaries(std::string_view text) {
    // The leading 0 is present on every path, so callers may subtract one from the size.
    std::vector<size_t> edges{0};
    if (text.empty()) return edges;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    icu::BreakIterator* breaks = characterBreaks();
    if (U_SUCCESS(status) && breaks) {
        breaks->setText(ut, status);
        if (U_SUCCESS(status)) {
            // Starts with next() because 0 is already in the list. The offsets count UTF-8 bytes:
            // a two-byte "é" followed by "a" gives 0, 2, 3.
            for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next())
                edges.push_back(static_cast<size_t>(at));
        }
    }
    utext_close(ut);
    // One test covers a failed open, a missing iterator and a walk that stopped early, as each
    // leaves the last edge short of the size.
    if (edges.back() != text.size()) {
        // No segmentation available: fall back to one character per scalar.
        edges.assign(1, 0);
        int32_t i = 0;
        const auto length = static_cast<int32_t>(text.size());
        while (i < length) {
            UChar32 c;
            // Advances by at least one byte even on ill-formed input, so the loop ends exactly at
            // the length.
            U8_NEXT(text.data(), i, length, c);
            (void)c;
            edges.push_back(static_cast<size_t>(i));
        }
    }
    return edges;
}

std::string caseMapped(std::string_view text, bool upper) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    // The empty locale name selects the root rules, so "I" becomes "i" whatever the user's
    // language. Full mappings may change the length: "ß" becomes "SS".
    if (upper) icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    else icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

const icu::Normalizer2* nfc() {
    // ICU owns this shared instance, so it must not be deleted. When it is null, canonical returns
    // texts unchanged and isCanonical answers true, which keeps the two in step.
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* made = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return instance;
}

bool isASCII(std::string_view text) {
    // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and pass
    // as ASCII.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<size_t> edges = boundaries(text);
    std::vector<std::string_view> out;
    out.reserve(edges.size() - 1);
    for (size_t i = 1; i < edges.size(); ++i) out.push_back(text.substr(edges[i - 1], edges[i] - edges[i - 1]));
    return out;
}

std::string_view lastCharacter(std::string_view text) {
    if (text.empty()) return text;
    // Segmented from the start: regional-indicator pairs depend on everything before them.
    std::vector<size_t> edges = boundaries(text);
    // A non-empty text has at least the edges 0 and its size, so the last but one exists.
    return text.substr(edges[edges.size() - 2]);
}

char32_t firstScalar(std::string_view character) {
    if (character.empty()) return 0;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(character.data(), i, static_cast<int32_t>(character.size()), c);
    // A negative value marks ill-formed bytes. An empty text gave 0 above.
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

bool isLetter(std::string_view character) {
    // Only the first scalar is asked, so "e" followed by a combining accent is a letter.
    return !character.empty() && u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool isNumeric(std::string_view character) {
    // Wider than the digits 0 to 9: "½" and "²" have a numeric type too.
    return !character.empty() &&
           u_getIntPropertyValue(static_cast<UChar32>(firstScalar(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::optional<int64_t> wholeNumberValue(std::string_view character) {
    if (character.empty()) return std::nullopt;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(character.data(), i, static_cast<int32_t>(character.size()), c);
    // The one scalar must fill the character, so a digit with a combining mark has no value here.
    if (c < 0 || static_cast<size_t>(i) != character.size()) return std::nullopt;
    double value = u_getNumericValue(c);
    // Refuses fractions such as "½" (0.5). The limit keeps values in the range where a double
    // holds whole numbers exactly and the cast cannot overflow.
    if (value == U_NO_NUMERIC_VALUE || value != std::floor(value) || std::fabs(value) > 1e15) return std::nullopt;
    return static_cast<int64_t>(value);
}

bool isUppercase(std::string_view character) {
    if (character.empty()) return false;
    if (u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_UPPERCASE)) return true;
    // Also accepts a character that upper-casing leaves alone and lower-casing changes. A digit
    // fails, since neither mapping changes it.
    return uppercased(character) == character && lowercased(character) != character;
}

bool containsLetter(std::string_view text) {
    for (std::string_view character : characters(text))
        if (isLetter(character)) return true;
    return false;
}

std::string lowercased(std::string_view text) { return caseMapped(text, false); }
std::string uppercased(std::string_view text) { return caseMapped(text, true); }

std::string canonical(std::string_view text) {
    const icu::Normalizer2* normalizer = nfc();
    // ASCII text is already in NFC, so the common case skips the normalizer.
    if (!normalizer || isASCII(text)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

bool isCanonical(std::string_view text) {
    const icu::Normalizer2* normalizer = nfc();
    if (!normalizer || isASCII(text)) return true;
    UErrorCode status = U_ZERO_ERROR;
    bool normal = normalizer->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    // A failed check counts as normal, so callers keep the text as it is.
    return U_FAILURE(status) || normal;
}

bool sameCharacter(std::string_view character, std::string_view literal) {
    if (character == literal) return true;
    // An ASCII character is its own NFC form, so unequal bytes settle it. Others need normalizing:
    // the Kelvin sign U+212A becomes "K".
    if (isASCII(character)) return false;
    return canonical(character) == literal;
}


std::function<bool(std::string_view, std::string_view)> browserOrder() {
    // The C locale's order ("en_US_POSIX") is that of code points, upper case apart from lower;
    // the root order stands in for it.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    // Shared because std::function must be copyable; copies of the returned order use the same
    // collator.
    std::shared_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) return [](std::string_view a, std::string_view b) { return a < b; };
    // Secondary strength ignores case but still tells accents apart: "a" equals "A" and differs
    // from "á".
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Names that differ only in case give false both ways round, which is the equivalence a sort
    // expects from a strict order.
    return [collator](std::string_view a, std::string_view b) {
        UErrorCode err = U_ZERO_ERROR;
        return collator->compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())),
                                     icu::StringPiece(b.data(), int32_t(b.size())), err) == UCOL_LESS;
    };
}

bool isVisibleOrSpace(std::string_view character) {
    // An empty character reads as scalar 0, a control character, and gives false. Ill-formed bytes
    // read as U+FFFD, a symbol, and give true.
    switch (u_charType(UChar32(firstScalar(character)))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return false;
    default:
        return true;
    }
}

std::string mediumDateShortTime(int64_t msSinceEpoch) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
    // Falls back to the bare number of milliseconds.
    if (!format) return std::to_string(msSinceEpoch);
    icu::UnicodeString shown;
    // The input is already in ICU's unit, milliseconds, so nothing is scaled.
    format->format(UDate(msSinceEpoch), shown);
    std::string out;
    return shown.toUTF8String(out);
}

}  // namespace TextUnits
