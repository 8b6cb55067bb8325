// The automatic clean of handed-over frames: each frame in the filmstrip is detected (or its
// saved detection reused), refused when the detection looks implausible, repaired in full,
// saved as its edits and written back for the host, one after the other on a background queue;
// then the closing step on the window's thread decides how the round trip goes on.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "App/App/App.h"
#include "App/Document/VetoedMark.h"
#include "App/Export/ExportWork.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "App/RoundTrip/Handoff.h"
#include "App/Shell/ProgressGate.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

// What the background queue hands to landAutoClean at the end. The worker alone fills it while
// frames are processed, and the window's thread reads it after the closing step is posted.
// `replaced`, `repaired` and `frames` hold full paths while `leftOpen` holds bare file names, so a
// lookup in `leftOpen` has to go through Handoff::fileName first. A frame whose repair was saved
// but whose return failed is in both `repaired` and `leftOpen`.
struct Export::AutoCleanTally {
    std::vector<Returned> returned;
    std::vector<std::string> replaced, repaired, leftOpen, frames;
    double seconds = 0;
    std::shared_ptr<Flag> cancel;
    std::optional<std::string> openPath;
};

namespace {

// The format must take a string, a double and then optionally a second string, in that order,
// because the arguments are passed in that order whatever the text says. A format that uses only
// the first two is fine, since snprintf ignores surplus arguments. Text past 1023 bytes is cut.
std::string formatted(const char* format, const std::string& a, double value, const std::string& b = {}) {
    char line[1024];
    std::snprintf(line, sizeof line, format, a.c_str(), value, b.c_str());
    return line;
}

// Everything the worker needs, copied on the window's thread before the job starts, so that the
// loop does not read the strip, the preferences or the open document while the user goes on
// changing them.
struct Run {
    std::vector<std::string> frames;
    // By path: the threshold, and the words that tell the log where it came from.
    std::map<std::string, std::pair<float, std::string>> thresholds;
    std::map<std::string, std::optional<bool>> fine;
    Export::ReturnContext ctx;
    bool destripe = false, secondPass = true;
    std::shared_ptr<Pipeline::Models> models;
    // The type is taken from the host's own member, so the two cannot drift apart. It may be empty
    // and is tested before it is called.
    decltype(App::Host::clearOldRims) clearOldRims;
    ExportWork::Outlet out;
};

// What the repair needs to know about a frame, in the same shape whether it was just detected or
// read back from the saved edits. `renderBounds` is filled by a fresh detection only.
struct Detection {
    FloatPlane map;
    std::vector<int32_t> skip;
    std::optional<std::vector<double>> renderBounds;  // the host's render's place on the sensor
};

// Detects the frame through the per-frame driver (its own picture, a raw positive's readings or
// the host's render joined with it) and saves what it found: the map, the verifier's set-aside
// marks as the frame's "vetoed" edit, and the detecting model.
Detection detectFrame(const Run& run, const std::string& path, const PortableImage& picture,
                      const App::Flag& cancel, const std::function<void(double)>& progress) {
    // A path with no entry and an entry without a value both reach the detector as nullopt, so
    // either way no choice is passed on.
    const auto fine = run.fine.find(path);
    RunsSide::FrameDetection found = RunsSide::detectForFrame(
        *run.models, path, picture.rgba, picture.width, picture.height,
        picture.icc ? std::optional<std::span<const uint8_t>>(*picture.icc) : std::nullopt,
        fine != run.fine.end() ? fine->second : std::nullopt, picture.raw, [&cancel] { return !cancel.isSet(); },
        progress);
    Detection d{std::move(found.prob), App::skippedPixels(found.vetoes), std::move(found.renderBounds)};
    // The map is stored before the vetoed marks and the detecting model. savedDetection looks for
    // this same "prob" payload, so from here on a later run can reuse the detection instead of
    // repeating it.
    SavedEdits::writeProb(path, d.map, picture.width, picture.height);
    SavedEdits::settleEdits(path);
    // With no marks set aside the payload is removed rather than left as it was; otherwise the
    // marks of an earlier detection would be read back beside the new map.
    if (found.vetoes.empty()) {
        SavedEdits::putPayload(path, "vetoed", std::nullopt);
    } else {
        const std::string text = VetoedFile{picture.width, picture.height, std::move(found.vetoes)}.encode();
        SavedEdits::putPayload(path, "vetoed", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    SavedEdits::writeDetectModel(path);
    SavedEdits::settleEdits(path);
    return d;
}

// Rebuilds a detection from the saved edits, or returns nullopt when the map is missing or does
// not decode for this picture's size, which makes the caller detect afresh. The vetoed marks are
// optional: without them the map is still used, with nothing to skip from that file.
std::optional<Detection> savedDetection(const Run& run, const std::string& path, const PortableImage& picture) {
    const auto bytes = SavedEdits::readPayload(path, "prob", SafeFile::kReadLimit);
    if (!bytes) return std::nullopt;
    auto map = EditsPayload::probDecode(*bytes, picture.width, picture.height);
    if (!map) return std::nullopt;
    Detection d;
    d.map = std::move(*map);
    std::vector<VetoedMark> marks;
    if (const auto v = SavedEdits::readPayload(path, "vetoed", 1 << 28)) {
        // Marks saved for another picture size would point at the wrong pixels, so they are
        // dropped unless both width and height agree.
        if (auto file = VetoedFile::decode(*v); file && file->w == picture.width && file->h == picture.height)
            marks = std::move(file->marks);
    }
    // This has to come before the skip list is built, because it is handed both the map and the
    // marks and the list is derived from the marks as they stand afterwards.
    if (run.clearOldRims) run.clearOldRims(d.map, marks, picture.width, picture.height, path);
    d.skip = App::skippedPixels(marks);
    return d;
}

// The span only borrows the vector. A temporary passed in, as in the calls below, lives until the
// end of the full expression, so the result may be used within that call but must not be kept.
std::span<const uint8_t> bytesOf(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

// Saves the repair as the frame's edits. A ledger that records hand heals is never replaced:
// those heals are the user's work and the ledger is what tells a later render apart from them.
void saveRepair(const std::string& path, const PortableImage& picture, const Pipeline::Repaired& repaired,
                const BoolMask& user, const FloatPlane& map, float thr) {
    const int64_t n = picture.width * picture.height;
    RepairPixelPatch patch;
    // The 16-bit values are compared only if both the source and the repair have them; otherwise
    // the patch is made from the 8-bit pixels. The same flag goes to encodePatch, so the encoded
    // depth matches the list that was filled.
    const bool deep = picture.rgba16 && repaired.rgba16;
    for (int64_t p = 0; p < n; ++p) {
        // Four values per pixel, of which the first three are compared: pixel 10 is read at 40, 41
        // and 42, and a difference at 43 alone adds no entry. The patch stores the pixel index,
        // not this offset.
        const size_t i = size_t(p) * 4;
        if (deep) {
            const auto& a = *picture.rgba16;
            const auto& b = *repaired.rgba16;
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) patch.p16.push_back({p, b[i], b[i + 1], b[i + 2]});
        } else {
            const auto& a = picture.rgba;
            const auto& b = repaired.rgba;
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) patch.p8.push_back({p, b[i], b[i + 1], b[i + 2]});
        }
    }
    const size_t entries = deep ? patch.p16.size() : patch.p8.size();
    SavedEdits::settleEdits(path);
    // A repair that changed nothing removes the old payload, so that an earlier patch does not
    // outlive the run that found nothing to change.
    if (patch.isEmpty()) SavedEdits::putPayload(path, "repair", std::nullopt);
    else SavedEdits::putPayload(path, "repair", bytesOf(EditsPayload::encodePatch(patch, deep, picture.width, picture.height)));
    // Any nonzero value counts as a mark, so a mask holding only values that clear the map, and
    // none that add to it, is kept as well.
    const bool marked = std::any_of(user.begin(), user.end(), [](uint8_t v) { return v != 0; });
    if (marked) SavedEdits::putPayload(path, "mask", bytesOf(EditsPayload::rleEncode(user)));
    else SavedEdits::putPayload(path, "mask", std::nullopt);
    // The map saved here already carries the user's marks, which the caller wrote into it, and now
    // also takes in what the second pass found. It replaces the map that detectFrame stored.
    const auto folded = Pipeline::folded(map, repaired.pass2Found).first;
    SavedEdits::putPayload(path, "prob", bytesOf(EditsPayload::probEncode(folded, picture.width, picture.height)));
    const auto ledger = SavedEdits::readPayload(path, "ledger", SafeFile::kReadLimit);
    // Three outcomes: a ledger with hand heals stays untouched; otherwise a nonempty patch gets a
    // ledger of n zeros, one per pixel, which records no hand heal; and with no patch the ledger
    // is removed.
    if (ledger && Handoff::ledgerHasWork(*ledger)) {
        dlog("autoclean: " + Handoff::fileName(path) + " keeps its ledger of hand heals");
    } else if (!patch.isEmpty()) {
        SavedEdits::putPayload(path, "ledger", bytesOf(EditsPayload::rleEncode(BoolMask(size_t(n), 0))));
    } else {
        SavedEdits::putPayload(path, "ledger", std::nullopt);
    }
    SavedEdits::putPayload(path, "auto", std::nullopt);
    dlog("persist: " + std::to_string(entries) + " repaired px, marks " + (marked ? "true" : "false") + ", map true");
    SavedEdits::writeRepairThreshold(path, thr);
    SavedEdits::settleEdits(path);
}

}  // namespace

// The preference turns the automatic clean on for every hand-off; without it, one path that asks
// for it is enough for the whole set.
bool Export::autoCleanWanted(const std::set<std::string>& paths) const {
    if (needs.prefs.autoCleanRoundTrips) return true;
    return std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return Handoff::autoClean(p); });
}

