// The heal's same-side analysis: a stroke on the boundary between two levels (the film rebate
// beside the picture, or any one-sided edge) fills from its own side only. Far-side pixels in
// the hole that are picture stay picture; far-side context near the stroke is replaced by
// same-side pixels so that the fill sees only its own side.

#include <algorithm>
#include <cmath>
#include <deque>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/LiveHeal/HealSupport.h"

namespace LiveHeal {

namespace {

// Decides whether a stroke lies beside a boundary between two brightness levels and, if so,
// prepares the crop so that the fill sees its own side. The stroke's surrounding ring gives the
// own-side level L and a tolerance, and background pixels outside that tolerance count as far
// side. The share of hole pixels in far territory then selects a rebate model, a mask of pixels to
// keep, a graze or an untouched crossing. Depending on that verdict, far-side context near the
// stroke is overwritten with own-side donors. Finally the hole may grow by stroke pixels that
// stand off the own side.
std::string lv(double v) { return std::to_string(int64_t(v)); }
std::string num(int64_t v) { return std::to_string(v); }

// The queue is never popped, so it ends up listing exactly the pixels set in keep and its size is
// the flooded area. deepest is the largest number of steps from a seed.
struct Flood {
    BoolMask keep;
    std::vector<int64_t> queue;
    int64_t deepest = 0;
};

}  // namespace

// Changes crop's working pixels and hole in place, while write and footprint are only read. The
// early returns all come before the first change, so an empty verdict leaves both as they were.
SameSide sameSideAnalysis(HealCrop& crop, BoolMask& hole, const BoolMask& write, const BoolMask& footprint) {
    const int64_t cw = crop.cw, ch = crop.ch, n = crop.n;
    const int W = int(cw), H = int(ch);
    SameSide out;
    dlog("sameside: judging " + num(countOf(write)) + " px of stroke");

    FloatPlane lum(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* p = crop.work8.data() + 4 * i;
        lum[size_t(i)] = (float(p[0]) + float(p[1]) + float(p[2])) / 3.0f;
    }
    // Sides are judged on this background plane; only the reclaiming step at the end looks at the
    // raw brightness.
    const FloatPlane bg = Imaging::medianBackground(lum, cw, ch, 3);
    const BoolMask ring = Imaging::dilate(write, W, H, 3);
    std::vector<float> ringValues;
    for (int64_t i = 0; i < n; ++i)
        if (ring[size_t(i)] && !write[size_t(i)]) ringValues.push_back(bg[size_t(i)]);
    // This count only serves the message. The return for too little context comes later, after the
    // side-aware pass.
    const int64_t ctx = n - countOf(hole);
    if (ctx < 200 || ringValues.size() < 40)
        dlog("sameside: no verdict—stroke ring " + num(int64_t(ringValues.size())) + " px (needs 40), context " +
             num(ctx) + " px (needs 200)");
    if (ringValues.size() < 40) return out;
    // The side-aware pass below walks the ring in ascending order; otherwise its median is enough.
    const bool sideAware = crop.params.sideAware;
    // Sorting here also leaves the filtered list below in ascending order, so its middle element
    // is its median.
    if (sideAware) std::sort(ringValues.begin(), ringValues.end());
    float L = sideAware ? ringValues[ringValues.size() / 2] : OrderStatistics::atRank(ringValues, ringValues.size() / 2);

    if (sideAware) {
        std::vector<float> inHole;
        for (int64_t i = 0; i < n; ++i)
            if (hole[size_t(i)]) inHole.push_back(bg[size_t(i)]);
        if (inHole.size() >= 8) {
            const float hm = OrderStatistics::atRank(inHole, inHole.size() / 2);
            std::vector<float> kept;
            // 2 * L - hm mirrors the hole's median about L, so the test keeps ring values on the
            // hole's side of L. With L = 100 and hm = 40 the mirror is 160: 90 stays (50 against
            // 70), 130 goes (90 against 30).
            for (float v : ringValues)
                if (std::abs(v - hm) <= std::abs(v - (2 * L - hm))) kept.push_back(v);
            // With fewer than 20 values left, the whole ring and its level stay in force.
            if (kept.size() >= 20) {
                const float old = L;
                L = kept[kept.size() / 2];
                dlog("sameside: side-aware—ring " + num(int64_t(kept.size())) + " of " +
                     num(int64_t(ringValues.size())) + " px, level " + lv(L) + " (whole-ring level was " + lv(old) +
                     ")");
                ringValues = std::move(kept);
            }
        }
    }

    std::vector<float> context;
    for (int64_t i = 0; i < n; ++i)
        if (!hole[size_t(i)]) context.push_back(bg[size_t(i)]);
    if (context.size() < 200) return out;
    // The spread runs from the 10th to the 90th percentile, so a few extreme pixels can't make a
    // flat crop look two-sided.
    const auto [contextLow, contextHigh] =
        OrderStatistics::atRanks(context, context.size() / 10, (9 * context.size()) / 10);
    const float cropSpread = contextHigh - contextLow;
    std::vector<float> dev;
    for (float v : ringValues) dev.push_back(std::abs(v - L));
    // Three times the median deviation, but at least 4, so a very even ring still leaves a
    // tolerance of 10. A median deviation of 3 gives a spread of 9, a tolerance of 22.5, and asks
    // for a crop spread above 27.
    const float ringSpread = std::max(3 * OrderStatistics::atRank(dev, dev.size() / 2), 4.0f);
    const float tol = 2.5f * ringSpread;
    if (cropSpread <= 3 * ringSpread) {
        dlog("sameside: not one-sided (crop spread " + lv(cropSpread) + ", stroke ring spread " + lv(ringSpread) +
             ", own side " + lv(L) + ")—left to the routing");
        return out;
    }
    const auto farSide = [&](int64_t i) { return std::abs(bg[size_t(i)] - L) > tol; };

    // One-sided crop.
    const BoolMask write48 = Imaging::dilate(write, W, H, 48);
    // Donors are own-side context pixels right beside the stroke. None is on the far side, so the
    // replacement below never overwrites a pixel it draws from.
    std::vector<int64_t> donors;
    for (int64_t i = 0; i < n; ++i)
        if (ring[size_t(i)] && !hole[size_t(i)] && !farSide(i)) donors.push_back(i);
    int64_t reach = 0, far = 0;
    for (int64_t i = 0; i < n; ++i)
        if (write48[size_t(i)] && !hole[size_t(i)] && !write[size_t(i)]) {
            ++reach;
            if (farSide(i)) ++far;
        }
    std::vector<int64_t> barPx;
    int64_t holePx = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!hole[size_t(i)]) continue;
        ++holePx;
        const int64_t x = i % cw, y = i / cw;
        // Known pixels in the 5 x 5 window vote on which territory a hole pixel lies in; hole and
        // stroke pixels have no vote. Five far against four near counts as far, while a tie or
        // only two far votes does not.
        int64_t nearCount = 0, farCount = 0;
        for (int64_t yy = std::max<int64_t>(0, y - 2); yy <= std::min(ch - 1, y + 2); ++yy)
            for (int64_t xx = std::max<int64_t>(0, x - 2); xx <= std::min(cw - 1, x + 2); ++xx) {
                const int64_t j = yy * cw + xx;
                if (hole[size_t(j)] || write[size_t(j)]) continue;
                (farSide(j) ? farCount : nearCount) += 1;
            }
        if (farCount > 2 && nearCount < farCount) barPx.push_back(i);
    }
    const int64_t bar = int64_t(barPx.size());
    // Very dark or very bright own sides are treated as rebate.
    const bool rebateLevel = L < 20 || L > 240;
    const std::string territory = " (side " + lv(L) + ", " + num(bar) + " of " + num(holePx) + " hole px in picture territory)";

    // Shares are compared by cross-multiplying, which avoids rounding and a division by an empty
    // hole. The model is tried while at most 35% of the hole lies in far territory.
    if (crop.params.barrierSameSide && rebateLevel && crop.params.rebateModel && bar * 100 <= holePx * 35) {
        out.model = rebateModel(
            {crop.first8, crop.first16 ? std::optional<std::span<const uint16_t>>(*crop.first16) : std::nullopt, hole,
             write, cw, ch},
            L, tol, RebateFull{crop.in.rgba, int(crop.in.w), int(crop.in.h), crop.in.x0, crop.in.y0}, nullptr);
        if (out.model) {
            out.keep = out.model->keep;
            dlog("rebatemodel: stroke on the rebate" + territory + ": " + out.model->summary);
        }
    }
    // The fallback when no model came back, with a stricter limit: in a hole of 1000 px, from 6 to
    // 80 far pixels. The far pixels seed the mask that pictureHullMark works on.
    if (!out.model && bar >= 6 && crop.params.barrierSameSide && rebateLevel && bar * 100 <= holePx * 8) {
        BoolMask marked(size_t(n), 0);
        for (int64_t i : barPx) marked[size_t(i)] = 1;
        const int64_t r = pictureHullMark(marked, write, hole, bg, L, tol, cw, ch);
        if (r > 0) dlog("sameside: " + num(r) + " stroke px inside the picture's hull left as picture");
        out.keep = std::move(marked);
        dlog("sameside: stroke on the rebate" + territory + "—filled from the rebate, not rebuilt as a crossing");
    }

    // True when the far side fills more than 4/9 of the context within reach. With reach 900, 401
    // far pixels qualify and 400 do not.
    const bool enclave = reach > 0 && 4 * reach < 9 * far;
    bool grazes = false;
    if (crop.params.graze && bar >= 6 && !out.model && out.keep.empty() && bar * 100 <= holePx * 2 && !enclave) {
        // Spreads breadth-first from the far hole pixels through far-side hole or stroke pixels,
        // by four neighbours. With a limit, pixels at that depth are kept but not expanded.
        const auto farFlood = [&](std::optional<int64_t> limit) {
            Flood f;
            f.keep.assign(size_t(n), 0);
            std::vector<int64_t> depth;
            for (int64_t i : barPx) {
                f.keep[size_t(i)] = 1;
                f.queue.push_back(i);
                depth.push_back(0);
            }
            // Walks by index because the queue grows inside the loop. depth grows in step with it,
            // so the same index serves both.
            for (size_t at = 0; at < f.queue.size(); ++at) {
                if (limit && depth[at] >= *limit) continue;
                const int64_t p = f.queue[at], x = p % cw, y = p / cw;
                const int64_t nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& q : nb) {
                    if (q[0] < 0 || q[1] < 0 || q[0] >= cw || q[1] >= ch) continue;
                    const int64_t j = q[1] * cw + q[0];
                    if (f.keep[size_t(j)] || !(hole[size_t(j)] || write[size_t(j)]) || !farSide(j)) continue;
                    f.keep[size_t(j)] = 1;
                    f.queue.push_back(j);
                    depth.push_back(depth[at] + 1);
                }
            }
            for (int64_t d : depth) f.deepest = std::max(f.deepest, d);
            return f;
        };
        const auto largestPiece = [&](const BoolMask* without) {
            BoolMask m = hole;
            if (without)
                for (int64_t i = 0; i < n; ++i)
                    if ((*without)[size_t(i)]) m[size_t(i)] = 0;
            int64_t best = 0;
            for (const PixelList& c : Imaging::components(m, cw, ch)) best = std::max(best, int64_t(c.size()));
            return best;
        };
        Flood flood = farFlood(std::nullopt);
        const int64_t q1 = int64_t(flood.queue.size()), deep1 = flood.deepest;
        // Area divided by depth is the mean width: 150 px at depth 50 is 3 px wide. A deep, narrow
        // flood follows a scratch-like shape and not an area of picture.
        const bool longThin = deep1 > crop.params.grazeDeep && q1 < deep1 * crop.params.grazeThin;
        if (longThin && bar * crop.params.grazeLeak >= q1)
            dlog("sameside: the far-side flood ran " + num(deep1) + " px deep and kept " + num(q1) + " (under " +
                 num(crop.params.grazeThin) + " px wide)—long and thin, a defect");
        // A flood that is long and thin, or far larger than its seeds, is run again with a depth
        // limit, so only pixels close to the edge can be kept.
        if (longThin || bar * crop.params.grazeLeak < q1) {
            flood = farFlood(crop.params.grazeReach);
            dlog("sameside: the far-side flood ran " + num(q1) + " px from " + num(bar) + " (" +
                 (longThin ? std::string("long and thin") : "over " + num(crop.params.grazeLeak) + "x") +
                 ")—a defect, not picture; only the " + num(int64_t(flood.queue.size())) + " px within " +
                 num(crop.params.grazeReach) + " px of the edge can be kept");
        }
        const int64_t q = int64_t(flood.queue.size());
        if (q * 100 > holePx * crop.params.grazePercent) {
            dlog("sameside: not a graze—" + num(q) + " stroke px read as far side (bar " + lv(tol) + ", over " +
                 num(crop.params.grazePercent) + "% of " + num(holePx) + ")");
        } else {
            const int64_t whole = largestPiece(nullptr), rest = largestPiece(&flood.keep);
            // Tests whether removing the flood would cut the hole apart. With a main piece of 1000
            // and 20 flooded px, 980 left passes (1040), but 600 left fails (660), since far more
            // was lost than the flood itself.
            if (whole <= 0 || rest + 3 * q < whole) {
                dlog("sameside: not a graze—without the " + num(q) + " far px the hole's main piece falls from " +
                     num(whole) + " to " + num(rest));
            } else {
                grazes = true;
                out.keep = flood.keep;
                dlog("sameside: the stroke grazes an edge (" + num(bar) + " of " + num(holePx) +
                     " hole px in far territory, own side " + lv(L) + ")—" + num(q) + " px left as picture (flood " +
                     num(flood.deepest) + " px deep), the rest filled from its own side");
            }
        }
    }

    bool useDonors = false, record = false;
    // An enclave only prevents the context replacement; a model or keep mask found above is still
    // returned.
    if (enclave) {
        dlog("sameside: enclave—far side is " + num(far * 100 / std::max<int64_t>(reach, 1)) +
             "% of the reach; full context kept");
    } else if (grazes) {
        useDonors = record = true;
    } else if (bar <= 5 || out.model || (crop.params.barrierSameSide && rebateLevel && bar * 100 <= holePx * 8)) {
        useDonors = true;
    } else {
        dlog("sameside: hole crosses the boundary (" + num(bar) + " of " + num(holePx) +
             " hole px in far territory, own side " + lv(L) + "; rebate below 20 or above 240)—full context kept, "
             "the fill rebuilds the crossing");
    }
    if (useDonors) {
        if (donors.size() < 20) {
            dlog("sameside: skipped—only " + num(int64_t(donors.size())) + " same-side donors beside the stroke");
        } else {
            // A xorshift generator seeded from the donor count, so the same crop gets the same
            // replacements each time.
            uint32_t x = uint32_t(donors.size()) + 2654435769u;
            int64_t k = 0;
            // Filled only for a graze; otherwise it stays empty.
            if (record) out.replaced.assign(size_t(n), 0);
            for (int64_t i = 0; i < n; ++i) {
                if (!write48[size_t(i)] || hole[size_t(i)] || write[size_t(i)] || !farSide(i)) continue;
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                const int64_t d = donors[x % donors.size()];
                for (int c = 0; c < 3; ++c) {
                    crop.work8[size_t(4 * i + c)] = crop.work8[size_t(4 * d + c)];
                    // Both depths copy from the same donor, so they keep showing the same pixel.
                    if (crop.in.deep && crop.work16) (*crop.work16)[size_t(4 * i + c)] = (*crop.work16)[size_t(4 * d + c)];
                }
                if (record) out.replaced[size_t(i)] = 1;
                ++k;
            }
            if (k > 0)
                dlog("sameside: " + num(k) + " px across a " + lv(cropSpread) +
                     " level boundary replaced in the fill's context from " + num(int64_t(donors.size())) +
                     " same-side donors; hole " + num(countOf(hole)) + " px (far-territory " + num(bar) + " of " +
                     num(holePx) + ")");
        }
    }

    // Stroke pixels the refinement left out that stand off the own side, but by less than the
    // crop's whole spread, are part of the defect after all.
    int64_t reclaimed = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!footprint[size_t(i)] || hole[size_t(i)] || crop.isPinned(i)) continue;
        const float d = std::abs(lum[size_t(i)] - L);
        // Beyond 60% of the crop's spread a pixel more likely belongs to the other side than to
        // the damage. With tol 10 and spread 100, a difference of 30 is reclaimed and 70 is not.
        if (d > tol && d < 0.6f * cropSpread) {
            hole[size_t(i)] = 1;
            ++reclaimed;
        }
    }
    if (reclaimed > 0)
        dlog("sameside: reclaimed " + num(reclaimed) + " stroke px the refine left out; hole " + num(countOf(hole)) +
             " px");
    return out;
}

}  // namespace LiveHeal
