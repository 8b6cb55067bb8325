#pragma once

// Inside the inference bridge: the handle, the runtime table, the per-thread error text and the
// adapter choice shared by the bridge's sources. Not for callers of the bridge.

#include <onnxruntime_c_api.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "NativeShim/Inference.h"

namespace InferenceBridge {

// The header we build against is older than the runtime we ship; its table is a prefix of the
// newer one, so the newer version is asked for by number.
inline constexpr uint32_t apiVersion = 24;
inline constexpr const char* runtimeFile = "libonnxruntime.so.1";
inline constexpr size_t errorCapacity = 512;
inline constexpr size_t providerCapacity = 200;
inline constexpr int maxInputs = 8;
inline constexpr int maxOutputs = 16;
inline constexpr size_t maxBoundRank = 8;

// The runtime's function table; null until the first successful load.
const OrtApi* api();

// Loads the runtime when needed. Call with the open lock held. False with the error text set.
bool loadRuntime();

// Once a network is open: from then on, a network closed after the process began to exit (a
// worker that outlived main()) leaves the runtime's objects to the ending process, since the
// runtime's own statics may already be gone.
void closeNothingAtExit();
bool processEnding();

// The process-wide lock around every open.
std::mutex& openLock();

// Writes "step" or "step: message" (message when non-empty) into this thread's error text.
void setError(const char* step, const char* message = nullptr);
// When `status` is an error: writes its message under `step`, releases it and answers true.
bool failed(OrtStatus* status, const char* step);
// The runtime's message of `status` ("" when none) and releases the status.
std::string takeMessage(OrtStatus* status);

// What an open needs to know of one declared output, read once when the session is made.
struct OutputInfo {
    std::string name;
    bool floatTensor = false;       // a tensor of 32-bit floats
    bool known = false;             // the shape below was read
    std::vector<int64_t> dims;      // negative = dynamic
};

// The graphics adapters DirectML may be given (chosen once per process, under the open lock).
struct Card {
    int index = 0;
    std::string name;
};
struct Adapters {
    int picked = -1;              // -1 until chosen
    bool forced = false;          // QUENBY_GPU_ADAPTER chose it
    std::vector<Card> cards;      // up to 8, the chosen one first
    std::string name;             // of the adapter in use; empty when none was described
};
Adapters& adapters();
// Chooses the adapter once per process; answers its index.
int pickAdapter();
// Makes cards[i] the adapter in use.
void useCard(size_t i);

// Counters for the tests of the open lock.
struct OpenCounters {
    std::atomic<int> runtimeLoads{0};   // successful loads of the runtime
    std::atomic<int> inside{0};         // opens inside the locked region right now
    std::atomic<int> mostInside{0};     // the most ever seen there at once
};
OpenCounters& openCounters();

}  // namespace InferenceBridge

struct ort_net {
    OrtEnv* env = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memoryInfo = nullptr;
    // The provider text may change once (DirectML -> CPU during a run) while other threads read
    // it, so the new text goes into a buffer of its own and the pointer moves; a reader never
    // sees a half-written text.
    char providerAtOpen[InferenceBridge::providerCapacity] = "CPU";
    char providerAfterFallback[InferenceBridge::providerCapacity] = "";
    std::atomic<const char*> provider{providerAtOpen};
    std::atomic<bool> onDirectML{false};
    std::string modelPath;
    int threads = 0;
    std::mutex lock;  // held for the whole run of a DirectML session
    std::vector<InferenceBridge::OutputInfo> outputs;
    // Runs that give the CPU arena's free blocks back when they end (null: not available), and
    // whether runs use them now (see ort_net_give_back).
    OrtRunOptions* givingBack = nullptr;
    std::atomic<bool> giveBack{false};
};
