// Separable resampling for print sizes: a triangle filter as wide as one output pixel's source
// footprint when reducing, the Catmull-Rom cubic when enlarging, both normalised.

#include <algorithm>
#include <cmath>
#include <map>

#include "App/PictureModel/PortableImage.h"
#include "App/PictureModel/PrintSize.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

// The largest picture a print size may produce (as the loaders' cap): enlarging a small scan
// to a large print must not ask for terabytes.
constexpr int64_t kMaxPixels = int64_t(1) << 29;

// Expects a distance of zero or more. It is 1 at 0 and 0 at 1 and 2, and dips below zero between 1
// and 2 (-0.0625 at 1.5), so enlarged edges can overshoot the sample range.
double cubic(double x) {
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

}  // namespace

// For each of m output pixels, gives the first source index and the weights of the source pixels
// from there on. The weights sum to 1 up to rounding, so flat areas keep their value.
std::vector<PortableImage::Taps> PortableImage::taps(int64_t n, int64_t m) {
    std::vector<Taps> table;
    if (n <= 0 || m <= 0) return table;
    table.reserve(size_t(m));
    const double scale = double(m) / double(n);
    const bool reduce = scale < 1;
    // The reach on either side in source pixels: 4000 to 1000 gives 4, while the cubic always
    // reaches 2.
    const double support = reduce ? 1 / scale : 2;
    std::vector<double> acc;
    for (int64_t i = 0; i < m; ++i) {
        // Aligns pixel centres, not corners. For 4 pixels down to 2, output 0 is centred at 0.5,
        // midway between source pixels 0 and 1.
        const double c = (double(i) + 0.5) / scale - 0.5;
        const int64_t lo = int64_t(std::ceil(c - support)), hi = int64_t(std::floor(c + support));
        const int64_t first = std::min(n - 1, std::max<int64_t>(lo, 0));
        const int64_t last = std::max(first, std::min(std::max(lo, hi), n - 1));
        acc.assign(size_t(last - first + 1), 0.0);
        for (int64_t j = lo; j <= std::max(lo, hi); ++j) {
            const double x = std::abs(double(j) - c);
            const double weight = reduce ? std::max(0.0, 1 - x * scale) : cubic(x);
            // Weight that falls outside the picture goes to the nearest edge pixel, as if that
            // pixel were repeated. For output 0 of 4 to 2, indices -1 to 2 weigh 0.25, 0.75, 0.75,
            // 0.25; the first two merge, and dividing by 2 gives 0.5, 0.375, 0.125.
            acc[size_t(std::min(last, std::max(j, first)) - first)] += weight;
        }
        double sum = 0;
        for (double a : acc) sum += a;
        Taps t;
        if (sum > 0) {
            t.start = first;
            t.w.reserve(acc.size());
            for (double a : acc) t.w.push_back(float(a / sum));
        } else {
            // With no positive sum there is nothing to divide by, so the nearest source pixel is
            // taken whole.
            t.start = std::clamp<int64_t>(int64_t(std::round(c)), 0, n - 1);
            t.w = {1.0f};
        }
        table.push_back(std::move(t));
    }
    return table;
}

