#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/Lanes.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace VovaDadudo {

FloatPlane blur(std::span<const float> plane, int64_t width, int64_t height, double sigma) {
    const int64_t n = PixelCount::checked("blur", width, height);
    if (!(sigma > 0.0) || !std::isfinite(sigma)) throw Failure("blur: sigma must be positive and finite");
    FloatPlane out(static_cast<size_t>(n));
    if (n == 0) return out;
    PixelCount::require("blur", "plane", plane.size(), n);

    // A kernel far wider than the picture only ever reads edge samples beyond it; cap it so the
    // padded rows stay bounded.
    const int64_t r = std::min<int64_t>(std::max<int64_t>(1, std::llround(3.0 * sigma)), int64_t(1) << 20);
    const int64_t taps = 2 * r + 1;
    std::vector<float> k(static_cast<size_t>(taps));
    float sum = 0.0f;
    for (int64_t j = -r; j <= r; ++j) {
        k[size_t(j + r)] = float(std::exp(-double(j * j) / (2.0 * sigma * sigma)));
        sum += k[size_t(j + r)];
    }
    for (auto& tap : k) tap /= sum;

    // Horizontal pass over a padded copy of each row, so the kernel loop has no edge branches.
    FloatPlane t(static_cast<size_t>(n));
    Dispatch::forEachBand(int(height), 16, [&](int b0, int b1) {
        std::vector<float> pad(size_t(width + 2 * r));
        for (int64_t y = b0; y < b1; ++y) {
            const float* row = plane.data() + y * width;
            std::fill(pad.begin(), pad.begin() + r, row[0]);
            std::copy(row, row + width, pad.begin() + r);
            std::fill(pad.begin() + r + width, pad.end(), row[width - 1]);
            float* acc = t.data() + y * width;
            std::fill(acc, acc + width, 0.0f);
            for (int64_t jj = 0; jj < taps; ++jj) {
                Lanes::addScaled(acc, pad.data() + jj, k[size_t(jj)], width);
            }
        }
    });
    // Vertical pass: whole rows at a time, in the same tap order for every pixel.
    Dispatch::forEachBand(int(height), 16, [&](int b0, int b1) {
        for (int64_t y = b0; y < b1; ++y) {
            float* acc = out.data() + y * width;
            std::fill(acc, acc + width, 0.0f);
            for (int64_t jj = 0; jj < taps; ++jj) {
                const int64_t sy = std::clamp<int64_t>(y + jj - r, 0, height - 1);
                Lanes::addScaled(acc, t.data() + sy * width, k[size_t(jj)], width);
            }
        }
    });
    return out;
}

}  // namespace VovaDadudo
