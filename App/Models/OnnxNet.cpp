/*
 * Wraps one inference session behind a C bridge: it checks sizes before data crosses over and
 * turns error statuses into Failure. After each run it asks the bridge again which provider the
 * session is on, and records a change both in the object and in a table shared by the whole
 * process. One lock guards that bookkeeping; the runs themselves are made without holding it.
 */
#include "App/Models/OnnxNet.h"

#include <filesystem>
#include <limits>
#include <map>

#include "NativeShim/Inference.h"
#include "Platform/Log/DebugLog.h"

namespace {

// The lock covers the table and also the provider_ field of every OnnxNet. Entries are keyed by
// file name, so sessions of the same file share one, the last writer wins, and it remains after a
// session closes.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::string> providersByName;
};

Registry& registry() {
    // Allocated and never freed, so it is still there for sessions used while static objects are
    // being destroyed at exit.
    static auto* shared = new Registry;
    return *shared;
}

}  // namespace

OnnxNet::OnnxNet(const std::string& path, int64_t threads) {
    std::string fileName = std::filesystem::path(path).filename().string();
    if (threads < std::numeric_limits<int32_t>::min() || threads > std::numeric_limits<int32_t>::max())
        throw Failure(fileName + ": thread count " + std::to_string(threads) + " does not fit in 32 bits");
    handle_ = ort_net_open(path.c_str(), static_cast<int>(threads));
    // A constructor that throws never gets its destructor run; with a null handle there is nothing
    // to close.
    if (!handle_) throw Failure(fileName + ": " + ort_net_last_error());
    name_ = fileName;
    std::string provider = ort_net_provider(handle_);
    {
        Registry& shared = registry();
        std::lock_guard guard(shared.lock);
        provider_ = provider;
        shared.providersByName[name_] = provider;
    }
    dlog("ort: " + name_ + " on " + provider);
}

OnnxNet::~OnnxNet() { ort_net_close(handle_); }

void OnnxNet::giveBackMemory(bool on) { ort_net_give_back(handle_, on ? 1 : 0); }

std::optional<std::string> OnnxNet::metadata(const std::string& key) const {
    char value[1024];
    if (ort_net_metadata(handle_, key.c_str(), value, sizeof value)) return std::nullopt;
    return std::string(value);
}

// Returns a copy made under the lock, since a run on another thread may be replacing the string.
std::string OnnxNet::provider() const {
    std::lock_guard guard(registry().lock);
    return provider_;
}

std::vector<std::pair<std::string, std::string>> OnnxNet::providers() {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    return {shared.providersByName.begin(), shared.providersByName.end()};
}

// The bridge reads exactly the product of the four dimensions from each input, so an input that
// holds fewer values must never reach it.
void OnnxNet::checkInputs(std::span<const Input> inputs) const {
    if (inputs.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw Failure(name_ + ": too many inputs");
    for (const auto& input : inputs) {
        int64_t product = 1;
        // The product is checked at each step, before it can wrap round: {1, 3, 640, 640} needs
        // 1228800 values. A zero extent is allowed and then requires empty data.
        for (int64_t extent : input.shape)
            if (extent < 0 || __builtin_mul_overflow(product, extent, &product))
                throw Failure(input.name + ": dimensions are negative or too large");
        if (static_cast<uint64_t>(product) != input.data.size())
            throw Failure(input.name + ": " + std::to_string(input.data.size()) + " values for dimensions of " +
                          std::to_string(product));
    }
}

namespace {

// The C views of one call's inputs: names, data addresses and the flat list of dimensions.
struct InputViews {
    // These pointers borrow from the caller's inputs, which must stay alive and unchanged until
    // the bridge returns.
    std::vector<const char*> names;
    std::vector<const float*> data;
    std::vector<int64_t> dims;
    explicit InputViews(std::span<const OnnxNet::Input> inputs) {
        for (const auto& input : inputs) {
            names.push_back(input.name.c_str());
            data.push_back(input.data.data());
            // Four dimensions per input, end to end: those of input k start at index 4 * k.
            dims.insert(dims.end(), input.shape.begin(), input.shape.end());
        }
    }
    // Fits an int because checkInputs, which runs first, refuses longer lists.
    int count() const { return static_cast<int>(names.size()); }
    // With no inputs the bridge gets no addresses at all, and refuses the call.
    const char* const* namesOrNull() const { return names.empty() ? nullptr : names.data(); }
    const float* const* dataOrNull() const { return data.empty() ? nullptr : data.data(); }
    const int64_t* dimsOrNull() const { return dims.empty() ? nullptr : dims.data(); }
};

size_t checkedCount(const std::string& output, int64_t count) {
    if (count < 0) throw OnnxNet::Failure(output + ": negative output count " + std::to_string(count));
    return static_cast<size_t>(count);
}

}  // namespace

std::vector<float> OnnxNet::run(std::span<const Input> inputs, const std::string& output, int64_t count) {
    // Checked before the allocation, as a negative count converted to size_t would ask for an
    // enormous array.
    size_t values = checkedCount(output, count);
    checkInputs(inputs);
    std::vector<float> result(values, 0.0f);
    InputViews views(inputs);
    int status = ort_net_run(handle_, views.count(), views.namesOrNull(), views.dataOrNull(), views.dimsOrNull(),
                             output.c_str(), result.data(), values);
    // The message is copied before noteProvider calls the bridge again, so that call cannot change
    // what is thrown. The provider is noted after a failed run too.
    std::string error = status ? ort_net_last_error() : "";
    noteProvider();
    if (status) throw Failure(error);
    return result;
}

std::vector<std::vector<float>> OnnxNet::runMany(std::span<const Input> inputs, std::span<const Output> outputs) {
    if (outputs.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw Failure(name_ + ": too many outputs");
    std::vector<size_t> counts;
    for (const auto& output : outputs) counts.push_back(checkedCount(output.name, output.count));
    checkInputs(inputs);
    // Each output is written in place into its own array, which the caller then gets whole.
    std::vector<std::vector<float>> results;
    std::vector<const char*> names;
    std::vector<float*> buffers;
    results.reserve(outputs.size());
    for (size_t k = 0; k < outputs.size(); ++k) {
        results.emplace_back(counts[k], 0.0f);
        names.push_back(outputs[k].name.c_str());
        // Points into an array that already has its final length; resizing it before the run
        // returns would leave the bridge with a stale address.
        buffers.push_back(results.back().data());
    }
    InputViews views(inputs);
    int status = ort_net_run_many(handle_, views.count(), views.namesOrNull(), views.dataOrNull(), views.dimsOrNull(),
                                  static_cast<int>(outputs.size()), names.data(), buffers.data(), counts.data());
    std::string error = status ? ort_net_last_error() : "";
    noteProvider();
    if (status) throw Failure(error);
    return results;
}

void OnnxNet::noteProvider() {
    std::string now = ort_net_provider(handle_);
    {
        Registry& shared = registry();
        std::lock_guard guard(shared.lock);
        // Comparison and update share one lock, so when two runs notice the same change, only the
        // first goes on to log it. The log call comes after the lock is released and does not hold
        // up other sessions.
        if (now == provider_) return;
        provider_ = now;
        shared.providersByName[name_] = now;
    }
    dlog("ort: " + name_ + " now on " + now);
}
