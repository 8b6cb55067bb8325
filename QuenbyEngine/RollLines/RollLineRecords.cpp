// The roll-line records: axes, frames, the model's summary, the result line of an application,
// and the stored form of bands and thin lines.

#include <cstdio>
#include <string>

#include "Platform/Base/Failure.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/RollLines/RollLines.h"

namespace RollLines {

namespace {

// The buffer fits any float: the largest has 39 digits before the point, so sign, point, decimal
// and terminator bring it to 43 characters at most.
std::string oneDecimal(float v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", double(v));
    return text;
}

// Shared by the readers below, so a wrong container and an absent key fail with different
// messages. The result refers into `object` and is valid only while that lives unchanged.
const nlohmann::json& field(const nlohmann::json& object, const char* what, const char* key) {
    if (!object.is_object()) throw Failure(std::string("rolllines: ") + what + " is " + object.type_name() + ", not an object");
    const auto it = object.find(key);
    if (it == object.end()) throw Failure(std::string("rolllines: ") + what + " has no \"" + key + "\"");
    return *it;
}

int64_t integer(const nlohmann::json& object, const char* what, const char* key) {
    const nlohmann::json& v = field(object, what, key);
    // Judged by the stored kind, not the value: 12 passes, signed or unsigned, while 12.0 is a
    // floating-point number and throws.
    if (!v.is_number_integer())
        throw Failure(std::string("rolllines: ") + what + " \"" + key + "\" is " + v.type_name() + ", not an integer");
    // The JSON library keeps large non-negative integers as uint64_t. Without this test
    // 9223372036854775808, one above INT64_MAX, would come out of the int64_t conversion below as
    // a negative line index.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
        throw Failure(std::string("rolllines: ") + what + " \"" + key + "\" is out of range");
    return v.get<int64_t>();
}

float number(const nlohmann::json& object, const char* what, const char* key) {
    const nlohmann::json& v = field(object, what, key);
    // Integers count as numbers here, so a strength stored as 3 reads back as 3.0.
    if (!v.is_number())
        throw Failure(std::string("rolllines: ") + what + " \"" + key + "\" is " + v.type_name() + ", not a number");
    return v.get<float>();
}

Axis axisOf(const nlohmann::json& object, const char* what) {
    const int64_t raw = integer(object, what, "axis");
    const std::optional<Axis> axis = axisFromRaw(raw);
    if (!axis) throw Failure(std::string("rolllines: ") + what + " axis " + std::to_string(raw) + " is neither 0 nor 1");
    return *axis;
}

}  // namespace

std::optional<Axis> axisFromRaw(int64_t raw) {
    if (raw == 0) return Axis::rows;
    if (raw == 1) return Axis::cols;
    return std::nullopt;
}

std::string Model::summary() const {
    if (isEmpty()) return "no lines";
    std::string out;
    // The separator goes in front of an item and only once `out` holds something, so bands and
    // thin lines join evenly even when one of the lists is empty.
    auto add = [&](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
    for (const Band& b : bands)
        add(std::string(b.axis == Axis::rows ? "rows" : "columns") + " " + std::to_string(b.start) + "-" +
            std::to_string(b.end) + " (" + oneDecimal(b.strength) + ")");
    for (const Thin& t : thin)
        add(std::string(t.axis == Axis::rows ? "row" : "column") + " ~" + std::to_string(t.at) + " (" +
            oneDecimal(t.strength) + ")");
    return out;
}

std::string Applied::line() const {
    return "rolllines: " + std::to_string(thinFixed) + " thin line(s) and " + std::to_string(bandsFixed) +
           " band(s) corrected, grain restored in " + std::to_string(grainAdded);
}

Frame makeFrame(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16, int64_t width,
                int64_t height) {
    const int64_t n = PixelCount::checked("RollLines::makeFrame", width, height);
    PixelCount::require("RollLines::makeFrame", "picture", rgba.size(), 4 * n);
    Frame frame{width, height, std::vector<float>(size_t(3 * n), 0)};
    // Decided once for the whole picture, so a frame never mixes samples from the two sources.
    const bool deep = rgba16 && int64_t(rgba16->size()) >= 4 * n;
    // The source steps by 4 samples and the frame by 3, which drops alpha. Dividing by 257 maps
    // 65535 to 255 and 32896 to 128, so both depths share one scale and keep their fractions.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t c = 0; c < 3; ++c)
            frame.v[size_t(3 * i + c)] =
                deep ? float((*rgba16)[size_t(4 * i + c)]) / 257 : float(rgba[size_t(4 * i + c)]);
    return frame;
}

// The keys and the 0/1 axis must stay in step with `decodeBand`, which throws on a missing key.
nlohmann::json encode(const Band& band) {
    return {{"axis", rawValue(band.axis)}, {"start", band.start}, {"end", band.end}, {"strength", band.strength}};
}

nlohmann::json encode(const Thin& thin) {
    return {{"axis", rawValue(thin.axis)}, {"at", thin.at}, {"strength", thin.strength}};
}

Band decodeBand(const nlohmann::json& object) {
    // Braced initialisers run left to right, so with several bad entries the axis is reported
    // first, then start, end and strength.
    const Band band{axisOf(object, "band"), integer(object, "band", "start"), integer(object, "band", "end"),
                    number(object, "band", "strength")};
    // A band ends where it starts or later; the other way round it would size its shape negative.
    if (band.end < band.start)
        throw Failure("rolllines: band ends at " + std::to_string(band.end) + " before its start " +
                      std::to_string(band.start));
    return band;
}

// Checks kinds and the axis value only; `at` may be any int64_t, since no frame size is known
// here.
Thin decodeThin(const nlohmann::json& object) {
    return {axisOf(object, "thin line"), integer(object, "thin line", "at"), number(object, "thin line", "strength")};
}

}  // namespace RollLines
