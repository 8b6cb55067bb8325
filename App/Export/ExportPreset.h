#pragma once

// A saved export preset. Stored as an object keyed by the field names; `folder` and `printSize`
// may be absent (or null), every other key is required and must have its type, or the preset
// fails to decode.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/Export/NameSlot.h"
#include "App/PictureModel/PrintSize.h"

struct ExportPreset {
    std::string name;
    std::string destination;
    std::optional<std::string> folder;
    bool keepSubfolders = true;
    std::string format;
    std::vector<NameSlot> slots;
    std::optional<PrintSize> printSize;

    bool operator==(const ExportPreset&) const = default;

    nlohmann::json toJSON() const;
    static std::optional<ExportPreset> fromJSON(const nlohmann::json& value);
};
