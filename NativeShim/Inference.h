#pragma once

// The inference bridge: ONNX model files opened as sessions of the ONNX Runtime library and run
// on 32-bit float tensors.
//
// The runtime is not linked: "libonnxruntime.so.1" must lie in the executable's folder and is
// loaded with dlopen on the first open (API version 24). Each open tries the graphics card
// through the DirectML provider first, unless QUENBY_GPU is "0..." or ort_net_set_cpu_only was
// called; a runtime without DirectML gives a CPU session whose provider text says why.
//
// Rules for every function:
// - Strings are UTF-8 and NUL-terminated; results are 0 for success, 1 for failure.
// - Failures leave one English line in this thread's error text (ort_net_last_error), so
//   concurrent callers never see each other's messages.
// - Caller buffers are wrapped as tensors without copying and are not kept after a call.
// - Inputs have exactly four extents each; an output buffer holds the element count the caller
//   states, and the network's output must have exactly that many float values.
// - Opens are serialised by one process-wide lock; runs of one CPU session may be made from
//   several threads at once, runs of a DirectML session are serialised by its own lock.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ort_net ort_net;

// Opens the model at `model_path`; `threads` > 0 fixes the intra-operation thread count, 0 or
// less keeps the runtime's default. Null on failure.
ort_net* ort_net_open(const char* model_path, int threads);

// Releases the session; null is ignored. No run of the handle may be in progress.
void ort_net_close(ort_net* net);

// One run with one output: ort_net_run_many with an output count of 1.
int ort_net_run(ort_net* net, int input_count, const char* const* input_names, const float* const* inputs,
                const int64_t* input_extents, const char* output_name, float* output, size_t output_count);

// One run: `input_count` (1..8) inputs, each named, with its data and four extents
// (input_extents[4 * k ... 4 * k + 3]); `output_count` (1..16) outputs, each named, with a
// buffer of output_counts[k] floats. An output whose shape can be settled from its count (at
// most one dynamic dimension) is written by the runtime straight into its buffer; any other is
// copied into it after the run.
int ort_net_run_many(ort_net* net, int input_count, const char* const* input_names, const float* const* inputs,
                     const int64_t* input_extents, int output_count, const char* const* output_names,
                     float* const* outputs, const size_t* output_counts);

// Where the session runs: "CPU", "DirectML", "DirectML (adapter)" or "CPU (reason)". The text
// stays valid while the handle is open but may be replaced once, when a DirectML session falls
// back to the CPU during a run; copy it at once. "" for a null handle.
const char* ort_net_provider(const ort_net* net);

// The model file's own metadata: the value stored under `key`, copied with its NUL into `value`
// (`capacity` bytes). 1 when the key is absent, the value does not fit, or the handle is null.
int ort_net_metadata(const ort_net* net, const char* key, char* value, size_t capacity);

// Non-zero: the runs that start from now on give the CPU arena's free blocks back to the system
// when they end, so that a session left open between jobs does not hold its largest run's
// working memory; zero (the default): runs keep them for the next run, which is quicker. Null is
// ignored.
void ort_net_give_back(ort_net* net, int flag);

// Non-zero makes the opens that start after this call use the CPU only.
void ort_net_set_cpu_only(int flag);

// This thread's last error text (at most 511 bytes); never null.
const char* ort_net_last_error(void);

// Video memory of the adapter in use: 0 when the three numbers were filled, 1 otherwise. `name`
// (when given with a positive capacity) receives the adapter's description.
int ort_gpu_memory(uint64_t* local_usage, uint64_t* local_budget, uint64_t* nonlocal_usage, char* name,
                   int name_capacity);

#ifdef __cplusplus
}
#endif
