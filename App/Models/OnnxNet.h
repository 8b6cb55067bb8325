#pragma once

// One inference session over one model file, through the inference bridge.
//
// Inputs are named float tensors of exactly four dimensions, handed to the runtime without
// copying; outputs are named and read as exactly the stated number of floats. A bridge failure
// is thrown as `OnnxNet::Failure` with the bridge's one-line text; the session stays usable.
// One instance may be run from several threads at once.
//
// A process-wide registry records where each model file runs (by file name, latest writer
// wins), for the settings sheet.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Base/Failure.h"

struct ort_net;

class OnnxNet {
public:
    struct Failure : ::Failure {
        using ::Failure::Failure;
    };

    // One input: its name, its values (row-major, last dimension fastest) and its four
    // dimensions; `data` holds exactly their product.
    struct Input {
        std::string name;
        std::span<const float> data;
        std::array<int64_t, 4> shape;
    };
    // One requested output: its name and how many floats it must hold.
    struct Output {
        std::string name;
        int64_t count = 0;
    };

    // Opens the model at `path`. `threads` > 0 fixes the intra-operation thread count, 0 keeps
    // the runtime's default; it must fit in 32 bits. Throws "<file name>: <bridge text>".
    OnnxNet(const std::string& path, int64_t threads);
    ~OnnxNet();
    OnnxNet(const OnnxNet&) = delete;
    OnnxNet& operator=(const OnnxNet&) = delete;

    // One run with one output of `count` floats, written by the runtime into the result.
    std::vector<float> run(std::span<const Input> inputs, const std::string& output, int64_t count);
    std::vector<float> run(std::initializer_list<Input> inputs, const std::string& output, int64_t count) {
        return run(std::span<const Input>(inputs.begin(), inputs.size()), output, count);
    }
    // One run with several outputs, in the order requested, each of its requested length.
    std::vector<std::vector<float>> runMany(std::span<const Input> inputs, std::span<const Output> outputs);

    // Whether the runs that start from now on give the runtime's free working memory back to
    // the system when they end (slower for the next run; off at first).
    void giveBackMemory(bool on);

    // The model file's metadata value under `key`; none when the file has no such key.
    std::optional<std::string> metadata(const std::string& key) const;

    // The model file's name, e.g. "DustDetector.onnx".
    const std::string& name() const { return name_; }
    // Where the session runs, as the bridge last described it.
    std::string provider() const;

    // Every model file that has been opened and where it runs, sorted by file name.
    static std::vector<std::pair<std::string, std::string>> providers();

private:
    void checkInputs(std::span<const Input> inputs) const;
    void noteProvider();

    ort_net* handle_ = nullptr;
    std::string name_;
    std::string provider_;  // guarded by the registry's lock
};
