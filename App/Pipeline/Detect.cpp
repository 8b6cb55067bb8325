/*
 * Builds a probability map of a picture and passes it through the catchlight guard, an optional
 * hook and an optional gate, in that order. Both public overloads share one routine; the parked
 * one also hands over its holder, so the engine can work with the holder itself. The pixels may
 * then come back at another address, and the view of them is renewed before the later steps read
 * it.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "App/Pipeline/Pipeline.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Format.h"

namespace {
// A map pixel above it belongs to a blob the catchlight guard weighs.
constexpr float kCatchlightCut = 0.3f;
}  // namespace

namespace {

// `detect` with the picture in `held` when given, which `rgba` views.
Pipeline::Detected detectIn(DetectionEngine& detector, std::span<const uint8_t> rgba, Parked<uint8_t>* held,
                            int64_t width, int64_t height, const Pipeline::DetectOptions& o, const char* whereFile,
                            int whereLine) {
    using namespace Pipeline;
    const std::string caller = std::filesystem::path(whereFile).filename().string();
    const int line = whereLine;
    const DetectParams tuning = o.tuning ? *o.tuning : detectParams();
    // Slide modes 1 and 2 must not use the holder: mapOf ignores its argument when park is set, so
    // the inverted copy would never be read.
    Parked<uint8_t>* const park = o.slideMode != 1 && o.slideMode != 2 ? held : nullptr;
    const auto mapOf = [&](std::span<const uint8_t> picture) {
        // The detector reads the picture itself unless its profile asks for a converted copy.
        const std::optional<std::vector<uint8_t>> converted =
            srgbConverted(picture, width, height, o.icc, caller, line, tuning.srgb);
        const DetectionEngine::MapRequest request{tuning.detection, o.fine,     o.cameraScan,
                                                  o.shouldContinue, o.progress, o.maxLanes};
        // A converted copy takes precedence over the holder, which then stays untouched.
        if (converted) return detector.probabilityMapSRGB(*converted, width, height, request);
        if (!park) return detector.probabilityMapSRGB(picture, width, height, request);
        FloatPlane map = detector.probabilityMapSRGB(*park, width, height, request);
        // A parked picture comes back wherever its holder put it, and `rgba` follows it.
        rgba = park->view();
        return map;
    };

    Detected out;
    const auto start = std::chrono::steady_clock::now();
    if (o.slideMode == 1 || o.slideMode == 2) {
        // Inverts a copy, because rgba only views the caller's pixels and the guard and gate below
        // need them unchanged. Colour 10 becomes 245; the fourth byte stays.
        std::vector<uint8_t> inverted(rgba.begin(), rgba.end());
        for (size_t i = 0; i + 4 <= inverted.size(); i += 4)
            for (size_t c = 0; c < 3; ++c) inverted[i + c] = uint8_t(255 - inverted[i + c]);
        out.map = mapOf(inverted);
        if (o.slideMode == 2) {
            // Asks again between the two maps, so a cancelled run doesn't start the second one.
            if (o.shouldContinue && !o.shouldContinue()) throw DetectionEngine::Cancelled();
            const FloatPlane plain = mapOf(rgba);
            // The merge below indexes both maps together, so a shorter second map would be read
            // past its end.
            if (plain.size() != out.map.size())
                throw Failure(Text::format("detect: maps of %zu and %zu values", plain.size(), out.map.size()));
            // Keeps the stronger response of the two passes: 0.2 and 0.7 give 0.7.
            for (size_t i = 0; i < out.map.size(); ++i) out.map[i] = std::max(out.map[i], plain[i]);
        }
    } else {
        out.map = mapOf(rgba);
    }
    // Covers inversion, colour conversion and every map pass, but not the guard or the gate.
    out.mapSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    out.catchlights = CatchlightGuard::protect(out.map, rgba, width, height, kCatchlightCut, tuning.catchlight);
    // The hook sees the map after the guard and before the gate, and it runs even when no gate is
    // asked for.
    if (o.beforeGate) o.beforeGate(out.map);
    if (o.gate) out.gated = Verifier::gate(out.map, rgba, width, height, false, tuning.gate, o.gateContinue);
    return out;
}

}  // namespace

Pipeline::Detected Pipeline::detect(DetectionEngine& detector, std::span<const uint8_t> rgba, int64_t width,
                                    int64_t height, const DetectOptions& o, const char* whereFile, int whereLine) {
    return detectIn(detector, rgba, nullptr, width, height, o, whereFile, whereLine);
}

Pipeline::Detected Pipeline::detect(DetectionEngine& detector, Parked<uint8_t>& picture, int64_t width,
                                    int64_t height, const DetectOptions& o, const char* whereFile, int whereLine) {
    return detectIn(detector, picture.view(), &picture, width, height, o, whereFile, whereLine);
}
