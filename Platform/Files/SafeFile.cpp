/*
 * Writes, moves, sweeps and reads files through raw POSIX calls, so that a failed step can be
 * reported with the system's own reason. A replacing write claims a hidden name beside the target,
 * fills and flushes it there, then goes through commit, which renames it into place; staying in
 * one folder keeps that rename on one file system. The first claim in a folder also clears out old
 * leftovers, recognised by name, owner and age. Reads go through one opening routine that hands
 * back a checked descriptor, and the size, identity and bytes are then taken from that descriptor
 * rather than from the path.
 */
#include "Platform/Files/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "Platform/Base/Failure.h"
#include "Platform/Base/Paths.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace SafeFile {

// Reads errno, so it has to run before a later call such as close or unlink can overwrite the
// value. That is why callers store the text before they clean up.
static std::string reason() { return std::generic_category().message(errno); }

// Opening read-only is enough for fsync, and it is what lets the same function flush a folder,
// which cannot be opened for writing.
bool sync(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A bare name such as "a.txt" has an empty parent path, which open would reject, so it becomes the
// current folder.
static fs::path folderOf(const fs::path& target) {
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

namespace {

constexpr std::string_view kMark = ".quenby-";
constexpr size_t kTagDigits = 16, kMaxSuffix = 16;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A dot and at most 16 letters or digits: what a temporary's name may end in.
bool isSuffix(std::string_view suffix) {
    // The dot is not counted in kMaxSuffix, so the longest accepted suffix is 17 characters;
    // ".tmp" passes, while "." alone passes too because no character after it is checked.
    if (suffix.empty() || suffix[0] != '.' || suffix.size() > 1 + kMaxSuffix) return false;
    for (char c : suffix.substr(1))
        if (!isAlnum(c)) return false;
    return true;
}

// Takes over folderFd: after fdopendir succeeds closedir closes it, and when it fails the
// descriptor is closed here. Entries are examined and removed relative to that descriptor, so
// renaming the folder meanwhile does not redirect the sweep. Each level passes depth - 1 down, and
// at 0 subfolders are skipped.
void sweepFolder(int folderFd, int depth, time_t before, uid_t owner, size_t& removed) {
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // Looks at the entry itself instead of a link's destination, so a link is neither a folder
        // nor a regular file here and falls through both branches.
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth <= 0) continue;
            // O_NOFOLLOW repeats the link check at opening time, in case the folder was swapped
            // for a link after fstatat.
            const int sub = ::openat(folderFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) sweepFolder(sub, depth - 1, before, owner, removed);
        } else if (S_ISREG(info.st_mode) && info.st_uid == owner && info.st_mtime < before && isTemporaryName(name)) {
            if (::unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
        }
    }
    ::closedir(dir);
}

// Sweeps a folder the first time this process writes a temporary into it.
void sweepOnFirstWrite(const fs::path& folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    std::error_code ec;
    // Relative and absolute spellings of a folder share one key: "/a/b/../c" and "/a/c" both give
    // "/a/c". Links are not resolved, so a folder reached through one counts separately and is
    // merely swept again.
    const std::string key = fs::absolute(folder, ec).lexically_normal().string();
    {
        // The lock covers just the set, not the disk work. A second thread may therefore create
        // its temporary while the sweep runs; that file is too young to match the age limit.
        std::lock_guard hold(lock);
        if (!swept.insert(key).second) return;
    }
    sweepTemporaries(folder);
}

}  // namespace

bool isTemporaryName(std::string_view name) {
    const size_t mark = name.rfind(kMark);
    // The mark must start at index 2 or later, which leaves room for the leading dot and at least
    // one character of the target's name. In ".photo.jpg.quenby-0123456789abcdef.tmp" it starts at
    // 10, the 16 digits at 18, and ".tmp" is left for isSuffix. Searching from the end keeps this
    // right when the target's own name contains the mark.
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
    const std::string_view rest = name.substr(mark + kMark.size());
    if (rest.size() < kTagDigits) return false;
    for (char c : rest.substr(0, kTagDigits))
        if (!isHexDigit(c)) return false;
    return isSuffix(rest.substr(kTagDigits));
}

size_t sweepTemporaries(const fs::path& folder, int depth, std::chrono::seconds age) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t removed = 0;
    // The cutoff is a point in time: with an age of one hour, a file modified 3,601 seconds ago is
    // removed and one modified exactly 3,600 seconds ago stays.
    sweepFolder(fd, depth, ::time(nullptr) - time_t(age.count()), ::geteuid(), removed);
    if (removed > 0)
        dlog("files: removed " + std::to_string(removed) + " temporaries of interrupted writes in " + folder.string());
    return removed;
}

