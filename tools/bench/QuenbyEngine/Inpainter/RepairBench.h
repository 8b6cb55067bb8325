#pragma once

// Pieces the repair benchmarks share: a network that answers at once, mask-to-list helpers, and
// the single-run registration on one thread and on all.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"

namespace RepairBench {

// Routing runs only with a network; this one answers its input at once, so a repair times the
// engine's own work around the network fill, not a network.
class IdleModel : public InpaintModel {
public:
    std::vector<float> inpaint(std::span<const float> rgb, std::span<const float>) override {
        return std::vector<float>(rgb.begin(), rgb.end());
    }
};

inline double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline PixelList listOf(const BoolMask& mask) {
    PixelList out;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) out.push_back(PixelIndex(i));
    return out;
}

// The mask's marks labelled as the core labels them.
inline Inpainter::Holes holesOf(const BoolMask& mask, int width) {
    Inpainter::Holes h;
    h.indices = listOf(mask);
    h.slot = Inpainter::Slot(h.indices);
    Inpainter::Labels labels = Inpainter::labelComponents(h.indices, h.slot, width, mask);
    h.componentOf = std::move(labels.componentOf);
    h.boxes = std::move(labels.boxes);
    return h;
}

// One timed run each on one thread and on all (wall time, milliseconds).
inline void oneAndAllThreads(benchmark::internal::Benchmark* b) {
    b->Arg(1)
        ->Arg(int64_t(std::thread::hardware_concurrency()))
        ->ArgName("threads")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

}  // namespace RepairBench
