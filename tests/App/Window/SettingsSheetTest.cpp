// The settings sheet in the real window: opening on the remembered tab, every pane's controls
// bound to their preferences and saved as they change (a table of preference, control and the
// value found in "prefs.json"), the special rows (sliders, palettes, radios, steppers, budget,
// channel, text boxes, Overwrite Mode's question, the section list), the Storage and Stats
// tabs reading the data folder, closing, and a grab of every tab in a dark and the light palette.

#include <QTest>

#include "App/Settings/Settings.h"
#include "Platform/Base/PictureLimit.h"
#include "App/Settings/Usage.h"
#include "App/Controls/Pal.h"
#include "App/Window/SettingsSheet.h"
#include "App/L10n/L10n.h"
#include "WindowFixture.h"

using namespace WindowFixture;

namespace {

template <typename T>
std::vector<T*> all(UI::Element* root) {
    std::vector<T*> out;
    if (!root) return out;
    for (QWidget* w : root->asWidget()->findChildren<QWidget*>())
        if (auto* e = dynamic_cast<T*>(UI::Element::of(w))) out.push_back(e);
    return out;
}

std::vector<std::string> texts(UI::Element* root) {
    std::vector<std::string> out;
    for (UI::TextBlock* t : all<UI::TextBlock>(root)) out.push_back(t->text());
    return out;
}

bool shows(UI::Element* root, const std::string& text) {
    const auto seen = texts(root);
    return std::find(seen.begin(), seen.end(), text) != seen.end();
}

void tap(UI::Element* e) {
    UI::PointerEvent event;
    ASSERT_TRUE(e->onTapped);
    e->onTapped(event);
}

class SettingsSheetTest : public Launched {
protected:
    SettingsSheet& sheet() { return *window->settings; }
    UI::Element* body() { return sheet().settingsBody ? sheet().settingsBody->content() : nullptr; }
    void showTab(const std::string& id) {
        sheet().settingsTabButtons.at(id)->onClick();
        TestSupport::pump();
    }
    MacCheck* check(const std::string& title) {
        for (MacCheck* c : all<MacCheck>(body()))
            if (c->text->text() == title) return c;
        ADD_FAILURE() << "no check box " << title;
        return nullptr;
    }
    UI::Button* button(const std::string& name) {
        for (UI::Button* b : all<UI::Button>(body()))
            if (b->accessibleName().toStdString() == name) return b;
        ADD_FAILURE() << "no button " << name;
        return nullptr;
    }
    AccentSlider* slider() {
        auto found = all<AccentSlider>(body());
        return found.empty() ? nullptr : found.front();
    }
    UI::TextBox* box() {
        auto found = all<UI::TextBox>(body());
        return found.empty() ? nullptr : found.front();
    }
    void grabTabs(const std::string& palette) {
        for (const auto& [id, unused] : sheet().settingsTabButtons) {
            showTab(id);
            grab("settings-" + palette + "-" + id);
        }
    }
};

TEST_F(SettingsSheetTest, EveryCheckBoxIsBoundAndSavedAtOnce) {
    launch();
    App& app = *window->app;
    app.settings.openSettings({});
    TestSupport::pump();
    ASSERT_TRUE(window->settings && sheet().settingsOpen());
    EXPECT_EQ(sheet().shownPane, "general");
    EXPECT_EQ(sheet().settingsTabButtons.at("general")->background(), Pal::buttonFill);

    struct Row {
        const char* tab;
        const char* title;
        std::function<bool(const Prefs&)> shown;  // what the box shows for the preferences
    };
    const std::vector<Row> rows{
        {"general", "Restore session on launch", [](const Prefs& p) { return p.restoreSessionOnLaunch; }},
        {"general", "Warn when a session's files can't be found", [](const Prefs& p) { return p.warnMissingFiles; }},
        {"general", "Show session browser when nothing opens at launch", [](const Prefs& p) { return p.sessionBrowserAtLaunch; }},
        {"detect", "Detect dust when an image opens", [](const Prefs& p) { return p.detectOnSelect; }},
        {"detect", "Skip film you have already examined", [](const Prefs& p) { return p.detectSkipsExamined; }},
        {"detect", "Ask before detecting over my own work", [](const Prefs& p) { return !p.hushDetectOverHandWork; }},
        {"detect", "Remove scanner lines", [](const Prefs& p) { return p.removeScannerLines; }},
        {"detect", "Extra pass at 4,400 px on large scans", [](const Prefs& p) { return p.midPassDetect; }},
        {"detect", "Full-resolution pass on large scans", [](const Prefs& p) { return p.fineDetect; }},
        {"detect", "Full-resolution pass on scans over 8,000 px", [](const Prefs& p) { return p.fineAutoDetect; }},
        {"detect", "Show the Full-res pass checkbox in the Detect panel", [](const Prefs& p) { return p.showFineToggle; }},
        {"detect", "Second look at large marks", [](const Prefs& p) { return p.verifierEnabled; }},
        {"detect", "Use the graphics card for Detect and Repair", [](const Prefs& p) { return p.useGraphicsCard; }},
        {"editing", "Pen pressure controls brush size", [](const Prefs& p) { return p.penPressureBrush; }},
        {"editing", "Separate brush sizes for Brush and Eraser", [](const Prefs& p) { return p.separateBrushSizes; }},
        {"editing", "Hide dust marks when a repair starts", [](const Prefs& p) { return p.hideMarksOnRepair; }},
        {"editing", "Second pass", [](const Prefs& p) { return p.secondPass; }},
        {"editing", "Re-heal long marks in sections", [](const Prefs& p) { return p.rehealLongMarks; }},
        {"editing", "Auto-clean round trips", [](const Prefs& p) { return p.autoCleanRoundTrips; }},
        {"export", "Select Folder\u2026 opens in the scan's folder", [](const Prefs& p) { return p.exportToSourceFolder; }},
        {"export", "Apply your rotation to exported files", [](const Prefs& p) { return p.exportRotated; }},
        {"export", "Offer Auto-Rotate (experimental)", [](const Prefs& p) { return p.autoRotateEnabled; }},
        {"export", "Close after Save & Return", [](const Prefs& p) { return p.closeAfterSaveBack; }},
        {"updates", "Automatically check for app updates", [](const Prefs& p) { return p.autoCheckAppUpdates; }},
        {"updates", "Send crash reports automatically", [](const Prefs& p) { return p.sendCrashReports; }},
        {"panels", "Show Hot Folder", [](const Prefs& p) { return !p.hideHotFolder; }},
        {"panels", "Place Hot Folder below Tone", [](const Prefs& p) { return p.hotFolderBelowTone; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title);
        showTab(r.tab);
        EXPECT_EQ(app.prefs.settingsTab, r.tab);
        MacCheck* c = check(r.title);
        if (!c) continue;
        const bool before = r.shown(app.prefs);
        EXPECT_EQ(c->isChecked, before);
        tap(c);
        EXPECT_EQ(r.shown(app.prefs), !before);
        EXPECT_EQ(r.shown(Prefs::load()), !before) << "saved at once";
    }

    // The eraser continues at the brush's size when the sizes are no longer separate.
    showTab("editing");
    Prefs fresh = Prefs::load();
    EXPECT_FALSE(fresh.separateBrushSizes);
    app.brushRadius = 40;
    tap(check("Separate brush sizes for Brush and Eraser"));
    tap(check("Separate brush sizes for Brush and Eraser"));
    EXPECT_EQ(Prefs::load().eraseRadius, 40);
    // The inspector follows the Hot Folder switches after the click.
    TestSupport::pump();
    EXPECT_FALSE(window->hotContainer->shown());
    const auto children = window->inspectorStack->children();
    ASSERT_GE(children.size(), 2u);
    EXPECT_EQ(children[1], window->toneContainer.data());
    // The full-resolution check box of the Detect panel follows its switch.
    EXPECT_TRUE(window->fineCheck->shown());
}

TEST_F(SettingsSheetTest, SlidersSegmentsRadiosAndBoxes) {
    launch();
    App& app = *window->app;
    app.settings.openSettings(std::string("detect"));
    TestSupport::pump();
    EXPECT_EQ(Prefs::load().settingsTab, "detect");

    // Detect: the default sensitivity is the complement of the percentage.
    AccentSlider* s = slider();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->value(), 50);
    EXPECT_TRUE(shows(body(), "50%"));
    s->setValue(60);
    EXPECT_DOUBLE_EQ(Prefs::load().defaultSensitivity, 0.4);
    EXPECT_TRUE(shows(body(), "60%"));
    // the launch warms the models up behind the sheet, so either line may stand by now
    const auto lines = texts(body());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& t) { return t.rfind("This session: ", 0) == 0; }));

    // Editing: hardness against softness, and the main window's softness slider follows.
    showTab("editing");
    s = slider();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->value(), 8);
    s->setValue(7);
    EXPECT_EQ(Prefs::load().healFeather, 1);
    EXPECT_TRUE(shows(body(), "1 px soft"));
    EXPECT_EQ(window->softnessSlider->value(), 7);

    // Export: the JPEG XL radios, and Overwrite Mode only once its warning is confirmed.
    showTab("export");
    app.jxlAnswerThisLaunch = "dng";
    tap(check("TIFF"));
    EXPECT_EQ(Prefs::load().jxlSaveAs, "tiff");
    EXPECT_FALSE(app.jxlAnswerThisLaunch);
    EXPECT_FALSE(check("Ask each time")->isChecked);
    EXPECT_TRUE(check("TIFF")->isChecked);
    MacCheck* overwrite = check("Overwrite Mode\u2014exports replace the original files");
    tap(overwrite);
    EXPECT_FALSE(overwrite->isChecked) << "not before the answer";
    ASSERT_TRUE(window->sheets->sheetOpen());
    grab("settings-overwrite-question");
    window->sheets->closeSheet();
    TestSupport::pump();
    EXPECT_FALSE(overwrite->isChecked);
    EXPECT_FALSE(app.prefs.overwriteMode);

    // General: the palette and the session history.
    showTab("general");
    button("Darkroom")->onClick();
    EXPECT_EQ(Prefs::load().chromeStyle, "darkroom");
    EXPECT_EQ(app.statusSaid, "Darkroom: applies the next time Quenby starts.");
    // The palette is set as the window is made, here as anywhere: the hint names no one system.
    EXPECT_TRUE(shows(body(), "Colors the panels and controls\u2014the image area stays neutral either way, so a light "
                              "interface does not change how the picture reads. A new palette applies the next time "
                              "Quenby starts."));
    EXPECT_EQ(button("Darkroom")->background(), Pal::buttonFill);
    EXPECT_EQ(button("Safelight")->background(), UI::transparent);
    button("+")->onClick();
    EXPECT_EQ(Prefs::load().sessionHistoryCount, 13);
    EXPECT_TRUE(shows(body(), "Remember 13 past sessions"));
    for (int i = 0; i < 25; ++i) button("\u2212")->onClick();
    EXPECT_EQ(Prefs::load().sessionHistoryCount, 0);
    // The largest picture that opens: stored beside the switches, in force at once.
    EXPECT_EQ(button("300 MP (Default)")->background(), Pal::buttonFill);
    button("500 MP")->onClick();
    EXPECT_EQ(Settings::largestPicture(), 500);
    EXPECT_EQ(PictureLimit::maxMegapixels(), 500);
    EXPECT_EQ(button("500 MP")->background(), Pal::buttonFill);
    grab("settings-largest-picture");
    button("300 MP (Default)")->onClick();
    EXPECT_EQ(PictureLimit::maxMegapixels(), 300);

    // Storage: the budget.
    showTab("storage");
    button("4 GB")->onClick();
    EXPECT_EQ(Prefs::load().recordKeepGB, 4);
    EXPECT_EQ(button("4 GB")->background(), Pal::buttonFill);

    // Updates: the channel, and the crash contact typed as it is.
    showTab("updates");
    button("Beta")->onClick();
    TestSupport::pump();
    EXPECT_TRUE(Prefs::load().betaUpdates);
    EXPECT_TRUE(shows(body(), "Betas get less testing. Keep backups of scans that matter, and send what breaks with Help "
                              "\u25B8 Send Feedback. The new channel is used the next time Quenby opens."));
    static_cast<QLineEdit*>(box()->asWidget())->insert(" me@x ");  // as typed, blanks kept
    EXPECT_EQ(Prefs::load().crashContactEmail, " me@x ");

    // Contribute: the name box, and Send Now with contribution off ends at the count.
    showTab("contribute");
    QTest::keyClicks(box()->asWidget(), "Ann");
    EXPECT_EQ(Prefs::load().contributorContact, "Ann");
    EXPECT_TRUE(shows(body(), "No corrections pending."));
    button("Send Now")->onClick();
    EXPECT_TRUE(shows(body(), "No corrections pending."));
    EXPECT_FALSE(shows(body(), "Uploading\u2026"));

    // Panels: a move and a tick, then back to the defaults.
    showTab("panels");
    button("down")->onClick();
    TestSupport::pump();
    EXPECT_EQ(Prefs::load().toneOrder[0], "scope");
    EXPECT_EQ(Prefs::load().toneOrder[1], "histogram");
    tap(check("Vectorscope"));
    EXPECT_TRUE(Prefs::load().toneHidden.empty());
    button("Reset to Default")->onClick();
    TestSupport::pump();
    EXPECT_EQ(Prefs::load().toneOrder[0], "histogram");
    EXPECT_EQ(Prefs::load().toneHidden, std::vector<std::string>{"scope"});
    EXPECT_FALSE(check("Vectorscope")->isChecked);
}

