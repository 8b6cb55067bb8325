// The poll thread and its scan of In: files settle, are checked for completeness and are handed
// to the lanes; the hot folder's own folders, hidden items, the Out folder, unwatched subtrees
// and symbolic links are never entered or taken.

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "App/HotFolder/FileCompleteness.h"
#include "App/HotFolder/HandExports.h"
#include "App/HotFolder/HotFolder.h"
#include "App/L10n/L10n.h"
#include "NativeShim/System.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace fs = std::filesystem;

namespace {

// Absolute and lexically normal, without a trailing "/". Paths are case-sensitive here.
std::string normal(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // If absolute() fails, the path is normalised as it was given, so a relative path stays
    // relative.
    if (ec) p = path;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// `path` is `folder` or lies inside it.
bool within(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    // The closing slash keeps "/data/In2" out of "/data/In". The root already ends in one, and
    // "//" would match no normal path.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.rfind(prefix, 0) == 0;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // The loop also runs at start == size, as after a closing slash; that empty part is dropped
    // like those between doubled slashes, so "/Roll//a.tif" gives "Roll" and "a.tif".
    while (start <= s.size()) {
        const size_t slash = s.find('/', start);
        const std::string part = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) out.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

bool allDigits(const std::u32string& s) {
    // all_of is true for an empty range, so the empty string is refused first.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

std::string lowered(std::string s) {
    // tolower is undefined for negative values, so bytes above 127 are passed as unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

// ---- folder rules ----

std::string HotFolder::relDir(const std::string& path, const std::string& input) {
    // Works from the parent of `path`: with In at "/data/In", "/data/In/Roll/a.tif" gives "Roll"
    // and "/data/In/a.tif" gives "". A path outside In also gives "", so the result alone does not
    // tell the two apart.
    const std::string folder = normal(fs::path(path).parent_path().string());
    const std::string in = normal(input);
    // The folder itself or one inside it: "In2" is not inside "In".
    if (!within(folder, in)) return "";
    std::string rel = folder.substr(in.size());
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    return rel;
}

// `whole` means the folder and everything under it is watched, `partial` that the walk must enter
// it though not all in it counts, `none` that its subtree can be skipped. No list at all watches
// everything; In itself (empty `r`) is partial as soon as there is a list.
HotFolder::Reach HotFolder::reach(const std::string& r, const std::optional<std::vector<std::string>>& watched) {
    if (!watched) return Reach::whole;
    if (r.empty()) return Reach::partial;
    // An entry ending in "/." stands for a folder's own files without its subfolders, so it must
    // not make anything whole. With {"A/.", "B"}, "B/x" is whole, "A" is partial and "A/x" is
    // none.
    const auto filesOnly = [](const std::string& e) { return e.size() >= 2 && e.compare(e.size() - 2, 2, "/.") == 0; };
    for (const auto& e : *watched)
        if (!filesOnly(e) && (r == e || r.rfind(e + "/", 0) == 0)) return Reach::whole;
    for (const auto& e : *watched)
        if (e.rfind(r + "/", 0) == 0) return Reach::partial;
    return Reach::none;
}

bool HotFolder::filesWatched(const std::string& r, const std::optional<std::vector<std::string>>& watched) {
    // Files directly in In count whatever the list says. Below that, a folder's files count when
    // it is watched whole or has its own "/." entry; with only "A/B" listed the scan passes
    // through "A" but takes none of its files.
    if (!watched || r.empty() || reach(r, watched) == Reach::whole) return true;
    return std::find(watched->begin(), watched->end(), r + "/.") != watched->end();
}

// Matches the three reserved names in any letter case, along with the numbered and copied forms
// that file managers make of them. The prefix is cut off and the rest is reduced step by step;
// whatever cannot be explained that way, as in "_qcfoo", makes it an ordinary folder.
bool HotFolder::isOwnFolder(const std::string& name) {
    const std::string lower = lowered(name);
    for (const std::string prefix : {"_completed", "_needs_review", "_qc"}) {
        if (lower.rfind(prefix, 0) != 0) continue;
        std::string rest = lower.substr(prefix.size());
        while (!rest.empty() && rest.front() == '_') rest.erase(0, 1);
        if (rest.rfind(" copy", 0) == 0) rest.erase(0, 5);
        if (rest.rfind(" - copy", 0) == 0) rest.erase(0, 7);
        // A space and digits count as a numbered duplicate: "_Completed copy 3" leaves " 3" after
        // the copy step, which is cleared here and accepted below.
        if (rest.size() >= 2 && rest.front() == ' ') {
            const std::string after = rest.substr(1);
            if (allDigits(std::u32string(after.begin(), after.end()))) rest.clear();
        }
        if (rest.empty()) return true;
        // Takes a bracketed number, or empty brackets: "_qc - Copy (2)" has become " (2)" by now,
        // so the digits are "2".
        if (rest.size() >= 3 && rest.front() == ' ' && rest.back() == ')' && rest[1] == '(') {
            const std::string digits = rest.substr(2, rest.size() - 3);
            if (digits.empty() || allDigits(std::u32string(digits.begin(), digits.end()))) return true;
        }
    }
    return false;
}

bool HotFolder::insideIn(const std::string& path, const std::string& input) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a regular file is refused rather than
    // judged by its target.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    // Both sides are resolved before comparing. A linked folder along the path can therefore lead
    // out of In and is noticed, while an In that is itself reached through a link still matches
    // its files.
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path realIn = fs::weakly_canonical(input, ec);
    if (ec) return false;
    return within(normal(real.string()), normal(realIn.string())) && normal(real.string()) != normal(realIn.string());
}

// ---- the scan ----

std::vector<std::string> HotFolder::scan(const std::string& input) {
    const auto s = settings();
    // Out may lie inside In; its normal form lets the walk leave out that subtree, or delivered
    // files would come back as new scans.
    const std::optional<std::string> outNorm = s->output ? std::optional(normal(*s->output)) : std::nullopt;
    const std::string inNorm = normal(input);
    const auto watched = s->watchedFolders();
    std::vector<std::string> found;
    std::error_code ec;
    // Symbolic links are neither followed into nor taken: the scan stays inside In.
    fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec);
    // A folder that cannot be opened gives an empty list, the same answer as a folder without
    // files.
    if (ec) return found;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& item = *it;
        const std::string p = item.path().lexically_normal().string();
        const std::string name = item.path().filename().string();
        std::error_code typeError;
        const bool isLink = item.is_symlink(typeError);
        const bool isDir = !isLink && item.is_directory(typeError);
        if (!name.empty() && name.front() == '.') {
            // Skipping an entry does not stop the walk from descending into it; recursion has to
            // be switched off before the iterator moves on.
            if (isDir) it.disable_recursion_pending();
            continue;
        }
        if (isLink) continue;
        const std::string pn = normal(p);
        if (outNorm && within(pn, *outNorm)) {
            if (isDir) it.disable_recursion_pending();
            continue;
        }
        std::string rel = within(pn, inNorm) ? pn.substr(inNorm.size()) : pn;
        const auto components = split(rel);
        // Each part below In is tested, and a reserved name prunes its subtree at once.
        if (std::any_of(components.begin(), components.end(), isOwnFolder)) {
            if (isDir) it.disable_recursion_pending();
            continue;
        }
        if (isDir) {
            // relDir answers for the parent of a path, so a made-up child "x" is added to get the
            // folder's own relative path. Without it "Roll" would be judged by the rules of In.
            std::string folder = relDir(p + "/x", input);
            if (folder.empty()) folder = relDir(p, input);
            // Only `none` is pruned. A `partial` folder must still be entered, for a listed folder
            // may lie deeper; its own files are settled by filesWatched when they turn up.
            if (watched && reach(folder, watched) == Reach::none) it.disable_recursion_pending();
            continue;
        }
        if (!item.is_regular_file(typeError)) continue;
        if (name.rfind(".quenby-", 0) == 0) continue;
        std::string ext = item.path().extension().string();
        if (!ext.empty()) ext.erase(0, 1);
        // The set is asked for the extension in lower case and without its dot; isRaw is asked
        // only when that fails.
        if (!exts().count(lowered(ext)) && !DNGRepair::isRaw(p)) continue;
        if (filesWatched(relDir(p, input), watched) && !HandExports::isOurs(p)) found.push_back(p);
    }
    // Directory order is unspecified, so sorting gives the poll the same order each time.
    std::sort(found.begin(), found.end());
    return found;
}

// ---- the poll thread ----

void HotFolder::pollThread() {
    // Runs once before the first poll, so leftover "writing" records are settled before pollOnce
    // consults lists.processed.
    pruneRecords();
    const auto isStopped = [this] {
        std::lock_guard guard(lock);
        return stopped;
    };
    while (!isStopped()) {
        bool paused;
        {
            std::lock_guard guard(lock);
            paused = pausedFlag;
        }
        if (!paused) pollOnce();
        // The five-second pause is cut into ten steps of 500 ms, so a stop is noticed after about
        // half a second at most while waiting.
        for (int i = 0; i < 10 && !isStopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    {
        std::lock_guard guard(lock);
        running_ = false;
    }
    // running_ is cleared under the lock before the notification, so a waiter that wakes and
    // checks it sees the thread as ended.
    ended.notify_all();
    report("Hot Folder stopped.");
}

void HotFolder::pollOnce() {
    const auto s = settings();
    if (!s->input) return;
    const std::string input = *s->input;
    sweepEmptiedFolders(input);

    std::error_code ec;
    std::optional<std::string> line;
    // A missing folder ends the poll here. Going on would scan In as empty and clear `seen`;
    // returning early keeps the settle times, so an unchanged file need not start over when the
    // folder is back. Out is checked only when originals are not overwritten.
    if (!fs::is_directory(input, ec)) line = missingFolderLine("In", input);
    else if (!s->overwrite && s->output && !fs::is_directory(*s->output, ec)) line = missingFolderLine("Out", *s->output);
    {
        std::unique_lock guard(lock);
        const auto old = missingFolder;
        missingFolder = line;
        // The same message as last time only refreshes the status; the log gets a line when the
        // state changes, not at each poll.
        if (line && line == old) {
            guard.unlock();
            report(statusLine());
            return;
        }
        if (line != old) dlog("hotfolder: " + (line ? *line : std::string("watched folders are back")));
        if (line) {
            guard.unlock();
            report(statusLine());
            return;
        }
    }

    std::vector<std::string> missing;
    if (const auto watched = s->watchedFolders()) {
        for (std::string entry : *watched) {
            // "Roll/." names the folder "Roll", so the ending is cut before looking for it on
            // disk.
            if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "/.") == 0) entry.resize(entry.size() - 2);
            if (!fs::is_directory(fs::path(input) / entry, ec)) missing.push_back(entry);
        }
    }
    {
        std::lock_guard guard(lock);
        // Compared with the last poll's list so that a lasting gap is logged once, and its end
        // once more.
        if (missing != missingChecked) {
            std::string names;
            for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
            dlog("hotfolder: checked folder(s) not in In: " + (missing.empty() ? std::string("none now") : names));
        }
        missingChecked = missing;
    }

    // Paths starting with "//" must hold still for 15 seconds, others for 4. With five seconds
    // between polls, a file passes on its second look at the earliest, or its fourth under "//".
    const auto settle = std::chrono::seconds(input.rfind("//", 0) == 0 ? 15 : 4);
    const auto files = scan(input);
    std::vector<std::pair<std::string, std::string>> ready;
    int open = 0;
    for (const std::string& path : files) {
        {
            std::lock_guard guard(lock);
            if (stopped) return;
        }
        const auto fpt = fingerprint(path);
        if (!fpt) continue;
        // The key joins fingerprint and path, so a file replaced under the same name counts as new
        // work. pruneRecords cuts the key at the first "|", so the fingerprint must not contain
        // one.
        const std::string key = *fpt + "|" + path;
        {
            std::lock_guard guard(lock);
            if (lists.processed.count(key)) continue;
        }
        const auto now = Clock::now();
        auto seenAt = seen.find(path);
        // A first sight or a changed fingerprint starts the settle clock again, so a file still
        // growing never gets past this point.
        if (seenAt == seen.end() || seenAt->second.first != *fpt) {
            seen[path] = {*fpt, now};
            continue;
        }
        if (now - seenAt->second.second < settle) continue;
        const auto verdict = FileCompleteness::check(path);
        if (verdict == FileCompleteness::Verdict::incomplete) {
            // An incomplete file gets ten minutes from its last change before it is failed. The
            // record is bound to this fingerprint: if more data arrives later, the key changes and
            // the file is tried again.
            if (now - seenAt->second.second >= std::chrono::seconds(600)) {
                qc(path, std::nullopt, "FAILED incomplete file");
                {
                    std::lock_guard guard(lock);
                    if (std::find(lists.failed.begin(), lists.failed.end(), path) == lists.failed.end())
                        lists.failed.push_back(path);
                    lists.processed[key] = "failed";
                    lists.failReason[path] = L10n::mark("The file stopped arriving before it was whole.");
                }
                saveLists();
            }
            continue;
        }
        if (isOpen(path)) {
            // The file keeps its entry in `seen`, so once it is closed unchanged the next poll can
            // take it without settling again.
            ++open;
            continue;
        }
        // From here only lists.processed holds the file back. One that returns from the lanes
        // without a record there is treated as newly seen.
        seen.erase(path);
        ready.emplace_back(path, *fpt);
    }
    // Files that went away before they settled are forgotten.
    const std::set<std::string> present(files.begin(), files.end());
    for (auto it = seen.begin(); it != seen.end();) it = present.count(it->first) ? std::next(it) : seen.erase(it);
    if (!ready.empty()) runLanes(ready, input);
    openInApp = open;
    report(statusLine());
}

// ---- upkeep ----

void HotFolder::sweepEmptiedFolders(const std::string& input) {
    const auto s = settings();
    // Sweeping needs both removal settings and is off when originals are overwritten, since no
    // folder is emptied by removals then.
    if (!s->removeOriginals || !s->removeEmptiedFolders || s->overwrite) return;
    const auto now = Clock::now();
    // At most one sweep a minute, though polls come every few seconds.
    if (now - lastFolderSweep <= std::chrono::seconds(60)) return;
    lastFolderSweep = now;
    std::set<std::string> folders;
    {
        std::lock_guard guard(lock);
        // The set is copied so that the lock is not held during the disk work below.
        folders = emptiedByUs;
    }
    if (folders.empty()) return;
    std::set<std::string> watchedSet;
    if (const auto watched = s->watchedFolders()) {
        for (std::string e : *watched) {
            if (e.size() >= 2 && e.compare(e.size() - 2, 2, "/.") == 0) e.resize(e.size() - 2);
            watchedSet.insert(e);
        }
    }
    const std::string inNorm = normal(input);
    std::vector<std::string> order(folders.begin(), folders.end());
    // A subfolder's path is longer than its parent's, so longest first visits the inner folders
    // before the outer ones.
    std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : order) {
        std::error_code ec;
        // A folder that is gone leaves the record. One replaced by a link is left alone, as the
        // status describes the link and not its target.
        const auto status = fs::symlink_status(folder, ec);
        if (ec || !fs::exists(status)) {
            std::lock_guard guard(lock);
            emptiedByUs.erase(folder);
            continue;
        }
        if (!fs::is_directory(status)) continue;
        const std::string d = normal(folder);
        // In itself is never removed, nor anything outside it.
        if (!within(d, inNorm) || d == inNorm) continue;
        const std::string rel = d.substr(inNorm.size() + 1);
        const auto parts = split(rel);
        if (std::any_of(parts.begin(), parts.end(), [](const std::string& c) {
                return c.front() == '.' || c.rfind("_completed", 0) == 0 || c.rfind("_needs_review", 0) == 0 ||
                       c.rfind("_qc", 0) == 0;
            }))
            continue;
        // A folder the user has ticked stays even when empty, or its entry in the watch list would
        // point nowhere.
        if (watchedSet.count(rel)) continue;
        std::vector<fs::path> entries;
        bool keep = false;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string n = lowered(e.path().filename().string());
            // Only the two system files may be left over; anything else, a subfolder included,
            // keeps the folder.
            if (n != "thumbs.db" && n != "desktop.ini") keep = true;
            entries.push_back(e.path());
        }
        if (ec || keep) continue;
        // The time is read before the leftovers are deleted, because deleting them changes it.
        // Removing a subfolder likewise renews the parent's time, so a nested parent waits out
        // another ten minutes.
        const auto modified = fs::last_write_time(folder, ec);
        if (ec) continue;
        const auto age = fs::file_time_type::clock::now() - modified;
        if (age <= std::chrono::seconds(600)) continue;
        for (const auto& e : entries) fs::remove(e, ec);
        // Only a return of 1 clears the record; otherwise the folder stays listed for a later
        // sweep.
        if (qb_rmdir_empty(folder.c_str()) == 1) {
            std::lock_guard guard(lock);
            emptiedByUs.erase(folder);
            dlog("hotfolder: empty roll folder " + fs::path(folder).filename().string() + " removed from In");
        }
    }
}

