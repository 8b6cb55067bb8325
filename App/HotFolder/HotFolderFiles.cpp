// The hot folder's records and their two files, its life cycle and the views the window reads.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "App/HotFolder/HotFolder.h"
#include "NativeShim/ImageFiles.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Base/Paths.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

HotFolder::HandFlag HotFolder::handWork;
std::mutex HotFolder::keepLock;

namespace {

// Settings and lists are kept apart, so changeSettings() rewrites only the small settings file and
// saveLists() only the lists.
fs::path settingsFile() { return Paths::dataDir() / "hotfolder-settings.json"; }
fs::path listsFile() { return Paths::dataDir() / "hotfolder-state.json"; }

// A file that can't be read, isn't valid JSON or holds something other than an object gives
// nullopt, and the callers then keep their defaults. The false argument makes json::parse return a
// discarded value instead of throwing, and is_object() is false for that value.
std::optional<json> readJSON(const fs::path& file) {
    const auto bytes = SafeFile::readAll(file, 256u << 20);
    if (!bytes) return std::nullopt;
    auto j = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return j;
}

// Reads one member and reports whether it did. On a missing key or a wrong type `into` stays as it
// was, so callers can set a default first and ignore the result.
template <typename T>
bool readAs(const json& j, const char* key, T& into) {
    const auto found = j.find(key);
    if (found == j.end()) return false;
    // bool has to be tested before the arithmetic branch, because is_arithmetic is true for bool
    // as well and would ask for a number.
    if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) return false;
    } else if constexpr (std::is_arithmetic_v<T>) {
        // get() throws on a value of the wrong kind, so the kind is checked first. A number passes
        // whether whole or fractional, and reading 12.7 into an integer type would give 12.
        if (!found->is_number()) return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return false;
    }
    into = found->get<T>();
    return true;
}

