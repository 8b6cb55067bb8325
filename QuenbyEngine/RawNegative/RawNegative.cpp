// Building the linear picture: linearisation table, black level, demosaic; and the inverse
// table lookup the carry-back needs.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/RawNegative/RawNegative.h"

namespace {

// Raw samples become linear colour in steps that depend on each other: sizes are checked, each
// sample goes through the linearisation table and loses its black level, and a mosaic gets its two
// missing colours per pixel interpolated. A 2 x 2 pattern takes the gradient-corrected filters,
// any other the neighbourhood means. The window is measured last because it reads the finished
// lin. The table search at the end serves carryBack, which runs these steps in reverse.
int64_t product(int64_t a, int64_t b) {
    int64_t out = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &out)) return -1;
    return out;
}

int bandHeight(int64_t height) { return int(std::min<int64_t>(height, std::numeric_limits<int>::max())); }

// Mirror about the edge without repeating it; pictures under 3 pixels also clamp, so the
// padding never reaches outside them.
int64_t mirror(int64_t i, int64_t n) {
    // For n = 10, -2 becomes 2 and 11 becomes 7. From 3 pixels up, a reflection by up to two keeps
    // odd positions odd and even ones even, so padding a 2 x 2 mosaic puts the right colour at
    // each padded place.
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return std::clamp<int64_t>(i, 0, n - 1);
}

}  // namespace

RawNegative::RawNegative(std::span<const uint16_t> samples, const DNGFile::Layout& layout_,
                         const DNGFile::Calibration& calibration)
    : width(calibration.activeW), height(calibration.activeH), cal(calibration), layout(layout_) {
    const int64_t S = layout.samples;
    if (S != 1 && S != 3) throw DNGFile::Failure::unsupported(std::to_string(S) + " samples per pixel");
    const int64_t pixels = product(width, height);
    // product answers -1 for a negative or overflowing operand and passes a -1 on, so one test
    // covers the nested call.
    const int64_t rawCount = product(product(layout.width, layout.height), S);
    if (pixels < 0 || product(pixels, 3) < 0 || rawCount < 0 || int64_t(samples.size()) < rawCount ||
        cal.activeTop < 0 || cal.activeLeft < 0 || cal.activeTop + height > layout.height ||
        cal.activeLeft + width > layout.width)
        throw DNGFile::Failure::unsupported("raw samples do not cover the used rectangle");
    if (S == 1 && !cal.cfa) throw DNGFile::Failure::unsupported("CFA without a pattern");
    if (S == 1 && (cal.cfa->empty() || (*cal.cfa)[0].empty()))
        throw DNGFile::Failure::unsupported("CFA without a pattern");

    // An empty table cannot be looked up: the samples are taken as they are.
    const std::vector<uint16_t>* table =
        cal.linearization && !cal.linearization->empty() ? &*cal.linearization : nullptr;
    std::vector<float> plane(size_t(pixels * S));
    Dispatch::forEachBand(bandHeight(height), 16, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = 0; x < width; ++x)
                for (int64_t s = 0; s < S; ++s) {
                    uint16_t r =
                        samples[size_t(((cal.activeTop + y) * layout.width + cal.activeLeft + x) * S + s)];
                    // Samples past the table's end take its last entry: with 1024 entries, a
                    // sample of 3000 reads entry 1023.
                    if (table) r = (*table)[std::min<size_t>(r, table->size() - 1)];
                    // Black comes off after the table, so carryBack has to add it before searching
                    // the table. Results below black stay negative.
                    const double v = double(r) - cal.blackAt(y, x, s, S);
                    plane[size_t((y * width + x) * S + s)] = float(v);
                }
    });

    // site stays unset for three-sample raws, which tells carryBack that all three channels were
    // measured.
    if (S == 3) {
        lin = std::move(plane);
    } else {
        const auto& P = *cal.cfa;
        const int64_t rows = int64_t(P.size()), cols = int64_t(P[0].size());
        std::vector<uint8_t> sites(static_cast<size_t>(pixels));
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                // The pattern repeats from the corner of the used rectangle, not from that of the
                // raw image.
                const auto& row = P[size_t(y % rows)];
                // Pattern rows are as long as the first (the reader builds them so); a short
                // one reads as green rather than past its end.
                const size_t at = size_t(x % cols);
                sites[size_t(y * width + x)] = uint8_t(at < row.size() ? std::clamp<int64_t>(row[at], 0, 2) : 1);
            }
        lin = rows == 2 && cols == 2 ? malvar(plane, sites, width, height) : average(plane, sites, width, height, P);
        site = std::move(sites);
    }
    // The typed empty optional selects the region overload of setWindow and asks for the central
    // half.
    setWindow(std::optional<Region>{});
}

