// The saved-edit store: where an image's edit files live, their names, and writing, reading and
// forgetting them.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "App/App/App.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

const std::vector<std::string>& App::payloadKinds() {
    static const std::vector<std::string> kinds = {"repair", "repairthr", "mask",   "prob", "seen",
                                                   "quiet",  "model",     "ledger", "auto", "vetoed"};
    return kinds;
}

// "leveled" follows the kinds of the design: it only marks hand work, like "ledger".
const std::vector<std::string>& App::keyKinds() {
    static const std::vector<std::string> kinds = [] {
        auto all = payloadKinds();
        for (const char* kind : {"rawview", "rawpolarity", "renderview", "leveled"}) all.push_back(kind);
        return all;
    }();
    return kinds;
}

fs::path App::editsDir() { return Paths::dataDir(); }

std::string App::canonicalPath(const std::string& path) {
    if (path.empty()) return path;
    return Paths::canonical(path).string();
}

namespace {

bool keyHasFiles(const fs::path& folder, const std::string& key) {
    std::error_code ec;
    for (const auto& kind : App::keyKinds())
        if (fs::exists(folder / (key + "." + kind), ec)) return true;
    return false;
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

std::string App::payloadKey(const std::string& path) {
    const std::string plain = EditsPayload::key(path);
    const std::string canonical = canonicalPath(path);
    if (canonical == path) return plain;
    const std::string key = EditsPayload::key(canonical);
    const fs::path folder = editsDir();
    if (keyHasFiles(folder, key)) return key;
    if (keyHasFiles(folder, plain)) return plain;
    return key;
}

std::vector<std::string> App::allPayloadKeys(const std::string& path) {
    const std::string key = EditsPayload::key(canonicalPath(path)), plain = EditsPayload::key(path);
    if (key == plain) return {key};
    return {key, plain};
}

fs::path App::payloadURL(const std::string& path, const std::string& kind) {
    return editsDir() / (payloadKey(path) + "." + kind);
}

void App::writePayload(const std::string& path, const std::string& kind,
                       const std::optional<std::span<const uint8_t>>& data) {
    const fs::path target = payloadURL(path, kind);
    if (!data) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT)
            throw Failure("cannot remove " + target.string() + ": " + std::strerror(errno));
        return;
    }
    SafeFile::replace(target, *data, 0600);
}

void App::putPayload(const std::string& path, const std::string& kind,
                     const std::optional<std::span<const uint8_t>>& data) {
    try {
        writePayload(path, kind, data);
    } catch (const std::exception& error) {
        dlog("savefail: " + kind + " " + error.what());
    }
}

std::optional<std::vector<uint8_t>> App::readPayload(const std::string& path, const std::string& kind,
                                                     uint64_t maxBytes) {
    return SafeFile::readAll(payloadURL(path, kind), maxBytes);
}

bool App::hasPayload(const std::string& path, const std::string& kind) {
    std::error_code ec;
    return fs::exists(payloadURL(path, kind), ec);
}

void App::forgetEdits(const std::string& path) {
    const fs::path folder = editsDir();
    const std::string name = fileName(path);
    std::vector<std::string> kinds = payloadKinds();
    kinds.push_back("leveled");
    for (const auto& key : allPayloadKeys(path))
        for (const auto& kind : kinds) {
            const fs::path file = folder / (key + "." + kind);
            std::error_code ec;
            if (!fs::exists(file, ec)) continue;
            if (fs::remove(file, ec)) dlog("forget: " + kind + " of " + name + " removed");
            else dlog("forget: FAILED to remove " + kind + " of " + name + ": " + ec.message());
        }
}

void App::installPictureHooks() {
    PortableImage::rawView = [](const std::string& scan) {
        bool priorWork = false;
        for (const char* kind : {"mask", "ledger", "repair", "seen"}) priorWork = priorWork || hasPayload(scan, kind);
        return std::make_pair(payloadURL(scan, "rawview"), priorWork);
    };
    PortableImage::renderViewFile = [](const std::string& scan) { return payloadURL(scan, "renderview"); };
    PortableImage::hostPolarity = [](const std::string& scan) { return polarityChoice(scan); };
}
