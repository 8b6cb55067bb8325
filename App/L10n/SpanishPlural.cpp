/*
 * Forms a Spanish plural by changing the run of letters at the end of a text and keeping what
 * stands before it. The word is compared in lower case and NFC, while the result is built from the
 * original characters so that the stem keeps its case. The rules run from special to general, and
 * the first that fits returns.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"

namespace L10n {

namespace {

// Words whose plural moves the stress mark.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kIrregular{{
    {"imagen", "imágenes"},
    {"origen", "orígenes"},
    {"margen", "márgenes"},
    {"examen", "exámenes"},
    {"volumen", "volúmenes"},
    {"resumen", "resúmenes"},
}};

// Endings that take a plain "s"; accented í and ú take "es" ("rubíes").
constexpr std::array<std::string_view, 8> kOpenVowels{"a", "e", "i", "o", "u", "á", "é", "ó"};

bool endsWith(const std::vector<std::string_view>& chars, std::initializer_list<std::string_view> tail) {
    if (chars.size() < tail.size()) return false;
    size_t at = chars.size() - tail.size();
    // Walks forward over the last characters; the literals are in NFC, so an "ó" written as "o"
    // plus an accent matches too.
    for (std::string_view literal : tail)
        if (!TextUnits::sameCharacter(chars[at++], literal)) return false;
    return true;
}

std::string joined(const std::vector<std::string_view>& chars, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < chars.size(); ++i) out += chars[i];
    return out;
}

}  // namespace

std::string pluralizeLastWord(std::string_view text) {
    const std::vector<std::string_view> chars = TextUnits::characters(text);
    size_t wordStart = chars.size();
    while (wordStart > 0 && TextUnits::isLetter(chars[wordStart - 1])) --wordStart;
    const std::vector<std::string_view> word(chars.begin() + static_cast<std::ptrdiff_t>(wordStart), chars.end());
    const std::string head = joined(chars, wordStart);
    const std::string lower = TextUnits::canonical(TextUnits::lowercased(joined(word, word.size())));

    // Must come before the general rules, which would turn "imagen" into "imagenes" without the
    // accent.
    for (auto [singular, plural] : kIrregular) {
        if (lower != singular) continue;
        // A match means the word is not empty, so front() is valid here. "Imagen" takes the path
        // below and becomes "Imágenes".
        if (!TextUnits::isUppercase(word.front())) return head + std::string(plural);
        const std::vector<std::string_view> pluralChars = TextUnits::characters(plural);
        std::string replaced = TextUnits::uppercased(pluralChars.front());
        replaced.append(plural.substr(pluralChars.front().size()));
        return head + replaced;
    }
    // The emptiness test protects back() when the text does not end in a letter.
    if (!word.empty() && std::any_of(kOpenVowels.begin(), kOpenVowels.end(), [&](std::string_view vowel) {
            return TextUnits::sameCharacter(word.back(), vowel);
        }))
        return std::string(text) + "s";
    const std::vector<std::string_view> lowerChars = TextUnits::characters(lower);
    // The accented ending is replaced whole: "selección" loses three characters and gains "iones",
    // giving "selecciones". The length is checked on the original word, since that is what gets
    // cut.
    if (endsWith(lowerChars, {"i", "ó", "n"}) && word.size() >= 3) return head + joined(word, word.size() - 3) + "iones";
    if (endsWith(lowerChars, {"z"})) return head + joined(word, word.size() - 1) + "ces";
    return std::string(text) + "es";
}

}  // namespace L10n
