// The 2x prepass: small marks of hand strokes, or on a tonal edge, are repaired in a 224-pixel
// crop enlarged to 448 pixels, where the repair core sees them four times as large, and the
// repaired crop is averaged back down onto the mark's own pixels.

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

// The enlargement is exactly two: kSide is twice kCrop and kHalf is half of it. The 0.5 step in
// enlarge and the 2 x 2 blocks in shrink rest on that ratio, so these three values have to change
// together.
constexpr int kCrop = 224;
constexpr int kHalf = 112;
constexpr int kSide = 448;
// Compared with largest minus smallest coordinate, not with a width: columns 10 to 58 pass, 10 to
// 59 do not.
constexpr int64_t kMaxExtent = 48;
constexpr size_t kMinPixels = 8;

// One mark small enough to try. The four bounds are inclusive picture coordinates, and box()
// passes the pixel count as the box's area.
struct Candidate {
    PixelList px;  // in the order the flood took them
    int64_t minX, minY, maxX, maxY;
    Box box() const { return {minX, minY, maxX, maxY, int64_t(px.size())}; }
};

// 8-connected marks of at most 49 x 49 px and at least 8 px, in the order of their first pixel.
std::vector<Candidate> smallComponents(std::span<const uint8_t> mask, int width, int height) {
    std::vector<Candidate> out;
    std::vector<uint8_t> visited(mask.size(), 0);
    std::vector<PixelIndex> stack;
    const size_t n = size_t(width) * size_t(height);
    for (size_t start = 0; start < n; ++start) {
        if (!mask[start] || visited[start]) continue;
        // The bounds start at opposite extremes so that the first pixel visited sets all four.
        Candidate c{{}, INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
        bool tooBig = false;
        // Marked before the flood begins, so that a neighbour cannot enter the start pixel a
        // second time.
        visited[start] = 1;
        stack.push_back(PixelIndex(start));
        const auto enter = [&](PixelIndex q) {
            if (!mask[size_t(q)] || visited[size_t(q)]) return false;
            visited[size_t(q)] = 1;
            return true;
        };
        // An oversized mark is still flooded to its end. Stopping early would leave pixels
        // unvisited, and the outer loop would then take the rest for separate smaller marks. Only
        // the collecting of pixels stops. The stack is reused without being cleared, so each flood
        // has to leave it empty.
        Imaging::flood(stack, width, height, Imaging::kAxesThenDiagonals, enter, [&](PixelIndex p) {
            const int64_t x = p % width, y = p / width;
            c.minX = std::min(c.minX, x);
            c.maxX = std::max(c.maxX, x);
            c.minY = std::min(c.minY, y);
            c.maxY = std::max(c.maxY, y);
            if (c.maxX - c.minX > kMaxExtent || c.maxY - c.minY > kMaxExtent) tooBig = true;
            if (!tooBig) c.px.push_back(p);
        });
        if (!tooBig && c.px.size() >= kMinPixels) out.push_back(std::move(c));
    }
    return out;
}

struct Job {
    // Row-major picture indices. JobResult holds its values in this same order, so the list must
    // not be reordered between shrink and writeBack.
    PixelList px;
    int64_t x0, y0;  // the mark's box corner, for log lines
    int64_t ox, oy;  // the crop's corner in the picture
};

// The crop's left (top) edge: centred on the mark, kept inside the picture.
int64_t cropOrigin(int64_t lo, int64_t hi, int size) {
    // A mark over columns 300 to 320 in a picture 1000 wide gives 310 - 112 = 198, so the crop
    // covers columns 198 to 421.
    int64_t o = (lo + hi) / 2 - kHalf;
    // Near the far edge the crop slides back: columns 980 to 990 of 1000 give 873, lowered to 776.
    // The size must be at least kCrop, which both callers check first. A mark spans at most 49 px,
    // so it lies wholly inside the crop even after sliding, and shrink relies on this when it
    // indexes without a bounds test.
    o = std::min<int64_t>(o, size - kCrop);
    return o < 1 ? 0 : o;
}

// One job's enlarged crop and hole. A pixel of the enlarged crop is a hole when any crop pixel
// its bilinear sample draws on belongs to the mark. Rounding the half position alone (to one crop
// pixel) left the odd rows and columns past the mark's bottom and right edges out of the hole,
// although the 2 x 2 write-back reads them: those edge pixels came back half unrepaired.
struct Enlarged {
    std::vector<uint8_t> rgba;
    // Set only when a 16-bit picture was passed in; solve2xCrop then hands it to the core beside
    // the 8-bit one.
    std::optional<std::vector<uint16_t>> rgba16;
    BoolMask hole;
};

Enlarged enlarge(const Job& job, std::span<const uint8_t> picture, std::span<const uint16_t> picture16, int width) {
    Enlarged e;
    e.rgba.assign(size_t(kSide) * kSide * 4, 0);
    if (!picture16.empty()) e.rgba16.emplace(size_t(kSide) * kSide * 4, 0);
    e.hole.assign(size_t(kSide) * kSide, 0);
    // Marks this job's own pixels in crop coordinates. Other masked marks that fall inside the
    // crop are not entered, so they are enlarged as ordinary picture and stay outside the hole.
    std::vector<uint8_t> member(size_t(kCrop) * kCrop, 0);
    for (PixelIndex p : job.px) {
        const int64_t x = p % width - job.ox, y = p / width - job.oy;
        if (x >= 0 && y >= 0 && x < kCrop && y < kCrop) member[size_t(y * kCrop + x)] = 1;
    }
    for (int D = 0; D < kSide; ++D) {
        // Even rows fall on a crop row and odd rows halfway between two: D = 7 gives sy = 3.5, y0
        // = 3, y1 = 4 and fy = 0.5. At D = 447 both y0 and y1 are 223, so the last row is repeated
        // instead of reading past the crop. Columns work the same way.
        const double sy = 0.5 * D;
        const int y0 = std::min(kCrop - 1, int(std::floor(sy)));
        const int y1 = std::min(y0 + 1, kCrop - 1);
        const double fy = sy - y0;
        for (int Z = 0; Z < kSide; ++Z) {
            const double sx = 0.5 * Z;
            const int x0 = std::min(kCrop - 1, int(std::floor(sx)));
            const int x1 = std::min(x0 + 1, kCrop - 1);
            const double fx = sx - x0;
            const size_t at = size_t(D) * kSide + size_t(Z);
            // Offsets of the four neighbours in the whole picture: upper left, upper right, lower
            // left, lower right. There is no bounds test here, so the crop must lie inside the
            // picture.
            const size_t a = size_t(((job.oy + y0) * width + job.ox + x0) * 4);
            const size_t b = size_t(((job.oy + y0) * width + job.ox + x1) * 4);
            const size_t c = size_t(((job.oy + y1) * width + job.ox + x0) * 4);
            const size_t d = size_t(((job.oy + y1) * width + job.ox + x1) * 4);
            for (int ch = 0; ch < 3; ++ch) {
                const double v = ((1 - fx) * picture[a + size_t(ch)] + fx * picture[b + size_t(ch)]) * (1 - fy) +
                                 ((1 - fx) * picture[c + size_t(ch)] + fx * picture[d + size_t(ch)]) * fy;
                e.rgba[4 * at + size_t(ch)] = InpaintSupport::toByte(v);
                if (e.rgba16) {
                    // Blended from the 16-bit source itself rather than scaled up from the byte
                    // above, which keeps the finer levels.
                    const double v16 =
                        ((1 - fx) * picture16[a + size_t(ch)] + fx * picture16[b + size_t(ch)]) * (1 - fy) +
                        ((1 - fx) * picture16[c + size_t(ch)] + fx * picture16[d + size_t(ch)]) * fy;
                    (*e.rgba16)[4 * at + size_t(ch)] = uint16_t(std::round(std::clamp(v16, 0.0, 65535.0)));
                }
            }
            e.rgba[4 * at + 3] = 255;
            if (e.rgba16) (*e.rgba16)[4 * at + 3] = 65535;
            // A neighbour of zero weight must not count, or the hole would grow too far up and
            // left. A mark pixel in column 10 makes enlarged columns 19, 20 and 21 a hole; column
            // 18 also has x1 = 10, but its fx is 0, so it stays film.
            const bool rowBoth = fy > 0, colBoth = fx > 0;
            e.hole[at] = member[size_t(y0) * kCrop + size_t(x0)] || (colBoth && member[size_t(y0) * kCrop + size_t(x1)]) ||
                         (rowBoth && member[size_t(y1) * kCrop + size_t(x0)]) ||
                         (rowBoth && colBoth && member[size_t(y1) * kCrop + size_t(x1)]);
        }
    }
    return e;
}

std::optional<Repaired> solve2xCrop(const Enlarged& crop, const std::shared_ptr<InpaintModel>& lama, int64_t attempt,
                                    bool handStroke, int64_t job, ClonedBox* clonedBox,
                                    const std::shared_ptr<const InpaintParams>& params) {
    // Runs the repair core on one enlarged crop. The core may return nothing, and both callers
    // then skip the job, leaving its pixels and mask as they were.
    Options o;
    o.params = params;
    o.lama = lama;
    o.attempt = attempt;
    o.iterations = 400;
    o.handStroke = handStroke;
    // Cloned pixels are stored under the job's number, so crops solved at the same time keep their
    // sets apart. The indices are those of the 448-pixel crop, not of the picture. With a null box
    // nothing is recorded.
    if (clonedBox) o.clonedOut = [clonedBox, job](const PixelSet& pixels) { clonedBox->store(job, pixels); };
    std::optional<std::span<const uint16_t>> deep;
    // A view into the crop's own buffer, so the crop must outlive the core's run.
    if (crop.rgba16) deep = std::span<const uint16_t>(*crop.rgba16);
    return inpaintCore(crop.rgba, deep, kSide, kSide, crop.hole, o);
}

// The repaired values of one job's pixels: each the mean of its 2 x 2 block of the result.
struct JobResult {
    // Left unrounded because writeBack may derive 16-bit values from them: a mean of 100.25 gives
    // 25764, where a rounded 100 would give 25700.
    std::vector<double> rgb;        // unrounded 8-bit means, 3 per pixel of the job
    std::vector<double> rgb16;      // 16-bit means when the result had a 16-bit picture
    std::vector<uint8_t> cloned;    // per pixel: a block pixel came from cloned film
    // Counted in terms of the original mark, not the enlarged hole: one mark and its own pixel
    // count, however many the core reported.
    std::vector<Fallback> fallbacks;
};

JobResult shrink(const Job& job, const Repaired& result, const std::optional<PixelSet>& cloned, int width) {
    JobResult r;
    r.rgb.resize(3 * job.px.size());
    if (result.rgba16) r.rgb16.resize(3 * job.px.size());
    r.cloned.assign(job.px.size(), 0);
    for (size_t i = 0; i < job.px.size(); ++i) {
        // Crop pixel (5, 3) owns enlarged columns 10 and 11 of rows 6 and 7, which are indices
        // 2698, 2699, 3146 and 3147.
        const int64_t x = job.px[i] % width - job.ox, y = job.px[i] / width - job.oy;
        const size_t block[4] = {size_t(2 * y * kSide + 2 * x), size_t(2 * y * kSide + 2 * x + 1),
                                 size_t((2 * y + 1) * kSide + 2 * x), size_t((2 * y + 1) * kSide + 2 * x + 1)};
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0, sum16 = 0;
            for (size_t at : block) {
                sum += result.rgba[4 * at + size_t(ch)];
                if (result.rgba16) sum16 += (*result.rgba16)[4 * at + size_t(ch)];
            }
            r.rgb[3 * i + size_t(ch)] = sum / 4;
            if (result.rgba16) r.rgb16[3 * i + size_t(ch)] = sum16 / 4;
        }
        // One cloned pixel in the block is enough to count the whole picture pixel as cloned.
        if (cloned)
            for (size_t at : block)
                if (InpaintSupport::contains(*cloned, PixelIndex(at))) r.cloned[i] = 1;
    }
    // What the crop's own run could not do counts once for the mark it repaired.
    for (const Fallback& f : result.stats.fallbacks)
        r.fallbacks.push_back({f.stage, f.instead, f.marks > 0 ? 1 : 0,
                               f.marks > 0 || f.pixels > 0 ? int64_t(job.px.size()) : 0});
    return r;
}

