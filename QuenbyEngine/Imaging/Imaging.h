#pragma once

// Imaging: the building blocks that several engine folders share, as free functions over flat
// planes: connected components and the flood they are built on, dilation, blurs and box sums,
// median filters and distance transforms.
//
// What holds for all of it:
//   Planes    width x height values, row-major; pixel (x, y) is y * width + x. Masks are one
//             byte a pixel, 0 clear and anything else set. Interleaved R, G, B planes say so.
//   Variants  each function keeps the numerics its callers were written against: precision,
//             kernel, edge rule and visiting order. Two that look alike differ in one of those,
//             and their comments say which; only identical ones were merged.
//   Results   fresh buffers owned by the caller unless a function works in place.
//   Errors    as each function says: some check their sizes and throw `Failure` naming the
//             operation, some refuse quietly, and the rest trust their callers' sizes.
//   Threads   no call keeps state between calls. Those that spread rows over Dispatch give the
//             same values on one thread or many; the others run on the caller's thread.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace Imaging {

// --- Floods and components ------------------------------------------------------------------

// A step to a neighbour.
struct Step {
    int dx = 0;
    int dy = 0;
};
// The neighbour orders the floods push in. A depth-first flood visits in an order that follows
// from it, and callers rely on that order, so each keeps its own.
inline constexpr std::array<Step, 4> kLeftRightUpDown = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
inline constexpr std::array<Step, 4> kRightLeftDownUp = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
// Row by row from the upper left, the centre left out.
inline constexpr std::array<Step, 8> kRowByRow8 = {{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};
// The four axis steps (right, left, down, up), then the diagonals in opposite pairs.
inline constexpr std::array<Step, 8> kAxesThenDiagonals = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}}};

// Depth-first flood over a width x height grid. `stack` holds the seeds, already entered. Until
// it is empty, the pixel pushed last is popped and handed to `reached`; then each of its
// neighbours inside the grid, in `steps` order, is offered to `enter`, which marks it and
// answers true to have it pushed, so that no pixel is entered twice. A `reached` that answers
// bool stops the flood with false, leaving the rest of the stack. Answers false when stopped.
template <typename Index, size_t N, typename Enter, typename Reached>
bool flood(std::vector<Index>& stack, int64_t width, int64_t height, const std::array<Step, N>& steps, Enter&& enter,
           Reached&& reached) {
    while (!stack.empty()) {
        const Index p = stack.back();
        stack.pop_back();
        if constexpr (std::is_same_v<decltype(reached(p)), bool>) {
            if (!reached(p)) return false;
        } else {
            reached(p);
        }
        const int64_t x = int64_t(p) % width, y = int64_t(p) / width;
        for (const Step& s : steps) {
            const int64_t nx = x + s.dx, ny = y + s.dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            const Index q = Index(ny * width + nx);
            if (enter(q)) stack.push_back(q);
        }
    }
    return true;
}

// The 4-connected components of `mask`. Components come in raster order of their first
// (smallest) pixel, each list beginning with that pixel; the rest follow the pop order of a
// flood that pushes left, right, up, down. Callers rely on both orders. Polls `shouldContinue`
// only before a component whose first pixel is a multiple of 65,536; false returns the
// components completed so far. Throws `Failure` ("components: ...") for a negative size, a
// picture of more pixels than a `PixelIndex` holds or a shorter mask. A mask of a megapixel or
// more is labelled over Dispatch (see `bandedComponents`), a smaller one on the caller's thread.
std::vector<PixelList> components(std::span<const uint8_t> mask, int64_t width, int64_t height,
                                  const ShouldContinue& shouldContinue = {});

// What `components` answers, found in parallel: runs of set pixels are joined within bands of
// at least `bandRows` rows (`Dispatch::bands`) and then across the bands' seams, which gives each
// component's first pixel and size, and the components' floods run side by side. It asks the
// same polls, all before the floods start. `components` takes this way from a megapixel on;
// tests narrow the bands to cross many seams.
std::vector<PixelList> bandedComponents(std::span<const uint8_t> mask, int64_t width, int64_t height, int bandRows,
                                        const ShouldContinue& shouldContinue = {});

// The 8-connected components of `mask`, in raster order of their first pixel, each in the pop
// order of a flood that pushes its neighbours row by row from the upper left. A mask that is
// not exactly width x height answers none. Single-threaded.
std::vector<PixelList> components8(std::span<const uint8_t> mask, int64_t width, int64_t height);

// --- Dilation -------------------------------------------------------------------------------

// The union of discs x^2 + y^2 <= radius^2 about the set pixels (radius 1: the plus cross).
// Radius 0 or less answers a copy; a mask shorter than width x height is refused with a
// "dilate: REFUSED..." line and answered unchanged. Entries past width x height are copied.
// Rows run in bands over Dispatch.
BoolMask dilate(std::span<const uint8_t> mask, int width, int height, int radius);

// --- Blurs and box sums ---------------------------------------------------------------------

