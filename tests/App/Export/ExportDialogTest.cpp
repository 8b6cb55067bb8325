// The export dialog's rules: titles, the example name, the order warning, the preset label,
// what the number boxes take, the name-slot editor and the drop-down's label.

#include "ExportFixtures.h"

#include "App/Export/ExportDialog.h"

using namespace ExportFixtures;
namespace Dialog = ExportDialog;

TEST_F(ExportTest, DialogTitlesAndTheExportButtonFollowThePendingCount) {
    EXPECT_EQ(Dialog::title(1), "Export 1 image");
    EXPECT_EQ(Dialog::exportButton(1), "Export");
    EXPECT_EQ(Dialog::title(3), "Export 3 images");
    EXPECT_EQ(Dialog::exportButton(3), "Export 3");
    EXPECT_EQ(Dialog::title(0), "Export 0 images");
    EXPECT_FALSE(Dialog::exportEnabled(app_->prefs, 0));
    EXPECT_TRUE(Dialog::exportEnabled(app_->prefs, 1));
    // Export needs a pending image and a destination. The fixture's prefs carry a folder, so
    // clearing it disables the button even with one image waiting.
    app_->prefs.exportFolder.reset();
    EXPECT_FALSE(Dialog::exportEnabled(app_->prefs, 1));
    EXPECT_EQ(Dialog::folderLabel(app_->prefs).text, "No folder selected");
    app_->prefs.exportDestination = "beside";
    // The folder is stored, but the label follows the destination and leaves it out.
    app_->prefs.exportFolder = "/kept";
    EXPECT_TRUE(Dialog::exportEnabled(app_->prefs, 1));
    EXPECT_EQ(Dialog::folderLabel(app_->prefs).text, "Each file goes beside its original; an original is never replaced.");
}

TEST_F(ExportTest, TheExampleLineAndTheRawNote) {
    // With no paths a sample name stands in; with several, the first path gives the name.
    EXPECT_EQ(Dialog::exampleLine(*app_, {}, std::chrono::system_clock::now()), "E004_cleaned.tif");
    EXPECT_EQ(Dialog::exampleLine(*app_, {"/s/roll.dng", "/s/b.jpg"}, std::chrono::system_clock::now()), "roll_cleaned.dng");
    EXPECT_FALSE(Dialog::anyRaw({"/s/a.tif"}));
    EXPECT_TRUE(Dialog::anyRaw({"/s/a.tif", "/s/b.DNG"}));
    EXPECT_EQ(Dialog::rawNote(app_->prefs), "Saves a DNG with the repairs only. Tone, crop, and rotation stay with your raw editor.");
    // Turning the option on is not enough: a raw stays dng until a format is chosen as well, and
    // then the example's extension follows as .jpg.
    app_->prefs.exportRawUsesFormat = true;
    EXPECT_EQ(Dialog::rawFormat(app_->prefs), "dng") << "Same as original keeps raws raw";
    app_->prefs.exportFormat = "jpeg";
    EXPECT_EQ(Dialog::rawFormat(app_->prefs), "jpeg");
    EXPECT_EQ(Dialog::rawNote(app_->prefs), "Saves the picture as it looks here, including Tone. Edits in your raw editor are not included.");
    EXPECT_EQ(Dialog::exampleLine(*app_, {"/s/roll.dng"}, std::chrono::system_clock::now()), "roll_cleaned.jpg");
}

TEST_F(ExportTest, OrderDetailsOutsideTheNameAreWarnedAbout) {
    // No warning is one space, not an empty string, so a check for empty would take it for a
    // warning.
    EXPECT_EQ(Dialog::orderWarning(app_->prefs), " ");
    app_->prefs.clientName = "Ann";
    EXPECT_EQ(Dialog::orderWarning(app_->prefs), "Client is filled in but not in the file name.");
    app_->prefs.nameSlots[2] = {"client", ""};
    EXPECT_EQ(Dialog::orderWarning(app_->prefs), " ");
    app_->prefs.nameSlots[2] = {"none", ""};
    app_->prefs.orderNumber = "1";
    // The order is fixed and not the order of filling in: Client was set first but comes second.
    EXPECT_EQ(Dialog::orderWarning(app_->prefs), "Order number and Client are filled in but not in the file name.");
    app_->prefs.clientID = "2";
    app_->prefs.twinCheck = "3";
    EXPECT_EQ(Dialog::orderWarning(app_->prefs),
              "Order number, Client, Client ID, and Twin check are filled in but not in the file name.");
}

