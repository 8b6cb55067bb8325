// Repair All: every image of the batch that exists and holds no repair yet is read from disk,
// takes its saved detection or is detected, is repaired by the same pipeline as the open scan
// and gets its result as saved edits, one image at a time on a worker. The open document is
// not touched while the batch runs; when it was repaired it is read again at the end. Images
// without a detection make the command ask whether to detect them first.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "App/App/App.h"
#include "App/Pipeline/Pipeline.h"
#include "App/Pipeline/Models.h"
#include "App/L10n/L10n.h"
#include "App/Contribution/Corrections.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

namespace {

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

// Uses the overload that reports errors through a code, so a path that cannot be queried counts as
// missing instead of throwing out of the command, which has no handler of its own.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// What the batch keeps while it runs and hands its summary.
struct RepairTally {
    // The two lists hold different things: `repaired` has full paths, which the landing compares
    // with the open document's path, while `failed` has bare file names, which are only joined
    // into the summary.
    std::vector<std::string> repaired, failed;
    std::vector<std::pair<std::string, std::string>> kept;  // path, marks fingerprint
};

// A saved edit of an image of n pixels, read with a bound that fits its kind (outside input).
std::optional<std::vector<uint8_t>> readKind(const std::string& path, const std::string& kind, int64_t n) {
    // Clamped before the cast: a negative count turned unsigned would become an enormous limit and
    // the bound would no longer bind.
    const uint64_t pixels = uint64_t(std::max<int64_t>(n, 0));
    // For one million pixels this allows 2,000,016 bytes for "prob", 131,108,864 for "vetoed" and
    // 8,001,024 for the remaining kinds, such as "mask" and "seen". A new kind falls into the last
    // case, so check that its encoding fits there.
    const uint64_t limit = kind == "prob"     ? 16 + 2 * pixels
                           : kind == "vetoed" ? (uint64_t(64) << 20) + 64 * pixels
                                              : 1024 + 8 * pixels;
    return SavedEdits::readPayload(path, kind, limit);
}

// Lists the pixels whose red, green or blue differs between the repaired picture and the one read,
// each with its index and new values; alpha is not compared. Only one of the two lists is filled:
// the 16-bit one when both sides have 16-bit samples, else the 8-bit one. Both buffers must hold
// four samples for each pixel.
RepairPixelPatch patchOf(const Pipeline::Repaired& result, const PortableImage& read) {
    RepairPixelPatch patch;
    const size_t n = size_t(read.width * read.height);
    if (result.rgba16 && read.rgba16) {
        const auto& a = *result.rgba16;
        const auto& b = *read.rgba16;
        // The index runs row by row: in an image 100 pixels wide, column 5 of row 2 is j = 205,
        // and its colours are samples 820 to 822.
        for (size_t j = 0; j < n; ++j)
            if (a[4 * j] != b[4 * j] || a[4 * j + 1] != b[4 * j + 1] || a[4 * j + 2] != b[4 * j + 2])
                patch.p16.push_back({int64_t(j), a[4 * j], a[4 * j + 1], a[4 * j + 2]});
    } else {
        const auto& a = result.rgba;
        const auto& b = read.rgba;
        for (size_t j = 0; j < n; ++j)
            if (a[4 * j] != b[4 * j] || a[4 * j + 1] != b[4 * j + 1] || a[4 * j + 2] != b[4 * j + 2])
                patch.p8.push_back({int64_t(j), a[4 * j], a[4 * j + 1], a[4 * j + 2]});
    }
    return patch;
}

// Hands an absent value on as `nullopt` rather than as an empty span, so that "no payload" stays
// distinct from a payload of zero bytes.
void put(const std::string& path, const std::string& kind, const std::optional<std::vector<uint8_t>>& bytes) {
    if (bytes) SavedEdits::putPayload(path, kind, std::span<const uint8_t>(*bytes));
    else SavedEdits::putPayload(path, kind, std::nullopt);
}

}  // namespace

