#pragma once

// The engine's interfaces to the networks. The application's wrappers implement them; the engine
// never sees a model file or the inference runtime. Every operation may throw (a `Failure`
// subtype with a one-line description); what a failure means is up to the caller.

#include <cstdint>
#include <span>
#include <vector>

// The detector: dust probabilities of one square tile of the picture.
class DetectorNet {
public:
    virtual ~DetectorNet() = default;
    // `rgba` is the whole picture (width x height x 4 bytes); the tile's top-left corner is
    // (ox, oy) and its edge `tile`. The result is row-major with stride `tile`: element
    // l * tile + m belongs to pixel (ox + m, oy + l). Only elements inside the picture are read,
    // so it holds at least (th - 1) * tile + tw values for the tile's part tw x th inside it.
    virtual std::vector<float> probabilityTile(std::span<const uint8_t> rgba, int width, int height, int ox, int oy,
                                               int tile) = 0;
    // How many tiles may be asked for at the same time (from different threads). A session that
    // cannot run concurrently (a graphics card) keeps the default.
    virtual int concurrentLanes() const { return 1; }
    // Whether the tiles asked for from now on give the network's working memory back when they
    // are done, rather than keep it for the next tile; the answers are the same either way.
    virtual void giveBackMemory(bool) {}
};

// The verifier: how likely each crop shows picture content rather than damage.
class VerifierNet {
public:
    virtual ~VerifierNet() = default;
    // `crops` holds `count` crops of 4 x 256 x 256 floats (planes red, green, blue, mark mask;
    // values 0..255). The result holds at least `count` values in 0..1.
    virtual std::vector<float> contentProbability(std::span<const float> crops, int count) = 0;
    // How many batches may be asked for at the same time (from different threads).
    virtual int concurrentLanes() const { return 1; }
};

// The side of the square window the network fill runs the inpainting network in.
inline constexpr int lamaWindowSize = 512;

// The inpainting network, held by reference.
class InpaintModel {
public:
    virtual ~InpaintModel() = default;
    // One window: `rgb` is lamaWindowSize^2 x 3 floats, interleaved R, G, B, row-major, 0..1;
    // `mask` lamaWindowSize^2 floats, 1 where a pixel is to be filled. Returns the window in the
    // layout and range of `rgb`.
    virtual std::vector<float> inpaint(std::span<const float> rgb, std::span<const float> mask) = 0;
    // How many windows the network fill may run at the same time.
    virtual int concurrentLanes() const { return 4; }
};
