/*
 * Assembles panel elements and hands them back as raw pointers for the caller to place in a
 * parent. Both kinds of section, `container` and `group`, build their body first and pass it to
 * `header`, which sets the starting visibility and wires the click that folds it. The English
 * title runs through all of this: it is translated for display, but stays the key under which the
 * host stores, restores and reports a fold. The host's callbacks are optional, and each is tested
 * before it is called.
 */
#include "App/Panels/Blocks.h"

#include <QPainter>
#include <QPainterPath>

#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"
#include "App/Controls/Glyph.h"
#include "App/Controls/Pal.h"
#include "Platform/Base/Format.h"

using namespace UI;

namespace Panels {

namespace {

// Each word capitalised, the rest lower case ("HOT FOLDER" -> "Hot Folder").
std::string capitalisedWords(const std::string& title) {
    std::string lower = TextUnits::lowercased(title);
    std::string out;
    bool startOfWord = true;
    for (std::string_view ch : TextUnits::characters(lower)) {
        out += startOfWord ? TextUnits::uppercased(ch) : std::string(ch);
        // Only a plain space starts a new word, so "BLACK/WHITE" would come out as "Black/white".
        startOfWord = ch == " ";
    }
    return out;
}

}  // namespace

Builder::Builder(HeaderHost host) : host_(std::move(host)) {}

// The translated title serves as both the visible label and the automation name. With `accent` the
// button takes the accent fill, its matching ink and a slightly heavier label; otherwise it takes
// the neutral fill and a hairline border.
Button* Builder::panelButton(const std::string& title, bool accent, const std::optional<std::string>& glyph,
                             std::function<void()> action) {
    const Color ink = accent ? Pal::onAccent : Pal::text;
    auto* content = new StackPanel(Orientation::horizontal, 6);
    if (glyph) {
        // "bandage" is a name that selects a drawn icon; any other string goes to the icon font as
        // the text to show. The cast gives both branches of the conditional one common type.
        Element* icon = *glyph == "bandage" ? static_cast<Element*>(bandageIcon(13, ink))
                                            : new FontIcon(*glyph, 11, ink, Glyph::font());
        icon->setVerticalAlignment(Align::center);
        content->add(icon);
    }
    const std::string shown = L10n::tr(title);  // l10n: marked
    auto* label = new TextBlock(shown);
    label->setFontSize(11.5);
    label->setForeground(ink);
    label->setVerticalAlignment(Align::center);
    label->setTextTrimming(TextTrimming::characterEllipsis);
    if (accent) label->setFontWeight(500);
    content->add(label);

    auto* button = new Button;
    button->setContent(content);
    button->setAutomationName(shown);
    button->setHorizontalAlignment(Align::stretch);
    button->setHorizontalContentAlignment(Align::start);
    button->setVerticalContentAlignment(Align::center);
    button->setBackground(accent ? Pal::accent : Pal::buttonFill);
    button->setBorderBrush(accent ? Pal::accent : Pal::hairline);
    button->setBorderThickness(1);
    button->setPadding(Thickness(8, 3, 8, 3));
    button->setMinHeight(24);
    button->setCornerRadius(5);
    // Accent buttons keep their colours when disabled and are drawn at 40 %.
    if (accent) button->setDisabledOpacity(0.4);
    button->onClick = std::move(action);
    return button;
}

// Makes the clickable title row that shows and hides `body`. `open` is only the default: a state
// stored under this title wins over it. Since the title is the storage key, rewording it makes the
// section fall back to its default.
Button* Builder::header(const std::string& title, double size, int kerning, Element* body, bool open) {
    if (host_.storedFold) {
        if (auto stored = host_.storedFold(title)) open = *stored;
    }
    auto* titleText = new TextBlock(L10n::tr(title));  // l10n: marked
    titleText->setFontSize(size);
    titleText->setForeground(Pal::secondary);
    titleText->setFontWeight(600);
    titleText->setCharacterSpacing(kerning);
    titleText->setVerticalAlignment(Align::center);
    titleText->setTextTrimming(TextTrimming::characterEllipsis);

    Element* titlePart = titleText;
    // Compared with the English title, before translation, so the note appears in every language.
    // The host receives the note here, with the state already resolved from storage, and can fill
    // it before the header is first shown.
    if (title == "TONE" || title == "HOT FOLDER") {
        auto* row = new StackPanel(Orientation::horizontal, 5);
        row->setVerticalAlignment(Align::center);
        auto* note = new TextBlock;
        note->setFontSize(size);
        note->setForeground(Pal::secondary);
        row->add(titleText);
        row->add(note);
        if (host_.noteMade) host_.noteMade(title, note, open);
        titlePart = row;
    }

    auto* chevron = new FontIcon(Glyph::of(open ? 0xE70D : 0xE76C), 9, Pal::secondary, Glyph::font());
    chevron->setHorizontalAlignment(Align::end);
    chevron->setVerticalAlignment(Align::center);

    auto* content = new Grid;
    content->add(titlePart);
    content->add(chevron);

    auto* button = new Button;
    button->setContent(content);
    button->setHorizontalAlignment(Align::stretch);
    button->setHorizontalContentAlignment(Align::stretch);
    button->setBackground(transparent);
    button->setPadding(Thickness(0, 0, 0, 2));
    // The automation name comes from the English title and stays the same in every language: "HOT
    // FOLDER" is announced as "Hot Folder".
    button->setAutomationName(capitalisedWords(title));
    button->setAutomationStatus(open ? "expanded" : "collapsed");
    // Applied now so that body, arrow and status agree from the start; the click handler below
    // changes all three together.
    body->setShown(open);

    QPointer<Button> self(button);
    QPointer<FontIcon> chevronRef(chevron);
    // The body may be deleted before the header; it is looked up through a guarded pointer.
    QPointer<QWidget> bodyRef(body->asWidget());
    // The state sits on the heap because a std::function may be copied: every copy of the handler
    // then flips the same flag.
    auto state = std::make_shared<bool>(open);
    // The handler keeps a plain pointer to the builder for `host_`, so the builder must outlive
    // its headers. Elements are held through guarded pointers and tested one by one: with the body
    // gone, a click still turns the arrow and stores the new state.
    button->onClick = [this, self, chevronRef, bodyRef, state, title] {
        if (!self) return;
        *state = !*state;
        if (bodyRef) Element::of(bodyRef)->setShown(*state);
        if (chevronRef) chevronRef->setGlyph(Glyph::of(*state ? 0xE70D : 0xE76C));
        self->setAutomationStatus(*state ? "expanded" : "collapsed");
        if (host_.storeFold) host_.storeFold(title, *state);
        if (host_.toggled) host_.toggled(title, *state);
    };
    return button;
}

// The header sits above the body inside the same border, so a folded container shrinks to its
// title row and keeps its frame.
Border* Builder::container(const std::string& title, const std::vector<Element*>& elements, bool open) {
    auto* body = new StackPanel(Orientation::vertical, 8);
    for (Element* element : elements) body->add(element);
    auto* inner = new StackPanel(Orientation::vertical, 6);
    inner->add(header(title, 10, 80, body, open));  // l10n: marked
    inner->add(body);
    auto* border = new Border;
    border->setBackground(Pal::well);
    border->setCornerRadius(6);
    border->setPadding(Thickness(10, 9, 10, 10));
    border->setChild(inner);
    return border;
}

// Unlike `container`, the tinted frame is itself the body: folding hides it together with its
// contents and leaves only the header row.
StackPanel* Builder::group(const std::string& title, const std::vector<Element*>& elements, bool open,
                           Element* headerExtra) {
    auto* stack = new StackPanel(Orientation::vertical, 6);
    for (Element* element : elements) stack->add(element);
    auto* body = new Border;
    // A tint of 12 in 255, under 5 %: black darkens a light theme, white lightens a dark one. It
    // is chosen once, here, so a change of theme needs the group built again.
    body->setBackground(Pal::light ? black.withAlpha(12) : white.withAlpha(12));
    body->setCornerRadius(5);
    body->setPadding(Thickness(7, 6, 7, 6));
    body->setChild(stack);

    auto* holder = new Grid;
    holder->add(header(title, 10, 0, body, open));  // l10n: marked
    // Header and extra share one undivided grid, so the extra's own alignment decides where in the
    // row it sits.
    if (headerExtra) holder->add(headerExtra);
    // Each call replaces the holder of the previous group, so a caller that wants it must take it
    // before building another.
    toneHeaderHolder = holder;

    auto* result = new StackPanel(Orientation::vertical, 3);
    result->add(holder);
    result->add(body);
    return result;
}

// `b` keeps its natural width and `a` takes what is left, with 6 pixels between them.
Grid* Builder::pair(Element* a, Element* b) {
    auto* grid = new Grid;
    grid->setColumns({GridLength::Star(), GridLength::Auto()});
    grid->setColumnSpacing(6);
    grid->add(a, 0, 0);
    grid->add(b, 0, 1);
    return grid;
}

Grid* Builder::fittedPair(Element* a, Element* b) {
    // The room inside an inspector group; a longer language's words can need more than that.
    constexpr int room = 200;
    // The 6 is the column gap of `pair`. Widths of 120 and 74 make exactly 200 and stay side by
    // side; 120 and 75 are stacked. The hints are measured once, so a text that grows later does
    // not move the sides.
    if (a->asWidget()->sizeHint().width() + 6 + b->asWidget()->sizeHint().width() <= room) return pair(a, b);
    auto* grid = new Grid;
    grid->setRows({GridLength::Auto(), GridLength::Auto()});
    grid->setRowSpacing(4);
    grid->add(a, 0, 0);
    grid->add(b, 1, 0);
    b->setHorizontalAlignment(Align::end);
    return grid;
}

// The slider and readout come from the caller, which keeps setting their values; here they are
// only styled and placed. The slider's automation name is the untranslated title, while the
// visible label is translated.
StackPanel* Builder::slider(const std::string& title, AccentSlider* slider, TextBlock* readout) {
    auto* titleText = new TextBlock(L10n::tr(title));  // l10n: marked
    titleText->setFontSize(11.5);
    titleText->setForeground(Pal::text);
    titleText->setVerticalAlignment(Align::center);
    titleText->setTextTrimming(TextTrimming::characterEllipsis);
    readout->setFontSize(11);
    readout->setForeground(Pal::secondary);
    readout->setHorizontalAlignment(Align::end);
    readout->setVerticalAlignment(Align::center);
    // Title and readout side by side: a long title gives way before it can run under the value.
    auto* top = new Grid;
    top->setColumns({UI::GridLength::Star(), UI::GridLength::Auto()});
    top->add(titleText, 0, 0);
    top->add(readout, 0, 1);
    slider->setHorizontalAlignment(Align::stretch);
    slider->setAutomationName(title);
    auto* row = new StackPanel(Orientation::vertical, 0);
    row->add(top);
    row->add(slider);
    return row;
}

FontIcon* Builder::icon(const std::string& glyph, double size, Color color) {
    return new FontIcon(glyph, size, color, Glyph::font());
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<char32_t>& glyphSheetCodes() {
    static const std::vector<char32_t> codes = {
        0xE7C9, 0xE7C2, 0xE77A, 0xE8B0, 0xEDB5, 0xE71E, 0xE771, 0xE790, 0xE70F, 0xEE56, 0xED63,
        0xE95E, 0xEB51, 0xE75C, 0xE72C, 0xE7AD, 0xEDFB, 0xEDC6, 0xEF20, 0xE8C8, 0xF413, 0xE9A6,
        0xE740, 0xE73F, 0xE8B7, 0xE890, 0xED1A, 0xE7B3, 0xE897, 0xE9CE, 0xE71C, 0xE80A, 0xF0E2,
        0xE721, 0xE773, 0xE73E, 0xE7BA, 0xE7A7, 0xE70D, 0xE76C, 0xE7E6, 0xEDE3, 0xE8A9, 0xE14C,
    };
    return codes;
}

Border* Builder::glyphSheet() {
    auto* wrap = new WrapGrid(70, 50);
    for (char32_t code : glyphSheetCodes()) {
        auto* cell = new StackPanel(Orientation::vertical, 0);
        cell->setVerticalAlignment(Align::center);
        auto* glyph = new FontIcon(Glyph::of(code), 20, Pal::text, Glyph::font());
        glyph->setHorizontalAlignment(Align::center);
        // The label is the code point in four upper-case hex digits, 0xE7C9 as "E7C9", so a glyph
        // that draws wrongly can be traced to its entry.
        auto* label = new TextBlock(L10n::tr(Text::format("%04X", unsigned(code))));
        label->setFontSize(10);
        label->setForeground(Pal::secondary);
        label->setHorizontalAlignment(Align::center);
        cell->add(glyph);
        cell->add(label);
        wrap->add(cell);
    }
    auto* sheet = new Border;
    sheet->setBackground(Pal::panelDeep);
    sheet->setWidth(800);
    sheet->setHorizontalAlignment(Align::center);
    sheet->setVerticalAlignment(Align::center);
    sheet->setChild(wrap);
    return sheet;
}

// Drawn on a 20 x 20 design square that is scaled to `side`. Pen widths scale with it: at side 13
// the 1.6 outline is about 1.04 pixels wide.
Drawing* bandageIcon(double side, Color color) {
    const QColor ink = toQColor(color);
    return new Drawing(side, side, [side, ink](QPainter& painter) {
        painter.scale(side / 20, side / 20);
        // Moving the origin to the centre and back makes the turn happen about (10, 10). Both
        // shapes are centred there, so the tilted plaster stays in the middle of the square.
        painter.translate(10, 10);
        painter.rotate(-45);
        painter.translate(-10, -10);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ink, 1.6));
        // The radius 3.75 is half the height of 7.5, which makes the ends full half circles.
        painter.drawRoundedRect(QRectF(1, 6.25, 18, 7.5), 3.75, 3.75);  // the strip
        painter.setPen(QPen(ink, 1.3));
        painter.drawRect(QRectF(7.25, 6.25, 5.5, 7.5));  // the pad
    });
}

}  // namespace Panels
