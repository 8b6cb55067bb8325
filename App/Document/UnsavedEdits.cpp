// Saves that could not be written (a full disk, a folder that refuses writes): each image's last
// one is held in memory, read back by a restore in place of the files, and written again every
// little while and by the image's next save. The user is told once when saving starts to fail,
// and once more when it works again.

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "App/Document/SavedEdits.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kRetry = std::chrono::seconds(20);

struct Held {
    std::string path;
    int64_t serial = 0;
    SavedEdits::PayloadSet files;
    std::weak_ptr<SavedEdits> app;
};

// Never destroyed: a retry may still run at exit.
struct Registry {
    std::mutex lock;
    std::map<std::string, Held> held;  // by the image's key; guarded by lock
    bool retrying = false;             // a retry is scheduled; guarded by lock
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

std::string keyOf(const std::string& path) { return EditsPayload::key(SavedEdits::canonicalPath(path)); }

void scheduleRetry();

// On the image's lane: writes what is held for it, unless a newer save or a reset came since.
void retryOne(const std::string& key) {
    Held held;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto found = r.held.find(key);
        if (found == r.held.end()) return;
        held = found->second;
    }
    if (!SavedEdits::isLatestEdits(held.path, held.serial)) {
        std::lock_guard guard(registry().lock);
        const auto found = registry().held.find(key);
        if (found != registry().held.end() && found->second.serial == held.serial) registry().held.erase(found);
        return;
    }
    try {
        SavedEdits::writePayloads(held.path, held.files);
    } catch (const std::exception& e) {
        dlog(std::string("savefail: retry of ") + fs::path(held.path).filename().string() + ": " + e.what());
        scheduleRetry();
        return;
    }
    dlog("persist: held edits of " + fs::path(held.path).filename().string() + " written");
    SavedEdits::unsavedLanded(held.path, held.serial, held.app);
}

void retryAll() {
    std::vector<std::pair<std::string, std::string>> keys;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.retrying = false;
        for (const auto& [key, held] : r.held) keys.emplace_back(key, held.path);
    }
    for (const auto& entry : keys) SavedEdits::onEditsLane(entry.second, [key = entry.first] { retryOne(key); });
}

void scheduleRetry() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (r.retrying || r.held.empty()) return;
    r.retrying = true;
    Dispatch::global(Dispatch::QoS::utility).asyncAfter(kRetry, retryAll);
}

bool isFullDisk(const std::string& reason) {
    return reason == std::strerror(ENOSPC) || reason == std::strerror(EDQUOT);
}

}  // namespace

// l10n: returns
std::string SavedEdits::unsavedText(const std::string& reason) {
    const std::string folder = editsDir().string();
    if (isFullDisk(reason))
        return "The disk that holds Quenby's data folder is full. Your edits are kept while Quenby stays open and are "
               "saved as soon as there is room: free some space on that disk.\n\n" +
               folder;
    return "Quenby's data folder can't be written (" + reason +
           "). Your edits are kept while Quenby stays open and are saved as soon as it can be written again.\n\n" + folder;
}

void SavedEdits::holdUnsaved(const std::string& path, int64_t serial, PayloadSet files, const std::string& reason,
                             std::weak_ptr<SavedEdits> weak) {
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        Held& held = r.held[keyOf(path)];
        if (held.serial > serial) return;
        held = Held{path, serial, std::move(files), weak};
    }
    scheduleRetry();
    if (auto app = weak.lock())
        app->needs.post([weak, reason] {
            auto a = weak.lock();
            if (!a || a->unsavedTold) return;
            a->unsavedTold = true;
            a->needs.say("Your edits couldn't be saved.");
            a->needs.ask(Question{"Quenby couldn't save your edits", unsavedText(reason), {"OK"}},  // l10n: marked
                         [](int) {});
        });
}

void SavedEdits::unsavedLanded(const std::string& path, int64_t serial, std::weak_ptr<SavedEdits> weak) {
    bool had;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto found = r.held.find(keyOf(path));
        had = found != r.held.end();
        if (had && found->second.serial <= serial) r.held.erase(found);
    }
    if (!had) return;
    if (auto app = weak.lock())
        app->needs.post([weak] {
            auto a = weak.lock();
            if (!a || !a->unsavedTold || unsavedImages() > 0) return;
            a->unsavedTold = false;
            a->needs.say("Your edits are saved again.");
        });
}

std::optional<std::optional<std::vector<uint8_t>>> SavedEdits::unsavedPayload(const std::string& path, const std::string& kind) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto found = r.held.find(keyOf(path));
    if (found == r.held.end() || !isLatestEdits(path, found->second.serial)) return std::nullopt;
    for (const auto& [held, bytes] : found->second.files)
        if (held == kind) return bytes;
    return std::nullopt;
}

void SavedEdits::retryUnsaved() { retryAll(); }

size_t SavedEdits::unsavedImages() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.held.size();
}
