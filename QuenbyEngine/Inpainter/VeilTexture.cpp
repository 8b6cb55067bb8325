// Marks that are a veil over the film rather than an opaque cover (a faint stain, a smear), and
// marks fainter than the film's own texture: the picture's fine texture shows through them. A
// fill replaces that texture with synthetic grain and loses what it showed (an edge, a pattern,
// busy texture a faint hair crosses), ending further from the film than the mark itself; here
// such a mark keeps its fill's smooth tone and takes its fine detail back from the scan itself.
// An opaque mark shows no texture of the film (or a stronger one of its own), or changes the
// tone by more than the film's texture varies, and keeps its fill.

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"
#include "QuenbyEngine/Inpainter/VeilTextureParts.h"

namespace Inpainter {

namespace {

constexpr int64_t kMinArea = 400;       // smaller marks: too few pixels to tell a veil by
constexpr int64_t kFaintMinArea = 10;   // smaller marks are not measured for faintness
constexpr double kFaintRatio = 1.0;     // faint: the fill's smoothed change under this times the ring's detail
constexpr double kFaintDetail = 1.3;    // and the mark's own detail at most this times the ring's
constexpr double kFaintCore = 2.5;      // an opaque core: the fill's change on the mark's most changed fifth
constexpr double kOpaqueLevels = 40;    // at least this times the ring's detail and this many levels
constexpr int64_t kPad = 16;            // window margin: the ring and the blur's reach
constexpr int kInnerDepth = 3;          // the mark's inside, away from its own edge
constexpr int64_t kInnerShare = 5;      // a mark whose inside holds under 1 / this of its pixels is thin
constexpr int kRingNear = 2, kRingFar = 8;  // the film around, city-block distance from the mark
constexpr int64_t kMinCount = 50;       // pixels the inside and the ring need for a measure
constexpr double kDetailSigma = 2;      // fine detail: luma less its Gaussian of this sigma
constexpr double kMinRatio = 0.4;       // inside detail over the ring's: below, the mark is opaque
constexpr double kMaxRatio = 0.95;      // above, the mark carries texture of its own
constexpr double kMaxShift = 60;        // fill's mean change of the mark's luma, at most
constexpr double kToneSigma = 6;        // Gaussian of the fill's change that the mark keeps
constexpr double kGrainSigma = 1.2;     // the fill's grain given back: its luma less this Gaussian (finer
                                        // than the detail measure: a coarser band moves the tone)
constexpr double kFillReach = 3;       // times the ring's detail a rim pixel may stray from its fill
constexpr int kRimDepth = 2;            // the rim: cells this close (city-block) to the mark's outside
constexpr int64_t kWindowBudget = int64_t(1) << 21;  // window cells of the marks measured side by side

using Dispatch::release;

double luma(const uint8_t* v) { return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; }

}  // namespace

namespace VeilTextureParts {

// A cell further than kRingFar from the mark and from the window's edge is read by none of the
// measures, so the window is measured in bands of rows side by side, each across only the runs
// of columns that hold such cells, with a margin of the blur's reach and the depths' caps: every
// value as measured whole, over a fraction of a long hair's window.
Details measure(const StageImage& image, const InpaintSupport::Window& w, std::span<const uint8_t> mine,
                std::span<const PixelIndex> members) {
    constexpr int kBand = 32;
    constexpr int kInnerCap = kInnerDepth + 2, kRingCap = kRingFar + 2;
    constexpr int kBlurReach = int(3 * kDetailSigma + 0.5);  // the blur's radius, round(3 sigma)
    constexpr int kMargin = std::max(kRingCap, kBlurReach);
    const int a = int(w.width()), b = int(w.height());
    // The mark's columns row by row.
    std::vector<int> rowStart(size_t(b) + 1, 0), columns(members.size());
    for (PixelIndex p : members) ++rowStart[size_t(p / image.width - w.y0) + 1];
    for (int y = 0; y < b; ++y) rowStart[size_t(y) + 1] += rowStart[size_t(y)];
    {
        std::vector<int> at(rowStart.begin(), rowStart.end() - 1);
        for (PixelIndex p : members) columns[size_t(at[size_t(p / image.width - w.y0)]++)] = int(p % image.width - w.x0);
    }
    struct Piece {
        int x0, x1, rx0, rw;  // the columns read, and the region computed around them
        std::vector<uint8_t> inDepth, outDepth;
        FloatPlane grey, smooth;
    };
    // A dust speck's window is one band: margins round small bands cost more than they skip.
    const int rows = int64_t(a) * b <= (int64_t(1) << 16) ? b : kBand;
    const int bandCount = (b + rows - 1) / rows;
    std::vector<Details> parts(static_cast<size_t>(bandCount));
    const auto band = [&](size_t i) {
        const int y0 = int(i) * rows, y1 = std::min(b, y0 + rows);
        // Columns within kRingFar of the window's edge or of a mark cell near these rows: a count
        // of the reaches over each column.
        std::vector<int> reach(size_t(a) + 1, 0);
        const auto cover = [&](int x0, int x1) {
            ++reach[size_t(std::max(0, x0))];
            --reach[size_t(std::min(a, x1))];
        };
        if (y0 < kRingFar || y1 > b - kRingFar) cover(0, a);
        cover(0, kRingFar);
        cover(a - kRingFar, a);
        for (int k = rowStart[size_t(std::max(0, y0 - kRingFar))]; k < rowStart[size_t(std::min(b, y1 + kRingFar))]; ++k)
            cover(columns[size_t(k)] - kRingFar, columns[size_t(k)] + kRingFar + 1);
        // Runs of such columns, left to right; runs closer than two margins share one region.
        std::vector<std::pair<int, int>> spans;
        for (int x = 0, depth = 0; x < a; ++x) {
            const bool was = depth > 0;
            depth += reach[size_t(x)];
            if (depth > 0 && !was) {
                if (!spans.empty() && x - spans.back().second < 2 * kMargin) spans.back().second = x + 1;
                else spans.push_back({x, x + 1});
            } else if (depth > 0) spans.back().second = x + 1;
        }
        const int ry0 = std::max(0, y0 - kMargin), rh = std::min(b, y1 + kMargin) - ry0;
        std::vector<Piece> pieces;
        for (const auto& [x0, x1] : spans) {
            Piece piece{x0, x1, std::max(0, x0 - kMargin), 0, {}, {}, {}, {}};
            piece.rw = std::min(a, x1 + kMargin) - piece.rx0;
            const size_t n = size_t(piece.rw) * size_t(rh);
            std::vector<uint8_t> mark(n), outside(n);
            piece.grey.resize(n);
            for (int y = 0; y < rh; ++y) {
                const int64_t wy = ry0 + y;
                const uint8_t* scan = image.rgba.data() + 4 * ((w.y0 + wy) * int64_t(image.width) + w.x0 + piece.rx0);
                for (int x = 0; x < piece.rw; ++x) {
                    const size_t q = size_t(y) * size_t(piece.rw) + size_t(x);
                    mark[q] = mine[size_t(wy) * size_t(a) + size_t(piece.rx0 + x)];
                    outside[q] = mark[q] == 0;
                    piece.grey[q] = float(luma(scan + 4 * x));
                }
            }
            piece.inDepth = Imaging::cityBlockDistance(outside, piece.rw, rh, uint8_t(kInnerCap));
            piece.outDepth = Imaging::cityBlockDistance(mark, piece.rw, rh, uint8_t(kRingCap));
            piece.smooth = Imaging::gaussianBlur(piece.grey, piece.rw, rh, kDetailSigma);
            pieces.push_back(std::move(piece));
        }
        Details& d = parts[i];
        for (int y = y0; y < y1; ++y)
            for (const Piece& piece : pieces)
                for (int x = piece.x0; x < piece.x1; ++x) {
                    const size_t q = size_t(y - ry0) * size_t(piece.rw) + size_t(x - piece.rx0);
                    const bool in = mine[size_t(y) * size_t(a) + size_t(x)] != 0;
                    const int edge = std::min({x + 1, y + 1, a - x, b - y});
                    const int inDepth = std::min<int>(piece.inDepth[q], edge), outDepth = std::min<int>(piece.outDepth[q], edge);
                    const double detail = double(piece.grey[q]) - double(piece.smooth[q]);
                    if (in) d.all.push_back(detail);
                    if (in && inDepth > kInnerDepth) d.inner.push_back(detail);
                    const int64_t p = (w.y0 + y) * int64_t(image.width) + w.x0 + x;
                    if (!in && !image.mask[size_t(p)] && outDepth > kRingNear && outDepth <= kRingFar)
                        d.ring.push_back(detail);
                }
    };
    if (bandCount == 1) {
        band(0);
        return std::move(parts[0]);
    }
    // Some 10 ns a window cell, rough; the bands share nothing but what they read.
    Dispatch::concurrentPerform(size_t(bandCount), Dispatch::Cost::each(size_t(a) * size_t(b), 10.0), band);
    Details d;
    for (Details& part : parts) {
        d.all.insert(d.all.end(), part.all.begin(), part.all.end());
        d.inner.insert(d.inner.end(), part.inner.begin(), part.inner.end());
        d.ring.insert(d.ring.end(), part.ring.begin(), part.ring.end());
        part = Details();
    }
    return d;
}

}  // namespace VeilTextureParts

namespace {

using VeilTextureParts::Details;
using VeilTextureParts::measure;

double spread(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double mean = 0;
    for (double v : values) mean += v;
    mean /= double(values.size());
    double s = 0;
    for (double v : values) s += (v - mean) * (v - mean);
    return std::sqrt(s / double(values.size()));
}

// One mark: answers whether it was taken as a veil or as a faint mark.
bool restoreMark(const StageImage& image, const Box& box, std::span<const PixelIndex> members, bool topUpGrain) {
    const InpaintSupport::Window w = InpaintSupport::grown(box, kPad, image.width, image.height);
    const int a = int(w.width()), b = int(w.height());
    const size_t cells = size_t(a) * size_t(b);
    std::vector<uint8_t> mine(cells, 0);
    auto cellOf = [&](PixelIndex p) { return size_t((p / image.width - w.y0) * a + (p % image.width - w.x0)); };
    for (PixelIndex p : members) mine[cellOf(p)] = 1;

    const Details d = measure(image, w, mine, members);
    const std::vector<double>&inner = d.inner, &ring = d.ring, &all = d.all;
    if (int64_t(ring.size()) < kMinCount) return false;
    const double ringSpread = spread(ring);
    if (ringSpread <= 1e-6) return false;
    bool veil = false;
    const double allSpread = spread(all);
    double ratio = allSpread / ringSpread;
    // An opaque line (a scratch over busy trees) is neither: smoothed over the line its fill's
    // change looks small, but its core changes by many times the film's detail; and in a mark a
    // few pixels across the pixels away from its edge are its crest, whose detail follows the
    // film beside it, not through it.
    const bool opaqueCore = [&] {
        std::vector<double> moved;
        moved.reserve(members.size());
        for (PixelIndex p : members)
            moved.push_back(std::fabs(luma(image.into.data() + 4 * p) - luma(image.rgba.data() + 4 * p)));
        const auto core = moved.begin() + std::ptrdiff_t(moved.size() * 8 / 10);
        std::nth_element(moved.begin(), core, moved.end());
        return *core >= std::max(kFaintCore * ringSpread, kOpaqueLevels);
    }();
    const bool thin = int64_t(inner.size()) * kInnerShare < int64_t(members.size());
    if (int64_t(members.size()) >= kMinArea && int64_t(inner.size()) >= kMinCount && !(thin && opaqueCore)) {
        ratio = spread(inner) / ringSpread;
        double shift = 0;
        for (PixelIndex p : members) shift += luma(image.into.data() + 4 * p) - luma(image.rgba.data() + 4 * p);
        veil = ratio >= kMinRatio && ratio <= kMaxRatio && std::fabs(shift / double(members.size())) <= kMaxShift;
    }
    // Faint: the fill moves the mark's tone by less than the film's own fine detail varies, so
    // the scan's detail is nearer the film than any fill's guess at it; unless the scan shows
    // more detail on the mark than around it, the mark's own (a thin line narrower than the
    // smoothing, whose core the smoothed change would leave). That last test needs no tone, so
    // it comes first: a mark with more detail than the film around it (a long hair) ends before
    // its window's four blurs.
    if (!veil && (int64_t(members.size()) < kFaintMinArea || allSpread > kFaintDetail * ringSpread)) return false;
    if (!veil && opaqueCore) return false;

    // The fill's change, smoothed over the mark alone (normalised).
    FloatPlane weight(cells, 0);
    for (size_t q = 0; q < cells; ++q) weight[q] = mine[q] ? 1.0f : 0.0f;
    std::vector<uint8_t> outside(cells);
    for (size_t q = 0; q < cells; ++q) outside[q] = mine[q] == 0;
    release(mine);
    const std::vector<uint8_t> depth = Imaging::cityBlockDistance(outside, a, b, uint8_t(kRimDepth + 1));
    release(outside);
    std::vector<double> keep(3 * members.size(), 0);
    {
        const FloatPlane weightBlur = Imaging::gaussianBlur(weight, a, b, kToneSigma);
        FloatPlane change(cells, 0);
        for (int c = 0; c < 3; ++c) {
            for (PixelIndex p : members)
                change[cellOf(p)] =
                    float(int(image.into[4 * size_t(p) + size_t(c)]) - int(image.rgba[4 * size_t(p) + size_t(c)]));
            const FloatPlane changeBlur = Imaging::gaussianBlur(change, a, b, kToneSigma);
            for (size_t k = 0; k < members.size(); ++k) {
                const size_t q = cellOf(members[k]);
                keep[3 * k + size_t(c)] = weightBlur[q] > 1e-6f ? double(changeBlur[q]) / double(weightBlur[q]) : 0.0;
            }
        }
    }
    if (!veil) {
        double moved = 0;
        for (size_t k = 0; k < members.size(); ++k)
            moved += std::fabs(0.299 * keep[3 * k] + 0.587 * keep[3 * k + 1] + 0.114 * keep[3 * k + 2]);
        if (moved / double(members.size()) >= kFaintRatio * ringSpread) return false;
    }
    // The mark softens the film's grain as it lets the texture through (a dense cloud of faint
    // specks, a stain's dye): the variance it took away comes back from the fill's own grain,
    // which is independent of the scan's and already the film's strength and correlation. The
    // fill's detail is taken over the mark alone, so that no step between the fill's tone and
    // the film's passes for grain.
    const double shown = std::min(1.0, ratio);
    const double topUp = topUpGrain ? std::sqrt(1.0 - shown * shown) : 0.0;
    std::vector<double> grain(3 * members.size(), 0);
    if (topUp > 0) {
        const FloatPlane weightFine = Imaging::gaussianBlur(weight, a, b, kGrainSigma);
        release(weight);
        FloatPlane plane(cells, 0);
        for (int c = 0; c < 3; ++c) {
            for (PixelIndex p : members) plane[cellOf(p)] = float(image.into[4 * size_t(p) + size_t(c)]);
            const FloatPlane planeBlur = Imaging::gaussianBlur(plane, a, b, kGrainSigma);
            for (size_t k = 0; k < members.size(); ++k) {
                const size_t q = cellOf(members[k]);
                grain[3 * k + size_t(c)] = double(plane[q]) - double(planeBlur[q]) / double(weightFine[q]);
            }
        }
        // Up to the film's own detail around the mark: of a fill with more grain than the film,
        // only the missing part.
        std::vector<double> fillDetail(members.size());
        for (size_t k = 0; k < members.size(); ++k)
            fillDetail[k] = 0.299 * grain[3 * k] + 0.587 * grain[3 * k + 1] + 0.114 * grain[3 * k + 2];
        const double fillSpread = spread(fillDetail);
        const double scale = fillSpread > 1e-6 ? std::min(topUp, topUp * ringSpread / fillSpread) : 0.0;
        for (double& g : grain) g *= scale;
    }
    // The kept tone is the mark's change smoothed over it, and on the mark's rim, where the
    // scan is only part covered (the blurred edge of an opaque blob), it moves the film past
    // the fill by the mark's own contrast, away from the mark's tone: a dark outline round a
    // pale blob. The film's texture strays from a fill by about its own detail, so a rim channel
    // further from its fill on that side comes back to that bound. A thin mark is all rim, and
    // its faint tone follows the film's edges across it: it keeps what the veil gives.
    const double reach = kFillReach * ringSpread;
    for (size_t k = 0; k < members.size(); ++k) {
        const bool rim = !thin && depth[cellOf(members[k])] <= kRimDepth;
        for (size_t c = 0; c < 3; ++c) {
            const size_t at = 4 * size_t(members[k]) + c;
            const double fill = image.into[at];
            const double v = image.rgba[at] + keep[3 * k + c] + grain[3 * k + c];
            const double bounded = keep[3 * k + c] < 0 ? std::max(v, fill - reach) : std::min(v, fill + reach);
            InpaintSupport::writeChannel(image.into, image.out16, at, rim ? bounded : v);
        }
    }
    return true;
}

}  // namespace

int64_t restoreVeiledTexture(const StageImage& image, const Holes& holes,
                             const MarkSet& skip, bool topUpGrain) {
    std::vector<PixelList> members(holes.boxes.size());
    for (size_t k = 0; k < holes.indices.size(); ++k) {
        const size_t c = size_t(holes.componentOf[k]);
        if (c < members.size()) members[c].push_back(holes.indices[k]);
    }
    std::vector<uint8_t> taken(members.size(), 0);
    const auto measured = [&](size_t c) { return int64_t(members[c].size()) >= kFaintMinArea && !skip.count(int32_t(c)); };
    // Marks side by side within a budget of window cells: a long hair's window holds some forty
    // bytes a cell, and a dozen of them at once were the repair's peak.
    InpaintSupport::withinBudget(
        members.size(),
        [&](size_t c) {
            if (!measured(c)) return int64_t(0);
            const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], kPad, image.width, image.height);
            return w.width() * w.height();
        },
        kWindowBudget, [&](size_t c) {
            if (measured(c)) taken[c] = restoreMark(image, holes.boxes[c], members[c], topUpGrain);
        });
    int64_t count = 0;
    for (uint8_t t : taken) count += t;
    return count;
}

}  // namespace Inpainter
