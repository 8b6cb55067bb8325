// The export run: one repaired file per scan, written in the background from a snapshot taken
// on the window's thread, reported back there in one summary.
//
// Names are settled first, in list order, so the same list always gives the same names; the
// scans then run on parallel lanes. Each scan takes one of three roads: a copy of the file as
// it is (nothing would change it), the picture road (saved repair, tone, crop, turn, print
// size, writer, metadata) or, for a raw scan kept raw, a repaired DNG copy with its undo record.

#include <atomic>
#include <filesystem>
#include <system_error>

#include "App/Export/ExportWork.h"
#include "App/Shell/PlainReason.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace fs = std::filesystem;
using namespace ExportWork;

namespace {

// Everything the worker needs, filled by runExport before the background block starts. The lanes
// share it through a const reference and read it without locks, so it must not change once the run
// is under way.
struct Job {
    std::vector<std::string> paths;
    std::string format, rawFormat, tmpl;
    std::map<std::string, std::string> fields;
    bool beside = false;
    std::optional<fs::path> folder;
    bool keepSubfolders = false;
    size_t commonDepth = 0;
    bool rotate = true;
    PrintSize printSize;
    std::map<std::string, StripEntry> entries;
    std::optional<OpenScan> open;
    std::set<std::string> originals;
    std::map<std::string, PortableImage::Stamp> stamps;
    std::chrono::system_clock::time_point date;
    Outlet outlet;
};

// Where one scan goes, settled before any scan runs.
struct Plan {
    // Empty when no free name was found; the run then reports that scan as failed and does not
    // call exportOne.
    std::optional<fs::path> destination;
    bool suffixed = false;
};

// A set `failed` overrides the rest: the run lists its text and does not count the scan as
// exported.
struct Outcome {
    enum class Road { none, copied, picture, raw } road = Road::none;
    bool withoutMetadata = false;
    std::optional<std::string> failed;
};

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

// Runs on one thread and passes the same `claimed` set through the entire loop, so that names
// given earlier in this run can be considered before their files exist. Plans line up with
// job.paths by index.
std::vector<Plan> planNames(const Job& job) {
    std::vector<Plan> plans(job.paths.size());
    std::set<std::string> claimed;
    const int64_t n = int64_t(job.paths.size());
    for (size_t i = 0; i < job.paths.size(); ++i) {
        const std::string& path = job.paths[i];
        const std::string ext = Export::exportExt(job.format, job.rawFormat, path);
        const std::string stem = Export::exportStem(job.tmpl, path, int64_t(i), n, job.fields, job.date);
        fs::path folder;
        // A missing folder falls back to the scan's own directory.
        if (job.beside || !job.folder) {
            folder = fs::path(path).parent_path();
        } else {
            folder = *job.folder;
            if (job.keepSubfolders) {
                size_t depth = 0;
                // Appends the directories below the common one. With commonDepth 3 for
                // "/scans/roll1" (the parts "/", "scans" and "roll1"), a scan in "/scans/roll1/a"
                // lands in folder/a. The root part must be skipped, since appending "/" would
                // replace the export folder; runExport ensures this by asking for a common depth
                // of at least 2.
                for (const auto& part : fs::absolute(fs::path(path)).lexically_normal().parent_path()) {
                    if (part.empty()) continue;
                    if (depth++ >= job.commonDepth) folder /= part;
                }
            }
        }
        const fs::path candidate = folder / (stem + "." + ext);
        if (const auto free = Export::uniqueURL(candidate.string(), claimed)) {
            plans[i].destination = *free;
            // Comparing file names shows whether the wanted name was taken, which the summary
            // mentions.
            plans[i].suffixed = fs::path(*free).filename() != candidate.filename();
        }
    }
    return plans;
}

int64_t turnOf(const StripEntry* entry) { return entry && entry->rotation ? *entry->rotation : 0; }

// Called on a lane for one scan. Standard exceptions are turned into a failed Outcome here, so one
// bad scan does not stop the others. `wrote` is called once the finished file stands under its
// final name.
Outcome exportOne(const Job& job, size_t index, const fs::path& destination, const std::function<void()>& wrote) {
    const std::string& path = job.paths[index];
    const std::string name = nameOf(path);
    Outcome out;
    try {
        std::error_code ec;
        // An existing folder is no error, so scans bound for the same folder can each make this
        // call.
        fs::create_directories(destination.parent_path(), ec);
        if (ec) throw PortableImage::Failure("could not make the folder " + destination.parent_path().string() + ": " + ec.message());

        const auto found = job.entries.find(path);
        const StripEntry* entry = found == job.entries.end() ? nullptr : &found->second;
        // For the scan open in the window, the snapshot's look, crop and turn win over the strip
        // entry, which is consulted only when the scan is not open.
        const OpenScan* open = job.open && job.open->path == path ? &*job.open : nullptr;

        bool useRepair = !job.originals.contains(path) && fs::exists(SavedEdits::payloadURL(path, "repair"), ec);
        // The open scan's repair may exist only in memory, so changed pixels count even when no
        // saved payload was accepted above.
        if (!useRepair && open) useRepair = open->changed;
        const AdjustmentState adjust = open ? open->adjust : entry && entry->adjust ? *entry->adjust : AdjustmentState();

        const bool raw = DNGRepair::isRaw(path);
        const bool renderView = raw && hasRenderView(path);
        const int64_t tagTurn = quarterTurn(qbimg_orientation(path.c_str()));
        // The turn used when rotation is switched off: the orientation tag's for a raw scan
        // without a render view, otherwise 0.
        const int64_t base = raw && !renderView ? tagTurn : 0;
        const int64_t rotation = job.rotate ? (open ? open->rotation : turnOf(entry)) : base;
        const std::optional<std::vector<double>> crop = open ? open->crop : entry ? entry->crop : std::nullopt;

        const std::string scanExt = lowerExt(path);
        const auto among = [&](std::initializer_list<const char*> list) {
            return std::any_of(list.begin(), list.end(), [&](const char* e) { return scanExt == e; });
        };
        // Tells whether the scan already has the wanted format. "auto" accepts JPEG, TIFF and PNG
        // scans; a format other than "auto" or "jpeg" is matched against the TIFF extensions.
        const bool sameFormat = job.format == "auto"   ? among({"jpg", "jpeg", "tif", "tiff", "png"})
                                : job.format == "jpeg" ? among({"jpg", "jpeg"})
                                                       : among({"tif", "tiff"});
        // The turn at which a plain copy would already look right. A JPEG tagged 6 has 90 here
        // with rotation on: a stored rotation of 90 allows the copy, while 0 sends it down the
        // picture road.
        const int64_t fileTurn = job.rotate ? (raw && renderView ? 0 : tagTurn) : 0;
        // Every condition must hold, because a copy carries over none of the edits. A single crop,
        // tone change or print size is enough to need a new file.
        if (!useRepair && job.printSize.mode == PrintSize::Mode::keep && adjust.isIdentity() && rotation == fileTurn &&
            !crop && sameFormat) {
            // If the copy or the placing throws, Staged removes its temporary on the way out.
            Staged staged(destination, lowerExt(destination.string()));
            if (const auto why = SafeFile::copyContent(path, staged.path()))
                throw PortableImage::Failure("could not copy " + name + ": " + *why);
            // Names were settled before the scans ran, so a file may have appeared there since.
            // placeNew then throws instead of replacing it, and the scan is reported as failed.
            staged.placeNew(destination);
            wrote();
            out.road = Outcome::Road::copied;
            return out;
        }

        PortableImage picture;
        // The snapshot already holds the working pixels, so no saved repair is laid over them; a
        // picture loaded from disk needs that step.
        if (open) {
            picture = open->picture();
        } else {
            picture = PortableImage::load(path, true);
            // Failing here keeps an unrepaired picture from going out as if it were repaired.
            if (useRepair && !laySavedRepair(path, picture)) {
                out.failed = name + " (its saved repair could not be read for this file)";
                return out;
            }
        }

        // This road returns before the tone, crop, turn and print size steps, so a DNG gets the
        // repaired pixels without them. It needs 16-bit data; without it the scan fails under its
        // bare name.
        if (raw && job.rawFormat == "dng") {
            if (!picture.rgba16) {
                out.failed = name;
                return out;
            }
            const auto hostCrop = PortableImage::hostCrop ? PortableImage::hostCrop(path) : std::nullopt;
            Staged staged(destination, "dng");
            staged.write([&] {
                PortableImage::saveRaw(path, path, *picture.rgba16, picture.width, picture.height, staged.path(),
                                       hostCrop, SavedEdits::payloadURL(path, "rawview"), {});
            });
            staged.placeNew(destination);
            wrote();
            out.road = Outcome::Road::raw;
            return out;
        }

        // Sizes are copied because cutAndTurn changes them. Only the pixel buffers are moved out
        // of `picture`; its profile and gray flag are still read when the file is written.
        int64_t w = picture.width, h = picture.height;
        std::vector<uint8_t> rgba = std::move(picture.rgba);
        std::optional<std::vector<uint16_t>> rgba16 = std::move(picture.rgba16);
        if (!adjust.isIdentity()) {
            // The 8-bit and 16-bit buffers hold the same picture, so the look goes on both to keep
            // them in step.
            Adjustments::apply(adjust, rgba, int(w), int(h));
            if (rgba16) Adjustments::apply16(adjust, *rgba16, int(w), int(h));
        }
        // Must come before the print size, which works from the final shape: 3000 x 2000 turned by
        // 90 is sized as 2000 x 3000.
        cutAndTurn(rgba, rgba16, w, h, crop, rotation);
        auto sized = PortableImage::applying(job.printSize, w, h, std::move(rgba), std::move(rgba16));

        const std::string ext = lowerExt(destination.string());
        Staged staged(destination, ext);
        staged.write([&] {
            writePicture(staged.string(), ext, picture.sourceIsGray, sized.w, sized.h, sized.rgba, sized.rgba16,
                         picture.icc, uncompressedTIFF(path));
        });
        // A failure in here is caught separately: the pixels are already written, so the picture
        // is still placed and only marked as lacking its metadata.
        try {
            staged.write([&] {
                // A raw scan's own metadata is not carried to the picture. The temporary serves as
                // both source and target, and only when the print size gives a resolution to
                // record.
                if (raw) {
                    if (sized.dpi)
                        PortableImage::carryMetadata(staged.string(), staged.string(), false, std::nullopt, sized.dpi,
                                                     true);
                } else {
                    const auto stamp = job.stamps.find(path);
                    // Passes on whether the picture was turned, together with the stamp taken
                    // before the run if there is one for this path.
                    PortableImage::carryMetadata(path, staged.string(), rotation != 0,
                                                 stamp == job.stamps.end() ? std::nullopt : std::optional(stamp->second),
                                                 sized.dpi, true);
                }
            });
        } catch (const std::exception& error) {
            dlog("export: " + name + " " + error.what());
            out.withoutMetadata = true;
        }
        // Placed after the metadata step, so the file does not appear under its final name until
        // it is complete.
        staged.placeNew(destination);
        wrote();
        out.road = Outcome::Road::picture;
    } catch (const std::exception& error) {
        dlog("export: " + name + " failed: " + error.what());
        // Starts from a fresh Outcome so that nothing set before the failure, such as
        // withoutMetadata, is left in it.
        out = Outcome{};
        const std::string why = PlainReason::of(error.what());
        out.failed = why.empty() ? name : name + " (" + why + ")";
    }
    return out;
}

}  // namespace

