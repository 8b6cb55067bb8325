// The heal driver: one brush stroke or lasso loop, healed in a crop. It narrows the painted
// stroke to the defect the refinement finds in it, follows a defect that runs past the stroke,
// refills what earlier heals changed, keeps picture edges and the film rebate out of the fill,
// clips to a loop, runs the inpainting once and answers only what the user asked to repair.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/LiveHeal/HealSupport.h"

namespace LiveHeal {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// A thin defect under a wide stroke (a crack, a hair, a scratch): the line inside the footprint
// that a small grey closing (a dark line) or opening (a bright one) takes away, when it runs along
// most of the stroke. What else the stroke covers (the eyes a crack runs through, a branch beside
// a scratch) is picture a fill can only erase. None when the footprint holds no such line.
// The longer side of the footprint's box.
int64_t strokeLength(const BoolMask& footprint, int W, int H) {
    // The box starts inside out, so an empty footprint gives negative sides and the result is
    // clamped to 0.
    int64_t x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int64_t i = 0; i < int64_t(footprint.size()); ++i)
        if (footprint[size_t(i)])
            x0 = std::min<int64_t>(x0, i % W), x1 = std::max<int64_t>(x1, i % W), y0 = std::min<int64_t>(y0, i / W),
            y1 = std::max<int64_t>(y1, i / W);
    return std::max<int64_t>(0, std::max(x1 - x0 + 1, y1 - y0 + 1));
}

// Measures at each pixel how much a closing or an opening changes it, and compares that with the
// same measure in a ring round the footprint. What stands out is kept if its pieces are long
// enough for the stroke. The answer lies inside the footprint and includes a 2 px halo round the
// line.
std::optional<BoolMask> thinDefect(std::span<const uint8_t> rgba, const BoolMask& footprint, int W, int H) {
    constexpr int kRadius = 2;  // lines up to some 4 px wide; wider parts are not a line
    const size_t n = size_t(W) * size_t(H);
    std::vector<float> lum(n);
    for (size_t i = 0; i < n; ++i) lum[i] = float(Inpainter::luma(rgba, int64_t(i)));
    // Separable minimum or maximum over a (2 radius + 1) square, edges clamped.
    const auto extreme = [&](const std::vector<float>& in, bool max) {
        // The rows pass followed by the columns pass equals a 5 x 5 square window at far fewer
        // reads.
        std::vector<float> rows(n), out(n);
        const auto pick = [max](float a, float b) { return max ? std::max(a, b) : std::min(a, b); };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float v = in[size_t(y) * W + x];
                for (int d = 1; d <= kRadius; ++d)
                    v = pick(pick(v, in[size_t(y) * W + std::max(0, x - d)]), in[size_t(y) * W + std::min(W - 1, x + d)]);
                rows[size_t(y) * W + x] = v;
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float v = rows[size_t(y) * W + x];
                for (int d = 1; d <= kRadius; ++d)
                    v = pick(pick(v, rows[size_t(std::max(0, y - d)) * W + x]), rows[size_t(std::min(H - 1, y + d)) * W + x]);
                out[size_t(y) * W + x] = v;
            }
        return out;
    };
    // Maximum then minimum fills dark lines too thin for the window, and the reverse order removes
    // bright ones. Both differences from `lum` are therefore zero or positive.
    const std::vector<float> closed = extreme(extreme(lum, true), false);
    const std::vector<float> opened = extreme(extreme(lum, false), true);
    double dark = 0, bright = 0;
    for (size_t i = 0; i < n; ++i)
        if (footprint[i]) {
            // The two totals under the footprint decide whether the stroke is treated as covering
            // a dark or a bright line. A tie counts as dark.
            dark += closed[i] - lum[i];
            bright += lum[i] - opened[i];
        }
    const bool isDark = dark >= bright;
    const auto lift = [&](size_t i) { return isDark ? closed[i] - lum[i] : lum[i] - opened[i]; };
    // The picture's own lines of that kind round the stroke set the bar, tile by tile along it: a
    // stroke from cloud into trees meets the trees' twigs only where it crosses them.
    constexpr int kTile = 32;
    // The ring of 12 px outside the footprint is the sample of the surroundings. The painted
    // pixels stay out of it, so the defect cannot raise its own bar.
    const BoolMask near = Imaging::dilate(footprint, W, H, 12);
    const int tilesX = (W + kTile - 1) / kTile, tilesY = (H + kTile - 1) / kTile;
    std::vector<std::vector<float>> round(size_t(tilesX) * size_t(tilesY));
    std::vector<float> all;
    for (size_t i = 0; i < n; ++i)
        if (near[i] && !footprint[i]) {
            round[size_t((int(i) / W) / kTile * tilesX + (int(i) % W) / kTile)].push_back(lift(i));
            all.push_back(lift(i));
        }
    // Too few ring pixels would make the percentile below meaningless.
    if (all.size() < 64) return std::nullopt;
    // Beside the film rebate (or a deep black) a sliver of a mark along the edge reads as a line;
    // the rebate's own rules heal there.
    int64_t black = 0, counted = 0;
    for (size_t i = 0; i < n; ++i)
        if (near[i] && !footprint[i]) black += lum[i] < 32, ++counted;
    // A quarter or more of near-black ring pixels ends the search.
    if (4 * black >= counted) return std::nullopt;
    // The 95th percentile with a quarter on top, but at least 12: a percentile of 20 gives 25, one
    // of 5 gives 12. The vector must not be empty, and its order is changed.
    const auto barOf = [](std::vector<float>& v) {
        const auto at = v.begin() + std::ptrdiff_t(v.size() * 95 / 100);
        std::nth_element(v.begin(), at, v.end());
        return std::max(12.0f, 1.25f * *at);
    };
    const float wholeBar = barOf(all);
    std::vector<float> bars(round.size(), wholeBar);
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            // A tile's bar from the round pixels of it and its eight neighbours.
            std::vector<float> here;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int ny = ty + dy, nx = tx + dx;
                    if (ny < 0 || nx < 0 || ny >= tilesY || nx >= tilesX) continue;
                    const auto& v = round[size_t(ny * tilesX + nx)];
                    here.insert(here.end(), v.begin(), v.end());
                }
            // Tiles with few ring pixels nearby keep the bar of the whole ring, so a tile in the
            // middle of a wide stroke still has one.
            if (here.size() >= 64) bars[size_t(ty * tilesX + tx)] = barOf(here);
        }
    BoolMask line(n, 0);
    for (size_t i = 0; i < n; ++i)
        line[i] = footprint[i] && lift(i) > bars[size_t((int(i) / W) / kTile * tilesX + (int(i) % W) / kTile)];
    const int64_t along = strokeLength(footprint, W, H);
    BoolMask kept(n, 0);
    int64_t reach = 0;
    for (const PixelList& piece : Imaging::components8(line, W, H)) {
        int64_t x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (PixelIndex p : piece)
            x0 = std::min<int64_t>(x0, p % W), x1 = std::max<int64_t>(x1, p % W), y0 = std::min<int64_t>(y0, p / W),
            y1 = std::max<int64_t>(y1, p / W);
        const int64_t extent = std::max(x1 - x0 + 1, y1 - y0 + 1);
        // Short pieces are more likely grain than part of the line. A 300 px stroke asks for 30
        // px, and a 50 px stroke for the minimum of 8.
        if (extent < std::max<int64_t>(8, along / 10)) continue;
        reach += extent;
        for (PixelIndex p : piece) kept[size_t(p)] = 1;
    }
    // The kept pieces together must reach half the length of the stroke, so a line with gaps still
    // counts but a few fragments do not.
    if (2 * reach < along) return std::nullopt;
    // Growing by 2 px takes in the soft rim of the line, and the footprint bounds it so that
    // nothing unpainted is added.
    const BoolMask grown = Imaging::dilate(kept, W, H, 2);
    BoolMask hole(n, 0);
    for (size_t i = 0; i < n; ++i) hole[i] = grown[i] && footprint[i];
    return hole;
}

