// The General, Detect, Editing, Export and Panels panes of the settings sheet.

#include <algorithm>
#include <cmath>

#include "App/L10n/L10n.h"
#include "App/Models/OnnxNet.h"
#include "App/Settings/Settings.h"
#include "App/Viewer/Tone.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "App/Window/SettingsSheet.h"
#include "Platform/UI/DispatcherQueue.h"

using namespace UI;

namespace {

// The stored value is clamped into the slider's range, so an out-of-range preference shows at the
// nearest end: 98 on a 5 to 95 slider sits at 95. Callers attach their handlers afterwards, so
// this first value does not reach them and opening a pane saves nothing through them.
AccentSlider* stepSlider(double minimum, double maximum, double value) {
    auto* s = new AccentSlider;
    s->setMinimum(minimum);
    s->setMaximum(maximum);
    s->stepFrequency = 1;
    s->setValue(std::clamp(value, minimum, maximum));
    return s;
}

TextBlock* readout(const std::string& shown) {
    auto* t = new TextBlock(shown);
    t->setFontSize(11);
    t->setForeground(Pal::secondary);
    t->setVerticalAlignment(Align::center);
    t->setTextTrimming(TextTrimming::characterEllipsis);
    return t;
}

// Runs the block later on this thread's queue, after the handler that asked for it has returned.
// On a thread without a queue the block is dropped.
void lowPriority(std::function<void()> block) {
    if (DispatcherQueue* queue = DispatcherQueue::forCurrentThread())
        queue->tryEnqueue(std::move(block), DispatcherQueuePriority::low);
}

}  // namespace

// ---- General ----

