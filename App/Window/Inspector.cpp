// The inspector: the column right of the picture with the "SPOT" container (Detect, Brush and
// Repair groups), the "HOT FOLDER" and "TONE" containers, and the enabled states that follow
// the open scan, the tool and the busy state.

#include <algorithm>
#include <cmath>

#include "App/Canvas/PictureCanvas.h"
#include "App/L10n/L10n.h"
#include "App/Panels/CurvesCanvas.h"
#include "App/Panels/TonePanel.h"
#include "App/RoundTrip/Handoff.h"
#include "App/Settings/Settings.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"

using namespace UI;

namespace {

// The inspector's controls are built once by buildInspector, and those needed later are kept in
// members. From then on a user's change runs a handler that writes to the app, its preferences or
// the open document, and the refresh methods carry state the other way, from the app to the
// controls. Flags such as syncingBrushSlider mark changes made by code, so that handlers do not
// take them for the user's. Most handlers hold the app weakly and do nothing once it is gone. The
// containers must exist before arrangeInspector places them, and the controls before
// refreshInspectorControls sets their states.
TextBlock* note(const std::string& english, double size = 10.5, Color color = Pal::secondary) {
    auto* t = new TextBlock(L10n::tr(english));  // l10n: marked
    t->setFontSize(size);
    t->setForeground(color);
    t->setTextWrapping(TextWrapping::wrap);
    return t;
}

// The one-line counterpart of note: text that does not fit ends in an ellipsis instead of
// wrapping. Both translate their text themselves, so callers pass plain English.
TextBlock* small(const std::string& english, double size = 10, Color color = Pal::secondary) {
    auto* t = new TextBlock(L10n::tr(english));  // l10n: marked
    t->setFontSize(size);
    t->setForeground(color);
    t->setVerticalAlignment(Align::center);
    t->setTextTrimming(TextTrimming::characterEllipsis);
    return t;
}

// Callers add their handlers to the returned slider, so the starting value set here reaches none
// of them.
AccentSlider* slider(double minimum, double maximum, double step, double value) {
    auto* s = new AccentSlider;
    s->setMinimum(minimum);
    s->setMaximum(maximum);
    s->stepFrequency = step;
    s->setValue(value);
    return s;
}

// Shows a control as enabled or not, dimmed when not (buttons 0.45, sliders 0.4).
void enable(Button* button, bool on) {
    // A missing button or an unchanged state ends the call, so refreshes can run often and at any
    // time without needless repaints.
    if (!button || button->isEnabled() == on) return;
    button->setEnabled(on);
}

void enable(AccentSlider* s, bool on) {
    if (!s || s->enabled == on) return;
    // The slider has its own enabled field, which is separate from Qt's enabled state. The field,
    // the opacity and the mouse attribute must change together, because the early return above
    // looks at the field alone.
    s->enabled = on;
    s->setOpacity(on ? 1.0 : 0.4);
    // With this attribute Qt delivers mouse events as if the slider were not there, so a dimmed
    // slider cannot be dragged.
    s->setAttribute(Qt::WA_TransparentForMouseEvents, !on);
}

// Takes the stored feather value, not the Hardness slider's position, which runs the other way.
std::string feathered(int64_t feather) {
    return L10n::tr(Settings::softnessText(feather));  // l10n: marked
}

}  // namespace

// Both elements share the grid's single cell; only the right one's alignment sets them apart. The
// right element's own alignment is overwritten.
Grid* MainWindow::ends(Element* left, Element* right) {
    auto* grid = new Grid;
    grid->add(left);
    right->setHorizontalAlignment(Align::end);
    grid->add(right);
    return grid;
}

// The row starts hidden, and refreshInspectorControls shows it when the open document is raw. The
// colors that mark the current choice are also set there, not by the clicks.
Grid* MainWindow::polarityControl() {
    std::weak_ptr<App> weak = app;
    auto* grid = new Grid;
    grid->setColumns({GridLength::Star(), GridLength::Star()});
    grid->setColumnSpacing(4);
    grid->setShown(false);
    const std::string tip = L10n::tr("What this raw image is. A negative is inverted; a slide or a print is shown as it "
                                     "is. Changing it starts the Spot work over.");
    negativeButton = builder->panelButton("Negative", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->setRawPolarity(DNGRepair::Polarity::negative);
    });
    positiveButton = builder->panelButton("Positive", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->setRawPolarity(DNGRepair::Polarity::positive);
    });
    for (Button* b : {negativeButton.data(), positiveButton.data()}) {
        b->setToolTipText(tip);
        b->setHorizontalContentAlignment(Align::center);
    }
    grid->add(negativeButton, 0, 0);
    grid->add(positiveButton, 0, 1);
    // Stored after both buttons exist, because the refresh tests only this row before it uses
    // them.
    polarityRow = grid;
    return grid;
}

