#pragma once

// Throughput of a benchmark over a scan, in megapixels per second of wall time.

#include <benchmark/benchmark.h>

#include <cstdint>

inline void setScanRate(benchmark::State& state, int64_t pixels) {
    state.counters["MP/s"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
