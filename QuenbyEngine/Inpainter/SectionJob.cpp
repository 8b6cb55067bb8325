// One section of the section re-heal. A section on a hard edge goes to the live heal's brush
// pipeline, whose answer is judged by how far it moves the film beyond the mark and, through the
// crossing referee, against the line across the mark; any other section of a long mark goes
// through the repair pipeline on its crop alone, whose answer is kept unless its grain is out of
// line with the film and the first repair's is nearer. Short sections off an edge are left.

#include <algorithm>
#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

using InpaintSupport::format;

// Ties one section's crop to the whole picture. Pixels are numbered row by row in both, so an
// index only means something together with its own row length, cw for the crop and width for the
// picture. The min and max fields are the section's bounding box in crop coordinates, both ends
// inclusive.
struct Crop {
    const SectionJob& job;
    int width;
    int64_t cw, ch;
    std::vector<int64_t> local;  // the section's crop indices, in its order
    int64_t minLX, maxLX, minLY, maxLY;
    // With width 1000, x0 100, y0 50 and cw 200, crop index 405 is row 2, column 5, so picture
    // pixel 52 * 1000 + 105 = 52105; cropOf takes 52105 back to 405.
    int64_t picture(int64_t k) const { return (job.y0 + k / cw) * width + job.x0 + k % cw; }
    // The pixel must lie inside the crop: nothing is checked here, and one left or right of it
    // would come out as an index in a neighbouring row.
    int64_t cropOf(int64_t p) const { return (p / width - job.y0) * cw + p % width - job.x0; }
};

// Drops a brush answer's entries beyond the section's reach (one there would be written where a
// section running beside it reads); answers how many were dropped.
template <typename Patch>
int64_t keepWithin(std::vector<Patch>& list, const SectionJob& job, const SectionReach& reach) {
    const size_t before = list.size();
    const int64_t size = job.cw * job.ch;
    // The index range is tested first because the column and row worked out after it mean nothing
    // for an index outside the crop. The reach is in picture coordinates with both ends inclusive,
    // so a pixel exactly on x1 or y1 stays.
    std::erase_if(list, [&](const Patch& e) {
        if (e.index < 0 || e.index >= size) return true;
        const int64_t x = job.x0 + e.index % job.cw, y = job.y0 + e.index / job.cw;
        return x < reach.x0 || x > reach.x1 || y < reach.y0 || y > reach.y1;
    });
    return int64_t(before - list.size());
}

double lumaOf(const std::array<uint8_t, 3>& v) { return (0.299 * v[0] + 0.587 * v[1]) + 0.114 * v[2]; }

// Takes pixel indices, not sample indices, and one for each picture, since a crop and the whole
// picture number the same pixel differently. The fourth sample is left out of the comparison.
bool sameRGB(std::span<const uint8_t> a, int64_t pa, std::span<const uint8_t> b, int64_t pb) {
    return a[size_t(4 * pa)] == b[size_t(4 * pb)] && a[size_t(4 * pa + 1)] == b[size_t(4 * pb + 1)] &&
           a[size_t(4 * pa + 2)] == b[size_t(4 * pb + 2)];
}

// A brush answer handed to the plain branch after the outside-write judgement refused it.
struct Refused {
    // Both members speak in crop indices: the answer's entries index straight into onMark, which
    // is as large as the crop and marks the section with a 1 px rim.
    BrushPatches answer;
    BoolMask onMark;
};

