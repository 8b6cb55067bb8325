#include "Platform/Files/SafeFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "Platform/Base/Failure.h"

namespace fs = std::filesystem;

namespace SafeFile {

static std::string reason() { return std::strerror(errno); }

bool sync(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

static fs::path folderOf(const fs::path& target) {
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

fs::path temporaryBeside(const fs::path& target, std::string_view suffix) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const fs::path folder = folderOf(target);
    const std::string name = target.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
        fs::path temp = folder / ("." + name + "." + tag + std::string(suffix));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return temp;
        }
        if (errno != EEXIST) throw Failure("cannot create a temporary file in " + folder.string() + ": " + reason());
    }
    throw Failure("cannot create a temporary file in " + folder.string());
}

void commit(const fs::path& temp, const fs::path& target) {
    if (!sync(temp)) {
        std::string why = reason();
        ::unlink(temp.c_str());
        throw Failure("cannot flush " + temp.string() + ": " + why);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        std::string why = reason();
        ::unlink(temp.c_str());
        throw Failure("cannot replace " + target.string() + ": " + why);
    }
    sync(folderOf(target));
}

static void writeAll(int fd, const uint8_t* data, size_t size, const fs::path& temp) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure("cannot write " + temp.string() + ": " + reason());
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
        throw Failure("cannot write " + temp.string() + ": " + why);
    }
    try {
        ::fchmod(fd, mode);
        writeAll(fd, bytes.data(), bytes.size(), temp);
        if (::fsync(fd) != 0) throw Failure("cannot flush " + temp.string() + ": " + reason());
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
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without the no-replace rename: a hard link never replaces either.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            sync(folderOf(to));
            return true;
        }
        if (errno == EEXIST) return false;
    }
    throw Failure("cannot move " + from.string() + " to " + to.string() + ": " + reason());
}

std::optional<std::vector<uint8_t>> readAll(const fs::path& file, uint64_t maxBytes) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

}  // namespace SafeFile
