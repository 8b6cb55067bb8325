/*
 * Scores a batch of crops in one model run, returning one float per crop.
 */
#include "App/Models/OnnxAdapters.h"

std::vector<float> OnnxVerifier::contentProbability(std::span<const float> crops, int count) {
    if (count < 0) throw OnnxNet::Failure("verifier: negative crop count " + std::to_string(count));
    if (count == 0) return {};
    uint64_t values = uint64_t(count) * uint64_t(cropValues);
    if (crops.size() < values)
        throw OnnxNet::Failure("verifier: " + std::to_string(crops.size()) + " values for " + std::to_string(count) +
                               " crops");
    // A longer span is accepted but cut here, because an input's length must equal its shape's
    // product.
    OnnxNet::Input crop{"crop", crops.first(values), {count, 4, 256, 256}};
    return net_->run({crop}, "content", count);
}