TEST_F(ExportTest, ThePresetLabelMarksEdits) {
    EXPECT_EQ(Dialog::presetLabel(*app_), "None");
    app_->exporter.saveExportPreset("Lab");
    EXPECT_EQ(Dialog::presetLabel(*app_), "Lab");
    app_->prefs.exportFormat = "jpeg";
    EXPECT_EQ(Dialog::presetLabel(*app_), "Lab (edited)");
    // A name that no saved preset has is shown plain, without the edited mark, and is not added to
    // the choices.
    app_->prefs.exportPresetName = "Gone";
    EXPECT_EQ(Dialog::presetLabel(*app_), "Gone");
    EXPECT_EQ(Dialog::presets(app_->prefs), (Dialog::Choices{{"", "None"}, {"Lab", "Lab"}}));
    EXPECT_EQ(Dialog::printNote(app_->prefs), " ");
}

TEST(ExportDialogRules, NumberBoxesTakeWhatParses) {
    EXPECT_EQ(Dialog::parseInches("8,5"), 8.5);
    EXPECT_EQ(Dialog::parseInches("11"), 11.0);
    // The whole text must be a finite number above zero: a unit, a leading space, inf and nan are
    // refused.
    for (const char* bad : {"0", "-2", "abc", "", "8 in", " 8", "inf", "nan"}) EXPECT_EQ(Dialog::parseInches(bad), std::nullopt) << bad;
    EXPECT_EQ(Dialog::parseDpi("300 dpi"), 300);
    // Dpi is looser than inches: the digits are picked out and the rest dropped, so a minus sign
    // is lost. No digits, zero or a number too large gives no value.
    EXPECT_EQ(Dialog::parseDpi("-300"), 300);
    for (const char* bad : {"", "dpi", "0", "99999999999999999999"}) EXPECT_EQ(Dialog::parseDpi(bad), std::nullopt) << bad;
}

TEST(ExportDialogRules, TheNameSlotEditor) {
    Prefs p;
    Dialog::chooseSlotKind(p, 0, "text");
    EXPECT_EQ(p.nameSlots[0], (NameSlot{"text", "_cleaned"}));
    Dialog::chooseSlotKind(p, 0, "n");
    EXPECT_EQ(p.nameSlots[0], (NameSlot{"n", "01"}));
    // Digits are kept and cut to eight: 12a34567890 becomes 1234567890, then 12345678.
    ASSERT_TRUE(Dialog::typeIntoSlot(p, 0, "12a34567890"));
    EXPECT_EQ(p.nameSlots[0].text, "12345678");
    Dialog::chooseSlotKind(p, 0, "n");
    EXPECT_EQ(p.nameSlots[0].text, "12345678") << "the same kind keeps its text";
    Dialog::chooseSlotKind(p, 0, "date");
    EXPECT_EQ(p.nameSlots[0], (NameSlot{"date", ""}));
    EXPECT_FALSE(Dialog::slotTakesText("date"));
    EXPECT_EQ(Dialog::slotPlaceholder("n"), "01");
    EXPECT_EQ(Dialog::slotPlaceholder("text"), "text");
    // Slot 1 takes letters, but the slash, the colon and the control character are dropped.
    ASSERT_TRUE(Dialog::typeIntoSlot(p, 1, "a/b:c\x01"));
    EXPECT_EQ(p.nameSlots[1].text, "abc");

    // The stored list may be shorter than the slot asked for. Reading past its end gives none and
    // typing is refused, but choosing a kind grows the list, and the gap at slot 2 is filled with
    // none.
    p.nameSlots.resize(2);
    EXPECT_EQ(Dialog::slotAt(p, 3), (NameSlot{"none", ""}));
    EXPECT_FALSE(Dialog::typeIntoSlot(p, 3, "x"));
    Dialog::chooseSlotKind(p, 3, "folder");
    ASSERT_EQ(p.nameSlots.size(), 4u);
    EXPECT_EQ(p.nameSlots[2], (NameSlot{"none", ""}));
    EXPECT_EQ(p.nameSlots[3], (NameSlot{"folder", ""}));
}

TEST(ExportDialogRules, TheDropdownShowsTheSelectedTitle) {
    const Dialog::Choices c{{"a", "Alpha"}, {"b", "Beta"}};
    EXPECT_EQ(Dialog::dropdownTitle(c, "b"), "Beta");
    // An id that is not in the list falls back to the first title; an empty list gives an empty
    // string.
    EXPECT_EQ(Dialog::dropdownTitle(c, "z"), "Alpha");
    EXPECT_EQ(Dialog::dropdownTitle({}, "a"), "");
    EXPECT_EQ(Dialog::dropdownTitle(Dialog::slotKinds(), "none"), "\u2014");
    EXPECT_EQ(Dialog::dropdownTitle(Dialog::printModes(), "resize"), "Resize to print size");
}
