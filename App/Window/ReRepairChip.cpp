// The re-repair chip above the filmstrip: how many images still need repairing again, green
// when all are done; it switches the filter that shows only those images.

#include "App/L10n/L10n.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"

using namespace UI;

// Rebuilds the chip from the filmstrip's present state: the old content is cleared, then one
// button is made for the count and, while the filter is on, a second one that turns it off.
// Without a chip view the menus are still refreshed, because that request comes first.
void MainWindow::refreshReRepairChip() {
    refreshMenusSoon();  // the menu toggle's tick follows the filter
    if (!reRepairChipView) return;
    reRepairChipView->clear();
    const Filmstrip::ReRepairChip chip = app->filmstrip.reRepairChip();
    reRepairChipView->setShown(chip.shown);
    if (!chip.shown) return;
    // Zero left picks the green tone and its own icon; any other count picks orange.
    const bool done = chip.left == 0;
    const Color tone = done ? Color{48, 209, 88, 255} : Color{255, 159, 10, 255};
    auto* inner = new Grid;
    inner->setColumns({GridLength::Auto(), GridLength::Star()});
    inner->setColumnSpacing(3);
    auto* icon = new FontIcon(Glyph::of(done ? 0xE73E : 0xE7BA), 9, tone, Glyph::font());
    icon->setVerticalAlignment(Align::center);
    inner->add(icon, 0, 0);
    auto* text = new TextBlock(L10n::tr(chip.text));  // l10n: marked
    text->setFontSize(9.5);
    text->setFontWeight(600);
    text->setForeground(tone);
    text->setTextWrapping(TextWrapping::wrap);
    text->setVerticalAlignment(Align::center);
    inner->add(text, 0, 1);
    auto* main = new Button;
    main->setContent(inner);
    main->setHorizontalAlignment(Align::stretch);
    main->setHorizontalContentAlignment(Align::stretch);
    main->setPadding({6, 2, 6, 2});
    // The same tone fills the background faintly, at 71 of 255 (about 28%) while the filter is on
    // and 26 (about 10%) while it is off.
    main->setBackground(tone.withAlpha(app->filmstrip.reRepairFilterOn ? 71 : 26));
    main->setBorderThickness(0);
    main->setCornerRadius(9);
    main->setToolTipText(L10n::tr(chip.toolTip));  // l10n: marked
    main->setAutomationName("Needs Re-repair");
    std::weak_ptr<App> weak = app;
    // done is copied at build time, so the click reports the state the chip was showing.
    main->onClick = [weak, done] {
        if (auto a = weak.lock()) a->filmstrip.reRepairChipClicked(done);
    };
    reRepairChipView->add(main, 0, 0);
    if (!app->filmstrip.reRepairFilterOn) return;
    auto* close = new Button;
    close->setContent(new FontIcon(Glyph::of(0xE711), 8, Pal::secondary, Glyph::font()));
    close->setPadding({3, 2, 3, 2});
    close->setBackground(transparent);
    close->setBorderThickness(0);
    close->setToolTipText(L10n::tr("Show every image"));
    close->setAutomationName("Show every image");
    close->onClick = [weak] {
        // The flag changes before the strip is rebuilt, so the rebuild finds the filter off;
        // rebuildStrip is a hook that may be unset.
        if (auto a = weak.lock()) {
            a->filmstrip.reRepairFilterOn = false;
            if (a->host.rebuildStrip) a->host.rebuildStrip();
        }
    };
    reRepairChipView->add(close, 0, 1);
}
