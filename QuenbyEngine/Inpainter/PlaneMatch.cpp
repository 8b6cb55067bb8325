// Plane matching of cloned patches: a copied patch carries its donor's tone gradient; where the
// film around it runs at a clearly different slope, the difference is added to the patch as a
// linear ramp about its centroid, so its mean level stays.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::format;

namespace {

struct Sample {
    double x, y, v;
};

struct Plane {
    double a, b, c;
    std::vector<double> resid;
};

double det3(const double (&m)[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Least-squares v = a x + b y + c; nothing with fewer than 12 samples or a singular system (a
// patch that is one straight row or column).
std::optional<Plane> fit(const std::vector<Sample>& samples) {
    if (samples.size() < 12) return std::nullopt;
    double sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, sxv = 0, syv = 0, sv = 0;
    for (const Sample& s : samples) {
        sxx += s.x * s.x;
        sxy += s.x * s.y;
        sx += s.x;
        syy += s.y * s.y;
        sy += s.y;
        sxv += s.x * s.v;
        syv += s.y * s.v;
        sv += s.v;
    }
    const double n = double(samples.size());
    const double m[3][3] = {{sxx, sxy, sx}, {sxy, syy, sy}, {sx, sy, n}};
    const double rhs[3] = {sxv, syv, sv};
    const double d = det3(m);
    if (!(std::fabs(d) > 1e-9)) return std::nullopt;
    auto col = [&](int j) {
        double out[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) out[r][c] = c == j ? rhs[r] : m[r][c];
        return det3(out);
    };
    Plane p{col(0) / d, col(1) / d, col(2) / d, {}};
    p.resid.reserve(samples.size());
    for (const Sample& s : samples) p.resid.push_back(s.v - (p.a * s.x + p.b * s.y + p.c));
    return p;
}

}  // namespace

void planeMatchCloned(const StageImage& image, const std::vector<PixelList>& patches,
                      std::string_view label, const CloneParams& params) {
    if (!params.planeMatch || patches.empty()) return;
    const auto& point = params.planeTraceAt;
    const std::string name(label);
    // A patch reads the output and writes it only at its own pixels, and reads the picture and
    // the mask around it: patches whose bounds meet go in list order (in later waves), the others
    // side by side, and their trace lines are written afterwards in list order. The patches are
    // small, so they go to the parallel-for a wave at a time rather than one block each.
    struct Outcome {
        std::vector<std::string> lines;
        int64_t changed = 0;
        double largest = 0;
    };
    std::vector<Outcome> outcomes(patches.size());
    std::vector<InpaintSupport::Window> bounds(patches.size(), InpaintSupport::Window{0, 0, -1, -1});
    for (size_t j = 0; j < patches.size(); ++j)
        if (!patches[j].empty()) bounds[j] = InpaintSupport::boundsOf(patches[j], image.width);
    const auto matchPatch = [&](size_t j) {
        const PixelList& patch = patches[j];
        Outcome& outcome = outcomes[j];
        if (patch.empty()) return;
        const int64_t minX = bounds[j].x0, minY = bounds[j].y0, maxX = bounds[j].x1, maxY = bounds[j].y1;
        const bool traced =
            point && point->first >= minX && point->first <= maxX && point->second >= minY && point->second <= maxY;
        const auto note = [&](std::string line) { outcome.lines.push_back(std::move(line)); };
        if (traced)
            note("cloneplane (" + name + ") trace: patch " + std::to_string(patch.size()) + " px box " +
                 std::to_string(minX) + "," + std::to_string(minY) + "-" + std::to_string(maxX) + "," +
                 std::to_string(maxY));
        if (patch.size() < 12 || patch.size() > 1500) return;
        double mx = 0, my = 0;
        for (PixelIndex p : patch) {
            mx += double(p % image.width);
            my += double(p / image.width);
        }
        mx /= double(patch.size());
        my /= double(patch.size());
        std::vector<Sample> ring, fill;
        for (int64_t y = std::max<int64_t>(0, minY - 8); y <= std::min<int64_t>(image.height - 1, maxY + 8); ++y)
            for (int64_t x = std::max<int64_t>(0, minX - 8); x <= std::min<int64_t>(image.width - 1, maxX + 8); ++x) {
                const int64_t p = y * image.width + x;
                if (!image.mask[size_t(p)]) ring.push_back({double(x) - mx, double(y) - my, luma(image.rgba, p)});
            }
        fill.reserve(patch.size());
        for (PixelIndex p : patch)
            fill.push_back({double(p % image.width) - mx, double(p / image.width) - my, luma(image.into, p)});
        const auto ringFit = fit(ring), fillFit = fit(fill);
        if (!ringFit || !fillFit) {
            if (traced) note("cloneplane trace: fit failed (ring " + std::to_string(ring.size()) + " px)");
            return;
        }
        std::vector<double> resid = ringFit->resid;
        const size_t count = resid.size();
        const auto [p10, p90] = OrderStatistics::atRanks(resid, count / 10, (9 * count) / 10);
        const double spread = p90 - p10;
        if (traced)
            note(format("cloneplane trace: ring %d px spread %.1f, ring slope (%+.2f,%+.2f), fill slope (%+.2f,%+.2f)",
                        int(count), spread, ringFit->a, ringFit->b, fillFit->a, fillFit->b));
        if (spread > 48) return;
        const double da = ringFit->a - fillFit->a, db = ringFit->b - fillFit->b;
        const double length = std::sqrt(da * da + db * db);
        double sxx = 0, syy = 0;
        for (const Sample& s : ring) {
            sxx += s.x * s.x;
            syy += s.y * s.y;
        }
        const double se = (spread / 2.56) / std::max(1e-6, std::sqrt(std::min(sxx, syy)));
        const bool apply = length >= 0.25 && length >= 3 * se;
        if (traced)
            note(format("cloneplane trace: slope diff %.2f/px, se %.3f -> %s", length, se,
                        apply ? "re-sloped" : "left"));
        if (!apply) return;
        for (size_t i = 0; i < patch.size(); ++i) {
            double k = da * fill[i].x + db * fill[i].y;
            if (k >= 24) k = 24;
            else if (k < -24) k = -24;
            else if (std::fabs(k) < 0.5) continue;
            const size_t base = size_t(patch[i]) * 4;
            for (size_t c = 0; c < 3; ++c)
                InpaintSupport::writeChannel(image.into, image.out16, base + c, double(image.into[base + c]) + k);
            ++outcome.changed;
            outcome.largest = std::max(outcome.largest, std::fabs(k));
        }
    };
    for (const std::vector<size_t>& wave : InpaintSupport::waves(bounds))
        Dispatch::concurrentPerform(wave.size(), [&](size_t i) { matchPatch(wave[i]); });
    int64_t resloped = 0, pixels = 0;
    double largest = 0;
    for (const Outcome& outcome : outcomes) {
        for (const std::string& line : outcome.lines) dlog(line);
        if (outcome.changed >= 1) {
            ++resloped;
            pixels += outcome.changed;
            largest = std::max(largest, outcome.largest);
        }
    }
    if (resloped > 0)
        dlog(format("cloneplane (%s): %d of %d patches re-sloped to the film, %d px, max %.0f levels", name.c_str(),
                    int(resloped), int(patches.size()), int(pixels), largest));
}

}  // namespace Inpainter