size_t sweepLaunchFolders() {
    // The data folder keeps its files a few folders down (saved edits, sessions, models, looks).
    return sweepTemporaries(Paths::dataDir(), 3) + sweepTemporaries(Paths::configDir());
}

fs::path temporaryBeside(const fs::path& target, std::string_view suffix, unsigned mode) {
    // One generator per thread, so drawing a tag needs no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const fs::path folder = folderOf(target);
    const std::string name = target.filename().string();
    sweepOnFirstWrite(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[kTagDigits + 1];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
        fs::path temp = folder / ("." + name + std::string(kMark) + tag + std::string(suffix));
        // O_EXCL makes checking and claiming the name a single step, so two processes that draw
        // the same tag cannot both get the file. Only that collision leads to another try; other
        // errors, such as a full disk, end the loop at once.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return temp;
        }
        if (errno != EEXIST) {
            const std::string why = reason();
            throw IOFailure("cannot create a temporary file in " + folder.string() + ": " + why, why);
        }
    }
    const std::string why = "every name tried is taken";
    throw IOFailure("cannot create a temporary file in " + folder.string() + ": " + why, why);
}

// The order matters: content reaches the disk before the name points to it, otherwise a crash
// could leave the new name on incomplete data. A failure in either step removes temp, so the
// caller has nothing left to clean up.
void commit(const fs::path& temp, const fs::path& target) {
    if (!sync(temp)) {
        std::string why = reason();
        ::unlink(temp.c_str());
        throw IOFailure("cannot flush " + temp.string() + ": " + why, why);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        std::string why = reason();
        ::unlink(temp.c_str());
        throw IOFailure("cannot replace " + target.string() + ": " + why, why);
    }
    // The result is ignored because the rename has already taken effect and the target holds the
    // new content.
    sync(folderOf(target));
}

// A write may accept fewer bytes than offered, so the loop advances by what was taken: of 10,000
// bytes with 4,096 accepted, the next call offers 5,904.
static void writeAll(int fd, const uint8_t* data, size_t size, const fs::path& temp) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = reason();
            throw IOFailure("cannot write " + temp.string() + ": " + why, why);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void replace(const fs::path& target, std::span<const uint8_t> bytes, unsigned mode) {
    fs::path temp = temporaryBeside(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        std::string why = reason();
        ::unlink(temp.c_str());
        throw IOFailure("cannot write " + temp.string() + ": " + why, why);
    }
    // The temporary is created with mode 0600, and fchmod sets the requested mode exactly,
    // unaffected by the umask. Until the descriptor is closed, failures are cleaned up here;
    // afterwards commit takes over removing the temporary.
    try {
        ::fchmod(fd, mode);
        writeAll(fd, bytes.data(), bytes.size(), temp);
        if (::fsync(fd) != 0) {
            const std::string why = reason();
            throw IOFailure("cannot flush " + temp.string() + ": " + why, why);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    commit(temp, target);
}

void replace(const fs::path& target, std::string_view text, unsigned mode) {
    replace(target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

bool moveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        sync(folderOf(to));
        return true;
    }
    if (errno == EEXIST) return false;
    // These codes mean the flag or the call is unsupported, not that the move itself was refused.
    // If link then fails for a reason other than a taken name, errno holds link's error and that
    // is what gets reported.
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without the no-replace rename: a hard link never replaces either.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            sync(folderOf(to));
            return true;
        }
        if (errno == EEXIST) return false;
    }
    const std::string why = reason();
    throw IOFailure("cannot move " + from.string() + " to " + to.string() + ": " + why, why);
}

std::optional<fs::path> moveAside(const fs::path& file, const std::string& tag, std::string* why) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.filename().string() + "." + tag + "-" + stamp;
    // Tries the plain stamped name first, then "-1" to "-99". A taken name moves on to the next
    // number, whereas a thrown failure ends the search, since another name would not cure it.
    for (int n = 0; n < 100; ++n) {
        const fs::path to = file.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
        try {
            if (moveNoReplace(file, to)) return to;
        } catch (const std::exception& error) {
            if (why) *why = error.what();
            return std::nullopt;
        }
    }
    if (why) *why = "every name for it was taken";
    return std::nullopt;
}

static std::string whatItIs(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe";
    if (S_ISSOCK(mode)) return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    return "it is not a regular file";
}

