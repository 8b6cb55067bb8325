// What a filmstrip entry records of its file, so a later launch can tell whether someone else
// changed the file, and find it again after a rename.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "App/App/App.h"
#include "App/HotFolder/HotFolder.h"
#include "App/Strip/SessionFile.h"
#include "NativeShim/System.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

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
    if (index >= filmstrip.strip.size()) return false;
    const StripEntry& e = filmstrip.strip[index];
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
    if (index >= filmstrip.strip.size()) return;
    StripEntry& e = filmstrip.strip[index];
    // The work made on the file as it was: set aside beside it under a new name, not deleted,
    // since it may still be wanted if the file is put back. What belongs to the image rather
    // than to its pixels stays: the verifier's answers, the raw view and polarity choice, the
    // host's render view.
    static const char* const stale[] = {"repair", "repairthr", "mask",   "prob", "seen",
                                        "quiet",  "model",     "ledger", "auto", "leveled"};
    std::vector<std::string> moved;
    // A file that can be neither moved nor removed would be laid on the changed picture: the old
    // fingerprint then stays, so the entry counts as changed again at its next opening.
    bool allAside = true;
    SavedEdits::withEditsLane(e.path, [&] {
        for (const std::string& key : SavedEdits::allPayloadKeys(e.path)) {
            for (const char* kind : stale) {
                const std::filesystem::path from = SavedEdits::editsDir() / (key + "." + kind);
                std::error_code ec;
                if (!std::filesystem::exists(from, ec)) continue;
                if (SafeFile::moveAside(from, "stale")) {
                    if (std::find(moved.begin(), moved.end(), kind) == moved.end()) moved.emplace_back(kind);
                } else if (!std::filesystem::remove(from, ec)) {
                    allAside = false;
                }
            }
        }
    });
    std::string kinds;
    for (const auto& kind : moved) kinds += (kinds.empty() ? "" : ", ") + kind;
    dlog("filechanged: " + std::filesystem::path(e.path).filename().string() +
         " changed on disk since its work was made; set aside: " + kinds);
    SavedEdits::claimEdits(e.path);
    e.hasDetection = false;
    e.hasEdits = false;
    if (!allAside) return;
    const FileFingerprint now = fingerprint(e.path);
    e.fileSize = now.size;
    e.fileModified = now.modified;
    e.fileID = fileIdentity(e.path);
}

void App::adoptAutoRecord(size_t index) {
    if (index >= filmstrip.strip.size()) return;
    StripEntry& e = filmstrip.strip[index];
    if (e.fileSize) return;
    const auto bytes = SavedEdits::readPayload(e.path, "auto", 1 << 20);
    if (!bytes) return;
    const auto record = HotFolder::AutoRecord::decode(nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false));
    if (!record) return;
    e.fileSize = record->fileSize;
    e.fileModified = record->fileModified ? std::optional(SessionFile::fromReferenceSeconds(*record->fileModified))
                                          : std::nullopt;
    if (SavedEdits::hasPayload(e.path, "prob")) {
        e.threshold = record->threshold;
        e.hasDetection = true;
    }
    dlog("open: " + std::filesystem::path(e.path).filename().string() + " is a Hot Folder frame, repaired at " +
         SavedEdits::thresholdText(record->threshold));
}
