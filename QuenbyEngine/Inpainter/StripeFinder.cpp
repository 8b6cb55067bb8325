// The scanner-line stripe finder: rows or columns whose median level departs from the lines two
// away, that are no tone edge, hold a steady offset against clean reference lines, and are not
// one of many look-alikes (picture texture).

#include <array>
#include <cmath>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Inpainter/LineSupport.h"
#include "QuenbyEngine/Inpainter/StripeSupport.h"

namespace Inpainter {

// The small floor keeps thresholds built on the result above zero, so a perfectly flat profile
// yields no candidates.
double mad(std::span<const double> values) {
    if (values.empty()) return 1.0;
    return std::max(LineSupport::spread(std::vector<double>(values.begin(), values.end())), 0.000001);
}

}  // namespace Inpainter

namespace {

using Inpainter::Stripe;
using LineSupport::upperMedian;

// Value(index) gives the plane value at y * w + x.
template <typename Value>
class Finder {
public:
    // The value reader and the line set are held by reference, so both must outlive the finder.
    Finder(const Value& value, int64_t w, int64_t h, int axis, const std::optional<std::set<int64_t>>& only)
        : value_(value), w_(w), axis_(axis), lines_(axis == 0 ? h : w), length_(axis == 0 ? w : h), only_(only) {}

    // Builds the line profile and its detail, then hands candidate lines to consider, which
    // appends to stripes_. The results are moved out at the end, so a finder serves one run.
    // Pictures with fewer than 17 lines or 201 positions give an empty result.
    StripeSupport::Search run(double minLevels, double minSigma, std::optional<Inpainter::PositionRange> span) {
        StripeSupport::Search out;
        if (lines_ < 17 || length_ < 201) return out;
        int64_t start = 0, end = length_;
        // The span's upper end is inclusive: 100..299 becomes start 100, end 300. INT64_MAX is
        // tested first because adding 1 to it would overflow. The span narrows only the median
        // profile; consider still reads whole lines.
        if (span) {
            start = std::max<int64_t>(span->lower, 0);
            end = std::min(span->upper == INT64_MAX ? length_ : span->upper + 1, length_);
        }
        p_ = profile(start, end);
        d_.assign(size_t(lines_), 0);
        // A single line at 110 among lines at 100 gets a detail of 10, while the lines two away
        // get -5. The two outermost lines on each side stay 0.
        for (int64_t i = 2; i < lines_ - 2; ++i) d_[size_t(i)] = p_[size_t(i)] - (p_[size_t(i - 2)] + p_[size_t(i + 2)]) / 2;
        sigma_ = Inpainter::mad(d_);
        dw_ = d_;
        // Lines named by the caller may sit in a wider band. In a five-line band the middle line's
        // neighbours two away are in the band too, so its detail is 0, but reach 3 shows the full
        // step. The strongest reading wins; sigma_ still comes from the narrow detail.
        if (only_)
            for (int64_t i = 6; i <= lines_ - 7; ++i)
                for (int reach : {3, 4, 6}) {
                    const double wider = p_[size_t(i)] - (p_[size_t(i - reach)] + p_[size_t(i + reach)]) / 2;
                    if (std::fabs(wider) > std::fabs(dw_[size_t(i)])) dw_[size_t(i)] = wider;
                }
        accepted_.assign(size_t(lines_), 0);
        for (int64_t k = 3; k <= lines_ - 4; ++k)
            if (!only_ || only_->count(k)) consider(k, minLevels, minSigma, false);
        // A second pass with lower limits looks within two lines of each stripe found. The line
        // numbers are copied first because consider appends to stripes_ while this loop runs; it
        // also keeps newly accepted neighbours from spreading the search further.
        if (!only_) {
            std::vector<int64_t> first;
            for (const Stripe& s : stripes_) first.push_back(s.line);
            std::sort(first.begin(), first.end());
            for (int64_t line : first)
                for (int offset : {-2, -1, 1, 2}) {
                    const int64_t u = line + offset;
                    if (u >= 3 && u <= lines_ - 4 && !accepted_[size_t(u)]) consider(u, 2.5, 2.0, true);
                }
        }
        out.stripes = std::move(stripes_);
        out.detail = std::move(d_);
        return out;
    }

private:
    double v(int64_t line, int64_t position) const {
        return axis_ == 0 ? value_(line * w_ + position) : value_(position * w_ + line);
    }