StackPanel* SettingsSheet::generalPane() {
    // The app is locked here only for building, and it must be alive, since the preferences are
    // read straight away. The handlers get the weak pointer instead, so a pane left standing does
    // not keep the app alive.
    auto app = app_.lock();
    const Prefs& p = app->prefs;
    std::weak_ptr<App> weak = app_;

    // The palette buttons; a tooltip names each palette.
    const auto& names = Pal::names();
    // The labels, the marked segment and the choice all go by position in Pal::names(), so they
    // must keep that one order.
    std::vector<std::string> labels;
    for (const auto& [key, name] : names) labels.push_back(Settings::paletteLabel(key, name));
    StackPanel* palettes = segmentRow(  // l10n: marked
        labels, 4,
        [](const Prefs& q) {
            const auto& all = Pal::names();
            size_t i = 0;
            while (i < all.size() && all[i].first != q.chromeStyle) ++i;
            // A stored style that is not in the list gives the list's size, an index that belongs
            // to no palette.
            return i;
        },
        [](App& a, size_t i) {
            a.settings.choosePalette(Pal::names()[i].first, Pal::names()[i].second);
            return true;
        });
    const auto shown = palettes->children();
    // Pairs buttons with palettes by position and stops at the shorter of the two, so neither list
    // is read past its end.
    for (size_t i = 0; i < shown.size() && i < names.size(); ++i) shown[i]->setToolTipText(L10n::tr(names[i].second));  // l10n: marked

    // The session history's length.
    auto* historyText = label(Settings::historyLabel(p.sessionHistoryCount));  // l10n: marked
    QPointer<TextBlock> historyRef(historyText);
    // Makes one step button. This lambda may capture by reference because it is called before the
    // method ends; the click handler runs later and so copies its delta, the weak app and a
    // guarded pointer to the label. After a step the label is written from the preference, not
    // from a sum of its own, so it shows whatever stepSessionHistory left there.
    const auto step = [&](int64_t delta) {
        Button* b = w_.builder->panelButton(delta < 0 ? "\u2212" : "+", false, std::nullopt, [weak, historyRef, delta] {
            auto a = weak.lock();
            if (!a) return;
            a->settings.stepSessionHistory(delta);
            // l10n: marked
            if (historyRef) historyRef->setText(L10n::tr(Settings::historyLabel(a->prefs.sessionHistoryCount)));
        });
        b->setHorizontalAlignment(Align::start);
        b->setHorizontalContentAlignment(Align::center);
        return b;
    };
    StackPanel* history = row({historyText, step(-1), step(+1)}, 6);

    // The largest picture that opens.
    std::vector<std::string> sizes;
    // One label per choice, in the order of the choices, since the index handed to
    // setLargestPicture below counts on it. 300 is the one marked as the default.
    for (const int64_t mp : Settings::largestPictureChoices)
        sizes.push_back(L10n::mark(mp == 300 ? std::string("300 MP (Default)") : std::to_string(mp) + " MP"));
    StackPanel* largest = segmentRow(  // l10n: marked
        sizes, 4,
        [](const Prefs&) {
            const auto& choices = Settings::largestPictureChoices;
            // The present value comes from Settings and is turned into its position; a size that
            // is not on the list gives the end position, which matches no choice.
            return size_t(std::find(choices.begin(), choices.end(), Settings::largestPicture()) - choices.begin());
        },
        [](App& a, size_t i) {
            a.settings.setLargestPicture(Settings::largestPictureChoices[i]);
            return true;
        });

    return page({
        heading("INTERFACE"),
        label("Interface palette"),
        palettes,
        hint("Colors the panels and controls\u2014the image area stays neutral either way, so a light interface does not "
             "change how the picture reads. A new palette applies the next time Quenby starts."),
        divider(),
        heading("SESSION"),
        prefToggle("Restore session on launch", p.restoreSessionOnLaunch, true,
                   [](Prefs& q, bool v) { q.restoreSessionOnLaunch = v; }),
        hint("Reopen your previous scans when the app starts. Turn off to avoid re-reading large files over a network "
             "share."),
        prefToggle("Warn when a session's files can't be found", p.warnMissingFiles, true,
                   [](Prefs& q, bool v) { q.warnMissingFiles = v; }),
        hint("Lists what the session could not find, and offers to re-point it at the folder the files moved to. Off, "
             "the count still appears in the status line and missing images are still marked in the filmstrip."),
        history,
        hint("File \u25B8 Open Recent Session reopens any of them. Each remembers its file list and settings. 0 turns "
             "history off. Your repairs are kept with the images, not here, so forgetting a session never discards "
             "them."),
        prefToggle("Show session browser when nothing opens at launch", p.sessionBrowserAtLaunch, true,
                   [](Prefs& q, bool v) { q.sessionBrowserAtLaunch = v; }),
        hint("A visual grid of past sessions, shown only when a launch restores nothing. Also in File \u25B8 Browse "
             "Sessions."),
        divider(),
        heading("LARGE SCANS"),
        label("Largest picture to open"),
        largest,
        hint("A file that holds a bigger picture is refused when it is opened, before it is read, and so is one that "
             "needs more memory than this computer has. A 4\u00D75 sheet scanned at 4000 dpi is about 320 MP."),
    });
}

// ---- Detect ----

