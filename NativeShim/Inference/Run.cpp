// Running a session: caller buffers wrapped as tensors, outputs of settled shape written by the
// runtime in place, the others checked and copied after the run.

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "NativeShim/Inference/Bridge.h"

using namespace InferenceBridge;

namespace {

// The tensors of one run, released on every way out.
struct Values {
    // Slots start out null, so the destructor skips those that an early return left unfilled.
    OrtValue* items[maxOutputs] = {};
    int count = 0;
    explicit Values(int n) : count(n) {}
    ~Values() {
        for (int k = 0; k < count; ++k) release(k);
    }
    // Nulling the slot lets a tensor be dropped before a second run without the destructor
    // releasing it again.
    void release(int k) {
        if (items[k]) api()->ReleaseValue(items[k]);
        items[k] = nullptr;
    }
};

// The first factor is passed by value, so a caller may name its running product as both factor and
// result. On overflow the result holds a wrapped number, so callers must stop at false.
bool multiply(int64_t a, int64_t b, int64_t& product) { return !__builtin_mul_overflow(a, b, &product); }

// The pointer leads into the handle's own list and is valid only while that list is unchanged.
const OutputInfo* declaredOutput(const ort_net* net, const char* name) {
    for (const auto& info : net->outputs)
        if (info.name == name) return &info;
    return nullptr;
}

// Wraps the caller's buffer as the output tensor when the declared shape settles from `count`;
// answers null (the output is then copied after the run) otherwise.
OrtValue* bindOutput(const ort_net* net, const char* name, float* buffer, size_t count) {
    const OutputInfo* info = declaredOutput(net, name);
    if (!info || !info->known || !info->floatTensor || info->dims.size() > maxBoundRank) return nullptr;
    // Keeps both the cast to a signed count and the later byte size from overflowing.
    if (count > static_cast<size_t>(std::numeric_limits<int64_t>::max() / sizeof(float))) return nullptr;
    auto wanted = static_cast<int64_t>(count);
    int64_t shape[maxBoundRank];
    int dynamic = -1;
    int64_t product = 1;
    for (size_t d = 0; d < info->dims.size(); ++d) {
        shape[d] = info->dims[d];
        if (shape[d] < 0) {
            // Two open dimensions have no single answer: six values could be 2 by 3 or 1 by 6.
            if (dynamic >= 0) return nullptr;
            dynamic = static_cast<int>(d);
        } else if (!multiply(product, shape[d], product)) {
            return nullptr;
        }
    }
    if (dynamic >= 0) {
        // A zero among the fixed dimensions would let the open one take any size, and a remainder
        // means the count cannot fill the shape.
        if (product == 0 || wanted % product != 0) return nullptr;
        // With declared dimensions 1, -1, 4 and a count of 40, the fixed product is 4 and the open
        // dimension becomes 10.
        shape[dynamic] = wanted / product;
    } else if (product != wanted) {
        return nullptr;  // a shape of no dimensions has product 1: it needs a count of 1
    }
    static float nothing = 0;  // an empty output still needs an address
    OrtValue* value = nullptr;
    OrtStatus* status = api()->CreateTensorWithDataAsOrtValue(
        net->memoryInfo, count ? buffer : &nothing, count * sizeof(float), shape, info->dims.size(),
        ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value);
    // A refusal here is no error for the caller: the status is dropped, the error text stays
    // untouched and the output takes the copying way.
    if (status) {
        api()->ReleaseStatus(status);
        return nullptr;
    }
    return value;
}

// Wraps one input; false with the input's name as the step of the error text.
bool wrapInput(const ort_net* net, const char* name, const float* data, const int64_t* extents, OrtValue*& value) {
    int64_t count = 1;
    for (int d = 0; d < 4; ++d) {
        // Zero extents pass and give an empty tensor. The product is checked at every step, so
        // extents of 1, 3, 512, 512 reach 786432 without a wrapped value going unseen.
        if (extents[d] < 0 || !multiply(count, extents[d], count)) {
            setError(name, "extents are negative or too large");
            return false;
        }
    }
    // The element count may fit while its size in bytes does not, so the limit is divided by the
    // size of a float.
    if (count > std::numeric_limits<int64_t>::max() / static_cast<int64_t>(sizeof(float))) {
        setError(name, "extents are too large");
        return false;
    }
    static float nothing = 0;
    if (!data && count > 0) {
        setError(name, "no data");
        return false;
    }
    // The runtime only reads inputs; its interface takes them as writable.
    void* storage = count ? const_cast<float*>(data) : &nothing;
    // The tensor borrows the caller's memory instead of copying it, so the data must stay in place
    // until the run is over.
    return !failed(api()->CreateTensorWithDataAsOrtValue(net->memoryInfo, storage,
                                                         static_cast<size_t>(count) * sizeof(float), extents, 4,
                                                         ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value),
                   name);
}

// Checks an output the runtime allocated and copies it into the caller's buffer.
bool readBack(OrtValue* value, const char* name, float* buffer, size_t count) {
    const OrtApi* ort = api();
    if (!value) {
        setError("output data");
        return false;
    }
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (failed(ort->GetTensorTypeAndShape(value, &info), "output shape")) return false;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t actual = 0;
    if (failed(ort->GetTensorElementType(info, &type), "output type")) {
        ort->ReleaseTensorTypeAndShapeInfo(info);
        return false;
    }
    OrtStatus* status = ort->GetTensorShapeElementCount(info, &actual);
    // Released before the status is examined, so the success and failure paths both free it.
    ort->ReleaseTensorTypeAndShapeInfo(info);
    if (failed(status, "output count")) return false;
    // Copying another element type as floats would hand the caller a wrong result as a success.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        char text[errorCapacity];
        std::snprintf(text, sizeof text, "%s is not a float tensor (element type %d)", name, static_cast<int>(type));
        setError(text);
        return false;
    }
    // Only the totals are compared: shapes 2 by 3 and 3 by 2 both satisfy a count of 6.
    if (actual != count) {
        char text[errorCapacity];
        std::snprintf(text, sizeof text, "%s has %zu values, caller expected %zu", name, actual, count);
        setError(text);
        return false;
    }
    void* data = nullptr;
    if (failed(ort->GetTensorMutableData(value, &data), "output data")) return false;
    // An empty output may come with a null buffer, which must not reach memcpy.
    if (count) std::memcpy(buffer, data, count * sizeof(float));
    return true;
}

