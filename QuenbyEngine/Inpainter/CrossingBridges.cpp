// Bridges across a classified crossing mark: each pixel is joined to the nearest film on both
// sides of the mark (or, along a hard edge too wide to cross, to the ends of the hole), and its
// fill is eased toward the straight line between them by how far it is off, keeping the fill's
// own fine texture. Nothing is written unless some pixel is more than 15 levels off.

#include <cmath>
#include <string>

#include "QuenbyEngine/Inpainter/CrossingMark.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Crossing {

namespace {

using LineSupport::rnd;
using LineSupport::Vec;

// A sampling point and its distance in steps from the mark pixel. For a mirrored point, `steps`
// stays the distance to the hole's end, though the point lies further out.
struct Hit {
    int64_t x = 0, y = 0;
    int64_t steps = 0;
};

// The two points one mark pixel is interpolated between. A zero `toward` also tells side() to read
// a single pixel.
struct Plan {
    PixelIndex pixel;
    Hit one, two;
    Vec toward;  // toward `one`; (0, 0) for a plan from the hole's ends
    bool fromEnds() const { return toward.x == 0 && toward.y == 0; }
};

// Holds the 8-bit outcome until all pixels are computed, with the weight and grain that the 16-bit
// pass reuses.
struct Result {
    size_t plan;
    double value[3];
    double weight;
    double grain[3];
};

// Serves one mark and one call of run(), which plans every pixel, computes all results and only
// then writes. Any of the checks in between can end it with the picture untouched.
class Bridges {
public:
    // The mark's axis runs at angle alpha, so (-sin, cos) is the unit vector across it.
    Bridges(const Picture& p, const Mark& m, MatchSupport::Notes& notes)
        : p_(p), m_(m), notes_(notes), axisNormal_{-std::sin(m.alpha), std::cos(m.alpha)} {}

