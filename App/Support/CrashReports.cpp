// Crash reports: what earlier crashes left in the log folder (the kept crash records and any
// dump files), with a redacted description of the moment, sealed and sent once each. A marker
// file guards against a crash during the sending itself: found at the next launch, it sets
// everything pending aside unsent.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "App/App/Build.h"
#include "App/Contribution/Contribution.h"
#include "App/Support/Support.h"
#include "App/Services/Services.h"
#include "NativeShim/Http.h"
#include "NativeShim/System.h"
#include "Platform/Base/Utf8.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// uploadCrashReports gathers the names not yet listed in the preferences, builds the description
// on the calling thread, and leaves reading the dumps and sending to a background queue. The
// preference list uploadedCrashReports is the only record of what is done: sent and set-aside
// names both go there, and no report is deleted from the folder. Names join that list only after
// put has reported success or when they are deliberately set aside, so a failed upload stays
// pending for the next run.
constexpr size_t kMaxDumps = 10;
constexpr uint64_t kMaxDumpBytes = uint64_t(256) << 20;

// The size test comes first because the subtraction would wrap for a text shorter than the tail.
bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An unreadable file gives an empty text, so it does not count as a note from exit below.
std::string textOf(const fs::path& file) {
    const auto bytes = SafeFile::readAll(file, 1 << 20);
    return bytes ? lossyUtf8(*bytes) : std::string();
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// True only for a status from 200 to 299. A failure to seal returns before the request, so
// unsealed bytes are never sent.
bool put(const std::string& object, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> sealed;
    try {
        sealed = Contribution::sealForDrop(bytes);
    } catch (const std::exception&) {
        return false;
    }
    const int status = qb_http_put(Services::downloadHost().c_str(), ("/drop/" + object).c_str(), sealed.data(),
                                   int(sealed.size()));
    return status >= 200 && status <= 299;
}

}  // namespace

// Works byte by byte: "a b(1).dmp" becomes "a_b_1_.dmp", and a two-byte UTF-8 letter becomes two
// underscores. No slash survives, so the result stays one component of the object's path.
std::string Support::objectNamePart(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        out += plain ? c : '_';
    }
    return out;
}

