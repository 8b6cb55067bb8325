// Detect on the open scan: the guard question over the user's own work, the background job
// through the per-frame driver with progress and cancellation, and its landing (marks, quiet
// marks on examined film, skipped marks, saved detection, statistics, status, the second
// look). A running detect may finish behind while the user opens another scan; it then lands
// into the scan it was started on, open or not. Also the sensitivity slider and the busy rows.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/Pipeline/Models.h"
#include "App/Document/PlaneValues.h"
#include "App/L10n/L10n.h"
#include "App/Pipeline/Quiet.h"
#include "App/Pipeline/SecondWave.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace fs = std::filesystem;

namespace {

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

// Work means a non-empty touch8 or at least one 1 or 2 in the user plane; other plane values don't
// count. The plane is searched only when touch8 is empty. runDetect uses the answer to decide
// whether to ask, startDetect to decide whether examined film can be left out.
bool holdsWork(Document& d) {
    return !d.touch8->empty() || anyValue(d.userTrack, d.user, d.w, d.h, [](uint8_t v) { return v == 1 || v == 2; });
}

// The comparison is strict: at t = 0.5 the values 0.5, 0.51 and 0.9 give 2, because a pixel
// exactly on the threshold is not marked.
int64_t overThreshold(const FloatPlane& map, float t) {
    return std::count_if(map.begin(), map.end(), [t](float p) { return p > t; });
}

// Uses the same strict test as overThreshold, so a pixel count of 0 always goes with a mark count
// of 0. It allocates a mask as large as the map and groups its pixels, which costs far more than
// counting them, so callers skip it when the pixel count is already 0.
int64_t marksOver(const FloatPlane& map, float t, int64_t w, int64_t h) {
    BoolMask mask(map.size(), 0);
    bool any = false;
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i] > t) mask[i] = 1, any = true;
    return any ? int64_t(Imaging::components(mask, w, h).size()) : 0;
}

// The map a detection replaces goes on a worker: giving a big scan's 100 MB of pages back would
// hold the window's thread for a frame or more.
void replaceMap(Document& d, FloatPlane map) {
    // This share keeps the old buffer alive across the assignment below. Without it the assignment
    // itself could be the last release, on the calling thread.
    std::shared_ptr<const FloatPlane> old = d.prob.share();
    d.prob = std::move(map);
    Dispatch::letGo(std::move(old));
}

// Filled by the worker and read by the landing through one shared pointer. The worker is done
// writing before it posts the landing, so no lock is needed.
struct DetectResult {
    // Stays empty when the driver throws. The landing then leaves the scan's earlier map, quiet
    // marks and saved detection as they were.
    std::optional<FloatPlane> map;
    std::vector<PixelList> quiet;
    std::optional<std::vector<double>> renderBounds;
    std::vector<VetoedMark> vetoes;
    double seconds = 0;
    // Counted off the window's thread at the threshold of the start (a big scan's components
    // would stall the window); counted again at the landing only when the slider moved since.
    float countedAt = 0;
    // Pixels strictly above countedAt, and the connected groups they form.
    int64_t px = 0, marks = 0;
};

}  // namespace

// ---- sensitivity and busy rows ----

double App::sensitivityValue() const {
    // The host's value wins when it has one to give; the field is the fallback for a missing
    // callback or an empty answer.
    if (host.sensitivity)
        if (const auto shown = host.sensitivity()) return *shown;
    return sensitivity;
}

// Stores the value and passes it on to the host, but does not itself recount or redraw; that is
// the work of sensitivityMoved.
void App::setSensitivity(double value) {
    sensitivity = value;
    if (host.setSensitivity) host.setSensitivity(value);
}

// Higher sensitivity means a lower threshold: 100 gives 0, 75 gives 0.25 and 0 gives 1. With the
// strict comparison in overThreshold, a map value has to exceed 1 to be marked at sensitivity 0.
float App::threshold() const { return float(1.0 - sensitivityValue() / 100.0); }

// Reacts to a value that has already changed, so unlike setSensitivity it does not send it back to
// the host. The statistics are refreshed before the early return, so they are brought up to date
// even without a map or with the marks hidden.
void App::sensitivityMoved(double value, bool tell) {
    sensitivity = value;
    refreshMarkStats();
    if (!doc || !doc->prob || !doc->showMarks) return;
    if (host.show) host.show();
    if (!tell) return;
    // The threshold comes from the value passed in, not from threshold(), which would ask the host
    // and might get a different number than the one in the message. For 60 it is 0.4.
    const int64_t px = overThreshold(*doc->prob, float(1.0 - value / 100.0));
    say(Text::format("Sensitivity %.0f%%: %lld px marked. Repair heals them.", value, (long long)px));
}

