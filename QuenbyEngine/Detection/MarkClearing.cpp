// Clearing a vetoed mark from the probability map: the mark with the slope of lower values
// around it, then the faint fringe that touches the cleared area.

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

// Divides the work between the two steps: clearMark grows only through values above it,
// clearFaintRim only through values at or below it.
constexpr float faint = 0.05f;

// Boxes come from saved marks too; keep their arithmetic far from overflow. Coordinates this
// far outside any picture give the same (empty or clipped) windows.
int64_t tame(int64_t v) {
    constexpr int64_t limit = int64_t{1} << 40;
    return std::clamp(v, -limit, limit);
}

// A rectangle of the picture with its own row-major numbering, so that visited flags need memory
// for the window alone. `slot` is valid only where `contains` holds, and `size` only when the
// window is not empty.
struct Window {
    int64_t x0, y0, x1, y1;  // inclusive
    bool empty() const { return x0 > x1 || y0 > y1; }
    int64_t width() const { return x1 - x0 + 1; }
    bool contains(int64_t x, int64_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    size_t slot(int64_t x, int64_t y) const { return static_cast<size_t>((y - y0) * width() + (x - x0)); }
    size_t size() const { return static_cast<size_t>(width() * (y1 - y0 + 1)); }
};

// Clips the padded box to the picture. A box wholly outside comes out empty: at width 100, x from
// 500 to 520 with pad 16 gives x0 = 484 and x1 = 99. It reads four box values, so callers run
// sizesFit first.
Window paddedWindow(std::span<const int64_t> box, int64_t width, int64_t height) {
    const int64_t pad = Verifier::rimPad(box);
    return {std::max<int64_t>(0, tame(box[0]) - pad), std::max<int64_t>(0, tame(box[1]) - pad),
            std::min(width - 1, tame(box[2]) + pad), std::min(height - 1, tame(box[3]) + pad)};
}

bool sizesFit(std::span<const float> prob, std::span<const int64_t> box, int64_t width, int64_t height) {
    if (box.size() != 4 || width < 0 || height < 0) return false;
    // Tested by division because the product itself could overflow.
    if (width > 0 && height > std::numeric_limits<int64_t>::max() / width) return false;
    return prob.size() == static_cast<size_t>(width * height);
}

// Calls visit(q, x, y) for the 8 neighbours of (x, y) inside the picture, rows above to below,
// left to right within a row.
template <typename Visit>
void eachNeighbour(int64_t x, int64_t y, int64_t width, int64_t height, const Visit& visit) {
    for (int64_t ny = y - 1; ny <= y + 1; ++ny) {
        if (ny < 0 || ny >= height) continue;
        for (int64_t nx = x - 1; nx <= x + 1; ++nx) {
            if (nx < 0 || nx >= width || (nx == x && ny == y)) continue;
            visit(ny * width + nx, nx, ny);
        }
    }
}

// Calls take(s) once for each seed inside the map and the window, marking it visited.
template <typename Take>
void seedWindow(std::span<const PixelIndex> seeds, const Window& win, int64_t width, int64_t n,
                std::vector<uint8_t>& visited, const Take& take) {
    for (PixelIndex s : seeds) {
        // Comes before the division: a picture of width 0 has n = 0, so every seed is skipped here
        // and nothing is divided by 0.
        if (s < 0 || s >= n) continue;
        const int64_t x = s % width, y = s / width;
        if (!win.contains(x, y) || visited[win.slot(x, y)]) continue;
        visited[win.slot(x, y)] = 1;
        take(s);
    }
}

// Whether a neighbour of value u belongs to the slope reached at level v. From 0.6 a neighbour of
// 0.62 joins and one of 0.64 does not, so growth runs downhill and stops where another mark rises;
// at low levels anything up to 0.2 joins.
bool joins(float u, float v) { return u > faint && u <= std::max(0.2f, v + 0.03f); }

}  // namespace

// A quarter of the box's longer side, held between 16 and 128: a side of 200 gives 50. A malformed
// box gets the smallest pad.
int64_t Verifier::rimPad(std::span<const int64_t> box) {
    if (box.size() != 4) return 16;
    const int64_t side = std::max(tame(box[2]) - tame(box[0]) + 1, tame(box[3]) - tame(box[1]) + 1);
    if (side > 511) return 128;
    if (side < 64) return 16;
    return side / 4;
}

