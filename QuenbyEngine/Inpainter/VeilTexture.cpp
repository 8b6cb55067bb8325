// Large marks that are a veil over the film rather than an opaque cover (a faint stain, a smear):
// the picture's own fine texture shows through them, only weaker. A fill replaces that texture
// with synthetic grain and loses what it showed (an edge, a pattern); here such a mark keeps its
// fill's smooth tone and takes its fine detail back from the scan itself. An opaque mark shows
// no texture of the film (or a stronger one of its own) and keeps its fill.

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

constexpr int64_t kMinArea = 400;       // smaller marks: too few pixels to tell a veil by
constexpr int64_t kPad = 16;            // window margin: the ring and the blur's reach
constexpr int kInnerDepth = 3;          // the mark's inside, away from its own edge
constexpr int kRingNear = 2, kRingFar = 8;  // the film around, city-block distance from the mark
constexpr int64_t kMinCount = 50;       // pixels the inside and the ring need for a measure
constexpr double kDetailSigma = 2;      // fine detail: luma less its Gaussian of this sigma
constexpr double kMinRatio = 0.4;       // inside detail over the ring's: below, the mark is opaque
constexpr double kMaxRatio = 0.95;      // above, the mark carries texture of its own
constexpr double kMaxShift = 60;        // fill's mean change of the mark's luma, at most
constexpr double kToneSigma = 6;        // Gaussian of the fill's change that the mark keeps

double luma(const uint8_t* v) { return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; }

// City-block distance of every window cell to the nearest cell outside `inside` (0 outside),
// capped at `cap`.
std::vector<int> depthInside(const std::vector<uint8_t>& inside, int a, int b, int cap) {
    std::vector<int> d(inside.size(), 0);
    for (size_t q = 0; q < inside.size(); ++q) d[q] = inside[q] ? cap : 0;
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            int& v = d[size_t(y) * size_t(a) + size_t(x)];
            if (x > 0) v = std::min(v, d[size_t(y) * size_t(a) + size_t(x - 1)] + 1);
            if (y > 0) v = std::min(v, d[size_t(y - 1) * size_t(a) + size_t(x)] + 1);
            if (x == 0 || y == 0) v = std::min(v, 1);
        }
    for (int y = b - 1; y >= 0; --y)
        for (int x = a - 1; x >= 0; --x) {
            int& v = d[size_t(y) * size_t(a) + size_t(x)];
            if (x < a - 1) v = std::min(v, d[size_t(y) * size_t(a) + size_t(x + 1)] + 1);
            if (y < b - 1) v = std::min(v, d[size_t(y + 1) * size_t(a) + size_t(x)] + 1);
            if (x == a - 1 || y == b - 1) v = std::min(v, 1);
        }
    return d;
}

double spread(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double mean = 0;
    for (double v : values) mean += v;
    mean /= double(values.size());
    double s = 0;
    for (double v : values) s += (v - mean) * (v - mean);
    return std::sqrt(s / double(values.size()));
}

// One mark: answers whether it was taken as a veil.
bool restoreMark(std::span<uint8_t> out, std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width,
                 int height, std::span<const uint8_t> mask, const Box& box, std::span<const PixelIndex> members) {
    const InpaintSupport::Window w = InpaintSupport::grown(box, kPad, width, height);
    const int a = int(w.width()), b = int(w.height());
    const size_t cells = size_t(a) * size_t(b);
    std::vector<uint8_t> mine(cells, 0), outside(cells, 1);
    for (PixelIndex p : members) mine[size_t((p / width - w.y0) * a + (p % width - w.x0))] = 1;
    for (size_t q = 0; q < cells; ++q) outside[q] = !mine[q];
    const std::vector<int> inDepth = depthInside(mine, a, b, kInnerDepth + 2);
    const std::vector<int> outDepth = depthInside(outside, a, b, kRingFar + 2);

    FloatPlane grey(cells, 0);
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x)
            grey[size_t(y) * size_t(a) + size_t(x)] =
                float(luma(rgba.data() + 4 * ((w.y0 + y) * int64_t(width) + w.x0 + x)));
    const FloatPlane smooth = Imaging::gaussianBlur(grey, a, b, kDetailSigma);
    std::vector<double> inner, ring;
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            const size_t q = size_t(y) * size_t(a) + size_t(x);
            const double detail = double(grey[q]) - double(smooth[q]);
            if (mine[q] && inDepth[q] > kInnerDepth) inner.push_back(detail);
            const int64_t p = (w.y0 + y) * int64_t(width) + w.x0 + x;
            if (!mine[q] && !mask[size_t(p)] && outDepth[q] > kRingNear && outDepth[q] <= kRingFar)
                ring.push_back(detail);
        }
    if (int64_t(inner.size()) < kMinCount || int64_t(ring.size()) < kMinCount) return false;
    const double ringSpread = spread(ring);
    if (ringSpread <= 1e-6) return false;
    const double ratio = spread(inner) / ringSpread;
    if (ratio < kMinRatio || ratio > kMaxRatio) return false;
    double shift = 0;
    for (PixelIndex p : members) shift += luma(out.data() + 4 * p) - luma(rgba.data() + 4 * p);
    if (std::fabs(shift / double(members.size())) > kMaxShift) return false;

    // The fill's change, smoothed over the mark alone (normalised), on top of the scan.
    FloatPlane weight(cells, 0);
    for (size_t q = 0; q < cells; ++q) weight[q] = mine[q] ? 1.0f : 0.0f;
    const FloatPlane weightBlur = Imaging::gaussianBlur(weight, a, b, kToneSigma);
    for (int c = 0; c < 3; ++c) {
        FloatPlane change(cells, 0);
        for (PixelIndex p : members)
            change[size_t((p / width - w.y0) * a + (p % width - w.x0))] =
                float(int(out[4 * size_t(p) + size_t(c)]) - int(rgba[4 * size_t(p) + size_t(c)]));
        const FloatPlane changeBlur = Imaging::gaussianBlur(change, a, b, kToneSigma);
        for (PixelIndex p : members) {
            const size_t q = size_t((p / width - w.y0) * a + (p % width - w.x0));
            const double keep = weightBlur[q] > 1e-6f ? double(changeBlur[q]) / double(weightBlur[q]) : 0.0;
            InpaintSupport::writeChannel(out, out16, 4 * size_t(p) + size_t(c), rgba[4 * size_t(p) + size_t(c)] + keep);
        }
    }
    return true;
}

}  // namespace

int64_t restoreVeiledTexture(std::span<uint8_t> out, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                             int width, int height, std::span<const uint8_t> mask, const Holes& holes,
                             const MarkSet& skip) {
    std::vector<PixelList> members(holes.boxes.size());
    for (size_t k = 0; k < holes.indices.size(); ++k) {
        const size_t c = size_t(holes.componentOf[k]);
        if (c < members.size()) members[c].push_back(holes.indices[k]);
    }
    std::vector<uint8_t> taken(members.size(), 0);
    Dispatch::concurrentPerform(members.size(), [&](size_t c) {
        if (int64_t(members[c].size()) < kMinArea || skip.count(int32_t(c))) return;
        taken[c] = restoreMark(out, out16, rgba, width, height, mask, holes.boxes[c], members[c]);
    });
    int64_t count = 0;
    for (uint8_t t : taken) count += t;
    return count;
}

}  // namespace Inpainter
