#pragma once

// Inpainting networks written in C++ for the network fill's tests: each is safe to call from
// several lanes at once and records what it was asked.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QuenbyEngine/Networks/NetworkInterfaces.h"

namespace NetworkFakes {

constexpr size_t kCells = size_t(lamaWindowSize) * lamaWindowSize;

// The base: counts calls and the most calls in flight at once, keeps every input when asked,
// and answers `answer(rgb, mask)`.
class Recording : public InpaintModel {
public:
    std::vector<float> inpaint(std::span<const float> rgb, std::span<const float> mask) override {
        const int now = ++inFlight;
        int seen = mostInFlight.load();
        while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
        }
        ++calls;
        if (onCall) onCall();
        if (keepInputs) {
            std::lock_guard lock(mutex);
            inputs.push_back({std::vector<float>(rgb.begin(), rgb.end()), std::vector<float>(mask.begin(), mask.end())});
        }
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{inFlight};
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        return answer(rgb, mask);
    }
    int concurrentLanes() const override { return lanes; }

    virtual std::vector<float> answer(std::span<const float> rgb, std::span<const float> mask) = 0;

    struct Input {
        std::vector<float> rgb;
        std::vector<float> mask;
    };
    std::atomic<int> calls{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    std::chrono::milliseconds delay{0};
    std::function<void()> onCall;  // called at the start of every call, from its lane
    bool keepInputs = false;
    int lanes = 4;
    std::mutex mutex;
    std::vector<Input> inputs;  // in call order (one lane) or completion order
};

// Known cells pass; cells to fill take one colour.
class Colour : public Recording {
public:
    explicit Colour(std::array<float, 3> colour) : colour(colour) {}
    std::vector<float> answer(std::span<const float> rgb, std::span<const float> mask) override {
        std::vector<float> out(rgb.begin(), rgb.end());
        for (size_t k = 0; k < kCells; ++k)
            if (mask[k] == 1.0f)
                for (size_t c = 0; c < 3; ++c) out[3 * k + c] = colour[c];
        return out;
    }
    std::array<float, 3> colour;
};

// Answers its input unchanged.
class Echo : public Recording {
public:
    std::vector<float> answer(std::span<const float> rgb, std::span<const float>) override {
        return {rgb.begin(), rgb.end()};
    }
};

// Fills with something that depends on the window's content and position: each cell to fill
// takes the colour of the window's first cell, with its grid column in the blue channel, so a
// test can tell which window wrote a pixel and whether the mirror was undone.
class Telltale : public Recording {
public:
    std::vector<float> answer(std::span<const float> rgb, std::span<const float> mask) override {
        std::vector<float> out(rgb.begin(), rgb.end());
        for (size_t k = 0; k < kCells; ++k)
            if (mask[k] == 1.0f) {
                out[3 * k] = rgb[0];
                out[3 * k + 1] = rgb[1];
                out[3 * k + 2] = float(k % lamaWindowSize) / float(lamaWindowSize);
            }
        return out;
    }
};

// Throws for every window whose first cell's red is below `darkBelow` (all windows with 2).
class Throwing : public Colour {
public:
    explicit Throwing(float darkBelow = 2.0f) : Colour({0.5f, 0.5f, 0.5f}), darkBelow(darkBelow) {}
    std::vector<float> answer(std::span<const float> rgb, std::span<const float> mask) override {
        if (rgb[0] < darkBelow) throw std::runtime_error("inference failed");
        return Colour::answer(rgb, mask);
    }
    float darkBelow;
};

// Answers one value short.
class Short : public Recording {
public:
    std::vector<float> answer(std::span<const float> rgb, std::span<const float>) override {
        return std::vector<float>(rgb.begin(), rgb.end() - 1);
    }
};

}  // namespace NetworkFakes
