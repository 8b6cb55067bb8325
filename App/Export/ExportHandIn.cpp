// After an export that was not stopped, the marks of its scans that changed since they were
// last handed in go in for training (the one call into the training contribution), and the
// summary line says how many went.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/Base/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

namespace {

bool isSampleScan(const std::string& path) {
    const fs::path p(path);
    return p.filename() == "SampleScan.jpg" && p == Paths::executableDir() / "SampleScan.jpg";
}

// The fingerprint of a scan's marks: the open scan's from memory (none when it has no mark, even
// with a mask file on disk), another's from its saved mask.
std::optional<std::string> marksFingerprint(const std::shared_ptr<Document>& doc, const std::string& path) {
    if (isSampleScan(path)) return std::nullopt;
    if (doc && doc->path == path) {
        const auto& user = *doc->user;
        if (std::none_of(user.begin(), user.end(), [](uint8_t v) { return v != 0; })) return std::nullopt;
        return Crypto::sha256(EditsPayload::rleEncode(user));
    }
    const auto bytes = SafeFile::readAll(App::payloadURL(path, "mask"));
    if (!bytes) return std::nullopt;
    return Crypto::sha256(*bytes);
}

}  // namespace

void App::handInMarks(const std::vector<std::string>& paths, const std::string& summary) {
    if (!host.commitMarks) return;
    const auto committed = host.committedMarks ? host.committedMarks() : std::map<std::string, std::string>{};
    const auto unchanged = [](const std::map<std::string, std::string>& map, const std::string& path,
                              const std::string& fingerprint) {
        const auto found = map.find(path);
        return found != map.end() && found->second == fingerprint;
    };
    std::vector<std::string> collected;
    for (const auto& path : paths) {
        const auto fingerprint = marksFingerprint(doc, path);
        if (fingerprint && !unchanged(committed, path, *fingerprint)) collected.push_back(path);
    }
    if (collected.empty()) return;
    dlog("commit: export hands in " + std::to_string(collected.size()) + " image(s) with uncommitted marks");
    std::weak_ptr<App> weak = weak_from_this();
    host.commitMarks(collected, [weak, collected, summary, unchanged] {
        auto app = weak.lock();
        if (!app) return;
        const auto now = app->host.committedMarks ? app->host.committedMarks() : std::map<std::string, std::string>{};
        size_t handedIn = 0;
        for (const auto& path : collected)
            if (const auto fingerprint = marksFingerprint(app->doc, path); fingerprint && unchanged(now, path, *fingerprint))
                ++handedIn;
        if (handedIn == 0) app->say(summary + ".");
        else if (handedIn == 1 && collected.size() == 1) app->say(summary + "; its hand fixes sent for training.");
        else if (handedIn == 1) app->say(summary + "; hand fixes from 1 image sent for training.");
        else app->say(summary + "; hand fixes from " + std::to_string(handedIn) + " images sent for training.");
    });
}
