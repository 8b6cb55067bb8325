/*
 * Lifts or lowers shadows and highlights by scaling each pixel with a ratio chosen from its own
 * luma and the luma around it. The guide is finished before the first pixel is written, and a
 * pixel writes only its own samples, so the bands cannot influence each other. When the size does
 * not match the buffer, each pixel acts as its own guide.
 */
#include <cmath>

#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

namespace {

// Brightens or darkens one pixel by its guide luma l; the three channels share one ratio, so
// the hue stays.
template <typename Sample>
inline void toneOne(Sample* px, float l, float sh, float hi, float scale) {
    const float r = float(px[0]), g = float(px[1]), b = float(px[2]);
    const float y = ToneSteps::luma(r, g, b) / scale;
    // Luma is the divisor of the ratio below, so near-black must stay out; the negated form also
    // turns NaN away.
    if (!(y > 0.002f && y < 0.998f)) return;
    float m = y;
    if (sh != 0) {
        const float o = 1 - l / 0.55f;  // reaches guide lumas below 0.55, growing toward black
        if (o > 0) {
            // With sh = 1 and a guide luma of 0.11, o is 0.8 and w is 0.64, so a luma of 0.25
            // rises to 0.25^(1/1.64), about 0.43. A negative sh gives an exponent above 1 and
            // darkens.
            const float w = o * o * sh;
            m = sh > 0 ? std::pow(y, 1 / (1 + w)) : std::pow(y, 1 - w);
        }
    }
    if (hi != 0) {
        const float o = (l - 0.45f) / 0.55f;  // reaches guide lumas above 0.45, growing toward white
        if (o > 0) {
            const float w = o * o * hi;
            // This is the shadow formula mirrored around white, and it starts from m, so both
            // steps act on guide lumas between 0.45 and 0.55. With w = 1, 0.8 becomes 1 - 0.2^2 =
            // 0.96.
            m = hi > 0 ? 1 - std::pow(1 - m, 1 + w) : 1 - std::pow(1 - m, 1 / (1 - w));
        }
    }
    const float ratio = m / y;
    if (ratio == 1) return;
    px[0] = ToneSteps::truncated<Sample>(r * ratio, scale);
    px[1] = ToneSteps::truncated<Sample>(g * ratio, scale);
    px[2] = ToneSteps::truncated<Sample>(b * ratio, scale);
}

template <typename Sample>
void localToneOver(const AdjustmentState& state, std::span<Sample> rgba, int width, int height, float scale) {
    if (!state.localToneActive()) return;
    const float sh = state.shadows / 100, hi = state.highlights / 100;
    const int64_t pixels = int64_t(rgba.size() / 4);
    Sample* data = rgba.data();

    const bool guided = width > 0 && height > 0 && int64_t(width) * height == pixels;
    if (!guided) {
        ToneSteps::forEachPixelBand(pixels, [&](int64_t p0, int64_t p1) {
            for (int64_t i = p0; i < p1; ++i) {
                Sample* px = data + 4 * i;
                toneOne(px, ToneSteps::luma(float(px[0]), float(px[1]), float(px[2])) / scale, sh, hi, scale);
            }
        });
        return;
    }

    const ToneGuide guide(width, height, std::span<const Sample>(rgba));
    // Column taps do not depend on the row, so they are computed once and only read by the bands.
    std::vector<ToneSteps::GuideTap> columns(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) columns[size_t(x)] = ToneSteps::guideTap(x, guide.cols, width);
    Dispatch::forEachBand(height, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const ToneSteps::GuideTap row = ToneSteps::guideTap(y, guide.rows, height);
            Sample* line = data + int64_t(4) * width * y;
            for (int x = 0; x < width; ++x)
                toneOne(line + 4 * x, ToneSteps::guideBlend(guide, columns[size_t(x)], row), sh, hi, scale);
        }
    });
}

}  // namespace

void Adjustments::localTone(const AdjustmentState& state, std::span<uint8_t> rgba, int width, int height) {
    localToneOver(state, rgba, width, height, 255.0f);
}

void Adjustments::localTone(const AdjustmentState& state, std::span<uint16_t> rgba16, int width, int height) {
    localToneOver(state, rgba16, width, height, 65535.0f);
}