// Every row name other than "detect" goes to the repair label. A non-empty label also serves as
// the sign that the row is up: detectCanRunBehind and the progress updates of startDetect both
// test it.
void App::startRow(const std::string& row, const std::string& label) {
    (row == "detect" ? detectRowLabel : repairRowLabel) = label;
    if (host.busyStart) host.busyStart(row, label);
}

// Clearing the label matters as much as hiding the row, because progress posted earlier may still
// arrive and is dropped on finding it empty.
void App::hideRow(const std::string& row) {
    (row == "detect" ? detectRowLabel : repairRowLabel).clear();
    if (host.busyHide) host.busyHide(row);
}

// ---- the second look ----

void App::cancelSecondWave() {
    // The cancelled wave's planes go with it: the next edit of the open scan then writes in place.
    if (secondWave) secondWave->cancel(), secondWave.reset();
}

void App::startSecondWave(const std::shared_ptr<Document>& d) {
    // Landings may pass a scan that is no longer open. This return comes before any cancelling, so
    // a wave running on the open scan is left alone in that case.
    if (!d || doc != d || !d->prob) return;
    // No wave can start: spare the window's thread the copies of the scan's layers below.
    if (!prefs.secondPass || busy || !runs.models) {
        cancelSecondWave();
        return;
    }
    // The callbacks below are handed to a controller that the App owns, so a strong pointer in
    // them would keep the App alive through its own member.
    std::weak_ptr<App> weak = weak_from_this();
    // The wave sees the scan's layers through buffers shared with the open scan, brought up to
    // date whenever the wave asks for them, so a change made meanwhile drops its result.
    auto copy = std::make_shared<SecondWave::Document>();
    // Path, size, picture and colour profile are set once here; only the three layers in sync are
    // refreshed later.
    copy->path = d->path;
    copy->width = d->w;
    copy->height = d->h;
    copy->scan8 = d->scan8.share();
    if (d->icc) copy->icc = *d->icc;
    std::weak_ptr<Document> of = d;
    const auto sync = [copy, of](const Document& open) {
        copy->prob = open.prob;
        copy->user = open.user;
        copy->vetoed = open.vetoed;
    };
    // The first sync gives the copy its map before the wave starts on it.
    sync(*d);
    SecondWave::Host h;
    h.openDocument = [weak, copy, of, sync]() -> std::shared_ptr<SecondWave::Document> {
        auto a = weak.lock();
        // The test for an open scan has to come before the comparison: with nothing open and the
        // original document released, both sides would be null and compare equal.
        if (!a || !a->doc || a->doc != of.lock()) return nullptr;
        sync(*a->doc);
        return copy;
    };
    h.say = [weak](const std::string& english) {
        if (auto a = weak.lock()) a->say(english);  // l10n: marked
    };
    h.show = [weak] {
        if (auto a = weak.lock(); a && a->host.show) a->host.show();
    };
    // Carries only the map back into the open scan, and does so before persist, so that the save
    // sees the wave's map. A result for a scan that has been closed or replaced is dropped.
    h.persist = [weak, copy, of] {
        auto a = weak.lock();
        if (!a || !a->doc || a->doc != of.lock() || !copy->prob) return;
        a->doc->prob = copy->prob;
        if (a->host.show) a->host.show();
        a->edits.persist();
    };
    h.post = [weak](Dispatch::Block block) {
        if (auto a = weak.lock()) a->post(std::move(block));
    };
    // The callbacks hold the copy for as long as they exist, so the planes are released by hand
    // here instead of staying shared with the scan after the wave has ended.
    h.finished = [copy] {
        copy->prob.reset();
        copy->user.reset();
        copy->scan8.reset();
    };
    secondWave = SecondWave::Controller::make(std::move(h));
    SecondWave::StartContext context;
    context.secondPass = prefs.secondPass;
    context.busy = busy;
    if (runs.models) context.models = SecondWave::Networks::of(*runs.models);
    context.sensitivity = sensitivityValue();
    context.cameraScan = RunsSide::isCameraScan(d->path) || d->raw.has_value();
    // The slide mode counts only for a raw scan flagged as positive; everything else gets 0.
    context.slideMode = d->raw && d->raw->positive ? RunsSide::slideDetectMode() : 0;
    secondWave->start(copy, context);
}

// ---- Detect ----

