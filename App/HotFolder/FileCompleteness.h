#pragma once

// Whether an image file has arrived whole, judged from its own bytes (the format its first bytes
// say, as the reader goes by them, else its name's; a JPEG named .png is a JPEG): JPEG by its End Of Image
// marker near the end, PNG by its IEND chunk at the very end, baseline TIFF by the extent of the
// strips or tiles of its first directory. Anything else is `undetermined`. Reads as little as
// it can (the last 16 KiB of a JPEG, the last 12 bytes of a PNG, a TIFF's header, first
// directory and extent arrays), keeps no state and never throws; every offset taken from the
// file is checked against its size before it is used.

#include <filesystem>

namespace FileCompleteness {

enum class Verdict { complete, incomplete, undetermined };

Verdict check(const std::filesystem::path& file);

}  // namespace FileCompleteness
