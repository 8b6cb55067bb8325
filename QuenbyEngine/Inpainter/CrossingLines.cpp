// The crossing-line fix: after a repair, every elongated mark that straddles a strong tone edge
// or lies along a hard edge of the picture is classified from the ring of film around it, and
// handed to the bridges that continue the picture straight across it.

#include <cmath>
#include <cstdint>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Components8.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/CrossingMark.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Crossing {

namespace {

struct Eigen {
    double l1 = 0, l2 = 0;
};
Eigen eigen(double xx, double yy, double xy) {
    const double tr = xx + yy, disc = std::sqrt(std::max(0.0, tr * tr / 4 - (xx * yy - xy * xy)));
    return {tr / 2 + disc, tr / 2 - disc};
}

std::string at(const Mark& m) { return std::to_string(int64_t(m.mx)) + "," + std::to_string(int64_t(m.my)); }

}  // namespace

std::optional<LineSupport::Vec> Mark::localNormal(int64_t x, int64_t y, int64_t r) const {
    const Reach& reach = gradients.reach;
    if (gradients.present.empty()) return std::nullopt;
    double xx = 0, yy = 0, xy = 0;
    int64_t count = 0;
    // The samples inside the window, in the row order of the sample list.
    const int64_t r0 = std::max<int64_t>(0, y - r - reach.y0), r1 = std::min(reach.bh - 1, y + r - reach.y0);
    for (int64_t row = r0; row <= r1; ++row) {
        const int64_t c0 = std::max(reach.first[size_t(row)], x - r - reach.x0);
        const int64_t c1 = std::min(reach.last[size_t(row)], x + r - reach.x0);
        for (int64_t c = c0; c <= c1; ++c) {
            const size_t k = size_t(reach.slot(c, row));
            if (!gradients.present[k]) continue;
            xx += gradients.gx[k] * gradients.gx[k];
            yy += gradients.gy[k] * gradients.gy[k];
            xy += gradients.gx[k] * gradients.gy[k];
            ++count;
        }
    }
    if (count < 12) return std::nullopt;
    const Eigen e = eigen(xx, yy, xy);
    if (!(e.l1 + e.l2 > 0 && (e.l1 - e.l2) / (e.l1 + e.l2) >= 0.5)) return std::nullopt;
    const double psi = std::atan2(2 * xy, xx - yy);
    return LineSupport::Vec{std::cos(psi / 2), std::sin(psi / 2)};
}

