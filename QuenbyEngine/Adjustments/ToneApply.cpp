#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

namespace {

// From this many pixels a tables-only 16-bit pass tabulates every level first: the 196,608
// evaluations then cost under a third of the per-sample ones they replace.
constexpr int64_t levelsTabulatedFrom = 1 << 18;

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
                if constexpr (decltype(splitOn)::value) c = ToneSteps::splitStep(split, c, scale);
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
    const int64_t pixels = int64_t(rgba16.size() / 4);
    const bool tablesOnly = state.saturation == 1 && state.vibrance == 0 && !split.active;
    if (tablesOnly && pixels >= levelsTabulatedFrom) {
        // Only the tables act: each output is a function of one 16-bit level, so a large picture
        // evaluates the interpolation once per level (3 x 128 KB, same values) instead of once per
        // sample, and the pass becomes three loads a pixel.
        std::vector<uint16_t> levels(3 * 65536);
        const ToneSteps::Ramp* ramps[3] = {&red, &green, &blue};
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 65536; ++v)
                levels[size_t(c) * 65536 + v] = ToneSteps::truncated<uint16_t>(ramps[c]->at16(uint16_t(v)), 65535);
        uint16_t* data = rgba16.data();
        const uint16_t* r = levels.data();
        const uint16_t* g = r + 65536;
        const uint16_t* b = g + 65536;
        ToneSteps::forEachPixelBand(pixels, [&](int64_t p0, int64_t p1) {
            for (uint16_t* px = data + 4 * p0; px != data + 4 * p1; px += 4) {
                px[0] = r[px[0]];
                px[1] = g[px[1]];
                px[2] = b[px[2]];
            }
        });
    } else {
        applyPixels(rgba16,
                    [&](const uint16_t* px) { return ToneColor{red.at16(px[0]), green.at16(px[1]), blue.at16(px[2])}; },
                    state.saturation, state.vibrance, split, 65535.0f);
    }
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
