#pragma once

// The geometric link between a host editor's render of a raw scan and the sensor grid of its
// positive: a cubic map from render to sensor positions, its fitting by coarse-to-fine
// registration, the warps it drives, and a process-wide cache of the last map of each file.
//
// What holds for all of it:
//   - Positions are continuous pixel coordinates: (0, 0) is a picture's top-left corner, the
//     centre of pixel (i, j) is (i + 0.5, j + 0.5). Sensor coordinates are those of the raw
//     positive (the used rectangle).
//   - The map's ten cubic terms are 1, u, v, u², uv, v², u³, u²v, uv², v³ of u = 2x/renderW - 1,
//     v = 2y/renderH - 1.
//   - Maps, planes and transforms are values; any thread. The cache (`remember`, `forget`,
//     `remembered`) is the one shared state, under one lock. `fit` fans work out over the
//     parallel-for and may call `shouldContinue` from worker threads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct RawNegative;

// A render-to-sensor projective transform, row-major 3 x 3.
struct Homography {
    std::vector<double> h = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    std::pair<double, double> apply(double x, double y) const;
    std::optional<Homography> inverse() const;
    // Weighted least squares over (u, v) -> (x, y) pairs on coordinates scaled by the render's
    // longer side; pairs of weight 0 or less do not count.
    static std::optional<Homography> fit(std::span<const std::array<double, 4>> pairs, std::span<const double> weights,
                                         int64_t renderW, int64_t renderH);
};

struct RenderMap {
    std::array<double, 10> cx{};
    std::array<double, 10> cy{};
    int64_t renderW = 0;
    int64_t renderH = 0;
    int64_t cells = 0;
    double medianResidual = 0;
    double p90Residual = 0;

    using Point = std::pair<double, double>;
    using Pair = std::array<double, 4>;  // u, v (render), x, y (sensor)

    static std::array<double, 10> terms(Point uv);
    Point toSensor(Point p) const;
    // Three Newton steps from the linear part's inverse; NaN, NaN when that part is singular.
    Point toRender(Point s) const;
    // The sensor box the render covers; none when it is turned or sheared past a 2 % slope.
    struct Bounds {
        double x0, y0, x1, y1;
    };
    std::optional<Bounds> renderBounds() const;
    std::pair<int64_t, int64_t> renderSize() const { return {renderW, renderH}; }
    std::string summary() const;

    nlohmann::json toJSON() const;
    // None on a missing or mistyped key, or coefficient lists other than ten numbers.
    static std::optional<RenderMap> fromJSON(const nlohmann::json& j);

    // ---- cache, keyed by the lexically normal absolute path ----
    static void remember(const RenderMap& map, const std::filesystem::path& url);
    static void forget(const std::filesystem::path& url);
    static std::optional<RenderMap> remembered(const std::filesystem::path& url, int64_t renderW, int64_t renderH);

    // ---- warping (bilinear, pixels outside the other picture stay 0) ----

    struct Warped {
        std::vector<uint16_t> rgba16;  // pw x ph x 4
        std::vector<uint8_t> covered;  // pw x ph: 1 where the render supplied the pixel
    };
    Warped warpToSensor(std::span<const uint16_t> rgba16, int64_t pw, int64_t ph) const;
    std::vector<float> resample(std::span<const float> plane, int64_t pw, int64_t ph) const;
    std::vector<float> resampleToRender(std::span<const float> plane, int64_t pw, int64_t ph) const;

    // ---- registration primitives ----

    // One luminance plane, row-major.
    struct Lum {
        std::vector<float> v;
        int64_t w = 0, h = 0;

        Lum() = default;
        Lum(std::vector<float> values, int64_t width, int64_t height) : v(std::move(values)), w(width), h(height) {}
        static Lum fromRGB(std::span<const uint8_t> rgb, int64_t width, int64_t height);
        static Lum fromRGBA(std::span<const uint8_t> rgba, int64_t width, int64_t height);
        static Lum fromNegative(const RawNegative& neg);
        Lum blurred(double sigma) const;
        Lum highPassed(double sigma) const;
        // Means of k x k blocks; rows and columns that do not fill a block are dropped.
        Lum reduced(int64_t k) const;
        // Bilinear at a continuous position in this plane's pixels.
        float sample(double px, double py) const;
        float at(int64_t x, int64_t y) const { return v[size_t(y * w + x)]; }
    };

    // Render to sensor: x = a X + b Y + c, y = d X + e Y + f.
    struct Affine {
        double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
        Point apply(Point p) const { return {a * p.first + b * p.second + c, d * p.first + e * p.second + f}; }
        Point inverse(Point s) const;
        double det() const { return a * e - b * d; }
    };

    // Gaussian elimination with partial pivoting; none when a pivot is not above 1e-12.
    static std::optional<std::vector<double>> gauss(std::vector<double> A, std::vector<double> b);

    // ---- fitting ----

    struct Matches {
        std::vector<Pair> pairs;
        std::vector<double> weights;
        int64_t cells = 0;
    };
    struct MatchSettings {
        int64_t k, patch, search, cols;
        double hp;
        float minNCC, minRatio;
        int64_t gapR;
    };
    using Mapping = std::function<Point(Point)>;
    // For a grid over the central 90 % of the render, where each cell centre lies on the sensor
    // by normalised cross-correlation around where `forward` puts it.
    static Matches blockMatchMap(const Lum& render, const Lum& positive, const Mapping& forward,
                                 const Mapping& inverse, const MatchSettings& settings,
                                 const std::function<bool()>& shouldContinue);
    static Matches blockMatch(const Lum& render, const Lum& positive, const Affine& affine,
                              const MatchSettings& settings, const std::function<bool()>& shouldContinue);

    // Registers `render` to `positive` from `start`; none when they cannot be lined up well
    // enough or the caller cancels.
    static std::optional<RenderMap> fit(const Lum& render, const Lum& positive, const Affine& start,
                                        const std::function<bool()>& shouldContinue);
};