namespace {

Reach reachOf(const Mark& m, int64_t width, int64_t x0, int64_t y0, int64_t bw, int64_t bh) {
    constexpr int64_t kMargin = 13;
    Reach reach{x0, y0, bw, bh, std::vector<int64_t>(size_t(bh), bw), std::vector<int64_t>(size_t(bh), -1),
                std::vector<int64_t>(size_t(bh), 0), 0};
    for (PixelIndex q : m.pixels) {
        const int64_t c = q % width - x0, r = q / width - y0;
        for (int64_t rr = std::max<int64_t>(0, r - kMargin); rr <= std::min(bh - 1, r + kMargin); ++rr) {
            reach.first[size_t(rr)] = std::min(reach.first[size_t(rr)], std::max<int64_t>(0, c - kMargin));
            reach.last[size_t(rr)] = std::max(reach.last[size_t(rr)], std::min(bw - 1, c + kMargin));
        }
    }
    for (int64_t r = 0; r < bh; ++r) {
        reach.offset[size_t(r)] = reach.cells;
        if (reach.last[size_t(r)] >= reach.first[size_t(r)])
            reach.cells += reach.last[size_t(r)] - reach.first[size_t(r)] + 1;
    }
    return reach;
}

// Steps 4 to 10 for one collected mark, up to its bridges: whether it gets them. It reads the
// scan and the mask only, never the picture the bridges write, and writes its lines to `notes`.
bool analyse(const Picture& p, Mark& m, MatchSupport::Notes& notes) {
    using InpaintSupport::format;
    const int64_t N = int64_t(m.pixels.size());
    const int64_t W = p.width;
    double Sxx = 0, Sxy = 0, Syy = 0;
    for (PixelIndex q : m.pixels) {
        m.mx += double(q % W);
        m.my += double(q / W);
    }
    m.mx /= double(N);
    m.my /= double(N);
    for (PixelIndex q : m.pixels) {
        const double dx = double(q % W) - m.mx, dy = double(q / W) - m.my;
        Sxx += dx * dx;
        Sxy += dx * dy;
        Syy += dy * dy;
    }
    const Eigen shape = eigen(Sxx, Syy, Sxy);
    if (!(shape.l1 > 0 && shape.l2 / shape.l1 < 0.4)) return false;
    m.alpha = std::atan2(2 * Sxy, Sxx - Syy) / 2;
    const double ca = std::cos(m.alpha), sa = std::sin(m.alpha);
    const int64_t bbw = m.maxX - m.minX + 1;
    m.member.assign(size_t(bbw * (m.maxY - m.minY + 1)), 0);
    for (PixelIndex q : m.pixels) m.member[size_t((q / W - m.minY) * bbw + (q % W - m.minX))] = 1;

    bool hard = false;
    double band = 0;
    [&] {
        const int64_t x0 = std::max<int64_t>(0, m.minX - 10), y0 = std::max<int64_t>(0, m.minY - 10);
        const int64_t x1 = std::min(p.width - 1, m.maxX + 10), y1 = std::min(p.height - 1, m.maxY + 10);
        const int64_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        if (bw < 7 || bh < 7) return;
        // Planes over the cells the ring analysis can reach; a cell beyond it reads as film far
        // from the mark (its own luminance, unsmoothed, at distance 99), which no ring value uses.
        const Reach reach = reachOf(m, W, x0, y0, bw, bh);
        const size_t cells = size_t(reach.cells);
        auto lumAt = [&](int64_t c, int64_t r) {
            const uint8_t* px = p.rgba.data() + 4 * ((y0 + r) * W + x0 + c);
            return (double(px[0]) + px[1] + px[2]) / 3;
        };
        std::vector<double> L(cells);
        for (int64_t r = 0; r < bh; ++r)
            for (int64_t c = reach.first[size_t(r)]; c <= reach.last[size_t(r)]; ++c)
                L[size_t(reach.slot(c, r))] = lumAt(c, r);
        // B: two 5 x 5 means over the interior cells, summed row by row in window order.
        std::vector<double> B = L;
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<double> next = B;
            for (int64_t r = 2; r <= bh - 3; ++r)
                for (int64_t c = std::max<int64_t>(2, reach.first[size_t(r)]);
                     c <= std::min(bw - 3, reach.last[size_t(r)]); ++c) {
                    double sum = 0;
                    for (int64_t rr = r - 2; rr <= r + 2; ++rr) {
                        if (c - 2 >= reach.first[size_t(rr)] && c + 2 <= reach.last[size_t(rr)]) {
                            const double* row = B.data() + reach.slot(c - 2, rr);
                            sum += row[0];
                            sum += row[1];
                            sum += row[2];
                            sum += row[3];
                            sum += row[4];
                            continue;
                        }
                        for (int64_t cc = c - 2; cc <= c + 2; ++cc) {
                            const int64_t k = reach.slot(cc, rr);
                            sum += k >= 0 ? B[size_t(k)] : lumAt(cc, rr);
                        }
                    }
                    next[size_t(reach.slot(c, r))] = sum / 25;
                }
            B.swap(next);
        }
        // D: steps to the mark through the interior cells, as 8 passes of "1 + the nearest side
        // neighbour" give them (cells on the box's border keep 0 on the mark, else 99); 99 beyond 8.
        std::vector<int> D(cells, 99);
        std::vector<std::pair<int64_t, int64_t>> front, following;
        for (PixelIndex q : m.pixels) {
            const int64_t c = q % W - x0, r = q / W - y0;
            D[size_t(reach.slot(c, r))] = 0;
            front.push_back({c, r});
        }
        for (int step = 1; step <= 8 && !front.empty(); ++step) {
            following.clear();
            for (const auto& [c, r] : front) {
                const int64_t next[4][2] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
                for (const auto& q : next) {
                    if (q[0] < 1 || q[1] < 1 || q[0] > bw - 2 || q[1] > bh - 2) continue;
                    const int64_t k = reach.slot(q[0], q[1]);
                    if (k < 0 || D[size_t(k)] != 99) continue;
                    D[size_t(k)] = step;
                    following.push_back({q[0], q[1]});
                }
            }
            front.swap(following);
        }
        auto ring = [&](size_t k) { return D[k] >= 2 && D[k] <= 8; };
        auto smooth = [&](int64_t c, int64_t r) { return B[size_t(reach.slot(c, r))]; };

        Gradients g{reach, std::vector<uint8_t>(cells, 0), std::vector<double>(cells, 0),
                    std::vector<double>(cells, 0)};
        int64_t n = 0, dark = 0;
        double Jxx = 0, Jyy = 0, Jxy = 0;
        for (int64_t r = 3; r <= bh - 4; ++r)
            for (int64_t c = std::max<int64_t>(3, reach.first[size_t(r)]); c <= std::min(bw - 4, reach.last[size_t(r)]);
                 ++c) {
                const size_t k = size_t(reach.slot(c, r));
                if (!ring(k)) continue;
                const double gx = (smooth(c + 1, r) - smooth(c - 1, r)) / 2;
                const double gy = (smooth(c, r + 1) - smooth(c, r - 1)) / 2;
                ++n;
                if (L[k] < 16) ++dark;
                g.present[k] = 1;
                g.gx[k] = gx;
                g.gy[k] = gy;
                Jxx += gx * gx;
                Jyy += gy * gy;
                Jxy += gx * gy;
            }
        if (n < 40) return;
        m.gradients = std::move(g);
        std::vector<double> ringL;
        double side1 = 0, side2 = 0;
        int64_t n1 = 0, n2 = 0;
        for (int64_t r = 0; r < bh; ++r)
            for (int64_t c = reach.first[size_t(r)]; c <= reach.last[size_t(r)]; ++c) {
                const size_t k = size_t(reach.slot(c, r));
                if (!ring(k)) continue;
                ringL.push_back(L[k]);
                const double x = double(x0 + c), y = double(y0 + r);
                if ((y - m.my) * ca > (x - m.mx) * sa) side1 += L[k], ++n1;
                else side2 += L[k], ++n2;
            }
        std::sort(ringL.begin(), ringL.end());
        m.ringLow = ringL[ringL.size() / 10];
        m.ringHigh = ringL[9 * ringL.size() / 10];
        if (n1 > 0 && n2 > 0 && m.ringHigh > m.ringLow)
            band = std::fabs(side1 / double(n1) - side2 / double(n2)) / (m.ringHigh - m.ringLow);
        if (double(dark) / double(n) > 0.05) {
            notes.log("crossing: mark at " + at(m) + " (" + std::to_string(N) + " px) ring is " +
                      format("%.0f", 100.0 * double(dark) / double(n)) + "% rebate black, left to the rebate rules");
            return;
        }
        Jxx /= double(n);
        Jyy /= double(n);
        Jxy /= double(n);
        const Eigen j = eigen(Jxx, Jyy, Jxy);
        const double coherence = j.l1 + j.l2 > 0 ? (j.l1 - j.l2) / (j.l1 + j.l2) : 0;
        const double phi = std::atan2(2 * Jxy, Jxx - Jyy) / 2;
        const double toNormal = std::fabs(std::sin(phi) * ca - std::cos(phi) * sa);
        const double strength = std::sqrt(Jxx + Jyy);
        const std::string line = "crossing: mark at " + at(m) + " (" + std::to_string(N) + " px) ring coherence " +
                                 format("%.2f", coherence) + ", gradient to normal " + format("%.2f", toNormal) +
                                 ", strength " + format("%.1f", strength);
        if (coherence >= 0.8 && toNormal >= 0.85 && strength >= 3.0) {
            notes.log(line + " -- along a hard edge, joined straight across");
            hard = true;
        } else if (coherence >= 0.6 && toNormal >= 0.7) {
            notes.log(line);
        }
    }();

