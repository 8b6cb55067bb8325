#pragma once

// Where the program's networks come from: the model folder shipped beside the executable, and a
// detector update installed in the data folder's "models" folder, which is opened in place of
// the shipped detector while its record is valid. An installed detector that fails to open is
// dropped and remembered as rejected, and the shipped one is used again.
//
// Files in the data folder's "models" folder (created by every operation that uses it):
//   "current.json"                  {"version", "sha256"} of the installed detector
//   "rejected.json"                 JSON array of versions that failed to open here
//   <version>/"DustDetector.onnx"   an installed detector
// The installed record is valid when "current.json" decodes, its version is a plain name (no
// separator, no "..", not "." or empty) and that version's "DustDetector.onnx" exists. A version is
// never made into a path unless it is a plain name.
//
// The functions block on file input and output; call them from background work. The
// process-wide values are safe to read and write from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "App/Pipeline/Models.h"

namespace ModelFeed {

struct Installed {
    std::string version;
    std::string sha256;
};

// "models/onnx" beside the executable: the networks installed with the program.
std::filesystem::path shippedFolder();
// The data folder's "models" folder; created when missing.
std::filesystem::path modelFolder();

// True for a version that may name a folder: not empty, not ".", at most 255 bytes, no "/",
// "\", NUL or "..".
bool isPlainVersion(std::string_view version);
// The installed detector file of `version` (creates the model folder); nullopt unless the
// version is a plain name.
std::optional<std::filesystem::path> installedFile(std::string_view version);
// The valid installed record, if any.
std::optional<Installed> installed();

// Adds `version` to "rejected.json" (a set); a failed write is ignored.
void reject(const std::string& version);
// The rejected versions; a missing or unreadable file gives none.
std::set<std::string> rejected();

// Opens the model set from `folder` (the shipped model folder) with the installed detector when
// there is a valid one, else the shipped one. When the installed detector fails and the shipped
// one opens, the update is dropped: logged, rejected, its record and folder removed, the
// generation raised. When the shipped detector fails too, the fault is not the update's: it
// stays installed and the installed detector's failure is thrown. Throws the shipped
// detector's failure when there is no update. `threads` as for `Pipeline::Models`.
std::shared_ptr<Pipeline::Models> loadModels(const std::filesystem::path& folder, int threads);

// Raised by one whenever the installed detector changes; holders of a model set compare it to
// know when to open theirs again.
int64_t generation();
void raiseGeneration();

// The manifest version that matches the shipped detector, once a check has found it.
std::optional<std::string> bundledVersion();
void setBundledVersion(std::optional<std::string> version);

// The installed version; else the bundled version; else "as shipped with this build".
std::string versionText();

}  // namespace ModelFeed
