// The lint finder: which pixels inside a user's loop belong to a speck, fibre or hair.
//
// Seeds come from a band-pass filter bank (and from the detector's map when there is one);
// a median background and a robust noise mesh turn every pixel into a z-score; connected
// regions of strong z-scores that touch a seed are scored and gated. Everything is worked on the
// loop's bounding box (the crop), in crop indices, until the result is turned into picture
// indices at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace VovaDadudo {

namespace {

using Clock = std::chrono::steady_clock;

// The start of the most recent search, read only by the cancellation line. Searches side by
// side overwrite it; the line of one may then measure from the other's start.
std::atomic<int64_t> sweepStarted{0};

int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }

// `ticks` must come from `nowTicks`, as the difference is read in the clock's own unit.
int64_t millisSince(int64_t ticks) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(nowTicks() - ticks)).count();
}

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length the whole text would need, so a longer line is cut to the 511
// characters that fit, and an encoding error gives an empty string.
std::string printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[512];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return {};
    return std::string(buffer, std::min<size_t>(size_t(length), sizeof buffer - 1));
}

// Thrown inside the search when a poll answers false; caught at its top.
struct Cancelled {
    std::string place;
};

// One connected region on its way through the gate. `score` is what is compared with `bar`; `mean`
// is the plain average strength, which weighs accepted marks against each other in single-target
// mode.
struct Candidate {
    PixelList pixels;  // crop indices
    double score = 0, mean = 0, bar = 0;
    bool minority = false;
    double cx = 0, cy = 0;        // centre, crop coordinates
    int64_t sumX = 0, sumY = 0;   // for the log's whole-pixel centre
};

// One search over one crop, to be run once, as the tallies are not reset. It keeps views of the
// picture, region and map and a reference to the caller's callback, so these must outlive `run`.
// `shouldContinue_` captures `this`, so the object must not be copied or moved.
class Search {
public:
    Search(std::span<const uint8_t> rgba, int64_t width, int64_t x0, int64_t y0, int64_t cw, int64_t ch,
           std::span<const uint8_t> region, std::optional<std::span<const float>> prob, bool singleTarget,
           const LintParams& params, const ShouldContinue& shouldContinue)
        : rgba_(rgba), width_(width), x0_(x0), y0_(y0), cw_(cw), ch_(ch), n_(cw * ch),
          region_(region.first(size_t(cw * ch))), prob_(prob), single_(singleTarget),
          userContinue_(shouldContinue), tune_(params) {
        // Helpers get a latching callback: once it has answered false the search is over, even
        // when the helper that heard it was the last to poll.
        shouldContinue_ = [this] {
            if (cancelled_) return false;
            if (userContinue_ && !userContinue_()) cancelled_ = true;
            return !cancelled_;
        };
    }

    std::optional<Found> run();

private:
    // Throws, so it may be called only inside the try block of `run`; `judge` and the finishing
    // steps lie outside it.
    void poll(const std::string& place) const {
        if (!shouldContinue_()) throw Cancelled{place};
    }
    // Logs the time since the previous stamp when it is 80 ms or more and restarts the clock
    // either way, so work that is not stamped is charged to the next stamp.
    void stamp(const std::string& label) {
        const int64_t ms = millisSince(stageClock_);
        if (ms >= 80) dlog("lintstage: " + label + " " + std::to_string(ms) + " ms");
        stageClock_ = nowTicks();
    }
    int64_t xOf(PixelIndex i) const { return i % cw_; }
    int64_t yOf(PixelIndex i) const { return i / cw_; }

    // The divisor that turns raw differences into scores: one value for the whole crop when
    // `meshCell` is below 1, otherwise one taken from a mesh. The floor keeps a flat picture, with
    // next to no spread, from dividing by almost zero.
    FloatPlane noise(const FloatPlane& values, float floor) const {
        if (tune_.meshCell < 1)
            return FloatPlane(size_t(n_), std::max(mad(values, noiseRegion_), floor));
        return meshMAD(values, noiseRegion_, cw_, ch_, tune_.meshCell, floor, shouldContinue_);
    }
    // Keeps, per pixel, the value of largest magnitude (the first one met on a tie).
    static bool keepLarger(FloatPlane& best, const FloatPlane& z, size_t i) {
        if (std::fabs(z[i]) > std::fabs(best[i])) {
            best[i] = z[i];
            return true;
        }
        return false;
    }
    // Channels that agree reinforce each other in the sum, whose own spread is measured anew. With
    // scores of 3 in all three channels and a spread of 1.8, 9 / 1.8 = 5 replaces the 3; scores of
    // +3, -3, 0 sum to 0 and change nothing.
    void coherentReplace(FloatPlane& best, const FloatPlane& sum) const {
        const FloatPlane spread = noise(sum, 1.5f);
        for (size_t i = 0; i < size_t(n_); ++i) {
            const float z = sum[i] / spread[i];
            if (std::fabs(z) > std::fabs(best[i])) best[i] = z;
        }
    }

