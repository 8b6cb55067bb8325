// The rebate model's rebuilding: the edge's cross-section measured beside the stroke, the stroke
// rebuilt from it, corrected by the local mean difference between scan and model, with the grain
// of donors that lie at the same distance from the same edge.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_map>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/LiveHeal/RebateSupport.h"

namespace LiveHeal {

namespace {

// Measures how colour changes across one or two straight edges and repaints the stroke from that
// profile. Ring pixels are sorted by signed distance (negative in the rebate, positive in the
// film) into quarter-pixel bins. The bins give a model level for every pixel, and that model must
// match the scan's background before anything is written. Each rebuilt pixel is then the model
// level plus a local scan-minus-model offset plus the fine grain of a donor at a similar distance.
// The steps run strictly in order, since later ones read the distances, levels and offsets of
// earlier ones.
constexpr int kBins = 128;

// Summed-area table over a (cw + 1) x (ch + 1) grid.
struct Sat {
    int64_t cw, ch;
    std::vector<double> t;
    Sat(int64_t w, int64_t h) : cw(w), ch(h), t(size_t((w + 1) * (h + 1)), 0.0) {}
    // Each entry is the running sum of its row plus the entry above it. Row 0 and column 0 stay
    // zero, so box needs no special case at the picture's border.
    void build(const std::function<double(int64_t)>& at) {
        for (int64_t y = 0; y < ch; ++y) {
            double row = 0;
            for (int64_t x = 0; x < cw; ++x) {
                row += at(y * cw + x);
                t[size_t((y + 1) * (cw + 1) + x + 1)] = t[size_t(y * (cw + 1) + x + 1)] + row;
            }
        }
    }
    // Both corners are inclusive and must already lie inside the grid. For the single cell (0, 0)
    // this gives e(1,1) - e(0,1) - e(1,0) + e(0,0), which is that cell's value.
    double box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
        const auto e = [&](int64_t x, int64_t y) { return t[size_t(y * (cw + 1) + x)]; };
        return e(x1 + 1, y1 + 1) - e(x0, y1 + 1) - e(x1 + 1, y0) + e(x0, y0);
    }
};

}  // namespace