// Gathers the jobs and settles each one's threshold, then either starts the batch at once or
// leaves the start to the answer of a question. Nothing is marked busy here; `runRepairAll` does
// that, so cancelling the question has nothing to undo.
void App::repairAll() {
    if (busy) return;
    // No continuation is passed, so when the models are still warming the command simply ends and
    // does not resume by itself once they have landed.
    const auto loaded = runs.ensureModels();
    if (!loaded) return;
    noteLeaving();
    const float slider = threshold();
    // An image's own threshold wins over the slider. The lambda refers to locals, so it may only
    // be used before this function returns; the jobs carry the resolved number onwards.
    const auto thresholdOf = [&](const std::string& path) {
        const StripEntry* e = filmstrip.entry(path);
        return e && e->threshold ? *e->threshold : slider;
    };
    // Kept apart from the jobs so that the skipped ones can be counted. With 10 images in the
    // batch, 8 on disk and 3 of those holding a repair, there are 5 jobs and `skipped` is 3; the 2
    // missing files appear in neither number.
    std::vector<std::string> candidates;
    for (const std::string& path : filmstrip.batchPaths())
        if (exists(path)) candidates.push_back(path);
    std::vector<RepairJob> jobs;
    for (const std::string& path : candidates)
        if (!SavedEdits::hasPayload(path, "repair")) jobs.push_back({path, thresholdOf(path)});
    const int64_t skipped = int64_t(candidates.size() - jobs.size());
    if (candidates.empty()) {
        // Nothing of the batch is on disk any more: not the same as everything being repaired.
        say("None of these images can be found on disk.");
        return;
    }
    if (jobs.empty()) {
        say("Everything already holds a repair.");
        return;
    }
    std::vector<RepairJob> undetected;
    for (const RepairJob& job : jobs) {
        // The open document may hold a map that is not among the saved payloads yet; it counts as
        // detected, so that the user is not asked about an image whose detection is on screen.
        const bool inMemory = doc && doc->path == job.path && doc->prob;
        if (!SavedEdits::hasPayload(job.path, "prob") && !inMemory) undetected.push_back(job);
    }
    if (undetected.empty()) {
        runRepairAll(std::move(jobs), skipped, loaded);
        return;
    }
    // Counts undetected images that hold brush marks. Only the mixed question uses it, since only
    // there can such images be left out while others are repaired.
    int64_t marked = 0;
    for (const RepairJob& job : undetected) marked += SavedEdits::hasPayload(job.path, "mask") ? 1 : 0;
    // Sensitivity is the threshold turned round: 0.35 gives 0.65, shown as 65%. Rounding matters
    // because the float result can lie just under the whole number. The figure is that of the
    // first undetected image; each job still runs with its own threshold.
    const float firstThr = thresholdOf(undetected.front().path);
    const int64_t percent = int64_t(std::round(double(1.0f - firstThr) * 100.0));
    const size_t N = jobs.size(), U = undetected.size();
    Question q;
    for (const RepairJob& job : jobs) q.about.push_back(job.path);
    if (U == N) {
        q.title = N == 1 ? "This image has no detection yet."
                         : "None of these " + std::to_string(N) + " images has a detection yet.";
        q.message = Text::format("Repair All can detect them first, at your Sensitivity (%lld%%), and then repair them.",
                                 (long long)percent);
        // There is no skip button here, as skipping would leave no job. Answer 1 therefore means
        // Cancel in this form but "skip" in the mixed one, and the handler has to tell the two
        // apart.
        q.buttons = {"Detect then Repair", "Cancel"};
    } else {
        q.title = std::to_string(U) + " of " + std::to_string(N) + " images have no detection yet.";
        // Whole paragraphs, one for each count of brush-marked images skipped, each translated as one.
        if (marked == 0)
            q.message = Text::format("Repair All can detect them first, at your Sensitivity (%lld%%), and then repair them. "
                                     "Or it can repair only the images that already have a detection and leave the rest as "
                                     "they are.",
                                     (long long)percent);
        else if (marked == 1)
            q.message = Text::format("Repair All can detect them first, at your Sensitivity (%lld%%), and then repair them. "
                                     "Or it can repair only the images that already have a detection and leave the rest as "
                                     "they are. One of the skipped images has your brush marks; it would stay unrepaired too.",
                                     (long long)percent);
        else
            q.message = Text::format("Repair All can detect them first, at your Sensitivity (%lld%%), and then repair them. "
                                     "Or it can repair only the images that already have a detection and leave the rest as "
                                     "they are. %lld of the skipped images have your brush marks; they would stay unrepaired too.",
                                     (long long)percent, (long long)marked);
        q.buttons = {"Detect then Repair", "Skip Undetected Images", "Cancel"};
    }
    // Captures copies, not references, so the answer may arrive after this function has returned
    // and its locals are gone.
    ask(q, [jobs, undetected, skipped, loaded, U, N](const std::shared_ptr<App>& app, int answer) {
        // Decides what answer 1 means, matching the two button lists above. Any change to the
        // order of the buttons must be made here as well.
        const bool mixed = U < N;
        const char* word = answer == 0 ? "detect then repair" : answer == 1 && mixed ? "skip them" : "cancel";
        dlog("repairall: " + std::to_string(U) + " of " + std::to_string(N) + " undetected -> " + word);
        if (answer == 0) {
            app->runRepairAll(jobs, skipped, loaded);
        } else if (answer == 1 && mixed) {
            // Keeps the jobs that are not in the undetected list, in batch order: 5 jobs with 2
            // undetected leave 3. The mixed case guarantees that at least one is left.
            std::vector<RepairJob> detected;
            for (const RepairJob& job : jobs)
                if (std::none_of(undetected.begin(), undetected.end(), [&](const RepairJob& u) { return u.path == job.path; }))
                    detected.push_back(job);
            app->runRepairAll(std::move(detected), skipped, loaded);
        }
    });
}

