// The launch lines, the crash context kept beside the log, and the helpers that text leaving
// the computer passes through (path stripping, redaction) or that start one of our own
// programs without a terminal.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "App/App/Build.h"
#include "App/Support/Support.h"
#include "App/L10n/L10n.h"
#include "App/ModelFeed/ModelFeed.h"
#include "NativeShim/Inference.h"
#include "NativeShim/System.h"
#include "Platform/Base/Paths.h"
#include "Platform/Base/Utf8.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"

namespace fs = std::filesystem;

namespace {

// Two crash contexts are kept apart here: the live one, shared between threads under contextLock
// and written to disk at each change, and the one the crashed run left, which startDiagnostics
// loads into lastCrashContext for uploadCrashReports. startDiagnostics must therefore read the old
// file before it calls noteCrashContext for the first time. The text helpers differ in strength:
// strippingPaths keeps the last component of a path, while redacted removes paths and file names
// altogether.
std::mutex contextLock;
Support::CrashContext liveContext;  // under contextLock

// The formatted text must fit 63 characters; beyond that strftime leaves the buffer's content
// unspecified.
std::string localTime(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

// Nothing means the file could not be read, while an empty text means it was read and is empty;
// the launch code relies on the difference to detect a crash record.
std::optional<std::string> readText(const fs::path& file, uint64_t maxBytes = 64 << 20) {
    const auto bytes = SafeFile::readAll(file, maxBytes);
    if (!bytes) return std::nullopt;
    return lossyUtf8(*bytes);
}

// Asks the password database by user ID, not the environment. The name points into the local
// buffer, so it is copied on return; a failed lookup gives an empty name, which callers must test
// for.
std::string loginName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return {};
}

// "DustDetector.onnx 12 MB 2026-12-01", or the name and " MISSING".
std::string modelEntry(const fs::path& folder, const char* name) {
    struct stat info {};
    const fs::path file = folder / name;
    // An empty file counts as missing too.
    if (::stat(file.c_str(), &info) != 0 || info.st_size <= 0) return std::string(name) + " MISSING";
    // Decimal megabytes, rounded down: 12,900,000 bytes show as 12 MB, and less than 1,000,000 as
    // 0 MB.
    return std::string(name) + " " + std::to_string(int64_t(info.st_size) / 1000000) + " MB " +
           localTime(info.st_mtime, "%Y-%m-%d");
}

}  // namespace

fs::path Support::logFolder() { return fs::path(dlogPath()).parent_path(); }

// A folder that cannot be opened gives an empty list. Directory order is unspecified, hence the
// sort, on which the choice of dumps in uploadCrashReports depends.
std::vector<std::string> Support::fileNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        std::error_code typeError;
        if (item.is_regular_file(typeError)) names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Support::besideExeModels() { return (Paths::executableDir() / "models" / "onnx").string(); }

Support::CrashContext Support::crashContext() {
    std::lock_guard<std::mutex> hold(contextLock);
    return liveContext;
}

// An absent argument keeps the field's last value, while an empty string clears it. The file is
// written under the lock, so its content cannot fall behind the live context when two threads
// report at once.
void Support::noteCrashContext(const std::optional<std::string>& frame, const std::optional<std::string>& tool) {
    std::lock_guard<std::mutex> hold(contextLock);
    if (frame) liveContext.frame = *frame;
    if (tool) liveContext.tool = *tool;
    try {
        SafeFile::replace(logFolder() / "crash-context.txt", liveContext.frame + "\n" + liveContext.tool + "\n");
    } catch (const std::exception&) {
        // The previous context stays; only the next crash report is less precise.
    }
}

