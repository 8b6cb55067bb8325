/*
 * Searches for the warmth and tint that bring the average of near-gray samples closest to gray,
 * and explains a search that cannot run. Samples are picked and filtered once under the current
 * settings, then the stored pixels are rendered again for every candidate, so all candidates are
 * judged on the same set. A coarse grid finds the region and a fine one refines it. Both entry
 * points share the sampling and the clipping tests, so their usable counts agree.
 */
#include <algorithm>

#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

using namespace Adjustments;

namespace {

constexpr float clipLow = 10, clipHigh = 245;
constexpr size_t fewestSamples = 16;

// Visits 4096 to 8191 pixels of a large picture, every pixel of a small one.
template <typename Visit>
void forEachSample(std::span<const uint8_t> rgba, const Visit& visit) {
    const int64_t pixels = int64_t(rgba.size() / 4);
    // Bytes / 16384 is pixels / 4096: a million pixels give a step of 244 and 4099 visits.
    const int64_t step = std::max<int64_t>(1, int64_t(rgba.size() / 16384));
    for (int64_t i = 0; i < pixels; i += step) visit(rgba.data() + 4 * i);
}

// Building one computes the tables, so it is made once per setting and then called per pixel.
struct Renderer {
    AdjustmentTable table;
    SplitTone split;
    float sat, vib;
    explicit Renderer(const AdjustmentState& state)
        : table(state), split(state), sat(state.saturation), vib(state.vibrance) {}
    ToneColor operator()(const uint8_t* px) const { return ToneSteps::adjustedColor(table, sat, vib, split, px); }
};

// One channel is enough to reject a colour: (200, 5, 5) counts as too dark despite its bright red.
bool tooBright(const ToneColor& c) { return std::max({c.red, c.green, c.blue}) > clipHigh; }
bool tooDark(const ToneColor& c) { return std::min({c.red, c.green, c.blue}) < clipLow; }

struct Sample {
    uint8_t px[4];  // the stored colour, re-rendered under each candidate setting
    float chroma;   // under the current settings
};

}  // namespace

std::optional<NeutralFit> Adjustments::neutralFit(const AdjustmentState& state, std::span<const uint8_t> rgba) {
    if (rgba.size() < 4) return std::nullopt;
    const Renderer current(state);
    std::vector<Sample> samples;
    int64_t rejected = 0;
    forEachSample(rgba, [&](const uint8_t* px) {
        const ToneColor c = current(px);
        if (tooDark(c) || tooBright(c)) {
            ++rejected;
            return;
        }
        samples.push_back({{px[0], px[1], px[2], px[3]}, ToneSteps::chroma(c)});
    });
    if (samples.size() < fewestSamples) return std::nullopt;
    const bool mostlyClipped = rejected > int64_t(samples.size());

    // The most coloured fifth is left out: real colours, not a cast.
    std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.chroma < b.chroma; });
    // The count never drops below 16: 19 samples keep 16, 20 keep 16 and 100 keep 80.
    samples.resize(samples.size() < 20 ? fewestSamples : 4 * samples.size() / 5);
    const float count = float(samples.size());

    struct Measure {
        float chroma, luma;
    };
    // Only warmth and tint are replaced, so the fit allows for every other setting. It scores the
    // chroma of the mean colour, not the mean chroma, so opposite casts cancel out.
    const auto measure = [&](float warmth, float tint) {
        AdjustmentState trial = state;
        trial.warmth = warmth;
        trial.tint = tint;
        const Renderer render(trial);
        ToneColor sum;
        for (const Sample& s : samples) {
            const ToneColor c = render(s.px);
            sum.red += c.red;
            sum.green += c.green;
            sum.blue += c.blue;
        }
        const ToneColor mean{sum.red / count, sum.green / count, sum.blue / count};
        return Measure{ToneSteps::chroma(mean), ToneSteps::luma(mean)};
    };

    // The current settings are the first candidate, so the result is never worse than they are,
    // and they stay when nothing beats them.
    const Measure start = measure(state.warmth, state.tint);
    float bestWarmth = state.warmth, bestTint = state.tint;
    Measure best = start;
    // Ties and gains below 0.001 keep the earlier point.
    const auto consider = [&](float w, float t) {
        const Measure m = measure(w, t);
        if (m.chroma < best.chroma - 0.001f) {
            best = m;
            bestWarmth = w;
            bestTint = t;
        }
    };
    for (int w = -100; w <= 100; w += 10)
        for (int t = -100; t <= 100; t += 10) consider(float(w), float(t));
    // The centre is copied because consider moves the best point while the fine scan runs.
    const float coarseWarmth = bestWarmth, coarseTint = bestTint;
    // A centre of 100 scans 90..100. If a current warmth of 150 won the coarse pass, the range
    // would be 140..100 and the fine scan would not run.
    const float w0 = std::max(-100.0f, coarseWarmth - 10), w1 = std::min(100.0f, coarseWarmth + 10);
    const float t0 = std::max(-100.0f, coarseTint - 10), t1 = std::min(100.0f, coarseTint + 10);
    for (int i = 0; w0 + float(i) <= w1; ++i)
        for (int j = 0; t0 + float(j) <= t1; ++j) consider(w0 + float(i), t0 + float(j));

    NeutralFit fit;
    fit.warmth = bestWarmth;
    fit.tint = bestTint;
    fit.before = start.chroma;
    fit.after = best.chroma;
    fit.level = best.luma;
    fit.pixels = int64_t(samples.size());
    fit.mostlyClipped = mostlyClipped;
    return fit;
}

NeutralMissCounts Adjustments::neutralMiss(const AdjustmentState& state, std::span<const uint8_t> rgba) {
    NeutralMissCounts counts;
    if (rgba.size() >= 4) {
        const Renderer current(state);
        forEachSample(rgba, [&](const uint8_t* px) {
            const ToneColor c = current(px);
            ++counts.seen;
            // A colour can fail both tests, such as (250, 4, 4); counting it once keeps the
            // subtraction below right.
            if (tooBright(c)) ++counts.bright;
            else if (tooDark(c)) ++counts.dark;
        });
    }
    const int64_t usable = counts.seen - counts.bright - counts.dark;
    // The first reason also covers pictures with enough usable samples, where neutralFit does
    // answer. Otherwise the larger count decides, and a tie reports tooBright.
    if (counts.seen < int64_t(fewestSamples) || usable >= int64_t(fewestSamples)) counts.reason = NeutralMiss::tooSmall;
    else counts.reason = counts.bright < counts.dark ? NeutralMiss::tooDark : NeutralMiss::tooBright;
    return counts;
}