// A missing key or a value that is not an array gives an empty list. Entries that are not strings
// are skipped and the rest keep their order.
std::vector<std::string> strings(const json& j, const char* key) {
    std::vector<std::string> out;
    const auto found = j.find(key);
    if (found == j.end() || !found->is_array()) return out;
    for (const auto& v : *found)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// Members of an object whose values `read` accepts; the others are dropped.
template <typename V>
std::map<std::string, V> members(const json& j, const char* key, const std::function<std::optional<V>(const json&)>& read) {
    std::map<std::string, V> out;
    const auto found = j.find(key);
    if (found == j.end() || !found->is_object()) return out;
    for (const auto& [k, v] : found->items())
        if (auto value = read(v)) out[k] = std::move(*value);
    return out;
}

// Takes all of the list or none of it: [4, 2.5, 9] gives nullopt, not [4, 9], since dropping one
// number would shift the meaning of those after it.
std::optional<std::vector<int64_t>> intList(const json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<int64_t> out;
    for (const auto& n : v) {
        if (!n.is_number_integer()) return std::nullopt;
        out.push_back(n.get<int64_t>());
    }
    return out;
}


// The Watching line: whole sentences, one for each combination of what there is to report, so that each
// is translated as one.
// l10n: returns
std::string watchingLine(long long done, long long open, long long review, long long failed) {
    // The tests run from three extra counts down to none, and each relies on the fuller
    // combinations having returned already. With open 2, review 0 and failed 1 the first two tests
    // fail and the third one answers. The arguments must follow the placeholders of their own
    // sentence, with the zero counts left out.
    if (open > 0 && review > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld need review, %lld FAILED",
                            done, open, review, failed);
    if (open > 0 && review > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld need review",
                            done, open, review);
    if (open > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld FAILED",
                            done, open, failed);
    if (open > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you",
                            done, open);
    if (review > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld need review, %lld FAILED",
                            done, review, failed);
    if (review > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld need review",
                            done, review);
    if (failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld FAILED",
                            done, failed);
    return Text::format("Watching \u2014 %lld repaired",
                            done);
}

// l10n: returns
std::string watchingLineOneMissing(long long done, long long open, long long review, long long failed,
                                   const char* missing) {
    // The same eight cases in the same order as watchingLine(), with the folder's name as the last
    // argument. A new count or a changed wording has to be carried through all three functions.
    if (open > 0 && review > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld need review, %lld FAILED"
                            "; the checked folder \u201c%s\u201d is not in In (renamed or moved?), so it is not watched",
                            done, open, review, failed, missing);
    if (open > 0 && review > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld need review"
                            "; the checked folder \u201c%s\u201d is not in In (renamed or moved?), so it is not watched",
                            done, open, review, missing);
    if (open > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld FAILED"
                            "; the checked folder \u201c%s\u201d is not in In (renamed or moved?), so it is not watched",
                            done, open, failed, missing);
    if (open > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you"
                            "; the checked folder \u201c%s\u201d is not in In (renamed or moved?), so it is not watched",
                            done, open, missing);
    if (review > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld need review, %lld FAILED"
                            "; the checked folder \u201c%s\u201d is not in In (renamed or moved?), so it is not watched",
                            done, review, failed, missing);
    if (review > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld need review"
                            "; the checked folder \u201c%s\u201d is not in In (renamed or moved?), so it is not watched",
                            done, review, missing);
    if (failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld FAILED"
                            "; the checked folder \u201c%s\u201d is not in In (renamed or moved?), so it is not watched",
                            done, failed, missing);
    return Text::format("Watching \u2014 %lld repaired"
                            "; the checked folder \u201c%s\u201d is not in In (renamed or moved?), so it is not watched",
                            done, missing);
}

// l10n: returns
std::string watchingLineMissing(long long done, long long open, long long review, long long failed, long long missing) {
    // The plural form, for two or more missing folders. It gives their number instead of a name,
    // so the last placeholder is %lld here and not %s.
    if (open > 0 && review > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld need review, %lld FAILED"
                            "; %lld checked folders are not in In (renamed or moved?), so they are not watched",
                            done, open, review, failed, missing);
    if (open > 0 && review > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld need review"
                            "; %lld checked folders are not in In (renamed or moved?), so they are not watched",
                            done, open, review, missing);
    if (open > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you, %lld FAILED"
                            "; %lld checked folders are not in In (renamed or moved?), so they are not watched",
                            done, open, failed, missing);
    if (open > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld open here, left for you"
                            "; %lld checked folders are not in In (renamed or moved?), so they are not watched",
                            done, open, missing);
    if (review > 0 && failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld need review, %lld FAILED"
                            "; %lld checked folders are not in In (renamed or moved?), so they are not watched",
                            done, review, failed, missing);
    if (review > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld need review"
                            "; %lld checked folders are not in In (renamed or moved?), so they are not watched",
                            done, review, missing);
    if (failed > 0)
        return Text::format("Watching \u2014 %lld repaired, %lld FAILED"
                            "; %lld checked folders are not in In (renamed or moved?), so they are not watched",
                            done, failed, missing);
    return Text::format("Watching \u2014 %lld repaired"
                            "; %lld checked folders are not in In (renamed or moved?), so they are not watched",
                            done, missing);
}

}  // namespace

// ---- records ----

