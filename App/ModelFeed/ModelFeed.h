#pragma once

// Where the program's networks come from: the model folder shipped beside the executable, and a
// detector update installed in the data folder's "models" folder, which is opened in place of
// the shipped detector while its record is valid. An installed detector that fails to open is
// dropped and remembered as rejected, and the shipped one is used again.
//
// The maker publishes a model list ("/model/manifest.json" on the download host) with a detached
// Ed25519 signature ("/model/manifest.json.sig", Base64). `check` fetches both into memory and
// uses nothing of a list whose signature does not verify over its bytes as they came; `install`
// downloads one entry's detector, checks its size and SHA-256 against the signed list and
// records it.
//
// Files in the data folder's "models" folder (created by every operation that uses it):
//   "current.json"                  {"version", "sha256"} of the installed detector
//   "rejected.json"                 JSON array of versions that failed to open here
//   "replaced.json"                 JSON array of versions an install replaced here
//   <version>/"DustDetector.onnx"   an installed detector
//   <version>/".DustDetector.onnx.<random>.part"   a download in progress
// The installed record is valid when "current.json" decodes, its version is a plain name (no
// separator, no "..", not "." or empty) whose folder is a real folder of the model folder (no
// symbolic link) and that version's "DustDetector.onnx" exists. A version is never made into a
// path unless it is a plain name. The installed file is hashed again before it is opened.
//
// No roll-back by an old list: a signed list stays valid for ever, so an old one can be served
// again. A list that does not name the installed version in its history predates the install and
// is ignored; a version that an install replaced here (the earlier update, or the shipped
// detector's version once known) is never offered or installed again.
//
// Digests compare whatever the case of their letters; "current.json" keeps them in lower case.
// Installs, and the drop of a failing update, are serialised by one lock.
//
// The functions block on file and network input and output; call them from background work.
// The process-wide values are safe to read and write from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "App/ModelFeed/FeedNotice.h"
#include "App/Pipeline/Models.h"

namespace ModelFeed {

struct Installed {
    std::string version;
    std::string sha256;
};

// One published detector of the model list.
struct Entry {
    std::string version;                    // also the name of its install and download folders
    std::optional<std::string> onnxFile;    // "onnx_file": the file name on the download host
    std::optional<std::string> onnxSha256;  // "onnx_sha256": its SHA-256, hexadecimal
    std::optional<int64_t> onnxSize;        // "onnx_size": its size in bytes
    bool operator==(const Entry&) const = default;
};

// The model list. Decoding fails when the text is no JSON object, `history` is missing or not
// an array, an entry has no string `version`, or a key is of the wrong type; missing or null
// optional keys and unknown keys are fine.
struct Manifest {
    std::optional<std::string> current;
    std::vector<Entry> history;
    static std::optional<Manifest> decode(std::string_view json);
};

struct Check {
    enum class Kind { upToDate, available, failed };
    Kind kind = Kind::failed;
    std::string text;  // upToDate: the version in use (`versionText`); failed: a reason for the user
    Entry entry;       // available: the list's current entry
};

struct InstallResult {
    bool ok = false;
    std::string text;  // the installed version, or a reason for the user
};

// Where the list comes from and what it is compared with.
struct Feed {
    std::string host;                     // the download host (see NativeShim/Http.h)
    std::string publicKey;                // Base64 Ed25519 key of the list's signature
    std::filesystem::path shippedFolder;  // holds the shipped "DustDetector.onnx"
    // The download host and key settings, and `shippedFolder()`.
    static Feed ofSettings();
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
// The versions an install replaced here ("replaced.json"); a missing or unreadable file gives none.
std::set<std::string> replaced();

// Fetches and verifies the model list and compares its current entry with the detector in use
// (the installed record's hash, else the shipped detector's): `available` when they differ,
// unless the list is older than the install or the entry was replaced here. Sets
// `bundledVersion` when the shipped detector is in use and the list knows its hash, and the
// pending notice when the list carries one that applies under `notices`.
Check check(const Feed& feed, const FeedNotice::Context& notices);

// Downloads `entry`'s detector beside its install folder under a fresh temporary name, checks
// its size and SHA-256, moves it into place, records it in "current.json", removes the folder
// of the update it replaced and raises the generation. `progress` (may be empty; called on
// another thread) receives whole percents 0..99 while the download runs, when the entry gives
// its size.
InstallResult install(const Feed& feed, const Entry& entry, const std::function<void(int)>& progress);

// Opens the model set from `folder` (the shipped model folder) with the installed detector when
// there is a valid one, else the shipped one. When the installed detector fails and the shipped
// one opens, the update is dropped: logged, rejected, its record and folder removed, the
// generation raised. When the shipped detector fails too, the fault is not the update's: it
// stays installed and the installed detector's failure is thrown. Throws the shipped
// detector's failure when there is no update. An installed file whose SHA-256 is not the one
// recorded is dropped before it is opened (record and folder removed, not rejected: the
// version is fine, this copy of it is not, and the next check installs it again). `threads` as
// for `Pipeline::Models`.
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

// The notice a check found, waiting to be shown; taking it leaves none.
std::optional<FeedNotice> takePendingNotice();

}  // namespace ModelFeed
