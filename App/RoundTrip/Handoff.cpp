// The hand-off intake: the marker, the Photoshop sidecar and the trusted parent, and the tables
// the rest of the round trip reads.

#include "App/RoundTrip/Handoff.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "App/App/App.h"
#include "App/PictureModel/PortableImage.h"
#include "NativeShim/System.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace fs = std::filesystem;

namespace Handoff {

namespace {

// 4 << 20 is 4,194,304 bytes; this is the limit handed to the reader of the marker, while the much
// smaller sidecar gets 65,536.
constexpr uint64_t kMarkerLimit = 4 << 20;
constexpr uint64_t kSidecarLimit = 1 << 16;
// The age test is strict: a marker 899 s old is still taken, one exactly 900 s old is ignored.
constexpr double kStaleSeconds = 900;
// Tolerance for clocks that differ: a marker dated 60 s ahead still passes, one dated 61 s ahead
// does not.
constexpr double kAheadSeconds = 60;

// State shared by the whole namespace. Hold `lock` for every read or write of the fields. The maps
// and sets are indexed by what key() returns, except renderViewsDropped, which holds payload keys.
// Lookups return copies, so no reference into a table outlives the lock.
struct Tables {
    std::mutex lock;
    std::map<std::string, std::string> hosts;
    std::map<std::string, DNGRepair::Crop> crops;
    std::map<std::string, std::string> copies;
    std::map<std::string, std::string> renders;
    // Keys whose render takeLook() has already handed out. A fresh render from a marker, or
    // forgetLook(), takes the key out again.
    std::set<std::string> lookTaken;
    std::set<std::string> autoClean;
    std::set<std::string> keptHandWork;
    // Payload keys, that is the stems of the removed ".renderview" files, so a frame's path or its
    // key() will not match here.
    std::set<std::string> renderViewsDropped;
    // Counts the calls of roundTripPaths() that recognised at least one file, not the files
    // themselves.
    int64_t handOffs = 0;
};

// Built on first use, which the language makes thread-safe for a local static. The caller takes
// the lock itself, and std::mutex is not recursive: calling host(), crop(), claim() or another
// locking function while holding it would hang.
Tables& tables() {
    static Tables t;
    return t;
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Length of the line break starting at `i`, 0 when none does.
size_t breakAt(const std::string& s, size_t i) {
    // Needs `i` below s.size(). A multi-byte break cut off at the end of the text fails its length
    // check and counts as ordinary text.
    const auto c = static_cast<unsigned char>(s[i]);
    // "\r\n" is consumed as one break of two bytes; a lone "\r" is a break of its own.
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    // C2 85 is U+0085 in UTF-8, and E2 80 A8 or A9 below are U+2028 and U+2029.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return 3;
    return 0;
}

// Blank lines vanish, so callers count by non-empty lines: "a\r\n\r\nb" gives "a" and "b". A line
// holding just spaces is kept, as nothing is trimmed here.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = breakAt(text, i)) {
            if (!line.empty()) lines.push_back(line);
            line.clear();
            i += n;
        } else {
            line += text[i++];
        }
    }
    // The last line need not end in a break.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Length of the white space (ASCII blanks and the Unicode space separators) starting at `i`.
size_t spaceAt(const std::string& s, size_t i) {
    // Past the end this yields 0, which matches none of the bytes tested below, so the multi-byte
    // tests need no length checks of their own.
    const auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = b(i);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && b(i + 1) == 0xA0) return 2;
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
    // Covers U+2000 to U+200A, and U+202F.
    if (c == 0xE2 && b(i + 1) == 0x80 && ((b(i + 2) >= 0x80 && b(i + 2) <= 0x8A) || b(i + 2) == 0xAF)) return 3;
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// For " a b " the start settles at 1, the end moves to 2 after "a" and to 4 after "b", and the
// result is "a b". Text made of blanks alone leaves end equal to start and gives an empty string.
std::string trimmed(const std::string& s) {
    size_t start = 0;
    while (start < s.size()) {
        const size_t n = spaceAt(s, start);
        if (!n) break;
        start += n;
    }
    // The end is found by scanning forward, so that multi-byte spaces are recognised whole.
    size_t end = start, i = start;
    while (i < s.size()) {
        if (const size_t n = spaceAt(s, i)) {
            i += n;
        } else {
            // Stepping by single bytes is enough: the continuation bytes of a UTF-8 character lie
            // in 80 to BF and so are never mistaken for the first byte of a space.
            ++i;
            end = i;
        }
    }
    return s.substr(start, end - start);
}

// The whole text has to be a number: "12x", an empty string and a leading blank all fail, so
// callers trim first. std::from_chars ignores the locale, so the decimal sign is a point
// everywhere.
std::optional<double> number(const std::string& text) {
    double value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // std::from_chars accepts "inf" and "nan", hence the test for a finite value; "1e999" is
    // already refused through ec.
    if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

// symlink_status looks at the link itself, so a link to a regular file gives false, as does a
// missing file.
bool isRegularNotLink(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

fs::path looksFolder() { return SavedEdits::editsDir() / "handoff-looks"; }

// A render the marker names is used only when it is a file directly in "handoff-looks".
bool inLooksFolder(const std::string& render) {
    const fs::path p(render);
    // A relative path would depend on the working directory, so it is refused before the disk is
    // asked.
    if (!p.is_absolute() || !isRegularNotLink(p)) return false;
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    // Just the parent folder is compared, which is why a file in a subfolder of "handoff-looks" is
    // refused. Both sides go through the same canonical form first.
    return Paths::canonical(p.parent_path()) == Paths::canonical(looksFolder());
}

std::optional<DNGRepair::Crop> cropField(const std::string& field) {
    // At least four numbers, right past left, bottom past top, and not the whole frame.
    int numbers = 0;
    // The `<=` lets an empty piece after a trailing comma be looked at too. The last piece sets
    // start to size + 1, which ends the loop.
    for (size_t start = 0; start <= field.size();) {
        const size_t comma = std::min(field.find(',', start), field.size());
        if (number(trimmed(field.substr(start, comma - start)))) ++numbers;
        start = comma + 1;
    }
    if (numbers < 4) return std::nullopt;
    auto crop = DNGRepair::Crop::fromText(field);
    // Written as negated "greater than" tests so that a NaN edge would be refused as well.
    if (!crop || !(crop->right > crop->left) || !(crop->bottom > crop->top)) return std::nullopt;
    // Edges are fractions of the frame. Left 0, top 0, right 1, bottom 1 is no crop at all and
    // gives nothing; the same with bottom 0.9 is kept.
    if (crop->left <= 0 && crop->top <= 0 && crop->right >= 1 && crop->bottom >= 1) return std::nullopt;
    return crop;
}

// Consumes the marker and fills the tables from it, returning the keys it claims. The first
// non-empty line is the time in seconds since the epoch, the second the host word and options, and
// the rest are frames: path, crop, working copy and render, separated by tabs. An empty result
// means no marker, a refused one, or no usable path in it.
std::set<std::string> claimedKeys() {
    const fs::path marker = SavedEdits::editsDir() / "handoff";
    std::error_code ec;
    // Asks about the entry itself, so a dangling link counts as present and is cleared away below
    // instead of staying there.
    if (!fs::exists(fs::symlink_status(marker, ec))) return {};
    SafeFile::Identity read;
    const auto bytes = SafeFile::readAllNoFollow(marker, kMarkerLimit, read);
    // Removed before anything is checked, so a marker counts for one launch at most, whether it is
    // accepted, stale or unreadable.
    fs::remove(marker, ec);
    if (!bytes) {
        dlog("handoff: the marker could not be read; ignored");
        return {};
    }
    const std::vector<std::string> lines = nonEmptyLines(std::string(bytes->begin(), bytes->end()));
    // Time, host words and at least one frame.
    if (lines.size() < 3) {
        dlog("handoff: marker has " + std::to_string(lines.size()) + " line(s); ignored");
        return {};
    }
    const std::optional<double> written = number(trimmed(lines[0]));
    if (!written) {
        dlog("handoff: marker's time line is not a number; ignored");
        return {};
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double age = now - *written;
    // A marker dated ahead of the clock is a replay or a forgery unless the clocks merely differ.
    if (age < -kAheadSeconds) {
        // Converting a double too large for int64_t is undefined, and the time line may hold any
        // finite number, so the value is capped at 9e15 first.
        dlog("handoff: marker is dated " + std::to_string(int64_t(std::min(-age, 9e15))) + " s ahead; ignored");
        return {};
    }
    if (!(age < kStaleSeconds)) {
        dlog("handoff: marker is " + std::to_string(int64_t(std::min(age / 60, 9e15))) + " min old; ignored");
        return {};
    }

    std::vector<std::string> words;
    {
        // Lower-cased so that the words match the spellings hostName() and hostExe() compare with.
        // Splitting at spaces skips runs of them: "Photoshop  autoclean" gives "photoshop" and
        // "autoclean". "autoclean" is accepted in any position.
        const std::string second = lower(lines[1]);
        size_t i = 0;
        while (i < second.size()) {
            const size_t space = std::min(second.find(' ', i), second.size());
            if (space > i) words.push_back(second.substr(i, space - i));
            i = space + 1;
        }
    }
    const std::string hostWord = words.empty() ? std::string() : words.front();
    const bool autoclean = std::find(words.begin(), words.end(), "autoclean") != words.end();

    std::set<std::string> claimed;
    int crops = 0, copies = 0, renders = 0;
    Tables& t = tables();
    for (size_t n = 2; n < lines.size(); ++n) {
        std::vector<std::string> fields;
        const std::string& line = lines[n];
        size_t start = 0;
        // At most three cuts, so there are one to four fields, and any further tab stays inside
        // the render field.
        for (int cut = 0; cut < 3; ++cut) {
            const size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        const std::string path = trimmed(fields[0]);
        if (path.empty()) continue;
        const std::string k = key(path);
        // The path is claimed even when its crop, copy or render is refused below; those are
        // extras. Two lines with the same key count as one frame.
        claimed.insert(k);
        std::optional<DNGRepair::Crop> crop = fields.size() > 1 ? cropField(fields[1]) : std::nullopt;
        std::optional<std::string> copy;
        if (fields.size() > 2 && !fields[2].empty()) {
            if (acceptableCopy(path, fields[2])) copy = fields[2];
            else dlog("handoff: " + fileName(path) + "'s working copy is not a DNG beside it; a new copy will be made");
        }
        std::optional<std::string> render;
        if (fields.size() > 3 && !fields[3].empty()) {
            if (inLooksFolder(fields[3])) render = fields[3];
            else dlog("handoff: " + fileName(path) + "'s render is not in handoff-looks; ignored");
        }
        {
            std::lock_guard held(t.lock);
            t.hosts[k] = hostWord;
            if (crop) t.crops[k] = *crop;
            if (copy) t.copies[k] = *copy;
            if (render) {
                t.renders[k] = *render;
                // A new render makes the look available again, even if an earlier one for this
                // frame was already taken.
                t.lookTaken.erase(k);
            }
            if (autoclean) t.autoClean.insert(k);
        }
        crops += crop ? 1 : 0;
        copies += copy ? 1 : 0;
        if (render) {
            // Done after the lock is released, as in forgetLook(): should anything reached from
            // here ask these tables, it would otherwise wait on its own thread's lock.
            RenderMap::forget(path);
            ++renders;
        }
    }
    dlog("handoff: marker from " + hostWord + (autoclean ? " (autoclean)" : "") + ", " + std::to_string(claimed.size()) +
         " frame(s): " + std::to_string(crops) + " with a crop, " + std::to_string(copies) + " with a copy, " +
         std::to_string(renders) + " with a render");
    return claimed;
}

}  // namespace

// The form under which the tables know a file. Lookups and inserts must both use it, or two
// spellings of one path would miss each other. Trailing slashes are dropped, so "/a/b/" and "/a/b"
// agree; an empty path gives an empty key.
std::string key(const std::string& path) {
    if (path.empty()) return {};
    std::string k = SavedEdits::canonicalPath(path);
    while (!k.empty() && k.back() == '/') k.pop_back();
    return k;
}

// Decides which opened paths came from a host, asking three sources in turn: the marker,
// Photoshop's sidecar, then the parent process. A path settled by one source is skipped by the
// later ones, so their host word cannot replace the earlier one. The result holds the paths as
// they were passed in, not their keys.
std::set<std::string> roundTripPaths(const std::vector<std::string>& paths, const std::optional<std::string>& parentHost) {
    // These hooks let PortableImage fetch a frame's crop and look from the tables. They are set
    // before the marker is read, on every call, even when nothing turns out to be handed over.
    PortableImage::hostCrop = [](const std::string& scan) { return crop(scan); };
    PortableImage::hostLook = [](const std::string& scan) { return takeLook(scan); };

    const std::set<std::string> claimed = claimedKeys();
    std::set<std::string> result;
    for (const auto& path : paths)
        if (!path.empty() && claimed.contains(key(path))) result.insert(path);
    // Stays quiet when the opened files and the marker's frames match exactly. With 3 opened, 3
    // claimed and 2 in common it logs the difference; the unmatched paths can still be recognised
    // below.
    if (!claimed.empty() && !(result.size() == paths.size() && paths.size() == claimed.size())) {
        dlog("handoff: " + std::to_string(result.size()) + " of the " + std::to_string(paths.size()) +
             " opened are claimed by the marker's " + std::to_string(claimed.size()));
    }

    Tables& t = tables();
    for (const auto& path : paths) {
        if (path.empty() || result.contains(path)) continue;
        const auto ps = sidecar(path);
        // Any other app name leaves the path to the parent check.
        if (!ps || ps->app != "photoshop") continue;
        {
            std::lock_guard held(t.lock);
            t.hosts[key(path)] = "photoshop";
        }
        result.insert(path);
        dlog("handoff: " + fileName(path) + " has Photoshop's sidecar (document " + (ps->doc.empty() ? "?" : ps->doc) +
             ")");
    }

    if (parentHost) {
        std::vector<std::string> rest;
        for (const auto& path : paths)
            if (!result.contains(path)) rest.push_back(path);
        // claim() takes the lock for itself, so it must not be held here.
        const std::set<std::string> claimedByParent = claim(rest, *parentHost);
        result.insert(claimedByParent.begin(), claimedByParent.end());
    }
    if (!result.empty()) {
        std::lock_guard held(t.lock);
        ++t.handOffs;
    }
    return result;
}

// Records the host word without checking it or looking for the files; the caller answers for both.
// An earlier word for the same path is overwritten, which is why roundTripPaths() passes just the
// paths still unclaimed.
std::set<std::string> claim(const std::vector<std::string>& paths, const std::string& hostWord) {
    std::set<std::string> result;
    Tables& t = tables();
    for (const auto& path : paths) {
        if (path.empty()) continue;
        {
            std::lock_guard held(t.lock);
            t.hosts[key(path)] = hostWord;
        }
        result.insert(path);
    }
    if (!result.empty())
        dlog("handoff: " + std::to_string(result.size()) + " file(s) claimed by the " + hostWord +
             " launch (parent process)");
    return result;
}

bool isRoundTrip(const std::string& path) { return host(path).has_value(); }

std::optional<std::string> host(const std::string& path) {
    Tables& t = tables();
    {
        // Nothing handed over, the usual case: no canonical path worked out (a look at the disk,
        // asked of every frame of a long roll each time the menus are brought up to date).
        std::lock_guard held(t.lock);
        if (t.hosts.empty()) return std::nullopt;
    }
    // Worked out between the two locks so that other threads do not wait for a look at the disk.
    // The table may change meanwhile, so the search starts afresh under the second lock.
    const std::string k = key(path);
    std::lock_guard held(t.lock);
    const auto found = t.hosts.find(k);
    if (found == t.hosts.end()) return std::nullopt;
    return found->second;
}

// Expects the lower-case word as the tables hold it. An unknown or empty word gets the neutral
// "the editor", whereas hostExe() returns nothing for it.
std::string hostName(const std::string& word) {
    if (word == "lightroom") return "Lightroom";
    if (word == "photoshop") return "Photoshop";
    if (word == "captureone") return "Capture One";
    return "the editor";
}

std::optional<std::string> hostExe(const std::string& word) {
    if (word == "lightroom") return "lightroom.exe";
    if (word == "photoshop") return "photoshop.exe";
    if (word == "captureone") return "captureone.exe";
    return std::nullopt;
}

bool autoClean(const std::string& path) {
    Tables& t = tables();
    std::lock_guard held(t.lock);
    return t.autoClean.contains(key(path));
}

int64_t handOffs() {
    Tables& t = tables();
    std::lock_guard held(t.lock);
    return t.handOffs;
}

// Compares the parent's full path with entries of the form "word=path" and returns the word of the
// first match. "Photoshop=/opt/ps" matches a parent at /opt/ps and gives "photoshop". A bare
// program name is never enough, since both sides must be absolute.
std::optional<std::string> trustedHostOf(const std::string& parentExe, const std::vector<std::string>& trusted) {
    if (parentExe.empty() || !fs::path(parentExe).is_absolute()) return std::nullopt;
    const fs::path parent = Paths::canonical(parentExe);
    for (const auto& entry : trusted) {
        // The first "=" splits the entry, so the path itself may contain more of them. Entries
        // without one are skipped.
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string word = lower(trimmed(entry.substr(0, eq)));
        const fs::path location(entry.substr(eq + 1));
        if (word.empty() || !location.is_absolute()) continue;
        if (Paths::canonical(location) == parent) return word;
    }
    return std::nullopt;
}

std::optional<std::string> trustedParentHost(const std::vector<std::string>& trusted) {
    // Worked out once per process. Later calls get the first answer even if they pass a different
    // list, and the log line appears once.
    static const std::optional<std::string> answer = [&trusted] {
        const std::string exe = qb_parent_exe();
        std::optional<std::string> word = trustedHostOf(exe, trusted);
        dlog("launch: parent process " + (exe.empty() ? std::string("unknown") : exe) +
             (word ? "; a trusted " + *word + " launch" : std::string()));
        return word;
    }();
    return answer;
}

// Returns what the marker named, without checking that the file is still there; takeLook() does
// that when it reads.
std::optional<fs::path> render(const std::string& path) {
    const std::string k = key(path);
    Tables& t = tables();
    std::lock_guard held(t.lock);
    const auto found = t.renders.find(k);
    if (found == t.renders.end()) return std::nullopt;
    return fs::path(found->second);
}

std::optional<DNGRepair::Crop> crop(const std::string& path) {
    const std::string k = key(path);
    Tables& t = tables();
    std::lock_guard held(t.lock);
    const auto found = t.crops.find(k);
    if (found == t.crops.end()) return std::nullopt;
    return found->second;
}

std::optional<fs::path> copy(const std::string& path) {
    const std::string k = key(path);
    Tables& t = tables();
    std::lock_guard held(t.lock);
    const auto found = t.copies.find(k);
    if (found == t.copies.end()) return std::nullopt;
    return fs::path(found->second);
}

// Hands out the bytes of the host's render once per frame. Further calls return nothing until
// forgetLook() or a new marker clears the way.
std::optional<std::vector<uint8_t>> takeLook(const std::string& path) {
    const std::string k = key(path);
    std::string file;
    {
        Tables& t = tables();
        std::lock_guard held(t.lock);
        const auto found = t.renders.find(k);
        if (found == t.renders.end() || t.lookTaken.contains(k)) return std::nullopt;
        // Marked before the file is read and under the same lock as the test, so two threads
        // cannot both take it. A failed read therefore also counts as taken.
        t.lookTaken.insert(k);
        file = found->second;
    }
    SafeFile::Identity read;
    // The folder and link checks are repeated because the file may have been changed since the
    // marker was read. The lock is not held during the read.
    auto bytes = inLooksFolder(file) ? SafeFile::readAllNoFollow(file, SafeFile::kReadLimit, read) : std::nullopt;
    if (!bytes) {
        dlog("handoff: the host's render for " + fileName(path) + " could not be read (" + fileName(file) + ")");
        return std::nullopt;
    }
    return bytes;
}

// Undoes takeLook()'s mark so that the render can be handed out again. The marker's entry for the
// render itself stays.
void forgetLook(const std::string& path) {
    {
        Tables& t = tables();
        std::lock_guard held(t.lock);
        t.lookTaken.erase(key(path));
    }
    RenderMap::forget(path);
}

fs::path sidecarPath(const std::string& path) { return fs::path(path).replace_extension(".json"); }

std::optional<PSRoundTrip> sidecar(const std::string& path) {
    const fs::path file = sidecarPath(path);
    // A path that already ends in ".json" would be taken for its own sidecar.
    if (file == fs::path(path)) return std::nullopt;
    const auto bytes = SafeFile::readAll(file, kSidecarLimit);
    if (!bytes) return std::nullopt;
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so is refused on the next line.
    const auto j = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto app = j.find("app"), doc = j.find("doc");
    // Both fields must be present and be strings, though `doc` may be empty; roundTripPaths() then
    // logs "?" for it.
    if (app == j.end() || doc == j.end() || !app->is_string() || !doc->is_string()) return std::nullopt;
    return PSRoundTrip{app->get<std::string>(), doc->get<std::string>()};
}

// A working copy has to be an existing .dng, in any letter case, that is not a link, and it must
// lie directly in the frame's own folder or in the system's temporary folder.
bool acceptableCopy(const std::string& frame, const std::string& copyPath) {
    const fs::path c(copyPath);
    if (!c.is_absolute() || lower(c.extension().string()) != ".dng" || !isRegularNotLink(c)) return false;
    const fs::path framePath = Paths::canonical(frame);
    const fs::path copyCanon = Paths::canonical(c);
    // Compared in canonical form, so that a DNG frame named under another spelling is not accepted
    // as a copy of itself.
    if (copyCanon == framePath) return false;
    const fs::path folder = Paths::canonical(c.parent_path());
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    // When the temporary folder cannot be determined, just the frame's folder is left as a choice.
    return folder == framePath.parent_path() || (!ec && folder == Paths::canonical(temp));
}

// Looks at the first byte of each five-byte record; one that is not zero means work. An incomplete
// record at the end is ignored: of 12 bytes, those at 0 and 5 are tested and the last two are not.
bool ledgerHasWork(std::span<const uint8_t> ledger) {
    for (size_t i = 0; i + 5 <= ledger.size(); i += 5)
        if (ledger[i] != 0) return true;
    return false;
}

// Decides whether a raw frame's saved state gives way to the host's render. Heals, or marks made
// on an earlier render view, keep everything as it is; otherwise the derived files are deleted.
// Frames that are not raw, have no render, or have nothing saved to drop are left unchanged.
Freshen freshenForHostRender(const std::string& path, const PayloadURL& payload) {
    if (!DNGRepair::isRaw(path) || !render(path)) return Freshen::unchanged;
    const std::string name = fileName(path);
    std::error_code ec;
    const auto has = [&](const char* kind) { return fs::exists(payload(path, kind), ec); };
    const auto ledger = SafeFile::readAll(payload(path, "ledger"), SafeFile::kReadLimit);
    // Besides logging, this notes the key for keptHandWork() and takeKeptHandWork(). It takes the
    // lock, so it must be called without it.
    const auto keep = [&](const std::string& what) {
        dlog("handoff: " + name + " has " + what + "; keeps its view and marks");
        Tables& t = tables();
        std::lock_guard held(t.lock);
        t.keptHandWork.insert(key(path));
        return Freshen::keptWork;
    };
    if (ledger && ledgerHasWork(*ledger)) return keep("heals");
    // A mask or "seen" file counts as work on the host's render only if a render view exists;
    // without one the frame may start over.
    if (has("renderview") && (has("mask") || has("seen"))) return keep("hand work on the host's earlier render");
    std::vector<std::string> found;
    // These four kinds decide whether there is anything to start over from. The list deleted below
    // is longer, because the files that go with them must not outlive them.
    for (const char* kind : {"prob", "repair", "rawview", "renderview"})
        if (has(kind)) found.push_back(kind);
    if (found.empty()) return Freshen::unchanged;
    // "mask" is not in the list of files to delete, so brush work survives; the flag merely
    // changes the log text.
    const bool brush = has("mask");
    for (const char* kind :
         {"prob", "quiet", "model", "vetoed", "repair", "repairthr", "ledger", "auto", "rawview", "renderview"})
        fs::remove(payload(path, kind), ec);
    std::string dropped;
    for (const auto& kind : found) dropped += (dropped.empty() ? "" : ", ") + kind;
    dlog("handoff: " + name + " " + (brush ? "takes the host's render, brush work kept" : "starts over on the host's render") +
         " (dropped " + dropped + ")");
    return Freshen::startedOver;
}

bool keptHandWork(const std::string& path) {
    Tables& t = tables();
    std::lock_guard held(t.lock);
    return t.keptHandWork.contains(key(path));
}

// Tests and clears in one step under the lock, so of several callers just one sees true.
// keptHandWork() asks without clearing.
bool takeKeptHandWork(const std::string& path) {
    const std::string k = key(path);
    Tables& t = tables();
    std::lock_guard held(t.lock);
    return t.keptHandWork.erase(k) > 0;
}

// Deletes render views older than `days` that carry no work, and returns their payload keys.
std::set<std::string> removeIdleRenderViews(double days) {
    std::set<std::string> result;
    const fs::path folder = SavedEdits::editsDir();
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // Fractions of a day work: 0.5 gives 43,200 s.
    const auto limit = std::chrono::duration<double>(days * 86400);
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        std::error_code itemError;
        if (!item.is_regular_file(itemError) || lower(item.path().extension().string()) != ".renderview") continue;
        const auto modified = item.last_write_time(itemError);
        if (itemError || !(now - modified > limit)) continue;
        // The file name without its extension is the payload key its sibling files share:
        // "abc.renderview" goes with "abc.mask".
        const std::string payloadKey = item.path().stem().string();
        bool work = false;
        // Any one of these files beside the view means someone has worked on the frame, so the
        // view stays however old it is.
        for (const char* kind : {"repair", "ledger", "leveled", "mask", "seen"}) {
            if (fs::exists(folder / (payloadKey + "." + kind), itemError)) {
                work = true;
                break;
            }
        }
        // If the view itself cannot be removed, its siblings stay and the key is not reported.
        if (work || !fs::remove(item.path(), itemError)) continue;
        for (const char* kind : {"prob", "quiet", "model", "vetoed"}) fs::remove(folder / (payloadKey + "." + kind), itemError);
        result.insert(payloadKey);
    }
    return result;
}

// Idle render views go first, so that a render they alone referred to is no longer in use when
// "handoff-looks" is cleared in the same run.
void pruneRenders(double days) {
    const std::set<std::string> dropped = removeIdleRenderViews(days);
    if (!dropped.empty()) {
        {
            Tables& t = tables();
            std::lock_guard held(t.lock);
            t.renderViewsDropped.insert(dropped.begin(), dropped.end());
        }
        dlog("handoff: " + std::to_string(dropped.size()) + " render view(s) with no work on them let go");
    }
    // File names in lower case, from the views that remain. Both sides of the later comparison are
    // lowered, so a difference in letter case does not cost a view its render.
    std::set<std::string> inUse;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(SavedEdits::editsDir(), ec)) {
        std::error_code itemError;
        if (!item.is_regular_file(itemError) || lower(item.path().extension().string()) != ".renderview") continue;
        const auto bytes = SafeFile::readAll(item.path(), 1 << 24);
        if (!bytes) continue;
        const auto view =
            PortableImage::RenderView::fromJSON(nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false));
        if (view) inUse.insert(lower(view->render));
    }
    int removed = 0;
    const auto now = fs::file_time_type::clock::now();
    const auto limit = std::chrono::duration<double>(days * 86400);
    std::error_code listError;
    for (const auto& item : fs::directory_iterator(looksFolder(), listError)) {
        std::error_code itemError;
        if (inUse.contains(lower(item.path().filename().string()))) continue;
        // Links and folders are left alone: symlink_status reports on the entry itself.
        if (!fs::is_regular_file(item.symlink_status(itemError))) continue;
        const auto modified = item.last_write_time(itemError);
        // A render goes only when it is unused and also older than the limit, so one that has just
        // arrived and has no view yet is kept.
        if (itemError || !(now - modified > limit)) continue;
        if (fs::remove(item.path(), itemError)) ++removed;
    }
    if (removed > 0) dlog("handoff: " + std::to_string(removed) + " old render(s) removed from handoff-looks");
}

std::set<std::string> renderViewsDropped() {
    Tables& t = tables();
    std::lock_guard held(t.lock);
    return t.renderViewsDropped;
}

// Takes the payload key as renderViewsDropped() lists it, not a path. An unknown key changes
// nothing.
void takeDroppedRenderView(const std::string& payloadKey) {
    Tables& t = tables();
    std::lock_guard held(t.lock);
    t.renderViewsDropped.erase(payloadKey);
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

bool onDisk(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void resetForTests() {
    Tables& t = tables();
    std::lock_guard held(t.lock);
    t.hosts.clear();
    t.crops.clear();
    t.copies.clear();
    t.renders.clear();
    t.lookTaken.clear();
    t.autoClean.clear();
    t.keptHandWork.clear();
    t.renderViewsDropped.clear();
}

}  // namespace Handoff
