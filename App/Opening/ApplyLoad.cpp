// Putting a read scan into the editor: its filmstrip entry settled, a new `Document` with the
// entry's look and the saved edits restored, the canvas reset, the panels refreshed, the
// session written and the status line told. The work is cut into named phases whose times are
// logged together, so a slow open shows where its time went. A read that failed changes
// nothing but the status line, a question and the log, unless the file holds no picture at all:
// then it leaves the filmstrip (App/Opening/Unreadable.cpp).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <locale>
#include <sstream>
#include <utility>

#include "App/App/App.h"
#include "App/Pipeline/Models.h"
#include "App/L10n/L10n.h"
#include "App/RoundTrip/Handoff.h"
#include "App/Shell/PlainReason.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

// The number with the grouping of the interface language ("2400", "24.000" in Spanish), in English
// of the user's locale ("6,000"); the plain digits when the locale cannot be had.
std::string grouped(int64_t n) {
    if (const auto& lang = L10n::lang()) return L10n::grouped(n, *lang);
    try {
        std::ostringstream out;
        out.imbue(std::locale(""));
        out << n;
        return out.str();
    } catch (const std::exception&) {
        return std::to_string(n);
    }
}

bool usableCrop(const std::optional<std::vector<double>>& crop) { return crop && crop->size() >= 4; }

}  // namespace

int64_t App::exifRotation(int64_t orientation) {
    switch (orientation) {
        case 3: return 180;
        case 6: return 90;
        case 8: return 270;
        default: return 0;
    }
}

void App::applyLoadFailure(const std::string& path, const std::string& error, bool unreadable) {
    const std::string name = nameOf(path);
    dlog("open: could not open " + name + ": " + error);
    say("Couldn't open " + name + ".");
    std::error_code ec;
    if (unreadable && fs::is_regular_file(path, ec)) {
        // Asking again at every visit would not change the file: it leaves the list instead,
        // and with nothing else open the image that takes its place opens.
        std::vector<StripEntry>& strip = filmstrip.strip;
        const auto at = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == path; });
        const size_t index = size_t(at - strip.begin());
        takeOutUnreadable(path, error);
        if (!doc && !loadingPath && !strip.empty()) loadInBackground(strip[std::min(index, strip.size() - 1)].path);
    } else {
        ask(Question{"Couldn't open " + name, PlainReason::openMessage(error, path), {"OK"}},  // l10n: marked
            [](const std::shared_ptr<App>&, int) {});
    }
    if (host.openFailed) host.openFailed(path, error);
}

std::shared_ptr<Document> App::documentOf(PortableImage& picture, const std::string& path) {
    PortableImage pixels;
    pixels.width = picture.width;
    pixels.height = picture.height;
    pixels.rgba = std::move(picture.rgba);
    pixels.rgba16 = std::exchange(picture.rgba16, std::nullopt);
    pixels.icc = picture.icc;
    pixels.sourceIsGray = picture.sourceIsGray;
    pixels.raw = picture.raw;
    return std::make_shared<Document>(std::move(pixels), path);
}