StackPanel* SettingsSheet::detectPane() {
    auto app = app_.lock();
    const Prefs& p = app->prefs;
    std::weak_ptr<App> weak = app_;

    // The preference runs opposite to the slider: the handler below stores 1 - percent / 100, so
    // 35% on the slider is kept as 0.65 and a higher percentage means a lower stored number.
    const int64_t percent = Settings::sensitivityPercent(p.defaultSensitivity);
    AccentSlider* slider = stepSlider(5, 95, double(percent));
    TextBlock* shown = readout(L10n::tr(std::to_string(percent) + "%"));
    QPointer<AccentSlider> sliderRef(slider);
    QPointer<TextBlock> shownRef(shown);
    // One move of the slider updates the readout, stores and saves the preference, and may then
    // move the panel's own slider. Without the slider there is no value to read, so the handler
    // stops; a missing readout is merely skipped.
    slider->handlers.push_back([this, weak, sliderRef, shownRef] {
        auto a = weak.lock();
        if (!a || !sliderRef) return;
        // The slider's value is a double, so it is rounded to a whole percent before it is shown
        // or stored, and the two then agree.
        const int64_t pct = std::llround(sliderRef->value());
        if (shownRef) shownRef->setText(L10n::tr(std::to_string(pct) + "%"));
        a->prefs.defaultSensitivity = 1 - double(pct) / 100;
        a->prefs.save();
        // An image never detected starts from this default, unless the panel carries its own.
        if (a->doc && !a->doc->prob.has() && !a->prefs.stickySensitivity && w_.sensitivity)
            w_.sensitivity->setValue(double(pct));
    });

    // Wraps a setter so that refreshFineCheckSoon follows it. The field is stored first, so the
    // refresh finds the new setting. The two full-resolution switches and the one that shows the
    // checkbox use it; the 4,400 px switch does not.
    const auto fine = [this](auto store) {
        return [this, store](Prefs& q, bool v) {
            store(q, v);
            refreshFineCheckSoon();
        };
    };

    // The question about detecting over hand work is kept as its opposite: the field hushes it, so
    // both the starting state and the setter negate. With the field false the box is ticked, and
    // unticking it writes true. Dropping one of the two negations would make the box show the
    // reverse of what was chosen the next time the pane is built.
    return page({
        heading("SENSITIVITY"),
        w_.builder->slider("New images start at", slider, shown),
        endLabels("Minimum", "Maximum"),
        hint("Where the Sensitivity slider sits on an image that has never been detected. An image you have already "
             "reviewed keeps its own reading. If \u201cUse this sensitivity on new images\u201d is on in the panel, the "
             "slider you are working with carries over instead of this."),
        divider(),
        heading("DETECT"),
        prefToggle("Detect dust when an image opens", p.detectOnSelect, true,
                   [](Prefs& q, bool v) { q.detectOnSelect = v; }),
        hint("Marks appear and the Sensitivity slider goes live without pressing Ctrl+D, for the image you're on. Hide "
             "them anytime with the overlay toggle (O)."),
        prefToggle("Skip film you have already examined", p.detectSkipsExamined, true,
                   [](Prefs& q, bool v) { q.detectSkipsExamined = v; }),
        hint("On an image with your own marks or heals, Detect leaves out marks that fall mostly on film you have "
             "already looked at and shows them hollow; brush one to take it. Off, Detect marks everything."),
        prefToggle("Ask before detecting over my own work", !p.hushDetectOverHandWork, true,
                   [](Prefs& q, bool v) { q.hushDetectOverHandWork = !v; }),
        prefToggle("Remove scanner lines", p.removeScannerLines, true, [](Prefs& q, bool v) { q.removeScannerLines = v; }),
        hint("Finds the thin horizontal or vertical lines a scanner lays across a whole image and levels them out "
             "during Apply. They're far too faint per-pixel for the detector to mark, so they're found by running the "
             "length of the line instead. Film borders are left alone. Off by default: turn it on if your scanner "
             "leaves lines, since on scans without them it can mistake long straight detail, like wood grain or a "
             "horizon, for a line."),
        divider(),
        heading("ADVANCED"),
        prefToggle("Extra pass at 4,400 px on large scans", p.midPassDetect, true,
                   [](Prefs& q, bool v) { q.midPassDetect = v; }),
        prefToggle("Full-resolution pass on large scans", p.fineDetect, true,
                   fine([](Prefs& q, bool v) { q.fineDetect = v; })),
        prefToggle("Full-resolution pass on scans over 8,000 px", p.fineAutoDetect, true,
                   fine([](Prefs& q, bool v) { q.fineAutoDetect = v; })),
        prefToggle("Show the Full-res pass checkbox in the Detect panel", p.showFineToggle, true,
                   fine([](Prefs& q, bool v) { q.showFineToggle = v; })),
        hint("Scans wider than 4,400 px are detected at 3,600 px, so a dust spot a few pixels across can vanish to the "
             "model. The extra pass, on by default, also runs the model at 4,400 px and combines the two; turn it off "
             "if it marks grain or texture on your scans, then detect again. The full-resolution pass also runs the "
             "model at full size. Worth it on big, dusty lab scans and plates covered in fine dust spots, where it "
             "finds more of them. Leave it off for skin, water, foliage and visible grain, where it marks texture as "
             "dust. Scans over 8,000 px on the long side get it automatically, because their dust is lost at any "
             "smaller size; the 8,000 px switch turns that off. The Full-resolution switch sets it for every large "
             "image. The checkbox switch shows a Full-res pass checkbox in the Detect panel, so you can decide image by "
             "image; each image remembers. With the checkbox hidden, every image follows the Full-resolution switch. "
             "Both passes make big images slower; the full-resolution pass most (about a minute at 12,000 px)."),
        prefToggle("Second look at large marks", p.verifierEnabled, true, [](Prefs& q, bool v) { q.verifierEnabled = v; }),
        hint("A second model checks each large mark and drops the ones that look like part of the picture, such as "
             "letters, eyebrows, and highlights. It applies to images detected while it is on, in Detect and Detect "
             "All; the Hot Folder has its own switch."),
        divider(),
        heading("GRAPHICS CARD"),
        prefToggle("Use the graphics card for Detect and Repair", p.useGraphicsCard, true,
                   [](Prefs& q, bool v) { q.useGraphicsCard = v; }),
        hint("This Linux build runs detection and fills on the processor (CPU); it does not use the graphics card, "
             "so this switch changes nothing here."),
        shownHint(Settings::providerSummary(OnnxNet::providers())),
    });
}

