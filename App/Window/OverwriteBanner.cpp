// The banner across the window while overwrite mode is on: a replaced file cannot be brought
// back, so the mode is never on unseen.

#include "App/Window/ExportViews.h"

#include "App/L10n/L10n.h"
#include "App/Controls/Glyph.h"
#include "App/Controls/Pal.h"

using namespace UI;

namespace ExportViews {

// Builds the banner as two columns: the warning takes the spare width and is cut with an ellipsis
// when the window is narrow, while the button keeps its natural size. The caller gets the grid and
// places it.
Grid* buildOverwriteBanner(const std::shared_ptr<App>& app, Panels::Builder& builder) {
    auto* banner = new Grid;
    banner->setColumns({GridLength::Star(), GridLength::Auto()});
    banner->setBackground(Pal::accent);
    banner->setPadding(Thickness(12, 6, 12, 6));
    auto* says = new StackPanel(UI::Orientation::horizontal, 10);
    auto* icon = new FontIcon(Glyph::of(0xE7BA), 13, Pal::onAccent, Glyph::font());
    icon->setVerticalAlignment(Align::center);
    auto* line = new TextBlock(L10n::tr("OVERWRITE MODE\u2014Export replaces the original files"));
    line->setFontSize(12);
    line->setFontWeight(600);
    line->setForeground(Pal::onAccent);
    line->setVerticalAlignment(Align::center);
    line->setTextTrimming(TextTrimming::characterEllipsis);
    says->add(icon);
    says->add(line);
    banner->add(says, 0, 0);
    // The handler outlives this call, so it holds the app weakly and asks again at the click
    // whether the mode is still on.
    std::weak_ptr<App> weak = app;
    auto* off = builder.panelButton("Turn Off", false, std::nullopt, [weak] {
        if (auto app = weak.lock(); app && app->exporter.overwriting()) app->exporter.applyOverwriteMode(false);
    });
    off->setHorizontalAlignment(Align::end);
    banner->add(off, 0, 1);
    // Visibility is read once here, so a later change of mode needs another setShown on the
    // returned grid.
    banner->setShown(app->exporter.overwriting());
    return banner;
}

}  // namespace ExportViews
