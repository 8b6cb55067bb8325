/*
 * Turns name slots and export presets into JSON and back. A preset encodes its slots through the
 * slot's own encoder and decodes them by handing the slot decoder to the list reader, so both must
 * agree on the keys. Decoding is all or nothing: a missing required key or a value of the wrong
 * type gives nullopt, not a half-filled record.
 */
#include "App/Coding/JSONRead.h"
#include "App/Export/ExportPreset.h"
#include "App/Export/NameSlot.h"

using nlohmann::json;

// The list is built on the first call and shared by later ones, so callers get a reference that
// stays valid for the program's life.
const std::vector<NameSlot>& NameSlot::defaults() {
    static const std::vector<NameSlot> slots{{"name", ""}, {"text", "_cleaned"}, {"none", ""}, {"none", ""}};
    return slots;
}

json NameSlot::toJSON() const { return json{{"kind", kind}, {"text", text}}; }

std::optional<NameSlot> NameSlot::fromJSON(const json& value) {
    const json* kind = JSONRead::member(value, "kind");
    const json* text = JSONRead::member(value, "text");
    // Both keys must be present as strings, even for a "none" slot, whose text is written as "".
    if (!kind || !text || !kind->is_string() || !text->is_string()) return std::nullopt;
    return NameSlot{kind->get<std::string>(), text->get<std::string>()};
}

json ExportPreset::toJSON() const {
    // "slots" starts as an explicit array, so a preset without slots writes [] and not null.
    json out{{"name", name},
             {"destination", destination},
             {"keepSubfolders", keepSubfolders},
             {"format", format},
             {"slots", json::array()}};
    for (const auto& slot : slots) out["slots"].push_back(slot.toJSON());
    // Unset optionals are left out altogether; fromJSON reads a missing key and a null the same
    // way.
    if (folder) out["folder"] = *folder;
    if (printSize) out["printSize"] = printSize->toJSON();
    return out;
}

std::optional<ExportPreset> ExportPreset::fromJSON(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto required = [&](const char* key) { return JSONRead::member(value, key); };
    const json* name = required("name");
    const json* destination = required("destination");
    const json* keepSubfolders = required("keepSubfolders");
    const json* format = required("format");
    const json* slots = required("slots");
    // Presence is checked first because the readers below dereference these pointers.
    if (!name || !destination || !keepSubfolders || !format || !slots) return std::nullopt;

    ExportPreset preset;
    auto nameText = JSONRead::text(*name);
    auto destinationText = JSONRead::text(*destination);
    auto keep = JSONRead::boolean(*keepSubfolders);
    auto formatText = JSONRead::text(*format);
    auto slotList = JSONRead::list<NameSlot>(*slots, NameSlot::fromJSON);
    // Checked together before any value is moved into the preset.
    if (!nameText || !destinationText || !keep || !formatText || !slotList) return std::nullopt;
    preset.name = std::move(*nameText);
    preset.destination = std::move(*destinationText);
    preset.keepSubfolders = *keep;
    preset.format = std::move(*formatText);
    preset.slots = std::move(*slotList);

    // Optional keys: absent or null means none; any other value must have the right type.
    if (const json* folder = JSONRead::member(value, "folder"); folder && !folder->is_null()) {
        auto folderText = JSONRead::text(*folder);
        if (!folderText) return std::nullopt;
        preset.folder = std::move(*folderText);
    }
    // A print size that is there but does not decode fails the entire preset, so a damaged value
    // is not mistaken for "none".
    if (const json* size = JSONRead::member(value, "printSize"); size && !size->is_null()) {
        auto decoded = PrintSize::fromJSON(*size);
        if (!decoded) return std::nullopt;
        preset.printSize = *decoded;
    }
    return preset;
}
