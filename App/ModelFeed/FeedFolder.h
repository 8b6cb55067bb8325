#pragma once

// Inside the model feed: what its sources share about the model folder.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace ModelFeed::detail {

// Held by every change of the installed update: installs, and drops in loadModels.
std::mutex& folderLock();

// A small JSON file of the model folder, or nullopt when it is missing or no JSON.
std::optional<nlohmann::json> readJson(const std::filesystem::path& file);

// A set of versions kept as a JSON array in `fileName` of the model folder ("rejected.json",
// "replaced.json"): read (missing or unreadable gives none) and added to (atomically; a failed
// write is ignored).
std::set<std::string> readVersions(const std::string& fileName);
void addVersion(const std::string& fileName, const std::string& version);

}  // namespace ModelFeed::detail
