/*
 * Turns a text into the language chosen for the process. The constructor splits the table's keys
 * that hold placeholders into literal pieces once; tr then tries the exact key, next
 * matchTemplate, which captures the values between those pieces and hands them to fill, and last
 * noteMiss, returning the text itself when nothing fits. Language and translator are
 * function-local statics, made at first use and kept, so a later change of language settings has
 * no effect in a running process. Lookups change only the set of missed texts, under its lock.
 */
#include <algorithm>
#include <limits>

#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"
#include "Platform/Log/DebugLog.h"

namespace L10n {

namespace {

// Texts beyond this are passed through untouched (the Unicode layer counts in 32 bits).
constexpr size_t kLongestText = size_t(1) << 30;

// "s" is not among them, so "%s" stays ordinary text in keys and translations.
bool isConversion(std::string_view character) {
    return character == "@" || character == "d" || character == "f" || character == "u";
}

// The index just past a sequential placeholder's flags and length ("%.1f", "%lld") starting at
// `at`, or nullopt when no conversion follows. `allowDollar` admits "$" among the flags (as the
// splitter does for positional forms).
std::optional<size_t> conversionEnd(const std::vector<std::string_view>& chars, size_t at, bool allowDollar) {
    while (at < chars.size() &&
           (TextUnits::isNumeric(chars[at]) || chars[at] == "." || (allowDollar && chars[at] == "$")))
        ++at;
    while (at < chars.size() && chars[at] == "l") ++at;
    // For "%.1f" with `at` = 1, the loops skip "." and "1" and stop on "f" at index 3, so the
    // result is 4.
    if (at < chars.size() && isConversion(chars[at])) return at + 1;
    return std::nullopt;
}

const Translator& processTranslator() {
    // Never destroyed: a worker still running as the process ends may be looking a text up.
    static const Translator* translator = [] {
        const auto& code = lang();
        // With no language chosen the table is empty, and tr hands texts back unchanged.
        if (!code) return new Translator(Table{});
        return new Translator(L10nTables::tables().at(*code));
    }();
    return *translator;
}

}  // namespace

const std::optional<std::string>& lang() {
    static const std::optional<std::string> chosen = chooseLanguage(LanguageSources::ofProcess());
    return chosen;
}

const Table& table() { return processTranslator().table(); }

std::string tr(std::string_view text) { return processTranslator().tr(text); }

// n placeholders give n + 1 pieces, empty ones included: "%lld of %lld" becomes "", " of ", "".
// matchTemplate relies on this, taking the first piece as prefix, the last as suffix and one value
// before each piece after the first. A positional number in a key is skipped, so values count in
// order of appearance.
std::vector<std::string> splitTemplate(std::string_view format) {
    const std::vector<std::string_view> chars = TextUnits::characters(format);
    std::vector<std::string> pieces;
    std::string piece;
    size_t i = 0;
    while (i < chars.size()) {
        // A "%" at the very end has nothing after it to inspect; taking it as text here also keeps
        // chars[i + 1] in range below.
        if (chars[i] != "%" || i + 1 == chars.size()) {
            piece += chars[i++];
        } else if (chars[i + 1] == "%") {
            piece += '%';
            i += 2;
        } else if (auto end = conversionEnd(chars, i + 1, true)) {
            pieces.push_back(std::move(piece));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // piece is collected.
            piece.clear();
            i = *end;
        } else {
            piece += '%';  // not a placeholder: an ordinary "%"
            ++i;
        }
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

Translator::Translator(Table table) : table_(std::move(table)) {
    // Keys in ascending order first, so that templates of equal length always keep one order.
    std::vector<const Table::value_type*> entries;
    // Reads table_, as the parameter has been moved from; the pointers hold because the map is not
    // changed here.
    for (const auto& entry : table_)
        if (entry.first.find('%') != std::string::npos) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
        std::vector<std::string> pieces = splitTemplate(entry->first);
        // A single piece means the key had only stray or doubled "%" signs and nothing to capture.
        if (pieces.size() < 2) continue;
        // Keys of placeholders and punctuation only ("%lld/%lld") would match nearly anything.
        if (std::none_of(pieces.begin(), pieces.end(), [](const std::string& p) { return TextUnits::containsLetter(p); }))
            continue;
        Template made{std::move(pieces), 0, entry->second};
        // The least number of bytes a matching text can have, and its rank in the sort:
        // "Auto-Rotate %lld" counts 12, "Auto-Rotate %lld Selected" 21.
        for (const auto& p : made.pieces) made.length += p.size();
        templates_.push_back(std::move(made));
    }
    // The most literal text first: "Auto-Rotate %lld Selected" before "Auto-Rotate %lld".
    std::stable_sort(templates_.begin(), templates_.end(),
                     [](const Template& a, const Template& b) { return a.length > b.length; });
}

std::string Translator::tr(std::string_view text) const {
    if (table_.empty() || text.empty() || text.size() > kLongestText) return std::string(text);
    // The exact key goes first, so a caller passing a format string itself gets the translated
    // format with its placeholders still in it.
    if (const std::string* exact = L10nTables::lookup(table_, text)) return *exact;
    if (auto matched = matchTemplate(text)) return std::move(*matched);
    noteMiss(text);
    return std::string(text);
}

// The first template that fits wins, without backtracking. "%@ of %@" against "3 of 4 of 5"
// captures "3" and then "4 of 5". The values are views into `text`, which outlives the call to
// fill.
std::optional<std::string> Translator::matchTemplate(std::string_view text) const {
    const size_t length = text.size();
    std::vector<std::string_view> values;
    for (const Template& candidate : templates_) {
        const auto& pieces = candidate.pieces;
        if (length < candidate.length || !text.starts_with(pieces.front()) || !text.ends_with(pieces.back())) continue;
        values.clear();
        size_t position = pieces.front().size();
        bool matched = true;
        for (size_t k = 1; k < pieces.size() && matched; ++k) {
            const std::string& piece = pieces[k];
            size_t end;
            if (k + 1 == pieces.size()) {
                // The last piece is pinned to the end of the text, not searched for. Middle pieces
                // may already have used those bytes: with pieces "", "-", "-" the text "x-" gives
                // end 1 but position 2, so it does not match.
                end = length - piece.size();
                if (end < position) matched = false;
            } else if (piece.empty()) {
                // Two placeholders side by side: the earlier one captures nothing and the later
                // one takes the rest.
                end = position;
            } else {
                // The leftmost, shortest capture.
                end = text.find(piece, position);
                if (end == std::string_view::npos) matched = false;
            }
            if (!matched) break;
            values.push_back(text.substr(position, end - position));
            position = end + piece.size();
        }
        if (matched) return fill(candidate.translation, values);
    }
    return std::nullopt;
}

// Values go in by number or in turn, so a translation can reorder them: "%2$@ / %1$@" with "3" and
// "10" gives "10 / 3". Positional forms do not advance the sequential count.
std::string Translator::fill(std::string_view format, const std::vector<std::string_view>& values) const {
    const std::vector<std::string_view> chars = TextUnits::characters(format);
    std::string out;
    size_t sequential = 0;
    size_t i = 0;
    while (i < chars.size()) {
        if (chars[i] != "%" || i + 1 == chars.size()) {
            out += chars[i++];
            continue;
        }
        if (chars[i + 1] == "%") {
            out += '%';
            i += 2;
            continue;
        }
        // Positional "%N$..." (digits then "$"), else sequential.
        size_t at = i + 1;
        uint64_t position = 0;
        bool digits = false;
        while (at < chars.size()) {
            auto digit = TextUnits::wholeNumberValue(chars[at]);
            if (!digit || *digit < 0) break;
            // Capped at every digit so that a long run cannot overflow; a capped number lies
            // beyond the values and yields an empty one.
            position = std::min<uint64_t>(position * 10 + uint64_t(*digit), std::numeric_limits<uint32_t>::max());
            digits = true;
            ++at;
        }
        std::optional<size_t> end;
        std::string_view value;
        // Digits without "$" are a width, as in "%2d"; the sequential branch reads them again from
        // just after the "%".
        if (digits && at < chars.size() && chars[at] == "$") {
            ++at;
            while (at < chars.size() && chars[at] == "l") ++at;
            if (at < chars.size() && isConversion(chars[at])) {
                end = at + 1;
                if (position >= 1 && position <= values.size()) value = values[position - 1];
            }
        } else if ((end = conversionEnd(chars, i + 1, false))) {
            if (sequential < values.size()) value = values[sequential];
            ++sequential;
        }
        // No conversion followed, so only the "%" is written and the characters after it are read
        // again as text.
        if (!end) {
            out += '%';
            ++i;
            continue;
        }
        i = *end;
        // "s" or nothing after a letter is the English plural suffix.
        if ((value == "s" || value.empty()) && !out.empty() && TextUnits::isLetter(TextUnits::lastCharacter(out))) {
            // Only the last character already written decides: after a space, or at the start of
            // the result, an "s" is an ordinary value and is appended.
            if (value == "s") out = pluralizeLastWord(out);
            continue;
        }
        // A captured fixed text (a command name, a state word) is translated too.
        if (const std::string* translated = L10nTables::lookup(table_, value)) out += *translated;
        else out += value;
    }
    return out;
}

void Translator::noteMiss(std::string_view text) const {
    if (!TextUnits::containsLetter(text)) return;
    {
        std::lock_guard lock(missedLock_);
        // Each text is logged once per translator, as inserting a known one reports false.
        if (!missed_.emplace(text).second) return;
    }
    // The lock is released by now, so building and writing the line holds up no other lookup.
    std::string line = "l10n miss: ";
    line.reserve(line.size() + text.size());
    for (char c : text) {
        // Keeps a text of several lines on one log line.
        if (c == '\n') line += "\\n";
        else line += c;
    }
    dlog(line);
}

}  // namespace L10n