    if (!hard) {
        // Step 9: only a thin mark over a strong two-sided tone edge.
        const Inpainter::Box box{m.minX, m.minY, m.maxX, m.maxY, N};
        if (!(shape.l2 / shape.l1 < 0.15 &&
              Inpainter::straddlesEdge(p.rgba, int(p.width), int(p.height), p.mask, box, true, p.straddleFloor)))
            return false;
        m.hardEdge = false;
        m.noEnds = true;
        return true;
    }

    // Step 10: whether the edge may be continued from the hole's ends.
    m.hardEdge = true;
    if (band < 0.4) {
        notes.log("crossing: mark at " + at(m) + " sits on a band (sides differ by " + format("%.2f", band) +
                  " of the ring's range); no continuation from the ends");
        m.noEnds = true;
    } else {
        std::vector<double> angles;
        for (size_t i = 0; i < m.pixels.size(); i += 4) {
            const PixelIndex q = m.pixels[i];
            if (const std::optional<LineSupport::Vec> nrm = m.localNormal(q % W, q / W, 16)) {
                double a = std::atan2(nrm->y, nrm->x);
                if (a < 0) a += M_PI;
                angles.push_back(a);
            }
        }
        m.noEnds = false;
        if (angles.size() >= 4) {
            std::sort(angles.begin(), angles.end());
            double gap = angles.front() + M_PI - angles.back();
            for (size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
            const double spread = M_PI - gap;
            if (spread > M_PI / 6) {
                notes.log("crossing: mark at " + at(m) + " turns " + format("%.0f", spread * 180 / M_PI) +
                          " degrees along its length; no continuation from the ends");
                m.noEnds = true;
            }
        }
    }
    return true;
}

}  // namespace

}  // namespace Crossing

