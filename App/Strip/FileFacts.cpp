// What a filmstrip entry records of its file, so a later launch can tell whether someone else
// changed the file, and find it again after a rename.

#include <sys/stat.h>

#include <cstdio>

#include "App/App/App.h"

App::FileFingerprint App::fingerprint(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return {int64_t(info.st_size),
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since))};
}

std::optional<std::string> App::fileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_ino == 0) return std::nullopt;
    // The device as the volume, the inode as the file's index: the same across a rename within
    // the folder, different for a copy.
    const uint64_t index = uint64_t(info.st_ino);
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%08lx%08lx", (unsigned long)(uint32_t(info.st_dev)),
                  (unsigned long)(uint32_t(index >> 32)), (unsigned long)(uint32_t(index)));
    return std::string(text);
}
