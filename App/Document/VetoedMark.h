#pragma once

// The marks the verifier skipped ("second look"), each with the user's answer, as the open scan
// keeps them and as the "vetoed" saved edit stores them: a JSON object {"w", "h", "marks"}
// whose marks are objects keyed by the field names below. Absent optionals write no key.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace Verifier {
struct Stats;
}

struct VetoedMark {
    std::vector<int64_t> box;        // the mark's box as the detection gave it
    PixelList px;                    // the mark's pixels
    std::vector<uint8_t> sc;         // the detector's score of each pixel of `px`, 0..255
    std::optional<bool> confirmed;   // none unanswered, false repaired at the user's word, true skip confirmed
    std::optional<PixelList> laidRim;  // pixels the user added around the mark when answering
    std::optional<bool> whole;
    bool operator==(const VetoedMark&) const = default;

    nlohmann::json toJSON() const;
    // None when a field is of the wrong type or out of its range (pixels are 32-bit, scores bytes).
    static std::optional<VetoedMark> fromJSON(const nlohmann::json& object);
    // One mark per mark the gate vetoed: its box, pixels and the detector's scores as bytes.
    static std::vector<VetoedMark> from(const Verifier::Stats& stats);
};

struct VetoedFile {
    int64_t w = 0;
    int64_t h = 0;
    std::vector<VetoedMark> marks;

    // Compact JSON text, sorted keys.
    std::string encode() const;
    // None for anything but a JSON object with integer "w" and "h" and a list of good marks.
    static std::optional<VetoedFile> decode(std::span<const uint8_t> bytes, std::string* why = nullptr);
};
