#pragma once

// The learned look of a host editor's render of a raw scan: three input curves, a 3 x 4 colour
// matrix and three output curves (or, for a black-and-white look, one curve of the mean), fitted
// by comparing the host's preview with the soft positive, applied to the soft positive for
// viewing and taken off repaired pixels before they go back to the sensor.
//
// What holds for all of it:
//   - A curve is 256 float samples over the unit range; sample k is the value at (k + 0.5)/256,
//     read by linear interpolation and held beyond the first and last sample.
//   - `m` is stored row by row; row k gives output k from the three curve outputs and an offset.
//   - Pictures are RGBA, 4 samples a pixel, row by row; alpha is never changed.
//   - A look is a value, usable from any thread. A look outside the data model (curve or
//     matrix counts) is refused when read and left unapplied (`usable`).
//   - `decodeJPEG` and `decodeFullRender` are process-wide hooks the picture model installs
//     before raw work starts; the engine only reads them.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct RawNegative;

struct RawLook {
    using Curve = std::vector<float>;

    std::vector<Curve> c1;
    std::vector<double> m;
    std::vector<Curve> c2;
    std::optional<bool> gray;

    struct Fit;

    // 8-bit RGB, three bytes a pixel, row after row.
    struct RGB8 {
        std::vector<uint8_t> rgb;
        int64_t width = 0, height = 0;
    };
    using Decoder = std::function<std::optional<RGB8>(std::span<const uint8_t> bytes)>;
    static Decoder decodeJPEG();
    static Decoder decodeFullRender();
    static void setDecodeJPEG(Decoder decoder);
    static void setDecodeFullRender(Decoder decoder);

    static Curve identity();
    static std::vector<double> identityMatrix();
    // A colour look of identity curves and matrix.
    static RawLook neutral();

    bool isGray() const { return gray == true; }
    // Whether the curves and matrix have the counts the data model gives them.
    bool usable() const;
    static double eval(const Curve& curve, double v);

    // Applies the look to `rgba16` (the source, which receives the result) and writes the high
    // byte of each result into `rgba`. Does nothing to a look that is not `usable`, to a buffer
    // under one pixel, or when `rgba` is the shorter.
    void apply(std::vector<uint8_t>& rgba, std::vector<uint16_t>& rgba16) const;
    // The colour outputs of one (r, g, b) in the unit range, in doubles, before 16-bit rounding.
    std::array<double, 3> map(double r, double g, double b) const;

    nlohmann::json toJSON() const;
    // None unless "c1", "m" and "c2" are there with their types and the look is `usable`.
    static std::optional<RawLook> fromJSON(const nlohmann::json& j);

    // ---- fitting ----

    struct Box {
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    // A preview point (u, v in 0..1) to the positive pixel the render shows there.
    using Place = std::function<std::pair<double, double>(std::pair<double, double>)>;
    // Learns the look of `preview` over `box` of the negative's positive, turned by `orientation`
    // (1, 3, 6 or 8) and straightened by `angle` degrees, or placed by `place`. None when the
    // preview does not line up, shows another picture, or the look misses it by 25 levels.
    static std::optional<Fit> fit(const RawNegative& neg, Box box, int64_t orientation, const RGB8& preview,
                                  double angle, const Place& place);

    static double pearson(std::span<const double> a, std::span<const double> b);
    static double spearman(std::span<const double> a, std::span<const double> b);
    using Triple = std::array<double, 3>;
    // y = M (x, 1) by the normal equations; none when a pivot is not above 1e-12.
    static std::optional<std::vector<double>> leastSquares(std::span<const Triple> x, std::span<const Triple> y);
    // The inverse of the 3 x 3 part of a 3 x 4 matrix, row by row; none when singular.
    static std::optional<std::vector<double>> invert3(std::span<const double> m);

    // ---- removal ----

    // The soft positive with the repair carried into it: every pixel whose red, green or blue
    // differs between `repaired` and `look` (the look-applied picture before repair) is taken
    // back through the look by local means plus grain; all others are `soft`'s. Unusable input
    // gives `soft` unchanged.
    std::vector<uint16_t> unapply(std::span<const uint16_t> repaired, std::span<const uint16_t> look,
                                  std::span<const uint16_t> soft, int64_t width, int64_t height, bool relative) const;
    // `x` held inside the range of inputs whose curve value lies within 1.5/255 of `y`.
    static double held(double x, const Curve& c, double y);
    static std::vector<double> slopeTable(const Curve& c);
    static std::array<double, 3> gaussians(int64_t seed);
    // The input position whose curve value is `y` (bisection; held at the ends).
    static double inversePosition(const Curve& c, double y);

    bool operator==(const RawLook&) const = default;
};

struct RawLook::Fit {
    RawLook look;
    double correlation = 0;
    double error = 0;
    bool color = false;
};
