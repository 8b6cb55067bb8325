/*
 * Turns table text into hash tables and looks texts up in them. Keys are stored in NFC and a
 * searched text is brought to the same form when needed, so both sides meet whichever way an
 * accent is encoded.
 */
#include "App/L10n/L10nTables.h"
#include "App/L10n/TextUnits.h"

namespace L10nTables {

Table parse(std::string_view text) {
    // Both separators are ASCII control characters, which never take part in a longer UTF-8
    // sequence or character, so splitting bytes splits characters.
    constexpr char recordSeparator = '\x1e';
    constexpr char unitSeparator = '\x1f';
    Table table;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(recordSeparator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view record = text.substr(start, end - start);
        // For the last record this steps past the size, which ends the loop.
        start = end + 1;
        if (record.empty()) continue;
        // Only the first separator splits; later ones stay in the translation.
        size_t split = record.find(unitSeparator);
        if (split == std::string_view::npos) continue;
        std::string_view key = record.substr(0, split);
        std::string stored = TextUnits::isCanonical(key) ? std::string(key) : TextUnits::canonical(key);
        table.insert_or_assign(std::move(stored), std::string(record.substr(split + 1)));
    }
    return table;
}

const std::string* lookup(const Table& table, std::string_view text) {
    if (table.empty()) return nullptr;
    auto found = table.find(text);
    // The second search runs only after a miss on a text not in NFC, so the usual lookup builds no
    // string.
    if (found == table.end() && !TextUnits::isCanonical(text)) found = table.find(TextUnits::canonical(text));
    return found == table.end() ? nullptr : &found->second;
}

const std::map<std::string, Table>& tables() {
    // A local static is initialized once even when several threads arrive together.
    static const std::map<std::string, Table> built{{"es", parse(spanishText())}};
    return built;
}

const std::set<std::string>& reviewed() {
    static const std::set<std::string> codes;
    return codes;
}

}  // namespace L10nTables
