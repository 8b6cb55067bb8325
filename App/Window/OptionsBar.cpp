// The options bar over the top edge of the picture: the Dust Lasso's and the Clone tool's
// settings, and the crop panel that canvas editing builds; hidden for every other tool.

#include <cmath>

#include "App/L10n/L10n.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"

using namespace UI;

namespace {

// l10n: returns
std::string percent(double value) { return std::to_string(std::llround(value * 100)) + "%"; }

}  // namespace

// The three panels are added to the same grid cell and lie on top of each other; refreshOptionsBar
// shows the one for the current tool. The controls whose state changes later are kept in members
// for it.
Border* MainWindow::buildOptionsBar() {
    std::weak_ptr<App> weak = app;
    auto* bar = new Border;
    bar->setVerticalAlignment(Align::start);
    bar->setBackground(Pal::panelDeep);
    bar->setBorderBrush(Pal::hairline);
    // Only the bottom edge gets a line, where the bar meets the picture.
    bar->setBorderThickness(Thickness(0, 0, 0, 1));
    bar->setPadding(Thickness(12, 4, 12, 4));
    auto* cell = new Grid;
    bar->setChild(cell);

    // The Dust Lasso.
    auto* lasso = new StackPanel(UI::Orientation::horizontal, 10);
    auto* lassoTitle = barText(L10n::tr("Dust Lasso"), 11.5, Pal::secondary);
    lassoTitle->setToolTipText(L10n::tr("Draw a loop and everything inside it is judged. A loop is the line you draw; a "
                                        "single click is a dab the size of the brush."));
    lasso->add(lassoTitle);
    auto* ask = new MacCheck("Ask the model too", app->prefs.lassoAskModel, 11.5, false);
    ask->setVerticalAlignment(Align::center);
    ask->setToolTipText(L10n::tr(
        "Off: the sweep is judged on image statistics alone—which is how this finds dust the detector has no signal on, "
        "and why it keeps behaving the same way when the model is retrained. On: the model also gets a vote at full "
        "resolution, which reaches a hair-thin fiber the statistics read as grain, and can bring its own false positives "
        "with it."));
    lasso->add(ask);
    // Used for the first text and again by the toggle handler, so the note and the check box
    // cannot drift apart. It captures nothing and can be copied into the handler.
    const auto noteText = [](bool on) {
        return L10n::tr(on ? "statistics + the model’s vote" : "statistics only—steady across model updates");
    };
    auto* note = barText(noteText(app->prefs.lassoAskModel), 10.5, Pal::secondary);
    lasso->add(note);
    QPointer<TextBlock> noteRef(note);
    ask->onToggle = [weak, noteRef, noteText](bool on) {
        auto a = weak.lock();
        if (!a) return;
        // Saved on each change. The note is updated directly, as refreshOptionsBar does not look
        // at this preference.
        a->prefs.lassoAskModel = on;
        a->prefs.save();
        if (noteRef) noteRef->setText(noteText(on));
    };
    lassoCancelButton = builder->panelButton("Cancel", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->cancelLasso();
    });
    lassoCancelButton->setHorizontalAlignment(Align::end);
    lassoCancelButton->setHorizontalContentAlignment(Align::center);
    // Starts hidden; refreshOptionsBar shows it while app->lassoLook holds a value.
    lassoCancelButton->setShown(false);
    lassoCancelButton->setToolTipText(L10n::tr("Stop the sweep. Nothing found so far is kept."));
    lasso->add(lassoCancelButton);
    lassoOptions = lasso;
    cell->add(lasso);

    // The Clone tool.
    auto* clone = new StackPanel(UI::Orientation::horizontal, 10);
    auto* cloneTitle = barText(L10n::tr("Clone"), 10.5, Pal::text);
    cloneTitle->setFontWeight(600);
    clone->add(cloneTitle);
    // Adds a label, a slider and a percentage to the Clone panel. The action stores a new value in
    // app and the preferences; fallback is the value Reset returns to. It captures by reference,
    // as it is called only within this function, while the slider's handler keeps copies.
    const auto mini = [&](const std::string& title, double low, double high, double value, double fallback,
                          std::function<void(App&, double)> action) {
        clone->add(barText(L10n::tr(title), 11, Pal::secondary));  // l10n: marked
        auto* slider = new AccentSlider;
        // The range is set before the value, so the value meets the limits it belongs to.
        slider->setMinimum(low);
        slider->setMaximum(high);
        slider->setValue(value);
        slider->setWidth(90);
        slider->setVerticalAlignment(Align::center);
        slider->setAutomationName(title);
        // Chosen by title: any title other than "Softness" gets the opacity text, so a third
        // slider would need its own case.
        slider->setToolTipText(L10n::tr(title == "Softness"
                                   ? "How far in from the brush's edge the fade begins. 0% is a hard edge; 25% is the "
                                     "default, a fade over the outer quarter; 100% fades all the way from the center."
                                   : "How strongly each stroke lays the copied film over what is there. Below 100% you can "
                                     "build a correction up in passes."));
        clone->add(slider);
        // Rounded to whole percent: 0.25 reads 25% and 0.333 reads 33%.
        auto* readout = barText(L10n::tr(percent(value)), 11, Pal::secondary);  // l10n: marked
        clone->add(readout);
        QPointer<AccentSlider> sliderRef(slider);
        QPointer<TextBlock> readoutRef(readout);
        // Attached after the starting value has been set, so building the bar does not run the
        // action or save the preferences. When it runs, the action must come before
        // refreshOptionsBar, which reads the new value from app to decide whether Reset is shown.
        slider->handlers.push_back([this, weak, sliderRef, readoutRef, action] {
            auto a = weak.lock();
            if (!a || !sliderRef) return;
            action(*a, sliderRef->value());
            if (readoutRef) readoutRef->setText(L10n::tr(percent(sliderRef->value())));  // l10n: marked
            refreshOptionsBar();
        });
        cloneSliders.emplace_back(slider, fallback);
    };
    // The 0.25 here and the 1.0 for opacity are repeated in refreshOptionsBar and in the Reset
    // tooltip; a changed default has to change in all of them.
    mini("Softness", 0, 1, app->cloneSoftness, 0.25, [](App& a, double v) {
        a.cloneSoftness = v;
        a.prefs.cloneSoftness = v;
        a.prefs.save();
    });
    // The range starts at 5%, so a stroke cannot be set to leave no trace at all.
    mini("Opacity", 0.05, 1, app->cloneOpacity, 1.0, [](App& a, double v) {
        a.cloneOpacity = v;
        a.prefs.cloneOpacity = v;
        a.prefs.save();
    });
    auto* match = new MacCheck("Match tone", app->cloneMatchTone, 11.5, false);
    match->setVerticalAlignment(Align::center);
    match->setToolTipText(L10n::tr("Carry the copied texture at the destination's own brightness and color, the way a "
                                   "healing brush does, instead of copying it exactly. Leave it off to continue an edge "
                                   "exactly as sampled."));
    match->onToggle = [this, weak](bool on) {
        auto a = weak.lock();
        if (!a) return;
        a->cloneMatchTone = on;
        a->prefs.cloneMatchTone = on;
        a->prefs.save();
        refreshOptionsBar();
    };
    cloneMatchCheck = match;
    clone->add(match);
    cloneReset = builder->panelButton("Reset", false, std::nullopt, [this, weak] {
        auto a = weak.lock();
        if (!a) return;
        // Softness and opacity are not written here: moving the sliders leaves that to their
        // handlers, which also update the percentages. A slider already at its default is not
        // touched.
        for (auto& [slider, fallback] : cloneSliders)
            if (slider && slider->value() != fallback) slider->setValue(fallback);
        a->cloneMatchTone = false;
        a->prefs.cloneMatchTone = false;
        a->prefs.save();
        if (cloneMatchCheck) {
            // The box is changed through its field and then redrawn, so the value behind it has to
            // be stored separately, as done just above.
            cloneMatchCheck->isChecked = false;
            cloneMatchCheck->redraw();
        }
        refreshOptionsBar();
    });
    cloneReset->setHorizontalAlignment(Align::start);
    cloneReset->setToolTipText(L10n::tr("Back to the default clone: 25% softness, full opacity, no tone matching."));
    clone->add(cloneReset);
    cloneOptions = clone;
    cell->add(clone);

    // The crop panel is canvas editing's (CropBar.cpp); it is hosted here.
    cell->add(buildCropOptions());

    // Must be set before the refresh, which returns at once while optionsBar is null and would
    // leave all three panels showing.
    optionsBar = bar;
    refreshOptionsBar();
    return bar;
}

