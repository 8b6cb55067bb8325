// Export presets: saving, replacing, ordering, choosing, deleting and the edited mark.

#include "ExportFixtures.h"

using namespace ExportFixtures;

namespace {

std::vector<std::string> names(const Prefs& p) {
    std::vector<std::string> out;
    for (const auto& preset : p.exportPresets) out.push_back(preset.name);
    return out;
}

}  // namespace

TEST_F(ExportTest, SavedPresetsAreTrimmedReplacedAndListedAsAFileBrowserWould) {
    // The ideographic space U+3000 counts as blank too. A name that is empty after trimming is
    // refused, and nothing is stored.
    EXPECT_FALSE(app_->exporter.saveExportPreset(" \t\u3000 "));
    EXPECT_TRUE(app_->prefs.exportPresets.empty());
    // "web 9" differs from "Web 9" in case and is therefore a preset of its own, while sorting
    // ignores case and compares numbers by value, so 9 comes before 10. The preset saved last
    // becomes the chosen one.
    for (const char* name : {"Web 10", "  Web 9 ", "Bravo", "alpha", "web 9"}) EXPECT_TRUE(app_->exporter.saveExportPreset(name));
    EXPECT_EQ(names(app_->prefs), (std::vector<std::string>{"alpha", "Bravo", "Web 9", "web 9", "Web 10"}));
    EXPECT_EQ(app_->prefs.exportPresetName, "web 9");

    app_->prefs.exportFormat = "jpeg";
    // An existing name is replaced in place, so the count stays at five and Bravo is still at
    // index 1.
    EXPECT_TRUE(app_->exporter.saveExportPreset("Bravo"));
    EXPECT_EQ(names(app_->prefs).size(), 5u);
    EXPECT_EQ(app_->prefs.exportPresets[1].format, "jpeg");
    EXPECT_EQ(Prefs::load().exportPresets, app_->prefs.exportPresets) << "saved with the preferences";
}

TEST_F(ExportTest, ThePresetIsEditedWhileASettingDiffers) {
    EXPECT_FALSE(app_->exporter.exportPresetEdited());
    // A chosen name that matches no stored preset has nothing to be compared with and so is not
    // edited.
    app_->prefs.exportPresetName = "gone";
    EXPECT_FALSE(app_->exporter.exportPresetEdited());

    app_->exporter.saveExportPreset("Client");
    EXPECT_FALSE(app_->exporter.exportPresetEdited());
    app_->prefs.keepSubfolders = !app_->prefs.keepSubfolders;
    EXPECT_TRUE(app_->exporter.exportPresetEdited());
    app_->prefs.keepSubfolders = !app_->prefs.keepSubfolders;
    app_->prefs.orderNumber = "4711";
    EXPECT_FALSE(app_->exporter.exportPresetEdited()) << "order details are not part of a preset";
    // Changes the stored preset instead of the settings: the comparison notices a difference from
    // either side.
    app_->prefs.exportPresets[0].printSize.reset();
    EXPECT_TRUE(app_->exporter.exportPresetEdited());
}

TEST_F(ExportTest, ChoosingAndDeletingPresets) {
    app_->prefs.exportPresets = {{"Web", "beside", std::nullopt, false, "jpeg", {{"n", "5"}}, std::nullopt}};
    // A size other than the default, so that the reset on choosing the preset can be seen.
    app_->prefs.exportPrintSize = PrintSize{PrintSize::Mode::resize, 600, 4, true};
    app_->exporter.chooseExportPreset("Web");
    EXPECT_EQ(app_->prefs.exportDestination, "beside");
    EXPECT_FALSE(app_->prefs.exportFolder);
    EXPECT_EQ(app_->prefs.exportFormat, "jpeg");
    EXPECT_EQ(app_->prefs.nameSlots, (std::vector<NameSlot>{{"n", "5"}}));
    EXPECT_EQ(app_->prefs.exportPrintSize, PrintSize()) << "a preset without a print size keeps the pixels";
    EXPECT_EQ(app_->prefs.exportPresetName, "Web");

    // The empty name means no preset and clears the choice.
    app_->exporter.chooseExportPreset("");
    EXPECT_FALSE(app_->prefs.exportPresetName);
    app_->prefs.exportPresetName = "Web";
    // Deleting goes by name, so both entries called Web are removed along with the choice.
    app_->prefs.exportPresets.push_back(app_->prefs.exportPresets[0]);
    app_->exporter.deleteExportPreset();
    EXPECT_TRUE(app_->prefs.exportPresets.empty());
    EXPECT_FALSE(app_->prefs.exportPresetName);
}