    void filterBank();
    void modelSeeds();
    void residualMap();
    PixelList unclipped(PixelList candidate, const BoolMask& grow) const;
    void judge(int pass, int sign);
    void logReject() const;
    std::optional<Found> finishSweep();
    std::optional<Found> finishSingle();
    std::optional<Found> result();
    void sizeCeilingSuspected();
    void logMark(const char* kind, const Candidate& c, const std::string& tail) const;
    // Marks go into one mask, so a pixel shared by two of them appears once in the result.
    void take(const PixelList& pixels) {
        for (PixelIndex p : pixels) taken_[size_t(p)] = 1;
    }

    std::span<const uint8_t> rgba_;
    int64_t width_, x0_, y0_, cw_, ch_, n_;
    std::span<const uint8_t> region_;
    std::optional<std::span<const float>> prob_;
    bool single_;
    const ShouldContinue& userContinue_;
    ShouldContinue shouldContinue_;
    bool cancelled_ = false;
    LintParams tune_;
    int64_t stageClock_ = nowTicks();

    // A view of `region_` or of `cropAll_`, which must not be resized once this is set.
    std::span<const uint8_t> noiseRegion_;
    BoolMask cropAll_;
    int64_t regionArea_ = 0;
    // The loop's centroid in crop coordinates, and the radius of a circle with the same area.
    double loopX_ = 0, loopY_ = 0, loopRadius_ = 0;
    FloatPlane planes_[3];

    BoolMask seeds_;
    double peak_ = 0;
    int64_t biggestCore_ = 0;
    // Votes for the polarity, added up over the scales, so a spot seen at two scales votes twice.
    int64_t brightPx_ = 0, brightComps_ = 0, darkPx_ = 0, darkComps_ = 0;
    int sign_ = 1;

    // `z_` is signed and holds the strongest score among the channels. `gain_` is filled only with
    // `toneGateOnly`, and `greenBackground_` is kept for the edge veto.
    FloatPlane z_, gain_, greenBackground_;
    BoolMask taken_;

    // Tallies of the gate.
    int64_t candidates_ = 0, tooSmall_ = 0, oversized_ = 0, largestOversized_ = 0, tooFaint_ = 0;
    int64_t judgedOpposite_ = 0, keptOpposite_ = 0, vouched_ = 0, kept_ = 0;
    double scoreSum_ = 0;
    // `closest_` is the best of the too faint candidates and feeds the log; `nearMiss_` and
    // `best_` are set only for a single target, `rescueBest_` only in a sweep.
    std::optional<Candidate> closest_, nearMiss_, rescueBest_, best_;
    double rescueEvidence_ = 0, bestWeight_ = 0;
    // Majority marks of a single-target loop whose mean clears the bar by itself.
    std::vector<Candidate> group_;
    double groupSum_ = 0;
};

std::string scaleLabel(double sigma) { return printed("%.1f", sigma); }

