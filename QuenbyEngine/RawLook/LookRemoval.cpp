// Taking the look off repaired pixels: the local mean of a repair goes back through the look,
// the pixel's deviation from it comes along as grain scaled to the soft positive, values the
// look cannot tell apart stay near the soft positive's own local mean, and missing grain is
// synthesised at the soft positive's measured level.

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/RawLook/RawLook.h"

namespace {

// The margin equals the radius of the widest box mean below, so for a pixel inside its tile that
// window is cut by the picture's edge and not by the region's.
constexpr int64_t kTile = 128, kMargin = 24;
constexpr float kTol = 1.5f / 255.0f;

// Bins a position as the curves were built: 0.5 gives 128, and everything from 255/256 up gives
// 255. NaN and negatives give 0.
size_t sampleIndex(double p) {
    const double v = std::floor(256 * p);
    return !(v > 0) ? 0 : v >= 255 ? 255 : size_t(v);
}

// The range of curve bins, both ends included, whose outputs are nearly the same.
struct Run {
    size_t lower, upper;
    bool lowEnd, highEnd;  // the range reaches the curve's ends
};

Run flatRun(const RawLook::Curve& c, double y) {
    const double pos = RawLook::inversePosition(c, y) * 256;
    const int64_t whole = int64_t(std::trunc(pos));
    size_t i = sampleIndex(pos / 256);
    const float yf = float(y);
    size_t lower = i, upper = i;
    while (lower > 0 && c[lower - 1] >= yf - kTol) --lower;
    while (upper < 255 && c[upper + 1] <= yf + kTol) ++upper;
    if (whole <= 0) lower = 0;
    return {lower, upper, lower == 0 || whole <= 0, upper == 255 || whole > 254};
}

size_t runLength(const RawLook::Curve& c, double y) {
    const Run r = flatRun(c, y);
    return r.upper - r.lower + 1;
}

// Summed-area table over a region, one value per entry.
template <typename T>
struct Table {
    int64_t w = 0, h = 0;
    std::vector<T> v;
    // The extra first row and column stay zero, so box needs no special case at the region's top
    // or left.
    Table(int64_t w_, int64_t h_) : w(w_), h(h_), v(size_t((w_ + 1) * (h_ + 1)), T(0)) {}
    T& at(int64_t a, int64_t b) { return v[size_t(b * (w + 1) + a)]; }
    T get(int64_t a, int64_t b) const { return v[size_t(b * (w + 1) + a)]; }
    // Turns filled entries into running sums in place. It must run once, after filling and before
    // box or the corner total is read.
    void integrate() {
        for (int64_t b = 1; b <= h; ++b)
            for (int64_t a = 1; a <= w; ++a) at(a, b) += get(a - 1, b) + get(a, b - 1) - get(a - 1, b - 1);
    }
    // The window is clipped to the region, and pixels reports the clipped area for the mean:
    // radius 6 at the corner covers 7 x 7 = 49, not 169.
    T box(int64_t x, int64_t y, int64_t r, int64_t* pixels = nullptr) const {
        const int64_t a0 = std::max<int64_t>(0, x - r), a1 = std::min(w, x + r + 1);
        const int64_t b0 = std::max<int64_t>(0, y - r), b1 = std::min(h, y + r + 1);
        if (pixels) *pixels = (a1 - a0) * (b1 - b0);
        return get(a1, b1) - get(a0, b1) - get(a1, b0) + get(a0, b0);
    }
};

uint16_t toSample(double o) { return o <= 0 ? 0 : uint16_t(std::floor(std::min(o, 1.0) * 65535 + 0.5)); }

}  // namespace

// Finds the input that the curve maps to y, with bin k centred at (k + 0.5) / 256. Outputs beyond
// the curve's ends return the first or last centre.
double RawLook::inversePosition(const Curve& c, double y) {
    if (y <= double(c[0])) return 0.5 / 256;
    if (y >= double(c[255])) return 255.5 / 256;
    size_t lo = 0, hi = 255;
    // The loop keeps c[lo] <= y < c[hi] until the two are neighbours. With c[100] = 0.40, c[101] =
    // 0.42 and y = 0.41, the result is (100 + 0.5 + 0.5) / 256, about 0.395.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (y < double(c[mid]))
            hi = mid;
        else
            lo = mid;
    }
    return (double(lo) + (y - double(c[lo])) / std::max(1e-9, double(c[hi]) - double(c[lo])) + 0.5) / 256;
}

