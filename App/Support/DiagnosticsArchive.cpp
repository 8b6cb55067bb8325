// Help ▸ Collect Diagnostics: the tail of the engine log with its folder paths stripped, the
// crash records, a short system description and the preferences (without the contact
// addresses), packed into one ZIP archive in process and shown in the file manager. The
// archive is made on a background queue; only the outcome comes back to the window.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "App/App/Build.h"
#include "App/Support/Support.h"
#include "App/Contribution/ZipArchive.h"
#include "App/Services/Services.h"
#include "NativeShim/System.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Paths.h"
#include "Platform/Base/Utf8.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kLogPieces = 20000;
constexpr uint64_t kMaxFile = uint64_t(512) << 20;

// Preferences that hold a way to reach the user: never archived.
constexpr const char* kContactKeys[] = {"crashContactEmail", "contributorContact"};

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The last `kLogPieces` pieces between line feeds (empty ones kept), each stripped of paths.
std::string strippedTail(const std::string& text) {
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    for (;;) {
        const size_t end = rest.find('\n');
        pieces.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    const size_t first = pieces.size() > kLogPieces ? pieces.size() - kLogPieces : 0;
    std::string out;
    for (size_t i = first; i < pieces.size(); ++i) {
        if (i > first) out += '\n';
        out += Support::strippingPaths(pieces[i]);
    }
    return out;
}

// The desktop folder as xdg-user-dir DESKTOP gives it: XDG_DESKTOP_DIR of the user-dirs file
// ("$HOME/…" or an absolute path, on a line of its own), else ~/Desktop; then the home itself
// when that folder is not there (a desktop set to the home, or a home without one), so the
// archive lands where the user can find it, never in the system's temporary folder.
fs::path desktopFolder() {
    const fs::path home = Paths::homeDir();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path dirs = (config && *config ? fs::path(config) : home / ".config") / "user-dirs.dirs";
    fs::path named = home / "Desktop";
    if (const auto bytes = SafeFile::readAll(dirs, 1 << 20)) {
        std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        while (!text.empty()) {
            const size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
            if (line.substr(0, key.size()) != key) continue;
            line.remove_prefix(key.size());
            const size_t close = line.find('"');
            if (close == std::string_view::npos) continue;
            std::string value(line.substr(0, close));
            if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) value = home.string() + value.substr(5);
            if (value.empty() || value.front() != '/') continue;
            named = fs::path(value).lexically_normal();
            if (named.filename().empty() && named.has_parent_path()) named = named.parent_path();  // "$HOME/"
        }
    }
    std::error_code ec;
    if (fs::is_directory(named, ec)) return named;
    return home;
}

}  // namespace

std::vector<Support::ArchiveEntry> Support::diagnosticsEntries(const fs::path& logs, const std::string& systemText) {
    const std::vector<std::string> names = fileNames(logs);
    std::vector<ArchiveEntry> out;
    for (const std::string& name : names) {
        const fs::path file = logs / name;
        const bool crashFile = (name.size() >= 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) ||
                               name.rfind("crash-", 0) == 0 || name == "last-crash.txt";
        if (name.rfind("quenby.log", 0) == 0 || name == "hotfolder-weight.log") {
            // Text: its folder paths never leave the computer.
            const auto bytes = SafeFile::readAll(file, kMaxFile);
            if (!bytes) continue;
            out.push_back({name + ".txt", bytesOf(strippedTail(lossyUtf8(*bytes)))});
        } else if (crashFile) {
            out.push_back({name, SafeFile::readAll(file, kMaxFile).value_or(std::vector<uint8_t>{})});
        }
    }
    out.push_back({"system.txt", bytesOf(systemText)});
    return out;
}

std::string Support::diagnosticsSystemText(int64_t images) {
    const char* system = qb_system_info();
    std::string text = "Quenby for Linux " + std::string(Build::version) + ", built " + Build::stamp() + "\n" +
                       (system ? system : "") + "\n" + "Images in the session: " + std::to_string(images) + "\n\n";
    const auto bytes = SafeFile::readAll(Paths::dataDir() / "prefs.json", 16 << 20);
    if (!bytes) return text;
    // Only a readable record goes in, re-written without the contact keys: a file that does not
    // parse could hold them anywhere.
    const nlohmann::json stored = nlohmann::json::parse(lossyUtf8(*bytes), nullptr, false);
    if (!stored.is_object()) return text + "prefs.json: unreadable\n";
    nlohmann::json kept = stored;
    for (const char* key : kContactKeys) kept.erase(key);
    text += "prefs.json:\n" + strippingPaths(kept.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
    return text;
}

fs::path Support::diagnosticsFolder() {
    if (const auto chosen = Switches::text("QUENBY_DIAG_DIR")) return fs::path(*chosen);
    return desktopFolder();
}

void Support::collectDiagnostics() {
    if (collectingDiagnostics) return;
    collectingDiagnostics = true;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const int64_t images = int64_t(needs.strip.size());
    const std::string name = "Quenby diagnostics " + std::string(stamp) + ".zip";
    std::weak_ptr<Support> weak = needs.self();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, images, name] {
        const fs::path logs = logFolder();
        const fs::path folder = diagnosticsFolder();
        std::optional<std::string> failure;
        size_t count = 0;
        try {
            const std::vector<ArchiveEntry> entries = diagnosticsEntries(logs, diagnosticsSystemText(images));
            std::vector<ZipArchive::Entry> packed;
            for (const ArchiveEntry& e : entries) packed.push_back({e.name, e.bytes});
            count = entries.size();
            const std::vector<uint8_t> zip = ZipArchive::pack(packed);
            if (!Paths::makeFolders(folder)) throw Failure("the folder " + folder.filename().string() + " cannot be made");
            SafeFile::replace(folder / name, std::span<const uint8_t>(zip), 0600);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        auto support = weak.lock();
        if (!support) return;
        support->needs.post([weak, failure, count, folder, name, logs] {
            auto support = weak.lock();
            if (!support) return;
            support->collectingDiagnostics = false;
            if (failure) {
                dlog("diagnostics: zip failed: " + *failure);
                support->needs.say("Could not make the diagnostics zip (" + *failure + "). The logs are in " + logs.string() + ".");
                return;
            }
            dlog("diagnostics: " + std::to_string(count) + " file(s) zipped to " + folder.string());
            // The whole folder: a last component alone ("tmp", the user's name) does not say where.
            support->needs.say("Saved " + name + " to " + folder.string() + ". Send it to " + Services::supportEmail() +
                     ", or post it in the Discord.");
            const std::string archive = (folder / name).string();
            if (support->needs.reveal) support->needs.reveal(archive);
            else qb_reveal(archive.c_str());
        });
    });
}
