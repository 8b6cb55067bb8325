// What a filmstrip entry records of its file, so a later launch can tell whether someone else
// changed the file, and find it again after a rename.

#include <sys/stat.h>

#include <filesystem>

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

bool App::fileChanged(size_t index) const {
    if (index >= strip.size()) return false;
    const StripEntry& e = strip[index];
    if (!e.fileSize && !e.fileModified) return false;
    const FileFingerprint now = fingerprint(e.path);
    if (e.fileSize && now.size != e.fileSize) return true;
    if (e.fileModified && now.modified) {
        const auto apart = *now.modified > *e.fileModified ? *now.modified - *e.fileModified : *e.fileModified - *now.modified;
        return apart > std::chrono::seconds(2);
    }
    return false;
}

void App::setAsideStaleWork(size_t index) {
    if (index >= strip.size()) return;
    StripEntry& e = strip[index];
    // Set aside, not deleted: the work may still be wanted if the file is put back.
    const std::filesystem::path aside = editsDir() / "set-aside";
    std::error_code ec;
    std::filesystem::create_directories(aside, ec);
    withEditsLane(e.path, [&] {
        for (const std::string& key : allPayloadKeys(e.path)) {
            for (const std::string& kind : keyKinds()) {
                const std::filesystem::path from = editsDir() / (key + "." + kind);
                std::error_code moveError;
                if (std::filesystem::exists(from, moveError)) std::filesystem::rename(from, aside / from.filename(), moveError);
            }
        }
    });
    claimEdits(e.path);
    e.hasDetection = false;
    e.hasEdits = false;
    e.threshold.reset();
    const FileFingerprint now = fingerprint(e.path);
    e.fileSize = now.size;
    e.fileModified = now.modified;
    e.fileID = fileIdentity(e.path);
}
