// The window's key handler: the dispatch order (Alt hold, key-ups, auto-repeat, the modal
// layers, text boxes, the grid) and the shortcut table, first matching entry first.

#include <algorithm>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

namespace {

using Tool = App::Tool;
using Mod = App::Mod;

// Mod::any accepts both states; otherwise the rule has to agree with the state. With Mod::off and
// the modifier up, rule == Mod::on is false and state is false, so they agree; with the modifier
// held, false meets true and the entry is passed over.
bool fits(Mod rule, bool state) { return rule == Mod::any || (rule == Mod::on) == state; }

// One of the groups key() lets auto-repeat. arrowStep() returns +1 for a code outside this group,
// so its callers must already know they have an arrow.
bool isArrow(int vk) { return vk == App::vkLeft || vk == App::vkUp || vk == App::vkRight || vk == App::vkDown; }

// -1 for Left and Up, +1 for Right and Down.
int arrowStep(int vk) { return vk == App::vkLeft || vk == App::vkUp ? -1 : 1; }

// The modifier rules come in the order Ctrl, Shift, Alt and share one type, so swapped arguments
// still compile and silently change which keys match.
App::Shortcut shortcut(std::vector<int> keys, Mod ctrl, Mod shift, Mod alt, std::string command,
                    std::function<void(App&, const App::Key&)> run) {
    return App::Shortcut{std::move(keys), ctrl, shift, alt, std::move(command), std::move(run)};
}

void logUndo(App& app, bool redo) {
    // Without a document there is no redo stack to count; the log then shows "redo=" with nothing
    // after it instead of reading through a null doc.
    const std::string redoCount = app.doc ? std::to_string(app.doc->redoStack.size()) : std::string();
    dlog(std::string("key: Ctrl+") + (redo ? "Shift+" : "") + "Z; canUndo=" + (app.canUndo() ? "true" : "false") +
         " redo=" + redoCount + " busy=" + (app.busy ? "true" : "false"));
}

}  // namespace

bool App::keyIsDown(int vk) const { return host.keyDown && host.keyDown(vk); }
bool App::keyIsToggled(int vk) const { return host.keyToggled && host.keyToggled(vk); }

