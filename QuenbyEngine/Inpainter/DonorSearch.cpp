// Where a clone fill copies film from: a fixed fan of 24 whole-pixel offsets around each mark,
// thrown out where the donor area touches the mask, leaves the picture, is other film or holds
// blobs, and scored by how well its tone and texture (and optionally structure) match the film
// around the mark. Every measure samples a window of the box, so a box costs in proportion to
// its own area, never the picture's.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::format;

namespace {

bool anyMasked(std::span<const uint8_t> mask, int width, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    uint8_t any = 0;
    for (int64_t y = y0; y <= y1; ++y) {
        const uint8_t* row = mask.data() + y * width;
        for (int64_t x = x0; x <= x1; ++x) any |= row[x];
        if (any) return true;
    }
    return false;
}

constexpr std::array<DonorOffset, 8> kDirections{
    {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}}};

struct Settings {
    double structMin;
    double structWeight;
    bool blob;
    bool foreign;
    bool trace;
};

// The search for one box, with the measures of the film around it.
class BoxSearch {
public:
    BoxSearch(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask, const Box& box,
              const Settings& settings)
        : rgba_(rgba), width_(width), height_(height), mask_(mask), b_(box), s_(settings) {}

    std::vector<DonorOffset> run(int64_t attempt, bool residualsOnly, std::vector<std::string>& log) {
        const int64_t side = std::max(b_.width(), b_.height());
        const int64_t rx0 = std::max<int64_t>(b_.x0 - 6, 0), rx1 = std::min<int64_t>(b_.x1 + 6, width_ - 1);
        const int64_t ry0 = std::max<int64_t>(b_.y0 - 6, 0), ry1 = std::min<int64_t>(b_.y1 + 6, height_ - 1);

        // Busy spread on the 2-pixel lattice, first: busy film ends the search before the ring's
        // tone and texture, which read every pixel of the box, are measured.
        busy_ = latticeSpread(rgba_, width_, height_, mask_, b_);
        if (!residualsOnly && busy_ > 25) return {};

        // Ring tone and texture.
        double sum = 0, squares = 0;
        int64_t n = 0, m = 0;
        for (int64_t y = ry0; y <= ry1; ++y)
            for (int64_t x = rx0; x <= rx1; ++x) {
                const int64_t p = y * width_ + x;
                if (masked(p)) continue;
                const double v = luma(rgba_, p);
                sum += v;
                ++n;
                if (x + 1 < width_ && !masked(p + 1)) {
                    const double d = luma(rgba_, p + 1) - v;
                    squares += d * d;
                    ++m;
                }
            }
        sigma_ = m > 0 ? std::sqrt(squares / double(m)) : 0.0;
        const FilmLevel film = filmLevel(rgba_, width_, height_, mask_, b_, 6);
        level_ = film.spread == DBL_MAX ? (n > 0 ? sum / double(n) : 0.0) : film.level;

        // Structure ring: lattice pixels outside the box.
        if (s_.structMin <= busy_) {
            double total = 0;
            for (int64_t y = ry0; y <= ry1; y += 2)
                for (int64_t x = rx0; x <= rx1; x += 2) {
                    const int64_t p = y * width_ + x;
                    if (x >= b_.x0 && x <= b_.x1 && y >= b_.y0 && y <= b_.y1) continue;
                    if (masked(p)) continue;
                    ring_.push_back({p, luma(rgba_, p)});
                    total += ring_.back().luma;
                }
            if (!ring_.empty()) ringMean_ = total / double(ring_.size());
        }

        struct Candidate {
            double score;
            DonorOffset offset;
        };
        std::vector<Candidate> candidates;
        int64_t passedOver = 0;
        std::string lastReason;
        for (int64_t radius : {side / 2 + 20, side + 12, 2 * side + 24}) {
            for (const DonorOffset& dir : kDirections) {
                DonorOffset off{int(dir.first * radius), int(dir.second * radius)};
                // The whole grown donor area must be film: the clones copy any pixel of the box
                // shifted, and their seams read one pixel beyond it.
                if (!donorAreaClear(off)) continue;
                const auto [donorMean, texture] = donorTexture(off);
                if (auto reason = passOver(off)) {
                    ++passedOver;
                    lastReason = format("(%d,%d) ", off.first, off.second) + *reason;
                    continue;
                }
                double structure = 0;
                if (!ring_.empty()) {
                    if (const auto s = structureTerm(off)) {
                        structure = *s;
                        refine(off, structure);
                    }
                }
                const double tone = std::fabs(donorMean - level_);
                const double score = s_.structWeight * structure + 12 * std::fabs(texture - sigma_) + tone;
                const bool ok = tone < 12 && 0.5 * sigma_ < texture && texture < 2 * std::max(sigma_, 0.4);
                if (s_.trace)
                    log.push_back(format("donorcand: box %d,%d off %d,%d tone %.1f tex %.2f/%.2f struct %.2f score %.1f %s",
                                         int(b_.x0), int(b_.y0), off.first, off.second, tone, texture, sigma_, structure,
                                         score, ok ? "ok" : "rejected"));
                if (ok) candidates.push_back({score, off});
            }
        }
        if (passedOver >= 1)
            log.push_back("donor: box " + std::to_string(b_.x0) + "," + std::to_string(b_.y0) + ": " +
                          std::to_string(passedOver) + " candidate(s) passed over, last " + lastReason);
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
        std::vector<DonorOffset> out;
        out.reserve(candidates.size());
        for (const Candidate& c : candidates) out.push_back(c.offset);
        if (attempt > 0 && !out.empty())
            std::rotate(out.begin(), out.begin() + ptrdiff_t(attempt % int64_t(out.size())), out.end());
        return out;
    }

private:
    struct RingPixel {
        int64_t pixel;
        double luma;
    };

