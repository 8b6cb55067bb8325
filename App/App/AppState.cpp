// What the commands of the headless application share: status and questions, putting a picture
// into the editor, leaving an image, turning a frame, recording a look, the shown images.

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "Platform/Base/PictureLimit.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

// Builds the application object, wires its roles together and keeps the state they share. Each
// *Needs() function fills a bundle of members, host callbacks and lambdas, so a role reaches its
// siblings through App and not directly. Messages, questions and queued work go through optional
// host callbacks, with a fallback for some of them. Look changes flow from the open document
// through recordLook and pushLook onto its undo stack, and noteLeaving copies the result into the
// strip entry, so it has to run before the document is replaced if that state is to be kept.
std::shared_ptr<App> App::make(Host host, Prefs prefs) {
    // The object has to be owned by a shared_ptr: roleHandle calls shared_from_this and ask takes
    // weak_from_this, and without an owner the first throws and the second yields an empty handle,
    // which drops the answers.
    return std::shared_ptr<App>(new App(std::move(host), std::move(prefs)));
}

// The builders run while App is still under construction and read host, prefs and roles already
// made: several use filmstrip.strip, and exportNeeds also uses edits.persistSerial and
// hotFolder.hot. Members are initialized in the order the class declares them, not in the order of
// this list, so moving a declaration can hand a role something that does not exist yet.
App::App(Host host_, Prefs prefs_)
    : host(std::move(host_)), prefs(std::move(prefs_)), edits(editsNeeds()), runs(runsNeeds()),
      filmstrip(filmstripNeeds()), viewer(viewerNeeds()), support(supportNeeds()), contribution(contributionNeeds()),
      settings(settingsNeeds()), hotFolder(hotFolderNeeds()), exporter(exportNeeds()) {
    // This limit is set through static calls, so it is not tied to this one App.
    PictureLimit::setMaxMegapixels(Settings::largestPicture());
}

// The roles hold the owner weakly through its own lifetime: a role's handle expires with it.
template <typename Role>
static std::function<std::weak_ptr<Role>()> roleHandle(App* app, Role App::*role) {
    // The aliasing constructor makes a pointer to the member that shares App's ownership count, so
    // a locked handle keeps the whole App alive. The work sits in a lambda because
    // shared_from_this throws during the constructor, when no shared_ptr owns the object yet; a
    // role may ask for its handle only after make has returned.
    return [app, role] { return std::weak_ptr<Role>(std::shared_ptr<Role>(app->shared_from_this(), &(app->*role))); };
}

SavedEdits::Needs App::editsNeeds() {
    return {
        .doc = doc,
        .self = roleHandle(this, &App::edits),
        .post = [this](Dispatch::Block block) { post(std::move(block)); },
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
        .ask = [this](const Question& question, std::function<void(int)> answer) {
            // The App pointer that ask passes along is dropped here, since the role needs just the
            // chosen index. The answer still arrives only while App is alive, because ask checks
            // that first.
            ask(question, [answer = std::move(answer)](const auto&, int chosen) { answer(chosen); });  // l10n: marked
        },
        .refreshMenus = [this] { refreshMenus(); },
        .beforeSave = [this] {
            if (host.refreshPanels) host.refreshPanels();
            // The tone render follows the saved pixels (the canvas tones them itself meanwhile).
            if (viewer.toneStale()) viewer.renderTone(false);
            // Marks and spots are recomputed after the panels and the tone render have been
            // brought up to date.
            refreshMarkStats();
            computeSpots();
            // Cleared here so that a noteLeaving that follows finds nothing pending and does not
            // persist again on this flag's account.
            examinedDirty = false;
        },
        .clearOldRims = host.clearOldRims,
    };
}

RunsSide::Needs App::runsNeeds() {
    return {
        .statusSaid = statusSaid,
        .self = roleHandle(this, &App::runs),
        .post = [this](Dispatch::Block block) { post(std::move(block)); },
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
    };
}

