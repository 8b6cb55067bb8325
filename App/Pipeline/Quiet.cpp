/*
 * Sets aside detected marks that lie mostly in examined film, and later gives them back to the
 * user. Detection zeroes such marks in its map and returns their pixels; the class stores them
 * with a map for drawing. A touch writes the marks it meets into the caller's layers, then stores
 * the rest again so that list and map stay in step.
 */
#include "App/Pipeline/Quiet.h"

#include <algorithm>

#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

bool sizeFits(size_t size, int64_t width, int64_t height) {
    if (width < 1 || height < 1) return false;
    // Dividing avoids an overflowing product, and the bound makes the multiplication below exact.
    if (width > INT32_MAX / height) return false;  // pixel indices are 32-bit
    return size == size_t(width) * size_t(height);
}

}  // namespace

std::vector<PixelList> Quiet::setAside(std::span<float> prob, std::span<const uint8_t> seen, int64_t width,
                                       int64_t height, float cut) {
    std::vector<PixelList> quiet;
    if (!sizeFits(prob.size(), width, height) || seen.size() != prob.size()) return quiet;
    std::vector<uint8_t> candidates(prob.size(), 0);
    for (size_t i = 0; i < prob.size(); ++i) candidates[i] = prob[i] > cut;
    for (auto& mark : Imaging::components8(candidates, width, height)) {
        const auto examined = std::count_if(mark.begin(), mark.end(), [&](PixelIndex p) { return seen[size_t(p)] != 0; });
        // Doubling avoids rounding a half: of 5 pixels, 2 examined give 4 < 5 and the mark stays,
        // 3 give 6 and it is set aside.
        if (2 * int64_t(examined) < int64_t(mark.size())) continue;
        for (PixelIndex p : mark) prob[size_t(p)] = 0;
        quiet.push_back(std::move(mark));
    }
    return quiet;
}

void Quiet::Marks::set(std::vector<PixelList> marks) {
    // An unusable size makes the pixel count 0, so every index is dropped and the divisions by the
    // width below are never reached.
    const bool sized = width_ > 0 && height_ > 0 && width_ <= INT32_MAX / height_;
    const int64_t pixels = sized ? width_ * height_ : 0;
    for (auto& mark : marks)
        std::erase_if(mark, [&](PixelIndex p) { return p < 0 || int64_t(p) >= pixels; });
    std::erase_if(marks, [](const PixelList& mark) { return mark.empty(); });
    quiet_ = std::move(marks);
    // Cleared before the early return, so that no old outline survives an empty list.
    quietMap_.clear();
    if (quiet_.empty()) return;
    quietMap_.assign(size_t(pixels), 0);
    for (const auto& mark : quiet_)
        for (PixelIndex p : mark) quietMap_[size_t(p)] = 1;
    // Needs every mark filled in first, since it reads neighbours. A 2 still counts as filled, so
    // changing the map in place is harmless: a 3x3 block away from the border keeps 1 at its
    // centre and gets 2 on the other eight.
    for (const auto& mark : quiet_) {
        for (PixelIndex p : mark) {
            const int64_t x = p % width_, y = p / width_;
            const bool edge = x == 0 || y == 0 || x == width_ - 1 || y == height_ - 1;
            // The border test must come first; it stops neighbour reads outside the map or
            // wrapping into the next row.
            if (edge || !quietMap_[size_t(p - 1)] || !quietMap_[size_t(p + 1)] || !quietMap_[size_t(p - width_)] ||
                !quietMap_[size_t(p + width_)])
                quietMap_[size_t(p)] = 2;
        }
    }
}

int64_t Quiet::Marks::take(std::span<const uint8_t> touching, const Layers& layers) {
    if (quiet_.empty() || !sizeFits(touching.size(), width_, height_)) return 0;
    if (layers.user.size() != touching.size() || layers.mask.size() != touching.size()) return 0;
    std::vector<PixelList> kept;
    int64_t taken = 0;
    for (auto& mark : quiet_) {
        const bool touched = std::any_of(mark.begin(), mark.end(), [&](PixelIndex p) { return touching[size_t(p)]; });
        if (!touched) {
            kept.push_back(std::move(mark));
            continue;
        }
        for (PixelIndex p : mark) {
            // An erased pixel is left out of the mask, the count and the box alike.
            if (layers.user[size_t(p)] == 2) continue;
            layers.user[size_t(p)] = 1;
            // Only newly masked pixels count: a 10-pixel mark with 4 already in the mask adds 6.
            if (!layers.mask[size_t(p)]) {
                layers.mask[size_t(p)] = 1;
                ++layers.painted;
            }
            const int64_t x = p % width_, y = p / width_;
            layers.bbox.x0 = std::min(layers.bbox.x0, x);
            layers.bbox.y0 = std::min(layers.bbox.y0, y);
            layers.bbox.x1 = std::max(layers.bbox.x1, x);
            layers.bbox.y1 = std::max(layers.bbox.y1, y);
        }
        ++taken;
    }
    if (taken > 0) set(std::move(kept));
    else quiet_ = std::move(kept);
    return taken;
}
