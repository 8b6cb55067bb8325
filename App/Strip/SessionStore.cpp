// The history and the named sessions in the data folder.

#include "App/Strip/SessionStore.h"

#include <algorithm>

#include "App/App/App.h"
#include "App/L10n/TextUnits.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Strip/SessionFile.h"
#include "Platform/Files/SafeFile.h"

namespace fs = std::filesystem;

namespace {

// A failure to create the folder is not reported here. It shows up later as an empty listing or as
// a write that fails, and both are handled where they occur.
fs::path made(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

fs::path pictureOf(const fs::path& json) {
    fs::path jpg = json;
    return jpg.replace_extension("jpg");
}

// Two sessions count as the same when their paths match in order. Thresholds, edits and the open
// image play no part: a, b gives "a\nb", which differs from b, a.
std::string keyOf(const SessionFile& file) {
    std::string key;
    for (size_t i = 0; i < file.docs.size(); ++i) key += (i ? "\n" : "") + file.docs[i].path;
    return key;
}

void removeQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace

namespace SessionStore {

fs::path historyFolder() { return made(SavedEdits::editsDir() / "sessions"); }
fs::path savedFolder() { return made(SavedEdits::editsDir() / "saved"); }

std::vector<SessionEntry> entries(const fs::path& folder, bool named) {
    std::vector<SessionEntry> out;
    std::error_code ec;
    // The error_code forms of opening and advancing keep a missing or unreadable folder from
    // throwing; the listing then holds what was found up to that point.
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path file = it->path();
        if (file.extension() != ".json") continue;
        const auto session = SessionFile::read(file);
        // A document without images is left out as well, so the count is at least 1 and
        // docs.front() below is valid.
        if (!session || session->docs.empty()) continue;
        SessionEntry e;
        e.url = file;
        e.count = int64_t(session->docs.size());
        // A document without its own save time falls back on its file name: "1700000000000.json"
        // is read as milliseconds since 1970, a moment in November 2023. A name that is not a
        // plain number gets the clock's epoch and so sorts behind recent sessions.
        if (session->savedAt) {
            e.savedAt = *session->savedAt;
        } else {
            const std::string stem = file.stem().string();
            const bool digits = !stem.empty() && stem.size() < 19 &&
                                std::all_of(stem.begin(), stem.end(), [](unsigned char c) { return std::isdigit(c); });
            e.savedAt = digits ? std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(stem)))
                               : std::chrono::system_clock::time_point();
        }
        const fs::path first = session->docs.front().path;
        e.folder = first.parent_path().filename().string();
        if (named) e.title = file.stem().string();
        else {
            // Three images starting with a.tif give "a.tif + 2 more"; a single one gives just
            // "a.tif".
            e.title = first.filename().string();
            if (e.count > 1) e.title += " + " + std::to_string(e.count - 1) + " more";
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The order is relied on elsewhere: trim deletes from the end of this list, and archiveCurrent
// takes its first element as the newest.
std::vector<SessionEntry> history() {
    auto out = entries(historyFolder(), false);
    std::stable_sort(out.begin(), out.end(), [](const SessionEntry& a, const SessionEntry& b) { return a.savedAt > b.savedAt; });
    return out;
}

std::vector<SessionEntry> saved() {
    auto out = entries(savedFolder(), true);
    auto order = TextUnits::browserOrder();
    std::stable_sort(out.begin(), out.end(), [&](const SessionEntry& a, const SessionEntry& b) { return order(a.title, b.title); });
    return out;
}

void trim() {
    const auto all = history();
    // With a limit of 12 and 14 entries, positions 12 and 13 go. A negative limit counts as 0 and
    // empties the list. Documents that do not read are missing from history(), so they neither use
    // up a place nor get deleted.
    for (size_t i = size_t(std::max<int64_t>(historyLimit, 0)); i < all.size(); ++i) remove(all[i]);
}

void archiveCurrent(const std::optional<Thumb>& thumb) {
    // A limit of zero switches the history off: nothing is added, and trim clears what is already
    // there.
    if (historyLimit <= 0) {
        trim();
        return;
    }
    // Must precede the read, since the archive is made from the session file on disk.
    Filmstrip::settleSession();
    const auto current = SessionFile::read(Filmstrip::sessionFile());
    // An empty session is not archived, so starting a new session twice in a row adds no blank
    // entry.
    if (!current || current->docs.empty()) return;
    const std::string key = keyOf(*current);
    fs::path target;
    // Only the newest entry is compared, so the same images archived again after another session
    // get an entry of their own. A reused file keeps its old name while the save time inside it
    // moves on, which is why the list is sorted by the stored time and not by name.
    if (const auto all = history(); !all.empty())
        if (const auto newest = SessionFile::read(all.front().url); newest && keyOf(*newest) == key) target = all.front().url;
    if (target.empty()) {
        const auto when = current->savedAt ? *current->savedAt : std::chrono::system_clock::now();
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
        target = historyFolder() / (std::to_string(ms) + ".json");
    }
    // Through a temporary file: a history session cut short by a crash would be lost from the list.
    try {
        SafeFile::replace(target, current->encode());
    } catch (const std::exception&) {
        return;
    }
    // The picture follows the document, so a failed write above leaves no picture without a
    // session.
    if (thumb) writeThumb(*thumb, pictureOf(target));
    trim();
}

void writeThumb(const Thumb& thumb, const fs::path& to) {
    // Negative sides count as 0 and end in the early return. Pixels are four bytes each without
    // row padding: 200 by 100 needs 80,000 bytes, a shorter buffer is refused, and surplus bytes
    // are ignored.
    const size_t n = size_t(std::max<int64_t>(thumb.w, 0) * std::max<int64_t>(thumb.h, 0));
    if (n == 0 || thumb.bgra.size() < 4 * n) return;
    std::vector<uint8_t> rgba(thumb.bgra.begin(), thumb.bgra.begin() + ptrdiff_t(4 * n));
    // Thumbnails hold blue first and the JPEG writer is given red first, so the outer two colours
    // trade places: 10, 20, 30, 255 becomes 30, 20, 10, 255.
    for (size_t i = 0; i < n; ++i) std::swap(rgba[4 * i], rgba[4 * i + 2]);
    // The old picture goes first, so if writing fails the session has no picture instead of one
    // from an earlier state.
    removeQuietly(to);
    try {
        PortableImage::writeJPEG(to.string(), thumb.w, thumb.h, rgba, std::nullopt);
    } catch (const std::exception&) {
    }
}

void remove(const SessionEntry& entry) {
    removeQuietly(entry.url);
    removeQuietly(pictureOf(entry.url));
}

std::string slug(const std::string& name) {
    std::string out;
    for (std::string_view c : TextUnits::characters(name)) {
        // Only characters that show as themselves reach a file name: never a control character
        // (NUL included), a line break, a format or bidirectional control, a separator.
        const bool reserved = c.size() == 1 && std::string_view("/\\:*?\"<>|").find(c[0]) != std::string_view::npos;
        // Each unsuitable character becomes one dash, so "Roll 3/4" turns into "Roll 3-4".
        if (reserved || !TextUnits::isVisibleOrSpace(c)) out += "-";
        else out += std::string(c);
    }
    // Trim Unicode white space from both ends.
    const auto white = [](std::string_view c) {
        const char32_t s = TextUnits::firstScalar(c);
        return s == 0x20 || s == 0x09 || (s >= 0x0A && s <= 0x0D) || s == 0x85 || s == 0xA0 || s == 0x1680 ||
               (s >= 0x2000 && s <= 0x200A) || s == 0x2028 || s == 0x2029 || s == 0x202F || s == 0x205F || s == 0x3000;
    };
    auto chars = TextUnits::characters(out);
    size_t a = 0, b = chars.size();
    while (a < b && white(chars[a])) ++a;
    while (b > a && white(chars[b - 1])) --b;
    if (a == b) return "Untitled";
    std::string cut;
    // The cut counts whole characters from the first one kept, so it never splits a multi-byte
    // character; the length in bytes can be well above 80.
    for (size_t i = a; i < std::min(b, a + 80); ++i) cut += std::string(chars[i]);
    // "." and ".." name folders, not files.
    if (cut == "." || cut == "..") return "Untitled";
    return cut;
}

fs::path savedURL(const std::string& name) {
    const fs::path folder = savedFolder();
    const fs::path file = folder / (slug(name) + ".json");
    // The slug holds no separator; should that ever fail, the file still lands in the folder.
    if (file.parent_path() != folder) return folder / "Untitled.json";
    return file;
}

}  // namespace SessionStore
