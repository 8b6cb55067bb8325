// The diffusion fill: every hole pixel repeatedly takes the mean of its 4-neighbours (Jacobi
// passes), starting from a seed layer and a plane fitted to it, bounded by a tone ceiling per
// mark, shifted where the film right at the mark's edge differs from the film further out, and
// steered by a median background of narrow marks. The grain stage then writes the result.

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/Lanes.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::format;

namespace {

// The share of the film around a mark (its box grown by 10, the tone measure's window) that
// may lie above the tone ceiling before the ceiling counts as picture rather than strays.
constexpr double kCeilingShare = 0.05;

double brightShare(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                   const Box& box, float ceiling) {
    const int64_t x0 = std::max<int64_t>(0, box.x0 - 10), x1 = std::min<int64_t>(width - 1, box.x1 + 10);
    const int64_t y0 = std::max<int64_t>(0, box.y0 - 10), y1 = std::min<int64_t>(height - 1, box.y1 + 10);
    int64_t film = 0, above = 0;
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
            const int64_t q = y * width + x;
            if (mask[size_t(q)]) continue;
            ++film;
            above += float(luma(rgba, q)) > ceiling;
        }
    return film ? double(above) / double(film) : 0.0;
}

// The guide plane of one mark: the median background of R, G and B over the mark's box grown
// by r + 2. Only its values at the mark's pixels and their neighbours are ever read, so those
// are all that is kept (`Guide`), and thin marks with large boxes (hairs) have the medians taken
// at just those pixels instead of over their whole box.
struct GuideRegion {
    int64_t x0 = 0, y0 = 0, gw = 0, gh = 0, r = 0;
    // The plane position of a picture pixel, or -1 outside the plane's entries.
    int64_t at(int64_t pixel, int width) const {
        const int64_t k = (pixel / width - y0) * gw + (pixel % width - x0);
        return k >= 0 && k < gw * gh ? k : -1;
    }
};

// Guide values of one position: at the pixel itself and at each of its four neighbours.
struct Guide {
    std::array<float, 3> own{};
    std::array<std::array<float, 3>, 4> near{};
    uint8_t ownValid = 0;
    uint8_t nearValid = 0;  // bit j: neighbour j has a plane value
};

struct Shift {
    float r = 0, g = 0, b = 0;
};