TEST_F(SettingsSheetTest, StorageStatsAndPrivacyReadTheDataFolder) {
    for (const auto& item : std::filesystem::directory_iterator(dataDir_))
        if (Settings::editFile(item.path().filename().string())) std::filesystem::remove_all(item.path());
    for (const char* kind : {"repair", "mask"}) TestSupport::writeText(dataDir_ / (std::string("0123456789abcdef.") + kind), "xx");
    TestSupport::writeText(dataDir_ / "fedcba9876543210.prob", std::string(1500, 'x'));
    Usage::bump("detect.runs", 3);
    Usage::bump("undo.strokes");
    launch();
    window->app->settings.openSettings(std::string("storage"));
    TestSupport::pump();
    EXPECT_TRUE(shows(body(), "1 image with repairs \u00B7 4 bytes"));
    EXPECT_TRUE(shows(body(), "1 detection cached \u00B7 2 kB"));
    showTab("stats");
    EXPECT_TRUE(shows(body(), "Since first launch: today"));
    EXPECT_TRUE(shows(body(), std::to_string(Usage::value("detect.runs"))));
    EXPECT_TRUE(shows(body(), "Strokes undone"));
    showTab("privacy");
    EXPECT_TRUE(shows(body(), "3 files \u00B7 2 kB"));
    EXPECT_TRUE(shows(body(), "Questions, or to have data deleted: support@quenby.invalid"));

    // Forget All from the Storage tab ends on the General tab.
    showTab("storage");
    button("Forget All\u2026")->onClick();
    TestSupport::pump();
    ASSERT_TRUE(window->sheets->sheetOpen());
    window->sheets->sheetDefault()();
    TestSupport::pumpUntil([&] { return sheet().shownPane == "general"; });
    EXPECT_EQ(sheet().shownPane, "general");
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "0123456789abcdef.repair"));

    // Esc closes; the remembered tab survives a restart.
    window->app->settings.openSettings(std::string("stats"));
    App::Key esc;
    esc.vk = App::vkEscape;
    window->app->key(esc, true);
    EXPECT_FALSE(sheet().settingsOpen());
    window.reset();
    TestSupport::pump();
    launch({}, true, Prefs::load());
    window->app->settings.openSettings({});
    TestSupport::pump();
    EXPECT_EQ(sheet().shownPane, "stats");
}

