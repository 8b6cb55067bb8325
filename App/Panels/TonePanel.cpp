// The Tone panel's view: rows, sections, resets, the clip menu and the summary lines.

#include "App/Panels/TonePanel.h"

#include <algorithm>
#include <cmath>

#include "App/L10n/L10n.h"
#include "App/Panels/Bitmap.h"
#include "App/Viewer/Scope.h"
#include "App/Controls/Glyph.h"
#include "App/Controls/Pal.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

using namespace UI;

namespace {

// A row's number as its readout shows it.
std::string readoutText(const Tone::Row& row, double v) { return L10n::tr(row.format(v)); }  // l10n: marked

// The number in the value box (or, failing that, the readout, or the neutral value).
double currentNumber(const Tone::Row& row, const std::string& typed, const std::string& shown) {
    if (const auto v = row.parse(typed)) return *v;
    if (const auto v = row.parse(shown)) return *v;
    return row.neutral;
}

}  // namespace

// The summary widgets can be handed in by the caller. Those that are missing are made here and
// also recorded in `madeSummary_`, so refreshToneSummary() has something to write to in both
// cases. The header note is not made here; it comes later through headerNoteMade().
TonePanel::TonePanel(std::shared_ptr<App> app, Panels::Builder& builder, Summary summary, Hooks hooks)
    : app_(app), builder_(builder), summary_(summary), hooks_(std::move(hooks)) {
    if (!summary_.rawNote) {
        summary_.rawNote = note("Tone is not saved to the DNG.", 11);
        summary_.rawNote->setTextWrapping(TextWrapping::wrap);
        summary_.rawNote->setShown(false);
        madeSummary_.push_back(summary_.rawNote);
    }
    if (!summary_.summary) {
        summary_.summary = new TextBlock("no adjustments");
        summary_.summary->setFontSize(11);
        summary_.summary->setForeground(Pal::secondary);
        summary_.summary->setHorizontalAlignment(Align::end);
        madeSummary_.push_back(summary_.summary);
    }
    if (!summary_.hiddenRow) {
        summary_.hiddenRow = new StackPanel(UI::Orientation::horizontal, 8);
        summary_.hiddenRow->setShown(false);
        madeSummary_.push_back(summary_.hiddenRow);
    }
}

TextBlock* TonePanel::note(const std::string& english, double size, bool translated) {
    // Text that was translated while it was put together is passed with `translated` set, so it is
    // not looked up a second time.
    auto* t = new TextBlock(translated ? english : L10n::tr(english));  // l10n: marked
    t->setFontSize(size);
    t->setForeground(Pal::secondary);
    t->setTextTrimming(TextTrimming::characterEllipsis);
    return t;
}

// Points the application's tone hooks at this panel. The lambdas hold a bare `this`, so they may
// be called only while the panel exists.
void TonePanel::install() {
    auto app = app_.lock();
    if (!app) return;
    App::Host& h = app->host;
    h.syncToneSliders = [this] { syncToneSliders(); };
    h.arrangeTone = [this] { arrangeTone(); };
    h.refreshToneControls = [this] {
        refreshToneSummary();
        refreshToneResets();
    };
    h.showHistogram = [this](const Thumb& t) { showHistogram(t); };
    h.showScope = [this](const Thumb& t) { showScope(t); };
    h.pickingNeutralChanged = [this](bool on) { pickingNeutralChanged(on); };
    h.refreshToneSummary = [this] { refreshToneSummary(); };
}

void TonePanel::headerNoteMade(UI::TextBlock* note) {
    // The header can be built after the panel, so its note is filled in as soon as it arrives
    // instead of at the next edit.
    summary_.headerNote = note;
    refreshToneSummary();
}

void TonePanel::toneEdited() {
    // For edits written straight into the document's adjustments, such as a reset, a double-click
    // or Desaturate. A moving slider does not come this way; its own handler schedules the tone.
    if (auto app = app_.lock()) app->viewer.toneChanged();
}

// ---- rows ----

std::vector<Element*> TonePanel::ranged(const std::string& section, const std::vector<Tone::Row>& set) {
    // Builds the rows and notes which editor numbers they received. If the light section had six
    // rows they would be 0 to 5 and the next section would start at 6. Levels and split call this
    // more than once, and their numbers add up under the one key. Only light and levels rows can
    // show the clipping preview.
    const int first = int(toneEditors.size());
    auto elements = rows(set, section == "light" || section == "levels");
    auto& ring = toneRingRanges[section];
    for (int i = first; i < int(toneEditors.size()); ++i) ring.push_back(i);
    return elements;
}