// Filters four interleaved channels, across first and then down. top is the largest value a result
// may take and must fit Sample.
template <typename Sample>
std::vector<Sample> PortableImage::resampled(const std::vector<Sample>& src, int64_t w, int64_t h, int64_t nw, int64_t nh,
                                             float top) {
    // Each side is limited before nw * nh is formed, so the product can't overflow. Dividing the
    // source size, instead of multiplying w by h, avoids the same trouble there, and w is known to
    // be positive by then.
    if (w <= 0 || h <= 0 || nw <= 0 || nh <= 0 || w > kMaxPixels || h > kMaxPixels || nw > kMaxPixels ||
        nh > kMaxPixels || nw * nh > kMaxPixels || src.size() / 4 / size_t(w) < size_t(h))
        throw Failure("resampled: " + std::to_string(w) + "x" + std::to_string(h) + " to " + std::to_string(nw) + "x" +
                      std::to_string(nh) + " is out of range");
    const auto cols = taps(w, nw), rows = taps(h, nh);
    std::vector<Sample> out(size_t(nw) * size_t(nh) * 4);
    const size_t rowFloats = size_t(nw) * 4;
    // Each band keeps its own cache of horizontally filtered source rows; a row is identical
    // whichever band computes it, so the result does not depend on the banding.
    Dispatch::forEachBand(int(nh), 16, [&](int y0, int y1) {
        std::map<int64_t, std::vector<float>> cache;
        std::vector<float> acc(rowFloats);
        auto filtered = [&](int64_t sy) -> const std::vector<float>& {
            auto it = cache.find(sy);
            if (it != cache.end()) return it->second;
            std::vector<float> row(rowFloats);
            const Sample* line = src.data() + size_t(sy) * size_t(w) * 4;
            for (int64_t x = 0; x < nw; ++x) {
                const Taps& t = cols[size_t(x)];
                const Sample* s = line + size_t(t.start) * 4;
                float r = 0, g = 0, b = 0, a = 0;
                for (size_t j = 0; j < t.w.size(); ++j, s += 4) {
                    const float k = t.w[j];
                    r += k * float(s[0]);
                    g += k * float(s[1]);
                    b += k * float(s[2]);
                    a += k * float(s[3]);
                }
                float* o = row.data() + size_t(x) * 4;
                o[0] = r, o[1] = g, o[2] = b, o[3] = a;
            }
            // The reference stays valid while further rows are added, because std::map doesn't
            // move its elements.
            return cache.emplace(sy, std::move(row)).first->second;
        };
        for (int y = y0; y < y1; ++y) {
            const Taps& t = rows[size_t(y)];
            // Dropping the rows above the window keeps the cache to about one window's height
            // instead of the whole picture.
            cache.erase(cache.begin(), cache.lower_bound(t.start));  // windows only move down
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (size_t k = 0; k < t.w.size(); ++k) {
                const std::vector<float>& row = filtered(t.start + int64_t(k));
                const float weight = t.w[k];
                for (size_t i = 0; i < rowFloats; ++i) acc[i] += weight * row[i];
            }
            Sample* o = out.data() + size_t(y) * rowFloats;
            for (size_t i = 0; i < rowFloats; ++i) {
                const float v = std::round(acc[i]);
                // The negated test catches NaN as well as the cubic's negative overshoot;
                // converting either to an unsigned sample would be undefined.
                o[i] = !(v > 0) ? Sample(0) : v > top ? Sample(top) : Sample(v);
            }
        }
    });
    return out;
}

// The template's body is in this source file, so other files can link only against the sample
// types instantiated here.
template std::vector<uint8_t> PortableImage::resampled(const std::vector<uint8_t>&, int64_t, int64_t, int64_t, int64_t, float);
template std::vector<uint16_t> PortableImage::resampled(const std::vector<uint16_t>&, int64_t, int64_t, int64_t, int64_t, float);

PortableImage::Applied PortableImage::applying(const std::optional<PrintSize>& size, int64_t w, int64_t h,
                                               std::vector<uint8_t> rgba, std::optional<std::vector<uint16_t>> rgba16) {
    Applied result{w, h, std::move(rgba), std::move(rgba16), std::nullopt};
    if (!size || size->mode == PrintSize::Mode::keep) return result;
    // Set before the resampling decision, so a picture that keeps its pixels is still marked with
    // the resolution.
    result.dpi = PrintSize::clampedDpi(size->dpi);
    const int64_t target = size->targetShort();
    const int64_t s = std::min(w, h);
    // Equal lengths need no work, and a short side below the target is touched only when enlarge
    // is set.
    const bool resample = size->mode == PrintSize::Mode::resize && target > 0 && s > 0 &&
                          (target < s || (target > s && size->enlarge));
    if (!resample) return result;
    int64_t nw, nh;
    if (h < w) {
        nh = target;
        // The long side follows in proportion: 6000x4000 with a target of 2400 becomes 3600x2400.
        nw = std::max<int64_t>(1, int64_t(std::round(double(target) / double(s) * double(w))));
    } else {
        nw = target;
        nh = std::max<int64_t>(1, int64_t(std::round(double(target) / double(s) * double(h))));
    }
    if (nw > kMaxPixels || nh > kMaxPixels || nw * nh > kMaxPixels)
        throw Failure("the print size asks for " + std::to_string(nw) + "x" + std::to_string(nh) + " pixels, too many");
    if (result.rgba16) {
        auto wide = resampled(*result.rgba16, w, h, nw, nh, 65535.0f);
        result.rgba.resize(wide.size());
        // The 8-bit pixels are derived from the resampled 16-bit ones, so both versions show the
        // same picture. wide may be moved only after this loop.
        for (size_t k = 0; k < wide.size(); ++k) result.rgba[k] = uint8_t((uint32_t(wide[k]) + 128) / 257);
        result.rgba16 = std::move(wide);
    } else {
        result.rgba = resampled(result.rgba, w, h, nw, nh, 255.0f);
    }
    result.w = nw;
    result.h = nh;
    return result;
}