    bool masked(int64_t p) const { return mask_[size_t(p)] != 0; }

    bool donorAreaClear(DonorOffset off) const {
        const int64_t gx0 = b_.x0 + off.first - 12, gx1 = b_.x1 + off.first + 12;
        const int64_t gy0 = b_.y0 + off.second - 12, gy1 = b_.y1 + off.second + 12;
        if (gx0 < 0 || gy0 < 0 || gx1 >= width_ || gy1 >= height_) return false;
        return !anyMasked(mask_, width_, gx0, gy0, gx1, gy1);
    }

    // Mean luma and RMS horizontal step of the grown donor area on its 2-pixel lattice.
    std::pair<double, double> donorTexture(DonorOffset off) const {
        const int64_t gx0 = b_.x0 + off.first - 12, gx1 = b_.x1 + off.first + 12;
        const int64_t gy0 = b_.y0 + off.second - 12, gy1 = b_.y1 + off.second + 12;
        double sum = 0, squares = 0;
        int64_t count = 0, steps = 0;
        for (int64_t y = gy0; y <= gy1; y += 2)
            for (int64_t x = gx0; x <= gx1; x += 2) {
                const int64_t p = y * width_ + x;
                const double v = luma(rgba_, p);
                sum += v;
                ++count;
                if (x + 1 <= gx1) {
                    const double d = luma(rgba_, p + 1) - v;
                    squares += d * d;
                    ++steps;
                }
            }
        return {sum / double(count), steps > 0 ? std::sqrt(squares / double(steps)) : 0.0};
    }

    std::optional<std::string> passOver(DonorOffset off) const {
        const int64_t dp = int64_t(off.second) * width_ + off.first;
        if (s_.foreign) {
            // Every masked pixel of the box, not one in four: a line of other film one pixel wide
            // (such as the unhealed rest of a stroke repaired in sections) must not slip between
            // sampled rows. 24 pixels stand for the 6 samples a quarter sampling would need.
            const double t = std::max(5 * sigma_, 25.0) + busy_;
            int64_t k = 0, j = 0;
            for (int64_t y = b_.y0; y <= b_.y1; ++y)
                for (int64_t x = b_.x0; x <= b_.x1; ++x) {
                    const int64_t p = y * width_ + x;
                    if (!masked(p)) continue;
                    ++k;
                    if (std::fabs(luma(rgba_, p + dp) - level_) > t) ++j;
                }
            if (j >= 24 && 200 * j >= k)
                return std::to_string(j) + " of " + std::to_string(k) +
                       " px it would supply are not the film around the mark (off by more than " +
                       std::to_string(int64_t(t)) + " levels)";
        }
        if (s_.blob) {
            // The ring's blocks are the same for every offset: measured once for the box.
            if (!ringBlocks_) {
                std::vector<double> ring =
                    blockMeans(std::max<int64_t>(b_.y0 - 12, 0), std::min<int64_t>(b_.y1 + 12, height_ - 1),
                               std::max<int64_t>(b_.x0 - 12, 0), std::min<int64_t>(b_.x1 + 12, width_ - 1), false, 0);
                const size_t rn = ring.size();
                double spread = 0;
                if (rn >= 8) {
                    const auto [low, high] = OrderStatistics::atRanks(ring, rn / 10, (9 * rn) / 10);
                    spread = high - low;
                }
                ringBlocks_ = RingBlocks{rn, spread};
            }
            std::vector<double> supplied = blockMeans(b_.y0, b_.y1, b_.x0, b_.x1, true, dp);
            if (ringBlocks_->count >= 8 && supplied.size() >= 6) {
                const size_t dn = supplied.size();
                const double spread = ringBlocks_->spread;
                const double median = OrderStatistics::atRank(supplied, dn / 2);
                const double q = std::max(1.5 * spread, 10.0);
                const int64_t odd = std::count_if(supplied.begin(), supplied.end(),
                                                  [&](double v) { return std::fabs(v - median) > q; });
                if (odd >= 3 && 50 * odd >= int64_t(dn))
                    return std::to_string(odd) + " of " + std::to_string(dn) + " blocks it would supply stand " +
                           std::to_string(int64_t(q)) + "+ levels from the rest (the film around the mark varies by " +
                           std::to_string(int64_t(spread)) + ")";
            }
        }
        return std::nullopt;
    }

