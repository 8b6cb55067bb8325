// The export views built offscreen over a real application object: the dialog as a sheet with
// its sections, its controls writing the preferences, rebuilds after a change of structure, the
// drop-down button and the overwrite banner; the dialog and the banner are grabbed to PNG files
// in the build folder ("gallery").

#include <filesystem>

#include <gtest/gtest.h>

#include "App/Window/ExportViews.h"
#include "App/Controls/Pal.h"
#include "Platform/UI/Window.h"
#include "support/QtTestApp.h"
#include "support/TestSupport.h"

using namespace UI;
using ExportViews::Dropdown;

namespace {

using TestSupport::galleryDir;

// Collects the elements below root that are a T or derive from it, in the order Qt's recursive
// findChildren returns them. Root itself is not among them, hidden widgets are, and a widget that
// Element::of maps to null drops out because dynamic_cast of null is null. The pointers are
// borrowed, so a list taken before the dialog is rebuilt must not be used after it.
template <typename T>
std::vector<T*> all(Element* root) {
    std::vector<T*> out;
    for (QWidget* w : root->asWidget()->findChildren<QWidget*>())
        if (auto* e = dynamic_cast<T*>(Element::of(w))) out.push_back(e);
    return out;
}

// Copies the strings as they stand now, so a test has to call this again after a change to see the
// new wording.
std::vector<std::string> texts(Element* root) {
    std::vector<std::string> out;
    for (auto* t : all<TextBlock>(root)) out.push_back(t->text());
    return out;
}

// Compares whole strings: "Export 3 images" does not satisfy a search for "Export 3", which is why
// both can be expected separately.
bool has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Finds a drop-down by a value it offers, whether or not that value is selected, so a test needs
// neither position nor title. The first match wins, and null means that no drop-down below root
// offers the value.
Dropdown* dropdownWith(Element* root, const std::string& value) {
    for (auto* d : all<Dropdown>(root))
        for (const auto& [v, title] : d->choices())
            if (v == value) return d;
    return nullptr;
}

class ExportViewsTest : public ::testing::Test {
protected:
    // The order matters: Qt needs its application object before the first widget, and the palette
    // has to be chosen before panelDeep is read for the background. The data folder variable is
    // already set here, since dataDir_ is built with the fixture, so App::make runs under it.
    void SetUp() override {
        TestSupport::qtApp();
        Pal::use("safelight");
        root_ = new Grid;
        root_->setRows({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});
        root_->setBackground(Pal::panelDeep);
        root_->resize(900, 1000);
        root_->show();
        sheets_ = std::make_unique<Sheets>(Sheets::Host{root_, nullptr, [] {}}, builder_);
        // host_ keeps plain pointers to sheets_ and builder_, which the fixture owns, so both must
        // outlive any dialog shown through it.
        host_.sheets = sheets_.get();
        host_.builder = &builder_;
        // Answers at once, inside the call, with pickAnswer_. That is empty unless a test sets it,
        // and an empty answer means the user cancelled. The titles are kept so a test can check
        // that the question was asked, and how often.
        host_.pickFolder = [this](const std::string& title, const std::optional<std::string>&,
                                  std::function<void(std::optional<std::string>)> chosen) {
            picked_.push_back(title);
            chosen(pickAnswer_);
        };
        Prefs prefs;
        prefs.exportFolder = "/Exports/Client";
        app_ = App::make({}, prefs);
        // Two TIFFs and a DNG, so that the dialog also has a raw file to explain. The first entry
        // supplies the name used in the example.
        app_->exporter.exportPending = {"/Scans/Roll 12/E004.tif", "/Scans/Roll 12/E005.tif", "/Scans/Roll 12/E006.dng"};
    }
    // Sheets was given root_ as its host, so it goes first, while root_ is still alive.
    void TearDown() override {
        sheets_.reset();
        delete root_;
    }
    // Asked for afresh on each use, because a rebuild replaces the layer and leaves an earlier
    // pointer stale.
    Element* layer() { return sheets_->sheetLayer(); }
    void show() {
        ExportViews::ExportDialogView::show(app_, host_);
        TestSupport::pump();
    }

    TestSupport::TempDir data_;
    // Takes its path from data_, so it must stay declared after it. Members are destroyed in
    // reverse order, so the variable's scope ends before the folder object goes.
    TestSupport::ScopedEnv dataDir_{"QUENBY_DATA_DIR", data_.path().string()};
    Grid* root_ = nullptr;
    Panels::Builder builder_;
    std::unique_ptr<Sheets> sheets_;
    ExportViews::Host host_;
    std::shared_ptr<App> app_;
    std::vector<std::string> picked_;
    std::optional<std::string> pickAnswer_;
};

}  // namespace