HotFolder::Settings HotFolder::Settings::decode(const json& j) {
    // Starts from the defaults, and each readable member replaces one of them. A single bad value
    // therefore costs only that setting, not the whole record.
    Settings s;
    if (!j.is_object()) return s;
    std::string text;
    // input and output are optionals, so the text goes through a plain string first. A missing key
    // leaves them unset, which is different from an empty path.
    if (readAs(j, "input", text)) s.input = text;
    if (readAs(j, "output", text)) s.output = text;
    double number = 0;
    if (readAs(j, "threshold", number)) s.threshold = float(number);
    readAs(j, "secondLook", s.secondLook);
    readAs(j, "reviewHeavy", s.reviewHeavy);
    if (readAs(j, "reviewPercent", number) && std::isfinite(number)) s.reviewPercent = number;
    // Clamped whether the value came from the file or from the default: a stored 40 becomes 25,
    // and 0 becomes 0.5.
    s.reviewPercent = std::clamp(s.reviewPercent, 0.5, 25.0);
    readAs(j, "format", s.format);
    // Has to come after input and output are read. Without a stored suffix, a record that names a
    // folder gets "_cleaned" and one that names none gets an empty suffix. A stored empty suffix
    // counts as read and is kept.
    if (!readAs(j, "suffix", s.suffix)) s.suffix = s.input || s.output ? "_cleaned" : "";
    readAs(j, "desaturate", s.desaturate);
    readAs(j, "autoLevels", s.autoLevels);
    if (readAs(j, "autoLevelsClip", number) && std::isfinite(number)) s.autoLevelsClip = number;
    readAs(j, "overwrite", s.overwrite);
    readAs(j, "resume", s.resume);
    // A record without this key takes the value of resume, so resume must be read before it.
    if (!readAs(j, "wasWatching", s.wasWatching)) s.wasWatching = s.resume;
    readAs(j, "autoRotate", s.autoRotate);
    readAs(j, "saveQC", s.saveQC);
    readAs(j, "removeOriginals", s.removeOriginals);
    readAs(j, "removeEmptiedFolders", s.removeEmptiedFolders);
    if (readAs(j, "removeConfirmedFor", text)) s.removeConfirmedFor = text;
    readAs(j, "showQC", s.showQC);
    // Maps an In folder to the folders checked in it. An empty array is kept as an empty list,
    // which watchedFolders() tells apart from no entry at all.
    s.watched = members<std::vector<std::string>>(j, "watched", [](const json& v) -> std::optional<std::vector<std::string>> {
        if (!v.is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& e : v)
            if (e.is_string()) out.push_back(e.get<std::string>());
        return out;
    });
    if (const auto found = j.find("printSize"); found != j.end())
        if (const auto size = PrintSize::fromJSON(*found)) s.printSize = *size;
    readAs(j, "rawPolarity", s.rawPolarity);
    // Only "positive" is kept as stored; other text falls back to "auto", so later code meets just
    // these two values after a load.
    if (s.rawPolarity != "positive") s.rawPolarity = "auto";
    return s;
}

// The keys must match those in decode(). Unset optionals are left out rather than written as null.
// suffix and wasWatching are always written, so their fallbacks in decode() apply only to records
// that lack the key.
json HotFolder::Settings::encode() const {
    json j = json::object();
    if (input) j["input"] = *input;
    if (output) j["output"] = *output;
    j["threshold"] = threshold;
    j["secondLook"] = secondLook;
    j["reviewHeavy"] = reviewHeavy;
    j["reviewPercent"] = reviewPercent;
    j["format"] = format;
    j["suffix"] = suffix;
    j["desaturate"] = desaturate;
    j["autoLevels"] = autoLevels;
    j["autoLevelsClip"] = autoLevelsClip;
    j["overwrite"] = overwrite;
    j["resume"] = resume;
    j["wasWatching"] = wasWatching;
    j["autoRotate"] = autoRotate;
    j["saveQC"] = saveQC;
    j["removeOriginals"] = removeOriginals;
    j["removeEmptiedFolders"] = removeEmptiedFolders;
    if (removeConfirmedFor) j["removeConfirmedFor"] = *removeConfirmedFor;
    j["showQC"] = showQC;
    j["watched"] = watched;
    j["printSize"] = printSize.toJSON();
    j["rawPolarity"] = rawPolarity;
    return j;
}

// Turns the percentage into a fraction: 10 gives 0.10. With reviewHeavy off the limit is infinity,
// which no finite share can exceed. The range 0.5 to 25 is applied again because changeSettings()
// can set a value that never went through decode(): 40 gives 0.25, and 0.2 gives 0.005.
float HotFolder::Settings::flagLimit() const {
    if (!reviewHeavy) return std::numeric_limits<float>::infinity();
    if (reviewPercent > 0.5) return float(std::min(reviewPercent, 25.0) / 100.0);
    return 0.005f;
}

// The confirmation is stored as the In folder it was given for, so choosing another In folder
// makes it necessary again. With overwrite on, nothing needs confirming here.
bool HotFolder::Settings::removeNeedsConfirming() const {
    return removeOriginals && !overwrite && removeConfirmedFor != input;
}

// nullopt means no choice is stored for the current In folder, while an empty list means one is
// stored and is empty. The lookup uses the exact path text, so going back to an earlier In folder
// finds its own list again.
std::optional<std::vector<std::string>> HotFolder::Settings::watchedFolders() const {
    if (!input) return std::nullopt;
    const auto found = watched.find(*input);
    if (found == watched.end()) return std::nullopt;
    return found->second;
}

