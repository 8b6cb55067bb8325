/*
 * Gathers the places where a language may be named and settles on one table code, or on nothing
 * for English. ofProcess fills a plain LanguageSources from the running process, and
 * chooseLanguage then walks that struct in a fixed order, so the choice can also be run on sources
 * made by hand. A value that is named ends the search even when it has no table; only sources that
 * name nothing pass control on. The language file is opened only once the arguments and the
 * variable have named nothing.
 */
#include <algorithm>
#include <fstream>
#include <iterator>

#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Switches/Switches.h"

namespace fs = std::filesystem;

namespace L10n {

namespace {

constexpr std::string_view kLangOption = "--lang=";
// A language file is a few bytes; anything larger is not one.
constexpr uint64_t kMaxLanguageFileBytes = 64 * 1024;

// The kernel ends each argument with a NUL byte, so "app\0--lang=es\0" gives two entries. An empty
// argument stays as an empty entry, and a command line that cannot be read gives an empty list.
std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// The value after "--lang=", when the argument begins with those seven characters.
std::optional<std::string> langOption(const std::string& argument) {
    // The check is on bytes first; the option's last byte, "=", is then read again together with
    // what follows it. A bare "--lang=" passes with an empty value, which still decides and leads
    // to English.
    if (!argument.starts_with(kLangOption)) return std::nullopt;
    // "=" followed by a combining mark is a different character.
    std::vector<std::string_view> chars = TextUnits::characters(std::string_view(argument).substr(kLangOption.size() - 1));
    if (chars.empty() || chars.front() != "=") return std::nullopt;
    return argument.substr(kLangOption.size());
}

// Keeps the letters of the whole file, so spaces and line breaks drop out: " es\n" gives "es".
// Without a single letter the file names nothing and the desktop's languages get their turn.
std::optional<std::string> lettersOfFile(const fs::path& file) {
    auto bytes = SafeFile::readAll(file, kMaxLanguageFileBytes);
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::string letters;
    for (std::string_view character : TextUnits::characters(text))
        if (TextUnits::isLetter(character)) letters += character;
    if (letters.empty()) return std::nullopt;
    return letters;
}

// Lower-cased and cut to its first two characters.
std::string languageCode(std::string_view value) {
    std::string lower = TextUnits::lowercased(value);
    std::vector<std::string_view> chars = TextUnits::characters(lower);
    std::string code;
    // Counts characters, not bytes, so a multi-byte letter is never split. "ES-mx" gives "es",
    // while "Spanish" gives "sp", which has no table.
    for (size_t i = 0; i < chars.size() && i < 2; ++i) code += chars[i];
    return code;
}

std::optional<std::string> named(std::string_view value) {
    std::string code = languageCode(value);
    if (L10nTables::tables().count(code)) return code;
    return std::nullopt;
}

// "es_ES.UTF-8@euro" -> "es-ES".
std::string languageName(std::string_view locale) {
    std::string name(locale.substr(0, locale.find_first_of(".@")));
    if (name == "C" || name == "POSIX") return "en";
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace

LanguageSources LanguageSources::ofProcess() {
    LanguageSources sources;
    sources.arguments = processArguments();
    sources.languageVariable = Switches::env("QUENBY_LANG");
    fs::path folder = Paths::executableDir();
    // A program path without a folder has an empty parent path, and then no language file is
    // considered.
    if (folder.empty() && !sources.arguments.empty()) folder = fs::path(sources.arguments.front()).parent_path();
    if (!folder.empty()) sources.languageFile = folder / "language.txt";
    sources.desktopLanguages = L10n::desktopLanguages();
    return sources;
}

std::optional<std::string> chooseLanguage(const LanguageSources& sources) {
    for (const auto& argument : sources.arguments)
        if (auto value = langOption(argument)) return named(*value);
    // A variable that is set but empty counts as not set.
    if (sources.languageVariable && !sources.languageVariable->empty()) return named(*sources.languageVariable);
    if (sources.languageFile)
        if (auto letters = lettersOfFile(*sources.languageFile)) return named(*letters);

    const auto& reviewed = L10nTables::reviewed();
    for (const auto& name : sources.desktopLanguages) {
        std::string code = languageCode(name);
        // `reviewed` first: while it is empty the table is never parsed here.
        if (reviewed.count(code) && L10nTables::tables().count(code)) return code;
        // English met first ends the walk: with "en-US" before "es-ES", Spanish is not taken even
        // if it is reviewed.
        if (code == "en") return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> desktopLanguages() {
    std::vector<std::string> names;
    if (auto list = Switches::env("LANGUAGE")) {
        size_t start = 0;
        while (start <= list->size()) {
            size_t end = list->find(':', start);
            if (end == std::string::npos) end = list->size();
            // Skips empty entries, so "es::en" gives two names.
            if (end > start) names.push_back(languageName(std::string_view(*list).substr(start, end - start)));
            start = end + 1;
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto locale = Switches::env(variable);
        if (!locale || locale->empty()) continue;
        names.push_back(languageName(*locale));
        // Only the first non-empty variable counts, so a set LC_ALL hides LANG.
        break;
    }
    return names;
}

}  // namespace L10n