// Some of these lambdas use roles that the constructor lists after filmstrip, such as support in
// isSample. They are harmless to store but must not be called from Filmstrip's own constructor.
Filmstrip::Needs App::filmstripNeeds() {
    return {
        .prefs = prefs,
        .doc = doc,
        .busy = busy,
        .gridOn = gridOn,
        .gridPick = gridPick,
        .gridAnchor = gridAnchor,
        .loadingPath = loadingPath,
        .persistSession = persistSession,
        .examinedDirty = examinedDirty,
        .launching = launching,
        .launchNotices = launchNotices,
        .thumbs = thumbs,
        .detectAllRunning = detectAllRunning,
        .self = roleHandle(this, &App::filmstrip),
        .post = [this](Dispatch::Block block) { post(std::move(block)); },
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
        .notice = [this](const std::string& english) { notice(english); },  // l10n: marked
        .ask = [this](const Question& question, std::function<void(int)> answer) {
            ask(question, [answer = std::move(answer)](const auto&, int chosen) { answer(chosen); });  // l10n: marked
        },
        .refreshMenus = [this] { refreshMenus(); },
        .refreshExportView = [this] { refresh(View::exportSummary); },
        .noteLeaving = [this] { noteLeaving(); },
        .threshold = [this] { return threshold(); },
        .isSample = [this](const std::string& path) { return support.isSample(path); },
        .persist = [this] { edits.persist(); },
        .emptyEditor = [this] { emptyEditor(); },
        .setGrid = [this](bool on) { setGrid(on); },
        .stepGrid = [this](int64_t delta) { stepGrid(delta); },
        .detectCanRunBehind = [this] { return detectCanRunBehind(); },
        .loadInBackground = [this](const std::string& path, std::function<void()> then) {
            loadInBackground(path, std::move(then));
        },
        .endLoading = [this](bool abandon) { endLoading(abandon); },
        .reopen = [this](const std::string& path) { reopen(path); },
        .fetchThumbs = [this] { fetchThumbs(); },
        .fileChanged = [this](size_t index) { return fileChanged(index); },
        .setAsideStaleWork = [this](size_t index) { setAsideStaleWork(index); },
        .reRepairDone = [this](const std::string& path) { return reRepairDone(path); },
        .sessionSaved = host.saveSession,
        .rebuildStrip = host.rebuildStrip,
        .refreshExportButton = host.refreshExportButton,
        .refreshSelectionCount = host.refreshSelectionCount,
        .styleGridCells = host.styleGridCells,
        .scrollGridTo = host.scrollGridTo,
        .sheetOpen = host.sheetOpen,
        .closeSheet = host.closeSheet,
        .showMissingFiles = host.showMissingFiles,
        .refreshSessionMenus = host.refreshSessionMenus,
        .showSaveSessionAs = host.showSaveSessionAs,
        .showSessionBrowser = host.showSessionBrowser,
        .keyDown = host.keyDown,
    };
}

Viewer::Needs App::viewerNeeds() {
    return {
        .prefs = prefs,
        .doc = doc,
        .showingBefore = showingBefore,
        .self = roleHandle(this, &App::viewer),
        .post = [this](Dispatch::Block block) { post(std::move(block)); },
        .after = [this](std::chrono::milliseconds delay, Dispatch::Block block) { after(delay, std::move(block)); },
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
        .recordLook = [this](const std::string& name) { recordLook(name); },
        .refreshRing = [this] { refresh(View::ring); },
        .refreshToneControls = host.refreshToneControls,
        .syncToneSliders = host.syncToneSliders,
        .previewArea = host.previewArea,
        .showPreview = host.showPreview,
        .showHistogram = host.showHistogram,
        .showScope = host.showScope,
        .toneLanded = host.toneLanded,
        .show = host.show,
        .pickingNeutralChanged = host.pickingNeutralChanged,
        .applyRotation = host.applyRotation,
        .refreshNavigator = host.refreshNavigator,
    };
}

// The lambdas mix App's own state with optional host questions, so a host that supplies few
// callbacks still gets a working role.
Support::Needs App::supportNeeds() {
    return {
        .prefs = prefs,
        .doc = doc,
        .strip = filmstrip.strip,
        .safeStart = safeStart,
        .crashNoticePending = crashNoticePending,
        .runningElevated = runningElevated,
        .self = roleHandle(this, &App::support),
        .post = [this](Dispatch::Block block) { post(std::move(block)); },
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
        .notice = [this](const std::string& english) { notice(english); },  // l10n: marked
        .inform = [this](const std::string& title, const std::string& message) {
            // A message is a question with a single button whose answer is ignored. When the host
            // has no ask callback, ask returns at once and the message is not shown.
            ask({title, message, {"OK"}}, [](const auto&, int) {});  // l10n: marked
        },
        .savePrefs = [this] { savePrefs(); },
        .openSample = [this] { openSampleScan(true); },
        .toolCase = [this] { return std::string(info(tool).caseName); },
        .mayQuit = [this] { return mayQuitForUpdate(); },
        .quitNow = [this] { quitNow(); },
        .showHelp = host.showHelp,
        .showFeedback = host.showFeedback,
        .tourShow = host.tourShow,
        .covered = [this] {
            // Each callback is tested before it is called; one the host did not supply counts as
            // "not open".
            return (host.sheetOpen && host.sheetOpen()) || (host.settingsOpen && host.settingsOpen()) ||
                   (host.browserOpen && host.browserOpen());
        },
        .reveal = host.reveal,
    };
}

