// Measures of the film around one mark's box, used to route the mark and to keep passes off it.
// Each reads only unmasked pixels of a window around the box and changes nothing.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::grown;
using InpaintSupport::Window;

namespace {

constexpr double kNoMeasure = DBL_MAX;

float lumaF(std::span<const uint8_t> rgba, int64_t pixel) {
    const uint8_t* p = rgba.data() + 4 * pixel;
    return (0.299f * float(p[0]) + 0.587f * float(p[1])) + 0.114f * float(p[2]);
}

// The window's film pixels, or those of its `step`-pixel lattice from its top left corner.
template <typename Body>
void forEachFilmPixel(std::span<const uint8_t> mask, int width, const Window& w, Body&& body, int64_t step = 1) {
    for (int64_t y = w.y0; y <= w.y1; y += step) {
        const int64_t row = y * width;
        for (int64_t x = w.x0; x <= w.x1; x += step)
            if (!mask[size_t(row + x)]) body(row + x);
    }
}

// Values at ranks of a list of finite doubles, as a full ascending sort would place them, from
// counts of 1,024 bins of the list's range (a larger value never falls in a lower bin): a rank's
// bin from the counts, its value by selection among the few values of that bin.
class BinnedRanks {
public:
    explicit BinnedRanks(const std::vector<double>& values) : values_(values), bins_(values.size()) {
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        low_ = *lowest;
        if (*highest == low_) return;
        const double scale = double(kBins) / (*highest - low_);
        for (size_t i = 0; i < values.size(); ++i) {
            const auto bin = uint16_t(std::min(kBins - 1, int((values[i] - low_) * scale)));
            bins_[i] = bin;
            ++counts_[bin];
        }
        flat_ = false;
    }

