#pragma once

// The built-in translation tables, one per language code, and the parser of their text form.
//
// Table text (UTF-8): records separated by U+001E; each record is the English key, U+001F, then
// the translation (which may itself hold U+001F). No escapes, comments or trimming. A key equals,
// character for character, the English text the interface passes to `L10n::tr`; a key with
// printf-style placeholders stands for every text built from that format, and its translation
// holds the same placeholders in its own order.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace L10nTables {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
// English text (in NFC, so canonically equivalent texts meet) to translated text.
using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Never fails: records without U+001F are skipped, empty records vanish, a repeated key keeps
// its last translation.
Table parse(std::string_view text);

// The translation of `text` in `table` (compared as Unicode texts), or nullptr.
const std::string* lookup(const Table& table, std::string_view text);

// Code to table, built once at first use: "es".
const std::map<std::string, Table>& tables();

// Codes that may be chosen from the desktop's preferred languages alone. Empty: a language is
// used only when it is asked for.
const std::set<std::string>& reviewed();

// The built-in Spanish table text.
std::string_view spanishText();

}  // namespace L10nTables
