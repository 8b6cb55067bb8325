// The export dialog: preset, destination, file naming, order details, format and print size,
// and what becomes of raw scans, as one sheet over the window. Every control writes its
// preference and saves at once; `refresh` recomputes what depends on the settings, and a change
// of the dialog's structure builds it afresh on a later turn of the window's queue.

#include "App/Window/ExportViews.h"

#include <cstdio>
#include <filesystem>

#include <QPointer>

#include "App/L10n/L10n.h"
#include "App/Controls/Controls.h"
#include "App/Controls/Pal.h"
#include "Platform/UI/DispatcherQueue.h"

namespace fs = std::filesystem;
using namespace UI;

namespace ExportViews {

namespace {

const Color kAmber{232, 150, 58, 255};

// What the handlers of one built dialog share. The application is held weakly: a handler whose
// application is gone does nothing.
struct Dialog {
    std::weak_ptr<App> app;
    Host host;
    // A copy of the exporter's pending list, taken when the dialog is built. The title,
    // thumbnails, example name and the export itself all work from it, so they agree on the same
    // files; a rebuild takes a new copy.
    std::vector<std::string> pending;
    // Empty until the end of build, when every control exists, so handlers test it before calling.
    std::function<void()> refresh;
    // Set just when a pending scan is raw; otherwise it stays empty and callers must test it.
    std::function<void()> rawFormatChanged;
    // Each QPointer turns null when its widget is destroyed, and a control that was not built is
    // null from the start. Code that runs after build therefore tests these pointers before use.
    QPointer<TextBlock> folderLabel, example, warning, printNote, presetLabel, rawNote;
    QPointer<Button> selectFolder, exportButton, deleteButton;
    QPointer<MacCheck> keepSubfolders, enlarge, rawCheck;
    QPointer<TextBox> inches, dpi;
};

// The argument is passed through translation. Text that must appear as it is, such as a folder
// path, is set later with setText on a label that was created blank.
TextBlock* text(const std::string& english, double size, Color color) {
    auto* t = new TextBlock(L10n::tr(english));  // l10n: marked
    t->setFontSize(size);
    t->setForeground(color);
    t->setVerticalAlignment(Align::center);
    return t;
}

// Worked out on each call, so a rebuilt dialog follows the palette in use at that moment.
Color tint() { return Pal::light ? black.withAlpha(12) : white.withAlpha(12); }

// A label column of `width` pixels (empty label: blank) and the element in the rest.
Grid* lrow(const std::string& label, Element* element, double width = 104) {
    auto* grid = new Grid;
    grid->setColumns({GridLength::Pixel(width), GridLength::Star()});
    if (!label.empty()) {
        auto* l = text(label, 12, Pal::secondary);  // l10n: marked
        l->setTextTrimming(TextTrimming::characterEllipsis);
        grid->add(l, 0, 0);
    }
    grid->add(element, 0, 1);
    return grid;
}

// A titled section: the title over a faintly tinted, rounded box of rows.
StackPanel* box(const std::string& title, const std::vector<Element*>& elements) {
    auto* outer = new StackPanel(UI::Orientation::vertical, 4);
    auto* heading = text(title, 12, Pal::text);  // l10n: marked
    heading->setFontWeight(600);
    outer->add(heading);
    auto* border = new Border;
    border->setCornerRadius(6);
    border->setPadding(Thickness(10, 8, 10, 8));
    border->setBackground(tint());
    auto* inner = new StackPanel(UI::Orientation::vertical, 8);
    for (Element* e : elements) inner->add(e);
    border->setChild(inner);
    outer->add(border);
    return outer;
}

StackPanel* row(const std::vector<Element*>& elements, double spacing) {
    auto* r = new StackPanel(UI::Orientation::horizontal, spacing);
    for (Element* e : elements) r->add(e);
    return r;
}

// A one-line box in the window's field colours.
TextBox* field() {
    auto* t = new TextBox;
    t->setFontSize(12);
    t->setMinHeight(26);
    t->setForeground(Pal::text);
    t->setBackground(Pal::well);
    t->setBorderBrush(Pal::hairline);
    t->setPadding(Thickness(6, 2, 6, 2));
    return t;
}

// The starting value is set before the change handler is attached, so filling the box does not
// count as typing and saves nothing. The handler is stored in the box itself, which is why it can
// hold the plain pointer t.
TextBox* textBox(const Dialog& d, const std::string& value, std::function<void(const std::string&)> changed) {
    auto* t = field();
    t->setText(value);
    if (d.host.trackTyping) d.host.trackTyping(t);
    t->onTextChanged = [t, changed = std::move(changed)] { changed(t->text()); };
    return t;
}

// Accepts null, because the caller may pass a QPointer whose check box was never built or has been
// destroyed. The fading shows the state that the enabled flag alone only records.
void setCheckEnabled(MacCheck* check, bool on) {
    if (!check) return;
    check->enabled = on;
    check->setOpacity(on ? 1.0 : 0.45);
}

Button* plainButton(Panels::Builder& builder, const std::string& title, std::function<void()> action) {
    auto* b = builder.panelButton(title, false, std::nullopt, std::move(action));  // l10n: marked
    b->setHorizontalAlignment(Align::start);
    return b;
}

// Gives the folder of the first pending scan, or an empty string when there is none:
// /scans/roll12/003.dng gives /scans/roll12. Scans from other folders in the list do not affect
// it.
std::string folderOf(const std::vector<std::string>& pending) {
    return pending.empty() ? std::string() : fs::path(pending.front()).parent_path().string();
}

// The header: the title at the left, the first eight thumbnails at the right.
Grid* header(const App& app, const std::vector<std::string>& pending) {
    auto* grid = new Grid;
    auto* title = text(ExportDialog::title(pending.size()), 15, Pal::text);  // l10n: marked
    title->setFontWeight(600);
    title->setHorizontalAlignment(Align::start);
    grid->add(title);
    auto* tiles = new StackPanel(UI::Orientation::horizontal, 5);
    tiles->setHorizontalAlignment(Align::end);
    // With 11 pending scans this makes 8 tiles and the line after the loop adds "+3"; with 8 or
    // fewer, no count is added.
    for (size_t i = 0; i < std::min<size_t>(pending.size(), 8); ++i) {
        auto* tile = new Border;
        tile->setWidth(34);
        tile->setHeight(34);
        tile->setBackground(tint());
        tile->setToolTipText(fs::path(pending[i]).filename().string());
        // A thumbnail is drawn only if its size is positive and its buffer holds at least four
        // bytes per pixel, for example 32,000 bytes for 100 by 80. Otherwise QImage would read
        // past the buffer. The tile then stays blank but keeps its file name as a tooltip.
        if (const auto t = app.thumbs.find(pending[i]); t != app.thumbs.end() && t->second.w > 0 && t->second.h > 0 &&
                                                        t->second.bgra.size() >= size_t(t->second.w * t->second.h * 4)) {
            auto* image = new Image;
            // This QImage constructor merely points at the thumbnail's bytes. The copy gives the
            // widget pixels of its own, so it does not depend on the entry staying in app.thumbs.
            image->setSource(QImage(t->second.bgra.data(), int(t->second.w), int(t->second.h), int(t->second.w * 4),
                                    QImage::Format_ARGB32)
                                 .copy());
            image->setStretch(Stretch::uniform);
            tile->setChild(image);
        }
        tiles->add(tile);
    }
    if (pending.size() > 8) tiles->add(text("+" + std::to_string(pending.size() - 8), 11, Pal::secondary));
    grid->add(tiles);
    return grid;
}

// One name slot: its kind and, for text and numbers, its text.
StackPanel* slotView(const std::shared_ptr<Dialog>& d, size_t index) {
    auto app = d->app.lock();
    const NameSlot slot = ExportDialog::slotAt(app->prefs, index);
    // The kind decides whether the box beside it takes text and which placeholder it shows. A new
    // kind is therefore saved and the dialog rebuilt, where typing in the box just refreshes.
    auto* kind = new Dropdown(ExportDialog::slotKinds(), slot.kind, [d, index](const std::string& k) {
        auto app = d->app.lock();
        if (!app) return;
        ExportDialog::chooseSlotKind(app->prefs, index, k);
        app->prefs.save();
        ExportDialogView::reopen(app, d->host);
    });
    kind->setWidth(122);
    auto* box = textBox(*d, ExportDialog::slotTakesText(slot.kind) ? slot.text : std::string(), [d, index](const std::string& typed) {
        auto app = d->app.lock();
        // When typeIntoSlot returns false, nothing is saved and the example line is left alone.
        if (!app || !ExportDialog::typeIntoSlot(app->prefs, index, typed)) return;
        app->prefs.save();
        if (d->refresh) d->refresh();
    });
    box->setWidth(92);
    box->setPlaceholderText(L10n::tr(ExportDialog::slotPlaceholder(slot.kind)));  // l10n: marked
    box->setEnabled(ExportDialog::slotTakesText(slot.kind));
    return row({kind, box}, 4);
}

// Puts two name slots on one line with a plus sign between them. Build calls it for slots 0 and 1
// and again for 2 and 3, which makes four slots over two lines.
StackPanel* pair(const std::shared_ptr<Dialog>& d, size_t a, size_t b) {
    auto* plus = text("+", 12, Pal::secondary);
    return row({slotView(d, a), plus, slotView(d, b)}, 8);
}

// The common path for a changed setting: apply, save, then update the dialog. The change runs
// before this function returns, so callers may capture their local values by reference in it. Pass
// rebuild when controls must be created again with new values; refresh alone does not rewrite text
// boxes, check marks or the choices in most dropdowns.
void saveAnd(const std::shared_ptr<Dialog>& d, const std::function<void(App&)>& change, bool rebuild = false) {
    auto app = d->app.lock();
    if (!app) return;
    change(*app);
    app->prefs.save();
    if (rebuild) ExportDialogView::reopen(app, d->host);
    else if (d->refresh) d->refresh();
}

// Reads the preferences and updates labels and enabled states; it changes no preference and saves
// nothing. It leaves the contents of the text boxes alone, so it can run after each keystroke
// without disturbing what is being typed.
void refresh(Dialog& d) {
    auto app = d.app.lock();
    if (!app) return;
    const Prefs& p = app->prefs;
    const bool beside = p.exportDestination == "beside";
    const auto label = ExportDialog::folderLabel(p);
    if (d.folderLabel) {
        // The label is translated while it holds the program's own wording, that is, beside the
        // scans or with no folder chosen. A chosen folder is shown exactly as it is.
        d.folderLabel->setText(beside || !p.exportFolder ? L10n::tr(label.text) : label.text);  // l10n: marked
        d.folderLabel->setForeground(label.dim ? Pal::secondary : Pal::text);
    }
    // A separate export folder has no meaning when files go beside their scans, so the folder
    // button and the subfolder check are disabled together.
    if (d.selectFolder) d.selectFolder->setEnabled(!beside);
    setCheckEnabled(d.keepSubfolders, !beside);
    if (d.example) d.example->setText(ExportDialog::exampleLine(*app, d.pending, std::chrono::system_clock::now()));
    if (d.warning) d.warning->setText(L10n::tr(ExportDialog::orderWarning(p)));  // l10n: marked
    if (d.exportButton) d.exportButton->setEnabled(ExportDialog::exportEnabled(p, d.pending.size()));
    const auto mode = p.exportPrintSize.mode;
    // Keep disables both number boxes, setting just the DPI enables the DPI box, and resize
    // enables both along with the enlarge check.
    if (d.inches) d.inches->setEnabled(mode == PrintSize::Mode::resize);
    if (d.dpi) d.dpi->setEnabled(mode != PrintSize::Mode::keep);
    setCheckEnabled(d.enlarge, mode == PrintSize::Mode::resize);
    if (d.printNote) d.printNote->setText(L10n::tr(ExportDialog::printNote(p)));  // l10n: marked
    // "None" is the program's own word and is translated; any other label is shown untranslated,
    // since it may be a name the user typed.
    if (d.presetLabel) d.presetLabel->setText(ExportDialog::presetLabel(*app) == "None" ? L10n::tr("None") : ExportDialog::presetLabel(*app));
    if (d.deleteButton) d.deleteButton->setEnabled(p.exportPresetName.has_value());
}

// Creates the controls from the current preferences, then the refresh function, and presents the
// sheet last. The handlers share ownership of the Dialog, so it lives as long as the widgets that
// hold them. The two functions stored inside the Dialog use a plain pointer instead, because a
// shared one would make it own itself and never be freed.
void build(const std::shared_ptr<App>& app, const Host& host) {
    auto d = std::make_shared<Dialog>();
    d->app = app;
    d->host = host;
    d->pending = app->exporter.exportPending;
    Panels::Builder& builder = *host.builder;
    const Prefs& p = app->prefs;

    auto* content = new StackPanel(UI::Orientation::vertical, 12);
    content->add(header(*app, d->pending));

    // Preset.
    auto* presets = new Dropdown(ExportDialog::presets(p), p.exportPresetName.value_or(""), [d](const std::string& v) {
        saveAnd(d, [&](App& a) { a.exporter.chooseExportPreset(v); }, true);
    });
    // Keeps the dropdown's own label so that refresh can replace its text when the settings
    // change.
    d->presetLabel = presets->label;
    // Created without an action because its handler needs the button itself, as the anchor for the
    // flyout. The handler is attached once the pointer exists.
    auto* save = plainButton(builder, "Save Preset\u2026", {});
    save->setToolTipText(L10n::tr("Keep everything in this dialog under a name, to pick next time."));
    save->onClick = [d, save] {
        if (auto a = d->app.lock()) saveExportPreset(a, d->host, save);
    };
    d->deleteButton = plainButton(builder, "Delete", [d] {
        saveAnd(d, [](App& a) { a.exporter.deleteExportPreset(); }, true);
    });
    content->add(lrow("Preset", row({presets, save, d->deleteButton}, 8)));

    // Destination.
    const std::string before = p.exportDestination;
    auto* destination = new Dropdown(ExportDialog::destinations(), p.exportDestination, [d, before](const std::string& v) {
        auto app = d->app.lock();
        if (!app) return;
        // The picker is needed just when "folder" is chosen and no folder has been stored yet; any
        // other choice is saved directly. The change itself waits for the picker's answer, so
        // "folder" is not saved without a folder to go with it.
        if (v != "folder" || app->prefs.exportFolder) return saveAnd(d, [&](App& a) { a.prefs.exportDestination = v; });
        if (!d->host.pickFolder) return;
        const std::string start = folderOf(d->pending);
        // An empty start folder is passed as no value, so the picker is given either a real folder
        // or nothing.
        d->host.pickFolder(L10n::tr("Choose where exports go"), start.empty() ? std::nullopt : std::optional(start),
                           [d, before](std::optional<std::string> chosen) {
                               // Rebuilding in both cases makes the dropdown show the stored
                               // destination again, which matters after a cancelled picker, when
                               // it may still show "folder".
                               saveAnd(d, [&](App& a) {
                                   if (chosen) {
                                       a.prefs.exportFolder = *chosen;
                                       a.prefs.exportDestination = "folder";
                                   } else {
                                       a.prefs.exportDestination = before;
                                   }
                               }, true);
                           });
    });
    d->selectFolder = plainButton(builder, "Select Folder\u2026", [d] {
        auto app = d->app.lock();
        if (!app || !d->host.pickFolder) return;
        std::optional<std::string> start;
        if (!app->prefs.exportToSourceFolder && app->prefs.exportFolder) start = *app->prefs.exportFolder;
        else if (!d->pending.empty()) start = folderOf(d->pending);
        d->host.pickFolder(L10n::tr("Choose where exports go"), start, [d](std::optional<std::string> chosen) {
            // Closing the picker without a choice leaves the preferences as they were. After a
            // choice, refresh is enough, because the folder label and the example line are both
            // updated there.
            if (chosen) saveAnd(d, [&](App& a) { a.prefs.exportFolder = *chosen; });
        });
    });
    d->folderLabel = text("", 11.5, Pal::text);
    d->folderLabel->setTextTrimming(TextTrimming::characterEllipsis);
    d->keepSubfolders = new MacCheck("Keep the scans' subfolders", p.keepSubfolders, 11.5, false);
    d->keepSubfolders->setToolTipText(
        L10n::tr("On, each scan's own folder is recreated inside the export folder. Off, every file goes straight in it."));
    d->keepSubfolders->onToggle = [d](bool on) { saveAnd(d, [&](App& a) { a.prefs.keepSubfolders = on; }); };
    content->add(box("Destination", {lrow("", destination), lrow("", row({d->selectFolder, d->folderLabel}, 10)),
                                     lrow("", d->keepSubfolders)}));

    // File naming.
    d->example = text("", 12, Pal::text);
    d->example->setFontFamily("Consolas");
    d->example->setTextTrimming(TextTrimming::characterEllipsis);
    content->add(box("File Naming", {lrow("Example", d->example), lrow("", pair(d, 0, 1)), lrow("", pair(d, 2, 3))}));

    // Order details.
    const auto detail = [&](std::string Prefs::*field) {
        auto* t = textBox(*d, p.*field, [d, field](const std::string& typed) {
            saveAnd(d, [&](App& a) { a.prefs.*field = typed; });
        });
        t->setWidth(170);
        return t;
    };
    auto* order = detail(&Prefs::orderNumber);
    auto* clientID = detail(&Prefs::clientID);
    auto* client = detail(&Prefs::clientName);
    auto* twin = detail(&Prefs::twinCheck);
    const auto side = [](const std::string& label) {
        auto* t = text(label, 12, Pal::secondary);  // l10n: marked
        t->setWidth(76);
        return t;
    };
    d->warning = text(" ", 11, kAmber);
    d->warning->setHorizontalAlignment(Align::start);
    // The plain pointers are sound here because the button and the four boxes belong to the same
    // sheet content and go away together.
    auto* clear = builder.panelButton("Clear", false, std::nullopt, [order, clientID, client, twin] {
        for (TextBox* t : {order, clientID, client, twin}) t->setText("");
    });
    clear->setHorizontalAlignment(Align::end);
    clear->setHorizontalContentAlignment(Align::center);
    // The warning sits at the left and the Clear button at the right of one undivided grid row.
    auto* warningRow = new Grid;
    warningRow->add(d->warning);
    warningRow->add(clear);
    content->add(box("Order", {lrow("Order number", row({order, side("Client ID"), clientID}, 8)),
                               lrow("Client", row({client, side("Twin check"), twin}, 8)), lrow("", warningRow)}));

    // Format and print size.
    std::vector<Element*> format;
    // Written out instead of using saveAnd, because the raw section must also follow the new
    // format. That function is absent when no pending scan is raw, hence the test.
    format.push_back(lrow("Format", new Dropdown(ExportDialog::formats(), p.exportFormat, [d](const std::string& v) {
        auto app = d->app.lock();
        if (!app) return;
        app->prefs.exportFormat = v;
        app->prefs.save();
        if (d->rawFormatChanged) d->rawFormatChanged();
        if (d->refresh) d->refresh();
    })));
    auto* modes = new Dropdown(ExportDialog::printModes(), std::string(PrintSize::modeText(p.exportPrintSize.mode)),
                               [d](const std::string& v) {
                                   saveAnd(d, [&](App& a) {
                                       // A text that names no known mode falls back to keep, which
                                       // leaves the resolution unchanged.
                                       a.prefs.exportPrintSize.mode = PrintSize::modeFromText(v).value_or(PrintSize::Mode::keep);
                                   });
                               });
    modes->setToolTipText(L10n::tr(
        "Original resolution leaves each file's DPI as the scanner wrote it. Set DPI only changes the number a printer "
        "or Photoshop reads; every pixel stays. Resize to print size scales each scan so its short side prints at the "
        "size you set, and the long side follows: 8 in at 300 DPI is 2,400 px."));
    format.push_back(lrow("Print size", modes));
    char inchesText[32];
    // The %g format drops trailing zeros, so 8.0 appears as "8" and 8.5 as "8.5".
    std::snprintf(inchesText, sizeof inchesText, "%g", p.exportPrintSize.shortInches);
    d->inches = textBox(*d, inchesText, [d](const std::string& typed) {
        // Text that does not parse is ignored and the last good value stays stored, so a box that
        // is empty or half typed does not overwrite it. The DPI box below works the same way.
        if (const auto v = ExportDialog::parseInches(typed)) saveAnd(d, [&](App& a) { a.prefs.exportPrintSize.shortInches = *v; });
    });
    d->inches->setWidth(56);
    d->dpi = textBox(*d, std::to_string(p.exportPrintSize.dpi), [d](const std::string& typed) {
        if (const auto v = ExportDialog::parseDpi(typed)) saveAnd(d, [&](App& a) { a.prefs.exportPrintSize.dpi = *v; });
    });
    d->dpi->setWidth(60);
    d->enlarge = new MacCheck("Enlarge smaller scans", p.exportPrintSize.enlarge, 11.5, false);
    d->enlarge->text->setTextWrapping(TextWrapping::noWrap);
    d->enlarge->setVerticalAlignment(Align::center);
    d->enlarge->setToolTipText(L10n::tr("Off, a scan already smaller than the print size keeps its pixels and is only "
                                        "marked with the DPI. On, it is enlarged to fit, which makes it softer."));
    d->enlarge->onToggle = [d](bool on) { saveAnd(d, [&](App& a) { a.prefs.exportPrintSize.enlarge = on; }); };
    format.push_back(lrow("", row({text("Short side", 12, Pal::secondary), d->inches, text("in at", 12, Pal::secondary),
                                   d->dpi, text("DPI", 12, Pal::secondary), d->enlarge},
                                  6)));
    const auto note = [] {
        auto* t = text(" ", 11, Pal::secondary);
        t->setTextWrapping(TextWrapping::wrap);
        static_cast<Element*>(t)->setMargin(Thickness(0, 0, 0, 2));  // no negative top: the element layer clips the text
        return t;
    };
    d->printNote = note();
    format.push_back(lrow("", d->printNote));
    // The raw check and its note are built just when a pending scan is raw. In other cases their
    // pointers stay null and the format handler skips them.
    if (ExportDialog::anyRaw(d->pending)) {
        d->rawCheck = new MacCheck("Use this format for raw DNGs too", p.exportRawUsesFormat, 11.5, false);
        d->rawNote = note();
        d->rawCheck->onToggle = [d](bool on) {
            saveAnd(d, [&](App& a) { a.prefs.exportRawUsesFormat = on; });
            if (d->rawFormatChanged) d->rawFormatChanged();
        };
        // Held by the dialog itself, so it must not hold the dialog: only handlers that do call it.
        d->rawFormatChanged = [raw = d.get()] {
            auto app = raw->app.lock();
            if (!app) return;
            // With the format "auto" there is no chosen format to apply to raw files, so the check
            // is disabled but keeps its stored value.
            setCheckEnabled(raw->rawCheck, app->prefs.exportFormat != "auto");
            if (raw->rawNote) raw->rawNote->setText(L10n::tr(ExportDialog::rawNote(app->prefs)));  // l10n: marked
        };
        // Called once here to set the first state of the check and the note, since refresh does
        // not touch either of them.
        d->rawFormatChanged();
        format.push_back(lrow("", d->rawCheck));
        format.push_back(lrow("", d->rawNote));
    }
    content->add(box("Format", format));

    // Footer.
    const auto run = [d] {
        auto app = d->app.lock();
        if (!app) return;
        d->host.sheets->closeSheet();
        if (app->host.refreshExportSummary) app->host.refreshExportSummary();
        app->exporter.runExport(d->pending);
    };
    // Cancel means not exporting; it does not undo anything. Settings changed in the dialog were
    // saved as they were made, so the bar's summary has to be refreshed here as well.
    auto* cancel = plainButton(builder, "Cancel", [d] {
        auto app = d->app.lock();
        if (!app) return;
        d->host.sheets->closeSheet();
        if (app->host.refreshExportSummary) app->host.refreshExportSummary();
    });
    // l10n: marked
    auto* go = builder.panelButton(ExportDialog::exportButton(d->pending.size()), true, std::nullopt, run);
    go->setHorizontalAlignment(Align::start);
    d->exportButton = go;
    auto* footer = new Grid;
    auto* buttons = row({cancel, go}, 8);
    buttons->setHorizontalAlignment(Align::end);
    footer->add(buttons);
    content->add(footer);

    // Assigned after all controls exist, and called at once to fill the labels that were created
    // blank and to set the enabled states before the sheet appears.
    d->refresh = [raw = d.get()] { refresh(*raw); };
    d->refresh();
    // The sheet must be presented first, because its id is needed for the calls below. The id is
    // also stored through the host, where reopen uses it to recognise this dialog.
    const SheetQueue::Id id = host.sheets->presentSheet(content, 640, false);
    if (host.dialogSheet) *host.dialogSheet = id;
    host.sheets->setAbout(id, d->pending);
    host.sheets->setSheetDefault(id, run);
}

}  // namespace

// Does nothing unless the application, the sheet queue and the builder are all present; build uses
// them without testing again.
void ExportDialogView::show(const std::shared_ptr<App>& app, const Host& host) {
    if (app && host.sheets && host.builder) build(app, host);
}

// Replaces the dialog on a later turn of this thread's queue. It is called from handlers of
// controls inside the sheet, and closing the sheet at once could destroy a control while its
// handler is still running. With no queue on this thread, nothing happens and the present dialog
// stays.
void ExportDialogView::reopen(const std::shared_ptr<App>& app, const Host& host) {
    auto* queue = DispatcherQueue::forCurrentThread();
    if (!queue) return;
    std::weak_ptr<App> weak = app;
    queue->tryEnqueue(
        [weak, host] {
            auto app = weak.lock();
            if (!app || !host.sheets) return;
            // Closes the current sheet just when it is the dialog recorded in the host, so another
            // sheet that has come up in the meantime is not closed by mistake.
            if (host.dialogSheet && host.sheets->queue().current() == *host.dialogSheet) host.sheets->closeSheet();
            ExportDialogView::show(app, host);
        },
        DispatcherQueuePriority::low);
}

// Opens a small flyout at the anchor that asks for a preset name, starting with the current
// preset's name if there is one.
void saveExportPreset(const std::shared_ptr<App>& app, const Host& host, Element* anchor) {
    auto* flyout = new Flyout;
    // In Qt, setting a parent without flags resets a widget's window flags and would turn the
    // flyout into an ordinary child. Passing its own flags keeps it a separate window, while the
    // anchor's widget takes ownership of it.
    flyout->setParent(anchor->asWidget(), flyout->windowFlags());
    auto* stack = new StackPanel(UI::Orientation::vertical, 8);
    stack->setWidth(300);
    auto* title = text("Save Export Preset", 13, Pal::text);
    title->setFontWeight(600);
    auto* note = text("Destination, file naming and format are saved under this name. Order details are not: they "
                      "change with every order.",
                      10.5, Pal::secondary);
    note->setTextWrapping(TextWrapping::wrap);
    auto* name = field();
    name->setText(app->prefs.exportPresetName.value_or(""));
    name->setPlaceholderText(L10n::tr("Client delivery"));
    if (host.trackTyping) host.trackTyping(name);
    std::weak_ptr<App> weak = app;
    // The save handler may outlast the flyout's time on screen, so it holds a pointer that turns
    // null if the flyout is destroyed.
    QPointer<Flyout> shown = flyout;
    auto* saveButton = host.builder->panelButton("Save", true, std::nullopt, [weak, host, name, shown] {
        auto app = weak.lock();
        // If the exporter refuses the name, the flyout stays open with the text in place, so the
        // user can correct it.
        if (!app || !app->exporter.saveExportPreset(name->text())) return;
        if (shown) shown->hide();
        // Rebuilding lists the new preset in the dropdown. The flyout is hidden first, since its
        // anchor belongs to the sheet that is about to be replaced.
        ExportDialogView::reopen(app, host);
    });
    for (Element* e : std::vector<Element*>{title, note, name, saveButton}) stack->add(e);
    flyout->setContent(stack);
    flyout->showAt(anchor);
    // Focus is given after the flyout is shown, so typing goes straight into the name box.
    name->focus();
}

}  // namespace ExportViews
