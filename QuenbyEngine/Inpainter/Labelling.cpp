// Hole lists: the slot map, mark labelling and the film map.

#include <limits>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {
size_t hashOf(PixelIndex pixel, size_t mask) { return (uint32_t(pixel) * 0x9E3779B1u) & mask; }
}  // namespace

Slot::Slot(std::span<const PixelIndex> indices) {
    size_t capacity = 16;
    while (capacity < 2 * indices.size()) capacity *= 2;
    keys_.assign(capacity, -1);
    values_.assign(capacity, 0);
    for (size_t k = 0; k < indices.size(); ++k) set(indices[k], int32_t(k));
}

void Slot::grow() {
    std::vector<PixelIndex> keys = std::move(keys_);
    std::vector<int32_t> values = std::move(values_);
    const size_t capacity = std::max<size_t>(16, keys.size() * 2);
    keys_.assign(capacity, -1);
    values_.assign(capacity, 0);
    count_ = 0;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] >= 0) set(keys[i], values[i]);
}

void Slot::set(PixelIndex pixel, int32_t position) {
    if (pixel < 0) return;
    if (2 * (count_ + 1) > keys_.size()) grow();
    const size_t mask = keys_.size() - 1;
    for (size_t i = hashOf(pixel, mask);; i = (i + 1) & mask) {
        if (keys_[i] == pixel) {
            values_[i] = position;
            return;
        }
        if (keys_[i] < 0) {
            keys_[i] = pixel;
            values_[i] = position;
            ++count_;
            return;
        }
    }
}

int32_t Slot::find(PixelIndex pixel) const {
    if (pixel < 0 || keys_.empty()) return -1;
    const size_t mask = keys_.size() - 1;
    for (size_t i = hashOf(pixel, mask);; i = (i + 1) & mask) {
        if (keys_[i] == pixel) return values_[i];
        if (keys_[i] < 0) return -1;
    }
}

Labels labelComponents(std::span<const PixelIndex> indices, const Slot& slot, int width,
                       std::span<const uint8_t> mask) {
    Labels out;
    if (indices.empty()) return out;
    out.componentOf.assign(indices.size(), -1);
    const int64_t bound = int64_t(mask.size());
    const int64_t rows = (bound + width - 1) / width;
    std::vector<int64_t> stack;
    for (size_t k = 0; k < indices.size(); ++k) {
        if (out.componentOf[k] >= 0) continue;
        const int32_t c = int32_t(out.boxes.size());
        Box box{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), 0};
        out.componentOf[k] = c;
        stack.push_back(indices[k]);
        // A mark's number and box do not depend on the order its pixels are reached in.
        Imaging::flood(
            stack, width, rows, Imaging::kRightLeftDownUp,
            [&](int64_t m) {
                if (m >= bound) return false;
                const int32_t s = slot.find(PixelIndex(m));
                if (s < 0 || out.componentOf[size_t(s)] >= 0) return false;
                out.componentOf[size_t(s)] = c;
                return true;
            },
            [&](int64_t p) {
                const int64_t x = p % width, y = p / width;
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
                ++box.area;
            });
        out.boxes.push_back(box);
    }
    return out;
}

std::optional<BoolMask> filmMap(std::span<const uint8_t> mask, std::optional<std::span<const uint8_t>> unreliable) {
    if (!unreliable || unreliable->size() != mask.size()) return std::nullopt;
    BoolMask out(mask.begin(), mask.end());
    int64_t added = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if ((*unreliable)[i] && !out[i]) {
            out[i] = 1;
            ++added;
        }
    }
    if (added == 0) return std::nullopt;
    dlog("ring: " + std::to_string(added) + " px of earlier repair or held-back line excluded from the film measures");
    return out;
}

}  // namespace Inpainter
