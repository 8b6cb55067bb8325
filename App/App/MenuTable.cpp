// The menu bar as data: every menu, item, toggle and separator with its enabling rule, its
// dynamic title and what it runs. The window builds its menus from this table once and
// re-evaluates the rules at each refresh; tests read the rules headless.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "Platform/Log/DebugLog.h"

namespace {

using Entry = App::MenuEntry;
using Kind = Entry::Kind;
using Rule = std::function<bool(const App&)>;
using Title = std::function<std::string(const App&)>;
using Run = std::function<void(App&, bool)>;

// Builds an entry that does one thing and has no checked state. An empty rule or dynamic title
// leaves that field unset. The shortcut is only text here: shortcutTable() keeps its own key
// bindings, so a changed shortcut has to be changed in both places.
Entry item(std::string title, std::string shortcut, Rule when, std::function<void(App&)> run, Title dynamicTitle = {}) {
    Entry e;
    e.kind = Kind::item;
    e.title = std::move(title);
    e.shortcut = std::move(shortcut);
    e.when = std::move(when);
    e.dynamicTitle = std::move(dynamicTitle);
    // MenuEntry stores one signature for items and toggles, so the item's action is wrapped and
    // the checked argument dropped. The action is moved into the wrapper, which then owns it.
    e.run = [run = std::move(run)](App& app, bool) { run(app); };
    return e;
}

// Unlike an item, a toggle has a rule that tells its mark, and its action receives the new checked
// state. The enabling rule comes after the action here, whereas item() takes it before; the group
// is a tag copied into the entry.
Entry toggle(std::string title, std::string shortcut, Rule checked, Run run, Rule when = {}, std::string group = {}) {
    Entry e;
    e.kind = Kind::toggle;
    e.title = std::move(title);
    e.shortcut = std::move(shortcut);
    e.checked = std::move(checked);
    e.run = std::move(run);
    e.when = std::move(when);
    e.group = std::move(group);
    return e;
}

Entry separator() {
    Entry e;
    e.kind = Kind::separator;
    return e;
}

// The items may be empty: Open Recent Session and Open Saved Session are made that way and carry
// just a group name.
Entry sub(std::string title, std::vector<Entry> items, std::string group = {}) {
    Entry e;
    e.kind = Kind::submenu;
    e.title = std::move(title);
    e.items = std::move(items);
    e.group = std::move(group);
    return e;
}

Entry menu(std::string title, std::vector<Entry> items) {
    Entry e;
    e.kind = Kind::menu;
    e.title = std::move(title);
    e.items = std::move(items);
    return e;
}

// The guard for rules that read the document. It has to stand to the left of && so that a.doc is
// not read while null.
bool hasDoc(const App& a) { return a.doc != nullptr; }
bool stripFilled(const App& a) { return !a.filmstrip.strip.empty(); }
// Counts the paths an action would work on, for use in titles. multi() looks at the selection's
// own size instead, and decides whether a title shows a number at all.
size_t chosen(const App& a) { return a.filmstrip.selectionPaths().size(); }
bool multi(const App& a) { return a.filmstrip.selection.size() >= 2; }
// Zero asks for a mark of whatever kind, another value for exactly that one. With marks 0, 2, 0
// the call with 0 is true and the call with 1 is false. Clear Brush Edits asks with 0, Repair with
// 1. d.user must not be null.
bool userMarked(const Document& d, uint8_t value) {
    return std::any_of(d.user->begin(), d.user->end(), [value](uint8_t v) { return value == 0 ? v != 0 : v == value; });
}

// The position in this list is the value kept in canvasShade and in the preferences, so reordering
// the names would give users a different background from the one they chose. New names belong at
// the end.
const std::vector<std::string>& shadeNames() {
    static const std::vector<std::string> names{L10n::mark("Default (Dark)"), L10n::mark("Mid Gray"),
                                                L10n::mark("Light Gray"), L10n::mark("White")};
    return names;
}

// An id without an entry is shown as it is, so a section added to Prefs::toneSections still gets a
// menu line before it has a name here.
std::string sectionName(const std::string& id) {
    static const std::vector<std::pair<std::string, std::string>> names{  // l10n: table 1
        {"histogram", "Histogram"}, {"scope", "Vectorscope"}, {"light", "Light"},
        {"curves", "Curves"},       {"levels", "Levels"},     {"color", "Color"},
        {"split", "Split Toning"}};
    for (const auto& [key, name] : names)
        if (key == id) return name;
    return id;
}

std::vector<Entry> fileMenu() {
    // The rule shared by entries that need a document and no running job. It captures nothing, so
    // the copies held by the entries depend on no local of this function.
    const Rule docIdle = [](const App& a) { return hasDoc(a) && !a.busy; };
    return {
        item("New Session", "Ctrl+N", {}, [](App& a) { a.filmstrip.newSession(); }),
        item("Open…", "Ctrl+O", {}, [](App& a) { a.openDialog(); }),
        item("Open Folder…", "", {}, [](App& a) { a.openFolderDialog(); }),
        item("Reload from Disk", "", docIdle, [](App& a) { a.reloadFromDisk(); }),
        sub("Open Recent Session", {}, "recent"),
        separator(),
        item("Save Session As…", "Ctrl+Shift+S", stripFilled, [](App& a) { a.filmstrip.saveSessionAs(); }),
        sub("Open Saved Session", {}, "saved"),
        item("Browse Sessions…", "", {}, [](App& a) { a.filmstrip.showSessionBrowser(); }),
        separator(),
        item("Export…", "Ctrl+E", docIdle,
             [](App& a) { a.exporter.beginExport(a.filmstrip.selectionPaths(), true); }),
        item("Export All Repaired", "", {}, [](App& a) { a.exporter.exportRepairedFrames(); }),
        item("Save & Return to Editor", "Ctrl+S", [](const App& a) { return a.exporter.canSaveAndReturn(); },
             [](App& a) { a.exporter.saveAndReturn(); }),
        item("Cancel Round Trip", "", [](const App& a) { return a.exporter.canCancelRoundTrip() && !a.busy; },
             [](App& a) { a.exporter.cancelRoundTrip(); }),
    };
}

// Undo and Redo differ while a job runs: Redo wants the App idle, but canUndo() can still say yes
// because of pending looks or heals.
std::vector<Entry> editMenu() {
    return {
        item("Undo", "Ctrl+Z", [](const App& a) { return a.canUndo(); }, [](App& a) { a.undo(); }),
        item("Redo", "Ctrl+Shift+Z", [](const App& a) { return hasDoc(a) && !a.doc->redoStack.empty() && !a.busy; },
             [](App& a) { a.redo(); }),
        separator(),
        item("Find Images…", "Ctrl+F", stripFilled, [](App& a) {
            // Hands over whether the grid shows, so that the host can tell which view the search
            // is for.
            if (a.host.focusFilterBox) a.host.focusFilterBox(a.gridOn);
        }),
        separator(),
        item("Settings…", "Ctrl+,", {}, [](App& a) { a.settings.openSettings({}); }),
    };
}

std::vector<Entry> viewMenu() {
    std::vector<Entry> shades;
    for (size_t i = 0; i < shadeNames().size(); ++i) {
        // Captured by value in both lambdas below, which live on in the table after the loop is
        // done.
        const int64_t index = int64_t(i);
        shades.push_back(toggle(  // l10n: marked
            shadeNames()[i], "", [index](const App& a) { return a.canvasShade == index; },
            [index](App& a, bool) { a.setCanvasShade(index); }, {}, "shade"));
    }
    std::vector<Entry> positions;
    const std::pair<std::string, std::string> sides[] = {
        {"left", L10n::mark("Left")}, {"right", L10n::mark("Right")}, {"top", L10n::mark("Top")}, {"bottom", L10n::mark("Bottom")}};
    for (const auto& side : sides) {
        // A copy of the string, because the sides array goes away when this function returns while
        // the rule and action stay in use.
        const std::string value = side.first;
        positions.push_back(toggle(  // l10n: marked
            side.second, "", [value](const App& a) { return a.prefs.filmstripPosition == value; },
            [value](App& a, bool) { a.setFilmstripPosition(value); }, {}, "filmstrip"));
    }
    std::vector<Entry> tone;
    for (std::string_view section : Prefs::toneSections) {
        // Makes an owned string of the view, which the rule and the action can then keep.
        const std::string id(section);
        tone.push_back(toggle(  // l10n: marked
            sectionName(id), "",
            [id](const App& a) {
                // The preference lists the hidden sections, so the mark is the reverse of
                // membership: with "curves" in toneHidden, Curves is unchecked and the others are
                // checked.
                return std::find(a.prefs.toneHidden.begin(), a.prefs.toneHidden.end(), id) == a.prefs.toneHidden.end();
            },
            [id](App& a, bool checked) { a.settings.setToneSectionShown(id, checked); },
            {}, "tone"));
    }
    tone.push_back(separator());
    // Clears the list, saves it and then has the panel arranged again, in that order, so the panel
    // is laid out from the emptied list.
    tone.push_back(item("Show All", "", {}, [](App& a) {
        a.prefs.toneHidden.clear();
        a.prefs.save();
        a.settings.arrangeTone();
    }));
    // item() takes no group, so the tag is set on the entry just added. This line has to follow
    // that push_back directly.
    tone.back().group = "tone";

    return {
        toggle("Show Images Needing Re-repair", "", [](const App& a) { return a.filmstrip.reRepairFilterOn; },
               [](App& a, bool checked) {
                   // The flag changes before the strip is rebuilt; the other way round the rebuild
                   // would still work from the old state.
                   a.filmstrip.reRepairFilterOn = checked;
                   if (a.host.rebuildStrip) a.host.rebuildStrip();
               },
               [](const App& a) { return !a.filmstrip.reRepair.empty(); }),
        separator(),
        toggle("Visualize Spots", "Ctrl+Shift+V", [](const App& a) { return a.visualizeSpots; },
               [](App& a, bool checked) { a.setVisualizeSpots(checked); }),
        item("Mark Spots Shown", "", [](const App& a) { return a.visualizeSpots && hasDoc(a); },
             [](App& a) { a.markSpotsShown(); }),
        item("Mark Whole Image Examined", "", hasDoc, [](App& a) { a.markWholeFrameExamined(); }),
        toggle("Show Examined-Area Overlay", "Ctrl+Shift+E", [](const App& a) { return a.showCoverage; },
               [](App& a, bool checked) { a.setCoverage(checked); }),
        toggle("Show Navigator", "", [](const App& a) { return a.showNavigator; },
               [](App& a, bool checked) { a.setShowNavigator(checked); }),
        sub("Workspace Background", shades),
        separator(),
        item("Show Overlay", "O", {}, [](App& a) { a.toggleOverlay(); }),
        item("Cycle Overlay Color", "Shift+O", {}, [](App& a) { a.cycleOverlayColor(); }),
        item("Preview Repair", "P", {}, [](App& a) { a.togglePreviewRepair(); }),
        item("Preview Adjustments", "Shift+P", {}, [](App& a) { a.togglePreviewTone(); }),
        separator(),
        item("Zoom In", "Ctrl+=", {}, [](App& a) { a.zoomStep(true); }),
        item("Zoom Out", "Ctrl+-", {}, [](App& a) { a.zoomStep(false); }),
        item("Zoom to Fit", "Ctrl+0", {}, [](App& a) { a.zoomFit(); }),
        item("Actual Size", "Ctrl+1", {}, [](App& a) { a.zoomTo(1.0); }),
        toggle("Show Tool Labels", "", [](const App& a) { return a.prefs.showToolLabels; },
               [](App& a, bool checked) { a.setShowToolLabels(checked); }),
        separator(),
        toggle("Grid", "G", [](const App& a) { return a.gridOn; }, [](App& a, bool checked) { a.setGrid(checked); }),
        // While the grid or the tour shows, the toggle's mark goes back to the panels' state.
        toggle("Hide Panels", "Tab", [](const App& a) { return a.panelsHidden; },
               [](App& a, bool) {
                   // In the grid or during the tour the click changes nothing. The checked
                   // argument is left unnamed because togglePanels() works from the App's own
                   // state.
                   if (a.gridOn || a.support.tourStep) return;
                   a.togglePanels();
               }),
        sub("Filmstrip", positions),
        sub("Tone Panel", tone),
        separator(),
        item("Enter Full Screen", "F11", {}, [](App& a) { a.toggleFullScreen(); },
             [](const App& a) { return L10n::mark(std::string(a.isFullScreen ? "Exit Full Screen" : "Enter Full Screen")); }),
    };
}

std::vector<Entry> imageMenu() {
    // Here docIdle guards work on the open image, and stripIdle below guards work on the list,
    // which can hold images with no document open.
    const Rule docIdle = [](const App& a) { return hasDoc(a) && !a.busy; };
    const Rule stripIdle = [](const App& a) { return stripFilled(a) && !a.busy; };
    // Whole titles, so each translates as one text.
    const auto rotateTitle = [](bool left) {
        // Builds one title function for each direction. Two or more selected images give their
        // number, as in "Rotate 3 Selected Left"; otherwise a filter in force gives "Rotate Shown
        // Left", and no filter gives "Rotate All Left". A single selected image counts as no
        // selection here.
        return [left](const App& a) {
            const std::string n = std::to_string(a.filmstrip.selection.size());
            if (left)
                return L10n::mark(a.filmstrip.selection.size() >= 2 ? "Rotate " + n + " Selected Left"
                                  : a.filmstrip.stripFilter.empty() ? std::string("Rotate All Left")
                                                                    : std::string("Rotate Shown Left"));
            return L10n::mark(a.filmstrip.selection.size() >= 2 ? "Rotate " + n + " Selected Right"
                              : a.filmstrip.stripFilter.empty() ? std::string("Rotate All Right")
                                                                : std::string("Rotate Shown Right"));
        };
    };
    return {
        item("Select All Images", "", stripFilled, [](App& a) { a.filmstrip.selectAllImages(); }),
        separator(),
        item("Remove from List", "Ctrl+Backspace", stripIdle,
             [](App& a) { a.filmstrip.removeFromList(a.filmstrip.selectionPaths()); },
             [](const App& a) {
                 // One selected image gives the plain title; the number appears from two on,
                 // though it is the count of selectionPaths() that gets printed.
                 return L10n::mark(multi(a) ? "Remove " + std::to_string(chosen(a)) + " from List" : std::string("Remove from List"));
             }),
        item("Clear Brush Edits", "", [](const App& a) { return !a.busy && hasDoc(a) && userMarked(*a.doc, 0); },
             [](App& a) { a.clearBrushEdits(); }),
        item("Show Raw as Positive", "",
             [](const App& a) { return hasDoc(a) && DNGRepair::isRaw(a.doc->path) && !a.busy; },
             [](App& a) {
                 // The enabling rule is worked out at a menu refresh, so the document may have
                 // closed before the click; the action checks again before reading its path.
                 if (!a.doc) return;
                 a.setRawPolarity(a.showsPositive(a.doc->path) ? DNGRepair::Polarity::negative
                                                                : DNGRepair::Polarity::positive);
             },
             [](const App& a) {
                 return L10n::mark(std::string(a.doc && a.showsPositive(a.doc->path) ? "Show Raw as Negative"
                                                                           : "Show Raw as Positive"));
             }),
        item("Reset Image - SPOT Only…", "", hasDoc, [](App& a) { a.resetImages(false); },
             [](const App& a) {
                 return L10n::mark(multi(a) ? "Reset " + std::to_string(chosen(a)) + " Images - SPOT Only…"
                                 : std::string("Reset Image - SPOT Only…"));
             }),
        item("Reset Image - SPOT and TONE…", "", hasDoc, [](App& a) { a.resetImages(true); },
             [](const App& a) {
                 return L10n::mark(multi(a) ? "Reset " + std::to_string(chosen(a)) + " Images - SPOT and TONE…"
                                 : std::string("Reset Image - SPOT and TONE…"));
             }),
        separator(),
        item("Copy Tone Settings", "Ctrl+Alt+C", hasDoc, [](App& a) { a.copyTone(); }),
        item("Paste Tone Settings", "Ctrl+Alt+V", [](const App& a) { return hasDoc(a) && a.toneClipboard.has_value(); },
             [](App& a) { a.pasteTone(); },
             [](const App& a) {
                 return L10n::mark(multi(a) ? "Paste Tone Settings to " + std::to_string(chosen(a)) + " Images"
                                 : std::string("Paste Tone Settings"));
             }),
        item("Sync Settings…", "Alt+S",
             [](const App& a) { return hasDoc(a) && a.filmstrip.strip.size() > 1 && !a.busy; },
             [](App& a) { a.showSyncSettings(); }),
        item("Auto Levels All Images", "", {}, [](App& a) { a.autoLevelsFrames(a.filmstrip.batchPaths()); }),
        separator(),
        item("Detect Dust", "Ctrl+D", docIdle, [](App& a) { a.runDetect(false); }),
        item("Detect Everywhere", "Ctrl+Alt+D", docIdle, [](App& a) { a.runDetect(true); }),
        item("Clear Detection", "", [](const App& a) { return hasDoc(a) && a.doc->prob.has() && !a.busy; },
             [](App& a) { a.clearDetection(); }),
        item("Show Skipped Marks Again", "",
             [](const App& a) {
                 return hasDoc(a) && std::any_of(a.doc->vetoed.begin(), a.doc->vetoed.end(),
                                                 [](const VetoedMark& m) { return m.confirmed == true; });
             },
             [](App& a) { a.resetSkippedAnswers(); }),
        item("Repair", "Ctrl+R",
             [](const App& a) { return !a.busy && hasDoc(a) && (a.doc->prob.has() || userMarked(*a.doc, 1)); },
             [](App& a) { a.runRepair(); }),
        item("Commit Selected for Training", "Ctrl+Alt+R", docIdle, [](App& a) { a.contribution.commitSelected(std::nullopt); }),
        item("Revert Repair", "Ctrl+Shift+R",
             [](const App& a) {
                 return hasDoc(a) && !a.busy &&
                        (a.doc->repairedInMemory || !a.doc->touch8->empty() || App::hasRepairOnDisk(a.doc->path));
             },
             [](App& a) { a.revertRepair(); }),
        item("Repair All", "", stripIdle, [](App& a) { a.repairAll(); },
             [](const App& a) {
                 return L10n::mark(multi(a) ? "Repair " + std::to_string(chosen(a)) + " Images" : std::string("Repair All"));
             }),
        item("Cancel", "Ctrl+.", [](const App& a) { return a.busy; }, [](App& a) { a.cancelJobs(); }),
        separator(),
        item("Rotate Left", "Ctrl+[", docIdle, [](App& a) { a.rotateSelection(-90); }),
        item("Rotate Right", "Ctrl+]", docIdle, [](App& a) { a.rotateSelection(90); }),
        item("Rotate All Left", "Ctrl+Shift+[", stripIdle, [](App& a) { a.rotateMany(-90); }, rotateTitle(true)),
        item("Rotate All Right", "Ctrl+Shift+]", stripIdle, [](App& a) { a.rotateMany(90); }, rotateTitle(false)),
        item("Auto-Rotate All", "", [](const App& a) { return a.prefs.autoRotateEnabled && stripFilled(a) && !a.busy; },
             [](App& a) { a.autoRotate(); }, [](const App& a) {
                 // The same order as the rotate titles: a selection of two or more first, then the
                 // filter, then the whole list.
                 const size_t n = a.filmstrip.selection.size();
                 return L10n::mark(n >= 2 ? "Auto-Rotate " + std::to_string(n) + " Selected"
                                   : a.filmstrip.stripFilter.empty() ? std::string("Auto-Rotate All")
                                                                     : std::string("Auto-Rotate Shown"));
             }),
        separator(),
        item("Previous Image", "Ctrl+←", [](const App& a) { return a.filmstrip.strip.size() >= 2 && !a.busy; },
             [](App& a) { a.filmstrip.stepStrip(-1); }),
        item("Next Image", "Ctrl+→", [](const App& a) { return a.filmstrip.strip.size() >= 2 && !a.busy; },
             [](App& a) { a.filmstrip.stepStrip(1); }),
    };
}

// These entries have no enabling rule, so they depend on neither a document nor an idle App. Those
// that need the window go through host hooks and do nothing if the hook is not set.
std::vector<Entry> helpMenu() {
    return {
        item("Quenby Help", "F1", {}, [](App& a) { a.support.showHelp(); }),
        item("Getting Started", "", {}, [](App& a) { a.openSampleScan(true); }),
        item("Open Sample Scan", "", {}, [](App& a) { a.openSampleScan(false); }),
        item("Check for App Updates…", "", {}, [](App& a) { a.support.checkAppUpdatesNow(); }),
        item("Check for Model Updates…", "", {}, [](App& a) {
            // The message is given before the check starts and appears even when the host has no
            // check to run.
            a.say("Checking for updates…");
            if (a.host.checkModelUpdatesNow) a.host.checkModelUpdatesNow();
        }),
        item("Release Notes Online…", "", {}, [](App& a) {
            // A version string containing "beta" opens one change log page, other versions the
            // other.
            a.openWebPage(std::string(App::version).find("beta") != std::string::npos ? "/windows-changelog" : "/changelog");
        }),
        separator(),
        item("Send Feedback…", "", {}, [](App& a) { a.support.showFeedback(); }),
        item("Collect Diagnostics…", "", {}, [](App& a) { a.support.collectDiagnostics(); }),
        item("Quenby Community (Discord)…", "", {}, [](App& a) { a.openWebPage("community"); }),
        item("Acknowledgments…", "", {}, [](App& a) {
            if (a.host.showAcknowledgments) a.host.showAcknowledgments();
        }),
        separator(),
        item("Terms of Use and Privacy Notice…", "", {}, [](App& a) {
            if (a.host.showTermsReadOnly) a.host.showTermsReadOnly();
        }),
        separator(),
        item("About Quenby", "", {}, [](App& a) {
            if (a.host.showAbout) a.host.showAbout();
        }),
    };
}

}  // namespace

