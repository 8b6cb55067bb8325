#pragma once

// ZIP archives made in memory (libarchive): what the correction bundles are packed into.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ZipArchive {

struct Entry {
    std::string name;  // the entry's name at the top of the archive
    std::span<const uint8_t> bytes;
};

// The archive of `entries`, in their order, as regular files (mode 0644, deflated, the time of
// packing). Throws `Failure` with libarchive's reason when it cannot be made.
std::vector<uint8_t> pack(const std::vector<Entry>& entries);

}  // namespace ZipArchive