// The plane is copied with a two-sample border on each side, so the 5 x 5 filters need no edge
// tests. Each pixel keeps its measured sample and gets the other two colours by correcting
// neighbour averages with the local curvature. Results can fall below zero or above the neighbours
// and are not clamped.
std::vector<float> RawNegative::malvar(std::span<const float> plane, std::span<const uint8_t> site, int64_t width,
                                       int64_t height) {
    std::vector<float> out(size_t(width * height * 3));
    if (width <= 0 || height <= 0) return out;
    const int64_t pw = width + 4, ph = height + 4;
    std::vector<float> pad(size_t(pw * ph));
    for (int64_t y = 0; y < ph; ++y) {
        const int64_t sy = mirror(y - 2, height);
        for (int64_t x = 0; x < pw; ++x) pad[size_t(y * pw + x)] = plane[size_t(sy * width + mirror(x - 2, width))];
    }
    std::vector<uint8_t> redRow(static_cast<size_t>(height));
    // A row of a 2 x 2 mosaic shows its red, if it has one, in its first two sites. A picture one
    // pixel wide tests the same site twice.
    for (int64_t y = 0; y < height; ++y)
        redRow[size_t(y)] = site[size_t(y * width)] == 0 || site[size_t(y * width + (width > 1 ? 1 : 0))] == 0;

    Dispatch::forEachBand(bandHeight(height), 16, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const float* row = &pad[size_t((y + 2) * pw + 2)];
            for (int64_t x = 0; x < width; ++x) {
                const float* p = row + x;
                auto at = [&](int64_t dx, int64_t dy) { return p[dy * pw + dx]; };
                const float c = at(0, 0);
                const float ew1 = at(-1, 0) + at(1, 0), ns1 = at(0, -1) + at(0, 1);
                const float ew2 = at(-2, 0) + at(2, 0), ns2 = at(0, -2) + at(0, 2);
                const float d = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
                const float a2 = ew2 + ns2;
                float r, g, b;
                const uint8_t s = site[size_t(y * width + x)];
                if (s == 1) {
                    // The weights add up to 8 (5 - 4 + 8 - 2 + 1), so the division leaves a flat
                    // area unchanged. The two filters below also sum to 8; a changed weight has to
                    // keep that.
                    const float h = (5 * c - d + 4 * ew1 - ew2 + 0.5f * ns2) / 8;
                    const float v = (5 * c - d + 4 * ns1 - ns2 + 0.5f * ew2) / 8;
                    g = c;
                    // At a green site in a red row the red neighbours are left and right and the
                    // blue ones above and below; in a blue row it is the other way round.
                    if (redRow[size_t(y)])
                        r = h, b = v;
                    else
                        r = v, b = h;
                } else {
                    const float green = (4 * c + 2 * (ew1 + ns1) - a2) / 8;
                    // At a red site the blue samples sit on the diagonals, and the reverse at a
                    // blue site, so one filter serves both.
                    const float other = (6 * c + 2 * d - 1.5f * a2) / 8;
                    g = green;
                    if (s == 0)
                        r = c, b = other;
                    else
                        b = c, r = other;
                }
                float* o = &out[size_t((y * width + x) * 3)];
                o[0] = r, o[1] = g, o[2] = b;
            }
        }
    });
    return out;
}

// The pixel's own colour is passed through and the other two are plain means of the samples of
// that colour within two pixels. The neighbourhood is cut at the picture's edges rather than
// mirrored, so a corner pixel averages over 3 x 3. A colour absent from it gives 0.
std::vector<float> RawNegative::average(std::span<const float> plane, std::span<const uint8_t> site, int64_t width,
                                        int64_t height, const std::vector<std::vector<int64_t>>&) {
    std::vector<float> out(size_t(width * height * 3));
    Dispatch::forEachBand(bandHeight(height), 16, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = 0; x < width; ++x) {
                double sum[3] = {0, 0, 0};
                int64_t count[3] = {0, 0, 0};
                for (int64_t j = std::max<int64_t>(0, y - 2); j <= std::min(height - 1, y + 2); ++j)
                    for (int64_t i = std::max<int64_t>(0, x - 2); i <= std::min(width - 1, x + 2); ++i) {
                        // Holding the colour index to 2 keeps it inside the three sums, whatever
                        // the caller's site array contains.
                        const uint8_t s = std::min<uint8_t>(site[size_t(j * width + i)], 2);
                        sum[s] += plane[size_t(j * width + i)];
                        ++count[s];
                    }
                const int64_t at = y * width + x;
                const uint8_t own = std::min<uint8_t>(site[size_t(at)], 2);
                for (int c = 0; c < 3; ++c)
                    out[size_t(at * 3 + c)] = c == own      ? plane[size_t(at)]
                                              : count[c] > 0 ? float(sum[c] / double(count[c]))
                                                             : 0.0f;
            }
    });
    return out;
}

// The bisection finds the first entry not below value, then compares it with the one before. In
// the table 0, 10, 20, 40 the value 14 stops at index 2, and since 10 is nearer than 20 the answer
// is 1. A value above the last entry gives the last index. The table must ascend, or the search
// can settle on a wrong entry.
int64_t RawNegative::inverse(std::span<const uint16_t> table, double value) {
    const int64_t n = int64_t(table.size());
    if (n < 2) return 0;
    int64_t lo = 0, hi = n - 1;
    while (lo < hi) {
        const int64_t mid = (lo + hi) / 2;
        if (value > double(table[size_t(mid)]))
            lo = mid + 1;
        else
            hi = mid;
    }
    // The value is at or below the first entry, so there is no earlier one to compare with.
    if (lo == 0) return 0;
    return std::fabs(double(table[size_t(lo)]) - value) < std::fabs(double(table[size_t(lo - 1)]) - value) ? lo
                                                                                                          : lo - 1;
}