// Each scale subtracts a wide blur from a narrow one, which cancels slow shading and leaves marks
// of about that size. The difference is divided by its noise, the strongest channel wins per
// pixel, and connected cores above `seedSigma` become seeds. The seeds keep no sign; polarity is
// only counted in the votes.
void Search::filterBank() {
    static constexpr double scales[3][2] = {{0.8, 2.5}, {1.5, 5.0}, {3.0, 10.0}};
    seeds_.assign(size_t(n_), 0);
    FloatPlane response(static_cast<size_t>(n_)), sum, d;
    BoolMask hit(static_cast<size_t>(n_));
    for (const auto& scale : scales) {
        const std::string name = "scale " + scaleLabel(scale[0]);
        const std::string place = "filter bank " + name;
        poll(place);
        // `response` is shared by the scales and must start each from zero, or a strong score from
        // an earlier scale would be voted on again.
        std::fill(response.begin(), response.end(), 0.0f);
        if (tune_.coherent) sum.assign(size_t(n_), 0.0f);
        for (int c = 0; c < 3; ++c) {
            poll(place + " channel " + std::to_string(c));
            const FloatPlane narrow = Imaging::gaussianBlur(planes_[c], cw_, ch_, scale[0]);
            d = Imaging::gaussianBlur(planes_[c], cw_, ch_, scale[1]);
            for (size_t i = 0; i < size_t(n_); ++i) d[i] = narrow[i] - d[i];
            stamp(name + " ch " + std::to_string(c) + " blurs");
            const FloatPlane spread = noise(d, 0.3f);
            stamp(name + " ch " + std::to_string(c) + " meshMAD");
            for (size_t i = 0; i < size_t(n_); ++i) d[i] /= spread[i];
            for (size_t i = 0; i < size_t(n_); ++i) keepLarger(response, d, i);
            if (tune_.coherent)
                for (size_t i = 0; i < size_t(n_); ++i) sum[i] += d[i];
        }
        if (tune_.coherent) coherentReplace(response, sum);
        for (size_t i = 0; i < size_t(n_); ++i)
            if (region_[i]) peak_ = std::max(peak_, double(std::fabs(response[i])));
        stamp(name + " peak");

        // Bright and dark cores are labelled apart, so a dark rim touching a bright core does not
        // join it and each part votes for one polarity.
        for (int s : {+1, -1}) {
            for (size_t i = 0; i < size_t(n_); ++i)
                hit[i] = region_[i] && tune_.seedSigma < double(response[i]) * s;
            poll(place + " components");
            const std::string signName = name + " sign " + (s > 0 ? "1.0" : "-1.0");
            stamp(signName + " hit");
            const auto parts = Imaging::components(hit, cw_, ch_, shouldContinue_);
            int64_t total = 0;
            for (const auto& part : parts) {
                const int64_t size = int64_t(part.size());
                total += size;
                // Taken before the area test, so the log can report a core that was too small.
                biggestCore_ = std::max(biggestCore_, size);
                if (size < tune_.seedMinArea) continue;
                for (PixelIndex p : part) seeds_[size_t(p)] = 1;
                (s > 0 ? brightPx_ : darkPx_) += size;
                ++(s > 0 ? brightComps_ : darkComps_);
            }
            stamp(signName + " components (" + std::to_string(parts.size()) + " comps, " + std::to_string(total) + " px)");
        }
    }
}

// Adds seeds where the map is above 0.1 in patches of at least `minArea` pixels. They cast no vote
// on polarity. `prob_` must be set.
void Search::modelSeeds() {
    const auto& prob = *prob_;
    BoolMask hit(static_cast<size_t>(n_));
    int64_t hitPixels = 0;
    for (size_t i = 0; i < size_t(n_); ++i) {
        hit[i] = region_[i] && prob[i] > 0.1f;
        hitPixels += hit[i];
    }
    int64_t added = 0;
    for (const auto& part : Imaging::components(hit, cw_, ch_)) {
        if (int64_t(part.size()) < tune_.minArea) continue;
        for (PixelIndex p : part) seeds_[size_t(p)] = 1;
        ++added;
    }
    stamp("model votes (" + std::to_string(hitPixels) + " px > 0.10, " + std::to_string(added) + " comps kept)");
}

// Scores each pixel by its difference from a median background over the noise, keeping the channel
// with the largest magnitude. A median ignores a speck that fills less than half its window, so
// the speck stays in the difference.
void Search::residualMap() {
    z_.assign(size_t(n_), 0.0f);
    if (tune_.toneGateOnly) gain_.assign(size_t(n_), 0.0f);
    FloatPlane sum;
    if (tune_.coherent) sum.assign(size_t(n_), 0.0f);
    for (int c = 0; c < 3; ++c) {
        poll("background median channel " + std::to_string(c));
        FloatPlane bg = Imaging::medianBackground(planes_[c], cw_, ch_, tune_.backgroundRadius, shouldContinue_);
        FloatPlane r(static_cast<size_t>(n_));
        for (size_t i = 0; i < size_t(n_); ++i) r[i] = planes_[c][i] - bg[i];
        const FloatPlane spread = noise(r, 0.5f);
        for (size_t i = 0; i < size_t(n_); ++i) {
            float z = r[i] / spread[i];
            // The gain is 1 on a black or white background and rises to 2 at mid-grey: a
            // background of 55 gives 255 / 200 = 1.275. `toneNormalized` scales the map itself,
            // which also moves what `judge` gathers; `toneGateOnly` scales only the scores there.
            const float gain = 255.0f / std::max({bg[i], 255.0f - bg[i], 127.5f});
            if (tune_.toneNormalized) z *= gain;
            r[i] = z;
            if (std::fabs(z) > std::fabs(z_[i])) {
                z_[i] = z;
                if (tune_.toneGateOnly) gain_[i] = gain;
            }
            if (tune_.coherent) sum[i] += z;
        }
        if (c == 1) greenBackground_ = std::move(bg);
    }
    if (tune_.coherent) coherentReplace(z_, sum);
    // No further poll follows the last channel, so a stop heard by a helper there has to be caught
    // here, before unfinished planes are judged.
    if (cancelled_) throw Cancelled{"background median channel 2"};
}

