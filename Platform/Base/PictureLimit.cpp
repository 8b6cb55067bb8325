/*
 * Judges a picture's declared size against two limits, the pixel setting first and then the
 * memory, and words the refusal. The setting and the memory override are atomics, so each can be
 * read and set without a lock.
 */
#include "Platform/Base/PictureLimit.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace PictureLimit {

namespace {

// Shared by `refusal` and `isRefusal`; a refusal worded without it would not be recognised.
constexpr const char* kPrefix = "too large to open: ";

std::atomic<int64_t> megapixels{kDefaultMegapixels};
// Negative means no override: the machine's own memory is asked for.
std::atomic<int64_t> memoryOverride{-1};

uint64_t memoryBytes() {
    const int64_t set = memoryOverride.load();
    if (set >= 0) return uint64_t(set);
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

std::string gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, bytes < 10e9 ? "%.1f GB" : "%.0f GB", bytes / 1e9);
    return text;
}

}  // namespace

void setMaxMegapixels(int64_t value) { megapixels.store(std::clamp<int64_t>(value, 1, kMaxMegapixels)); }
int64_t maxMegapixels() { return megapixels.load(); }
void setMemoryForTests(std::optional<uint64_t> bytes) {
    // Capped so that a huge value does not turn negative and read as no override.
    memoryOverride.store(bytes ? int64_t(std::min<uint64_t>(*bytes, INT64_MAX)) : -1);
}

std::optional<std::string> refusal(uint64_t width, uint64_t height, bool deep) {
    if (width == 0 || height == 0) return std::nullopt;
    // Multiplied as doubles, since the product of two 64-bit sizes could wrap round to a small
    // number.
    const double pixels = double(width) * double(height);
    const std::string size = std::to_string(width) + " \u00d7 " + std::to_string(height) + " pixels";
    const int64_t limit = maxMegapixels();
    if (pixels > double(limit) * 1e6) {
        // Rounded up, so that 300.2 megapixels reads as 301 and not as 300 against a limit of 300.
        return kPrefix + size + " is " + std::to_string(int64_t(std::ceil(pixels / 1e6))) +
               " megapixels, more than the " + std::to_string(limit) + "-megapixel limit set in Settings";
    }
    const uint64_t memory = memoryBytes();
    // A deep picture of 100 megapixels needs 4.8 GB, which takes at least 6 GB of memory at a
    // share of 0.8.
    const double needed = pixels * (deep ? kDeepBytesPerPixel : kBytesPerPixel);
    if (memory > 0 && needed > double(memory) * kMemoryShare)
        return kPrefix + size + " needs about " + gigabytes(needed) + " of memory, and this computer has " +
               gigabytes(double(memory));
    return std::nullopt;
}

bool isRefusal(const std::string& message) { return message.find(kPrefix) != std::string::npos; }

}  // namespace PictureLimit