// Built once, on the first call. What varies is kept in functions that take the App, so states and
// titles can be asked for again without rebuilding the table. Anything worked out while building,
// such as the list of shades, stays fixed for the rest of the run.
const std::vector<App::MenuEntry>& App::menuTable() {
    static const std::vector<MenuEntry> table{
        menu("File", fileMenu()),   menu("Edit", editMenu()), menu("View", viewMenu()),
        menu("Image", imageMenu()), menu("Help", helpMenu()),
    };
    return table;
}

// Items are ignored while a sheet, the session browser or the settings are open, which is the same
// set of layers key() puts before its shortcuts. Toggles are not held back. entry.when is not
// looked at here, so a caller that wants the enabling rule kept must test it first.
void App::runMenuItem(const MenuEntry& entry, bool checked) {
    if (entry.kind == MenuEntry::Kind::item) {
        // A hook that is not set counts as closed, so without a window the items run, as headless
        // tests need.
        const bool modal = (host.sheetOpen && host.sheetOpen()) || (host.browserOpen && host.browserOpen()) ||
                           (host.settingsOpen && host.settingsOpen());
        if (modal) {
            dlog("menu: '" + entry.title + "' ignored, a sheet is up");
            return;
        }
    }
    // Separators, menus and submenus have no action and end here with no effect. For an item the
    // checked value is dropped by the wrapper made in item().
    if (entry.run) entry.run(*this, checked);
}

