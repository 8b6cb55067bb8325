// Overwrite in place: each repaired scan written over its own original with its tone and its
// metadata, in the background; scans without a repair are left alone. The original is touched
// only by the rename that puts the finished file in its place. A raw original is never written:
// its repair goes into a repaired DNG copy beside it, or, for a JPEG XL raw, a TIFF or DNG copy
// as the user chooses.

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "App/Export/ExportWork.h"
#include "App/Shell/PlainReason.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Base/Format.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace fs = std::filesystem;
using namespace ExportWork;

namespace {

// Compared with the layout's compression in overwriteOne. A raw with this value goes through the
// TIFF-or-DNG choice, unless it is in `roundTripCopies`; a raw with another value goes straight to
// dngCopy.
constexpr int64_t kJPEGXL = 52546;

// What the background run works from, filled in completely by overwriteInPlace before the
// dispatch. overwriteOne takes it as const, so calls for different scans can share one Job.
struct Job {
    std::vector<std::string> targets;
    // The scan open in the window, if there is one. For its path, these pixels and this tone win
    // over the saved repair and the strip entry.
    std::optional<OpenScan> open;
    std::map<std::string, StripEntry> entries;
    std::map<std::string, PortableImage::Stamp> stamps;
    // Raws for which `needs.roundTripCopy` said yes. They skip the compression check and so never
    // raise the JPEG XL question.
    std::set<std::string> roundTripCopies;
    std::string jxlChoice;  // "ask", "tiff" or "dng"
    bool rotate = true;
    Outlet outlet;
};

// How one scan ended. overwriteOne returns with exactly one of the four set; a default Outcome
// means that the scan was not run, and it must not be tallied.
struct Outcome {
    bool replaced = false;
    bool rawCopy = false;
    bool pendingJXL = false;
    std::optional<std::string> failure;
};

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

// Works on the 8-bit pixels and, when there are any, the 16-bit ones too, so that both depths show
// the same tone whichever the writer uses.
void applyTone(const AdjustmentState& tone, PortableImage& p) {
    if (tone.isIdentity()) return;
    Adjustments::apply(tone, p.rgba, int(p.width), int(p.height));
    if (p.rgba16) Adjustments::apply16(tone, *p.rgba16, int(p.width), int(p.height));
}

// The raw's repaired-copy name with "tif" for its extension, numbered when that is taken.
fs::path tiffCopyURL(const std::string& raw) {
    fs::path copy = DNGRepair::copyURL(raw);
    copy.replace_extension(".tif");
    std::error_code ec;
    // symlink_status looks at the name itself and not at a link's target, so a dangling link also
    // counts as taken.
    if (!fs::exists(fs::symlink_status(copy, ec))) return copy;
    const fs::path stem = copy.parent_path() / copy.stem();
    // The number goes between stem and extension: with "a.tif" taken, "a-1.tif" is tried, then
    // "a-2.tif", until a name is free.
    for (int i = 1;; ++i) {
        fs::path next = stem.string() + "-" + std::to_string(i) + ".tif";
        if (!fs::exists(fs::symlink_status(next, ec))) return next;
    }
}

// Bakes tone, crop and turn into the pixels, whereas dngCopy passes none of these on. `p` comes by
// value because it is changed here and its buffers are moved out.
void tiffCopy(const Job& job, const std::string& path, PortableImage p, const AdjustmentState& tone) {
    applyTone(tone, p);
    // The turn starts from the file's own orientation, or from 0 when the path has a render view.
    // A rotation in the strip entry replaces that turn, not adds to it, and counts only when
    // `rotate` is on.
    int64_t turn = hasRenderView(path) ? 0 : quarterTurn(qbimg_orientation(path.c_str()));
    const auto found = job.entries.find(path);
    const StripEntry* entry = found == job.entries.end() ? nullptr : &found->second;
    if (job.rotate && entry && entry->rotation) turn = *entry->rotation;
    int64_t w = p.width, h = p.height;
    std::vector<uint8_t> rgba = std::move(p.rgba);
    std::optional<std::vector<uint16_t>> rgba16 = std::move(p.rgba16);
    cutAndTurn(rgba, rgba16, w, h, entry ? entry->crop : std::nullopt, turn);
    const fs::path destination = tiffCopyURL(path);
    // The TIFF is written under the staged path and gets its final name in placeNew, so a write
    // that throws leaves no half-written picture under the destination name.
    Staged staged(destination, "tif");
    staged.write([&] { PortableImage::writeTIFF(staged.string(), w, h, rgba, rgba16, std::nullopt, false); });
    staged.placeNew(destination);
    if (job.outlet.recordHandExport) job.outlet.recordHandExport(destination.string());
    dlog("overwrite: " + nameOf(path) + " is JPEG XL; saved as TIFF " + destination.filename().string() +
         "; the original raw is untouched");
}

// Needs `p.rgba16`, which is dereferenced without a test; overwriteOne turns away a raw without
// 16-bit pixels before it calls this.
void dngCopy(const Job& job, const std::string& path, const PortableImage& p) {
    const fs::path destination = DNGRepair::copyURL(path);
    Staged staged(destination, "dng");
    staged.write([&] {
        PortableImage::saveRaw(path, path, *p.rgba16, p.width, p.height, staged.path(), std::nullopt,
                               SavedEdits::payloadURL(path, "rawview"), {});
    });
    staged.placeNew(destination);
    if (job.outlet.recordHandExport) job.outlet.recordHandExport(destination.string());
    dlog("overwrite: " + nameOf(path) + " saved as " + destination.filename().string() + "; the original raw is untouched");
}

// Handles one target on a background thread. Every raw branch returns before the code that writes
// over `path`, which is what keeps raw originals untouched. A std::exception becomes this scan's
// failure, so the rest of the run goes on.
Outcome overwriteOne(const Job& job, const std::string& path) {
    const std::string name = nameOf(path);
    Outcome out;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        dlog("overwrite: " + name + " is not there any more (renamed or moved); nothing written");
        out.failure = name + " (renamed or moved since it was opened)";
        return out;
    }
    try {
        const auto found = job.entries.find(path);
        AdjustmentState tone = found != job.entries.end() && found->second.adjust ? *found->second.adjust : AdjustmentState();
        PortableImage picture;
        // The open scan may hold changes that were never saved, so its pixels come from the
        // snapshot and no repair is read from disk for it.
        if (job.open && job.open->path == path) {
            picture = job.open->picture();
            tone = job.open->adjust;
        } else {
            picture = PortableImage::load(path, true);
            // Without its repair the picture is just the original, so the scan is reported as
            // failed and the file is not rewritten.
            if (!laySavedRepair(path, picture)) {
                out.failure = name;
                return out;
            }
        }

        if (DNGRepair::isRaw(path)) {
            // Both the TIFF and the DNG route stop here without 16-bit pixels, and dngCopy depends
            // on that.
            if (!picture.rgba16) {
                out.failure = name;
                return out;
            }
            if (!job.roundTripCopies.contains(path)) {
                std::string why;
                // The layout is parsed from bytes in memory, so the raw is read whole, up to the
                // read limit. A failed read throws, and the catch below reports it under the
                // scan's name.
                const auto bytes = SafeFile::readAll(path, SafeFile::kReadLimit, why);
                if (!bytes) throw PortableImage::Failure(name + ": " + why);
                if (DNGFile(*bytes).layout().compression == kJPEGXL) {
                    if (job.jxlChoice == "ask") {
                        // Nothing is written yet. landOverwrite asks one question for all such
                        // raws and then sends them through overwriteInPlace again.
                        out.pendingJXL = true;
                        return out;
                    }
                    // With "tiff" the scan ends here; a choice that is neither "ask" nor "tiff"
                    // falls through to the DNG copy.
                    if (job.jxlChoice == "tiff") {
                        tiffCopy(job, path, std::move(picture), tone);
                        out.rawCopy = true;
                        return out;
                    }
                }
            }
            dngCopy(job, path, picture);
            out.rawCopy = true;
            return out;
        }

        // Must stay below the raw branch: tiffCopy applies the tone itself, so applying it earlier
        // would do so twice.
        applyTone(tone, picture);
        const std::string ext = lowerExt(path);
        struct stat info {};
        // The new file takes over the original's permission bits: a mode of 0100640 masked with
        // 07777 gives 0640. If stat fails, 0644 is used.
        const unsigned mode = ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0644;
        Staged staged(path, ext, mode);
        const auto stamp = job.stamps.find(path);
        // Pixels first, then the metadata, which is read from the original at `path`. Both have to
        // be finished before placeOver, because after it the original is gone.
        staged.write([&] {
            writePicture(staged.string(), ext, picture.sourceIsGray, picture.width, picture.height, picture.rgba,
                         picture.rgba16, picture.icc, uncompressedTIFF(path));
            PortableImage::carryMetadata(path, staged.string(), false,
                                         stamp == job.stamps.end() ? std::nullopt : std::optional(stamp->second),
                                         std::nullopt, true);
        });
        staged.placeOver(path);
        if (job.outlet.recordHandExport) job.outlet.recordHandExport(path);
        // The repair now lives in the file. Deleting an image's edits claims a serial first, so a
        // save queued for the old pixels writes nothing.
        SavedEdits::claimEdits(path);
        // If the payload stayed, the repair would be found again for a file that already contains
        // it. It may never have existed, as when the open scan had only unsaved changes, so the
        // error is ignored.
        SavedEdits::withEditsLane(path, [path] {
            std::error_code ignored;
            fs::remove(SavedEdits::payloadURL(path, "repair"), ignored);
        });
        dlog("overwrite: replaced " + name);
        out.replaced = true;
    } catch (const std::exception& error) {
        dlog("overwrite: FAILED on " + name + ": " + error.what());
        // Drops whatever was set before the throw, so that a scan is never counted both as done
        // and as failed. When no plain reason is found, the name stands alone.
        out = Outcome{};
        const std::string why = PlainReason::of(error.what());
        out.failure = why.empty() ? name : name + " (" + why + ")";
    }
    return out;
}

}  // namespace