// Builds one line for each row: label, slider and a value that can be scrubbed or typed. The
// slider is the meeting point: dragging, scrubbing, typing and the arrow keys all set its value,
// and its handler alone passes that on to the document. A hue row returns two elements, the line
// and a color strip, so the result can be longer than `set`.
std::vector<Element*> TonePanel::rows(const std::vector<Tone::Row>& set, bool arms) {
    std::vector<Element*> out;
    for (const Tone::Row& row : set) {
        auto* slider = new AccentSlider;
        slider->setMinimum(row.sliderMin());
        slider->setMaximum(row.sliderMax());
        slider->stepFrequency = row.sliderStep();
        // The inspector's slider is about 100 px for ranges such as Exposure's 10 EV: a drag
        // spans the range over 400 px (0.025 EV a pixel), Shift ten times finer.
        slider->dragSpan = 400;
        slider->setNeutral(row.sliderNeutral());
        // The slider has its own scale, and toSlider() and fromSlider() convert to and from the
        // setting. Numbers from one side must not be given to the other unconverted.
        slider->setValue(row.toSlider(row.neutral));
        slider->setAutomationName(row.name);
        slider->setVerticalAlignment(Align::center);

        auto* readout = new TextBlock(row.decimals ? Text::format("%.2f", row.neutral) : "0");
        readout->setFontSize(10.5);
        readout->setForeground(Pal::secondary);
        readout->setTextAlignment(TextAlignment::right);
        readout->setHorizontalAlignment(Align::end);
        readout->setVerticalAlignment(Align::center);

        auto* box = new TextBox;
        box->setShown(false);
        box->setFontSize(10.5);
        box->setMinWidth(0);
        box->setMinHeight(0);
        box->setPadding(Thickness(2, 0, 2, 0));
        box->setAutomationName(row.name + " value");

        auto* valueBox = new Grid;
        valueBox->setBackground(transparent);
        // Readout and text box share one cell, and the code below shows one of them at a time.
        valueBox->add(readout);
        valueBox->add(box);
        valueBox->setToolTipText(L10n::tr(row.hue ? "Drag to scrub, click to type a value"
                                                  : "Drag to scrub, click to type a value, double-click to reset"));

        auto* label = new TextBlock(L10n::tr(row.name));  // l10n: marked
        label->setFontSize(10.5);
        label->setForeground(Pal::text);
        label->setVerticalAlignment(Align::center);
        label->setTextTrimming(TextTrimming::characterEllipsis);
        label->Element::setMargin(Thickness(6, 0, 0, 0));

        auto* grid = new Grid;
        grid->setColumns({GridLength::Pixel(66), GridLength::Star(), GridLength::Pixel(34)});
        grid->setColumnSpacing(6);
        grid->add(label, 0, 0);
        grid->add(slider, 0, 1);
        grid->add(valueBox, 0, 2);
        if (row.name == "Balance")
            grid->setToolTipText(
                L10n::tr("Where shadows end and highlights begin. Positive gives the highlight tone more of the range."));

        // The handlers keep a pointer to the row, so the vector passed in must live as long as the
        // controls; a temporary one would leave them pointing at nothing.
        const Tone::Row* r = &row;
        QPointer<AccentSlider> s = slider;
        QPointer<TextBlock> shown = readout;
        QPointer<TextBox> typing = box;
        // Runs on a change of the slider, whether from the user or from syncToneSliders(). The
        // readout follows each time, but the document is written only when the number differs and
        // no sync is under way.
        slider->handlers.push_back([this, r, s, shown, arms] {
            auto app = app_.lock();
            if (!app || !app->doc || !s) return;
            const float v = r->fromSlider(s->value());
            if (shown) {
                shown->setText(readoutText(*r, v));
                shown->setForeground(r->hue || double(v) == r->neutral ? Pal::secondary : Pal::text);
            }
            // Without the `syncingTone` test, a sync could write back a number slightly changed by
            // the trip through the slider's scale, and schedule a render for it.
            if (v != r->get(app->doc->adjust) && !app->viewer.syncingTone) {
                r->set(app->doc->adjust, v);
                // Asked on each change too, so Alt pressed or let go in the middle of a drag takes
                // effect at the next movement.
                if (arms) updateClipPreview();
                app->viewer.scheduleTone();
            }
        });
        if (arms)
            slider->onDrag = [this](bool dragging) {
                // The flag is set before the call because updateClipPreview() reads it; at the end
                // of the drag the same call turns the preview off.
                if (auto app = app_.lock()) app->viewer.levelsDragging = dragging;
                updateClipPreview();
            };
        toneSliders.push_back({r, slider, readout, box, grid});

        // The number is taken before the push below, so it is this row's own index in
        // `toneEditors`, the one moveToneEditor() looks for.
        const int editor = int(toneEditors.size());
        // Swaps the readout for the text box and tells whether typing can start. moveToneEditor()
        // depends on the answer: a disabled row returns false and Tab goes on to the next.
        const auto openEdit = [this, r, s, shown, typing] {
            if (!s || !shown || !typing || !s->enabled) return false;
            typing->setText(shown->text());
            shown->setShown(false);
            typing->setShown(true);
            typing->focus();
            // A box that is not on screen does not get the focus. It is closed again, so that no
            // open box is left behind without a cursor in it.
            const bool focused = typing->asWidget()->hasFocus();
            dlog("tone: value box " + r->name + " focus " + (focused ? "true" : "false"));
            if (focused) {
                static_cast<QLineEdit*>(typing->asWidget())->selectAll();
                return true;
            }
            typing->setShown(false);
            shown->setShown(true);
            return false;
        };
        toneEditors.push_back(openEdit);
        // Closes the box, then applies its text. Text that does not parse is dropped and the
        // slider keeps its value.
        const auto commitEdit = [r, s, shown, typing] {
            // Hiding the box or moving the focus can call this again through `onLostFocus`; the
            // test for a closed box makes the second call do nothing.
            if (!typing || !typing->shown()) return;
            typing->setShown(false);
            if (shown) shown->setShown(true);
            const auto v = r->parse(typing->text());
            if (!v || !s) return;
            // Log rows keep the base-2 logarithm on the slider, so a typed 4 becomes 2. The floor
            // of 1e-6 keeps zero and negative numbers away from log2.
            s->setValue(r->log ? std::log2(std::max(1e-6, *v)) : *v);
        };

        if (hooks_.trackTyping) hooks_.trackTyping(box);
        box->onLostFocus = commitEdit;
        box->onPreviewKeyDown = [this, r, s, shown, typing, commitEdit, editor](KeyEvent& e) {
            switch (e.key) {
                case Qt::Key_Tab:
                case Qt::Key_Backtab:
                    // The value is committed before the next editor opens. Qt reports Shift+Tab as
                    // Backtab; the `shiftDown` hook covers a plain Tab that arrives with Shift
                    // held.
                    commitEdit();
                    e.handled = true;
                    moveToneEditor(editor, e.key == Qt::Key_Backtab || (hooks_.shiftDown && hooks_.shiftDown()));
                    return;
                case Qt::Key_Return:
                case Qt::Key_Enter:
                    commitEdit();
                    e.handled = true;
                    if (hooks_.focusCanvas) hooks_.focusCanvas();
                    return;
                case Qt::Key_Escape:
                    // The box is hidden before the focus goes to the canvas, so the commit on lost
                    // focus finds it closed and the typed text is dropped.
                    if (typing) typing->setShown(false);
                    if (shown) shown->setShown(true);
                    e.handled = true;
                    if (hooks_.focusCanvas) hooks_.focusCanvas();
                    return;
                case Qt::Key_Up:
                case Qt::Key_Down: {
                    // The arrows step from the number in the box, even one not committed yet. The
                    // slider moves at once, so the picture follows, and the box stays open with
                    // the new number in it.
                    e.handled = true;
                    if (!s || !typing) return;
                    const bool shift = (e.modifiers & Qt::ShiftModifier) || (hooks_.shiftDown && hooks_.shiftDown());
                    const double v = r->stepped(currentNumber(*r, typing->text(), shown ? shown->text() : ""),
                                                e.key == Qt::Key_Up, shift);
                    s->setValue(r->log ? std::log2(std::max(1e-6, v)) : v);
                    typing->setText(readoutText(*r, v));
                    return;
                }
                default:
                    return;
            }
        };

        // Scrubbing: a press that moves 3 pixels drags the value; one that does not is a click.
        struct Press {
            // The state of one press, shared by the three pointer handlers through a shared
            // pointer; `x` and `value` stay as they were at the press.
            bool active = false, dragged = false;
            double x = 0, value = 0;
        };
        auto press = std::make_shared<Press>();
        valueBox->onPointerPressed = [press, s, typing](PointerEvent& e) {
            // While the box is open the pointer belongs to the text in it. Other buttons and
            // disabled rows start no scrub either.
            if (!s || !typing || typing->shown() || !s->enabled || e.button != Qt::LeftButton) return;
            *press = {true, false, e.position.x(), s->value()};
            e.handled = true;
        };
        valueBox->onPointerMoved = [press, r, s](PointerEvent& e) {
            if (!press->active || !s) return;
            // The distance is measured from the press and not from the last move, so no rounding
            // adds up. A move of 2 does nothing; at 5 the value is scrubbed by the full 5. Once a
            // drag has begun, coming back to within 3 pixels still scrubs and does not turn it
            // into a click.
            const double dx = e.position.x() - press->x;
            if (!press->dragged && std::abs(dx) < 3) return;
            press->dragged = true;
            s->setValue(r->scrubbed(press->value, dx));
        };
        valueBox->onPointerReleased = [press, openEdit](PointerEvent&) {
            if (!press->active) return;
            // Read before the press is cleared, since clearing resets `dragged` as well.
            const bool click = !press->dragged;
            *press = {};
            if (click) openEdit();
        };

        grid->onDoubleTapped = [this, r, shown, typing](PointerEvent&) {
            auto app = app_.lock();
            // Hue rows have no double-click reset, and their tooltip does not offer one.
            if (r->hue || !app || !app->doc) return;
            // The first click of the pair may have opened the text box, so the readout is put back
            // before the neutral value is written.
            if (typing) typing->setShown(false);
            if (shown) shown->setShown(true);
            r->set(app->doc->adjust, float(r->neutral));
            toneEdited();
        };

        out.push_back(grid);
        if (row.hue) {
            auto* strip = new Grid;
            strip->setHeight(3);
            // The margins line the strip up with the slider: 66 for the label and 6 of spacing on
            // the left, 34 for the value and 6 on the right. They must change along with the
            // grid's columns.
            strip->setMargin(Thickness(72, -4, 40, 0));
            std::vector<GridLength> columns(36, GridLength::Star());
            strip->setColumns(columns);
            for (int i = 0; i < 36; ++i) {
                // Dividing by 35 makes the 36 swatches run from exactly 0 to exactly 1, so both
                // ends of the slider have their color.
                const auto c = Tone::hueColor(i / 35.0);
                auto* swatch = new Border;
                swatch->setBackground(Color{c[0], c[1], c[2], 255});
                strip->add(swatch, 0, i);
            }
            out.push_back(strip);
        }
    }
    return out;
}