    // Means of the 8 x 8 blocks sampled every second row and column: of the film (`donor` false)
    // or of what the masked pixels would take from `dp` away.
    std::vector<double> blockMeans(int64_t fromY, int64_t toY, int64_t fromX, int64_t toX, bool donor,
                                   int64_t dp) const {
        std::vector<double> means;
        for (int64_t by = fromY; by <= toY; by += 8)
            for (int64_t bx = fromX; bx <= toX; bx += 8) {
                double total = 0;
                int64_t count = 0;
                for (int64_t y = by; y < by + 8 && y < height_; y += 2)
                    for (int64_t x = bx; x < bx + 8 && x < width_; x += 2) {
                        const int64_t p = y * width_ + x;
                        if (masked(p) != donor) continue;
                        total += luma(rgba_, donor ? p + dp : p);
                        ++count;
                    }
                if (count >= 8) means.push_back(total / double(count));
            }
        return means;
    }

    // RMS difference of the ring's relief from the shifted film's; nothing with 8 pairs or fewer.
    std::optional<double> structureTerm(DonorOffset off) const {
        std::vector<std::pair<double, double>> pairs;  // (shifted luma, ring luma)
        pairs.reserve(ring_.size());
        double total = 0;
        for (const RingPixel& r : ring_) {
            const int64_t x = r.pixel % width_ + off.first, y = r.pixel / width_ + off.second;
            if (x < 0 || y < 0 || x >= width_ || y >= height_) continue;
            const int64_t q = y * width_ + x;
            if (masked(q)) continue;
            pairs.emplace_back(luma(rgba_, q), r.luma);
            total += pairs.back().first;
        }
        if (pairs.size() <= 8) return std::nullopt;
        const double mean = total / double(pairs.size());
        double squares = 0;
        for (const auto& [shifted, own] : pairs) {
            const double d = (shifted - mean) - (own - ringMean_);
            squares += d * d;
        }
        return std::sqrt(squares / double(pairs.size()));
    }

    // Probes the 48 offsets within 3 px for a better structure match; `off` and `structure` take
    // the best one when it passes the donor tests.
    void refine(DonorOffset& off, double& structure) const {
        double best = structure;
        DonorOffset bestOff = off;
        for (int ddy = -3; ddy <= 3; ++ddy)
            for (int ddx = -3; ddx <= 3; ++ddx) {
                if (ddx == 0 && ddy == 0) continue;
                const DonorOffset probe{off.first + ddx, off.second + ddy};
                const int64_t gx0 = b_.x0 + probe.first - 12, gx1 = b_.x1 + probe.first + 12;
                const int64_t gy0 = b_.y0 + probe.second - 12, gy1 = b_.y1 + probe.second + 12;
                if (gx0 < 0 || gy0 < 0 || gx1 >= width_ || gy1 >= height_) continue;
                const auto s = structureTerm(probe);
                if (!s || !(*s < best - 0.05)) continue;
                if (!donorAreaClear(probe)) continue;
                best = *s;
                bestOff = probe;
            }
        if (bestOff == off || passOver(bestOff)) return;
        off = bestOff;
        structure = best;
    }

    std::span<const uint8_t> rgba_;
    int width_;
    int height_;
    std::span<const uint8_t> mask_;
    const Box& b_;
    const Settings& s_;
    double sigma_ = 0;
    double level_ = 0;
    double busy_ = 0;
    std::vector<RingPixel> ring_;
    double ringMean_ = 0;
    struct RingBlocks {
        size_t count;
        double spread;  // between the 10th and 90th percentiles of the blocks' means
    };
    mutable std::optional<RingBlocks> ringBlocks_;
};

}  // namespace

std::vector<std::vector<DonorOffset>> donorOffsets(std::span<const uint8_t> rgba, int width, int height,
                                                   std::span<const uint8_t> mask, std::span<const Box> boxes,
                                                   int64_t attempt, bool residualsOnly, const CloneParams& params) {
    std::vector<std::vector<DonorOffset>> out(boxes.size());
    if (boxes.empty()) return out;
    const Settings settings{params.structMin, params.structWeight, params.donorBlob, params.donorForeign,
                            params.traceDonor};
    std::vector<std::vector<std::string>> logs(boxes.size());
    Dispatch::concurrentPerform(boxes.size(), [&](size_t i) {
        const Box& b = boxes[i];
        // A box reaching past the picture would have its pixels read outside it.
        if (b.x1 < b.x0 || b.y1 < b.y0 || b.x0 < 0 || b.y0 < 0 || b.x1 >= width || b.y1 >= height) {
            logs[i].push_back("donor: box " + std::to_string(i) + " outside a " + std::to_string(width) + "x" +
                              std::to_string(height) + " frame (" + std::to_string(b.x0) + "," + std::to_string(b.y0) +
                              ")-(" + std::to_string(b.x1) + "," + std::to_string(b.y1) + ")\u2014skipped");
            return;
        }
        out[i] = BoxSearch(rgba, width, height, mask, b, settings).run(attempt, residualsOnly, logs[i]);
    });
    for (const auto& lines : logs)
        for (const std::string& line : lines) dlog(line);
    return out;
}

}  // namespace Inpainter
