// The tool strip: a button per canvas tool, the view buttons, and at its right end the file
// breadcrumb, the "Before" chip and the help button; the drawn tool icons; the before chip's
// look.

#include <filesystem>

#include <QLayout>
#include <QPainter>
#include <QPainterPath>

#include "App/Canvas/PictureCanvas.h"
#include "App/L10n/L10n.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "NativeShim/System.h"

using namespace UI;

namespace {

// A drawn tool icon, recoloured by the strip.
class DrawnIcon : public Drawing {
public:
    // The base class starts with an empty painter and gets the real one in the body, when figures_
    // and color_ are ready. The painter holds this, so it belongs to this one object. The figures
    // use the coordinates of the 20 by 20 box.
    DrawnIcon(App::ToolIconFigures figures, Color color)
        : Drawing(20, 20, {}), figures_(std::move(figures)), color_(color) {
        setPaint([this](QPainter& p) { paintFigures(p); });
    }
    // refreshToolStrip sets the colour of every icon on each call; the early return spares a
    // repaint to those that keep theirs.
    void setColor(Color color) {
        if (color == color_) return;
        color_ = color;
        update();
    }
    Color color() const { return color_; }
    size_t figureCount() const { return figures_.figures.size(); }

private:
    void paintFigures(QPainter& p) {
        const QColor ink = toQColor(color_);
        p.setRenderHint(QPainter::Antialiasing);
        // Turns the figures around the centre of the box, not its corner. The calls act on a point
        // in reverse order: with a rotation of 90, (10, 2) moves to (0, −8), turns to (8, 0) and
        // lands on (18, 10).
        if (figures_.rotation != 0) {
            p.translate(10, 10);
            p.rotate(figures_.rotation);
            p.translate(-10, -10);
        }
        // Figures are painted in list order, so a later one lies over an earlier one.
        for (const App::Figure& f : figures_.figures) {
            // A new QPen has square caps and bevel joins, so the round ones are set only where the
            // figure asks for them.
            QPen pen(ink, f.stroke);
            if (f.roundCaps) {
                pen.setCapStyle(Qt::RoundCap);
                pen.setJoinStyle(Qt::RoundJoin);
            }
            p.setPen(pen);
            // Only a dot is filled. It still gets the pen's outline, so a dot 4 wide with a stroke
            // of 1 measures 5 across.
            p.setBrush(f.kind == App::Figure::Kind::dot ? QBrush(ink) : Qt::NoBrush);
            const QRectF box(f.x, f.y, f.w, f.h);
            switch (f.kind) {
                case App::Figure::Kind::roundedRect: p.drawRoundedRect(box, f.radius, f.radius); break;
                case App::Figure::Kind::rect: p.drawRect(box); break;
                case App::Figure::Kind::ellipse:
                case App::Figure::Kind::dot: p.drawEllipse(box); break;
                case App::Figure::Kind::polyline: {
                    QPainterPath path;
                    // The first point starts the path and each later one adds a line. The path is
                    // not closed, so a closed shape has to repeat its first point; an empty list
                    // draws nothing.
                    for (size_t i = 0; i < f.points.size(); ++i) {
                        const QPointF pt(float(f.points[i].first), float(f.points[i].second));
                        if (i == 0) path.moveTo(pt);
                        else path.lineTo(pt);
                    }
                    p.drawPath(path);
                    break;
                }
            }
        }
    }
    App::ToolIconFigures figures_;
    Color color_;
};

Border* separator() {
    auto* line = new Border;
    line->setBackground(Pal::hairline);
    line->setWidth(1);
    line->setHeight(16);
    line->setMargin(Thickness(2, 0, 2, 0));
    line->setVerticalAlignment(Align::center);
    return line;
}

// Without a separate name the tooltip's English text becomes the automation name. The tooltip is
// translated, the automation name is not. The caller places the returned button in a panel.
Button* plain(Element* content, const std::string& tooltip, const std::optional<std::string>& name,
              std::function<void()> action) {
    auto* button = new Button;
    button->setContent(content);
    button->setMinWidth(26);
    button->setPadding(Thickness(4, 2, 4, 2));
    button->setBackground(transparent);
    button->setVerticalAlignment(Align::center);
    button->setToolTipText(L10n::tr(tooltip));  // l10n: marked
    button->setAutomationName(name.value_or(tooltip));
    button->onClick = std::move(action);
    return button;
}

}  // namespace

// Returns null for a tool without drawn figures; buildToolStrip then takes the tool's font glyph.
// The icon starts in the colour of an unselected tool, and refreshToolStrip recolours it.
Element* MainWindow::drawnToolIcon(App::Tool tool) {
    auto figures = App::drawnToolIcon(tool);
    if (!figures) return nullptr;
    return new DrawnIcon(std::move(*figures), Pal::secondary);
}