// The fields are read independently, so a damaged one loses its own entries and leaves the others
// whole.
HotFolder::Lists HotFolder::Lists::decode(const json& j) {
    Lists l;
    if (!j.is_object()) return l;
    const auto text = [](const json& v) -> std::optional<std::string> {
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    };
    l.processed = members<std::string>(j, "processed", text);
    l.flagged = strings(j, "flagged");
    l.failed = strings(j, "failed");
    l.look = strings(j, "look");
    l.skipped = members<int64_t>(j, "skipped", [](const json& v) -> std::optional<int64_t> {
        if (!v.is_number_integer()) return std::nullopt;
        return v.get<int64_t>();
    });
    l.listedAt = members<double>(j, "listedAt", [](const json& v) -> std::optional<double> {
        if (!v.is_number()) return std::nullopt;
        return v.get<double>();
    });
    l.boxes = members<std::vector<std::vector<int64_t>>>(
        j, "boxes", [](const json& v) -> std::optional<std::vector<std::vector<int64_t>>> {
            if (!v.is_array()) return std::nullopt;
            std::vector<std::vector<int64_t>> out;
            for (const auto& box : v) {
                auto b = intList(box);
                // One malformed box rejects the whole set for that path: [[1, 2], [3, "x"]] leaves
                // the path without a boxes entry rather than with half of them.
                if (!b) return std::nullopt;
                out.push_back(std::move(*b));
            }
            return out;
        });
    l.originalOf = members<std::string>(j, "originalOf", text);
    l.sizes = members<std::vector<int64_t>>(j, "sizes", intList);
    l.failReason = members<std::string>(j, "failReason", text);
    return l;
}

json HotFolder::Lists::encode() const {
    return json{{"processed", processed}, {"flagged", flagged}, {"failed", failed},   {"look", look},
                {"skipped", skipped},     {"listedAt", listedAt}, {"boxes", boxes},   {"originalOf", originalOf},
                {"sizes", sizes},         {"failReason", failReason}};
}

json HotFolder::AutoRecord::encode() const {
    json j{{"path", path}, {"threshold", threshold}, {"savedAt", savedAt}};
    if (fileSize) j["fileSize"] = *fileSize;
    if (fileModified) j["fileModified"] = *fileModified;
    return j;
}

// path, threshold and savedAt are required, and without any one of them there is no record.
// fileSize and fileModified may be missing and then stay unset, just as encode() leaves them out.
std::optional<HotFolder::AutoRecord> HotFolder::AutoRecord::decode(const json& j) {
    if (!j.is_object()) return std::nullopt;
    AutoRecord r;
    double number = 0;
    if (!readAs(j, "path", r.path) || !readAs(j, "threshold", number) || !readAs(j, "savedAt", r.savedAt))
        return std::nullopt;
    r.threshold = float(number);
    int64_t size = 0;
    // readAs() would accept a fractional number and cut it to a whole one, so the integer check
    // comes first and a size such as 12.7 is ignored.
    if (const auto found = j.find("fileSize"); found != j.end() && found->is_number_integer() && readAs(j, "fileSize", size))
        r.fileSize = size;
    if (readAs(j, "fileModified", number)) r.fileModified = number;
    return r;
}

// ---- statics ----

const std::set<std::string>& HotFolder::exts() {
    // Lower case and without the dot, and the set compares exactly, so an extension has to be
    // brought to that form before it is looked up.
    static const std::set<std::string> known{"tif", "tiff", "jpg", "jpeg", "png"};
    return known;
}

// Built from size and modification time without reading the contents: 2048 bytes modified at
// second 1700000000 gives "2048-1700000000". Fractions of a second are dropped. nullopt means stat
// failed, for example because the file is gone.
std::optional<std::string> HotFolder::fingerprint(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::to_string(int64_t(st.st_size)) + "-" + std::to_string(int64_t(st.st_mtim.tv_sec));
}

// l10n: returns
std::string HotFolder::missingFolderLine(const std::string& which, const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (which == "In") return "Can\u2019t find the In folder \u201c" + name + "\u201d. Choose it again, or put it back.";
    return "Can\u2019t find the Out folder \u201c" + name + "\u201d. Choose it again, or put it back.";
}

