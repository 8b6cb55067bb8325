// The saved-edit store: where an image's edit files live, their names, and writing, reading and
// forgetting them.

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "App/App/App.h"
#include "App/Document/SavedEdits.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

// The lists are never destroyed: a read still running on a worker as the process ends uses them.
const std::vector<std::string>& SavedEdits::payloadKinds() {
    static const auto* kinds = new std::vector<std::string>{"repair", "repairthr", "mask",   "prob", "seen",
                                                            "quiet",  "model",     "ledger", "auto", "vetoed"};
    return *kinds;
}

// "leveled" follows the kinds of the design: it only marks hand work, like "ledger".
const std::vector<std::string>& SavedEdits::keyKinds() {
    // Built once, on the first call; C++ makes that safe when several threads call at the same
    // time.
    static const auto* kinds = [] {
        auto* all = new std::vector<std::string>(payloadKinds());
        for (const char* kind : {"rawview", "rawpolarity", "renderview", "leveled"}) all->push_back(kind);
        return all;
    }();
    return *kinds;
}

fs::path SavedEdits::editsDir() { return Paths::dataDir(); }

std::string SavedEdits::canonicalPath(const std::string& path) {
    if (path.empty()) return path;
    return Paths::canonical(path).string();
}

namespace {

// Looks only at finished names such as "<key>.repair", so staged files don't count. With the error
// code, an entry that can't be examined counts as absent instead of throwing.
bool keyHasFiles(const fs::path& folder, const std::string& key) {
    std::error_code ec;
    for (const auto& kind : SavedEdits::keyKinds())
        if (fs::exists(folder / (key + "." + kind), ec)) return true;
    return false;
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

// Picks the key by what is on disk now, so the answer can change as files come and go. For a path
// through a symbolic link, the canonical key wins if it has files; edits found only under the
// plain key go on being used there; with neither, new edits start under the canonical key.
std::string SavedEdits::payloadKey(const std::string& path) {
    const std::string plain = EditsPayload::key(path);
    const std::string canonical = canonicalPath(path);
    if (canonical == path) return plain;
    const std::string key = EditsPayload::key(canonical);
    const fs::path folder = editsDir();
    if (keyHasFiles(folder, key)) return key;
    if (keyHasFiles(folder, plain)) return plain;
    return key;
}

// The canonical key comes first. When both spellings give the same key it is returned once, so
// callers don't handle the same files twice.
std::vector<std::string> SavedEdits::allPayloadKeys(const std::string& path) {
    const std::string key = EditsPayload::key(canonicalPath(path)), plain = EditsPayload::key(path);
    if (key == plain) return {key};
    return {key, plain};
}

fs::path SavedEdits::payloadURL(const std::string& path, const std::string& kind) {
    return editsDir() / (payloadKey(path) + "." + kind);
}

void SavedEdits::writePayload(const std::string& path, const std::string& kind,
                              const std::optional<std::span<const uint8_t>>& data) {
    const fs::path target = payloadURL(path, kind);
    // No data means remove, and a file that is already gone counts as success. A span that is
    // present but empty is not "no data": it goes on to `replace`.
    if (!data) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT)
            throw Failure("cannot remove " + target.string() + ": " + std::strerror(errno));
        return;
    }
    SafeFile::replace(target, *data, 0600);
}

void SavedEdits::putPayload(const std::string& path, const std::string& kind,
                            const std::optional<std::span<const uint8_t>>& data) {
    try {
        writePayload(path, kind, data);
    } catch (const std::exception& error) {
        dlog("savefail: " + kind + " " + error.what());
    }
}

