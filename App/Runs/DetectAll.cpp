// Detect All: many images of the filmstrip detected in one job without opening them. Each is
// read, detected through the per-frame driver and its detection written to its saved edits, so
// it opens with its marks. The open image's marks update at the end of the job; another image
// opened meanwhile updates as soon as its own detection lands.

#include <filesystem>

#include "App/App/App.h"
#include "App/Pipeline/Models.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// The error_code form does not throw for a path the system refuses; such a path simply counts as
// missing.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Shared between the worker and its posted blocks, so passing a result along does not copy the
// map; it is copied only when handed to showDetection.
struct Landed {
    FloatPlane map;
    std::vector<VetoedMark> vetoes;
};

}  // namespace

// Puts a finished detection on screen if its image is the open one, and otherwise does nothing. It
// does not save, because the batch has already handed the result to the saved edits.
void App::showDetection(const std::string& path, FloatPlane map, std::vector<VetoedMark> vetoes) {
    if (!doc || doc->path != path) return;
    doc->prob = std::move(map);
    doc->vetoed = std::move(vetoes);
    doc->detachRepairMarkUndo();
    doc->showMarks = true;
    if (host.show) host.show();
    // Called with the current value only for its side effects: the statistics and the view follow
    // the new map. showMarks has to be set first, since sensitivityMoved returns early while marks
    // are hidden.
    sensitivityMoved(sensitivityValue());
}