    // The median of every third value from `start` (end excluded) of each line, lines side by side.
    std::vector<double> profile(int64_t start, int64_t end) const {
        std::vector<double> p(size_t(lines_), 0);
        if (start >= end) return p;
        // Rounded up to match the step of 3: 200 positions give 67 samples, the last at offset
        // 198.
        const size_t samples = size_t((end - start + 2) / 3);
        // Only a reader that offers level() takes the counting path; the others are collected as
        // doubles and go through upperMedian.
        if constexpr (requires { value_.level(int64_t(0)); }) {
            // Whole levels 0..255: the median from a count of each level.
            Dispatch::forEachBand(int(lines_), 64, [&](int l0, int l1) {
                std::vector<std::array<uint32_t, 256>> counts(size_t(l1 - l0));
                for (auto& c : counts) c.fill(0);
                auto at = [&](int64_t line, int64_t x) {
                    return value_.level(axis_ == 0 ? line * w_ + x : x * w_ + line);
                };
                if (axis_ == 0) {
                    for (int64_t line = l0; line < l1; ++line)
                        for (int64_t x = start; x < end; x += 3) ++counts[size_t(line - l0)][at(line, x)];
                } else {
                    for (int64_t x = start; x < end; x += 3)
                        for (int64_t line = l0; line < l1; ++line) ++counts[size_t(line - l0)][at(line, x)];
                }
                for (int64_t line = l0; line < l1; ++line) {
                    const auto& c = counts[size_t(line - l0)];
                    // Walk up the levels until the running count passes half the samples. For 10,
                    // 10, 20, 30 the half is 2, so level 10 is passed and the result is 20, the
                    // upper of the two middle values. At least one sample exists here, so the walk
                    // ends by level 255.
                    size_t below = 0;
                    int level = 0;
                    while (below + c[size_t(level)] <= samples / 2) below += c[size_t(level++)];
                    p[size_t(line)] = level;
                }
            });
            return p;
        }
        Dispatch::forEachBand(int(lines_), 64, [&](int l0, int l1) {
            if (axis_ == 0) {
                std::vector<double> buf;
                buf.reserve(samples);
                for (int64_t line = l0; line < l1; ++line) {
                    buf.clear();
                    for (int64_t x = start; x < end; x += 3) buf.push_back(v(line, x));
                    p[size_t(line)] = upperMedian(buf);
                }
                return;
            }
            // Columns: walk the sampled rows once, so each read continues along a row.
            std::vector<std::vector<double>> bufs(size_t(l1 - l0));
            for (auto& b : bufs) b.reserve(samples);
            // Each band fills buffers and profile entries for its own lines only.
            for (int64_t x = start; x < end; x += 3)
                for (int64_t line = l0; line < l1; ++line) bufs[size_t(line - l0)].push_back(v(line, x));
            for (int64_t line = l0; line < l1; ++line) p[size_t(line)] = upperMedian(bufs[size_t(line - l0)]);
        });
        return p;
    }

    // Runs line k through a chain of tests and records a stripe only if all pass. It relies on p_,
    // d_, dw_ and sigma_ being filled by run, and on k staying within 3..lines_ - 4. Neighbours
    // and caller-named lines skip the steadiness and look-alike refusals.
    void consider(int64_t k, double levels, double spreads, bool neighbour) {
        if (accepted_[size_t(k)]) return;
        const double detail = dw_[size_t(k)];
        // Written as a negated condition so that a NaN detail is refused too.
        if (!(std::fabs(detail) > spreads * sigma_ && std::fabs(detail) >= levels)) return;

        // A tone edge: the lines 3..8 to either side differ by 45 levels or more.
        std::vector<double> upper, lower;
        for (int64_t i = 3; i <= 8; ++i) {
            if (k - i >= 0)
                for (int64_t x = 0; x < length_; x += 7) upper.push_back(v(k - i, x));
            if (k + i < lines_)
                for (int64_t x = 0; x < length_; x += 7) lower.push_back(v(k + i, x));
        }
        if (upper.size() < 9 || lower.size() < 9) return;
        if (!(std::fabs(upperMedian(upper) - upperMedian(lower)) < 45)) return;

        // Reference lines near the baseline level on each side.
        std::vector<double> around;
        // The baseline leaves out the two lines nearest on each side, which may belong to the same
        // stripe.
        for (int64_t j = std::max<int64_t>(0, k - 20); j <= k - 3; ++j) around.push_back(p_[size_t(j)]);
        for (int64_t j = k + 3; j <= std::min(k + 20, lines_ - 1); ++j) around.push_back(p_[size_t(j)]);
        const double Z = around.empty() ? p_[size_t(k)] : upperMedian(around);
        int64_t up = k - 1, dn = k + 1, D = 1;
        for (D = 1;; ++D) {
            up = k - D;
            if (D == 5 || up == 1 || std::fabs(p_[size_t(up)] - Z) <= 2.5) break;
        }
        for (int64_t E = 1;; ++E) {
            dn = k + E;
            if (E == 5 || dn == lines_ - 2 || std::fabs(p_[size_t(dn)] - Z) <= 2.5) break;
        }

        // The residual against the interpolated references, and its 51-position running mean.
        const double wt = double(D) / double(dn - up);
        std::vector<double> r(static_cast<size_t>(length_));
        // Own value minus reference, so a line that is too bright gives a positive residual, the
        // opposite sign to fillStripes.
        for (int64_t x = 0; x < length_; ++x) r[size_t(x)] = v(k, x) - ((1 - wt) * v(up, x) + wt * v(dn, x));
        const std::vector<double> s = LineSupport::runMean(r, 25);
        const double sigmaR = Inpainter::mad(r);
        // The median is taken on a copy because s is needed in position order below.
        std::vector<double> sorted = s;
        const double m = upperMedian(sorted);
        const bool search = !neighbour && !only_;
        if (search && 0.2 * sigmaR > std::fabs(m)) return;

        int64_t field = 0;
        // Lines closer than 4 are left out, since a stripe itself leaves detail of half its size
        // two lines away. The count is also stored with an accepted stripe.
        for (int64_t j = std::max<int64_t>(k - 60, 3); j <= std::min(k + 60, lines_ - 4); ++j)
            if (std::abs(j - k) >= 4 && std::fabs(d_[size_t(j)]) > 0.5 * std::fabs(d_[size_t(k)])) ++field;
        if (search && field >= 10) {
            // Only the first eight refusals are logged; counting goes on.
            if (refusals_ <= 7)
                dlog("destripe: line " + std::to_string(k) + " (axis " + std::to_string(axis_) + ") refused, " +
                     std::to_string(field) + " rows around it look alike -- picture structure, not a scanner line");
            ++refusals_;
            return;
        }

        // Where the offset shows: strictly over the threshold, with the offset's sign when it is clear.
        const double t0 = 3 * sigmaR / 7.14142842854285;
        const double threshold = std::max(t0, 0.33 * std::fabs(m));
        const bool signed_ = std::fabs(m) >= t0;
        std::vector<uint8_t> bad(size_t(length_), 0);
        int64_t last = -1;
        for (int64_t x = 0; x < length_; ++x) {
            if (!(std::fabs(s[size_t(x)]) > threshold && (!signed_ || s[size_t(x)] * m > 0))) continue;
            // Bridge gaps of up to 50 positions: hits at 100 and 151 are joined, hits at 100 and
            // 152 are not.
            if (last >= 0 && x - last < 52)
                for (int64_t j = last + 1; j < x; ++j) bad[size_t(j)] = 1;
            bad[size_t(x)] = 1;
            last = x;
        }
        // Widening by 4 each way goes into a second array, so added flags are not widened again.
        std::vector<uint8_t> widened(size_t(length_), 0);
        int64_t count = 0;
        for (int64_t x = 0; x < length_; ++x) {
            if (!bad[size_t(x)]) continue;
            for (int64_t j = std::max<int64_t>(0, x - 4); j <= std::min(length_ - 1, x + 4); ++j) widened[size_t(j)] = 1;
        }
        for (uint8_t b : widened) count += b;
        // The minimum applies to the flags after bridging and widening.
        if (count < 200) return;
        stripes_.push_back({k, std::move(widened), up, dn, field});
        accepted_[size_t(k)] = 1;
    }