int64_t Verifier::clearMark(std::span<float> prob, std::span<const PixelIndex> seeds, std::span<const int64_t> box,
                            int64_t width, int64_t height) {
    if (!sizesFit(prob, box, width, height)) return 0;
    const int64_t n = static_cast<int64_t>(prob.size());
    // The most pixels the free growth may gather before it is given up: 100 seeds allow 2100, 1000
    // seeds allow 5000.
    const size_t cap = 4 * std::max<size_t>(500, seeds.size()) + seeds.size();

    struct Entry {
        int64_t pixel;
        float value;
    };
    std::vector<int64_t> region;
    std::vector<Entry> stack;
    bool capped = false;
    {
        // A hash set, since this growth may go anywhere in the picture but is expected to touch
        // little of it; the block frees it before the second growth.
        std::unordered_set<int64_t> visited;
        for (PixelIndex s : seeds) {
            if (s < 0 || s >= n || !visited.insert(s).second) continue;
            region.push_back(s);
            stack.push_back({s, prob[static_cast<size_t>(s)]});
        }
        while (!stack.empty()) {
            const Entry e = stack.back();
            stack.pop_back();
            if (region.size() > cap) {
                capped = true;
                break;
            }
            eachNeighbour(e.pixel % width, e.pixel / width, width, height, [&](int64_t q, int64_t, int64_t) {
                const float u = prob[static_cast<size_t>(q)];
                if (joins(u, e.value) && visited.insert(q).second) {
                    region.push_back(q);
                    // The lowest value on the path is carried on, so small rises cannot add up:
                    // from 0.5 over 0.52 the next limit is still 0.53, not 0.55.
                    stack.push_back({q, std::min(e.value, u)});
                }
            });
        }
    }

    if (capped) {
        // A mark on a wide smooth slope: grow again, confined to the padded box.
        region.clear();
        stack.clear();
        const Window win = paddedWindow(box, width, height);
        if (win.empty()) return 0;
        // The window bounds this growth, so it needs no cap, and one byte per pixel replaces the
        // hash set. Seeds outside the window are dropped.
        std::vector<uint8_t> visited(win.size(), 0);
        seedWindow(seeds, win, width, n, visited, [&](int64_t s) {
            region.push_back(s);
            stack.push_back({s, prob[static_cast<size_t>(s)]});
        });
        while (!stack.empty()) {
            const Entry e = stack.back();
            stack.pop_back();
            eachNeighbour(e.pixel % width, e.pixel / width, width, height, [&](int64_t q, int64_t x, int64_t y) {
                if (!win.contains(x, y)) return;
                const float u = prob[static_cast<size_t>(q)];
                if (joins(u, e.value) && !visited[win.slot(x, y)]) {
                    visited[win.slot(x, y)] = 1;
                    region.push_back(q);
                    stack.push_back({q, std::min(e.value, u)});
                }
            });
        }
    }

    // The map is written only once the region is final, because both growths compare its original
    // values. Seeds that were already 0 are not counted.
    int64_t cleared = 0;
    for (int64_t p : region) {
        float& v = prob[static_cast<size_t>(p)];
        if (v != 0.0f) {
            v = 0.0f;
            ++cleared;
        }
    }
    return cleared;
}

// Floods from the seeds through values at or below `faint`, zeros included, within the padded box.
// It belongs after clearMark: the zeros left there are the path to the fringe, while a slope still
// standing above `faint` would block it.
int64_t Verifier::clearFaintRim(std::span<float> prob, std::span<const PixelIndex> seeds, std::span<const int64_t> box,
                                int64_t width, int64_t height) {
    if (!sizesFit(prob, box, width, height)) return 0;
    const Window win = paddedWindow(box, width, height);
    if (win.empty()) return 0;
    const int64_t n = static_cast<int64_t>(prob.size());
    std::vector<uint8_t> visited(win.size(), 0);
    std::vector<int64_t> stack;
    seedWindow(seeds, win, width, n, visited, [&](int64_t s) { stack.push_back(s); });
    int64_t cleared = 0;
    const auto enter = [&](int64_t q) {
        const int64_t x = q % width, y = q / width;
        if (!win.contains(x, y) || visited[win.slot(x, y)] || !(prob[static_cast<size_t>(q)] <= faint)) return false;
        visited[win.slot(x, y)] = 1;
        return true;
    };
    Imaging::flood(stack, width, height, Imaging::kRowByRow8, enter, [&](int64_t p) {
        float& v = prob[static_cast<size_t>(p)];
        // Seeds start the flood whatever their value, so one still above `faint` is passed over
        // here and keeps its value.
        if (v != 0.0f && v <= faint) {
            v = 0.0f;
            ++cleared;
        }
    });
    return cleared;
}