namespace Inpainter {

void crossingLineFix(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                     std::span<const uint16_t> rgba16, int width, int height, std::span<const uint8_t> mask,
                     const ShouldContinue& shouldContinue, const LineParams& params) {
    if (!params.crossing) return;
    if (width <= 0 || height <= 0) return;
    const int64_t n = int64_t(width) * height;
    if (int64_t(mask.size()) != n || int64_t(rgba.size()) != 4 * n || into.size() != rgba.size()) return;
    const Crossing::Picture picture{into, out16, rgba, rgba16, width, height, mask, params.straddleFloor};
    // The marks are labelled side by side (in raster order of their first pixel, each in the
    // order of a flood row by row from the upper left) and analysed and bridged side by side, in
    // batches of a bounded pixel count (an analysis holds some 45 bytes a cell of its ring's
    // reach); their lines are written in that order. The analysis reads the scan alone and a
    // mark's bridges read and write the repaired picture at its own pixels only (its 8-connected
    // component), so the marks need no order among themselves.
    constexpr int64_t kBatchPixels = int64_t(1) << 18;
    std::vector<PixelList> marks = Imaging::bandedComponents8(mask, width, height, 24, 20000);
    for (size_t first = 0; first < marks.size();) {
        if (shouldContinue && !shouldContinue()) break;
        size_t end = first;
        int64_t batchPixels = 0;
        while (end < marks.size() && (end == first || batchPixels + int64_t(marks[end].size()) <= kBatchPixels))
            batchPixels += int64_t(marks[end++].size());
        std::vector<MatchSupport::Notes> notes(end - first);
        Dispatch::concurrentPerform(end - first, Dispatch::Cost::each(size_t(batchPixels), 1000.0), [&](size_t i) {
            Crossing::Mark mark;
            mark.pixels = std::move(marks[first + i]);
            mark.minX = mark.minY = INT64_MAX;
            mark.maxX = mark.maxY = INT64_MIN;
            for (PixelIndex q : mark.pixels) {
                const int64_t x = q % width, y = q / width;
                mark.minX = std::min(mark.minX, x);
                mark.maxX = std::max(mark.maxX, x);
                mark.minY = std::min(mark.minY, y);
                mark.maxY = std::max(mark.maxY, y);
            }
            if (Crossing::analyse(picture, mark, notes[i])) Crossing::bridge(picture, mark, notes[i]);
        });
        for (MatchSupport::Notes& n : notes) n.flush();
        first = end;
    }
}

}  // namespace Inpainter
