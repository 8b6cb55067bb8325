/*
 * Checks how a settings record travels between memory, JSON objects and stored text. Reading is
 * strict about the whole and lenient about the parts: text that is not one JSON object throws,
 * while a missing or unusable field takes its default and leaves the others alone. Writing throws
 * on numbers that JSON cannot hold, so reading has to keep them out of the record. Most tests
 * decode a small object and look at one field, or encode the record again to see what the next
 * save would store.
 */
#include "App/Prefs/Prefs.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "Platform/Base/Failure.h"

using nlohmann::json;

namespace {

// Takes a value that is already parsed, which lets a test pass things no JSON text can express,
// such as an infinity. The overload for text adds the parser in front of this.
Prefs decoded(const json& object) { return Prefs::decode(object); }

// The stored value of one key after decoding `object`.
json storedAfter(const json& object, const char* key) { return decoded(object).encode()[key]; }

// Copies the fixed section list into a vector so that it can be compared with a decoded order.
std::vector<std::string> canonicalTones() { return {Prefs::toneSections.begin(), Prefs::toneSections.end()}; }

// A record with every field away from its default, all in range.
Prefs everythingChanged() {
    // Works in two stages. Flags and texts are changed through the JSON form, so a new field of
    // either type is covered without a change here. Numbers, lists and the optional texts, which a
    // default record does not write, are set by hand below.
    Prefs p;
    json object = p.encode();
    for (auto& [key, value] : object.items()) {
        if (value.is_boolean()) value = !value.get<bool>();
        else if (value.is_string()) value = value.get<std::string>() + "-x";
    }
    // Replaces the whole record, so it has to come before the assignments that follow.
    p = Prefs::decode(object);
    // The values set by hand must lie within their limits, because a clamped one would not read
    // back equal. The brush radius of 512 sits right on its upper limit.
    p.healFeather = 5;
    p.eraseRadius = 40;
    p.defaultSensitivity = 0.37;
    p.sessionHistoryCount = 3;
    p.recordKeepGB = 50;
    // Names all seven sections, since reading would append the missing ones to a shorter list.
    p.toneOrder = {"split", "color", "levels", "curves", "light", "scope", "histogram"};
    p.toneHidden = {"levels", "split"};
    p.filmstripSize = 150.5;
    p.gridCellSize = 111;
    p.syncOptions = {};
    p.autoLevelsClip = 0.75;
    p.exportFolder = "/scans/out";
    p.exportPrintSize = {PrintSize::Mode::resize, 600, 10.5, true};
    p.nameSlots = {{"text", "job_"}, {"name", ""}, {"order", ""}, {"text", "ü/é"}};
    // One preset leaves out both optional parts and the other has both, so each form makes the
    // round trip.
    p.exportPresets = {{"Web", "folder", std::nullopt, false, "jpeg", {{"name", ""}}, std::nullopt},
                       {"Print", "beside", "/p", true, "tiff", NameSlot::defaults(), PrintSize{PrintSize::Mode::tag, 1200, 8, false}}};
    p.exportPresetName = "Print";
    p.canvasShade = 2;
    p.cropRatioIndex = 7;
    p.cropCustomW = -3.25;
    // Far beyond any integer type, so it survives only if it is kept as a double throughout.
    p.cropCustomH = 1e300;
    p.overlayColor = 9;
    p.overlayOpacity = 0.5;
    p.brushRadius = 512;
    p.cloneSoftness = 0.1;
    p.cloneOpacity = 0.6;
    p.folds = {{"tone.curves", true}, {"detect", false}};
    p.acceptedTermsAt = 1712345678.125;
    p.pingSentSchema = 4;
    p.uploadedCrashReports = {"a.txt", "b.txt"};
    p.trustedHostApps = {"lightroom=/opt/host/lightroom"};
    return p;
}

}  // namespace

TEST(PrefsCoding, EmptyObjectGivesTheDefaults) {
    Prefs p = decoded(json::object());
    EXPECT_EQ(p, Prefs());
    EXPECT_EQ(p.toneOrder, canonicalTones());
    EXPECT_EQ(p.nameSlots, NameSlot::defaults());
    EXPECT_EQ(p.recordKeepGB, 12);
    EXPECT_FALSE(p.exportFolder);
    EXPECT_EQ(p.exportPrintSize, PrintSize());
}

TEST(PrefsCoding, OnlyAnObjectAtTheTopLevelDecodes) {
    // Sound JSON of another kind is refused just like broken text, and so are bytes that are not
    // UTF-8 and a second value after the first.
    for (const char* text : {"[]", "[{}]", "5", "\"prefs\"", "null", "true", "", "{", "{\"a\":}", "\xff\xfe{}", "{} {}"})
        EXPECT_THROW(Prefs::decode(std::string_view(text)), Failure) << text;
    EXPECT_EQ(Prefs::decode(std::string_view(" {\n} ")), Prefs());
}

