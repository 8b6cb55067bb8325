#pragma once

// The engine's network interfaces over inference sessions. Each adapter fixes its network's
// tensor names, shapes, channel order and scaling and nothing else: no state between calls, no
// threshold, no activation; the network's numbers come back unchanged. All tensors are 32-bit
// float, shapes in the order batch, channels, rows, columns:
//
//   OnnxDetector  "DustDetector.onnx"   "image" [1, 3, tile, tile]            -> "probability" tile * tile
//   OnnxVerifier  "Verifier.onnx",      "crop" [count, 4, 256, 256]           -> "content" count
//                 "VerifierConfirm.onnx"
//   OnnxLama      "LamaInpainter.onnx"  "image" [1, 3, 512, 512],             -> "output" 3 * 512 * 512
//                                       "mask" [1, 1, 512, 512]
//
// Failures of a run, and calls with too little data, throw `OnnxNet::Failure`. Sessions may be
// shared: every call builds its own buffers, so calls from several threads run side by side.

#include <memory>

#include "App/Models/OnnxNet.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"

class OnnxDetector final : public DetectorNet {
public:
    explicit OnnxDetector(std::shared_ptr<OnnxNet> net) : net_(std::move(net)) {}

    // Planes R, G, B of byte / 255 for the tile's pixels inside the picture, 0 past its right
    // and bottom edges; the picture is neither mirrored nor extended. The tile edge is
    // 1..maxTile.
    std::vector<float> probabilityTile(std::span<const uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override;
    // One tile at a time, on the CPU as on a graphics card: each run already keeps the runtime's
    // threads busy, and a second run in flight only doubles the runtime's arena (1.3 GB instead
    // of 0.8 GB held after a 24 MP map) without making the map sooner.
    int concurrentLanes() const override;
    void giveBackMemory(bool on) override { net_->giveBackMemory(on); }

    const std::shared_ptr<OnnxNet>& net() const { return net_; }

    static constexpr int maxTile = 16384;
    static constexpr int cpuLanes = 1;

private:
    std::shared_ptr<OnnxNet> net_;
};

class OnnxVerifier final : public VerifierNet {
public:
    explicit OnnxVerifier(std::shared_ptr<OnnxNet> net) : net_(std::move(net)) {}

    // The crops go to the network as they are (no scaling); one value per crop, in crop order.
    // No crops, no run.
    std::vector<float> contentProbability(std::span<const float> crops, int count) override;

    const std::shared_ptr<OnnxNet>& net() const { return net_; }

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
