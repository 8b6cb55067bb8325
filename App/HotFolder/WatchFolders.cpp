// The watch row's and the watch sheet's rules: summaries, the partly-watched note, the subfolder
// listing, and ticking or clearing a folder in the list.

#include "App/HotFolder/WatchFolders.h"

#include <algorithm>
#include <cctype>

#include "App/HotFolder/HotFolder.h"

namespace fs = std::filesystem;

namespace WatchFolders {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The distinct folders of a list, "/." cut, in code-point order.
std::vector<std::string> folders(const std::vector<std::string>& entries) {
    std::set<std::string> distinct;
    for (std::string e : entries) {
        // "A" and "A/." both name folder "A", so the set counts them once.
        if (e.size() >= 2 && e.compare(e.size() - 2, 2, "/.") == 0) e.resize(e.size() - 2);
        distinct.insert(e);
    }
    return {distinct.begin(), distinct.end()};
}

std::string lastComponent(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

// l10n: returns
std::string rowSummary(const List& watched) {
    // No list and an empty list are opposites: the first watches everything, the second only the
    // loose files in In.
    if (!watched) return "All folders";
    const auto names = folders(*watched);
    if (names.empty()) return "Only files directly in In";
    // Only the last part is shown, so "Box/Roll1" reads "Roll1".
    if (names.size() == 1) return lastComponent(names[0]);  // l10n: marked
    if (names.size() == 2) return lastComponent(names[0]) + ", " + lastComponent(names[1]);
    return std::to_string(names.size()) + " folders";
}

// l10n: returns
std::string sheetSummary(const List& working) {
    if (!working) return "Watching everything";
    const size_t n = folders(*working).size();
    if (n == 0) return "Only files directly in In";
    return n == 1 ? "1 folder checked" : std::to_string(n) + " folders checked";
}

// l10n: returns
std::string partialNote(const std::string& rel, const List& working) {
    if (!working || std::find(working->begin(), working->end(), rel + "/.") == working->end()) return "some inside";
    const bool inside = std::any_of(working->begin(), working->end(), [&](const std::string& e) {
        // The folder's own "/." entry also starts with `rel` and a slash, so such entries must be
        // left out here. {"A/.", "A/B"} gives both parts of the note for "A", {"A/."} only its own
        // files.
        return !(e.size() >= 2 && e.compare(e.size() - 2, 2, "/.") == 0) && startsWith(e, rel + "/");
    });
    return inside ? "its own files, some inside" : "its own files";
}

// Orders names the way people read them: digit runs by value and other characters without regard
// to case, so "Roll 2" comes before "roll 10".
bool nameLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = (unsigned char)a[i], cb = (unsigned char)b[j];
        if (std::isdigit(ca) && std::isdigit(cb)) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit((unsigned char)a[ei])) ++ei;
            while (ej < b.size() && std::isdigit((unsigned char)b[ej])) ++ej;
            // Compare the runs by value: leading zeros off, then length, then digits.
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            // With leading zeros gone the longer run is the larger number, so runs of any length
            // compare without overflowing an integer. The zero loops stop at the last digit, so
            // "000" still counts as 0.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            if (const int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb) return la < lb;
        ++i;
        ++j;
    }
    // When one name is used up, the one with less left comes first: "Roll" before "Roll 2".
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;  // equal but for case or zeros: a fixed order all the same
}

const std::vector<std::string>& Sheet::list(const std::string& rel) {
    // A folder is read from disk once and then answered from the cache; an unreadable one is
    // remembered as empty. Subfolders made later do not show up while the entry stands.
    if (const auto found = cache_.find(rel); found != cache_.end()) return found->second;
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path folder = rel.empty() ? in_ : in_ / rel;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (name == "_completed" || name == "_needs_review" || name == "_qc") continue;
        std::error_code typeError;
        // A link is not followed: the hot folder never scans through one either.
        if (!it->is_directory(typeError) || typeError || it->is_symlink(typeError)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), nameLess);
    return cache_[rel] = std::move(names);
}

bool Sheet::mayHaveChildren(const std::string& rel) const {
    const auto found = cache_.find(rel);
    // A folder not listed yet counts as possibly having children; the true answer is known only
    // after list() has read it.
    return found == cache_.end() || !found->second.empty();
}

void Sheet::toggle(const std::string& rel) {
    // Without a list everything is watched, so the top folders are written out first; otherwise
    // there would be nothing to take the cleared one from. Ticking it again leaves a full list,
    // not the unset state.
    std::vector<std::string> entries = working ? *working : list("");
    const auto reach = HotFolder::reach(rel, entries);
    if (reach != HotFolder::Reach::whole) {
        // Once the folder is watched whole, entries below it, its "/." included, say nothing more
        // and are removed. A partly watched folder thus becomes whole when toggled.
        std::erase_if(entries, [&](const std::string& e) { return startsWith(e, rel + "/"); });
        entries.push_back(rel);
    } else if (const auto self = std::find(entries.begin(), entries.end(), rel); self != entries.end()) {
        entries.erase(self);
    } else {
        // The folder lies inside one watched whole: that one keeps its own files and every
        // other branch down to the folder, which alone drops out.
        const auto outer = std::find_if(entries.begin(), entries.end(),
                                        [&](const std::string& e) { return startsWith(rel, e + "/"); });
        if (outer != entries.end()) {
            const std::string top = *outer;
            std::erase(entries, top);
            std::vector<std::string> parts;
            size_t from = top.size() + 1;
            while (from <= rel.size()) {
                // The last part has no slash after it, and min turns npos into the end of the
                // string.
                const size_t slash = std::min(rel.find('/', from), rel.size());
                if (slash > from) parts.push_back(rel.substr(from, slash - from));
                from = slash + 1;
            }
            std::string p = top;
            // Clearing "A/B/C" under a listed "A" adds "A/." and the siblings of "B", then "A/B/."
            // and the siblings of "C". "A/B/C" itself is not added, and that is what clears it.
            for (const std::string& part : parts) {
                entries.push_back(p + "/.");
                for (const std::string& s : list(p))
                    if (s != part) entries.push_back(p + "/" + s);
                p += "/" + part;
            }
        }
    }
    std::sort(entries.begin(), entries.end());
    working = std::move(entries);
}

}  // namespace WatchFolders