// Must run to the end in this order: the groups fill the containers, arrangeInspector stacks them,
// and the final refreshes read controls made along the way. The handlers outlive this call, so
// they capture members through this and must not capture locals by reference.
ScrollViewer* MainWindow::buildInspector() {
    std::weak_ptr<App> weak = app;
    // Makes the "All" button that sits beside a single-image action and records it in allButtons,
    // so that these buttons can be reached as a set. The tip is translated here, so callers pass
    // English.
    const auto allButton = [this](std::function<void()> action, const std::string& tip) {
        Button* b = builder->panelButton("All", false, std::nullopt, std::move(action));
        b->setHorizontalAlignment(Align::end);
        b->setHorizontalContentAlignment(Align::center);
        b->setToolTipText(L10n::tr(tip));  // l10n: marked
        allButtons.emplace_back(b);
        return b;
    };

    // ---- Detect ----
    detectButton = builder->panelButton("Detect Dust (Ctrl+D)", true, Glyph::of(0xE721), [weak] {
        if (auto a = weak.lock()) a->runDetect(false);
    });
    detectAllButton = allButton([weak] {
        if (auto a = weak.lock()) a->detectAll(false);
    }, "Detect every selected image, or, with nothing selected, every image that has no detection yet");
    Grid* detectPair = builder->pair(detectButton, detectAllButton);
    detectBusy = std::make_unique<BusyRow>(detectPair, [weak] {
        if (auto a = weak.lock()) a->cancelJobs();
    });
    // The buttons and the busy row lie in the same grid cell, so showing progress does not push
    // the controls below it down.
    auto* detectRow = new Grid;
    detectRow->add(detectPair);
    detectRow->add(detectBusy->root);

    fineCheck = new MacCheck("Full-res pass", app->prefs.fineDetect, 11.5, false);
    fineCheck->setShown(app->prefs.showFineToggle);
    fineCheck->setToolTipText(L10n::tr("Also runs the detector at full resolution on this image. Uncheck it on grainy "
                                       "images and on textures it mistakes for dust (water, foliage), then detect again; "
                                       "the image remembers."));
    // The box starts from the preference, but a toggle sets an override through the app and leaves
    // the preference as it is. While syncingFine is set the change comes from code and must not be
    // recorded as the user's choice.
    fineCheck->onToggle = [this, weak](bool on) {
        if (syncingFine) return;
        if (auto a = weak.lock()) a->setFineOverride(on);
    };

    sensitivity = slider(5, 95, 1, 50);
    // This text has to match the slider's starting value of 50, since the handler that writes it
    // has not run yet.
    sensitivityReadout = new TextBlock("50%");
    sensitivity->handlers.push_back([this, weak] {
        auto a = weak.lock();
        if (!a || !sensitivity) return;
        // Only the text is rounded: at 49.6 it reads 50%, while the app receives 49.6.
        sensitivityReadout->setText(L10n::tr(std::to_string(std::llround(sensitivity->value())) + "%"));
        if (canvas) canvas->show();
        a->sensitivityMoved(sensitivity->value());
    });

    auto* fence = new MacCheck("Show fence-sitters", app->prefs.showFenceSitters, 11.5, false);
    fence->setToolTipText(L10n::tr("The second color = the model half-sees it: above Tarsel's floor, below the "
                                   "Sensitivity slider. One Heal stroke marks it."));
    fence->onToggle = [this, weak](bool on) {
        auto a = weak.lock();
        if (!a) return;
        a->prefs.showFenceSitters = on;
        a->prefs.save();
        // With the marks hidden the choice changes nothing on screen, so the redraw is skipped.
        if (a->doc && a->doc->showMarks && canvas) canvas->show();
    };
    auto* sticky = new MacCheck("Use this sensitivity on new images", app->prefs.stickySensitivity, 11.5, false);
    sticky->setToolTipText(L10n::tr("Carries this value to the next image instead of the default in Settings, but only "
                                    "onto an image that has never been detected—one you've already reviewed keeps its "
                                    "own reading, on purpose."));
    // Only stores the preference; the open image's sensitivity is not touched here.
    sticky->onToggle = [weak](bool on) {
        if (auto a = weak.lock()) {
            a->prefs.stickySensitivity = on;
            a->prefs.save();
        }
    };
    overlayCheck = new MacCheck("Show overlay (O)", true, 11.5, false);
    overlayCheck->setToolTipText(L10n::tr("Draws the marks over the image: what Detect found, what you brushed, and the "
                                          "lighter area each repair reached. O turns it on and off. It only changes what "
                                          "you see, never the repair."));
    overlayCheck->onToggle = [this, weak](bool on) {
        auto a = weak.lock();
        // Without an open document there is nothing to switch. The comparison also ends the round
        // trip when code sets the box to match the document.
        if (!a || !a->doc || a->doc->showMarks == on) return;
        a->doc->showMarks = on;
        a->rememberOverlay(on);
        if (canvas) canvas->show();
        // Whether the opacity slider is enabled depends on this box, so the states must be worked
        // out again.
        refreshInspectorControls();
    };
    // The slider works in percent and the app in fractions: 0.6 is shown as 60, and the handler
    // divides by 100 to get 0.6 back. The lower end of 10 keeps the marks from being dragged to
    // fully invisible.
    opacitySlider = slider(10, 100, 0, app->overlayOpacity * 100);
    auto* opacityReadout = new TextBlock(L10n::tr(std::to_string(std::llround(app->overlayOpacity * 100)) + "%"));
    opacitySlider->setToolTipText(L10n::tr("How strongly the marks are drawn over the image. It only changes what you see."));
    // This readout is a local, not a member, so the handler holds it through a QPointer, which
    // turns null if the text block is deleted.
    QPointer<TextBlock> opacityRef(opacityReadout);
    opacitySlider->handlers.push_back([this, weak, opacityRef] {
        auto a = weak.lock();
        if (!a || !opacitySlider) return;
        a->overlayOpacity = opacitySlider->value() / 100;
        a->prefs.overlayOpacity = a->overlayOpacity;
        a->prefs.save();
        if (opacityRef) opacityRef->setText(L10n::tr(std::to_string(std::llround(opacitySlider->value())) + "%"));
        if (a->doc && a->doc->showMarks && canvas) canvas->show();
    });
    maskedLabel = small("", 11);
    markSummary = small("", 11);
    markSummary->setHorizontalAlignment(Align::end);
    markSummary->setShown(false);
    staleDetectionLabel = note("Detected by an older model—Ctrl+D to re-detect");
    staleDetectionLabel->setShown(false);

    StackPanel* detect = builder->group(
        "Detect",
        {detectRow, polarityControl(), fineCheck, builder->slider("Sensitivity", sensitivity, sensitivityReadout),
         ends(small("Minimum"), small("Maximum")), note("How aggressively dust is detected."), fence, sticky,
         overlayCheck, builder->slider("Overlay Opacity", opacitySlider, opacityReadout),
         ends(small("Masked", 11.5, Pal::text), maskedLabel), markSummary, staleDetectionLabel},
        true);

    // ---- Brush ----
    brushSize = slider(0, 1, 0, 0);
    brushReadout = new TextBlock(L10n::tr(std::to_string(app->brushInUse()) + " px"));
    // The slider runs from 0 to 1 and holds a position, not a radius; the app converts in both
    // directions. Placing it before the handler is added means that setup cannot change the brush.
    syncBrushSlider();
    brushSize->handlers.push_back([this, weak] {
        auto a = weak.lock();
        if (!a || syncingBrushSlider || !brushSize) return;
        const int64_t radius = a->brushRadiusAt(brushSize->value());
        // Radii are whole numbers, so neighboring positions can give the same one; sayBrush then
        // has nothing new to announce.
        if (radius != a->brushRadius) {
            a->brushRadius = radius;
            a->sayBrush();
        }
    });
    // Hardness is the feather reversed: a stored feather of 3 puts the slider at 5, and the
    // hardest position, 8, means feather 0.
    softnessSlider = slider(0, 8, 1, double(8 - app->prefs.healFeather));
    softnessReadout = new TextBlock(feathered(app->prefs.healFeather));
    softnessSlider->setToolTipText(L10n::tr("How the heal blends into the film at the edge of your stroke."));
    softnessSlider->handlers.push_back([this, weak] {
        auto a = weak.lock();
        if (!a || !softnessSlider) return;
        // The inverse of the starting value above: position 6 gives feather 2. Both places must
        // use the same 8, or the slider would come back at another spot the next time it is built.
        const int64_t feather = 8 - std::llround(softnessSlider->value());
        // Moves that round to the same feather stop here and do not write the preferences again.
        if (feather == a->prefs.healFeather) return;
        a->prefs.healFeather = feather;
        a->prefs.save();
        softnessReadout->setText(feathered(feather));
    });
    clearEditsButton = builder->panelButton("Clear My Brush Edits", false, Glyph::of(0xE771), [weak] {
        if (auto a = weak.lock()) a->clearBrushEdits();
    });
    clearEditsButton->setToolTipText(L10n::tr("Removes only the strokes YOU brushed in or erased—the model's own detection "
                                              "stays untouched. Undoable with Ctrl+Z."));
    StackPanel* brush = builder->group("Brush",
                                       {builder->slider("Size", brushSize, brushReadout),
                                        builder->slider("Hardness", softnessSlider, softnessReadout),
                                        ends(small("Soft"), small("Hard")), clearEditsButton,
                                        note("B brush · J heal · E erase · [ ] size")},
                                       true);

    // ---- Repair ----
    applyButton = builder->panelButton("Repair (Ctrl+R)", true, std::string("bandage"), [weak] {
        auto a = weak.lock();
        if (!a) return;
        // The key is read at the moment of the click. With Alt held, the button commits the
        // selection through contribution and starts no repair.
        if (qb_key_down(App::vkMenu)) a->contribution.commitSelected(std::nullopt);
        else a->runRepair();
    });
    repairAllButton = allButton([weak] {
        if (auto a = weak.lock()) a->repairAll();
    }, "Repair the selected images (or all when nothing extra is selected). If some have no detection yet, you choose: "
       "detect them first, or skip them. Nothing is written until you export.");
    Grid* repairPair = builder->pair(applyButton, repairAllButton);
    // Canceling here calls the same cancelJobs as the Detect row. Strokes being healed have their
    // own row and their own cancel further down.
    repairBusy = std::make_unique<BusyRow>(repairPair, [weak] {
        if (auto a = weak.lock()) a->cancelJobs();
    });
    repairBusy->state.preps = true;
    auto* repairRow = new Grid;
    repairRow->add(repairPair);
    repairRow->add(repairBusy->root);
    staleRepairLabel = note("Repair is out of date—Ctrl+R to update", 10.5, Pal::accent);
    staleRepairLabel->setToolTipText(L10n::tr("The Sensitivity changed since this repair was computed. Exporting now "
                                              "would save the older result."));
    staleRepairLabel->setShown(false);
    previewRepairCheck = new MacCheck("Preview Repair (P)", true, 11.5, false);
    previewRepairCheck->onToggle = [this, weak](bool on) {
        auto a = weak.lock();
        if (!a || syncingPreview) return;
        // The box says "show the repair" while the app stores "showing before", so the value is
        // inverted: checked gives false. The canvas is redrawn only when that changes, but the
        // chip is refreshed either way.
        const bool before = !on;
        if (a->showingBefore != before) {
            a->showingBefore = before;
            if (canvas) canvas->show();
        }
        refreshBeforeChip();
    };
    revertButton = builder->panelButton("Revert", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->revertRepair();
    });
    revertButton->setHorizontalAlignment(Align::end);
    revertButton->setHorizontalContentAlignment(Align::center);
    revertButton->setToolTipText(L10n::tr("Discard the repaired result (Ctrl+Shift+R). The mask and your brush edits "
                                          "stay—Ctrl+R recomputes from the original."));
    // This panel stays empty here, as healing has no button in this row; it fills the place that
    // the button pair has in the other busy rows.
    auto* healActions = new StackPanel(UI::Orientation::horizontal, 0);
    healBusy = std::make_unique<BusyRow>(healActions, [weak] {
        if (auto a = weak.lock()) a->cancelHeals();
    });
    healBusy->root->setToolTipText(L10n::tr("The last stroke or lasso is still being healed. The picture updates when it "
                                            "lands. The x stops healing and removes the strokes that haven't landed yet; "
                                            "finished ones stay."));
    healBusy->state.label = [weak](int64_t seconds) {
        auto a = weak.lock();
        // At 75 seconds with two strokes queued this reads "healing… 1:15 · 2 waiting". The casts
        // make the arguments match %lld, because int64_t need not be long long on every platform.
        std::string text = Text::format("healing… %lld:%02lld", (long long)(seconds / 60), (long long)(seconds % 60));
        if (a && !a->healQueue.empty()) text += " · " + std::to_string(a->healQueue.size()) + " waiting";
        return text;
    };
    auto* healRow = new Grid;
    healRow->add(healActions);
    healRow->add(healBusy->root);
    StackPanel* repair = builder->group(
        "Repair", {repairRow, staleRepairLabel, builder->pair(previewRepairCheck, revertButton), healRow}, true);

    spotContainer = builder->container("SPOT", {detect, brush, repair}, true);

    // ---- Hot folder and tone: their own panels fill these ----
    hotContainer = builder->container("HOT FOLDER", buildHotFolderPanel(), false);
    toneRawNote = note("Tone is not saved to the DNG.", 11);
    toneRawNote->setShown(false);
    toneSummary = note("no adjustments", 11);
    toneSummary->setHorizontalAlignment(Align::end);
    toneHiddenRow = new StackPanel(UI::Orientation::horizontal, 8);
    toneHiddenRow->setShown(false);
    // The tone panel reaches the window and the app only through these callbacks. The ones that
    // need the app check for it on each call, and the key queries answer false once it is gone.
    TonePanel::Hooks hooks;
    hooks.altDown = [weak] {
        auto a = weak.lock();
        return a && a->keyIsDown(App::vkMenu);
    };
    hooks.shiftDown = [weak] {
        auto a = weak.lock();
        return a && a->keyIsDown(App::vkShift);
    };
    hooks.focusCanvas = [this] {
        if (canvas && canvas->view) canvas->view->focus();
    };
    hooks.trackTyping = [this](TextBox* box) { trackTyping(box); };
    hooks.openSettings = [weak](const std::string& tab) {
        if (auto a = weak.lock()) a->settings.openSettings(tab);
    };
    hooks.isRoundTrip = [](const std::string& path) { return Handoff::isRoundTrip(path); };
    hooks.buildCurves = [this] { return buildCurvesSection(app, *builder); };
    hooks.drawCurve = [weak] {
        // drawCurve can be empty, and calling an empty std::function throws, so it is tested along
        // with the app.
        if (auto a = weak.lock(); a && a->drawCurve) a->drawCurve();
    };
    // The summary labels must be made before this line, since the panel receives the pointers
    // here. The hooks are moved in and must not be used afterwards.
    tonePanel = std::make_unique<TonePanel>(app, *builder, TonePanel::Summary{toneSummary, toneRawNote, nullptr, toneHiddenRow},
                                            std::move(hooks));
    // The note and summary lines come first, so they stand above the panel's own controls in the
    // container.
    std::vector<Element*> tone{toneRawNote, toneSummary, toneHiddenRow};
    for (Element* e : tonePanel->build()) tone.push_back(e);
    toneContainer = builder->container("TONE", tone, false);
    tonePanel->install();

    auto* stack = new StackPanel(UI::Orientation::vertical, 10);
    stack->setPadding(Thickness(10));
    inspectorStack = stack;
    // arrangeInspector returns without placing anything unless both inspectorStack and
    // spotContainer are set, so it cannot be called earlier.
    arrangeInspector();

    auto* scroll = new ScrollViewer;
    scroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    // The panels are laid out for the column's whole width (the histogram's 196 px and its
    // frames): a bar of its own would push their right edges under it.
    scroll->setVerticalScrollBarOverContent(true);
    scroll->setContent(stack);
    // The style sheet needs the color as text; QColor::name gives it as #rrggbb, without any
    // alpha.
    scroll->setStyleSheet(QString("QScrollArea { background: %1; border: none; }").arg(toQColor(Pal::panel).name()));
    refreshInspectorControls();
    refreshBeforeChip();  // the Preview Repair check box, built after the chip, follows it from the start
    return scroll;
}