void App::applyLoad(const std::string& path, PortableImage picture, std::shared_ptr<Document> made,
                    std::optional<SavedEdits::RestoredEdits> restored) {
    const std::string name = nameOf(path);
    std::vector<std::string> phases;
    auto clock = std::chrono::steady_clock::now();
    const auto phase = [&](const char* label) {
        const auto now = std::chrono::steady_clock::now();
        phases.push_back(Text::format("%s %.2f", label, std::chrono::duration<double>(now - clock).count()));
        clock = now;
    };

    exporter.forgetDroppedRenderViews();
    const bool fromHostRender = picture.renderView;
    // "pre": the scan being left, and the entry's file facts.
    if ((!doc || doc->path != path) && detectCanRunBehind()) letDetectRunBehind();
    noteLeaving();
    if (StripEntry* e = filmstrip.entry(path)) {
        const size_t i = size_t(e - filmstrip.strip.data());
        adoptAutoRecord(i);
        if (fileChanged(i)) {
            setAsideStaleWork(i);
            launchNotices.push_back(L10n::mark(name + " changed on disk—its detection and edits were set aside; re-detect to continue."));
        } else if (!e->fileSize) {
            const FileFingerprint print = fingerprint(path);
            e->fileSize = print.size;
            e->fileModified = print.modified;
            e->fileID = fileIdentity(path);
        }
    }
    if (picture.rawCropOnFirstOpen && PortableImage::rawView && !PortableImage::rawView(path).second) {
        std::error_code ec;
        for (const char* kind : {"prob", "quiet"}) fs::remove(SavedEdits::payloadURL(path, kind), ec);
    }
    const bool host_ = picture.rawCropIsFromHost, changed = picture.rawPreviewChanged;
    const bool fromRender = picture.rawCropFromRender;
    const auto firstCrop = picture.rawCropOnFirstOpen;
    const int64_t exifTurn = exifRotation(picture.orientation);
    const int64_t width = picture.width, height = picture.height;
    const bool deep = made ? made->rgba16.has() : picture.rgba16.has_value();
    // Whether a frame handed back counts as returned is read here, on the document it was
    // returned from (its edit count) or on its saved repair when that document is gone.
    const std::optional<std::string> returnKey =
        exporter.returnedWork.empty() ? std::nullopt : std::optional<std::string>(Handoff::key(path));
    const bool wasReturned = returnKey && exporter.returnedWork.contains(*returnKey) && exporter.isReturned(path);
    phase("pre");

    // "doc"
    std::shared_ptr<Document> opened = std::move(made);
    try {
        if (!opened) opened = documentOf(picture, path);
    } catch (const Failure& failure) {
        applyLoadFailure(path, failure.description());
        return;
    }
    // Edits restored on the worker stand while their files are as they were read (the steps
    // above may have set them aside); else the scan opens unedited and reads them again below.
    if (restored && !(SavedEdits::editsSettled(path) && SavedEdits::editsStamp(path) == restored->stamp)) {
        dlog("open: " + name + "'s saved edits changed since its read; read again");
        auto fresh = Document::unedited(*opened);
        Dispatch::letGo(std::move(opened));
        opened = std::move(fresh);
        restored.reset();
    }
    setDoc(opened);
    {
        // The hot folder leaves the scan in the editor alone.
        std::lock_guard guard(hotFolder.hotOpen->lock);
        hotFolder.hotOpen->path = path;
    }
    if (fromHostRender) exporter.adoptRenderView(path);
    phase("doc");

    // "look": selection, slider, tone, turn and crop from the entry.
    if (!filmstrip.selection.contains(path)) {
        filmstrip.selection = {path};
        if (host.refreshExportButton) host.refreshExportButton();
        if (host.refreshSelectionCount) host.refreshSelectionCount();
        gridAnchor = path;
    }
    viewer.toneRGBA.reset();
    Document& d = *opened;
    if (StripEntry* e = filmstrip.entry(path)) {
        if (e->hasDetection && e->threshold) setSensitivity((1.0 - double(*e->threshold)) * 100.0);
        else if (!prefs.stickySensitivity) setSensitivity((1.0 - prefs.defaultSensitivity) * 100.0);
        if (e->adjust) d.adjust = *e->adjust;
        d.rotation = e->rotation ? ((*e->rotation % 360) + 360) % 360 : exifTurn;
        const bool firstOpenFirst = changed || (host_ && !e->rawCropPlaced);
        const auto& a = firstOpenFirst ? firstCrop : e->crop;
        const auto& b = firstOpenFirst ? e->crop : firstCrop;
        const auto& chosen = usableCrop(a) ? a : b;
        if (usableCrop(chosen)) {
            d.crop = CropRect::fromNormalized(*chosen, d.w, d.h);
            if (host_ && !e->rawCropPlaced && d.crop) {
                e->hostCropLaid = *chosen;
                if (fromRender) e->rawCropPlaced = true;
                dlog("dng: " + name + " opens with the host's crop");
            }
        }
        if (host_ && usableCrop(e->hostCropLaid)) d.hostCropLaid = CropRect::fromNormalized(*e->hostCropLaid, d.w, d.h);
    } else {
        StripEntry fresh;
        fresh.path = path;
        if (usableCrop(firstCrop)) {
            d.crop = CropRect::fromNormalized(*firstCrop, d.w, d.h);
            if (host_) {
                fresh.hostCropLaid = firstCrop;
                d.hostCropLaid = d.crop;
            }
            if (fromRender) fresh.rawCropPlaced = true;
        }
        filmstrip.strip.push_back(fresh);
        d.rotation = exifTurn;
    }
    d.lookBase = d.look();
    if (const auto prior = autoRotatePrior.find(path); prior != autoRotatePrior.end()) {
        const int64_t before = prior->second;
        autoRotatePrior.erase(prior);
        if (before != d.rotation) pushLook(Look{d.adjust, before, d.crop});
    }
    showingBefore = false;
    phase("look");

    const auto summary = restored ? restored->summary : edits.restore(d);
    if (returnKey) {
        // An edit count belongs to the document it was taken on: the new one counts its own saves
        // from its opening, so a frame that had gone back still has, and one changed since does not.
        exporter.returnedEdits.erase(*returnKey);
        if (wasReturned) exporter.returnedEdits[*returnKey] = d.edits;
        else exporter.returnedWork.erase(*returnKey);
    }
    phase("restore");
    viewer.viewerOpened();  // tiles, rotation, zoom base, first tone render and scope
    phase("tiles");
    if (host.show) host.show();
    phase("show");
    std::weak_ptr<App> weak = weak_from_this();
    post([weak] {
        if (auto a = weak.lock(); a && a->host.focusMain) a->host.focusMain();
    });
    phase("lama");
    if (host.rebuildStrip) host.rebuildStrip();
    phase("strip");
    filmstrip.saveSession(true);
    phase("session");
    // The status line tells the scan's size below.
    sensitivityMoved(sensitivityValue(), false);
    if (host.syncToneSliders) host.syncToneSliders();
    phase("panels");
    post([weak] {
        if (auto a = weak.lock()) {
            a->zoomFit();
            a->hotFolder.centerPending();
        }
    });
    if (host.opened) host.opened(path, summary);
    refreshFineCheck();
    refreshMenus();
    phase("chrome");

    std::string times;
    for (const std::string& p : phases) times += (times.empty() ? "" : ", ") + p;
    dlog("open: UI thread " + times + " s");
    const bool lamaLoaded = runs.models && runs.models->lama();
    dlog("open: " + std::to_string(width) + "x" + std::to_string(height) + (deep ? " 16-bit" : "") +
         (summary ? ", restored " + *summary : std::string()) + ", LaMa " + (lamaLoaded ? "loaded" : "not loaded"));
    // A name and two numbers, written in the interface's own form: nothing in it to translate.
    statusSaid = name + " · " + grouped(width) + "×" + grouped(height);
    if (host.status) host.status(statusSaid);
    if (Handoff::isRoundTrip(path)) {
        const std::string editor = Handoff::hostName(Handoff::host(path).value_or(""));
        if (Handoff::takeKeptHandWork(path))
            say(name + " keeps the picture its heals were made on—Reset Image takes " + editor +
                "'s current render and starts over.");
        else if (exporter.isReturned(path))
            say(name + " went back to " + editor + " already—change it and Save & Return again, or step to an image still open.");
        else say("Opened " + name + " for editing—repair, then Save & Return (Ctrl+S).");
    }

    // Notices raised while the launch was still collecting them wait for the launch notice.
    if (!launching && !launchNotices.empty()) {
        const std::vector<std::string> lines = std::move(launchNotices);
        launchNotices.clear();
        noticeLines(lines);
    }

    if (prefs.detectOnSelect && !skipDetectOnOpen && !d.prob && !busy) {
        post([weak] {
            if (auto a = weak.lock()) a->startDetect(a->prefs.detectSkipsExamined);
        });
    }
    // A tour card over the image says what the image is (a scan of the user's, opened while the
    // tour runs, is not the sample).
    if (support.tourStep && host.tourShow) host.tourShow();
}