TEST(PrefsCoding, RecordKeepHonoursTheOlderKeyOnlyWhenTheNewOneIsMissingOrZero) {
    // The older value counts double: 25 gives 50 and 2 gives 4. A size that is not among the
    // accepted ones becomes the default 12 and not the nearest: 5 doubles to 10 and gives 12, and
    // a stored 7 gives 12 too. A new key of the wrong type counts as missing, so "24" as text lets
    // the older 12 decide, which gives 24.
    struct Case {
        json object;
        int64_t expected;
    } cases[] = {
        {{{"recordKeepGB", 0}, {"hotRecordKeepGB", 6}}, 12},
        {{{"recordKeepGB", 0}, {"hotRecordKeepGB", 25}}, 50},
        {{{"recordKeepGB", 0}, {"hotRecordKeepGB", 5}}, 12},
        {{{"hotRecordKeepGB", 2}}, 4},
        {{{"recordKeepGB", "24"}}, 12},
        {{{"recordKeepGB", "24"}, {"hotRecordKeepGB", 12}}, 24},
        {{{"recordKeepGB", 24}, {"hotRecordKeepGB", 2}}, 24},
        {{{"recordKeepGB", 7}, {"hotRecordKeepGB", 2}}, 12},
        {{{"recordKeepGB", 50}}, 50},
        {{{"recordKeepGB", 0}}, 12},
        {{{"hotRecordKeepGB", int64_t(1) << 62}}, 12},  // doubling overflows
        {{{"hotRecordKeepGB", 2.0}}, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.object).recordKeepGB, c.expected) << c.object.dump();
}

TEST(PrefsCoding, ToneOrderIsAlwaysRebuiltIntoAPermutation) {
    // Known names keep their stored order, repeats and unknown names drop out, and the missing
    // sections follow in the standard order. Here "levels" and "scope" remain and the other five
    // are appended.
    EXPECT_EQ(decoded({{"toneOrder", {"levels", "sharpen", "levels", "scope"}}}).toneOrder,
              (std::vector<std::string>{"levels", "scope", "histogram", "light", "curves", "color", "split"}));
    EXPECT_EQ(decoded({{"toneOrder", json::array()}}).toneOrder, canonicalTones());
    // A single entry that is not text spoils the whole list, even though "split" could be read.
    EXPECT_EQ(decoded({{"toneOrder", {"split", 3}}}).toneOrder, canonicalTones());
    EXPECT_EQ(decoded({{"toneOrder", "split"}}).toneOrder, canonicalTones());
}

TEST(PrefsCoding, NameSlotsMustBeExactlyFourWholeSlots) {
    json slot = {{"kind", "text"}, {"text", "a"}};
    // The slots are taken all together or not at all: too few, too many or one incomplete slot
    // brings back all four defaults.
    EXPECT_EQ(decoded({{"nameSlots", {slot, slot, slot}}}).nameSlots, NameSlot::defaults());
    EXPECT_EQ(decoded({{"nameSlots", {slot, slot, slot, slot, slot}}}).nameSlots, NameSlot::defaults());
    EXPECT_EQ(decoded({{"nameSlots", {slot, slot, slot, {{"kind", "name"}}}}}).nameSlots, NameSlot::defaults());
    EXPECT_EQ(decoded({{"nameSlots", {slot, slot, slot, {{"kind", "name"}, {"text", 3}}}}}).nameSlots,
              NameSlot::defaults());
    EXPECT_EQ(decoded({{"nameSlots", {slot, slot, slot, slot}}}).nameSlots, std::vector<NameSlot>(4, NameSlot{"text", "a"}));
}