// Returns at once; the result arrives later in landOverwrite, which calls `then`. On the two early
// returns, when busy or when there is nothing to write, `then` is not called.
void Export::overwriteInPlace(const std::vector<std::string>& paths, std::function<void(const std::vector<std::string>&)> then) {
    if (needs.busy) return;
    needs.noteLeaving();
    std::optional<OpenScan> open;
    if (needs.doc) open = OpenScan::of(*needs.doc);

    auto job = std::make_shared<Job>();
    // A path qualifies with a saved repair, or as the open scan with changes. The order of `paths`
    // is kept, and the tally follows it.
    for (const auto& path : paths)
        if (SavedEdits::hasPayload(path, "repair") || (open && open->path == path && open->changed)) job->targets.push_back(path);
    if (job->targets.empty()) {
        needs.say("Nothing repaired to write: images without a repair are left alone.");
        return;
    }
    job->open = std::move(open);
    for (const auto& e : needs.strip) job->entries.emplace(e.path, e);
    for (const auto& path : job->targets) {
        // Taken before any file is rewritten, since the staged copy's metadata step is handed this
        // stamp.
        job->stamps[path] = stamp(needs.doc, path);
        if (DNGRepair::isRaw(path) && needs.roundTripCopy && needs.roundTripCopy(path)) job->roundTripCopies.insert(path);
    }
    job->jxlChoice = needs.prefs.jxlSaveAs;
    // A stored "tiff" or "dng" wins. The answer given for this launch is used only while the
    // setting still says "ask".
    if (job->jxlChoice == "ask" && jxlAnswerThisLaunch) job->jxlChoice = *jxlAnswerThisLaunch;
    job->rotate = needs.prefs.exportRotated;

    // Set before the dispatch, so that a second call stops at the busy test above. landOverwrite
    // clears it.
    needs.setBusy(true);
    needs.cancelSecondWave();
    if (needs.busyStart) needs.busyStart("repair", "Replacing");
    // A new flag for each run, made before outlet() because that call takes it.
    needs.jobCancel = std::make_shared<Flag>();
    job->outlet = outlet(needs, needs.jobCancel);

    // The job does not keep the Export alive. If it is gone by the end, the files are still
    // written but nothing lands in the window.
    std::weak_ptr<Export> weak = needs.self();
    Dispatch::global(Dispatch::QoS::userInitiated).async([job, weak, then = std::move(then)] {
        const size_t n = job->targets.size();
        // Sized up front so that each scan writes only its own slot, whatever order the scans
        // finish in.
        std::vector<Outcome> outcomes(n);
        const Outlet& out = job->outlet;
        // The bar shows finished scans, the label the one being started: with n = 4, i = 2 and one
        // finished, that is 0.25 and "3 of 4". Values are captured by copy because the inner call
        // runs later, in the window.
        const auto started = [&](size_t i, size_t finished) {
            out.toWindow([weak, i, n, finished] {
                if (auto app = weak.lock())
                    if (app->needs.busyUpdate)
                        app->needs.busyUpdate("repair", double(finished) / double(n),
                                             std::to_string(i + 1) + " of " + std::to_string(n));
            });
        };
        const std::vector<char> ran =
            runScans(job->targets, out, started, [&](size_t i) { outcomes[i] = overwriteOne(*job, job->targets[i]); });

        auto tally = std::make_shared<OverwriteTally>();
        for (size_t i = 0; i < n; ++i) {
            // A scan that was not run, as after a cancel, adds to no count and no list.
            if (!ran[i]) continue;
            const Outcome& o = outcomes[i];
            if (o.replaced) tally->replaced.push_back(job->targets[i]);
            if (o.failure) tally->failures.push_back(*o.failure);
            if (o.rawCopy) tally->rawCopies += 1;
            if (o.pendingJXL) tally->pendingJXL.push_back(job->targets[i]);
        }
        tally->then = then;
        out.toWindow([weak, tally] {
            if (auto app = weak.lock()) app->landOverwrite(*tally);
        });
    });
}

