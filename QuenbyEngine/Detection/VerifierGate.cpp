// The verifier gate: candidate search, the two opinions, recording and clearing.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>

#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/LaneFailure.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Detection/DetectionDetail.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/Imaging/Components8.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace {

constexpr size_t minimumPixels = 300;

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
    // The cast drops fractions, so anything under one millisecond counts as 0.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The map's pixel count, or nullopt when the sizes are negative or too large to index.
std::optional<size_t> pixelCount(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return std::nullopt;
    // Dividing the limit keeps the test itself from overflowing, and the check on width avoids a
    // division by zero. A map with a zero side passes with 0 pixels.
    if (width > 0 && height > std::numeric_limits<PixelIndex>::max() / width) return std::nullopt;
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// The first opinion's batches in flight: each slot filled by whichever thread ran it, taken in
// batch order by the gate's own thread.
class Flight {
public:
    using Scores = std::optional<std::vector<float>>;
    // All slots are made up front and never resized, so batch k keeps slot k whatever order the
    // batches finish in.
    explicit Flight(size_t batches) : scores_(batches), errors_(batches), done_(batches, 0) {}

    // Runs `run` for batch `k`, on this thread with one lane, else on a queue's thread.
    void launch(size_t lanes, size_t k, std::function<Scores()> run) {
        // With one lane the batch is finished before launch returns, so the later take does not
        // wait.
        if (lanes == 1) {
            finish(k, run);
            return;
        }
        // The task holds `this`, so the Flight must not be destroyed before waitIdle has returned.
        running_.async(Dispatch::global(Dispatch::QoS::userInitiated), [this, k, run = std::move(run)] { finish(k, run); });
    }
    // Batch `k`'s scores once it is done; its exception, if it threw.
    Scores take(size_t k) {
        // Batch k must have been launched, or this waits forever. The scores are moved out, so
        // take each batch once.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_[k] != 0; });
        if (errors_[k]) std::rethrow_exception(errors_[k]);
        return std::move(scores_[k]);
    }
    void waitIdle() { running_.wait(); }

private:
    void finish(size_t k, const std::function<Scores()>& run) {
        Scores scores;
        // The exception is caught here and stored, so that done_ is set even for a batch that
        // threw; otherwise take would never wake.
        const std::exception_ptr error = Dispatch::LaneFailure::run([&] { scores = run(); });
        const std::lock_guard lock(mutex_);
        scores_[k] = std::move(scores);
        errors_[k] = error;
        done_[k] = 1;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Scores> scores_;
    std::vector<std::exception_ptr> errors_;
    std::vector<uint8_t> done_;
    Dispatch::Group running_;  // the batches launched on a queue
};

}  // namespace

std::string Verifier::Stats::line() const {
    std::string text = "verifier: " + std::to_string(candidates) + " large candidates (" + std::to_string(straightKept) +
                       " straight lines kept unasked), " + std::to_string(vetoed) + " vetoed";
    if (confirmKept > 0) text += ", " + std::to_string(confirmKept) + " kept on the second opinion";
    char thr[64];
    std::snprintf(thr, sizeof thr, "%.2f", static_cast<double>(threshold));
    text += std::string(" (thr ") + thr + ") in " + std::to_string(ms) + " ms";
    text += " (components " + std::to_string(findMs) + " ms";
    // The load time is measured before the clock behind `ms` starts, so it is not part of that
    // total, while the components time is.
    if (loadMs > 0) text += ", model load " + std::to_string(loadMs) + " ms first";
    text += "), " + std::to_string(vetoedPx) + " px cleared";
    return text;
}

// Marks the pixels above 0.5, groups them into components, then works out each one's box and
// centre. The sizes must be non-negative and `prob` must hold width x height values; gate checks
// both before calling.
std::vector<Verifier::Candidate> Verifier::largeComponents(std::span<const float> prob, int64_t width, int64_t height,
                                                           const ShouldContinue& shouldContinue) {
    if (shouldContinue && !shouldContinue()) return {};
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> above = Dispatch::freshVector<uint8_t>(n, 0);
    // Each band writes only its own rows of `above`, so no lock is needed.
    Dispatch::forEachBand(int(height), 64, Dispatch::Cost::each(n, 1), [&](int y0, int y1) {
        for (size_t i = size_t(y0) * size_t(width), end = size_t(y1) * size_t(width); i < end; ++i)
            above[i] = prob[i] > 0.5f;
    });
    std::vector<PixelList> marks = Imaging::bandedComponents8(above, width, height, int64_t(minimumPixels));
    // Swapping with an empty vector gives the memory back now, before the candidates are filled
    // in; clear() would keep it.
    std::vector<uint8_t>().swap(above);
    std::vector<Candidate> found(marks.size());
    Dispatch::concurrentPerform(marks.size(), [&](size_t k) {
        Candidate& c = found[k];
        // The box starts inside out, so the first pixel sets all four sides. Both ends are
        // inclusive.
        c.x0 = width;
        c.y0 = height;
        c.x1 = -1;
        c.y1 = -1;
        int64_t sumX = 0, sumY = 0;
        for (PixelIndex p : marks[k]) {
            const int64_t x = p % width, y = p / width;
            sumX += x;
            sumY += y;
            c.x0 = std::min(c.x0, x);
            c.x1 = std::max(c.x1, x);
            c.y0 = std::min(c.y0, y);
            c.y1 = std::max(c.y1, y);
        }
        const double count = static_cast<double>(marks[k].size());
        // The centre is the mean pixel position, with ties to even: columns 10 and 11 give 10. For
        // a ring or a bent mark it can lie off the mark itself.
        c.cx = static_cast<int64_t>(std::nearbyint(static_cast<double>(sumX) / count));
        c.cy = static_cast<int64_t>(std::nearbyint(static_cast<double>(sumY) / count));
        // Moved last, because the loop and the count above still read the list.
        c.pixels = std::move(marks[k]);
    });
    return found;
}

std::optional<Verifier::Stats> Verifier::gate(std::span<float> prob, std::span<const uint8_t> rgba, int64_t width,
                                              int64_t height, bool force, const ShouldContinue& shouldContinue) {
    return gate(prob, rgba, width, height, force, gateParams(), shouldContinue);
}

// Answers nullopt when there is no verdict: switched off, sizes that disagree, no network, a stop,
// or a failed first prediction. `prob` is written only in the last loop, after every such exit, so
// a nullopt means the map is unchanged.
std::optional<Verifier::Stats> Verifier::gate(std::span<float> prob, std::span<const uint8_t> rgba, int64_t width,
                                              int64_t height, bool force, const GateParams& params,
                                              const ShouldContinue& shouldContinue) {
    if (!params.enabled && !force) return std::nullopt;
    const auto pixels = pixelCount(width, height);
    // `prob` must match the size exactly, while `rgba` may be longer than needed.
    if (!pixels || prob.size() != *pixels || rgba.size() / 4 < *pixels) return std::nullopt;

    const auto t0 = Clock::now();
    const std::shared_ptr<VerifierNet> net = portableNet();
    if (!net) return std::nullopt;
    Stats stats;
    // Loads under 5 ms stay at 0, which also keeps them out of the log line.
    if (const int64_t load = msSince(t0); load >= 5) stats.loadMs = load;

    const auto t1 = Clock::now();
    stats.threshold = params.threshold;
    std::vector<Candidate> found = largeComponents(prob, width, height, shouldContinue);
    // A stop while the map was labelled is a cancel, not a frame without candidates.
    if (shouldContinue && !shouldContinue()) return std::nullopt;
    stats.candidates = static_cast<int64_t>(found.size());
    std::vector<Candidate> asked;
    if (params.askLines) {
        asked = std::move(found);
    } else {
        for (auto& c : found) {
            // Marks that count as a line band never reach `asked`, so they can be neither vetoed
            // nor cleared.
            if (!Inpainter::isLineBand(c.pixels, width, 0)) asked.push_back(std::move(c));
        }
    }
    stats.straightKept = stats.candidates - static_cast<int64_t>(asked.size());
    stats.findMs = msSince(t1);

    // Nothing to ask is still a completed run, so the caller gets stats and not nullopt.
    if (asked.empty()) {
        stats.ms = msSince(t1);
        dlog(stats.line());
        return stats;
    }

    const HalfFrame half(width, height);
    std::vector<uint8_t> vetoed(asked.size(), 0);
    const std::optional<std::string>& dumpFolder = params.dumpFolder;

    // The batches run on up to the network's lanes at once and are taken in order, as one lane
    // would: each batch's scores are its own, whichever lane ran it.
    const size_t batches = (asked.size() + batchSize - 1) / batchSize;
    // `asked` is not empty here, so `batches` is at least 1 and the clamp's bounds are in order.
    const size_t lanes = std::clamp<size_t>(size_t(std::max(1, net->concurrentLanes())), 1, batches);
    const auto batchAt = [&](size_t b) {
        const size_t first = b * batchSize;
        // The last batch may be short: were batchSize 8, ten candidates would give a batch of 8
        // and one of 2.
        return std::span<const Candidate>(asked.data() + first, std::min<size_t>(batchSize, asked.size() - first));
    };
    Flight flight(batches);
    size_t next = 0;
    // Lanes read `asked`, `rgba` and `net` by reference: never leave while one still runs.
    struct Landing {
        Flight& flight;
        // Runs on every way out, including early returns and exceptions from take. Being declared
        // after `flight`, `half` and `asked`, it is destroyed before them.
        ~Landing() { flight.waitIdle(); }
    } landing{flight};
    for (size_t b = 0; b < batches; ++b) {
        // Keeps at most `lanes` batches launched from b onwards. With 2 lanes and 3 batches, b = 0
        // launches 0 and 1, b = 1 launches 2, and b = 2 launches nothing. Batch b is always
        // launched before it is taken.
        while (next < batches && next - b < lanes) {
            if (shouldContinue && !shouldContinue()) return std::nullopt;
            const size_t k = next++;
            // k is captured by value because it goes out of scope while the task may still be
            // running.
            flight.launch(lanes, k, [&, k] { return predict(*net, batchAt(k), rgba, half); });
        }
        const std::optional<std::vector<float>> scores = flight.take(b);
        // One failed batch gives up the whole frame, including vetoes already noted from earlier
        // batches.
        if (!scores) {
            dlog("verifier: prediction failed; this frame keeps every mark");
            return std::nullopt;
        }
        const std::span<const Candidate> batch = batchAt(b);
        for (size_t k = 0; k < batch.size(); ++k) {
            // A high score means picture content, not a mark. A score equal to the threshold is a
            // veto, here and in the second opinion alike.
            if ((*scores)[k] >= stats.threshold) vetoed[b * batchSize + k] = 1;
        }
        if (dumpFolder) dump(batch, *scores, rgba, half, *dumpFolder);
    }

    // The second network is asked only about vetoed candidates, one at a time, and can only take a
    // veto back, never add one. Without such a network the first verdicts stand.
    if (std::find(vetoed.begin(), vetoed.end(), 1) != vetoed.end()) {
        if (const std::shared_ptr<VerifierNet> confirm = portableConfirmNet()) {
            for (size_t i = 0; i < asked.size(); ++i) {
                if (!vetoed[i]) continue;
                if (shouldContinue && !shouldContinue()) return std::nullopt;
                const auto score = predict(*confirm, std::span<const Candidate>(&asked[i], 1), rgba, half);
                if (!score) {
                    dlog("verifier: the second opinion failed; the first model's vetoes stand");
                    // Candidates already let off by the second network stay kept; those not yet
                    // asked stay vetoed.
                    break;
                }
                if ((*score)[0] < stats.threshold) {
                    vetoed[i] = 0;
                    ++stats.confirmKept;
                }
            }
        }
    }

    // Every record is taken before the first clear, so the saved scores are the map's values from
    // before any clearing. Boxes, pixels and scores share one index per vetoed mark.
    for (size_t i = 0; i < asked.size(); ++i) {
        if (!vetoed[i]) continue;
        const Candidate& c = asked[i];
        ++stats.vetoed;
        stats.vetoedBoxes.push_back(c.box());
        stats.vetoedPixels.push_back(c.pixels);
        std::vector<float> scores;
        scores.reserve(c.pixels.size());
        for (PixelIndex p : c.pixels) scores.push_back(prob[static_cast<size_t>(p)]);
        stats.vetoedScores.push_back(std::move(scores));
    }
    for (size_t i = 0; i < asked.size(); ++i) {
        if (!vetoed[i]) continue;
        const auto box = asked[i].box();
        // Only clearMark's result is added to the pixel total; the rim cleared next is not
        // counted.
        stats.vetoedPx += clearMark(prob, asked[i].pixels, box, width, height);
        clearFaintRim(prob, asked[i].pixels, box, width, height);
    }
    stats.ms = msSince(t1);
    dlog(stats.line());
    return stats;
}