Contribution::Needs App::contributionNeeds() {
    return {
        .prefs = prefs,
        .doc = doc,
        .strip = filmstrip.strip,
        .self = roleHandle(this, &App::contribution),
        .post = [this](Dispatch::Block block) { post(std::move(block)); },
        .after = [this](std::chrono::milliseconds delay, Dispatch::Block block) { after(delay, std::move(block)); },
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
        .ask = [this](const Question& question, std::function<void(int)> answer) {
            ask(question, [answer = std::move(answer)](const auto&, int chosen) { answer(chosen); });  // l10n: marked
        },
        .savePrefs = [this] { savePrefs(); },
        .touring = [this] { return support.tourStep.has_value(); },
        .selected = [this] { return filmstrip.selectionPaths(); },
        .persist = [this] { edits.persist(); },
        .sensitivity = host.sensitivity,
        .recycle = host.recycle,
    };
}

// Two of these lambdas reach into the state of other roles: forgetJxlAnswer clears the answer the
// exporter holds for this launch, and supersedeSaves raises edits.persistSerial, the same counter
// that exportNeeds hands to the exporter.
Settings::Needs App::settingsNeeds() {
    return {
        .prefs = prefs,
        .doc = doc,
        .strip = filmstrip.strip,
        .busy = busy,
        .self = roleHandle(this, &App::settings),
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
        .ask = [this](const Question& question, std::function<void(int)> answer) {
            ask(question, [answer = std::move(answer)](const auto&, int chosen) { answer(chosen); });  // l10n: marked
        },
        .refreshMenus = [this] { refreshMenus(); },
        .trimSessionHistory = [this] { filmstrip.trimSessionHistory(); },
        .saveSession = [this] { filmstrip.saveSession(); },
        .switchUpdateChannel = [this](bool beta) { support.switchUpdateChannel(beta); },
        .forgetJxlAnswer = [this] { exporter.jxlAnswerThisLaunch.reset(); },
        .supersedeSaves = [this] { ++edits.persistSerial; },
        .openSettings = host.openSettings,
        .arrangeTone = host.arrangeTone,
        .arrangeInspector = host.arrangeInspector,
        .rebuildStrip = host.rebuildStrip,
    };
}

HotFolderSide::Needs App::hotFolderNeeds() {
    return {
        .prefs = prefs,
        .doc = doc,
        .self = roleHandle(this, &App::hotFolder),
        .post = [this](Dispatch::Block block) { post(std::move(block)); },
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
        .ask = [this](const Question& question, std::function<void(int)> answer) {
            ask(question, [answer = std::move(answer)](const auto&, int chosen) { answer(chosen); });  // l10n: marked
        },
        .refreshPanel = [this] { refresh(View::hotFolder); },
        .networksFolder = [this] { return runs.networksFolder(); },
        .keyDown = [this](int vk) { return keyIsDown(vk); },
        .viewport = [this] {
            // Without a viewGeometry callback the size comes from a default-made ViewGeometry, so
            // the role gets a pair in either case.
            const ViewGeometry view = host.viewGeometry ? host.viewGeometry() : ViewGeometry{};
            return std::pair(view.viewportWidth, view.viewportHeight);
        },
        .centerOnPicture = host.centerOnPicture,
        .rebuildStrip = host.rebuildStrip,
        .bumpUsage = host.bumpUsage,
        .recycle = host.recycle,
        .setHandWork = host.setHandWork,
        .recordHandExport = host.recordHandExport,
        .hotFolderWork = host.hotFolderWork,
    };
}