    // The value at 0-based `rank` (below the list's size) and how many values lie at or below it.
    std::pair<double, size_t> at(size_t rank) const {
        if (flat_) return {low_, values_.size()};
        size_t below = 0;
        size_t bin = 0;
        while (below + counts_[bin] <= rank) below += counts_[bin++];
        std::vector<double> same;
        same.reserve(counts_[bin]);
        for (size_t i = 0; i < values_.size(); ++i)
            if (bins_[i] == bin) same.push_back(values_[i]);
        const double value = OrderStatistics::atRank(same, rank - below);
        return {value, below + size_t(std::count_if(same.begin(), same.end(), [&](double v) { return v <= value; }))};
    }

private:
    static constexpr int kBins = 1024;
    const std::vector<double>& values_;
    std::vector<uint16_t> bins_;
    std::array<uint32_t, kBins> counts_{};
    double low_ = 0;
    bool flat_ = true;
};

std::vector<double> filmLumas(std::span<const uint8_t> rgba, int width, std::span<const uint8_t> mask,
                              const Window& w) {
    std::vector<double> out;
    out.reserve(size_t(w.width() * w.height()));
    forEachFilmPixel(mask, width, w, [&](int64_t p) { out.push_back(luma(rgba, p)); });
    return out;
}

// Windows of more pixels than this (a long hair's) are measured from counts of an integer key
// instead of a double for each film pixel; both give the same values.
constexpr int64_t kCountedWindow = int64_t(1) << 15;

// 299 R + 587 G + 114 B, a thousand times the luma. Distinct keys lie at least 0.001 apart in
// luma and `luma` rounds by under 1e-13, so the key orders the doubles: every double of a smaller
// key is smaller. The pixels of one key hold at most four distinct doubles.
constexpr int32_t kKeys = 255 * 1000 + 1;
int32_t lumaKey(std::span<const uint8_t> rgba, int64_t pixel) {
    const uint8_t* p = rgba.data() + 4 * pixel;
    return 299 * p[0] + 587 * p[1] + 114 * p[2];
}

// A window holds under 2^31 pixels (the core refuses larger pictures).
struct KeyCounts {
    std::vector<uint32_t> count = std::vector<uint32_t>(size_t(kKeys));  // film pixels per key
    int64_t n = 0;
    int64_t at(int64_t key) const { return key < 0 || key >= kKeys ? 0 : count[size_t(key)]; }
};

KeyCounts countKeys(std::span<const uint8_t> rgba, int width, std::span<const uint8_t> mask, const Window& w) {
    KeyCounts c;
    forEachFilmPixel(mask, width, w, [&](int64_t p) { ++c.count[size_t(lumaKey(rgba, p))]; });
    for (uint32_t k : c.count) c.n += k;
    return c;
}

// The key holding 0-based `rank` of the ascending values, and how many values lie below that key.
struct KeyRank {
    int32_t key;
    int64_t below;
};
KeyRank keyAt(const KeyCounts& c, int64_t rank) {
    int64_t below = 0;
    int32_t key = 0;
    while (below + int64_t(c.count[size_t(key)]) <= rank) below += c.count[size_t(key++)];
    return {key, below};
}

// Distinct values with how many pixels hold each; few, since they come from one or two keys.
class Tally {
public:
    void add(double v) {
        for (auto& e : values_)
            if (e.first == v) {
                ++e.second;
                return;
            }
        values_.emplace_back(v, 1);
    }
    // The value at 0-based `rank` of the tallied values in ascending order.
    double at(int64_t rank) {
        std::sort(values_.begin(), values_.end());
        for (const auto& [v, count] : values_) {
            if (rank < count) return v;
            rank -= count;
        }
        return values_.back().first;
    }
    int64_t atOrBelow(double cut) const {
        int64_t n = 0;
        for (const auto& [v, count] : values_)
            if (v <= cut) n += count;
        return n;
    }

private:
    std::vector<std::pair<double, int64_t>> values_;
};

Tally lumasOfKey(std::span<const uint8_t> rgba, int width, std::span<const uint8_t> mask, const Window& w,
                 int32_t key) {
    Tally t;
    forEachFilmPixel(mask, width, w, [&](int64_t p) {
        if (lumaKey(rgba, p) == key) t.add(luma(rgba, p));
    });
    return t;
}

// The film level of the full-vector path below, from key counts: the values at the same ranks.
FilmLevel countedFilmLevel(std::span<const uint8_t> rgba, int width, std::span<const uint8_t> mask, const Window& w) {
    const KeyCounts c = countKeys(rgba, width, mask, w);
    if (c.n < 25) return {0, kNoMeasure};
    const int64_t k = int64_t(double(c.n) * 0.8);
    const KeyRank cutAt = keyAt(c, k);
    Tally cutLumas = lumasOfKey(rgba, width, mask, w, cutAt.key);
    const double cut = cutLumas.at(k - cutAt.below);
    // The m values at or below the cut hold the cut at ranks k..m-1, so the selection's level,
    // the middle of them, is the value at rank m / 2 either way.
    const int64_t m = cutAt.below + cutLumas.atOrBelow(cut);
    const KeyRank levelAt = keyAt(c, m / 2);
    const double level = levelAt.key == cutAt.key
                             ? cutLumas.at(m / 2 - levelAt.below)
                             : lumasOfKey(rgba, width, mask, w, levelAt.key).at(m / 2 - levelAt.below);
    // A deviation's key distance from the level's key orders the deviations as the key orders
    // the lumas: find the distance holding rank n / 2, then tally the deviations at it.
    const int64_t half = c.n / 2;
    int64_t below = 0, apart = 0;
    for (;; ++apart) {
        const int64_t here = c.at(levelAt.key + apart) + (apart > 0 ? c.at(levelAt.key - apart) : 0);
        if (below + here > half) break;
        below += here;
    }
    Tally deviations;
    forEachFilmPixel(mask, width, w, [&](int64_t p) {
        const int64_t key = lumaKey(rgba, p);
        if (key == levelAt.key + apart || key == levelAt.key - apart) deviations.add(std::fabs(luma(rgba, p) - level));
    });
    return {level, std::max(2.0, deviations.at(half - below) * 1.4826)};
}

// The film pixels of the window grown by 3 that have a masked pixel within 2 px (5 x 5).
std::vector<float> edgeRing(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                            const Box& box) {
    const Window w = grown(box, 3, width, height);
    if (w.width() < 1 || w.height() < 1) return {};
    // The 5 x 5 test in two passes: which pixels of the window's columns, on its rows and the 2
    // above and below, have a masked pixel within 2 columns; then which have such a row within 2.
    const int64_t bw = w.width(), ry0 = std::max<int64_t>(0, w.y0 - 2), ry1 = std::min<int64_t>(height - 1, w.y1 + 2);
    std::vector<uint8_t> across(size_t((ry1 - ry0 + 1) * bw));
    for (int64_t y = ry0; y <= ry1; ++y) {
        const uint8_t* row = mask.data() + y * width;
        uint8_t* to = across.data() + (y - ry0) * bw;
        for (int64_t x = w.x0; x <= w.x1; ++x) {
            uint8_t any = 0;
            for (int64_t xx = std::max<int64_t>(0, x - 2); xx <= std::min<int64_t>(width - 1, x + 2); ++xx)
                any |= uint8_t(row[xx] != 0);
            to[x - w.x0] = any;
        }
    }
    std::vector<float> out;
    for (int64_t y = w.y0; y <= w.y1; ++y)
        for (int64_t x = w.x0; x <= w.x1; ++x) {
            const int64_t p = y * width + x;
            if (mask[size_t(p)]) continue;
            uint8_t near = 0;
            for (int64_t yy = std::max<int64_t>(0, y - 2); yy <= std::min<int64_t>(height - 1, y + 2); ++yy)
                near |= across[size_t((yy - ry0) * bw + x - w.x0)];
            if (near) out.push_back(lumaF(rgba, p));
        }
    std::sort(out.begin(), out.end());
    return out;
}

struct RingSplit {
    int64_t n = 0;
    float p10 = 0, p90 = 0;
    int64_t dark = 0, bright = 0, between = 0;
};

RingSplit splitRing(const std::vector<float>& ring) {
    RingSplit s;
    s.n = int64_t(ring.size());
    s.p10 = ring[size_t(s.n / 10)];
    s.p90 = ring[size_t((9 * s.n) / 10)];
    const float mid = (s.p10 + s.p90) * 0.5f;
    for (float v : ring) {
        if (v < mid - 20) ++s.dark;
        if (v > mid + 20) ++s.bright;
        if (std::fabs(v - mid) <= 15) ++s.between;
    }
    return s;
}

}  // namespace