// ---- Editing ----

StackPanel* SettingsSheet::editingPane() {
    auto app = app_.lock();
    const Prefs& p = app->prefs;
    std::weak_ptr<App> weak = app_;

    // The control shows hardness while the preference keeps softness, so the two are mirrored
    // within 0 to 8: a softness of 2 sits at 6, and 0, the hardest edge, sits at 8. A stored
    // softness over 8 is clamped to 0, the soft end.
    AccentSlider* hardness = stepSlider(0, 8, double(8 - p.healFeather));
    TextBlock* softness = readout(L10n::tr(Settings::softnessText(p.healFeather)));  // l10n: marked
    QPointer<AccentSlider> hardnessRef(hardness);
    QPointer<TextBlock> softnessRef(softness);
    // Two sliders show this one preference. A move here writes the readout, then the preference,
    // then the main window's slider and readout, so the main window is compared with the value
    // just stored.
    hardness->handlers.push_back([this, weak, hardnessRef, softnessRef] {
        auto a = weak.lock();
        if (!a || !hardnessRef) return;
        const int64_t s = 8 - std::llround(hardnessRef->value());
        if (softnessRef) softnessRef->setText(L10n::tr(Settings::softnessText(s)));  // l10n: marked
        // A move that rounds to the same softness ends here, with nothing saved and the main
        // window left alone. With 6.3 on the slider and 2 stored, 8 - 6 is 2 again.
        if (s == a->prefs.healFeather) return;
        a->prefs.healFeather = s;
        a->prefs.save();
        // The main window's softness controls follow.
        if (w_.softnessSlider && 8 - std::llround(w_.softnessSlider->value()) != a->prefs.healFeather)
            w_.softnessSlider->setValue(double(8 - a->prefs.healFeather));
        // l10n: marked
        if (w_.softnessReadout) w_.softnessReadout->setText(L10n::tr(Settings::softnessText(a->prefs.healFeather)));
    });

    return page({
        heading("BRUSH"),
        prefToggle("Pen pressure controls brush size", p.penPressureBrush, true,
                   [](Prefs& q, bool v) { q.penPressureBrush = v; }),
        hint("With a pen tablet, light pressure gives a fine point and firm pressure the full brush size. A pen only; a "
             "mouse or touch always paints the full size."),
        prefToggle("Separate brush sizes for Brush and Eraser", p.separateBrushSizes, true,
                   [weak](Prefs& q, bool v) {
                       // Joining the sizes again also needs the app, for the brush's present
                       // radius; if it is gone, the switch is still stored and the eraser's size
                       // left as it was.
                       q.separateBrushSizes = v;
                       // The eraser carries on at the brush's size.
                       if (auto a = weak.lock(); a && !v) q.eraseRadius = a->brushRadius;
                   }),
        hint("Each tool remembers its own size\u2014erase broad, draw fine, no resizing when switching (B/E)."),
        w_.builder->slider("Heal edge hardness", hardness, softness),
        endLabels("Soft", "Hard"),
        hint("How the brush heal meets the film at its edge. Hard writes the fill right up to the stroke's rim; a few "
             "pixels of softness blend the last pixels of the stroke into what was there, so the seam between fill and "
             "film shows less on smooth skin and skies."),
        divider(),
        heading("REPAIR"),
        prefToggle("Hide dust marks when a repair starts", p.hideMarksOnRepair, true,
                   [](Prefs& q, bool v) { q.hideMarksOnRepair = v; }),
        hint("The marks are drawn over the pixels a repair is about to change, so they land on top of the result and "
             "have to be cleared by hand (O) before you can judge it. On, they go as the repair begins and the repaired "
             "image is what appears. Preview Repair (P) is left however you have it."),
        prefToggle("Second pass", p.secondPass, true, [](Prefs& q, bool v) { q.secondPass = v; }),
        hint("After the first repair, looks at the repaired image once more and repairs what that uncovered\u2014the "
             "small dust spots the model could not see until the dust around them was gone. One extra detection per "
             "Apply."),
        prefToggle("Re-heal long marks in sections", p.rehealLongMarks, true,
                   [](Prefs& q, bool v) { q.rehealLongMarks = v; }),
        hint("Long scratches and hairs get a second, brush-style pass in short pieces. A little slower."),
        prefToggle("Auto-clean round trips", p.autoCleanRoundTrips, true,
                   [](Prefs& q, bool v) { q.autoCleanRoundTrips = v; }),
        hint("When Lightroom hands images over (verified hand-offs only\u2014never files you open yourself): detect, "
             "repair, save back, and return automatically. Images the model isn't confident about are left open for "
             "your review instead."),
    });
}