// This role gets the widest access: it can replace the document, switch the grid and set the busy
// flag. It does so through App's functions, so the menu refresh in setBusy, for one, happens here
// too.
Export::Needs App::exportNeeds() {
    return {
        .prefs = prefs,
        .doc = doc,
        .strip = filmstrip.strip,
        .selection = filmstrip.selection,
        .busy = busy,
        .jobCancel = jobCancel,
        .persistSerial = edits.persistSerial,
        .skipDetectOnOpen = skipDetectOnOpen,
        .persistSession = persistSession,
        .examinedDirty = examinedDirty,
        .gridOn = gridOn,
        .thumbs = thumbs,
        .reRepair = filmstrip.reRepair,
        .reRepairFilterOn = filmstrip.reRepairFilterOn,
        .hot = hotFolder.hot,
        .self = roleHandle(this, &App::exporter),
        .say = [this](const std::string& english) { say(english); },  // l10n: marked
        .ask = [this](const Question& question, std::function<void(int)> answer) {
            ask(question, [answer = std::move(answer)](const auto&, int chosen) { answer(chosen); });  // l10n: marked
        },
        .setBusy = [this](bool on) { setBusy(on); },
        .refreshMenus = [this] { refreshMenus(); },
        .refreshExportView = [this] { refresh(View::exportSummary); },
        .cancelSecondWave = [this] { cancelSecondWave(); },
        .noteLeaving = [this] { noteLeaving(); },
        .reopen = [this](const std::string& path) { reopen(path); },
        .saveSession = [this] { filmstrip.saveSession(); },
        .persist = [this] { edits.persist(); },
        .setDoc = [this](std::shared_ptr<Document> next) { setDoc(std::move(next)); },
        .setGrid = [this](bool on) { setGrid(on); },
        .resetTiles = [this] { viewer.tiles.reset(0, 0); },
        .drawCrop = [this] { drawCrop(); },
        .quitGuard = [this] { return quitGuard(); },
        .entry = [this](const std::string& path) { return filmstrip.entry(path); },
        .selectionPaths = [this] { return filmstrip.selectionPaths(); },
        .ensureModels = [this] { return runs.ensureModels(); },
        .fineFor = [this](const std::string& path) { return fineFor(path); },
        .hasMarks = [this](const std::string& path) { return contribution.marksFingerprint(path).has_value(); },
        .marksChanged = [this](const std::string& path) {
            // A picture without marks counts as unchanged, even if marks were committed for it
            // earlier. With marks, it has changed when nothing was committed for the path or when
            // the committed fingerprint differs: committed A and present A gives false, committed
            // A and present B gives true.
            const auto marks = contribution.marksFingerprint(path);
            if (!marks) return false;
            const auto entry = contribution.committed().find(path);
            return entry == contribution.committed().end() || entry->second != *marks;
        },
        .commitMarks = [this](const std::vector<std::string>& paths, std::function<void()> done) {
            contribution.commitSelected(paths, std::move(done));
        },
        .toWindow = host.post,
        .askRemember = host.askRemember,
        .busyStart = host.busyStart,
        .busyUpdate = host.busyUpdate,
        .busyHide = host.busyHide,
        .bumpUsage = host.bumpUsage,
        .recordHandExport = host.recordHandExport,
        .roundTripCopy = host.roundTripCopy,
        .refreshExportButton = host.refreshExportButton,
        .refreshExportSummary = host.refreshExportSummary,
        .refreshToneSummary = host.refreshToneSummary,
        .showOverwriteBanner = host.showOverwriteBanner,
        .showExportDialog = host.showExportDialog,
        .refreshSelectionCount = host.refreshSelectionCount,
        .rebuildStrip = host.rebuildStrip,
        .refreshReRepairChip = host.refreshReRepairChip,
        .fetchThumbs = host.fetchThumbs,
        .clearOldRims = host.clearOldRims,
    };
}

void App::savePrefs() { prefs.save(); }

// Work goes to the host's queue if it has one and otherwise to the main dispatch queue, so the
// roles can post without knowing whether a window exists.
void App::post(Dispatch::Block block) {
    if (host.post) host.post(std::move(block));
    else Dispatch::main().async(std::move(block));
}

void App::after(std::chrono::milliseconds delay, Dispatch::Block block) {
    if (host.after) host.after(delay, std::move(block));
    else Dispatch::main().asyncAfter(delay, std::move(block));
}

// Turns RGBA pixels into one luma value per pixel and box-blurs that plane. The result is empty
// when the input does not fit the size, so callers have to check for that before indexing.
FloatPlane boxBlurLuma(std::span<const uint8_t> rgba, int64_t w, int64_t h, int64_t radius) {
    // The sides are tested before the casts, because a negative value cast to size_t would become
    // huge. The buffer must hold four bytes per pixel: 2 by 2 needs 16, and 15 bytes count as
    // three pixels and give an empty plane. Extra bytes are ignored.
    if (w < 1 || h < 1 || rgba.size() / 4 < size_t(w) * size_t(h)) return {};
    FloatPlane luma(size_t(w) * size_t(h));
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = float(Inpainter::luma(rgba, int64_t(i)));
    return Imaging::boxBlur(luma, int(w), int(h), int(radius));
}