    void run() {
        using InpaintSupport::format;
        const int64_t N = int64_t(m_.pixels.size());
        int64_t ends = 0;
        for (PixelIndex q : m_.pixels) {
            const int64_t x = q % p_.width, y = q / p_.width;
            Vec n = axisNormal_;
            // A hard edge may bend, so its direction is taken near the pixel, first from radius 7,
            // then from 16 if that gives nothing, and from the whole mark's axis as a last resort.
            if (m_.hardEdge) {
                if (auto local = m_.localNormal(x, y, 7)) n = *local;
                else if (auto wider = m_.localNormal(x, y, 16)) n = *wider;
            }
            const std::optional<Hit> one = reach(x, y, n, 20), two = reach(x, y, n * -1, 20);
            bool tryEnds = false;
            if (one && two) {
                const int64_t a = one->steps, b = two->steps;
                // The cases differ in how far they reach: a straddling mark may be up to 24 steps
                // across, a hard edge just 8. A wider hard edge goes to the hole's ends, unless
                // the mark rules them out.
                if (!m_.hardEdge) {
                    if (a + b <= 24 && agrees(x, y, *one, a, *two, b)) plans_.push_back({q, *one, *two, n});
                } else if (a + b <= 8) {
                    // When the sides don't span the edge the pixel gets no plan at all; the ends
                    // are not tried for it.
                    if (sidesSpanEdge(*one, n, *two)) plans_.push_back({q, *one, *two, n});
                } else {
                    tryEnds = !m_.noEnds;
                }
            } else {
                tryEnds = m_.hardEdge && !m_.noEnds;
            }
            if (!tryEnds) continue;
            // The normal turned by a quarter, so the search runs along the edge.
            const Vec t{-n.y, n.x};
            const std::optional<Hit> e1 = reachFilm(x, y, t, n), e2 = reachFilm(x, y, t * -1, n);
            if (!e1 || !e2) continue;
            plans_.push_back({q, mirror(x, y, *e1, t), mirror(x, y, *e2, t * -1), {0, 0}});
            ++ends;
        }
        if (ends > 0)
            notes_.log("crossing: " + std::to_string(ends) + " px of " + std::to_string(N) +
                       " continue the edge from the hole's ends");
        const int64_t P = int64_t(plans_.size());
        // Too few plans would leave a patchwork of eased and untouched pixels. Of 100 pixels, a
        // hard edge needs 34 plans and a straddling mark 80.
        if (m_.hardEdge ? 3 * P < N : 5 * P < 4 * N) {
            notes_.log("crossing: " + std::to_string(N) + " px at " + std::to_string(m_.minX) + "," +
                       std::to_string(m_.minY) + " too wide to bridge (" + std::to_string(P) + " px reach both sides)");
            return;
        }

        // The new 8-bit values.
        std::vector<Result> results;
        double worst = 0;
        int64_t off = 0;
        for (size_t k = 0; k < plans_.size(); ++k) {
            const Plan& plan = plans_[k];
            // Share of the way from `one` to `two`. With 2 and 6 steps f is 0.25, so the nearer
            // side counts for three quarters. Steps start at 1, so the divisor is at least 2.
            const double f = double(plan.one.steps) / double(plan.one.steps + plan.two.steps);
            double target[3], cur[3], dev = 0;
            for (int c = 0; c < 3; ++c) {
                const double s1 = side(p_.rgba, plan.one, plan.toward, c);
                const double s2 = side(p_.rgba, plan.two, plan.toward * -1, c);
                target[c] = s1 + (s2 - s1) * f;
                cur[c] = p_.into[size_t(plan.pixel) * 4 + size_t(c)];
                dev = std::max(dev, std::fabs(cur[c] - target[c]));
            }
            // The channel furthest off sets one weight for all three: none up to 4 levels, half at
            // 8, full from 12 on.
            const double w = std::min((dev - 4) / 8, 1.0);
            if (w <= 0) continue;
            Result r{k, {}, w, {}};
            for (int c = 0; c < 3; ++c) {
                // The fill's departure from its 3 x 3 mean is added back to the target, as a
                // straight line alone would look too smooth. Plans from the ends get no grain.
                r.grain[c] = plan.fromEnds() ? 0 : std::clamp(cur[c] - local(plan.pixel, c), -12.0, 12.0);
                r.value[c] = cur[c] + w * (target[c] + r.grain[c] - cur[c]);
            }
            results.push_back(r);
            worst = std::max(worst, dev);
            if (dev > 15) ++off;
        }
        // One pixel over 15 levels releases every result, including those that are only slightly
        // off.
        if (results.empty() || worst <= 15) return;

        // 16 bits first, from the same weights, while `into` still holds the fill.
        const size_t samples = size_t(4 * p_.width * p_.height);
        // If either deep buffer is absent or of the wrong size, this pass is skipped and the 8-bit
        // values are still written.
        if (!p_.rgba16.empty() && !p_.out16.empty() && p_.rgba16.size() == samples && p_.out16.size() == samples) {
            for (const Result& r : results) {
                const Plan& plan = plans_[r.plan];
                const double f = double(plan.one.steps) / double(plan.one.steps + plan.two.steps);
                for (int c = 0; c < 3; ++c) {
                    const double h1 = side(p_.rgba16, plan.one, plan.toward, c);
                    const double h2 = side(p_.rgba16, plan.two, plan.toward * -1, c);
                    const double target16 = h1 + (h2 - h1) * f;
                    const size_t at = size_t(plan.pixel) * 4 + size_t(c);
                    const double cur16 = p_.out16[at];
                    // Grain was measured in 8-bit levels, so 257 brings it to the 16-bit scale.
                    p_.out16[at] = uint16_t(std::clamp(
                        std::round(cur16 + r.weight * (target16 + 257 * r.grain[c] - cur16)), 0.0, 65535.0));
                }
            }
        }
        // Written last because local() averages neighbours in `into`; writing pixel by pixel would
        // feed eased values into later grain.
        for (const Result& r : results)
            for (int c = 0; c < 3; ++c)
                p_.into[size_t(plans_[r.plan].pixel) * 4 + size_t(c)] =
                    uint8_t(std::clamp(std::round(r.value[c]), 0.0, 255.0));
        notes_.log("crossing: thin mark at " + std::to_string(int64_t(m_.mx)) + "," + std::to_string(int64_t(m_.my)) +
                   " (" + std::to_string(N) + " px) across a hard edge; " + std::to_string(results.size()) +
                   " px eased toward the line across it, " + std::to_string(off) +
                   " of them more than 15 levels off (worst " + format("%.0f", worst) + ")");
    }

private:
    // Walks from the mark pixel to the first unmasked one. Leaving the picture ends the search, so
    // a mark cut off by the border has no film on that side.
    std::optional<Hit> reach(int64_t x, int64_t y, Vec d, int64_t upTo) const {
        for (int64_t s = 1; s <= upTo; ++s) {
            const int64_t qx = rnd(double(x) + d.x * double(s)), qy = rnd(double(y) + d.y * double(s));
            if (!p_.inside(qx, qy)) return std::nullopt;
            if (!p_.masked(qx, qy)) return Hit{qx, qy, s};
        }
        return std::nullopt;
    }

