// The cleaned-pixel source heals fetch crops from, and the store of the 2x prepass's cloned pixels.

#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

// Either buffer may be null. Nothing is checked here; cleanedPixels compares sizes on each call.
PixelSource::PixelSource(int64_t width, int64_t height, std::shared_ptr<const std::vector<uint8_t>> rgba,
                         std::shared_ptr<const std::vector<uint16_t>> rgba16)
    : width(width), height(height), rgba_(std::move(rgba)), rgba16_(std::move(rgba16)) {}

// Copies a crop that must lie wholly inside the picture; it is never clipped, and a bad request or
// source gives nullopt. A deep crop carries both depths.
std::optional<CleanedCrop> PixelSource::cleanedPixels(int64_t x0, int64_t y0, int64_t cw, int64_t ch,
                                                      bool deep) const {
    if (cw <= 0 || ch <= 0 || x0 < 0 || y0 < 0 || width <= 0 || height <= 0) return std::nullopt;
    // Subtracting from the picture's size avoids the overflow that x0 + cw could cause.
    if (x0 > width - cw || y0 > height - ch) return std::nullopt;
    // Ensures that width * height * 4 fits in 64 bits before it is computed.
    if (width > INT64_MAX / 4 / height) return std::nullopt;
    const uint64_t samples = uint64_t(width) * uint64_t(height) * 4;
    if (!rgba_ || rgba_->size() != samples) return std::nullopt;
    // A 16-bit copy of the wrong size would be read past its end: treat it as a bad source.
    if (deep && rgba16_ && rgba16_->size() != samples) return std::nullopt;
    const size_t rowSamples = size_t(cw) * 4;
    CleanedCrop crop;
    crop.rgba.resize(rowSamples * size_t(ch));
    if (!deep) {
        for (int64_t y = 0; y < ch; ++y) {
            const size_t from = size_t(((y0 + y) * width + x0) * 4);
            std::copy_n(rgba_->begin() + long(from), rowSamples, crop.rgba.begin() + long(size_t(y) * rowSamples));
        }
        return crop;
    }
    std::vector<uint16_t> deepCrop(rowSamples * size_t(ch));
    for (int64_t y = 0; y < ch; ++y) {
        const size_t from = size_t(((y0 + y) * width + x0) * 4), to = size_t(y) * rowSamples;
        for (size_t i = 0; i < rowSamples; ++i) {
            // Multiplying by 257 spreads 0-255 over 0-65535, and the shift below undoes it
            // exactly: 200 becomes 51400, and 51400 >> 8 is 200.
            const uint16_t g = rgba16_ ? (*rgba16_)[from + i] : uint16_t((*rgba_)[from + i] * 257);
            deepCrop[to + i] = g;
            crop.rgba[to + i] = uint8_t(g >> 8);
        }
    }
    crop.rgba16 = std::move(deepCrop);
    return crop;
}

// Returns a copy made under the lock, so a later store can't change what the caller holds.
std::optional<PixelSet> ClonedBox::get(int64_t job) const {
    std::lock_guard lock(lock_);
    auto found = byJob_.find(job);
    if (found == byJob_.end()) return std::nullopt;
    return found->second;
}

// Replaces any set stored earlier for the same job.
void ClonedBox::store(int64_t job, PixelSet pixels) {
    std::lock_guard lock(lock_);
    byJob_[job] = std::move(pixels);
}

}  // namespace Inpainter
