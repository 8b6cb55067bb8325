// The zoom steps of the zoom keys and the fit of a region into the view, as effective zoom
// (view pixels per picture pixel). The canvas applies them; these are the numbers.

#include <algorithm>
#include <array>

#include "App/App/App.h"

namespace {

constexpr std::array<float, 22> steps = {0.02f, 0.03f, 0.04f, 0.05f, 0.0625f, 0.0833f, 0.125f, 0.1667f,
                                         0.25f, 0.3333f, 0.5f,  0.6667f, 1,   2,     3,      4,
                                         6,     8,     12,    16,     24,  32};
constexpr float lowest = 0.1f, highest = 32.0f;

}  // namespace

std::optional<double> App::zoomStepFrom(double z, bool up) {
    const float s = float(z);
    std::optional<float> found;
    if (up) {
        const float t = s * 1.001f;
        for (const float step : steps)
            if (step > t) {
                found = step;
                break;
            }
    } else {
        const float t = s * 0.999f;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            if (*it < t) {
                found = *it;
                break;
            }
    }
    if (!found) return std::nullopt;
    return double(std::clamp(*found, lowest, highest));
}

double App::fitZoomFor(double vw, double vh, double w, double h) {
    if (w <= 0 || h <= 0) return 1;
    const double z = std::min({vh / h, vw / w, 16.0});
    return std::max(z, double(lowest));
}