// ---- Export ----

StackPanel* SettingsSheet::exportPane() {
    // The overwrite box and the JPEG XL choices are kept in step by hand, by setting isChecked and
    // redrawing, so they are built before the page; the other switches go through prefToggle.
    auto app = app_.lock();
    const Prefs& p = app->prefs;
    std::weak_ptr<App> weak = app_;

    // The box shows Overwrite Mode on only once it really is, after its warning was confirmed.
    auto* overwrite = new MacCheck("Overwrite Mode\u2014exports replace the original files", p.overwriteMode, 11.5, false);
    QPointer<MacCheck> overwriteRef(overwrite);
    overwrite->onToggle = [weak, overwriteRef](bool v) {
        auto a = weak.lock();
        if (!a || !overwriteRef) return;
        // The click is only a request, so the box goes back to the stored state first. With the
        // mode off and a click asking for on, it is drawn unticked while setOverwriteMode does its
        // work; the callback then draws what the preference says by that time. Without this step a
        // declined warning could leave the box ticked.
        overwriteRef->isChecked = a->prefs.overwriteMode;
        overwriteRef->redraw();
        a->exporter.setOverwriteMode(v, [weak, overwriteRef] {
            auto b = weak.lock();
            if (!b || !overwriteRef) return;
            overwriteRef->isChecked = b->prefs.overwriteMode;
            overwriteRef->redraw();
        });
    };

    // The first of each pair is the stored value and the second the caption. The table is static
    // because the click handlers read it after this method has ended. The page below places three
    // rows by index, so a fourth choice needs a line there as well.
    static const std::vector<std::pair<std::string, std::string>> jxl{  // l10n: table 1
        {"ask", "Ask each time"}, {"tiff", "TIFF"}, {"dng", "DNG (about 3 to 4 times larger)"}};
    // The list has to be shared: a button's handler is made before the later buttons exist, yet it
    // must reach all of them. The handlers hold one list that fills up as the loop goes on, and
    // its guarded pointers keep no button alive.
    auto radios = std::make_shared<std::vector<QPointer<MacCheck>>>();
    std::vector<Element*> jxlRows;
    for (const auto& [value, caption] : jxl) {
        // value = value copies the string into the handler; a structured binding cannot be
        // captured by its plain name before C++20.
        MacCheck* r = radio(caption, p.jxlSaveAs == value, [weak, radios, value = value] {  // l10n: marked
            auto a = weak.lock();
            if (!a) return;
            a->settings.pickJXL(value);
            // Every row is compared with the picked value, which unticks the others: after tiff,
            // ask is false, tiff true and dng false. Buttons and table run in the same order,
            // which is what makes the shared index right.
            for (size_t i = 0; i < radios->size() && i < jxl.size(); ++i) {
                if (!(*radios)[i]) continue;
                (*radios)[i]->isChecked = jxl[i].first == value;
                (*radios)[i]->redraw();
            }
        });
        radios->emplace_back(r);
        jxlRows.push_back(r);
    }

    return page({
        overwrite,
        hint("For lab workflows where the scan tray is the archive. Export writes over the source files\u2014no copies, "
             "no suffixes, no undo. A warning confirms every time it turns on, and a banner stays across the window "
             "while it is on. The Hot Folder's own overwrite choice is separate."),
        divider(),
        prefToggle("Select Folder\u2026 opens in the scan's folder", p.exportToSourceFolder, true,
                   [](Prefs& q, bool v) { q.exportToSourceFolder = v; }),
        hint("On, Select Folder\u2026 in the Export dialog opens beside the file you're working on. Off, it opens "
             "wherever you exported last."),
        prefToggle("Apply your rotation to exported files", p.exportRotated, true,
                   [](Prefs& q, bool v) { q.exportRotated = v; }),
        hint("On (the default), the rotation is written into the pixels, so every viewer shows what you saw. Off, the "
             "export keeps the file's own pixel orientation. Either way your rotation here stays non-destructive; this "
             "only decides what leaves."),
        divider(),
        prefToggle("Offer Auto-Rotate (experimental)", p.autoRotateEnabled, true,
                   [](Prefs& q, bool v) { q.autoRotateEnabled = v; }),
        hint("Adds Auto-Rotate to the Image menu, which turns images upright from the faces in them and pools each roll "
             "so images without a face follow the rest. Roughly one turn in fifteen is wrong, so it is a suggestion to "
             "look over, not something to trust unattended\u2014it never runs on its own, and Rotate Left or Right puts "
             "any image back. Off removes the command entirely."),
        divider(),
        title("JPEG XL DNGs save as"),
        jxlRows[0],
        jxlRows[1],
        jxlRows[2],
        hint("Capture One's rendered DNGs and Lightroom's lossy DNGs are compressed with JPEG XL, which Quenby can read "
             "but not write. A TIFF is the usual size; a DNG stays raw in your raw editor but is about 3 to 4 times "
             "larger. A round trip back to your editor always saves a DNG."),
        divider(),
        prefToggle("Close after Save & Return", p.closeAfterSaveBack, true,
                   [](Prefs& q, bool v) { q.closeAfterSaveBack = v; }),
        hint("Once every image a round trip handed over has gone back, bring your editor forward: the session you had "
             "open comes back, or Quenby quits when the editor launched it. Off, the images stay open after Save & "
             "Return."),
        divider(),
        hint("Format, file names, and where exports go are set in the Export dialog, which opens on every export "
             "filled in from last time, and can be saved as presets there."),
    });
}

