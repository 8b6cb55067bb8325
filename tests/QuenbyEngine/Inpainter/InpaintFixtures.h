#pragma once

// Small synthetic pictures with known holes for the inpainter's tests.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace InpaintFixtures {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    uint8_t& at(int x, int y, int c) { return rgba[size_t((y * width + x) * 4 + c)]; }
    uint8_t at(int x, int y, int c) const { return rgba[size_t((y * width + x) * 4 + c)]; }
};

// A grey picture whose value at (x, y) is `value(x, y)`, rounded and clamped.
inline Picture picture(int width, int height, const std::function<double(int, int)>& value) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto v = uint8_t(std::lround(std::clamp(value(x, y), 0.0, 255.0)));
            p.at(x, y, 0) = p.at(x, y, 1) = p.at(x, y, 2) = v;
        }
    return p;
}

inline Picture flat(int width, int height, uint8_t value) {
    return picture(width, height, [value](int, int) { return value; });
}

// Film with uncorrelated grain of the given spread around `level`, from a fixed seed.
inline Picture noisy(int width, int height, double level, double spread, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0, spread);
    return picture(width, height, [&](int, int) { return level + grain(rng); });
}

inline BoolMask emptyMask(const Picture& p) { return BoolMask(size_t(p.width) * p.height, 0); }

// Sets the pixels within `radius` of (cx, cy) (clipped to the picture).
inline void addDisc(BoolMask& mask, int width, int height, double cx, double cy, double radius) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) mask[size_t(y * width + x)] = 1;
}

inline void addRect(BoolMask& mask, int width, int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) mask[size_t(y * width + x)] = 1;
}

// Paints the masked pixels of `p` with a dust value, as a scan would show them.
inline void paintDust(Picture& p, const BoolMask& mask, uint8_t value = 250) {
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) p.rgba[4 * i] = p.rgba[4 * i + 1] = p.rgba[4 * i + 2] = value;
}

// The largest difference of any channel at the masked pixels from `expected(x, y)`.
inline double worstError(const std::vector<uint8_t>& rgba, const Picture& p, const BoolMask& mask,
                         const std::function<double(int, int)>& expected) {
    double worst = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t i = size_t(y * p.width + x);
            if (!mask[i]) continue;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(rgba[4 * i + size_t(c)] - expected(x, y)));
        }
    return worst;
}

// An inpainting network that answers its input unchanged (holes keep what they showed).
class FakeModel : public InpaintModel {
public:
    std::vector<float> inpaint(std::span<const float> rgb, std::span<const float>) override {
        ++calls;
        return std::vector<float>(rgb.begin(), rgb.end());
    }
    std::atomic<int> calls{0};
};

// The shared log capture, searched for a piece of a message.
class LogCapture : public TestSupport::LogCapture {
public:
    bool has(const std::string& piece) const {
        for (const std::string& line : lines())
            if (line.find(piece) != std::string::npos) return true;
        return false;
    }
};

inline const Inpainter::Fallback* fallback(const Inpainter::RunStats& stats, const std::string& stage) {
    for (const auto& f : stats.fallbacks)
        if (f.stage == stage) return &f;
    return nullptr;
}

// The switches' values of the moment with `change` applied: the tuning a test hands a stage, or
// (`sharedParams`) a repair through `Inpainter::Options::params`.
template <class Change>
Inpainter::InpaintParams tunedParams(Change change) {
    Inpainter::InpaintParams params = Inpainter::resolvedParams();
    change(params);
    return params;
}
template <class Change>
std::shared_ptr<const Inpainter::InpaintParams> sharedParams(Change change) {
    return std::make_shared<const Inpainter::InpaintParams>(tunedParams(change));
}

}  // namespace InpaintFixtures
