// Line continuation hold-back: where a hand stroke lies on a thin line of the picture, the ridge
// of the stroke's own polarity that runs on along its axis beyond its ends is found, so that the
// network fill can be kept from seeing it and drawing the line on through the hole.

#include <cmath>
#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Shape.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

// Growth value of a cell that was not reached. It is larger than the step limits tested below, so
// `grown[k] <= 8` and `grown[k] > 48` sort unreached cells as far away without a test of their
// own.
constexpr int kFar = 1 << 20;

struct Axis {
    double x = 0, y = 0;
    double length() const { return std::sqrt(x * x + y * y); }
};

// The principal direction of the scatter (not normalised), as the stroke's axis is formed.
Axis principal(double xx, double xy, double yy, double l1) {
    // Both forms are eigenvectors for l1, but {l1 - yy, xy} shrinks to nothing when the scatter
    // runs straight down the columns. With xx = 1, xy = 0, yy = 9 it gives (0, 0), and this form
    // gives (0, 8). For a scatter equal in all directions both are zero, so a caller has to rule
    // that out before dividing by the length.
    if (std::fabs(l1 - yy) + std::fabs(xy) < 1e-6) return {xy, l1 - xx};
    return {l1 - yy, xy};
}

// The larger eigenvalue of the 2 x 2 scatter, from its trace and determinant: 9, 0, 1 gives 5 +
// sqrt(25 - 9) = 9. The clamp keeps rounding from putting a negative number under the root when
// both eigenvalues are nearly equal.
double majorOf(double xx, double xy, double yy) {
    const double tr = xx + yy;
    return tr / 2 + std::sqrt(std::max(0.0, tr * tr / 4 - (xx * yy - xy * xy)));
}

}  // namespace