TEST_F(SettingsSheetTest, TheCardDragsWithinItsLimitsAndTheBackdropCloses) {
    launch();
    window->app->settings.openSettings({});
    TestSupport::pump();
    SettingsSheet& s = sheet();
    s.drag = SettingsSheet::Drag{100, 100, 0, 0, false};
    s.dragTo(5000, 100, 1440, 900);
    EXPECT_EQ(s.offsetX, 720);
    s.dragTo(100, -500, 1440, 900);
    EXPECT_EQ(s.offsetY, -40);
    s.dragTo(100, 5000, 1000, 700);
    EXPECT_EQ(s.offsetY, 610);
    s.drag = SettingsSheet::Drag{};
    s.dragTo(0, 0, 1440, 900);  // idle: no move
    EXPECT_EQ(s.offsetY, 610);
    s.offsetX = s.offsetY = 0;
    s.card->setMargin(UI::Thickness(16, 40, 16, 40));
    // A press inside the card does not close the sheet; one on the backdrop does.
    UI::PointerEvent press;
    s.header->onPointerPressed(press);
    s.header->onPointerReleased(press);
    EXPECT_TRUE(s.settingsOpen());
    auto* backdrop = dynamic_cast<UI::Grid*>(s.settingsLayer->children().front());
    ASSERT_TRUE(backdrop && backdrop->onPointerPressed);
    backdrop->onPointerPressed(press);
    EXPECT_FALSE(s.settingsOpen());
}

