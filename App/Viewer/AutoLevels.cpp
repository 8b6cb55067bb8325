// Automatic levels: the combined bound the hot folder and the batch run use, the gray test, and
// Auto Levels on the open image with its messages.

#include <algorithm>
#include <cmath>

#include "App/Viewer/Tone.h"
#include "Platform/Base/Format.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace Tone {

namespace {

// Finds black and white points by cutting a percentage of the samples from each end of an image's
// histogram. autoLevelsBounds gives one pair for the three channels together, or none; autoLevels
// applies that pair in combined mode and for neutral scans, and otherwise gives each channel its
// own range as a two-point curve. Both take the histogram with the same stride, 1 for small images
// and then one step per 400,000 pixels, so 1,000,000 pixels give 2.
int strideFor(int64_t w, int64_t h) {
    const int64_t n = w * h;
    return n >= 400000 ? int(std::min<int64_t>(n / 400000, INT32_MAX)) : 1;
}

int64_t total(const std::array<int64_t, 256>& bins) {
    int64_t sum = 0;
    for (int64_t v : bins) sum += v;
    return sum;
}

// The first bin from 0 whose running count exceeds the cut (0 when none), and the first from
// 255 downward (255 when none).
int lowBin(const std::array<int64_t, 256>& bins, int64_t cut) {
    int64_t run = 0;
    for (int i = 0; i < 256; ++i)
        if ((run += bins[size_t(i)]) > cut) return i;
    return 0;
}
int highBin(const std::array<int64_t, 256>& bins, int64_t cut) {
    int64_t run = 0;
    for (int i = 255; i >= 0; --i)
        if ((run += bins[size_t(i)]) > cut) return i;
    return 255;
}

}  // namespace

std::optional<std::pair<int, int>> autoLevelsBounds(std::span<const uint8_t> rgba, int64_t w, int64_t h, double clip) {
    const auto hist = Adjustments::histogram(rgba, strideFor(w, h));
    const int64_t sum = total(hist.luma);
    if (sum < 1) return std::nullopt;
    // The clip is a percentage: 200,000 samples at 0.1 give a cut of 200. At 0 the cut is 0 and
    // the ends are the outermost bins in use.
    const auto cut = int64_t(std::round(double(sum) * clip / 100));
    // The lowest black and the highest white of the channels win, so no channel has more than the
    // cut beyond either end.
    const int black = std::min({lowBin(hist.r, cut), lowBin(hist.g, cut), lowBin(hist.b, cut)});
    const int white = std::max({highBin(hist.r, cut), highBin(hist.g, cut), highBin(hist.b, cut)});
    // The ends must lie at least 9 levels apart: 100 and 108 give nothing, 100 and 109 go on.
    if (black + 8 >= white) return std::nullopt;
    // Black stays at or below 120 and white at or above 135, which limits how steep the stretch
    // gets: 130 and 140 become 120 and 140, 20 and 60 become 20 and 135.
    return std::pair{std::min(black, 120), white >= 136 ? white : 135};
}

// One coloured sample is enough to say no. Neighbouring channels may differ by 1, so red and blue
// may lie 2 apart. An empty buffer counts as neutral.
bool isNeutral(std::span<const uint8_t> rgba) {
    if (rgba.size() < 4) return true;
    // The step counts pixels but comes from the byte size, which gives about 10,000 samples on a
    // large image: 4,000,000 bytes are 1,000,000 pixels at a step of 100.
    const size_t step = rgba.size() < 40000 ? 1 : rgba.size() / 40000;
    for (size_t i = 0; i < rgba.size() / 4; i += step) {
        const int r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
        if (std::abs(r - g) > 1 || std::abs(g - b) > 1) return false;
    }
    return true;
}

AutoLevelsOutcome autoLevels(const AdjustmentState& before, std::span<const uint8_t> rgba,
                             std::span<const uint8_t> scan8, int64_t w, int64_t h, double clip, bool perChannel) {
    AutoLevelsOutcome out;
    const auto hist = Adjustments::histogram(rgba, strideFor(w, h));
    const int64_t sum = total(hist.luma);
    if (sum == 0) return out;
    out.ran = true;
    const auto cut = int64_t(std::round(double(sum) * clip / 100));
    AdjustmentState s = before;

    // A neutral scan takes the combined path even when channels are asked for, since separate
    // ranges could tint its grays.
    if (!perChannel || isNeutral(scan8)) {
        const auto bounds = autoLevelsBounds(rgba, w, h, clip);
        if (!bounds) {
            out.message = "Auto Levels: this image has too little range to stretch safely.";
            return out;
        }
        s.blackPoint = float(bounds->first);
        s.whitePoint = float(bounds->second);
        out.changed = true;
        out.state = s;
        if (s == before) {
            out.message = clip == 0 ? "Auto Levels did nothing: this image already reaches 0 and 255, so nothing can be "
                                      "stretched without clipping. Raise the clip amount to move it."
                                    : "Auto Levels: already using the full range.";
        } else {
            // A clip under 0.005 would print as 0.00%, so it gets its own wording.
            out.message = clip < 0.005 ? Text::format("Auto Levels: black %d, white %d (nothing clipped).", bounds->first,
                                                      bounds->second)
                                       : Text::format("Auto Levels: black %d, white %d (%.2f%% clipped at each end).",
                                                      bounds->first, bounds->second, clip);
        }
        return out;
    }

    const std::array<const std::array<int64_t, 256>*, 3> channels = {&hist.r, &hist.g, &hist.b};
    int low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        // With low at most 120 and high at least 135, the two curve points can never share a
        // position.
        low[c] = std::min(lowBin(*channels[size_t(c)], cut), 120);
        high[c] = highBin(*channels[size_t(c)], cut);
        if (high[c] < 136) high[c] = 135;
    }
    // The range now goes into the curves; points left from an earlier combined run would stretch
    // the picture a second time.
    s.blackPoint = 0;
    s.whitePoint = 255;
    while (s.curves.size() < 4) s.curves.emplace_back();
    for (int c = 0; c < 3; ++c) {
        // Red, green and blue are curves 1 to 3; curve 0 is left as it is.
        auto& curve = s.curves[size_t(c + 1)];
        if (curve.size() > 2) continue;  // a curve drawn by hand is never replaced
        // The full range is stored as no curve instead of a straight line. A range of 20 to 230
        // gives points at about 0.078 and 0.902.
        if (low[c] == 0 && high[c] == 255) curve.clear();
        else curve = {{float(low[c]) / 255, 0}, {float(high[c]) / 255, 1}};
    }
    out.changed = true;
    out.state = s;
    if (s == before) {
        out.message = clip == 0 ? "Auto Levels did nothing: every channel already reaches 0 and 255, so nothing can be "
                                  "stretched without clipping. Raise the clip amount to move it."
                                : "Auto Levels: every channel already uses the full range.";
    } else {
        out.message = Text::format("Auto Levels per channel: R %d\u2013%d, G %d\u2013%d, B %d\u2013%d.", low[0], high[0],
                                   low[1], high[1], low[2], high[2]);
    }
    return out;
}

}  // namespace Tone