FilmLevel filmLevel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    const Box& box, int64_t margin) {
    const Window w = grown(box, margin, width, height);
    if (w.width() * w.height() > kCountedWindow) return countedFilmLevel(rgba, width, mask, w);
    std::vector<double> s = filmLumas(rgba, width, mask, w);
    if (s.size() < 25) return {0, kNoMeasure};
    // The values at the ranks a full sort would give: the 80th percentile cut, how many values
    // lie at or below it, and the middle of those.
    const size_t n = s.size();
    const size_t k = size_t(double(n) * 0.8);
    double level = 0, deviation = 0;
    {
        const BinnedRanks lumas(s);
        const auto [cut, m] = lumas.at(k);
        level = m / 2 < k ? lumas.at(m / 2).first : cut;
    }
    for (double& v : s) v = std::fabs(v - level);
    deviation = BinnedRanks(s).at(n / 2).first;
    return {level, std::max(2.0, deviation * 1.4826)};
}

double latticeSpread(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                     const Box& box) {
    const Window w = grown(box, 6, width, height);
    // A lattice of more samples than a counted window has pixels (a long hair's): from key
    // counts, the same values at the same ranks.
    if (w.width() * w.height() > 4 * kCountedWindow) {
        KeyCounts c;
        forEachFilmPixel(mask, width, w, [&](int64_t p) { ++c.count[size_t(lumaKey(rgba, p))]; }, 2);
        for (uint32_t k : c.count) c.n += k;
        if (c.n <= 32) return 0;
        const int64_t lowRank = c.n / 10, highRank = (9 * c.n) / 10;
        const KeyRank low = keyAt(c, lowRank), high = keyAt(c, highRank);
        Tally lows, highs;
        forEachFilmPixel(mask, width, w, [&](int64_t p) {
            const int32_t key = lumaKey(rgba, p);
            if (key == low.key) lows.add(luma(rgba, p));
            if (key == high.key) highs.add(luma(rgba, p));
        }, 2);
        return highs.at(highRank - high.below) - lows.at(lowRank - low.below);
    }
    std::vector<double> lattice;
    forEachFilmPixel(mask, width, w, [&](int64_t p) { lattice.push_back(luma(rgba, p)); }, 2);
    if (lattice.size() <= 32) return 0;
    const size_t n = lattice.size();
    const auto [low, high] = OrderStatistics::atRanks(lattice, n / 10, (9 * n) / 10);
    return high - low;
}

double ringSpread(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                  const Box& box) {
    const Window w = grown(box, 6, width, height);
    if (w.width() * w.height() > kCountedWindow) {
        const KeyCounts c = countKeys(rgba, width, mask, w);
        if (c.n < 24) return kNoMeasure;
        const KeyRank low = keyAt(c, int64_t(double(c.n) * 0.1)), high = keyAt(c, int64_t(double(c.n) * 0.9));
        Tally lows, highs;
        forEachFilmPixel(mask, width, w, [&](int64_t p) {
            const int32_t key = lumaKey(rgba, p);
            if (key == low.key) lows.add(luma(rgba, p));
            if (key == high.key) highs.add(luma(rgba, p));
        });
        return highs.at(int64_t(double(c.n) * 0.9) - high.below) - lows.at(int64_t(double(c.n) * 0.1) - low.below);
    }
    const std::vector<double> s = filmLumas(rgba, width, mask, w);
    if (s.size() < 24) return kNoMeasure;
    const double n = double(s.size());
    const BinnedRanks lumas(s);
    return lumas.at(size_t(n * 0.9)).first - lumas.at(size_t(n * 0.1)).first;
}