void Support::uploadCrashReports() {
    Prefs& prefs = needs.prefs;
    if (!prefs.sendCrashReports) return;
    const fs::path logs = logFolder();
    const std::vector<std::string> names = fileNames(logs);
    std::error_code ec;
    const std::set<std::string> sent(prefs.uploadedCrashReports.begin(), prefs.uploadedCrashReports.end());

    std::vector<std::string> dumps, notes;
    for (const std::string& name : names) {
        if (sent.count(name)) continue;
        if (endsWith(name, ".dmp")) dumps.push_back(name);
        else if (name.rfind("crash-", 0) == 0 && endsWith(name, ".txt") && name != "crash-context.txt") notes.push_back(name);
    }
    // fileNames sorts by name, so this keeps the last ten by name: of 13 dumps the first 3 go.
    // Those are not recorded as done and stay candidates for a later run.
    if (dumps.size() > kMaxDumps) dumps.erase(dumps.begin(), dumps.end() - kMaxDumps);

    // Merging through a set drops duplicates, so a name may be set aside twice without harm.
    const auto setAside = [this, &prefs](const std::vector<std::string>& more) {
        std::set<std::string> all(prefs.uploadedCrashReports.begin(), prefs.uploadedCrashReports.end());
        all.insert(more.begin(), more.end());
        prefs.uploadedCrashReports.assign(all.begin(), all.end());
        needs.savePrefs();
    };

    const size_t exitNotes = size_t(std::count_if(notes.begin(), notes.end(), [&](const std::string& n) {
        return textOf(logs / n).find("at exit") != std::string::npos;
    }));
    // Dumps are held back only if every note is from exit: with 2 such notes and 3 dumps, the 3
    // dumps are recorded as done and the notes still go out. One other note among them lets all
    // the dumps through, as nothing here ties a dump to its note.
    if (!notes.empty() && exitNotes == notes.size() && !dumps.empty()) {
        dlog("crash reports: " + std::to_string(exitNotes) + " crash note(s) are from exit; " +
             std::to_string(dumps.size()) + " dump(s) left unsent");
        setAside(dumps);
        dumps.clear();
    }
    if (notes.empty() && dumps.empty()) return;

    const fs::path marker = logs / "reporting-crash";
    if (fs::exists(marker, ec)) {
        dlog("crash reports: the last attempt to send them did not finish; " + std::to_string(notes.size() + dumps.size()) +
             " set aside");
        std::vector<std::string> all = notes;
        all.insert(all.end(), dumps.begin(), dumps.end());
        setAside(all);
        // Removed after the list is saved: a crash between the two steps finds the marker again
        // and repeats the setting aside.
        fs::remove(marker, ec);
        return;
    }
    try {
        SafeFile::replace(marker, std::string_view("reporting"));
    } catch (const std::exception&) {
        // Without the marker a crash while sending is only sent again next time.
    }

    const std::string machine = Contribution::installID();
    nlohmann::json markers = nlohmann::json::array();
    for (const std::string& note : notes) {
        const auto bytes = SafeFile::readAll(logs / note, 1 << 20);
        if (bytes) markers.push_back(redacted(trimmed(lossyUtf8(*bytes))));
    }
    // The context of the run that crashed, which startDiagnostics read from disk, not the live
    // one; both fields are empty if it found none.
    const CrashContext last = lastCrashContext.value_or(CrashContext{});
    const char* system = qb_system_info();
    const nlohmann::json info = {
        {"app", std::string(Build::version) + " (Linux)"},
        {"crash_markers", markers},
        {"email", trimmed(prefs.crashContactEmail)},
        {"frame", last.frame},
        {"log_tail_redacted", redactedLogTail(120)},
        {"machine", machine},
        {"os", Contribution::windowsVersion(system ? system : "")},
        {"platform", "linux"},
        {"tool", last.tool},
    };

    std::weak_ptr<Support> weak = needs.self();
    // The block takes copies and a weak pointer, so sending goes on without Support, but then
    // nothing is recorded as delivered.
    Dispatch::global(Dispatch::QoS::utility).async([weak, info, notes, dumps, machine, logs, marker] {
        using namespace std::chrono;
        const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
        std::vector<std::string> delivered;
        try {
            // The replace handler turns invalid UTF-8 into a replacement character, where the
            // default would throw and hold back the notes.
            const std::string body = info.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            // All notes travel in one object, so they are delivered together or not at all.
            if (put("quenby-crashinfo-" + machine + "-" + std::to_string(now) + ".json.enc",
                    std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size())))
                delivered = notes;
        } catch (const std::exception&) {
            // Not serialisable: the notes stay pending.
        }
        // Each dump is an object of its own, and one that fails does not stop the next.
        for (const std::string& dump : dumps) {
            const auto bytes = SafeFile::readAll(logs / dump, kMaxDumpBytes);
            if (!bytes) continue;
            std::string spaced = dump;
            std::replace(spaced.begin(), spaced.end(), ' ', '_');
            if (put("quenby-crash-" + machine + "-" + objectNamePart(spaced) + ".enc", *bytes)) delivered.push_back(dump);
        }
        dlog("crash reports: " + std::to_string(notes.size()) + " crash note(s), " + std::to_string(dumps.size()) +
             " dump(s); sent " + std::to_string(delivered.size()) + " of " + std::to_string(notes.size() + dumps.size()));
        if (!delivered.empty()) {
            if (auto support = weak.lock()) {
                // Preferences are touched on the window's thread only. The list is read afresh
                // there, so names added during the sending are kept.
                support->needs.post([weak, delivered] {
                    auto support = weak.lock();
                    if (!support) return;
                    Prefs& prefs = support->needs.prefs;
                    std::set<std::string> all(prefs.uploadedCrashReports.begin(), prefs.uploadedCrashReports.end());
                    all.insert(delivered.begin(), delivered.end());
                    prefs.uploadedCrashReports.assign(all.begin(), all.end());
                    support->needs.savePrefs();
                });
            }
        }
        std::error_code ec;
        // Reached after failed uploads too, so these are tried again next time and not taken for a
        // crash.
        fs::remove(marker, ec);
    });
}