// ---- life ----

HotFolder::Settings HotFolder::storedSettings() {
    if (const auto j = readJSON(settingsFile())) return Settings::decode(*j);
    return {};
}

// Loads the saved state but starts no work. Neither lock is needed, since no other thread can know
// the object yet.
HotFolder::HotFolder() {
    settings_ = std::make_shared<const Settings>(storedSettings());
    if (const auto j = readJSON(listsFile())) lists = Lists::decode(*j);
}

HotFolder::~HotFolder() = default;

// Hands out a snapshot. changeSettings() puts a new object in place instead of editing this one,
// so a caller can go on reading its copy without the lock and sees values that belong together.
std::shared_ptr<const HotFolder::Settings> HotFolder::settings() const {
    std::lock_guard guard(settingsLock);
    return settings_;
}

// A failure to encode or write is logged and goes no further. The settings in memory stay in force
// either way.
void HotFolder::writeSettings(const Settings& s) {
    try {
        SafeFile::replace(settingsFile(), s.encode().dump());
    } catch (const std::exception& e) {
        dlog(std::string("hotfolder: settings not saved: ") + e.what());
    }
}

// Copies the current settings, changes the copy and swaps it in, so holders of an older snapshot
// are not disturbed. `change` runs with settingsLock held and should not call back into settings()
// or changeSettings().
void HotFolder::changeSettings(const std::function<void(Settings&)>& change) {
    std::shared_ptr<const Settings> next;
    {
        std::lock_guard guard(settingsLock);
        auto copy = std::make_shared<Settings>(*settings_);
        change(*copy);
        settings_ = copy;
        next = copy;
    }
    // Written after the lock is released, so that readers of settings() don't wait for the disk.
    writeSettings(*next);
}

void HotFolder::start() {
    const auto s = settings();
    // Without an In folder, or without an Out folder when overwrite is off, there is nothing to
    // run and the call returns silently.
    if (!s->input || (!s->output && !s->overwrite)) return;
    std::lock_guard guard(lock);
    // stop() leaves running_ set, so a start() that comes before the old poll thread has finished
    // does nothing. waitStopped() tells when a new start can take effect.
    if (running_) return;
    running_ = true;
    stopped = false;
    pausedFlag = false;
    // This takes settingsLock while `lock` is held. Code that holds settingsLock must therefore
    // not take `lock`, or the two could deadlock.
    changeSettings([](Settings& next) { next.wasWatching = true; });
    // A new flag for each run, because stop() sets the old one for good and work left from that
    // run may still hold it.
    cancel = std::make_shared<CancelFlag>();
    // Entries marked "failed" are forgotten at each start, so they no longer count as processed.
    // lists.failed is not touched, so its rows stay. erase() returns the next iterator, which
    // keeps the loop valid.
    for (auto it = lists.processed.begin(); it != lists.processed.end();)
        it = it->second == "failed" ? lists.processed.erase(it) : std::next(it);
    climb = Climb{};
    bumpUsage("hotfolder.started", 1);
    done = 0;
    qb_keep_awake(1);
    dlog("hotfolder: started, in " + s->input.value_or("-") + ", out " + (s->output ? *s->output : "(overwrite)"));
    // The thread's own shared_ptr keeps the object alive until pollThread() returns.
    // shared_from_this() requires that the HotFolder is already owned by a shared_ptr.
    std::shared_ptr<HotFolder> self = shared_from_this();
    Dispatch::global(Dispatch::QoS::utility).async([self] { self->pollThread(); });
}

// Only asks for the end and returns without waiting; running_ stays true for now. Use
// waitStopped() to wait for the end.
void HotFolder::stop() {
    std::shared_ptr<CancelFlag> token;
    {
        std::lock_guard guard(lock);
        stopped = true;
        token = cancel;
    }
    // A session that ends without stop() leaves wasWatching true on disk, which tells it apart
    // from one that was stopped on request.
    changeSettings([](Settings& next) { next.wasWatching = false; });
    token->set();
    qb_keep_awake(0);
}

// Returns true as soon as running_ is false, at once if nothing runs, and false if the timeout
// passes first. The wait gives up `lock` while it sleeps, so the caller must not be holding it.
bool HotFolder::waitStopped(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    return ended.wait_for(guard, timeout, [this] { return !running_; });
}

