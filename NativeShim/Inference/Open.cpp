// Opening and closing sessions: DirectML first (per adapter), else the CPU with the reason.

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NativeShim/Inference/Bridge.h"
#include "Platform/Switches/Switches.h"

using namespace InferenceBridge;

namespace {

std::atomic<int> cpuOnlyPref{0};

// The DirectML provider's own table; only its first entry is used.
struct OrtDmlApiHead {
    OrtStatus*(ORT_API_CALL* SessionOptionsAppendExecutionProvider_DML)(OrtSessionOptions* options, int device_id);
};

bool gpuSwitchedOff() {
    auto value = Switches::env("QUENBY_GPU");
    return value && !value->empty() && value->size() <= 7 && (*value)[0] == '0';
}

bool cpuOnly() { return gpuSwitchedOff() || cpuOnlyPref.load() != 0; }

// A path the runtime can be given: valid UTF-8 whose UTF-16 form, terminator included, fits in
// 1024 units (the limit the program keeps on every system).
bool acceptablePath(const char* path) {
    size_t units = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(path); *p;) {
        unsigned char c = *p;
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) return false;
        uint32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[k] & 0x3F);
        }
        static constexpr uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        units += code >= 0x10000 ? 2 : 1;
        p += extra + 1;
    }
    return units + 1 <= 1024;
}

// Fresh session options with the handle's thread count. The runtime's threads sleep between
// runs instead of spinning: a spinning pool burns the cores that the engine's own work beside
// the network (plane building, blending, the other lanes) needs, for no gain in the run itself.
OrtSessionOptions* makeOptions(int threads) {
    OrtSessionOptions* options = nullptr;
    if (failed(api()->CreateSessionOptions(&options), "CreateSessionOptions")) return nullptr;
    if (threads > 0 && failed(api()->SetIntraOpNumThreads(options, threads), "SetIntraOpNumThreads")) {
        api()->ReleaseSessionOptions(options);
        return nullptr;
    }
    for (const char* key : {"session.intra_op.allow_spinning", "session.inter_op.allow_spinning"})
        if (OrtStatus* ignored = api()->AddSessionConfigEntry(options, key, "0")) api()->ReleaseStatus(ignored);
    // Without the memory pattern a run's tensors reuse the arena's freed blocks as they go,
    // instead of one block laid out for the whole run: the arena a detector tile leaves held
    // shrinks by some 100 MB, for the same outputs.
    if (OrtStatus* ignored = api()->DisableMemPattern(options)) api()->ReleaseStatus(ignored);
    // The weights live outside the arena, so that a run that gives the arena back frees all of
    // it: a region holding weights is never freed, and the tensors of later runs fill it.
    if (OrtStatus* ignored = api()->AddSessionConfigEntry(options, "session.use_device_allocator_for_initializers", "1"))
        api()->ReleaseStatus(ignored);
    return options;
}

void setProvider(ort_net* net, const char* format, const char* text) {
    std::snprintf(net->providerAtOpen, sizeof net->providerAtOpen, format, text);
}

// The declared outputs of the session, for binding caller buffers at each run. A failure to
// read one leaves it unknown, and its buffer is then filled after the run.
void readOutputs(ort_net* net) {
    const OrtApi* ort = api();
    size_t count = 0;
    if (OrtStatus* status = ort->SessionGetOutputCount(net->session, &count)) {
        ort->ReleaseStatus(status);
        return;
    }
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* status = ort->GetAllocatorWithDefaultOptions(&allocator)) {
        ort->ReleaseStatus(status);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        OutputInfo info;
        char* name = nullptr;
        if (OrtStatus* status = ort->SessionGetOutputName(net->session, i, allocator, &name)) {
            ort->ReleaseStatus(status);
            continue;
        }
        info.name = name;
        if (OrtStatus* status = ort->AllocatorFree(allocator, name)) ort->ReleaseStatus(status);
        OrtTypeInfo* typeInfo = nullptr;
        if (OrtStatus* status = ort->SessionGetOutputTypeInfo(net->session, i, &typeInfo)) {
            ort->ReleaseStatus(status);
            net->outputs.push_back(std::move(info));
            continue;
        }
        const OrtTensorTypeAndShapeInfo* tensor = nullptr;
        ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        size_t rank = 0;
        OrtStatus* status = ort->CastTypeInfoToTensorInfo(typeInfo, &tensor);
        if (!status && tensor) status = ort->GetTensorElementType(tensor, &type);
        if (!status && tensor) status = ort->GetDimensionsCount(tensor, &rank);
        if (!status && tensor) {
            info.dims.resize(rank);
            status = ort->GetDimensions(tensor, info.dims.data(), rank);
            if (!status) {
                info.known = true;
                info.floatTensor = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
            }
        }
        if (status) ort->ReleaseStatus(status);
        ort->ReleaseTypeInfo(typeInfo);
        net->outputs.push_back(std::move(info));
    }
}

