// The installed detector update: its record, the rejected versions and opening the model set.

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "App/ModelFeed/FeedFolder.h"
#include "App/ModelFeed/ModelFeed.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Paths.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Size limit handed to SafeFile::readAll for the JSON records read here: 1 << 20 is 1,048,576
// bytes.
constexpr uint64_t maxRecordBytes = 1 << 20;

std::atomic<int64_t> currentGeneration{0};

// The lock guards the string, which cannot be read while another thread assigns it.
struct Bundled {
    std::mutex lock;
    std::optional<std::string> version;
};
// Allocated once and never freed, so a thread still running while the program exits finds the
// mutex alive; folderLock does the same.
Bundled& bundled() {
    static auto* shared = new Bundled;
    return *shared;
}

// Removes the installed update's record and folder, unless an install replaced the record
// meanwhile. Call with the folder lock held.
bool dropInstalled(const std::string& version) {
    // Read afresh, since the caller's copy was taken without the lock. The version has also passed
    // isPlainVersion by way of installed(), which keeps the remove_all below on a child of the
    // model folder; an empty version would name the folder itself.
    std::optional<ModelFeed::Installed> now = ModelFeed::installed();
    if (!now || now->version != version) return false;
    std::error_code ec;
    fs::path models = ModelFeed::modelFolder();
    // The record goes first: if the program ends between the two removals, a folder without a
    // record is left, not a record naming a half-deleted folder.
    fs::remove(models / "current.json", ec);
    fs::remove_all(models / version, ec);
    ModelFeed::raiseGeneration();
    return true;
}

}  // namespace