// The largest picture and crop the driver works on: every index fits a PixelIndex.
constexpr int64_t kMaxPixels = int64_t(std::numeric_limits<int32_t>::max()) / 4;

// Runs before anything else in `fill`, which afterwards dereferences the pointers and indexes the
// planes without asking again.
void validate(const FillInput& in) {
    if (!in.cancelToken) throw Failure("fill: no cancel token");
    if (!in.tuning) throw Failure("fill: no tuning record given");
    // Dividing the limit instead of multiplying the sides keeps the test itself from overflowing.
    if (in.w <= 0 || in.h <= 0 || in.w > kMaxPixels / in.h)
        throw Failure("fill: picture " + num(in.w) + "x" + num(in.h) + " is not a usable size");
    // Written as subtractions from the picture size, so a huge crop size or offset cannot overflow
    // a sum.
    if (in.cw <= 0 || in.ch <= 0 || in.x0 < 0 || in.y0 < 0 || in.cw > in.w - in.x0 || in.ch > in.h - in.y0)
        throw Failure("fill: crop " + num(in.cw) + "x" + num(in.ch) + " at " + num(in.x0) + "," + num(in.y0) +
                      " does not lie inside the " + num(in.w) + "x" + num(in.h) + " picture");
    const size_t px = size_t(in.w) * size_t(in.h);
    if (in.rgba.size() < 4 * px) throw Failure("fill: the picture holds fewer than " + num(in.w) + "x" + num(in.h) + " pixels");
    if (in.deep && (!in.rgba16 || in.rgba16->size() < 4 * px))
        throw Failure("fill: a deep heal needs the 16-bit copy of the picture");
    if (in.user && in.user->size() < px) throw Failure("fill: the mark plane is smaller than the picture");
    for (int64_t g : in.idxs) {
        // A negative index becomes -1, which fails the test below because the crop origin was
        // already found to be at least 0.
        const int64_t x = g >= 0 ? g % in.w : -1, y = g >= 0 ? g / in.w : -1;
        if (x < in.x0 || y < in.y0 || x >= in.x0 + in.cw || y >= in.y0 + in.ch)
            throw Failure("fill: stroke pixel " + num(g) + " lies outside the crop box");
    }
    if (in.clip && (in.clip->cw < 0 || in.clip->ch < 0 ||
                    in.clip->inside.size() != size_t(in.clip->cw) * size_t(in.clip->ch)))
        throw Failure("fill: the loop clip's plane does not match its box");
}

// Both masks must have the same size, as the second is read at each index of the first.
BoolMask orMask(const BoolMask& a, const BoolMask& b) {
    BoolMask r = a;
    for (size_t i = 0; i < r.size(); ++i) r[i] = (a[i] || b[i]) ? 1 : 0;
    return r;
}

// Rounded half away from zero and clamped to the channel's range.
template <typename T>
T mixed(double o, double s, double t) {
    // `t` = 0 gives `o` and 1 gives `s`. From 100 to 110 at 0.25 the value is 102.5, which becomes
    // 103.
    const double v = std::round(o + (s - o) * t);
    return T(std::clamp(v, 0.0, double(std::numeric_limits<T>::max())));
}