// Checks the destination, takes the snapshot, marks the window busy and hands the work to a
// background queue. It returns while the export is still running; landExport ends the busy state
// later. Does nothing when another job is busy or the list is empty.
void Export::runExport(const std::vector<std::string>& paths) {
    if (needs.busy || paths.empty()) return;
    needs.noteLeaving();
    const bool beside = needs.prefs.exportDestination == "beside";
    if (!beside) {
        if (!needs.prefs.exportFolder) {
            needs.say("Choose a folder first.");
            return;
        }
        std::error_code ec;
        // With the error-code form, a folder that cannot be examined counts as missing and does
        // not throw.
        if (!fs::is_directory(*needs.prefs.exportFolder, ec)) {
            dlog("export: the saved folder is not there");
            needs.say("The export folder isn\u2019t there any more\u2014choose one.");
            return;
        }
    }

    auto job = std::make_shared<Job>();
    job->paths = paths;
    job->format = needs.prefs.exportFormat;
    // Raw scans become DNG unless the setting sends them to the chosen format. With that setting
    // on, "tiff" gives "tiff", but "auto" still gives "dng", since it names no format to convert
    // to.
    job->rawFormat = needs.prefs.exportRawUsesFormat && needs.prefs.exportFormat != "auto" ? needs.prefs.exportFormat : "dng";
    job->tmpl = exportTemplate();
    job->fields = orderFields();
    job->beside = beside;
    if (needs.prefs.exportFolder) job->folder = fs::path(*needs.prefs.exportFolder);
    // Subfolders are kept only below a common folder deeper than the root: scans that share
    // nothing but "/" all go straight into the export folder.
    const auto common = commonDirectory(paths);
    job->keepSubfolders = needs.prefs.keepSubfolders && common.size() >= 2;
    job->commonDepth = common.size();
    job->rotate = needs.prefs.exportRotated;
    job->printSize = needs.prefs.exportPrintSize;
    // If a path is in the strip twice, emplace keeps the first entry.
    for (const auto& e : needs.strip) job->entries.emplace(e.path, e);
    if (needs.doc) job->open = OpenScan::of(*needs.doc);
    // The set of scans to export as originals applies to one run. It is taken after the folder
    // checks, so a refused export keeps it, and the clear leaves the moved-from set empty for the
    // next run.
    job->originals = std::move(exportAsOriginals);
    exportAsOriginals.clear();
    // Stamps are made here because they read the open document, which belongs to the window's
    // thread.
    for (const auto& path : paths) job->stamps[path] = stamp(needs.doc, path);
    job->date = std::chrono::system_clock::now();

    // From here until landExport, the busy check at the top turns away a second export.
    needs.setBusy(true);
    needs.cancelSecondWave();
    barExporting = true;
    returnBarText = "Exporting 1 of " + std::to_string(paths.size());
    if (needs.refreshExportButton) needs.refreshExportButton();
    if (needs.busyStart) needs.busyStart("export", "Exporting");
    // A new flag for each run, so an earlier stop does not carry over. The outlet shares it with
    // the lanes.
    needs.jobCancel = std::make_shared<Flag>();
    job->outlet = outlet(needs, needs.jobCancel);

    // The worker never touches the application: it posts to the window's queue, and what it
    // posts finds the application there, or nothing when it is gone.
    std::weak_ptr<Export> weak = needs.self();
    // The block holds the job by shared pointer, which keeps the snapshot alive until the run
    // ends, but the application only weakly.
    Dispatch::global(Dispatch::QoS::userInitiated).async([job, weak] {
        const auto start = std::chrono::steady_clock::now();
        const size_t n = job->paths.size();
        const std::vector<Plan> plans = planNames(*job);
        // Sized up front so that each scan writes to its own element, with no resizing and no
        // lock.
        std::vector<Outcome> outcomes(n);
        const Outlet& out = job->outlet;
        // Numbers are captured by value because the posted block runs later on the window's
        // thread. The text shows the scan just started and the bar what is finished: of 4 scans,
        // starting index 2 with 1 finished gives "Exporting 3 of 4" and 0.25.
        const auto started = [&](size_t i, size_t finished) {
            out.toWindow([weak, i, n, finished] {
                auto app = weak.lock();
                if (!app) return;
                app->returnBarText = "Exporting " + std::to_string(i + 1) + " of " + std::to_string(n);
                if (app->needs.refreshExportButton) app->needs.refreshExportButton();
                if (app->needs.busyUpdate) app->needs.busyUpdate("export", double(finished) / double(n), std::nullopt);
            });
        };
        // The lambdas borrow this block's locals by reference, so the results are read only after
        // runScans has returned.
        const std::vector<char> ran = runScans(job->paths, out, started, [&](size_t i) {
            if (!plans[i].destination) {
                outcomes[i].failed = nameOf(job->paths[i]) + " (no free name)";
                return;
            }
            const fs::path destination = *plans[i].destination;
            outcomes[i] = exportOne(*job, i, destination, [&] {
                // Recorded the moment it exists, so no hot folder takes it for a new scan.
                if (out.recordHandExport) out.recordHandExport(destination.string());
                out.toWindow([weak] {
                    if (auto app = weak.lock())
                        if (app->needs.bumpUsage) app->needs.bumpUsage("export.frames", 1);
                });
            });
        });

        // Shared so that the block posted to the window can keep it after this one has ended.
        auto tally = std::make_shared<ExportTally>();
        tally->paths = job->paths;
        for (size_t i = 0; i < n; ++i) {
            // A scan that a stopped run never reached has only a default Outcome, which would
            // otherwise count as exported.
            if (!ran[i]) continue;
            const Outcome& o = outcomes[i];
            if (plans[i].suffixed) tally->suffixed += 1;
            if (o.failed) {
                tally->failed.push_back(*o.failed);
                continue;
            }
            tally->exported += 1;
            if (o.withoutMetadata) tally->withoutMetadata += 1;
            if (o.road == Outcome::Road::copied) tally->copied += 1;
            // Only rendered pictures are listed. landExport uses this map to remember destinations
            // and to take scans off the re-repair list, so copies and DNGs affect neither.
            if (o.road == Outcome::Road::picture) tally->written[job->paths[i]] = plans[i].destination->string();
        }
        tally->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tally->beside = job->beside;
        tally->folder = job->folder;
        // The tally carries the flag itself because landExport resets needs.jobCancel before it
        // asks whether the run was stopped.
        tally->cancel = out.cancel;
        out.toWindow([weak, tally] {
            if (auto app = weak.lock()) app->landExport(*tally);
        });
    });
}
