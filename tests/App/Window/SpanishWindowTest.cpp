// The window in Spanish, grabbed to PNG: the language is chosen once per process, so this runs
// under its own CTest entry with --lang=es and skips in the English runs.

#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QMenuBar>
#include <QTest>

#include "../Runs/RunFixtures.h"
#include "App/HotFolder/HotFolderAccess.h"
#include "App/L10n/L10n.h"
#include "App/Panels/TonePanel.h"
#include "App/Window/HotFolderViews.h"
#include "WindowFixture.h"
#include "support/LogCapture.h"

using namespace WindowFixture;

namespace {

// Every title of the menu table, dynamic ones as the app gives them now.
void menuTitles(const std::vector<App::MenuEntry>& entries, const App& app, std::vector<std::string>& out) {
    // Walks the table depth first, so titles come out in menu order. Each dynamicTitle is called
    // with the running app, and a title inside a submenu is listed just like a top-level one. An
    // entry without either kind of title adds nothing itself, but its items are still visited; an
    // empty items list ends the recursion.
    for (const App::MenuEntry& e : entries) {
        if (!e.title.empty()) out.push_back(e.title);
        if (e.dynamicTitle) out.push_back(e.dynamicTitle(app));
        menuTitles(e.items, app, out);
    }
}

// The texts that the log reports as lacking a translation, in log order and with repeats kept.
// Whatever stands before the prefix on a line is dropped: "l10n miss: Zoom" has its match at 0 and
// the prefix is 11 characters long, so substr(11) leaves "Zoom".
std::vector<std::string> misses(const TestSupport::LogCapture& log) {
    std::vector<std::string> out;
    const std::string prefix = "l10n miss: ";
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) out.push_back(line.substr(at + prefix.size()));
    }
    return out;
}

// Every scroll area of the window whose content runs past its view, grabbed whole.
void grabScrolled(const QWidget& root, const std::string& name) {
    // Counts saved pictures rather than areas found, so the file numbers have no gaps when an area
    // is skipped.
    int n = 0;
    for (QScrollArea* area : root.findChildren<QScrollArea*>()) {
        // The null check has to come before the height is read. The 4 px of slack leaves out areas
        // that barely overflow: with a 600 px viewport, content of 604 px is skipped and 605 px is
        // grabbed.
        if (!area->isVisible() || !area->widget() || area->widget()->height() <= area->viewport()->height() + 4) continue;
        // Grabbing the content widget instead of the scroll area renders all of it, including what
        // is scrolled out of view.
        area->widget()->grab().save(
            QString::fromStdString((pictures() / (name + "-whole-" + std::to_string(n++) + ".png")).string()));
    }
}

}  // namespace