void HotFolder::pruneRecords() {
    const auto s = settings();
    if (!s->input) return;
    const std::string inNorm = normal(*s->input);
    std::map<std::string, std::string> copy;
    {
        std::lock_guard guard(lock);
        copy = lists.processed;
    }
    std::vector<std::string> stale;
    std::map<std::string, std::string> settled;
    for (const auto& [key, value] : copy) {
        // An output that was being placed when the last run stopped: kept when it is on disk
        // (the scan is not repaired twice; its original stays where it is), else tried again.
        if (value.rfind("writing ", 0) == 0) {
            // The text after the eight characters of "writing " is the destination: "writing
            // /Out/a.tif" gives "/Out/a.tif".
            const std::string dest = value.substr(8);
            std::error_code ec;
            // file_size returns the largest value on error, which would pass the test above zero,
            // so `ec` is checked after it.
            if (fs::is_regular_file(dest, ec) && fs::file_size(dest, ec) > 0 && !ec) {
                settled[key] = "repaired";
                dlog("hotfolder: " + fs::path(dest).filename().string() + " was written before the last stop; kept");
            } else {
                stale.push_back(key);
            }
            continue;
        }
        const size_t bar = key.find('|');
        if (bar == std::string::npos) continue;
        const std::string path = key.substr(bar + 1);
        std::error_code ec;
        // A lookup that fails with an error does not prove the file gone, so its record stays.
        // Records for paths outside the present In stay too.
        if (within(normal(path), inNorm) && !fs::exists(path, ec) && !ec) stale.push_back(key);
    }
    if (stale.empty() && settled.empty()) return;
    {
        std::lock_guard guard(lock);
        for (const auto& key : stale) lists.processed.erase(key);
        for (const auto& [key, value] : settled) lists.processed[key] = value;
    }
    saveLists();
    dlog("hotfolder: " + std::to_string(stale.size()) + " record(s) of files no longer in In dropped");
}
