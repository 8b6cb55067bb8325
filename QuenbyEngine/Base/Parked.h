#pragma once

// Parked: a frame-sized buffer held for its owner through a long call, which may let it wait in
// less memory while none of its stages reads it. While parked, the buffer is only the pixels
// where it differs from a reference (the frame it was made from, or zeros), kept when that takes
// at most a quarter of the buffer's bytes; `view` brings it back byte for byte. The holder hands
// out read-only views, so the buffer never changes while held.
//
// The reference must outlive the holder and stay as it is. One thread at a time; the work of
// parking and restoring spreads over Dispatch.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/FreePages.h"
#include "QuenbyEngine/Base/EngineTypes.h"

namespace ParkedDetail {

// A frame-sized buffer as the pixels where it differs from its reference.
template <typename T>
struct Changes {
    std::vector<PixelIndex> pixels;  // ascending
    std::vector<T> values;           // `channels` a pixel
};

// The changes of `now` from `from` (empty: zeros), or none when they would take more than a
// quarter of `now`'s bytes, which are then better kept as they are.
template <typename T>
std::optional<Changes<T>> changesOf(std::span<const T> now, std::span<const T> from, int height, size_t channels) {
    const size_t pixels = now.size() / channels, width = height > 0 ? pixels / size_t(height) : 0;
    const auto rows = Dispatch::bands(height, 64);
    const auto differs = [&](size_t p) {
        for (size_t c = 0; c < channels; ++c)
            if (now[p * channels + c] != (from.empty() ? T(0) : from[p * channels + c])) return true;
        return false;
    };
    // Whether pixels p .. p + kRun - 1 are all as they were: most of a frame is, so its runs are
    // compared whole before a pixel is looked at.
    constexpr size_t kRun = 16;
    static const std::array<T, kRun * 4> zeros{};
    const auto sameRun = [&](size_t p) {
        if (from.empty() && channels > 4) return false;
        const size_t bytes = kRun * channels * sizeof(T);
        return std::memcmp(now.data() + p * channels, from.empty() ? zeros.data() : from.data() + p * channels, bytes) == 0;
    };
    // f(p) for each pixel of band b that differs, in order.
    const auto eachChanged = [&](size_t b, const auto& f) {
        const size_t end = size_t(rows[b].second) * width;
        size_t p = size_t(rows[b].first) * width;
        for (; p + kRun <= end; p += kRun)
            if (!sameRun(p))
                for (size_t q = p; q < p + kRun; ++q)
                    if (differs(q)) f(q);
        for (; p < end; ++p)
            if (differs(p)) f(p);
    };
    std::vector<size_t> first(rows.size() + 1, 0);
    Dispatch::concurrentPerform(rows.size(), [&](size_t b) {
        size_t n = 0;
        eachChanged(b, [&](size_t) { ++n; });
        first[b + 1] = n;
    });
    for (size_t b = 0; b < rows.size(); ++b) first[b + 1] += first[b];
    const size_t changed = first.back();
    if (changed * (sizeof(PixelIndex) + channels * sizeof(T)) * 4 > now.size() * sizeof(T)) return std::nullopt;
    Changes<T> out;
    out.pixels.resize(changed);
    out.values.resize(changed * channels);
    Dispatch::concurrentPerform(rows.size(), [&](size_t b) {
        size_t k = first[b];
        eachChanged(b, [&](size_t p) {
            out.pixels[k] = PixelIndex(p);
            std::copy_n(now.begin() + p * channels, channels, out.values.begin() + k * channels);
            ++k;
        });
    });
    return out;
}

template <typename T>
std::vector<T> restored(const Changes<T>& changes, std::span<const T> from, size_t samples, size_t channels) {
    std::vector<T> out = from.empty() ? Dispatch::freshVector<T>(samples, T(0)) : Dispatch::freshCopy<T>(from.first(samples));
    for (size_t k = 0; k < changes.pixels.size(); ++k)
        std::copy_n(changes.values.begin() + k * channels, channels, out.begin() + size_t(changes.pixels[k]) * channels);
    return out;
}

}  // namespace ParkedDetail

// How a holder parks.
struct ParkRules {
    // The changes taken at the first park serve every later one (kept after a restore), for a
    // buffer parked again and again: it does not change while held.
    bool reuseChanges = false;
    // The allocator's free pages go back at each park, before the stage that wanted the memory
    // grows its own.
    bool freePages = false;
};

template <typename T>
class Parked {
public:
    Parked() = default;
    // Holds `buffer`, `height` rows of `channels` samples a pixel, parked as its changes from
    // `reference` (empty: zeros; else at least as many samples as the buffer).
    Parked(std::vector<T> buffer, std::span<const T> reference, int height, size_t channels, ParkRules rules = {})
        : buffer_(std::move(buffer)), samples_(buffer_.size()), reference_(reference), height_(height),
          channels_(channels), rules_(rules) {}
    Parked(Parked&&) noexcept = default;
    Parked& operator=(Parked&&) noexcept = default;
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;

    // The buffer, restored first when it waits; valid until the next `park`, `take` or `drop`.
    std::span<const T> view() {
        restore();
        return buffer_;
    }
    // Lets the buffer wait as its changes when they are small enough; otherwise it stays.
    void park() {
        if (!away_ && held_) {
            if (!changes_) changes_ = ParkedDetail::changesOf<T>(buffer_, reference_, height_, channels_);
            if (changes_) {
                Dispatch::release(buffer_);
                away_ = true;
            }
        }
        if (rules_.freePages) Dispatch::releaseFreePages();
    }
    bool parked() const { return away_; }
    // Whether it still holds a buffer (neither taken nor dropped).
    bool held() const { return held_; }
    // The buffer given up, restored first; the holder is empty after.
    std::vector<T> take() {
        restore();
        changes_.reset();
        held_ = false;
        return std::move(buffer_);
    }
    // The buffer let go unread, for a holder whose owner has no more use for it.
    void drop() {
        Dispatch::release(buffer_);
        changes_.reset();
        away_ = false;
        held_ = false;
    }

    // Brings a waiting buffer back (nothing to do when it is not parked). This is the one step
    // that allocates the frame again: it throws what the allocation throws, and the holder then
    // still waits as it did. Reading (`view`, `take`) restores first; a holder that ends while
    // parked only lets its changes go, so no allocation happens while a throw unwinds.
    void restore() {
        if (!away_) return;
        buffer_ = ParkedDetail::restored<T>(*changes_, reference_, samples_, channels_);
        away_ = false;
        if (!rules_.reuseChanges) changes_.reset();
    }

private:
    std::vector<T> buffer_;
    size_t samples_ = 0;
    std::span<const T> reference_;
    int height_ = 0;
    size_t channels_ = 1;
    ParkRules rules_;
    std::optional<ParkedDetail::Changes<T>> changes_;
    bool away_ = false;
    bool held_ = true;
};