void App::runDetect(bool everywhere) {
    if (!doc || busy) return;
    // The question is skipped when there is no hand work or the user has silenced it. The
    // remembered preference then decides about examined film, unless the caller asked for
    // everywhere, which overrides it.
    if (!holdsWork(*doc) || prefs.hushDetectOverHandWork) {
        startDetect(everywhere ? false : prefs.detectSkipsExamined);
        return;
    }
    const std::string title = L10n::mark("Detect on an image you have already worked?");
    std::weak_ptr<App> weak = weak_from_this();
    if (everywhere) {
        // With no way to ask, nothing starts.
        if (!host.askRemember) return;
        host.askRemember(Question{title,  // l10n: marked
                                  "Your marks and heals stay. Detect adds its own marks, replaces any earlier detection, "
                                  "and can't be undone.",
                                  {"Detect Everywhere", "Cancel"}},
                         "Don't ask again",
                         [weak](int answer, bool remember) {
                             auto a = weak.lock();
                             if (!a || answer != 0) return;
                             // This question offers no skip choice, so remembering it silences the
                             // question but leaves detectSkipsExamined untouched.
                             if (remember) {
                                 a->prefs.hushDetectOverHandWork = true;
                                 a->prefs.save();
                             }
                             a->startDetect(false);
                         });
        return;
    }
    if (!host.askRemember) return;
    host.askRemember(  // l10n: marked
        Question{title,
                 "Your marks and heals stay. Detect adds its own marks, replaces any earlier detection, and can't be "
                 "undone. Skip Examined Film leaves out film you already looked at.",
                 {"Detect Everywhere", "Skip Examined Film", "Cancel"}},
        "Remember my choice", [weak](int answer, bool remember) {
            auto a = weak.lock();
            // Answers 0 and 1 are the two ways to detect; anything else cancels. The return comes
            // before the preferences are written, so a ticked box has no effect on a cancelled
            // question.
            if (!a || (answer != 0 && answer != 1)) {
                dlog("detectguard: canceled");
                return;
            }
            // Choosing Skip Examined Film with the box ticked stores true in both preferences, so
            // the next runDetect(false) goes straight to startDetect(true).
            if (remember) {
                a->prefs.detectSkipsExamined = answer == 1;
                a->prefs.hushDetectOverHandWork = true;
                a->prefs.save();
            }
            dlog(std::string("detectguard: hand work present -> detecting, skip examined ") +
                 (answer == 1 ? "true" : "false") + (remember ? " (remembered)" : ""));
            a->startDetect(answer == 1);
        });
}