// Adds to Launched the walk shared by the open and the folded test. everyScreen() builds a roll
// with detected marks and tone edits, photographs it, and fails if any text was missed on the way;
// question() is its step for a single sheet.
class SpanishWindow : public Launched {
protected:
    // The question `ask` puts up, grabbed and closed.
    void question(const std::string& name, const std::function<void()>& ask) {
        ask();
        TestSupport::pump();
        // A missing question is recorded without ending the walk, so the remaining questions are
        // still tried and their texts still reach the log.
        if (!window->sheets->sheetOpen()) {
            ADD_FAILURE() << name << ": no question came up";
            return;
        }
        grab(name);
        // Closing one sheet may bring up another, so this repeats until none is left. Otherwise
        // the next call could take a leftover sheet for its own question.
        while (window->sheets->sheetOpen()) {
            window->sheets->closeSheet();
            TestSupport::pump();
        }
    }
    // The ASSERT macros return from this function only, not from the calling test, so callers
    // should do nothing after it that relies on its success.
    void everyScreen(bool open) {
        // Created ahead of launch() so that texts looked up while the window is being built are
        // counted too.
        TestSupport::LogCapture log;
        Prefs prefs;
        // A second pass would land in its own time, after the wait below, and could change the
        // window between grabs.
        prefs.secondPass = false;
        prefs.autoLevelsClip = 0;  // the clip button reads "no clip"
        // Folds are keyed by the English titles even when the window is in Spanish; true means
        // unfolded.
        for (const char* title : {"SPOT", "HOT FOLDER", "TONE", "Detect", "Brush", "Repair"}) prefs.folds[title] = open;
        std::vector<std::string> roll;
        for (const char* name : {"rollo-21.png", "rollo-22.png", "rollo-23.png"}) {
            const auto scan = TestSupport::suiteHome() / name;
            RunFixtures::writeDustyScan(scan, 900, 600);
            roll.push_back(scan.string());
        }
        // The callback points the runs at the fixture's models. They load in the background, hence
        // the wait for runs.models before detection is started.
        launch(roll, true, prefs, [](MainWindow& m) { m.app->runs.modelFolder = TestSupport::fixture("models"); });
        App& a = *window->app;
        ASSERT_TRUE(waitForScan("rollo-21.png"));
        ASSERT_TRUE(TestSupport::pumpUntil([&] { return a.runs.models != nullptr; }, std::chrono::seconds(60)));
        a.runDetect(false);
        ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.busy; }, std::chrono::seconds(120)));
        // Written straight into the document, past the sliders, so the summary does not hear of it
        // and is refreshed by hand below. Exposure belongs to the light section and saturation to
        // color, which gives the summary two sections to name.
        a.doc->adjust.saturation = 1.2f;
        a.doc->adjust.exposure = 0.3f;
        if (window->tonePanel) window->tonePanel->refreshToneSummary();
        // Keeps the pictures of the two tests that share this walk from overwriting each other.
        const std::string which = open ? "open" : "folded";
        grab("es-roll-marks-" + which);
        grabScrolled(*window->window, "es-inspector-" + which);
        if (open) {
            for (const char* tab : {"general", "detect", "editing", "export", "updates", "storage", "panels", "contribute",
                                    "privacy", "stats"}) {
                a.settings.openSettings(std::string(tab));
                TestSupport::pump();
                grabScrolled(*window->window, std::string("es-settings-") + tab);
            }
            // The host's callbacks can be unset, so each is tested before it is called. Settings
            // are closed first to keep them out of the About picture.
            if (a.host.closeSettings) a.host.closeSettings();
            TestSupport::pump();
            window->showAbout();
            grab("es-about");
            window->sheets->closeSheet();
            TestSupport::pump();
            // The tour is put in progress by hand, since this launch is not relied on to start it.
            // tourEnter() then jumps to each step without carrying out the action that the step
            // waits for.
            a.support.tourStep = 0;
            for (int64_t step = 0; step < Support::tourStepCount; ++step) {
                a.support.tourEnter(step);
                grab("es-tour-" + std::to_string(step));
            }
            // An empty tourStep means no tour. tourShow() lets the window catch up with that
            // before the questions are grabbed.
            a.support.tourStep.reset();
            if (a.host.tourShow) a.host.tourShow();
            TestSupport::pump();
            // The failure is handed over directly, so no broken file is needed: roll[1] is a sound
            // scan and "bad header" merely fills in the reason.
            question("es-question-open-failed", [&] { a.applyLoadFailure(roll[1], "bad header"); });
            // setOverwriteMode() asks before switching; the menus test calls applyOverwriteMode()
            // instead, to get the banner without this question.
            question("es-question-overwrite-mode", [&] { a.exporter.setOverwriteMode(true, nullptr); });
            question("es-question-reset", [&] { a.resetImages(false, roll); });
            question("es-question-forget-repairs", [&] { a.settings.forgetAllSavedRepairs(nullptr); });
            question("es-question-repair-all", [&] { a.repairAll(); });
        }
        const std::vector<std::string> missed = misses(log);
        // Prints every missed text, because the expectation below reports only how many there
        // were.
        for (const std::string& m : missed) std::printf("untranslated: %s\n", m.c_str());
        EXPECT_TRUE(missed.empty()) << missed.size() << " texts shown in English";
    }
};

