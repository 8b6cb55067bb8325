// The border step: the map's 6-pixel frame is cleared (scanner edges and film rebate light up
// the detector), but a mark that runs off the picture must still be repaired to the edge, so
// each run crossing the line 6 pixels in is matched with its trace 10 lines further in and
// continued outward along that direction with its peak value.

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

namespace {

// Zeroes the outer 6 pixels of a map and, when asked, puts marks that cross that border back into
// it. suppressBorder first lets collectSide read the sides of the untouched map and list pixels
// with the values they should get, then clears the border, then applies the list. That order
// matters: clearing first would wipe the ends of the lines that the neighbouring sides read.
constexpr int frame = 6;
constexpr int referenceDepth = 16;
constexpr float runLevel = 0.3f;

enum class Side { top, bottom, left, right };

struct Carry {
    size_t index;
    float value;
};

struct Frame {
    int width;
    int height;

    int positions(Side side) const { return side == Side::top || side == Side::bottom ? width : height; }

    // depth counts inward from the side and k runs along it, so collectSide can treat all four
    // sides alike.
    size_t pixel(Side side, int depth, int k) const {
        const size_t w = static_cast<size_t>(width);
        switch (side) {
        case Side::top: return static_cast<size_t>(depth) * w + k;
        case Side::bottom: return static_cast<size_t>(height - 1 - depth) * w + k;
        case Side::left: return static_cast<size_t>(k) * w + depth;
        case Side::right: return static_cast<size_t>(k) * w + (width - 1 - depth);
        }
        return 0;
    }
};

void collectSide(std::span<const float> map, const Frame& f, Side side, std::vector<Carry>& carries) {
    const int n = f.positions(side);
    auto e = [&](int k) { return map[f.pixel(side, frame, k)]; };
    auto r = [&](int k) { return map[f.pixel(side, referenceDepth, k)]; };
    int k = 0;
    while (k < n) {
        if (!(e(k) > runLevel)) {
            ++k;
            continue;
        }
        const int x = k;
        int last = k;
        while (last + 1 < n && e(last + 1) > runLevel) ++last;

        const double centre = (x + last) * 0.5;
        // The search reaches half the run's length plus 6 to either side. A run at 20..24 gives a
        // margin of 8 and looks at 12..32 on the deeper line.
        const int margin = (last - x) / 2 + 6;
        const int lo = std::max(0, x - margin);
        const int hi = std::min(last + margin, n - 1);
        bool found = false;
        double best = 0;
        for (int p = lo; p <= hi;) {
            int q = p;
            while (q <= hi && !(r(q) > runLevel)) ++q;
            if (q > hi) break;
            int q2 = q;
            while (q2 + 1 < n && r(q2 + 1) > runLevel) ++q2;
            const double c = (q + q2) * 0.5;
            // The trace with the nearest centre wins; on a tie the strict comparison keeps the
            // earlier one. A run with no trace is not continued.
            if (!found || std::fabs(c - centre) < std::fabs(best - centre)) best = c;
            found = true;
            p = q2 + 1;
        }
        if (found) {
            const double slope = (centre - best) / 10.0;
            float peak = e(x);
            for (int i = x + 1; i <= last; ++i) peak = std::max(peak, e(i));
            for (int d = 0; d < frame; ++d) {
                // A run at 20..24 has centre 22; with a trace at 15..19, centre 17, the slope is
                // 0.5 per line. On the outermost line (d = 0) the shift is 3, so 23..27 widened by
                // one pixel each way fills 22..28.
                const double shift = (frame - d) * slope;
                const int a = std::clamp(static_cast<int>(std::floor(x + shift)) - 1, 0, n - 1);
                const int b = std::clamp(static_cast<int>(std::ceil(last + shift)) + 1, 0, n - 1);
                for (int i = a; i <= b; ++i) carries.push_back({f.pixel(side, d, i), peak});
            }
        }
        k = last + 1;
    }
}

}  // namespace

void DetectionEngine::suppressBorder(std::span<float> map, int width, int height, bool carry) {
    // Under 13 pixels the two borders would leave no interior, so the map is left unchanged.
    if (width < 13 || height < 13) return;
    const Frame f{width, height};
    std::vector<Carry> carries;
    if (carry) {
        // The deeper line lies 16 pixels in, so a picture too small for it is only cleared, not
        // carried.
        if (height >= 18) {
            collectSide(map, f, Side::top, carries);
            collectSide(map, f, Side::bottom, carries);
        }
        if (width >= 18) {
            collectSide(map, f, Side::left, carries);
            collectSide(map, f, Side::right, carries);
        }
    }

    const size_t w = static_cast<size_t>(width);
    std::fill(map.begin(), map.begin() + frame * w, 0.0f);
    std::fill(map.end() - frame * w, map.end(), 0.0f);
    for (int y = frame; y < height - frame; ++y) {
        float* row = map.data() + y * w;
        std::fill(row, row + frame, 0.0f);
        std::fill(row + width - frame, row + width, 0.0f);
    }

    if (!carry) return;
    int64_t raised = 0;
    for (const Carry& c : carries) {
        // Overlapping carries settle on the highest value whatever their order.
        if (c.value > map[c.index]) {
            map[c.index] = c.value;
            ++raised;
        }
    }
    if (raised >= 1) {
        dlog("borderCarry: " + std::to_string(raised) + " px of marks that run off the frame carried to its edge");
    }
}
