// Save & Return: the command, its replacement question, the background job that writes the
// frames back one by one while the return bar counts them, and the record of what is back.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/Export/ExportWork.h"
#include "App/L10n/L10n.h"
#include "App/RoundTrip/Handoff.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// l10n: returns
// Whole texts, one for each combination, so that each is translated as one: the host's name, the
// first files handed over, how many more, and whether raws among them go to their copies.
std::string replaceMessage(const std::string& hostName, const std::string& list, long long more, bool raws) {
    // The texts go from the most specific case to the plainest, so the order of the tests matters:
    // the test for more alone comes after the one for both. These pointers borrow from the
    // parameters and last only for this call.
    const char* host = hostName.c_str();
    const char* files = list.c_str();
    if (more > 0 && raws)
        return Text::format("Save & Return writes each repaired picture over the file %s handed over: %s, and %lld more. If "
                            "it made them for Quenby (Edit With, Edit In with a copy), your originals aren't touched; files "
                            "sent with Open With or Edit Original are the originals. There is no undo for a replaced file. "
                            "The raw images among the selection go to their -Quenby copies; their originals are never "
                            "written.",
                            host, files, more);
    if (more > 0)
        return Text::format("Save & Return writes each repaired picture over the file %s handed over: %s, and %lld more. If "
                            "it made them for Quenby (Edit With, Edit In with a copy), your originals aren't touched; files "
                            "sent with Open With or Edit Original are the originals. There is no undo for a replaced file.",
                            host, files, more);
    if (raws)
        return Text::format("Save & Return writes each repaired picture over the file %s handed over: %s. If it made them "
                            "for Quenby (Edit With, Edit In with a copy), your originals aren't touched; files sent with "
                            "Open With or Edit Original are the originals. There is no undo for a replaced file. The raw "
                            "images among the selection go to their -Quenby copies; their originals are never written.",
                            host, files);
    return Text::format("Save & Return writes each repaired picture over the file %s handed over: %s. If it made them for "
                        "Quenby (Edit With, Edit In with a copy), your originals aren't touched; files sent with Open With "
                        "or Edit Original are the originals. There is no undo for a replaced file.",
                        host, files);
}

const char* kRemember = L10n::mark("Don't ask again this session");

// l10n: returns
// The summary when some frames stayed behind, a whole text for each combination: the one file
// saved by name, a count, or nothing saved; then the frames without a repair, or the frames not
// returned, each with its reason.
std::string notReturnedText(const std::vector<Export::Returned>& sent, const std::string& list, bool allUnrepaired) {
    // The list arrives ready joined from landReturn; this only picks the sentence by how many
    // frames were saved. With one saved frame the text names the file that was written, which for
    // a raw is its copy and not the original.
    const char* l = list.c_str();
    const long long n = (long long)sent.size();
    if (allUnrepaired) {
        if (n == 0) return Text::format("Nothing was saved\u2014no repair yet on %s; repair and Save & Return those.", l);
        if (n == 1)
            return Text::format("Saved %s\u2014no repair yet on %s; repair and Save & Return those.",
                                Handoff::fileName(sent.front().out).c_str(), l);
        return Text::format("Saved %lld images\u2014no repair yet on %s; repair and Save & Return those.", n, l);
    }
    if (n == 0) return Text::format("Nothing was saved\u2014not returned: %s.", l);
    if (n == 1) return Text::format("Saved %s\u2014not returned: %s.", Handoff::fileName(sent.front().out).c_str(), l);
    return Text::format("Saved %lld images\u2014not returned: %s.", n, l);
}

}  // namespace

// A negative value means that nothing was confirmed. An answer remembered at hand-off 3 holds
// while handOffs() gives 3 and lapses by itself at 4, without anyone clearing it.
bool Export::saveBackConfirmed() const { return confirmedSaveBackFor >= 0 && confirmedSaveBackFor == Handoff::handOffs(); }

// One round trip in the selection is enough; returnSelected leaves out the others.
bool Export::canSaveAndReturn() const {
    if (!needs.doc || needs.busy) return false;
    for (const auto& path : needs.selectionPaths())
        if (Handoff::isRoundTrip(path)) return true;
    return false;
}