// The plain branch's answer on the section, judged as a brush answer is: the first repair stays
// where the answer scatters dark specks the film has not, or lies further from the line across
// the mark (a rounder section's pixels each across their narrowest way). It is a second try of
// the first repair's own fill, so it has to come out nearer, not merely close. Its grain alone
// says nothing of either.
bool plainRefused(const Crop& k, std::span<const uint8_t> out, const RehealContext& ctx, const Repaired& answer,
                  const std::string& at) {
    // The answer is rewritten as a list of brush patches so that the judges of a brush answer can
    // take it unchanged. Pixels still in the original's colour are left out, as the repair did
    // nothing there.
    std::vector<BrushPatch> written;
    for (size_t i = 0; i < k.job.section.size(); ++i) {
        const int64_t p = k.local[i];
        if (sameRGB(answer.rgba, p, ctx.original, k.job.section[i])) continue;
        BrushPatch e;
        e.index = PixelIndex(p);
        for (size_t c = 0; c < 3; ++c) e.rgb[c] = answer.rgba[size_t(4 * p) + c];
        written.push_back(e);
    }
    // With nothing changed there is nothing to judge; the caller then goes on to its write step,
    // which handles unchanged pixels itself.
    if (written.empty()) return false;
    // The trial compares the answer with what `out` holds now, the first repair, so this has to
    // run before any pixel of the answer is written there.
    const BrushTrial trial{ctx.width, ctx.height, ctx.mask, ctx.original, out, written};
    const std::optional<SpeckVerdict> specks = brushSpecks(trial, k.job.x0, k.job.y0, k.cw, k.ch);
    if (specks && specks->refuse) {
        dlog("reheal: section at " + at + " kept the first repair, the answer puts " + std::to_string(specks->brush) +
             " dark specks on the film (the first repair " + std::to_string(specks->first) + ")");
        return true;
    }
    // The referee may give no verdict, and that counts as no objection: only a verdict that the
    // first repair wins refuses the answer.
    const std::optional<RefereeVerdict> v =
        crossingReferee(k.job.section, trial, k.job.x0, k.job.y0, k.cw, ctx.params.plainRefereeRatio,
                        ctx.params.plainRound ? 1.0 : 0.0);
    if (v && v->firstWins) {
        dlog(format("reheal: section at %s kept the first repair, nearer the line across the mark (%.1f against %.1f "
                    "levels)",
                    at.c_str(), v->firstErr, v->brushErr));
        return true;
    }
    return false;
}

