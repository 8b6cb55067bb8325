// The verifier gate: candidate search, the two opinions, recording and clearing.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Detection/DetectionDetail.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace {

constexpr size_t minimumPixels = 300;

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The map's pixel count, or nullopt when the sizes are negative or too large to index.
std::optional<size_t> pixelCount(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return std::nullopt;
    if (width > 0 && height > std::numeric_limits<PixelIndex>::max() / width) return std::nullopt;
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

std::string Verifier::Stats::line() const {
    std::string text = "verifier: " + std::to_string(candidates) + " large candidates (" + std::to_string(straightKept) +
                       " straight lines kept unasked), " + std::to_string(vetoed) + " vetoed";
    if (confirmKept > 0) text += ", " + std::to_string(confirmKept) + " kept on the second opinion";
    char thr[64];
    std::snprintf(thr, sizeof thr, "%.2f", static_cast<double>(threshold));
    text += std::string(" (thr ") + thr + ") in " + std::to_string(ms) + " ms";
    text += " (components " + std::to_string(findMs) + " ms";
    if (loadMs > 0) text += ", model load " + std::to_string(loadMs) + " ms first";
    text += "), " + std::to_string(vetoedPx) + " px cleared";
    return text;
}

std::vector<Verifier::Candidate> Verifier::largeComponents(std::span<const float> prob, int64_t width, int64_t height,
                                                           const ShouldContinue& shouldContinue) {
    std::vector<Candidate> found;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> visited(n, 0);
    std::vector<PixelIndex> stack;
    for (size_t start = 0; start < n; ++start) {
        if (visited[start] || !(prob[start] > 0.5f)) continue;
        if (start % 65536 == 0 && shouldContinue && !shouldContinue()) return found;
        Candidate c;
        c.x0 = width;
        c.y0 = height;
        c.x1 = -1;
        c.y1 = -1;
        int64_t sumX = 0, sumY = 0;
        visited[start] = 1;
        stack.assign(1, static_cast<PixelIndex>(start));
        const auto enter = [&](PixelIndex q) {
            if (visited[size_t(q)] || !(prob[size_t(q)] > 0.5f)) return false;
            visited[size_t(q)] = 1;
            return true;
        };
        Imaging::flood(stack, width, height, Imaging::kRowByRow8, enter, [&](PixelIndex p) {
            c.pixels.push_back(p);
            const int64_t x = p % width, y = p / width;
            sumX += x;
            sumY += y;
            c.x0 = std::min(c.x0, x);
            c.x1 = std::max(c.x1, x);
            c.y0 = std::min(c.y0, y);
            c.y1 = std::max(c.y1, y);
        });
        if (c.pixels.size() < minimumPixels) continue;
        const double count = static_cast<double>(c.pixels.size());
        c.cx = static_cast<int64_t>(std::nearbyint(static_cast<double>(sumX) / count));
        c.cy = static_cast<int64_t>(std::nearbyint(static_cast<double>(sumY) / count));
        found.push_back(std::move(c));
    }
    return found;
}

std::optional<Verifier::Stats> Verifier::gate(std::span<float> prob, std::span<const uint8_t> rgba, int64_t width,
                                              int64_t height, bool force, const ShouldContinue& shouldContinue) {
    return gate(prob, rgba, width, height, force, gateParams(), shouldContinue);
}

std::optional<Verifier::Stats> Verifier::gate(std::span<float> prob, std::span<const uint8_t> rgba, int64_t width,
                                              int64_t height, bool force, const GateParams& params,
                                              const ShouldContinue& shouldContinue) {
    if (!params.enabled && !force) return std::nullopt;
    const auto pixels = pixelCount(width, height);
    if (!pixels || prob.size() != *pixels || rgba.size() / 4 < *pixels) return std::nullopt;

    const auto t0 = Clock::now();
    const std::shared_ptr<VerifierNet> net = portableNet();
    if (!net) return std::nullopt;
    Stats stats;
    if (const int64_t load = msSince(t0); load >= 5) stats.loadMs = load;

    const auto t1 = Clock::now();
    stats.threshold = params.threshold;
    std::vector<Candidate> found = largeComponents(prob, width, height, shouldContinue);
    stats.candidates = static_cast<int64_t>(found.size());
    std::vector<Candidate> asked;
    if (params.askLines) {
        asked = std::move(found);
    } else {
        for (auto& c : found) {
            if (!Inpainter::isLineBand(c.pixels, width, 0)) asked.push_back(std::move(c));
        }
    }
    stats.straightKept = stats.candidates - static_cast<int64_t>(asked.size());
    stats.findMs = msSince(t1);

    if (asked.empty()) {
        stats.ms = msSince(t1);
        dlog(stats.line());
        return stats;
    }

    const HalfFrame half(width, height);
    std::vector<uint8_t> vetoed(asked.size(), 0);
    const std::optional<std::string>& dumpFolder = params.dumpFolder;

    for (size_t first = 0; first < asked.size(); first += batchSize) {
        if (shouldContinue && !shouldContinue()) return std::nullopt;
        const size_t n = std::min<size_t>(batchSize, asked.size() - first);
        const std::span<const Candidate> batch(asked.data() + first, n);
        const auto scores = predict(*net, batch, rgba, half);
        if (!scores) {
            dlog("verifier: prediction failed; this frame keeps every mark");
            return std::nullopt;
        }
        for (size_t k = 0; k < n; ++k) {
            if ((*scores)[k] >= stats.threshold) vetoed[first + k] = 1;
        }
        if (dumpFolder) dump(batch, *scores, rgba, half, *dumpFolder);
    }

    if (std::find(vetoed.begin(), vetoed.end(), 1) != vetoed.end()) {
        if (const std::shared_ptr<VerifierNet> confirm = portableConfirmNet()) {
            for (size_t i = 0; i < asked.size(); ++i) {
                if (!vetoed[i]) continue;
                if (shouldContinue && !shouldContinue()) return std::nullopt;
                const auto score = predict(*confirm, std::span<const Candidate>(&asked[i], 1), rgba, half);
                if (!score) {
                    dlog("verifier: the second opinion failed; the first model's vetoes stand");
                    break;
                }
                if ((*score)[0] < stats.threshold) {
                    vetoed[i] = 0;
                    ++stats.confirmKept;
                }
            }
        }
    }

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
        stats.vetoedPx += clearMark(prob, asked[i].pixels, box, width, height);
        clearFaintRim(prob, asked[i].pixels, box, width, height);
    }
    stats.ms = msSince(t1);
    dlog(stats.line());
    return stats;
}