void Export::saveAndReturn() {
    // Tested before busy, because returnFrames sets both: the other way round, a second press
    // during a return would end silently instead of explaining the bar.
    if (returning) {
        needs.say(returnVerb() + " is already running\u2014the bar across the bottom counts the images; its x stops after the one "
                           "being written.");
        return;
    }
    if (needs.busy || !needs.doc) return;
    const std::vector<std::string> paths = needs.selectionPaths();
    if (std::none_of(paths.begin(), paths.end(), [](const std::string& p) { return Handoff::isRoundTrip(p); })) {
        needs.say("Save & Return sends an image back to the editor that handed it over\u2014open it from Lightroom's Quenby "
            "plug-in, Photoshop's Quenby script, or Capture One's Edit With. Export writes a copy (Ctrl+E).");
        return;
    }
    if (needs.bumpUsage) needs.bumpUsage("export.saveback", 1);
    needs.noteLeaving();
    // Several paths go through the filter in returnSelected. Below, a single return works on the
    // open document's path.
    if (paths.size() >= 2) {
        returnSelected(paths);
        return;
    }
    const std::string path = needs.doc->path;
    const std::string name = Handoff::fileName(path);
    if (!hasRepair(path)) {
        needs.say("No repair yet on " + name + "\u2014repair, then Save & Return.");
        return;
    }
    // A raw original is never written, so only its copy is at stake. Every other frame asks at
    // least once per hand-off: whatever claimed it, this replaces a file of the user's.
    if (DNGRepair::isRaw(path) || saveBackConfirmed()) {
        returnFrames({path});
        return;
    }
    const std::string hostName = Handoff::hostName(Handoff::host(path).value_or(""));
    Question q{"Replace " + name + "?",
               "Save & Return writes the repaired picture over " + name + ", so " + hostName +
                   " picks it up. If it made the file for Quenby (Edit With, Edit In with a copy), your original isn't "
                   "touched. If you used Open With or Edit Original, this is your original file. There is no undo for a "
                   "replaced file.",
               {"Replace", "Cancel"}};
    q.about = {path};
    // Taken when the question is asked, not when it is answered. If another hand-off arrives while
    // it is open, the remembered answer belongs to the earlier number and the new frames ask
    // again.
    const int64_t handOff = Handoff::handOffs();
    // The question may outlast this object, so the answer holds a weak pointer and does nothing
    // when the lock fails.
    std::weak_ptr<Export> weak = needs.self();
    const auto answered = [weak, path, handOff](int chosen, bool remember) {
        auto app = weak.lock();
        // Choice 0 is "Replace", the first button of the list above; reordering the buttons would
        // turn Cancel into a replacement.
        if (!app || chosen != 0) return;
        if (remember) app->confirmedSaveBackFor = handOff;
        app->returnFrames({path});
    };
    // Without the remembering form the plain question is used, and its answer passes false, so
    // each later return asks again.
    if (needs.askRemember) needs.askRemember(q, kRemember, answered);  // l10n: marked
    else ask(q, [answered](const std::shared_ptr<Export>&, int chosen) { answered(chosen, false); });
}

// Keeps the selected round trips that exist on disk and aren't returned yet. Frames without a
// repair stay in toReturn on purpose of the summary: returnFrames skips them one by one and
// landReturn names them.
void Export::returnSelected(const std::vector<std::string>& paths) {
    std::vector<std::string> toReturn, toAsk;
    for (const auto& path : paths)
        if (Handoff::isRoundTrip(path) && Handoff::onDisk(path) && !isReturned(path)) toReturn.push_back(path);
    if (toReturn.empty()) {
        needs.say("Nothing selected is still to return.");
        return;
    }
    // Only frames whose own file would be replaced need the question: raws go to a copy, and a
    // frame without a repair is not written at all.
    for (const auto& path : toReturn)
        if (!DNGRepair::isRaw(path) && hasRepair(path)) toAsk.push_back(path);
    if (toAsk.empty() || saveBackConfirmed()) {
        returnFrames(toReturn);
        return;
    }
    // One message covers the whole selection, so it names the host of the first frame asked about,
    // even when others came from elsewhere.
    const std::string hostName = Handoff::hostName(Handoff::host(toAsk.front()).value_or(""));
    std::string list;
    // At most six names are listed: of eight files the text shows six and then "2 more".
    for (size_t i = 0; i < std::min<size_t>(6, toAsk.size()); ++i) list += (i ? ", " : "") + Handoff::fileName(toAsk[i]);
    const long long more = toAsk.size() > 6 ? (long long)(toAsk.size() - 6) : 0;
    // l10n: marked
    Question q{toAsk.size() == 1 ? "Replace " + Handoff::fileName(toAsk.front()) + "?"
                                 : "Replace " + std::to_string(toAsk.size()) + " files?",
               replaceMessage(hostName, list, more, toAsk.size() < toReturn.size()),
               {"Replace", "Cancel"}};
    // The question is about everything that will be returned, not only the files it names as
    // replaced.
    q.about = toReturn;
    const int64_t handOff = Handoff::handOffs();
    std::weak_ptr<Export> weak = needs.self();
    const auto answered = [weak, toReturn, handOff](int chosen, bool remember) {
        auto app = weak.lock();
        if (!app || chosen != 0) return;
        if (remember) app->confirmedSaveBackFor = handOff;
        app->returnFrames(toReturn);
    };
    if (needs.askRemember) needs.askRemember(q, kRemember, answered);  // l10n: marked
    else ask(q, [answered](const std::shared_ptr<Export>&, int chosen) { answered(chosen, false); });
}