// A loop drawn across a mark cuts it, which would distort its size and score. When a neighbour
// past the loop's edge also passes `grow`, the candidate is regrown over the crop, so the result
// can hold pixels outside the loop.
PixelList Search::unclipped(PixelList candidate, const BoolMask& grow) const {
    if (!tune_.unclip || candidate.empty()) return candidate;
    bool runsPast = false;
    for (PixelIndex p : candidate) {
        const int64_t x = xOf(p), y = yOf(p);
        // Border pixels are skipped because their four neighbours are not all inside the crop.
        if (x == 0 || y == 0 || x == cw_ - 1 || y == ch_ - 1) continue;
        for (PixelIndex q : {p - 1, p + 1, PixelIndex(p - cw_), PixelIndex(p + cw_)})
            if (!region_[size_t(q)] && grow[size_t(q)]) runsPast = true;
        if (runsPast) break;
    }
    if (!runsPast) return candidate;
    const size_t before = candidate.size();
    // Capped: the list never holds more than the limit, however many neighbours one pop finds.
    const size_t limit = std::min<size_t>(4 * before, 400);
    BoolMask member(static_cast<size_t>(n_), 0);
    for (PixelIndex p : candidate) member[size_t(p)] = 1;
    PixelList stack = candidate;
    const auto enter = [&](PixelIndex q) {
        if (candidate.size() >= limit || !grow[size_t(q)] || member[size_t(q)]) return false;
        member[size_t(q)] = 1;
        candidate.push_back(q);
        return true;
    };
    Imaging::flood(stack, cw_, ch_, Imaging::kLeftRightUpDown, enter, [&](PixelIndex) { return candidate.size() < limit; });
    if (candidate.size() > before)
        dlog("lintclip: a candidate of " + std::to_string(before) + " px runs past the loop's edge—scored whole at " +
             std::to_string(candidate.size()) + " px");
    return candidate;
}

void Search::logMark(const char* kind, const Candidate& c, const std::string& tail) const {
    const int64_t size = int64_t(c.pixels.size());
    dlog(printed("  %s: (%lld,%lld) %lld px  sigma %.2f  bar %.2f  %s%s", kind, (long long)(x0_ + c.sumX / size),
                 (long long)(y0_ + c.sumY / size), (long long)size, c.score, c.bar,
                 c.minority ? "MINORITY polarity" : "majority polarity", tail.c_str()));
}