// Moves x by the least amount that puts it in the input range the look maps close to y; an x
// already inside is returned as it is. Bins 10 to 30 allow 10/256 to 31/256.
double RawLook::held(double x, const Curve& c, double y) {
    const Run r = flatRun(c, y);
    const double e = r.lowEnd ? 0.0 : double(r.lower) / 256;
    const double f = r.highEnd ? 1.0 : double(r.upper + 1) / 256;
    return std::min(f, std::max(e, x));
}

std::vector<double> RawLook::slopeTable(const Curve& c) {
    std::vector<double> out(256);
    for (int64_t k = 0; k < 256; ++k) {
        const int64_t a = std::max<int64_t>(k - 3, 0), b = std::min<int64_t>(k + 3, 255);
        const int64_t span = b - a < 2 ? 1 : b - a;
        // Differences over up to seven bins smooth out the small steps of a fitted curve. The
        // factor 256 turns a rise per bin into a slope, so a curve rising 1/256 a bin has slope 1.
        out[size_t(k)] = (double(c[size_t(b)]) - double(c[size_t(a)])) * 256 / double(span);
    }
    return out;
}

// The numbers depend on the seed alone, so a pixel gets the same noise in every run and in
// whatever order the tiles finish.
std::array<double, 3> RawLook::gaussians(int64_t seed) {
    uint64_t state = uint64_t(seed) * 0x9E3779B97F4A7C15ull + 0x123456789ABCDEF1ull;
    auto uniform = [&] {
        uint64_t z = state;
        z ^= z >> 30;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBull;
        z ^= z >> 31;
        state = z;
        // Adding one half keeps the value above zero, so the logarithm below stays finite.
        return (double(z >> 11) + 0.5) * 0x1.0p-53;
    };
    std::array<double, 3> out{};
    for (double& g : out) {
        const double u1 = uniform(), u2 = uniform();
        g = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }
    return out;
}