// Asks first when needed, collects the images, then runs them one after another in a single worker
// job. The question calls it again with confirmed set, which skips the question.
void App::detectAll(bool confirmed) {
    if (busy) return;
    const std::vector<std::string> selected = filmstrip.selectionPaths();
    // Two or more selected images are taken as they are, even those that already hold a detection.
    // With fewer, the job covers the visible images without one.
    const bool picked = filmstrip.selection.size() >= 2;
    if (!confirmed && !prefs.hushDetectOverHandWork) {
        // Follows the same choice as the targets further down but without looking at the disk, so
        // the number in the question can include files that are gone.
        std::vector<std::string> candidates;
        if (picked) candidates = selected;
        else
            for (const StripEntry& e : filmstrip.visibleStrip())
                if (!e.hasDetection) candidates.push_back(e.path);
        int64_t worked = 0;
        for (const StripEntry& e : filmstrip.strip)
            if (e.hasEdits && std::find(candidates.begin(), candidates.end(), e.path) != candidates.end()) ++worked;
        if (worked > 0 && host.askRemember) {
            std::weak_ptr<App> weak = weak_from_this();
            host.askRemember(
                Question{"Detect on images you have already worked?",
                         std::to_string(worked) +
                             " of these images have your marks or heals, and those stay. Detect adds its own marks, "
                             "replaces any earlier detection, and can't be undone.",
                         {"Detect All", "Cancel"}},
                "Don't ask again", [weak](int answer, bool remember) {
                    auto a = weak.lock();
                    // Only answer 0 goes on; the return precedes the preferences, so a cancelled
                    // question is not remembered.
                    if (!a || answer != 0) {
                        dlog("detectguard: batch canceled");
                        return;
                    }
                    if (remember) {
                        a->prefs.hushDetectOverHandWork = true;
                        a->prefs.save();
                    }
                    // Starts over, so the selection and the list are read as they stand when the
                    // question is answered.
                    a->detectAll(true);
                });
            return;
        }
    }
    // No callback is passed here, so without models the batch simply does not start.
    const auto loaded = runs.ensureModels();
    if (!loaded) return;
    noteLeaving();
    std::vector<std::string> targets;
    size_t missing = 0;
    // The count of missing files only shapes the message when no target is left; otherwise those
    // files are left out.
    const auto take = [&](const std::string& path) {
        if (exists(path)) targets.push_back(path);
        else ++missing;
    };
    if (picked) {
        for (const std::string& path : selected) take(path);
    } else {
        for (const StripEntry& e : filmstrip.visibleStrip())
            if (!e.hasDetection) take(e.path);
    }
    if (targets.empty()) {
        // Files gone from the disk are not images that hold a detection.
        say(missing ? "None of these images can be found on disk."
                    : "Nothing to detect: every image in the list has a detection.");
        return;
    }
    setBusy(true);
    // Cleared by the last post together with busy, jobCancel and the row, which also runs after a
    // stop.
    detectAllRunning = true;
    cancelSecondWave();
    startRow("detect", "Detect All");
    std::weak_ptr<App> weak = weak_from_this();
    auto flag = std::make_shared<Flag>();
    jobCancel = flag;
    // Kept as a path, so the worker can compare it without touching the open document.
    const std::optional<std::string> startDoc = doc ? std::optional(doc->path) : std::nullopt;
    // Looked up for the whole strip before the job starts, because the worker must not read the
    // filmstrip while the window may change it.
    std::map<std::string, std::optional<bool>> fine;
    for (const StripEntry& e : filmstrip.strip) fine[e.path] = fineFor(e.path);
    // An image detected here without a sensitivity of its own is shown, and repaired, at the
    // one in use as the batch started, not at whatever the slider says later.
    const float startThreshold = threshold();

    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, targets, loaded, flag, startDoc, fine, startThreshold] {
        const auto start = std::chrono::steady_clock::now();
        const size_t N = targets.size();
        int64_t done = 0;
        std::vector<std::string> failed;
        std::shared_ptr<Landed> startResults;
        // Progress is spread evenly over the images: the third of four at half way has i = 2, so
        // the bar stands at 2.5 / 4 = 0.625 and the text reads "3 of 4".
        const auto tell = [weak, N](size_t i, const std::string& name, const std::string& stage, double fraction) {
            auto app = weak.lock();
            if (!app) return;
            app->post([weak, i, N, name, stage, fraction] {
                auto a = weak.lock();
                if (!a) return;
                a->say("Detect All, " + std::to_string(i + 1) + " of " + std::to_string(N) + ": " + name + ", " + stage);
                if (a->host.busyUpdate)
                    a->host.busyUpdate("detect", (double(i) + fraction) / double(N),
                                       std::to_string(i + 1) + " of " + std::to_string(N));
            });
        };
        for (size_t i = 0; i < N; ++i) {
            // The flag is tested before loading, on an error and after detecting. An image
            // interrupted midway is therefore not written, while those finished before it keep
            // their saved detection.
            if (flag->isSet()) break;
            const std::string& path = targets[i];
            const std::string name = fs::path(path).filename().string();
            tell(i, name, "loading…", 0);
            RunsSide::FrameDetection found;
            int64_t w = 0, h = 0;
            try {
                PortableImage picture = PortableImage::load(path, true);
                w = picture.width;
                h = picture.height;
                // New for each image, so the steps start again from the beginning.
                auto last = std::make_shared<int64_t>(-1);
                found = RunsSide::detectForFrame(
                    *loaded, path, picture.rgba, w, h,
                    picture.icc ? std::optional<std::span<const uint8_t>>(*picture.icc) : std::nullopt,
                    fine.contains(path) ? fine.at(path) : std::nullopt, picture.raw, [flag] { return !flag->isSet(); },
                    [&, last](double fraction) {
                        const int64_t pct = int64_t(fraction * 100);
                        // One message per step of ten: after 34 %, 38 % is dropped and 40 % is
                        // told. As -1 / 10 is 0, nothing is told below 10 %.
                        if (pct / 10 == *last / 10) return;
                        *last = pct;
                        tell(i, name, "detecting " + std::to_string(pct) + "%", fraction);
                    });
            } catch (const std::exception& error) {
                // A cancel can surface as an exception from the driver. Without this test the
                // interrupted image would be listed as failed.
                if (flag->isSet()) break;
                dlog("detectall: " + name + " failed: " + error.what());
                failed.push_back(name);
                // Only an unreadable picture is taken out of the list; after any other error the
                // image stays and is merely named as failed. The message is copied because the
                // exception is gone by the time the post runs.
                if (dynamic_cast<const PortableImage::Unreadable*>(&error))
                    if (auto app = weak.lock())
                        app->post([weak, path, why = std::string(error.what())] {
                            if (auto a = weak.lock()) a->takeOutUnreadable(path, why);
                        });
                continue;
            }
            if (flag->isSet()) break;
            if (found.renderBounds) {
                if (auto app = weak.lock()) {
                    app->post([weak, path, bounds = *found.renderBounds] {
                        auto a = weak.lock();
                        if (a) a->exporter.placeHostCrop(path, bounds);
                    });
                }
            }
            std::optional<std::vector<uint8_t>> vetoed;
            if (!found.vetoes.empty()) {
                // Encoded while found still holds the vetoes; they are moved into the shared
                // result below.
                const std::string text = VetoedFile{w, h, found.vetoes}.encode();
                vetoed.emplace(text.begin(), text.end());
            }
            SavedEdits::onEditsLane(path, [path, vetoed] {
                if (vetoed) SavedEdits::putPayload(path, "vetoed", std::span<const uint8_t>(*vetoed));
                else SavedEdits::putPayload(path, "vetoed", std::nullopt);
            });
            // Must stay ahead of the move into Landed, which empties found.prob.
            SavedEdits::writeProb(path, found.prob, w, h);
            SavedEdits::writeDetectModel(path);
            auto landed = std::make_shared<Landed>(Landed{std::move(found.prob), std::move(found.vetoes)});
            // Held back for the final post, which also runs after a stop, so the image open at the
            // start gets its marks even when the batch is cut short later.
            if (startDoc && path == *startDoc) startResults = landed;
            ++done;
            if (auto app = weak.lock()) {
                app->post([weak, path, startDoc, landed, startThreshold] {
                    auto a = weak.lock();
                    if (!a) return;
                    if (a->host.bumpUsage) a->host.bumpUsage("detect.runs", 1);
                    StripEntry* e = a->filmstrip.entry(path);
                    // An image taken out of the list meanwhile keeps its saved detection, but
                    // there is no entry to mark.
                    if (!e) return;
                    e->hasDetection = true;
                    if (!e->threshold) e->threshold = startThreshold;
                    // The image open at the start is left to the final post. For any other,
                    // showDetection itself checks whether it is open now.
                    if (!startDoc || path != *startDoc) a->showDetection(path, landed->map, landed->vetoes);
                    if (a->host.rebuildStrip) a->host.rebuildStrip();
                    a->filmstrip.saveSession();
                });
            }
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, done, N, elapsed, failed, flag, startDoc, startResults] {
            auto a = weak.lock();
            if (!a) return;
            a->setBusy(false);
            a->detectAllRunning = false;
            a->jobCancel.reset();
            a->hideRow("detect");
            // Empty when the image open at the start was not a target, failed or was not reached.
            if (startResults && startDoc) a->showDetection(*startDoc, startResults->map, startResults->vetoes);
            std::string names;
            for (size_t k = 0; k < failed.size(); ++k) names += (k ? ", " : "") + failed[k];
            const bool stopped = flag->isSet();
            // d counts finished images only. With five targets, one failure and a stop after three
            // successes, the text says 3 of 5, names the failed one and ends with "Stopped."
            const int d = int(done), n = int(N);
            // Each form whole, so that each is one text of the translation tables.
            a->say(failed.empty()
                       ? (stopped ? Text::format("Detect All: %d of %d detected in %.0f s. Stopped.", d, n, elapsed)
                                  : Text::format("Detect All: %d of %d detected in %.0f s.", d, n, elapsed))
                       : (stopped ? Text::format("Detect All: %d of %d detected in %.0f s, failed: %s. Stopped.", d, n,
                                                 elapsed, names.c_str())
                                  : Text::format("Detect All: %d of %d detected in %.0f s, failed: %s.", d, n, elapsed,
                                                 names.c_str())));
        });
    });
}
