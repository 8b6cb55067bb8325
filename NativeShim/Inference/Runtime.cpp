// Loading the runtime library and the bridge's per-thread error text.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <string>
#include <system_error>

#include "NativeShim/Inference/Bridge.h"
#include "Platform/Base/Paths.h"

namespace InferenceBridge {

namespace {

std::atomic<const OrtApi*> runtimeApi{nullptr};
std::atomic<bool> ending{false};
thread_local char errorText[errorCapacity] = "";

using GetApiBase = const OrtApiBase* (*)();

}  // namespace

const OrtApi* api() { return runtimeApi.load(std::memory_order_acquire); }

std::mutex& openLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

void closeNothingAtExit() {
    // Registered after the runtime made its statics, so it runs before they are destroyed.
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { ending.store(true, std::memory_order_release); }); });
}

bool processEnding() { return ending.load(std::memory_order_acquire); }

OpenCounters& openCounters() {
    static auto* counters = new OpenCounters;
    return *counters;
}

void setError(const char* step, const char* message) {
    bool withMessage = message && *message;
    std::snprintf(errorText, sizeof errorText, "%s%s%s", step, withMessage ? ": " : "", withMessage ? message : "");
    // The runtime's messages may run over several lines; the text is one line.
    for (char* c = errorText; *c; ++c)
        if (*c == '\n' || *c == '\r' || *c == '\t') *c = ' ';
}

std::string takeMessage(OrtStatus* status) {
    if (!status) return {};
    const char* message = api()->GetErrorMessage(status);
    std::string text = message ? message : "";
    api()->ReleaseStatus(status);
    return text;
}

bool failed(OrtStatus* status, const char* step) {
    if (!status) return false;
    setError(step, takeMessage(status).c_str());
    return true;
}

bool loadRuntime() {
    if (api()) return true;
    std::filesystem::path folder = Paths::executableDir();
    if (folder.empty()) {
        setError("bad exe path");
        return false;
    }
    std::filesystem::path file = folder / runtimeFile;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        setError("libonnxruntime.so.1 not found next to the executable");
        return false;
    }
    // RTLD_LOCAL keeps the runtime's symbols to itself; its own dependencies are found through
    // its run path, in its folder.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        setError("libonnxruntime.so.1 could not be loaded", why);
        return false;
    }
    auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
    if (!getApiBase) {
        dlclose(library);
        setError("OrtGetApiBase missing from libonnxruntime.so.1");
        return false;
    }
    const OrtApiBase* base = getApiBase();
    const OrtApi* table = base ? base->GetApi(apiVersion) : nullptr;
    if (!table) {
        dlclose(library);
        setError("libonnxruntime.so.1 is older than the header (ORT_API_VERSION)");
        return false;
    }
    // The library stays loaded for the life of the process, as does its table.
    runtimeApi.store(table, std::memory_order_release);
    openCounters().runtimeLoads.fetch_add(1);
    return true;
}

}  // namespace InferenceBridge

extern "C" const char* ort_net_last_error(void) { return InferenceBridge::errorText; }
