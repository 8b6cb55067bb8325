// The installed detector update: its record, the rejected versions and opening the model set.

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "App/ModelFeed/ModelFeed.h"
#include "Platform/Base/Failure.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/Base/Log/DebugLog.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint64_t maxRecordBytes = 1 << 20;

std::atomic<int64_t> currentGeneration{0};

struct Bundled {
    std::mutex lock;
    std::optional<std::string> version;
};
Bundled& bundled() {
    static auto* shared = new Bundled;
    return *shared;
}

std::optional<json> readJson(const fs::path& file) {
    auto bytes = SafeFile::readAll(file, maxRecordBytes);
    if (!bytes) return std::nullopt;
    json value = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

namespace ModelFeed {

fs::path shippedFolder() { return Paths::executableDir() / "models" / "onnx"; }

fs::path modelFolder() {
    fs::path folder = Paths::dataDir() / "models";
    Paths::makeFolders(folder);
    return folder;
}

bool isPlainVersion(std::string_view version) {
    return !version.empty() && version.size() <= 255 && version != "." &&
           version.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           version.find("..") == std::string_view::npos;
}

std::optional<fs::path> installedFile(std::string_view version) {
    fs::path folder = modelFolder();
    if (!isPlainVersion(version)) return std::nullopt;
    return folder / std::string(version) / "DustDetector.onnx";
}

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

std::set<std::string> rejected() {
    auto list = readJson(modelFolder() / "rejected.json");
    std::set<std::string> versions;
    if (!list || !list->is_array()) return versions;
    for (const auto& entry : *list) {
        if (!entry.is_string()) return {};
        versions.insert(entry.get<std::string>());
    }
    return versions;
}

void reject(const std::string& version) {
    std::set<std::string> versions = rejected();
    versions.insert(version);
    try {
        SafeFile::replace(modelFolder() / "rejected.json", json(versions).dump(2) + "\n");
    } catch (const Failure&) {
    }
}

std::shared_ptr<Pipeline::Models> loadModels(const fs::path& folder, int threads) {
    std::optional<Installed> record = installed();
    std::optional<fs::path> detector = record ? installedFile(record->version) : std::nullopt;
    try {
        return std::make_shared<Pipeline::Models>(folder, detector, threads);
    } catch (const OnnxNet::Failure& failure) {
        if (!record) throw;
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
        reject(record->version);
        std::error_code ec;
        fs::path models = modelFolder();
        fs::remove(models / "current.json", ec);
        fs::remove_all(models / record->version, ec);
        raiseGeneration();
        return shipped;
    }
}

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

std::string versionText() {
    if (auto record = installed()) return record->version;
    if (auto version = bundledVersion()) return *version;
    return "as shipped with this build";
}

}  // namespace ModelFeed