// ---- Panels ----

void SettingsSheet::fillSectionList(StackPanel* list) {
    // Builds one row per Tone section in the stored order and can be run again on the same list,
    // which it empties first. A null list is allowed, as a queued rebuild may find its list
    // already destroyed.
    auto app = app_.lock();
    if (!app || !list) return;
    list->clear();
    std::weak_ptr<App> weak = app_;
    QPointer<StackPanel> listRef(list);
    const auto& order = app->prefs.toneOrder;
    const size_t n = order.size();
    for (size_t i = 0; i < n; ++i) {
        // Copied, because the handler below outlives the loop and order is a reference into the
        // preferences, which a move changes.
        const std::string id = order[i];
        // The preferences name the hidden sections, not the shown ones, so a section is ticked
        // when it is not found there.
        const auto& hidden = app->prefs.toneHidden;
        // l10n: marked
        auto* check = new MacCheck(Tone::sectionTitle(id), std::find(hidden.begin(), hidden.end(), id) == hidden.end(),
                                   11.5, false);
        // The handler carries the section's id and not its position, so it stays right after a
        // reorder.
        check->onToggle = [weak, id](bool on) {
            if (auto a = weak.lock()) a->settings.setToneSectionShown(id, on);
        };
        const auto arrow = [&](bool up) {
            auto* b = new Button;
            b->setContent(new FontIcon(Glyph::of(up ? 0xE70E : 0xE70D), 10, Pal::secondary, Glyph::font()));
            b->setBackground(transparent);
            b->setBorderThickness(0);
            b->setPadding(Thickness(6, 3, 6, 3));
            b->setAutomationName(up ? "up" : "down");
            // The ends have nowhere to go: of three sections, index 0 has no up and index 2 no
            // down, since 2 + 1 < 3 is false. A lone section has both arrows off.
            b->setEnabled(up ? i > 0 : i + 1 < n);
            // The index is fixed when the row is built and holds only until the order changes, so
            // a successful move must be followed by a rebuild of the whole list. A move that
            // moveToneSection turns down changes nothing and needs none.
            b->onClick = [this, weak, listRef, i, up] {
                auto a = weak.lock();
                if (!a || !a->settings.moveToneSection(i, up)) return;
                // The rebuild clears the list that holds the clicked arrow, so it waits until the
                // click has been handled.
                lowPriority([this, listRef] { fillSectionList(listRef); });
            };
            return b;
        };
        auto* arrows = row({arrow(true), arrow(false)}, 0);
        list->add(cell(check, arrows));
    }
}