TEST_F(SpanishWindow, ARollWithMarksItsPanelsOpenSettingsTheTourAboutAndQuestionsAreInSpanish) {
    if (L10n::lang() != "es") GTEST_SKIP() << "runs with --lang=es";
    everyScreen(true);
}

// Folded headers carry text of their own, such as the note beside TONE that it is adjusted, which
// the unfolded run need not show.
TEST_F(SpanishWindow, TheFoldedPanelsAreInSpanish) {
    if (L10n::lang() != "es") GTEST_SKIP() << "runs with --lang=es";
    everyScreen(false);
}

TEST_F(SpanishWindow, MenusAndMainScreensAreInSpanish) {
    if (L10n::lang() != "es") GTEST_SKIP() << "runs with --lang=es";
    TestSupport::LogCapture log;
    launch();
    grab("es-empty-window");
    const auto scan = TestSupport::suiteHome() / "rollo-07.png";
    writeScan(scan, 2400, 1600);
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("rollo-07.png"));
    grab("es-scan-window");

    // The filmstrip cell's menu and its tooltip, and the banner while overwrite mode is on.
    window->showFrameMenu(scan.string(), window->stripPanel, QPointF(20, 20));
    TestSupport::pump();
    // The popup is found through the application because showFrameMenu() hands nothing back here.
    // With none open the pointer is null, and that is recorded as a failure while the test goes
    // on.
    if (QWidget* menu = QApplication::activePopupWidget()) {
        menu->grab().save(QString::fromStdString((pictures() / "es-frame-menu.png").string()));
        menu->hide();
    } else {
        ADD_FAILURE() << "no frame menu came up";
    }
    TestSupport::pump();
    App::CellLook look = window->app->cellLook(window->app->filmstrip.strip.front());
    // look is a copy, so the flags are set without a detection, a brush stroke or a repair having
    // to run. Each one adds a bullet under the file name, and the expected text has all three in
    // the order detection, edits, repaired.
    look.detection = look.edits = look.repaired = true;
    EXPECT_EQ(look.toolTip(), "rollo-07.png\n\u2022 Polvo detectado (umbral en vivo)\n\u2022 Tiene retoques de pincel\n"
                              "\u2022 Reparada (P compara antes y despu\u00e9s)");
    window->app->exporter.applyOverwriteMode(true);
    TestSupport::pump();
    grab("es-overwrite-banner");
    // Switched off again so that the banner stays out of the pictures that follow.
    window->app->exporter.applyOverwriteMode(false);
    TestSupport::pump();

    int index = 0;
    for (QAction* top : window->menuBar->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        // Refreshed before each popup so that titles and states depending on the app are current
        // in the picture.
        window->refreshMenus();
        // popup() returns at once, where exec() would block the test until the menu was closed.
        menu->popup(QPoint(0, 0));
        TestSupport::pump();
        menu->grab().save(QString::fromStdString((pictures() / ("es-menu-" + std::to_string(index++) + ".png")).string()));
        menu->hide();
    }
    for (App::Tool tool : {App::Tool::brush, App::Tool::lasso, App::Tool::clone, App::Tool::crop}) {
        window->app->setTool(tool);
        grab(std::string("es-tool-") + App::info(tool).caseName);
    }
    window->app->setTool(App::Tool::brush);
    for (const char* tab : {"general", "detect", "editing", "export", "updates", "storage", "panels", "contribute",
                            "privacy", "stats"}) {
        window->app->settings.openSettings(std::string(tab));
        TestSupport::pump();
        grab(std::string("es-settings-") + tab);
    }
    if (window->app->host.closeSettings) window->app->host.closeSettings();
    TestSupport::pump();
    window->app->exporter.beginExport(window->app->filmstrip.selectionPaths(), true);
    TestSupport::pump();
    grab("es-export");
    window->sheets->closeSheet();
    window->showHelp();
    grab("es-help");
    window->sheets->closeSheet();
    window->showHotFolderWindow();
    TestSupport::pump();
    if (window->hotViews && window->hotViews->window) {
        window->hotViews->window->asWidget()->grab().save(QString::fromStdString((pictures() / "es-hot-folder.png").string()));
        window->hotViews->window->close();
    }
    TestSupport::pump();

    // No title of the menus is shown in English.
    std::vector<std::string> titles;
    menuTitles(App::menuTable(), *window->app, titles);
    // Read after menuTitles(), so misses logged while the dynamic titles were being made are
    // included.
    const std::vector<std::string> missed = misses(log);
    for (const std::string& title : titles) {
        EXPECT_EQ(std::find(missed.begin(), missed.end(), title), missed.end()) << "menu title in English: " << title;
        // The table lookup accepts a word that is spelled the same in both languages, where tr()
        // returns its input unchanged. The second half accepts a title that tr() can translate
        // without an entry under that exact text.
        EXPECT_TRUE(L10nTables::lookup(L10n::table(), title) || L10n::tr(title) != title) << title;
    }
    // Misses other than menu titles are listed here but do not fail this test.
    for (const std::string& m : missed) std::printf("untranslated: %s\n", m.c_str());
}