    template <typename T>
    double value(std::span<const T> buffer, int64_t x, int64_t y, int c) const {
        return double(buffer[size_t((y * p_.width + x) * 4 + c)]);
    }
    double mean3(int64_t x, int64_t y) const {
        return (value(p_.rgba, x, y, 0) + value(p_.rgba, x, y, 1) + value(p_.rgba, x, y, 2)) / 3;
    }

    // Interpolates at the same mark pixel twice, from the film beside the mark and from film 4
    // steps further out on each side. If any channel differs by more than 12 levels, the picture
    // doesn't run straight across and a bridge would be a guess. With a = 2 and b = 4 the
    // fractions are 2/6 and 6/14.
    bool agrees(int64_t x, int64_t y, const Hit& one, int64_t a, const Hit& two, int64_t b) const {
        const Vec n = axisNormal_;
        const int64_t f1x = rnd(double(x) + n.x * double(a + 4)), f1y = rnd(double(y) + n.y * double(a + 4));
        const int64_t f2x = rnd(double(x) - n.x * double(b + 4)), f2y = rnd(double(y) - n.y * double(b + 4));
        if (!p_.inside(f1x, f1y) || !p_.inside(f2x, f2y) || p_.masked(f1x, f1y) || p_.masked(f2x, f2y)) return false;
        for (int c = 0; c < 3; ++c) {
            const double o1 = value(p_.rgba, one.x, one.y, c), o2 = value(p_.rgba, two.x, two.y, c);
            const double near = o1 + (o2 - o1) * double(a) / double(a + b);
            const double g1 = value(p_.rgba, f1x, f1y, c), g2 = value(p_.rgba, f2x, f2y, c);
            const double far = g1 + (g2 - g1) * double(a + 4) / double(a + b + 8);
            if (std::fabs(near - far) > 12) return false;
        }
        return true;
    }

    // The side value at a bridge end: the pixel itself across a straddling mark or at a hole's
    // end; along a hard edge the mean with up to two film pixels further out.
    template <typename T>
    double side(std::span<const T> buffer, const Hit& q, Vec d, int c) const {
        double sum = value(buffer, q.x, q.y, c);
        int taken = 1;
        if (m_.hardEdge && (d.x != 0 || d.y != 0)) {
            const int64_t x1 = rnd(double(q.x) + d.x), y1 = rnd(double(q.y) + d.y);
            if (p_.inside(x1, y1) && !p_.masked(x1, y1)) {
                sum += value(buffer, x1, y1, c);
                ++taken;
                // Tried only when the first step was film, so the mean never jumps over a masked
                // pixel.
                const int64_t x2 = rnd(double(q.x) + 2 * d.x), y2 = rnd(double(q.y) + 2 * d.y);
                if (p_.inside(x2, y2) && !p_.masked(x2, y2)) {
                    sum += value(buffer, x2, y2, c);
                    ++taken;
                }
            }
        }
        return sum / taken;
    }

