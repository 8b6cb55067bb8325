#pragma once

// The Tone panel's two pictures: the vectorscope (counts of the pixels' chroma on a 160 x 160
// grid, drawn over a graticule) and the histogram (red, green and blue bars on the panel's deep
// colour). Pure functions; they run on background queues, so the palette colour they paint on
// is handed in, taken on the window's thread when the work was started.

#include <array>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "App/Strip/StripEntry.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace Scope {

inline constexpr int grid = 160;

// The panel's deep colour the pictures are painted on: the window's palette sets it when it is
// chosen at launch (`Pal::use`), before any render starts. Window thread only.
inline std::array<uint8_t, 3> backdrop = {0x1F, 0x21, 0x24};

// The 160 x 160 counts (row-major; column 0 most cyan, 159 most red; row 0 most green, 159 most
// blue) of every `stride`-th pixel of 8-bit RGBA. A chroma that lands outside the grid is not
// counted, which drops a pure red (255, 0, 0): it maps to column 160 exactly.
std::vector<float> bins(std::span<const uint8_t> rgba, int64_t stride);

// The sampling stride for a picture of n pixels: n / 200,000 from 200,000 pixels on, else 1.
int64_t strideFor(int64_t pixels);

// Red, green and blue (0..1) of hue `h` (a whole turn is 1), saturation `s` and value `v`.
std::tuple<double, double, double> hsv(double h, double s, double v);

// The scope picture, side x side, BGRA: the graticule on `background`, and the density of
// `bins` over it (nothing when empty). `zoom` magnifies the centre 2x.
Thumb render(std::span<const float> bins, int side, bool zoom, std::array<uint8_t, 3> background);

// The histogram picture, w x h (both at least 12), from 256-bin counts of the adjusted pixels.
Thumb histogramBGRA(const Adjustments::Histogram& hist, int w, int h, std::array<uint8_t, 3> background);

}  // namespace Scope