struct Closer {
    void operator()(ort_net* net) const { ort_net_close(net); }
};

struct OpenScope {
    OpenScope() : guard(openLock()) {
        auto& counters = openCounters();
        int now = counters.inside.fetch_add(1) + 1;
        int most = counters.mostInside.load();
        while (now > most && !counters.mostInside.compare_exchange_weak(most, now)) {
        }
    }
    ~OpenScope() { openCounters().inside.fetch_sub(1); }
    std::lock_guard<std::mutex> guard;
};

// The DirectML attempts of step 3. Ends with the session on DirectML, or with no session and
// the reason of the last failed attempt in the provider text. False only when fresh options
// could not be made.
bool tryDirectML(ort_net* net, OrtSessionOptions*& options) {
    const OrtApi* ort = api();
    Adapters& state = adapters();
    pickAdapter();
    for (size_t i = 0; i < 8; ++i) {
        if (i >= 1) {
            if (state.forced || i >= state.cards.size()) break;
            useCard(i);
        }
        if (i == 0 && Switches::env("QUENBY_GPU_FAIL_FIRST")) {
            setProvider(net, "%s", "CPU (test: the picked card was failed on purpose)");
        } else {
            const void* table = nullptr;
            OrtStatus* status = ort->GetExecutionProviderApi("DML", apiVersion, &table);
            if (status || !table) {
                std::string message = takeMessage(status);
                char reason[512];
                std::snprintf(reason, sizeof reason, "no DirectML in this libonnxruntime.so.1%s%s",
                              message.empty() ? "" : ": ", message.c_str());
                setProvider(net, "CPU (%.160s)", reason);
            } else {
                // Both are required by DirectML; a refusal here shows up when the provider is added.
                if (OrtStatus* ignored = ort->SetSessionExecutionMode(options, ORT_SEQUENTIAL)) ort->ReleaseStatus(ignored);
                if (OrtStatus* ignored = ort->DisableMemPattern(options)) ort->ReleaseStatus(ignored);
                auto dml = static_cast<const OrtDmlApiHead*>(table);
                status = dml->SessionOptionsAppendExecutionProvider_DML(options, state.picked);
                if (status) {
                    std::string reason = "DirectML refused: " + takeMessage(status);
                    setProvider(net, "CPU (%.160s)", reason.c_str());
                } else {
                    status = ort->CreateSession(net->env, net->modelPath.c_str(), options, &net->session);
                    if (status) {
                        std::string message = takeMessage(status);
                        setProvider(net, "CPU (DirectML session failed: %.120s)", message.c_str());
                        net->session = nullptr;
                    } else {
                        if (state.name.empty()) setProvider(net, "%s", "DirectML");
                        else setProvider(net, "DirectML (%.120s)", state.name.c_str());
                        net->onDirectML.store(true);
                        return true;
                    }
                }
            }
        }
        // Clean options for the next attempt or for the CPU.
        ort->ReleaseSessionOptions(options);
        options = makeOptions(net->threads);
        if (!options) return false;
        if (i + 1 >= state.cards.size() && !state.cards.empty() && !state.forced) useCard(0);
        if (cpuOnly()) break;
    }
    return true;
}

}  // namespace

