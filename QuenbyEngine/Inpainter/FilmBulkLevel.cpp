// The bulk level of the film beside a barrier (a white or black area such as the rebate): what
// the tone match moves a fill to when the surround's mean would be dragged by the barrier.

#include <algorithm>
#include <limits>

#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

std::optional<BulkLevel> filmBulkLevel(std::span<const uint8_t> rgba, int width, int height,
                                       std::span<const uint8_t> mask, const Box& box, int64_t margin) {
    constexpr double kWhite = 240.0, kBlack = 12.0;
    const InpaintSupport::Window w = InpaintSupport::grown(box, margin, width, height);
    std::vector<double> samples;
    samples.reserve(1024);
    for (int64_t y = w.y0; y <= w.y1; ++y)
        for (int64_t x = w.x0; x <= w.x1; ++x) {
            const int64_t p = y * width + x;
            if (!mask[size_t(p)]) samples.push_back(luma(rgba, p));
        }
    const size_t n = samples.size();
    if (n < 61) return std::nullopt;
    // The two percentiles by selection first: most film has no barrier, and needs no sort.
    const auto [p05, p95] = OrderStatistics::atRanks(samples, size_t(0.05 * double(n)), size_t(0.95 * double(n)));
    const bool white = p95 > kWhite, black = p05 < kBlack;
    if (!white && !black) return std::nullopt;
    std::sort(samples.begin(), samples.end());
    // The samples between the barriers, ascending.
    auto first = samples.begin(), last = samples.end();
    if (white) last = std::upper_bound(first, last, kWhite);
    if (black) first = std::lower_bound(first, last, kBlack);
    const size_t m = size_t(last - first);
    if (m <= n / 4) return std::nullopt;
    BulkLevel out;
    out.level = first[std::ptrdiff_t(m / 2)];
    out.filmSpread = first[std::ptrdiff_t((9 * m) / 10)] - first[std::ptrdiff_t(m / 10)];
    out.hasBarrier = true;
    out.whiteAt = white ? kWhite : std::numeric_limits<double>::infinity();
    out.blackAt = black ? kBlack : -std::numeric_limits<double>::infinity();
    return out;
}

}  // namespace Inpainter