// Starts from a copy of soft and overwrites three samples of each changed pixel; unchanged pixels
// and the fourth sample stay as they were. The same copy is returned untouched if the look is
// unusable or cannot be inverted, or if a buffer is too small.
std::vector<uint16_t> RawLook::unapply(std::span<const uint16_t> repaired, std::span<const uint16_t> look,
                                       std::span<const uint16_t> soft, int64_t width, int64_t height,
                                       bool relative) const {
    std::vector<uint16_t> out(soft.begin(), soft.end());
    if (width <= 0 || height <= 0 || !usable()) return out;
    int64_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || n > int64_t(soft.size()) / 4 ||
        n > int64_t(repaired.size()) / 4 || n > int64_t(look.size()) / 4)
        return out;
    const bool bw = isGray();
    std::vector<double> minv;
    std::array<double, 3> off{};
    if (!bw) {
        const auto inv = invert3(m);
        if (!inv) return out;
        minv = *inv;
        off = {m[3], m[7], m[11]};
    }

    // Rounded up so that partial tiles count: a width of 300 needs 3.
    const int64_t across = (width + kTile - 1) / kTile, down = (height + kTile - 1) / kTile;
    std::vector<uint8_t> changed(size_t(n), 0);
    std::vector<uint8_t> tileHit(size_t(across * down), 0);
    for (int64_t p = 0; p < n; ++p) {
        const size_t i = size_t(p * 4);
        // Any difference in the first three samples marks a repair, so an exact match with the
        // look picture means the pixel is left alone.
        if (repaired[i] != look[i] || repaired[i + 1] != look[i + 1] || repaired[i + 2] != look[i + 2]) {
            changed[size_t(p)] = 1;
            tileHit[size_t((p / width / kTile) * across + (p % width) / kTile)] = 1;
        }
    }
    std::vector<int64_t> tiles;
    for (int64_t t = 0; t < across * down; ++t)
        if (tileHit[size_t(t)]) tiles.push_back(t);
    std::vector<std::vector<double>> slopes;
    for (const Curve& c : c1) slopes.push_back(slopeTable(c));

    // Undoes the second curves, the offsets and the matrix, in that order. The first curves are
    // left to the caller, which must treat their flat parts separately.
    auto back = [&](const std::array<double, 3>& v) {
        std::array<double, 3> x{};
        for (size_t c = 0; c < 3; ++c) x[c] = inversePosition(c2[c], v[c]) - off[c];
        std::array<double, 3> out3{};
        for (size_t r = 0; r < 3; ++r) out3[r] = minv[3 * r] * x[0] + minv[3 * r + 1] * x[1] + minv[3 * r + 2] * x[2];
        return out3;
    };

    // A tile writes the output of its own pixels and otherwise reads shared data, so tiles can run
    // at the same time.
    Dispatch::concurrentPerform(tiles.size(), [&](size_t ti) {
        const int64_t tx = tiles[ti] % across, ty = tiles[ti] / across;
        const int64_t x0 = std::max<int64_t>(0, tx * kTile - kMargin),
                      x1 = std::min(width, std::min(width, tx * kTile + kTile) + kMargin);
        const int64_t y0 = std::max<int64_t>(0, ty * kTile - kMargin),
                      y1 = std::min(height, std::min(height, ty * kTile + kTile) + kMargin);
        const int64_t rw = x1 - x0, rh = y1 - y0;
        Table<int32_t> count(rw, rh);
        std::vector<Table<double>> softSum(3, Table<double>(rw, rh)), repSum(3, Table<double>(rw, rh)),
            lookSum(relative ? 3 : 0, Table<double>(rw, rh));
        for (int64_t b = 0; b < rh; ++b)
            for (int64_t a = 0; a < rw; ++a) {
                const int64_t p = (y0 + b) * width + x0 + a;
                const bool same = !changed[size_t(p)];
                // Soft and look sums take in unchanged pixels alone and are divided by this count;
                // the repair's sums take in every pixel, so they are divided by the window's area.
                count.at(a + 1, b + 1) = same ? 1 : 0;
                for (size_t c = 0; c < 3; ++c) {
                    repSum[c].at(a + 1, b + 1) = repaired[size_t(p * 4) + c];
                    if (same) softSum[c].at(a + 1, b + 1) = soft[size_t(p * 4) + c];
                    if (same && relative) lookSum[c].at(a + 1, b + 1) = look[size_t(p * 4) + c];
                }
            }
        count.integrate();
        for (size_t c = 0; c < 3; ++c) {
            softSum[c].integrate(), repSum[c].integrate();
            if (relative) lookSum[c].integrate();
        }

        // Estimates noise from each pixel's distance to the mean of its four neighbours, using
        // places where all five are unchanged. A channel with fewer than 16 samples reports 0,
        // which later code reads as not measured.
        auto grain = [&](std::span<const uint16_t> pic) {
            std::array<double, 3> sigma{};
            for (size_t c = 0; c < 3; ++c) {
                std::vector<double> v;
                for (int64_t y = y0 + 1; y < y1 - 1; y += 2)
                    for (int64_t x = x0 + 1; x < x1 - 1; x += 2) {
                        const int64_t p = y * width + x;
                        if (changed[size_t(p)] || changed[size_t(p - 1)] || changed[size_t(p + 1)] ||
                            changed[size_t(p - width)] || changed[size_t(p + width)])
                            continue;
                        auto s = [&](int64_t q) { return double(pic[size_t(q * 4) + c]); };
                        v.push_back(std::fabs(s(p) - (s(p - 1) + s(p + 1) + s(p - width) + s(p + width)) / 4));
                    }
                if (v.size() < 16) continue;
                std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
                // The factor 1.4826 turns a median absolute deviation into a standard deviation
                // for normal noise. The 1.118 is the root of 1 + 1/4, the extra spread from
                // subtracting a mean of four independent neighbours.
                sigma[c] = v[v.size() / 2] * 1.4826 / 1.118 / 65535;
            }
            return sigma;
        };
        const std::array<double, 3> sigmaS = grain(soft);
        const std::array<double, 3> sigmaL = relative ? grain(look) : std::array<double, 3>{};
        const int32_t unchangedInRegion = count.get(rw, rh);
        // The region's mean stands in for pixels deep inside a large repair, whose own window
        // holds fewer than 16 unchanged pixels. If the region lacks them too, S and L stay empty.
        const bool tileMeans = unchangedInRegion >= 16;
        std::array<double, 3> tileSoft{}, tileLook{};
        if (tileMeans)
            for (size_t c = 0; c < 3; ++c) {
                tileSoft[c] = softSum[c].get(rw, rh) / unchangedInRegion / 65535;
                if (relative) tileLook[c] = lookSum[c].get(rw, rh) / unchangedInRegion / 65535;
            }

        struct Record {
            int64_t p;
            std::array<double, 3> s, g;
        };
        std::vector<Record> records;
        const int64_t tileX1 = std::min(width, tx * kTile + kTile), tileY1 = std::min(height, ty * kTile + kTile);
        for (int64_t y = ty * kTile; y < tileY1; ++y)
            for (int64_t x = tx * kTile; x < tileX1; ++x) {
                const int64_t p = y * width + x;
                if (!changed[size_t(p)]) continue;
                const int64_t a = x - x0, b = y - y0;
                const int32_t k = count.box(a, b, kMargin);
                std::optional<std::array<double, 3>> S, L;
                if (k >= 16) {
                    std::array<double, 3> s{}, l{};
                    for (size_t c = 0; c < 3; ++c) {
                        s[c] = softSum[c].box(a, b, kMargin) / k / 65535;
                        if (relative) l[c] = lookSum[c].box(a, b, kMargin) / k / 65535;
                    }
                    S = s;
                    if (relative) L = l;
                } else if (tileMeans) {
                    S = tileSoft;
                    if (relative) L = tileLook;
                }
                std::array<double, 3> Rm{}, r{};
                for (size_t c = 0; c < 3; ++c) {
                    int64_t pixels = 0;
                    Rm[c] = repSum[c].box(a, b, 6, &pixels) / double(pixels) / 65535;
                    r[c] = repaired[size_t(p * 4) + c] / 65535.0;
                }
                Record rec{p, {}, {}};
                if (!bw) {
                    const auto mu = back(Rm), pi = back(r);
                    std::array<double, 3> delta{};
                    if (relative && S && L) {
                        const auto lambda = back(*L);
                        // The local gap between the soft positive and what the look picture gives
                        // when taken back. Adding it to inverted values cancels that error near
                        // the repair.
                        for (size_t c = 0; c < 3; ++c) delta[c] = (*S)[c] - inversePosition(c1[c], lambda[c]);
                    }
                    for (size_t c = 0; c < 3; ++c) {
                        const Curve& curve = c1[c];
                        const double pp = inversePosition(curve, mu[c]);
                        const double sl = slopes[c][sampleIndex(pp)];
                        // Dividing by the slope carries the deviation back through the curve. The
                        // floor of 0.5 limits the gain to two: 0.01 on a slope of 0.25 becomes
                        // 0.02, not 0.04.
                        double d = (r[c] - Rm[c]) / std::max(0.5, sl);
                        // Deviations up to six times the measured grain are treated as grain;
                        // larger ones as real detail. Without a measurement the limit is 0.02.
                        const double t = sigmaS[c] > 0 ? std::min(6 * sigmaS[c], 0.25) : 0.02;
                        if (std::fabs(d) <= t) {
                            double s;
                            // On a flat stretch many inputs share one output, so the inverse says
                            // little. The soft positive's local mean is then used, held to the
                            // range that fits the repair.
                            if (sl < 0.25 || runLength(curve, mu[c]) >= 12)
                                s = held(S ? (*S)[c] : pp, curve, mu[c]);
                            else
                                s = pp + delta[c];
                            if (relative && sigmaS[c] > 0 && sigmaL[c] > 0)
                                d = std::clamp((r[c] - Rm[c]) * sigmaS[c] / sigmaL[c], -3 * sigmaS[c], 3 * sigmaS[c]);
                            rec.s[c] = s, rec.g[c] = d;
                        } else {
                            // Real detail is inverted from the pixel's own value, not the local
                            // mean, and carries no grain since the deviation is already in it.
                            const double q = inversePosition(curve, pi[c]);
                            if (slopes[c][sampleIndex(q)] >= 0.25 && runLength(curve, pi[c]) <= 11)
                                rec.s[c] = q + delta[c];
                            else
                                rec.s[c] = held(S ? (*S)[c] : q, curve, pi[c]);
                            rec.g[c] = 0;
                        }
                    }
                } else {
                    const Curve& curve = c1[0];
                    // In black and white one tone is recovered from the channel means through the
                    // single curve, and the second channel's grain level serves for all three.
                    const double Rmm = (Rm[0] + Rm[1] + Rm[2]) / 3;
                    const double p0 = inversePosition(curve, Rmm);
                    const double sl = slopes[0][sampleIndex(p0)];
                    const std::array<double, 3> Sv = S ? *S : std::array<double, 3>{p0, p0, p0};
                    const double Sm = (Sv[0] + Sv[1] + Sv[2]) / 3;
                    double delta = 0;
                    if (relative && S && L) delta = Sm - inversePosition(curve, ((*L)[0] + (*L)[1] + (*L)[2]) / 3);
                    double v = sl < 0.25 || runLength(curve, Rmm) >= 12 ? held(Sm, curve, Rmm) : p0 + delta;
                    const double rp = (r[0] + r[1] + r[2]) / 3;
                    double d = (rp - Rmm) / std::max(0.5, sl);
                    const double s1 = sigmaS[1];
                    const double t = s1 > 0 ? std::min(6 * s1, 0.25) : 0.02;
                    if (std::fabs(d) <= t) {
                        if (!relative) {
                            // A slope below 1 enlarges the deviation, so it is kept within three
                            // times the measured grain.
                            if (sl < 1 && s1 > 0) d = std::clamp(d, -3 * s1, 3 * s1);
                        } else if (s1 > 0 && sigmaL[1] > 0) {
                            d = std::clamp((rp - Rmm) * s1 / sigmaL[1], -3 * s1, 3 * s1);
                        } else {
                            d = (rp - Rmm) / std::max(0.5, sl);
                        }
                    } else {
                        d = 0;
                        const double q = inversePosition(curve, rp);
                        v = slopes[0][sampleIndex(q)] >= 0.25 && runLength(curve, rp) <= 11 ? q + delta
                                                                                              : held(Sm, curve, rp);
                    }
                    // The tone shift is added equally to each channel, which keeps the soft
                    // positive's tint: 0.5, 0.4, 0.3 with Sm = 0.4 and v = 0.45 become 0.55, 0.45,
                    // 0.35.
                    for (size_t c = 0; c < 3; ++c) rec.s[c] = Sv[c] + v - Sm, rec.g[c] = d;
                }
                records.push_back(rec);
            }

        std::array<double, 3> rho{};
        for (size_t c = 0; c < 3; ++c) {
            double sum = 0;
            for (const Record& rec : records) sum += rec.g[c] * rec.g[c];
            // Independent noise adds by variance, so the shortfall is a difference of squares:
            // 0.010 wanted and 0.006 carried leaves 0.008. Excess grain gives 0. Dividing by the
            // record count is sound because listed tiles hold at least one changed pixel.
            rho[c] = std::sqrt(std::max(0.0, sigmaS[c] * sigmaS[c] - sum / double(records.size())));
        }
        for (const Record& rec : records) {
            const auto z = gaussians(rec.p);
            for (size_t c = 0; c < 3; ++c) out[size_t(rec.p * 4) + c] = toSample(rec.s[c] + rec.g[c] + z[c] * rho[c]);
        }
    });
    return out;
}
