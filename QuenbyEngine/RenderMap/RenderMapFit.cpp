// Registering a host's render to the sensor, coarse to fine: the starting affine scored, a wide
// sweep of scale, turn and shift when it scores poorly, three lineup levels of the similarity,
// blocks at 1/16 for a homography, blocks at 1/4 through it, and the cubic map fitted to those
// with one pass of outlier trimming.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace {

using Lum = RenderMap::Lum;
using Affine = RenderMap::Affine;

// Finds the cubic map that lines a render up with its sensor picture. `fit` holds every trial as a
// Candidate, a scale, turn and shift relative to the fixed `start`; `compose` turns it into an
// affine and `scoreAt` rates that by correlation on reduced planes. The winner seeds block
// matching, first at 1/16 for a homography and then at 1/4, and the pairs found there go through
// `solve`, `residuals` and `trimmed`. Pairs, weights and residuals are parallel lists, so their
// order must not change between those steps.
struct Candidate {
    double s = 1, t = 0, tx = 0, ty = 0;
};

using Text::format;

double deg(double radians) { return radians * 180 / M_PI; }
double rad(double degrees) { return degrees * M_PI / 180; }

// centre - half ... centre + half (inclusive, with 1e-9 of slack) by repeated addition.
std::vector<double> range(double from, double to, double step) {
    std::vector<double> out;
    for (double v = from; v <= to + 1e-9; v += step) out.push_back(v);
    return out;
}

// Scales and turns the linear part of `st` in sensor space, then picks c and f so that the render
// point (px, py) lands where `st` puts it, plus (tx, ty). Scale and turn therefore never move that
// point, and s = 1, t = 0 with no shift gives `st` back.
Affine compose(const Affine& st, const Candidate& k, double px, double py) {
    const double cs = std::cos(k.t), sn = std::sin(k.t);
    Affine a;
    a.a = k.s * (cs * st.a - sn * st.d);
    a.b = k.s * (cs * st.b - sn * st.e);
    a.d = k.s * (sn * st.a + cs * st.d);
    a.e = k.s * (sn * st.b + cs * st.e);
    a.c = (st.a * px + st.b * py + st.c) + k.tx - (a.a * px + a.b * py);
    a.f = (st.d * px + st.e * py + st.f) + k.ty - (a.d * px + a.e * py);
    return a;
}

double scoreAt(const Affine& A, const Lum& R, const Lum& P, int64_t q) {
    double sJ = 0, sK = 0, sJJ = 0, sKK = 0, sJK = 0;
    int64_t n = 0;
    for (int64_t i = R.h / 20; i < R.h - R.h / 20; i += 2)
        for (int64_t j = R.w / 20; j < R.w - R.w / 20; j += 2) {
            const auto [x, y] = A.apply({(double(j) + 0.5) * double(q), (double(i) + 0.5) * double(q)});
            const double px = x / double(q), py = y / double(q);
            // Written as a negated test so that a NaN position is skipped as well.
            if (!(px >= 1 && px < double(P.w - 1) && py >= 1 && py < double(P.h - 1))) continue;
            const double K = R.at(j, i), J = P.sample(px, py);
            sJ += J, sK += K, sJJ += J * J, sKK += K * K, sJK += J * K;
            ++n;
        }
    // A small overlap can correlate well by chance, so 100 samples or fewer score -1, the bottom
    // of the correlation range.
    if (n <= 100) return -1;
    const double N = double(n);
    const double varK = sKK / N - (sK / N) * (sK / N), varJ = sJJ / N - (sJ / N) * (sJ / N);
    // The 1e-9 floor covers flat planes. It also wins when rounding makes the product negative and
    // the root NaN, because std::max keeps its first argument then.
    return (sJK / N - (sJ / N) * (sK / N)) / std::max(1e-9, std::sqrt(varK * varJ));
}

struct Solved {
    std::array<double, 10> cx, cy;
};

