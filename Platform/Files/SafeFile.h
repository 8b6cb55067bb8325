#pragma once

// Safe file writing, used by every writer of the program.
// Replacing writes go to a temporary file in the target's folder, are flushed to disk, then
// renamed over the target, so a crash leaves either the old file or the new one, never a torn
// one. Moves that must not replace use the kernel's no-replace rename.
// Failures throw `Failure` with a one-line message naming the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace SafeFile {

// Writes `bytes` as the whole new content of `target` (temporary file, fsync, rename).
void replace(const std::filesystem::path& target, std::span<const uint8_t> bytes, unsigned mode = 0644);
void replace(const std::filesystem::path& target, std::string_view text, unsigned mode = 0644);

// A fresh, unused, dot-prefixed temporary name in `target`'s folder ("." + name + "." + random +
// `suffix`). The file is created empty (mode 0600) so the name is claimed.
std::filesystem::path temporaryBeside(const std::filesystem::path& target, std::string_view suffix = ".tmp");

// Flushes `temp` to disk and renames it over `target`, then flushes the folder.
void commit(const std::filesystem::path& temp, const std::filesystem::path& target);

// Moves `from` to `to` only when `to` does not exist. Returns false when `to` exists (nothing
// moved); throws on other failures.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads the whole file, or nullopt when it is missing, unreadable or larger than `maxBytes`.
std::optional<std::vector<uint8_t>> readAll(const std::filesystem::path& file,
                                            uint64_t maxBytes = uint64_t(1) << 32);

// Flushes a file or folder to disk; false on failure.
bool sync(const std::filesystem::path& path);

}  // namespace SafeFile
