#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "App/Coding/JSONRead.h"
#include "App/Document/VetoedMark.h"
#include "QuenbyEngine/Detection/Verifier.h"

namespace {

std::optional<PixelList> pixels(const nlohmann::json& value) {
    return JSONRead::list<PixelIndex>(value, [](const nlohmann::json& item) -> std::optional<PixelIndex> {
        const auto v = JSONRead::integer(item);
        if (!v || *v < std::numeric_limits<PixelIndex>::min() || *v > std::numeric_limits<PixelIndex>::max())
            return std::nullopt;
        return PixelIndex(*v);
    });
}

}  // namespace

std::vector<VetoedMark> VetoedMark::from(const Verifier::Stats& stats) {
    std::vector<VetoedMark> out;
    for (size_t k = 0; k < stats.vetoedPixels.size(); ++k) {
        VetoedMark mark;
        if (k < stats.vetoedBoxes.size()) mark.box.assign(stats.vetoedBoxes[k].begin(), stats.vetoedBoxes[k].end());
        mark.px = stats.vetoedPixels[k];
        const std::vector<float> none;
        const auto& scores = k < stats.vetoedScores.size() ? stats.vetoedScores[k] : none;
        mark.sc.reserve(mark.px.size());
        for (size_t i = 0; i < mark.px.size(); ++i) {
            const float v = i < scores.size() && std::isfinite(scores[i]) ? scores[i] : 0.0f;
            mark.sc.push_back(uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)));
        }
        out.push_back(std::move(mark));
    }
    return out;
}

nlohmann::json VetoedMark::toJSON() const {
    nlohmann::json j = {{"box", box}, {"px", px}, {"sc", sc}};
    if (confirmed) j["confirmed"] = *confirmed;
    if (laidRim) j["laidRim"] = *laidRim;
    if (whole) j["whole"] = *whole;
    return j;
}

std::optional<VetoedMark> VetoedMark::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    VetoedMark mark;
    const auto* box = JSONRead::member(object, "box");
    const auto* px = JSONRead::member(object, "px");
    const auto* sc = JSONRead::member(object, "sc");
    if (!box || !px || !sc) return std::nullopt;
    auto boxValues = JSONRead::list<int64_t>(*box, JSONRead::integer);
    auto pxValues = pixels(*px);
    auto scValues = JSONRead::list<uint8_t>(*sc, [](const nlohmann::json& item) -> std::optional<uint8_t> {
        const auto v = JSONRead::integer(item);
        if (!v || *v < 0 || *v > 255) return std::nullopt;
        return uint8_t(*v);
    });
    if (!boxValues || !pxValues || !scValues) return std::nullopt;
    mark.box = std::move(*boxValues);
    mark.px = std::move(*pxValues);
    mark.sc = std::move(*scValues);
    if (const auto* v = JSONRead::member(object, "confirmed"); v && !v->is_null()) {
        mark.confirmed = JSONRead::boolean(*v);
        if (!mark.confirmed) return std::nullopt;
    }
    if (const auto* v = JSONRead::member(object, "laidRim"); v && !v->is_null()) {
        mark.laidRim = pixels(*v);
        if (!mark.laidRim) return std::nullopt;
    }
    if (const auto* v = JSONRead::member(object, "whole"); v && !v->is_null()) {
        mark.whole = JSONRead::boolean(*v);
        if (!mark.whole) return std::nullopt;
    }
    return mark;
}

std::string VetoedFile::encode() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& mark : marks) list.push_back(mark.toJSON());
    return nlohmann::json{{"w", w}, {"h", h}, {"marks", std::move(list)}}.dump();
}

std::optional<VetoedFile> VetoedFile::decode(std::span<const uint8_t> bytes, std::string* why) {
    const auto refuse = [why](const char* reason) -> std::optional<VetoedFile> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object()) return refuse("vetoed: not a JSON object");
    const auto* w = JSONRead::member(j, "w");
    const auto* h = JSONRead::member(j, "h");
    const auto* marks = JSONRead::member(j, "marks");
    if (!w || !h || !marks) return refuse("vetoed: w, h or marks missing");
    const auto wv = JSONRead::integer(*w), hv = JSONRead::integer(*h);
    if (!wv || !hv) return refuse("vetoed: w or h is not an integer");
    auto list = JSONRead::list<VetoedMark>(*marks, VetoedMark::fromJSON);
    if (!list) return refuse("vetoed: a mark does not decode");
    return VetoedFile{*wv, *hv, std::move(*list)};
}
