#pragma once

// The engine's network interfaces over inference sessions. Each adapter fixes its network's
// tensor names, shapes, channel order and scaling and nothing else: no state between calls, no
// threshold, no activation; the network's numbers come back unchanged (a detector split into
// a body computes the stages around it, which give the whole network's floats). All tensors are 32-bit
// float, shapes in the order batch, channels, rows, columns:
//
//   OnnxDetector  "DustDetector.onnx"   "image" [1, 3, tile, tile]            -> "probability" tile * tile
//                 or its body, "DustDetector.body.onnx" (tools/train/split_detector.py), with its
//                 fixed stages computed here (DetectorStages):
//                                       "features" [1, planes, tile, tile]    -> "logits", "ceiling"
//                 and "DustDetector.tail.onnx" "logits" [1, 1, tile, tile]    -> "probability"
//   OnnxVerifier  "Verifier.onnx",      "crop" [count, 4, 256, 256]           -> "content" count
//                 "VerifierConfirm.onnx"
//   OnnxLama      "LamaInpainter.onnx"  "image" [1, 3, 512, 512],             -> "output" 3 * 512 * 512
//                                       "mask" [1, 1, 512, 512]
//
// Failures of a run, and calls with too little data, throw `OnnxNet::Failure`. Sessions may be
// shared: every call builds its own buffers, so calls from several threads run side by side.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "App/Models/DetectorStages.h"
#include "App/Models/OnnxNet.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"

class OnnxDetector final : public DetectorNet {
public:
    explicit OnnxDetector(std::shared_ptr<OnnxNet> net) : OnnxDetector(std::vector{std::move(net)}) {}
    // One session per lane: tiles run side by side, each on a session of its own (none null,
    // at least one). Each session has its own threads and arena, so that one tile's
    // single-threaded layers (the one-channel pools and minima, which the runtime spreads over
    // channels only) overlap another tile's convolutions instead of leaving the cores idle.
    explicit OnnxDetector(std::vector<std::shared_ptr<OnnxNet>> lanes);
    // Sessions of a body split from the whole network, the stages around it and the session of
    // its tail (the sigmoid the whole network ends in, after the growth).
    OnnxDetector(std::vector<std::shared_ptr<OnnxNet>> lanes, DetectorStages stages, std::shared_ptr<OnnxNet> tail);

    // The detector of the whole network at `whole`, `lanes` sessions of `threads` each: on its
    // body, stages and tail when a body and a tail lie beside it ("<stem>.body.onnx",
    // "<stem>.tail.onnx") and the body was split from this very file (its metadata names the
    // whole file's hash), else on the whole file.
    static std::shared_ptr<OnnxDetector> open(const std::filesystem::path& whole, int lanes, int threads);
    // The files `open` looks for beside `whole`.
    static std::filesystem::path bodyPath(const std::filesystem::path& whole);
    static std::filesystem::path tailPath(const std::filesystem::path& whole);

    // Planes R, G, B of byte / 255 for the tile's pixels inside the picture, 0 past its right
    // and bottom edges; the picture is neither mirrored nor extended. The tile edge is
    // 1..maxTile. Runs on whichever session is free.
    std::vector<float> probabilityTile(std::span<const uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override;
    // As many tiles at once as there are sessions.
    int concurrentLanes() const override { return int(nets_.size()); }
    void giveBackMemory(bool on) override;

    // The first session (every session runs the same file).
    const std::shared_ptr<OnnxNet>& net() const { return nets_.front(); }
    // The stages around the body; none when the sessions run the whole network.
    const std::optional<DetectorStages>& stages() const { return stages_; }

    // The lanes a detector with `threads` cores to keep busy runs on CPU: two once each lane
    // still gets enough threads for its convolutions, else one.
    static int lanesFor(int threads);

    static constexpr int maxTile = 16384;

private:
    std::vector<std::shared_ptr<OnnxNet>> nets_;
    std::optional<DetectorStages> stages_;
    std::shared_ptr<OnnxNet> tail_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<uint8_t> busy_;  // guarded by mutex_
};

class OnnxVerifier final : public VerifierNet {
public:
    explicit OnnxVerifier(std::shared_ptr<OnnxNet> net) : net_(std::move(net)) {}

    // The crops go to the network as they are (no scaling); one value per crop, in crop order.
    // No crops, no run.
    std::vector<float> contentProbability(std::span<const float> crops, int count) override;
    // A batch keeps few of the session's threads busy (a run of 32 crops, some 50 ms, on little
    // more than one core), so two batches run at once; each holds its 32 MB of crops.
    int concurrentLanes() const override { return lanes; }

    const std::shared_ptr<OnnxNet>& net() const { return net_; }

    static constexpr int lanes = 2;
    static constexpr int64_t cropValues = 4 * 256 * 256;

private:
    std::shared_ptr<OnnxNet> net_;
};

class OnnxLama final : public InpaintModel {
public:
    explicit OnnxLama(std::shared_ptr<OnnxNet> net) : net_(std::move(net)) {}

    // Interleaved RGB in, planar to the network, interleaved back; values pass unscaled.
    std::vector<float> inpaint(std::span<const float> rgb, std::span<const float> mask) override;
    int concurrentLanes() const override { return lanes; }

    const std::shared_ptr<OnnxNet>& net() const { return net_; }

    static constexpr int lanes = 4;
    static constexpr int64_t planeValues = int64_t{lamaWindowSize} * lamaWindowSize;

private:
    std::shared_ptr<OnnxNet> net_;
};
