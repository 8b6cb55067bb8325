/*
 * Finds small bright dots that stand alone. The picture is analysed once, pixels with a high
 * positive score are gathered into components, and each component runs through a chain of tests on
 * its size, peak, shape, place, surrounding ring and, on a colour picture, greyness. The first
 * failed test drops it, and the survivors keep the order in which the components came.
 */
#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/SpotsVisualizer/SpotChecks.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"

namespace SpotsVisualizer {

namespace {

// A ceiling on top of `maxPixels`, so the tuning can lower the largest size but not raise it.
constexpr int64_t mostPixels = 20;

}  // namespace

std::vector<PixelList> pinholes(std::span<const uint8_t> rgba, int64_t width, int64_t height, float sigmaBar,
                                float excessBar, float isolation) {
    return pinholes(rgba, width, height, pinholeParams(sigmaBar, excessBar, isolation));
}

std::vector<PixelList> pinholes(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                const PinholeParams& tune) {
    const auto n = SpotChecks::pixelCount(rgba, width, height);
    if (!n) return {};
    const auto planes = SpotChecks::analyze(rgba, width, height, *n);
    const auto& L = planes.luminance;
    const FloatPlane localMean = Imaging::repeatedBoxBlur(L, width, height, 10, 1);
    auto excessAt = [&](int64_t i) { return L[size_t(i)] - localMean[size_t(i)]; };

    BoolMask candidates(static_cast<size_t>(*n));
    // The score is a magnitude, so the sign of the high pass is what keeps dark specks out.
    for (size_t i = 0; i < candidates.size(); ++i) candidates[i] = planes.z[i] >= tune.sigma && planes.hp[i] > 0;
    const bool colour = SpotChecks::isColour(rgba, *n);

    std::vector<PixelList> found;
    std::vector<float> ring;
    for (auto& component : Imaging::components(candidates, width, height)) {
        const int64_t size = int64_t(component.size());
        if (size < 3 || size > mostPixels || size > tune.maxPixels) continue;
        const auto box = SpotChecks::boundingBox(component, width);
        if (box.longerSide() > tune.extent) continue;
        float peak = 0, brightest = 0;
        for (PixelIndex p : component) {
            peak = std::max(peak, excessAt(p));
            brightest = std::max(brightest, L[size_t(p)]);
        }
        // Written as a negated >=, so a bar that is not a number rejects the dot.
        if (!(peak >= tune.excess)) continue;
        if (tune.fill > 0 && !(float(size) / float(box.boxWidth() * box.boxHeight()) >= tune.fill)) continue;
        if (!SpotChecks::centreInside(box, width, height)) continue;

        // The ring: pixels 4 to 8 (Chebyshev) from the nearest pixel of the dot.
        ring.clear();
        double ringLuminance = 0;
        for (int64_t y = std::max<int64_t>(0, box.minY - 8); y <= std::min(height - 1, box.maxY + 8); ++y)
            for (int64_t x = std::max<int64_t>(0, box.minX - 8); x <= std::min(width - 1, box.maxX + 8); ++x) {
                // 9 stands for farther than the ring reaches. The search can stop below 4, since
                // such a pixel is already out.
                int64_t nearest = 9;
                for (PixelIndex p : component) {
                    nearest = std::min(nearest, std::max(std::abs(x - p % width), std::abs(y - p / width)));
                    if (nearest < 4) break;
                }
                if (nearest < 4 || nearest > 8) continue;
                ring.push_back(excessAt(y * width + x));
                ringLuminance += L[size_t(y * width + x)];
            }
        // A ring without pixels, possible in a tiny picture, skips both ring tests.
        if (!ring.empty()) {
            const auto middle = ring.begin() + std::ptrdiff_t(ring.size() / 2);
            // Partial sorting is enough for a median; with an even count it is the upper of the
            // two middle values. With a peak of 100 and an isolation of 0.25, a median above 25
            // rejects the dot, as its surroundings are bright as well.
            std::nth_element(ring.begin(), middle, ring.end());
            if (*middle > tune.isolation * peak) continue;
            if (tune.ringExcess > 0 && !(double(brightest) - ringLuminance / double(ring.size()) >= tune.ringExcess))
                continue;
        }
        if (colour && !SpotChecks::greyEnough(rgba, width, height, component, planes.hp)) continue;
        found.push_back(std::move(component));
    }
    return found;
}

}  // namespace SpotsVisualizer
