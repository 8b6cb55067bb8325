#pragma once

// Small stand-ins for the networks and helpers shared by the detection tests.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Failure.h"
#include "Platform/Defaults/Defaults.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace DetectionFakes {

struct TileCall {
    int width, height, ox, oy, tile;
    bool operator==(const TileCall&) const = default;
};

// A detector whose answer is a function of the picture size, the tile and the pixel. It answers
// only the elements inside the picture (the least the contract allows), unless `fullTiles`.
class FakeDetector : public DetectorNet {
public:
    using Value = std::function<float(const TileCall&, int x, int y)>;
    explicit FakeDetector(Value value, int lanes = 1) : value_(std::move(value)), lanes_(lanes) {}

    std::vector<float> probabilityTile(std::span<const uint8_t>, int width, int height, int ox, int oy,
                                       int tile) override {
        const TileCall call{width, height, ox, oy, tile};
        int index;
        {
            std::lock_guard lock(mutex_);
            index = static_cast<int>(calls_.size());
            calls_.push_back(call);
            givingBackAt_.push_back(givingBack_);
        }
        const int now = ++inFlight_;
        for (int seen = maxInFlight_; now > seen && !maxInFlight_.compare_exchange_weak(seen, now);) {
        }
        if (delay) std::this_thread::sleep_for(delay(index));
        --inFlight_;
        if (failAt && index == *failAt) throw Failure("detector: tile " + std::to_string(index) + " failed");
        const int tw = std::min(width - ox, tile), th = std::min(height - oy, tile);
        std::vector<float> out(fullTiles ? static_cast<size_t>(tile) * tile
                                         : static_cast<size_t>(th - 1) * tile + static_cast<size_t>(tw) - shortBy,
                               0.0f);
        for (int l = 0; l < th; ++l) {
            for (int m = 0; m < tw; ++m) {
                const size_t i = static_cast<size_t>(l) * tile + m;
                if (i < out.size()) out[i] = value_(call, ox + m, oy + l);
            }
        }
        return out;
    }
    int concurrentLanes() const override { return lanes_; }
    void giveBackMemory(bool on) override { givingBack_ = on; }

    std::vector<TileCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The distinct picture sizes asked for, in order of first appearance: one per pass.
    std::vector<std::pair<int, int>> passSizes() const {
        std::vector<std::pair<int, int>> sizes;
        for (const auto& c : calls()) {
            if (sizes.empty() || sizes.back() != std::pair{c.width, c.height}) sizes.emplace_back(c.width, c.height);
        }
        return sizes;
    }
    int maxInFlight() const { return maxInFlight_; }
    // Whether each tile, in the order asked for, was to give the network's memory back; and now.
    std::vector<bool> givingBackAt() const {
        std::lock_guard lock(mutex_);
        return givingBackAt_;
    }
    bool givingBack() const { return givingBack_; }

    std::optional<int> failAt;
    std::function<std::chrono::milliseconds(int index)> delay;
    bool fullTiles = false;
    size_t shortBy = 0;

private:
    Value value_;
    int lanes_;
    mutable std::mutex mutex_;
    std::vector<TileCall> calls_;
    std::vector<bool> givingBackAt_;
    std::atomic<bool> givingBack_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
};

inline FakeDetector::Value constant(float v) {
    return [v](const TileCall&, int, int) { return v; };
}

// A verifier answering from a queue of scores (then `fallback`), or from the crops.
class FakeVerifier : public VerifierNet {
public:
    std::vector<float> contentProbability(std::span<const float> crops, int count) override {
        std::lock_guard lock(mutex);
        counts.push_back(count);
        if (keepCrops) lastCrops.assign(crops.begin(), crops.end());
        if (failOnCall && static_cast<int>(counts.size()) - 1 == *failOnCall) throw Failure("verifier: run failed");
        std::vector<float> out;
        for (int k = 0; k < count; ++k) {
            if (fromCrop) {
                out.push_back(crops[static_cast<size_t>(k) * 262144 + 128 * 256 + 128] / 255.0f);
            } else if (!queue.empty()) {
                out.push_back(queue.front());
                queue.erase(queue.begin());
            } else {
                out.push_back(fallback);
            }
        }
        if (answerFewer) out.pop_back();
        return out;
    }
    int concurrentLanes() const override { return lanes; }

    std::mutex mutex;
    int lanes = 1;
    std::vector<int> counts;
    std::vector<float> queue;
    float fallback = 0.0f;
    bool fromCrop = false;  // the red value at the crop's centre, / 255
    bool keepCrops = false;
    bool answerFewer = false;
    std::optional<int> failOnCall;
    std::vector<float> lastCrops;
};

using TestSupport::LogCapture;

inline bool logged(const LogCapture& log, const std::string& message) {
    const auto all = log.lines();
    return std::find(all.begin(), all.end(), message) != all.end();
}
inline bool loggedPrefix(const LogCapture& log, const std::string& prefix) {
    for (const auto& line : log.lines()) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Points the user-defaults store at a fresh file (once per test: every store made stays alive).
class ScopedDefaults {
public:
    ScopedDefaults() { Defaults::useStandardFileForTesting(dir_ / "defaults.json"); }
    Defaults& store() { return Defaults::standard(); }

private:
    TestSupport::TempDir dir_;
};

// A probability map with a few drawing helpers.
struct TestMap {
    int width, height;
    std::vector<float> values;
    TestMap(int w, int h, float fill = 0) : width(w), height(h), values(static_cast<size_t>(w) * h, fill) {}
    float& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
    void fill(int x0, int x1, int y0, int y1, float v) {  // inclusive
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) at(x, y) = v;
        }
    }
    std::vector<int> setColumns(int y) {
        std::vector<int> xs;
        for (int x = 0; x < width; ++x) {
            if (at(x, y) > 0) xs.push_back(x);
        }
        return xs;
    }
    int64_t count(float above) const {
        int64_t n = 0;
        for (float v : values) n += v > above;
        return n;
    }
};

// A gray RGBA picture.
inline std::vector<uint8_t> grayPicture(int width, int height, uint8_t level = 128) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, level);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

}  // namespace DetectionFakes