// Brings the bar in line with app and changes nothing in app itself, so handlers can call it after
// any change. The members are tested one by one because a panel may not exist.
void MainWindow::refreshOptionsBar() {
    if (!optionsBar) return;
    const App::Tool t = app->tool;
    optionsBar->setShown(t == App::Tool::lasso || t == App::Tool::clone || t == App::Tool::crop);
    if (cropOptions) cropOptions->setShown(t == App::Tool::crop);
    if (lassoOptions) lassoOptions->setShown(t == App::Tool::lasso);
    if (cloneOptions) cloneOptions->setShown(t == App::Tool::clone);
    if (lassoCancelButton) lassoCancelButton->setShown(app->lassoLook.has_value());
    // Catches a change of tone matching made outside the check box; the redraw is skipped when
    // both already agree.
    if (cloneMatchCheck && cloneMatchCheck->isChecked != app->cloneMatchTone) {
        cloneMatchCheck->isChecked = app->cloneMatchTone;
        cloneMatchCheck->redraw();
    }
    // Reset is shown as soon as one of the three settings is off its default: softness 0.3 with
    // full opacity and no tone matching is enough. Exact comparison works because 0.25 and 1.0
    // have exact binary values and Reset puts back those same numbers.
    if (cloneReset)
        cloneReset->setShown(!(app->cloneSoftness == 0.25 && app->cloneOpacity == 1.0 && !app->cloneMatchTone));
}
