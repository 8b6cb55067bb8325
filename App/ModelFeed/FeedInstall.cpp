// Installing one detector of the model list: download under a fresh name, check, move into
// place, record.

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "App/ModelFeed/FeedFolder.h"
#include "App/ModelFeed/ModelFeed.h"
#include "NativeShim/Http.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Paths.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/SafeFile.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

ModelFeed::InstallResult failure(std::string reason) { return {false, std::move(reason)}; }

// One path segment of a request target: everything but the unreserved characters
// percent-encoded, so a name can never add a segment, a query or a fragment.
std::string segment(std::string_view name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Downloads an earlier run left behind when it ended mid-way. Only installs, which hold the
// folder lock, make them, so none is in use.
void removeStaleDownloads(const fs::path& folder) {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".DustDetector.onnx.") && name.ends_with(".part")) fs::remove(item.path(), ec);
    }
}

// Reports the download's progress from the size of its file until stopped.
class ProgressPoller {
public:
    ProgressPoller(fs::path file, int64_t total, const std::function<void(int)>& progress) {
        group_.async(Dispatch::global(Dispatch::QoS::utility), [this, file = std::move(file), total, &progress] {
            int last = -1;
            while (true) {
                std::error_code ec;
                const uintmax_t size = fs::file_size(file, ec);
                const int64_t bytes = ec ? 0 : int64_t(std::min<uintmax_t>(size, uintmax_t(total)));
                const int percent = int(std::min<int64_t>(99, bytes * 100 / total));
                if (percent != last) {
                    progress(percent);
                    last = percent;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                if (stop_.load()) return;
            }
        });
    }
    // Stops the poller and waits for it, so that no report comes after the install's result.
    ~ProgressPoller() {
        stop_.store(true);
        group_.wait();
    }

private:
    std::atomic<bool> stop_{false};
    Dispatch::Group group_;
};

}  // namespace

namespace ModelFeed {

InstallResult install(const Feed& feed, const Entry& entry, const std::function<void(int)>& progress) {
    std::lock_guard guard(detail::folderLock());
    if (!entry.onnxFile || !entry.onnxSha256) return failure("no Linux model in this version");
    if (!isPlainVersion(*entry.onnxFile)) return failure("the model list could not be read");
    if (replaced().count(entry.version))
        return failure("the model was replaced here by a later one\u2014not installed");
    const std::optional<fs::path> target = installedFile(entry.version);
    if (!target) return failure("the model list could not be read");
    const fs::path folder = target->parent_path();
    fs::path part;
    try {
        if (!Paths::makeFolders(folder) || fs::is_symlink(fs::symlink_status(folder)))
            return failure("the model's folder could not be made");
        removeStaleDownloads(folder);
        part = SafeFile::temporaryBeside(*target, ".part");
    } catch (const std::exception& e) {
        return failure(e.what());
    }

    const std::string path = "/model/" + segment(entry.version) + "/" + segment(*entry.onnxFile);
    int status;
    {
        std::optional<ProgressPoller> poller;
        if (entry.onnxSize && *entry.onnxSize >= 1 && progress) poller.emplace(part, *entry.onnxSize, progress);
        status = qb_http_download(feed.host.c_str(), path.c_str(), part.c_str());
    }
    std::error_code ec;
    if (status != 200) {
        fs::remove(part, ec);
        if (status == 0) return failure("the download did not finish");
        return failure("the server returned " + std::to_string(status));
    }
    const uintmax_t size = fs::file_size(part, ec);
    const bool sizeDiffers = entry.onnxSize && (ec || int64_t(size) != *entry.onnxSize);
    const std::optional<std::string> hash = sizeDiffers ? std::nullopt : Crypto::sha256(part);
    if (!hash || !Crypto::sameDigest(*hash, *entry.onnxSha256)) {
        fs::remove(part, ec);
        return failure("the downloaded model did not match its signed hash\u2014not installed");
    }
    try {
        SafeFile::commit(part, *target);
    } catch (const Failure& e) {
        return failure(e.description());
    }

    const std::optional<Installed> previous = installed();
    const std::string record = "{\"version\":" + json(entry.version).dump() + ",\"sha256\":" + json(*hash).dump() + "}";
    try {
        SafeFile::replace(modelFolder() / "current.json", record);
    } catch (const Failure&) {
        return failure("the model could not be recorded as installed");
    }
    // What this install replaced is never installed again here (no roll-back by an old list).
    std::optional<std::string> superseded = previous ? std::optional(previous->version) : bundledVersion();
    if (superseded && *superseded != entry.version) detail::addVersion("replaced.json", *superseded);
    if (previous && previous->version != entry.version) fs::remove_all(modelFolder() / previous->version, ec);
    raiseGeneration();
    return {true, entry.version};
}

}  // namespace ModelFeed
