// Installing one detector of the model list: download under a fresh name, check, move into
// place, record.

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "App/ModelFeed/FeedFolder.h"
#include "App/ModelFeed/ModelFeed.h"
#include "NativeShim/Http.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Format.h"
#include "Platform/Base/Paths.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/SafeFile.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

ModelFeed::InstallResult failure(std::string reason) { return {false, std::move(reason)}; }

// What a download may take when the list gives no size: several times any detector's size.
constexpr int64_t kUnsizedModelLimit = int64_t(1) << 30;
// What a download leaves free on the data folder's disk, for the saved edits and the rest.
constexpr int64_t kDiskReserve = int64_t(256) << 20;

// The bytes an unprivileged writer may still put on the disk holding `folder`.
std::optional<int64_t> freeBytes(const fs::path& folder) {
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0) return std::nullopt;
    const unsigned __int128 bytes = (unsigned __int128)facts.f_bavail * facts.f_frsize;
    return int64_t(std::min<unsigned __int128>(bytes, INT64_MAX));
}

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
    std::error_code ec;
    // A folder this install makes goes again when the install is refused (an empty one is
    // all a refused install could leave there).
    const bool madeFolder = !fs::exists(fs::symlink_status(folder, ec));
    const auto refused = [&](std::string reason) {
        std::error_code ignored;
        if (madeFolder) fs::remove(folder, ignored);
        return failure(std::move(reason));
    };
    fs::path part;
    try {
        if (!Paths::makeFolders(folder) || fs::is_symlink(fs::symlink_status(folder)))
            return refused("the model's folder could not be made");
        removeStaleDownloads(folder);
        part = SafeFile::temporaryBeside(*target, ".part");
    } catch (const std::exception& e) {
        return refused(e.what());
    }

    // Nothing unverified may fill the disk: the body is taken up to the signed size (an unsigned
    // one up to a cap, and never past what leaves the disk its reserve).
    const std::optional<int64_t> room = freeBytes(folder);
    const int64_t spare = room ? *room - kDiskReserve : INT64_MAX;
    const std::string noRoom = "not enough free space on the disk for the model";
    int64_t limit;
    if (entry.onnxSize) {
        limit = std::max<int64_t>(*entry.onnxSize, 1);
        if (spare < limit) {
            fs::remove(part, ec);
            return refused(noRoom + Text::format(" (%.0f MB needed)", std::ceil(double(limit + kDiskReserve) / 1e6)));
        }
    } else {
        if (spare <= 0) {
            fs::remove(part, ec);
            return refused(noRoom);
        }
        limit = std::min(kUnsizedModelLimit, spare);
    }

    const std::string path = "/model/" + segment(entry.version) + "/" + segment(*entry.onnxFile);
    int status;
    {
        std::optional<ProgressPoller> poller;
        if (entry.onnxSize && *entry.onnxSize >= 1 && progress) poller.emplace(part, *entry.onnxSize, progress);
        status = qb_http_download_max(feed.host.c_str(), path.c_str(), part.c_str(), nullptr, limit);
    }
    const std::string mismatch = "the downloaded model did not match its signed hash\u2014not installed";
    if (status != 200) {
        fs::remove(part, ec);
        if (status == -1)
            return refused(entry.onnxSize                  ? mismatch
                           : limit < kUnsizedModelLimit ? noRoom
                                                         : "the download was larger than any model\u2014not installed");
        if (status == 0) return refused("the download did not finish");
        return refused("the server returned " + std::to_string(status));
    }
    const uintmax_t size = fs::file_size(part, ec);
    const bool sizeDiffers = entry.onnxSize && (ec || int64_t(size) != *entry.onnxSize);
    const std::optional<std::string> hash = sizeDiffers ? std::nullopt : Crypto::sha256(part);
    if (!hash || !Crypto::sameDigest(*hash, *entry.onnxSha256)) {
        fs::remove(part, ec);
        return refused(mismatch);
    }
    try {
        SafeFile::commit(part, *target);
    } catch (const Failure& e) {
        return refused(e.description());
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
