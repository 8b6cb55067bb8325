/*
 * Turns the settings record into JSON and back. Both directions walk one table of keys and fields,
 * and overloads chosen by the field's type convert each value. Decoding starts from the defaults,
 * lays every readable value over them, then repairs the fields that have rules of their own and
 * clamps the ranges. Encoding is stricter: one number that is not finite fails the whole record.
 */
#include "App/Prefs/Prefs.h"

#include <algorithm>
#include <limits>

#include "App/Coding/JSONRead.h"
#include "Platform/Base/Failure.h"

using nlohmann::json;

namespace {

// Every field with its JSON key, in declaration order. Decoding and encoding both walk this one
// list, so a field cannot be stored under one name and read under another.
template <typename Record, typename Visit>
void forEachField(Record& p, Visit&& visit) {
    // `Record` is const when encoding and mutable when decoding, so the same lines serve both. A
    // field without a line here is never stored and falls back to its default at the next load.
    // Renaming a key has the same effect on files already written.
    visit("healFeather", p.healFeather);
    visit("separateBrushSizes", p.separateBrushSizes);
    visit("penPressureBrush", p.penPressureBrush);
    visit("eraseRadius", p.eraseRadius);
    visit("hideMarksOnRepair", p.hideMarksOnRepair);
    visit("secondPass", p.secondPass);
    visit("rehealLongMarks", p.rehealLongMarks);
    visit("showFenceSitters", p.showFenceSitters);
    visit("stickySensitivity", p.stickySensitivity);
    visit("defaultSensitivity", p.defaultSensitivity);
    visit("detectOnSelect", p.detectOnSelect);
    visit("removeScannerLines", p.removeScannerLines);
    visit("verifierEnabled", p.verifierEnabled);
    visit("midPassDetect", p.midPassDetect);
    visit("fineDetect", p.fineDetect);
    visit("fineAutoDetect", p.fineAutoDetect);
    visit("showFineToggle", p.showFineToggle);
    visit("toneGrayChannelConfirmed", p.toneGrayChannelConfirmed);
    visit("restoreSessionOnLaunch", p.restoreSessionOnLaunch);
    visit("warnMissingFiles", p.warnMissingFiles);
    visit("chromeStyle", p.chromeStyle);
    visit("sessionHistoryCount", p.sessionHistoryCount);
    // What is read here is provisional: `decode` replaces it with the answer of `recordKeep`,
    // which also knows the older key.
    visit("recordKeepGB", p.recordKeepGB);
    visit("sessionBrowserAtLaunch", p.sessionBrowserAtLaunch);
    visit("exportToSourceFolder", p.exportToSourceFolder);
    visit("exportRotated", p.exportRotated);
    visit("hideHotFolder", p.hideHotFolder);
    visit("showToolLabels", p.showToolLabels);
    visit("hotFolderBelowTone", p.hotFolderBelowTone);
    visit("toneOrder", p.toneOrder);
    visit("toneHidden", p.toneHidden);
    visit("filmstripSize", p.filmstripSize);
    visit("filmstripPosition", p.filmstripPosition);
    visit("gridCellSize", p.gridCellSize);
    visit("syncOptions", p.syncOptions);
    visit("syncLevelsAuto", p.syncLevelsAuto);
    visit("autoLevelsClip", p.autoLevelsClip);
    visit("autoLevelsPerChannel", p.autoLevelsPerChannel);
    visit("exportDestination", p.exportDestination);
    visit("overwriteMode", p.overwriteMode);
    visit("exportFolder", p.exportFolder);
    visit("keepSubfolders", p.keepSubfolders);
    visit("exportFormat", p.exportFormat);
    visit("exportRawUsesFormat", p.exportRawUsesFormat);
    visit("exportPrintSize", p.exportPrintSize);
    visit("nameSlots", p.nameSlots);
    visit("exportPresets", p.exportPresets);
    visit("exportPresetName", p.exportPresetName);
    visit("orderNumber", p.orderNumber);
    visit("clientName", p.clientName);
    visit("clientID", p.clientID);
    visit("twinCheck", p.twinCheck);
    visit("showNavigator", p.showNavigator);
    visit("canvasShade", p.canvasShade);
    visit("cropRatioIndex", p.cropRatioIndex);
    visit("cropFlip", p.cropFlip);
    visit("cropCustomW", p.cropCustomW);
    visit("cropCustomH", p.cropCustomH);
    visit("cropAutoFrame", p.cropAutoFrame);
    visit("overlayColor", p.overlayColor);
    visit("overlayOpacity", p.overlayOpacity);
    visit("overlayShown", p.overlayShown);
    visit("brushRadius", p.brushRadius);
    visit("cloneSoftness", p.cloneSoftness);
    visit("cloneOpacity", p.cloneOpacity);
    visit("cloneMatchTone", p.cloneMatchTone);
    visit("folds", p.folds);
    visit("hasSeenWelcome", p.hasSeenWelcome);
    visit("settingsTab", p.settingsTab);
    visit("acceptedTermsVersion", p.acceptedTermsVersion);
    visit("acceptedTermsAt", p.acceptedTermsAt);
    visit("pingSentSchema", p.pingSentSchema);
    visit("sendCrashReports", p.sendCrashReports);
    visit("autoCheckAppUpdates", p.autoCheckAppUpdates);
    visit("betaUpdates", p.betaUpdates);
    visit("useGraphicsCard", p.useGraphicsCard);
    visit("lassoAskModel", p.lassoAskModel);
    visit("crashContactEmail", p.crashContactEmail);
    visit("uploadedCrashReports", p.uploadedCrashReports);
    visit("contribute", p.contribute);
    visit("detectSkipsExamined", p.detectSkipsExamined);
    visit("autoRotateEnabled", p.autoRotateEnabled);
    visit("hushDetectOverHandWork", p.hushDetectOverHandWork);
    visit("closeAfterSaveBack", p.closeAfterSaveBack);
    visit("jxlSaveAs", p.jxlSaveAs);
    visit("autoCleanRoundTrips", p.autoCleanRoundTrips);
    visit("trustedHostApps", p.trustedHostApps);
    visit("contributeDisclosureShown", p.contributeDisclosureShown);
    visit("contributeAsked", p.contributeAsked);
    visit("contributorContact", p.contributorContact);
}

// Reading one value as a field's type; a failed read leaves the field at its default.
template <typename T>
void assign(T& field, std::optional<T> value) {
    // An empty optional changes nothing, which is how one bad value costs only its own field and
    // not the whole file.
    if (value) field = std::move(*value);
}
// The field's type picks the overload. These take references, so a field of a new type does not
// compile until it gets a `read` of its own, and an int does not slip into the int64_t one.
void read(const json& value, int64_t& field) { assign(field, JSONRead::integer(value)); }
void read(const json& value, double& field) { assign(field, JSONRead::real(value)); }
void read(const json& value, bool& field) { assign(field, JSONRead::boolean(value)); }
void read(const json& value, std::string& field) { assign(field, JSONRead::text(value)); }
// Assigned directly, as the optional itself is the field: a value that is not readable as text
// leaves it absent, which is also its default.
void read(const json& value, std::optional<std::string>& field) { field = JSONRead::text(value); }
void read(const json& value, std::vector<std::string>& field) { assign(field, JSONRead::textList(value)); }
void read(const json& value, std::map<std::string, bool>& field) { assign(field, JSONRead::booleanMap(value)); }
void read(const json& value, PrintSize& field) { assign(field, PrintSize::fromJSON(value)); }
// The number of slots is not judged here; `decode` checks it once all fields are read.
void read(const json& value, std::vector<NameSlot>& field) {
    assign(field, JSONRead::list<NameSlot>(value, NameSlot::fromJSON));
}
// One preset that does not decode is dropped alone: failing the whole list would lose every
// preset at the next save.
void read(const json& value, std::vector<ExportPreset>& field) {
    // A value that is no array leaves the field as it was. From an array of three whose second
    // item does not decode, the first and third remain, in their order.
    if (!value.is_array()) return;
    field.clear();
    for (const auto& item : value)
        if (auto preset = ExportPreset::fromJSON(item)) field.push_back(std::move(*preset));
}

json write(const PrintSize& size) { return size.toJSON(); }
// Starting from an explicit array makes an empty list come out as []; a default-constructed json
// would be null. The preset list below does the same.
json write(const std::vector<NameSlot>& slots) {
    json out = json::array();
    for (const auto& slot : slots) out.push_back(slot.toJSON());
    return out;
}
json write(const std::vector<ExportPreset>& presets) {
    json out = json::array();
    for (const auto& preset : presets) out.push_back(preset.toJSON());
    return out;
}
// Takes every type without an overload above; for an exact match the plain functions win over this
// template.
template <typename T>
json write(const T& value) {
    // Parentheses matter: with braces, nlohmann's initializer-list constructor may wrap the value
    // in a one-element array.
    return json(value);
}

// The storage budget: "recordKeepGB", or when that is unreadable or 0, twice the older
// "hotRecordKeepGB". Anything not among the choices becomes 12.
int64_t recordKeep(const json& object) {
    // A stored 24 stays 24. With no such key, an older value of 25 becomes 50, while 5 becomes 10,
    // which is no choice, and ends as 12. A stored 13 also ends as 12, and the older key is not
    // asked, since 13 was readable and not 0.
    std::optional<int64_t> value;
    if (const json* stored = JSONRead::member(object, "recordKeepGB")) value = JSONRead::integer(*stored);
    if (!value || *value == 0) {
        // Makes sure `value` is set before it is read below; 0 is no choice, so it leads to 12
        // when the older key gives nothing. The limits tested on `half` keep the doubling from
        // overflowing, which is undefined for signed integers.
        value = 0;
        if (const json* legacy = JSONRead::member(object, "hotRecordKeepGB"))
            if (auto half = JSONRead::integer(*legacy);
                half && *half <= std::numeric_limits<int64_t>::max() / 2 && *half >= std::numeric_limits<int64_t>::min() / 2)
                value = *half * 2;
    }
    const auto& choices = Prefs::recordKeepChoices;
    return std::find(choices.begin(), choices.end(), *value) != choices.end() ? *value : 12;
}

// Known sections in the order read, without repeats, then the missing ones in canonical order.
std::vector<std::string> rebuiltToneOrder(const std::vector<std::string>& read) {
    // The result is a permutation of `toneSections` whatever was stored. Reading color, bogus,
    // color, light gives color, light, histogram, scope, curves, levels, split. A section that an
    // older file does not know therefore still appears, after the stored ones.
    const auto& sections = Prefs::toneSections;
    std::vector<std::string> order;
    auto kept = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) != order.end(); };
    for (const auto& name : read)
        if (std::find(sections.begin(), sections.end(), name) != sections.end() && !kept(name)) order.push_back(name);
    // `emplace_back` is needed here, because a string_view does not convert to std::string
    // implicitly.
    for (auto name : sections)
        if (!kept(name)) order.emplace_back(name);
    return order;
}

}  // namespace

