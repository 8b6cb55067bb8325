// Mask refinement: the detector marks a generous area about every speck, hair and scratch; each
// mark keeps only the pixels that really differ from the local film, grown back by a margin,
// unless cutting it would do harm. Across marks, broken lines are joined (or, for the brush, the
// islands of one mark linked again).
//
// Marks are refined side by side. The film background is filled once, only where marks read
// it; every other buffer a mark works on is local to its box, so the cost follows the marks,
// not the picture. A mark writes only its own pixels of the output and labels them for the
// joins, and its log lines are written in mark order afterwards.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Shape.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::format;


namespace {

struct Settings {
    float sigma = 2.5f;
    int margin = 2;
    bool bridge = false;
    bool thin = true;      // QUENBY_REFINE_THIN
    bool cellBar = false;  // QUENBY_REFINE_CELLBAR
    bool cells = true;     // QUENBY_REFINE_RING
    bool trace = false;    // QUENBY_REFINE_TRACE present, or a dump folder
    bool ridge = false;    // refineRidgeEnabled
    bool bridges = false;  // bridge and refineBridges
};

// The median (index n / 2 of the ascending order) and the same element of the deviations from
// it; `values` is reordered.
struct Robust {
    float median = 0;
    float mad = 0;
};
Robust robust(std::vector<float>& values) {
    Robust r;
    if (values.empty()) return r;
    const size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(half), values.end());
    r.median = values[half];
    std::vector<float> deviations(values.size());
    for (size_t i = 0; i < values.size(); ++i) deviations[i] = std::fabs(values[i] - r.median);
    std::nth_element(deviations.begin(), deviations.begin() + ptrdiff_t(half), deviations.end());
    r.mad = deviations[half];
    return r;
}

// The element at `index` of the ascending order; `values` is reordered.
float elementAt(std::vector<float>& values, size_t index) {
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(index), values.end());
    return values[index];
}

// median + sigma robust deviations, the deviation at least 0.5 (spread in double, bar in float).
float barOf(const Robust& r, float sigma) {
    return r.median + sigma * float(std::max(1.4826 * double(r.mad), 0.5));
}

struct Extent {
    int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    void add(int64_t x, int64_t y) {
        if (x1 < x0) {
            x0 = x1 = x;
            y0 = y1 = y;
            return;
        }
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    int64_t width() const { return x1 - x0 + 1; }
    int64_t height() const { return y1 - y0 + 1; }
};

struct Mark {
    const PixelList* pixels = nullptr;
    Box box;
    bool needsBackground = false;  // gets past the size and thin-line shortcuts
};

// What one mark leaves for the driver.
struct MarkResult {
    int64_t bridged = 0;
    std::vector<std::string> log;
    std::vector<PixelList> pieces;  // its output's 4-connected parts of 8..3000 px, for the joins
};

bool joinable(size_t size) { return size >= 8 && size <= 3000; }

// Reads the picture, the detector's mask and the film background (filled about every mark that
// needs it); writes only the pixels of the mark it refines.
class Refiner {
public:
    Refiner(std::span<const uint8_t> mask, std::span<const uint8_t> rgba, int width, int height,
            std::span<const uint8_t> background, const Settings& settings, std::span<uint8_t> out)
        : mask_(mask), rgba_(rgba), width_(width), height_(height), background_(background), s_(settings), out_(out) {}

    void refine(const Mark& mark, MarkResult& result) const;

private:
    // The mark's pixels that stay, as a bitmap of its box; nothing when it stays whole.
    std::optional<BoolMask> cut(const Mark& mark, MarkResult& result) const;

    float grey(int64_t p) const {
        const uint8_t* px = rgba_.data() + 4 * p;
        return float(int(px[0]) + int(px[1]) + int(px[2])) / 3.0f;
    }
    float residualAt(int64_t p) const { return std::fabs(grey(p) - float(background_[size_t(p)])); }
    // Film samples: every second row and column of a window, pixels of no mark, in raster order.
    void sample(const InpaintSupport::Window& w, std::vector<float>& residuals, std::vector<float>& greys) const;