// The box mean over (2 radius + 1)^2 with edges repeated, in single-precision running sums.
// Answers as many values as `plane` holds (those past width x height 0); all 0 for a plane
// shorter than width x height, a negative radius, or a size below 1.
FloatPlane boxBlur(std::span<const float> plane, int width, int height, int radius);
// The sums over the (2 radius + 1)^2 window around every position of a w x h plane, window
// coordinates clamped into the plane (border values count again), by sliding sums along the
// rows and then the columns, the same kernel as `boxBlur`. Answers w x h values; all 0 for a
// plane shorter than that, a negative radius, or w or h below 1.
std::vector<double> boxSum(std::span<const double> plane, int64_t w, int64_t h, int64_t radius);
// Blurs an interleaved R, G, B plane of w x h doubles in place with a (2 radius + 1) box, edges
// repeated, rows then columns, each running sum in double; does nothing when radius < 1 or
// 2 radius >= w or h. Single-threaded.
void boxBlurRGB(std::span<double> plane, int64_t w, int64_t h, int64_t radius);
// A box blur of radius `kernel`, `passes` times (each a horizontal then a vertical running sum
// kept in double, so a constant plane blurs back to itself), edge samples repeated beyond the
// plane. Throws `Failure` ("boxBlur: ...") for a plane shorter than w x h or a radius outside
// 0..2^30.
FloatPlane repeatedBoxBlur(std::span<const float> plane, int64_t w, int64_t h, int64_t kernel, int passes);
// The same in place; `scratch` is resized to the plane and may be reused across calls.
void repeatedBoxBlurInPlace(FloatPlane& plane, int64_t w, int64_t h, int64_t kernel, int passes, FloatPlane& scratch);

// Separable Gaussian blur, radius round(3 sigma) (at least 1), taps normalised in single
// precision from double exponentials, edges replicated. Throws `Failure` ("blur: ...") for a
// sigma that is not positive and finite, and as `components` does for sizes.
FloatPlane gaussianBlur(std::span<const float> plane, int64_t width, int64_t height, double sigma);
// The same blur in the plane's own room, which it gives up after the row pass: a caller done
// with the plane holds two planes at the blur's height, not three.
FloatPlane gaussianBlur(FloatPlane&& plane, int64_t width, int64_t height, double sigma);
// A normalised Gaussian of radius Int(4 sigma + 0.5) (at most 4096), rows then columns, offsets
// mirrored at the edges (edge sample repeated). A sigma that is not positive and finite answers a
// copy. Single-threaded.
FloatPlane gaussBlur(std::span<const float> plane, int64_t w, int64_t h, float sigma);
// Blurs the first w x h entries of `plane` in place with a Gaussian of radius max(1, ceil 3
// sigma) (taps normalised, edges repeated), all in single precision and sequential. A sigma that
// is not a positive finite number leaves the plane as it is; sigmas above 16 act as 16.
void blurGaussianF(std::span<float> plane, int64_t w, int64_t h, float sigma);
// The same blur with every output divided by `divisor` (the noise generator's rescaling).
void blurGaussianF(std::span<float> plane, int64_t w, int64_t h, float sigma, float divisor);
// Each of the first w x h entries of `plane` less its `blurGaussianF` blur (a band-pass), in
// place: bit for bit what subtracting a blurred copy gives, without the copy.
void subtractGaussianF(std::span<float> plane, int64_t w, int64_t h, float sigma);
// The taps `blurGaussianF` uses for `sigma` (2 radius + 1 of them, in order), for callers that
// make its sums at a few pixels only: each output is 0 plus tap x input for every tap in order,
// along the row and then down the column, in single precision. Empty when it would not blur.
std::vector<float> gaussianTapsF(float sigma);
// The squared sum of the taps `blurGaussianF` uses for `sigma`; 0 when it would not blur.
float gaussianTapSquares(float sigma);
// The taps of `blurSeparable`, from -3 to +3 (not renormalised).
inline constexpr double kBlurTaps[7] = {0.0441, 0.1172, 0.2106, 0.2561, 0.2106, 0.1172, 0.0441};
// Blurs an interleaved R, G, B plane of w x h doubles in place, each channel with the 7-tap
// kernel `kBlurTaps`, first
// along the rows into a fresh plane, then along the columns back; edges repeated. Does nothing
// for w or h below 1 or a plane shorter than w x h x 3.
void blurSeparable(std::span<double> plane, int64_t w, int64_t h);
// The same blur of a plane of `channels` (1 or 3; others do nothing) interleaved channels.
void blurSeparable(std::span<double> plane, int64_t w, int64_t h, int64_t channels);
// The same with `scratch` (at least w x h x channels doubles; what it holds is ignored) as the
// plane between the two passes, for callers that blur again and again.
void blurSeparable(std::span<double> plane, int64_t w, int64_t h, int64_t channels, std::span<double> scratch);
// `passes` of that blur, bit for bit, with less memory traffic: each pass goes from the plane to
// `scratch` or back, its rows blurred along in cache as the column taps reach them. A caller that
// reads only rows [need0, need1) of the result (need1 < 0: to the end) has only those made, each
// pass making just the rows the passes after it read; the plane's other rows are then undefined.
void blurSeparableRepeated(std::span<double> plane, int64_t w, int64_t h, int64_t channels, int64_t passes,
                           std::span<double> scratch, int64_t need0 = 0, int64_t need1 = -1);