// Takes a snapshot of what the job needs, runs the driver on a worker and posts the landing back.
// Between start and landing the job is represented by busy, detectingPath, jobCancel and the row
// label, which the landing clears together unless letDetectRunBehind has already done so.
void App::startDetect(bool skipExamined) {
    if (!doc) return;
    if (busy) {
        say("Finish or cancel the running operation first (Ctrl+.).");
        return;
    }
    std::weak_ptr<App> weak = weak_from_this();
    // The callback enters startDetect again from the top, so the checks for an open scan and a
    // running job are repeated against the state at that moment.
    const auto loaded = runs.ensureModels([weak, skipExamined] {
        if (auto a = weak.lock()) a->startDetect(skipExamined);
    });
    if (!loaded) return;
    setBusy(true);
    cancelSecondWave();
    const std::shared_ptr<Document> d = doc;
    detectingPath = d->path;
    // The mark lives on the document and may remain from an earlier detect that ran behind. Left
    // set, this landing would take the behind branch, lower detectsBehind without a matching raise
    // and never clear busy.
    d->detectRanBehind = false;
    say("Detecting…");
    startRow("detect", L10n::mark("Detecting"));

    const auto scan8 = d->scan8.share();
    // Null unless skipping was asked for and there is hand work; the worker then sets no marks
    // aside.
    const auto seen = skipExamined && holdsWork(*d) ? d->seen.share() : nullptr;
    const std::optional<std::vector<uint8_t>> icc = d->icc;
    const auto raw = d->raw;
    const std::string path = d->path;
    const int64_t w = d->w, h = d->h;
    // Fixed for the whole job: setting marks aside and both counts use this one threshold even if
    // the slider moves meanwhile.
    const float t = threshold();
    const std::optional<bool> fine = fineFor(path);
    // Shared between jobCancel and the worker. Once it is set, the driver's keep-going callback
    // returns false.
    auto flag = std::make_shared<Flag>();
    jobCancel = flag;
    // The App is held weakly but the document strongly, so the result still has its scan to land
    // in after the user has moved on.
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, loaded, d, scan8, seen, icc, raw, path, w, h, t, fine,
                                                          flag, skipExamined] {
        const auto start = std::chrono::steady_clock::now();
        auto last = std::make_shared<int64_t>(-1);
        const auto progress = [weak, last](double fraction) {
            // Only a new step of five is posted: after 0.12 (12 / 5 = 2), 0.14 is dropped and 0.15
            // goes through. This keeps a chatty driver from flooding the window's queue.
            const int64_t pct = int64_t(fraction * 100);
            if (pct / 5 == *last / 5) return;  // -1 / 5 is 0: the first step shown is 5 %
            *last = pct;
            auto app = weak.lock();
            if (!app) return;
            app->post([weak, fraction] {
                auto a = weak.lock();
                if (a && a->host.busyUpdate && !a->detectRowLabel.empty())
                    a->host.busyUpdate("detect", std::min(fraction, 1.0), std::nullopt);
            });
        };
        auto result = std::make_shared<DetectResult>();
        try {
            RunsSide::FrameDetection found = RunsSide::detectForFrame(
                *loaded, path, *scan8, w, h, icc ? std::optional<std::span<const uint8_t>>(*icc) : std::nullopt, fine,
                raw, [flag] { return !flag->isSet(); }, progress);
            // The examined plane must cover the frame exactly, otherwise nothing is set aside.
            if (seen && seen->size() == size_t(w * h)) result->quiet = Quiet::setAside(found.prob, *seen, w, h, t);
            result->countedAt = t;
            result->px = overThreshold(found.prob, t);
            result->marks = result->px ? marksOver(found.prob, t, w, h) : 0;
            // Moved out last, because the quiet marks and both counts read the map.
            result->map = std::move(found.prob);
            result->renderBounds = std::move(found.renderBounds);
            result->vetoes = std::move(found.vetoes);
        } catch (const std::exception& error) {
            dlog(std::string("detect: ") + error.what());
        }
        result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, d, result, flag, skipExamined] {
            auto a = weak.lock();
            if (!a) return;
            // By now busy, jobCancel and the row may belong to another job, so this branch touches
            // none of them.
            if (d->detectRanBehind) {
                --a->detectsBehind;
                a->detectLanded(d, std::move(result->map), std::move(result->quiet), result->seconds,
                                result->renderBounds, std::move(result->vetoes));
                return;
            }
            // Released before the result is looked at, so a cancelled or failed run frees the App
            // too.
            a->detectingPath.reset();
            a->setBusy(false);
            a->jobCancel.reset();
            a->hideRow("detect");
            if (!result->map) {
                a->say(flag->isSet() ? "Detect canceled." : "Detect failed.");
                return;
            }
            FloatPlane map = std::move(*result->map);
            // Has to come before replaceMap, which moves the map away.
            a->takeVetoes(*d, std::move(result->vetoes), map);
            replaceMap(*d, std::move(map));
            SavedEdits::writeDetectModel(d->path);
            int64_t quietPx = 0;
            // Summed before the lists are moved into the document below.
            for (const PixelList& m : result->quiet) quietPx += int64_t(m.size());
            const size_t quietCount = result->quiet.size();
            d->setQuiet(std::move(result->quiet));
            if (result->renderBounds) a->exporter.placeHostCrop(d->path, *result->renderBounds);
            if (skipExamined) {
                dlog("detectquiet: " + std::to_string(quietCount) + " mark(s), " + std::to_string(quietPx) +
                     " px kept quiet on examined film");
            }
            d->showMarks = true;
            if (a->host.bumpUsage) a->host.bumpUsage("detect.runs", 1);
            if (a->host.show) a->host.show();
            // persist takes no document and is called only while the scan of this job is the open
            // one.
            if (a->doc == d) a->edits.persist();
            if (StripEntry* e = a->filmstrip.entry(d->path)) e->hasDetection = true;
            if (a->host.rebuildStrip) a->host.rebuildStrip();
            const float t = a->threshold();
            int64_t px = result->px, marks = result->marks;
            // An exact comparison works because both sides come from the same formula. Started at
            // 50 and now at 60, the threshold went from 0.5 to 0.4 and both counts are redone.
            if (t != result->countedAt) {
                px = overThreshold(*d->prob, t);
                marks = px ? marksOver(*d->prob, t, d->w, d->h) : 0;
            }
            const std::string name = nameOf(d->path);
            dlog(Text::format("detect: %s %.1f s, %lld px over threshold in %lld marks", name.c_str(), result->seconds,
                              (long long)px, (long long)marks));
            if (quietCount > 0) {
                a->say(name + ": " + std::to_string(marks) + (marks == 1 ? " mark" : " marks") + " found, " +
                       std::to_string(quietCount) +
                       " kept quiet where you have worked (hollow)—brush one to take it, or Detect Everywhere.");
            } else if (marks == 0) {
                a->say(name + ": nothing found at this sensitivity.");
            } else if (marks == 1) {
                a->say(name + ": 1 mark found—review, then Repair.");
            } else {
                a->say(name + ": " + std::to_string(marks) + " marks found—review, then Repair.");
            }
            if (a->doc != d) a->refreshMarkStats();  // a save counts them anew itself
            // startSecondWave turns away while busy is set, so this relies on setBusy(false)
            // further up; it also does nothing if the scan is no longer open.
            a->startSecondWave(d);
        });
    });
}