// l10n: returns
// Whole sentences, one for each combination, so that each is translated as one.
std::string ExportWork::overwriteSummary(const Export::OverwriteTally& t) {
    const long long n = (long long)t.replaced.size(), k = (long long)t.failures.size(), r = (long long)t.rawCopies;
    std::string names;
    // At most three failures are named; from four on an ellipsis follows, so five give "a, b, c"
    // and the ellipsis.
    for (size_t i = 0; i < std::min<size_t>(t.failures.size(), 3); ++i) names += (i ? ", " : "") + t.failures[i];
    if (k >= 4) names += "\u2026";
    // Failures come first and cover every n, 0 included. Below this block k is 0.
    if (k > 0) {
        if (r < 1) return Text::format("Replaced %lld; FAILED on %lld: %s", n, k, names.c_str());
        if (r == 1)
            return Text::format("Replaced %lld; FAILED on %lld: %s 1 raw DNG was saved as its -Quenby.dng copy\u2014the "
                                "original raws are untouched.",
                                n, k, names.c_str());
        return Text::format("Replaced %lld; FAILED on %lld: %s %lld raw DNGs were saved as their -Quenby.dng copies\u2014the "
                            "original raws are untouched.",
                            n, k, names.c_str(), r);
    }
    if (n == 1) {
        if (r < 1) return "Replaced 1 file in place.";
        if (r == 1) return "Replaced 1 file in place. 1 raw DNG was saved as its -Quenby.dng copy\u2014the original raws are untouched.";
        return Text::format("Replaced 1 file in place. %lld raw DNGs were saved as their -Quenby.dng copies\u2014the original raws "
                            "are untouched.",
                            r);
    }
    // Also takes n = 0 with no raw copies, so the n == 0 branch below can count on at least one.
    if (r < 1) return Text::format("Replaced %lld files in place.", n);
    if (n == 0) {
        if (r == 1) return "1 raw DNG was saved as its -Quenby.dng copy\u2014the original raws are untouched.";
        return Text::format("%lld raw DNGs were saved as their -Quenby.dng copies\u2014the original raws are untouched.", r);
    }
    if (r == 1)
        return Text::format("Replaced %lld files in place. 1 raw DNG was saved as its -Quenby.dng copy\u2014the original raws "
                            "are untouched.",
                            n);
    return Text::format("Replaced %lld files in place. %lld raw DNGs were saved as their -Quenby.dng copies\u2014the original "
                        "raws are untouched.",
                        n, r);
}

