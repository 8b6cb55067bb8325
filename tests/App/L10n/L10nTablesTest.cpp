/*
 * Checks how translation tables are read from plain text and that the built-in Spanish text keeps
 * to that format. A table is a run of records, each a key and its translation, divided by the two
 * control characters defined below. The first tests feed parse() small texts; the last walks the
 * Spanish text by hand and compares its count with the parsed table.
 */
#include "App/L10n/L10nTables.h"

#include <gtest/gtest.h>

#include "App/L10n/L10n.h"

using L10nTables::Table;

namespace {

// RS stands between records and US between a key and its translation. A record without US is
// dropped, later US characters belong to the translation, and the last of several equal keys wins.
const std::string RS = "\x1e";
const std::string US = "\x1f";

}  // namespace

TEST(L10nTables, ParseToleratesAnyText) {
    struct Case {
        std::string text;
        Table expected;
    } cases[] = {
        {"", {}},
        {RS + RS + RS, {}},
        {"a" + US + "b", {{"a", "b"}}},
        {"a" + US + "b" + RS, {{"a", "b"}}},
        {RS + "a" + US + "b" + RS + RS + "c" + US + "d", {{"a", "b"}, {"c", "d"}}},
        {"a" + US + "b" + RS + "no separator" + RS + "c" + US + "d", {{"a", "b"}, {"c", "d"}}},
        {"k" + US + "x" + US + "y", {{"k", "x" + US + "y"}}},
        {"k" + US + "first" + RS + "k" + US + "second", {{"k", "second"}}},
        {US + "empty key" + RS + "empty translation" + US, {{"", "empty key"}, {"empty translation", ""}}},
        {"\n\nTwo lines\nhere " + US + " dos\n", {{"\n\nTwo lines\nhere ", " dos\n"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(L10nTables::parse(c.text), c.expected) << c.text;
}

TEST(L10nTables, KeysMeetAsUnicodeTexts) {
    // "Café" written with a combining accent is the same key as with a precomposed one.
    Table table = L10nTables::parse("Cafe\xcc\x81" + US + "one" + RS + "Caf\xc3\xa9" + US + "two");
    // The two spellings differ in bytes, yet the second record replaces the first, so one entry
    // with "two" remains.
    ASSERT_EQ(table.size(), 1u);
    ASSERT_NE(L10nTables::lookup(table, "Cafe\xcc\x81"), nullptr);
    EXPECT_EQ(*L10nTables::lookup(table, "Cafe\xcc\x81"), "two");
    EXPECT_EQ(*L10nTables::lookup(table, "Caf\xc3\xa9"), "two");
    // The accent still counts: plain "Cafe" is a different key.
    EXPECT_EQ(L10nTables::lookup(table, "Cafe"), nullptr);
}

TEST(L10nTables, TheSpanishTableIsWellFormed) {
    const std::string_view text = L10nTables::spanishText();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\x1e');
    std::vector<std::string_view> keys;
    size_t start = 0;
    // Equality is allowed so that an empty last record would be seen and fail the separator check;
    // after the real last record, start is one past the size and the loop ends.
    while (start <= text.size()) {
        size_t end = std::min(text.find('\x1e', start), text.size());
        std::string_view record = text.substr(start, end - start);
        ASSERT_EQ(std::count(record.begin(), record.end(), '\x1f'), 1) << record;
        std::string_view key = record.substr(0, record.find('\x1f'));
        std::string_view translation = record.substr(key.size() + 1);
        // The translation must be able to take every value the English text carries.
        EXPECT_EQ(L10n::splitTemplate(key).size(), L10n::splitTemplate(translation).size()) << key;
        keys.push_back(key);
        start = end + 1;
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "records are kept in ascending key order";
    // Comparing neighbours is enough, because equal keys lie side by side in sorted order.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "a key is repeated";

    const auto& tables = L10nTables::tables();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables.begin()->first, "es");
    // Equal counts show that parsing dropped or merged no record.
    EXPECT_EQ(tables.at("es").size(), keys.size());
    EXPECT_EQ(tables.at("es").at("Auto-Rotate"), "Autogirar");
    EXPECT_TRUE(L10nTables::reviewed().empty());
}
