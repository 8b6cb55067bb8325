// The second pass's candidates: rims of the first pass's marks, proved by the first repair's
// surroundings (RimProof.h says which cues and why).

#include "App/Pipeline/RimProof.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Pipeline {

namespace {

constexpr uint8_t kFar = 255;
constexpr int64_t kMinFilm = 24;  // film pixels around a mark that make a measure

// One mark's window: the mark's box grown by `grow`, clipped to the frame.
struct Window {
    int64_t x0, y0, x1, y1;  // inclusive
    int64_t width() const { return x1 - x0 + 1; }
    int64_t height() const { return y1 - y0 + 1; }
};

double median(std::vector<double>& v) {
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    return v[mid];
}

// The rims of one mark, as full-frame pixels, and how many there are.
Rims rimsOf(const PixelList& mark, std::span<const uint8_t> input, std::span<const uint8_t> repaired, int width,
            int height, std::span<const uint8_t> firstMask, std::span<const uint8_t> handled, const RimParams& p) {
    Rims out;
    // The mark's contrast: its input against its fill, the more changed half of its pixels (its
    // grown edge is mostly film and would dilute it).
    std::vector<double> moved;
    moved.reserve(mark.size());
    double sum = 0;
    for (PixelIndex q : mark) {
        const double d = Inpainter::luma(input, q) - Inpainter::luma(repaired, q);
        moved.push_back(d);
        sum += d;
    }
    const double sign = sum >= 0 ? 1.0 : -1.0;
    for (double& d : moved) d *= sign;
    std::sort(moved.begin(), moved.end(), std::greater<double>());
    const size_t half = std::max<size_t>(1, moved.size() / 2);
    double contrast = 0;
    for (size_t k = 0; k < half; ++k) contrast += moved[k];
    contrast /= double(half);
    if (contrast < p.minMark) return out;

    const int grow = p.reach + 4;
    Window win{width, height, -1, -1};
    for (PixelIndex q : mark) {
        const int64_t x = q % width, y = q / width;
        win.x0 = std::min(win.x0, x), win.x1 = std::max(win.x1, x);
        win.y0 = std::min(win.y0, y), win.y1 = std::max(win.y1, y);
    }
    win.x0 = std::max<int64_t>(0, win.x0 - grow), win.y0 = std::max<int64_t>(0, win.y0 - grow);
    win.x1 = std::min<int64_t>(width - 1, win.x1 + grow), win.y1 = std::min<int64_t>(height - 1, win.y1 + grow);
    const int64_t ww = win.width(), wh = win.height();
    const size_t cells = size_t(ww * wh);
    const auto full = [&](size_t c) { return PixelIndex((win.y0 + int64_t(c) / ww) * width + win.x0 + int64_t(c) % ww); };

    // City-block distance from the mark, up to `grow`.
    std::vector<uint8_t> dist(cells, kFar);
    std::deque<size_t> queue;
    for (PixelIndex q : mark) {
        const size_t c = size_t((q / width - win.y0) * ww + (q % width - win.x0));
        dist[c] = 0;
        queue.push_back(c);
    }
    while (!queue.empty()) {
        const size_t c = queue.front();
        queue.pop_front();
        if (dist[c] >= grow) continue;
        const int64_t x = int64_t(c) % ww, y = int64_t(c) / ww;
        const auto visit = [&](size_t n) {
            if (dist[n] == kFar) dist[n] = uint8_t(dist[c] + 1), queue.push_back(n);
        };
        if (x > 0) visit(c - 1);
        if (x + 1 < ww) visit(c + 1);
        if (y > 0) visit(c - size_t(ww));
        if (y + 1 < wh) visit(c + size_t(ww));
    }

    // The film around the mark, past what the first pass handled: its level and robust spread.
    std::vector<double> film;
    for (size_t c = 0; c < cells; ++c) {
        const PixelIndex q = full(c);
        if (dist[c] != kFar && dist[c] >= 4 && !firstMask[size_t(q)] && !handled[size_t(q)])
            film.push_back(Inpainter::luma(repaired, q));
    }
    if (int64_t(film.size()) < kMinFilm) return out;
    const double level = median(film);
    for (double& v : film) v = std::abs(v - level);
    const double spread = 1.4826 * median(film);
    const double bar = std::max(p.levels, p.spreads * spread);

    // Candidates stand out on the mark's side; the band the first pass handled leaned that way by
    // half as much where it joins a candidate to the mark.
    std::vector<double> dev(cells, 0);
    std::vector<uint8_t> candidate(cells, 0), band(cells, 0);
    for (size_t c = 0; c < cells; ++c) {
        if (dist[c] == kFar || dist[c] == 0) continue;
        const PixelIndex q = full(c);
        if (firstMask[size_t(q)]) continue;
        dev[c] = (Inpainter::luma(repaired, q) - level) * sign;
        // The band is read as it came: the first repair may have taken part of a rim there.
        if (handled[size_t(q)]) band[c] = (Inpainter::luma(input, q) - level) * sign >= bar / 2;
        else candidate[c] = dev[c] >= bar;
    }
    const std::vector<PixelList> found = Imaging::components8(candidate, ww, wh);
    for (const PixelList& comp : found) {
        bool confined = true, near = false;
        double devSum = 0;
        std::vector<size_t> starts;
        for (PixelIndex c : comp) {
            const size_t cc = size_t(c);
            confined = confined && dist[cc] <= p.reach;
            devSum += dev[cc];
            const int64_t x = int64_t(cc) % ww, y = int64_t(cc) / ww;
            const auto handledAt = [&](int64_t nx, int64_t ny) {
                return nx >= 0 && ny >= 0 && nx < ww && ny < wh && handled[size_t(full(size_t(ny * ww + nx)))];
            };
            if (handledAt(x - 1, y) || handledAt(x + 1, y) || handledAt(x, y - 1) || handledAt(x, y + 1)) {
                near = true;
                starts.push_back(cc);
            }
        }
        if (!confined) {
            ++out.runOn;
            continue;
        }
        if (!near) {
            ++out.apart;
            continue;
        }
        if (devSum / double(comp.size()) >= p.weaker * contrast) {
            ++out.strong;
            continue;
        }
        if (comp.size() > mark.size()) {
            ++out.large;
            continue;
        }
        // Attached: from where it starts, through the leaning band, to a pixel beside the mark.
        bool attached = false;
        std::vector<uint8_t> seen(cells, 0);
        std::deque<size_t> walk(starts.begin(), starts.end());
        for (size_t s : starts) seen[s] = 1;
        while (!walk.empty() && !attached) {
            const size_t c = walk.front();
            walk.pop_front();
            const int64_t x = int64_t(c) % ww, y = int64_t(c) / ww;
            const auto step = [&](int64_t nx, int64_t ny) {
                if (nx < 0 || ny < 0 || nx >= ww || ny >= wh) return;
                const size_t n = size_t(ny * ww + nx);
                if (seen[n] || !band[n]) return;
                seen[n] = 1;
                walk.push_back(n);
                attached = attached || dist[n] == 1;
            };
            step(x - 1, y), step(x + 1, y), step(x, y - 1), step(x, y + 1);
        }
        if (!attached) {
            ++out.unattached;
            continue;
        }
        for (PixelIndex c : comp) out.pixels.push_back(full(size_t(c)));
        ++out.count;
    }
    return out;
}

}  // namespace

