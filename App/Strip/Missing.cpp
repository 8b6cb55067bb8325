// Images whose files are gone: counted and announced, followed when renamed in their own folder
// (by file identity), re-pointed at a folder the user names. Re-pointing carries the image's
// saved edits to the key of its new path.

#include <algorithm>
#include <filesystem>

#include "App/Strip/Filmstrip.h"

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "NativeShim/System.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failed lookup, such as an unreachable drive, from throwing: it
// then answers false, and the image counts as missing.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Lower-cases the extension first, so "SCAN.TIF" and "scan.tif" both pass. A name without an
// extension is refused.
bool isImageName(const fs::path& name) {
    std::string ext = name.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".tif" || ext == ".tiff" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".dng";
}

}  // namespace

// Asks the disk again on every call and stores no flag, so the answer follows files that vanish or
// return. The paths come in strip order.
std::vector<std::string> Filmstrip::missingPaths() const {
    std::vector<std::string> out;
    for (const StripEntry& e : strip)
        if (!exists(e.path)) out.push_back(e.path);
    return out;
}

void Filmstrip::announceMissingFiles() {
    const auto missing = missingPaths();
    if (missing.empty()) return;
    dlog("missing: " + std::to_string(missing.size()) + " file(s) of the session not found");
    const std::string text = L10n::mark(
        missing.size() == 1 ? std::string("1 file could not be found—it is marked in the filmstrip")
                            : std::to_string(missing.size()) + " files could not be found—they are marked in the filmstrip");
    // During launch the notice waits in launchNotices; later it is shown at once.
    if (needs.launching) needs.launchNotices.push_back(text);
    else needs.notice(text);  // l10n: marked
    if (needs.prefs.warnMissingFiles && needs.showMissingFiles) {
        // The list is opened from a posted call, by which time the filmstrip may be gone. Hence
        // the weak pointer, and the second test of showMissingFiles.
        needs.post([weak = needs.self()] {
            if (auto film = weak.lock(); film && film->needs.showMissingFiles) film->needs.showMissingFiles();
        });
    }
}

// Looks through one folder, not its subfolders, for an image whose file identity equals id. Gives
// none when the folder cannot be opened or nothing matches.
std::optional<std::string> Filmstrip::fileWithID(const std::string& id, const std::string& folder) const {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        // The cheap tests by name and by strip come first, so identity is asked only of images
        // that could be the answer.
        if (!isImageName(it->path().filename())) continue;
        const std::string candidate = (fs::path(folder) / it->path().filename()).string();
        // A file the strip already lists is passed over, so two entries never end up with the same
        // path through this search.
        if (std::any_of(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == candidate; })) continue;
        if (App::fileIdentity(candidate) == id) return candidate;
    }
    return std::nullopt;
}

// Points one entry at a new path and moves its saved edits along. True means the entry was
// changed, even when a clash left the edits behind; false means only that index is out of range.
// Saving the session and redrawing are left to the caller.
bool Filmstrip::repoint(size_t index, const std::string& to, const std::string& why) {
    if (index >= strip.size()) return false;
    // A copy, because the entry's path is overwritten below while the old one is still needed for
    // the selection and thumbnails.
    const std::string old = strip[index].path;
    // Every kind goes or none does: half an image's work under each key would mix a mask of one
    // with a repair of the other. A kind the new path already holds keeps both where they are.
    std::vector<std::pair<fs::path, fs::path>> moves;
    bool clash = false;
    SavedEdits::withEditsLane(old, [&] {
        for (const std::string& kind : SavedEdits::keyKinds()) {
            const fs::path from = SavedEdits::payloadURL(old, kind), target = SavedEdits::payloadURL(to, kind);
            std::error_code ec;
            if (!fs::exists(from, ec)) continue;
            if (fs::exists(target, ec)) clash = true;
            // Only kinds that exist under the old path are listed, so an image without saved edits
            // gives no moves and no clash.
            moves.emplace_back(from, target);
        }
        if (clash) return;
        for (size_t i = 0; i < moves.size(); ++i) {
            std::error_code ec;
            fs::rename(moves[i].first, moves[i].second, ec);
            if (!ec) continue;
            // Undoes the renames already made: if the third of three fails (i = 2), moves 0 and 1
            // go back to their old names.
            for (size_t j = 0; j < i; ++j) fs::rename(moves[j].second, moves[j].first, ec);
            clash = true;
            return;
        }
    });
    std::string carried;
    if (!clash)
        for (const auto& move : moves) {
            const std::string name = move.second.filename().string();
            // Logs just the part after the last dot, the kind of payload. A name without a dot
            // would be logged whole, since npos + 1 is 0.
            carried += (carried.empty() ? "" : ", ") + name.substr(name.rfind('.') + 1);
        }
    dlog("missing: an image " + why + ", now " + Support::strippingPaths(to) + "; carried " + (carried.empty() ? "nothing" : carried));
    strip[index].path = to;
    const auto before = selection;
    // The selection holds paths, so the old one must leave it, or it would still count towards the
    // two that make a batch.
    selection.erase(old);
    refreshSelection(before);
    needs.thumbs.erase(old);
    return true;
}