// ---- sections ----

UI::Button* TonePanel::reset(const Tone::ResetButton& spec) {
    // The click handler keeps a pointer to the spec, which must therefore outlive the button.
    const Tone::ResetButton* b = &spec;
    auto* button = builder_.panelButton("Reset", false, std::nullopt, [this, b] {
        auto app = app_.lock();
        if (!app || !app->doc) return;
        Tone::resetRows(*b, app->doc->adjust);
        toneEdited();
    });
    button->setHorizontalAlignment(Align::end);
    button->setHorizontalContentAlignment(Align::center);
    button->setToolTipText(L10n::tr(spec.tip));  // l10n: marked
    // The button is stored with its test for something to reset; refreshToneResets() runs that
    // test to enable or dim it.
    toneResets.emplace_back(button, spec.active);
    return button;
}

// Wraps a section's content in a foldable group with an undo button and a right-click menu in its
// header. Histogram and scope only display, so they get no undo.
UI::StackPanel* TonePanel::toneGroup(const std::string& key, const std::vector<Element*>& content, bool open) {
    const std::string title = Tone::sectionTitle(key);
    Button* undo = nullptr;
    if (key != "histogram" && key != "scope") {
        undo = new Button;
        undo->setContent(new FontIcon(Glyph::of(0xE7A7), 9, Pal::secondary, Glyph::font()));
        undo->setBackground(transparent);
        undo->setBorderThickness(0);
        undo->setPadding(Thickness(3, 2, 3, 2));
        undo->setMinWidth(0);
        undo->setMinHeight(0);
        undo->setHorizontalAlignment(Align::end);
        undo->setVerticalAlignment(Align::center);
        undo->setMargin(Thickness(0, 0, 14, 2));
        // Hidden until refreshToneResets() finds that the section differs from its default.
        undo->setShown(false);
        undo->setToolTipText(L10n::tr("Reset " + title + " to its default. Nothing else changes."));
        undo->onClick = [this, key] {
            auto app = app_.lock();
            if (!app || !app->doc) return;
            // The settings are reset first, then the sliders and the curve are drawn from them.
            // The sync writes nothing back and schedules nothing, so the one scheduleTone() at the
            // end covers the whole reset.
            Tone::sectionReset(key, app->doc->adjust);
            syncToneSliders();
            if (hooks_.drawCurve) hooks_.drawCurve();
            app->viewer.scheduleTone();
        };
        toneSectionUndo[key] = undo;
    }
    auto* group = builder_.group(title, content, open, undo);  // l10n: marked
    // The holder is read straight after group() and copied into the handler, as the builder's
    // field may point to another header by the time of the click.
    if (Grid* holder = builder_.toneHeaderHolder) {
        holder->onPointerPressed = [this, key, holder](PointerEvent& e) {
            if (e.button != Qt::RightButton) return;
            headerMenu(key)->showAt(holder, e.position);
            e.handled = true;
        };
    }
    return group;
}

