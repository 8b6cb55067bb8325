#include <algorithm>
#include <array>

#include "App/Models/OnnxAdapters.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

// byte / 255 for every byte, computed once: the same values as the division, without it.
const std::array<float, 256>& unitScale() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int b = 0; b < 256; ++b) values[b] = float(b) / 255.0f;
        return values;
    }();
    return table;
}

}  // namespace

OnnxDetector::OnnxDetector(std::vector<std::shared_ptr<OnnxNet>> lanes) : nets_(std::move(lanes)) {
    if (nets_.empty()) throw OnnxNet::Failure("detector: no session");
    for (const auto& net : nets_)
        if (!net) throw OnnxNet::Failure("detector: a lane without a session");
    busy_.assign(nets_.size(), 0);
}

// Two lanes on 15 threads, 24 MP map, paired runs at load 57-77: wall 0.72-0.85x, CPU
// 0.92x of one lane; three lanes took more CPU (1.17x) for their wall time and a third arena.
int OnnxDetector::lanesFor(int threads) { return threads >= 8 ? 2 : 1; }

void OnnxDetector::giveBackMemory(bool on) {
    for (const auto& net : nets_) net->giveBackMemory(on);
}

std::vector<float> OnnxDetector::probabilityTile(std::span<const uint8_t> rgba, int width, int height, int ox, int oy,
                                                 int tile) {
    if (tile < 1 || tile > maxTile) throw OnnxNet::Failure("detector: tile edge " + std::to_string(tile) + " out of range");
    if (width < 0 || height < 0 || static_cast<uint64_t>(rgba.size()) / 4 < uint64_t(width) * uint64_t(height))
        throw OnnxNet::Failure("detector: picture of " + std::to_string(width) + "x" + std::to_string(height) + " but " +
                               std::to_string(rgba.size()) + " bytes");
    const size_t plane = size_t(tile) * size_t(tile);
    std::vector<float> planes(3 * plane, 0.0f);
    // The part of the tile inside the picture; a tile origin off the picture reads nothing
    // outside it.
    int64_t x0 = std::max<int64_t>(ox, 0), y0 = std::max<int64_t>(oy, 0);
    int64_t x1 = std::min<int64_t>(int64_t(ox) + tile, width), y1 = std::min<int64_t>(int64_t(oy) + tile, height);
    if (x0 < x1 && y0 < y1) {
        float* red = planes.data();
        float* green = red + plane;
        float* blue = green + plane;
        const auto& scale = unitScale();
        int rows = static_cast<int>(y1 - y0);
        Dispatch::forEachBand(rows, 64, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                int64_t y = y0 + r;
                const uint8_t* src = rgba.data() + (size_t(y) * size_t(width) + size_t(x0)) * 4;
                size_t dst = size_t(y - oy) * size_t(tile) + size_t(x0 - ox);
                for (int64_t x = x0; x < x1; ++x, src += 4, ++dst) {
                    red[dst] = scale[src[0]];
                    green[dst] = scale[src[1]];
                    blue[dst] = scale[src[2]];
                }
            }
        });
    }
    OnnxNet::Input image{"image", planes, {1, 3, tile, tile}};
    // A free session for this run; the caller never has more tiles in flight than sessions,
    // but another caller sharing the detector may.
    size_t lane = 0;
    {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] {
            for (lane = 0; lane < busy_.size(); ++lane)
                if (!busy_[lane]) return true;
            return false;
        });
        busy_[lane] = 1;
    }
    struct Free {
        OnnxDetector* self;
        size_t lane;
        ~Free() {
            {
                std::lock_guard lock(self->mutex_);
                self->busy_[lane] = 0;
            }
            self->freed_.notify_one();
        }
    } free{this, lane};
    return nets_[lane]->run({image}, "probability", int64_t(tile) * tile);
}