void Support::startDiagnostics() {
    const fs::path logs = logFolder();
    std::error_code ec;
    fs::create_directories(logs, ec);
    // The folder is made first, as the handler is given it as the place for its records.
    qb_install_crash_handler(logs.c_str());

    const std::time_t now = std::time(nullptr);
    dlog("launch: ===== Quenby for Linux " + std::string(Build::version) + ", built " + Build::stamp() + ", " +
         localTime(now, "%Y-%m-%d") + " =====");
    const char* system = qb_system_info();
    dlog(std::string("launch: ") + (system ? system : ""));

    const Prefs& prefs = needs.prefs;
    // The argument is 0 only when the graphics card is switched on and this is not a safe start;
    // every other case passes 1.
    ort_net_set_cpu_only(prefs.useGraphicsCard && !needs.safeStart ? 0 : 1);
    const std::string mode = !prefs.useGraphicsCard ? "run on the CPU (Settings: graphics card off)"
                             : Switches::envIs("QUENBY_GPU", "0")
                                 ? "run on the CPU (QUENBY_GPU=0)"
                                 : "try the graphics card first, else the CPU";
    // hardware_concurrency may return 0 when the count is unknown, so at least 1 is shown.
    dlog("launch: Detect, Repair and the Verifier " + mode + " (" +
         std::to_string(std::max(1u, std::thread::hardware_concurrency())) + " threads)");

    const fs::path models = ModelFeed::shippedFolder();
    std::string entries;
    for (const char* name : {"DustDetector.onnx", "DustDetectorDigital.onnx", "LamaInpainter.onnx", "Verifier.onnx",
                             "VerifierConfirm.onnx", "face_detection_yunet_2023mar.onnx"})
        entries += (entries.empty() ? "" : ", ") + modelEntry(models, name);
    dlog("launch: models " +
         std::string(Paths::canonical(models) == Paths::canonical(besideExeModels()) ? "beside the app"
                                                                                     : "from the development folder") +
         ": " + entries);
    dlog("launch: prefs palette " + prefs.chromeStyle);

    std::string language = "launch: language " + L10n::lang().value_or("English");
    if (L10n::lang()) language += ", " + std::to_string(L10n::table().size()) + " strings";
    std::string preferred;
    for (const std::string& name : L10n::desktopLanguages()) preferred += (preferred.empty() ? "" : ", ") + name;
    dlog(language + "; the desktop prefers " + (preferred.empty() ? std::string("nothing") : preferred));

    const int elevated = qb_is_elevated();
    // Only a definite 1 counts as elevated; an unknown answer is logged but leaves the flag false.
    needs.runningElevated = elevated == 1;
    dlog(std::string("launch: running ") + (elevated == 0   ? "as a standard process"
                                            : elevated == 1 ? "ELEVATED (as root)"
                                                            : "at an unknown elevation"));

    if (const auto crash = readText(logs / "last-crash.txt")) {
        dlog("launch: THE LAST RUN CRASHED: " + trimmed(*crash));
        std::string id;
        std::random_device random;
        for (int i = 0; i < 8; ++i) id += "0123456789ABCDEF"[random() % 16];
        std::error_code moved;
        // The new name starts with "crash-", which makes the record a note for uploadCrashReports
        // and keeps the next launch from announcing it again. The random part, 8 hex digits, keeps
        // it apart from earlier records. An error in renaming is ignored, and the notice is still
        // shown.
        fs::rename(logs / "last-crash.txt", logs / ("crash-" + id + ".txt"), moved);
        needs.crashNoticePending = true;
        if (const auto context = readText(logs / "crash-context.txt")) {
            std::vector<std::string> lines;
            size_t start = 0;
            while (start <= context->size()) {
                const size_t end = std::min(context->find('\n', start), context->size());
                if (end > start) lines.push_back(context->substr(start, end - start));
                start = end + 1;
            }
            CrashContext last;
            if (!lines.empty()) last.frame = lines[0];
            if (lines.size() > 1) last.tool = lines[1];
            lastCrashContext = last;
        }
    }
    diagnosticsStarted = true;
    // Overwrites crash-context.txt with this run's context, so it has to stay below the block that
    // reads the old one.
    noteCrashContext(std::nullopt, needs.toolCase());
}

