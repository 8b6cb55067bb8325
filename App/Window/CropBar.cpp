// The crop tool's row of the options bar: the format buttons, the custom format's numbers, Flip,
// framing the whole picture on entry, the crop's size, the reset, and straightening with its
// angle and own reset. The controls change preferences and call the crop commands of `App`.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/Canvas/PictureCanvas.h"
#include "App/L10n/L10n.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "Platform/Base/Format.h"

using namespace UI;

// Builds the row and keeps the parts that change later in members, so that `refreshCropBar` can
// restyle them without rebuilding. The two button lists are appended to and not cleared here, so
// their indices match the format table only if they start out empty.
StackPanel* MainWindow::buildCropOptions() {
    // The handlers hold the app weakly: a control neither keeps it alive nor acts once it is gone.
    std::weak_ptr<App> weak = app;
    auto* row = new StackPanel(UI::Orientation::horizontal, 10);
    row->add(barText(L10n::tr("Crop"), 10.5, Pal::text, 600));

    auto* formats = new StackPanel(UI::Orientation::horizontal, 2);
    const auto& table = App::cropRatios();
    // The table position `i` ties three things together: the format a click chooses, the place in
    // `cropRatioButtons` and `cropRatioTexts`, and the index that `refreshCropBar` compares with
    // `cropRatioIndex`. Adding the buttons in another order would light the wrong one.
    for (size_t i = 0; i < table.size(); ++i) {
        auto* button = new Button;
        auto* label = barText(L10n::tr(table[i].name), 10.5, Pal::secondary);  // l10n: marked
        button->setContent(label);
        button->setPadding(Thickness(6, 1, 6, 1));
        button->setCornerRadius(3);
        button->setVerticalAlignment(Align::center);
        // The automation name is the table's own text, so it stays the same in every language
        // while the label is translated.
        button->setAutomationName(table[i].name);
        button->setToolTipText(L10n::tr(
            "Locks new crops to a shape, oriented to this image\u2014on a horizontal image 4:5 means the 4\u00D75 format "
            "lying horizontally. Shift while dragging keeps what the box has."));
        button->onClick = [weak, i] {
            if (auto a = weak.lock()) a->chooseCropFormat(int64_t(i));
        };
        formats->add(button);
        cropRatioButtons.emplace_back(button);
        cropRatioTexts.emplace_back(label);
    }
    row->add(formats);

    auto* custom = new StackPanel(UI::Orientation::horizontal, 4);
    custom->setToolTipText(L10n::tr("A custom shape, as two numbers\u201416 and 9, or 210 and 297 for A4. Orients itself to "
                                    "the image like the presets do."));
    // Makes one of the two number boxes; `width` decides which preference it writes and what it is
    // called for automation.
    const auto numberBox = [this, weak](double value, bool width) {
        auto* box = new TextBox;
        trackTyping(box);
        box->setFontSize(11);
        box->setWidth(48);
        box->setMinHeight(22);
        box->setPadding(Thickness(4, 1, 4, 1));
        box->setBackground(Pal::well);
        box->setBorderBrush(Pal::hairline);
        box->setForeground(Pal::text);
        box->setVerticalAlignment(Align::center);
        // The text is filled in before `onTextChanged` is set, so showing the stored number does
        // not write it back and save the preferences.
        box->setText(App::cropNumberText(value));
        box->setAutomationName(width ? "Custom width" : "Custom height");
        QPointer<TextBox> ref(box);
        // Runs on each change of the text, not only when the entry is finished. Text that gives no
        // number, such as a box just emptied, is ignored and the preference keeps its last good
        // value. `ref` guards against the box being gone by then.
        box->onTextChanged = [weak, ref, width] {
            auto a = weak.lock();
            if (!a || !ref) return;
            const auto number = App::cropNumber(ref->text());
            if (!number) return;
            (width ? a->prefs.cropCustomW : a->prefs.cropCustomH) = *number;
            a->prefs.save();
        };
        return box;
    };
    custom->add(numberBox(app->prefs.cropCustomW, true));
    custom->add(barText(":", 11, Pal::secondary));
    custom->add(numberBox(app->prefs.cropCustomH, false));
    cropCustomRow = custom;
    row->add(custom);

    auto* flip = builder->panelButton("Flip", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->flipCropFormat();
    });
    flip->setToolTipText(L10n::tr("Turn the locked format on its side\u20144:5 becomes 5:4, 2:3 becomes 3:2. Presets orient "
                                  "themselves to the image, so this is for when you want the other way."));
    row->add(flip);

    auto* frame = new MacCheck("Frame whole image", app->prefs.cropAutoFrame, 11.5, false);
    frame->setVerticalAlignment(Align::center);
    frame->setToolTipText(L10n::tr("Draw a box around the full image the moment Crop opens, or a new image does while "
                                   "it's already open, instead of starting with nothing selected."));
    // The preference is stored before `drawCrop` runs, so the drawing already sees the new choice.
    frame->onToggle = [weak](bool on) {
        auto a = weak.lock();
        if (!a) return;
        a->prefs.cropAutoFrame = on;
        a->prefs.save();
        a->drawCrop();
    };
    row->add(frame);

    cropSizeLabel = barText(L10n::tr("drag on the image"), 11, Pal::secondary);
    row->add(cropSizeLabel);

    auto* reset = builder->panelButton("Reset", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->resetCrop();
    });
    // Two buttons in this row carry the caption "Reset"; the automation names tell them apart.
    reset->setAutomationName("Reset crop");
    reset->setToolTipText(L10n::tr("Back to a box around the whole image, and level with it\u2014a rotation with no crop "
                                   "would export on a black ground. Use the angle's own Reset to level without losing "
                                   "the crop."));
    row->add(reset);

    // The click reads `straightenActive` when it happens, so the button toggles correctly even
    // after something else has switched straightening on or off.
    straightenLevelButton = builder->panelButton("Straighten", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->setStraightenLine(!a->straightenActive);
    });
    straightenLevelButton->setToolTipText(
        L10n::tr("Straighten\u2014drag a line along anything that should be level and the picture turns to match."));
    row->add(straightenLevelButton);
    straightenAngleLabel = barText("", 11, Pal::secondary);
    row->add(straightenAngleLabel);
    straightenResetButton = builder->panelButton("Reset", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->resetStraighten();
    });
    straightenResetButton->setAutomationName("Reset angle");
    straightenResetButton->setToolTipText(L10n::tr("Back to level."));
    row->add(straightenResetButton);

    // Must be set before the refresh, which returns at once while `cropOptions` is empty. The
    // refresh then gives the new controls their first highlight and visibility.
    cropOptions = row;
    refreshCropBar();
    return row;
}