UI::MenuFlyout* TonePanel::headerMenu(const std::string& key) {
    // Each section's menu is made at the first right-click and then used again; nothing in it
    // depends on the current settings.
    if (auto found = headerMenus_.find(key); found != headerMenus_.end()) return found->second;
    auto* menu = new MenuFlyout;
    const std::string title = Tone::sectionTitle(key);
    auto* hide = new MenuFlyoutItem(L10n::tr("Hide " + title));
    hide->onClick = [this, key] {
        auto app = app_.lock();
        if (!app) return;
        auto& hidden = app->prefs.toneHidden;
        // The key goes in only once however often it is hidden. Hiding takes the section off the
        // panel and leaves its adjustments applied, which is why the summary is refreshed to
        // mention them.
        if (std::find(hidden.begin(), hidden.end(), key) == hidden.end()) hidden.push_back(key);
        app->prefs.save();
        arrangeTone();
        // A cleared signature differs from that of any non-empty list, so the line about hidden
        // sections is built again if there is something to tell.
        toneHiddenSig.clear();
        refreshToneSummary();
    };
    menu->add(hide);
    menu->add(new MenuFlyoutSeparator);
    auto* layout = new MenuFlyoutItem(L10n::tr("Panel Layout\u2026"));
    layout->onClick = [this] {
        if (hooks_.openSettings) hooks_.openSettings("panels");
    };
    menu->add(layout);
    headerMenus_[key] = menu;
    return menu;
}

