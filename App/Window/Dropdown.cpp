// The compact choice button of the export dialog and the hot-folder settings.

#include "App/Window/ExportViews.h"

#include "App/L10n/L10n.h"
#include "App/Controls/Glyph.h"
#include "App/Controls/Pal.h"

using namespace UI;

namespace ExportViews {

// `choices` has been moved from when the body runs, so everything below reads `choices_`. Building
// the button does not call `changed`; only a pick from the menu does.
Dropdown::Dropdown(ExportDialog::Choices choices, const std::string& selected, std::function<void(const std::string&)> changed)
    : choices_(std::move(choices)), changed_(std::move(changed)) {
    auto* row = new StackPanel(UI::Orientation::horizontal, 8);
    label = new TextBlock(L10n::tr(ExportDialog::dropdownTitle(choices_, selected)));  // l10n: marked
    label->setFontSize(12);
    label->setForeground(Pal::text);
    label->setVerticalAlignment(Align::center);
    label->setTextTrimming(TextTrimming::characterEllipsis);
    chevron = new FontIcon(Glyph::of(0xE70D), 8, Pal::secondary, Glyph::font());
    chevron->setVerticalAlignment(Align::center);
    row->add(label);
    row->add(chevron);
    setContent(row);
    setPadding(Thickness(9, 3, 9, 3));
    setBackground(Pal::buttonFill);
    setBorderThickness(0);
    setCornerRadius(4);
    setHorizontalAlignment(Align::start);  // as wide as its choice, wherever it is placed

    menu = new MenuFlyout;
    // `setParent` with a parent alone would reset the window flags and turn the popup into an
    // ordinary child widget, so its own flags are passed back in.
    menu->setParent(this, menu->windowFlags());  // goes with the button
    // The items are stored in the order of `choices_`, because `choose` pairs the two lists by
    // index.
    for (const auto& [value, title] : choices_) {
        auto* item = new ToggleMenuFlyoutItem(L10n::tr(title), value == selected);  // l10n: marked
        item->onClick = [this, value = value] { choose(value); };
        menu->add(item);
        items_.push_back(item);
    }
    onClick = [this] { menu->showAt(this, QPointF(0, height())); };
}

Dropdown::~Dropdown() = default;

// Sets the check mark of each item, so picking the current choice again leaves it checked. A value
// that is not among the choices clears the marks and keeps the old label. `changed_` runs last,
// when the button already shows the new choice, and also when the choice is the same as before.
void Dropdown::choose(const std::string& value) {
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->setChecked(choices_[i].first == value);
    const auto found = std::find_if(choices_.begin(), choices_.end(), [&](const auto& c) { return c.first == value; });
    if (found != choices_.end()) label->setText(L10n::tr(found->second));  // l10n: marked
    if (changed_) changed_(value);
}

}  // namespace ExportViews
