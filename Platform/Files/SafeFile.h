#pragma once

// Safe file writing, used by every writer of the program.
// Replacing writes go to a temporary file in the target's folder, are flushed to disk, then
// renamed over the target, so a crash leaves either the old file or the new one, never a torn
// one. Moves that must not replace use the kernel's no-replace rename.
// Failures throw `IOFailure` (a `Failure`) with a one-line message naming the file.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/Failure.h"

namespace SafeFile {

// What these helpers throw: the description names the file and the system's reason, which
// `reason` holds alone ("No space left on device") for callers that word their own message.
struct IOFailure : ::Failure {
    IOFailure(const std::string& description, std::string why) : ::Failure(description), reason(std::move(why)) {}
    std::string reason;
};

// Writes `bytes` as the whole new content of `target` (temporary file, fsync, rename).
void replace(const std::filesystem::path& target, std::span<const uint8_t> bytes, unsigned mode = 0644);
void replace(const std::filesystem::path& target, std::string_view text, unsigned mode = 0644);

// A fresh, unused, dot-prefixed temporary name in `target`'s folder ("." + name + ".quenby-" +
// 16 hex digits + `suffix`, a dot and at most 16 letters or digits). The file is created empty
// (with `mode`, less the umask) so the name is claimed. The first temporary a process makes in a
// folder sweeps that folder's stale temporaries first (see sweepTemporaries).
std::filesystem::path temporaryBeside(const std::filesystem::path& target, std::string_view suffix = ".tmp",
                                      unsigned mode = 0600);

// Whether a file name is one that temporaryBeside makes.
bool isTemporaryName(std::string_view name);

// A temporary of ours untouched for this long belongs to a write that was interrupted (every
// write of ours renames or removes its temporary within moments of writing it).
inline constexpr std::chrono::hours kStaleTemporaryAge{1};

// Removes the stale temporaries in `folder` and, `depth` levels down, in its subfolders: regular
// files with a temporaryBeside name, owned by this user, not modified for `age`. Links are never
// followed and nothing else is touched. Returns how many were removed; an unreadable folder
// removes none.
size_t sweepTemporaries(const std::filesystem::path& folder, int depth = 0,
                        std::chrono::seconds age = kStaleTemporaryAge);

// At launch: removes the temporaries that interrupted writes left in the data folder (three
// folders down) and in the config folder. Returns how many.
size_t sweepLaunchFolders();

// Flushes `temp` to disk and renames it over `target`, then flushes the folder.
void commit(const std::filesystem::path& temp, const std::filesystem::path& target);

// Moves `from` to `to` only when `to` does not exist. Returns false when `to` exists (nothing
// moved); throws on other failures.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `file` aside in its folder, under its own name followed by "." + `tag` + "-" and the
// local time ("yyyyMMdd-HHmmss"), with "-1", "-2" … added while that name is taken, so that one
// file set aside never replaces another. The new path; none when it could not be moved (`why`
// then says why).
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, const std::string& tag,
                                               std::string* why = nullptr);

// A regular file opened for reading, or why it cannot be. The path is looked at before it is
// opened and opened non-blocking, so a named pipe, a folder or a device never stalls the caller.
struct Reading {
    int fd = -1;      // the caller closes it; -1 when the file cannot be read
    std::string why;  // then the system's reason ("Permission denied") or what the path is ("it is a folder")
};
// With `followLinks` false a symbolic link is refused ("it is a symbolic link").
Reading openForReading(const std::filesystem::path& file, bool followLinks = true);

// Reads the whole regular file, or nullopt when it is missing, unreadable, not a regular file or
// larger than `maxBytes`; the second form says why.
inline constexpr uint64_t kReadLimit = uint64_t(1) << 32;
std::optional<std::vector<uint8_t>> readAll(const std::filesystem::path& file, uint64_t maxBytes = kReadLimit);
std::optional<std::vector<uint8_t>> readAll(const std::filesystem::path& file, uint64_t maxBytes, std::string& why);

// Which file was read, from the descriptor that read it: a file saved again meanwhile under the
// same name is another file.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};
// Reads the whole regular file without following a link, and says which file it was.
std::optional<std::vector<uint8_t>> readAllNoFollow(const std::filesystem::path& file, uint64_t maxBytes,
                                                    Identity& identity);

// Copies the content and permissions of the regular file `from` over the content of the existing
// file `to` and flushes `to` to disk. Returns why it failed, or nullopt: the system's reason for
// the very call that failed ("No space left on device"), never a later one's.
std::optional<std::string> copyContent(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a file or folder to disk; false on failure.
bool sync(const std::filesystem::path& path);

}  // namespace SafeFile