bool straddlesEdge(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                   const Box& box, bool quiet, bool floor) {
    if (floor &&
        (std::min(box.width(), box.height()) < 8 || box.area < 50))
        return false;
    const std::vector<float> ring = edgeRing(rgba, width, height, mask, box);
    if (ring.size() < 24) return false;
    const RingSplit s = splitRing(ring);
    if (s.p90 - s.p10 < 60) return false;
    const bool straddles = s.dark >= s.n / 5 && s.bright >= s.n / 5 && s.between * 100 < s.n * 15;
    if (straddles && !quiet)
        dlog("straddle: box " + std::to_string(box.x0) + "," + std::to_string(box.y0) + " " +
             std::to_string(box.width()) + "x" + std::to_string(box.height()) + " ring " + std::to_string(s.n) +
             " px, p10-p90 " + std::to_string(int64_t(s.p10)) + "-" + std::to_string(int64_t(s.p90)) + ", lo " +
             std::to_string(s.dark) + " hi " + std::to_string(s.bright) + " -> LaMa");
    return straddles;
}

bool straddlesEdgeNoFloor(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                          const Box& box) {
    const std::vector<float> ring = edgeRing(rgba, width, height, mask, box);
    if (ring.size() < 24) return false;
    const RingSplit s = splitRing(ring);
    if (s.p90 - s.p10 < 40) return false;
    return s.dark * 100 >= s.n * 15 && s.bright * 100 >= s.n * 15 && s.between * 100 < s.n * 30;
}

bool ringIsSoftRamp(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    const Box& box) {
    const Window w = grown(box, 24, width, height);
    const int W = int(w.width()), H = int(w.height());
    if (W < 7 || H < 7) return false;
    FloatPlane plane(size_t(W) * size_t(H));
    std::vector<float> film;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int64_t p = (w.y0 + y) * width + (w.x0 + x);
            plane[size_t(y) * W + x] = lumaF(rgba, p);
            if (!mask[size_t(p)]) film.push_back(plane[size_t(y) * W + x]);
        }
    if (film.size() < 201) return false;
    std::sort(film.begin(), film.end());
    const size_t n = film.size();
    if (film[(9 * n) / 10] - film[n / 10] < 40) return false;
    const FloatPlane smooth = Imaging::boxBlur(Imaging::boxBlur(plane, W, H, 2), W, H, 2);
    std::vector<float> gradients;
    for (int y = 1; y <= H - 2; ++y)
        for (int x = 1; x <= W - 2; ++x) {
            if (mask[size_t((w.y0 + y) * width + (w.x0 + x))]) continue;
            const float dy = smooth[size_t(y + 1) * W + x] - smooth[size_t(y - 1) * W + x];
            const float dx = smooth[size_t(y) * W + x + 1] - smooth[size_t(y) * W + x - 1];
            gradients.push_back(0.5f * std::sqrt(dy * dy + dx * dx));
        }
    if (gradients.size() <= 100) return false;
    std::sort(gradients.begin(), gradients.end());
    return gradients[(9 * gradients.size()) / 10] <= 6;
}