// The English text is kept in statusSaid and only the copy for the host is translated, so code
// that reads statusSaid does not depend on the language. It is recorded even when the host has no
// status callback.
void App::say(const std::string& english) {
    statusSaid = english;
    if (host.status) host.status(L10n::tr(english));  // l10n: marked
}

void App::sayOpenScans() {
    // Run as root the window takes drops all the same: there is no rule against dropping into a
    // raised process here.
    say("Open scans to begin (Ctrl+O), or drop files here.");
}

// A notice shown by the host leaves statusSaid as it was; only the fallback through say records it
// there.
void App::notice(const std::string& english) {
    if (host.notice) host.notice(L10n::tr(english));  // l10n: marked
    else say(english);  // l10n: marked
}

void App::noticeLines(const std::vector<std::string>& english) {
    // Two strings grow side by side, English for statusSaid and translated for display. Empty
    // lines are skipped and leave no double space: "A.", "" and "B." become "A. B.".
    std::string joined, shown;
    for (const std::string& line : english) {
        if (line.empty()) continue;
        joined += (joined.empty() ? "" : " ") + line;
        shown += (shown.empty() ? "" : " ") + L10n::tr(line);  // l10n: marked
    }
    if (joined.empty()) return;
    if (host.notice) {
        host.notice(shown);  // l10n: marked
        return;
    }
    // This does the two steps of say by hand, because the lines are already translated one by one
    // and say would pass the joined text through the translation again.
    statusSaid = joined;
    if (host.status) host.status(shown);
}

// Without a host callback the answer is never called, not even with a default choice, so a caller
// must not leave state waiting for it.
void App::ask(const Question& question, std::function<void(const std::shared_ptr<App>&, int)> answer) {
    if (!host.ask) return;
    // A question can outlive the App. The weak handle neither keeps App alive while the question
    // is open nor lets a late answer touch a destroyed object; such an answer is dropped.
    std::weak_ptr<App> weak = weak_from_this();
    // The English question: the sheet translates what it shows.
    host.ask(question, [weak, answer = std::move(answer)](int chosen) {
        if (auto app = weak.lock()) answer(app, chosen);
    });
}

void App::refreshMenus() {
    if (host.refreshMenus) host.refreshMenus();
}

// The flag is a plain switch, not a count: after two calls with true, a single false ends the busy
// state.
void App::setBusy(bool on) {
    const bool was = busy;
    busy = on;
    // The flag is already written at this point, so the callbacks see the new state. Repeating the
    // same value notifies nobody.
    if (was != on) {
        if (host.setHandWork) host.setHandWork(on);
        refreshMenus();
    }
}

void App::emptyEditor() {
    // The old selection is copied before it is cleared, because refreshSelection is given what was
    // selected before.
    const auto before = filmstrip.selection;
    filmstrip.selection.clear();
    filmstrip.refreshSelection(before);
    // A load still under way is abandoned before the document goes.
    endLoading(true);
    doc.reset();
    viewer.tiles.reset(0, 0);
    // The views of the picture left go with it: no before view, no tone preview to draw.
    showingBefore = false;
    viewer.toneRGBA.reset();
    // The refreshes come last, when the document, tiles and tone preview are gone, so that they
    // draw the empty state.
    refresh(View::document);
    refreshMarkStats();
    sayOpenScans();
}

// Loads the picture right here rather than in the background and hands it to applyLoad, or reports
// to applyLoadFailure and leaves the rest of the load undone.
void App::reopen(const std::string& path) {
    endLoading();
    std::optional<PortableImage> picture;
    try {
        picture = PortableImage::load(path, true);
    } catch (const PortableImage::Unreadable& error) {
        // The extra true sets an unreadable picture apart from the other failures, which leave
        // that argument at its default.
        applyLoadFailure(path, error.what(), true);
        return;
    } catch (const std::exception& error) {
        applyLoadFailure(path, error.what());
        return;
    }
    applyLoad(path, std::move(*picture));
}