// Runs on the window's thread: picks the frames, copies the settings into a Run, takes the busy
// state and starts the worker. Each refusal comes before setBusy, so an early return leaves no
// busy state or progress bar behind. A call made while a return or another automatic clean is
// under way does nothing.
void Export::autoCleanRoundTrip(const std::set<std::string>& paths) {
    if (returning || autoCleaning) return;
    std::set<std::string> wanted;
    for (const auto& p : paths) wanted.insert(Handoff::key(p));
    auto run = std::make_shared<Run>();
    // Paths are compared by Handoff::key on both sides, not as raw text. The frames are taken in
    // strip order, which is also the order they are processed in, and those not on disk are left
    // out.
    for (const auto& e : needs.strip)
        if (wanted.contains(Handoff::key(e.path)) && Handoff::onDisk(e.path)) run->frames.push_back(e.path);
    if (run->frames.empty()) {
        dlog("autoclean: none of the hand-off's frames opened");
        return;
    }
    if (needs.busy) {
        dlog("autoclean: not started, a job is running");
        needs.say("Auto-clean did not start\u2014a job is running. Repair and Save & Return the images by hand, or hand them "
            "over again.");
        return;
    }
    // The loaded set, or none: `ensureModels` has said why on the status line.
    run->models = needs.ensureModels();
    if (!run->models) return;
    needs.noteLeaving();
    for (const auto& e : needs.strip) {
        // An entry's own threshold is used only while a saved map exists to go with it. A frame
        // that has to be detected again starts from the default sensitivity, even if its entry
        // still carries a number.
        if (e.threshold && SavedEdits::hasPayload(e.path, "prob")) run->thresholds[e.path] = {*e.threshold, "its own, detected before"};
        else run->thresholds[e.path] = {float(needs.prefs.defaultSensitivity), "the Settings default"};
        run->fine[e.path] = needs.fineFor(e.path);
        run->ctx.tones[e.path] = e.adjust.value_or(AdjustmentState());
    }
    run->destripe = needs.prefs.removeScannerLines;
    run->secondPass = needs.prefs.secondPass;
    run->clearOldRims = needs.clearOldRims;
    // Noted now because the user may open another frame during the run; landAutoClean compares its
    // results with this path.
    std::optional<std::string> openPath;
    if (needs.doc) openPath = needs.doc->path;

    needs.setBusy(true);
    autoCleaning = true;
    needs.cancelSecondWave();
    beginReturnBar("Auto-clean", int64_t(run->frames.size()), Handoff::fileName(run->frames.front()));
    needs.refreshMenus();
    dlog("autoclean: " + std::to_string(run->frames.size()) + " frame(s) handed over");
    // A new flag for each run, so an earlier cancel cannot stop this one. The outlet carries the
    // same flag to the worker, which still holds it after landAutoClean resets `needs.jobCancel`.
    needs.jobCancel = std::make_shared<Flag>();
    run->out = ExportWork::outlet(needs, needs.jobCancel);

    // The worker holds only a weak pointer and each posted step locks it, so a long job does not
    // keep the Export alive and its late steps do nothing once it is gone.
    std::weak_ptr<Export> weak = needs.self();
    Dispatch::global(Dispatch::QoS::userInitiated).async([run, weak, openPath] {
        const auto started = std::chrono::steady_clock::now();
        auto tally = std::make_shared<AutoCleanTally>();
        tally->frames = run->frames;
        tally->cancel = run->out.cancel;
        tally->openPath = openPath;
        const Flag& cancel = *run->out.cancel;
        const int64_t n = int64_t(run->frames.size());
        for (int64_t i = 0; i < n; ++i) {
            const std::string& path = run->frames[size_t(i)];
            const std::string name = Handoff::fileName(path);
            const auto report = [&run, weak, i, n, name](const std::string& text, double f) {
                // The inner step runs later on the window's thread, when this pass of the loop may
                // be over, so it captures its values by copy and not by reference.
                run->out.toWindow([weak, i, n, name, text, f] {
                    auto app = weak.lock();
                    if (!app) return;
                    app->needs.say("Auto-clean " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + name + "\u2026");
                    app->returnProgressTo(i, n, "Auto-clean", name + ": " + text, f);
                });
            };
            // After a cancel the loop still visits the remaining frames, without loading them, so
            // that each is counted as left open in the closing summary.
            if (cancel.isSet()) {
                tally->leftOpen.push_back(name);
                continue;
            }
            try {
                report("loading\u2026", 0);
                const PortableImage picture = PortableImage::load(path, true);
                const auto chosen = run->thresholds.find(path);
                const float thr = chosen != run->thresholds.end() ? chosen->second.first : 0.5f;
                const std::string why = chosen != run->thresholds.end() ? chosen->second.second : "the Settings default";
                dlog(formatted("autoclean: %s thr %.2f (%s)", name, thr, why));

                std::optional<Detection> detection = savedDetection(*run, path, picture);
                if (!detection) {
                    int lastTenth = -1;
                    // Reports once per tenth rather than on each callback. A progress of 0.37
                    // gives 37 and tenth 3; 0.39 is then skipped, and 0.41 reports "detecting
                    // 41%". Detection fills the first half of the frame's bar, so 0.41 is shown as
                    // 0.205.
                    detection = detectFrame(*run, path, picture, cancel, [&](double p) {
                        const int percent = int(p * 100);
                        if (percent / 10 == lastTenth) return;
                        lastTenth = percent / 10;
                        report("detecting " + std::to_string(percent) + "%", p * 0.5);
                    });
                    run->out.toWindow([weak, path, bounds = detection->renderBounds] {
                        auto app = weak.lock();
                        if (!app) return;
                        if (bounds) app->placeHostCrop(path, *bounds);
                        if (app->needs.bumpUsage) app->needs.bumpUsage("detect.runs", 1);
                    });
                }
                if (cancel.isSet()) {
                    tally->leftOpen.push_back(name);
                    continue;
                }
                FloatPlane& map = detection->map;
                const int64_t count = picture.width * picture.height;
                // Counted before the user's marks are laid into the map, so a frame with large
                // hand-painted areas is not refused because of them. Only values strictly above
                // the threshold count.
                const int64_t above = std::count_if(map.begin(), map.end(), [thr](float v) { return v > thr; });
                const double over = double(above) / double(std::max<int64_t>(count, 1));
                // More than 1.5% of the pixels over the threshold is taken as an implausible
                // detection. For 6000 by 4000 pixels that is more than 360,000 of 24,000,000;
                // exactly 360,000 still passes. The frame stays open with its saved detection and
                // gets no repair.
                if (over > 0.015) {
                    dlog(formatted("autoclean: %s looks off, %.1f%% over threshold; left open", name, over * 100));
                    tally->leftOpen.push_back(name);
                    continue;
                }
                // Starts as an empty mask of the picture's size, which is what remains when no
                // mask is saved or it does not decode to this pixel count.
                BoolMask user(size_t(count), 0);
                if (const auto m = SavedEdits::readPayload(path, "mask", SafeFile::kReadLimit))
                    if (auto decoded = EditsPayload::rleDecode(*m, count)) user = std::move(*decoded);
                // The user's marks override the detector: 1 forces the pixel to full probability,
                // any other nonzero value forces it to zero, and 0 leaves the detected value.
                for (int64_t p = 0; p < count; ++p)
                    if (user[size_t(p)] != 0) map[size_t(p)] = user[size_t(p)] == 1 ? 1.0f : 0.0f;

                report("repairing\u2026", 0.5);
                Pipeline::RepairInput input;
                input.rgba = picture.rgba;
                if (picture.rgba16) input.rgba16 = std::span<const uint16_t>(*picture.rgba16);
                input.width = picture.width;
                input.height = picture.height;
                input.prob = map;
                input.threshold = thr;
                input.destripe = run->destripe;
                input.lama = run->models->lama();
                input.tuning = Inpainter::sharedParams();
                input.secondPass = run->secondPass;
                input.user = std::span<const uint8_t>(user);
                input.cameraScan = RunsSide::isCameraScan(path);
                if (picture.icc) input.icc = std::span<const uint8_t>(*picture.icc);
                input.skipped = detection->skip;
                ProgressGate gate;
                const Pipeline::Repaired repaired = Pipeline::repair(
                    *run->models->detector(), input, [](const std::string& line) { dlog(line); },
                    [&cancel] { return !cancel.isSet(); },
                    [&](double p, const std::string& stage) {
                        // Progress the gate does not pass is dropped before any text is built or
                        // posted. The repair takes the bar from 0.5 to 0.8, so half way through it
                        // shows 0.65.
                        if (!gate.pass(p, stage)) return;
                        std::string lowered = stage;
                        for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
                        report(lowered + " " + std::to_string(int(p * 100)) + "%", 0.5 + p * 0.3);
                    });
                // The last cancel check before anything of the repair is written. Past this point
                // the frame is saved and sent back even if the flag is set meanwhile.
                if (cancel.isSet()) {
                    tally->leftOpen.push_back(name);
                    continue;
                }
                // Saved before the return is tried, so that a failed or skipped return still
                // leaves the finished repair among the frame's edits.
                saveRepair(path, picture, repaired, user, map, thr);
                tally->repaired.push_back(path);
                run->out.toWindow([weak, path, thr] {
                    auto app = weak.lock();
                    if (!app) return;
                    if (app->needs.bumpUsage) app->needs.bumpUsage("repair.full", 1);
                    if (StripEntry* e = app->needs.entry(path)) {
                        e->hasDetection = true;
                        e->threshold = thr;
                    }
                    // The thumbnail is dropped and fetched again only for a frame that is not the
                    // open document; landAutoClean deals with the open one.
                    if (!app->needs.doc || app->needs.doc->path != path) {
                        app->needs.thumbs.erase(path);
                        if (app->needs.fetchThumbs) app->needs.fetchThumbs();
                    }
                });

                FramePixels px;
                px.rgba = repaired.rgba;
                px.rgba16 = repaired.rgba16;
                px.w = picture.width, px.h = picture.height;
                px.icc = picture.icc;
                px.gray = picture.sourceIsGray;
                const auto written = sendBack(
                    path, std::move(px), run->ctx, [&](const std::string& stage, double p) { report(stage, 0.8 + p * 0.2); },
                    run->out.recordHandExport);
                tally->returned.push_back({path, written.first});
                if (written.second) tally->replaced.push_back(path);
            } catch (const ReturnSkip& skip) {
                dlog("autoclean: " + name + " left open\u2014" + skip.what());
                tally->leftOpen.push_back(name);
            } catch (const std::exception& error) {
                // An exception that arrives after a cancel is not logged as a failure, but the
                // frame still counts as left open.
                if (!cancel.isSet()) dlog("autoclean: " + name + " failed: " + error.what() + "; left open");
                tally->leftOpen.push_back(name);
            }
        }
        tally->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        run->out.toWindow([weak, tally] {
            if (auto app = weak.lock()) app->landAutoClean(*tally);
        });
    });
}

