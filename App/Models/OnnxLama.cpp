/*
 * Runs the inpainting network on one fixed-size window, regrouping the colours by plane on the way
 * in and by pixel on the way out.
 */
#include "App/Models/OnnxAdapters.h"
#include "Platform/Dispatch/Dispatch.h"

std::vector<float> OnnxLama::inpaint(std::span<const float> rgb, std::span<const float> mask) {
    const size_t plane = size_t(planeValues);
    // Longer spans are accepted; only their leading values are used.
    if (rgb.size() < 3 * plane || mask.size() < plane)
        throw OnnxNet::Failure("inpainter: window of " + std::to_string(rgb.size()) + " colour and " +
                               std::to_string(mask.size()) + " mask values, expected " + std::to_string(3 * plane) +
                               " and " + std::to_string(plane));
    constexpr int rows = lamaWindowSize;
    std::vector<float> planar(3 * plane);
    Dispatch::forEachBand(rows, 64, [&](int r0, int r1) {
        // Green of pixel 1 moves from rgb[4] to planar[262145], one plane of 512 * 512 values plus
        // 1.
        for (size_t i = size_t(r0) * rows; i < size_t(r1) * rows; ++i)
            for (size_t c = 0; c < 3; ++c) planar[c * plane + i] = rgb[3 * i + c];
    });
    OnnxNet::Input inputs[] = {
        {"image", planar, {1, 3, lamaWindowSize, lamaWindowSize}},
        {"mask", mask.first(plane), {1, 1, lamaWindowSize, lamaWindowSize}},
    };
    std::vector<float> output = net_->run(inputs, "output", int64_t(3 * plane));
    // The planar input is no longer needed: it takes the interleaved result.
    Dispatch::forEachBand(rows, 64, [&](int r0, int r1) {
        // The source is the separate output array, so overwriting planar here loses nothing still
        // to be read.
        for (size_t i = size_t(r0) * rows; i < size_t(r1) * rows; ++i)
            for (size_t c = 0; c < 3; ++c) planar[3 * i + c] = output[c * plane + i];
    });
    return planar;
}
