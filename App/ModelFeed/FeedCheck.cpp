// The model list: fetched into memory, verified, decoded and compared with the detector in use.

#include <algorithm>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/ModelFeed/ModelFeed.h"
#include "App/Services/Services.h"
#include "NativeShim/Http.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A list larger than this arrives cut and so fails its signature.
constexpr size_t maxManifestBytes = size_t(4) << 20;
constexpr size_t maxSignatureBytes = 4096;

// A single slot between check, which fills it, and takePendingNotice, which empties it, possibly
// on different threads. A newer notice overwrites one not yet taken.
struct Pending {
    std::mutex lock;
    std::optional<FeedNotice> notice;
};
// Never deleted, so a check still running while the process ends finds the lock intact.
Pending& pending() {
    static auto* shared = new Pending;
    return *shared;
}

// `key` of `object` into `into`: absent or null leaves it empty; false for a wrong type.
bool optionalString(const json& object, const char* key, std::optional<std::string>& into) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

std::optional<ModelFeed::Entry> entryOf(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto version = value.find("version");
    if (version == value.end() || !version->is_string()) return std::nullopt;
    ModelFeed::Entry entry;
    entry.version = version->get<std::string>();
    if (!optionalString(value, "onnx_file", entry.onnxFile) || !optionalString(value, "onnx_sha256", entry.onnxSha256))
        return std::nullopt;
    if (auto size = value.find("onnx_size"); size != value.end() && !size->is_null()) {
        // is_number_integer holds for unsigned numbers too, and one above INT64_MAX would wrap to
        // a negative size in the conversion below.
        if (!size->is_number_integer() || (size->is_number_unsigned() && size->get<uint64_t>() > INT64_MAX))
            return std::nullopt;
        entry.onnxSize = size->get<int64_t>();
    }
    return entry;
}

ModelFeed::Check failed(std::string reason) { return {ModelFeed::Check::Kind::failed, std::move(reason), {}}; }
ModelFeed::Check upToDate() { return {ModelFeed::Check::Kind::upToDate, ModelFeed::versionText(), {}}; }

}  // namespace

namespace ModelFeed {

Feed Feed::ofSettings() { return Feed{Services::downloadHost(), Services::modelFeedKey(), ModelFeed::shippedFolder()}; }

std::optional<Manifest> Manifest::decode(std::string_view text) {
    // The last argument turns exceptions off; broken text comes back as a discarded value instead.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    Manifest manifest;
    if (!optionalString(value, "current", manifest.current)) return std::nullopt;
    auto history = value.find("history");
    if (history == value.end() || !history->is_array()) return std::nullopt;
    for (const auto& item : *history) {
        auto entry = entryOf(item);
        // One unreadable entry refuses the whole list. Skipping it would leave a gap that check
        // could take for a version the list does not name.
        if (!entry) return std::nullopt;
        manifest.history.push_back(std::move(*entry));
    }
    return manifest;
}

// Nothing is parsed before the signature has verified. The steps then build on each other: notice,
// current entry, detector in use, comparison. A notice is stored before the entries are decoded,
// so it stays pending even when the result is a failure.
Check check(const Feed& feed, const FeedNotice::Context& notices) {
    std::string manifestBytes;
    const int status = Http::getText(feed.host, "/model/manifest.json", maxManifestBytes, manifestBytes);
    if (status == 0) return failed("the update server did not answer");
    if (status != 200) return failed("the server returned " + std::to_string(status));
    std::string signature;
    const int signatureStatus = Http::getText(feed.host, "/model/manifest.json.sig", maxSignatureBytes, signature);
    // A view of the bytes as received, not a copy: manifestBytes must stay unchanged until the
    // signature has been checked.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(manifestBytes.data()), manifestBytes.size());
    if (signatureStatus != 200 || !Crypto::verifyDetached(feed.publicKey, signature, bytes))
        return failed("the model list's signature did not verify\u2014ignored");

    // Parsed apart from Manifest::decode, so a malformed notice is dropped without making the list
    // unreadable.
    if (json value = json::parse(manifestBytes, nullptr, false); value.is_object()) {
        if (auto notice = value.find("notice"); notice != value.end()) {
            auto decoded = FeedNotice::decode(*notice);
            if (decoded && decoded->applies(notices)) {
                std::lock_guard guard(pending().lock);
                pending().notice = std::move(decoded);
            }
        }
    }

    auto manifest = Manifest::decode(manifestBytes);
    // Points into manifest->history, which must not be changed while this is in use. If a version
    // is listed twice, the first entry counts.
    const Entry* current = nullptr;
    if (manifest && manifest->current) {
        for (const auto& entry : manifest->history) {
            if (entry.version == *manifest->current) {
                current = &entry;
                break;
            }
        }
    }
    // A current entry whose names cannot be a folder and a file of the download host is as
    // unreadable as a broken list.
    if (!current || !isPlainVersion(current->version) || (current->onnxFile && !isPlainVersion(*current->onnxFile)))
        return failed("the model list could not be read");

    const std::optional<Installed> record = installed();
    std::optional<std::string> inUse;
    // A recorded update is compared by its recorded hash, without reading the file; only the
    // shipped detector is hashed here.
    if (record) inUse = record->sha256;
    else inUse = Crypto::sha256(feed.shippedFolder / "DustDetector.onnx");
    if (!record && inUse) {
        for (const auto& entry : manifest->history) {
            if (entry.onnxSha256 && Crypto::sameDigest(*entry.onnxSha256, *inUse)) {
                // install later reads this version to list the shipped detector as replaced, so it
                // has to be set before an update is offered.
                setBundledVersion(entry.version);
                break;
            }
        }
    }

    // Has to come before the comparison of hashes: an older list's current entry usually differs
    // from the installed detector too and would be offered as an update. With 1.4 installed, a
    // list naming only 1.2 and 1.3 ends here.
    if (record && std::none_of(manifest->history.begin(), manifest->history.end(),
                               [&](const Entry& entry) { return entry.version == record->version; })) {
        dlog("model update: the model list does not name the installed " + record->version +
             "; an older list, ignored");
        return upToDate();
    }
    // An entry without a file name or hash cannot be installed, so it counts as up to date. When
    // the detector in use has no known hash, the entry is offered.
    if (current->onnxFile && current->onnxSha256 && (!inUse || !Crypto::sameDigest(*inUse, *current->onnxSha256))) {
        if (replaced().count(current->version)) {
            dlog("model update: " + current->version + " was replaced here by a later model; not offered");
            return upToDate();
        }
        // Returns a copy of the entry, as the manifest it points into ends with this call.
        return {Check::Kind::available, {}, *current};
    }
    return upToDate();
}

std::optional<FeedNotice> takePendingNotice() {
    std::lock_guard guard(pending().lock);
    std::optional<FeedNotice> notice = std::move(pending().notice);
    // Moving out of an optional leaves it engaged with a hollow value; without the reset the next
    // call would return that as a notice.
    pending().notice.reset();
    return notice;
}

}  // namespace ModelFeed