// Runs on the window's thread only long enough to copy what the worker needs, then hands the batch
// over. The busy state and the progress row set here stay until `landRepairAll` takes them down.
void App::runRepairAll(std::vector<RepairJob> jobs, int64_t skipped, std::shared_ptr<Pipeline::Models> loaded) {
    // Checked again although `repairAll` did so already: between the question and its answer
    // another job may have started.
    if (busy || jobs.empty() || !loaded) return;
    setBusy(true);
    cancelSecondWave();
    startRow("repair", "Repair All");
    // The worker keeps only this weak reference and locks it briefly to post, so a long batch does
    // not keep the window's object alive.
    std::weak_ptr<App> weak = weak_from_this();
    // Shared by the worker and `jobCancel`: setting it through the latter is how the window stops
    // the batch.
    auto flag = std::make_shared<Flag>();
    jobCancel = flag;
    // Read once here, so that the worker never touches the preferences and the whole batch runs
    // with the same settings even if the user changes them meanwhile.
    const bool destripe = prefs.removeScannerLines, secondPass = prefs.secondPass, contribute = prefs.contribute;
    // Taken for the whole strip up front for the same reason; a path without an entry is later
    // detected with no value given.
    std::map<std::string, std::optional<bool>> fine;
    for (const StripEntry& e : filmstrip.strip) fine[e.path] = fineFor(e.path);
    const std::optional<std::string> openPath = doc ? std::optional(doc->path) : std::nullopt;

    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, jobs, skipped, loaded, flag, destripe, secondPass,
                                                          contribute, fine, openPath] {
        const auto start = std::chrono::steady_clock::now();
        const size_t N = jobs.size();
        // Called on the worker, acts on the window's thread. The weak reference is locked a second
        // time inside the block because the app may go away before the block runs.
        const auto tell = [weak, N](size_t i, const std::string& name, const std::string& stage) {
            auto app = weak.lock();
            if (!app) return;
            app->post([weak, i, N, name, stage] {
                auto a = weak.lock();
                if (!a) return;
                a->say("Repair All, " + std::to_string(i + 1) + " of " + std::to_string(N) + ": " + name + ", " + stage);
                if (a->host.busyUpdate)
                    a->host.busyUpdate("repair", double(i) / double(N),
                                       L10n::mark(std::to_string(i + 1) + " of " + std::to_string(N) + " · " + stage));
            });
        };
        // Handed to detection and repair, so a stop can take effect in the middle of an image and
        // not just between two.
        const ShouldContinue goOn = [flag] { return !flag->isSet(); };
        RepairTally tally;
        for (size_t i = 0; i < N; ++i) {
            if (flag->isSet()) break;
            const std::string& path = jobs[i].path;
            const float thr = jobs[i].thr;
            const std::string name = nameOf(path);
            tell(i, name, "loading…");
            // The handler is inside the loop, so an image that fails is noted and the batch goes
            // on with the next.
            try {
                // The image's saves still queued land first; a save claimed after this (the open
                // image edited meanwhile) wins over the batch's result for it.
                SavedEdits::settleEdits(path);
                // Claimed before anything of the image is read, so an edit claimed at any later
                // moment makes this serial outdated, and the check before saving notices it.
                const int64_t serial = SavedEdits::claimEdits(path);
                PortableImage picture = PortableImage::load(path, true);
                const int64_t w = picture.width, h = picture.height, n = w * h;
                // A view into `picture`, not a copy; `picture` has to stay in place until the
                // repair is done.
                const std::optional<std::span<const uint8_t>> icc =
                    picture.icc ? std::optional<std::span<const uint8_t>>(*picture.icc) : std::nullopt;
                // Both branches below fill the map and the skipped pixels; `detected` remembers
                // which one ran.
                FloatPlane map;
                std::vector<int32_t> skippedPx;
                bool detected = false;
                std::optional<FloatPlane> stored;
                // A payload that cannot be read or does not decode for this width and height
                // leaves `stored` empty, and the image is detected afresh.
                if (const auto bytes = readKind(path, "prob", n)) stored = EditsPayload::probDecode(*bytes, w, h);
                if (stored) {
                    map = std::move(*stored);
                    std::vector<VetoedMark> marks;
                    // Marks are pixel positions, so a list written for other dimensions would
                    // point at the wrong places and is ignored.
                    if (const auto bytes = readKind(path, "vetoed", n))
                        if (const auto file = VetoedFile::decode(*bytes); file && file->w == w && file->h == h)
                            marks = file->marks;
                    for (const VetoedMark& m : marks) Verifier::clearFaintRim(map, m.px, m.box, w, h);
                    skippedPx = skippedPixels(marks);
                } else {
                    auto last = std::make_shared<int64_t>(-1);
                    RunsSide::FrameDetection found = RunsSide::detectForFrame(
                        *loaded, path, picture.rgba, w, h, icc, fine.contains(path) ? fine.at(path) : std::nullopt,
                        picture.raw, goOn, [&, last](double fraction) {
                            const int64_t pct = int64_t(fraction * 100);
                            // Reports once for each ten percent: after 10, a call with 19 is
                            // dropped (1 == 1) and one with 23 is told (2 != 1). Without it every
                            // progress call would post a block to the window's thread.
                            if (pct / 10 == *last / 10) return;
                            *last = pct;
                            tell(i, name, "detecting " + std::to_string(pct) + "%");
                        });
                    std::optional<std::vector<uint8_t>> vetoed;
                    if (!found.vetoes.empty()) {
                        const std::string text = VetoedFile{w, h, found.vetoes}.encode();
                        vetoed.emplace(text.begin(), text.end());
                    }
                    SavedEdits::withEditsLane(path, [&] { put(path, "vetoed", vetoed); });
                    for (const VetoedMark& m : found.vetoes)
                        for (PixelIndex p : m.px) skippedPx.push_back(int32_t(p));
                    // Present only when the image was detected on a host's render. The bounds are
                    // copied into the block, as the exporter is reached on the window's thread.
                    if (found.renderBounds) {
                        if (auto app = weak.lock()) {
                            app->post([weak, path, bounds = *found.renderBounds] {
                                auto a = weak.lock();
                                if (a) a->exporter.placeHostCrop(path, bounds);
                            });
                        }
                    }
                    map = std::move(found.prob);
                    detected = true;
                    if (auto app = weak.lock(); app && app->host.bumpUsage) {
                        app->post([weak] {
                            if (auto a = weak.lock(); a && a->host.bumpUsage) a->host.bumpUsage("detect.runs", 1);
                        });
                    }
                }
                // A stop seen here leaves the image without a repair; a map detected just now is
                // dropped, since "prob" is saved only after the repair.
                if (flag->isSet()) break;
                // Starts as "no brush marks" at full size, so a missing or undecodable mask still
                // gives one value for each pixel.
                std::vector<uint8_t> user(size_t(n), 0);
                if (const auto bytes = readKind(path, "mask", n))
                    if (auto decoded = EditsPayload::rleDecode(*bytes, n)) user = std::move(*decoded);
                tell(i, name, "repairing…");
                Pipeline::RepairInput input;
                // The combined map goes only to the repair; `map` itself stays as it was, for the
                // saved detection and the contribution record.
                input.handedMap = markedMap(map, user, size_t(n));
                input.rgba = picture.rgba;
                if (picture.rgba16) input.rgba16 = std::span<const uint16_t>(*picture.rgba16);
                input.width = w;
                input.height = h;
                input.threshold = thr;
                input.destripe = destripe;
                input.lama = loaded->lama();
                input.tuning = Inpainter::sharedParams();
                input.secondPass = secondPass;
                // Like the profile and the 16-bit samples, a view of a local buffer; that holds
                // because the repair finishes before this scope ends.
                input.user = std::span<const uint8_t>(user);
                input.cameraScan = RunsSide::isCameraScan(path);
                input.icc = icc;
                input.skipped = skippedPx;
                const Pipeline::Repaired result =
                    Pipeline::repair(*loaded->detector(), std::move(input), [](const std::string& line) { dlog(line); }, goOn);
                // What the second pass found is folded into the map that gets saved, while the
                // contribution record further down takes the unfolded `map`.
                const FloatPlane folded = Pipeline::folded(map, result.pass2Found).first;
                const RepairPixelPatch patch = patchOf(result, picture);
                const bool deep = result.rgba16 && picture.rgba16;
                const bool anyMark = std::any_of(user.begin(), user.end(), [](uint8_t v) { return v != 0; });
                // One image's files go on its lane, in the order the editor saves them.
                bool overtaken = false;
                SavedEdits::withEditsLane(path, [&] {
                    // Checked within the same lane task as the writes, so that the five payloads
                    // are either all put or all left alone. The code below relies on the task
                    // having run, as it reads `overtaken` straight after.
                    if (!SavedEdits::isLatestEdits(path, serial)) {
                        overtaken = true;
                        return;
                    }
                    put(path, "repair", patch.isEmpty() ? std::nullopt
                                                        : std::optional(EditsPayload::encodePatch(patch, deep, w, h)));
                    put(path, "mask", anyMark ? std::optional(EditsPayload::rleEncode(user)) : std::nullopt);
                    put(path, "prob", EditsPayload::probEncode(folded, w, h));
                    // Goes with the repair: present, with a zero for each pixel, when there is a
                    // patch and absent when there is none.
                    put(path, "ledger", patch.isEmpty() ? std::nullopt
                                                        : std::optional(EditsPayload::rleEncode(std::vector<uint8_t>(size_t(n), 0))));
                    put(path, "auto", std::nullopt);
                });
                // Lands in the handler below, so the image is listed as failed and the steps after
                // this one, from the model note to the usage count, do not happen for it.
                if (overtaken) throw Failure("its edits changed while it was being repaired; they were kept");
                // The detection made here names its model, as Detect's does.
                if (detected) SavedEdits::writeDetectModel(path);
                dlog("persist: " + std::to_string(patch.p8.size() + patch.p16.size()) + " repaired px, marks " +
                     (anyMark ? "true" : "false") + ", map true");
                // Only an image with the user's own marks makes a correction; a purely automatic
                // result is not recorded.
                if (contribute && anyMark) {
                    std::vector<uint8_t> seen;
                    if (const auto bytes = readKind(path, "seen", n))
                        if (auto decoded = EditsPayload::rleDecode(*bytes, n)) seen = std::move(*decoded);
                    Corrections::Record record;
                    record.path = path;
                    record.scan = std::make_shared<const std::vector<uint8_t>>(picture.rgba);
                    record.width = w;
                    record.height = h;
                    record.prob = std::make_shared<const FloatPlane>(map);
                    record.user = std::make_shared<const std::vector<uint8_t>>(user);
                    record.threshold = thr;
                    record.kind = "correction";
                    if (!seen.empty()) record.seen = std::make_shared<const std::vector<uint8_t>>(std::move(seen));
                    record.model = Contribution::modelName(path, true);
                    record.bitDepth = picture.rgba16 ? 16 : 8;
                    record.icc = picture.icc;
                    const Corrections::SaveResult saved = Corrections::save(record);
                    dlog("contribute: " + name + " correction (Repair All) → " + saved.text());
                    // Only a record that was really saved is remembered. The fingerprint is taken
                    // from the encoded marks and travels with the path to the landing, which
                    // reports it on the window's thread.
                    if (saved.kind == Corrections::SaveResult::Kind::saved)
                        tally.kept.emplace_back(path, Contribution::fingerprint(EditsPayload::rleEncode(user)));
                }
                SavedEdits::writeRepairThreshold(path, thr);
                tally.repaired.push_back(path);
                if (auto app = weak.lock()) {
                    app->post([weak, path, thr] {
                        auto a = weak.lock();
                        if (!a) return;
                        if (a->host.bumpUsage) a->host.bumpUsage("repair.full", 1);
                        StripEntry* e = a->filmstrip.entry(path);
                        if (!e) return;
                        e->hasDetection = true;
                        // Becomes the entry's own threshold, so a later Repair All prefers it over
                        // the slider.
                        e->threshold = thr;
                        // The open image is passed over, because the landing reads that document
                        // again as a whole.
                        if (!a->doc || a->doc->path != path) {
                            a->thumbs.erase(path);
                            a->fetchThumbs();
                        }
                        if (a->host.rebuildStrip) a->host.rebuildStrip();
                        a->filmstrip.saveSession();
                    });
                }
            } catch (const std::exception& error) {
                // Once a stop is asked for, an exception may be just the interrupted work giving
                // up, so it ends the batch without counting the image as failed.
                if (flag->isSet()) break;
                dlog("repairall: " + name + " failed: " + error.what());
                tally.failed.push_back(name);
            }
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // If the app is gone, only the summary is lost; the edits of the finished images were
        // already handed over to be saved.
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, tally, openPath, N, elapsed, skipped, flag] {
            if (auto a = weak.lock()) a->landRepairAll(tally.repaired, tally.failed, tally.kept, openPath, N, elapsed,
                                                       skipped, flag->isSet());
        });
    });
}

