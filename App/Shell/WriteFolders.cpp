/*
 * Keeps a JSON list of folders that received temporaries, so a later run can sweep them.
 * remember() hands note() to SafeFile as its first-write hook; note() reads the list, adds the
 * folder and rewrites the file. sweep() takes the list over, deletes the file and then clears the
 * folders. Both hold one mutex while they touch the list, because an update is a read followed by
 * a rewrite.
 */
#include "App/Shell/WriteFolders.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

fs::path listFile() { return Paths::dataDir() / "write-folders.json"; }

bool inside(const fs::path& folder, const fs::path& root) {
    // Compares whole path components, so /a/bc is not inside /a/b, while /a/b itself is.
    const auto [end, _] = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
    return end == root.end();
}

std::set<std::string> readList() {
    std::set<std::string> folders;
    const auto bytes = SafeFile::readAll(listFile(), 1 << 20);
    if (!bytes) return folders;
    // Parsing without exceptions turns damaged text into a discarded value, which is no array and
    // reads as an empty list.
    const auto value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!value.is_array()) return folders;
    for (const auto& item : value)
        if (item.is_string() && fs::path(item.get<std::string>()).is_absolute()) folders.insert(item.get<std::string>());
    return folders;
}

std::mutex& listLock() {
    // Never deleted, so a write late in process exit still finds a live mutex.
    static auto* lock = new std::mutex;
    return *lock;
}

void note(const fs::path& folder) {
    const fs::path data = Paths::canonical(Paths::dataDir()), config = Paths::canonical(Paths::configDir());
    const fs::path real = Paths::canonical(folder);
    // Returns before locking: should the list's own replace() call this hook for the data folder,
    // the non-recursive mutex is not taken twice.
    if (inside(real, data) || inside(real, config)) return;
    std::lock_guard guard(listLock());
    std::set<std::string> folders = readList();
    if (folders.size() >= WriteFolders::kMaxFolders || !folders.insert(real.string()).second) return;
    try {
        SafeFile::replace(listFile(), nlohmann::json(folders).dump() + "\n", 0600);
    } catch (const std::exception& e) {
        dlog(std::string("files: the folders written into could not be remembered: ") + e.what());
    }
}

}  // namespace

namespace WriteFolders {

void remember() { SafeFile::setFirstWriteHook(note); }

size_t sweep(const std::vector<fs::path>& alsoFolders) {
    std::set<std::string> folders;
    {
        std::lock_guard guard(listLock());
        folders = readList();
        std::error_code ec;
        fs::remove(listFile(), ec);
    }
    for (const auto& folder : alsoFolders)
        if (!folder.empty()) folders.insert(Paths::canonical(folder).string());
    size_t removed = 0;
    for (const auto& folder : folders) removed += SafeFile::sweepTemporaries(folder, 1, std::chrono::seconds(0));
    return removed;
}

}  // namespace WriteFolders