// Brings the row in line with the app's state. It only reads that state and writes to controls, so
// it can be called after any change, and it does nothing before the row is built.
void MainWindow::refreshCropBar() {
    if (!cropOptions) return;
    const int64_t chosen = app->cropRatioIndex;
    const auto& table = App::cropRatios();
    // A ratio of -2.0 marks the format that takes its shape from the two number boxes. The clamp
    // keeps the lookup within rows 0 to 5, so the table needs at least six: an index of -1 reads
    // row 0. The highlight below uses the index unclamped, so -1 lights no button.
    if (cropCustomRow) cropCustomRow->setShown(table[size_t(std::clamp<int64_t>(chosen, 0, 5))].ratio == -2.0);
    for (size_t i = 0; i < cropRatioButtons.size(); ++i) {
        const bool on = int64_t(i) == chosen;
        if (cropRatioButtons[i]) cropRatioButtons[i]->setBackground(on ? Pal::buttonFill : transparent);
        if (cropRatioTexts[i]) cropRatioTexts[i]->setForeground(on ? Pal::text : Pal::secondary);
    }
    if (straightenLevelButton) straightenLevelButton->setBackground(app->straightenActive ? Pal::buttonFill : transparent);
    // No scan, no crop and a crop without an angle all count as level, which hides both the angle
    // and its reset.
    const double angle = app->doc && app->doc->crop && app->doc->crop->a ? *app->doc->crop->a : 0.0;
    if (straightenAngleLabel) {
        // The sign is always printed, so the direction of the turn shows: 2.5 gives "+2.5°" and
        // -0.5 gives "-0.5°".
        straightenAngleLabel->setText(angle != 0 ? Text::format("%+.1f\u00B0", angle) : std::string());
        straightenAngleLabel->setShown(angle != 0);
    }
    if (straightenResetButton) straightenResetButton->setShown(angle != 0);
    // l10n: marked
    if (cropSizeLabel && app->doc && app->doc->crop) cropSizeLabel->setText(L10n::tr(App::cropSizeText(*app->doc->crop)));
}
