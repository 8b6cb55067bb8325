#pragma once

// Kernels shared by the tone sources (not part of the engine's interface).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace ToneSteps {

constexpr float lumaR = 0.2126f, lumaG = 0.7152f, lumaB = 0.0722f;

inline float luma(float r, float g, float b) { return lumaR * r + lumaG * g + lumaB * b; }
inline float luma(const ToneColor& c) { return luma(c.red, c.green, c.blue); }

// 0 when v <= 0 (or not a number), else min(v, top).
inline float clampTo(float v, float top) { return v > 0 ? std::min(v, top) : 0.0f; }

// A sample written back: 0 when v <= 0 (or not a number), else min(v, top) truncated.
template <typename Sample>
inline Sample truncated(float v, float top) {
    return v > 0 ? Sample(std::min(v, top)) : Sample(0);
}

// Saturation and vibrance about the colour's luma; callers skip it when sat is 1 and vib 0.
inline ToneColor colorStep(ToneColor c, float sat, float vib) {
    const float y = luma(c);
    float f = sat;
    if (vib != 0) {
        const float mx = std::max({c.red, c.green, c.blue});
        const float mn = std::min({c.red, c.green, c.blue});
        f = sat + vib * (mx > 0 ? 1 - (mx - mn) / mx : 1);
    }
    return {y + f * (c.red - y), y + f * (c.green - y), y + f * (c.blue - y)};
}

// The split-tone step of an active split: shadows below the pivot, highlights above, fading out
// toward black and white. Written without branches on the pixel, whose luma is noise-driven.
inline ToneColor splitStep(const SplitTone& split, ToneColor c, float scale) {
    const auto smooth = [](float u) { return u * u * (3 - 2 * u); };
    const float l = luma(c) / scale;  // not clamped: the colour step may leave the range
    const bool shadow = l < split.pivot;
    // A pivot at or past 0 or 1 has no room on that side: its weight stays 0, with no division by 0.
    const float us = split.pivot > 0 ? 1 - l / split.pivot : 0.0f;
    const float uh = split.pivot < 1 ? (l - split.pivot) / (1 - split.pivot) : 0.0f;
    const float ws = shadow ? smooth(us) : 0.0f;
    const float wh = shadow ? 0.0f : smooth(uh);
    const float m = std::min(1.0f, 12 * std::min(l, 1 - l));
    const float aS = scale * m * ws * split.shadowStrength;
    const float aH = scale * m * wh * split.highlightStrength;
    return {c.red + (aS * split.shadowOffset.red + aH * split.highlightOffset.red),
            c.green + (aS * split.shadowOffset.green + aH * split.highlightOffset.green),
            c.blue + (aS * split.shadowOffset.blue + aH * split.highlightOffset.blue)};
}

// One channel table as floats, with the step to the next entry, for reading it between entries.
struct Ramp {
    std::array<float, 256> base{}, step{};
    explicit Ramp(const std::array<uint8_t, 256>& table) {
        for (int i = 0; i < 256; ++i) {
            base[i] = float(table[i]);
            step[i] = float(table[std::min(i + 1, 255)]) - float(table[i]);
        }
    }
    // A 16-bit sample: the table read at v / 257, on the 0..65535 scale.
    float at16(uint16_t v) const {
        const int i = v / 257;  // equals floor(v / 257.0f) for every 16-bit v
        const float f = float(v) / 257.0f;
        return (base[i] + step[i] * (f - float(i))) * 257.0f;
    }
};

// The table read between entries at v on 0..255 (already clamped), as the 16-bit path does.
inline float interpolate(const std::array<uint8_t, 256>& table, float v) {
    const int i = std::min(int(v), 255);
    const float base = float(table[i]);
    return base + (float(table[std::min(i + 1, 255)]) - base) * (v - float(i));
}

// Where a picture coordinate falls between guide cell centres along one axis.
struct GuideTap {
    int64_t i0, i1;
    float f;
};
inline GuideTap guideTap(int64_t position, int64_t cells, int64_t size) {
    const float s = (float(position) + 0.5f) * float(cells) / float(size) - 0.5f;
    int64_t i0 = std::min(int64_t(std::floor(s)), cells - 1);
    if (i0 < 0) i0 = 0;
    return {i0, std::min(i0 + 1, cells - 1), std::clamp(s - float(i0), 0.0f, 1.0f)};
}
inline float guideBlend(const ToneGuide& guide, const GuideTap& tx, const GuideTap& ty) {
    const float* row0 = guide.luma.data() + ty.i0 * guide.cols;
    const float* row1 = guide.luma.data() + ty.i1 * guide.cols;
    return (1 - ty.f) * ((1 - tx.f) * row0[tx.i0] + tx.f * row0[tx.i1]) +
           ty.f * ((1 - tx.f) * row1[tx.i0] + tx.f * row1[tx.i1]);
}

// Splits pixels 0..count-1 into bands of whole chunks; edges depend only on the count, and
// pictures below a quarter million pixels stay on the calling thread.
constexpr int64_t pixelChunk = 16384;
constexpr int minChunks = 16;

inline void forEachPixelBand(int64_t count, const std::function<void(int64_t, int64_t)>& body) {
    const int64_t chunks = (count + pixelChunk - 1) / pixelChunk;
    if (chunks <= 0) return;
    Dispatch::forEachBand(int(chunks), minChunks, [&](int c0, int c1) {
        body(int64_t(c0) * pixelChunk, std::min(count, int64_t(c1) * pixelChunk));
    });
}

// The same bands as pixel ranges, for callers that keep one result slot per band.
inline std::vector<std::pair<int64_t, int64_t>> pixelBands(int64_t count) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& [c0, c1] : Dispatch::bands(int((count + pixelChunk - 1) / pixelChunk), minChunks))
        out.emplace_back(int64_t(c0) * pixelChunk, std::min(count, int64_t(c1) * pixelChunk));
    return out;
}

// A pixel's colour as the settings render it, each channel clamped to 0..255: what the
// measuring operations look at.
inline ToneColor adjustedColor(const AdjustmentTable& table, float sat, float vib, const SplitTone& split,
                               const uint8_t* px) {
    const ToneColor c = Adjustments::pointwise(table, sat, vib, split, float(px[0]), float(px[1]), float(px[2]));
    return {clampTo(c.red, 255), clampTo(c.green, 255), clampTo(c.blue, 255)};
}

// Euclidean length of the colour's deviation from its own luma.
inline float chroma(const ToneColor& c) {
    const float y = luma(c);
    const float dr = c.red - y, dg = c.green - y, db = c.blue - y;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

}  // namespace ToneSteps
