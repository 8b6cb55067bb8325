// The real window over a hand-off: the export bar offers Save & Return, the replacement
// question comes up with its check box, and the answer writes the frame back.

#include "App/RoundTrip/Handoff.h"
#include "App/Window/WindowFixture.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

using namespace WindowFixture;
namespace fs = std::filesystem;

namespace {

class RoundTripWindow : public Launched {
protected:
    void TearDown() override {
        Launched::TearDown();
        Handoff::resetForTests();
    }
};

}  // namespace

TEST_F(RoundTripWindow, SaveAndReturnAsksThenWritesTheFrameBack) {
    TestSupport::TempDir scans;
    const fs::path frame = scans / "frame.png";
    writeScan(frame, 480, 320);
    const std::string path = fs::canonical(frame).string();
    RepairPixelPatch patch;
    patch.p8.push_back({100, 255, 0, 255});
    SavedEdits::writePayload(path, "repair", EditsPayload::encodePatch(patch, false, 480, 320));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    TestSupport::writeText(SavedEdits::editsDir() / "handoff", std::to_string(now) + "\nlightroom\n" + path + "\n");

    MainWindow& w = launch({path});
    ASSERT_TRUE(waitForScan("frame.png"));
    EXPECT_EQ(w.app->exportButtonLabel(), "Save & Return");
    EXPECT_TRUE(w.app->exporter.canSaveAndReturn());
    grab("roundtrip-handed-over");

    // Handed over is not yet returned: the cell has no return badge.
    const auto cellTip = [&] {
        const auto cell = w.stripCells.find(path);
        return cell != w.stripCells.end() && cell->second.cell ? cell->second.cell->asWidget()->toolTip().toStdString()
                                                               : std::string();
    };
    EXPECT_FALSE(w.app->cellLook(w.app->filmstrip.strip.front()).returned);
    EXPECT_EQ(cellTip().find("Returned to the editor"), std::string::npos) << cellTip();

    w.app->exporter.saveAndReturn();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.sheets->sheetOpen(); }));
    grab("roundtrip-replace-question");
    const auto original = TestSupport::readFile(path);
    w.app->host.runSheetDefault();  // Replace
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !w.app->busy && w.app->exporter.isReturned(path); }));
    EXPECT_TRUE(w.app->cellLook(w.app->filmstrip.strip.front()).returned);
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return cellTip().find("Returned to the editor") != std::string::npos; }))
        << cellTip();
    grab("roundtrip-returned");
    EXPECT_NE(TestSupport::readFile(path), original);
    EXPECT_FALSE(SavedEdits::hasPayload(path, "repair"));
    // The only frame is back and Close after Save & Return is on: the done-signal.
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return exits == 1; })) << w.app->statusSaid;
}