// Weighted least squares through the normal equations. Both axes share the 10 x 10 matrix and
// differ only in the right-hand side. W and H must be the render size the finished map will carry,
// since `toSensor` normalises by it. None when either elimination fails, as with too few distinct
// positions.
std::optional<Solved> solve(const std::vector<RenderMap::Pair>& pairs, const std::vector<double>& w, double W,
                            double H) {
    std::vector<double> A(100, 0.0), bx(10, 0.0), by(10, 0.0);
    for (size_t p = 0; p < pairs.size(); ++p) {
        const auto T = RenderMap::terms({2 * pairs[p][0] / W - 1, 2 * pairs[p][1] / H - 1});
        for (size_t i = 0; i < 10; ++i) {
            for (size_t j = 0; j < 10; ++j) A[i * 10 + j] += w[p] * T[i] * T[j];
            bx[i] += w[p] * T[i] * pairs[p][2];
            by[i] += w[p] * T[i] * pairs[p][3];
        }
    }
    const auto x = RenderMap::gauss(A, bx), y = RenderMap::gauss(A, by);
    if (!x || !y) return std::nullopt;
    Solved s;
    std::copy(x->begin(), x->end(), s.cx.begin());
    std::copy(y->begin(), y->end(), s.cy.begin());
    return s;
}

std::vector<double> residuals(const Solved& s, const std::vector<RenderMap::Pair>& pairs, double W, double H) {
    std::vector<double> out;
    for (const auto& p : pairs) {
        const auto T = RenderMap::terms({2 * p[0] / W - 1, 2 * p[1] / H - 1});
        double x = 0, y = 0;
        for (size_t k = 0; k < 10; ++k) x += s.cx[k] * T[k], y += s.cy[k] * T[k];
        out.push_back(std::hypot(x - p[2], y - p[3]));
    }
    return out;
}

// Takes the upper middle value, so 1, 2, 3, 4 gives 3. The list must not be empty.
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Weights with the pairs whose residual exceeds max(3 x median, floor) set to 0, and how many
// are left above 0.
std::pair<std::vector<double>, size_t> trimmed(const std::vector<double>& res, std::vector<double> weights,
                                               double floor) {
    // The floor stops a very good fit from discarding sound pairs: with a floor of 6, a median of
    // 1 px gives a limit of 6, a median of 5 px gives 15.
    const double limit = std::max(3 * medianOf(res), floor);
    size_t kept = 0;
    for (size_t i = 0; i < res.size(); ++i) {
        if (res[i] > limit) weights[i] = 0;
        kept += weights[i] > 0;
    }
    return {std::move(weights), kept};
}

// The residuals of the pairs whose weight is above 0.
std::vector<double> inliers(const std::vector<double>& res, const std::vector<double>& weights) {
    std::vector<double> out;
    for (size_t i = 0; i < res.size(); ++i)
        if (weights[i] > 0) out.push_back(res[i]);
    return out;
}

}  // namespace

