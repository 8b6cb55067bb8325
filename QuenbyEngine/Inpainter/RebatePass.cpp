// The rebate pass of the section re-heal: marks that sit on the film's rebate (the dark or bright
// border around the frame) are rebuilt from the live heal's rebate edge model rather than left
// to the ordinary fill, after growing each over the rest of its own smudge on the rebate side.

#include <algorithm>
#include <cmath>
#include <deque>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

// Plain mean of the three channels, not a weighted luma; side, bar and the growth thresholds are
// all on this scale.
float greyF(std::span<const uint8_t> rgba, int64_t p) {
    const uint8_t* q = rgba.data() + 4 * p;
    return (float(q[0]) + float(q[1]) + float(q[2])) / 3.0f;
}

// A model whose planes do not fit the crop is taken as no model.
bool fits(const RebateModel& m, size_t n, bool want16) {
    // A model without a 16-bit plane still fits when one is wanted; then only the 8-bit output is
    // written.
    return m.out8.size() == 4 * n && m.synth.size() == n && m.dist.size() == n && m.fit.size() == n &&
           (!want16 || !m.out16 || m.out16->size() == 4 * n);
}

using GrainSupport::upperMedian;

}  // namespace

// Each connected mark is measured against its surround, modelled in a crop, possibly grown and
// modelled again, then written to the output. Measurements read image.rgba, while the model's
// picture comes from image.into and so includes marks rebuilt earlier in the loop. The result
// holds the first pixel of each rebuilt mark, in ascending order.
PixelSet rebatePass(const StageImage& image, std::span<const uint16_t> original16,
                    const std::function<bool(int64_t)>& erasedAt, const ShouldContinue& shouldContinue,
                    const std::function<void(int64_t)>& beyondMask, BrushPipeline* models, bool enabled) {
    PixelSet rebuilt;
    if (!enabled) return rebuilt;
    const bool deep = !image.out16.empty() && !original16.empty();
    auto erased = [&](int64_t p) { return erasedAt && erasedAt(p); };
    for (const PixelList& mark : Imaging::components(image.mask, image.width, image.height)) {
        if (mark.size() < 30) continue;
        // Stopping breaks out rather than returning, so marks already rebuilt are still reported,
        // sorted.
        if (shouldContinue && !shouldContinue()) break;
        const InpaintSupport::Window box = InpaintSupport::boundsOf(mark, image.width);
        const int64_t minX = box.x0, maxX = box.x1, minY = box.y0, maxY = box.y1;
        // This caps a mark at 400 px a side, and so the crop below, with its margin of 100, at
        // 600.
        if (maxX - minX >= 400 || maxY - minY >= 400) continue;
        float side = 0, bar = 0;
        // The ring (the mark grown by 3, less the mask) lies in the box grown by 3: it is measured
        // there before any crop-sized work.
        {
            const InpaintSupport::Window r =
                InpaintSupport::grown(Box{minX, minY, maxX, maxY, int64_t(mark.size())}, 3, image.width, image.height);
            const int64_t rw = r.width(), rh = r.height();
            BoolMask small(size_t(rw * rh), 0);
            for (PixelIndex p : mark) small[size_t((p / image.width - r.y0) * rw + p % image.width - r.x0)] = 1;
            const BoolMask around = Imaging::dilate(small, int(rw), int(rh), 3);
            std::vector<float> ring;
            for (int64_t k = 0; k < rw * rh; ++k) {
                const int64_t p = (r.y0 + k / rw) * image.width + r.x0 + k % rw;
                // Pixels of other marks are excluded as well, so a neighbouring defect does not
                // skew the surround's level.
                if (around[size_t(k)] && !image.mask[size_t(p)]) ring.push_back(greyF(image.rgba, p));
            }
            if (ring.size() < 40) continue;
            side = upperMedian(ring);
            // Only a surround darker than 20 or brighter than 240 counts as rebate; both bounds
            // themselves are skipped.
            if (side >= 20 && side <= 240) continue;
            for (float& v : ring) v = std::fabs(v - side);
            const float deviation = upperMedian(ring);
            // The bar is 7.5 times the deviation but at least 10: a deviation of 1 gives 10, a
            // deviation of 2 gives 15. The branches meet at 4/3, so there is no jump.
            bar = 3 * deviation <= 4 ? 10.0f : 2.5f * 3 * deviation;
        }
        int64_t picture = 0;
        for (PixelIndex p : mark) picture += std::fabs(greyF(image.rgba, p) - side) > bar;
        // In a mark of 200 px, 70 off-level pixels make 7000, which is not above 7000, so it goes
        // on; 71 leave it to the fill.
        if (100 * picture > 35 * int64_t(mark.size())) {
            dlog("rebatemodel (repair): mark at " + std::to_string(minX) + "," + std::to_string(minY) + " is " +
                 std::to_string(100 * picture / int64_t(mark.size())) + "% picture\u2014left to the fill");
            continue;
        }
        const int64_t cx0 = std::max<int64_t>(0, minX - 100), cy0 = std::max<int64_t>(0, minY - 100);
        const int64_t cw = std::min<int64_t>(image.width - 1, maxX + 100) - cx0 + 1;
        const int64_t ch = std::min<int64_t>(image.height - 1, maxY + 100) - cy0 + 1;
        const size_t n = size_t(cw * ch);
        auto pictureOf = [&](int64_t k) { return (cy0 + k / cw) * image.width + cx0 + k % cw; };
        auto cropOf = [&](int64_t p) { return (p / image.width - cy0) * cw + p % image.width - cx0; };
        std::vector<uint8_t> pic(4 * n);
        std::vector<uint16_t> pic16(deep ? 4 * n : 0);
        BoolMask hole(n), stroke(n, 0);
        for (int64_t k = 0; k < int64_t(n); ++k) {
            const int64_t p = pictureOf(k);
            std::copy_n(image.into.begin() + 4 * p, 4, pic.begin() + 4 * k);
            if (deep) std::copy_n(image.out16.begin() + 4 * p, 4, pic16.begin() + 4 * k);
            // hole holds every masked pixel in the crop, other marks included; stroke holds only
            // this mark.
            hole[size_t(k)] = image.mask[size_t(p)] ? 1 : 0;
        }
        for (PixelIndex p : mark) stroke[size_t(cropOf(p))] = 1;
        // With no pipeline no mark gets past this point, so nothing is written and the result is
        // empty.
        if (!models) continue;
        const RebateFull full{image.rgba, image.width, image.height, cx0, cy0};
        const std::optional<std::span<const uint16_t>> crop16 =
            deep ? std::optional<std::span<const uint16_t>>(pic16) : std::nullopt;
        std::optional<RebateModel> model =
            models->rebateModel({pic, crop16, hole, stroke, cw, ch}, side, bar, full, nullptr);
        if (!model || !fits(*model, n, deep)) continue;

        // Growth over the smudge: breadth first from the mark, through pixels that still look like it.
        std::vector<float> grey(n);
        for (int64_t k = 0; k < int64_t(n); ++k) grey[size_t(k)] = greyF(image.rgba, pictureOf(k));
        std::vector<float> levels(n);
        for (size_t k = 0; k < n; ++k) levels[k] = float(std::clamp(std::round(double(grey[k])), 0.0, 255.0));
        const FloatPlane median = Imaging::medianBackground(levels, cw, ch, 3);
        std::deque<int64_t> queue;
        for (int64_t k = 0; k < int64_t(n); ++k)
            if (stroke[size_t(k)]) queue.push_back(k);
        // The limit is tested once per queue entry, and one entry can add up to four pixels, so a
        // mark of 30 px may grow by 93 rather than 90.
        const int64_t limit = 3 * int64_t(mark.size());
        int64_t grown = 0;
        while (!queue.empty() && grown < limit) {
            const int64_t k = queue.front();
            queue.pop_front();
            const int64_t x = k % cw, y = k / cw;
            const int64_t next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto& q : next) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= cw || q[1] >= ch) continue;
                const size_t i = size_t(q[1] * cw + q[0]);
                if (stroke[i] || erased(pictureOf(int64_t(i)))) continue;
                const double d = model->dist[i];
                bool accept = false;
                // Further than 16 below zero distance a pixel is compared with the flat rebate
                // level; from -16 to 4 the smoothed grey is compared with the model's fit instead.
                // Beyond 4 nothing is accepted. With side 10, a grey of 15 at distance -20 differs
                // by 5 and joins.
                if (d < -16) accept = std::fabs(grey[i] - side) >= 4;
                else if (d >= -16 && d <= 4) accept = std::fabs(median[i] - model->fit[i]) >= 6;
                if (!accept) continue;
                // Marking a pixel as it is queued keeps it from being queued or counted twice.
                stroke[i] = 1;
                queue.push_back(int64_t(i));
                ++grown;
            }
        }
        if (grown >= 10) {
            const BoolMask smudge = Imaging::dilate(stroke, int(cw), int(ch), 2);
            BoolMask wider = hole;
            for (size_t k = 0; k < n; ++k) wider[k] = wider[k] || smudge[k];
            // The second model sees the grown stroke and a hole widened by the smudge plus 2 px,
            // and is handed the first model's lines. If it is absent or does not fit, the first
            // stays in use.
            std::optional<RebateModel> second =
                models->rebateModel({pic, crop16, wider, stroke, cw, ch}, side, bar, full, &model->lines);
            if (second && fits(*second, n, deep)) {
                model = std::move(second);
                dlog("rebatemodel (repair): mark at " + std::to_string(minX) + "," + std::to_string(minY) +
                     " grown by " + std::to_string(grown) + " px of its own smudge on the rebate side");
            }
        }
        int64_t written = 0;
        for (int64_t k = 0; k < int64_t(n); ++k) {
            if (!model->synth[size_t(k)]) continue;
            const int64_t p = pictureOf(k);
            if (erased(p)) continue;
            // The synthesis can reach outside the mask; the caller is told of each such pixel
            // before it is overwritten.
            if (beyondMask && !image.mask[size_t(p)]) beyondMask(p);
            // Three channels are copied, so the output's alpha stays as it was.
            std::copy_n(model->out8.begin() + 4 * k, 3, image.into.begin() + 4 * p);
            if (deep && model->out16) std::copy_n(model->out16->begin() + 4 * k, 3, image.out16.begin() + 4 * p);
            ++written;
        }
        rebuilt.push_back(mark.front());
        dlog("rebatemodel (repair): mark at " + std::to_string(minX) + "," + std::to_string(minY) + ", side " +
             std::to_string(int64_t(side)) + ": " + model->summary + "; " + std::to_string(written) + " px written");
    }
    if (!rebuilt.empty())
        dlog("rebatemodel (repair): " + std::to_string(rebuilt.size()) + " mark(s) on the rebate rebuilt from the edge model");
    std::sort(rebuilt.begin(), rebuilt.end());
    return rebuilt;
}

}  // namespace Inpainter
