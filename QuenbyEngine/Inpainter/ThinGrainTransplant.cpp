// Fills of hairs and scratches are long and thin and come out smooth. For every long, thin
// mark, each pixel takes the fine detail of a film point a little to one side of the line
// (that point's deviation from its local mean) on top of its own local mean.

#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

struct Shape {
    double elongation = 0, length = 0, meanWidth = 0, angle = 0;
};

// Second moments of the pixel coordinates give the two variances l1 and l2 along and across the
// mark. A straight row of 30 pixels has l1 of about 74.9, so length is 4 * 8.66 = 34.6 and
// meanWidth 30 / 34.6 = 0.87. The list must not be empty, since the sums are divided by its size.
Shape shapeOf(const PixelList& pixels, int width) {
    const double n = double(pixels.size());
    double mx = 0, my = 0;
    for (PixelIndex p : pixels) mx += p % width, my += p / width;
    mx /= n, my /= n;
    double varX = 0, varY = 0, cov = 0;
    for (PixelIndex p : pixels) {
        const double dx = p % width - mx, dy = p / width - my;
        varX += dx * dx, varY += dy * dy, cov += dx * dy;
    }
    varX /= n, varY /= n, cov /= n;
    const double half = (varX + varY) / 2;
    // The term under the root can fall slightly below zero by rounding, and the clamp keeps the
    // root from giving NaN.
    const double r = std::sqrt(std::max(0.0, (varX + varY) * (varX + varY) / 4 - (varX * varY - cov * cov)));
    const double l1 = half + r, l2 = half - r;
    Shape s;
    // A perfectly straight line has no variance across it; the floor keeps the division finite and
    // the result very large.
    s.elongation = std::sqrt(l1 / std::max(l2, 1e-9));
    s.length = 4 * std::sqrt(l1);
    s.meanWidth = n / s.length;
    s.angle = std::atan2(2 * cov, varX - varY) / 2;
    return s;
}

struct Write {
    int64_t pixel;
    double value[3];
};

}  // namespace

int64_t thinGrainTransplant(std::span<uint8_t> out, std::span<uint16_t> out16, int width, int height,
                            std::span<const uint8_t> mask, const Holes&) {
    const std::vector<PixelList> components = Imaging::components(mask, width, height);
    int64_t taken = 0, under30 = 0, notElongated = 0, isShort = 0, tooWide = 0;
    const bool deep = !out16.empty();
    auto value = [&](int64_t x, int64_t y, int c) {
        const size_t i = size_t((y * width + x) * 4 + c);
        return deep ? double(out16[i]) : double(out[i]);
    };
    // The mean over 5 by 5 pixels, clipped at the picture's border: 25 samples inside, 9 in a
    // corner.
    auto localMean = [&](int64_t x, int64_t y, int c) {
        double sum = 0;
        int64_t count = 0;
        for (int64_t yy = std::max<int64_t>(0, y - 2); yy <= std::min<int64_t>(height - 1, y + 2); ++yy)
            for (int64_t xx = std::max<int64_t>(0, x - 2); xx <= std::min<int64_t>(width - 1, x + 2); ++xx)
                sum += value(xx, yy, c), ++count;
        return count > 1 ? sum / double(count) : sum;
    };
    // Every value is computed from the picture as it came in; the writes wait until the end.
    std::vector<Write> writes;
    for (const PixelList& component : components) {
        if (component.size() < 30) {
            ++under30;
            continue;
        }
        const Shape s = shapeOf(component, width);
        if (s.elongation < 4) {
            ++notElongated;
            continue;
        }
        if (s.length < 30) {
            ++isShort;
            continue;
        }
        if (s.meanWidth > 10) {
            ++tooWide;
            continue;
        }
        ++taken;
        // The source lies half the mean width plus 3 px away, square to the line. With a width of
        // 10 the shift is 8: a pixel 5 px off the centre line lands only 3 px past it one way,
        // still on the mark, but 13 px out the other way, which is why both signs are tried.
        const double q = s.meanWidth / 2 + 3;
        const double across[2] = {-q * std::sin(s.angle), q * std::cos(s.angle)};
        for (PixelIndex p : component) {
            const int64_t x = p % width, y = p / width;
            std::optional<std::pair<int64_t, int64_t>> side;
            for (int sign : {1, -1}) {
                const int64_t cx = int64_t(std::round(double(x) + sign * across[0]));
                const int64_t cy = int64_t(std::round(double(y) + sign * across[1]));
                // The 2 px margin gives the source a full 5 by 5 window, and the mask test rejects
                // points on this or another mark.
                if (cx >= 2 && cx < width - 2 && cy >= 2 && cy < height - 2 && !mask[size_t(cy * width + cx)]) {
                    side = {cx, cy};
                    break;
                }
            }
            // With no usable point on either side the pixel keeps its fill and is not counted in
            // the result.
            if (!side) continue;
            Write w{p, {}};
            // A source of 130 over a local mean of 126 adds 4, so a pixel whose own mean is 90
            // becomes 94. The fourth channel is not touched.
            for (int c = 0; c < 3; ++c)
                w.value[c] = value(side->first, side->second, c) - localMean(side->first, side->second, c) +
                             localMean(x, y, c);
            writes.push_back(w);
        }
    }
    for (const Write& w : writes)
        for (int c = 0; c < 3; ++c) {
            const size_t i = size_t(w.pixel * 4 + c);
            const double v = w.value[c];
            if (deep) {
                // The range is clamped before the cast, and the 8-bit picture takes the high byte
                // so that both depths agree: 32832 gives 128.
                const uint16_t q16 = v <= 0 ? 0 : uint16_t(std::round(std::min(v, 65535.0)));
                out16[i] = q16;
                out[i] = uint8_t(q16 >> 8);
            } else {
                out[i] = v <= 0 ? 0 : uint8_t(std::round(std::min(v, 255.0)));
            }
        }
    dlog("thingrain: " + std::to_string(components.size()) + " comps; took " + std::to_string(taken) +
         "; under 30 px " + std::to_string(under30) + ", not elongated " + std::to_string(notElongated) +
         ", short " + std::to_string(isShort) + ", too wide " + std::to_string(tooWide));
    return int64_t(writes.size());
}

}  // namespace Inpainter