Reading openForReading(const fs::path& file, bool followLinks) {
    // Looked at first, so that nothing but a regular file is ever opened (opening a device can
    // have effects of its own); checked again on the descriptor, which is what gets read.
    struct stat info {};
    if ((followLinks ? ::stat(file.c_str(), &info) : ::lstat(file.c_str(), &info)) != 0) return {-1, reason()};
    if (S_ISLNK(info.st_mode)) return {-1, "it is a symbolic link"};
    if (!S_ISREG(info.st_mode)) return {-1, whatItIs(info.st_mode)};
    // O_NONBLOCK keeps open from waiting if a pipe has replaced the file since the first look, and
    // O_NOFOLLOW likewise refuses a link put there meanwhile.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return {-1, reason()};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // When fstat itself fails, info still carries the regular mode from the first look, so
        // errno explains the failure; otherwise the new mode does.
        const std::string why = S_ISREG(info.st_mode) ? reason() : whatItIs(info.st_mode);
        ::close(fd);
        return {-1, why};
    }
    // Non-blocking mode was needed just for opening; the caller gets an ordinary blocking
    // descriptor.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {fd, {}};
}

std::optional<std::vector<uint8_t>> readAll(const fs::path& file, uint64_t maxBytes) {
    std::string why;
    return readAll(file, maxBytes, why);
}

// Consumes opened.fd, closing it on each path. The size is fixed at fstat: a file that grows
// afterwards is read up to its earlier size, and one that shrinks ends the loop early and yields
// the shorter content.
static std::optional<std::vector<uint8_t>> readOpened(const Reading& opened, uint64_t maxBytes, std::string& why,
                                                      Identity* identity) {
    if (opened.fd < 0) {
        why = opened.why;
        return std::nullopt;
    }
    const int fd = opened.fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || uint64_t(info.st_size) > maxBytes) {
        why = uint64_t(info.st_size) > maxBytes ? "larger than " + std::to_string(maxBytes) + " bytes" : reason();
        ::close(fd);
        return std::nullopt;
    }
    if (identity) *identity = {info.st_dev, info.st_ino};
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = reason();
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

std::optional<std::vector<uint8_t>> readAll(const fs::path& file, uint64_t maxBytes, std::string& why) {
    return readOpened(openForReading(file), maxBytes, why, nullptr);
}

std::optional<std::vector<uint8_t>> readAllNoFollow(const fs::path& file, uint64_t maxBytes, Identity& identity) {
    std::string why;
    return readOpened(openForReading(file, false), maxBytes, why, &identity);
}

// Opens `to` without O_CREAT, so it must already exist, and empties it before copying. A failure
// partway leaves `to` incomplete.
std::optional<std::string> copyContent(const fs::path& from, const fs::path& to) {
    const Reading in = openForReading(from);
    if (in.fd < 0) return in.why;
    struct Descriptors {
        int in, out = -1;
        // Runs after the return value has been built, so these closes cannot disturb the errno
        // text that reason() has already captured.
        ~Descriptors() {
            ::close(in);
            if (out >= 0) ::close(out);
        }
    } fds{in.fd};
    struct stat info {};
    if (::fstat(fds.in, &info) != 0) return reason();
    fds.out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fds.out < 0 || ::fchmod(fds.out, info.st_mode & 07777) != 0) return reason();
    // The kernel copies without a trip through this process where it can; the plain loop is for
    // file systems (and pairs of them) that cannot.
    bool kernel = true;
    std::vector<uint8_t> buffer;
    for (;;) {
        ssize_t n;
        if (kernel) {
            // Null offsets make the kernel advance both descriptors' own positions, so if it gives
            // up midway the plain loop continues from the same place. A call asks for at most 1
            // GiB, and a result of 0 marks the end of the file.
            n = ::copy_file_range(fds.in, nullptr, fds.out, nullptr, size_t(1) << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernel = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(size_t(1) << 20);
            n = ::read(fds.in, buffer.data(), buffer.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(fds.out, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return reason();
                done += w;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return reason();
        if (n == 0) break;
    }
    if (::fsync(fds.out) != 0) return reason();
    // Closing is checked because some file systems report a write error only then. Setting fds.out
    // to -1 first keeps the destructor from closing the same number twice, which could hit a
    // descriptor another thread has just opened.
    const int out = fds.out;
    fds.out = -1;
    if (::close(out) != 0) return reason();
    return std::nullopt;
}

}  // namespace SafeFile
