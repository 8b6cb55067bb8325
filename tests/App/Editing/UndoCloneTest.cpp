/*
 * Checks the undo history of look changes, then the clone tool. For looks, lookBase is the state
 * that recordLook compares with; a difference becomes one undo record holding the look before it,
 * so the look tests set the base first. For clone, an Alt press sets the source, the first stroke
 * fixes the offset between source and target, and later strokes reuse it. Each stroke that writes
 * leaves one record to undo.
 */
#include "EditingFixture.h"

using namespace EditingFixture;

TEST_F(EditingTest, LookStepsUndoAndRedoAcrossToneTurnAndCrop) {
    Document& d = open(300, 200);
    shell.view.viewportWidth = 800;
    shell.view.viewportHeight = 600;
    d.lookBase = d.look();
    d.adjust.exposure = 0.5f;
    d.adjust.exposure = 1.0f;
    d.adjust.outputWhite = 200;  // counts in no group
    // Two exposure changes before one call make one step. With an empty name given, the step is
    // named after what changed: Tone, Rotate or Crop.
    app->recordLook("");
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Tone");
    EXPECT_EQ(shell.usage["tone.light"], 1);
    EXPECT_EQ(shell.usage.count("tone.levels"), 0u);
    d.rotation = 90;
    app->recordLook("");
    d.crop = CropRect{10, 10, 100, 100, std::nullopt};
    app->recordLook("");
    ASSERT_EQ(d.undoStack.size(), 3u);
    EXPECT_EQ(d.undoStack[1].name, "Rotate");
    EXPECT_EQ(d.undoStack[2].name, "Crop");

    // Cleared so that a changeView found below comes from an undo. Undoing the crop keeps the
    // view; undoing the 90 degree turn swaps width and height, so the picture is fitted again.
    shell.calls.clear();
    app->undo();
    EXPECT_EQ(app->statusSaid, "Undid crop. Ctrl+Shift+Z redoes.");
    EXPECT_FALSE(d.crop);
    EXPECT_FALSE(shell.called("changeView"));
    app->undo();
    EXPECT_EQ(d.rotation, 0);
    EXPECT_TRUE(shell.called("changeView"));  // fitted again
    app->undo();
    EXPECT_EQ(app->statusSaid, "Undid tone. Ctrl+Shift+Z redoes.");
    EXPECT_EQ(d.adjust, AdjustmentState());
    app->redo();
    app->redo();
    app->redo();
    EXPECT_EQ(d.adjust.exposure, 1.0f);
    EXPECT_EQ(d.rotation, 90);
    ASSERT_TRUE(d.crop);
    EXPECT_EQ(app->statusSaid, "Redid crop.");
}

TEST_F(EditingTest, UndoFirstRecordsAToneEditStillWaitingForItsTimer) {
    Document& d = open(300, 200);
    d.lookBase = d.look();
    d.adjust.contrast = 20;
    // The stack is empty at this point. Without recording the pending contrast first, undo would
    // have nothing to take back.
    app->undo();
    EXPECT_EQ(d.adjust.contrast, 0);
    EXPECT_EQ(d.redoStack.size(), 1u);
    EXPECT_TRUE(d.undoStack.empty());
}

TEST_F(EditingTest, TheUndoStackKeepsFortyAndRedoMayPassIt) {
    Document& d = open(300, 200);
    d.lookBase = d.look();
    for (int k = 1; k <= 41; ++k) {
        d.adjust.exposure = float(k) / 10;
        app->recordLook("");
    }
    ASSERT_EQ(d.undoStack.size(), 40u);
    EXPECT_EQ(d.undoStack.front().look->before.adjust.exposure, 0.1f);  // the step from 0 went
    app->undo();
    // The 41 steps left 40, undo took one, and this copy fills up to 40, so the redo makes 41
    // untrimmed. The next recorded step would make 42, so two old ones go.
    d.undoStack.insert(d.undoStack.begin(), d.undoStack.front());  // 40 again below the undone one
    app->redo();
    EXPECT_EQ(d.undoStack.size(), 41u);
    d.adjust.exposure = 9;
    app->recordLook("");
    EXPECT_EQ(d.undoStack.size(), 40u);
    EXPECT_TRUE(d.redoStack.empty());
}

// ---- clone ----

