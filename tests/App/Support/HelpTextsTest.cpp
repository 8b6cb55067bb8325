// The help sheet's tables and the tour's texts promise only what the program keeps.

#include <gtest/gtest.h>

#include "App/App/App.h"

TEST(HelpTexts, TablesAreWholeAndPromiseOnlyWhatIsKept) {
    EXPECT_EQ(Support::helpIntro().size(), 2u);
    EXPECT_EQ(Support::helpRows().size(), 36u);
    EXPECT_EQ(Support::helpKeys().size(), 41u);
    EXPECT_EQ(Support::helpRows().front().first, "Workflow");
    EXPECT_EQ(Support::helpKeys().back().first, "Alt+S");

    std::vector<std::string> texts = Support::helpIntro();
    for (const auto& [topic, text] : Support::helpRows()) texts.push_back(text);
    auto app = App::make();
    app->support.tourStep = 0;
    for (int64_t step = 0; step < Support::tourStepCount; ++step) {
        app->support.tourStep = step;
        texts.push_back(app->support.tourCard().text);
    }
    for (const std::string& text : texts) {
        // The launch check-ins and crash reports leave without a choice, and Overwrite Mode
        // replaces originals: no text may say otherwise.
        EXPECT_EQ(text.find("Nothing leaves your PC"), std::string::npos) << text;
        EXPECT_EQ(text.find("Only what you choose leaves"), std::string::npos) << text;
        EXPECT_EQ(text.find("originals are never overwritten"), std::string::npos) << text;
        EXPECT_EQ(text.find("\\_"), std::string::npos) << "a folder path of another system: " << text;
    }
    const auto& hot = Support::helpRows()[22];
    EXPECT_EQ(hot.first, "Hot Folder");
    EXPECT_EQ(std::count(hot.second.begin(), hot.second.end(), '\n'), 6) << "four paragraphs";
}