// Looks for each missing entry in the folder it was last in. Entries without a recorded file ID
// cannot be followed and stay missing.
size_t Filmstrip::followRenames() {
    size_t followed = 0;
    for (size_t i = 0; i < strip.size(); ++i) {
        const StripEntry& e = strip[i];
        if (exists(e.path) || !e.fileID) continue;
        if (const auto found = fileWithID(*e.fileID, fs::path(e.path).parent_path().string())) {
            repoint(i, *found, "was renamed in its folder");
            ++followed;
        }
    }
    if (followed) dlog("missing: " + std::to_string(followed) + " renamed image(s) followed by file ID");
    return followed;
}

// Tries the file's own name in the chosen folder first, then its file ID, which also finds a file
// renamed on the way. Returns how many entries were re-pointed; the session is saved only when
// there was at least one.
size_t Filmstrip::relocateMissing(const std::string& folder) {
    size_t moved = 0;
    const size_t count = strip.size();
    for (size_t i = 0; i < count; ++i) {
        if (exists(strip[i].path)) continue;
        // "/old/a.tif" with the folder "/new" gives "/new/a.tif".
        const std::string candidate = (fs::path(folder) / fs::path(strip[i].path).filename()).string();
        // Each re-pointing shows in the strip at once, so of two missing files both called "a.tif"
        // the first takes the match and the second falls through to its file ID.
        const bool taken = std::any_of(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == candidate; });
        if (exists(candidate) && !taken) {
            repoint(i, candidate, "located by name");
            ++moved;
        } else if (strip[i].fileID) {
            if (const auto found = fileWithID(*strip[i].fileID, folder)) {
                repoint(i, *found, "located by file ID");
                ++moved;
            }
        }
    }
    if (moved == 0) {
        const size_t left = missingPaths().size();
        say(left == 1 ? std::string("The missing file is not in that folder—matched by filename.")
                      : "None of the " + std::to_string(left) + " missing files are in that folder—matched by filename.");
        return 0;
    }
    saveSession();
    rebuild();
    needs.fetchThumbs();
    // With no image open, the first entry whose file exists is opened, which need not be one just
    // relocated.
    if (!needs.doc)
        for (const StripEntry& e : strip)
            if (exists(e.path)) {
                needs.reopen(SavedEdits::canonicalPath(e.path));
                break;
            }
    say(moved == 1 ? std::string("Relocated 1 image.") : "Relocated " + std::to_string(moved) + " images.");
    return moved;
}

std::string Filmstrip::missingListText(const std::vector<std::string>& listed) {
    std::string out;
    // The line break goes between paths only, so the text does not end with one.
    for (const std::string& p : listed) out += (out.empty() ? "" : "\r\n") + p;
    return out;
}

void Filmstrip::copyMissingPaths(const std::vector<std::string>& listed) {
    qb_set_clipboard_text(missingListText(listed).c_str());
    say("Copied " + std::to_string(listed.size()) + " path" + (listed.size() == 1 ? "" : "s") + ".");
}

bool Filmstrip::locateMissing(const std::vector<std::string>& listed) {
    // Starts the picker one level above the folder the first file was in: "/photos/trip/a.tif"
    // starts at "/photos", where a moved or renamed folder may stand beside the old one.
    const std::string start = listed.empty() ? std::string() : fs::path(listed.front()).parent_path().parent_path().string();
    std::vector<char> buffer(8192, 0);
    if (!qb_pick_folder(L10n::tr("Choose the folder these files moved to (matched by filename)").c_str(),
                        start.empty() ? nullptr : start.c_str(),
                        buffer.data(), int(buffer.size())))
        return false;
    // Ends the text inside the buffer whatever the picker wrote, since it is read below as a C
    // string.
    buffer.back() = 0;
    return relocateMissing(buffer.data()) > 0;
}

void Filmstrip::forgetMissing(const std::vector<std::string>& listed) {
    if (needs.closeSheet) needs.closeSheet();
    // Looks for missing files afresh rather than using listed, so a file that has come back in the
    // meantime keeps its entry.
    removeFromList(missingPaths());
    say("Forgot " + std::to_string(listed.size()) + " missing file" + (listed.size() == 1 ? "" : "s") +
        ". Their brush edits stay saved with the images.");
}