// Judges one polarity: pass 0 takes the majority sign, pass 1 the other. Regions are gathered
// above a weak bar of 2.5 and count only when they touch a seed, so faint outskirts come along
// with a strong core but do not qualify alone. Needs `seeds_`, `z_` and `taken_` to be filled.
void Search::judge(int pass, int sign) {
    const bool minority = pass == 1;
    BoolMask grow(static_cast<size_t>(n_)), candidateMask(static_cast<size_t>(n_));
    for (size_t i = 0; i < size_t(n_); ++i) {
        // `grow` covers the whole crop for the use of `unclipped`, while candidates start inside
        // the loop.
        grow[i] = double(z_[i]) * sign > 2.5;
        candidateMask[i] = grow[i] && region_[i];
    }
    const double loopScale = std::max(loopRadius_, 1.0);
    for (auto& part : Imaging::components(candidateMask, cw_, ch_)) {
        Candidate c;
        c.pixels = unclipped(std::move(part), grow);
        c.minority = minority;
        const auto& px = c.pixels;
        const int64_t size = int64_t(px.size());
        if (std::none_of(px.begin(), px.end(), [&](PixelIndex p) { return seeds_[size_t(p)] != 0; })) continue;
        ++candidates_;
        if (size < tune_.minArea) {
            ++tooSmall_;
            continue;
        }
        // Refuses a region that lies along an edge in the background: the green background must be
        // steeper than `edgeVeto` per pixel under at least 60% of it, such as 6 of 10 pixels. It
        // is tallied with the oversized ones. Comparing squares spares the root.
        if (tune_.edgeVeto && *tune_.edgeVeto > 0) {
            const double e2 = *tune_.edgeVeto * *tune_.edgeVeto;
            const auto& bg = greenBackground_;
            int64_t onEdge = 0;
            for (PixelIndex p : px) {
                const int64_t x = xOf(p), y = yOf(p);
                if (x <= 0 || x >= cw_ - 1 || y <= 0 || y >= ch_ - 1) continue;
                const double gx = (double(bg[size_t(p + 1)]) - bg[size_t(p - 1)]) / 2;
                const double gy = (double(bg[size_t(p + cw_)]) - bg[size_t(p - cw_)]) / 2;
                if (gx * gx + gy * gy > e2) ++onEdge;
            }
            if (double(onEdge) >= 0.6 * double(size)) {
                ++oversized_;
                continue;
            }
        }
        // A single target may fill any share of the loop, as a tight loop can be mostly mark; only
        // `maxArea` limits it.
        if (size > tune_.maxArea || (!single_ && double(size) > tune_.maxRegionFraction * double(regionArea_))) {
            ++oversized_;
            largestOversized_ = std::max(largestOversized_, size);
            continue;
        }

        std::vector<double> values(px.size());
        double total = 0;
        for (size_t k = 0; k < px.size(); ++k) {
            double v = std::fabs(double(z_[size_t(px[k])]));
            if (tune_.toneGateOnly) v *= gain_[size_t(px[k])];
            values[k] = v;
            total += v;
            c.sumX += xOf(px[k]);
            c.sumY += yOf(px[k]);
        }
        c.mean = total / double(size);
        c.cx = double(c.sumX) / double(size);
        c.cy = double(c.sumY) / double(size);
        const double distance = std::hypot(c.cx - loopX_, c.cy - loopY_);
        // An aimed candidate lies near the loop's middle. It gets the ordinary bar even with the
        // opposite polarity, and statistic 3 cannot shrink its score.
        const bool aimed = single_ && tune_.aimMargin > 0 && distance <= loopScale * tune_.aimMargin;
        // Strongest first: statistic 1 and the default rely on this order.
        std::sort(values.begin(), values.end(), std::greater<>());
        switch (tune_.statistic) {
        case 0: c.score = c.mean; break;
        // Mean of the stronger half, rounded up: 5 pixels use the top 3.
        case 1: {
            const size_t top = std::max<size_t>(1, (px.size() + 1) / 2);
            double s = 0;
            for (size_t k = 0; k < top; ++k) s += values[k];
            c.score = s / double(top);
            break;
        }
        // Weighs the mean by size. With a `referenceArea` of 16, 4 pixels halve it and 64 double
        // it; the floor of 1 drops the halving.
        case 3: {
            double f = std::sqrt(double(size) / tune_.referenceArea);
            if (tune_.sizeFloor || aimed) f = std::max(f, 1.0);
            c.score = c.mean * f;
            break;
        }
        // The value a quarter of the way down: of 8 pixels, the third strongest.
        default: c.score = values[std::min<size_t>(px.size() - 1, px.size() / 4)]; break;
        }

        c.bar = !minority || aimed ? tune_.acceptSigma : tune_.acceptSigma + tune_.minorityMargin;
        if (minority) ++judgedOpposite_;
        bool vouched = false;
        if (prob_) {
            double p = 0;
            for (PixelIndex q : px) p += (*prob_)[size_t(q)];
            vouched = p / double(size) >= tune_.modelAccept;
            if (vouched) ++vouched_;
        }

        bool accepted;
        if (!single_) {
            accepted = vouched || c.score >= c.bar;
        } else {
            if (minority)
                dlog(printed("lintminority: candidate %lld px sigma %.2f vs bar %.2f%s", (long long)size, c.score, c.bar,
                             aimed ? " (aimed: at the loop's middle, ordinary bar)" : ""));
            accepted = vouched || c.score >= (minority ? c.bar : tune_.acceptSigma);
            // Tested on the mean, not on `score`, so size cannot carry a mark into the group.
            if (!minority && tune_.groupSize >= 1 && c.mean >= tune_.acceptSigma) {
                group_.push_back(c);
                groupSum_ += c.mean;
            }
        }

        if (accepted) {
            if (single_) {
                // Strength counts less away from the loop's centre: a mean of 8 in the middle
                // weighs 8, a mean of 12 one loop radius away weighs 6.
                const double weight = c.mean / (distance / loopScale + 1);
                if (!best_ || weight > bestWeight_) {
                    best_ = c;
                    bestWeight_ = weight;
                }
            } else {
                take(px);
                scoreSum_ += c.score;
                ++kept_;
                if (minority) ++keptOpposite_;
                if (tune_.verbose) logMark("mark", c, "");
            }
            continue;
        }
        ++tooFaint_;
        if (tune_.verbose) logMark("faint", c, "");
        if (!closest_ || c.score > closest_->score) closest_ = c;
        if (single_) {
            if (!nearMiss_ || c.score > nearMiss_->score) nearMiss_ = c;
        } else if (tune_.rescue > 0 && !minority && c.score >= c.bar - tune_.rescueReach) {
            // Evidence lets size make up for strength: with a `referenceArea` of 16, 64 pixels at
            // a score of 3 reach 6. Smaller marks are not reduced.
            const double evidence = std::max(1.0, std::sqrt(double(size) / tune_.referenceArea)) * c.score;
            if (!rescueBest_ || evidence > rescueEvidence_) {
                rescueBest_ = c;
                rescueEvidence_ = evidence;
            }
        }
    }
}

