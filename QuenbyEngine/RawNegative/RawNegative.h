#pragma once

// The linear picture of a raw scan and the per-channel log window that turns it into a viewable
// positive, and back.
//
// What holds for all of it:
//   - `lin` holds width x height x 3 floats (red, green, blue, rows from the top) in sensor units
//     above black: linearised, black taken off, demosaicked, never divided by white nor clamped.
//     Record pixel (x, y) is raw pixel (cal.activeLeft + x, cal.activeTop + y).
//   - The log value of a linear value L is ln(max(L, 1)). For channel c the window maps log
//     level `hi[c]` to 0 and `lo[c]` to 1 for a negative (the reverse for a positive capture),
//     then raises the fraction to `gamma[c]`.
//   - `softPositive` and `carryBack` must see the same window for the carry-back to invert the
//     positive; nothing checks it.
//   - A plain value: no shared state, any thread. Construction throws `DNGFile::Failure`.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "QuenbyEngine/DNGFile/DNGFile.h"

struct RawNegative {
    int64_t width = 0;
    int64_t height = 0;
    int64_t channels = 3;
    std::vector<float> lin;
    std::optional<std::vector<uint8_t>> site;  // mosaic raws: the colour filtered at each pixel
    std::array<double, 3> lo{0, 0, 0};
    std::array<double, 3> hi{1, 1, 1};
    std::array<double, 3> gamma{1, 1, 1};
    bool positiveCapture = false;
    DNGFile::Calibration cal;
    DNGFile::Layout layout;

    // (x0, y0, x1, y1) in record pixels, right and bottom exclusive.
    using Region = std::array<int64_t, 4>;

    // An empty record (no pixels); only a holder for a record built later.
    RawNegative() = default;
    // Linearises, takes black off and demosaics the used rectangle of `samples` (the whole raw
    // image), then measures the default window. Throws unsupported for other than 1 or 3
    // samples a pixel, a mosaic without a pattern, or samples that do not cover the layout.
    RawNegative(std::span<const uint16_t> samples, const DNGFile::Layout& layout,
                const DNGFile::Calibration& calibration);

    // ---- demosaic and table lookup ----

    // Malvar-He-Cutler gradient-corrected interpolation of a 2 x 2 mosaic.
    static std::vector<float> malvar(std::span<const float> plane, std::span<const uint8_t> site, int64_t width,
                                     int64_t height);
    // 5 x 5 neighbourhood means per colour, for any other mosaic (`cfa` is not needed).
    static std::vector<float> average(std::span<const float> plane, std::span<const uint8_t> site, int64_t width,
                                      int64_t height, const std::vector<std::vector<int64_t>>& cfa);
    // Index of the (ascending) table's entry nearest to `value`; ties go to the lower index.
    static int64_t inverse(std::span<const uint16_t> table, double value);

    // ---- window, balance and positive ----

    // lo[0..2], hi[0..2], gamma[0..2].
    std::vector<double> window() const;
    // Accepts exactly 6 or 9 finite numbers (anything else is ignored); gamma comes from the
    // last three only when all are above 0, else it is 1, 1, 1.
    void setWindow(std::span<const double> values);
    // lo and hi from the 0.1 and 99.9 % log levels of the region (none: the central half),
    // with 0.05 of margin. A region under 16 pixels on a side measures the default instead.
    void setWindow(std::optional<Region> region);
    // Red and blue windows rescaled so their 10th and 90th percentile levels fall on green's
    // output fractions. Too small a region, too few samples or a flat green change nothing.
    void balance(std::optional<Region> region);

    struct Positive {
        std::vector<uint8_t> rgba;     // the high byte of each 16-bit sample
        std::vector<uint16_t> rgba16;  // width x height x 4, alpha 65535
    };
    Positive softPositive() const;

    // ---- carry-back ----

    struct CarriedBack {
        int64_t sites = 0;           // raw samples written
        std::set<int64_t> tiles;     // tile row x across + tile column of each
    };
    // Writes every repaired sample that differs from `positive` (both width x height x 4, the
    // positive made with the current window) back into `into`, the whole raw sample array, at
    // its sensor site: only the site's own colour on a mosaic. Throws unsupported when the
    // buffers do not have the record's sizes.
    CarriedBack carryBack(std::span<const uint16_t> positive, std::span<const uint16_t> repaired,
                          std::vector<uint16_t>& into) const;
};