void writeBack(const Job& job, const JobResult& r, std::span<uint8_t> out, std::span<uint16_t> out16,
               std::span<uint8_t> mask, Small2x& into) {
    // Only the mark's own pixels are written, although the core returned a whole crop; alpha is
    // left alone.
    for (size_t i = 0; i < job.px.size(); ++i) {
        const PixelIndex p = job.px[i];
        const size_t base = size_t(p) * 4;
        for (int ch = 0; ch < 3; ++ch) {
            const double a = r.rgb[3 * i + size_t(ch)];
            out[base + size_t(ch)] = uint8_t(std::round(a));
            if (!out16.empty()) {
                // Without a 16-bit result the byte mean is stretched by 257, which takes 255
                // exactly to 65535.
                const double v = r.rgb16.empty() ? a * 257 : r.rgb16[3 * i + size_t(ch)];
                out16[base + size_t(ch)] = uint16_t(std::min(65535.0, std::round(v)));
            }
        }
        // Clearing the mask takes the pixel off the work still to do. Marks that were refused or
        // not solved keep theirs.
        mask[size_t(p)] = 0;
        into.repaired.push_back(p);
        if (r.cloned[i]) into.cloned.push_back(p);
    }
    dlog("small2x: comp " + std::to_string(job.px.size()) + " px at " + std::to_string(job.x0) + "," +
         std::to_string(job.y0) + " repaired at 2x");
}