UI::Element* TonePanel::buildScope() {
    scopeImage = new Image;
    scopeImage->setWidth(196);
    scopeImage->setHeight(180);
    // The image is shown pixel for pixel, so the scope has to be rendered at the size shown, which
    // is the 180 passed to Scope::render().
    scopeImage->setStretch(Stretch::none);
    auto* label = new TextBlock(L10n::tr("2\u00d7"));
    label->setFontSize(10);
    label->setForeground(Pal::secondary);
    label->setVerticalAlignment(Align::center);
    label->setTextTrimming(TextTrimming::characterEllipsis);
    scopeZoomButton = new Button;
    scopeZoomButton->setContent(label);
    scopeZoomButton->setPadding(Thickness(6, 1, 6, 1));
    scopeZoomButton->setBackground(transparent);
    scopeZoomButton->setBorderThickness(0);
    scopeZoomButton->setHorizontalAlignment(Align::end);
    scopeZoomButton->setVerticalAlignment(Align::start);
    QPointer<TextBlock> text = label;
    scopeZoomButton->onClick = [this, text] {
        auto app = app_.lock();
        if (!app) return;
        app->viewer.scopeZoom = !app->viewer.scopeZoom;
        // The label names the zoom that the next click gives, not the current one: while zoomed in
        // it reads 1×.
        if (text) text->setText(app->viewer.scopeZoom ? "1\u00d7" : "2\u00d7");
        // Zooming draws again from the bins the viewer already has. With no picture or no bins the
        // empty vector gives a scope without data.
        const std::vector<float> none;
        const Viewer& viewer = app->viewer;
        showScope(Scope::render(app->doc && viewer.scopeBins ? *viewer.scopeBins : none, 180, viewer.scopeZoom,
                                {Pal::panelDeep.r, Pal::panelDeep.g, Pal::panelDeep.b}));
    };
    auto* grid = new Grid;
    grid->add(scopeImage);
    grid->add(scopeZoomButton);
    grid->setToolTipText(L10n::tr("Vectorscope: which way the colors in the view lean, and how strongly. Center is "
                                  "neutral; the line near red is the skin-tone line."));
    // Draws an empty scope now, so the section is not blank before the first picture arrives.
    showScope(Scope::render({}, 180, false, {Pal::panelDeep.r, Pal::panelDeep.g, Pal::panelDeep.b}));
    return toneGroup("scope", {grid}, true);
}

