// The local highlight and shadow step alone on a 6000 x 4000 16-bit picture, in megapixels per
// second; compare with the copies of ToneApplyBench in the same program.

#include "ToneBench.h"

#include "QuenbyEngine/Adjustments/Adjustments.h"

using namespace ToneBench;

namespace {

void LocalTone16(benchmark::State& state) {
    AdjustmentState s;
    s.shadows = 40;
    s.highlights = -30;
    onFreshCopies(state, [&](std::span<uint16_t> picture) { Adjustments::localTone(s, picture, width, height); });
}

}  // namespace

BENCHMARK(LocalTone16)->Apply(threadSweep);