void finish(Small2x& result) {
    // The write-backs append plain lists in job order, so this conversion runs once, after the
    // last of them.
    result.repaired = InpaintSupport::makeSet(std::move(result.repaired));
    result.cloned = InpaintSupport::makeSet(std::move(result.cloned));
}

void addFallbacks(Small2x& result, const std::vector<Fallback>& fallbacks) {
    RunStats sum;
    // The list moves through a temporary RunStats so that noteFallback does the adding, and then
    // moves back.
    sum.fallbacks = std::move(result.fallbacks);
    for (const Fallback& f : fallbacks) sum.noteFallback(f.stage, f.instead, f.marks, f.pixels);
    result.fallbacks = std::move(sum.fallbacks);
}

std::string refusedAt(const Candidate& c) {
    return "small2x: refused " + std::to_string(c.px.size()) + " px at " + std::to_string(c.minX) + "," +
           std::to_string(c.minY);
}

int64_t elapsedMs(std::chrono::steady_clock::time_point start) {
    return int64_t(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

Small2x small2xPrepass(std::span<uint8_t> out, std::span<uint16_t> out16, std::span<uint8_t> mask, int width,
                       int height, const Small2xRun& run, const ShouldContinue& shouldContinue,
                       const std::shared_ptr<const InpaintParams>& params) {
    // Works in three phases: choose the marks, solve their crops side by side, then write the
    // results one after another. The picture and mask stay unchanged until the last phase.
    requiredParams(params, "small2x");
    // A lane count in the parameters wins over the model's own, and 4 serves when there is
    // neither. A count of zero or less selects the sequential version.
    int64_t lanes = 4;
    if (params->network.lanes) lanes = *params->network.lanes;
    else if (run.lama) lanes = run.lama->concurrentLanes();
    if (lanes <= 0) return small2xPrepassSequential(out, out16, mask, width, height, run, params);

    const std::vector<Candidate> candidates = smallComponents(mask, width, height);
    const bool softRefusal = params->network.small2xSoft;
    std::vector<Job> jobs;
    int64_t hand = 0, edge = 0;
    for (const Candidate& c : candidates) {
        bool qualifies = run.handStroke;
        if (!qualifies && run.brushMask && !c.px.empty()) {
            int64_t brushed = 0;
            for (PixelIndex p : c.px) brushed += (*run.brushMask)[size_t(p)] != 0;
            // A mark counts as hand-made when at least a quarter of it was brushed: of 10 pixels,
            // 3 suffice (12 >= 10) and 2 do not (8 < 10).
            qualifies = brushed > 0 && 4 * brushed >= int64_t(c.px.size());
        }
        if (qualifies) {
            ++hand;
        } else if (straddlesEdgeNoFloor(out, width, height, mask, c.box())) {
            ++edge;
        } else {
            dlog(refusedAt(c) + "\u2014ring not two-level");
            continue;
        }
        // Tested after the counting above and for brushed marks too, so the logged hand and edge
        // totals can exceed the number of crops.
        if (softRefusal && ringIsSoftRamp(out, width, height, mask, c.box())) {
            dlog(refusedAt(c) + "\u2014soft ramp, the 2x round trip costs grain here");
            continue;
        }
        // A picture narrower or lower than the crop cannot supply one; the mark stays in the mask.
        if (width < kCrop || height < kCrop) continue;
        jobs.push_back({c.px, c.minX, c.minY, cropOrigin(c.minX, c.maxX, width), cropOrigin(c.minY, c.maxY, height)});
    }
    Small2x result;
    if (jobs.empty()) return result;
    dlog("small2x: " + std::to_string(hand) + " hand comps qualify for 2x, " + std::to_string(edge) + " on an edge");
    dlog("small2x: " + std::to_string(jobs.size()) + " crops of " + std::to_string(candidates.size()) +
         " small comps, " + std::to_string(lanes) + " lanes");

    // Nothing writes the picture before the write-back, so the crops read it in place.
    const std::span<const uint16_t> source16 =
        params->network.small2xDeep ? std::span<const uint16_t>(out16) : std::span<const uint16_t>();
    // One slot per job, written only by the worker that took it, so the slots need no lock. An
    // empty slot means the crop was not repaired.
    std::vector<std::optional<JobResult>> slots(jobs.size());
    ClonedBox clonedBox;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stopped{false};
    std::atomic<int64_t> solved{0};
    std::mutex pollLock;  // the caller's poll is never called from two threads at once
    // An empty callback means carry on.
    auto goOn = [&] {
        std::lock_guard lock(pollLock);
        return !shouldContinue || shouldContinue();
    };
    // Jobs go in waves of four per lane, with a poll before each: 40 jobs on 4 lanes run as 0 to
    // 15, 16 to 31 and 32 to 39.
    for (size_t first = 0; first < jobs.size();) {
        if (!goOn()) stopped = true;
        if (stopped) break;
        const size_t end = std::min(first + size_t(4 * lanes), jobs.size());
        // At most `lanes` crops are solved at once: each worker takes the next job of the wave.
        std::atomic<size_t> next{first};
        Dispatch::concurrentPerform(std::min<size_t>(size_t(lanes), end - first), [&](size_t) {
            // The atomic increment gives each index to exactly one worker, so a slow crop holds up
            // only its own lane.
            for (size_t i = next++; i < end; i = next++) {
                if (stopped || !goOn()) {
                    stopped = true;
                    // Once the flag is set, the remaining indices are run through without solving,
                    // and the caller is not polled again for them.
                    continue;
                }
                const Enlarged crop = enlarge(jobs[i], out, source16, width);
                auto repaired =
                    solve2xCrop(crop, run.lama, run.attempt, run.handStroke, int64_t(i), &clonedBox, params);
                if (!repaired) continue;
                slots[i] = shrink(jobs[i], *repaired, clonedBox.get(int64_t(i)), width);
                ++solved;
            }
        });
        first = end;
    }
    // A stop noticed during the last wave also ends here, so crops already solved are dropped
    // rather than written in part.
    if (stopped) {
        // A cancelled prepass writes nothing: the core stops at its next poll anyway.
        dlog("small2x: canceled after " + std::to_string(solved.load()) + " of " + std::to_string(jobs.size()) +
             " crops, " + std::to_string(elapsedMs(start)) + " ms");
        return result;
    }
    dlog("small2x: solved " + std::to_string(jobs.size()) + " crops in " + std::to_string(elapsedMs(start)) + " ms");
    // Writing in job order keeps the result independent of which lane finished first.
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!slots[i]) continue;
        writeBack(jobs[i], *slots[i], out, out16, mask, result);
        addFallbacks(result, slots[i]->fallbacks);
    }
    finish(result);
    return result;
}