extern "C" ort_net* ort_net_open(const char* model_path, int threads) {
    OpenScope scope;
    if (!loadRuntime()) return nullptr;
    const OrtApi* ort = api();
    if (!model_path || !acceptablePath(model_path)) {
        setError("model path is not UTF-8 or too long");
        return nullptr;
    }
    std::unique_ptr<ort_net, Closer> net(new ort_net);
    net->modelPath = model_path;
    net->threads = threads;
    if (failed(ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "quenby", &net->env), "CreateEnv")) return nullptr;
    OrtSessionOptions* options = makeOptions(threads);
    if (!options) return nullptr;

    bool optionsOk = cpuOnly() || tryDirectML(net.get(), options);
    if (!optionsOk) return nullptr;
    if (!net->session) {
        if (failed(ort->CreateSession(net->env, net->modelPath.c_str(), options, &net->session), "CreateSession")) {
            net->session = nullptr;
            ort->ReleaseSessionOptions(options);
            return nullptr;
        }
    }
    ort->ReleaseSessionOptions(options);
    if (failed(ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &net->memoryInfo), "CreateCpuMemoryInfo")) {
        net->memoryInfo = nullptr;
        return nullptr;
    }
    readOutputs(net.get());
    closeNothingAtExit();
    if (OrtStatus* status = ort->CreateRunOptions(&net->givingBack)) {
        ort->ReleaseStatus(status);
        net->givingBack = nullptr;
    } else if (OrtStatus* refused =
                   ort->AddRunConfigEntry(net->givingBack, "memory.enable_memory_arena_shrinkage", "cpu:0")) {
        ort->ReleaseStatus(refused);
        ort->ReleaseRunOptions(net->givingBack);
        net->givingBack = nullptr;
    }
    return net.release();
}

namespace {

// What a net closed while the process ends still holds: the runtime's objects cannot be released
// once its statics are gone, so they stay, reachable from here to the last (which is also what a
// leak checker needs to see them as kept rather than lost).
struct KeptAtExit {
    std::mutex lock;
    std::vector<const void*> objects;  // guarded by lock
};

void keepAtExit(const ort_net& net) {
    static auto* kept = new KeptAtExit;
    std::lock_guard guard(kept->lock);
    for (const void* object : {static_cast<const void*>(net.givingBack), static_cast<const void*>(net.memoryInfo),
                               static_cast<const void*>(net.session), static_cast<const void*>(net.env)})
        if (object) kept->objects.push_back(object);
}

}  // namespace

extern "C" void ort_net_close(ort_net* net) {
    if (!net) return;
    const OrtApi* ort = api();
    if (ort && !processEnding()) {
        if (net->givingBack) ort->ReleaseRunOptions(net->givingBack);
        if (net->memoryInfo) ort->ReleaseMemoryInfo(net->memoryInfo);
        if (net->session) ort->ReleaseSession(net->session);
        if (net->env) ort->ReleaseEnv(net->env);
    } else {
        keepAtExit(*net);
    }
    delete net;
}

extern "C" const char* ort_net_provider(const ort_net* net) {
    if (!net) return "";
    return net->provider.load(std::memory_order_acquire);
}

extern "C" int ort_net_metadata(const ort_net* net, const char* key, char* value, size_t capacity) {
    const OrtApi* ort = api();
    if (!net || !net->session || !ort || !key || !value || capacity == 0) {
        setError("metadata: no session, key or buffer");
        return 1;
    }
    OrtModelMetadata* metadata = nullptr;
    if (failed(ort->SessionGetModelMetadata(net->session, &metadata), "SessionGetModelMetadata")) return 1;
    OrtAllocator* allocator = nullptr;
    char* found = nullptr;
    OrtStatus* status = ort->GetAllocatorWithDefaultOptions(&allocator);
    if (!status) status = ort->ModelMetadataLookupCustomMetadataMap(metadata, allocator, key, &found);
    ort->ReleaseModelMetadata(metadata);
    if (failed(status, "ModelMetadataLookupCustomMetadataMap")) return 1;
    if (!found) {
        setError("metadata: no value for", key);
        return 1;
    }
    const size_t length = std::strlen(found);
    const bool fits = length < capacity;
    if (fits) std::memcpy(value, found, length + 1);
    else setError("metadata: the value is too long for", key);
    allocator->Free(allocator, found);
    return fits ? 0 : 1;
}

extern "C" void ort_net_give_back(ort_net* net, int flag) {
    if (net) net->giveBack.store(flag != 0);
}

extern "C" void ort_net_set_cpu_only(int flag) { cpuOnlyPref.store(flag); }