class CloneTest : public EditingTest {
protected:
    Document& start(int64_t w = 200, int64_t h = 200) {
        Document& d = open(w, h);
        app->setTool(App::Tool::clone);
        // No softness, full opacity and no tone match make the clone an exact copy, which lets
        // tests compare bytes. Other values must be set after this call.
        app->cloneSoftness = 0;
        app->cloneOpacity = 1;
        app->cloneMatchTone = false;
        app->brushRadius = 5;
        hold(App::vkMenu);
        App::CanvasPointer e{50, 50, 50, 50, true, false, 0};
        app->pointer(&e, true);
        letGo(App::vkMenu);
        app->release(&e);
        return d;
    }
    static std::array<uint8_t, 3> at(const Document& d, int64_t x, int64_t y) {
        const size_t o = size_t(4 * (y * d.w + x));
        return {(*d.rgba)[o], (*d.rgba)[o + 1], (*d.rgba)[o + 2]};
    }
};

TEST_F(CloneTest, AHardStrokeCopiesItsSourceAndJoinsTheHandWork) {
    Document& d = start();
    EXPECT_EQ(app->statusSaid, "Clone source set. Now paint where it should go.");
    const Document before = d;
    drag({{120, 120}});
    for (int64_t y = 116; y <= 124; ++y)
        for (int64_t x = 116; x <= 124; ++x) {
            // The disc has radius 5, and 5 x 5 = 25: an offset of 4, 4 (32) is skipped, while 3, 4
            // (25) counts.
            if ((x - 120) * (x - 120) + (y - 120) * (y - 120) > 25) continue;
            EXPECT_EQ(at(d, x, y), at(before, x - 70, y - 70));
            EXPECT_TRUE(d.touch8->contains(y * 200 + x));  // a later Repair leaves it alone
        }
    EXPECT_EQ(at(d, 130, 130), at(before, 130, 130));
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Clone");
    EXPECT_EQ(app->statusSaid.rfind("Clone: wrote ", 0), 0u);

    // A second stroke keeps the offset even when it starts elsewhere.
    drag({{150, 80}});
    // 120 - 50 = 70 is the kept offset, so 150, 80 reads from 80, 10.
    EXPECT_EQ(at(d, 150, 80), at(before, 80, 10));
    app->undo();
    app->undo();
    EXPECT_EQ(*d.rgba, *before.rgba);
    EXPECT_TRUE(d.touch8->empty());
}

TEST_F(CloneTest, SoftnessAndOpacityShapeTheWeights) {
    Document& d = start();
    app->cloneSoftness = 1;
    app->cloneOpacity = 0;  // acts as 0.05
    const Document before = d;
    app->brushRadius = 10;
    drag({{120, 120}});
    // Half the radius: weight 0.5 x 0.05.
    const double wgt = 0.5 * 0.05;
    // Column 125 is 5 px from the centre of a 10 px brush and reads from 125 - 70 = 55. With 100
    // here and 180 at the source, 97.5 + 4.5 = 102 would be written.
    const auto dst = at(before, 125, 120), src = at(before, 55, 50);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(at(d, 125, 120)[c], uint8_t(std::lround(dst[c] * (1 - wgt) + src[c] * wgt)));
    EXPECT_EQ(at(d, 130, 120), at(before, 130, 120));  // the rim gets 0
}

TEST_F(CloneTest, ASourceOutsideThePictureWritesNothing) {
    Document& d = start();
    app->cloneSource = std::make_pair(5.0, 5.0);
    // 300 px is more than the picture's width of 200 px, so no painted column has a source inside
    // it.
    app->cloneOffset = std::make_pair(-300.0, 0.0);
    drag({{120, 120}});
    EXPECT_EQ(app->statusSaid, "Clone: the source lands outside the image. Alt-click a new source closer in.");
    EXPECT_TRUE(d.undoStack.empty());
}

TEST_F(CloneTest, ToneMatchCapsTheShiftAtTwelveLevels) {
    Document& d = open(200, 200);
    auto& rgba = d.rgba.edit();
    for (int64_t i = 0; i < 200 * 200; ++i)
        for (int c = 0; c < 3; ++c) rgba[size_t(4 * i + c)] = (i % 200) < 100 ? 120 : 100;  // left brighter
    app->setTool(App::Tool::clone);
    app->cloneSoftness = 0;
    app->cloneOpacity = 1;
    app->cloneMatchTone = true;
    app->brushRadius = 5;
    // Set directly and without an offset, so the stroke pairs 50, 100 with 150, 100. The halves
    // differ by 20 levels and the match moves 12 of them, which gives 108, not 100.
    app->cloneSource = std::make_pair(50.0, 100.0);
    drag({{150, 100}});
    EXPECT_EQ(at(d, 150, 100), (std::array<uint8_t, 3>{108, 108, 108}));  // 120 - 12
    EXPECT_NE(app->statusSaid.find(", tone matched. Ctrl+Z undoes."), std::string::npos) << app->statusSaid;
}
