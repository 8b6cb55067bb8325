// The hand-exports record: files written by hand, recognised by path and fingerprint.

#include "App/HotFolder/HandExports.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "App/HotFolder/HotFolder.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"

namespace fs = std::filesystem;

namespace HandExports {

namespace {

// Maps each recorded path to its fingerprint, read from disk on first use and written back whole
// after each `record`. `lock()` guards both members; `order` holds the keys oldest first and
// decides what is evicted.
struct Store {
    std::optional<std::map<std::string, std::string>> stamps;  // absent until loaded
    std::deque<std::string> order;
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}

Store& store() {
    static Store s;
    return s;
}

fs::path file() { return Paths::dataDir() / "hand-exports.json"; }

// Paths are case-sensitive here: the key is the absolute, lexically normal path.
std::string key(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // Without an absolute form the path is keyed as given. Normalising is purely textual:
    // "/in/a/../b.tif" becomes "/in/b.tif", and links are not resolved.
    if (ec) absolute = path;
    return absolute.lexically_normal().string();
}

// The caller must hold `lock()`; the reference points into the shared store.
std::map<std::string, std::string>& loaded() {
    Store& s = store();
    if (s.stamps) return *s.stamps;
    // Marked as loaded before reading, so a missing or damaged file is not read again on every
    // call.
    s.stamps.emplace();
    s.order.clear();
    const auto bytes = SafeFile::readAll(file(), 64u << 20);
    if (!bytes) return *s.stamps;
    const auto j = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!j.is_object() || !j.contains("stamps") || !j.contains("order") || !j["stamps"].is_object() ||
        !j["order"].is_array())
        return *s.stamps;
    // Filled aside and moved in at the end, so one bad entry leaves the record empty rather than
    // half loaded.
    std::map<std::string, std::string> stamps;
    std::deque<std::string> order;
    for (const auto& [k, v] : j["stamps"].items()) {
        if (!v.is_string()) return *s.stamps;
        stamps[k] = v.get<std::string>();
    }
    for (const auto& k : j["order"]) {
        if (!k.is_string()) return *s.stamps;
        order.push_back(k.get<std::string>());
    }
    *s.stamps = std::move(stamps);
    s.order = std::move(order);
    return *s.stamps;
}

}  // namespace

void record(const std::string& path) {
    const auto fingerprint = HotFolder::fingerprint(path);
    if (!fingerprint) return;
    const std::string k = key(path);
    std::lock_guard guard(lock());
    auto& stamps = loaded();
    Store& s = store();
    stamps[k] = *fingerprint;
    // Recording a key again makes it the newest: a, b, c becomes b, c, a.
    s.order.erase(std::remove(s.order.begin(), s.order.end(), k), s.order.end());
    s.order.push_back(k);
    while (s.order.size() > kMaxKeys) {
        stamps.erase(s.order.front());
        s.order.pop_front();
    }
    nlohmann::json j = {{"stamps", stamps}, {"order", s.order}};
    // `dump` throws on strings that are not valid UTF-8, so it sits inside the try too.
    try {
        SafeFile::replace(file(), j.dump());
    } catch (const std::exception&) {
        // The in-memory record stays and serves this process.
    }
}

bool isOurs(const std::string& path) {
    std::optional<std::string> stored;
    {
        // The lock covers only the lookup; the file is fingerprinted after its release.
        std::lock_guard guard(lock());
        const auto& stamps = loaded();
        const auto found = stamps.find(key(path));
        if (found != stamps.end()) stored = found->second;
    }
    if (!stored) return false;
    const auto now = HotFolder::fingerprint(path);
    return now && *now == *stored;
}

void resetForTesting() {
    std::lock_guard guard(lock());
    // Leaves `stamps` absent, which makes `loaded` read again.
    store() = Store{};
}

}  // namespace HandExports
