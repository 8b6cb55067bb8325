// The Hot Folder window's content without widgets: header, pick, list tabs and preview.

#include "App/HotFolder/HotWindowModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "App/App/App.h"
#include "App/L10n/L10n.h"

namespace fs = std::filesystem;

namespace HotWindow {

namespace {

// Steps back over trailing separators before taking the name, so "D:/Out/" gives "Out" and not an
// empty string. The panel's code has its own copy of this; the two should name a folder alike.
std::string lastComponent(const std::string& path) {
    fs::path p(path);
    while (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Finds the finished frame behind a row key. The pointer leads into the snapshot's own list, so it
// must not outlive the snapshot. Null is an ordinary result: the key may come from one of the
// lists and have no frame. A frame without a path matches no key.
const HotFolder::RecentFrame* frameOf(const Snapshot& s, const std::string& key) {
    for (const auto& f : s.recent)
        if (f.path == key) return &f;
    return nullptr;
}

// Empty parts vanish together with their separator, so callers can pass "" for what they don't
// know: "Repaired", "" and "10:42" give "Repaired · 10:42".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        out += (out.empty() ? "" : " \u00b7 ") + p;
    }
    return out;
}

// l10n: returns
// The missing folder's line with what watching does about it, whole, so that it is translated as one.
std::string missingFolderNote(const Snapshot& s) {
    // The caller must have checked that missingFolder is set.
    const std::string& line = *s.missingFolder;
    // Which folder is missing is found by building the same line again and comparing, so this
    // depends on the hot folder using missingFolderLine with the same path. A line that matches
    // neither, for instance after the settings have changed, is kept as it is with the general
    // sentence added.
    if (s.settings.input && line == HotFolder::missingFolderLine("In", *s.settings.input))
        return "Can\u2019t find the In folder \u201c" + fs::path(*s.settings.input).filename().string() +
               "\u201d. Choose it again, or put it back. Watching picks up by itself once it is there.";
    if (s.settings.output && line == HotFolder::missingFolderLine("Out", *s.settings.output))
        return "Can\u2019t find the Out folder \u201c" + fs::path(*s.settings.output).filename().string() +
               "\u201d. Choose it again, or put it back. Watching picks up by itself once it is there.";
    return line + " Watching picks up by itself once it is there.";
}

}  // namespace

// l10n: returns
std::optional<std::string> outcomeLabel(const std::string& outcome) {
    if (outcome == "repaired") return "Repaired";
    if (outcome == "flagged") return "Set aside for review";
    if (outcome == "failed") return "Failed";
    // An unknown outcome has no label, and each caller chooses its own fallback: the Recent tab
    // shows the raw word, the preview of a picked image an empty string, the live preview
    // "Working…".
    return std::nullopt;
}

// Uses the same three words as outcomeLabel; a new outcome has to be added to both. No value means
// the row keeps its ordinary colour.
std::optional<Rgb> outcomeColor(const std::string& outcome) {
    if (outcome == "repaired") return green;
    if (outcome == "flagged") return orange;
    if (outcome == "failed") return red;
    return std::nullopt;
}

// Gathers what the window shows into plain values, so the functions below work without touching
// the hot folder. The reads are separate calls, so while lanes are working two fields can come
// from slightly different moments.
Snapshot snapshot(const HotFolder& hot, bool paused) {
    Snapshot s;
    s.running = hot.running();
    // Pausing has a meaning only while watching, so a stopped hot folder is not shown as paused
    // even if the caller passes true.
    s.paused = s.running && paused;
    s.lists = hot.listsNow();
    s.monitor = hot.monitorNow();
    s.recent = hot.recentNow();
    s.held = hot.heldNow();
    s.inWork = hot.inWorkNow();
    s.done = hot.doneNow();
    s.missingFolder = s.running ? hot.missingFolderNow() : std::nullopt;
    s.statusLine = hot.statusLine();  // l10n: marked
    s.queue = hot.waitingNow();
    // Copies the settings, so a change made afterwards shows up in the next snapshot and not
    // halfway through this one.
    s.settings = *hot.settings();
    return s;
}

// Works from the snapshot alone, so the same snapshot gives the same header.
Header header(const Snapshot& s) {
    Header h;
    // Stopped is tested before paused here and in the title, so the dot and the words cannot
    // disagree.
    h.dot = !s.running ? Header::Dot::idle : s.paused ? Header::Dot::paused : Header::Dot::running;
    h.title = !s.running ? "Not watching" : s.paused ? "Paused" : "Watching";
    h.showPause = s.running;
    // Overwriting takes precedence when both switches are on, since there is room for one badge.
    h.badge = s.settings.overwrite ? "OVERWRITING ORIGINALS" : s.settings.removeOriginals ? "REMOVING ORIGINALS FROM IN" : "";
    // With an empty queue the line is left out instead of reading "0 waiting".
    if (s.queue.first >= 1) h.waiting = HotFolderSide::waitingLine(s.queue.first, s.queue.second);  // l10n: marked
    if (s.settings.input) {
        const std::string to = s.settings.overwrite ? lastComponent(*s.settings.input)
                               : s.settings.output  ? lastComponent(*s.settings.output)
                                                    : "\u2014";
        h.folders = lastComponent(*s.settings.input) + "  \u2192  " + (to.empty() ? "\u2014" : to);
    } else {
        h.folders = "Pick a folder and every scan dropped into it is repaired and exported on its own.";
    }
    // These counts are of the full lists, not of the rows shown. The done count carries no colour
    // of its own.
    h.counters = {{s.done, "DONE", std::nullopt},  // l10n: table 1
                  {int(s.lists.flagged.size()), "TO REVIEW", orange},
                  {int(s.lists.look.size()), "WITH SKIPPED REPAIRS", yellow},
                  {int(s.lists.failed.size()), "FAILED", red}};
    // True while running as well, because the same button then stops the watching. Otherwise it
    // asks for In plus either Out or overwriting, as toggleHot does.
    h.canStart = s.running || (s.settings.input && (s.settings.output || s.settings.overwrite));
    return h;
}

// ---- the pick ----

void pick(Pick& p, const std::string& key, bool extend, bool toggle, const std::vector<std::string>& rowKeys,
          const Snapshot& s, const std::function<bool(const std::string&)>& exists) {
    // The position of a key among the rows now shown, or nothing if it has left the list since it
    // was picked.
    const auto place = [&](const std::string& k) -> std::optional<size_t> {
        const auto it = std::find(rowKeys.begin(), rowKeys.end(), k);
        if (it == rowKeys.end()) return std::nullopt;
        return size_t(it - rowKeys.begin());
    };
    // The pick is one main row, picked, plus the others in more. The main row is not repeated in
    // more, and each branch below has to keep it so.
    if (toggle) {
        // Toggling the main row off promotes the row added last. With picked A and more {B, C},
        // toggling A leaves picked C and more {B}. With nothing in more, the pick becomes empty.
        if (p.picked == key) {
            if (p.more.empty()) {
                p.picked.reset();
            } else {
                p.picked = p.more.back();
                p.more.pop_back();
            }
            // The anchor follows the promoted row, or is cleared with the pick, so a later range
            // does not start from a row that was just toggled off.
            p.anchor = p.picked;
            p.refocus = true;
            return;
        }
        // One of the other rows is toggled off; the main row and the anchor stay, so the preview
        // does not change.
        if (contains(p.more, key)) {
            p.more.erase(std::find(p.more.begin(), p.more.end(), key));
            p.refocus = true;
            return;
        }
        // The former main row joins the others and the new one takes its place, so the preview
        // shows the row clicked last.
        if (p.picked) p.more.push_back(*p.picked);
        p.anchor = key;
    } else {
        // With no anchor yet, a range starts from the main row.
        const auto anchor = p.anchor ? p.anchor : p.picked;
        const auto from = anchor ? place(*anchor) : std::nullopt;
        const auto to = place(key);
        // A range needs both ends among the present rows. If the anchor has gone from the list,
        // the click counts as a plain one and picks just its own row.
        if (extend && from && to) {
            // The anchor stays put, so a second extended click measures from the same row. With
            // rows A to E and anchor B, extending to D picks B, C and D; extending then to A picks
            // A and B.
            p.anchor = anchor;
            p.more.clear();
            // Runs from the smaller position to the larger, so a range upward works as well. The
            // clicked row is left out because it becomes the main row.
            for (size_t i = std::min(*from, *to); i <= std::max(*from, *to); ++i)
                if (rowKeys[i] != key) p.more.push_back(rowKeys[i]);
        } else {
            p.more.clear();
            p.anchor = key;
        }
    }
    // Clicking the row that is already the main one keeps the view and the skipped repair the user
    // had stepped to.
    if (p.picked != key) {
        p.skipIndex = 0;
        // View 0 shows the marks, 1 the original and 2 the repaired file. A row without a picture
        // of its marks would open on a message, so the view moves on: to 2 if the file exists and
        // is in neither the review nor the failed list, else to 1. A view chosen as 1 or 2 is left
        // alone.
        const auto* frame = frameOf(s, key);
        if (p.viewing == 0 && (!frame || !frame->marks))
            p.viewing = exists(key) && !contains(s.lists.flagged, key) && !contains(s.lists.failed, key) ? 2 : 1;
    }
    p.picked = key;
    p.refocus = true;
}

// Returns the pick in the order of the rows, not of the clicks: picked D with more {B, A} over
// rows A to D gives A, B, D. Picked keys that are no longer among the rows drop out, so an action
// does not reach files the list has lost.
std::vector<std::string> pickedRows(const Pick& p, const std::vector<std::string>& rowKeys) {
    std::set<std::string> chosen(p.more.begin(), p.more.end());
    if (p.picked) chosen.insert(*p.picked);
    std::vector<std::string> out;
    for (const auto& k : rowKeys)
        if (chosen.count(k)) out.push_back(k);
    return out;
}

// ---- the lists ----

Tab tab(int index, const Snapshot& s, const std::function<std::string(std::optional<double>)>& when) {
    Tab t;
    // The counts are of the whole lists, so a title can give a larger number than there are rows
    // when kMaxRows cuts them off.
    t.titles = {"Recent", "To review " + std::to_string(s.lists.flagged.size()),
                "Skipped repairs " + std::to_string(s.lists.look.size()), "Failed " + std::to_string(s.lists.failed.size())};
    // A file may have no recorded time; when is then called with no value and decides what to
    // show.
    const auto listed = [&](const std::string& path) -> std::optional<double> {
        const auto it = s.lists.listedAt.find(path);
        return it == s.lists.listedAt.end() ? std::nullopt : std::optional(it->second);
    };
    // Tabs 1 to 3 match the order of the titles, and another index falls to Recent.
    switch (index) {
        case 1:
            // files takes the full list while the rows stop at kMaxRows, so files can reach
            // further than what is on screen.
            t.files = s.lists.flagged;
            for (size_t i = 0; i < s.lists.flagged.size() && i < kMaxRows; ++i) {
                const auto& path = s.lists.flagged[i];
                // The parts are translated one at a time before they are joined, since the
                // finished line also holds a time and could not be looked up as a whole.
                t.rows.push_back({lastComponent(path), joined({L10n::tr("Set aside for review"), when(listed(path))}), orange, path});
            }
            t.empty = "No image is waiting for review.";
            t.note = "Not repaired. So much of each image read as dust that it was set aside in In\\_needs_review for a person.";
            break;
        case 2:
            t.files = s.lists.look;
            for (size_t i = 0; i < s.lists.look.size() && i < kMaxRows; ++i) {
                const auto& path = s.lists.look[i];
                // An image without a recorded count gets an empty part, which joined leaves out,
                // so the row doesn't claim "0 skipped".
                const auto skipped = s.lists.skipped.find(path);
                t.rows.push_back({lastComponent(path),
                                  joined({L10n::tr("Repaired"),
                                          skipped == s.lists.skipped.end() ? ""
                                                                           : L10n::tr(std::to_string(skipped->second) + " skipped"),
                                          when(listed(path))}),
                                  yellow, path});
            }
            t.empty = "The second look has skipped no repairs.";
            t.note = "Each image was repaired and saved; those large marks were left alone because they looked like part of "
                     "the picture.";
            break;
        case 3:
            t.files = s.lists.failed;
            for (size_t i = 0; i < s.lists.failed.size() && i < kMaxRows; ++i) {
                const auto& path = s.lists.failed[i];
                // Without a recorded reason the row falls back to the bare word "Failed".
                const auto reason = s.lists.failReason.find(path);
                t.rows.push_back({lastComponent(path),
                                  joined({L10n::tr(reason == s.lists.failReason.end() ? "Failed" : reason->second),  // l10n: marked
                                          when(listed(path))}),
                                  red, path});
            }
            t.empty = "Nothing has failed.";
            t.note = "Not repaired, so nothing was changed. Each image says why, and so does the QC log. They are tried "
                     "again on the next Start.";
            break;
        default:
            // Held scans come first and carry no key, so there is nothing for a pick to refer to,
            // and no colour because they have no outcome yet.
            for (const auto& held : s.held)
                t.rows.push_back({lastComponent(held), L10n::tr("Held for its roll, up to a minute"), std::nullopt, std::nullopt});
            for (const auto& f : s.recent) {
                // Frames without a path get a row but no entry in files, and held scans have none
                // either. Positions in rows and files therefore don't match here; go by the row's
                // key.
                if (f.path) t.files.push_back(*f.path);
                // An outcome without a label is shown as the raw word, so a new kind of result
                // still appears in the list.
                t.rows.push_back({f.name,
                                  joined({L10n::tr(outcomeLabel(f.outcome).value_or(f.outcome)),  // l10n: marked
                                          f.losslessDNG ? L10n::tr("saved as lossless DNG") : "",
                                          f.skipped >= 1 ? L10n::tr(std::to_string(f.skipped) + " skipped") : "", when(f.at)}),
                                  outcomeColor(f.outcome), f.path});
            }
            t.empty = "Nothing yet since Quenby opened.";
            t.note = "The images finished since Quenby opened, newest first. Double-click one to open its repaired file in Quenby.";
            break;
    }
    return t;
}

// Condenses the pick, the tab and the state of the lists into one string, so that two states can
// be compared cheaply. Something new that the list should react to has to be added here.
std::string listKey(const Pick& p, int tabIndex, const Snapshot& s) {
    std::string more, held;
    for (const auto& m : p.more) more += (more.empty() ? "" : "/") + m;
    for (const auto& h : s.held) held += (held.empty() ? "" : "/") + h;
    // Guards against front() on an empty vector, which is undefined; an empty list gives an empty
    // part.
    const auto head = [](const std::vector<std::string>& l) { return l.empty() ? std::string() : l.front(); };
    // The time of the first recent frame is included beside the count, so a new frame in front
    // changes the string even where the number of frames stays the same.
    return p.picked.value_or("") + "|" + more + "|" + std::to_string(tabIndex) + "|" + std::to_string(s.recent.size()) + "|" +
           std::to_string(s.recent.empty() ? 0.0 : s.recent.front().at) + "|" + std::to_string(s.lists.flagged.size()) + "|" +
           std::to_string(s.lists.look.size()) + "|" + std::to_string(s.lists.failed.size()) + "|" + head(s.lists.flagged) +
           "|" + head(s.lists.look) + "|" + head(s.lists.failed) + "|" + held;
}

// ---- the preview ----

std::optional<std::string> reviewTarget(const std::string& key, const Snapshot& s,
                                        const std::function<bool(const std::string&)>& exists) {
    // Looks for the original in three places: the frame, the stored link from repaired file to
    // original, and the key itself for a flagged image, whose row is the original. The first hit
    // decides. If that file is gone there is no target, and the later places are not tried. A
    // failed image without a frame or a link has none.
    std::optional<std::string> candidate;
    if (const auto* f = frameOf(s, key); f && f->original) candidate = f->original;
    else if (const auto it = s.lists.originalOf.find(key); it != s.lists.originalOf.end()) candidate = it->second;
    else if (contains(s.lists.flagged, key)) candidate = key;
    if (candidate && exists(*candidate)) return candidate;
    return std::nullopt;
}

std::vector<std::vector<int64_t>> scaledBoxes(const std::vector<std::vector<int64_t>>& boxes,
                                              const std::optional<std::pair<int64_t, int64_t>>& source, int64_t w, int64_t h) {
    // Without a usable source size the boxes are taken to fit already; this also keeps a zero from
    // being divided by.
    if (!source || source->first <= 0 || source->second <= 0) return boxes;
    std::vector<std::vector<int64_t>> out;
    for (const auto& b : boxes) {
        // Malformed boxes are dropped, so the result can be shorter than the input and positions
        // in the two need not match.
        if (b.size() != 4) continue;
        // Multiplies before dividing because these are whole numbers: 1000 * 3000 / 6000 is 500,
        // whereas 1000 / 6000 first would be 0. A box of 1000, 500, 1200, 700 from 6000 by 4000
        // becomes 500, 250, 600, 350 at 3000 by 2000. Fractions are cut off.
        out.push_back({b[0] * w / source->first, b[1] * h / source->second, b[2] * w / source->first, b[3] * h / source->second});
    }
    return out;
}

// Chooses what to show in a fixed order: a picked image, then a missing folder, then the image in
// work, then a text on what to do. It reads no picture itself: fetch names the file the caller is
// to load.
Preview preview(const Pick& p, const Snapshot& s, const std::function<bool(const std::string&)>& exists) {
    Preview v;
    // Clears the picture, the fetch and the title, so a message is not shown together with
    // something from another state.
    const auto message = [&](const std::string& text) {
        v.picture.reset();
        v.fetch.reset();
        v.title.clear();
        v.text = text;  // l10n: marked
    };
    if (p.picked) {
        const std::string& key = *p.picked;
        v.picked = true;
        const auto* frame = frameOf(s, key);
        // For an image without a frame the outcome is worked out from the lists. One in neither
        // the flagged nor the failed list counts as repaired, as rows of the skipped-repairs tab
        // do.
        const std::string outcome = frame                           ? frame->outcome
                                    : contains(s.lists.flagged, key) ? "flagged"
                                    : contains(s.lists.failed, key)  ? "failed"
                                                                     : "repaired";
        v.reviewTarget = reviewTarget(key, s, exists);
        v.name = frame ? frame->name : fs::path(key).filename().string();
        v.outcome = outcomeLabel(outcome).value_or("");  // l10n: marked
        const auto boxesAt = s.lists.boxes.find(key);
        // No entry gives an empty set, which also switches off the skipped-repair line further
        // down.
        const std::vector<std::vector<int64_t>> boxes = boxesAt == s.lists.boxes.end() ? std::vector<std::vector<int64_t>>{}
                                                                                       : boxesAt->second;
        if (p.viewing == 0) {
            if (frame && frame->marks) {
                v.picture = HotFolder::ringed(*frame->marks, frame->marksBoxes, std::nullopt);
            } else {
                message("The picture of this image's marks is kept only for images finished since Quenby opened.");
            }
        } else if (p.viewing == 1) {
            // Searches as reviewTarget does, but takes the key itself for failed images too, since
            // their row also stands for the original.
            std::optional<std::string> original;
            if (frame && frame->original) original = frame->original;
            else if (const auto it = s.lists.originalOf.find(key); it != s.lists.originalOf.end()) original = it->second;
            else if (outcome == "flagged" || outcome == "failed") original = key;
            if (original && exists(*original)) {
                // The text stands in until the caller has loaded the file.
                v.fetch = original;
                v.text = "Reading\u2026";
            } else if (s.settings.overwrite) {
                message("The repair was written over the original; there is no original to show.");
            } else if (!original && outcome == "repaired") {
                message("The original was removed from In after it was repaired.");
            } else {
                message("That file is no longer where the Hot Folder left it.");
            }
        } else {
            // For these two outcomes the key is the untouched original, so it must not be fetched
            // and presented as a repaired file.
            if (outcome == "flagged") {
                message("This image was set aside for review, not repaired.");
            } else if (outcome == "failed") {
                message("This image was not repaired.");
                if (const auto reason = s.lists.failReason.find(key); reason != s.lists.failReason.end())
                    v.reason = reason->second;  // l10n: marked (the readers' and writers' reasons, translated where shown)
            } else if (exists(key)) {
                v.fetch = key;
                v.text = "Reading\u2026";
                // The boxes and the size they were measured in go along with the request, because
                // the file may be loaded at another size and the boxes then have to be scaled
                // before they are drawn.
                v.ringFetched = true;
                v.boxes = boxes;
                // The size is used only if it has both numbers; otherwise sourceSize stays unset,
                // and scaledBoxes returns boxes unchanged when given no size.
                if (const auto size = s.lists.sizes.find(key); size != s.lists.sizes.end() && size->second.size() == 2)
                    v.sourceSize = std::pair(size->second[0], size->second[1]);
            } else {
                message("That file is no longer where the Hot Folder left it.");
            }
        }
        // Independent of the chosen view, so the skipped repairs can be stepped through from the
        // marks or the original too. The repaired file must exist, as it is the one the target
        // names.
        if (!boxes.empty() && exists(key)) {
            const size_t n = boxes.size();
            // The index may run on past the end and wraps here: with 3 boxes, an index of 4 gives
            // position 1, shown as "2 of 3". Negative values are raised to 0 first, since as a
            // size_t they would become huge.
            const size_t i = size_t(std::max(0, p.skipIndex)) % n;
            v.skipText = "Skipped repair " + std::to_string(i + 1) + " of " + std::to_string(n);
            v.nextEnabled = n != 1;
            // Pairs the file with the raw box, still in the pixels it was recorded in, so whoever
            // uses it has to do the scaling.
            v.skipTarget = std::pair(key, boxes[i]);
        }
    } else if (s.running && s.missingFolder) {
        v.title = "\u26a0  Watching is waiting";
        v.titleWarn = true;
        v.text = missingFolderNote(s);  // l10n: marked
    } else if (s.monitor.preview) {
        // Reached with nothing picked and no folder missing: the live picture of the work, which
        // stays for as long as the monitor holds one.
        v.picture = s.monitor.preview;
        v.name = s.monitor.name;
        // No outcome yet, or one without a label, reads "Working…".
        v.outcome = L10n::mark(s.monitor.outcome ? outcomeLabel(*s.monitor.outcome).value_or("Working\u2026")  // l10n: marked
                                                 : "Working\u2026");
    } else {
        // A plain "In" keeps the sentences below whole when no folder is chosen.
        const std::string in = s.settings.input ? lastComponent(*s.settings.input) : "In";
        if (s.running) {
            // Work under way takes precedence over held scans: with 2 in work and 3 held the title
            // is "Processing 2 images…". A single image is given by name.
            if (s.inWork.empty() && s.held.empty()) v.title = "Waiting for scans\u2026";
            else if (s.inWork.empty())
                v.title = s.held.size() == 1 ? std::string("1 held for its roll\u2026")
                                             : std::to_string(s.held.size()) + " held for their roll\u2026";
            else if (s.inWork.size() == 1) v.title = "Processing " + s.inWork.front() + "\u2026";
            else v.title = "Processing " + std::to_string(s.inWork.size()) + " images\u2026";
            v.text = "Drop files into \u201c" + in + "\u201d and they are repaired on their own. Each one shows here with what was marked.";
        } else {
            v.title = "Not watching";
            v.text = s.settings.input ? "Start Watching, and each scan dropped into \u201c" + in + "\u201d is repaired on its own."
                                      : "Choose the In and Out folders at the left, then Start Watching.";
        }
    }
    // Added whatever was chosen above, so the running status stays visible while an older image is
    // being looked at.
    if (s.running) {
        v.note = s.statusLine;  // l10n: marked
        v.noteWarn = s.missingFolder.has_value();
    }
    return v;
}

}  // namespace HotWindow