// Built on the first call and kept while the program runs, which is why shortcutFor() can hand out
// pointers into it. The handlers receive the App as an argument and capture none, so one table
// serves whichever App calls. As the first match wins, an entry with narrow modifier rules has to
// stand before a broader one for the same key.
const std::vector<App::Shortcut>& App::shortcutTable() {
    static const std::vector<Shortcut> table = [] {
        const Mod any = Mod::any, on = Mod::on, off = Mod::off;
        std::vector<Shortcut> t;
        // Bare Tab only: with Ctrl, Shift or Alt held no entry matches, and key() returns the
        // event without running a command.
        t.push_back(shortcut({vkTab}, off, off, off, "togglePanels", [](App& a, const Key&) { a.togglePanels(); }));
        t.push_back(shortcut({vkOemComma}, on, any, any, "openSettings", [](App& a, const Key&) { a.settings.openSettings({}); }));
        t.push_back(shortcut({'Z'}, on, off, any, "undo", [](App& a, const Key&) {
            // Logged before the undo runs, so the line shows the state the key press met, not the
            // state it left.
            logUndo(a, false);
            a.undo();
        }));
        t.push_back(shortcut({'Z'}, on, on, any, "redo", [](App& a, const Key&) {
            logUndo(a, true);
            a.redo();
        }));
        t.push_back(shortcut({'Y'}, on, any, any, "redo", [](App& a, const Key&) { a.redo(); }));
        t.push_back(shortcut({'O'}, on, any, any, "openDialog", [](App& a, const Key&) { a.openDialog(); }));
        t.push_back(shortcut({'O'}, off, off, any, "toggleOverlay", [](App& a, const Key&) { a.toggleOverlay(); }));
        t.push_back(shortcut({'O'}, off, on, any, "cycleOverlayColor", [](App& a, const Key&) { a.cycleOverlayColor(); }));
        t.push_back(shortcut({'E'}, on, off, any, "beginExport",
                          [](App& a, const Key&) { a.exporter.beginExport(a.filmstrip.selectionPaths(), true); }));
        t.push_back(shortcut({'E'}, on, on, any, "setCoverage", [](App& a, const Key&) { a.setCoverage(!a.showCoverage); }));
        t.push_back(shortcut({'S'}, on, off, any, "saveAndReturn", [](App& a, const Key&) {
            // While a round trip can be saved, or is already returning, Ctrl+S belongs to it;
            // testing returning as well keeps a second press from starting an export in the middle
            // of the return. In other cases the key exports the selection, where the menu's Save &
            // Return item is merely disabled.
            if (a.exporter.canSaveAndReturn() || a.exporter.returning) a.exporter.saveAndReturn();
            else a.exporter.beginExport(a.filmstrip.selectionPaths(), true);
        }));
        t.push_back(
            shortcut({'S'}, on, on, any, "saveSessionAs", [](App& a, const Key&) { a.filmstrip.saveSessionAs(); }));
        t.push_back(shortcut({'S'}, off, any, on, "showSyncSettings", [](App& a, const Key&) { a.showSyncSettings(); }));
        t.push_back(shortcut({'N'}, on, any, any, "newSession", [](App& a, const Key&) { a.filmstrip.newSession(); }));
        // Ctrl+Alt+D is the menu's Detect Everywhere on the open scan; detecting every image is
        // the inspector's "All".
        t.push_back(shortcut({'D'}, on, any, any, "runDetect", [](App& a, const Key& e) { a.runDetect(e.alt); }));
        t.push_back(shortcut({'R'}, on, off, off, "runRepair", [](App& a, const Key&) { a.runRepair(); }));
        t.push_back(shortcut({'R'}, on, on, off, "revertRepair", [](App& a, const Key&) { a.revertRepair(); }));
        // The two R entries above demand Alt up, so Ctrl+Alt+R lands here with or without Shift.
        // Plain R has no entry.
        t.push_back(shortcut({'R'}, on, any, on, "commitSelected", [](App& a, const Key&) { a.contribution.commitSelected(std::nullopt); }));
        t.push_back(shortcut({'F'}, on, any, any, "findFrames", [](App& a, const Key&) { a.findFrames(); }));
        t.push_back(
            shortcut({'A'}, on, any, any, "selectAllImages", [](App& a, const Key&) { a.filmstrip.selectAllImages(); }));
        t.push_back(shortcut({'A'}, off, any, any, "straighten", [](App& a, const Key&) { a.setStraightenLine(true); }));
        t.push_back(shortcut({'C'}, on, any, on, "copyTone", [](App& a, const Key&) { a.copyTone(); }));
        // Has to follow copyTone: its rules accept every modifier state, so placed first it would
        // take Ctrl+Alt+C as well.
        t.push_back(shortcut({'C'}, any, any, any, "crop", [](App& a, const Key&) { a.setTool(Tool::crop); }));
        t.push_back(shortcut({'V'}, on, any, on, "pasteTone", [](App& a, const Key&) { a.pasteTone(); }));
        t.push_back(shortcut({'V'}, on, on, off, "setVisualizeSpots",
                          [](App& a, const Key&) { a.setVisualizeSpots(!a.visualizeSpots); }));
        // Catches what the two V entries above leave, such as plain V, and H with whatever
        // modifiers. Moved up, it would hide pasteTone and setVisualizeSpots.
        t.push_back(shortcut({'V', 'H'}, any, any, any, "hand", [](App& a, const Key&) { a.setTool(Tool::hand); }));
        t.push_back(shortcut({'P'}, any, on, any, "togglePreviewTone", [](App& a, const Key&) { a.togglePreviewTone(); }));
        // For P this is the case without Shift, since the entry above took the other. The second
        // key, vkOem5, is not in that entry, so it comes here with Shift too.
        t.push_back(shortcut({'P', vkOem5}, any, any, any, "togglePreviewRepair",
                          [](App& a, const Key&) { a.togglePreviewRepair(); }));
        t.push_back(shortcut({'I'}, any, any, any, "setPickingNeutral",
                          [](App& a, const Key&) { a.setPickingNeutral(!a.pickingNeutral); }));
        t.push_back(shortcut({'G'}, any, any, any, "setGrid", [](App& a, const Key&) { a.setGrid(!a.gridOn); }));
        t.push_back(shortcut({'X'}, any, any, any, "swapBrushErase", [](App& a, const Key&) {
            if (a.tool == Tool::brush) a.setTool(Tool::erase);
            else if (a.tool == Tool::erase) a.setTool(Tool::brush);
        }));
        // Z works as a press that may turn out to be a hold: this handler notes where to go back
        // to, and key() calls endZHold() at the release. Auto-repeats of Z are dropped in key()
        // before they get here; a repeat would find the zoom tool already chosen and clear the
        // noted tool.
        t.push_back(shortcut({'Z'}, off, any, any, "zoomHold", [](App& a, const Key&) {
            // With zoom already chosen, or space held, there is no earlier tool to go back to, so
            // notes left from a previous press are cleared.
            if (a.tool == Tool::zoom || a.spaceDown) {
                a.toolBeforeZ.reset();
                a.zDownAt.reset();
            } else {
                // Read before setTool() below, while the tool field still names the tool in use
                // before Z.
                a.toolBeforeZ = a.tool;
                a.zDownAt = a.clockNow();
            }
            a.setTool(Tool::zoom);
        }));
        const auto spring = [](Tool tool) {
            // The tool is captured by value because the returned handler outlives this call's
            // parameter. The key code goes along so that the hold can be tied to the key that
            // began it; key() compares holdKey with the released key.
            return [tool](App& a, const Key& e) { a.springSelect(tool, e.vk); };
        };
        t.push_back(shortcut({'B'}, any, any, any, "spring:brush", spring(Tool::brush)));
        t.push_back(shortcut({'E'}, off, any, any, "spring:erase", spring(Tool::erase)));
        t.push_back(shortcut({'J', 'W'}, any, any, any, "spring:heal", spring(Tool::heal)));
        t.push_back(shortcut({'L'}, any, any, any, "spring:lasso", spring(Tool::lasso)));
        t.push_back(shortcut({'D'}, off, any, any, "spring:lasso", spring(Tool::lasso)));
        t.push_back(shortcut({'K'}, any, any, any, "spring:scratch", spring(Tool::scratch)));
        // Alt must be up because Alt+S is showSyncSettings. Plain S and Shift+S choose the clone
        // tool.
        t.push_back(shortcut({'S'}, off, any, off, "spring:clone", spring(Tool::clone)));
        t.push_back(shortcut({'0'}, on, any, any, "zoomFit", [](App& a, const Key&) { a.zoomFit(); }));
        t.push_back(shortcut({'1'}, on, any, any, "zoomTo", [](App& a, const Key&) { a.zoomTo(1.0); }));
        t.push_back(shortcut({vkOemPlus, vkAdd}, on, any, any, "zoomIn", [](App& a, const Key&) { a.zoomStep(true); }));
        t.push_back(shortcut({vkOemMinus, vkSubtract}, on, any, any, "zoomOut", [](App& a, const Key&) { a.zoomStep(false); }));
        t.push_back(shortcut({vkOemPeriod, vkDecimal}, on, any, any, "cancelJobs", [](App& a, const Key&) { a.cancelJobs(); }));
        // Without Ctrl the plus and minus keys move the heal cut, with Ctrl they zoom. The keypad
        // codes vkAdd and vkSubtract appear in the zoom entries alone.
        t.push_back(shortcut({vkOemPlus}, off, any, any, "loosenHealCut", [](App& a, const Key&) { a.healCutStep(false); }));
        t.push_back(shortcut({vkOemMinus}, off, any, any, "tightenHealCut", [](App& a, const Key&) { a.healCutStep(true); }));
        t.push_back(shortcut({vkOem4}, off, off, any, "smallerBrush", [](App& a, const Key&) { a.brushStep(false); }));
        t.push_back(shortcut({vkOem6}, off, off, any, "largerBrush", [](App& a, const Key&) { a.brushStep(true); }));
        t.push_back(shortcut({vkOem4}, off, on, any, "softerBrush", [](App& a, const Key&) { a.nudgeHardness(true); }));
        t.push_back(shortcut({vkOem6}, off, on, any, "harderBrush", [](App& a, const Key&) { a.nudgeHardness(false); }));
        // One entry serves both brackets, so the handler reads the key again for the direction:
        // vkOem4 gives -90, vkOem6 gives 90.
        t.push_back(shortcut({vkOem4, vkOem6}, on, off, any, "rotateSelection",
                          [](App& a, const Key& e) { a.rotateSelection(e.vk == vkOem4 ? -90 : 90); }));
        t.push_back(shortcut({vkOem4, vkOem6}, on, on, any, "rotateMany",
                          [](App& a, const Key& e) { a.rotateMany(e.vk == vkOem4 ? -90 : 90); }));
        t.push_back(shortcut({vkF2}, any, on, any, "rotateAll", [](App& a, const Key&) { a.rotateAll(-90); }));
        t.push_back(shortcut({vkF1}, any, any, any, "showHelp", [](App& a, const Key&) { a.support.showHelp(); }));
        t.push_back(shortcut({vkF11}, any, any, any, "toggleFullScreen", [](App& a, const Key&) { a.toggleFullScreen(); }));
        t.push_back(shortcut({vkDelete}, any, any, any, "removeFromList",
                          [](App& a, const Key&) { a.filmstrip.removeFromList(a.filmstrip.selectionPaths()); }));
        // Backspace needs Ctrl here, while Delete above removes with or without modifiers.
        t.push_back(shortcut({vkBack}, on, any, any, "removeFromList",
                          [](App& a, const Key&) { a.filmstrip.removeFromList(a.filmstrip.selectionPaths()); }));
        t.push_back(shortcut({vkLeft, vkUp, vkRight, vkDown}, any, off, off, "stepStrip", [](App& a, const Key& e) {
            // While the tour shows, arrows without Ctrl turn its steps: Left or Up goes back,
            // Right or Down goes on. Ctrl+arrow still moves through the filmstrip, so the images
            // stay reachable during the tour.
            if (a.support.tourStep && !e.ctrl) {
                if (arrowStep(e.vk) < 0) a.support.tourBack();
                else a.support.tourAdvance();
                return;
            }
            a.filmstrip.stepStrip(arrowStep(e.vk));
        }));
        t.push_back(shortcut({vkLeft, vkUp, vkRight, vkDown}, any, on, off, "extendSelection",
                          [](App& a, const Key& e) { a.filmstrip.stepSelection(arrowStep(e.vk), true); }));
        // Alt decides first: the two entries above need it up, so Alt+Shift+arrow comes here and
        // passes false where Shift+arrow passes true.
        t.push_back(shortcut({vkLeft, vkUp, vkRight, vkDown}, any, any, on, "stepSelection",
                          [](App& a, const Key& e) { a.filmstrip.stepSelection(arrowStep(e.vk), false); }));
        // One press undoes one thing, the first that applies: a lasso loop being drawn, then heals
        // waiting or running, then the neutral picker, then the grid. With the crop tool chosen,
        // heals are left alone and the chain goes on to the picker. When nothing applies, the
        // press still counts as handled, because key() sets that for a found entry.
        t.push_back(shortcut({vkEscape}, any, any, any, "escape", [](App& a, const Key&) {
            if (a.lassoDrawing) {
                a.dropLassoLoop();
            } else if ((!a.healQueue.empty() || a.healRunning) && a.tool != Tool::crop) {
                dlog("key: Esc cancels the heals");
                a.cancelHeals();
            } else if (a.pickingNeutral) {
                a.setPickingNeutral(false);
            } else if (a.gridOn) {
                a.setGrid(false);
                a.zoomFit();
            }
        }));
        return t;
    }();
    return table;
}

