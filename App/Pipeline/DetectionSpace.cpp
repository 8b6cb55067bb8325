/*
 * Converts pictures to sRGB ahead of detection, and adds helpers for merging finds into a map and
 * logging card memory. The conversion passes a row of checks, builds one transform from the
 * profile's bytes, runs it over bands of rows in parallel and frees it. One entry answers nothing
 * when no conversion happened; the other calls it and hands back a copy of the input in that case.
 * Nothing is kept between calls.
 */
#include <chrono>

#include "App/Pipeline/Pipeline.h"
#include "Platform/Base/Format.h"
#include "NativeShim/ImageFiles.h"
#include "NativeShim/Inference.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"

std::vector<uint8_t> Pipeline::srgbForDetection(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                                std::optional<std::span<const uint8_t>> icc,
                                                const std::string& caller, int line, bool convert) {
    if (auto converted = srgbConverted(rgba, width, height, icc, caller, line, convert)) return std::move(*converted);
    return std::vector<uint8_t>(rgba.begin(), rgba.end());
}

std::optional<std::vector<uint8_t>> Pipeline::srgbConverted(std::span<const uint8_t> rgba, int64_t width,
                                                            int64_t height, std::optional<std::span<const uint8_t>> icc,
                                                            const std::string& caller, int line, bool convert) {
    auto unchanged = [] { return std::nullopt; };
    if (!icc || icc->empty() || icc->size() > UINT32_MAX) return unchanged();
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return unchanged();
    // Dividing keeps width x height x 4 from overflowing. A 6000x4000 picture needs 96,000,000
    // bytes: 96,000,000 / 4 / 4000 = 6000 just passes, while one byte fewer gives 5999 and is
    // refused.
    if (uint64_t(width) > uint64_t(rgba.size()) / 4 / uint64_t(height)) return unchanged();
    if (!convert) return unchanged();

    const auto start = std::chrono::steady_clock::now();
    void* xform = qbimg_srgb_xform(icc->data(), uint32_t(icc->size()));
    // Leaving here costs no frame-sized buffer, and there is no transform to free.
    if (!xform) return unchanged();
    const size_t bytes = size_t(width) * size_t(height) * 4;
    std::vector<uint8_t> out(bytes, 255);
    // Whole 64-row bands; each writes only its own rows of `out`.
    const int rows = 64;
    const int h = static_cast<int>(height);
    // Rounded up so that a short last band is kept: 4000 rows make 63 bands, the last covering
    // rows 3968 to 3999.
    const size_t bands = (size_t(h) + rows - 1) / rows;
    Dispatch::concurrentPerform(bands, [&](size_t band) {
        const int first = static_cast<int>(band) * rows;
        qbimg_srgb_xform_rows(xform, rgba.data(), out.data(), static_cast<int>(width), first, std::min(h, first + rows));
    });
    // The bands share this one transform, so it may go only after they have all run.
    qbimg_srgb_xform_free(xform);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dlog(Text::format("detectspace: %lldx%lld converted from its embedded profile to sRGB for detection in "
                                "%.2f s (%s:%d)",
                                (long long)width, (long long)height, seconds, caller.c_str(), line));
    return out;
}

std::pair<FloatPlane, int64_t> Pipeline::folded(std::span<const float> map, std::span<const Find> raised) {
    FloatPlane out(map.begin(), map.end());
    int64_t count = 0;
    for (const auto& [index, probability] : raised) {
        if (index < 0 || uint64_t(index) >= out.size()) continue;
        // Compared with the running result, not the original map, so the largest of several finds
        // on one pixel wins. The count is of raises: 0.6 then 0.8 over 0.4 adds two, the reverse
        // order one.
        if (probability > out[size_t(index)]) {
            out[size_t(index)] = probability;
            ++count;
        }
    }
    return {std::move(out), count};
}

void Pipeline::logCardMemory(const std::string& stage) {
    uint64_t local = 0, budget = 0, moved = 0;
    char name[256] = {};
    if (ort_gpu_memory(&local, &budget, &moved, name, int(sizeof name)) != 0) return;
    // Ends the name inside the buffer even if the query filled all 256 bytes.
    name[sizeof name - 1] = '\0';
    dlog(Text::format("gpumem: %s: %llu MB in card memory of a %llu MB budget, %llu MB moved to system "
                                "memory (%s)",
                                stage.c_str(), (unsigned long long)(local >> 20), (unsigned long long)(budget >> 20),
                                (unsigned long long)(moved >> 20), name));
}