// Only writes a log line. It repeats the measurement with a wider median window, to tell whether a
// mark was too broad for the usual one, which takes such a mark for background.
void Search::sizeCeilingSuspected() {
    const int64_t r = tune_.backgroundRadius;
    // Four times the usual radius, held to 3..120: 10 gives 40, 50 gives 120. From 120 up there is
    // nothing wider to try.
    const int64_t wide = std::min<int64_t>(120, std::max<int64_t>(3, 4 * r));
    if (r >= wide) return;
    // Area of a disc 1.7 r across: 226 pixels for r = 10, so a region needs at least 452 to be
    // reported.
    const int64_t ceiling = int64_t(std::numbers::pi * (1.7 * double(r)) * (1.7 * double(r)) / 4);
    FloatPlane best(static_cast<size_t>(n_), 0.0f);
    for (int c = 0; c < 3; ++c) {
        if (!shouldContinue_()) return;
        const FloatPlane bg = Imaging::medianBackground(planes_[c], cw_, ch_, wide, shouldContinue_);
        FloatPlane res(static_cast<size_t>(n_));
        for (size_t i = 0; i < size_t(n_); ++i) res[i] = planes_[c][i] - bg[i];
        const float s = std::max(0.5f, mad(res, region_));
        for (size_t i = 0; i < size_t(n_); ++i) {
            res[i] /= s;
            keepLarger(best, res, i);
        }
    }
    BoolMask wideMask(static_cast<size_t>(n_));
    for (size_t i = 0; i < size_t(n_); ++i) wideMask[i] = region_[i] && std::fabs(double(best[i])) >= tune_.acceptSigma;
    if (cancelled_) return;
    for (const auto& part : Imaging::components(wideMask, cw_, ch_)) {
        if (int64_t(part.size()) < 2 * ceiling) continue;
        dlog("lintceiling: nothing cleared the gate, but a " + std::to_string(wide) + "px window sees " +
             std::to_string(part.size()) + " connected px here—that mark is wider than the " + std::to_string(r) +
             "px window can measure (ceiling ~" + std::to_string(int64_t(1.7 * double(r))) + "px across)");
        return;
    }
}

void Search::logReject() const {
    const double bar = closest_ ? closest_->bar : 0.0;
    dlog(printed("lintreject: candidates %lld, too-small %lld, TOO-BIG %lld (largest %lld px of %lld in region), "
                 "too-faint %lld, closest %.2f sigma over %lld px (its bar %.2f%s)",
                 (long long)candidates_, (long long)tooSmall_, (long long)oversized_, (long long)largestOversized_,
                 (long long)regionArea_, (long long)tooFaint_, closest_ ? closest_->score : 0.0,
                 (long long)(closest_ ? closest_->pixels.size() : 0), bar,
                 bar > tune_.acceptSigma + 0.01 ? ", the opposite polarity" : ""));
}

// A sweep keeps all accepted marks, and the rescue may add one refused candidate even when others
// were kept. The rejection line is written first, so it can stand in the log beside a successful
// rescue.
std::optional<Found> Search::finishSweep() {
    if (kept_ == 0) logReject();
    if (tune_.rescue > 0 && rescueBest_ && rescueEvidence_ >= tune_.acceptSigma + tune_.rescue) {
        take(rescueBest_->pixels);
        ++kept_;
        scoreSum_ += rescueBest_->score;
        dlog(printed("lintrescue: near miss admitted on evidence %.2f (mean %.2f over %lld px, bar %.2f + %.2f)",
                     rescueEvidence_, rescueBest_->score, (long long)rescueBest_->pixels.size(), tune_.acceptSigma,
                     tune_.rescue));
    }
    if (kept_ == 0) {
        // The second look costs up to three more median passes, so it is limited to loops of at
        // most 250000 pixels.
        if (regionArea_ < 250001) sizeCeilingSuspected();
        return std::nullopt;
    }
    return result();
}

