/*
 * Turns a probability map into training records and writes them as fixed-size binary. For each cut
 * the map is made binary, the gate's own component search runs on it, and each component found
 * gets its label counts and its crop. A component that passes several cuts gives a record for
 * each, in the order of the cuts.
 */
#include "EvalCandidates.h"

#include <cmath>
#include <string>

namespace Eval {

std::vector<CandidateRecord> candidateRecords(std::span<const float> prob, std::span<const uint8_t> rgba,
                                              int64_t width, int64_t height, const Labels& labels,
                                              std::span<const float> cuts, int64_t frame, Kind kind) {
    const size_t n = size_t(width) * size_t(height);
    if (width <= 0 || height <= 0 || prob.size() != n || rgba.size() < n * 4 || labels.width != width ||
        labels.height != height || labels.flags.size() != n)
        throw Failure("candidates: map, picture and labels differ in size");
    std::vector<CandidateRecord> records;
    const Verifier::HalfFrame half(width, height);
    std::vector<float> marked(n);
    std::vector<float> crop(Verifier::cropValues);
    for (const float cut : cuts) {
        // Written as a negation so that NaN is refused too.
        if (!(cut > 0.0f && cut < 1.0f)) throw Failure("candidates: cut " + std::to_string(cut) + " is not inside (0, 1)");
        // The gate's search marks values above 0.5: lift everything above the cut to 1.
        for (size_t i = 0; i < n; ++i) marked[i] = prob[i] > cut ? 1.0f : 0.0f;
        for (const auto& c : Verifier::largeComponents(marked, width, height)) {
            CandidateRecord r;
            int64_t damage = 0, near = 0, ignored = 0;
            for (const auto p : c.pixels) {
                const uint8_t f = labels.flags[size_t(p)];
                // The flags are counted independently: a pixel with both damage and near adds to
                // both counts.
                damage += (f & flagDamage) != 0;
                near += (f & flagNear) != 0;
                ignored += (f & flagIgnored) != 0;
            }
            // The order is the file's layout. Rounding matters: 0.3f * 1000 may land a hair off
            // 300.
            r.header = {frame, int64_t(kind), int64_t(std::lround(cut * 1000)), int64_t(c.pixels.size()),
                        damage, near, ignored, c.cx, c.cy, c.x0, c.y0, c.x1, c.y1, 0, 0, 0};
            // The buffer is reused, so without this a value writeCrop leaves alone would come from
            // the previous candidate.
            std::fill(crop.begin(), crop.end(), 0.0f);
            Verifier::writeCrop(c, rgba, half, crop);
            r.crop.resize(crop.size());
            for (size_t i = 0; i < crop.size(); ++i) r.crop[i] = uint8_t(std::lround(std::clamp(crop[i], 0.0f, 255.0f)));
            records.push_back(std::move(r));
        }
    }
    return records;
}

bool writeCandidates(std::FILE* out, std::span<const CandidateRecord> records) {
    for (const auto& r : records) {
        std::array<uint8_t, candidateHeaderValues * 8> head{};
        // Shifting fixes the byte order on any machine: 500 becomes 0xF4, 0x01, then six zeros.
        for (size_t k = 0; k < candidateHeaderValues; ++k)
            for (int b = 0; b < 8; ++b) head[k * 8 + size_t(b)] = uint8_t(uint64_t(r.header[k]) >> (8 * b));
        // A short write stops at once and may leave part of a record in the file.
        if (std::fwrite(head.data(), 1, head.size(), out) != head.size()) return false;
        if (std::fwrite(r.crop.data(), 1, r.crop.size(), out) != r.crop.size()) return false;
    }
    return true;
}

}  // namespace Eval