TEST(PrefsCoding, APresetThatDoesNotDecodeIsDroppedAlone) {
    json good = {{"name", "Web"}, {"destination", "folder"}, {"keepSubfolders", true}, {"format", "jpeg"},
                 {"slots", {{{"kind", "name"}, {"text", ""}}}}, {"folder", nullptr},
                 {"printSize", {{"mode", "tag"}, {"dpi", 600}}}};
    // A null folder reads as no folder, and the print size fills in the keys it lacks: 8 inches
    // and no enlarging.
    Prefs p = decoded({{"exportPresets", {good}}});
    ASSERT_EQ(p.exportPresets.size(), 1u);
    EXPECT_FALSE(p.exportPresets[0].folder);
    EXPECT_EQ(p.exportPresets[0].printSize, (PrintSize{PrintSize::Mode::tag, 600, 8.0, false}));

    for (const char* key : {"name", "destination", "keepSubfolders", "format", "slots"}) {
        json broken = good;
        broken.erase(key);
        // The broken preset stands in the middle, to show that reading goes on past it and keeps
        // both neighbours.
        const Prefs kept = decoded({{"exportPresets", {good, broken, good}}});
        EXPECT_EQ(kept.exportPresets.size(), 2u) << key;
        // The next save keeps what was readable.
        EXPECT_EQ(Prefs::decode(kept.encode()).exportPresets, kept.exportPresets) << key;
    }
    // The folder and the print size may be absent, but when present with the wrong type they cost
    // the preset its place just as a required key does.
    for (auto [key, value] : {std::pair{"folder", json(5)}, std::pair{"printSize", json("tag")},
                              std::pair{"keepSubfolders", json("yes")}, std::pair{"slots", json({{{"kind", "name"}}})}}) {
        json broken = good;
        broken[key] = value;
        EXPECT_TRUE(decoded({{"exportPresets", {broken}}}).exportPresets.empty()) << key;
    }
    // A bare preset where the list belongs is not taken as a list of one.
    EXPECT_TRUE(decoded({{"exportPresets", good}}).exportPresets.empty());
}

TEST(PrefsCoding, PrintSizeReadsEachKeyOnItsOwn) {
    EXPECT_EQ(decoded({{"exportPrintSize", {{"mode", "resize"}, {"shortInches", 4}}}}).exportPrintSize,
              (PrintSize{PrintSize::Mode::resize, 300, 4.0, false}));
    // The unknown mode and the resolution given as text fall back to their defaults, while the
    // valid flag beside them is still read.
    EXPECT_EQ(decoded({{"exportPrintSize", {{"mode", "huge"}, {"dpi", "600"}, {"enlarge", true}}}}).exportPrintSize,
              (PrintSize{PrintSize::Mode::keep, 300, 8.0, true}));
    EXPECT_EQ(decoded({{"exportPrintSize", json::array()}}).exportPrintSize, PrintSize());
}