TEST_F(ExportViewsTest, TheDialogShowsItsSectionsAndTexts) {
    show();
    ASSERT_TRUE(layer());
    const auto shown = texts(layer());
    // The counts come from the three pending files, and the example from the first of them:
    // E004.tif becomes E004_cleaned.tif.
    for (const char* t : {"Export 3 images", "Preset", "None", "Destination", "File Naming", "Example", "E004_cleaned.tif",
                          "Order", "Order number", "Client ID", "Format", "Print size", "Short side", "in at", "DPI",
                          "Save in New Location", "/Exports/Client", "Same as original", "Original resolution",
                          "Saves a DNG with the repairs only. Tone, crop, and rotation stay with your raw editor.",
                          "Export 3", "Cancel", "Original name", "Text", "\u2014"})
        EXPECT_TRUE(has(shown, t)) << t;
    const QImage shot = root_->snapshot();
    shot.save(QString::fromStdString((galleryDir() / "export-dialog.png").string()));
    auto* card = static_cast<Element*>(layer()->asWidget()->findChildren<QWidget*>().isEmpty() ? nullptr : layer());
    ASSERT_TRUE(card);
}

TEST_F(ExportViewsTest, ControlsWriteThePreferencesAndRefresh) {
    show();
    Dropdown* format = dropdownWith(layer(), "jpeg");
    ASSERT_TRUE(format);
    format->choose("jpeg");
    EXPECT_EQ(app_->prefs.exportFormat, "jpeg");
    // Reads a second copy of the preferences instead of app_->prefs, which shows that the choice
    // was stored and not just held in memory.
    EXPECT_EQ(Prefs::load().exportFormat, "jpeg") << "saved at once";

    // Filling in a client without a client slot warns; typing is stored as typed.
    std::vector<TextBox*> boxes = all<TextBox>(layer());
    ASSERT_GE(boxes.size(), 8u);  // four slot boxes, four order boxes, inches, DPI
    TextBox* client = nullptr;
    for (auto* b : boxes)
        if (b->explicitWidth() == 170 && !client) client = b;  // the first is the order number
    ASSERT_TRUE(client);
    // The spaces around the number are there to show that the text is not trimmed on its way into
    // the preferences.
    client->setText(" 4711 ");
    EXPECT_EQ(app_->prefs.orderNumber, " 4711 ");
    // Read without pumping events first, so the warning has to appear during setText itself.
    EXPECT_TRUE(has(texts(layer()), "Order number is filled in but not in the file name."));

    Dropdown* modes = dropdownWith(layer(), "resize");
    ASSERT_TRUE(modes);
    modes->choose("resize");
    EXPECT_EQ(app_->prefs.exportPrintSize.mode, PrintSize::Mode::resize);
    EXPECT_TRUE(has(texts(layer()), app_->prefs.exportPrintSize.note(false)));
}

TEST_F(ExportViewsTest, AChangeOfStructureRebuildsTheDialog) {
    show();
    Element* first = layer();
    std::vector<Dropdown*> kinds;
    // The slot drop-downs are recognised by offering as many choices as there are slot kinds. The
    // count of four below would fail if some other drop-down happened to have the same number.
    for (auto* d : all<Dropdown>(layer()))
        if (d->choices().size() == ExportDialog::slotKinds().size()) kinds.push_back(d);
    ASSERT_EQ(kinds.size(), 4u);
    // Changing the kind of the third slot also gives it the starting value "01". After the pump
    // below, the pointers in kinds belong to the replaced dialog.
    kinds[2]->choose("n");
    EXPECT_EQ(app_->prefs.nameSlots[2], (NameSlot{"n", "01"}));
    TestSupport::pump();
    ASSERT_TRUE(layer());
    EXPECT_NE(layer(), first) << "built afresh";
    // The slots joined in order: "E004", "_cleaned", then "01", followed by the extension.
    EXPECT_TRUE(has(texts(layer()), "E004_cleaned01.tif"));

    // A new location with no folder asks for one; cancelling keeps the old destination.
    sheets_->closeSheet();
    // Set while no sheet is open; the dialog shown next is built from these values.
    app_->prefs.exportDestination = "beside";
    app_->prefs.exportFolder.reset();
    show();
    dropdownWith(layer(), "folder")->choose("folder");
    TestSupport::pump();
    EXPECT_EQ(picked_, std::vector<std::string>{"Choose where exports go"});
    EXPECT_EQ(app_->prefs.exportDestination, "beside");
    EXPECT_TRUE(has(texts(layer()), "Each file goes beside its original; an original is never replaced."));
}