namespace ModelFeed {

namespace detail {

std::mutex& folderLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// The last argument turns parse exceptions off, and bad JSON comes back as a discarded value
// instead. An unreadable file and a malformed one therefore both give nullopt.
std::optional<json> readJson(const fs::path& file) {
    auto bytes = SafeFile::readAll(file, maxRecordBytes);
    if (!bytes) return std::nullopt;
    json value = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// A missing or malformed file, or one that is not an array, reads as the empty set. A single entry
// that is not a string empties the whole result rather than being skipped.
std::set<std::string> readVersions(const std::string& fileName) {
    auto list = readJson(modelFolder() / fileName);
    std::set<std::string> versions;
    if (!list || !list->is_array()) return versions;
    for (const auto& entry : *list) {
        if (!entry.is_string()) return {};
        versions.insert(entry.get<std::string>());
    }
    return versions;
}

// Reading, inserting and writing back happen under one lock, or two threads adding at once could
// lose an entry. With 1.2 on file, adding 1.3 rewrites the list with both, while adding 1.2 again
// returns before any write.
void addVersion(const std::string& fileName, const std::string& version) {
    static std::mutex setLock;
    std::lock_guard guard(setLock);
    std::set<std::string> versions = readVersions(fileName);
    if (!versions.insert(version).second) return;
    try {
        SafeFile::replace(modelFolder() / fileName, json(versions).dump(2) + "\n");
    } catch (const Failure&) {
    }
}

}  // namespace detail

using detail::readJson;

fs::path shippedFolder() { return Paths::executableDir() / "models" / "onnx"; }

fs::path modelFolder() {
    fs::path folder = Paths::dataDir() / "models";
    Paths::makeFolders(folder);
    return folder;
}

// Decides whether a version can serve as a single folder name: "1.2" passes, while "", ".", "a/b"
// and "1..2" are refused. The explicit length 3 keeps the NUL in the searched set; without it the
// view would end before it.
bool isPlainVersion(std::string_view version) {
    return !version.empty() && version.size() <= 255 && version != "." &&
           version.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           version.find("..") == std::string_view::npos;
}

std::optional<fs::path> installedFile(std::string_view version) {
    fs::path folder = modelFolder();
    if (!isPlainVersion(version)) return std::nullopt;
    // A version folder that is a link could lead anywhere.
    std::error_code ec;
    const fs::path own = folder / std::string(version);
    if (fs::is_symlink(fs::symlink_status(own, ec))) return std::nullopt;
    return own / "DustDetector.onnx";
}

// Checks the record's shape and that the detector file exists, but not its hash, which loadModels
// compares. It takes no lock, so dropInstalled can call it with the folder lock held.
std::optional<Installed> installed() {
    auto record = readJson(modelFolder() / "current.json");
    if (!record || !record->is_object()) return std::nullopt;
    auto version = record->find("version");
    auto sha256 = record->find("sha256");
    if (version == record->end() || !version->is_string() || sha256 == record->end() || !sha256->is_string())
        return std::nullopt;
    Installed result{version->get<std::string>(), sha256->get<std::string>()};
    auto file = installedFile(result.version);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
    return result;
}

std::set<std::string> rejected() { return detail::readVersions("rejected.json"); }
std::set<std::string> replaced() { return detail::readVersions("replaced.json"); }

void reject(const std::string& version) { detail::addVersion("rejected.json", version); }

// Opens the set with the installed detector or, failing that, with nullopt for the shipped one. It
// takes the folder lock itself, so the caller must not hold it: std::mutex is not recursive.
std::shared_ptr<Pipeline::Models> loadModels(const fs::path& folder, int threads) {
    std::optional<Installed> record = installed();
    std::optional<fs::path> detector = record ? installedFile(record->version) : std::nullopt;
    if (record) {
        // A file that cannot be hashed counts as a mismatch. A mismatch drops the update without
        // adding it to the rejected list, unlike a failure to load.
        auto hash = Crypto::sha256(*detector);
        if (!hash || !Crypto::sameDigest(*hash, record->sha256)) {
            std::lock_guard guard(detail::folderLock());
            if (dropInstalled(record->version))
                dlog("model update: installed " + record->version +
                     " does not match its recorded hash; dropped, using the bundled model");
            // Cleared even when dropInstalled found a different record: this call then goes on
            // with the shipped detector, and the handler below rethrows because no record is left.
            record.reset();
            detector.reset();
        }
    }
    try {
        return std::make_shared<Pipeline::Models>(folder, detector, threads);
    } catch (const OnnxNet::Failure& failure) {
        if (!record) throw;
        // Kept for the inner handler, where a plain throw would pass on the shipped model's
        // failure instead of this one.
        std::exception_ptr installedFailure = std::current_exception();
        // A runtime that is missing or broken fails every network alike; only when the shipped
        // detector opens is the installed one at fault.
        std::shared_ptr<Pipeline::Models> shipped;
        try {
            shipped = std::make_shared<Pipeline::Models>(folder, std::nullopt, threads);
        } catch (const OnnxNet::Failure& shippedFailure) {
            dlog("model update: installed " + record->version + " failed to load (" + failure.description() +
                 "); kept, the bundled model failed too (" + shippedFailure.description() + ")");
            std::rethrow_exception(installedFailure);
        }
        dlog("model update: installed " + record->version + " failed to load (" + failure.description() +
             "); dropped, using the bundled model");
        std::lock_guard guard(detail::folderLock());
        // Rejected before it is dropped, so there is no moment when the version is gone but a
        // silent check could still install it again.
        reject(record->version);
        dropInstalled(record->version);
        return shipped;
    }
}

// Starts at 0 and grows by one with each raise, so a caller that kept an earlier number can tell
// that a change came in between.
int64_t generation() { return currentGeneration.load(); }
void raiseGeneration() { currentGeneration.fetch_add(1); }

std::optional<std::string> bundledVersion() {
    std::lock_guard guard(bundled().lock);
    return bundled().version;
}

void setBundledVersion(std::optional<std::string> version) {
    std::lock_guard guard(bundled().lock);
    bundled().version = std::move(version);
}

// l10n: returns
std::string versionText() {
    // Reads the record from disk on each call, so the text follows an install or a drop without
    // being told.
    if (auto record = installed()) return record->version;  // l10n: marked (a version, shown as it is)
    if (auto version = bundledVersion()) return *version;  // l10n: marked (a version, shown as it is)
    return "as shipped with this build";
}

}  // namespace ModelFeed
