// The small payloads that say how a scan's detection and repair were made: the detection map
// written by batch detection, the model version behind the map, and the threshold of the last
// repair. Writes go on the image's lane, after any save already queued for it, so they land in
// the order they were asked for.

#include <charconv>

#include "App/Document/SavedEdits.h"
#include "App/ModelFeed/ModelFeed.h"
#include "Platform/Base/Utf8.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace {

void queueWrite(const std::string& path, const std::string& kind, std::vector<uint8_t> bytes) {
    SavedEdits::onEditsLane(path, [path, kind, bytes = std::move(bytes)] {
        SavedEdits::putPayload(path, kind, std::span(bytes));
    });
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

void SavedEdits::writeProb(const std::string& path, std::span<const float> prob, int64_t w, int64_t h) {
    std::vector<uint8_t> bytes;
    try {
        bytes = EditsPayload::probEncode(prob, w, h);
    } catch (const std::exception& error) {
        dlog(std::string("savefail: prob ") + error.what());
        return;
    }
    queueWrite(path, "prob", std::move(bytes));
}

std::string SavedEdits::currentModelVersion() {
    if (const auto installed = ModelFeed::installed()) return installed->version;
    return "bundled";
}

void SavedEdits::writeDetectModel(const std::string& path) { queueWrite(path, "model", bytesOf(currentModelVersion())); }

std::optional<std::string> SavedEdits::detectModel(const std::string& path, bool hasMap) {
    if (!hasMap) return std::nullopt;
    const auto bytes = readPayload(path, "model", 4096);
    if (!bytes) return std::nullopt;
    return lossyUtf8(*bytes);
}

std::string SavedEdits::thresholdText(float threshold) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, threshold).ptr;
    std::string out(text, end);
    if (out.find('.') == std::string::npos && out.find_first_of("ni") == std::string::npos) {
        const auto e = out.find('e');
        out.insert(e == std::string::npos ? out.size() : e, ".0");
    }
    return out;
}

void SavedEdits::writeRepairThreshold(const std::string& path, float threshold) {
    queueWrite(path, "repairthr", bytesOf(thresholdText(threshold)));
}

std::optional<float> SavedEdits::repairThreshold(const std::string& path) {
    const auto bytes = readPayload(path, "repairthr", 4096);
    if (!bytes) return std::nullopt;
    const std::string text = lossyUtf8(*bytes);
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