// Repairs the crop, decides whether the answer or the first repair stays, and writes the section's
// pixels into `out`. A brush answer refused earlier comes along as `refused` and is used at the
// end only if the section is still almost wholly in its original colours.
SectionResult plainBranch(const Crop& k, std::span<uint8_t> out, std::span<uint16_t> out16,
                          const RehealContext& ctx, const std::vector<uint8_t>& crop,
                          const std::vector<uint16_t>& crop16, const BoolMask& localMask,
                          const std::optional<Refused>& refused, const ShouldContinue& continueCheck,
                          Repaired& canvas) {
    const SectionJob& job = k.job;
    const bool deep = ctx.deep();
    Options o;
    o.brushMask = std::span<const uint8_t>(localMask);
    o.lama = ctx.lama;
    o.attempt = 0;
    o.destripe = false;
    o.iterations = 400;
    o.allowPrepass = true;
    o.allowSegments = false;
    o.shouldContinue = continueCheck;
    o.params = ctx.tuning;
    // The canvas arrives holding the crop with the original's pixels on the section, and its
    // buffers are moved into the repair. `crop` stays intact beside it, which the film measurement
    // below relies on.
    std::optional<Repaired> answer =
        inpaintIn(std::move(canvas), crop, deep ? std::optional<std::span<const uint16_t>>(crop16) : std::nullopt,
                  int(k.cw), int(k.ch), localMask, o);
    SectionResult result;
    // Without an answer `out` is left as it was, and a refused brush answer is not used either.
    if (!answer) return result;
    // The answer's buffers serve the next section's repair.
    struct GiveBack {
        // The destructor runs at each return from here on and moves the pixel buffers out of the
        // answer, so nothing may hold a reference into them past this function.
        Repaired& to;
        Repaired& from;
        ~GiveBack() {
            to.rgba = std::move(from.rgba);
            to.rgba16 = std::move(from.rgba16);
        }
    } giveBack{canvas, *answer};
    const std::string at = std::to_string(job.cx) + "," + std::to_string(job.cy);

    // True means that the first repair, already in `out`, stays and the answer is not written.
    bool keep = false;
    if (ctx.params.grainCheck) {
        // The window is the section's box grown by 12 px. It ends at cw - 2 and ch - 2 because
        // each pixel is compared with its right and lower neighbour: in a crop 200 wide x stops at
        // 198, and 199 is still read as a neighbour.
        const int64_t bx0 = std::max<int64_t>(0, k.minLX - 12), bx1 = std::min<int64_t>(k.cw - 2, k.maxLX + 12);
        const int64_t by0 = std::max<int64_t>(0, k.minLY - 12), by1 = std::min<int64_t>(k.ch - 2, k.maxLY + 12);
        int64_t nGrain = 0, nFilm = 0;
        double grain = 0, first = 0, film = 0;
        // Sums the three colours without dividing, so differences are three times a mean level;
        // the logs divide by 3, while the comparisons below need no scaling as all sides carry the
        // same factor.
        auto S = [](std::span<const uint8_t> picture, int64_t p) {
            return int64_t(picture[size_t(4 * p)]) + picture[size_t(4 * p + 1)] + picture[size_t(4 * p + 2)];
        };
        if (bx0 < bx1 && by0 < by1)
            for (int64_t y = by0; y <= by1; ++y) {
                // The crop's pixel p and its picture pixel P, with their right and lower neighbours.
                const int64_t rowP = (job.y0 + y) * ctx.width + job.x0;
                for (int64_t x = bx0; x <= bx1; ++x) {
                    const int64_t p = y * k.cw + x, P = rowP + x;
                    for (const auto [q, Q] : {std::pair{p + 1, P + 1}, std::pair{p + k.cw, P + ctx.width}}) {
                        // Grain is the mean step between neighbours. A pair counts for the repair
                        // only with both ends in the section, and for the film only with both ends
                        // off the section and off the whole mask. A pair across the border counts
                        // for neither, so the step from fill to film does not pass for grain.
                        if (localMask[size_t(p)] && localMask[size_t(q)]) {
                            grain += double(std::llabs(S(answer->rgba, p) - S(answer->rgba, q)));
                            first += double(std::llabs(S(out, P) - S(out, Q)));
                            ++nGrain;
                        } else if (!localMask[size_t(p)] && !localMask[size_t(q)] && !ctx.mask[size_t(P)] &&
                                   !ctx.mask[size_t(Q)]) {
                            film += double(std::llabs(S(crop, p) - S(crop, q)));
                            ++nFilm;
                        }
                    }
                }
            }
        // Too few pairs give no usable mean, so the grain has no say: `keep` stays false and the
        // decision passes to the referee, if it is on.
        if (nGrain < 40 || nFilm < 200) {
            dlog("reheal: section at " + at + " grain not measured (n " + std::to_string(nGrain) + "/" +
                 std::to_string(nFilm) + ")");
        } else {
            const double g = grain / double(nGrain), f = film / double(nFilm), r = first / double(nGrain);
            dlog(format("reheal: section at %d,%d grain %.1f, film %.1f, first repair %.1f (n %d/%d)", int(job.cx),
                        int(job.cy), g / 3, f / 3, r / 3, int(nGrain), int(nFilm)));
            // With film at 30, an answer below 27.6 is too smooth, and one above 32.4 too rough,
            // the latter only with `rough` set.
            const bool outOfBand = g < 0.92 * f || (ctx.params.rough && g > 1.08 * f);
            // Being out of band is not enough; the first repair must also be nearer. Film 30,
            // answer 24 and first repair 27 give 6 against 3, so the first repair stays; with a
            // first repair of 40 it is 6 against 10 and the answer is taken. A tie goes to the
            // answer.
            keep = outOfBand && std::fabs(g - f) > std::fabs(r - f);
            if (keep)
                dlog(format("reheal: section at %d,%d kept the first repair, grain %.1f against film %.1f (first repair "
                            "%.1f)",
                            int(job.cx), int(job.cy), g / 3, f / 3, r / 3));
        }
    }
    // Asked only when the grain has not already settled for the first repair.
    if (!keep && ctx.params.plainReferee) keep = plainRefused(k, out, ctx, *answer, at);
    if (!keep) {
        const bool answer16 = deep && answer->rgba16.has_value();
        const bool revert = ctx.params.revertUntouched;
        for (size_t i = 0; i < job.section.size(); ++i) {
            const int64_t P = job.section[i], p = k.local[i];
            bool unchanged = sameRGB(answer->rgba, p, ctx.original, P);
            // Two 16-bit values can differ and still round to the same 8-bit one, so on a deep run
            // a pixel counts as unchanged only when both depths agree with the original.
            if (unchanged && answer16)
                for (size_t c = 0; c < 3; ++c)
                    unchanged = unchanged && (*answer->rgba16)[size_t(4 * p) + c] == ctx.original16[size_t(4 * P) + c];
            if (unchanged) {
                // Where the answer leaves the original's colour, the first repair's pixel stays by
                // default; with revertUntouched the original is put back over it, in both depths
                // on a deep run.
                if (!revert) continue;
                std::copy_n(ctx.original.begin() + 4 * P, 4, out.begin() + 4 * P);
                if (deep) std::copy_n(ctx.original16.begin() + 4 * P, 4, out16.begin() + 4 * P);
            } else {
                std::copy_n(answer->rgba.begin() + 4 * p, 4, out.begin() + 4 * P);
                if (answer16) std::copy_n(answer->rgba16->begin() + 4 * p, 4, out16.begin() + 4 * P);
            }
        }
    }
    if (refused) {
        int64_t changed = 0;
        // Counted in `out` after the writing above, so it covers whichever repair stayed there.
        for (PixelIndex P : job.section) changed += !sameRGB(out, P, ctx.original, P);
        // Under a tenth changed means the mark is practically still there. For a section of 200
        // px, 19 changed pixels bring the refused brush answer in, 20 do not.
        if (changed * 10 < int64_t(job.section.size())) {
            int64_t used = 0;
            for (const BrushPatch& e : refused->answer.rgba) {
                // The answer was refused for what it did to the film beyond the mark, so only its
                // entries on the mark and the 1 px rim are used.
                if (!refused->onMark[size_t(e.index)]) continue;
                const int64_t P = k.picture(e.index);
                const bool inMask = ctx.mask[size_t(P)];
                if (!inMask && ctx.erased(P)) continue;
                std::copy(e.rgb.begin(), e.rgb.end(), out.begin() + 4 * P);
                ++used;
                // Pixels written outside the mask are reported to the caller, which cannot tell
                // them from the section alone.
                if (!inMask) result.reach.push_back(PixelIndex(P));
            }
            if (deep)
                for (const BrushPatch16& e : refused->answer.rgba16) {
                    if (!refused->onMark[size_t(e.index)]) continue;
                    const int64_t P = k.picture(e.index);
                    if (!ctx.mask[size_t(P)] && ctx.erased(P)) continue;
                    std::copy(e.rgb.begin(), e.rgb.end(), out16.begin() + 4 * P);
                }
            dlog("reheal: edge section at " + at + ": plain branch wrote " + std::to_string(changed) + " of " +
                 std::to_string(job.section.size()) + " px; the refused brush answer's " + std::to_string(used) +
                 " on-mark px used instead");
        }
    }
    result.sections = 1;
    result.reach = InpaintSupport::makeSet(std::move(result.reach));
    return result;
}

}  // namespace

