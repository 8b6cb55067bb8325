// The catchlight guard.

#include "QuenbyEngine/Detection/CatchlightGuard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

// Eye boxes come from a network: keep their arithmetic finite and inside int64.
int64_t truncated(double v) {
    // clamp passes NaN through, and casting it to an integer is undefined, so it is caught first.
    // Infinities end at the limits, which lie just inside the range of int64.
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(std::trunc(v), -9.0e18, 9.0e18));
}

std::string str(int64_t v) { return std::to_string(v); }

struct Blob {
    int64_t c0, c1, r0, r1;  // window columns and rows, inclusive
    bool touchesEdge;
};

}  // namespace

// Each eye box is padded, clipped to the picture and searched as a small window: blobs above cut
// are flooded there, tested for edge contact, shape, size and position, and the ones that pass are
// zeroed in prob. Unusable input returns early with prob untouched.
CatchlightGuard::Stats CatchlightGuard::protect(std::span<float> prob, std::span<const uint8_t> rgba, int64_t width,
                                                int64_t height, float cut, const Params& tuning) {
    const auto start = std::chrono::steady_clock::now();
    Stats stats;
    // Its destructor writes the summary line on every return path. It refers to stats, so it must
    // be declared after it, and it logs the counts as they stand at the end.
    struct Summary {
        const Stats& stats;
        std::chrono::steady_clock::time_point start;
        int64_t width, height;
        ~Summary() {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            dlog("catchlight: " + str(stats.faces) + " face(s), " + str(stats.eyes) + " eye(s), " + str(stats.kept) +
                 " kept in " + str(ms) + " ms (" + str(width) + "x" + str(height) + ")");
        }
    } summary{stats, start, width, height};

    if (!tuning.enabled || width < 0 || height < 0) return stats;
    // Dividing keeps the test itself from overflowing and holds the pixel count within int: at
    // width 50000 the greatest height let through is 42949.
    if (width > 0 && height > std::numeric_limits<int>::max() / width) return stats;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (prob.size() != pixels || rgba.size() / 4 < pixels) return stats;
    const auto finder = portableEyeFinder();
    if (!finder || !*finder) return stats;
    const auto found = (*finder)(rgba.first(pixels * 4), static_cast<int>(width), static_cast<int>(height));
    if (!found) return stats;
    stats.faces = found->faces;
    stats.eyes = static_cast<int64_t>(found->eyes.size());

    for (const EyeBox& box : found->eyes) {
        const double x = box.x, y = box.y, w = box.width, h = box.height;
        // A box the finder could not place is no box.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) continue;
        // A 40x20 box at 100,50 gets a pad of 6, so the window spans columns 94..146 and rows
        // 44..76, both ends inclusive, which makes W 53 and H 33.
        const double pad = 0.15 * std::max(w, h);
        const int64_t X0 = std::max<int64_t>(0, truncated(x - pad));
        const int64_t X1 = std::min<int64_t>(width - 1, truncated(x + w + pad));
        const int64_t Y0 = std::max<int64_t>(0, truncated(y - pad));
        const int64_t Y1 = std::min<int64_t>(height - 1, truncated(y + h + pad));
        // Also drops boxes wholly off the picture, whose clipped ends cross.
        if (X1 - X0 <= 0 || Y1 - Y0 <= 0) continue;
        const int64_t W = X1 - X0 + 1, H = Y1 - Y0 + 1;
        std::vector<uint8_t> visited(static_cast<size_t>(W * H), 0);
        std::vector<int64_t> stack;
        auto value = [&](int64_t c, int64_t r) { return prob[static_cast<size_t>((Y0 + r) * width + X0 + c)]; };

        for (int64_t r = 0; r < H; ++r) {
            for (int64_t c = 0; c < W; ++c) {
                if (visited[static_cast<size_t>(r * W + c)] || !(value(c, r) > cut)) continue;
                visited[static_cast<size_t>(r * W + c)] = 1;
                stack.assign(1, r * W + c);
                Blob blob{c, c, r, r, false};
                // Marks a pixel as it is accepted, so none is taken twice; the seed is marked
                // above for the same reason.
                const auto enter = [&](int64_t q) {
                    if (visited[size_t(q)] || !(value(q % W, q / W) > cut)) return false;
                    visited[size_t(q)] = 1;
                    return true;
                };
                Imaging::flood(stack, W, H, Imaging::kRightLeftDownUp, enter, [&](int64_t p) {
                    const int64_t pc = p % W, pr = p / W;
                    blob.c0 = std::min(blob.c0, pc);
                    blob.c1 = std::max(blob.c1, pc);
                    blob.r0 = std::min(blob.r0, pr);
                    blob.r1 = std::max(blob.r1, pr);
                    if (pc == 0 || pc == W - 1 || pr == 0 || pr == H - 1) blob.touchesEdge = true;
                });
                // A blob on the window's rim may go on outside it, so its size and centre cannot
                // be judged here; it stays in the map.
                if (blob.touchesEdge) continue;

                const int64_t bw = blob.c1 - blob.c0 + 1, bh = blob.r1 - blob.r0 + 1;
                const double big = static_cast<double>(std::max(bw, bh));
                const double small = static_cast<double>(std::min(bw, bh));
                // A blob one pixel wide may be at most 2 long; a 2x4 one passes with ratio 2, a
                // 2x5 one fails at exactly 2.5.
                const bool compact = small <= 1 ? big < 2.5 : big / small < 2.5;
                if (!compact || big > 0.4 * std::max(w, h)) continue;
                const int64_t cxi = X0 + (blob.c0 + blob.c1) / 2;
                const int64_t cyi = Y0 + (blob.r0 + blob.r1) / 2;
                // Position is measured on the unpadded box, 0 at one end and 1 at the other: for a
                // box 40 wide at x = 100, centres from 106 to 134 pass. A square box is judged
                // across, and the floor of 1 prevents a division by zero.
                const double t = h > w ? (static_cast<double>(cyi) - y) / std::max(1.0, h)
                                       : (static_cast<double>(cxi) - x) / std::max(1.0, w);
                if (!(t >= 0.15 && t <= 0.85)) continue;

                int64_t cleared = 0;
                // The whole rectangle is zeroed, not just the blob, so fainter values around it
                // below cut go too. It is clipped to the picture rather than the window, so it can
                // reach past the padded box.
                const int64_t rx0 = std::max<int64_t>(0, X0 + blob.c0 - 3);
                const int64_t rx1 = std::min(width - 1, X0 + blob.c1 + 3);
                const int64_t ry0 = std::max<int64_t>(0, Y0 + blob.r0 - 3);
                const int64_t ry1 = std::min(height - 1, Y0 + blob.r1 + 3);
                for (int64_t yy = ry0; yy <= ry1; ++yy) {
                    for (int64_t xx = rx0; xx <= rx1; ++xx) {
                        float& v = prob[static_cast<size_t>(yy * width + xx)];
                        if (v > 0) {
                            v = 0;
                            ++cleared;
                        }
                    }
                }
                ++stats.kept;
                stats.keptPx += cleared;
                stats.where_.push_back("mark at " + str(cxi) + "," + str(cyi) + " (" + str(bw) + "x" + str(bh) +
                                       " px) in eye box " + str(truncated(x)) + "," + str(truncated(y)) + " " +
                                       str(truncated(w)) + "x" + str(truncated(h)) + " +" + str(truncated(pad)) + " pad");
            }
        }
    }

    if (stats.kept > 0) {
        std::string line = "catchlight: " + str(stats.kept) + " mark(s) in " + str(stats.eyes) +
                           " eye(s) kept as catchlights, " + str(stats.keptPx) + " px: ";
        for (size_t i = 0; i < stats.where_.size(); ++i) line += (i ? "; " : "") + stats.where_[i];
        dlog(line);
    }
    return stats;
}
