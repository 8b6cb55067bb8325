#pragma once

// One slot of an export file name: what it holds (`kind`: "name", "text", "none", ...) and its
// literal text. Stored as {"kind", "text"}; both keys are required texts.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct NameSlot {
    std::string kind;
    std::string text;

    bool operator==(const NameSlot&) const = default;

    // The four slots of a fresh install: the source name, "_cleaned", then two empty slots.
    static const std::vector<NameSlot>& defaults();

    nlohmann::json toJSON() const;
    static std::optional<NameSlot> fromJSON(const nlohmann::json& value);
};