// A DirectML session failed during a run: rebuild it on the CPU (the caller holds the handle's
// lock). False with the error text set when the CPU session cannot be made.
bool fallBackToCpu(ort_net* net, const std::string& directMLMessage) {
    const OrtApi* ort = api();
    OrtSessionOptions* options = nullptr;
    OrtSession* session = nullptr;
    OrtStatus* status = ort->CreateSessionOptions(&options);
    if (!status && net->threads > 0) status = ort->SetIntraOpNumThreads(options, net->threads);
    // Each step runs only if the one before it succeeded, so a single status carries the first
    // failure to the check below.
    if (!status) status = ort->CreateSession(net->env, net->modelPath.c_str(), options, &session);
    if (options) ort->ReleaseSessionOptions(options);
    if (status) {
        ort->ReleaseStatus(status);
        // Reports the DirectML failure that led here, not the CPU session's own error.
        setError(directMLMessage.c_str());
        return false;
    }
    // The old session goes only once its replacement exists, so a failed rebuild leaves the handle
    // with a session.
    ort->ReleaseSession(net->session);
    net->session = session;
    std::snprintf(net->providerAfterFallback, sizeof net->providerAfterFallback,
                  "CPU (DirectML failed while running: %.120s)", directMLMessage.c_str());
    // The text is complete before its address is published, so a reader that acquires the pointer
    // sees all of it.
    net->provider.store(net->providerAfterFallback, std::memory_order_release);
    // Cleared last: a thread that reads false here skips the lock and must already find the new
    // session in place.
    net->onDirectML.store(false);
    return true;
}

}  // namespace

