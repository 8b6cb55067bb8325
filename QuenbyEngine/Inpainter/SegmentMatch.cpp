// The segment match: a fill that crosses several tone zones is moved toward the film level of its
// own zone. The neighbourhood is cut into 12 tone bands of a heavily smoothed grey; each band's
// film mean minus fill mean, smoothed across the band borders, is added to the fill.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

// Grows each component's box by 14 pixels into a window, then measures and corrects one window at
// a time as a job. A job takes all its statistics from the window before its first write, and
// shifts only pixels of its own component. The guide and the fill means are read from `into`,
// which is also where the shifts land, so components with overlapping windows can see each other's
// changes and their order affects the result.
constexpr int kBands = 12;

// A 7-sample box mean along the rows, then the columns, indices clamped to the plane; twice.
void smooth(std::vector<double>& plane, int64_t cw, int64_t ch) {
    // The row pass writes here and the column pass writes back, so neither averages samples it has
    // already replaced.
    std::vector<double> tmp(plane.size());
    for (int round = 0; round < 2; ++round) {
        for (int64_t y = 0; y < ch; ++y)
            for (int64_t x = 0; x < cw; ++x) {
                double s = 0;
                // Clamping repeats the border sample, so there are seven terms everywhere: at x =
                // 0 the columns read are 0, 0, 0, 0, 1, 2, 3.
                for (int64_t o = -3; o <= 3; ++o) s += plane[size_t(y * cw + std::clamp<int64_t>(x + o, 0, cw - 1))];
                tmp[size_t(y * cw + x)] = s / 7.0;
            }
        for (int64_t y = 0; y < ch; ++y)
            for (int64_t x = 0; x < cw; ++x) {
                double s = 0;
                for (int64_t o = -3; o <= 3; ++o) s += tmp[size_t(std::clamp<int64_t>(y + o, 0, ch - 1) * cw + x)];
                plane[size_t(y * cw + x)] = s / 7.0;
            }
    }
}

void matchOne(size_t comp, const PixelList& px, std::span<uint8_t> into, std::span<uint16_t> out16,
              std::span<const uint8_t> rgba, int width, std::span<const uint8_t> mask, const InpaintSupport::Window& w,
              MatchSupport::Notes& notes) {
    const int64_t cw = w.width(), ch = w.height();
    const size_t n = size_t(cw * ch);
    // With width 100, cw 30 and a window starting at (10, 5), k = 65 is row 2, column 5 of the
    // window, so pixel 715.
    auto pixelAt = [&](int64_t k) { return (w.y0 + k / cw) * width + w.x0 + k % cw; };
    std::vector<double> guide(n);
    for (size_t k = 0; k < n; ++k) guide[k] = MatchSupport::grey(into, pixelAt(int64_t(k)));
    smooth(guide, cw, ch);
    const auto [lo, hi] = std::minmax_element(guide.begin(), guide.end());
    const double low = *lo, range = *hi - *lo;
    // This also keeps a flat window from dividing by zero below.
    if (range < 25) return;
    std::vector<uint8_t> band(n);
    double filmSum[kBands] = {}, filmCount[kBands] = {}, fillSum[kBands] = {}, fillCount[kBands] = {};
    for (size_t k = 0; k < n; ++k) {
        // With low 50 and range 100, a guide of 75 falls in band 3; the maximum gives 12 and is
        // clamped to 11.
        band[k] = uint8_t(std::clamp<int64_t>(int64_t(std::floor((guide[k] - low) / range * kBands)), 0, kBands - 1));
        const int64_t p = pixelAt(int64_t(k));
        // Masked pixels of other components in the window count toward the fill mean too.
        if (mask[size_t(p)]) {
            fillSum[band[k]] += MatchSupport::grey(into, p);
            fillCount[band[k]] += 1;
        } else {
            filmSum[band[k]] += MatchSupport::grey(rgba, p);
            filmCount[band[k]] += 1;
        }
    }
    double offset[kBands] = {};
    // A band with too few samples on either side keeps offset 0. Means of 180 and 120 give 60,
    // limited to 40.
    for (int b = 0; b < kBands; ++b)
        if (filmCount[b] >= 8 && fillCount[b] >= 4)
            offset[b] = std::clamp(filmSum[b] / filmCount[b] - fillSum[b] / fillCount[b], -40.0, 40.0);
    std::vector<double> plane(n);
    // After smoothing, a band with offset 0 can still receive part of its neighbours' shift near a
    // border.
    for (size_t k = 0; k < n; ++k) plane[k] = offset[band[k]];
    smooth(plane, cw, ch);
    int64_t moved = 0;
    for (PixelIndex p : px) {
        const int64_t x = p % width, y = p / width;
        // The plane covers the window alone, so a pixel outside it has no entry to read.
        if (x < w.x0 || x > w.x1 || y < w.y0 || y > w.y1) continue;
        const double s = plane[size_t((y - w.y0) * cw + x - w.x0)];
        if (!(std::fabs(s) >= 0.25)) continue;
        MatchSupport::shift(into, out16, p, s);
        ++moved;
    }
    if (moved > 0)
        notes.log("segmatch: component " + std::to_string(comp) + " \u2014 " + std::to_string(moved) +
                  " px moved onto their own band's film level");
}

}  // namespace

void segmentMatch(const StageImage& image, const Holes& holes) {
    const std::vector<PixelList> members = MatchSupport::members(holes);
    // Skipped components leave no gap: `jobs` and `windows` share the index j, and jobs[j] gives
    // the component number.
    std::vector<size_t> jobs;
    std::vector<InpaintSupport::Window> windows;
    for (size_t c = 0; c < members.size(); ++c) {
        if (members[c].size() < 25) continue;
        const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], 14, image.width, image.height);
        if (w.width() < 2 || w.height() < 2) continue;
        jobs.push_back(c);
        windows.push_back(w);
    }
    MatchSupport::afterOverlaps(windows, [&](size_t j, MatchSupport::Notes& notes) {
        matchOne(jobs[j], members[jobs[j]], image.into, image.out16, image.rgba, image.width, image.mask, windows[j],
                 notes);
    });
}

}  // namespace Inpainter