// Pushes one undo step from the given look to the present one. The parameter is a copy on purpose:
// recordLook passes *doc->lookBase, which the last line overwrites.
void App::pushLook(Look before) {
    if (!doc) return;
    Change change;
    change.look = Change::LookChange{before, doc->look()};
    // One step can hold several changes but carries one name, tone before rotation before crop: a
    // changed tone and a turn together are called "Tone". "Crop" is what remains, so an unchanged
    // look would get that name too; recordLook filters that case out.
    change.name = before.adjust != doc->adjust ? "Tone" : before.rotation != doc->rotation ? "Rotate" : "Crop";
    doc->push(std::move(change));
    // The present look becomes the base of the next step, so a second recordLook without a change
    // in between adds nothing.
    doc->lookBase = doc->look();
}

// Turns whatever changed since lookBase into one undo step. The argument is not used; pushLook
// picks the name by comparing the looks.
void App::recordLook(const std::string&) {
    // Raised even when nothing is recorded below, so the token moves on with each call.
    ++viewer.lookStepToken;  // the tone timer's step is taken now
    if (!doc || !doc->lookBase || *doc->lookBase == doc->look()) return;
    // Tone use is counted before pushLook, which moves lookBase to the present look and so removes
    // the difference being counted.
    if (doc->lookBase->adjust != doc->adjust && host.bumpUsage)
        countToneUse(doc->lookBase->adjust, doc->adjust, [this](const std::string& counter) { host.bumpUsage(counter, 1); });
    pushLook(*doc->lookBase);
    refreshMenus();
}

// Copies the open document's look and detection state into its strip entry, so that they outlast
// the document. A document without an entry still gets its look recorded and its pending save
// made.
void App::noteLeaving() {
    if (!doc) return;
    // A look change not yet recorded goes onto the undo stack first, so that the test of undoStack
    // below takes it into account.
    recordLook("");
    if (StripEntry* e = filmstrip.entry(doc->path)) {
        // A tone that changes nothing is stored as no tone at all.
        e->adjust = doc->adjust.isIdentity() ? std::nullopt : std::optional(doc->adjust);
        e->rotation = doc->rotation;
        e->crop = doc->crop ? std::optional(doc->crop->normalized(doc->w, doc->h)) : std::nullopt;
        e->hasDetection = doc->prob.has();
        // Each image keeps its own sensitivity: without it, the next image's slider would stand
        // in for this one's in Repair All and in the session.
        e->threshold = threshold();
        // User marks, touch-up pixels or a non-empty undo stack each count as edits. The flag is
        // only ever raised here: an entry that already has it keeps it, even if the document no
        // longer shows any of the three.
        const bool marked = std::any_of(doc->user->begin(), doc->user->end(), [](uint8_t v) { return v != 0; });
        if (marked || !doc->touch8->empty() || !doc->undoStack.empty()) e->hasEdits = true;
    }
    if (examinedDirty) edits.persist();
}

// Turns one frame by the given degrees, whether it is the open document or just an entry in the
// strip.
void App::turnFrame(const std::string& path, int64_t degrees, bool redraw) {
    // Brings any angle into 0 to 359. The remainder keeps the sign in C++, hence the added 360 and
    // the second remainder: -90 stays -90, becomes 270 and remains 270, while 450 gives 90.
    const auto normal = [](int64_t v) { return ((v % 360) + 360) % 360; };
    const bool open = doc && doc->path == path;
    if (open) {
        doc->rotation = normal(doc->rotation + degrees);
        // A turn of the open image is a look change like any other: one undo step.
        recordLook("Rotate");
        // The viewer follows after the step is recorded and doc->rotation holds the new angle.
        viewer.applyRotation();
        if (host.show) host.show();
    }
    if (StripEntry* e = filmstrip.entry(path)) {
        // A frame that is not open starts from its own stored rotation, or else from the turn its
        // thumbnail took from EXIF, or else from 0. With no stored rotation and an EXIF turn of
        // 90, a turn by 90 stores 180; from then on the stored value is used.
        int64_t base = 0;
        if (e->rotation) base = *e->rotation;
        else if (const auto t = thumbs.find(path); t != thumbs.end()) base = t->second.exifTurn;
        // For the open picture the document's angle is copied rather than added again, so that
        // entry and document agree.
        e->rotation = open ? doc->rotation : normal(base + degrees);
    }
    // With redraw off, neither the session is saved nor the cell redrawn. A caller turning many
    // frames can then do both once at the end, but has to do so itself.
    if (!redraw) return;
    filmstrip.saveSession();
    if (host.redrawGridCell) host.redrawGridCell(path);
}
