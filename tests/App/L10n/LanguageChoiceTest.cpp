#include <gtest/gtest.h>

#include "App/L10n/L10n.h"
#include "support/TestSupport.h"

using L10n::LanguageSources;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

namespace {

struct Choice {
    std::vector<std::string> arguments;
    std::optional<std::string> variable;
    std::optional<std::string> file;  // contents of language.txt; absent: no file
    std::vector<std::string> desktop;
    std::optional<std::string> expected;
};

}  // namespace

TEST(LanguageChoice, TheFirstSourceThatNamesAValueDecides) {
    const std::optional<std::string> english;
    const std::optional<std::string> es = "es";
    const Choice cases[] = {
        // Command line: the first "--lang=" argument, the program path included, even when empty.
        {{"quenby", "--lang=fr"}, "es", "es", {}, english},
        {{"quenby", "--lang="}, "es", "es", {}, english},
        {{"quenby", "--lang=ES-mx"}, std::nullopt, std::nullopt, {}, es},
        {{"--lang=es"}, std::nullopt, std::nullopt, {}, es},
        {{"quenby", "--lang=es", "--lang=fr"}, std::nullopt, std::nullopt, {}, es},
        {{"quenby", "--lang"}, "es", std::nullopt, {}, es},
        {{"quenby", "--lang=\xcc\x81" "es"}, "fr", std::nullopt, {}, english},  // "=" with a combining mark
        {{"quenby", "--language=es"}, std::nullopt, std::nullopt, {}, english},
        // The variable: empty counts as unset; a value without a table stops the search.
        {{"quenby"}, "", "es", {}, es},
        {{"quenby"}, "Spanish", "es", {}, english},
        {{"quenby"}, "español", std::nullopt, {}, es},
        {{"quenby"}, "e", "es", {}, english},
        // The file: only its letters count.
        {{"quenby"}, std::nullopt, "\xef\xbb\xbf" "es\n", {}, es},
        {{"quenby"}, std::nullopt, "es-ES", {}, es},
        {{"quenby"}, std::nullopt, " 12 \r\n", {"es-ES"}, english},
        {{"quenby"}, std::nullopt, "\xff" "e\xfe" "s", {}, es},
        {{"quenby"}, std::nullopt, "fr", {}, english},
        // The desktop's languages choose nothing while no code is reviewed.
        {{"quenby"}, std::nullopt, std::nullopt, {"es-ES", "en-US"}, english},
        {{}, std::nullopt, std::nullopt, {}, english},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LanguageSources sources{c.arguments, c.variable, dir / "language.txt", c.desktop};
        if (c.file) TestSupport::writeText(dir / "language.txt", *c.file);
        EXPECT_EQ(L10n::chooseLanguage(sources), c.expected)
            << (c.arguments.empty() ? "" : c.arguments.back()) << " | " << c.variable.value_or("-") << " | "
            << c.file.value_or("-");
    }
}

TEST(LanguageChoice, DesktopLanguagesComeFromTheLocaleVariables) {
    ScopedEnv language("LANGUAGE", "es_ES:fr::pt_BR.UTF-8");
    ScopedEnv all("LC_ALL", "");
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", "de_DE.UTF-8@euro");
    EXPECT_EQ(L10n::desktopLanguages(), (std::vector<std::string>{"es-ES", "fr", "pt-BR", "de-DE"}));

    ScopedEnv noList("LANGUAGE", std::nullopt);
    ScopedEnv posix("LC_ALL", "C.UTF-8");
    EXPECT_EQ(L10n::desktopLanguages(), (std::vector<std::string>{"en"}));
}

TEST(LanguageChoice, ATestRunIsInEnglish) {
    // No "--lang=", no QUENBY_LANG and no language file beside the test programs.
    EXPECT_EQ(L10n::lang(), std::nullopt);
    EXPECT_TRUE(L10n::table().empty());
    EXPECT_EQ(L10n::tr("Cancel"), "Cancel");
}
