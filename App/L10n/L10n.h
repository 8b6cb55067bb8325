#pragma once

// Run-time translation of the English interface texts.
//
// Every interface text is written in English and passed through `tr` when it is shown, already
// formatted (numbers, names and English plural suffixes filled in). One interface language is
// chosen per run; with English (the default) `tr` returns every text unchanged and does no work.
// Otherwise a text is translated by an exact lookup, or else by matching it against the table's
// format keys ("Relocated %lld images"), taking the filled-in values out and putting them into the
// translated format, with Spanish plurals where the English text had its plural suffix. A text
// without translation is shown in English and logged once per run ("l10n miss: ...").
//
// The language, table and templates are built once, at first use, safely from any thread; `tr`
// is meant for the interface thread but may be called from any.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "App/L10n/L10nTables.h"

namespace L10n {

using Table = L10nTables::Table;

// The process's language: absent means English; when present, a key of `L10nTables::tables()`.
const std::optional<std::string>& lang();
// The process's table (empty for English).
const Table& table();
// Translates one English interface text; the text itself when there is no translation.
std::string tr(std::string_view text);
// Marks a text that reaches `tr` later (from a table, a constant or a variable) so that
// tools/l10n finds it; returns it unchanged.
template <class Text>
constexpr Text mark(Text text) {
    return text;
}

// The literal pieces of a format, "%%" already turned into "%": one more piece than
// placeholders ("%@", "%d", "%lld", "%lu", "%.1f", positional "%1$@" ...), never empty.
std::vector<std::string> splitTemplate(std::string_view format);
// `value` with the digit grouping of `locale` ("es" writes 2400 and 24.000), or of the desktop's
// locale when it is empty.
std::string grouped(int64_t value, const std::string& locale = {});
// A date with its time of day, in the medium form of `locale` ("27 dic 2026, 23:39" for "es").
std::string dateTime(std::time_t when, const std::string& locale);
// `text` with its last word in the Spanish plural ("imagen" -> "imágenes", "luz" -> "luces").
std::string pluralizeLastWord(std::string_view text);

// Where the interface language may come from, in the order they are tried.
struct LanguageSources {
    std::vector<std::string> arguments;             // the command line, program path first
    std::optional<std::string> languageVariable;    // QUENBY_LANG
    std::optional<std::filesystem::path> languageFile;  // "language.txt" beside the executable
    std::vector<std::string> desktopLanguages;      // most preferred first, like "es-ES"

    static LanguageSources ofProcess();
};

// The first source that names a value decides: "--lang=<code>" on the command line, then a
// non-empty QUENBY_LANG, then the letters of "language.txt"; such a value is lower-cased and cut
// to two characters, and gives its table or, when there is none, English. Without a named value
// the desktop's languages are walked, and only codes in `L10nTables::reviewed()` qualify.
std::optional<std::string> chooseLanguage(const LanguageSources& sources);

// The desktop's preferred languages: LANGUAGE (a colon-separated list), then the messages locale
// of LC_ALL, LC_MESSAGES or LANG, as names like "es-ES" ("C" and "POSIX" read as "en").
std::vector<std::string> desktopLanguages();

// One language's translator: the table, its templates (longest literal text first) and the
// texts already logged as missing. The process's translator is built from `lang()`; tests build
// their own.
class Translator {
public:
    explicit Translator(Table table);

    const Table& table() const { return table_; }
    std::string tr(std::string_view text) const;

private:
    struct Template {
        std::vector<std::string> pieces;  // UTF-8 literal pieces, at least two
        size_t length = 0;                // bytes of all pieces
        std::string translation;
    };

    std::optional<std::string> matchTemplate(std::string_view text) const;
    std::string fill(std::string_view format, const std::vector<std::string_view>& values) const;
    void noteMiss(std::string_view text) const;

    Table table_;
    std::vector<Template> templates_;
    mutable std::mutex missedLock_;
    mutable std::unordered_set<std::string> missed_;
};

}  // namespace L10n