// The closing step on the window's thread. It releases the busy state and the bar first, settles
// the returned and replaced files, refreshes the open document, and then picks one ending:
// canceled, finished, kept running for other work, or a summary with the first frame left open.
void Export::landAutoClean(const AutoCleanTally& t) {
    needs.setBusy(false);
    needs.jobCancel.reset();
    endReturnBar();
    rebaselineReplaced(t.replaced);
    for (const auto& r : t.returned) noteReturned(r.path, r.out);
    handBackToPhotoshop(t.replaced);
    const auto contains = [](const std::vector<std::string>& list, const std::string& x) {
        return std::find(list.begin(), list.end(), x) != list.end();
    };
    // The open document still shows the frame as it was before the repair, so it is closed and
    // opened again from the saved edits. Frames whose file was replaced are excluded here. The
    // skip flag is set only around this one reopen, so that later opens are detected as usual.
    if (t.openPath && contains(t.repaired, *t.openPath) && !contains(t.replaced, *t.openPath)) {
        ++needs.persistSerial;
        needs.setDoc(nullptr);
        needs.skipDetectOnOpen = true;
        needs.reopen(*t.openPath);
        needs.skipDetectOnOpen = false;
    }
    const size_t r = t.returned.size(), l = t.leftOpen.size();
    if (needs.bumpUsage && r > 0) needs.bumpUsage("export.frames", int64_t(r));
    if (needs.rebuildStrip) needs.rebuildStrip();
    char line[256];
    std::snprintf(line, sizeof line, "autoclean: %d returned, %d left open, %.0f s", int(r), int(l), t.seconds);
    dlog(line);
    if (t.cancel && t.cancel->isSet()) {
        tellReturn("Auto-clean canceled: " + std::to_string(r) + " already returned, " + std::to_string(l) + " left open.");
        return;
    }
    // The round trip finishes by itself only when nothing was left open and at least one frame
    // came back. With 5 frames, 4 returned and 1 left open, control goes on to the summary below
    // instead.
    if (l == 0 && r > 0 && needs.prefs.closeAfterSaveBack && onlyRoundTripFramesOpen()) {
        finishRoundTrip(t.returned, false);
        return;
    }
    if (l == 0 && r > 0 && needs.prefs.closeAfterSaveBack) {
        tellReturn("Auto-clean: " + std::to_string(r) + " returned\u2014your other work is open, so Quenby stayed running.");
        return;
    }
    std::string names;
    for (const auto& name : t.leftOpen) names += (names.empty() ? "" : ", ") + name;
    // The first frame left open comes up for review; the summary is said after it, so that the
    // opened scan's own status line does not take its place.
    for (const auto& path : t.frames) {
        // `frames` keeps the processing order, so this finds the earliest frame left open. It is
        // not opened again if it is already the current document.
        if (!contains(t.leftOpen, Handoff::fileName(path))) continue;
        if (!needs.doc || needs.doc->path != path) needs.reopen(path);
        break;
    }
    if (l == 0) tellReturn("Auto-clean: " + std::to_string(r) + " returned.");
    else tellReturn("Auto-clean: " + std::to_string(r) + " returned \u00b7 " + std::to_string(l) + " left open for review: " + names);
}