// Returns picture indices in row order, none of them masked, or an empty list when there is
// nothing to hold back. The inputs are only read. `indices` gives the stroke whose axis is
// followed, while `mask` may hold other marks as well.
PixelList lineContinuationExtras(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                                 std::span<const PixelIndex> indices, const LineParams& params) {
    using InpaintSupport::format;
    const int64_t n = int64_t(width) * height;
    if (width <= 0 || height <= 0 || int64_t(mask.size()) < n || int64_t(rgba.size()) < 4 * n) return {};
    PixelList stroke;
    for (PixelIndex p : indices)
        if (p >= 0 && p < n) stroke.push_back(p);
    const int64_t count = int64_t(stroke.size());
    if (count < 40) return {};
    auto none = [&](const std::string& reason) {
        dlog("lineholdback: none (" + reason + "), stroke " + std::to_string(count) + " px");
        return PixelList{};
    };

    // Step 2: the stroke's axis, from the scatter sums (the moments x the count).
    const InpaintSupport::Moments m = InpaintSupport::momentsOf(stroke, width);
    const double Sxx = m.sxx * double(count), Sxy = m.sxy * double(count), Syy = m.syy * double(count);
    // The minor eigenvalue over the major one, so the scale of the sums cancels out. Below 0.35
    // the stroke's spread across is under about 0.59 of its spread along. It also means the two
    // eigenvalues differ, so the axis length divided by below is not zero.
    const double l1 = majorOf(Sxx, Sxy, Syy), ratio = (Sxx + Syy - l1) / l1;
    if (!(l1 > 0 && ratio < 0.35)) return none("no clear axis, " + format("%.2f", ratio));
    Axis u = principal(Sxx, Sxy, Syy, l1);
    const double ul = u.length();
    u = {u.x / ul, u.y / ul};

    // Steps 3 and 4: the box and its planes.
    const InpaintSupport::Window box = *GrainSupport::holeBox(stroke, width, height, 54);
    const int64_t x0 = box.x0, y0 = box.y0, bw = box.width(), bh = box.height();
    // Bounds the work and memory of the planes that follow: a box of 2000 x 2000 still passes.
    if (bw * bh > 4000000) return none("box too large");
    const size_t cells = size_t(bw * bh);
    FloatPlane L(cells);
    std::vector<uint8_t> M(cells);
    for (int64_t r = 0; r < bh; ++r)
        for (int64_t c = 0; c < bw; ++c) {
            const int64_t p = (y0 + r) * width + x0 + c;
            const uint8_t* px = rgba.data() + 4 * p;
            L[size_t(r * bw + c)] = 0.299f * float(px[0]) + 0.587f * float(px[1]) + 0.114f * float(px[2]);
            // Taken from the whole mask, so other marks in the box count as marked too and stay
            // out of the ring, the noise estimate and the candidates.
            M[size_t(r * bw + c)] = mask[size_t(p)] != 0;
        }
    const FloatPlane blurred = Imaging::boxBlur(L, int(bw), int(bh), 5);
    FloatPlane HP(cells);
    // Subtracting the local mean removes slow shading and leaves thin ridges, positive where
    // lighter than their surroundings and negative where darker.
    for (size_t k = 0; k < cells; ++k) HP[k] = L[k] - blurred[k];

    // Steps 5 to 7: polarity from the ring, and the reach and near growths of the mask.
    const std::vector<int> grown = Imaging::growthSteps(M, bw, bh, 48, false, kFar);
    double markSum = 0, ringSum = 0;
    int64_t markCells = 0, ringCells = 0;
    for (size_t k = 0; k < cells; ++k) {
        if (M[k]) {
            markSum += L[k];
            ++markCells;
        } else if (grown[k] <= 8) {
            ringSum += L[k];
            ++ringCells;
        }
    }
    if (markCells < 1 || ringCells <= 30) return none("no ring");
    const double d = markSum / double(markCells) - ringSum / double(ringCells);
    // A mark 5 levels lighter than its ring gives 1, one 5 darker gives -1. Within 3 levels it
    // stays 0 and is decided from the ridges inside the mark.
    int polarity = d > 3 ? 1 : d < -3 ? -1 : 0;

    const float ux = float(u.x), uy = float(u.y);
    // The mean of five high-pass samples one pixel apart along the axis. A ridge running with the
    // axis keeps its height, while a one-pixel line crossing at a right angle falls to about a
    // fifth. Positions past the box take its border cell.
    auto alongAxis = [&](int64_t c, int64_t r) {
        float sum = 0;
        for (int h = -2; h <= 2; ++h) {
            const int64_t cc = std::clamp<int64_t>(int64_t(std::round(float(c) + float(h) * ux)), 0, bw - 1);
            const int64_t rr = std::clamp<int64_t>(int64_t(std::round(float(r) + float(h) * uy)), 0, bh - 1);
            sum += HP[size_t(rr * bw + cc)];
        }
        return sum / 5;
    };

    // Step 9: the noise threshold, and the polarity of the stronger inside ridge when undecided.
    std::vector<float> along(cells, 0), positive, negative, outside;
    for (size_t k = 0; k < cells; ++k) {
        if (grown[k] > 48) continue;
        const float a = alongAxis(int64_t(k) % bw, int64_t(k) / bw);
        along[k] = a;
        if (M[k]) (a > 0 ? positive.push_back(a) : negative.push_back(-a));
        else outside.push_back(std::fabs(a));
    }
    double T = 6.0;
    if (!outside.empty()) {
        std::sort(outside.begin(), outside.end());
        // The median is hardly moved by the few outside cells that lie on a real ridge. A median
        // of 2 gives a threshold of 7.4; a median of 1 would give 3.7, so the floor of 6 holds.
        T = std::max(6.0, 3.7065 * double(outside[outside.size() / 2]));
    }
    // Each sign is judged by its 99th percentile inside the mark, which has to pass T and be over
    // 1.5 times the other: with T = 6, 12 against 7 decides for positive. If neither wins,
    // polarity stays 0 and ridges of both signs are accepted.
    if (polarity == 0) {
        auto top = [](std::vector<float>& list) -> double {
            if (list.empty()) return 0;
            std::sort(list.begin(), list.end());
            const size_t k = list.size();
            return list[std::min(k - 1, size_t(std::floor(0.99 * double(k))))];
        };
        const double tp = top(positive), tn = top(negative);
        if (tp > T && tp > 1.5 * tn) polarity = 1;
        else if (tn > T && tn > 1.5 * tp) polarity = -1;
    }

    // Steps 10 and 11: candidates, in 4-connected pieces that must touch the stroke, be long,
    // thin and run along its axis.
    std::vector<uint8_t> candidate(cells, 0);
    int64_t C = 0;
    for (size_t k = 0; k < cells; ++k) {
        if (grown[k] > 48 || M[k]) continue;
        const double score = polarity == 0 ? std::fabs(along[k]) : double(along[k]) * polarity;
        if (score > T) {
            candidate[k] = 1;
            ++C;
        }
    }
    std::vector<uint8_t> keep(cells, 0), seen(cells, 0);
    int64_t K = 0, notTouching = 0, byShape = 0, offAxis = 0;
    std::vector<int64_t> piece, stack;
    for (size_t start = 0; start < cells; ++start) {
        if (!candidate[start] || seen[start]) continue;
        ++K;
        piece.clear();
        stack.assign(1, int64_t(start));
        seen[start] = 1;
        // Cells are marked as they enter, the start cell included, so none is taken into a piece
        // twice.
        const auto enter = [&](int64_t j) {
            if (!candidate[size_t(j)] || seen[size_t(j)]) return false;
            seen[size_t(j)] = 1;
            return true;
        };
        Imaging::flood(stack, bw, bh, Imaging::kLeftRightUpDown, enter, [&](int64_t k) { piece.push_back(k); });
        bool touches = false;
        // A gap is allowed: one cell within 6 growth steps of the mask is enough. Pieces under 4
        // px are counted in the same tally.
        for (int64_t k : piece) touches = touches || grown[size_t(k)] <= 6;
        if (!touches || piece.size() < 4) {
            ++notTouching;
            continue;
        }
        const InpaintSupport::Moments v = InpaintSupport::momentsOf(piece, bw);
        const double Vxx = v.sxx, Vxy = v.sxy, Vyy = v.syy;
        const double v1 = majorOf(Vxx, Vxy, Vyy), v2 = Vxx + Vyy - v1;
        // Four standard deviations stand for the extent: at least 2 px of deviation along the
        // piece and at most 1.5 px across it.
        if (4 * std::sqrt(v1) < 8 || 4 * std::sqrt(std::max(0.0, v2)) > 6) {
            ++byShape;
            continue;
        }
        const Axis dir = principal(Vxx, Vxy, Vyy, v1);
        const double dl = dir.length();
        if (dl == 0) continue;
        // The sign of an axis is arbitrary, hence the absolute value. A cosine of 0.77 lets a
        // piece lean just under 40 degrees from the stroke.
        if (std::fabs((dir.x * u.x + dir.y * u.y) / dl) < 0.77) {
            ++offAxis;
            continue;
        }
        for (int64_t k : piece) keep[size_t(k)] = 1;
    }

    // Steps 12 and 13: the skirt, and the answer outside the mask.
    const std::vector<int> skirt = Imaging::growthSteps(keep, bw, bh, int(params.holdbackSkirt), true, kFar);
    PixelList answer;
    for (size_t k = 0; k < cells; ++k)
        if (skirt[k] != kFar && !M[k]) answer.push_back(PixelIndex((y0 + int64_t(k) / bw) * width + x0 + int64_t(k) % bw));
    // An oversized answer is dropped whole, not trimmed: a 100 px stroke may hold back 300 px but
    // not 301.
    if (int64_t(answer.size()) > 3 * count) return none(std::to_string(answer.size()) + " px is absurd");
    if (answer.empty())
        return none("no ridge of polarity " + std::to_string(polarity) + " kept: " + std::to_string(C) +
                    " candidate px in " + std::to_string(K) + " piece(s), threshold " + format("%.1f", T) +
                    ", dropped " + std::to_string(notTouching) + " not touching, " + std::to_string(byShape) +
                    " by shape, " + std::to_string(offAxis) + " off axis");
    return answer;
}

}  // namespace Inpainter