Small2x small2xPrepassSequential(std::span<uint8_t> out, std::span<uint16_t> out16, std::span<uint8_t> mask,
                                 int width, int height, const Small2xRun& run,
                                 const std::shared_ptr<const InpaintParams>& params) {
    requiredParams(params, "small2x");
    // Each mark is written back before the next is tested and enlarged, so a later crop that
    // overlaps an earlier mark reads its repaired pixels and the cleared mask. The list of marks
    // itself is taken once, before anything is written.
    Small2x result;
    for (const Candidate& c : smallComponents(mask, width, height)) {
        if (!run.handStroke && !straddlesEdgeNoFloor(out, width, height, mask, c.box())) {
            dlog(refusedAt(c) + "\u2014ring not two-level");
            continue;
        }
        if (width < kCrop || height < kCrop) continue;
        const Job job{c.px, c.minX, c.minY, cropOrigin(c.minX, c.maxX, width), cropOrigin(c.minY, c.maxY, height)};
        // The empty span makes this an 8-bit run; writeBack then fills any 16-bit picture from the
        // means times 257.
        const Enlarged crop = enlarge(job, out, {}, width);
        // With no box to store into, the job number 0 goes unused and the result's cloned set
        // stays empty.
        auto repaired = solve2xCrop(crop, run.lama, run.attempt, run.handStroke, 0, nullptr, params);
        if (!repaired) continue;
        const JobResult r = shrink(job, *repaired, std::nullopt, width);
        writeBack(job, r, out, out16, mask, result);
        addFallbacks(result, r.fallbacks);
    }
    finish(result);
    return result;
}

}  // namespace Inpainter