// One save of several kinds is staged first: each kind's bytes go whole to "<key>.<kind>.next";
// then "<key>.saving" lists what the save writes and removes, and is the moment the save
// counts; then the staged files are moved in, the removed kinds removed and the list dropped.
// A kill before the list leaves the last whole save and some staged files, which go; a kill
// after it leaves a save that `settleSaves` finishes. Either way a save lands whole or not at
// all, and the kind files keep the format each has always had.
namespace {

constexpr const char* kStaged = ".next";
constexpr const char* kSaving = ".saving";
constexpr uint64_t kMaxSavingBytes = 1 << 16;

// Kinds read from a record become part of the names that `settleKey` renames and unlinks, so only
// names from the fixed list may pass.
bool isKindName(const std::string& kind) {
    const auto& kinds = SavedEdits::keyKinds();
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

void removeQuietly(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) dlog("savefail: cannot remove " + file.string() + ": " + std::strerror(errno));
}

// Finishes the save "<key>.saving" lists, or, without a readable list, drops what was staged.
void settleKey(const fs::path& folder, const std::string& key) {
    const fs::path record = folder / (key + kSaving);
    std::error_code ec;
    // `symlink_status` doesn't follow links, so even a dangling link under the record's name
    // counts as listed and is removed at the end.
    const bool listed = fs::exists(fs::symlink_status(record, ec));
    std::vector<std::string> write, remove;
    bool readable = false;
    if (listed) {
        if (auto bytes = SafeFile::readAll(record, kMaxSavingBytes)) {
            // With exceptions off, broken JSON yields a discarded value, which is not an object,
            // so both lookups below fail and the record counts as unreadable.
            const auto value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
            // A missing or non-array member makes the whole record unreadable, while an unknown
            // entry inside an array is merely skipped.
            const auto kinds = [&](const char* name, std::vector<std::string>& into) {
                const auto found = value.is_object() ? value.find(name) : value.end();
                if (found == value.end() || !found->is_array()) return false;
                for (const auto& kind : *found)
                    if (kind.is_string() && isKindName(kind.get<std::string>())) into.push_back(kind.get<std::string>());
                return true;
            };
            readable = kinds("write", write) && kinds("remove", remove);
        }
    }
    if (readable) {
        // Can be repeated: if the record lists "repair" and "mask" and the process died after
        // moving "repair", the next run gets ENOENT for "repair" and moves "mask". A throw here
        // leaves the record in place, so a later settle resumes.
        for (const auto& kind : write) {
            const fs::path staged = folder / (key + "." + kind + kStaged);
            // Gone means moved in already, before the interruption.
            if (::rename(staged.c_str(), (folder / (key + "." + kind)).c_str()) != 0 && errno != ENOENT)
                throw Failure("cannot finish the save of " + key + ": " + std::strerror(errno));
        }
        for (const auto& kind : remove) removeQuietly(folder / (key + "." + kind));
        // The moves are synced before the record is dropped; otherwise a power loss could keep the
        // record's removal and lose a rename.
        SafeFile::sync(folder);
        dlog("persist: finished an interrupted save of " + key);
    } else {
        // Without a readable list nobody can tell whether the staging was complete, so staged
        // files of every kind go and the finished files stay as they were.
        for (const auto& kind : SavedEdits::keyKinds()) removeQuietly(folder / (key + "." + kind + kStaged));
        if (listed) dlog("persist: dropped an interrupted save of " + key);
    }
    // Must come last: the record is what marks the staged files as a save that counts.
    if (listed) removeQuietly(record);
}

// At most 15 lookups: the record, then one staged name for each of the 14 kinds. `lstat` also sees
// dangling links.
bool hasStaged(const fs::path& folder, const std::string& key) {
    struct stat facts {};
    if (::lstat((folder / (key + kSaving)).c_str(), &facts) == 0) return true;
    for (const auto& kind : SavedEdits::keyKinds())
        if (::lstat((folder / (key + "." + kind + kStaged)).c_str(), &facts) == 0) return true;
    return false;
}

}  // namespace