// Setting returning closes the door to a second return until endReturnBar opens it. The progress
// has to go back to 0 here, since returnProgressTo never lowers it.
void Export::beginReturnBar(const std::string& verb, int64_t count, const std::string& first) {
    returning = true;
    returnProgress = 0;
    returnBarText = verb + " 1 of " + std::to_string(count) + " \u00b7 " + first;
    if (needs.busyStart) needs.busyStart("export", verb);
    if (needs.busyUpdate) needs.busyUpdate("export", 0, returnBarText);
}

// Also clears autoCleaning, so the bar's end leaves neither state behind; the menus are refreshed
// after the flags have changed.
void Export::endReturnBar() {
    returning = false;
    autoCleaning = false;
    if (needs.busyHide) needs.busyHide("export");
    needs.refreshMenus();
}

// The index counts from 0 and the text from 1. Each frame has an equal share of the bar: index 1
// of 4 at fraction 0.5 gives 1.5 / 4, so 37.5.
void Export::returnProgressTo(int64_t index, int64_t count, const std::string& verb, const std::string& text,
                           double fraction) {
    returnBarText = verb + " " + std::to_string(index + 1) + " of " + std::to_string(count) + " \u00b7 " + text;
    // With the arguments in this order a fraction that is not a number becomes 0.
    const double f = std::min(1.0, std::max(0.0, fraction));
    const double position = (double(index) + f) / double(std::max<int64_t>(count, 1));
    // The larger value wins, so a stage that reports a smaller fraction than the last one doesn't
    // move the bar back. The field runs from 0 to 100, while busyUpdate gets 0 to 1.
    returnProgress = std::max(returnProgress, std::min(position * 100, 100.0));
    if (needs.busyUpdate) needs.busyUpdate("export", returnProgress / 100, returnBarText);
}

// Checks busy and returning again, because time may have passed while a question was open. Runs on
// the window's side up to the dispatch; the frames are then written in the background and
// landReturn finishes back in the window.
void Export::returnFrames(const std::vector<std::string>& paths) {
    if (needs.busy || returning || paths.empty()) return;
    needs.noteLeaving();
    // Gathered before the job starts, so the job works from this snapshot and doesn't read the
    // open document or the strip while the window may change them.
    auto ctx = std::make_shared<const ReturnContext>(returnContext());
    needs.setBusy(true);
    needs.cancelSecondWave();
    const std::string verb = "Save & Return";
    beginReturnBar(verb, int64_t(paths.size()), Handoff::fileName(paths.front()));
    needs.refreshMenus();
    // The flag must exist before the outlet is made, since the outlet is given this very flag and
    // the loop below reads it there.
    needs.jobCancel = std::make_shared<Flag>();
    const ExportWork::Outlet out = ExportWork::outlet(needs, needs.jobCancel);
    std::weak_ptr<Export> weak = needs.self();
    Dispatch::global(Dispatch::QoS::userInitiated).async([paths, ctx, out, weak, verb] {
        std::vector<Returned> sent;
        std::vector<std::string> replaced;
        std::vector<std::pair<std::string, std::string>> skipped;
        const int64_t n = int64_t(paths.size());
        for (int64_t i = 0; i < n; ++i) {
            // Looked at between frames only, so a frame that is being written is finished and
            // those after it are left.
            if (out.cancel->isSet()) break;
            const std::string& path = paths[size_t(i)];
            const std::string name = Handoff::fileName(path);
            // Progress comes from the background thread and is passed to the window with its own
            // copy of the text. The frame's index travels with it, so a late report still names
            // the right place.
            const auto tell = [&out, weak, i, n, verb](const std::string& text, double f) {
                out.toWindow([weak, i, n, verb, text, f] {
                    if (auto app = weak.lock()) app->returnProgressTo(i, n, verb, text, f);
                });
            };
            tell(name, 0);
            try {
                auto px = repairedPixels(path, *ctx);
                // No pixels means nothing to return, which is a skip and not a failure.
                if (!px) {
                    // landReturn compares this reason with the same words to choose its summary,
                    // so the two must be changed together.
                    skipped.emplace_back(name, L10n::mark("no repair yet"));
                    continue;
                }
                // The pair holds the path that was written and whether it replaced the host's own
                // file; a raw's copy answers false and stays out of replaced.
                const auto written = sendBack(path, std::move(*px), *ctx, tell, out.recordHandExport);
                sent.push_back({path, written.first});
                if (written.second) replaced.push_back(path);
            } catch (const ReturnSkip& skip) {
                // A ReturnSkip carries a reason meant for the summary, so its handler stands
                // before the general one, which would put a generic reason in its place. Either
                // way the loop goes on with the next frame.
                dlog("handoff: " + name + " left open\u2014" + skip.what());
                skipped.emplace_back(name, skip.what());
            } catch (const std::exception& error) {
                // The detail goes to the log; the summary gives a reason it can show in any language.
                dlog("handoff: Save & Return FAILED on " + name + "\u2014" + error.what());
                skipped.emplace_back(name, L10n::mark("it could not be written back"));
            }
        }
        // Read after the loop, so a cancel during the last frame still counts as canceled,
        // although every frame was handled.
        const bool canceled = out.cancel->isSet();
        out.toWindow([weak, sent, replaced, skipped, canceled] {
            if (auto app = weak.lock()) app->landReturn(sent, replaced, skipped, canceled);
        });
    });
}