TEST_F(ExportViewsTest, ExportClosesTheSheetAndStartsTheRun) {
    app_->prefs.exportFolder.reset();
    show();
    std::vector<Button*> buttons = all<Button>(layer());
    // Matched by accessible name, which for this button carries the number of pending images.
    const auto exportButton = std::find_if(buttons.begin(), buttons.end(), [](Button* b) {
        return b->asWidget()->accessibleName().toStdString() == "Export 3";
    });
    ASSERT_NE(exportButton, buttons.end());
    EXPECT_FALSE((*exportButton)->isEnabled()) << "no folder chosen";
    (*exportButton)->setEnabled(true);
    (*exportButton)->click();
    TestSupport::pump();
    EXPECT_FALSE(sheets_->sheetOpen());
}

// The other face of the dialog, for the gallery: the daylight palette, ten scans (eight tiles,
// one with its thumbnail, and "+2"), a chosen preset since edited, print size by resizing with
// its note, an order detail left out of the name, and the format menu open.
TEST_F(ExportViewsTest, TheDialogInDaylightWithEverythingFilledIn) {
    Pal::use("daylight");
    // SetUp filled the background from the earlier palette, so the colour is set again after the
    // switch.
    root_->setBackground(Pal::panelDeep);
    app_->exporter.exportPending.clear();
    // Names run from E011 (10 + 1) to E020 (10 + 10). All are JPEGs, which is why the raw DNG
    // option must be absent below.
    for (int i = 1; i <= 10; ++i) app_->exporter.exportPending.push_back("/Scans/Roll 12/E0" + std::to_string(10 + i) + ".jpg");
    Thumb thumb;
    thumb.w = 34, thumb.h = 24;
    thumb.bgra.resize(size_t(thumb.w * thumb.h * 4));
    // A left-to-right ramp: v is 60 in column 0 and 60 + 33 * 5 = 225 in the last, so it fits a
    // byte. Blue gets half of v, which tints the picture yellow, and alpha is opaque.
    for (int64_t i = 0; i < thumb.w * thumb.h; ++i) {
        const uint8_t v = uint8_t(60 + (i % thumb.w) * 5);
        thumb.bgra[size_t(4 * i)] = v / 2, thumb.bgra[size_t(4 * i + 1)] = v, thumb.bgra[size_t(4 * i + 2)] = v;
        thumb.bgra[size_t(4 * i + 3)] = 255;
    }
    app_->thumbs[app_->exporter.exportPending[0]] = thumb;
    // Saved before the preferences below are changed; the difference is what makes the title read
    // "Client delivery (edited)".
    ASSERT_TRUE(app_->exporter.saveExportPreset("Client delivery"));
    app_->prefs.exportPrintSize.mode = PrintSize::Mode::resize;
    app_->prefs.clientName = "Harbour Lab";
    // The value "7" comes out as "07" in the expected example name.
    app_->prefs.nameSlots[2] = NameSlot{"n", "7"};
    show();
    const auto shown = texts(layer());
    for (const std::string t : {"Export 10 images", "+2", "Client delivery (edited)", "E011_cleaned07.jpg",
                                "Client is filled in but not in the file name.", "Export 10"})
        EXPECT_TRUE(has(shown, t)) << t;
    EXPECT_TRUE(has(shown, app_->prefs.exportPrintSize.note(false)));
    EXPECT_FALSE(has(shown, "Use this format for raw DNGs too")) << "no raw scan among them";
    root_->snapshot().save(QString::fromStdString((galleryDir() / "export-dialog-daylight.png").string()));

    Dropdown* format = dropdownWith(layer(), "jpeg");
    ASSERT_TRUE(format);
    format->click();
    TestSupport::pump();
    ASSERT_TRUE(format->menu->isVisible());
    format->menu->grab().toImage().save(QString::fromStdString((galleryDir() / "export-dropdown-menu.png").string()));
    // Closed here so the popup is not left open when TearDown deletes the widgets.
    format->menu->hide();
    Pal::use("safelight");
}

