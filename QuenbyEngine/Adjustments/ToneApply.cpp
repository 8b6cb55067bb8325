#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

namespace {

// The per-pixel path of apply and apply16: channel lookup (given), colour step, split tone,
// truncation. The colour and split steps are branched on once per call, not per pixel.
template <typename Sample, typename Lookup>
void applyPixels(std::span<Sample> rgba, const Lookup& lookup, float sat, float vib, const SplitTone& split,
                 float scale) {
    const bool color = !(vib == 0 && sat == 1);
    Sample* data = rgba.data();
    const auto run = [&](auto colorOn, auto splitOn) {
        ToneSteps::forEachPixelBand(int64_t(rgba.size() / 4), [&](int64_t p0, int64_t p1) {
            for (Sample* px = data + 4 * p0; px != data + 4 * p1; px += 4) {
                ToneColor c = lookup(px);
                if constexpr (decltype(colorOn)::value) c = ToneSteps::colorStep(c, sat, vib);
                if constexpr (decltype(splitOn)::value) c = split.tinted(c, scale);
                px[0] = ToneSteps::truncated<Sample>(c.red, scale);
                px[1] = ToneSteps::truncated<Sample>(c.green, scale);
                px[2] = ToneSteps::truncated<Sample>(c.blue, scale);
            }
        });
    };
    using On = std::true_type;
    using Off = std::false_type;
    if (color && split.active) run(On{}, On{});
    else if (color) run(On{}, Off{});
    else if (split.active) run(Off{}, On{});
    else run(Off{}, Off{});
}

}  // namespace

void Adjustments::apply(const AdjustmentState& state, std::span<uint8_t> rgba, int width, int height) {
    if (state == AdjustmentState()) return;
    const AdjustmentTable table(state);
    const SplitTone split(state);
    applyPixels(rgba,
                [&table](const uint8_t* px) {
                    return ToneColor{float(table.red[px[0]]), float(table.green[px[1]]), float(table.blue[px[2]])};
                },
                state.saturation, state.vibrance, split, 255.0f);
    if (state.localToneActive()) localTone(state, rgba, width, height);
}

void Adjustments::apply16(const AdjustmentState& state, std::span<uint16_t> rgba16, int width, int height) {
    if (state == AdjustmentState()) return;
    const AdjustmentTable table(state);
    const SplitTone split(state);
    const ToneSteps::Ramp red(table.red), green(table.green), blue(table.blue);
    applyPixels(rgba16,
                [&](const uint16_t* px) { return ToneColor{red.at16(px[0]), green.at16(px[1]), blue.at16(px[2])}; },
                state.saturation, state.vibrance, split, 65535.0f);
    if (state.localToneActive()) localTone(state, rgba16, width, height);
}

ToneColor Adjustments::pointwise(const AdjustmentTable& table, float sat, float vib, const SplitTone& split, float r,
                                 float g, float b) {
    ToneColor c{ToneSteps::interpolate(table.red, ToneSteps::clampTo(r, 255)),
                ToneSteps::interpolate(table.green, ToneSteps::clampTo(g, 255)),
                ToneSteps::interpolate(table.blue, ToneSteps::clampTo(b, 255))};
    if (!(vib == 0 && sat == 1)) c = ToneSteps::colorStep(c, sat, vib);
    return split.tinted(c, 255.0f);
}