TEST(PrefsCoding, NumbersAreClampedAndWrongTypesTakeTheDefault) {
    // A number out of range moves to the nearest limit, so a brush radius of 1000 becomes 512. A
    // value the field's type cannot hold takes the default: 20.0 is whole and reads as 20, but
    // 20.5 and 1e30 both give 12.
    struct Case {
        const char* key;
        json value;
        json expected;
    } cases[] = {
        {"brushRadius", 0, 1},         {"brushRadius", 1000, 512},      {"eraseRadius", -5, 1},
        {"healFeather", 12, 8},        {"defaultSensitivity", 1.5, 0.95}, {"overlayOpacity", 0, 0.1},
        {"autoLevelsClip", -1, 0.0},   {"sessionHistoryCount", 50, 20}, {"canvasShade", 7, 3},
        {"cropRatioIndex", -2, 0},     {"overlayColor", -1, 0},         {"overlayColor", 99999, 99999},
        {"filmstripSize", 50, 92.0},   {"gridCellSize", 1000, 360.0},   {"defaultSensitivity", 0, 0.05},
        // Types: only the field's own type is read.
        {"showNavigator", "yes", false}, {"showNavigator", 1, false},  {"brushRadius", "20", 12},
        {"brushRadius", 20.0, 20},     {"brushRadius", 20.5, 12},       {"brushRadius", 1e30, 12},
        {"brushRadius", json(18446744073709551615ull), 12},            {"cropCustomW", 4, 4.0},
        {"cropCustomW", "4", 16.0},    {"chromeStyle", 3, "safelight"}, {"chromeStyle", "", ""},
        {"betaUpdates", nullptr, false}, {"toneHidden", {"a", nullptr}, {"scope"}},
        {"folds", {{"tone", true}, {"detect", false}}, {{"detect", false}, {"tone", true}}},
        {"folds", {{"tone", 1}}, json::object()}, {"folds", json::array(), json::object()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storedAfter({{c.key, c.value}}, c.key), c.expected) << c.key << " = " << c.value.dump();
}

TEST(PrefsCoding, NumbersWithoutAJSONFormTakeTheDefault) {
    // Such a value could never be written back, so it must not reach the record.
    const double inf = std::numeric_limits<double>::infinity();
    // An infinity is not clamped like other large numbers: the cell size gets its default of 200,
    // not its lower limit.
    Prefs p = decoded({{"cropCustomW", inf}, {"gridCellSize", -inf}, {"brushRadius", inf}});
    EXPECT_EQ(p.cropCustomW, 16.0);
    EXPECT_EQ(p.gridCellSize, 200.0);
    EXPECT_EQ(p.brushRadius, 12);
    EXPECT_NO_THROW(p.encode());
    // The reader refuses a number beyond double in the text itself.
    EXPECT_THROW(Prefs::decode(std::string_view(R"({"cropCustomW": 1e400})")), Failure);
}

TEST(PrefsCoding, OptionalTextsAreSetOnlyFromAText) {
    EXPECT_FALSE(decoded({{"exportFolder", nullptr}}).exportFolder);
    EXPECT_FALSE(decoded({{"exportFolder", 5}}).exportFolder);
    EXPECT_EQ(decoded({{"exportFolder", ""}}).exportFolder, "");
    EXPECT_EQ(decoded({{"exportPresetName", "Web"}}).exportPresetName, "Web");

    // An unset optional text leaves its key out altogether instead of writing null. That makes 88
    // keys here, and 90 once both texts are set.
    json written = Prefs().encode();
    EXPECT_FALSE(written.contains("exportFolder"));
    EXPECT_FALSE(written.contains("exportPresetName"));
    EXPECT_EQ(written.size(), 88u);
}

TEST(PrefsCoding, KeysOfOtherVersionsAndCaseVariantsAreIgnored) {
    EXPECT_EQ(decoded({{"BrushRadius", 40}, {"brushradius", 40}, {"futureSetting", {1, 2}}}), Prefs());
}

TEST(PrefsCoding, EncodedRecordsReadBackUnchanged) {
    Prefs p = everythingChanged();
    json written = p.encode();
    EXPECT_EQ(written.size(), 90u);
    const json defaults = Prefs().encode();
    // Guards the helper as well: a new number or list that it does not change fails here under its
    // own key.
    for (const auto& [key, value] : defaults.items()) EXPECT_NE(written[key], value) << key;
    EXPECT_EQ(Prefs::decode(std::string_view(p.encodedText())), p);
    EXPECT_EQ(Prefs::decode(std::string_view(Prefs().encodedText())), Prefs());
}

TEST(PrefsCoding, StoredTextIsPrettyWithSortedKeys) {
    Prefs p;
    // Given out of order, so the sorted result below has to come from the writing.
    p.folds = {{"b", true}, {"a", false}};
    const std::string text = p.encodedText();
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(text.rfind("{\n  \"acceptedTermsAt\": 0.0,\n", 0), 0u) << text.substr(0, 80);
    std::vector<std::string> keys;
    size_t at = 0;
    // A line break, two spaces and a quote occur only before top-level keys, since nested ones are
    // indented further. The step of 4 skips just those characters and lands on the key's first
    // letter.
    while ((at = text.find("\n  \"", at)) != std::string::npos) {
        at += 4;
        keys.push_back(text.substr(at, text.find('"', at) - at));
    }
    EXPECT_EQ(keys.size(), 88u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_NE(text.find("\"folds\": {\n    \"a\": false,\n    \"b\": true\n  }"), std::string::npos);
}

TEST(PrefsCoding, NumbersWithoutAJSONFormFailTheEncoding) {
    Prefs p;
    p.cloneSoftness = std::numeric_limits<double>::quiet_NaN();
    // The JSON library itself would write such a number as null, which would lose the setting
    // without a word.
    EXPECT_THROW(p.encode(), Failure);
    // Starts from a fresh record, so that the second failure comes from the nested print size
    // alone.
    p = Prefs();
    p.exportPrintSize.shortInches = std::numeric_limits<double>::infinity();
    EXPECT_THROW(p.encode(), Failure);
}

TEST(PrefsCoding, TextsThatAreNotUTF8StillEncode) {
    Prefs p;
    // The last byte is no valid UTF-8 on its own. It comes back as the three bytes of the
    // replacement character, so the text changes but the save does not fail.
    p.exportFolder = "/scans/caf\xe9";
    Prefs back = Prefs::decode(std::string_view(p.encodedText()));
    EXPECT_EQ(back.exportFolder, "/scans/caf\xef\xbf\xbd");
}

TEST(PrefsCoding, DeepNestingIsRefusedWithoutACrash) {
    // Closed brackets make this sound JSON in which only the type of one field is wrong, so the
    // defaults come back. A reader that called itself for each of the 200000 levels could run out
    // of stack.
    const std::string deep = "{\"folds\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(Prefs::decode(std::string_view(deep)), Prefs());
    EXPECT_THROW(Prefs::decode(std::string_view(std::string(200000, '['))), Failure);
}
