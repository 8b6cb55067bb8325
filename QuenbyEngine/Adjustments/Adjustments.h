#pragma once

// The tone operations: turning an `AdjustmentState` into pixels, and measuring pictures under it.
//
// Pictures are RGBA, 4 samples a pixel, row-major: 8-bit in byte buffers, 16-bit in u16 buffers.
// The pixel count is the buffer size / 4 (trailing samples are ignored); alpha is never touched.
// `width` and `height` serve only the neighbourhood (local tone) step: when width x height is not
// the pixel count, that step guides each pixel by its own luma and every other step still runs
// on every pixel. Only a ToneGuide asked for a size its buffer cannot hold throws (`Failure`);
// nothing keeps state between calls. The writers run over the picture in bands
// (Dispatch::forEachBand), and the result does not depend on the thread count.
//
// Luma is 0.2126 R + 0.7152 G + 0.0722 B throughout, in single precision. Every "clamped"
// value that is not a number becomes 0, so settings far outside the panel's ranges cannot
// produce undefined conversions.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "QuenbyEngine/Adjustments/AdjustmentState.h"

// A colour (or a colour direction) as three floats.
struct ToneColor {
    float red = 0, green = 0, blue = 0;
    bool operator==(const ToneColor&) const = default;
};

// Every global tone control folded into one 256-entry table per channel: levels, gamma,
// exposure, contrast, whites, blacks, the master curve, warmth and tint, the channel curves.
// Highlights, shadows, saturation, vibrance and the split tone do not enter the tables.
struct AdjustmentTable {
    std::array<uint8_t, 256> red{}, green{}, blue{};

    explicit AdjustmentTable(const AdjustmentState& state);

    // The monotone cubic curve through `points` at `steps` evenly spaced inputs 0..1 (for
    // drawing). A negative count gives an empty list, and one step samples input 0.
    static std::vector<double> sampleCurve(std::span<const AdjustmentState::CurvePoint> points, int steps);
};

// Split toning: the per-call constants and the step that tints one colour.
struct SplitTone {
    ToneColor shadowOffset, highlightOffset;  // hue directions of the two tints
    float shadowStrength = 0, highlightStrength = 0;
    float pivot = 0.5f;  // luma 0..1 between shadows and highlights
    bool active = false;  // a split strength is set

    explicit SplitTone(const AdjustmentState& state);

    // The zero-luma direction of a hue in degrees (any value, wrapped into 0..360): a fully
    // saturated colour of that hue minus its own luma.
    static ToneColor offset(float hue);

    // The colour (on the 0..scale range: 255 or 65535) with the tint added; unchanged when the
    // split is not active. A pivot at or beyond 0 or 1 (a balance of 125 or more either way) makes
    // that side's tint vanish instead of dividing by zero.
    ToneColor tinted(ToneColor color, float scale) const;
};

// A small blurred luma image of a picture, at most 512 cells on its longer side, guiding the
// local tone step.
struct ToneGuide {
    int64_t cols = 0, rows = 0;      // guide size
    int64_t width = 0, height = 0;   // picture size
    std::vector<float> luma;         // cols x rows, row-major, 0..1

    // `luma(i)` is the luma 0..1 of pixel i = y x width + x. Width and height must be positive.
    ToneGuide(int64_t width, int64_t height, const std::function<float(int64_t)>& luma);
    ToneGuide(int64_t width, int64_t height, std::span<const uint8_t> rgba8);
    ToneGuide(int64_t width, int64_t height, std::span<const uint16_t> rgba16);

    // The guide's luma at picture pixel (x, y), bilinear between cell centres.
    float at(int64_t x, int64_t y) const;
};

namespace Adjustments {

// Applies the settings in place: tables, colour step (saturation, vibrance), split tone, then
// local highlights and shadows. The identity state leaves the buffer untouched.
void apply(const AdjustmentState& state, std::span<uint8_t> rgba, int width, int height);
// The same for a 16-bit copy; channel tables are read by linear interpolation between entries.
void apply16(const AdjustmentState& state, std::span<uint16_t> rgba16, int width, int height);

// One colour (0..255 scale) through the tables, the colour step and the split tone, unclamped.
ToneColor pointwise(const AdjustmentTable& table, float sat, float vib, const SplitTone& split, float r, float g,
                    float b);

// `AdjustmentTable::sampleCurve`, for the tone panel.
std::vector<double> curveSamples(std::span<const AdjustmentState::CurvePoint> points, int steps);

// The local highlight and shadow step alone, in place, guided by the picture as it is now.
void localTone(const AdjustmentState& state, std::span<uint8_t> rgba, int width, int height);
void localTone(const AdjustmentState& state, std::span<uint16_t> rgba16, int width, int height);

struct Histogram {
    std::array<int64_t, 256> r{}, g{}, b{}, luma{};
};
// Counts the stored levels of pixels 0, stride, 2 x stride, ... (no settings applied). A stride
// below 1 counts every pixel.
Histogram histogram(std::span<const uint8_t> rgba, int stride);

struct ShadowCast {
    float hue = 0;       // proposed splitShadowHue, a multiple of 0.5 in 0..359.5
    float strength = 0;  // proposed splitShadowSat, 0..100, one decimal
    float before = 0;    // weighted mean colour deviation of the shadow samples, 0..255 scale
    float after = 0;     // the same, predicted after the correction
    int64_t pixels = 0;  // shadow samples used
};
// The shadow tint that cancels the cast left in the shadows under `state` (its shadow split left
// out); nothing with fewer than 200 weighted shadow pixels.
std::optional<ShadowCast> shadowCast(const AdjustmentState& state, std::span<const uint8_t> rgba);

struct NeutralFit {
    float warmth = 0, tint = 0;  // proposed settings
    float before = 0;            // chroma of the samples' mean colour now, 0..255 scale
    float after = 0;             // the same under the proposed settings
    float level = 0;             // luma of that mean colour under the proposed settings
    int64_t pixels = 0;          // samples kept for the fit
    bool mostlyClipped = false;  // more samples rejected as clipped than kept
};
// The warmth and tint that make the region's near-neutral colours gray; nothing with fewer than
// 16 unclipped samples. Looks at 4096 to 8191 pixels whatever the picture size.
std::optional<NeutralFit> neutralFit(const AdjustmentState& state, std::span<const uint8_t> rgba);

enum class NeutralMiss { tooBright, tooDark, tooSmall };
struct NeutralMissCounts {
    NeutralMiss reason = NeutralMiss::tooSmall;
    int64_t bright = 0, dark = 0, seen = 0;
};
// Why `neutralFit` would answer nothing, with the sample counts behind the reason.
NeutralMissCounts neutralMiss(const AdjustmentState& state, std::span<const uint8_t> rgba);

}  // namespace Adjustments
