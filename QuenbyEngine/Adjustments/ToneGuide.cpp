/*
 * Reduces a picture to a small, heavily smoothed luma grid and reads it back at picture
 * coordinates. Each constructor checks the size, then hands buildGuide a way to get one pixel's
 * luma. buildGuide averages square cells and blurs the grid, and at blends the neighbouring cells.
 */
#include <cmath>
#include <optional>
#include <string>

#include "Platform/Base/Failure.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/Adjustments/ToneSteps.h"

namespace {

// Separable box blur with replicated edges, rows then columns, each a running sum: the cost does
// not grow with the radius.
std::vector<float> box(const std::vector<float>& values, int64_t width, int64_t height, int64_t radius) {
    // Replicated edge samples count too, so the divisor is the same at every position.
    const float window = float(2 * radius + 1);
    const auto pass = [&](const std::vector<float>& in, int64_t lines, int64_t length, int64_t along, int64_t across) {
        std::vector<float> out(in.size());
        for (int64_t line = 0; line < lines; ++line) {
            const float* src = in.data() + line * across;
            float* dst = out.data() + line * across;
            const auto at = [&](int64_t j) { return src[std::clamp<int64_t>(j, 0, length - 1) * along]; };
            float sum = 0;
            // With radius 2 over 1, 2, 3, 4, ... the first sum is 1+1+1+2+3 = 8; the next adds 4
            // and drops a 1, giving 11.
            for (int64_t j = -radius; j <= radius; ++j) sum += at(j);
            dst[0] = sum / window;
            for (int64_t j = 1; j < length; ++j) {
                sum += at(j + radius);
                sum -= at(j - radius - 1);
                dst[j * along] = sum / window;
            }
        }
        return out;
    };
    // The second pass swaps the strides, so the same code walks down columns.
    return pass(pass(values, height, width, 1, width), width, height, width, 1);
}

// A guide needs a positive size, and the picture's buffer must hold width x height pixels.
void checkSize(int64_t width, int64_t height, std::optional<size_t> pixels) {
    // Dividing avoids an overflowing width x height, and the sign tests come first so the divisor
    // is never 0. For 4x3 over 10 pixels, 10 / 3 = 3 is below 4, so it throws.
    if (width <= 0 || height <= 0 || (pixels && uint64_t(width) > *pixels / uint64_t(height)))
        throw Failure("toneGuide: a " + std::to_string(width) + "x" + std::to_string(height) + " guide over " +
                      (pixels ? std::to_string(*pixels) : std::string("any")) + " pixels");
}

}  // namespace

namespace ToneSteps {

// Builds the guide with the luma of pixel i given by lumaAt(i). Cell rows are summed in bands;
// each cell still adds its pixels in raster order, so the sums do not depend on the banding.
template <typename LumaAt>
void buildGuide(ToneGuide& guide, const LumaAt& lumaAt) {
    const int64_t width = guide.width, height = guide.height;
    // Keeps the longer side at 512 cells or fewer: 4000x3000 gives step 8 and a 500x375 grid.
    const int64_t step = std::max<int64_t>(1, int64_t(std::ceil(double(std::max(width, height)) / 512.0)));
    guide.cols = std::max<int64_t>(1, (width + step - 1) / step);
    guide.rows = std::max<int64_t>(1, (height + step - 1) / step);
    const int64_t cols = guide.cols;

    std::vector<float> means(static_cast<size_t>(cols * guide.rows), 0.0f);
    Dispatch::forEachBand(int(guide.rows), 8, [&](int r0, int r1) {
        // Each band has its own sums and writes only its own rows of means, so bands share no
        // output.
        std::vector<float> sums(static_cast<size_t>(cols));
        std::vector<int64_t> counts(static_cast<size_t>(cols));
        for (int64_t r = r0; r < r1; ++r) {
            std::fill(sums.begin(), sums.end(), 0.0f);
            std::fill(counts.begin(), counts.end(), 0);
            for (int64_t y = r * step; y < std::min(height, (r + 1) * step); ++y) {
                const int64_t rowStart = y * width;
                // x runs on from cell to cell; the last cell may be narrower, which is why pixels
                // are counted rather than assumed to be step x step.
                for (int64_t cell = 0, x = 0; cell < cols; ++cell)
                    for (const int64_t end = std::min(width, x + step); x < end; ++x) {
                        sums[size_t(cell)] += lumaAt(rowStart + x);
                        ++counts[size_t(cell)];
                    }
            }
            for (int64_t cell = 0; cell < cols; ++cell)
                if (counts[size_t(cell)] > 0)
                    means[size_t(r * cols + cell)] = sums[size_t(cell)] / float(counts[size_t(cell)]);
        }
    });
    // 500 cells give radius 7; small grids still get 2.
    const int64_t radius = std::max<int64_t>(2, int64_t(0.015 * double(std::max(cols, guide.rows))));
    // Blurring twice weights near cells more than far ones, unlike a single flat box.
    guide.luma = box(box(means, cols, guide.rows, radius), cols, guide.rows, radius);
}

}  // namespace ToneSteps

// luma takes the index y * width + x, must answer for every pixel, and may be called from several
// bands at once.
ToneGuide::ToneGuide(int64_t width, int64_t height, const std::function<float(int64_t)>& luma)
    : width(width), height(height) {
    checkSize(width, height, std::nullopt);
    ToneSteps::buildGuide(*this, luma);
}

ToneGuide::ToneGuide(int64_t width, int64_t height, std::span<const uint8_t> rgba8) : width(width), height(height) {
    checkSize(width, height, rgba8.size() / 4);
    const uint8_t* p = rgba8.data();
    ToneSteps::buildGuide(*this, [p](int64_t i) {
        return ToneSteps::luma(float(p[4 * i]), float(p[4 * i + 1]), float(p[4 * i + 2])) / 255;
    });
}

// Dividing by 65535 puts the guide on the same 0..1 scale as the 8-bit one.
ToneGuide::ToneGuide(int64_t width, int64_t height, std::span<const uint16_t> rgba16)
    : width(width), height(height) {
    checkSize(width, height, rgba16.size() / 4);
    const uint16_t* p = rgba16.data();
    ToneSteps::buildGuide(*this, [p](int64_t i) {
        return ToneSteps::luma(float(p[4 * i]), float(p[4 * i + 1]), float(p[4 * i + 2])) / 65535;
    });
}

float ToneGuide::at(int64_t x, int64_t y) const {
    // With 500 cells over 4000 pixels, x = 8 lies 0.5625 of the way from cell 0 to cell 1; x = 0
    // falls before the first centre and takes cell 0 alone.
    return ToneSteps::guideBlend(*this, ToneSteps::guideTap(x, cols, width), ToneSteps::guideTap(y, rows, height));
}
