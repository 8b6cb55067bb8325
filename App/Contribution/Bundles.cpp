// The upload of kept corrections: the records that are ready and were written here, packed into
// sealed ZIP bundles with a manifest and sent one bundle after the other.
//
// A record is found by its ".json"; its other files are named after it. Files of the store that
// belong to no record (a save that never finished) are removed once they have rested, and a
// file that was saved again while its bundle travelled stays: only the very files that were
// read are deleted after the server took them.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>

#include "App/App/App.h"
#include "App/Contribution/StoreFiles.h"
#include "App/Contribution/ZipArchive.h"
#include "App/Services/Services.h"
#include "NativeShim/Http.h"
#include "Platform/Base/Format.h"
#include "Platform/Base/Paths.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace Corrections {

namespace {

// Which file was read: a file saved again in the meantime is another file.
struct FileID {
    fs::path path;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileID&) const = default;
};

std::optional<FileID> identify(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileID{path, info.st_dev, info.st_ino};
}

// The whole file and which file it was; nullopt when it cannot be read.
std::optional<std::pair<std::vector<uint8_t>, FileID>> readIdentified(const fs::path& path) {
    SafeFile::Identity identity;
    auto bytes = SafeFile::readAllNoFollow(path, SafeFile::kReadLimit, identity);
    if (!bytes) return std::nullopt;
    return std::pair{std::move(*bytes), FileID{path, identity.device, identity.inode}};
}

int64_t secondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Seconds since the file changed; a date that cannot be read counts as old.
bool isYoung(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    return std::time(nullptr) - info.st_mtime < restSeconds;
}

struct Found {
    std::string name;
    std::vector<std::string> files;  // relative to the store folder
    uint64_t bytes = 0;
};

std::optional<std::string> sendBundle(const std::vector<std::string>& files, int64_t index, const std::string& contact,
                                      std::vector<FileID>* read) {
    const fs::path store = folder();
    std::vector<std::vector<uint8_t>> contents;
    std::vector<std::string> names;
    nlohmann::json digests = nlohmann::json::object();
    for (const auto& relative : files) {
        auto got = readIdentified(store / relative);
        if (!got) return relative + " could not be read";
        const std::string name = fs::path(relative).filename().string();
        digests[name] = Crypto::sha256(got->first);
        names.push_back(name);
        contents.push_back(std::move(got->first));
        if (read) read->push_back(got->second);
    }

    nlohmann::json manifest = {
        {"kind", "quenby-corrections"},
        {"schema", 2},
        {"machine", Contribution::installID()},
        {"created", Text::isoNowUTC()},
        {"files", digests},
        {"app", std::string(App::version) + " (Linux)"},
        {"model", SavedEdits::currentModelVersion()},
        {"platform", "linux"},
    };
    if (!contact.empty()) manifest["contact"] = contact;
    if (const std::string host = Contribution::pcName(); !host.empty()) manifest["host"] = host;
    if (const auto address = Contribution::edgeSeenAddress()) manifest["address"] = *address;
    const std::string manifestText = manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);

    std::vector<uint8_t> sealed;
    try {
        std::vector<ZipArchive::Entry> entries{
            {"manifest.json", std::span(reinterpret_cast<const uint8_t*>(manifestText.data()), manifestText.size())}};
        for (size_t i = 0; i < names.size(); ++i) entries.push_back({names[i], contents[i]});
        sealed = Contribution::sealForDrop(ZipArchive::pack(entries));
    } catch (const std::exception& error) {
        dlog(std::string("contribute: bundle not packed\u2014") + error.what());
        return "the bundle could not be packed";
    }

    const std::string object = "quenby-corrections-" + Contribution::installID() + "-" + std::to_string(secondsNow()) + "-" +
                               std::to_string(index) + ".zip.enc";
    const int status = qb_http_put_timeout(Services::downloadHost().c_str(), ("/drop/" + object).c_str(), sealed.data(),
                                           int(std::min<size_t>(sealed.size(), INT32_MAX)), 600000);
    dlog("contribute: " + object + " " + std::to_string(sealed.size() / 1000000) + " MB \u2192 " + std::to_string(status));
    if (status >= 200 && status <= 299) return std::nullopt;
    if (status == 0) return "no answer from the server";
    return "HTTP " + std::to_string(status);
}

// Deletes the sent files that are still the files that were read.
void deleteSent(const std::vector<FileID>& sent) {
    std::lock_guard guard(StoreFiles::lock());
    // The ".json" first, so that what may stay behind is no record.
    std::vector<FileID> order = sent;
    std::stable_partition(order.begin(), order.end(), [](const FileID& f) { return f.path.extension() == ".json"; });
    for (const auto& file : order) {
        if (identify(file.path) != std::optional(file)) continue;
        std::error_code ec;
        fs::remove(file.path, ec);
    }
}

void moveToForeign(const fs::path& store, const Found& record) {
    const fs::path foreign = store / "foreign";
    Paths::makeFolders(foreign);
    std::lock_guard guard(StoreFiles::lock());
    for (const auto& file : record.files) {
        if (file.find('/') != std::string::npos || file == "." || file == "..") continue;
        std::error_code ec;
        fs::rename(store / file, foreign / file, ec);
    }
}

}  // namespace