Rims rimCandidates(std::span<const uint8_t> input, std::span<const uint8_t> repaired, int width, int height,
                   std::span<const uint8_t> firstMask, std::span<const uint8_t> handled, const RimParams& params) {
    const size_t n = size_t(width) * size_t(height);
    if (width < 1 || height < 1 || input.size() < 4 * n || repaired.size() < 4 * n || firstMask.size() < n ||
        handled.size() < n)
        return {};
    RimParams p = params;
    p.reach = std::clamp(p.reach, 4, 64);
    const std::vector<PixelList> marks = Imaging::components(firstMask.first(n), width, height);
    std::vector<Rims> each(marks.size());
    Dispatch::concurrentPerform(marks.size(), [&](size_t m) {
        each[m] = rimsOf(marks[m], input, repaired, width, height, firstMask, handled, p);
    });
    Rims out;
    for (Rims& r : each) {
        out.pixels.insert(out.pixels.end(), r.pixels.begin(), r.pixels.end());
        out.count += r.count;
        out.runOn += r.runOn, out.apart += r.apart, out.strong += r.strong, out.large += r.large;
        out.unattached += r.unattached;
    }
    std::sort(out.pixels.begin(), out.pixels.end());
    out.pixels.erase(std::unique(out.pixels.begin(), out.pixels.end()), out.pixels.end());
    return out;
}

}  // namespace Pipeline
