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
    // Without a recorded size there is nothing to compare; a missing file is not a changed one
    // (the missing-files flow reports it).
    if (!e.fileSize) return false;
    const FileFingerprint now = fingerprint(e.path);
    if (!now.size) return false;
    if (*now.size != *e.fileSize) return true;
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
    // A file that can be neither moved nor removed would be laid on the changed picture: the old
    // fingerprint then stays, so the entry counts as changed again at its next opening.
    bool allAside = true;
    withEditsLane(e.path, [&] {
        for (const std::string& key : allPayloadKeys(e.path)) {
            for (const std::string& kind : keyKinds()) {
                const std::filesystem::path from = editsDir() / (key + "." + kind);
                std::error_code moveError;
                if (!std::filesystem::exists(from, moveError)) continue;
                std::filesystem::rename(from, aside / from.filename(), moveError);
                if (moveError && !std::filesystem::remove(from, moveError)) allAside = false;
            }
        }
    });
    claimEdits(e.path);
    e.hasDetection = false;
    e.hasEdits = false;
    e.threshold.reset();
    if (!allAside) return;
    const FileFingerprint now = fingerprint(e.path);
    e.fileSize = now.size;
    e.fileModified = now.modified;
    e.fileID = fileIdentity(e.path);
}