// Takes the first entry that lists the key and whose three rules fit. Ctrl+Shift+V passes over
// pasteTone, which wants Alt, and stops at setVisualizeSpots; Ctrl+V fails that one too and ends
// at hand. Returns null when nothing fits; a non-null result points into the static table and must
// not be deleted.
const App::Shortcut* App::shortcutFor(int vk, bool ctrl, bool shift, bool alt) {
    for (const Shortcut& s : shortcutTable()) {
        if (std::find(s.keys.begin(), s.keys.end(), vk) == s.keys.end()) continue;
        if (fits(s.ctrl, ctrl) && fits(s.shift, shift) && fits(s.alt, alt)) return &s;
    }
    return nullptr;
}

// Passes the event through layers in a fixed order, each able to end it, and reaches the shortcut
// table last. The result equals e.handled; a plain "return e.handled" keeps whatever the caller
// had put there.
bool App::key(Key& e, bool down) {
    if (e.vk == vkCapital) refresh(View::ring);
    if (e.vk == vkMenu) {
        if (tool == Tool::zoom || tool == Tool::clone) refresh(View::ring);
        refreshMenus();
        if (drawCurve) drawCurve();  // the curves' reset button reads Alt
        // A first press of Alt with the brush lends the eraser. Repeats, a stroke in progress,
        // Ctrl held or a loan already running leave the tool as it is.
        if (down && !e.repeat && tool == Tool::brush && !toolBeforeAlt && !painting && !e.ctrl) {
            toolBeforeAlt = Tool::brush;
            setTool(Tool::erase);
            dlog("alt: held with Brush, Erase");
        } else if (!down && toolBeforeAlt) {
            toolBeforeAlt.reset();
            // If another tool was chosen while Alt was down, that choice stands. If the eraser is
            // still up but in mid-stroke, the brush is put in toolAfterStroke rather than switched
            // to under the stroke.
            if (tool == Tool::erase) {
                if (painting) toolAfterStroke = Tool::brush;
                else setTool(Tool::brush);
            }
            dlog("alt: let go, Brush");
        }
        return e.handled;
    }
    // An Alt release can go to another window. The next key event other than Alt notices that
    // neither the event nor the host sees Alt held, and ends the loan. During a stroke this waits
    // for a later event.
    if (toolBeforeAlt && !e.alt && !keyIsDown(vkMenu) && !painting) {
        toolBeforeAlt.reset();
        if (tool == Tool::erase) setTool(Tool::brush);
        dlog("alt: missed its key-up, Brush");
    }
    if (e.vk == vkShift || e.vk == vkControl) return e.handled;
    ctrlDown = e.ctrl;
    shiftDown = e.shift;

    // Releases are dealt with before the modal layers, so a Z or tool hold begun before a sheet
    // opened still ends when its key comes up.
    if (!down) {
        if (e.vk == 'Z') endZHold();
        if (holdKey && *holdKey == e.vk) endToolHold();
        return e.handled;
    }
    // Stepping keys may repeat: arrows, the brackets and, with Ctrl, zoom. Other repeats count as
    // handled and run nothing; otherwise holding G would flip the grid on and off.
    const bool repeats = isArrow(e.vk) || e.vk == vkOem4 || e.vk == vkOem6 ||
                         (e.ctrl && (e.vk == vkOemPlus || e.vk == vkOemMinus || e.vk == vkAdd || e.vk == vkSubtract));
    if (e.repeat && !repeats) return e.handled = true;

    // An open sheet keeps the keyboard: Return and Esc act on it, and other keys end here, so no
    // shortcut reaches the image behind it. The two keys count as handled even when the host gave
    // no hook to run.
    if (host.sheetOpen && host.sheetOpen()) {
        if (e.vk == vkReturn) {
            if (host.runSheetDefault) host.runSheetDefault();
            return e.handled = true;
        }
        if (e.vk == vkEscape) {
            if (host.closeSheet) host.closeSheet();
            return e.handled = true;
        }
        return e.handled;
    }
    if (host.browserOpen && host.browserOpen()) {
        if (e.vk == vkEscape) {
            if (host.closeBrowser) host.closeBrowser();
            return e.handled = true;
        }
        return e.handled;
    }
    // typingInBox is tested first so that Return in a text box never reaches the tour. A false
    // answer from tourReturnKey() lets the key go on to the layers below.
    if (e.vk == vkReturn && typingInBox == 0 && support.tourReturnKey()) return e.handled = true;
    // Typed letters must not act as shortcuts, so this branch ends the event whatever the key.
    if (typingInBox > 0) {
        const FilterFocus focus = host.filterFocus ? host.filterFocus() : FilterFocus::other;
        const bool inFilter = focus == FilterFocus::strip || focus == FilterFocus::grid;
        if (e.vk == vkReturn) {
            if (inFilter) {
                if (host.focusMain) host.focusMain();
                e.handled = true;
            }
        } else if (e.vk == vkEscape) {
            // Esc empties the filter only when there is one and the focus is in a filter box; in
            // other boxes it just gives the focus back to the main view.
            if (!filmstrip.stripFilter.empty() && inFilter && host.clearFilterBoxes) host.clearFilterBoxes();
            if (host.focusMain) host.focusMain();
        }
        return e.handled;
    }
    // Stands after the text-box branch, so Esc while typing leaves the box and does not close the
    // settings; they close at an Esc with no box being typed in.
    if (host.settingsOpen && host.settingsOpen()) {
        if (e.vk == vkEscape) {
            if (host.closeSettings) host.closeSettings();
            return e.handled = true;
        }
        return e.handled;
    }
    // G without Ctrl and Esc skip gridKey(), since the table's entries for them are what turn the
    // grid off. Other keys get there first and go on to the table if gridKey() declines.
    if (gridOn && !(e.vk == 'G' && !e.ctrl) && e.vk != vkEscape && gridKey(e)) return e.handled = true;

    // In the grid view Ctrl+G is the grid's own key, never the grid toggle.
    if (gridOn && e.vk == 'G' && e.ctrl) return e.handled;
    const Shortcut* found = shortcutFor(e.vk, e.ctrl, e.shift, e.alt);
    if (!found) return e.handled;
    // A match counts as handled even if its handler finds nothing to do, such as X with the hand
    // tool.
    e.handled = true;
    found->run(*this, e);
    return true;
}