// Makes all the rows first, then puts them into sections, and arranges and fills those last.
// Editor numbers follow the order of the `ranged()` calls here, while the order on screen and for
// Tab comes from the preferences in arrangeTone().
std::vector<Element*> TonePanel::build() {
    tonePreviewCheck = new MacCheck("Preview adjustments (Shift+P)", true, 11.5, false);
    tonePreviewCheck->onToggle = [this](bool on) {
        auto app = app_.lock();
        // A toggle to the state the viewer already has is ignored, so it costs no render.
        if (!app || app->viewer.tonePreview == on) return;
        app->viewer.tonePreview = on;
        app->viewer.scheduleTone();
    };
    histImage = new Image;
    histImage->setWidth(196);
    histImage->setHeight(78);
    histImage->setStretch(Stretch::none);

    const auto light = ranged("light", Tone::lightRows());
    const auto color = ranged("color", Tone::colorRows());
    // The color rows are collected so refreshToneResets() can dim them together on a
    // black-and-white scan.
    for (Element* e : color) toneColorLocked.emplace_back(e);
    const auto levels = ranged("levels", Tone::levelRows());
    const auto channels = ranged("levels", Tone::channelLevelRows());
    for (size_t i = 0; i < channels.size(); ++i) {
        // Two elements belong to each channel: 0 and 1 give channel 1, 2 and 3 give channel 2, 4
        // and 5 give channel 3. This holds only while a channel has exactly two rows and none of
        // them adds a hue strip.
        channelLevelViews.emplace_back(int(i / 2 + 1), channels[i]);
        channels[i]->setShown(false);  // until a per-channel stretch shows them
    }

    auto* autoButton = builder_.panelButton("Auto", false, std::nullopt, [this] {
        if (auto app = app_.lock()) app->viewer.autoLevels();
    });
    autoButton->setToolTipText(L10n::tr("Sets black and white from this image's own histogram, using the clip amount beside it."));
    const double clip = app_.lock() ? app_.lock()->prefs.autoLevelsClip : 0.1;
    autoClipButton = builder_.panelButton(Tone::clipButtonLabel(clip), false, std::nullopt, {});  // l10n: marked
    for (QWidget* w : autoClipButton->asWidget()->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<TextBlock*>(Element::of(w))) autoClipLabel = t;  // the button's last text
    autoClipButton->setToolTipText(L10n::tr(
        "How much may be clipped at each end, and whether each channel is stretched separately.\n\nStretching "
        "separately corrects a cast that lives in the BLACK AND WHITE POINTS\u2014base fog, or one channel running "
        "hotter than the others. A cast sitting in the midtones, endpoints already lined up, is a different problem "
        "and this barely touches it."));
    auto* clipMenu = new MenuFlyout;
    // The menu is filled again each time it opens, so its ticks match the preferences at that
    // moment. It opens at the button's lower left corner.
    autoClipButton->onClick = [this, clipMenu] {
        fillClipMenu(*clipMenu);
        clipMenu->showAt(autoClipButton, QPointF(0, autoClipButton->asWidget()->height()));
    };
    auto* autoRow = new StackPanel(UI::Orientation::horizontal, 6);
    autoRow->add(autoButton);
    autoRow->add(autoClipButton);

    const auto shadows = ranged("split", Tone::splitShadowRows());
    const auto highlights = ranged("split", Tone::splitHighlightRows());
    const auto balance = ranged("split", Tone::splitBalanceRows());

    pickNeutralButton = builder_.panelButton("Pick Neutral", false, Glyph::of(0xE790), [this] {
        // Only asks the viewer to switch. The button's color changes when the application calls
        // back through pickingNeutralChanged().
        if (auto app = app_.lock()) app->viewer.setPickingNeutral(!app->viewer.pickingNeutral);
    });
    pickNeutralButton->setToolTipText(L10n::tr(
        "Drag a box over something that should be gray, such as a wall, a gray card, or pavement. Warmth and Tint are "
        "set so it reads neutral. A click samples a small square. Shortcut: I. Esc cancels."));
    auto* desaturate = builder_.panelButton("Desaturate fully", false, std::nullopt, [this] {
        auto app = app_.lock();
        if (!app || !app->doc) return;
        // Only the saturation changes; warmth, tint and split tones keep their values.
        app->doc->adjust.saturation = 0;
        toneEdited();
    });
    desaturate->setToolTipText(L10n::tr("Takes the color off this scan entirely."));
    auto* pickColumn = new StackPanel(UI::Orientation::vertical, 4);
    pickColumn->add(pickNeutralButton);
    pickColumn->add(desaturate);
    // The picker and Desaturate act on color as well, so they are locked along with the color
    // rows.
    toneColorLocked.emplace_back(pickColumn);

    toneColorNote = note("No effect on a black-and-white scan\u2014there is no color to move. Bending a single channel "
                         "under Curves adds some.",
                         10.5);
    toneColorNote->setTextWrapping(TextWrapping::wrap);
    toneColorNote->setShown(false);
    toneClipHint = note("hold Alt while dragging to show clipping", 10.5);

    const auto& resets = Tone::resetButtons();
    // Makes a new button at each call and adds it to `toneResets`, so it should be called once for
    // a section. A section without a reset gives null.
    const auto resetFor = [&](const std::string& section) -> Button* {
        for (const auto& b : resets)
            if (b.section == section) return reset(b);
        return nullptr;
    };

    std::map<std::string, Element*> sections;
    sections["histogram"] = toneGroup("histogram", {histImage.data()}, true);
    sections["scope"] = buildScope();
    {
        std::vector<Element*> content{static_cast<Element*>(resetFor("light"))};
        content.insert(content.end(), light.begin(), light.end());
        sections["light"] = toneGroup("light", content, true);
    }
    {
        Element* curves = hooks_.buildCurves ? hooks_.buildCurves() : nullptr;
        if (!curves) curves = new Grid;  // the curve editor is the canvas tools' to build
        sections["curves"] = toneGroup("curves", {curves}, false);
    }
    {
        std::vector<Element*> content{static_cast<Element*>(toneClipHint.data())};
        content.insert(content.end(), levels.begin(), levels.end());
        content.insert(content.end(), channels.begin(), channels.end());
        content.push_back(builder_.fittedPair(autoRow, resetFor("levels")));
        sections["levels"] = toneGroup("levels", content, true);
    }
    {
        std::vector<Element*> content{builder_.fittedPair(pickColumn, resetFor("color")), toneColorNote.data()};
        content.insert(content.end(), color.begin(), color.end());
        sections["color"] = toneGroup("color", content, true);
    }
    {
        auto* removeCast = builder_.panelButton("Remove Color Cast", false, std::nullopt, [this] {
            if (auto app = app_.lock()) app->viewer.removeColorCast();
        });
        removeCast->setToolTipText(L10n::tr(
            "Measures the color cast in this image's shadows, such as the green or magenta a color negative scan often "
            "carries, and sets the shadow tone that cancels it. Colored objects are not counted. Undo, or move the "
            "Shadows sliders, to change it."));
        const auto label = [this](const std::string& english) {
            auto* t = note(english, 10);  // l10n: marked
            t->Element::setMargin(Thickness(0, 2, 0, 0));
            return t;
        };
        std::vector<Element*> content{builder_.fittedPair(removeCast, resetFor("split")), static_cast<Element*>(label("Shadows"))};
        content.insert(content.end(), shadows.begin(), shadows.end());
        content.push_back(label("Highlights"));
        content.insert(content.end(), highlights.begin(), highlights.end());
        content.insert(content.end(), balance.begin(), balance.end());
        sections["split"] = toneGroup("split", content, false);
    }
    // The sections are kept by key outside the stack, so arrangeTone() can take one off the panel
    // and bring the same one back later.
    for (const auto& [key, element] : sections) toneSections[key] = element;
    toneSectionPanel = new StackPanel(UI::Orientation::vertical, 8);
    // Arranging needs both the sections and the stack, and returns early without them. The sync
    // then gives the sliders their values, shows or hides the channel rows and updates the resets.
    arrangeTone();
    syncToneSliders();
    refreshToneSummary();
    return {tonePreviewCheck, toneSectionPanel};
}

void TonePanel::arrangeTone() {
    auto app = app_.lock();
    if (!app || !toneSectionPanel) return;
    // Sections move between the stack and nowhere; they are never rebuilt.
    for (auto& [key, element] : toneSections)
        if (element) toneSectionPanel->remove(element, false);
    // The Tab order is rebuilt along with the sections, so it follows the screen and skips hidden
    // ones. If light had editors 0 to 5 and color 6 to 9, an order of color, light would give 6 to
    // 9, then 0 to 5.
    toneRingOrder.clear();
    const auto& hidden = app->prefs.toneHidden;
    for (const auto& key : app->prefs.toneOrder) {
        if (std::find(hidden.begin(), hidden.end(), key) != hidden.end()) continue;
        // A key in the saved order that has no section is passed over, and a section missing from
        // that order is not shown.
        const auto found = toneSections.find(key);
        if (found == toneSections.end() || !found->second) continue;
        toneSectionPanel->add(found->second);
        found->second->setShown(true);
        // Sections without editors, such as the histogram, get an empty list here and add nothing.
        const auto& ring = toneRingRanges[key];
        toneRingOrder.insert(toneRingOrder.end(), ring.begin(), ring.end());
    }
}

