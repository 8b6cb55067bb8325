#pragma once

// The detector's fixed stages around its network body, when the body was exported apart from
// them: the top-hats of the way in and the growth of marks on the way out are one-channel max
// and min poolings, which the runtime spreads over channels only, so they ran on one thread.
// Here they run in bands on all threads and give the same floats as the whole graph: a max or
// a min is exact, whatever the order, and the other steps are the graph's own single roundings.
//
// The way in: the tile's planes R, G, B (0..1) become the centred planes and, for each radius,
// the white and black top-hats of their mean over square windows of side 2 r + 1 (clipped to
// the tile), times the gain. The way out: the body's logits grown `growSteps` times, each step
// the 3 x 3 maximum (clipped) held under the body's ceiling; the tail's sigmoid then makes them
// probabilities.

#include <cstddef>
#include <span>
#include <vector>

struct DetectorStages {
    float centre = 0.5f;
    std::vector<int> radii;
    float gain = 1.0f;
    int growSteps = 0;

    // Planes of the features: the three colours and two top-hats a radius.
    size_t featurePlanes() const { return 3 + 2 * radii.size(); }

    // `rgb`: three planes of tile * tile values. Answers featurePlanes() planes.
    std::vector<float> features(std::span<const float> rgb, int tile) const;
    // Grows `logits` in place under `ceiling` (tile * tile each).
    void grow(std::vector<float>& logits, std::span<const float> ceiling, int tile) const;
};