// Keeps typingInBox at 1 while the box has the focus. It is a flag and not a count: when the focus
// moves between two tracked boxes, Qt reports the loss before the gain, so it ends at 1. The
// handlers are assigned, so they replace any the box had before.
void MainWindow::trackTyping(TextBox* box) {
    if (!box) return;
    std::weak_ptr<App> weak = app;
    box->onGotFocus = [weak] {
        if (auto a = weak.lock()) a->typingInBox = 1;
    };
    box->onLostFocus = [weak] {
        if (auto a = weak.lock()) a->typingInBox = 0;
    };
}

// Fills the tool row and the right end, and records the buttons, icons and labels in members that
// the refresh and fit methods work on. The two refresh calls at the end therefore have to stay
// after everything they colour or hide.
Grid* MainWindow::buildToolStrip() {
    auto* root = new Grid;
    root->setBackground(Pal::panelDeep);
    root->setPadding(Thickness(10, 4, 10, 4));
    root->setColumns({GridLength::Star(), GridLength::Auto()});
    std::weak_ptr<App> weak = app;

    auto* tools = new StackPanel(UI::Orientation::horizontal, 6);
    toolRow = tools;
    for (App::Tool tool : App::stripTools()) {
        const App::ToolInfo& info = App::info(tool);
        auto* content = new StackPanel(UI::Orientation::vertical, 1);
        Element* icon = drawnToolIcon(tool);
        if (!icon) icon = new FontIcon(Glyph::of(info.glyph), 16, Pal::secondary, Glyph::font());
        icon->setHorizontalAlignment(Align::center);
        icon->setHeight(22);
        // The icon goes in first and the label second; refreshToolStrip finds them by these
        // positions.
        content->add(icon);
        auto* label = barText(L10n::tr(info.name), 9.5, Pal::secondary);  // l10n: marked
        label->setTextTrimming(TextTrimming::none);  // a tool's name is never cut; the path gives way
        label->setHorizontalAlignment(Align::center);
        // A label that is switched off is still created and recorded, so toolLabels has an entry
        // for each tool in the strip.
        label->setShown(app->prefs.showToolLabels);
        content->add(label);
        toolLabels.emplace_back(label);
        toolIcons[tool] = icon->asWidget();

        auto* button = new Button;
        button->setContent(content);
        button->setMinWidth(40);
        button->setPadding(Thickness(4, 2, 4, 2));
        button->setCornerRadius(5);
        button->setToolTipText(L10n::tr(info.name) + " (" + info.key + ")");  // l10n: marked
        button->setAutomationName(std::string(info.name) + ", " + info.key);
        button->onClick = [this, weak, tool] {
            if (auto a = weak.lock()) a->setTool(tool);
            // The click leaves the keyboard focus with the button; handing it to the canvas view
            // lets the next key press go there.
            if (canvas && canvas->view) canvas->view->focus();
        };
        toolButtons[tool] = button;
        tools->add(button);
    }
    tools->add(separator());
    tools->add(plain(new FontIcon(Glyph::of(0xE73F), 15, Pal::secondary, Glyph::font()), "Zoom to Fit (Ctrl+0)",
                     "Fit image to window, Ctrl+0", [weak] {
                         if (auto a = weak.lock()) a->zoomFit();
                     }));
    auto* actualSize = barText(L10n::tr("1:1"), 11.5, Pal::secondary, 600);
    actualSize->setTextTrimming(TextTrimming::none);
    tools->add(plain(actualSize, "Actual Size (Ctrl+1)", "Actual size, Ctrl+1",
                     [weak] {
                         if (auto a = weak.lock()) a->zoomTo(1.0);
                     }));
    tools->add(separator());
    auto* left = new FontIcon(Glyph::of(0xE7AD), 15, Pal::secondary, Glyph::font());
    // Left and right use the same glyph; the mirrored one stands for the left turn.
    left->setMirrored(true);
    // Makes one click action per direction, −90 for left and 90 for right. The open document is
    // looked up at the click, so the buttons do nothing while there is none.
    const auto turn = [weak](int64_t degrees) {
        return [weak, degrees] {
            if (auto a = weak.lock(); a && a->doc) a->turnFrame(a->doc->path, degrees, true);
        };
    };
    tools->add(plain(left, "Rotate Left—display only (Ctrl+[)", "Rotate left, Ctrl+left bracket, display only", turn(-90)));
    tools->add(plain(new FontIcon(Glyph::of(0xE7AD), 15, Pal::secondary, Glyph::font()), "Rotate Right—display only (Ctrl+])",
                     "Rotate right, Ctrl+right bracket, display only", turn(90)));
    autoRotateLabel = barText(L10n::tr("Auto-Rotate All"), 11.5, Pal::secondary, 600);
    autoRotateLabel->setTextTrimming(TextTrimming::none);
    autoRotateButton = plain(autoRotateLabel,
                             "Auto-Rotate: turns images upright based on faces, syncing each roll so images without faces "
                             "match the rest of the roll.",
                             "Auto-Rotate", [weak] {
                                 if (auto a = weak.lock()) a->autoRotate();
                             });
    tools->add(autoRotateButton);
    // The tools keep their whole width; the breadcrumb on the right gives way to them.
    QSizePolicy whole = tools->asWidget()->sizePolicy();
    // With the Minimum policy Qt treats the size hint as the least width, so the layout cannot
    // squeeze the row below it.
    whole.setHorizontalPolicy(QSizePolicy::Minimum);
    tools->asWidget()->setSizePolicy(whole);
    root->add(tools, 0, 0);

    auto* right = new StackPanel(UI::Orientation::horizontal, 10);
    // Kept so that fitToolStrip can add up the widths of the parts placed here.
    toolStripEnd = right;
    right->setHorizontalAlignment(Align::end);
    auto* crumb = new StackPanel(UI::Orientation::horizontal, 4);
    crumb->setVerticalAlignment(Align::center);
    auto* folderIcon = new FontIcon(Glyph::of(0xE8B7), 11, Pal::secondary, Glyph::font());
    folderIcon->setVerticalAlignment(Align::center);
    crumb->add(folderIcon);
    // The path gives way before the tool labels do, whose words are longer in some languages.
    crumbFolder = barText("", 11.5, Pal::secondary, 600);
    crumbFolder->setMaxWidth(110);
    crumb->add(crumbFolder);
    crumb->add(barText("\u203A", 11.5, Pal::mark));
    fileLabel = barText("", 11.5, Pal::secondary);
    fileLabel->setMaxWidth(150);
    crumb->add(fileLabel);
    // The whole row of icon, folder, arrow and file name becomes one button. The path is read at
    // the click, and the locked pointer keeps its string alive during the call.
    crumbButton = plain(crumb, "Click to show in the file manager", "Show in File Manager", [weak] {
        if (auto a = weak.lock(); a && a->doc) qb_reveal(a->doc->path.c_str());
    });
    right->add(crumbButton);

    auto* chip = new Border;
    chip->setCornerRadius(5);
    chip->setPadding(Thickness(7, 2, 7, 2));
    chip->setVerticalAlignment(Align::center);
    auto* chipRow = new StackPanel(UI::Orientation::horizontal, 5);
    beforeIcon = new FontIcon(Glyph::of(0xED1A), 10, Pal::secondary, Glyph::font());
    beforeIcon->setVerticalAlignment(Align::center);
    beforeText = barText(L10n::tr("Before"), 11.5, Pal::secondary);
    beforeText->setTextTrimming(TextTrimming::none);
    beforeKey = barText("P", 10, Pal::mark);
    beforeKey->setTextTrimming(TextTrimming::none);
    chipRow->add(beforeIcon);
    chipRow->add(beforeText);
    chipRow->add(beforeKey);
    chip->setChild(chipRow);
    chip->setToolTipText(L10n::tr("Hold to see the scan as it was before the repair. P leaves it on."));
    chip->onPointerPressed = [this, weak](PointerEvent& e) {
        auto a = weak.lock();
        if (!a) return;
        e.handled = true;
        // Remembers the state from before the press so that release can bring it back. If the view
        // showed the repair, it goes to before and back again; if before was already left on, it
        // stays on through both.
        beforeHeldWas = a->showingBefore;
        if (!a->showingBefore) {
            a->showingBefore = true;
            if (canvas) canvas->show();
        }
        refreshBeforeChip();
    };
    chip->onPointerReleased = [this, weak](PointerEvent& e) {
        auto a = weak.lock();
        // The optional also tells whether a press is under way. A release without one is ignored
        // and not marked as handled.
        if (!a || !beforeHeldWas) return;
        e.handled = true;
        const bool was = *beforeHeldWas;
        beforeHeldWas.reset();
        // The canvas is redrawn only if the state really changes, so holding the chip while before
        // is already on costs no redraw.
        if (a->showingBefore != was) {
            a->showingBefore = was;
            if (canvas) canvas->show();
        }
        refreshBeforeChip();
    };
    beforeChip = chip;
    right->add(chip);
    helpButton = plain(new FontIcon(Glyph::of(0xE897), 15, Pal::secondary, Glyph::font()), "How to use Quenby", "Help",
                       [weak] {
                           if (auto a = weak.lock()) a->support.showHelp();
                       });
    right->add(helpButton);
    root->add(right, 0, 1);
    // fitToolStrip measures through toolStripView, which is not set in this method; calls made
    // before it is set simply return.
    root->onSizeChanged = [this] { fitToolStrip(); };

    refreshToolStrip();
    refreshBeforeChip();
    return root;
}