void TonePanel::moveToneEditor(int from, bool back) {
    const auto& ring = toneRingOrder;
    const int n = int(ring.size());
    const auto at = std::find(ring.begin(), ring.end(), from);
    // An editor whose section is no longer on the panel is not in the ring, so Tab then moves
    // nowhere.
    if (n < 2 || at == ring.end()) return;
    const int p = int(at - ring.begin());
    // Walks round the ring until an editor opens. With the ring 6, 7, 0, 1 and `from` 7, p is 1:
    // forward tries 0 first, back tries (1 + 4 - 1) % 4 = 0, which is editor 6. Adding n keeps the
    // index from going negative, and stopping before n means the walk does not come back to where
    // it began.
    for (int k = 1; k < n; ++k) {
        const int candidate = back ? ring[size_t((p + n - k) % n)] : ring[size_t((p + k) % n)];
        if (toneEditors[size_t(candidate)]()) return;
    }
}

// ---- following the settings ----

void TonePanel::syncToneSliders() {
    // The reset buttons and the dimming depend on the same settings, so each sync brings them up
    // to date too.
    refreshToneResets();
    auto app = app_.lock();
    if (!app) return;
    // With no picture open the sliders stand at their neutral values, as at launch.
    const AdjustmentState state = app->doc ? app->doc->adjust : AdjustmentState();
    // While this is set, the slider handlers update their readouts but leave the document alone.
    // It must be cleared again below, or later drags would change nothing.
    app->viewer.syncingTone = true;
    for (SliderRow& r : toneSliders) {
        if (!r.slider) continue;
        const float v = r.row->get(state);
        r.slider->setValue(r.row->toSlider(v));
        if (r.readout) {
            // The readout is written here from the setting itself, not from the slider's converted
            // value. With no picture open the slider's handler returns early, so this is also what
            // puts the readouts back to neutral.
            r.readout->setText(readoutText(*r.row, v));
            r.readout->setForeground(double(v) == r.row->neutral ? Pal::secondary : Pal::text);
        }
    }
    // The per-channel rows appear and disappear with the settings, so undo or a change of picture
    // also shows the right ones.
    for (auto& [channel, element] : channelLevelViews)
        if (element) element->setShown(Tone::channelRowsShown(state, channel));
    app->viewer.syncingTone = false;
    if (!app->doc) {
        // The last picture's histogram and scope go with it.
        if (histImage) histImage->setSource(QImage());
        showScope(Scope::render({}, 180, app->viewer.scopeZoom, {Pal::panelDeep.r, Pal::panelDeep.g, Pal::panelDeep.b}));
    }
}

void TonePanel::refreshToneSummary() {
    auto app = app_.lock();
    if (!app) return;
    const AdjustmentState state = app->doc ? app->doc->adjust : AdjustmentState();
    const std::string text = Tone::summary(state);
    // Text is set only when it differs, which avoids needless layout work on a function called
    // after many edits.
    if (summary_.summary && summary_.summary->text() != text) summary_.summary->setText(text);
    if (summary_.rawNote) {
        // The note appears only for a raw file that is also a round trip or is open in overwrite
        // mode; a raw file alone does not bring it up.
        const bool raw = app->doc && DNGRepair::isRaw(app->doc->path) &&
                         ((hooks_.isRoundTrip && hooks_.isRoundTrip(app->doc->path)) || app->prefs.overwriteMode);
        summary_.rawNote->setShown(raw);
    }
    if (summary_.headerNote) {
        // A panel with no saved fold state passes false, the same as one saved as false.
        const auto fold = app->prefs.folds.find("TONE");
        const std::string header = Tone::headerNote(state, fold != app->prefs.folds.end() && fold->second);
        if (summary_.headerNote->text() != header) summary_.headerNote->setText(header);
    }
    if (!summary_.hiddenRow) return;
    const auto hidden = Tone::hiddenApplied(state, app->prefs.toneHidden);
    // The signature is the list of keys joined by commas, such as "color,split". While it stays
    // the same the row is left alone, so its button is not destroyed and made again at each edit.
    std::string sig;
    for (const auto& k : hidden) sig += (sig.empty() ? "" : ",") + k;
    if (sig == toneHiddenSig) return;
    toneHiddenSig = sig;
    summary_.hiddenRow->clear();
    summary_.hiddenRow->setShown(!hidden.empty());
    if (hidden.empty()) return;
    auto* line = note(Tone::hiddenLine(hidden), 10.5, true);  // l10n: marked (translated as it is made)
    line->setTextWrapping(TextWrapping::wrap);
    line->setWidth(150);
    summary_.hiddenRow->add(line);
    // The list is copied into the handler, so Show brings back just the sections named in this
    // line. Other hidden sections, which have nothing applied, stay hidden.
    auto* show = builder_.panelButton("Show", false, std::nullopt, [this, hidden] {
        auto app = app_.lock();
        if (!app) return;
        for (const auto& k : hidden) std::erase(app->prefs.toneHidden, k);
        app->prefs.save();
        arrangeTone();
        // An empty string would not do here: when nothing hidden is applied any more the new
        // signature is empty too, and the old row would stay on screen.
        toneHiddenSig = "\x01";  // force the line to be rebuilt
        refreshToneSummary();
    });
    show->setHorizontalAlignment(Align::end);
    show->setHorizontalContentAlignment(Align::center);
    summary_.hiddenRow->add(show);
}