// The busy state is cleared before anything else, because `then` or the answer to the question may
// start another run, and overwriteInPlace does nothing while busy. The strip entries are renewed
// before the session is saved.
void Export::landOverwrite(const OverwriteTally& tally) {
    needs.setBusy(false);
    needs.jobCancel.reset();
    if (needs.busyHide) needs.busyHide("repair");
    rebaselineReplaced(tally.replaced);
    if (needs.bumpUsage && !tally.replaced.empty()) needs.bumpUsage("export.overwrite", int64_t(tally.replaced.size()));
    needs.saveSession();

    // When the only outcome is raws waiting for an answer there is nothing to sum up yet, so the
    // question speaks alone. An entirely empty tally is still announced.
    const bool silent = tally.replaced.empty() && tally.failures.empty() && tally.rawCopies == 0 && !tally.pendingJXL.empty();
    if (!silent) needs.say(ExportWork::overwriteSummary(tally));  // l10n: marked
    // Gets the replaced paths only and runs before the question is put. The later run for the
    // waiting raws is started without it.
    if (tally.then) tally.then(tally.replaced);
    // With no way to ask, the waiting raws stay unwritten.
    if (tally.pendingJXL.empty() || !needs.askRemember) return;

    const auto& pending = tally.pendingJXL;
    Question q;
    q.title = "Save " + (pending.size() == 1 ? nameOf(pending[0]) : std::to_string(pending.size()) + " JPEG XL DNGs") +
              " as a TIFF or a DNG?";
    q.message = "This DNG is compressed with JPEG XL, which Quenby can read but not write. A TIFF is the usual size. A "
                "DNG stays raw in your raw editor but is about 3 to 4 times larger. Settings \u25b8 Export changes this "
                "later.";
    q.buttons = {"Save as TIFF", "Save as DNG", "Cancel"};
    std::weak_ptr<Export> weak = needs.self();
    // `pending` refers into the tally, which may be gone when the answer comes; the capture makes
    // a copy of the list.
    needs.askRemember(q, "Don't ask again", [weak, pending](int chosen, bool remember) {
        auto app = weak.lock();
        // Cancel is index 2. It, or any other index, writes nothing and stores nothing, so the
        // next run asks again.
        if (!app || (chosen != 0 && chosen != 1)) return;
        const std::string answer = chosen == 0 ? "tiff" : "dng";
        // Either branch must come before the new run below: that run then finds "tiff" or "dng"
        // instead of "ask", and the same raws do not come back as pending.
        if (remember) {
            app->needs.prefs.jxlSaveAs = answer;
            app->needs.prefs.save();
        } else {
            app->jxlAnswerThisLaunch = answer;
        }
        dlog("dng: JPEG XL raws save as " + answer + (remember ? " (don't ask again)" : " this launch"));
        app->overwriteInPlace(pending);
    });
}

// Brings the strip, and then the open document, in line with files that have just been rewritten.
// Paths without a strip entry are skipped.
void Export::rebaselineReplaced(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        StripEntry* e = needs.entry(path);
        if (!e) continue;
        e->adjust.reset();  // the tone is in the file's pixels now
        // The rename put a different file at this path, so the size, time and identity kept from
        // before no longer describe it.
        const auto stamp = App::fingerprint(path);
        e->fileSize = stamp.size;
        e->fileModified = stamp.modified;
        e->fileID = App::fileIdentity(path);
    }
    if (!needs.doc || std::find(paths.begin(), paths.end(), needs.doc->path) == paths.end()) return;
    // A copy, because resetting the document below destroys the string it came from.
    const std::string path = needs.doc->path;
    needs.persistSerial = SavedEdits::claimEdits(path);  // saves still queued for the old pixels write nothing
    needs.doc.reset();
    // Up only for this one reopen, whose pixels are already repaired, and lowered right after so
    // that later opens are not affected.
    needs.skipDetectOnOpen = true;
    needs.reopen(path);
    needs.skipDetectOnOpen = false;
}
