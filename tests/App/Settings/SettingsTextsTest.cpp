// The settings panes' composed texts: byte counts, the provider summary, the channel hint, the
// tabs a name falls back to, and the folder the Privacy tab opens.

#include <gtest/gtest.h>

#include "App/Settings/Settings.h"
#include "support/TestSupport.h"

namespace {

// Checks the text helpers by exact string, with no App behind them. They take plain values and
// return what a pane shows, so a changed word or rounding rule fails here. Only the folder check
// at the end touches the disk.
TEST(SettingsTexts, ByteCountsInDecimalUnits) {
    // The unit is chosen after rounding: 999'600 would round to 1000 kB, so it reads 1 MB. MB
    // shows at most one decimal (1.26 becomes 1.3) and GB two (3.456 becomes 3.46), with trailing
    // zeros dropped.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "Zero bytes"},       {1, "1 byte"},           {999, "999 bytes"},        {1000, "1 kB"},
        {1499, "1 kB"},          {999'499, "999 kB"},     {999'600, "1 MB"},         {1'260'000, "1.3 MB"},
        {12'000'000, "12 MB"},   {3'456'000'000, "3.46 GB"}, {12'000'000'000, "12 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(Settings::byteCount(bytes), text) << bytes;
}

TEST(SettingsTexts, ProviderSummary) {
    EXPECT_EQ(Settings::providerSummary({}), "This session: no model has opened yet.");
    EXPECT_EQ(Settings::providerSummary({{"DustDetector.onnx", "DirectML (GeForce)"}}),
              "This session: Detect on the graphics card.");
    // The reason in brackets names DirectML too, yet this is the processor, so searching the whole
    // string for that word would misreport it. A model without a friendly name keeps its file
    // name.
    EXPECT_EQ(Settings::providerSummary({{"LamaInpainter.onnx", "CPU (no DirectML in this runtime)"},
                                         {"Other.onnx", "CUDA"}}),
              "This session: Repair on the processor (no DirectML in this runtime); Other.onnx on the processor.");
}

// Arguments are the beta choice, the running updater's channel and the app version. The warning
// follows the choice, and the restart note follows a difference between choice and updater.
TEST(SettingsTexts, ChannelHint) {
    const std::string warn =
        "Betas get less testing. Keep backups of scans that matter, and send what breaks with Help \u25B8 Send Feedback. ";
    const std::string next = "The new channel is used the next time Quenby opens.";
    EXPECT_EQ(Settings::channelHint(false, false, "1.0.35"), "");
    EXPECT_EQ(Settings::channelHint(true, false, "1.0.35"), warn + next);
    EXPECT_EQ(Settings::channelHint(false, true, "1.0.35"), next);
    // A version that is itself a beta gets no restart note, though the two flags differ.
    EXPECT_EQ(Settings::channelHint(true, false, "1.0.35 beta 2"), warn);
}

TEST(SettingsTexts, NamesAndFolders) {
    EXPECT_EQ(Settings::paneFor("storage"), "storage");
    EXPECT_EQ(Settings::paneFor("nonsense"), "general");
    EXPECT_EQ(Settings::tabs().size(), 10u);
    EXPECT_EQ(Settings::shownCounters().size(), 20u);
    EXPECT_EQ(Settings::pendingText(0), "No corrections pending.");
    EXPECT_EQ(Settings::pendingText(1), "1 correction(s) pending upload");
    EXPECT_EQ(Settings::acceptanceText(0, "x", "y"), "The terms have not been accepted on this PC.");
    EXPECT_EQ(Settings::historyLabel(1), "Remember 1 past session");
    EXPECT_EQ(Settings::historyLabel(0), "Remember 0 past sessions");
    // Zero gives a no-break space, not an empty string.
    EXPECT_EQ(Settings::softnessText(0), "\u00A0");
    EXPECT_EQ(Settings::softnessText(1), "1 px soft");
    EXPECT_EQ(Settings::sensitivityPercent(0.5), 50);
    // The scale runs backwards and is limited: a plain 1 - 0.01 would give 99.
    EXPECT_EQ(Settings::sensitivityPercent(0.01), 95);

    TestSupport::TempDir dir;
    TestSupport::writeText(dir / "file", "x");
    // The result is the canonical path, so the expected side must resolve links as well.
    EXPECT_EQ(Settings::folderToOpen(dir.path()), std::filesystem::canonical(dir.path()).string());
    // A file, a missing path and a web address each give no value, so only an existing folder is
    // opened.
    EXPECT_FALSE(Settings::folderToOpen(dir / "file"));
    EXPECT_FALSE(Settings::folderToOpen(dir / "missing"));
    EXPECT_FALSE(Settings::folderToOpen("https://example.com/x"));
}

}  // namespace
