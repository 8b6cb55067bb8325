// What the settings panes ask of the application beyond storing a value: the Tone sections'
// order and visibility, the inspector's panel order, the session history's limits, the JPEG XL
// choice and the update channel, each saved at once.

#include <gtest/gtest.h>

#include "App/App/App.h"
#include "support/TestSupport.h"

namespace {

// Runs settings commands against an App built on a temporary data folder, and mostly checks the
// result with a fresh Prefs::load(), so a command that changed only the App's own prefs would
// fail. Tests set a.prefs directly to stage a starting state, then let the command save it. The
// members depend on their order: the folder must exist before the environment variable names it,
// and both before App::make() runs.
class SettingsCommands : public ::testing::Test {
protected:
    TestSupport::TempDir dir_;
    TestSupport::ScopedEnv data_{"QUENBY_DATA_DIR", dir_.path().string()};
    std::shared_ptr<App> app_ = App::make();
};

TEST_F(SettingsCommands, ToneSectionsMoveAndHideWithinTheList) {
    App& a = *app_;
    EXPECT_FALSE(a.settings.moveToneSection(0, true));
    EXPECT_FALSE(a.settings.moveToneSection(6, false));
    EXPECT_FALSE(a.settings.moveToneSection(7, true));
    // Seven sections have indexes 0 to 6, and true moves towards the front. Moving the last one up
    // therefore puts "split" at index 5.
    EXPECT_TRUE(a.settings.moveToneSection(6, true));
    EXPECT_EQ(Prefs::load().toneOrder[5], "split");
    // A hand-edited file with duplicates keeps one copy.
    a.prefs.toneHidden = {"light", "scope", "light"};
    // Hiding a name already listed removes both old copies and appends one, which is why "scope"
    // now comes first.
    a.settings.setToneSectionShown("light", false);
    EXPECT_EQ(Prefs::load().toneHidden, (std::vector<std::string>{"scope", "light"}));
    a.settings.setToneSectionShown("scope", true);
    EXPECT_EQ(Prefs::load().toneHidden, std::vector<std::string>{"light"});
    // The default layout is not an empty hidden list: "scope" starts hidden.
    a.settings.resetToneLayout();
    EXPECT_EQ(Prefs::load().toneHidden, std::vector<std::string>{"scope"});
    EXPECT_EQ(Prefs::load().toneOrder[6], "split");
}

TEST_F(SettingsCommands, InspectorPanelOrder) {
    App& a = *app_;
    using List = std::vector<std::string>;
    EXPECT_EQ(a.settings.inspectorPanels(true, true), (List{"hot", "tone"}));
    a.prefs.hotFolderBelowTone = true;
    EXPECT_EQ(a.settings.inspectorPanels(true, true), (List{"tone", "hot"}));
    // Hiding wins even when the first argument asks for the hot folder panel.
    a.prefs.hideHotFolder = true;
    EXPECT_EQ(a.settings.inspectorPanels(true, true), List{"tone"});
    a.prefs.hideHotFolder = false;
    EXPECT_EQ(a.settings.inspectorPanels(true, false), List{"hot"});
}

TEST_F(SettingsCommands, HistoryJpegXlAndChannel) {
    App& a = *app_;
    a.prefs.sessionHistoryCount = 1;
    a.settings.stepSessionHistory(-1);
    a.settings.stepSessionHistory(-1);
    EXPECT_EQ(Prefs::load().sessionHistoryCount, 0);
    a.prefs.sessionHistoryCount = 20;
    // The count stops at 20, as it stopped at 0 above. The step still saves, since the file held 0
    // until now.
    a.settings.stepSessionHistory(+1);
    EXPECT_EQ(Prefs::load().sessionHistoryCount, 20);

    a.exporter.jxlAnswerThisLaunch = "dng";
    // Picking a lasting choice also clears the answer given for this launch.
    a.settings.pickJXL("tiff");
    EXPECT_EQ(Prefs::load().jxlSaveAs, "tiff");
    EXPECT_FALSE(a.exporter.jxlAnswerThisLaunch);

    // False means the channel was already the one asked for.
    EXPECT_FALSE(a.settings.setUpdateChannel(false));
    EXPECT_TRUE(a.settings.setUpdateChannel(true));
    EXPECT_TRUE(Prefs::load().betaUpdates);
    EXPECT_FALSE(a.settings.updaterBeta) << "the running updater keeps its channel";

    a.settings.setRecordKeep(24);
    EXPECT_EQ(Prefs::load().recordKeepGB, 24);
}

}  // namespace
