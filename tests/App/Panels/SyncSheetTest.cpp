// The Sync Settings sheet onto a selection: its texts, ticks saved as they are made, Select All
// and None, the levels mode, and Sync copying onto the selected images; grabbed.

#include <gtest/gtest.h>

#include "ViewerFixture.h"

#include "App/Panels/SyncSheet.h"
#include "App/Controls/Pal.h"

namespace {

using DocumentFixtures::entryFor;
using DocumentFixtures::Recorder;

TEST(SyncSheet, OntoASelection) {
    TestSupport::qtApp();
    Recorder rec;
    auto app = App::make(rec.host());
    for (const char* p : {"/r/a.png", "/r/b.png", "/r/c.png", "/r/d.png"}) app->filmstrip.strip.push_back(entryFor(p));
    app->doc = std::make_shared<Document>(ViewerFixture::photograph(), "/r/a.png");
    app->doc->adjust.gamma = 1.4f;
    app->doc->adjust.saturation = 1.2f;
    app->filmstrip.selection = {"/r/a.png", "/r/b.png", "/r/c.png"};
    app->prefs.syncOptions = {"color"};
    Panels::Builder builder;
    int closed = 0;
    SyncSheet sheet(app, builder, [&] { ++closed; });
    UI::Element* content = sheet.build();
    ASSERT_TRUE(content);
    auto* card = new UI::Border;
    card->setBackground(Pal::panel);
    card->setPadding(UI::Thickness(20, 18, 20, 16));
    card->setWidth(460);
    card->setChild(content);

    std::vector<std::string> texts;
    for (QWidget* w : card->asWidget()->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<UI::TextBlock*>(UI::Element::of(w))) texts.push_back(t->text());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "From \u201ca.png\u201d to 2 other images."), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Acting on the 3 selected images."), texts.end());

    EXPECT_TRUE(sheet.syncButton->asWidget()->isEnabled());
    sheet.noneButton->onClick();
    EXPECT_TRUE(app->prefs.syncOptions.empty());
    EXPECT_FALSE(sheet.syncButton->asWidget()->isEnabled());
    sheet.checks["levels"]->onToggle(true);
    sheet.checks["levels"]->isChecked = true;
    sheet.checks["levels"]->redraw();
    EXPECT_EQ(app->prefs.syncOptions, std::vector<std::string>{"levels"});
    EXPECT_TRUE(sheet.syncButton->asWidget()->isEnabled());
    ViewerFixture::grab(card, "sync-settings");

    sheet.syncButton->onClick();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(rec.last(), "Synced levels to 2 images.");
    EXPECT_FLOAT_EQ(app->filmstrip.entry("/r/b.png")->adjust->gamma, 1.4f);
    EXPECT_EQ(app->filmstrip.entry("/r/b.png")->adjust->saturation, 1);
    EXPECT_FALSE(app->filmstrip.entry("/r/d.png")->adjust);

    // The automatic mode copies no numbers and starts the run over the targets.
    sheet.modes[1]->onClick();
    EXPECT_TRUE(app->prefs.syncLevelsAuto);
    app->syncSettings({"levels"});
    EXPECT_EQ(app->statusSaid, "Synced auto levels to 2 images.");
    EXPECT_TRUE(app->busy);  // the automatic levels run over the two targets
    TestSupport::pumpUntil([&] { return !app->busy; });
    delete card;
}

}  // namespace