void Export::landReturn(const std::vector<Returned>& sent, const std::vector<std::string>& replaced,
                     const std::vector<std::pair<std::string, std::string>>& skipped, bool canceled) {
    // Busy, the cancel flag and the bar are released before anything is told, so whatever follows
    // from the message finds the window free again.
    needs.setBusy(false);
    needs.jobCancel.reset();
    endReturnBar();
    rebaselineReplaced(replaced);
    // Comes after rebaselineReplaced, so the stamps and edit counts recorded here are those the
    // frames have once their new files are accounted for.
    for (const auto& r : sent) noteReturned(r.path, r.out);
    // Only files replaced in place are handed to Photoshop; copies of raws are not among them.
    const std::optional<std::string> note = handBackToPhotoshop(replaced);
    const size_t s = sent.size();
    if (needs.bumpUsage && s > 0) needs.bumpUsage("export.frames", int64_t(s));
    if (needs.rebuildStrip) needs.rebuildStrip();
    // The note is told only after a complete return. A cancel or a skipped frame goes first,
    // because the user has to learn what stayed behind.
    if (note && !canceled && s > 0 && skipped.empty()) {
        tellReturn(*note);  // l10n: marked
    } else if (canceled) {
        tellReturn("Save & Return canceled: " + std::to_string(s) + " returned.");
    } else if (skipped.empty()) {
        if (s == 0) tellReturn("Nothing was returned.");
        else afterReturn(sent);
    } else {
        // Compared in the untranslated form, before L10n::tr below; a translated reason would not
        // match in another language.
        const bool allUnrepaired = std::all_of(skipped.begin(), skipped.end(),
                                               [](const auto& k) { return k.second == "no repair yet"; });
        std::string list;
        for (const auto& k : skipped) {
            const std::string why = L10n::tr(k.second);  // l10n: marked (where each reason is made)
            // When the only reason is a missing repair, the sentence already says so and the list
            // holds bare names, "a.tif, b.tif"; otherwise each name carries its reason in
            // parentheses.
            list += (list.empty() ? "" : ", ") + (allUnrepaired ? k.first : k.first + " (" + why + ")");
        }
        tellReturn(notReturnedText(sent, list, allUnrepaired));  // l10n: marked
    }
}

// Stands for the saved repair by its file's size and modification time, joined as "size,seconds".
// A fingerprint without either gives "0,0.000000", so a repair that appears, changes or goes away
// alters the stamp.
std::string Export::workStamp(const std::string& path) {
    const fs::path file = SavedEdits::payloadURL(path, "repair");
    const App::FileFingerprint f = App::fingerprint(file.string());
    const double seconds =
        f.modified ? std::chrono::duration<double>(f.modified->time_since_epoch()).count() : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%lld,%.6f", static_cast<long long>(f.size.value_or(0)), seconds);
    return text;
}

void Export::noteReturned(const std::string& path, const std::string& out) {
    const std::string k = Handoff::key(path);
    returnedWork[k] = workStamp(path);
    // The edit count means something only for the open document. For any other frame an older
    // count is erased, so that isReturned falls back on the stamp.
    if (needs.doc && needs.doc->path == path) returnedEdits[k] = needs.doc->edits;
    else returnedEdits.erase(k);
    exportedURLs[path] = out;
}

// For the open document the edit count decides when one was recorded: returned at 5 edits, it
// counts as returned until the count differs. In the other cases the saved repair's stamp is
// compared with the recorded one.
bool Export::isReturned(const std::string& path) const {
    const std::string k = Handoff::key(path);
    const auto work = returnedWork.find(k);
    if (work == returnedWork.end()) return false;
    if (needs.doc && needs.doc->path == path) {
        if (const auto edits = returnedEdits.find(k); edits != returnedEdits.end()) return edits->second == needs.doc->edits;
    }
    return workStamp(path) == work->second;
}

void Export::tellReturn(const std::string& text) {
    needs.say(text);  // l10n: marked (read where each caller makes it)
    dlog("handoff: " + text);
}
