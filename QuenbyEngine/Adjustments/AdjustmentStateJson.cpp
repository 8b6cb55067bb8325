#include <charconv>
#include <cmath>
#include <string>

#include "Platform/Base/Failure.h"
#include "QuenbyEngine/Adjustments/AdjustmentState.h"

using nlohmann::json;

namespace {

// The 21 keys, in declaration order, with the float fields they name. Writing and reading walk
// the same table, so a field can never be written under one name and read under another.
struct FloatKey {
    const char* name;
    float AdjustmentState::*field;
};
constexpr FloatKey floatKeys[] = {
    {"blackPoint", &AdjustmentState::blackPoint},
    {"whitePoint", &AdjustmentState::whitePoint},
    {"gamma", &AdjustmentState::gamma},
    {"outputBlack", &AdjustmentState::outputBlack},
    {"outputWhite", &AdjustmentState::outputWhite},
    {"saturation", &AdjustmentState::saturation},
    {"vibrance", &AdjustmentState::vibrance},
    {"exposure", &AdjustmentState::exposure},
    {"contrast", &AdjustmentState::contrast},
    {"whites", &AdjustmentState::whites},
    {"blacks", &AdjustmentState::blacks},
    {"highlights", &AdjustmentState::highlights},
    {"shadows", &AdjustmentState::shadows},
    {"warmth", &AdjustmentState::warmth},
    {"tint", &AdjustmentState::tint},
    {"splitShadowHue", &AdjustmentState::splitShadowHue},
    {"splitShadowSat", &AdjustmentState::splitShadowSat},
    {"splitHighlightHue", &AdjustmentState::splitHighlightHue},
    {"splitHighlightSat", &AdjustmentState::splitHighlightSat},
    {"splitBalance", &AdjustmentState::splitBalance},
};

// The JSON library would also turn a Boolean into a number; the record takes numbers only.
float number(const json& value, const std::string& where) {
    if (!value.is_number()) throw Failure("adjustments: \"" + where + "\" is " + value.type_name() + ", not a number");
    return value.get<float>();
}

// A float written through its shortest decimal form, so 0.1f is stored as 0.1 rather than as
// the double 0.10000000149011612; both read back to the same float.
json floatValue(float value) {
    if (!std::isfinite(value)) return value;  // the library writes null, which reads as the default
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double shortest = value;
    std::from_chars(text, end, shortest);  // from_chars, unlike strtod, ignores the locale
    // A handful of tiny floats round differently through the double; they keep the exact form.
    return float(shortest) == value ? shortest : double(value);
}

}  // namespace

void to_json(json& out, const AdjustmentState::CurvePoint& point) {
    out = json{{"x", floatValue(point.x)}, {"y", floatValue(point.y)}};
}

void from_json(const json& in, AdjustmentState::CurvePoint& point) {
    if (!in.is_object()) throw Failure(std::string("adjustments: a curve point is ") + in.type_name() + ", not an object");
    for (const char* axis : {"x", "y"})
        if (!in.contains(axis)) throw Failure(std::string("adjustments: a curve point has no \"") + axis + "\"");
    point.x = number(in["x"], "x");
    point.y = number(in["y"], "y");
}

void to_json(json& out, const AdjustmentState& state) {
    out = json::object();
    for (const FloatKey& key : floatKeys) out[key.name] = floatValue(state.*key.field);
    json curves = json::array();
    for (const auto& curve : state.curves) {
        json points = json::array();
        for (const auto& point : curve) points.push_back(point);
        curves.push_back(std::move(points));
    }
    out["curves"] = std::move(curves);
}

void from_json(const json& in, AdjustmentState& state) {
    if (!in.is_object()) throw Failure(std::string("adjustments: settings are ") + in.type_name() + ", not an object");
    AdjustmentState read;
    for (const FloatKey& key : floatKeys) {
        const auto found = in.find(key.name);
        if (found != in.end() && !found->is_null()) read.*key.field = number(*found, key.name);
    }
    const auto curves = in.find("curves");
    if (curves != in.end() && !curves->is_null()) {
        if (!curves->is_array()) throw Failure(std::string("adjustments: \"curves\" is ") + curves->type_name() + ", not an array");
        read.curves.clear();
        for (const json& list : *curves) {
            if (!list.is_array()) throw Failure(std::string("adjustments: a curve is ") + list.type_name() + ", not an array");
            read.curves.push_back(list.get<std::vector<AdjustmentState::CurvePoint>>());
        }
    }
    state = std::move(read);
}