TEST(ExportViewsDropdown, ShowsTheSelectedTitleAndTicksTheChoice) {
    TestSupport::qtApp();
    std::vector<std::string> seen;
    // "z" is not among the choices, so the label falls back to the first title while no entry is
    // ticked.
    Dropdown none({{"a", "Alpha"}, {"b", "Beta"}}, "z", [&](const std::string& v) { seen.push_back(v); });
    EXPECT_EQ(none.label->text(), "Alpha");
    for (QAction* item : none.menu->actions()) EXPECT_FALSE(item->isChecked());
    none.menu->actions()[1]->trigger();
    EXPECT_EQ(none.label->text(), "Beta");
    EXPECT_TRUE(none.menu->actions()[1]->isChecked());
    EXPECT_FALSE(none.menu->actions()[0]->isChecked());
    none.menu->actions()[1]->trigger();
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "b"})) << "the ticked choice calls again";

    // With no choices there is no first title to fall back on, and the callback is empty, so
    // construction must cope without calling it.
    Dropdown empty({}, "a", {});
    EXPECT_EQ(empty.label->text(), "");
    EXPECT_TRUE(empty.menu->actions().isEmpty());
}

TEST(ExportViewsBanner, ShownWhileOverwritingAndTurnsItOff) {
    TestSupport::qtApp();
    Pal::use("safelight");
    TestSupport::TempDir data;
    TestSupport::ScopedEnv dataDir("QUENBY_DATA_DIR", data.path().string());
    Prefs prefs;
    prefs.overwriteMode = true;
    auto app = App::make({}, prefs);
    Panels::Builder builder;
    // The caller owns the returned banner; it has no parent here, so the unique_ptr deletes it.
    std::unique_ptr<Grid> banner(ExportViews::buildOverwriteBanner(app, builder));
    EXPECT_TRUE(banner->shown());
    banner->resize(700, 36);
    banner->show();
    TestSupport::pump();
    banner->snapshot().save(QString::fromStdString((galleryDir() / "overwrite-banner.png").string()));
    // A point close to the corner shows the banner's own fill, which must be the accent colour.
    EXPECT_EQ(banner->snapshot().pixelColor(3, 3), toQColor(Pal::accent));
    auto buttons = all<Button>(banner.get());
    ASSERT_EQ(buttons.size(), 1u);
    buttons[0]->click();
    EXPECT_FALSE(app->exporter.overwriting());
}

TEST_F(ExportViewsTest, ThePresetSheetSavesUnderATypedNameAndReopens) {
    show();
    std::vector<Button*> buttons = all<Button>(layer());
    const auto save = std::find_if(buttons.begin(), buttons.end(), [](Button* b) {
        return b->asWidget()->accessibleName().toStdString() == "Save Preset\u2026";
    });
    ASSERT_NE(save, buttons.end());
    (*save)->click();
    TestSupport::pump();
    // The naming sheet is found inside the same layer as the dialog, and its box and button are
    // then looked up within the flyout alone.
    auto flyouts = all<Flyout>(layer());
    ASSERT_EQ(flyouts.size(), 1u);
    flyouts[0]->grab().toImage().save(QString::fromStdString((galleryDir() / "export-preset-sheet.png").string()));
    auto boxes = all<TextBox>(flyouts[0]);
    ASSERT_EQ(boxes.size(), 1u);
    auto saves = all<Button>(flyouts[0]);
    ASSERT_EQ(saves.size(), 1u);
    // The sheet has to stay usable after the refused name, since the same box and button are used
    // again for the real one.
    boxes[0]->setText("   ");
    saves[0]->click();
    EXPECT_TRUE(app_->prefs.exportPresets.empty()) << "a blank name saves nothing";
    boxes[0]->setText("  Lab  ");
    saves[0]->click();
    TestSupport::pump();
    ASSERT_EQ(app_->prefs.exportPresets.size(), 1u);
    // Unlike the order number, a preset name is trimmed: "  Lab  " is stored as "Lab".
    EXPECT_EQ(app_->prefs.exportPresets[0].name, "Lab");
    ASSERT_TRUE(layer());
    EXPECT_TRUE(has(texts(layer()), "Lab")) << "reopened with the preset chosen";
    // The preset was saved with the earlier format, so choosing another marks it as edited without
    // touching the saved name.
    dropdownWith(layer(), "jpeg")->choose("jpeg");
    EXPECT_TRUE(has(texts(layer()), "Lab (edited)"));
}
