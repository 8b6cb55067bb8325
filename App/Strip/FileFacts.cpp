// What a filmstrip entry records of its file, so a later launch can tell whether someone else
// changed the file, and find it again after a rename.

#include <sys/stat.h>

#include "App/App/App.h"
#include "NativeShim/System.h"

App::FileFingerprint App::fingerprint(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return {int64_t(info.st_size),
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since))};
}

std::optional<std::string> App::fileIdentity(const std::string& path) {
    char buffer[64] = {};
    if (qb_file_id(path.c_str(), buffer, sizeof buffer) != 1) return std::nullopt;
    return std::string(buffer);
}