// Needs one or two lines, because the per-line fractions below sit in arrays of two. Returns
// nothing when there are no deep rebate samples, too few bins are filled, the ramp misses the
// background, or no stroke pixel needs rebuilding. The input is never changed.
std::optional<Synthesis> synthesise(const SynthesisInput& in) {
    const int64_t cw = in.cw, ch = in.ch, n = cw * ch;
    const size_t nl = in.lines.size();
    // 65535 / 257 = 255, so dividing by this brings 16-bit levels to the 0..255 range of bg.
    const double scale = in.pic16 ? 257.0 : 1.0;
    // Reads the 16-bit picture when there is one, so levels, offsets and grain are all in that
    // picture's own units.
    const auto v = [&](int64_t i, int c) {
        return in.pic16 ? double((*in.pic16)[size_t(4 * i + c)]) : double(in.pic[size_t(4 * i + c)]);
    };
    // Distance -16 falls in bin 0, 0 in bin 64 and 15.75 in bin 127.
    const auto binOf = [](double d) { return std::clamp(int(std::floor((d + 16) * 4)), 0, kBins - 1); };

    // 1. Distances and samples.
    Synthesis out;
    out.dist.assign(size_t(n), 0.0);
    std::vector<int> k(size_t(n), 0);
    std::vector<std::vector<double>> dl(nl, std::vector<double>(size_t(n)));
    std::array<std::vector<double>, 3> deep;
    std::vector<std::array<std::vector<double>, 3>> bins(nl * kBins);
    for (int64_t i = 0; i < n; ++i) {
        const double x = double(i % cw), y = double(i / cw);
        const auto [d, line] = distK(in.lines, x, y, in.mode);
        out.dist[size_t(i)] = d;
        k[size_t(i)] = line;
        // The distance to each line is kept beside the combined one, because the corner test and
        // the two-line blend need both.
        for (size_t l = 0; l < nl; ++l) dl[l][size_t(i)] = in.lines[l].nx * x + in.lines[l].ny * y - in.lines[l].c;
        if (!in.ring[size_t(i)]) continue;
        // Near a corner both ramps mix, which would spoil the profile of a single edge. A convex
        // corner therefore takes samples only where the other line is at least 16 px into the
        // film, a concave one only where it is at least 16 px into the rebate.
        if (nl == 2 && d >= -16) {
            const double other = dl[size_t(1 - line)][size_t(i)];
            if (in.mode == CornerMode::convex ? other < 16 : other > -16) continue;
        }
        if (d >= 16) continue;
        for (int c = 0; c < 3; ++c) {
            if (d < -16)
                deep[size_t(c)].push_back(v(i, c));
            else
                bins[size_t(line) * kBins + size_t(binOf(d))][size_t(c)].push_back(v(i, c));
        }
    }

    // 2. Rebate level.
    std::array<double, 3> reb{};
    for (int c = 0; c < 3; ++c) {
        const std::optional<double> m = upperMedian(deep[size_t(c)]);
        if (!m) return std::nullopt;
        reb[size_t(c)] = *m;
    }
    // 3. Bin values.
    std::vector<std::array<std::optional<double>, 3>> value(nl * kBins);
    int64_t valuedR = 0;
    for (size_t b = 0; b < nl * kBins; ++b)
        for (int c = 0; c < 3; ++c)
            if (bins[b][size_t(c)].size() >= 3) {
                value[b][size_t(c)] = upperMedian(bins[b][size_t(c)]);
                // Counting red is enough, since the three channels receive their samples together
                // and so have equal counts.
                if (c == 0) ++valuedR;
            }
    // At least half the bins must be measured: 64 of 128 for one line, 128 of 256 for two.
    if (valuedR < int64_t(nl * kBins) / 2) return std::nullopt;
    // 4. Gaps filled from the valued neighbours along the same line.
    std::vector<std::array<double, 3>> filled(nl * kBins);
    for (size_t l = 0; l < nl; ++l)
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < kBins; ++b) {
                const size_t at = l * kBins + size_t(b);
                if (value[at][size_t(c)]) {
                    filled[at][size_t(c)] = *value[at][size_t(c)];
                    continue;
                }
                // The search reads value and not filled, so an interpolated bin never becomes the
                // source of another. With 40 at bin 10 and 60 at bin 14, bin 11 gets 40 + 20 * 1 /
                // 4 = 45. A gap with one valued side copies it, and a line with no valued bin
                // falls back to the rebate level.
                int p = b - 1, q = b + 1;
                while (p >= 0 && !value[l * kBins + size_t(p)][size_t(c)]) --p;
                while (q < kBins && !value[l * kBins + size_t(q)][size_t(c)]) ++q;
                double r = reb[size_t(c)];
                if (p >= 0 && q < kBins) {
                    const double vp = *value[l * kBins + size_t(p)][size_t(c)], vq = *value[l * kBins + size_t(q)][size_t(c)];
                    r = vp + (vq - vp) * double(b - p) / double(q - p);
                } else if (p >= 0) {
                    r = *value[l * kBins + size_t(p)][size_t(c)];
                } else if (q < kBins) {
                    r = *value[l * kBins + size_t(q)][size_t(c)];
                }
                filled[at][size_t(c)] = r;
            }
    // 5, 6. The model's level of every pixel.
    std::vector<double> level(size_t(3 * n));
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            std::array<double, 2> frac{}, filmL{};
            for (size_t l = 0; l < nl; ++l) {
                const double d = dl[l][size_t(i)];
                // The outermost bin stands for the film level beside this line.
                filmL[l] = filled[l * kBins + kBins - 1][size_t(c)];
                // The fraction says how far the bin has moved from rebate to film: rebate 20, film
                // 100 and bin 60 give 0.5. It also works when the film is the darker side, as both
                // differences change sign. Equal levels are caught first to avoid dividing by
                // zero.
                const double delta = filmL[l] - reb[size_t(c)];
                if (d < -16)
                    frac[l] = 0;
                else if (d >= 16)
                    frac[l] = 1;
                else if (std::abs(delta) <= 1e-6)
                    frac[l] = 1;
                else {
                    const int b = std::min(kBins - 1, int(std::floor((d + 16) / 0.25)));
                    frac[l] = std::clamp((filled[l * kBins + size_t(b)][size_t(c)] - reb[size_t(c)]) / delta, 0.0, 1.0);
                }
            }
            double lv;
            if (nl == 1) {
                lv = reb[size_t(c)] + frac[0] * (filmL[0] - reb[size_t(c)]);
            } else {
                // At a concave corner either edge alone can bring film, at a convex one both must.
                // Two fractions of 0.5 give 0.75 and 0.25 respectively.
                const double f = in.mode == CornerMode::concave ? 1 - (1 - frac[0]) * (1 - frac[1]) : frac[0] * frac[1];
                // The nearer line has more say in the film level: distances 0 and 9 weigh 1 and
                // 0.1. The added 1 keeps the divisor above zero, and negative distances count as
                // 0.
                const double w0 = 1 / (std::max(dl[0][size_t(i)], 0.0) + 1), w1 = 1 / (std::max(dl[1][size_t(i)], 0.0) + 1);
                const double blend = (w0 * filmL[0] + w1 * filmL[1]) / (w0 + w1);
                lv = reb[size_t(c)] + f * (blend - reb[size_t(c)]);
            }
            level[size_t(3 * i + c)] = lv;
        }

    // 7. Ramp residual.
    {
        std::vector<double> r;
        for (int64_t i = 0; i < n; ++i)
            if (in.ring[size_t(i)] && std::abs(out.dist[size_t(i)]) < 16)
                r.push_back(std::abs((level[size_t(3 * i)] + level[size_t(3 * i + 1)] + level[size_t(3 * i + 2)]) / 3 /
                                         scale -
                                     double(in.bg[size_t(i)])));
        // With no ring pixel near the edge, 99 stands in for the median and fails the test below.
        out.residual = upperMedian(r).value_or(99.0);
        if (out.residual > 6) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", out.residual);
            dlog(std::string("rebatemodel: ramp misses the film by ") + buf + " levels—older rule kept");
            return std::nullopt;
        }
    }

    // 8. Keep and rebuild.
    out.synth.assign(size_t(n), 0);
    out.keep.assign(size_t(n), 0);
    std::vector<int64_t> rebuild;
    for (int64_t i = 0; i < n; ++i) {
        if (!in.stroke[size_t(i)]) continue;
        // Stroke pixels well inside the film and outside the hole stay as scanned; all other
        // stroke pixels are rebuilt, so keep and synth never overlap.
        if (out.dist[size_t(i)] > 12 && !in.hole[size_t(i)]) {
            out.keep[size_t(i)] = 1;
            ++out.kept;
        } else {
            out.synth[size_t(i)] = 1;
            rebuild.push_back(i);
        }
    }
    if (rebuild.empty()) return std::nullopt;

    // 9. Candidate offsets: along the edge first, then a grid by length.
    std::vector<std::pair<int64_t, int64_t>> offsets;
    // (ny, -nx) runs along the edge, so these steps hardly change the distance to it. For a normal
    // of (1, 0), t = 10 gives (0, -10) and (0, 10).
    for (const EdgeLine& line : in.lines)
        for (int t = 10; t <= 200; t += 2) {
            offsets.emplace_back(int64_t(std::round(line.ny * t)), int64_t(std::round(-line.nx * t)));
            offsets.emplace_back(int64_t(std::round(-line.ny * t)), int64_t(std::round(line.nx * t)));
        }
    {
        std::vector<std::pair<int64_t, int64_t>> grid;
        for (int64_t dy = -150; dy <= 150; dy += 3)
            for (int64_t dx = -150; dx <= 150; dx += 3)
                if (dx * dx + dy * dy >= 100) grid.emplace_back(dx, dy);
        // Shorter offsets come first, and the stable sort keeps ties in scan order. The search
        // takes the first offset that fits, so this order decides the donors.
        std::stable_sort(grid.begin(), grid.end(), [](const auto& a, const auto& b) {
            return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
        });
        offsets.insert(offsets.end(), grid.begin(), grid.end());
    }

    // 10. Donor search by cells, coarse to fine.
    const BoolMask exclude = Imaging::dilate(in.both, int(cw), int(ch), 6);
    std::vector<int64_t> donor(size_t(n), -1);
    // A donor must lie inside the crop, off the grown mask, and in the same zone as p. Deep rebate
    // and plain film accept any distance of their own zone; on the ramp the distance must agree
    // within tol and the nearest line must be the same.
    const auto suits = [&](int64_t p, std::pair<int64_t, int64_t> o, double tol) {
        const int64_t x = p % cw + o.first, y = p / cw + o.second;
        if (x < 0 || y < 0 || x >= cw || y >= ch) return false;
        const int64_t q = y * cw + x;
        if (exclude[size_t(q)]) return false;
        const double dp = out.dist[size_t(p)], dq = out.dist[size_t(q)];
        if (dp < -6) return dq <= -6;
        if (dp > 16) return dq > 14;
        return std::abs(dq - dp) <= tol && k[size_t(q)] == k[size_t(p)];
    };
    std::vector<int64_t> pending = rebuild;
    // Each cell takes its donors through one shared offset, so the grain is carried over as a
    // connected patch. Cells that find none go on to a looser tolerance or a smaller cell.
    for (const auto& [cell, tolerance] : {std::pair{16, 1.0}, std::pair{16, 2.5}, std::pair{8, 2.5}, std::pair{4, 4.0}}) {
        if (pending.empty()) break;
        const double tol = tolerance;  // a plain copy: clang before 16 cannot capture a structured binding
        std::map<int64_t, std::vector<int64_t>> groups;
        // The key is cell row * 100000 + cell column: x = 35, y = 20 with cell 16 gives 100002.
        // The ordered map then visits cells from top to bottom.
        for (int64_t p : pending) groups[(p / cw / cell) * 100000 + (p % cw) / cell].push_back(p);
        std::vector<int64_t> next;
        for (const auto& [key, group] : groups) {
            bool found = false;
            for (const auto& o : offsets) {
                if (!std::all_of(group.begin(), group.end(), [&](int64_t p) { return suits(p, o, tol); })) continue;
                for (int64_t p : group) donor[size_t(p)] = p + o.second * cw + o.first;
                found = true;
                break;
            }
            if (!found) next.insert(next.end(), group.begin(), group.end());
        }
        pending = std::move(next);
    }
    // 11. Leftovers draw from pools of ring pixels at the same distance class.
    if (!pending.empty()) {
        // Ramp distances are classed in half pixels, so 3.3 becomes 7. They stay within -12..32,
        // clear of the two zone codes, and the factor 10000 keeps the lines apart.
        const auto cls = [](double d) -> int64_t {
            if (d < -6) return -1000;
            if (d > 16) return 1000;
            return int64_t(std::round(2 * d));
        };
        std::unordered_map<int64_t, std::vector<int64_t>> pools;
        for (int64_t i = 0; i < n; ++i)
            if (in.ring[size_t(i)] && !exclude[size_t(i)])
                pools[int64_t(k[size_t(i)]) * 10000 + cls(out.dist[size_t(i)])].push_back(i);
        // The fixed seed makes the draws repeat from run to run.
        Lcg gen(0x9E3779B97F4A7C15ULL);
        for (int64_t p : pending) {
            const auto it = pools.find(int64_t(k[size_t(p)]) * 10000 + cls(out.dist[size_t(p)]));
            // The donor stays -1, and step 14 then writes the pixel without grain.
            if (it == pools.end() || it->second.empty()) continue;
            donor[size_t(p)] = it->second[gen.next() % it->second.size()];
        }
    }

    // 12. Residual offsets: the local mean of scan minus model on each side of the edge.
    std::vector<double> offset(size_t(3 * n), 0.0);
    for (const double sigma : {1.0, -1.0}) {
        BoolMask sideMask(size_t(n), 0);
        // Pixels within 1 px of the edge are left out, where a small error in its position would
        // look like a level difference.
        for (int64_t i = 0; i < n; ++i) sideMask[size_t(i)] = in.ring[size_t(i)] && out.dist[size_t(i)] * sigma > 1;
        Sat count(cw, ch);
        count.build([&](int64_t i) { return sideMask[size_t(i)] ? 1.0 : 0.0; });
        std::array<Sat, 3> sums{Sat(cw, ch), Sat(cw, ch), Sat(cw, ch)};
        for (int c = 0; c < 3; ++c)
            sums[size_t(c)].build(
                [&](int64_t i) { return sideMask[size_t(i)] ? v(i, c) - level[size_t(3 * i + c)] : 0.0; });
        for (int64_t j = 0; j < n; ++j) {
            // Ring pixels of this side get an offset too, because step 14 subtracts the donor's
            // own offset.
            if (!(in.stroke[size_t(j)] || sideMask[size_t(j)]) || out.dist[size_t(j)] * sigma < 0) continue;
            const int64_t x = j % cw, y = j / cw;
            // The window grows until it holds 30 usable pixels, which keeps the mean as local as
            // possible. If even radius 96 has fewer, this pass leaves the offset as it was,
            // initially zero.
            for (int64_t radius : {8, 16, 32, 64, 96}) {
                const int64_t x0 = std::max<int64_t>(0, x - radius), y0 = std::max<int64_t>(0, y - radius);
                const int64_t x1 = std::min(cw - 1, x + radius), y1 = std::min(ch - 1, y + radius);
                const double m = count.box(x0, y0, x1, y1);
                if (m < 30) continue;
                for (int c = 0; c < 3; ++c) offset[size_t(3 * j + c)] = sums[size_t(c)].box(x0, y0, x1, y1) / m;
                break;
            }
        }
    }
    // 13. The model's grey.
    out.fit.assign(size_t(n), 0.0f);
    for (int64_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int c = 0; c < 3; ++c) sum += level[size_t(3 * i + c)] + offset[size_t(3 * i + c)];
        out.fit[size_t(i)] = float(sum / 3 / scale);
    }
    // 14. Writing.
    out.out8.assign(in.pic.begin(), in.pic.begin() + std::ptrdiff_t(4 * n));
    if (in.pic16) out.out16.emplace(in.pic16->begin(), in.pic16->begin() + std::ptrdiff_t(4 * n));
    for (int64_t p : rebuild) {
        const int64_t q = donor[size_t(p)];
        if (q >= 0) ++out.withGrain;
        for (int c = 0; c < 3; ++c) {
            double val = level[size_t(3 * p + c)] + offset[size_t(3 * p + c)];
            // Only what the donor's model and offset don't explain is added. With a target of 102
            // and a donor scanned at 107, level 103, offset 1, the grain is 3 and the result 105.
            // Donors are read from the input, so pixels already written have no influence.
            if (q >= 0) val += v(q, c) - level[size_t(3 * q + c)] - offset[size_t(3 * q + c)];
            if (out.out16) {
                const uint16_t w16 = uint16_t(std::clamp(std::round(val), 0.0, 65535.0));
                (*out.out16)[size_t(4 * p + c)] = w16;
                // The 8-bit picture takes the high byte of the 16-bit result, so the two agree.
                // Alpha is left as copied.
                out.out8[size_t(4 * p + c)] = uint8_t(w16 >> 8);
            } else {
                out.out8[size_t(4 * p + c)] = uint8_t(std::clamp(std::round(val), 0.0, 255.0));
            }
        }
    }
    out.rebuilt = int64_t(rebuild.size());
    return out;
}

}  // namespace LiveHeal
