#pragma once

// The large candidates the verifier gate would ask about, with their crops and what the labels
// say of them: the verifier's training and test material (tools/train/verifier.py).
//
// A candidate file is a run of records, each `recordBytes` long, little-endian:
//   int64 x 16   frame, kind (0 damaged, 1 clean, 2 thin), cut x 1000, pixels, damage pixels,
//                near pixels, ignored pixels, cx, cy, x0, y0, x1, y1, 0, 0, 0
//   uint8 x 4 x 256 x 256   the gate's crop (red, green, blue, mark mask); its values are whole
//                numbers 0..255, so bytes hold them exactly

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "EvalMetrics.h"
#include "QuenbyEngine/Detection/Verifier.h"

namespace Eval {

inline constexpr size_t candidateHeaderValues = 16;
inline constexpr size_t recordBytes = candidateHeaderValues * 8 + Verifier::cropValues;

struct CandidateRecord {
    std::array<int64_t, candidateHeaderValues> header{};
    std::vector<uint8_t> crop;  // Verifier::cropValues bytes
};

// The gate's candidates of `prob` marked above each cut (the gate itself uses 0.5; lower cuts
// give the larger, fainter components a more eager detector would send), described against the
// frame's labels. Throws `Failure` when the sizes disagree or a cut is outside (0, 1).
std::vector<CandidateRecord> candidateRecords(std::span<const float> prob, std::span<const uint8_t> rgba,
                                              int64_t width, int64_t height, const Labels& labels,
                                              std::span<const float> cuts, int64_t frame, Kind kind);

// Appends the records to `out`; false when a write failed.
bool writeCandidates(std::FILE* out, std::span<const CandidateRecord> records);

}  // namespace Eval