// Can be called again whenever the panel settings change: it takes all the containers out and puts
// them back in order. With the settings listing tone then hot, the stack becomes SPOT, TONE, HOT
// FOLDER. With only tone listed, HOT FOLDER still goes in last, but hidden.
void MainWindow::arrangeInspector() {
    if (!inspectorStack || !spotContainer) return;
    // The panels move between the stack and nowhere; they are never rebuilt.
    for (Border* panel : {spotContainer.data(), hotContainer.data(), toneContainer.data()})
        if (panel) inspectorStack->remove(panel, false);
    inspectorStack->add(spotContainer);
    bool hotPlaced = false;
    for (const std::string& panel : app->settings.inspectorPanels(hotContainer != nullptr, toneContainer != nullptr)) {
        // Any name other than "hot" is taken as the tone panel. The result is used without a null
        // check, so the settings must list only panels that the two arguments say exist.
        Border* shown = panel == "hot" ? hotContainer.data() : toneContainer.data();
        hotPlaced = hotPlaced || panel == "hot";
        inspectorStack->add(shown);
        // Undoes the hiding that an earlier arrangement may have left on the hot folder panel.
        shown->setShown(true);
    }
    // A hidden panel stays in the stack, collapsed, so that it keeps its parent.
    if (hotContainer && !hotPlaced) {
        inspectorStack->add(hotContainer);
        hotContainer->setShown(false);
    }
}