// The order of the steps counts: defaults, stored values, repairs, clamps. Only the top level can
// make this throw by its own check; a bad value inside the object is passed over.
Prefs Prefs::decode(const json& object) {
    if (!object.is_object())
        throw Failure(std::string("its top level is ") + object.type_name() + ", not an object");
    Prefs p;
    // The generic lambda is instantiated for each field type, which lets overload resolution find
    // the matching `read`. A missing key skips the call, so the default stays.
    forEachField(p, [&](const char* key, auto& field) {
        if (const json* value = JSONRead::member(object, key)) read(*value, field);
    });
    // Has to follow the walk above, which would otherwise put the raw stored number back.
    p.recordKeepGB = recordKeep(object);
    // A list of any other length is replaced as a whole, not padded or cut, so code using the
    // slots can count on four.
    if (p.nameSlots.size() != 4) p.nameSlots = NameSlot::defaults();
    p.toneOrder = rebuiltToneOrder(p.toneOrder);

    // Out-of-range numbers move to the nearest bound instead of the default: an `eraseRadius` of
    // 900 becomes 512, and 0 becomes 1. These bounds repeat those noted in the header, so the two
    // must be changed together.
    p.healFeather = std::clamp<int64_t>(p.healFeather, 0, 8);
    p.eraseRadius = std::clamp<int64_t>(p.eraseRadius, 1, 512);
    p.brushRadius = std::clamp<int64_t>(p.brushRadius, 1, 512);
    p.sessionHistoryCount = std::clamp<int64_t>(p.sessionHistoryCount, 0, 20);
    p.canvasShade = std::clamp<int64_t>(p.canvasShade, 0, 3);
    // This and `overlayColor` are bounded only from below, so an index past the last choice gets
    // through and has to be caught where it is used.
    p.cropRatioIndex = std::max<int64_t>(p.cropRatioIndex, 0);
    p.overlayColor = std::max<int64_t>(p.overlayColor, 0);
    p.defaultSensitivity = std::clamp(p.defaultSensitivity, 0.05, 0.95);
    p.overlayOpacity = std::clamp(p.overlayOpacity, 0.1, 1.0);
    p.autoLevelsClip = std::clamp(p.autoLevelsClip, 0.0, 1.0);
    p.filmstripSize = std::clamp(p.filmstripSize, 92.0, 300.0);
    p.gridCellSize = std::clamp(p.gridCellSize, 110.0, 360.0);
    return p;
}