    const Value& value_;
    const int64_t w_;
    const int axis_;
    const int64_t lines_, length_;
    const std::optional<std::set<int64_t>>& only_;
    std::vector<double> p_, d_, dw_;
    double sigma_ = 1;
    std::vector<uint8_t> accepted_;
    std::vector<Stripe> stripes_;
    int64_t refusals_ = 0;
};

// One channel of an RGBA picture, whose values are whole levels.
struct ChannelValue {
    const uint8_t* bytes;
    double operator()(int64_t i) const { return double(bytes[4 * i]); }
    // Having this member is what selects the counting median in profile.
    uint8_t level(int64_t i) const { return bytes[4 * i]; }
};

// Lets the compiler deduce the reader's type, which a lambda cannot spell out, and keeps the
// finder's references within one call.
template <typename Value>
StripeSupport::Search search(const Value& value, int64_t w, int64_t h, int axis,
                             const std::optional<std::set<int64_t>>& only, double minLevels, double minSigma,
                             std::optional<Inpainter::PositionRange> span) {
    Finder<Value> finder(value, w, h, axis, only);
    return finder.run(minLevels, minSigma, span);
}

}  // namespace

namespace StripeSupport {

// A negative channel searches luma; otherwise the channel is an offset into each four-byte pixel,
// so the caller must pass 0..3 and a buffer covering the whole picture. The profile detail is
// returned along with the stripes.
Search findInPicture(std::span<const uint8_t> rgba, int64_t width, int64_t height, int channel, int axis,
                     const std::optional<std::set<int64_t>>& only, double minLevels, double minSigma) {
    if (channel < 0) {
        auto luma = [&](int64_t i) { return Inpainter::luma(rgba, i); };
        return search(luma, width, height, axis, only, minLevels, minSigma, std::nullopt);
    }
    const ChannelValue value{rgba.data() + channel};
    return search(value, width, height, axis, only, minLevels, minSigma, std::nullopt);
}

}  // namespace StripeSupport

namespace Inpainter {

// Searches a plane of doubles after checking its size, and returns the stripes without the profile
// detail.
std::vector<Stripe> findStripes(std::span<const double> plane, int64_t w, int64_t h, int axis,
                                const std::optional<std::set<int64_t>>& only, double minLevels, double minSigma,
                                std::optional<PositionRange> span) {
    const int64_t n = PixelCount::checked("findStripes", w, h);
    PixelCount::require("findStripes", "plane", plane.size(), n);
    auto value = [&](int64_t i) { return plane[size_t(i)]; };
    return search(value, w, h, axis, only, minLevels, minSigma, span).stripes;
}

}  // namespace Inpainter