// Tries three outcomes in order: all marks of the group when there are enough, else the best
// accepted one, else the near miss if `assertion` allows it.
std::optional<Found> Search::finishSingle() {
    if (!best_) logReject();
    if (tune_.groupSize >= 1 && int64_t(group_.size()) >= tune_.groupSize) {
        for (const auto& member : group_) take(member.pixels);
        kept_ = int64_t(group_.size());
        scoreSum_ = groupSum_;
        // `best_` may be missing from the group, for example when it has the opposite polarity or
        // was accepted on the map alone. It is added only if it brings a new pixel, so a group
        // member is not counted twice.
        if (best_ && std::any_of(best_->pixels.begin(), best_->pixels.end(),
                                 [&](PixelIndex p) { return taken_[size_t(p)] == 0; })) {
            take(best_->pixels);
            ++kept_;
            scoreSum_ += best_->score;
            if (best_->minority) ++keptOpposite_;
        }
        dlog(printed("lintgroup: tight loop holds %lld marks that each clear %.2f on their own—kept all, as a wide loop would",
                     (long long)kept_, tune_.acceptSigma));
        return result();
    }
    // With an `acceptSigma` of 5 and an `assertMargin` of 1, a near miss of 4.2 is taken and one
    // of 3.8 refused.
    const double floor = tune_.acceptSigma - tune_.assertMargin;
    if (tune_.assertion && !best_ && nearMiss_) {
        if (nearMiss_->score >= floor) {
            best_ = nearMiss_;
            best_->bar = tune_.acceptSigma;
            dlog(printed("lintassert: nothing cleared %.2f; taking a NEAR MISS at %.2f over %lld px (floor %.2f)—the "
                         "loop asserted a mark is here",
                         tune_.acceptSigma, best_->score, (long long)best_->pixels.size(), floor));
        } else {
            dlog(printed("lintassert: best candidate %.2f is below the near-miss floor %.2f—refused; that is grain, "
                         "not the speck you circled",
                         nearMiss_->score, floor));
        }
    }
    if (!best_) return std::nullopt;
    if (tune_.verbose) logMark("mark", *best_, "  [single-target: best of the sweep]");
    take(best_->pixels);
    kept_ = 1;
    scoreSum_ = best_->score;
    if (best_->minority) ++keptOpposite_;
    return result();
}

// At least one mark must have been kept, as `kept_` divides the score sum.
std::optional<Found> Search::result() {
    if (judgedOpposite_ > 0)
        dlog("lintminority: " + std::to_string(keptOpposite_) + " of " + std::to_string(judgedOpposite_) +
             " opposite-polarity candidate(s) kept at bar " + printed("%.2f", tune_.acceptSigma + tune_.minorityMargin) +
             " (majority bar " + printed("%.2f", tune_.acceptSigma) + ")");
    if (oversized_ > 0)
        dlog("lintbig: refused " + std::to_string(oversized_) + " oversized mark(s), largest " +
             std::to_string(largestOversized_) + " px of a " + std::to_string(regionArea_) + " px selection (cap " +
             std::to_string(tune_.maxArea) + " px / " + std::to_string(int64_t(tune_.maxRegionFraction * 100)) + "%)");
    if (vouched_ > 0)
        dlog("lintvouch: " + std::to_string(vouched_) +
             " mark(s) kept on the model's word that the sigma gate would have refused");
    Found found;
    // Crop indices become picture indices, in ascending order. In a crop 10 wide at (100, 50) of a
    // picture 1000 wide, index 23 is column 3 of row 2 and becomes 52 * 1000 + 103 = 52103.
    for (int64_t i = 0; i < n_; ++i)
        if (taken_[size_t(i)]) found.indices.push_back(PixelIndex((y0_ + i / cw_) * width_ + x0_ + i % cw_));
    found.sigma = scoreSum_ / double(kept_);
    found.count = kept_;
    return found;
}