// Staged names are fixed for each key, so two calls for one image must not overlap; run this on
// the image's lane. The key is chosen once, so all kinds of the save land under the same one.
// Kinds absent from `files` keep their present file.
void SavedEdits::writePayloads(const std::string& path, const PayloadSet& files) {
    const fs::path folder = editsDir();
    const std::string key = payloadKey(path);
    // An earlier interrupted save is settled first. Otherwise this save would stage over files the
    // old record lists, and a kill would let that record move in a mixture of both saves.
    if (hasStaged(folder, key)) settleKey(folder, key);
    nlohmann::json write = nlohmann::json::array(), remove = nlohmann::json::array();
    try {
        for (const auto& [kind, bytes] : files) {
            // `settleKey` skips unknown kinds, so such a file would be staged but never moved in.
            if (!isKindName(kind)) throw Failure("not a kind of saved edit: " + kind);
            if (!bytes) {
                remove.push_back(kind);
                continue;
            }
            SafeFile::replace(folder / (key + "." + kind + kStaged), std::span<const uint8_t>(*bytes), 0600);
            write.push_back(kind);
        }
        // With bytes for "repair" and none for "mask", the record holds "write": ["repair"] and
        // "remove": ["mask"]. It may be written only after every staged file is complete.
        SafeFile::replace(folder / (key + kSaving), nlohmann::json{{"write", write}, {"remove", remove}}.dump(), 0600);
    } catch (...) {
        // Undoes only what this call has staged. `removeQuietly` logs instead of throwing, so the
        // caller gets the original error.
        for (const auto& kind : write) removeQuietly(folder / (key + "." + kind.get<std::string>() + kStaged));
        throw;
    }
    // An ordinary save is completed by the same code that finishes an interrupted one.
    settleKey(folder, key);
}

// Checks both keys, because the interrupted save may have been staged under either.
void SavedEdits::settleSaves(const std::string& path) {
    const fs::path folder = editsDir();
    for (const auto& key : allPayloadKeys(path))
        if (hasStaged(folder, key)) settleKey(folder, key);
}

// Keys are gathered before any is settled, since settling renames and removes entries of the
// folder being walked. The count returned includes keys whose settling failed.
size_t SavedEdits::settleAllSaves() {
    const fs::path folder = editsDir();
    std::set<std::string> keys;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        // The key ends at the first dot: "0123456789abcdef.repair.next" gives "0123456789abcdef".
        // The set merges several staged files of one image into one entry.
        const size_t dot = name.find('.');
        if (dot == std::string::npos || dot == 0) continue;
        if (name.ends_with(kSaving) || name.ends_with(kStaged)) keys.insert(name.substr(0, dot));
    }
    for (const auto& key : keys) {
        // One image's failure is logged and the others are still settled.
        try {
            settleKey(folder, key);
        } catch (const std::exception& e) {
            dlog(std::string("savefail: ") + e.what());
        }
    }
    return keys.size();
}

// Reads the finished file only, so an interrupted save must be settled first to be seen.
std::optional<std::vector<uint8_t>> SavedEdits::readPayload(const std::string& path, const std::string& kind,
                                                            uint64_t maxBytes) {
    return SafeFile::readAll(payloadURL(path, kind), maxBytes);
}

bool SavedEdits::hasPayload(const std::string& path, const std::string& kind) {
    std::error_code ec;
    return fs::exists(payloadURL(path, kind), ec);
}

// Clears both keys; if files stayed under the plain key, `payloadKey` would fall back to them and
// the old edits would return. The raw view, raw polarity and render view files are kept.
void SavedEdits::forgetEdits(const std::string& path) {
    const fs::path folder = editsDir();
    const std::string name = fileName(path);
    std::vector<std::string> kinds = payloadKinds();
    kinds.push_back("leveled");
    for (const auto& key : allPayloadKeys(path))
        for (const auto& kind : kinds) {
            const fs::path file = folder / (key + "." + kind);
            std::error_code ec;
            if (!fs::exists(file, ec)) continue;
            if (fs::remove(file, ec)) dlog("forget: " + kind + " of " + name + " removed");
            else dlog("forget: FAILED to remove " + kind + " of " + name + ": " + ec.message());
        }
}

void SavedEdits::installPictureHooks() {
    // Returns where the raw view's file belongs, whether or not it exists, and whether any of the
    // four kinds below is already saved for the scan.
    PortableImage::rawView = [](const std::string& scan) {
        bool priorWork = false;
        for (const char* kind : {"mask", "ledger", "repair", "seen"}) priorWork = priorWork || hasPayload(scan, kind);
        return std::make_pair(payloadURL(scan, "rawview"), priorWork);
    };
    PortableImage::renderViewFile = [](const std::string& scan) { return payloadURL(scan, "renderview"); };
    PortableImage::hostPolarity = [](const std::string& scan) { return App::polarityChoice(scan); };
}
