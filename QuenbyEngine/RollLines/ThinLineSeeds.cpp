// Thin-line seeds from a probability plane: a line that runs the length of the frame is marked
// in many of the 24 stretches along it; lines marked (give or take two) in enough stretches, in
// narrow runs, become seeds.

#include <algorithm>
#include <array>

#include "QuenbyEngine/RollLines/RollLines.h"

namespace RollLines {

// Turns a plane of per-pixel probabilities into thin-line seeds, first for columns and then for
// rows. Pixels above the threshold mark their line in one of 24 stretches, each line counts the
// stretches marked on or near it, and runs of lines with enough stretches yield seeds at their
// peaks, with the count as strength.
std::vector<Thin> seeds(std::span<const float> prob, int64_t width, int64_t height, float threshold,
                        int64_t minSegments) {
    // Sides of at least 81 make each stretch 3 or more positions long, so the division by `S` is
    // never by zero. The upper limit keeps `width * height` within 64 bits.
    if (width < 81 || height < 81 || width > int64_t(1) << 31 || height > int64_t(1) << 31 ||
        int64_t(prob.size()) != width * height)
        return {};
    std::vector<Thin> out;
    for (Axis axis : {Axis::cols, Axis::rows}) {
        const int64_t N = axis == Axis::cols ? width : height, E = axis == Axis::cols ? height : width;
        const int64_t S = E / 24;
        std::array<std::vector<uint8_t>, 24> marked;
        for (auto& m : marked) m.assign(size_t(N), 0);
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                if (!(prob[size_t(y * width + x)] > threshold)) continue;
                const int64_t j = axis == Axis::cols ? y : x, k = axis == Axis::cols ? x : y;
                // The last stretch takes the remainder: with 100 positions `S` is 4 and stretch 23
                // covers 92 to 99.
                marked[size_t(std::min<int64_t>(j / S, 23))][size_t(k)] = 1;
            }
        std::vector<int64_t> count(size_t(N), 0);
        for (int64_t k = 40; k < N - 40; ++k)
            for (const auto& m : marked)
                for (int64_t l = k - 2; l <= std::min(k + 2, N - 1); ++l)
                    if (m[size_t(l)]) {
                        ++count[size_t(k)];
                        break;
                    }
        const int64_t required = axis == Axis::cols ? minSegments : std::max<int64_t>(minSegments, 10);
        for (int64_t p = 40; p < N - 40;) {
            if (count[size_t(p)] < required) {
                ++p;
                continue;
            }
            int64_t e = p;
            while (e + 1 <= N - 41 && count[size_t(e + 1)] >= required) ++e;
            // Runs wider than 25 lines give no seed.
            if (e - p <= 24) {
                std::optional<Thin> last;
                for (int64_t k = p; k <= e; ++k) {
                    const int64_t c = count[size_t(k)];
                    if (c < count[size_t(std::max(k - 1, p))] || c < count[size_t(std::min(k + 1, e))]) continue;
                    // Peaks within 3 lines of the kept one merge into the stronger, and a tie
                    // keeps the earlier.
                    if (last && k - last->at <= 3) {
                        if (float(c) > last->strength) last = Thin{axis, k, float(c)};
                        continue;
                    }
                    if (last) out.push_back(*last);
                    last = Thin{axis, k, float(c)};
                }
                if (last) out.push_back(*last);
            }
            p = e + 1;
        }
    }
    return out;
}

}  // namespace RollLines