// The end of the batch on the window's thread, after a full run and after a stop alike. It
// releases what `runRepairAll` took, reports the corrections, words the summary and, if needed,
// has the open document read again.
void App::landRepairAll(const std::vector<std::string>& repaired, const std::vector<std::string>& failed,
                        const std::vector<std::pair<std::string, std::string>>& kept,
                        const std::optional<std::string>& openPath, size_t total, double elapsed, int64_t skipped,
                        bool stopped) {
    setBusy(false);
    jobCancel.reset();
    hideRow("repair");
    // All fingerprints are noted before the single upload call, rather than one upload for each
    // image.
    for (const auto& [path, print] : kept) contribution.noteCommitted(path, print);
    if (!kept.empty()) contribution.uploadCorrections(false);
    const bool reread = openPath && std::find(repaired.begin(), repaired.end(), *openPath) != repaired.end();
    // Whole sentences, one for each combination, so that each is translated as one.
    const int done = int(repaired.size()), all = int(total), already = int(skipped);
    std::string names;
    for (size_t i = 0; i < failed.size(); ++i) names += (i ? ", " : "") + failed[i];
    if (skipped > 0 && !failed.empty())
        say(Text::format(stopped ? "Repair All: %d of %d repaired in %.0f s, %d already repaired, failed: %s. Stopped."
                                 : "Repair All: %d of %d repaired in %.0f s, %d already repaired, failed: %s.",
                         done, all, elapsed, already, names.c_str()));
    else if (skipped > 0)
        say(Text::format(stopped ? "Repair All: %d of %d repaired in %.0f s, %d already repaired. Stopped."
                                 : "Repair All: %d of %d repaired in %.0f s, %d already repaired.",
                         done, all, elapsed, already));
    else if (!failed.empty())
        say(Text::format(stopped ? "Repair All: %d of %d repaired in %.0f s, failed: %s. Stopped."
                                 : "Repair All: %d of %d repaired in %.0f s, failed: %s.",
                         done, all, elapsed, names.c_str()));
    else
        say(Text::format(stopped ? "Repair All: %d of %d repaired in %.0f s. Stopped." : "Repair All: %d of %d repaired in %.0f s.",
                         done, all, elapsed));
    // The open image, repaired in the batch, is read again on a worker as any opening; the
    // summary stays on the status line once it has landed.
    if (reread) {
        // Copied now, because the reading that follows may put its own text on the status line;
        // the callback says this one again.
        const std::string summary = statusSaid;
        std::weak_ptr<App> weak = weak_from_this();
        readOffThread(SavedEdits::canonicalPath(*openPath), [weak, summary] {
            if (auto a = weak.lock()) a->say(summary);  // l10n: marked (one of the summaries above)
        });
    }
}