TEST_F(SpanishWindow, TheHotFolderItsStatusAndItsQuestionsAreInSpanish) {
    if (L10n::lang() != "es") GTEST_SKIP() << "runs with --lang=es";
    TestSupport::LogCapture log;
    Prefs prefs;
    prefs.folds["HOT FOLDER"] = true;
    launch({}, true, prefs);
    namespace fs = std::filesystem;
    TestSupport::TempDir dir;
    const fs::path in = dir / "Escaner", out = dir / "Reparadas";
    fs::create_directories(in);
    fs::create_directories(out);
    HotFolder& hot = *window->app->hotFolder.hot;
    // The lists, counts and running state below are planted through HotFolderTestAccess, so
    // nothing has to be watched or repaired to reach them. The files are real, so the paths in the
    // lists exist.
    hot.changeSettings([&](HotFolder::Settings& s) {
        s.input = in.string();
        s.output = out.string();
    });
    HotFolder::Lists lists;
    for (const char* name : {"rollo-12.tif", "rollo-13.tif"}) {
        writeScan(in / name, 240, 160);
        lists.flagged.push_back((in / name).string());
    }
    writeScan(out / "rollo-14.tif", 240, 160);
    lists.look = {(out / "rollo-14.tif").string()};
    // skipped and failReason are keyed by path, so each key must be the very string held in look
    // or failed.
    lists.skipped[lists.look.front()] = 2;
    writeScan(in / "rota.tif", 240, 160);  // a failed scan stays in In
    lists.failed = {(in / "rota.tif").string()};
    // Given in English, as a reason would be stored; the failed tab below must show it translated
    // with "rota.tif" left as it is.
    lists.failReason[lists.failed.front()] = "rota.tif: file could not be opened: Permission denied";
    HotFolderTestAccess::setLists(hot, lists);
    HotFolderTestAccess::setCounts(hot, 12, 2, {"Escaner B"});
    const auto now = HotFolder::Clock::now();
    // Three scans waiting and two times 90 s apart: 3 x 90 s is 270 s, or 4.5 minutes, in line
    // with the "unos 5 min" expected of the waiting line.
    HotFolderTestAccess::setWork(hot, 3, {}, {now - std::chrono::seconds(90), now});
    HotFolderTestAccess::setRunning(hot, true);
    // Planted state does not announce itself, so the panel is told to read it again. In the status
    // expected below, 12 is the first count given to setCounts() and the single error is rota.tif.
    window->refreshHotPanel();
    grab("es-hot-card");

    // The status line, the chip, the waiting line and the lists, each a whole sentence in Spanish.
    EXPECT_EQ(window->hotViews->status->text(),
              "Vigilando \u2014 reparadas: 12, abiertas aqu\u00ed a la espera de usted: 2, por revisar: 2, CON ERROR: 1; la "
              "carpeta seleccionada \u00abEscaner B\u00bb no est\u00e1 en Entrada (\u00bfse ha renombrado o movido?), as\u00ed "
              "que no se vigila");
    window->showHotFolderWindow();
    TestSupport::pump();
    ASSERT_TRUE(window->hotViews && window->hotViews->window);
    EXPECT_EQ(window->hotViews->waitingLine->text(), "3 en espera \u00b7 faltan unos 5 min");
    window->hotViews->window->asWidget()->grab().save(QString::fromStdString((pictures() / "es-hot-watching.png").string()));
    // The failed tab, its image picked: the reason reads in Spanish, the file's name kept.
    HotViews& v = *window->hotViews;
    // The view's fields are set in place of clicks; refreshWindow() then brings the window in line
    // with them.
    v.tab = 3;
    v.listKey.clear();
    v.pick.picked = lists.failed.front();
    v.pick.viewing = 2;
    v.refreshWindow();
    TestSupport::pump();
    window->hotViews->window->asWidget()->grab().save(QString::fromStdString((pictures() / "es-hot-failed.png").string()));
    // Set once any text block matches. The whole sentence is compared, so one that is only partly
    // translated does not count.
    bool reason = false;
    for (QWidget* child : window->hotViews->window->asWidget()->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<UI::TextBlock*>(UI::Element::of(child)))
            reason |= t->text() == "Esta imagen no se ha reparado. rota.tif: no se ha podido abrir el archivo: permiso denegado";
    EXPECT_TRUE(reason);
    window->hotViews->window->close();
    TestSupport::pump();
    // Reaches the button by position: third child of the chips, a Border around a Grid whose first
    // child is the Button. The static_casts check nothing, so a change to the chip's layout must
    // be followed here.
    auto* first = static_cast<UI::Border*>(window->hotViews->chips->children()[2]);
    QTest::mouseClick(static_cast<UI::Button*>(static_cast<UI::Grid*>(first->child())->children()[0]), Qt::LeftButton);
    TestSupport::pump();
    if (window->hotViews->chipFlyout) {
        window->hotViews->chipFlyout->grab().save(QString::fromStdString((pictures() / "es-hot-chip-list.png").string()));
        window->hotViews->chipFlyout->hide();
    }
    TestSupport::pump();

    // The question before overwriting originals, and the quit question while watching.
    HotFolderTestAccess::setRunning(hot, false);
    hot.changeSettings([](HotFolder::Settings& s) {
        s.overwrite = true;
        s.reviewHeavy = false;
    });
    window->refreshHotPanel();
    // The folder was marked as not running above, so this toggle is a start, and with overwrite on
    // it has to ask first.
    window->app->hotFolder.toggleHot();
    TestSupport::pump();
    EXPECT_TRUE(window->sheets->sheetOpen());
    grab("es-hot-overwrite-question");
    window->sheets->closeSheet();
    hot.changeSettings([](HotFolder::Settings& s) { s.overwrite = false; });
    // Running is planted again because the question was closed without an answer; quitGuard() asks
    // about watching only in that state.
    HotFolderTestAccess::setRunning(hot, true);
    window->refreshHotPanel();
    window->app->quitGuard();
    TestSupport::pump();
    grab("es-quit-watching");
    window->sheets->closeSheet();
    // English notices go in and their Spanish must come out. The second carries a count, so its
    // translation has to cope with a number inside the sentence.
    window->app->noticeLines({"Quenby closed unexpectedly last time. Help \u25b8 Collect Diagnostics gathers what it left, to send us.",
                              "1 file changed on disk\u2014detection and edits cleared, re-detect to continue"});
    grab("es-launch-notices");
    // Leaves nothing watching when the fixture takes the window down.
    HotFolderTestAccess::setRunning(hot, false);
    TestSupport::pump();

    const std::vector<std::string> missed = misses(log);
    for (const std::string& m : missed) std::printf("untranslated: %s\n", m.c_str());
    EXPECT_TRUE(missed.empty()) << missed.size() << " texts shown in English";
}