void TonePanel::refreshToneResets() {
    auto app = app_.lock();
    if (!app) return;
    const bool open = app->doc != nullptr;
    // Color controls are dimmed only for a gray scan to which no adjustment adds color. As soon as
    // addsColor() is true there is something to move, and they come back.
    const bool dim = open && app->doc->sourceIsGray && !app->doc->adjust.addsColor();
    for (auto& e : toneColorLocked)
        if (e) {
            e->setHitTestVisible(!dim);
            e->setOpacity(dim ? 0.4 : 1);
        }
    for (SliderRow& r : toneSliders) {
        const std::string& n = r.row->name;
        // These four sliders are found by the row's name, so renaming a row means changing it here
        // as well. Their `enabled` flag matters beyond the look: scrubbing and typing both test
        // it, which the dimming of the whole row does not cover.
        if (!r.slider || (n != "Warmth" && n != "Tint" && n != "Saturation" && n != "Vibrance")) continue;
        if (r.slider->enabled == !dim) continue;
        r.slider->enabled = !dim;
        r.slider->setOpacity(dim ? 0.4 : 1);
        r.slider->setHitTestVisible(!dim);
    }
    if (toneColorNote) toneColorNote->setShown(dim);
    // `open` is tested first because there are no adjustments to read without a picture; the undo
    // buttons are then hidden, and the resets below are disabled.
    for (auto& [key, button] : toneSectionUndo)
        if (button) button->setShown(open && Tone::sectionActive(key, app->doc->adjust));
    for (auto& [button, active] : toneResets) {
        if (!button) continue;
        const bool on = open && active(app->doc->adjust);
        button->asWidget()->setEnabled(on);
        button->setOpacity(on ? 1 : 0.4);
    }
}

// ---- clip menu and clipping preview ----

void TonePanel::fillClipMenu(MenuFlyout& flyout) {
    auto app = app_.lock();
    if (!app) return;
    flyout.clearItems();
    auto* heading = new MenuFlyoutItem(L10n::tr("Clip at each end"));
    heading->setEnabled(false);
    flyout.add(heading);
    // The saved amount is matched within 0.001 rather than exactly, so a small floating-point
    // difference does not lose the tick.
    for (const auto& [value, label] : Tone::clipAmounts()) {
        // l10n: marked
        auto* item = new ToggleMenuFlyoutItem(L10n::tr(label), std::abs(app->prefs.autoLevelsClip - value) < 0.001);
        const double v = value;
        item->onClick = [this, v] {
            auto app = app_.lock();
            if (!app) return;
            // Choosing an amount only saves it and renames the button; the levels change when Auto
            // is pressed.
            app->prefs.autoLevelsClip = v;
            app->prefs.save();
            if (autoClipLabel) autoClipLabel->setText(L10n::tr(Tone::clipButtonLabel(v)));  // l10n: marked
        };
        flyout.add(item);
    }
    flyout.add(new MenuFlyoutSeparator);
    auto* perChannel = new ToggleMenuFlyoutItem(L10n::tr("Stretch each channel separately"), app->prefs.autoLevelsPerChannel);
    // Stretching channels separately is offered only with a picture open whose scan is not
    // neutral.
    perChannel->setEnabled(app->doc && !Tone::isNeutral(*app->doc->scan8.share()));
    QPointer<ToggleMenuFlyoutItem> item = perChannel;
    perChannel->onClick = [this, item] {
        auto app = app_.lock();
        if (!app || !item) return;
        // The new setting is read from the item's own check mark, not by flipping the preference,
        // so the two cannot drift apart.
        app->prefs.autoLevelsPerChannel = item->isChecked();
        app->prefs.save();
    };
    flyout.add(perChannel);
}

void TonePanel::updateClipPreview() {
    auto app = app_.lock();
    if (!app) return;
    // The preview needs both a drag on a light or levels slider and Alt held. Without an `altDown`
    // hook it stays off.
    const bool want = app->viewer.levelsDragging && hooks_.altDown && hooks_.altDown();
    // This runs on each slider movement, so returning when nothing changed keeps it from
    // scheduling a render of its own each time.
    if (want == app->viewer.clipPreview) return;
    app->viewer.clipPreview = want;
    if (toneClipHint) {
        toneClipHint->setText(L10n::tr(want ? "showing clipped darks and lights" : "hold Alt while dragging to show clipping"));
        toneClipHint->setForeground(want ? Pal::accent : Pal::secondary);
    }
    dlog(std::string("tone: clipping preview ") + (want ? "true" : "false"));
    app->viewer.scheduleTone();
}

// ---- pictures and the picker ----

void TonePanel::showHistogram(const Thumb& picture) {
    // A histogram that arrives before build() has made the image is dropped.
    if (histImage) histImage->setSource(bitmap(picture));
}

void TonePanel::showScope(const Thumb& picture) {
    if (scopeImage) scopeImage->setSource(bitmap(picture));
}

void TonePanel::pickingNeutralChanged(bool on) {
    if (!pickNeutralButton) return;
    // The button's text blocks are found through its child widgets and turn to the accent color
    // while picking is on.
    for (QWidget* w : pickNeutralButton->asWidget()->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<TextBlock*>(Element::of(w))) t->setForeground(on ? Pal::accent : Pal::text);
}