    std::span<const uint8_t> mask_;
    std::span<const uint8_t> rgba_;
    int width_, height_;
    std::span<const uint8_t> background_;
    Settings s_;
    std::span<uint8_t> out_;
};

void Refiner::refine(const Mark& mark, MarkResult& result) const {
    const PixelList& comp = *mark.pixels;
    const std::optional<BoolMask> kept = cut(mark, result);
    if (!kept) {
        for (PixelIndex p : comp) out_[size_t(p)] = 1;
        if (joinable(comp.size())) result.pieces.push_back(comp);
        return;
    }
    // The output's parts inside this mark, listed as a labelling of the whole output would list
    // them: from their first pixel in raster order, in the pop order of a walk that pushes left,
    // right, up, down. No part reaches past the mark, since the mark is a part of the input.
    const Box& box = mark.box;
    const int64_t bw = box.width(), bh = box.height();
    for (PixelIndex p : comp)
        if ((*kept)[size_t((p / width_ - box.y0) * bw + (p % width_ - box.x0))]) out_[size_t(p)] = 1;
    std::vector<uint8_t> seen(kept->size(), 0);
    std::vector<size_t> stack;
    for (size_t start = 0; start < kept->size(); ++start) {
        if (!(*kept)[start] || seen[start]) continue;
        PixelList part;
        seen[start] = 1;
        stack.assign(1, start);
        const auto enter = [&](size_t q) {
            if (!(*kept)[q] || seen[q]) return false;
            seen[q] = 1;
            return true;
        };
        Imaging::flood(stack, bw, bh, Imaging::kLeftRightUpDown, enter, [&](size_t k) {
            const int64_t x = int64_t(k) % bw, y = int64_t(k) / bw;
            part.push_back(PixelIndex((box.y0 + y) * width_ + box.x0 + x));
        });
        if (joinable(part.size())) result.pieces.push_back(std::move(part));
    }
}

void Refiner::sample(const InpaintSupport::Window& w, std::vector<float>& residuals, std::vector<float>& greys) const {
    const int64_t rows = (w.y1 - w.y0) / 2 + 1, columns = (w.x1 - w.x0) / 2 + 1;
    const auto each = [&](int64_t row0, int64_t row1, auto&& take) {
        for (int64_t y = w.y0 + 2 * row0; y < w.y0 + 2 * row1 && y <= w.y1; y += 2)
            for (int64_t x = w.x0; x <= w.x1; x += 2) {
                const int64_t p = y * width_ + x;
                if (!mask_[size_t(p)]) take(p);
            }
    };
    // A large mark's ring holds a good part of its box: its rows are sampled in bands, counted
    // first so that each band writes its own stretch of the lists.
    if (rows * columns < 65536) {
        each(0, rows, [&](int64_t p) {
            residuals.push_back(residualAt(p));
            greys.push_back(grey(p));
        });
        return;
    }
    const auto bands = Dispatch::bands(int(rows), 16);
    std::vector<size_t> first(bands.size() + 1, 0);
    Dispatch::concurrentPerform(bands.size(), [&](size_t b) {
        size_t count = 0;
        each(bands[b].first, bands[b].second, [&](int64_t) { ++count; });
        first[b + 1] = count;
    });
    for (size_t b = 0; b < bands.size(); ++b) first[b + 1] += first[b];
    const size_t base = residuals.size();
    residuals.resize(base + first.back());
    greys.resize(base + first.back());
    Dispatch::concurrentPerform(bands.size(), [&](size_t b) {
        size_t k = base + first[b];
        each(bands[b].first, bands[b].second, [&](int64_t p) {
            residuals[k] = residualAt(p);
            greys[k] = grey(p);
            ++k;
        });
    });
}

std::optional<BoolMask> Refiner::cut(const Mark& mark, MarkResult& result) const {
    const PixelList& comp = *mark.pixels;
    const Box& box = mark.box;
    const int64_t n = int64_t(comp.size());
    const int64_t bw = box.width(), bh = box.height(), maxSide = std::max(bw, bh);
    if (!mark.needsBackground) return std::nullopt;
    auto trace = [&](std::string line) {
        if (s_.trace) result.log.push_back(std::move(line));
    };

    // Box-local frame: index (y - y0) * bw + (x - x0).
    auto local = [&](PixelIndex p) { return size_t((p / width_ - box.y0) * bw + (p % width_ - box.x0)); };
    const size_t frame = size_t(bw * bh);
    std::vector<uint8_t> member(frame, 0);
    for (PixelIndex p : comp) member[local(p)] = 1;

    // The mark's residuals in its order; as a plane of its box only for the cells' own bars.
    std::vector<float> markResidual(comp.size());
    for (size_t i = 0; i < comp.size(); ++i) markResidual[i] = residualAt(comp[i]);
    std::vector<float> residual;
    if (s_.cellBar) {
        residual.assign(frame, 0.0f);
        for (size_t i = 0; i < comp.size(); ++i) residual[local(comp[i])] = markResidual[i];
    }
    std::vector<float> values = markResidual;
    const float thrComp = barOf(robust(values), s_.sigma);

    std::vector<float> ringResiduals, ringGreys;
    sample(InpaintSupport::grown(box, 6, width_, height_), ringResiduals, ringGreys);
    float thr = thrComp, ringThr = 0;
    if (ringResiduals.size() >= 41) {
        ringThr = barOf(robust(ringResiduals), s_.sigma);
        thr = std::min(thrComp, std::max(ringThr, 4.0f));
    }

    std::vector<uint8_t> core(frame, 0);
    int64_t dev = 0;
    for (size_t i = 0; i < comp.size(); ++i)
        if (markResidual[i] > thr) {
            core[local(comp[i])] = 1;
            ++dev;
        }
    int64_t kept = dev;

    if (s_.cells) {
        // Cells of 96 x 96: each reads the film about it and adds only its own pixels to the core,
        // so the cells of a large mark run side by side.
        const int64_t across = (bw + 95) / 96, down = (bh + 95) / 96;
        std::vector<int64_t> added(size_t(across * down), 0);
        Dispatch::concurrentPerform(added.size(), Dispatch::Cost::each(added.size(), 40'000), [&](size_t c) {
            const int64_t cx0 = box.x0 + int64_t(c) % across * 96, cy0 = box.y0 + int64_t(c) / across * 96;
            const Box cell{cx0, cy0, std::min(cx0 + 95, box.x1), std::min(cy0 + 95, box.y1), 0};
            std::vector<float> residuals, greys;
            sample(InpaintSupport::grown(cell, 6, width_, height_), residuals, greys);
            const size_t m = residuals.size();
            if (m < 41) return;
            const Robust res = robust(residuals);
            const float cellBar = barOf(res, s_.sigma);
            // Makes core the mark's pixels of the cell that pass `test` and are not core yet.
            auto addWhere = [&](auto test) {
                for (int64_t y = cell.y0; y <= cell.y1; ++y)
                    for (int64_t x = cell.x0; x <= cell.x1; ++x) {
                        const size_t k = size_t((y - box.y0) * bw + (x - box.x0));
                        if (member[k] && !core[k] && test(k, x, y)) {
                            core[k] = 1;
                            ++added[c];
                        }
                    }
            };
            if (s_.cellBar) {
                float cellThr = cellBar;
                bool add = false;
                if (cellThr <= 4) {
                    if (thr > 4) {
                        cellThr = 4;
                        add = true;
                    }
                } else {
                    add = thr > cellThr;
                }
                if (add) addWhere([&](size_t k, int64_t, int64_t) { return residual[k] > cellThr; });
            }
            const auto [p10, p90] = OrderStatistics::atRanks(greys, m / 10, 9 * m / 10);
            if (p90 - p10 <= 24) {
                const float greyMed = elementAt(greys, m / 2);
                const float levelThr = std::max(cellBar, 12.0f);
                addWhere([&](size_t, int64_t x, int64_t y) {
                    return std::fabs(grey(y * width_ + x) - greyMed) > levelThr;
                });
            }
        });
        for (int64_t a : added) kept += a;
        trace(format("refine: comp %lld px box %lld,%lld-%lld,%lld bar %.1f kept dev=%lld +level=%lld = %lld",
                     (long long)n, (long long)box.x0, (long long)box.y0, (long long)box.x1, (long long)box.y1,
                     double(thr), (long long)dev, (long long)(kept - dev), (long long)kept));
    }

    const int64_t floor = std::max<int64_t>(n / 50, 4);
    if (kept < floor) {
        trace("refine: comp " + std::to_string(n) + " px KEPT WHOLE\u2014only " + std::to_string(kept) +
              " px survived, under the " + std::to_string(floor) + " px floor");
        return std::nullopt;
    }

    Extent coreExtent;
    for (PixelIndex p : comp)
        if (core[local(p)]) coreExtent.add(p % width_, p / width_);
    const float extentCore = coreExtent.x1 < coreExtent.x0
                                 ? 1.0f
                                 : float(std::max<int64_t>({coreExtent.width(), coreExtent.height(), 1}));
    // A core this dense along its extent keeps the mark whole whatever the blob and ridge tests
    // find; they are run only for their log lines.
    const bool dense = float(kept) / extentCore > 10;
    if (dense && !s_.trace && !s_.ridge) return std::nullopt;

    const int64_t inscribed = coreRadius(box, comp, width_);
    if (inscribed >= 5 && 4 * std::numbers::pi * double(inscribed * inscribed) >= double(n) &&
        ringGreys.size() >= 41) {
        const float ringGreyMed = elementAt(ringGreys, ringGreys.size() / 2);
        const float offThr = std::max(ringThr, 12.0f);
        std::vector<uint8_t> off(frame, 0);
        for (PixelIndex p : comp)
            if (std::fabs(grey(p) - ringGreyMed) > offThr) off[local(p)] = 1;
        const std::vector<size_t> best = InpaintSupport::largestCluster8(off, bw, bh);
        if (best.size() >= 8) {
            Extent e;
            PixelList pixels;
            pixels.reserve(best.size());
            for (size_t k : best) {
                const int64_t x = box.x0 + int64_t(k) % bw, y = box.y0 + int64_t(k) / bw;
                e.add(x, y);
                pixels.push_back(PixelIndex(y * width_ + x));
            }
            const int64_t coreR = coreRadius(Box{e.x0, e.y0, e.x1, e.y1, int64_t(pixels.size())}, pixels, width_);
            const int64_t extent = std::max(e.width(), e.height());
            const double elongation = double(extent) / (2.0 * double(std::max<int64_t>(coreR, 1)));
            trace(format("refine: comp %lld px blob test \u2014 inscribed r %lld, core r %lld, extent %lld, "
                         "elongation %.1f ",
                         (long long)n, (long long)inscribed, (long long)coreR, (long long)extent, elongation) +
                  (elongation <= 4 ? "\u2192 KEPT WHOLE as a blob" : "\u2192 thin, refined"));
            if (elongation <= 4) return std::nullopt;
        }
        // A compact mark whose middle tone lies beyond most of its surround is a veil over the
        // picture (a dark blob over window rows): the picture showing through it is as much the
        // mark as its densest parts, and cutting it to those would keep the veil's tone.
        {
            std::vector<float> markGreys(comp.size());
            for (size_t i = 0; i < comp.size(); ++i) markGreys[i] = grey(comp[i]);
            const float markMed = elementAt(markGreys, markGreys.size() / 2);
            const size_t m = ringGreys.size();
            const auto [r10, r90] = OrderStatistics::atRanks(ringGreys, m / 10, 9 * m / 10);
            if (markMed < r10 - offThr || markMed > r90 + offThr) {
                trace(format("refine: comp %lld px veil test \u2014 median %.0f beyond its surround's %.0f-%.0f "
                             "\u2192 KEPT WHOLE",
                             (long long)n, double(markMed), double(r10), double(r90)));
                return std::nullopt;
            }
        }
    }

    if (s_.ridge && maxSide >= 150 && maxSide * 60 >= n && kept > 0) {
        // Pieces of the core: 4-connected, flooded from each core pixel in the mark's order.
        std::vector<uint8_t> seen(frame, 0);
        std::vector<size_t> stack;
        int64_t pieces = 0;
        auto neighbours = [&](size_t k, auto visit) {
            const int64_t x = int64_t(k) % bw, y = int64_t(k) / bw;
            if (x > 0) visit(k - 1);
            if (x + 1 < bw) visit(k + 1);
            if (y > 0) visit(k - size_t(bw));
            if (y + 1 < bh) visit(k + size_t(bw));
        };
        for (PixelIndex p : comp) {
            const size_t start = local(p);
            if (!core[start] || seen[start]) continue;
            ++pieces;
            seen[start] = 1;
            stack.assign(1, start);
            const auto enter = [&](size_t q) {
                if (!core[q] || seen[q]) return false;
                seen[q] = 1;
                return true;
            };
            Imaging::flood(stack, bw, bh, Imaging::kLeftRightUpDown, enter, [](size_t) {});
        }
        if (pieces >= 20 && kept / pieces <= 14) {
            const auto inMark = [&](PixelIndex q) {
                const int64_t x = q % width_ - box.x0, y = q / width_ - box.y0;
                return x >= 0 && y >= 0 && x < bw && y < bh && member[size_t(y * bw + x)];
            };
            const std::optional<PixelSet> ridge = ridgeCore(rgba_, width_, height_, box, inMark);
            if (ridge && int64_t(ridge->size()) >= maxSide / 4) {
                for (PixelIndex p : comp) core[local(p)] = 0;
                std::vector<size_t> front;
                for (PixelIndex p : *ridge) {
                    core[local(p)] = 1;
                    front.push_back(local(p));
                }
                int64_t grown = int64_t(ridge->size());
                for (int pass = 0; pass < 2; ++pass) {
                    std::vector<size_t> next;
                    for (size_t k : front)
                        neighbours(k, [&](size_t q) {
                            if (member[q] && !core[q]) {
                                core[q] = 1;
                                next.push_back(q);
                            }
                        });
                    grown += int64_t(next.size());
                    front.swap(next);
                }
                result.log.push_back("refineridge: " + std::to_string(n) + " px band at " + std::to_string(box.x0) +
                                     "," + std::to_string(box.y0) + " trimmed to speckle (" + std::to_string(pieces) +
                                     " pieces, " + std::to_string(kept) + " px) -> " + std::to_string(ridge->size()) +
                                     " px of line + flanks = " + std::to_string(grown));
            }
        }
    }

    if (dense) return std::nullopt;

    if (s_.bridges) {
        PixelList localComp;
        localComp.reserve(comp.size());
        for (PixelIndex p : comp) localComp.push_back(PixelIndex(local(p)));
        result.bridged = bridgeIslands(core, localComp, int(bw), int(bh));
    }

    // A step beyond bw + bh already covers the whole box from any core pixel.
    const int64_t steps = std::min<int64_t>(s_.margin, bw + bh);
    BoolMask grownCore = std::move(core);
    for (int64_t step = 0; step < steps; ++step) grownCore = Imaging::dilate(grownCore, int(bw), int(bh), 1);
    int64_t covered = 0;
    for (size_t k = 0; k < frame; ++k) {
        grownCore[k] = grownCore[k] && member[k];
        covered += grownCore[k];
    }
    if (covered < std::max<int64_t>(n / 25, 6)) return std::nullopt;
    return grownCore;
}

}  // namespace