// Brings each button in line with app->tool: automation status, background and ink. It changes
// what is there and builds nothing, so it can run again at any time.
void MainWindow::refreshToolStrip() {
    for (auto& [tool, button] : toolButtons) {
        if (!button) continue;
        const bool selected = tool == app->tool;
        button->setAutomationStatus(selected ? "selected" : "");
        // The selected tool gets the accent at 0x59 of 0xFF, about 35 percent; the others get a
        // fully transparent fill, which also clears an earlier selection.
        button->setBackground(selected ? Pal::accent.withAlpha(0x59) : Color{0, 0, 0, 0});
        const Color ink = selected ? Pal::text : Pal::secondary;
        if (auto* stack = dynamic_cast<StackPanel*>(button->content())) {
            const auto children = stack->children();
            if (!children.empty()) {
                // The icon is either a font glyph or a DrawnIcon, and the two take their colour
                // through different calls. Both casts are tried and the one that does not fit
                // gives null.
                if (auto* glyph = dynamic_cast<FontIcon*>(children[0])) glyph->setForeground(ink);
                if (auto* drawn = dynamic_cast<DrawnIcon*>(children[0])) drawn->setColor(ink);
            }
            if (children.size() > 1)
                if (auto* label = dynamic_cast<TextBlock*>(children[1])) label->setForeground(ink);
        }
    }
}