// For every entry 3 j + c of n three-channel positions along a line, emit(3 j + c, mean) with the
// mean of the 2 (window / 2) + 1 values centred on it (prefix sums in double), the end values
// repeated past the ends. Sizes are trusted.
template <typename Emit>
void boxMeans(std::span<const float> values, int64_t n, int64_t window, Emit&& emit) {
    if (n < 1) return;
    const int64_t half = std::max<int64_t>(0, window / 2);
    std::vector<double> prefix(size_t(n + 1));
    for (int64_t c = 0; c < 3; ++c) {
        prefix[0] = 0;
        for (int64_t i = 0; i < n; ++i) prefix[size_t(i + 1)] = prefix[size_t(i)] + values[size_t(3 * i + c)];
        const double first = values[size_t(c)], last = values[size_t(3 * (n - 1) + c)];
        for (int64_t j = 0; j < n; ++j) {
            const int64_t lo = j - half, hi = j + half;
            double sum = prefix[size_t(std::min(hi, n - 1) + 1)] - prefix[size_t(std::max<int64_t>(lo, 0))];
            if (lo < 0) sum += double(-lo) * first;
            if (hi > n - 1) sum += double(hi - (n - 1)) * last;
            emit(size_t(3 * j + c), sum / double(2 * half + 1));
        }
    }
}

// A normalised Gaussian over w x h doubles, radius ceil(3 sigma) (1 when that is below 2), rows
// then columns, each tap sum in double, edges clamped. Sizes are trusted; single-threaded.
std::vector<double> gaussianClamped(std::span<const double> plane, int64_t w, int64_t h, double sigma);
// A normalised Gaussian of radius round(3 sigma) (at least 1) over w x h floats, taps normalised
// in single precision, edges clamped, rows then columns, each in Dispatch bands of rows. Sizes
// are trusted; an empty plane answers empty.
FloatPlane gaussianClampedFloat(std::span<const float> plane, int64_t w, int64_t h, double sigma);
// A Gaussian over the a x b cells of `value` whose `skip` is 0, normalised by the weight of those
// cells alone, so that skipped cells neither leak into nor dilute it: radius max(1, ceil 2.5
// sigma), unnormalised taps, rows then columns, in single precision; a cell with no usable
// weight (under 1e-6) answers 0. Sizes are trusted; single-threaded.
std::vector<float> maskedGaussian(std::span<const float> value, std::span<const uint8_t> skip, int a, int b,
                                  double sigma);

// --- Median filters -------------------------------------------------------------------------

// The median of the (2 radius + 1)^2 window around each pixel, clipped to the picture, over the
// plane rounded (halves away from zero) and clamped to whole values 0..255. For an even count
// it is the upper middle value. Polls once per 32 rows; cancelled, the rows not reached stay 0.
// Throws `Failure` as `components` does for sizes. Rows run in bands over Dispatch.
FloatPlane medianBackground(std::span<const float> plane, int64_t width, int64_t height, int64_t radius,
                            const ShouldContinue& shouldContinue = {});
// The same median at columns x0..x1 (inside the picture) of row y only, from `levels`: the
// plane already rounded and clamped to 0..255, one byte a pixel, width x height. Writes
// x1 - x0 + 1 values to `out`. Unchecked; for callers that need the background near marks only.
void medianSpan(std::span<const uint8_t> levels, int64_t width, int64_t height, int64_t radius, int64_t y,
                int64_t x0, int64_t x1, std::span<uint8_t> out);
// The median (upper middle for even counts) of the window clipped to the plane, over doubles as
// they are (no NaN). Unchecked; single-threaded.
std::vector<double> medianPlane(std::span<const double> plane, int width, int height, int radius);
// max(0, plane - medianPlane(plane)) at the pixels `wanted` sets (one byte a pixel), 0 elsewhere:
// the same values, with the median taken only where a pixel may stand above it.
std::vector<double> excessOverMedian(std::span<const double> plane, int width, int height, int radius,
                                     std::span<const uint8_t> wanted);

// --- Distance transforms --------------------------------------------------------------------

// The chamfer distance to the nearest set pixel of `seeds` (w x h): steps of 1 along the axes
// and 1.41 along the diagonals, a forward and a backward sweep; 1e9 with no seed.
std::vector<double> chamferDistance(std::span<const uint8_t> seeds, int64_t w, int64_t h);
// The city-block distance to the nearest set pixel of `seeds` (w x h), in two sweeps, every
// distance at most `cap` (cap 254 or less); `cap` with no seed within it.
std::vector<uint8_t> cityBlockDistance(std::span<const uint8_t> seeds, int64_t w, int64_t h, uint8_t cap);
// The city-block steps from the set cells of a bw x bh box, as `steps` rounds of growth would
// reach them (breadth first): a cell on the box's border keeps its own state unless `border`
// lets it grow too. `far` for a cell beyond `steps`.
std::vector<int> growthSteps(std::span<const uint8_t> seeds, int64_t bw, int64_t bh, int steps, bool border, int far);

}  // namespace Imaging