Prefs Prefs::decode(std::string_view jsonText) {
    json parsed;
    try {
        // Only the parsing is inside the try; the Failure of the object check is thrown after it
        // and reaches the caller as it is.
        parsed = json::parse(jsonText);
    } catch (const json::exception& error) {
        // nlohmann's messages are one line: "[json.exception.parse_error.101] parse error at ...".
        std::string message = error.what();
        if (auto end = message.find("] "); message.rfind("[json.", 0) == 0 && end != std::string::npos)
            message.erase(0, end + 2);
        throw Failure("not JSON: " + message);
    }
    return decode(parsed);
}

// Either the complete object is returned or a Failure is thrown, so a caller never gets a partly
// filled one.
json Prefs::encode() const {
    json out = json::object();
    forEachField(*this, [&](const char* key, const auto& field) {
        using Field = std::decay_t<decltype(field)>;
        // The branch is chosen at compile time by the field's type. Leaving the key out is enough
        // to store "absent", since decoding a missing key keeps the empty default.
        if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
            if (field) out[key] = *field;
        } else {
            json value = write(field);
            // nlohmann writes NaN and infinity as null without complaint, and the setting would be
            // lost unnoticed at the next load. Checking the built value also reaches numbers
            // nested in presets, slots and the print size.
            if (!JSONRead::allNumbersFinite(value)) throw Failure(std::string(key) + " holds a number that is not finite");
            out[key] = std::move(value);
        }
    });
    return out;
}

std::string Prefs::encodedText() const {
    // Texts the interface took from the file system need not be UTF-8; their bad bytes become
    // U+FFFD rather than failing the whole save.
    return encode().dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