    // Tells whether the two sides really lie on different sides of the tone edge. With a ring from
    // 50 to 150, the darker side must be at most 75 and the lighter at least 100; a range under 40
    // is too flat to judge.
    bool sidesSpanEdge(const Hit& one, Vec n, const Hit& two) const {
        double m1 = 0, m2 = 0;
        for (int c = 0; c < 3; ++c) {
            m1 += side(p_.rgba, one, n, c);
            m2 += side(p_.rgba, two, n * -1, c);
        }
        m1 /= 3;
        m2 /= 3;
        const double range = m_.ringHigh - m_.ringLow;
        if (range < 40) return false;
        return std::min(m1, m2) <= m_.ringLow + 0.25 * range && std::max(m1, m2) >= m_.ringLow + 0.5 * range;
    }

    // Looks along the edge for film that can stand for it, up to 60 steps. Unlike reach(), it may
    // pass over film that fails the test and go on.
    std::optional<Hit> reachFilm(int64_t x, int64_t y, Vec t, Vec n) const {
        for (int64_t s = 1; s <= 60; ++s) {
            const int64_t qx = rnd(double(x) + t.x * double(s)), qy = rnd(double(y) + t.y * double(s));
            if (!p_.inside(qx, qy)) return std::nullopt;
            if (p_.masked(qx, qy)) continue;
            const int64_t g1x = rnd(double(qx) + 2 * n.x), g1y = rnd(double(qy) + 2 * n.y);
            const int64_t g2x = rnd(double(qx) - 2 * n.x), g2y = rnd(double(qy) - 2 * n.y);
            // With a flank outside the picture there is nothing to compare against, so the pixel
            // is accepted.
            if (!p_.inside(g1x, g1y) || !p_.inside(g2x, g2y)) return Hit{qx, qy, s};
            double across = 0;
            for (int c = 0; c < 3; ++c) across += value(p_.rgba, g1x, g1y, c) + value(p_.rgba, g2x, g2y, c);
            // The flanks lie 2 pixels to either side across the edge; a pixel within 30 levels of
            // their mean is ordinary picture.
            if (std::fabs(mean3(qx, qy) - across / 6) <= 30) return Hit{qx, qy, s};
            // A masked flank may hold damage, so its difference is no evidence of a line.
            if (p_.masked(g1x, g1y) || p_.masked(g2x, g2y)) return Hit{qx, qy, s};
            // q sits on a thin line of its own: look further.
        }
        return std::nullopt;
    }

    // The reflection of the mark pixel through a hole end, unless it leaves the film or the tone.
    Hit mirror(int64_t x, int64_t y, const Hit& end, Vec t) const {
        // Twice the steps puts the sample as far beyond the hole's end as the mark pixel is before
        // it: for an end 5 steps away, 10 steps out. Pixels along the hole thus read different
        // film and don't all repeat the end pixel.
        const int64_t qx = rnd(double(x) + t.x * double(2 * end.steps)), qy = rnd(double(y) + t.y * double(2 * end.steps));
        if (!p_.inside(qx, qy) || p_.masked(qx, qy)) return end;
        // A tone jump of more than 60 levels means that the reflection has left the feature the
        // end sits on.
        if (std::fabs(mean3(end.x, end.y) - mean3(qx, qy)) > 60) return end;
        return Hit{qx, qy, end.steps};
    }

    // Averages only the mark's own pixels, since film across the border would shift the mean and
    // pass for grain.
    double local(PixelIndex pixel, int c) const {
        const int64_t x = pixel % p_.width, y = pixel / p_.width;
        double sum = 0;
        int count = 0;
        for (int64_t yy = y - 1; yy <= y + 1; ++yy)
            for (int64_t xx = x - 1; xx <= x + 1; ++xx)
                if (p_.inside(xx, yy) && m_.isMember(xx, yy)) {
                    sum += p_.into[size_t((yy * p_.width + xx) * 4 + c)];
                    ++count;
                }
        return count > 0 ? sum / count : double(p_.into[size_t(pixel) * 4 + size_t(c)]);
    }

    // References to the caller's objects, which must outlive run(); bridge() ensures this by using
    // a temporary.
    const Picture& p_;
    const Mark& m_;
    MatchSupport::Notes& notes_;
    const Vec axisNormal_;
    std::vector<Plan> plans_;
};

}  // namespace

void bridge(const Picture& picture, const Mark& mark, MatchSupport::Notes& notes) {
    Bridges(picture, mark, notes).run();
}

}  // namespace Crossing