// What the window says is true here: the file manager, the trash, the processor; no File
// Explorer, Recycle Bin, DirectX or Windows version, and, run as root (as these tests may be),
// no warning that drops cannot arrive. Every pane, the menus and the tool strip's tips are read.
TEST_F(SettingsSheetTest, NothingSpeaksOfWindowsFacilities) {
    launch();
    const char* words[] = {"File Explorer", "Explorer", "Recycle Bin", "DirectX", "Windows", "administrator"};
    const auto clean = [&](const std::string& text, const std::string& where) {
        for (const char* w : words) EXPECT_EQ(text.find(w), std::string::npos) << where << ": " << text;
    };
    clean(window->app->statusSaid, "status");
    for (QAction* a : window->window->findChildren<QAction*>()) clean(a->text().toStdString(), "menu");
    for (QWidget* w : window->window->findChildren<QWidget*>()) clean(w->toolTip().toStdString(), "tool tip");
    window->app->settings.openSettings({});
    for (const auto& [id, unused] : sheet().settingsTabButtons) {
        showTab(id);
        for (const std::string& t : texts(body())) clean(t, "settings " + id);
        for (MacCheck* c : all<MacCheck>(body())) clean(c->text->text(), "settings " + id);
    }
    showTab("detect");
    EXPECT_TRUE(shows(body(), L10n::tr("This Linux build runs detection and fills on the processor (CPU); it does not "
                                       "use the graphics card, so this switch changes nothing here.")));
}

// Every tab grabbed to PNG in both palettes, to look at.
class SettingsSheetTour : public SettingsSheetTest {};

TEST_F(SettingsSheetTour, EveryTabDarkAndLight) {
    TestSupport::writeText(dataDir_ / "0123456789abcdef.repair", "xx");
    launch();
    window->app->settings.openSettings({});
    grabTabs("safelight");
    window.reset();
    TestSupport::pump();
    Prefs light;
    light.chromeStyle = "daylight";
    launch({}, true, light);
    window->app->settings.openSettings({});
    grabTabs("daylight");
    Pal::use("safelight");
}

}  // namespace