TEST_F(SpanishWindow, TheMenuBarIsSpanishWhenTheLanguageIsNamed) {
    // Run with "--lang=es" on the command line: the menus read in Spanish.
    if (L10n::lang() != "es") GTEST_SKIP() << "runs with --lang=es";
    launch();
    std::vector<std::string> tops;
    for (QAction* top : window->menuBar->actions()) tops.push_back(top->text().toStdString());
    // Compares the whole list, so a missing, extra or reordered menu fails as well as an
    // untranslated one.
    EXPECT_EQ(tops, (std::vector<std::string>{"Archivo", "Edición", "Ver", "Imagen", "Ayuda"}));
    // Items are looked up by their English title whatever the language. The text may carry its
    // shortcut after a tab, so only the part before it is compared.
    EXPECT_EQ(window->menuItem("Open Sample Scan")->text().split('\t').front().toStdString(), "Abrir escaneo de muestra");
}

TEST_F(SpanishWindow, RoundTripSummariesAndTheHiddenToneLineAreWholeSpanishTexts) {
    if (L10n::lang() != "es") GTEST_SKIP() << "runs with --lang=es";
    TestSupport::LogCapture log;
    launch();
    const auto scan = TestSupport::suiteHome() / "rollo-08.png";
    writeScan(scan, 2400, 1600);
    // This scan stays open throughout and is the other work that keeps the application running in
    // the summaries below.
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("rollo-08.png"));

    // With work of its own open, the summary after a return says why Quenby stays, for one file
    // by its name and for a count of images.
    App& a = *window->app;
    // With closing switched off, the summary says only that it stays open. With it on, as set
    // further down, the open scan becomes the reason given.
    a.prefs.closeAfterSaveBack = false;
    a.exporter.afterReturn({{"", "rollo-03.tif"}});
    EXPECT_EQ(window->status->text(), "Guardado: rollo-03.tif. Sigue abierto.");
    a.prefs.closeAfterSaveBack = true;
    // Three returned files give a count in place of a name, so the "x" never shows.
    a.exporter.afterReturn(std::vector<Export::Returned>(3, Export::Returned{"", "x"}));
    EXPECT_EQ(window->status->text(), "Guardadas 3 imágenes. Hay otro trabajo suyo abierto, así que Quenby sigue en marcha.");
    grab("es-round-trip-summary");

    // Light and Color hidden while both apply: one sentence naming both sections.
    for (auto& row : window->tonePanel->toneSliders)
        if (row.row->name == "Exposure") row.slider->setValue(0.5);
    // Saturation goes straight into the document while exposure went through its slider. Both must
    // differ from neutral, or the line would have no reason to name both sections.
    a.doc->adjust.saturation = 1.2f;
    a.prefs.toneHidden = {"light", "color"};
    // Applies the hidden list to the panel; the summary is refreshed after it so that its sentence
    // is made from the new arrangement.
    a.settings.arrangeTone();
    window->tonePanel->refreshToneSummary();
    TestSupport::pump();
    bool said = false;
    for (QWidget* child : window->window->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<UI::TextBlock*>(UI::Element::of(child)))
            said |= t->text() == "Las secciones Luz y Color están ocultas, pero siguen aplicándose.";
    EXPECT_TRUE(said);
    grab("es-tone-hidden-line");
    // The picture's name and size line is written in the interface's form; no text made here
    // misses the table.
    EXPECT_TRUE(misses(log).empty()) << misses(log).front();
}