void HotFolder::setPaused(bool paused) {
    bool changed;
    {
        std::lock_guard guard(lock);
        changed = pausedFlag != paused;
        pausedFlag = paused;
    }
    // Setting the same state again logs and reports nothing.
    if (!changed) return;
    dlog(std::string("hotfolder: ") + (paused ? "paused" : "resumed"));
    report("");
}

// tab picks the list: 3 failed, 2 look, 1 flagged, anything else the recent frames. Details kept
// per path go with their row, so none stay behind without one. lists.processed is left alone, so
// dismissing a row does not make the file count as new.
void HotFolder::dismiss(const std::string& path, int tab) {
    {
        std::lock_guard guard(lock);
        const auto drop = [&](std::vector<std::string>& list) { list.erase(std::remove(list.begin(), list.end(), path), list.end()); };
        if (tab == 3) {
            drop(lists.failed);
            lists.failReason.erase(path);
        } else if (tab == 2) {
            drop(lists.look);
            lists.skipped.erase(path);
            lists.boxes.erase(path);
            lists.sizes.erase(path);
        } else if (tab == 1) {
            drop(lists.flagged);
        } else {
            recentFrames.erase(std::remove_if(recentFrames.begin(), recentFrames.end(),
                                              [&](const RecentFrame& r) { return r.path == path; }),
                               recentFrames.end());
            // Recent frames are not part of Lists, so there is nothing to save.
            return;
        }
    }
    // saveLists() takes `lock` itself, so the block above has to release it first.
    saveLists();
}

// Removes many rows from all the lists at once with a single save, where calling dismiss() for
// each would write the file every time. An empty set returns without writing.
void HotFolder::dropRows(const std::set<std::string>& paths) {
    if (paths.empty()) return;
    {
        std::lock_guard guard(lock);
        const auto drop = [&](std::vector<std::string>& list) {
            std::erase_if(list, [&](const std::string& p) { return paths.contains(p); });
        };
        drop(lists.failed);
        drop(lists.look);
        drop(lists.flagged);
        for (const std::string& p : paths) {
            lists.failReason.erase(p);
            lists.skipped.erase(p);
            lists.boxes.erase(p);
            lists.sizes.erase(p);
        }
        // A frame without a path can't match and is kept.
        std::erase_if(recentFrames, [&](const RecentFrame& r) { return r.path && paths.contains(*r.path); });
    }
    saveLists();
}

// skipped, boxes and sizes describe the rows in look, so they are emptied under the same lock and
// no reader sees one without the other.
void HotFolder::clearLook() {
    {
        std::lock_guard guard(lock);
        lists.look.clear();
        lists.skipped.clear();
        lists.boxes.clear();
        lists.sizes.clear();
    }
    saveLists();
}

void HotFolder::applyQCVisibility() {
    // POSIX has no hidden attribute; the folder keeps its name, so this only asks the shim.
    const auto s = settings();
    if (!s->input) return;
    const fs::path qcFolder = fs::path(*s->input) / "_qc";
    std::error_code ec;
    if (fs::is_directory(qcFolder, ec)) qbimg_set_hidden(qcFolder.c_str(), s->showQC ? 0 : 1);
}