float lumaF(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// Positions of each mark, in position order (compressed rows).
struct Members {
    std::vector<int32_t> start;  // marks + 1 entries
    std::vector<int32_t> positions;
    std::span<const int32_t> of(size_t c) const {
        return {positions.data() + start[c], size_t(start[c + 1] - start[c])};
    }
};

Members membersOf(const Labels& labels) {
    Members m;
    const size_t marks = labels.boxes.size();
    m.start.assign(marks + 1, 0);
    for (int32_t c : labels.componentOf) ++m.start[size_t(c) + 1];
    for (size_t c = 0; c < marks; ++c) m.start[c + 1] += m.start[c];
    m.positions.resize(labels.componentOf.size());
    std::vector<int32_t> fill(m.start.begin(), m.start.end() - 1);
    for (size_t k = 0; k < labels.componentOf.size(); ++k)
        m.positions[size_t(fill[size_t(labels.componentOf[k])]++)] = int32_t(k);
    return m;
}

std::optional<GuideRegion> guideRegionFor(int width, int height, const Box& box) {
    const int64_t n = box.area;
    const int64_t side = std::max(box.width(), box.height());
    const int64_t w = n / side;
    int64_t r;
    if (w < 1) r = 9;
    else if (w > 20) return std::nullopt;
    else if (w >= 9) r = 25;
    else if (w < 3) r = 9;
    else r = 2 * w + 3;
    const InpaintSupport::Window region = InpaintSupport::grown(box, r + 2, width, height);
    return GuideRegion{region.x0, region.y0, region.width(), region.height(), r};
}

// The clipped (2r + 1)^2 window of the guide plane round a plane position, columns xa..xb and
// rows ya..yb; empty at first.
struct MedianWindow {
    int64_t xa = 0, xb = -1, ya = 0, yb = -1;

    static MedianWindow at(const GuideRegion& g, int64_t k) {
        const int64_t px = k % g.gw, py = k / g.gw;
        return {std::max<int64_t>(0, px - g.r), std::min(g.gw - 1, px + g.r), std::max<int64_t>(0, py - g.r),
                std::min(g.gh - 1, py + g.r)};
    }
    // Whether counts held for this window are started again for `next` rather than carried to it,
    // columns leaving and entering: on another run of rows, or when fewer columns are new than move.
    bool startsAgainFor(const MedianWindow& next) const {
        return next.ya != ya || next.yb != yb || next.xa > xb ||
               (next.xb - next.xa + 1) < (next.xa - xa) + (next.xb - xb);
    }
};

// The upper median of each channel over the clipped (2r + 1)^2 window at each plane position of
// `wanted` (increasing). The counts are carried from one position to the next on the same row,
// columns leaving and entering, so a run of positions costs a column each rather than a window.
std::vector<std::array<float, 3>> mediansAt(std::span<const uint8_t> rgba, int width, const GuideRegion& g,
                                            std::span<const int64_t> wanted) {
    std::vector<std::array<float, 3>> out(wanted.size());
    std::array<std::array<int32_t, 256>, 3> histogram;
    MedianWindow held;  // the window the counts hold
    int64_t &xa = held.xa, &xb = held.xb, &ya = held.ya, &yb = held.yb;
    auto column = [&](int64_t x, int32_t step) {
        for (int64_t y = ya; y <= yb; ++y) {
            const uint8_t* p = rgba.data() + 4 * ((g.y0 + y) * width + g.x0 + x);
            for (int c = 0; c < 3; ++c) histogram[size_t(c)][p[c]] += step;
        }
    };
    for (size_t i = 0; i < wanted.size(); ++i) {
        const MedianWindow next = MedianWindow::at(g, wanted[i]);
        if (held.startsAgainFor(next)) {
            for (auto& h : histogram) h.fill(0);
            held = {next.xa, next.xa - 1, next.ya, next.yb};
        }
        for (; xa < next.xa; ++xa) column(xa, -1);
        for (; xb < next.xb; ++xb) column(xb + 1, 1);
        const int64_t rank = ((xb - xa + 1) * (yb - ya + 1)) / 2;
        for (int c = 0; c < 3; ++c) {
            int64_t seen = 0;
            for (int v = 0; v < 256; ++v) {
                seen += histogram[size_t(c)][size_t(v)];
                if (seen > rank) {
                    out[i][size_t(c)] = float(v);
                    break;
                }
            }
        }
    }
    return out;
}

// Fills the guide values of one mark's positions.
void guideValuesFor(std::span<const uint8_t> rgba, int width, const GuideRegion& g, std::span<const int32_t> positions,
                    std::span<const PixelIndex> indices, std::span<const int32_t> neighbours, std::vector<Guide>& out) {
    // Plane positions to read, each once, in increasing order.
    std::vector<int64_t> wanted;
    wanted.reserve(positions.size() * 5);
    for (int32_t k : positions) {
        if (int64_t at = g.at(indices[size_t(k)], width); at >= 0) wanted.push_back(at);
        for (int j = 0; j < 4; ++j) {
            const int32_t q = neighbours[4 * size_t(k) + size_t(j)];
            if (q < 0) continue;
            if (int64_t at = g.at(q, width); at >= 0) wanted.push_back(at);
        }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // The running median of the whole plane costs about 4r + 40 per plane pixel; the counts
    // carried along the wanted positions cost the pixels of the columns they take in and let go,
    // and about 128 for the three look-ups. Both give the same medians.
    int64_t carried = 0;
    MedianWindow held;
    for (int64_t at : wanted) {
        const MedianWindow next = MedianWindow::at(g, at);
        const int64_t columns = held.startsAgainFor(next) ? next.xb - next.xa + 1 : (next.xa - held.xa) + (next.xb - held.xb);
        carried += columns * (next.yb - next.ya + 1) + 128;
        held = next;
    }
    std::vector<std::array<float, 3>> values;
    if (carried < g.gw * g.gh * (4 * g.r + 40)) {
        values = mediansAt(rgba, width, g, wanted);
    } else {
        values.resize(wanted.size());
        FloatPlane planes[3];
        for (auto& plane : planes) plane.resize(size_t(g.gw * g.gh));
        for (int64_t y = 0; y < g.gh; ++y)
            for (int64_t x = 0; x < g.gw; ++x) {
                const uint8_t* p = rgba.data() + 4 * ((g.y0 + y) * width + g.x0 + x);
                for (int c = 0; c < 3; ++c) planes[c][size_t(y * g.gw + x)] = p[c];
            }
        FloatPlane medians[3];
        for (int c = 0; c < 3; ++c) medians[c] = Imaging::medianBackground(planes[c], g.gw, g.gh, g.r);
        for (size_t i = 0; i < wanted.size(); ++i)
            for (int c = 0; c < 3; ++c) values[i][size_t(c)] = medians[c][size_t(wanted[i])];
    }
    auto valueAt = [&](int64_t at) -> const std::array<float, 3>& {
        return values[size_t(std::lower_bound(wanted.begin(), wanted.end(), at) - wanted.begin())];
    };
    for (int32_t k : positions) {
        Guide& guide = out[size_t(k)];
        if (int64_t at = g.at(indices[size_t(k)], width); at >= 0) {
            guide.own = valueAt(at);
            guide.ownValid = 1;
        }
        for (int j = 0; j < 4; ++j) {
            const int32_t q = neighbours[4 * size_t(k) + size_t(j)];
            if (q < 0) continue;
            if (int64_t at = g.at(q, width); at >= 0) {
                guide.near[size_t(j)] = valueAt(at);
                guide.nearValid |= uint8_t(1 << j);
            }
        }
    }
}

// The tone difference between the film 1-2 px from the mark and 3-8 px (or 3-24 px) out.
std::optional<Shift> fringeShiftFor(const StageImage& image, std::span<const uint8_t> film, const Box& box,
                                    std::span<const int32_t> members, std::span<const PixelIndex> indices, int32_t c,
                                    std::string& logLine) {
    const InpaintSupport::Window w = InpaintSupport::grown(box, 25, image.width, image.height);
    const int64_t bw = w.width(), bh = w.height();
    if (bw * bh > 4'000'000) return std::nullopt;
    std::vector<uint8_t> seeds(size_t(bw * bh), 0);
    for (int32_t k : members) {
        const PixelIndex p = indices[size_t(k)];
        seeds[size_t((p / image.width - w.y0) * bw + (p % image.width - w.x0))] = 1;
    }
    const std::vector<uint8_t> dist = Imaging::cityBlockDistance(seeds, bw, bh, 25);
    double nearS[3] = {0, 0, 0}, midS[3] = {0, 0, 0}, farS[3] = {0, 0, 0};
    int64_t nearN = 0, midN = 0, farN = 0;
    for (int64_t y = 0; y < bh; ++y)
        for (int64_t x = 0; x < bw; ++x) {
            const int d = dist[size_t(y * bw + x)];
            if (d < 1 || d > 24) continue;
            const int64_t p = (w.y0 + y) * image.width + w.x0 + x;
            if (image.mask[size_t(p)]) continue;
            const uint8_t* v = image.rgba.data() + 4 * p;
            if (d <= 2) {
                for (int ch = 0; ch < 3; ++ch) nearS[ch] += v[ch];
                ++nearN;
            } else if (!film[size_t(p)]) {
                double* sums = d <= 8 ? midS : farS;
                for (int ch = 0; ch < 3; ++ch) sums[ch] += v[ch];
                ++(d <= 8 ? midN : farN);
            }
        }
    if (midN < 400) {
        if (nearN < 100) return std::nullopt;
        for (int ch = 0; ch < 3; ++ch) midS[ch] += farS[ch];
        midN += farN;
        if (midN < 400) return std::nullopt;
    } else if (nearN < 100) {
        return std::nullopt;
    }
    double dc[3], nearMean[3], midMean[3];
    for (int ch = 0; ch < 3; ++ch) {
        nearMean[ch] = nearS[ch] / double(nearN);
        midMean[ch] = midS[ch] / double(midN);
        dc[ch] = midMean[ch] - nearMean[ch];
    }
    const double dl = 0.299 * dc[0] + 0.587 * dc[1] + 0.114 * dc[2];
    if (std::fabs(dl) < 1.5 || std::fabs(dl) > 20) return std::nullopt;
    logLine = format("fringe: comp %d %d px, film at 1-2 px %.1f, at 3-8 px %.1f -> boundary shifted %+.1f", c,
                     int(members.size()), 0.299 * nearMean[0] + 0.587 * nearMean[1] + 0.114 * nearMean[2],
                     0.299 * midMean[0] + 0.587 * midMean[1] + 0.114 * midMean[2], dl);
    return Shift{float(dc[0]), float(dc[1]), float(dc[2])};
}

// A position's neighbours in one pass: hole neighbours by position (-1: none), the outside
// values it adds (after the ceiling test) at their place in the neighbour order, and the
// constant guide term.
constexpr int32_t kNone = -1;
constexpr int32_t kOutside = -2;

}  // namespace

std::optional<std::array<double, 3>> boundaryFringe(const StageImage& image, const Box& box,
                                                    std::span<const PixelIndex> pixels) {
    if (box.area < 501) return std::nullopt;
    std::vector<int32_t> positions(pixels.size());
    for (size_t k = 0; k < positions.size(); ++k) positions[k] = int32_t(k);
    std::string unused;
    const auto shift = fringeShiftFor(image, image.mask, box, positions, pixels, 0, unused);
    if (!shift) return std::nullopt;
    return std::array<double, 3>{shift->r, shift->g, shift->b};
}

namespace {

// Least step (levels of luma) between the film 1-2 px round a mark and the film further out that
// is taken for the mark's halo: its faint edge beyond the mask (lint, dust).
constexpr double kHaloStep = 8;

}  // namespace

std::optional<std::array<double, 3>> boundaryHalo(const StageImage& image, const Box& box,
                                                  std::span<const PixelIndex> members) {
    const auto step = boundaryFringe(image, box, members);
    if (!step) return std::nullopt;
    const double dl = 0.299 * (*step)[0] + 0.587 * (*step)[1] + 0.114 * (*step)[2];
    double mark = 0;  // the scan less the fill over the mark, mean of R, G and B
    for (PixelIndex p : members)
        for (size_t c = 0; c < 3; ++c)
            mark += double(image.rgba[4 * size_t(p) + c]) - double(image.into[4 * size_t(p) + c]);
    mark /= 3.0 * double(std::max<size_t>(members.size(), 1));
    // A halo is fainter than the mark itself; a step as strong as a faint mark is the picture's
    // (a cloud of faint specks on a dark patch).
    if (std::fabs(dl) < kHaloStep || mark * dl >= 0 || std::fabs(mark) < 2 * std::fabs(dl)) return std::nullopt;
    return step;
}

bool diffusionFill(const StageImage& image, std::span<const PixelIndex> indices, int64_t iterations,
                   std::optional<std::span<const uint8_t>> film, const ShouldContinue& shouldContinue,
                   const Progress& progress, const PixelSet& isophote, const InpaintParams& params) {
    if (indices.empty()) return true;
    const size_t count = indices.size();
    const Slot slot(indices);

    // Neighbours, always in the order left, right, up, down. The lists a position or four long
    // are tens of megabytes at 96 MP: their pages are mapped side by side, not on this thread.
    std::vector<int32_t> neighbours = Dispatch::freshVector<int32_t>(4 * count, -1);
    for (size_t k = 0; k < count; ++k) {
        const int64_t p = indices[k], x = p % image.width, y = p / image.width;
        if (x > 0) neighbours[4 * k] = int32_t(p - 1);
        if (x < image.width - 1) neighbours[4 * k + 1] = int32_t(p + 1);
        if (y > 0) neighbours[4 * k + 2] = int32_t(p - image.width);
        if (y < image.height - 1) neighbours[4 * k + 3] = int32_t(p + image.width);
    }
    // The position of each neighbour, -1 when not a hole.
    std::vector<int32_t> holeOf = Dispatch::freshVector<int32_t>(4 * count, -1);
    constexpr size_t kChunk = 8192;
    const size_t chunks = (count + kChunk - 1) / kChunk;
    auto forEachChunk = [&](const std::function<void(size_t, size_t)>& body) {
        Dispatch::concurrentPerform(chunks, [&](size_t c) { body(c * kChunk, std::min(count, (c + 1) * kChunk)); });
    };
    forEachChunk([&](size_t from, size_t to) {
        for (size_t i = 4 * from; i < 4 * to; ++i)
            if (neighbours[i] >= 0) holeOf[i] = slot.find(neighbours[i]);
    });

    const Labels labels = labelComponents(indices, slot, image.width, image.mask);
    const size_t marks = labels.boxes.size();
    const Members members = membersOf(labels);
    const std::span<const uint8_t> filmMask = film ? *film : image.mask;

    // Per mark: tone ceiling, guide plane, fringe shift; measured side by side.
    std::vector<float> ceiling(marks, 0);
    const bool useGuides = params.diffusion.guide;
    std::vector<uint8_t> hasGuide(marks, 0);
    std::vector<Guide> guideOf(useGuides ? count : 0);
    std::vector<Shift> shifts(marks);
    std::vector<std::string> fringeLines(marks);
    const bool useFringe = params.diffusion.fringe;
    const bool usePlane = params.diffusion.plane;
    Dispatch::concurrentPerform(marks, [&](size_t c) {
        const Box& box = labels.boxes[c];
        const FilmLevel level = filmLevel(image.rgba, image.width, image.height, image.mask, box, 10);
        if (level.spread != DBL_MAX) ceiling[c] = float(level.level + std::max(4 * level.spread, 8.0));
        // The ceiling keeps stray bright film (a speck, a rim the mask missed) out of the
        // boundary. Where more of the film than that lies above it, the mark sits beside bright
        // picture (a stripe, an edge), and a ceiling would fill it from the dark side only.
        if (ceiling[c] > 0 &&
            brightShare(image.rgba, image.width, image.height, image.mask, box, ceiling[c]) > kCeilingShare)
            ceiling[c] = 0;
        if (useGuides) {
            if (auto region = guideRegionFor(image.width, image.height, box)) {
                guideValuesFor(image.rgba, image.width, *region, members.of(c), indices, neighbours, guideOf);
                hasGuide[c] = 1;
            }
        }
        if (useFringe && box.area >= 501) {
            if (auto shift = fringeShiftFor(image, filmMask, box, members.of(c), indices, int32_t(c), fringeLines[c]))
                shifts[c] = *shift;
        }
    });
    for (const std::string& line : fringeLines)
        if (!line.empty()) dlog(line);

    // Initial values, then the seed layer.
    // Each position's own, in the fixed chunks; the seeds listed in position order.
    std::vector<float> fill(3 * count);
    std::vector<uint8_t> known(count, 0), seedLayer(count, 0);
    std::vector<std::vector<int32_t>> chunkSeeds(chunks);
    forEachChunk([&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            for (int ch = 0; ch < 3; ++ch) fill[3 * k + size_t(ch)] = image.rgba[size_t(indices[k]) * 4 + size_t(ch)];
            const Shift& s = shifts[size_t(labels.componentOf[k])];
            float sum[3] = {0, 0, 0};
            int n = 0;
            for (int j = 0; j < 4; ++j) {
                const int32_t q = neighbours[4 * k + size_t(j)];
                if (q < 0 || holeOf[4 * k + size_t(j)] >= 0) continue;
                const uint8_t* v = image.rgba.data() + 4 * size_t(q);
                sum[0] += float(v[0]) + s.r;
                sum[1] += float(v[1]) + s.g;
                sum[2] += float(v[2]) + s.b;
                ++n;
            }
            if (n == 0) continue;
            for (int ch = 0; ch < 3; ++ch) fill[3 * k + size_t(ch)] = sum[ch] / float(n);
            known[k] = seedLayer[k] = 1;
            chunkSeeds[from / kChunk].push_back(int32_t(k));
        }
    });
    std::vector<int32_t> seeds;
    seeds.reserve(count);
    for (std::vector<int32_t>& part : chunkSeeds) {
        seeds.insert(seeds.end(), part.begin(), part.end());
        std::vector<int32_t>().swap(part);
    }

    // Seed planes fitted to each mark's seed layer start its interior.
    if (usePlane) {
        struct Sums {
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, v[3] = {0, 0, 0}, xv[3] = {0, 0, 0},
                   yv[3] = {0, 0, 0};
        };
        std::vector<Sums> sums(marks);
        for (int32_t k : seeds) {
            Sums& s = sums[size_t(labels.componentOf[size_t(k)])];
            const double x = indices[size_t(k)] % image.width, y = indices[size_t(k)] / image.width;
            s.n += 1;
            s.sx += x;
            s.sy += y;
            s.sxx += x * x;
            s.sxy += x * y;
            s.syy += y * y;
            for (int ch = 0; ch < 3; ++ch) {
                const double v = fill[3 * size_t(k) + size_t(ch)];
                s.v[ch] += v;
                s.xv[ch] += x * v;
                s.yv[ch] += y * v;
            }
        }
        std::vector<std::array<std::array<double, 3>, 3>> planes(marks);
        std::vector<uint8_t> hasPlane(marks, 0);
        for (size_t c = 0; c < marks; ++c) {
            const Sums& s = sums[c];
            if (s.n < 20) continue;
            const double mx = s.sx / s.n, my = s.sy / s.n;
            const double Sxx = s.sxx - s.n * mx * mx, Syy = s.syy - s.n * my * my, Sxy = s.sxy - mx * s.n * my;
            const double P = Sxx * Syy, det = P - Sxy * Sxy;
            const bool posed = P >= 1 ? det > 1e-6 * P : det > 1e-6;
            for (int ch = 0; ch < 3; ++ch) {
                const double mv = s.v[ch] / s.n;
                double bx = 0, by = 0;
                if (posed) {
                    const double Sxv = s.xv[ch] - mx * s.n * mv, Syv = s.yv[ch] - my * s.n * mv;
                    bx = (Sxv * Syy - Syv * Sxy) / det;
                    by = (Syv * Sxx - Sxv * Sxy) / det;
                }
                planes[c][size_t(ch)] = {mv - mx * bx - my * by, bx, by};
            }
            hasPlane[c] = 1;
        }
        for (size_t k = 0; k < count; ++k) {
            const size_t c = size_t(labels.componentOf[k]);
            if (known[k] || !hasPlane[c]) continue;
            const double x = indices[k] % image.width, y = indices[k] / image.width;
            for (int ch = 0; ch < 3; ++ch) {
                const auto& pl = planes[c][size_t(ch)];
                fill[3 * k + size_t(ch)] = float(std::clamp(pl[0] + pl[1] * x + pl[2] * y, 0.0, 255.0));
            }
            known[k] = 1;
        }
    }

    // Breadth-first from the seeds reaches marks without a plane.
    for (size_t head = 0; head < seeds.size(); ++head) {
        const size_t k = size_t(seeds[head]);
        for (int j = 0; j < 4; ++j) {
            const int32_t q = holeOf[4 * k + size_t(j)];
            if (q < 0 || known[size_t(q)]) continue;
            for (int ch = 0; ch < 3; ++ch) fill[3 * size_t(q) + size_t(ch)] = fill[3 * k + size_t(ch)];
            known[size_t(q)] = 1;
            seeds.push_back(q);
        }
    }

    const bool toneLog = params.diffusion.toneLog;
    std::vector<double> startMean(marks, 0);
    if (toneLog) {
        std::vector<double> allSum(marks, 0), seedSum(marks, 0), seedN(marks, 0);
        for (size_t k = 0; k < count; ++k) {
            const size_t c = size_t(labels.componentOf[k]);
            const double l = lumaF(fill[3 * k], fill[3 * k + 1], fill[3 * k + 2]);
            allSum[c] += l;
            if (seedLayer[k]) {
                seedSum[c] += l;
                seedN[c] += 1;
            }
        }
        for (size_t c = 0; c < marks; ++c) {
            const double n = double(labels.boxes[c].area);
            startMean[c] = allSum[c] / std::max(n, 1.0);
            if (n >= 2000)
                dlog(format("diffusionseed: comp %d seed layer %.1f (n %.0f), BFS interior %.1f (n %.0f)", int(c),
                            seedSum[c] / std::max(seedN[c], 1.0), seedN[c], startMean[c], n));
        }
        dumpMask(image.mask, image.width, image.height, "diffusion-mask");
    }

    // What each pass adds per position apart from its hole neighbours never changes: the outside
    // values that pass the ceiling (with the mark's shift) and the guide terms.
    std::vector<int32_t> terms(4 * count, kNone);
    std::vector<uint32_t> outsideStart(count + 1, 0);
    std::vector<float> outside;  // R, G, B per outside term, in neighbour order
    std::vector<float> divisor(count, 1);
    std::vector<std::array<float, 3>> guideTerm(count);  // plane value at p - accumulated / k
    std::vector<uint8_t> guided(count, 0);
    // One position's terms; without `values` only the outside terms are counted.
    auto buildTerms = [&](size_t k, float* values) {
        const size_t c = size_t(labels.componentOf[k]);
        const Shift& s = shifts[c];
        const float cap = ceiling[c];
        const Guide* g = hasGuide[c] ? &guideOf[k] : nullptr;
        uint32_t used = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool ceilingTest = pass == 0;
            int n = 0;
            float acc[3] = {0, 0, 0};
            used = 0;
            for (int j = 0; j < 4; ++j) {
                const int32_t q = neighbours[4 * k + size_t(j)];
                int32_t& term = terms[4 * k + size_t(j)];
                term = kNone;
                if (q < 0) continue;
                if (holeOf[4 * k + size_t(j)] >= 0) {
                    term = holeOf[4 * k + size_t(j)];
                } else {
                    const uint8_t* v = image.rgba.data() + 4 * size_t(q);
                    if (ceilingTest && cap > 0 && lumaF(v[0], v[1], v[2]) > cap) continue;
                    term = kOutside;
                    if (values) {
                        values[3 * used] = float(v[0]) + s.r;
                        values[3 * used + 1] = float(v[1]) + s.g;
                        values[3 * used + 2] = float(v[2]) + s.b;
                    }
                    ++used;
                }
                ++n;
                if (g && (g->nearValid >> j & 1)) {
                    acc[0] += g->near[size_t(j)][0];
                    acc[1] += g->near[size_t(j)][1];
                    acc[2] += g->near[size_t(j)][2];
                }
            }
            if (n == 0 && ceilingTest) continue;  // every neighbour was film above the ceiling: count them all
            divisor[k] = float(std::max(n, 1));
            if (g && g->ownValid) {
                guided[k] = 1;
                const float kf = divisor[k];
                guideTerm[k] = {g->own[0] - acc[0] / kf, g->own[1] - acc[1] / kf, g->own[2] - acc[2] / kf};
            }
            break;
        }
        return used;
    };
    forEachChunk([&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) outsideStart[k + 1] = buildTerms(k, nullptr);
    });
    for (size_t k = 0; k < count; ++k) outsideStart[k + 1] += outsideStart[k];
    outside.resize(3 * size_t(outsideStart[count]));
    forEachChunk([&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) buildTerms(k, outside.data() + 3 * size_t(outsideStart[k]));
    });

    // Jacobi passes over every position, in fixed chunks so the result never depends on threads.
    // Positions hold R, G, B and a zero lane; behind them sit the outside terms and one zero
    // entry, the same in both planes, so that every neighbour is one entry to add: an absent one
    // adds the zero entry, which leaves a sum started at +0 as it was. The sums keep the
    // neighbour order.
    using Lanes::Float4;
    // Each list goes as soon as the next is made from it, so that the guides (64 bytes a
    // position) and the terms are not held beside the passes' planes.
    std::vector<Guide>().swap(guideOf);
    std::vector<int32_t>().swap(seeds);
    std::vector<uint8_t>().swap(known);
    std::vector<uint8_t>().swap(seedLayer);
    const size_t outsideCount = outsideStart[count], zeroEntry = count + outsideCount;
    std::vector<int32_t> entry = Dispatch::freshVector<int32_t>(4 * count, 0);
    std::vector<Float4> guideAdd = Dispatch::freshVector(count, Float4{0, 0, 0, 0});
    forEachChunk([&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            size_t o = count + outsideStart[k];
            for (int j = 0; j < 4; ++j) {
                const int32_t term = terms[4 * k + size_t(j)];
                entry[4 * k + size_t(j)] = int32_t(term >= 0 ? size_t(term) : term == kOutside ? o++ : zeroEntry);
            }
            guideAdd[k] = Float4{guideTerm[k][0], guideTerm[k][1], guideTerm[k][2], 0};
        }
    });
    std::vector<int32_t>().swap(terms);
    std::vector<uint32_t>().swap(outsideStart);
    std::vector<std::array<float, 3>>().swap(guideTerm);
    std::vector<Float4> current = Dispatch::freshVector(zeroEntry + 1, Float4{0, 0, 0, 0});
    std::vector<Float4> next = Dispatch::freshVector(zeroEntry + 1, Float4{0, 0, 0, 0});
    forEachChunk([&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) current[k] = Float4{fill[3 * k], fill[3 * k + 1], fill[3 * k + 2], 0};
    });
    if (outsideCount > 0) {
        const int outsideChunks = int((outsideCount + kChunk - 1) / kChunk);
        Dispatch::forEachBand(outsideChunks, 1, Dispatch::Cost::each(outsideCount, 2.0), [&](int c0, int c1) {
            for (size_t o = size_t(c0) * kChunk; o < std::min(outsideCount, size_t(c1) * kChunk); ++o)
                current[count + o] = next[count + o] = Float4{outside[3 * o], outside[3 * o + 1], outside[3 * o + 2], 0};
        });
    }
    current[zeroEntry] = next[zeroEntry] = Float4{0, 0, 0, 0};
    // The passes read only the entries from here on; the grain stage after them holds the peak.
    std::vector<float>().swap(outside);
    std::vector<float>().swap(fill);
    std::vector<float> chunkDelta(chunks);
    int64_t passesDone = 0;
    float lastDelta = 0;
    for (int64_t t = 0; t < iterations; ++t) {
        Dispatch::concurrentPerform(chunks, [&](size_t chunk) {
            float delta = 0;
            const size_t end = std::min(count, (chunk + 1) * kChunk);
            const Float4* from = current.data();
            const Float4 lowest = {0, 0, 0, 0}, highest = {255, 255, 255, 255};
            for (size_t k = chunk * kChunk; k < end; ++k) {
                const int32_t* e = entry.data() + 4 * k;
                Float4 v = Float4{0, 0, 0, 0} + from[e[0]];
                v += from[e[1]];
                v += from[e[2]];
                v += from[e[3]];
                v /= divisor[k];
                if (guided[k]) {
                    // std::clamp's tests, lane by lane.
                    v += guideAdd[k];
                    v = v < lowest ? lowest : v;
                    v = highest < v ? highest : v;
                }
                next[k] = v;
                delta = std::max(delta, std::fabs(v[0] - from[k][0]));
            }
            chunkDelta[chunk] = delta;
        });
        current.swap(next);
        lastDelta = *std::max_element(chunkDelta.begin(), chunkDelta.end());
        passesDone = t + 1;
        if (t % 10 == 9) {
            if (shouldContinue && !shouldContinue()) return false;
            if (progress) progress(double(t + 1) / double(iterations));
        }
        if (lastDelta < 0.05f) break;
    }
    fill.resize(3 * count);
    for (size_t k = 0; k < count; ++k)
        for (int ch = 0; ch < 3; ++ch) fill[3 * k + size_t(ch)] = current[k][ch];
    std::vector<Float4>().swap(current);
    std::vector<Float4>().swap(next);
    std::vector<int32_t>().swap(entry);
    std::vector<Float4>().swap(guideAdd);
    std::vector<float>().swap(divisor);
    std::vector<uint8_t>().swap(guided);

    if (toneLog) {
        for (size_t c = 0; c < marks; ++c) {
            const double n = double(labels.boxes[c].area);
            if (n < 2000) continue;
            double fillSum = 0, edgeSum = 0, edgeN = 0, underSum = 0, underN = 0;
            for (int32_t k : members.of(c)) {
                fillSum += lumaF(fill[3 * size_t(k)], fill[3 * size_t(k) + 1], fill[3 * size_t(k) + 2]);
                for (int j = 0; j < 4; ++j) {
                    const int32_t q = neighbours[4 * size_t(k) + size_t(j)];
                    if (q < 0 || holeOf[4 * size_t(k) + size_t(j)] >= 0) continue;
                    const uint8_t* v = image.rgba.data() + 4 * size_t(q);
                    const float l = lumaF(v[0], v[1], v[2]);
                    edgeSum += l;
                    edgeN += 1;
                    if (ceiling[c] == 0 || l <= ceiling[c]) {
                        underSum += l;
                        underN += 1;
                    }
                }
            }
            dlog(format("diffusiontone: comp %d %.0f px boundary %.1f (n %.0f), under ceiling %.0f: %.1f (n %.0f), "
                        "seed %.1f, fill ends %.1f after %d of %d iterations (last max delta %.3f)",
                        int(c), n, edgeSum / std::max(edgeN, 1.0), edgeN, double(ceiling[c]),
                        underSum / std::max(underN, 1.0), underN, startMean[c], fillSum / n, int(passesDone),
                        int(iterations), double(lastDelta)));
        }
    }

    // Marks whose structure follows the film's edges: the edge-following fill replaces the
    // diffusion's smooth value there, and the grain stage's result is written over with it, so
    // that those marks carry no grain until total variation regrains them. It reads no film the
    // caller holds unreliable (pixels healed before, the rest of a mark).
    IsophoteResult edges;
    if (!isophote.empty()) {
        std::vector<uint8_t> chosen(marks, 0);
        bool any = false;
        for (size_t c = 0; c < marks; ++c) {
            const std::span<const int32_t> of = members.of(c);
            chosen[c] = !of.empty() && InpaintSupport::contains(isophote, indices[size_t(of[0])]);
            any = any || chosen[c];
        }
        if (any) {
            edges = isophoteFill(image.rgba, image.width, image.height, filmMask, indices, labels, chosen,
                                 IsophoteParams{});
            for (size_t k = 0; k < count; ++k)
                if (edges.reached[k])
                    for (int ch = 0; ch < 3; ++ch) fill[3 * k + size_t(ch)] = edges.fill[3 * k + size_t(ch)];
            std::vector<float>().swap(edges.fill);
        }
    }
    // The grain stage reads the positions' hole neighbours, marks and fill; the rest goes first.
    std::vector<int32_t>().swap(neighbours);

    diffusionGrain({image.into, image.out16, image.rgba, image.width, image.height, image.mask},
                   DiffusionSmooth{indices, slot, holeOf, labels, fill, film, params});
    for (size_t k = 0; k < edges.reached.size(); ++k)
        if (edges.reached[k])
            for (int ch = 0; ch < 3; ++ch)
                InpaintSupport::writeChannel(image.into, image.out16, size_t(indices[k]) * 4 + size_t(ch),
                                             fill[3 * k + size_t(ch)]);
    return true;
}

}  // namespace Inpainter
