/*
 * Wraps the bridge's C calls so that a test can pass vectors and strings and get vectors back. A
 * session is opened from a model in the fixtures folder and closed when its owner goes out of
 * scope. A run flattens the inputs and outputs into the parallel arrays the C interface takes, and
 * the error text is then read on the same thread.
 */
#pragma once

// Small helpers over the bridge's C interface for its tests.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NativeShim/Inference.h"
#include "support/TestSupport.h"

namespace BridgeTest {

// unique_ptr does not call its deleter for a null pointer, so a failed open is never closed.
struct Closer {
    void operator()(ort_net* net) const { ort_net_close(net); }
};
using Net = std::unique_ptr<ort_net, Closer>;

inline Net open(const std::string& model, int threads = 0) {
    return Net(ort_net_open(TestSupport::fixture("models/" + model).c_str(), threads));
}

struct Input {
    std::string name;
    std::vector<float> data;
    std::array<int64_t, 4> extents;
};

struct Output {
    std::string name;
    size_t count;
};

// Runs `net`; the outputs come back in `results` (sized to their counts). Answers the bridge's
// status.
inline int run(ort_net* net, const std::vector<Input>& inputs, const std::vector<Output>& outputs,
               std::vector<std::vector<float>>& results) {
    // These arrays only borrow pointers from the arguments, which must outlive the call.
    std::vector<const char*> inNames, outNames;
    std::vector<const float*> data;
    std::vector<int64_t> extents;
    for (const auto& input : inputs) {
        inNames.push_back(input.name.c_str());
        data.push_back(input.data.data());
        extents.insert(extents.end(), input.extents.begin(), input.extents.end());
    }
    // All results exist before any data pointer is taken, so no later growth can move a buffer.
    results.assign(outputs.size(), {});
    std::vector<float*> buffers;
    std::vector<size_t> counts;
    for (size_t k = 0; k < outputs.size(); ++k) {
        // The -1 lets a test see whether a failed run wrote anything.
        results[k].assign(outputs[k].count, -1.0f);
        outNames.push_back(outputs[k].name.c_str());
        buffers.push_back(results[k].data());
        counts.push_back(outputs[k].count);
    }
    return ort_net_run_many(net, static_cast<int>(inputs.size()), inNames.data(), data.data(), extents.data(),
                            static_cast<int>(outputs.size()), outNames.data(), buffers.data(), counts.data());
}

inline std::vector<float> ramp(size_t count, float start = 0, float step = 1) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = start + step * static_cast<float>(i);
    return values;
}

inline std::string lastError() { return ort_net_last_error(); }

}  // namespace BridgeTest