// The copy is taken with fileLock already held, so two saves can't overlap and the later write has
// the newer lists. The lock order is fileLock, then `lock`; a caller must hold neither. Encoding
// and writing use the copy, so views don't wait for the disk.
void HotFolder::saveLists() {
    std::lock_guard files(fileLock);
    Lists copy;
    {
        std::lock_guard guard(lock);
        copy = lists;
    }
    const auto began = std::chrono::steady_clock::now();
    try {
        const std::string text = copy.encode().dump();
        // A failed write is caught here and logged, while a failure in encoding goes to the outer
        // catch. lastSaveBytes therefore changes whenever the encoding worked, and lastSaveSeconds
        // is set in every case.
        try {
            SafeFile::replace(listsFile(), text);
        } catch (const std::exception& e) {
            dlog(std::string("hotfolder: state not saved: ") + e.what());
        }
        lastSaveBytes = int64_t(text.size());
    } catch (const std::exception&) {
        // A path that is not valid UTF-8 cannot be encoded; the lists stay in memory.
    }
    lastSaveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// ---- views ----

bool HotFolder::running() const {
    std::lock_guard guard(lock);
    return running_;
}

bool HotFolder::pausedNow() const {
    std::lock_guard guard(lock);
    return running_ && pausedFlag;
}

// l10n: returns
std::string HotFolder::statusLine() const {
    // The first state that applies wins: stopped, images in work, paused, folder missing,
    // watching. A pause set while images are still in work shows "Processing" until inWork is
    // empty.
    std::lock_guard guard(lock);
    if (!running_) return "Hot Folder stopped.";
    if (inWork.size() == 1) return "Processing " + inWork.front() + "\u2026";
    if (inWork.size() > 1) return "Processing " + std::to_string(inWork.size()) + " images\u2026";
    if (pausedFlag) return "Paused";
    if (missingFolder) return *missingFolder;  // l10n: marked
    const long long open = openInApp.load(), review = (long long)lists.flagged.size(), failed = (long long)lists.failed.size();
    // One missing folder is given by name, several by number.
    if (missingChecked.size() == 1)
        return watchingLineOneMissing(done, open, review, failed, missingChecked.front().c_str());  // l10n: marked
    if (missingChecked.size() > 1)
        return watchingLineMissing(done, open, review, failed, (long long)missingChecked.size());  // l10n: marked
    return watchingLine(done, open, review, failed);  // l10n: marked
}

std::pair<int, std::optional<double>> HotFolder::waitingNow() const {
    std::lock_guard guard(lock);
    if (!running_ || waiting <= 0) return {0, std::nullopt};
    // A pace needs at least two finish times with time between them. Otherwise the count is
    // returned without an estimate.
    if (finishTimes.size() < 2 || finishTimes.back() <= finishTimes.front()) return {waiting, std::nullopt};
    // The pace is the span divided by the gaps, one fewer than the finish times. Five times spread
    // over 40 seconds give 10 seconds a frame; with 6 waiting and 2 in work the estimate is 8 * 10
    // = 80 seconds. Frames in work count in full.
    const double perFrame = std::chrono::duration<double>(finishTimes.back() - finishTimes.front()).count() /
                            double(finishTimes.size() - 1);
    return {waiting, double(waiting + int(inWork.size())) * perFrame};
}

// The four values are copied under one lock, so they belong to the same moment.
HotFolder::Monitor HotFolder::monitorNow() const {
    std::lock_guard guard(lock);
    return Monitor{lastName, lastOutcome, lastPreview, recentActivity};
}

// running() releases `lock` before memoLock is taken, so the two are not held together here.
std::vector<std::string> HotFolder::heldNow() const {
    if (!running()) return {};
    std::vector<std::pair<Clock::time_point, std::string>> held;
    {
        std::lock_guard guard(memoLock);
        for (const auto& [path, since] : heldSince) held.emplace_back(since, path);
    }
    // The time comes first in the pair, so the longest held file leads and equal times are ordered
    // by path.
    std::sort(held.begin(), held.end());
    std::vector<std::string> out;
    for (const auto& [since, path] : held) {
        // The disk is asked only after memoLock is released. A file that has gone, or can't be
        // checked, is left out of the answer but stays in heldSince.
        std::error_code ec;
        if (fs::exists(path, ec)) out.push_back(path);
    }
    return out;
}

// A full copy, so the caller can go through it without the lock and a later change does not reach
// it.
HotFolder::Lists HotFolder::listsNow() const {
    std::lock_guard guard(lock);
    return lists;
}

std::vector<HotFolder::RecentFrame> HotFolder::recentNow() const {
    std::lock_guard guard(lock);
    return recentFrames;
}

std::optional<std::string> HotFolder::missingFolderNow() const {
    std::lock_guard guard(lock);
    return missingFolder;
}

// Counts from the latest start(), which sets it back to zero; stop() leaves it readable.
int HotFolder::doneNow() const {
    std::lock_guard guard(lock);
    return done;
}

std::vector<std::string> HotFolder::inWorkNow() const {
    std::lock_guard guard(lock);
    return inWork;
}

HotFolder::Climb HotFolder::climbNow() const {
    std::lock_guard guard(lock);
    return climb;
}