BoolMask refineMask(std::span<const uint8_t> mask, std::span<const uint8_t> rgba, int width, int height, float sigma,
                    int margin, bool bridge, const ShouldContinue& shouldContinue) {
    return refineMask(mask, rgba, width, height, {sigma, margin, bridge}, refineParams(), shouldContinue);
}

BoolMask refineMask(std::span<const uint8_t> mask, std::span<const uint8_t> rgba, int width, int height,
                    const RefineShape& shape, const RefineParams& params, const ShouldContinue& shouldContinue,
                    std::optional<std::vector<PixelList>>* marksOut) {
    if (marksOut) marksOut->reset();
    const float sigma = shape.sigma;
    const int margin = shape.margin;
    const bool bridge = shape.bridge;
    const int64_t n = (width >= 1 && height >= 1) ? int64_t(width) * height : 0;
    if (n == 0 || n > INT32_MAX || int64_t(mask.size()) < n || int64_t(rgba.size()) / 4 < n) {
        dlog("refineMask: REFUSED\u2014mask " + std::to_string(mask.size()) + ", rgba " + std::to_string(rgba.size()) +
             " for " + std::to_string(width) + "x" + std::to_string(height));
        return BoolMask(mask.begin(), mask.end());
    }
    if (margin < 0) {
        dlog("refineMask: REFUSED\u2014margin " + std::to_string(margin));
        return BoolMask(mask.begin(), mask.end());
    }
    Settings s;
    s.sigma = sigma;
    s.margin = margin;
    s.bridge = bridge;
    s.thin = params.thin;
    s.cellBar = params.cellBar;
    s.cells = params.cells;
    s.trace = params.trace;
    s.ridge = params.ridge;
    s.bridges = bridge && params.bridges;
    const bool fullBackground = params.fullBackground;
    const std::span<const uint8_t> marked = mask.first(size_t(n));

    std::vector<PixelList> parts = Imaging::components(marked, width, height);

    // Shapes first: which marks need the film background, and where it is read (each such
    // mark's box grown by 6, clipped), as column spans per row.
    std::vector<Mark> marks(parts.size());
    std::vector<std::vector<std::pair<int, int>>> spans(static_cast<size_t>(height));
    bool anyBackground = false;
    for (size_t k = 0; k < parts.size(); ++k) {
        Mark& m = marks[k];
        m.pixels = &parts[k];
        Box& b = m.box;
        b = {width, height, -1, -1, int64_t(parts[k].size())};
        for (PixelIndex p : parts[k]) {
            const int64_t x = p % width, y = p / width;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
        const int64_t bw = b.width(), bh = b.height();
        if (b.area < 60 || std::max(bw, bh) < 25) continue;
        if (s.thin) {
            const float diag = std::sqrt(float(bw * bw + bh * bh));
            if (diag >= 40 && float(b.area) / diag <= 8 && 5 * float(b.area) / diag <= diag) continue;
        }
        m.needsBackground = anyBackground = true;
        if (fullBackground) continue;
        const InpaintSupport::Window read = InpaintSupport::grown(b, 6, width, height);
        for (int64_t y = read.y0; y <= read.y1; ++y) spans[size_t(y)].emplace_back(int(read.x0), int(read.x1));
    }
    // Sorts a row's column spans and merges those that overlap or touch.
    const auto merge = [](std::vector<std::pair<int, int>>& row) {
        std::sort(row.begin(), row.end());
        size_t merged = 0;
        for (size_t i = 0; i < row.size(); ++merged) {
            int x0 = row[i].first, x1 = row[i].second;
            for (++i; i < row.size() && row[i].first <= x1 + 1; ++i) x1 = std::max(x1, row[i].second);
            row[merged] = {x0, x1};
        }
        row.resize(merged);
    };
    // The background is the whole picture's 9 x 9 median, computed once wherever a mark reads
    // it (a window clipped to the picture sees the same pixels however far the work reaches), so
    // no value depends on the order of marks or on which others are near. Both planes are written
    // only where they are read, the background within the spans and the levels within the
    // median's reach of them; the rest of their pages is never touched.
    std::unique_ptr<uint8_t[]> background;
    bool backgroundReady = !anyBackground;
    auto fillBackground = [&] {
        constexpr int radius = 4;
        Dispatch::forEachBand(height, 64, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                if (fullBackground) spans[size_t(y)].assign(1, {0, width - 1});
                merge(spans[size_t(y)]);
            }
        });
        // The plain-mean grey rounded to whole levels, as the median takes it.
        const std::unique_ptr<uint8_t[]> levels = std::make_unique_for_overwrite<uint8_t[]>(size_t(n));
        Dispatch::forEachBand(height, 8, [&](int y0, int y1) {
            std::vector<std::pair<int, int>> reach;
            for (int y = y0; y < y1; ++y) {
                reach.clear();
                for (int yy = std::max(0, y - radius); yy <= std::min(height - 1, y + radius); ++yy)
                    for (const auto& [x0, x1] : spans[size_t(yy)])
                        reach.emplace_back(std::max(0, x0 - radius), std::min(width - 1, x1 + radius));
                merge(reach);
                for (const auto& [x0, x1] : reach)
                    for (int64_t p = int64_t(y) * width + x0; p <= int64_t(y) * width + x1; ++p) {
                        const uint8_t* px = rgba.data() + 4 * p;
                        levels[size_t(p)] = uint8_t(std::round(float(int(px[0]) + int(px[1]) + int(px[2])) / 3.0f));
                    }
            }
        });
        background = std::make_unique_for_overwrite<uint8_t[]>(size_t(n));
        Dispatch::forEachBand(height, 8, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                uint8_t* dst = background.get() + int64_t(y) * width;
                for (const auto& [x0, x1] : spans[size_t(y)])
                    Imaging::medianSpan(std::span(levels.get(), size_t(n)), width, height, radius, y, x0, x1,
                                        std::span(dst + x0, size_t(x1 - x0 + 1)));
            }
        });
        backgroundReady = true;
    };

    BoolMask out = Dispatch::freshVector<uint8_t>(size_t(n), 0);
    std::vector<MarkResult> results(marks.size());
    int64_t bridgedPixels = 0, bridgedMarks = 0;
    std::vector<PixelList> pieces;
    // Marks go out in batches: the polls that guard a batch's marks are asked here, in order,
    // before any of them starts.
    constexpr int64_t batchPixels = 1 << 21;
    for (size_t begin = 0; begin < marks.size();) {
        size_t end = begin;
        int64_t work = 0;
        while (end < marks.size() && (end == begin || work < batchPixels)) {
            const int64_t size = marks[end].box.area;
            if ((end % 16 == 0 || size > 4096) && shouldContinue && !shouldContinue())
                return BoolMask(mask.begin(), mask.end());
            work += size + 64;
            ++end;
        }
        if (!backgroundReady) fillBackground();
        const Refiner refiner(marked, rgba, width, height, std::span(background.get(), background ? size_t(n) : 0), s, out);
        Dispatch::concurrentPerform(end - begin, [&](size_t i) { refiner.refine(marks[begin + i], results[begin + i]); });
        for (size_t k = begin; k < end; ++k) {
            for (const std::string& line : results[k].log) dlog(line);
            results[k].log.clear();
            for (PixelList& piece : results[k].pieces) pieces.push_back(std::move(piece));
            results[k].pieces.clear();
            if (results[k].bridged > 0) {
                bridgedPixels += results[k].bridged;
                ++bridgedMarks;
            }
        }
        begin = end;
    }
    if (bridgedPixels > 0)
        dlog("refinebridge: " + std::to_string(bridgedPixels) + " px put back to keep " + std::to_string(bridgedMarks) +
             " mark(s) in one piece");
    if (!bridge && params.join) {
        // In raster order of their first pixel, as a labelling of the whole output lists them.
        std::sort(pieces.begin(), pieces.end(), [](const PixelList& a, const PixelList& b) { return a[0] < b[0]; });
        const Joins joins = joinCollinearFragments(out, rgba, width, height, pieces);
        if (joins.pairs > 0)
            dlog("refinejoin: " + std::to_string(joins.pairs) + " gap(s) between collinear thin marks filled, " +
                 std::to_string(joins.pixels) + " px");
    }
    if (marksOut) *marksOut = std::move(parts);
    return out;
}

}  // namespace Inpainter