StackPanel* SettingsSheet::panelsPane() {
    auto app = app_.lock();
    const Prefs& p = app->prefs;
    std::weak_ptr<App> weak = app_;
    auto* list = new StackPanel(UI::Orientation::vertical, 2);
    // Filled once here; the arrows later refill this same list in place, without building the pane
    // again.
    fillSectionList(list);
    Button* reset = w_.builder->panelButton("Reset to Default", false, std::nullopt, [this, weak] {
        auto a = weak.lock();
        if (!a) return;
        a->settings.resetToneLayout();
        // Queued for the same reason as the arrows' rebuild: this button belongs to the pane that
        // is being shown again.
        lowPriority([this] { showSettingsTab("panels"); });
    });
    reset->setHorizontalAlignment(Align::start);
    return page({
        title("Tone panel"),
        hint("Arrows reorder. Unchecked sections are removed from the panel\u2014they are not switched off, and keep "
             "applying whatever they are set to, so a file exports the same either way."),
        list,
        reset,
        divider(),
        title("Hot Folder"),
        prefToggle("Show Hot Folder", !p.hideHotFolder, true,
                   [this](Prefs& q, bool v) {
                       // The preference says hidden and the box says shown, so the value is turned
                       // around here and in the starting state: ticked stores false. The inspector
                       // is rearranged afterwards, when the field already holds the new choice.
                       q.hideHotFolder = !v;
                       arrangeInspectorSoon();
                   }),
        hint("The watched-folder panel, for repairing scans as they land without opening them. Hiding it changes "
             "nothing that is running\u2014a watch already started keeps going."),
        prefToggle("Place Hot Folder below Tone", p.hotFolderBelowTone, true,
                   [this](Prefs& q, bool v) {
                       q.hotFolderBelowTone = v;
                       arrangeInspectorSoon();
                   }),
    });
}
