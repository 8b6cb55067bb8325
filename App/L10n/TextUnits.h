#pragma once

// Unicode text units for translation, over UTF-8 (ICU underneath):
//   a character is an extended grapheme cluster;
//   a letter is a character whose first scalar is Alphabetic;
//   a numeric character's first scalar has a Unicode numeric type;
//   case conversions are the full, locale-independent mappings of whole texts;
//   equality of texts is canonical equivalence (compared in NFC).
// Ill-formed UTF-8 is read as U+FFFD and never fails.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TextUnits {

// The text's characters, as views into it, in order.
std::vector<std::string_view> characters(std::string_view text);
// The last character, or empty for an empty text.
std::string_view lastCharacter(std::string_view text);

char32_t firstScalar(std::string_view character);
bool isLetter(std::string_view character);
bool isNumeric(std::string_view character);
// The value of a single-scalar character whose numeric value is a whole number.
std::optional<int64_t> wholeNumberValue(std::string_view character);
bool isUppercase(std::string_view character);
bool containsLetter(std::string_view text);
// A character that shows as itself: its first scalar is a letter, mark, number, punctuation,
// symbol or space separator (not a control, format, private-use, unassigned or line/paragraph
// separator character).
bool isVisibleOrSpace(std::string_view character);

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// NFC, the form in which canonically equivalent texts are byte-equal.
std::string canonical(std::string_view text);
bool isCanonical(std::string_view text);
// True when `character` is canonically equivalent to `literal` (given in NFC).
bool sameCharacter(std::string_view character, std::string_view literal);

// The order in which a file browser lists names: letters without regard to case, runs of digits
// by their value, in the user's language ("2" before "10"). The comparison is strict and
// usable from one thread at a time; the code points' order when no collator can be had.
std::function<bool(std::string_view, std::string_view)> browserOrder();

// A moment (milliseconds since 1970) as the user's locale writes it: medium date, short time,
// in the system's time zone.
std::string mediumDateShortTime(int64_t msSinceEpoch);

}  // namespace TextUnits
