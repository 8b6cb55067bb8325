// The clip amounts of the clip menu, the clip button's label and the clipping map.

#include <algorithm>
#include <cmath>

#include "App/L10n/L10n.h"
#include "App/Viewer/Tone.h"
#include "Platform/Base/Format.h"

namespace Tone {

// Supplies the clip percentages with their menu labels, words the clip button, and turns a picture
// in place into a map of what the black and white points clip.
const std::vector<std::pair<double, std::string>>& clipAmounts() {
    static const std::vector<std::pair<double, std::string>> amounts = {
        {0, L10n::mark("0%\u2014nothing clipped")},
        {0.05, "0.05%"},
        {0.1, L10n::mark("0.10%\u2014common default")},
        {0.25, "0.25%"},
        {0.5, "0.50%"},
        {1, "1.00%"},
    };
    return amounts;
}

// l10n: returns
std::string clipButtonLabel(double clip) {
    return clip < 0.005 ? std::string("no clip  \u2304") : Text::format("%.2f%%  \u2304", clip);
}

void renderClipping(std::span<uint8_t> rgba, const AdjustmentState& state) {
    // NaN is tested first because clamp would let it through, and converting it to int is
    // undefined.
    const auto level = [](float v) { return int(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f)); };
    const int lo = level(state.blackPoint), hi = level(state.whitePoint);
    for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
        uint8_t* p = rgba.data() + i;
        bool dark[3], bright[3];
        int darks = 0, brights = 0;
        for (int c = 0; c < 3; ++c) {
            dark[c] = p[c] <= lo;
            bright[c] = p[c] >= hi;
            darks += dark[c];
            brights += bright[c];
        }
        // Only pixels clipped in some channels reach the last branch, where each clipped channel
        // is 255 and the others 0. With points 10 and 245, (5, 100, 250) becomes (255, 0, 255).
        // Alpha is not touched.
        if (darks == 3) p[0] = p[1] = p[2] = 0;
        else if (brights == 3) p[0] = p[1] = p[2] = 255;
        else if (darks == 0 && brights == 0) p[0] = p[1] = p[2] = 128;
        else
            for (int c = 0; c < 3; ++c) p[c] = dark[c] || bright[c] ? 255 : 0;
    }
}

}  // namespace Tone