namespace HotWindow {

namespace {

// Accepts a comma or a dot as the decimal sign, so " 2,5 " gives 2.5. Takes its text by value
// because it edits it.
std::optional<double> decimalFrom(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be a number, so "3 in" is refused instead of read as 3. strtod also
    // accepts "inf" and "nan"; the finite test turns those away.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

// Zero, negative and unreadable input give no value, so the caller can tell them from a number.
// The rest is drawn into 0.5 to 25: 0.2 becomes 0.5 and 40 becomes 25.
std::optional<double> reviewPercentFrom(const std::string& text) {
    const auto v = decimalFrom(text);
    if (!v || *v <= 0) return std::nullopt;
    return std::clamp(*v, 0.5, 25.0);
}

// Has an upper limit but no lower one beyond being above zero: 0.1 stays as it is, 500 becomes
// 200.
std::optional<double> inchesFrom(const std::string& text) {
    const auto v = decimalFrom(text);
    if (!v || *v <= 0) return std::nullopt;
    return std::min(*v, 200.0);
}

std::optional<int64_t> dpiFrom(const std::string& text) {
    // Keeps the digits and passes over the rest, so "2400 dpi" and "2,400" both give 2400.
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    // More than nine digits are answered with the upper limit without being converted, since stoll
    // throws when a number is too large for its type. No digits at all means no value.
    if (digits.empty() || digits.size() > 9) return digits.empty() ? std::nullopt : std::optional<int64_t>(4800);
    const int64_t v = std::stoll(digits);
    // "0" is refused rather than raised to 1; above the limit, 9600 becomes 4800.
    if (v < 1) return std::nullopt;
    return std::min<int64_t>(v, 4800);
}

// Cleans a typed file-name suffix: the characters Windows forbids in names are taken out and the
// rest is cut at 40 characters. "a:b" gives "ab", and the result can be empty.
std::string suffixFrom(const std::string& text) {
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The first byte of a UTF-8 character tells its length: "é" begins with 0xC3 and takes 2
        // bytes, "…" begins with 0xE2 and takes 3. Going by whole characters keeps the cut from
        // splitting one.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::string ch = text.substr(i, length);
        i += length;
        // Dropped characters are passed over before the count, so they do not use up any of the
        // 40.
        if (ch.size() == 1 && std::string("\\/:*?\"<>|").find(ch[0]) != std::string::npos) continue;
        if (characters == 40) break;
        out += ch;
        ++characters;
    }
    return out;
}

}  // namespace HotWindow