// The section's bounding box grown by kSectionReach and cut to the crop, in picture coordinates
// with inclusive ends: for x0 100 and cw 200, x1 is at most 299.
SectionReach sectionReach(const SectionJob& job, int width) {
    const InpaintSupport::Window b = InpaintSupport::boundsOf(job.section, width);
    return {std::max(job.x0, b.x0 - kSectionReach), std::max(job.y0, b.y0 - kSectionReach),
            std::min(job.x0 + job.cw - 1, b.x1 + kSectionReach), std::min(job.y0 + job.ch - 1, b.y1 + kSectionReach)};
}

// Hands over a spare set of buffers with whatever its last user left in it, so the taker has to
// size and fill it. With none spare it makes a new one rather than wait, so there come to be as
// many sets as were held at once.
std::unique_ptr<SectionBuffers> SectionScratch::take() {
    std::lock_guard guard(lock_);
    if (spare_.empty()) return std::make_unique<SectionBuffers>();
    std::unique_ptr<SectionBuffers> buffers = std::move(spare_.back());
    spare_.pop_back();
    return buffers;
}

void SectionScratch::give(std::unique_ptr<SectionBuffers> buffers) {
    std::lock_guard guard(lock_);
    spare_.push_back(std::move(buffers));
}

// On entry `out` holds the first repair, and any return that writes nothing leaves it standing.
// The crop is built once, the section is routed by whether it lies on a hard edge, and the brush
// branch can still fall back to the plain one after its answer has been judged.
SectionResult rehealSection(const SectionJob& job, std::span<uint8_t> out, std::span<uint16_t> out16,
                            const RehealContext& ctx, const ShouldContinue& continueCheck, SectionScratch* scratch) {
    const int width = ctx.width;
    const bool deep = ctx.deep();
    // The bounds start inside out (minimum at the crop's size, maximum at -1), so the first pixel
    // of the section sets all four.
    Crop k{job, width, job.cw, job.ch, {}, job.cw, -1, job.ch, -1};
    const size_t n = size_t(job.cw * job.ch);
    std::unique_ptr<SectionBuffers> held = scratch ? scratch->take() : std::make_unique<SectionBuffers>();
    struct GiveBack {
        SectionScratch* scratch;
        std::unique_ptr<SectionBuffers>& held;
        // Returns the buffers on every way out. The plain branch has by then put the answer's
        // storage back into them, so the next section finds it already allocated.
        ~GiveBack() {
            if (scratch) scratch->give(std::move(held));
        }
    } giveBack{scratch, held};
    // Every crop sample is written below, so a used buffer needs no clearing.
    std::vector<uint8_t>& crop = held->crop;
    crop.resize(4 * n);
    std::vector<uint16_t>& crop16 = held->crop16;
    crop16.resize(deep ? 4 * n : 0);
    // The plain branch repairs the crop in a copy of it: each row is copied there while it is
    // at hand, rather than the whole crop again from memory.
    Repaired& canvas = held->answer;
    canvas.rgba.resize(4 * n);
    if (deep) {
        if (!canvas.rgba16) canvas.rgba16.emplace();
        canvas.rgba16->resize(4 * n);
    } else {
        // A used buffer may still carry 16-bit samples from a deep run; dropping them keeps the
        // canvas in step with this run's depth.
        canvas.rgba16.reset();
    }
    // The surroundings come from `out`, so marks already repaired near the section are seen
    // repaired. Here `from` counts pixels and `to` counts samples.
    for (int64_t y = 0; y < job.ch; ++y) {
        const int64_t from = (job.y0 + y) * width + job.x0, to = 4 * y * job.cw;
        std::copy_n(out.begin() + 4 * from, 4 * job.cw, crop.begin() + to);
        std::copy_n(crop.begin() + to, 4 * job.cw, canvas.rgba.begin() + to);
        if (deep) {
            std::copy_n(out16.begin() + 4 * from, 4 * job.cw, crop16.begin() + to);
            std::copy_n(crop16.begin() + to, 4 * job.cw, canvas.rgba16->begin() + to);
        }
    }
    BoolMask& localMask = held->localMask;
    // Unlike the crops this must be cleared, since only the section's own pixels are set below.
    localMask.assign(n, 0);
    // The section's pixels are put back to the original in both copies, so the new repair starts
    // from the mark itself and not from the first repair's fill. k.local is filled in the same
    // order as job.section, and the plain branch pairs the two by position.
    for (PixelIndex P : job.section) {
        const int64_t p = k.cropOf(P);
        k.local.push_back(p);
        localMask[size_t(p)] = 1;
        std::copy_n(ctx.original.begin() + 4 * P, 4, crop.begin() + 4 * p);
        std::copy_n(ctx.original.begin() + 4 * P, 4, canvas.rgba.begin() + 4 * p);
        if (deep) {
            std::copy_n(ctx.original16.begin() + 4 * P, 4, crop16.begin() + 4 * p);
            std::copy_n(ctx.original16.begin() + 4 * P, 4, canvas.rgba16->begin() + 4 * p);
        }
        k.minLX = std::min(k.minLX, p % job.cw);
        k.maxLX = std::max(k.maxLX, p % job.cw);
        k.minLY = std::min(k.minLY, p / job.cw);
        k.maxLY = std::max(k.maxLY, p / job.cw);
    }
    const std::string at = std::to_string(job.cx) + "," + std::to_string(job.cy);
    auto plain = [&](const std::optional<Refused>& refused) {
        return plainBranch(k, out, out16, ctx, crop, crop16, localMask, refused, continueCheck, canvas);
    };

    // Route.
    const Box box{k.minLX, k.minLY, k.maxLX, k.maxLY, int64_t(job.section.size())};
    bool hard = straddlesEdge(crop, int(job.cw), int(job.ch), localMask, box, false, ctx.params.straddleFloor);
    if (!hard) {
        // Only short marks, or long ones with softEdge on, get the second, milder edge test below;
        // other long sections go straight to the plain branch.
        if (!ctx.params.softEdge && !job.isShort) return plain(std::nullopt);
        // The ring 2 px about the section lies in its box grown by 2: dilated there alone, it is
        // the same ring, read in the same order.
        const int64_t gx0 = std::max<int64_t>(0, k.minLX - 2), gx1 = std::min(job.cw - 1, k.maxLX + 2);
        const int64_t gy0 = std::max<int64_t>(0, k.minLY - 2), gy1 = std::min(job.ch - 1, k.maxLY + 2);
        const int64_t gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
        BoolMask box(size_t(gw * gh));
        for (int64_t y = 0; y < gh; ++y)
            std::copy_n(localMask.begin() + (gy0 + y) * job.cw + gx0, gw, box.begin() + y * gw);
        const BoolMask grown = Imaging::dilate(box, int(gw), int(gh), 2);
        std::vector<float> ring;
        for (int64_t y = 0; y < gh; ++y)
            for (int64_t x = 0; x < gw; ++x) {
                const size_t p = size_t((gy0 + y) * job.cw + gx0 + x);
                if (grown[size_t(y * gw + x)] && !localMask[p])
                    ring.push_back((float(crop[4 * p]) + float(crop[4 * p + 1]) + float(crop[4 * p + 2])) / 3.0f);
            }
        // Fewer than 24 ring pixels decide nothing and the section counts as off an edge.
        // Otherwise the spread is taken between the 10th and 90th percentile, ranks 5 and 45 of 50
        // pixels, so a few stray pixels do not make an edge; 40 levels or more do.
        if (ring.size() >= 24) {
            const auto [low, high] = OrderStatistics::atRanks(ring, ring.size() / 10, (ring.size() * 9) / 10);
            hard = high - low >= 40.0f;
        }
        if (!hard) {
            if (!job.isShort) return plain(std::nullopt);
            dlog("reheal: short mark at " + at + " (" + std::to_string(job.section.size()) +
                 " px) not on a hard edge, left");
            return {};
        }
    }

    // Brush branch.
    SectionResult kept;
    // The result for an edge section whose first repair stays, whether the brush gave nothing or
    // its answer lost to the first repair.
    kept.skippedEdge = 1;
    auto notHealed = [&] {
        dlog("reheal: edge section at " + at + " not healed by the brush pipeline, first repair kept");
        return kept;
    };
    if (!ctx.params.brushAtEdges || !ctx.brush) return notHealed();
    // Unlike `crop`, this copy keeps the first repair on the section as well; the untouched
    // original goes to the brush beside it, as a crop of its own.
    auto clean = std::make_shared<std::vector<uint8_t>>(4 * n);
    std::shared_ptr<std::vector<uint16_t>> clean16;
    std::vector<uint8_t> originalCrop(4 * n);
    std::vector<uint16_t> originalCrop16(deep ? 4 * n : 0);
    if (deep) clean16 = std::make_shared<std::vector<uint16_t>>(4 * n);
    for (int64_t y = 0; y < job.ch; ++y) {
        // Here `to` counts pixels, not samples as in the loop that built the crop, hence the
        // factor 4 at each use.
        const int64_t from = (job.y0 + y) * width + job.x0, to = y * job.cw;
        std::copy_n(out.begin() + 4 * from, 4 * job.cw, clean->begin() + 4 * to);
        std::copy_n(ctx.original.begin() + 4 * from, 4 * job.cw, originalCrop.begin() + 4 * to);
        if (deep) {
            std::copy_n(out16.begin() + 4 * from, 4 * job.cw, clean16->begin() + 4 * to);
            std::copy_n(ctx.original16.begin() + 4 * from, 4 * job.cw, originalCrop16.begin() + 4 * to);
        }
    }
    const PixelSource cleaned(job.cw, job.ch, clean, clean16);
    PixelList idxs(k.local.begin(), k.local.end());
    std::optional<BrushPatches> answer =
        ctx.brush->fill(cleaned, originalCrop,
                        deep ? std::optional<std::span<const uint16_t>>(originalCrop16) : std::nullopt, int(job.cw),
                        int(job.ch), deep, idxs, {ctx.lama, ctx.tuning});
    if (answer) {
        const SectionReach reach = sectionReach(job, width);
        // This has to come before anything indexes by an entry: the tallies and writes below use
        // e.index on crop-sized tables without checking it.
        const int64_t dropped = keepWithin(answer->rgba, job, reach) + keepWithin(answer->rgba16, job, reach);
        if (dropped > 0)
            dlog("reheal: edge section at " + at + ": " + std::to_string(dropped) +
                 " brush entries beyond the section's reach dropped");
    }
    if (!answer || (deep ? answer->rgba16.empty() : answer->rgba.empty())) return notHealed();

    const bool edgeAll = ctx.params.edgeAll;
    // The section grown by one pixel in all eight directions, so an isolated pixel gives a 3 x 3
    // patch. The rim counts as the mark, and a brush answer that blends over its border is not
    // charged with moving the film there.
    BoolMask onMark(n, 0);
    for (int64_t p : k.local) {
        const int64_t x = p % job.cw, y = p / job.cw;
        for (int64_t yy = std::max<int64_t>(0, y - 1); yy <= std::min(job.ch - 1, y + 1); ++yy)
            for (int64_t xx = std::max<int64_t>(0, x - 1); xx <= std::min(job.cw - 1, x + 1); ++xx)
                onMark[size_t(yy * job.cw + xx)] = 1;
    }
    int64_t inside = 0, outside = 0;
    auto tallyList = [&](const auto& list) {
        for (const auto& e : list) (onMark[size_t(e.index)] ? inside : outside) += 1;
    };
    if (deep) tallyList(answer->rgba16);
    else tallyList(answer->rgba);
    double sumD = 0, sumAbs = 0;
    int64_t moved = 0;
    // Movement is measured against the original, as the film off the mark should stay as it was.
    // Steps of +30 and -30 give a mean |delta| of 30 but a signed mean of 0, so the test uses the
    // absolute one and the signed one only goes to the log.
    for (const BrushPatch& e : answer->rgba) {
        if (onMark[size_t(e.index)]) continue;
        const double d = lumaOf(e.rgb) - luma(ctx.original, k.picture(e.index));
        sumD += d;
        sumAbs += std::fabs(d);
        moved += std::fabs(d) > 20;
    }
    if (outside >= 1)
        dlog(format("reheal: edge section at %d,%d outside writes: mean |delta| %.1f signed %+.1f, %d of %d moved > 20 "
                    "levels",
                    int(job.cx), int(job.cy), sumAbs / double(outside), sumD / double(outside), int(moved),
                    int(outside)));
    const double outMax = ctx.params.outMax;
    bool confine = false, refuse = false;
    // An outMax of 0 or less switches the test off, as does edgeAll. With 50 outside entries and a
    // sum of 600 the mean is 12, over a limit of 10: outConfine then keeps just the on-mark
    // entries, otherwise the whole answer is refused.
    if (outside > 0 && outMax > 0 && !edgeAll && sumAbs / double(outside) > outMax) {
        if (ctx.params.outConfine) {
            confine = true;
            dlog(format("reheal: edge section at %d,%d: outside writes dropped (mean |delta| %.1f > %.0f); %d px on "
                        "the mark kept",
                        int(job.cx), int(job.cy), sumAbs / double(outside), outMax, int(inside)));
        } else {
            refuse = true;
            dlog(format("reheal: edge section at %d,%d: brush answer refused, outside writes move the film %.1f > %.0f "
                        "levels; plain branch",
                        int(job.cx), int(job.cy), sumAbs / double(outside), outMax));
        }
    }
    std::optional<Refused> refused;
    if (refuse) refused = Refused{*answer, onMark};
    int64_t touched = 0;
    for (PixelIndex P : job.section) touched += !sameRGB(out, P, ctx.original, P);
    // Looks for a brush answer that wrote more beside the mark than on it where the first repair
    // also changed under half of the section: of 100 px, 49 touched pass this test and 50 do not.
    if (inside < outside && !edgeAll && 2 * touched < int64_t(job.section.size())) {
        int64_t ring = 0, barrier = 0;
        for (PixelIndex P : job.section) {
            const int64_t x = P % width, y = P / width;
            // The ring is every unmasked pixel within 3 px of a section pixel. One near several
            // section pixels is counted once for each, in both counts, so the share leans towards
            // the film closest to the mark.
            for (int64_t yy = std::max<int64_t>(0, y - 3); yy <= std::min<int64_t>(ctx.height - 1, y + 3); ++yy)
                for (int64_t xx = std::max<int64_t>(0, x - 3); xx <= std::min<int64_t>(width - 1, x + 3); ++xx) {
                    const int64_t q = yy * width + xx;
                    if (ctx.mask[size_t(q)]) continue;
                    ++ring;
                    const double v = luma(ctx.original, q);
                    barrier += v < 16 || v > 244;
                }
        }
        // More than one in twenty nearly black or nearly white counts as a barrier: 11 of 200 is
        // enough, 10 is not.
        if (ring > 0 && double(barrier) / double(ring) > 0.05) {
            dlog("reheal: edge section at " + at + ": brush pipeline wrote " + std::to_string(outside) +
                 " px outside against " + std::to_string(inside) + " inside, first repair left it, ring on a barrier (" +
                 std::to_string(barrier) + " of " + std::to_string(ring) + ")\u2014plain branch instead");
            // `refused` may be empty here; the plain branch then has no brush answer to fall back
            // on.
            return plain(refused);
        }
    }
    if (refused) return plain(refused);
    if (!edgeAll && ctx.params.referee) {
        // Both judges compare the answer with the first repair still in `out`, so they must run
        // before the writing below.
        const std::optional<SpeckVerdict> specks = brushSpecks({width, ctx.height, ctx.mask, ctx.original, out,
                                                               answer->rgba}, job.x0, job.y0, job.cw, job.ch);
        if (specks && specks->refuse) {
            dlog(format("reheal: edge section at %d,%d: first repair kept, the brush answer puts %d dark specks on "
                        "the film (the first repair %d)",
                        int(job.cx), int(job.cy), int(specks->brush), int(specks->first)));
            return kept;
        }
        // The referee sees the whole answer, confined or not: writes that moved the film beyond
        // the mark count against it even where they will not be written.
        const std::optional<RefereeVerdict> v = crossingReferee(job.section, {width, ctx.height, ctx.mask, ctx.original,
                                                                out, answer->rgba}, job.x0, job.y0, job.cw,
                                                                ctx.params.refereeRatio, ctx.params.brushRoundUpTo);
        if (v && v->firstWins) {
            dlog(format("reheal: edge section at %d,%d: first repair kept, nearer the line across the mark (%.1f "
                        "against the brush answer's %.1f levels, %d px)",
                        int(job.cx), int(job.cy), v->firstErr, v->brushErr, int(v->n)));
            return kept;
        }
    }
    SectionResult written;
    written.brushedEdge = 1;
    // Serves both depths. Only the three colours are copied, and the fourth sample stays as it is
    // in the picture.
    auto write = [&](const auto& list, auto picture) {
        for (const auto& e : list) {
            // When confined, entries off the mark are skipped here, though they were counted and
            // judged above.
            if (confine && !onMark[size_t(e.index)]) continue;
            const int64_t P = k.picture(e.index);
            const bool inMask = ctx.mask[size_t(P)];
            if (!inMask && ctx.erased(P)) continue;
            std::copy(e.rgb.begin(), e.rgb.end(), picture.begin() + 4 * P);
            // On a deep run both lists pass through here, so a pixel can be added twice before
            // makeSet.
            if (!inMask) written.reach.push_back(PixelIndex(P));
        }
    };
    write(answer->rgba, out);
    if (deep) write(answer->rgba16, out16);
    written.reach = InpaintSupport::makeSet(std::move(written.reach));
    dlog("reheal: edge section at " + at + " run through the brush pipeline, " + std::to_string(inside) +
         " px on the mark, " + std::to_string(outside) + " beyond it (claimed)");
    return written;
}

}  // namespace Inpainter