// The breadcrumb takes what the tools, the Before chip and the help button leave; squeezed past
// a few letters it would show a lone folder icon, so it steps aside instead.
void MainWindow::fitToolStrip() {
    if (!toolStripView || !toolRow || !toolStripEnd || !crumbButton) return;
    constexpr int spacing = 10;  // of the stack at the right end
    const QMargins pad = toolStripView->asWidget()->layout()->contentsMargins();
    // With a strip 1000 wide, margins of 10 on both sides and tools of 700, 280 is left. A chip of
    // 70 and a help button of 34, each with 10 of spacing, leave 280 − 80 − 44 = 156, so the
    // breadcrumb shows; with tools of 790 only 66 would be left and it hides.
    int room = toolStripView->width() - pad.left() - pad.right() - toolRow->asWidget()->sizeHint().width();
    for (QObject* o : toolStripEnd->asWidget()->children()) {
        auto* part = qobject_cast<QWidget*>(o);
        // The breadcrumb's own width is left out, since it is the part being decided on. A hidden
        // Before chip takes no room.
        if (part && part != crumbButton->asWidget() && !part->isHidden()) room -= part->sizeHint().width() + spacing;
    }
    constexpr int readable = 80;  // the folder icon, the arrow and a few letters of the name
    crumbButton->setShown(room >= readable);
}

void MainWindow::refreshBeforeChip() {
    if (!beforeChip) return;
    const bool compare = app->hasRepairToCompare();
    // Showing or hiding the chip changes the room for the breadcrumb, so the strip is refitted,
    // but only when the visibility really changes.
    if (compare != beforeChip->shown()) {
        beforeChip->setShown(compare);
        fitToolStrip();
    }
    const bool before = app->showingBefore;
    // Near-solid accent, 230 of 255, while the unrepaired scan is shown; otherwise a faint white
    // of 15 of 255.
    beforeChip->setBackground(before ? Pal::accent.withAlpha(230) : white.withAlpha(15));
    const Color ink = before ? white : Pal::secondary;
    if (beforeText) beforeText->setForeground(ink);
    if (beforeKey) beforeKey->setForeground(before ? white.withAlpha(0xB0) : Pal::mark);  // readable on the accent
    if (beforeIcon) {
        beforeIcon->setForeground(ink);
        beforeIcon->setGlyph(Glyph::of(before ? 0xE890 : 0xED1A));
    }
    if (previewRepairCheck) {
        previewRepairCheck->enabled = compare;
        previewRepairCheck->setOpacity(compare ? 1.0 : 0.45);
        // The check box means the opposite of before: checked shows the repair. Equal values
        // therefore mean that the two are out of step. With before on and the box still checked,
        // the box is unchecked.
        if (previewRepairCheck->isChecked == before) {
            // Raised just around the write and the redraw, which marks the change as coming from
            // here and not from a click. It must be lowered again right after.
            syncingPreview = true;
            previewRepairCheck->isChecked = !before;
            previewRepairCheck->redraw();
            syncingPreview = false;
        }
    }
}