// Three selected images give "3 Images"; none or one gives "All". The selection's size picks the
// form, while the number comes from selectionPaths().
std::string App::scopeCaption() const {
    return L10n::mark(filmstrip.selection.size() >= 2 ? std::to_string(filmstrip.selectionPaths().size()) + " Images"
                                                      : std::string("All"));
}

// When L10n::lang() is set, the short caption comes back without the shortcut and without passing
// through L10n::mark(). Otherwise the shortcut is shown only below two selected images.
std::string App::detectCaption() const {
    if (L10n::lang()) return "Detect";
    return L10n::mark(filmstrip.selection.size() < 2 ? "Detect Dust (Ctrl+D)" : "Detect Dust");
}

// With Alt held the button speaks of committing, and the number counts selected images that the
// filter leaves visible: four selected with one filtered out gives "Commit 3 for Training". With
// none it says 1 rather than 0. Without Alt the caption follows the same pattern as
// detectCaption().
std::string App::repairCaption(bool altHeld) const {
    if (altHeld) {
        size_t n = 0;
        for (const auto& e : filmstrip.visibleStrip())
            if (filmstrip.selection.contains(e.path)) ++n;
        return L10n::mark("Commit " + std::to_string(n == 0 ? 1 : n) + " for Training");
    }
    if (L10n::lang()) return "Repair";
    return L10n::mark(filmstrip.selection.size() < 2 ? "Repair (Ctrl+R)" : "Repair");
}

// Needs a document; after that, one source is enough. Pending looks, queued heals and a running
// heal not yet undone count even during a job. The document's own undo stack counts only while the
// App is idle, so with busy set and nothing but that stack filled the answer is false.
bool App::canUndo() const {
    if (!doc) return false;
    return !looks.empty() || !healQueue.empty() || (healRunning && !healUndone) || (!busy && !doc->undoStack.empty());
}