// Runs the steps in a fixed order: geometry and planes, seeds, polarity, residual map, then the
// gate. Each reads what the earlier ones left in the members.
std::optional<Found> Search::run() {
    sweepStarted.store(nowTicks());
    if (tune_.noiseOverCrop) {
        cropAll_.assign(size_t(n_), 1);
        noiseRegion_ = cropAll_;
    } else {
        noiseRegion_ = region_;
    }
    if (cw_ < 9 || ch_ < 9) return std::nullopt;
    double sumX = 0, sumY = 0;
    for (int64_t i = 0; i < n_; ++i)
        if (region_[size_t(i)]) {
            ++regionArea_;
            sumX += double(i % cw_);
            sumY += double(i / cw_);
        }
    // An empty loop has no centre; returning here avoids a division by 0.
    if (regionArea_ == 0) return std::nullopt;
    loopX_ = sumX / double(regionArea_);
    loopY_ = sumY / double(regionArea_);
    loopRadius_ = std::sqrt(double(std::max<int64_t>(regionArea_, 1)) / std::numbers::pi);
    dlog("lintstage: --- tile " + std::to_string(cw_) + "x" + std::to_string(ch_) + " begin");

    for (int c = 0; c < 3; ++c) {
        planes_[c].resize(size_t(n_));
        for (int64_t y = 0; y < ch_; ++y) {
            const uint8_t* row = rgba_.data() + ((y0_ + y) * width_ + x0_) * 4 + c;
            float* out = planes_[c].data() + y * cw_;
            for (int64_t x = 0; x < cw_; ++x) out[x] = float(row[4 * x]);
        }
    }
    stamp("planes");
    stamp("aim geometry");

    try {
        filterBank();
        if (prob_) modelSeeds();
        // Without a seed `judge` would pass over every region, so the median passes are spared.
        if (std::none_of(seeds_.begin(), seeds_.end(), [](uint8_t s) { return s != 0; })) {
            double modelBest = 0;
            if (prob_) {
                modelBest = -std::numeric_limits<double>::infinity();
                for (int64_t i = 0; i < n_; ++i)
                    if (region_[size_t(i)]) modelBest = std::max(modelBest, double((*prob_)[size_t(i)]));
            }
            dlog(printed("lintseed: NO candidate—strongest peak %.2f sigma (bar %.2f), biggest core %lld px (bar %lld), "
                         "model best %.3f (bar 0.10)",
                         peak_, tune_.seedSigma, (long long)biggestCore_, (long long)tune_.seedMinArea, modelBest));
            return std::nullopt;
        }

        // A tie counts as bright, which covers the case where only the map gave seeds.
        const bool dark = tune_.voteByComponents ? brightComps_ < darkComps_ : brightPx_ < darkPx_;
        sign_ = dark ? -1 : 1;
        // An infinite `minorityMargin` switches the second pass off.
        const bool minorityJudged = std::isfinite(tune_.minorityMargin);
        dlog("lintsign: keeping " + std::string(dark ? "DARK" : "BRIGHT") + " marks (bright votes " +
             std::to_string(brightPx_) + " px / " + std::to_string(brightComps_) + " comps, dark votes " +
             std::to_string(darkPx_) + " px / " + std::to_string(darkComps_) + " comps, by " +
             (tune_.voteByComponents ? "comps" : "px") + "); " +
             (minorityJudged ? "the other polarity is judged at bar " + printed("%.2f", tune_.acceptSigma + tune_.minorityMargin)
                             : std::string("the other polarity is dropped before the gate")));

        residualMap();
    } catch (const Cancelled& cancelled) {
        dlog("lintcancel: noticed in " + cancelled.place + " after " + std::to_string(millisSince(sweepStarted.load())) +
             " ms of this tile");
        return std::nullopt;
    }

    taken_.assign(size_t(n_), 0);
    // The majority goes first, so it wins an equal weight or score against the other polarity.
    judge(0, sign_);
    if (std::isfinite(tune_.minorityMargin)) judge(1, -sign_);
    return single_ ? finishSingle() : finishSweep();
}

}  // namespace

std::optional<Found> find(const Loop& loop, const ShouldContinue& shouldContinue) {
    return find(loop, lintParams(loop.singleTarget), shouldContinue);
}

// Checks the crop against the picture and the buffers before `Search`, which indexes them without
// tests. The temporary lives until `run` returns, so its reference to the callback stays valid.
std::optional<Found> find(const Loop& loop, const LintParams& params, const ShouldContinue& shouldContinue) {
    std::span<const uint8_t> rgba = loop.rgba;
    int64_t width = loop.width;
    int64_t x0 = loop.x0;
    int64_t y0 = loop.y0;
    int64_t cw = loop.cw;
    int64_t ch = loop.ch;
    std::span<const uint8_t> region = loop.region;
    std::optional<std::span<const float>> prob = loop.prob;
    bool singleTarget = loop.singleTarget;
    // The last test subtracts `cw` from the width, so no sum of `x0` and `cw` can overflow.
    if (width <= 0 || x0 < 0 || y0 < 0 || cw < 0 || ch < 0 || x0 > width - cw)
        throw Failure("find: crop " + std::to_string(cw) + "x" + std::to_string(ch) + " at (" + std::to_string(x0) +
                      "," + std::to_string(y0) + ") does not lie inside a picture " + std::to_string(width) + " wide");
    const int64_t cropPixels = PixelCount::checked("find", cw, ch);
    // Called for its check alone: the same product is multiplied out further down.
    PixelCount::checked("find", width, y0 + ch);
    PixelCount::require("find", "region", region.size(), cropPixels);
    if (prob) PixelCount::require("find", "probability map", prob->size(), cropPixels);
    if (ch > 0) PixelCount::require("find", "picture", rgba.size(), (y0 + ch) * width * 4);
    return Search(rgba, width, x0, y0, cw, ch, region, prob, singleTarget, params, shouldContinue).run();
}

}  // namespace VovaDadudo
