// The window in Spanish, grabbed to PNG: the language is chosen once per process, so this runs
// under its own CTest entry with --lang=es and skips in the English runs.

#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "App/L10n/L10n.h"
#include "App/Window/HotFolderViews.h"
#include "WindowFixture.h"
#include "support/LogCapture.h"

using namespace WindowFixture;

namespace {

// Every title of the menu table, dynamic ones as the app gives them now.
void menuTitles(const std::vector<App::MenuEntry>& entries, const App& app, std::vector<std::string>& out) {
    for (const App::MenuEntry& e : entries) {
        if (!e.title.empty()) out.push_back(e.title);
        if (e.dynamicTitle) out.push_back(e.dynamicTitle(app));
        menuTitles(e.items, app, out);
    }
}

std::vector<std::string> misses(const TestSupport::LogCapture& log) {
    std::vector<std::string> out;
    const std::string prefix = "l10n miss: ";
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) out.push_back(line.substr(at + prefix.size()));
    }
    return out;
}

}  // namespace

class SpanishWindow : public Launched {};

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

    int index = 0;
    for (QAction* top : window->menuBar->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        window->refreshMenus();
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
        window->app->openSettings(std::string(tab));
        TestSupport::pump();
        grab(std::string("es-settings-") + tab);
    }
    if (window->app->host.closeSettings) window->app->host.closeSettings();
    TestSupport::pump();
    window->app->beginExport(window->app->selectionPaths(), true);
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
    const std::vector<std::string> missed = misses(log);
    for (const std::string& title : titles) {
        EXPECT_EQ(std::find(missed.begin(), missed.end(), title), missed.end()) << "menu title in English: " << title;
        EXPECT_TRUE(L10nTables::lookup(L10n::table(), title) || L10n::tr(title) != title) << title;
    }
    for (const std::string& m : missed) std::printf("untranslated: %s\n", m.c_str());
}

TEST_F(SpanishWindow, TheMenuBarIsSpanishWhenTheLanguageIsNamed) {
    // Run with "--lang=es" on the command line: the menus read in Spanish.
    if (L10n::lang() != "es") GTEST_SKIP() << "runs with --lang=es";
    launch();
    std::vector<std::string> tops;
    for (QAction* top : window->menuBar->actions()) tops.push_back(top->text().toStdString());
    EXPECT_EQ(tops, (std::vector<std::string>{"Archivo", "Edición", "Ver", "Imagen", "Ayuda"}));
    EXPECT_EQ(window->menuItem("Open Sample Scan")->text().split('\t').front().toStdString(), "Abrir escaneo de muestra");
}