// True only for a plain Detect on the open scan. Detect All shows the same row but does not set
// detectingPath, so it fails the path test. Only one detect may be behind at a time.
bool App::detectCanRunBehind() const {
    return busy && !healing && doc && detectingPath && *detectingPath == doc->path && !detectRowLabel.empty() &&
           detectsBehind == 0;
}

// Gives the window back without stopping the worker. Marking the document routes the landing to
// detectLanded, and the raised count is lowered there by the same landing, whether or not it
// brings a map.
bool App::letDetectRunBehind() {
    if (!detectCanRunBehind()) return false;
    doc->detectRanBehind = true;
    ++detectsBehind;
    detectingPath.reset();
    setBusy(false);
    jobCancel.reset();  // the job goes on: its flag stays unset
    hideRow("detect");
    dlog("detect: " + nameOf(doc->path) + " goes on behind");
    return true;
}

// Lands a detect that ran behind. It leaves the busy state alone and reports only to the log,
// since the user may be at work on something else.
void App::detectLanded(const std::shared_ptr<Document>& d, std::optional<FloatPlane> prob, std::vector<PixelList> quiet,
                       double secs, const std::optional<std::vector<double>>& renderBounds,
                       std::vector<VetoedMark> vetoes) {
    const std::string name = nameOf(d->path);
    if (!prob) {
        dlog("detect: " + name + " behind—no map");
        return;
    }
    // Compared by path, so a scan closed and opened again as a new Document gets the result in the
    // object now on screen, not in the old one.
    const bool reopened = doc && doc->path == d->path;
    Document& target = reopened ? *doc : *d;
    FloatPlane map = std::move(*prob);
    takeVetoes(target, std::move(vetoes), map);
    if (renderBounds) exporter.placeHostCrop(target.path, *renderBounds);
    replaceMap(target, std::move(map));
    target.setQuiet(std::move(quiet));
    SavedEdits::writeDetectModel(target.path);
    if (reopened) {
        doc->showMarks = true;
        if (host.show) host.show();
        edits.persist();
        startSecondWave(doc);
    } else {
        // The closed scan's detection goes straight to its saved edits.
        const auto probShared = target.prob.share();
        // The map is shared and the quiet plane held by value, so the job on the edits lane does
        // not depend on the document.
        const std::vector<uint8_t> quietMap = target.quiet.quietMap();
        const std::string path = target.path;
        const int64_t w = target.w, h = target.h;
        SavedEdits::onEditsLane(path, [probShared, quietMap, path, w, h] {
            // The catch covers the map alone: if saving it fails, the quiet marks are still
            // written.
            try {
                const auto bytes = EditsPayload::probEncode(*probShared, w, h);
                SavedEdits::putPayload(path, "prob", std::span<const uint8_t>(bytes));
            } catch (const std::exception& error) {
                dlog(std::string("savefail: prob ") + error.what());
            }
            // Any non-zero value becomes 1 before encoding.
            std::vector<uint8_t> flat(quietMap.size(), 0);
            bool any = false;
            for (size_t i = 0; i < quietMap.size(); ++i)
                if (quietMap[i]) flat[i] = 1, any = true;
            if (any) {
                const auto bytes = EditsPayload::rleEncode(flat);
                SavedEdits::putPayload(path, "quiet", std::span<const uint8_t>(bytes));
            } else {
                // With no quiet pixel the entry is still written, with no bytes, instead of being
                // passed over.
                SavedEdits::putPayload(path, "quiet", std::nullopt);
            }
        });
    }
    // The image may have left the filmstrip while the job ran, so the entry can be null.
    if (StripEntry* e = filmstrip.entry(d->path)) e->hasDetection = true;
    if (host.bumpUsage) host.bumpUsage("detect.runs", 1);
    if (host.rebuildStrip) host.rebuildStrip();
    dlog(Text::format("detect: %s finished behind in %.1f s", name.c_str(), secs));
}