extern "C" int ort_net_run_many(ort_net* net, int input_count, const char* const* input_names,
                                const float* const* inputs, const int64_t* input_extents, int output_count,
                                const char* const* output_names, float* const* outputs, const size_t* output_counts) {
    // The counts bound the loops and the fixed arrays below, so they are checked before anything
    // is indexed.
    if (input_count < 1 || input_count > maxInputs || output_count < 1 || output_count > maxOutputs) {
        setError("bad input or output count");
        return 1;
    }
    if (!net || !input_names || !inputs || !input_extents || !output_names || !outputs || !output_counts) {
        setError("no network, names, buffers or extents");
        return 1;
    }
    for (int k = 0; k < input_count; ++k)
        if (!input_names[k]) {
            setError("an input has no name");
            return 1;
        }
    // A null buffer is accepted for a count of zero, which bindOutput covers with its own address.
    for (int k = 0; k < output_count; ++k)
        if (!output_names[k] || (!outputs[k] && output_counts[k] > 0)) {
            setError("an output has no name or no buffer");
            return 1;
        }
    const OrtApi* ort = api();

    // Declared before the tensors, so on an early return they are released first and the lock
    // last.
    std::unique_lock<std::mutex> runLock;
    // DirectML runs take turns, since one of them may replace the session; CPU runs go side by
    // side.
    if (net->onDirectML.load()) runLock = std::unique_lock<std::mutex>(net->lock);

    Values out(output_count);
    bool bound[maxOutputs] = {};
    for (int k = 0; k < output_count; ++k) {
        out.items[k] = bindOutput(net, output_names[k], outputs[k], output_counts[k]);
        // Noted before the run, because afterwards the unbound slots are filled too and null no
        // longer tells them apart.
        bound[k] = out.items[k] != nullptr;
    }
    Values in(input_count);
    // Extents lie in one flat array, four per input: those of input 2 start at element 8.
    for (int k = 0; k < input_count; ++k)
        if (!wrapInput(net, input_names[k], inputs[k], input_extents + 4 * k, in.items[k])) return 1;

    OrtRunOptions* const runOptions = net->giveBack.load() ? net->givingBack : nullptr;
    OrtStatus* status = ort->Run(net->session, runOptions, input_names, in.items, input_count, output_names,
                                 output_count, out.items);
    // The flag is read again because another run may have switched to the CPU while this one
    // waited for the lock; its failure is then reported without another rebuild.
    if (status && net->onDirectML.load()) {
        char saved[160];
        std::snprintf(saved, sizeof saved, "%.150s", takeMessage(status).c_str());
        if (!fallBackToCpu(net, saved)) return 1;
        // Drops what the failed run may have allocated, so that the runtime allocates afresh.
        // Bound outputs stay, as they wrap the caller's buffers.
        for (int k = 0; k < output_count; ++k)
            if (!bound[k]) out.release(k);
        status = ort->Run(net->session, runOptions, input_names, in.items, input_count, output_names, output_count,
                          out.items);
    }
    if (failed(status, "Run")) return 1;
    // Copying out no longer needs the session, so the next run may start meanwhile.
    if (runLock.owns_lock()) runLock.unlock();

    // Bound outputs are already in place. If one copy fails, the outputs before it have been
    // written all the same.
    for (int k = 0; k < output_count; ++k)
        if (!bound[k] && !readBack(out.items[k], output_names[k], outputs[k], output_counts[k])) return 1;
    return 0;
}

// The single output travels as arrays of length one, made from the addresses of the parameters, so
// the checks and the fallback are those of the general call.
extern "C" int ort_net_run(ort_net* net, int input_count, const char* const* input_names, const float* const* inputs,
                           const int64_t* input_extents, const char* output_name, float* output,
                           size_t output_count) {
    return ort_net_run_many(net, input_count, input_names, inputs, input_extents, 1, &output_name, &output,
                            &output_count);
}