bool surroundIsFlat(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    const Box& box) {
    const Window w = grown(box, 24, width, height);
    const int64_t spans = (w.x1 - w.x0) + (w.y1 - w.y0);
    const int64_t step = spans >= 512 ? spans / 256 : 2;
    std::vector<double> coarse, fine;
    for (int64_t y = w.y0; y <= w.y1; y += step)
        for (int64_t x = w.x0; x <= w.x1; x += step) {
            const int64_t p = y * width + x;
            if (mask[size_t(p)]) continue;
            const double l = luma(rgba, p);
            const int64_t partners[4][2] = {{x + 8, y}, {x - 8, y}, {x, y + 8}, {x, y - 8}};
            double sum = 0;
            int count = 0;
            for (const auto& q : partners) {
                const int64_t qx = std::clamp<int64_t>(q[0], 0, width - 1);
                const int64_t qy = std::clamp<int64_t>(q[1], 0, height - 1);
                const int64_t qp = qy * width + qx;
                if (mask[size_t(qp)]) continue;
                sum += luma(rgba, qp);
                ++count;
            }
            if (count > 0) coarse.push_back(std::fabs(l - sum / count));
        }
    if (coarse.size() < 64) return false;
    for (int64_t y = w.y0; y <= w.y1; y += step)
        for (int64_t x = w.x0; x < w.x1; x += step) {
            const int64_t p = y * width + x;
            if (mask[size_t(p)] || mask[size_t(p + 1)]) continue;
            fine.push_back(std::fabs(luma(rgba, p) - luma(rgba, p + 1)));
        }
    if (fine.size() < 64) return false;
    std::sort(coarse.begin(), coarse.end());
    std::sort(fine.begin(), fine.end());
    return coarse[size_t(double(coarse.size()) * 0.9)] < fine[size_t(double(fine.size()) * 0.9)];
}

bool filmIsStep(std::span<const uint8_t> rgba, std::span<const uint8_t> mask, int width, int height, int64_t x0,
                int64_t y0, int64_t x1, int64_t y1, int64_t pad) {
    std::array<int64_t, 1024> histogram{};
    int64_t n = 0;
    const Window w = grown(Box{x0, y0, x1, y1, 0}, pad, width, height);
    for (int64_t y = w.y0; y <= w.y1; ++y)
        for (int64_t x = w.x0; x <= w.x1; ++x) {
            const int64_t p = y * width + x;
            if (mask[size_t(p)]) continue;
            const int bin = std::clamp(int(luma(rgba, p) * 1024.0 / 256.0), 0, 1023);
            ++histogram[size_t(bin)];
            ++n;
        }
    if (n <= 40) return false;
    auto centre = [](int bin) { return (bin + 0.5) * 256.0 / 1024.0; };
    auto firstAbove = [&](int64_t target) {
        int64_t running = 0;
        for (int bin = 0; bin < 1024; ++bin) {
            running += histogram[size_t(bin)];
            if (running > target) return centre(bin);
        }
        return 255.0;
    };
    const double low = firstAbove((5 * n) / 100), high = firstAbove((95 * n) / 100);
    if (high - low < 10) return false;
    const double quarter = (high - low) * 0.25;
    int64_t between = 0;
    for (int bin = 0; bin < 1024; ++bin)
        if (centre(bin) > low + quarter && centre(bin) < high - quarter) between += histogram[size_t(bin)];
    return double(between) / double(n) <= 0.3;
}

int64_t coreRadius(const Box& box, std::span<const PixelIndex> members, int width) {
    const int64_t wb = box.width(), hb = box.height();
    if (wb <= 0 || hb <= 0) return 0;
    const int64_t large = wb + hb + 2;
    std::vector<int64_t> grid(size_t(wb * hb), 0);
    for (PixelIndex p : members) {
        const int64_t x = p % width - box.x0, y = p / width - box.y0;
        if (x >= 0 && x < wb && y >= 0 && y < hb) grid[size_t(y * wb + x)] = large;
    }
    auto at = [&](int64_t x, int64_t y) -> int64_t {
        return (x < 0 || y < 0 || x >= wb || y >= hb) ? 0 : grid[size_t(y * wb + x)];
    };
    for (int64_t y = 0; y < hb; ++y)
        for (int64_t x = 0; x < wb; ++x) {
            int64_t& cell = grid[size_t(y * wb + x)];
            if (cell != 0) cell = std::min(at(x - 1, y) + 1, at(x, y - 1) + 1);
        }
    int64_t best = 0;
    for (int64_t y = hb - 1; y >= 0; --y)
        for (int64_t x = wb - 1; x >= 0; --x) {
            int64_t& cell = grid[size_t(y * wb + x)];
            if (cell != 0) cell = std::min({cell, at(x, y + 1) + 1, at(x + 1, y) + 1});
            best = std::max(best, cell);
        }
    return best;
}

int64_t coreRadius(int32_t c, std::span<const Box> boxes, std::span<const PixelIndex> indices,
                   std::span<const int32_t> componentOf, int width) {
    if (c < 0 || size_t(c) >= boxes.size()) return 0;
    PixelList members;
    for (size_t k = 0; k < indices.size() && k < componentOf.size(); ++k)
        if (componentOf[k] == c) members.push_back(indices[k]);
    return coreRadius(boxes[size_t(c)], members, width);
}

}  // namespace Inpainter