std::optional<std::string> sendBundle(const std::vector<std::string>& files, int64_t index, const std::string& contact) {
    return sendBundle(files, index, contact, nullptr);
}

namespace {

Outcome uploadRun(bool force, const std::string& contact) {
    const fs::path store = folder();
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string extension = it->path().extension().string();
        if (name[0] == '.' || !it->is_regular_file(ec)) continue;
        if (extension == ".tif" || extension == ".png" || extension == ".json") names.push_back(name);
    }
    std::sort(names.begin(), names.end());

    // Records by their ".json"; the rest of their files by name.
    std::map<std::string, Found> records;
    std::set<std::string> claimed;
    for (const auto& name : names) {
        if (!name.ends_with(".json")) continue;
        const std::string record = name.substr(0, name.size() - 5);
        Found found{record, {}, 0};
        for (const std::string& file : {record + ".tif", record + "_mask.png", record + "_seen.png", name}) {
            if (!std::binary_search(names.begin(), names.end(), file)) continue;
            found.files.push_back(file);
            claimed.insert(file);
        }
        records.emplace(record, std::move(found));
    }
    // Files of a save that never finished, once no save can still be writing them. A ".png" of
    // a record always ends "_mask" or "_seen", so its record's name is certain.
    auto ownerOf = [](const std::string& file) {
        std::string stem = file.substr(0, file.rfind('.'));
        if (file.ends_with(".png") && (stem.ends_with("_mask") || stem.ends_with("_seen"))) stem.resize(stem.size() - 5);
        return stem;
    };
    std::vector<std::pair<fs::path, std::string>> orphans;  // file, its record's name
    for (const auto& name : names)
        if (!claimed.count(name)) orphans.emplace_back(store / name, ownerOf(name));
    for (fs::directory_iterator it(store / "sweeps", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name[0] == '.' || !name.ends_with("sweeps.json")) continue;
        const std::string record = name.substr(0, name.size() - 11);
        if (!records.count(record)) orphans.emplace_back(it->path(), record);
    }
    for (const auto& [file, record] : orphans) {
        std::lock_guard guard(StoreFiles::lock());
        if (isYoung(file) || fs::exists(store / (record + ".json"), ec)) continue;
        fs::remove(file, ec);
        dlog("contribute: removed " + file.filename().string() + " (left by a save that did not finish)");
    }

    std::vector<Found> eligible;
    for (auto& [record, found] : records) {
        if (!force && std::any_of(found.files.begin(), found.files.end(),
                                  [&](const std::string& f) { return isYoung(store / f); }))
            continue;
        const auto bytes = SafeFile::readAll(store / (record + ".json"), 1 << 24);
        if (!bytes) continue;
        const auto meta = Meta::decode(*bytes);
        if (!meta || !Contribution::isOwnWriter(meta->writer)) {
            moveToForeign(store, found);
            dlog("contribute: refused " + record + " (not written by this install); moved to foreign/");
            continue;
        }
        const std::string sweeps = "sweeps/" + record + "sweeps.json";
        if (fs::is_regular_file(store / sweeps, ec)) found.files.push_back(sweeps);
        for (const auto& file : found.files) {
            const auto size = fs::file_size(store / file, ec);
            if (!ec) found.bytes += size;
        }
        eligible.push_back(std::move(found));
    }
    if (eligible.empty()) return Outcome{};

    int64_t filesSent = 0, bundlesSent = 0;
    std::vector<std::string> bundle;
    uint64_t bundleSize = 0;
    auto send = [&]() -> std::optional<std::string> {
        std::vector<FileID> read;
        if (auto failure = sendBundle(bundle, bundlesSent, contact, &read)) return failure;
        deleteSent(read);
        filesSent += int64_t(bundle.size());
        ++bundlesSent;
        bundle.clear();
        bundleSize = 0;
        return std::nullopt;
    };
    auto stop = [&](const std::string& message) {
        if (filesSent == 0) return Outcome{Outcome::Kind::failed, 0, 0, message};
        return Outcome{Outcome::Kind::partial, filesSent, bundlesSent, message};
    };
    for (const auto& record : eligible) {
        if (!bundle.empty() && bundleSize + record.bytes > bundleBytes)
            if (auto failure = send()) return stop(*failure);
        bundle.insert(bundle.end(), record.files.begin(), record.files.end());
        bundleSize += record.bytes;
    }
    if (!bundle.empty())
        if (auto failure = send()) return stop(*failure);
    return {Outcome::Kind::uploaded, filesSent, bundlesSent, {}};
}

}  // namespace

Outcome upload(bool force, const std::string& contact) {
    // Whatever stops a run, its caller hears of it and may start the next one.
    try {
        return uploadRun(force, contact);
    } catch (const std::exception& error) {
        dlog(std::string("contribute: upload stopped\u2014") + error.what());
        return {Outcome::Kind::failed, 0, 0, "the upload stopped"};
    }
}

}  // namespace Corrections