// Reduces each path it matches to its last component: "open /srv/a/b.jpg" becomes "open b.jpg". A
// path of one component, such as "/etc", has no folder part to drop and stays.
std::string Support::strippingPaths(std::string_view text) {
    if (text.find('/') == std::string_view::npos) return std::string(text);
    std::string work(text);
    // The home folder first, so that the login name in it never survives as a component.
    const std::string home = Paths::homeDir().lexically_normal().string();
    // A home of "/" would turn every slash into "~", and an empty one would match at the same
    // place forever.
    if (home.size() > 1) {
        std::string out;
        size_t at = 0;
        for (size_t hit; (hit = work.find(home, at)) != std::string::npos;) {
            const size_t end = hit + home.size();
            // The match must end at a component's end: with the home /home/kim, "/home/kim/a"
            // becomes "~/a", but "/home/kimono/a" is left alone.
            const bool whole = end == work.size() || std::string_view("/ \t\r\n\"'<>|,;)]").find(work[end]) != std::string_view::npos;
            out += work.substr(at, hit - at);
            out += whole ? "~" : home;
            at = end;
        }
        work = out + work.substr(at);
    }
    static const std::regex path(R"re((^|[\s"'<>|=(\[,])(~?/[^\s"'<>|]*)/([^\s"'<>|/]+))re", std::regex::optimize);
    const std::string login = loginName();
    std::string out;
    auto last = work.cbegin();
    for (std::sregex_iterator it(work.begin(), work.end(), path), end; it != end; ++it) {
        const std::smatch& m = *it;
        out.append(last, m[0].first);
        // The character before the path belongs to the match, so it is written back.
        out += m[1].str();
        // Catches the login name at the end of a path outside the home: "/media/kim" becomes "~"
        // for the login kim.
        out += !login.empty() && m[3].str() == login ? "~" : m[3].str();
        last = m[0].second;
    }
    out.append(last, work.cend());
    return out;
}

std::string Support::redacted(std::string_view text) {
    try {
        static const std::regex anyPath(R"(\S*[/\\]\S*)");
        static const std::regex fileName(R"([^\s/\\]+\.[A-Za-z][A-Za-z0-9]{0,4}(?![A-Za-z0-9]))");
        const std::string paths = std::regex_replace(std::string(text), anyPath, "<path>");
        return std::regex_replace(paths, fileName, "<file>");
    } catch (const std::regex_error&) {
        // Matching itself can throw as well; the whole text is then given up rather than returned
        // unredacted.
        return "<redacted>";
    }
}

std::string Support::redactedLogTail(size_t count) {
    const std::string log = readText(dlogPath()).value_or("");
    // These views point into log, which must stay unchanged until the loop below is done.
    std::vector<std::string_view> lines;
    std::string_view rest(log);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        if (end > 0) lines.push_back(rest.substr(0, end));
        // The last line may lack a line feed; end + 1 would then pass the end, which remove_prefix
        // does not allow.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    std::string out;
    // Blank lines were left out above and do not count: of 200 lines with a count of 120, the
    // output starts at index 80. The comparison keeps the unsigned subtraction from wrapping when
    // there are fewer.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += (out.empty() ? "" : "\n") + redacted(lines[i]);
    return out;
}

int Support::runHidden(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs) {
    // Only a program installed with this one: never a path that outside text could name.
    const fs::path resolved = Paths::canonical(program);
    // The program must lie directly in the executable's folder; one in a subfolder is refused with
    // -1 as well.
    if (resolved.parent_path() != Paths::canonical(Paths::executableDir())) {
        dlog("launch: refused to run " + resolved.filename().string() + ", which is not one of Quenby's programs");
        return -1;
    }
    // The pointers borrow from resolved and arguments, which both outlive the call. The first
    // entry is the program itself, and the closing null marks the end of the list.
    std::vector<const char*> argv{resolved.c_str()};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return qb_run_hidden(resolved.c_str(), argv.data(), timeoutMs);
}