// The mean of the samples within 6 px along the rows (or the columns) that lie in the crop.
void meanAlong(const std::vector<float>& from, std::vector<float>& to, int64_t cw, int64_t ch, bool vertical) {
    // The window of 13 samples shrinks at the crop's border and the divisor with it, so the first
    // sample averages 7. `from` and `to` must be different vectors, because sources are still read
    // after their place has been passed.
    const int64_t len = vertical ? ch : cw, step = vertical ? cw : 1;
    for (int64_t y = 0; y < ch; ++y)
        for (int64_t x = 0; x < cw; ++x) {
            const int64_t at = vertical ? y : x, i = y * cw + x;
            float sum = 0;
            for (int64_t a = std::max<int64_t>(0, at - 6); a <= std::min(len - 1, at + 6); ++a)
                sum += from[size_t(i + (a - at) * step)];
            to[size_t(i)] = sum / float(std::min(len - 1, at + 6) - std::max<int64_t>(0, at - 6) + 1);
        }
}


}  // namespace

int64_t countOf(const BoolMask& m) { return int64_t(std::count_if(m.begin(), m.end(), [](uint8_t v) { return v != 0; })); }

// The pattern must take exactly one double. Text beyond 63 characters is cut off.
std::string printed(const char* pattern, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

// Puts the picture's own pixel back into the working copy. `i` counts in the crop and `full` turns
// it into a picture index. The 16-bit copy follows if there is one.
void HealCrop::takePicture(int64_t i) {
    const int64_t g = full(i);
    std::copy_n(in.rgba.begin() + 4 * g, 4, work8.begin() + 4 * i);
    if (in.deep && work16) std::copy_n(in.rgba16->begin() + 4 * g, 4, work16->begin() + 4 * i);
}

// The counterpart of `takePicture`: restores what the crop held at the start, which may already
// contain earlier heals. Steps that take a pixel out of the hole use this, so that it becomes
// context again.
void HealCrop::takeFirst(int64_t i) {
    std::copy_n(first8.begin() + 4 * i, 4, work8.begin() + 4 * i);
    if (work16 && first16) std::copy_n(first16->begin() + 4 * i, 4, work16->begin() + 4 * i);
}

// Two masks carry the work. `hole` is what the inpainting fills, `write` is what the answer may
// contain, and the two drift apart as steps add context to the hole or take it back. `crop.work8`
// is what the inpainting sees, and `crop.first8` stays as the crop was at the start. The order
// matters: start values are set once the hole is settled except for the loop clip, and patches
// compare the fill with both copies.
FillResult fill(const FillInput& in, std::chrono::system_clock::time_point* tFill) {
    validate(in);
    const int64_t cw = in.cw, ch = in.ch, n = cw * ch, w = in.w;
    const int W = int(cw), H = int(ch);
    const Cancel& token = *in.cancelToken;
    const ShouldContinue goOn = [&token] { return !token.isSet(); };
    // Answers a failure marked as cancelled once the token is set. The macro below exists because
    // a lambda cannot return from `fill` itself.
    const auto bail = [&]() -> std::optional<FillResult> {
        if (!token.isSet()) return std::nullopt;
        dlog("healcancel: stopped before the fill");
        return FillResult::failed(true);
    };
#define HEAL_BAIL()                                  \
    if (std::optional<FillResult> stop = bail()) \
        return *stop

    const HealParams params = in.params ? *in.params : healParams();
    HealCrop crop{in, params, cw, ch, n, {}, {}, {}, {}, in.clonePinned};
    // 1. Crop.
    std::string source = "original";
    if (in.cleaned) {
        // The cleaned crop is used if its size fits. Its 16-bit part may be absent even in a deep
        // heal, which leaves `work16` empty, so later steps ask for it again. `source` then
        // decides how earlier heals are recognised.
        std::optional<Inpainter::CleanedCrop> got = in.cleaned->cleanedPixels(in.x0, in.y0, cw, ch, in.deep);
        if (got && got->rgba.size() == size_t(4 * n)) {
            crop.work8 = std::move(got->rgba);
            if (in.deep && got->rgba16 && got->rgba16->size() == size_t(4 * n)) crop.work16 = std::move(got->rgba16);
            source = "cleaned";
        }
    }
    if (source == "original") {
        crop.work8.assign(size_t(4 * n), 0);
        if (in.deep) crop.work16.emplace(size_t(4 * n), 0);
        for (int64_t y = 0; y < ch; ++y) {
            const int64_t from = (in.y0 + y) * w + in.x0;
            std::copy_n(in.rgba.begin() + 4 * from, 4 * cw, crop.work8.begin() + 4 * y * cw);
            if (in.deep) std::copy_n(in.rgba16->begin() + 4 * from, 4 * cw, crop.work16->begin() + 4 * y * cw);
        }
    }
    dlog("healcrop: source=" + source);
    // Taken before any step changes the working copy.
    crop.first8 = crop.work8;
    crop.first16 = crop.work16;
    const auto picture = [&](int64_t i) { return in.rgba.data() + 4 * crop.full(i); };

    // 2. Stroke footprint.
    BoolMask stroke(size_t(n), 0);
    // From picture index to crop index: with a picture 1000 wide and a 100 wide crop at 200,50,
    // index 60210 is row 10, column 10, so 1010. `validate` made sure that each one lies in the
    // crop.
    for (int64_t g : in.idxs) stroke[size_t((g / w - in.y0) * cw + g % w - in.x0)] = 1;
    const BoolMask footprint = Imaging::dilate(stroke, W, H, 2);

    // 3. Pixels earlier heals changed.
    BoolMask healed(size_t(n), 0);
    // A crop from the original shows no trace of earlier heals, so the list of touched pixels has
    // to tell. A cleaned crop is compared with the picture, where a channel more than 2 levels off
    // counts as healed.
    if (source == "original") {
        if (in.touched && !in.touched->empty())
            for (int64_t i = 0; i < n; ++i) healed[size_t(i)] = in.touched->count(crop.full(i)) ? 1 : 0;
    } else {
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* p = picture(i);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(crop.first8[size_t(4 * i + c)]) - int(p[c])) > 2) healed[size_t(i)] = 1;
        }
    }
    int64_t prior = 0, inside = 0;
    for (int64_t i = 0; i < n; ++i)
        if (healed[size_t(i)]) {
            ++prior;
            if (footprint[size_t(i)]) ++inside;
        }
    dlog("healoverlap: refilling " + num(inside) + " already-healed px, " + num(prior - inside) +
         " more sit in the crop as context (prior fill " + num(prior) + " px by diff)");
    // The refinement should see the defect, so under the footprint the probe holds the unhealed
    // picture, even where an earlier heal has covered it.
    std::vector<uint8_t> probe = crop.work8;
    for (int64_t i = 0; i < n; ++i)
        if (footprint[size_t(i)]) std::copy_n(picture(i), 4, probe.begin() + 4 * i);

    // 4. Stroke refinement, then the refill of healed pixels.
    BoolMask hole;
    bool thinLine = false;
    if (!params.refine) {
        hole = footprint;
    } else {
        const int64_t fp = countOf(footprint);
        HEAL_BAIL();
        // The token is asked again after the call, so that a mask from a cancelled refinement is
        // not used.
        BoolMask refined = Inpainter::refineMask(footprint, probe, W, H, {2.5f, 2, true}, params.refineMask, goOn);
        HEAL_BAIL();
        const int64_t k = countOf(refined);
        // At least a twentieth of the footprint and at least 4 px: 1000 px need 50, while 40 px
        // need 4. Below that the whole footprint is filled.
        if (k < std::max<int64_t>(fp / 20, 4)) {
            dlog("brushrefine: kept " + num(fp) + " px—refinement found too little to trust");
            hole = footprint;
        } else {
            dlog("brushrefine: hole " + num(fp) + " -> " + num(k) + " px");
            hole = std::move(refined);
            // A long stroke along a thin defect keeps what it covers beside the defect.
            if (const int64_t f = countOf(footprint); f >= 200 && f >= 10 * strokeLength(footprint, int(W), int(H)))
                if (std::optional<BoolMask> line = thinDefect(probe, footprint, int(W), int(H))) {
                    // Reached for footprints of 200 px or more that cover at least ten times their
                    // length, such as 3000 px over a length of 300. Narrower strokes keep the
                    // refined hole.
                    dlog("brushline: a thin defect along the stroke, hole " + num(k) + " -> " + num(countOf(*line)) + " px");
                    hole = std::move(*line);
                    // Also turns off the 5 px growth below and the two brush options of the
                    // inpainting.
                    thinLine = true;
                }
        }
    }
    // Healed pixels under the stroke are filled anew even if the refinement left them out.
    // Otherwise the old repair would remain in the middle of the new one as context. Pinned pixels
    // stay.
    for (int64_t i = 0; i < n; ++i)
        if (footprint[size_t(i)] && healed[size_t(i)] && !hole[size_t(i)] && !crop.isPinned(i)) hole[size_t(i)] = 1;
    // The hole before it grows. The brightness fit in step 10 measures its rings from here.
    const BoolMask core = hole;
    {
        // A thin defect found along the stroke is already grown by its halo: 5 px more would take
        // the picture the stroke covers beside it (an eye beside a crack).
        const BoolMask d5 = Imaging::dilate(hole, W, H, thinLine ? 0 : 5);
        // The growth stops at the footprint, so the brush does not spread beyond what was painted.
        for (int64_t i = 0; i < n; ++i)
            if (footprint[size_t(i)] && d5[size_t(i)] && !hole[size_t(i)] && !crop.isPinned(i)) hole[size_t(i)] = 1;
    }
    // Starts inside the stroke. The later steps enlarge `hole` without this mask, except for the
    // heal tool in step 6.
    BoolMask write = hole;

    // 5. Stroke extension along a defect that runs past the stroke.
    HEAL_BAIL();
    bool nearRescue = false;
    if (params.extend) {
        // Looks for the defect again in a band of 24 px round the hole, this time in the working
        // copy.
        const BoolMask ext = Inpainter::refineMask(Imaging::dilate(hole, W, H, 24), crop.work8, W, H, {2.5f, 2, false},
                                                   params.refineMask, goOn);
        HEAL_BAIL();
        const int64_t holeCount = countOf(hole);
        // Kept to tell added pixels from the stroke's own, and to go back to when the extension is
        // refused.
        const BoolMask pre = hole;
        const std::vector<PixelList> parts = Imaging::components(ext, cw, ch);
        int64_t added = 0;
        for (const PixelList& part : parts) {
            // A part found in the band counts if it overlaps the hole. Separate specks nearby are
            // not followed.
            if (std::none_of(part.begin(), part.end(), [&](PixelIndex p) { return pre[size_t(p)] != 0; })) continue;
            for (PixelIndex p : part)
                if (!hole[size_t(p)] && !crop.isPinned(p)) hole[size_t(p)] = 1, ++added;
        }
        bool runaway = false;
        if (added > 0) {
            int64_t blackOld = 0, blackAdded = 0;
            for (int64_t i = 0; i < n; ++i) {
                if (!hole[size_t(i)]) continue;
                // The conditional picks the counter: near-black pixels of the stroke's hole or of
                // the extension.
                if (Inpainter::luma(crop.work8, i) < 45) (pre[size_t(i)] ? blackOld : blackAdded) += 1;
            }
            const double addedShare = double(blackAdded) / double(added);
            const double strokeShare = holeCount > 0 ? double(blackOld) / double(holeCount) : 0.0;
            // The extension is a runaway when it is mostly near-black although the stroke was not,
            // and it is larger than the stroke. A 100 px hole with 10 dark ones that gains 500 px
            // with 400 dark has shares of 0.10 and 0.80 and is refused. A stroke on something
            // black passes.
            runaway = holeCount == 0 ? addedShare > 0.5 : (strokeShare < 0.5 && addedShare > 0.5 && holeCount < added);
            char buf[256];
            std::snprintf(buf, sizeof buf, "strokeextend: +%d on %d px; near-black share added %.2f stroke %.2f%s",
                          int(added), int(holeCount), addedShare, strokeShare,
                          runaway ? "—walked into the black, treated as a runaway" : "");
            dlog(buf);
        }
        // Hole and extension together may take a third of the crop, and the extension three times
        // the hole. In a crop of 90000 px, a hole of 1000 may gain 3000 but not 3001.
        if (holeCount + added <= n / 3 && added <= 3 * holeCount && !runaway) {
            if (added > 0) {
                // Added pixels go back to the unhealed picture now, because the edge guard reads
                // the working copy before step 13 sets the start values.
                for (int64_t i = 0; i < n; ++i)
                    if (hole[size_t(i)] && !pre[size_t(i)]) crop.takePicture(i);
                dlog("strokeextend: +" + num(added) + " px along the connected defect");
                // The hint is for the brush, which writes back less than the traced defect. It is
                // given when the extension exceeds both 200 px and the stroke's own hole.
                if (added > 200 && holeCount < added && !in.traceConnected && in.status)
                    in.status("This speck runs past your stroke—about " + num(added) +
                              " px of it. B repairs only what you paint; heal (W) traces the whole thing.");
            }
        } else {
            // The refused extension is dropped and a smaller one tried: the parts that come within
            // 8 px of the hole, and of those the pixels inside that band.
            hole = pre;
            const int64_t total = holeCount + added;
            const BoolMask near8 = Imaging::dilate(pre, W, H, 8);
            int64_t rescued = 0;
            for (const PixelList& part : parts) {
                if (std::none_of(part.begin(), part.end(), [&](PixelIndex p) { return near8[size_t(p)] != 0; }))
                    continue;
                for (PixelIndex p : part)
                    if (near8[size_t(p)] && !hole[size_t(p)] && !crop.isPinned(p)) hole[size_t(p)] = 1, ++rescued;
            }
            // If even the band adds more than three times the hole, or nothing at all, the
            // stroke's own hole stands.
            if (rescued > 3 * holeCount || rescued == 0) {
                hole = pre;
                dlog("strokeextend: skipped—would mask " + num(total) + " of " + num(n) + " px (" + num(added) +
                     " added on a " + num(holeCount) + " px stroke)");
            } else {
                for (int64_t i = 0; i < n; ++i)
                    if (hole[size_t(i)] && !pre[size_t(i)]) crop.takePicture(i);
                dlog("strokeextend: runaway capped to near rescue: +" + num(rescued) + " px within 8 of the stroke (refine wanted " +
                     num(added) + ")");
                nearRescue = true;
            }
        }
    }

    // 6. What is written: the brush writes its stroke; the heal tool the whole traced defect.
    if (in.traceConnected) {
        const bool rescueWrite = params.rescueWrite;
        // With the brush, `write` is left as it was, and what the extension added is filled but
        // not answered. For the heal tool a near rescue is written if the parameters allow it.
        if (!nearRescue || rescueWrite)
            for (int64_t i = 0; i < n; ++i)
                if (hole[size_t(i)]) write[size_t(i)] = 1;
        if (nearRescue && !rescueWrite) dlog("strokeextend: near-rescue band kept as context only, not written");
    }

    // 7. Fresh context: earlier fills touching the hole are not trusted as context.
    HEAL_BAIL();
    // Needs a cleaned crop, since a crop from the original holds no earlier fill that could serve
    // as context.
    if (source == "cleaned" && prior >= 1 && params.freshContext) {
        const BoolMask before = hole;
        const BoolMask near2 = Imaging::dilate(hole, W, H, 2);
        int64_t moved = 0;
        for (const PixelList& part : Imaging::components(healed, cw, ch)) {
            // An earlier repair moves into the hole as a whole when some part of it lies within 2
            // px, which avoids a seam through the middle of an old fill.
            if (std::none_of(part.begin(), part.end(), [&](PixelIndex p) { return near2[size_t(p)] != 0; })) continue;
            for (PixelIndex p : part)
                if (!hole[size_t(p)] && !crop.isPinned(p)) hole[size_t(p)] = 1, ++moved;
        }
        const int64_t c = countOf(hole);
        // The limit is checked on the finished hole, so either all the moved repairs stay or none
        // does.
        if (c > n / 3) {
            hole = before;
            dlog("freshcontext: skipped—would have masked " + num(c) + " of " + num(n) + " px in the crop");
        } else if (moved > 0) {
            dlog("freshcontext: " + num(moved) + " previously filled px moved from context into the hole");
        }
    }

    // 8. Edge guard: near a tonal boundary only the stroke itself is filled.
    HEAL_BAIL();
    std::optional<BoolMask> holeNoHeld;
    if (params.edgeContext) {
        std::vector<float> s(static_cast<size_t>(n)), tmp(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* p = crop.work8.data() + 4 * i;
            s[size_t(i)] = (float(p[0]) + float(p[1]) + float(p[2])) / 3.0f;
        }
        // Two rounds of box means in both directions approach a soft blur, so grain does not count
        // as a tonal boundary.
        for (int round = 0; round < 2; ++round) {
            meanAlong(s, tmp, cw, ch, false);
            meanAlong(tmp, s, cw, ch, true);
        }
        BoolMask boundary(size_t(n), 0);
        int64_t e = 0;
        // The outermost pixels are left out because the differences need a neighbour on each side.
        for (int64_t y = 1; y + 1 < ch; ++y)
            for (int64_t x = 1; x + 1 < cw; ++x) {
                const int64_t i = y * cw + x;
                const float gx = (s[size_t(i + 1)] - s[size_t(i - 1)]) * 0.5f;
                const float gy = (s[size_t(i + cw)] - s[size_t(i - cw)]) * 0.5f;
                // A slope of 0.7 levels per pixel in the blurred grey: 0.6 across and 0.4 down
                // give 0.72 and count.
                if (std::sqrt(gx * gx + gy * gy) >= 0.7f) boundary[size_t(i)] = 1, ++e;
            }
        HEAL_BAIL();
        const BoolMask reach = Imaging::dilate(boundary, W, H, 30);
        dlog("edgecontext: " + num(e) + " px on a tonal boundary, " + num(countOf(reach)) + " px within reach of one");
        holeNoHeld = hole;
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i)
            if (hole[size_t(i)] && reach[size_t(i)] && !write[size_t(i)]) {
                // Pixels that would be filled but not written are worth more as real context near
                // an edge. `takeFirst` undoes the picture values that the extension may have put
                // there.
                hole[size_t(i)] = 0;
                crop.takeFirst(i);
                ++k;
            }
        if (k > 0)
            dlog("edgecontext: " + num(k) + " px near the boundary handed back as context, of " +
                 num(countOf(hole) + k) + " in the hole");
    }

    // 9. Same-side analysis.
    SameSide side;
    // When this is switched off, `side` stays empty, and the later steps test for that before
    // using its planes and its model.
    if (params.sameSide) {
        HEAL_BAIL();
        side = sameSideAnalysis(crop, hole, write, footprint);
    }

    // 10. Erased pixels beside the defect that read as its shoulder join the fill.
    std::unordered_set<int64_t> reclaimed;
    // Dereferences the mark plane, so it may be called only where `in.user` is known to be set.
    // Mark 1 counts as defect below, mark 2 as erased.
    const auto userAt = [&](int64_t i) { return (*in.user)[size_t(crop.full(i))]; };
    const auto lumAt = [&](int64_t i) {
        const uint8_t* p = picture(i);
        return (double(p[0]) + double(p[1]) + double(p[2])) / 3.0;
    };
    if (in.user && in.reclaim) {
        BoolMask defect(size_t(n), 0);
        for (int64_t i = 0; i < n; ++i) defect[size_t(i)] = hole[size_t(i)] && userAt(i) == 1;
        const BoolMask d5 = Imaging::dilate(defect, W, H, 5);
        // The ring between 8 and 16 px from the core shows the surroundings without the defect or
        // its soft rim.
        const BoolMask r16 = Imaging::dilate(core, W, H, 16), r8 = Imaging::dilate(core, W, H, 8);
        double sx = 0, sy = 0, sl = 0, sxx = 0, syy = 0, sxy = 0, slx = 0, sly = 0, N = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (!r16[size_t(i)] || r8[size_t(i)]) continue;
            const double x = double(i % cw), y = double(i / cw), l = lumAt(i);
            sx += x, sy += y, sl += l, sxx += x * x, syy += y * y, sxy += x * y, slx += l * x, sly += l * y, N += 1;
        }
        // With fewer samples a plane would follow noise, and nothing is reclaimed.
        if (N >= 30) {
            const double mx = sx / N, my = sy / N, mL = sl / N;
            const double vxx = sxx / N - mx * mx, vyy = syy / N - my * my, cxy = sxy / N - mx * my;
            // Near zero when the samples lie on a line or in one spot. The slopes then stay 0 and
            // the plane is flat at the mean.
            const double det = vxx * vyy - cxy * cxy;
            double a = 0, b = 0;
            if (det > 1e-6) {
                const double cxL = slx / N - mL * mx, cyL = sly / N - mL * my;
                // The least-squares slopes of brightness across and down, solved from the two
                // covariance equations.
                a = (vyy * cxL - cxy * cyL) / det;
                b = (vxx * cyL - cxy * cxL) / det;
            }
            // How far a pixel is above or below the fitted surroundings, so that a gradient such
            // as a sky does not read as a defect.
            const auto dev = [&](int64_t i) {
                return lumAt(i) - (mL + a * (double(i % cw) - mx) + b * (double(i / cw) - my));
            };
            double sum = 0;
            int64_t m = 0;
            for (int64_t i = 0; i < n; ++i)
                if (defect[size_t(i)]) sum += dev(i), ++m;
            if (m > 0) {
                const double sign = sum >= 0 ? 1.0 : -1.0;
                // The defect must differ by 3 levels on average, and an erased pixel by 1.5 in the
                // same direction. With a mean of -6, a pixel at -2 joins, while -1 and +2 do not.
                if (std::abs(sum / double(m)) >= 3.0)
                    for (int64_t i = 0; i < n; ++i)
                        if (hole[size_t(i)] && d5[size_t(i)] && !defect[size_t(i)] && userAt(i) == 2 &&
                            dev(i) * sign >= 1.5)
                            reclaimed.insert(crop.full(i));
                if (!reclaimed.empty()) {
                    in.reclaim->px.assign(reclaimed.begin(), reclaimed.end());
                    // The set has no defined order, so sorting makes the list the same for the
                    // same pixels.
                    std::sort(in.reclaim->px.begin(), in.reclaim->px.end());
                    dlog("reclaim: " + num(int64_t(reclaimed.size())) +
                         " erased skirt px read as the defect's shoulder (defect " + printed("%+.1f", sum / double(m)) +
                         " levels) and join the fill");
                }
            }
        }
    }
    // 11. What the user erased is never filled unless it was just reclaimed.
    if (in.user)
        for (int64_t i = 0; i < n; ++i)
            if (hole[size_t(i)] && userAt(i) == 2 && !reclaimed.count(crop.full(i))) {
                hole[size_t(i)] = 0;
                crop.takeFirst(i);
            }
    // 12. Hole to footprint.
    if (params.holeToFootprint) {
        // Pixels more than 2 px from what is written are returned as context, whichever earlier
        // step had added them.
        const BoolMask wide = Imaging::dilate(write, W, H, 2);
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i)
            if (hole[size_t(i)] && !wide[size_t(i)]) {
                hole[size_t(i)] = 0;
                crop.takeFirst(i);
                ++k;
            }
        if (k > 0)
            dlog("holetofootprint: " + num(k) + " hole px beyond the stroke returned to context, " +
                 num(countOf(hole)) + " left");
    }
    // 13. Start values of the hole.
    const bool fromFirst = params.fromFirst;
    for (int64_t i = 0; i < n; ++i) {
        if (!hole[size_t(i)]) continue;
        // A healed pixel starts from the earlier repair if the parameters say so. The remaining
        // hole pixels start from the unhealed picture, whatever earlier steps left in the working
        // copy.
        if (fromFirst && healed[size_t(i)])
            crop.takeFirst(i);
        else
            crop.takePicture(i);
    }

    // 14. Start of the fill and dumps.
    if (tFill) *tFill = std::chrono::system_clock::now();
    // One stamp for all dumps of this fill, so its files and log lines can be matched.
    const std::string stamp =
        num(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const std::optional<std::filesystem::path> dumps = Inpainter::dumpDir();
    const std::optional<std::string>& pref = params.dumpPreference;
    dlog("healdump: dir=" + (dumps ? dumps->string() : std::string("nil")) + " pref=" + pref.value_or("nil"));
    if (dumps) {
        // The unhealed picture cut to the crop, for comparison with the start crop and the
        // context.
        std::vector<uint8_t> original(size_t(4 * n));
        for (int64_t i = 0; i < n; ++i) std::copy_n(picture(i), 4, original.begin() + 4 * i);
        Inpainter::dumpMask(write, W, H, "heal-" + stamp + "-stroke");
        Inpainter::dumpMask(footprint, W, H, "heal-" + stamp + "-footprint");
        if (holeNoHeld) Inpainter::dumpMask(*holeNoHeld, W, H, "heal-" + stamp + "-holenoheld");
        Inpainter::dumpMask(hole, W, H, "heal-" + stamp + "-hole");
        Inpainter::dumpRGBA(crop.first8, W, H, "heal-" + stamp + "-crop");
        Inpainter::dumpRGBA(original, W, H, "heal-" + stamp + "-original");
        Inpainter::dumpRGBA(crop.work8, W, H, "heal-" + stamp + "-ctx");
        dlog("healdump: " + stamp + " footprint " + num(countOf(footprint)) + " px, stroke " + num(countOf(write)) +
             " px, hole " + num(countOf(hole)) + " px, crop " + num(cw) + "x" + num(ch));
    }

    // 15. Loop clip.
    HEAL_BAIL();
    if (in.clip) {
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i)
            if (hole[size_t(i)] && !in.clip->contains(in.x0 + i % cw, in.y0 + i / cw, 1)) hole[size_t(i)] = 0, ++k;
        if (k > 0) dlog("lintclip: " + num(k) + " px outside the loop dropped from the hole");
        // An empty hole is a result of its own and not a failure, so the inpainting is not
        // started.
        if (countOf(hole) == 0) {
            dlog("lintclip: nothing left inside the loop");
            return FillResult::nothingInLoop();
        }
    }

    // 16. The fill.
    const BoolMask unreliable = side.replaced.empty() ? healed : orMask(healed, side.replaced);
    Inpainter::Options options;
    options.lama = in.lama;
    options.attempt = in.healAttempt;
    options.destripe = false;
    options.iterations = 400;
    options.allowPrepass = true;
    // A thin defect found along the stroke is filled as a detected mark of that shape is.
    options.handStroke = !thinLine;
    // The caller's choice counts if there is one. Without it, a stroke is a brush footprint and a
    // loop is not. A thin line overrides both.
    options.brushFootprint = !thinLine && in.brushFootprint.value_or(!in.clip.has_value());
    // A view of the local mask, which therefore has to live until the inpainting returns.
    options.unreliable = std::span<const uint8_t>(unreliable);
    options.allowSegments = true;
    options.draft = false;
    options.shouldContinue = goOn;
    options.params = in.tuning;
    std::optional<Inpainter::Repaired> filled = Inpainter::inpaint(
        crop.work8, crop.work16 ? std::optional<std::span<const uint16_t>>(*crop.work16) : std::nullopt, W, H, hole,
        options);
    // The patches index the result up to 4 * n, so a wrong size is treated like no result. The
    // token tells a cancelled fill from a failed one.
    if (!filled || filled->rgba.size() != size_t(4 * n)) {
        if (token.isSet()) {
            dlog("healcancel: the fill stopped");
            return FillResult::failed(true);
        }
        return FillResult::failed(false);
    }
    // 17. Dump of the result.
    if (dumps) {
        Inpainter::dumpRGBA(filled->rgba, W, H, "heal-" + stamp + "-filled");
        const Inpainter::RunStats run = Inpainter::lastRun();
        dlog("healdump: " + stamp + " routed " + num(run.marks) + " marks, " + num(run.maskedPixels) + " px masked, " +
             num(run.toLama) + " to LaMa (" + num(run.lamaPixels) + " px)");
    }

    // 18. Feather.
    const int64_t F = params.feather;
    std::vector<int64_t> distance;
    // Peels `write` from the outside, one ring per round. With a feather of 3 the rings get 1, 2
    // and 3 and the inside 4, which step 19 turns into weights of 0.25, 0.5, 0.75 and 1.
    if (F > 0) {
        distance.assign(size_t(n), 0);
        BoolMask m = write;
        int64_t left = countOf(m);
        for (int64_t d = 1; d <= F && left > 0; ++d) {
            // Edges are judged on the mask as it was when the round began. Otherwise pixels
            // removed in this round would expose their neighbours, and one round would eat through
            // the whole mask.
            const BoolMask start = m;
            for (int64_t i = 0; i < n; ++i) {
                if (!start[size_t(i)]) continue;
                const int64_t x = i % cw, y = i / cw;
                // The border tests come first, so the neighbours are not read outside the crop.
                const bool edge = x == 0 || y == 0 || x == cw - 1 || y == ch - 1 || !start[size_t(i - 1)] ||
                                  !start[size_t(i + 1)] || !start[size_t(i - cw)] || !start[size_t(i + cw)];
                if (edge) distance[size_t(i)] = d, m[size_t(i)] = 0, --left;
            }
        }
        for (int64_t i = 0; i < n; ++i)
            if (m[size_t(i)]) distance[size_t(i)] = F + 1;
    }

    // 19. Patches.
    const RebateModel* model = side.model ? &*side.model : nullptr;
    // A model whose planes do not match the crop is ignored, and the pixels come from the fill
    // instead.
    const bool modelFits = model && model->synth.size() == size_t(n) && model->out8.size() == size_t(4 * n);
    const std::vector<uint8_t>& R = filled->rgba;
    const std::vector<uint16_t>* R16 = filled->rgba16 ? &*filled->rgba16 : nullptr;
    const std::vector<uint16_t>* W16 = crop.work16 ? &*crop.work16 : nullptr;
    const std::vector<uint16_t>* O16 = crop.first16 ? &*crop.first16 : nullptr;
    const std::vector<uint16_t>* M16 =
        modelFits && model->out16 && model->out16->size() == size_t(4 * n) ? &*model->out16 : nullptr;
    FillResult result;
    result.kind = FillResult::Kind::patches;
    for (int64_t i = 0; i < n; ++i) {
        // Pixels that the same-side analysis wants kept get no patch, so the answer leaves them
        // out.
        if (!write[size_t(i)] || (!side.keep.empty() && side.keep[size_t(i)])) continue;
        const int64_t g = crop.full(i);
        const size_t b = size_t(4 * i);
        // Alpha is not compared. `same` and `near` compare the fill with what it was given, and
        // `origNear` compares that with the crop at the start.
        bool near = true, origNear = true, same = true;
        for (int c = 0; c < 3; ++c) {
            const int r = R[b + size_t(c)], wv = crop.work8[b + size_t(c)], o = crop.first8[b + size_t(c)];
            near = near && std::abs(r - wv) <= 3;
            origNear = origNear && std::abs(o - wv) <= 3;
            same = same && r == wv;
        }
        const bool fromModel = modelFits && model->synth[size_t(i)];
        // Where the fill changed nothing, or hardly anything while the start crop differed, the
        // start crop is answered. With a working value of 120, a fill of 122 and a start value of
        // 100, the answer is 100, so an earlier repair is not replaced by the picture it covered.
        const bool fromFirstRead = !fromModel && (same || (near && !origNear));
        const uint8_t* S = fromModel ? model->out8.data() + b : fromFirstRead ? crop.first8.data() + b : R.data() + b;
        // The weight of the new value, from 1 / (F + 1) at the rim of the written area to 1
        // inside.
        const double t = F > 0 ? std::min(1.0, double(distance[size_t(i)]) / double(F + 1)) : 1.0;
        // Pixels taken from the start crop need no blending, as both ends would be the same.
        const bool blended = F > 0 && !fromFirstRead && t < 1;
        Patch8 p8{g, {}};
        for (int c = 0; c < 3; ++c)
            p8.rgb[size_t(c)] = blended ? mixed<uint8_t>(crop.first8[b + size_t(c)], S[c], t) : S[c];
        result.rgba.push_back(p8);

        const uint16_t* S16 = nullptr;
        bool blend16 = false;
        // The 16-bit value follows the same order of sources but is chosen separately, since each
        // of the 16-bit planes may be absent.
        if (fromModel && M16 && O16) {
            S16 = M16->data() + b;
            blend16 = blended;
        } else if (!R16) {
            // The 8-bit patch is already stored, so this skips the 16-bit one alone, and `rgba16`
            // can end up shorter than `rgba`.
            continue;
        } else {
            const uint16_t* r16 = R16->data() + b;
            bool done = false;
            if (in.deep && W16) {
                const uint16_t* w16 = W16->data() + b;
                // In a deep heal, unchanged means equal in all 16 bits. A change too small for the
                // 8-bit values still counts as filled unless the second test catches it.
                if (std::equal(r16, r16 + 3, w16)) {
                    S16 = O16 ? O16->data() + b : r16;
                    done = true;
                } else if (near && !origNear && O16) {
                    S16 = O16->data() + b;
                    done = true;
                }
            }
            if (!done) {
                // The fill's own value, blended if there is a 16-bit start crop to blend with.
                S16 = r16;
                blend16 = blended && O16;
            }
        }
        Patch16 p16{g, {}};
        // `blend16` is set only where `O16` exists, which makes the dereference valid.
        for (int c = 0; c < 3; ++c)
            p16.rgb[size_t(c)] = blend16 ? mixed<uint16_t>((*O16)[b + size_t(c)], S16[c], t) : S16[c];
        result.rgba16.push_back(p16);
    }
#undef HEAL_BAIL
    return result;
}

}  // namespace LiveHeal