std::optional<RenderMap> RenderMap::fit(const Lum& render, const Lum& positive, const Affine& start,
                                        const std::function<bool()>& shouldContinue) {
    const auto began = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    auto goOn = [&] { return !shouldContinue || shouldContinue(); };
    if (render.w < 1 || render.h < 1 || int64_t(render.v.size()) < render.w * render.h ||
        int64_t(positive.v.size()) < positive.w * positive.h)
        return std::nullopt;
    const double W = double(render.w), H = double(render.h);
    // The render's centre is the pivot for all candidates, which keeps scale and turn from also
    // acting as a large shift.
    const double px = W / 2, py = H / 2;

    // Best score and its index in `list`, the earliest one on a tie. None means an empty list or a
    // cancel, which is looked at only before and after the parallel run.
    auto bestOf = [&](const std::vector<Candidate>& list, const Lum& R, const Lum& P,
                      int64_t q) -> std::optional<std::pair<double, size_t>> {
        if (list.empty() || !goOn()) return std::nullopt;
        std::vector<double> scores(list.size());
        Dispatch::concurrentPerform(list.size(), [&](size_t i) {
            const double s = scoreAt(compose(start, list[i], px, py), R, P, q);
            // NaN would break the comparisons below, and in slot 0 it could never be beaten; -2
            // ranks under every real score.
            scores[i] = std::isnan(s) ? -2 : s;
        });
        if (!goOn()) return std::nullopt;
        size_t best = 0;
        for (size_t i = 1; i < scores.size(); ++i)
            if (scores[i] > scores[best]) best = i;
        return std::pair{scores[best], best};
    };

    const Lum R16 = render.reduced(16), P16 = positive.reduced(16);
    const double score0 = scoreAt(start, R16, P16, 16);
    Candidate centre;
    double bestScore = score0;
    Affine current = start;
    // A start that already correlates at 0.9 skips the wide sweep. The sweep is costly: 25 turns x
    // 34 scales x 17 x 17 shifts is 245,650 candidates, hence the 1/64 planes, where a 128 px step
    // is two pixels.
    if (score0 < 0.9) {
        const Lum R64 = render.reduced(64), P64 = positive.reduced(64);
        const Lum R32 = render.reduced(32), P32 = positive.reduced(32);
        std::vector<Candidate> wide;
        for (double t : range(-12, 12, 1))
            for (double s : range(0.75, 1.25, 0.015))
                for (double tx : range(-1024, 1024, 128))
                    for (double ty : range(-1024, 1024, 128)) wide.push_back({s, rad(t), tx, ty});
        const auto w = bestOf(wide, R64, P64, 64);
        if (!w) return std::nullopt;
        const Candidate c = wide[w->second];
        std::vector<Candidate> near;
        // Covers one coarse step either way in turn and shift and two in scale, at 1/32. The range
        // runs in degrees, so the turn is converted back to radians when stored.
        for (double t : range(deg(c.t) - 1, deg(c.t) + 1, 0.5))
            for (double s : range(c.s - 0.03, c.s + 0.03, 0.01))
                for (double tx : range(c.tx - 128, c.tx + 128, 32))
                    for (double ty : range(c.ty - 128, c.ty + 128, 32)) near.push_back({s, rad(t), tx, ty});
        const auto n = bestOf(near, R32, P32, 32);
        if (!n) return std::nullopt;
        const Candidate b = near[n->second];
        const Affine Aw = compose(start, b, px, py);
        // Scores at different reductions do not compare, so the winner is scored again at 1/16 and
        // replaces the start only if it beats `score0` there.
        const double s16 = scoreAt(Aw, R16, P16, 16);
        dlog(format("rendermap: wide sweep: r %.3f at 1/32, scale %.3f, turn %.1f deg, shift %.0f,%.0f px (%.3f at "
                    "1/16)",
                    n->first, b.s, deg(b.t), b.tx, b.ty, s16));
        if (s16 > score0) centre = b, bestScore = s16, current = Aw;
    }

    // Each row holds scale step and half-range, shift step and half-range in full-size pixels,
    // then turn step and half-range in radians. The middle row's half-range of 0 makes `range`
    // yield just the current turn, so that level refines scale and shift alone.
    const double levels[3][6] = {{0.01, 0.04, 32, 192, 0.0087, 0.0175},
                                 {0.002, 0.012, 6, 48, 1.0, 0.0},
                                 {0.001, 0.003, 3, 12, 0.0008, 0.012}};
    for (const auto& L : levels) {
        std::vector<Candidate> list;
        for (double s : range(centre.s - L[1], centre.s + L[1], L[0]))
            for (double t : range(centre.t - L[5], centre.t + L[5], L[4]))
                for (double tx : range(centre.tx - L[3], centre.tx + L[3], L[2]))
                    for (double ty : range(centre.ty - L[3], centre.ty + L[3], L[2])) list.push_back({s, t, tx, ty});
        const auto b = bestOf(list, R16, P16, 16);
        if (!b) return std::nullopt;
        // Candidates stay relative to `start`, not to `current`; composing on `current` would
        // apply the earlier correction twice. A level that finds nothing better leaves the centre
        // as it was.
        if (b->first > bestScore) {
            centre = list[b->second];
            bestScore = b->first;
            current = compose(start, centre, px, py);
        }
    }
    dlog(format("rendermap: global lineup luminance r %.3f (%.3f at the crop box), scale %.4f, turn %.2f deg, shift "
                "%.0f,%.0f px, %.1f s",
                bestScore, score0, centre.s, deg(centre.t), centre.tx, centre.ty, seconds()));
    // The negated form rejects a NaN score too.
    if (!(bestScore >= 0.5)) return std::nullopt;

    // The values follow the field order of MatchSettings, so a field inserted there would shift
    // them all.
    const MatchSettings pass1{16, 16, 10, 12, 2.0, 0.35f, 1.1f, 2};
    const MatchSettings pass2{4, 64, 16, 16, 1.0, 0.35f, 1.15f, 3};
    const Matches m1 = blockMatch(render, positive, current, pass1, shouldContinue);
    // Captured by value, so the affine stays in force as the fallback when no usable homography
    // comes out below.
    Mapping forward = [current](Point p) { return current.apply(p); };
    Mapping inverse = [current](Point p) { return current.inverse(p); };
    bool homography = false;
    if (m1.pairs.size() >= 16) {
        auto Hm = Homography::fit(m1.pairs, m1.weights, render.w, render.h);
        if (Hm) {
            auto dist = [&](const Homography& h) {
                std::vector<double> r;
                for (const auto& p : m1.pairs) {
                    const auto [x, y] = h.apply(p[0], p[1]);
                    r.push_back(std::hypot(x - p[2], y - p[3]));
                }
                return r;
            };
            std::vector<double> res = dist(*Hm);
            // The 24 px floor is 1.5 pixels at 1/16, as the later floor of 6 px is 1.5 pixels at
            // 1/4.
            const auto [weights, kept] = trimmed(res, m1.weights, 24);
            // With fewer than 16 blocks left, or a failed refit, the first homography stays.
            if (kept >= 16)
                if (auto again = Homography::fit(m1.pairs, weights, render.w, render.h)) {
                    Hm = again;
                    res = dist(*Hm);
                }
            // Matching needs both directions, so a homography without an inverse is dropped and
            // the affine pair kept.
            if (const auto Hi = Hm->inverse()) {
                const std::vector<double> inl = inliers(res, weights);
                dlog(format("rendermap: homography from %d of %d blocks at 1/16, residual median %.1f px", int(inl.size()),
                            int(m1.cells), inl.empty() ? 0.0 : medianOf(inl)));
                const Homography Hf = *Hm, Hb = *Hi;
                forward = [Hf](Point p) { return Hf.apply(p.first, p.second); };
                inverse = [Hb](Point p) { return Hb.apply(p.first, p.second); };
                homography = true;
            }
        }
    }
    if (!homography)
        dlog("rendermap: " + std::to_string(m1.pairs.size()) + " of " + std::to_string(m1.cells) +
             " blocks at 1/16; staying with the affine");

    const Matches m2 = blockMatchMap(render, positive, forward, inverse, pass2, shouldContinue);
    // Tested before the count, so that a cancelled run is not logged as too few matches.
    if (!goOn()) return std::nullopt;
    if (m2.pairs.size() < 24) {
        dlog("rendermap: only " + std::to_string(m2.pairs.size()) + " of " + std::to_string(m2.cells) +
             " cells matched; render not used");
        return std::nullopt;
    }
    auto solved = solve(m2.pairs, m2.weights, W, H);
    if (!solved) return std::nullopt;
    std::vector<double> res = residuals(*solved, m2.pairs, W, H);
    const auto [weights, kept] = trimmed(res, m2.weights, 6);
    // Refits only when some pair has lost its weight. If fewer than 24 remain, the first solution
    // stands, but the count check at the end turns it down.
    if (kept >= 24 && kept < res.size())
        if (auto again = solve(m2.pairs, weights, W, H)) {
            solved = again;
            res = residuals(*solved, m2.pairs, W, H);
        }
    // Residuals come from the final solution, over the pairs that kept their weight; there is no
    // second trimming.
    std::vector<double> inl = inliers(res, weights);
    if (inl.empty()) return std::nullopt;
    std::sort(inl.begin(), inl.end());
    const size_t c = inl.size();
    RenderMap map;
    map.cx = solved->cx, map.cy = solved->cy;
    map.renderW = render.w, map.renderH = render.h;
    map.cells = int64_t(c);
    // With 40 inliers the median is entry 20 and the p90 entry 36 of the sorted list.
    map.medianResidual = inl[c / 2];
    map.p90Residual = inl[std::min((9 * c) / 10, c - 1)];
    dlog(format("rendermap: %s of %d cells, %.1f s", map.summary().c_str(), int(m2.cells), seconds()));
    // Comes after the log line, so the figures of a rejected map can still be read there.
    if (map.medianResidual > 4.0 || c < 24) return std::nullopt;
    return map;
}