// Carries the app's brush size to the slider, the opposite direction to the slider's own handler.
void MainWindow::syncBrushSlider() {
    if (!brushSize) return;
    const double position = app->brushSliderPosition();
    // The positions are computed floating-point values, so a tiny difference counts as equal.
    if (std::abs(position - brushSize->value()) <= 1e-9) return;
    // If setValue runs the handler, the flag makes it return at once. Otherwise the position would
    // be converted back to a whole radius, and rounding could change the brush that was just being
    // shown.
    syncingBrushSlider = true;
    brushSize->setValue(position);
    syncingBrushSlider = false;
}

// Works out every state afresh from the app, the document and the overlay box, so it can be called
// after any change and repeating it does no harm. No open document is a normal case: the controls
// that depend on one are turned off.
void MainWindow::refreshInspectorControls() {
    const std::shared_ptr<Document>& doc = app->doc;
    // 1.
    enable(detectButton, doc != nullptr);
    // 2. The raw-polarity switch.
    if (polarityRow) {
        // Both the document's raw flag and its path must say raw; otherwise the row is hidden and
        // its colors are left as they were.
        const bool raw = doc && doc->raw && DNGRepair::isRaw(doc->path);
        polarityRow->setShown(raw);
        if (raw) {
            const bool positive = app->showsPositive(doc->path);
            // The accent fill marks the polarity in use. Both buttons are set each time, so
            // exactly one carries it.
            positiveButton->setBackground(positive ? Pal::accent : Pal::buttonFill);
            negativeButton->setBackground(positive ? Pal::buttonFill : Pal::accent);
        }
        // Changing the polarity restarts the Spot work, so it has to wait while a job is running.
        enable(negativeButton, !app->busy);
        enable(positiveButton, !app->busy);
    }
    // 3-5.
    enable(sensitivity, doc && doc->prob.has());
    enable(opacitySlider, overlayCheck && overlayCheck->isChecked);
    const App::Tool t = app->tool;
    // The test names the tools without a brush, so a newly added tool gets the size and hardness
    // sliders unless it is excluded here.
    const bool sized = t != App::Tool::hand && t != App::Tool::zoom && t != App::Tool::crop;
    enable(brushSize, sized);
    enable(softnessSlider, sized);
    // 6-7.
    const auto marked = [&](auto test) { return doc && std::any_of(doc->user->begin(), doc->user->end(), test); };
    // Any non-zero value in doc->user counts as an edit to clear, but Repair below looks for the
    // value 1. If the buffer holds only zeros and twos, Clear is enabled while Repair still needs
    // doc->prob. Without a document, marked answers false.
    enable(clearEditsButton, marked([](uint8_t v) { return v != 0; }));
    enable(applyButton, doc && !app->busy && (doc->prob.has() || marked([](uint8_t v) { return v == 1; })));
    // 9.
    enable(revertButton,
           doc && (doc->repairedInMemory || !doc->touch8->empty() || App::hasRepairOnDisk(doc->path)));
    // The tone summary is brought up to date here too, so one call covers the whole column.
    if (tonePanel) tonePanel->refreshToneSummary();
}
