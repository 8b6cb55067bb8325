#pragma once

// How large a picture the program opens. Every loader asks before it decodes (from the header's
// size, before anything is allocated), so that a small file that declares a vast picture (a
// "decompression bomb") is refused at once with one line, rather than holding the memory and
// the machine for minutes:
//   - at most `maxMegapixels` million pixels (a setting; 300 by default, raised up to 500 in the
//     settings), and
//   - never more than the machine's memory can hold at work: the picture at work takes about
//     `kBytesPerPixel` (8-bit) or `kDeepBytesPerPixel` (16-bit, raw) bytes a pixel, and that
//     must fit in `kMemoryShare` of the physical memory.
// The values are process-wide and safe to read and set from any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace PictureLimit {

inline constexpr int64_t kDefaultMegapixels = 300;
inline constexpr int64_t kMaxMegapixels = 500;
inline constexpr double kBytesPerPixel = 28;
inline constexpr double kDeepBytesPerPixel = 48;
inline constexpr double kMemoryShare = 0.8;

// Clamped to 1..kMaxMegapixels.
void setMaxMegapixels(int64_t megapixels);
int64_t maxMegapixels();
// The physical memory the check compares with (0 when unknown: then only the pixel count is
// checked); tests set it, nullopt returns to the machine's.
void setMemoryForTests(std::optional<uint64_t> bytes);

// Why a picture of width x height (16-bit or raw when `deep`) must not be opened, as one line
// ("too large to open: 20000 x 20000 pixels is 400 megapixels, more than the 300-megapixel limit
// set in Settings"); none when it may.
std::optional<std::string> refusal(uint64_t width, uint64_t height, bool deep);

// Whether a loader's message is one of these refusals.
bool isRefusal(const std::string& message);

}  // namespace PictureLimit
