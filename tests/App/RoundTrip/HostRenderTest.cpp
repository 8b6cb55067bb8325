// A new host render for a frame worked on before, the housekeeping of render views and renders,
// and the frame's move to the render's geometry.

#include "RoundTripFixtures.h"
#include "support/RenderMaps.h"

using namespace RoundTripFixtures;

namespace {

// Exercises the hand-off code in-process on the app that RoundTripTest builds, with payloads,
// strip entries and log lines as evidence. rawWithRender() goes through a real claim (files, then
// marker, then takeHandOff()) and returns the canonical path used for both the payloads and the
// strip entry. The tests then lay saved state on that frame with put() and renderView(), and call
// Handoff or the exporter directly. Handoff keeps state between calls, so the base fixture resets
// it around each test.
class HostRender : public RoundTripTest {
protected:
    void SetUp() override {
        RoundTripTest::SetUp();
        SavedEdits::installPictureHooks();
        fs::create_directories(looks_);
    }
    // A raw frame (its bytes do not matter here) handed over with a render.
    std::string rawWithRender(const std::string& name) {
        const std::string raw = (scans_ / name).string();
        TestSupport::writeText(raw, "raw");
        const fs::path render = looks_ / (fs::path(name).stem().string() + ".jpg");
        TestSupport::writeText(render, "render");
        // Three tabs leave the crop and copy fields empty and put the render in the fourth.
        writeMarker(1, "lightroom", {raw + "\t\t\t" + render.string()});
        app_->exporter.takeHandOff({raw}, std::nullopt);
        const std::string canon = SavedEdits::canonicalPath(raw);
        app_->filmstrip.strip.push_back(entryFor(canon));
        return canon;
    }
    // One byte is enough where only the payload's presence counts; a ledger, whose content is
    // read, needs properly encoded bytes.
    static void put(const std::string& path, const std::string& kind, const std::vector<uint8_t>& bytes = {1}) {
        SavedEdits::writePayload(path, kind, bytes);
    }
    // The render is given as a bare file name, which pruneRenders() matches against the files in
    // looks_ without regard to case.
    static void renderView(const std::string& path, const std::string& render, int64_t w = 40, int64_t h = 30) {
        PortableImage::RenderView::write({render, RenderMaps::identity(w, h), 1, std::nullopt}, path);
    }
    static void age(const fs::path& file, double days) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(int64_t(days * 86400)));
    }

    fs::path looks_ = SavedEdits::editsDir() / "handoff-looks";
};

}  // namespace

TEST_F(HostRender, ANewRenderStartsOverUnlessHandWorkWasDoneOnTheEarlierOne) {
    struct Case {
        std::vector<std::string> kinds;
        bool healsInLedger;
        Handoff::Freshen expected;
        std::string logged;
    };
    // Detection alone (prob, with or without a ledger that holds no heal) gives way to the new
    // render, and a brush mask survives the change. A heal in the ledger, or a seen mark together
    // with a render view, counts as hand work and gives keptWork. A seen mark by itself changes
    // nothing.
    const std::vector<Case> cases = {
        {{"prob", "ledger"}, false, Handoff::Freshen::startedOver, "starts over on the host's render (dropped prob)"},
        {{"prob", "mask"}, false, Handoff::Freshen::startedOver, "takes the host's render, brush work kept (dropped prob)"},
        {{"prob", "ledger"}, true, Handoff::Freshen::keptWork, "has heals; keeps its view and marks"},
        {{"renderview", "seen"}, false, Handoff::Freshen::keptWork, "has hand work on the host's earlier render"},
        {{"seen"}, false, Handoff::Freshen::unchanged, ""},
        {{}, false, Handoff::Freshen::unchanged, ""},
    };
    for (const auto& c : cases) {
        // All cases share one path, so both the hand-off state and the payloads of the case before
        // have to be cleared.
        Handoff::resetForTests();
        const std::string raw = rawWithRender("roll.dng");
        for (const char* kind : {"prob", "repair", "rawview", "renderview", "ledger", "mask", "seen"})
            SavedEdits::putPayload(raw, kind, std::nullopt);
        for (const auto& kind : c.kinds) {
            if (kind == "ledger") {
                std::vector<uint8_t> plane(20, 0);
                if (c.healsInLedger) plane[7] = 1;
                put(raw, kind, EditsPayload::rleEncode(plane));
            } else {
                put(raw, kind);
            }
        }
        EXPECT_EQ(Handoff::freshenForHostRender(raw, SavedEdits::payloadURL), c.expected) << c.logged;
        if (!c.logged.empty()) EXPECT_TRUE(logHas(log_, "handoff: roll.dng " + c.logged)) << c.logged;
        if (c.expected == Handoff::Freshen::startedOver) {
            EXPECT_FALSE(SavedEdits::hasPayload(raw, "prob"));
            EXPECT_FALSE(SavedEdits::hasPayload(raw, "ledger"));
            // Looking at the last kind works because mask stands last in the one case that has it.
            EXPECT_EQ(SavedEdits::hasPayload(raw, "mask"), c.kinds.back() == "mask");
        }
    }
    // An ordinary picture is never freshened, whatever it has.
    const std::string tif = scan("a.tif");
    // Claimed from the host just as the raw frame was, so a missing claim is not what spares it.
    handOver({tif});
    put(tif, "prob");
    EXPECT_EQ(Handoff::freshenForHostRender(tif, SavedEdits::payloadURL), Handoff::Freshen::unchanged);
    EXPECT_TRUE(SavedEdits::hasPayload(tif, "prob"));
}

TEST_F(HostRender, AStartedOverFrameThatIsOpenIsClosedAndItsEntryReset) {
    const std::string tif = scan("open.tif");
    app_->reopen(tif);
    const std::string raw = rawWithRender("roll.dng");
    put(raw, "prob");
    renderView(raw, "roll.jpg");
    StripEntry* e = app_->filmstrip.entry(raw);
    e->hasDetection = true;
    e->crop = std::vector<double>{0.1, 0.1, 0.5, 0.5};
    e->rawCropPlaced = true;
    app_->exporter.prepareRoundTrip({raw});
    // Looked up again, since the earlier pointer may not outlive changes to the strip.
    e = app_->filmstrip.entry(raw);
    EXPECT_FALSE(e->hasDetection);
    EXPECT_FALSE(e->crop);
    EXPECT_FALSE(e->rawCropPlaced);
    ASSERT_TRUE(app_->doc);  // another frame is open: it stays
    EXPECT_EQ(app_->doc->path, tif);
}

TEST_F(HostRender, IdleRenderViewsAndOldRendersAreLetGo) {
    const std::string idle = rawWithRender("idle.dng"), worked = rawWithRender("worked.dng");
    renderView(idle, "idle.jpg");
    renderView(worked, "Worked.JPG");
    put(idle, "prob");
    put(worked, "seen");
    // Both views are equally old and past the limit, so only the work on them tells them apart:
    // seen counts, prob does not.
    age(SavedEdits::payloadURL(idle, "renderview"), 3);
    age(SavedEdits::payloadURL(worked, "renderview"), 3);
    TestSupport::writeText(looks_ / "stale.jpg", "old");
    TestSupport::writeText(looks_ / "fresh.jpg", "new");
    age(looks_ / "stale.jpg", 2.01);
    age(looks_ / "worked.jpg", 5);
    age(looks_ / "idle.jpg", 5);
    app_->filmstrip.entry(idle)->hasDetection = true;

    // Views go before renders: idle.jpg is removed in this same call because the view that named
    // it has just been dropped. With stale.jpg that makes the 2 in the log.
    Handoff::pruneRenders(2);
    EXPECT_FALSE(SavedEdits::hasPayload(idle, "renderview"));
    EXPECT_FALSE(SavedEdits::hasPayload(idle, "prob"));
    EXPECT_TRUE(SavedEdits::hasPayload(worked, "renderview"));
    EXPECT_FALSE(fs::exists(looks_ / "stale.jpg"));
    EXPECT_FALSE(fs::exists(looks_ / "idle.jpg"));
    EXPECT_TRUE(fs::exists(looks_ / "worked.jpg"));  // named by a live view, in another case
    EXPECT_TRUE(fs::exists(looks_ / "fresh.jpg"));
    EXPECT_TRUE(logHas(log_, "handoff: 1 render view(s) with no work on them let go"));
    EXPECT_TRUE(logHas(log_, "handoff: 2 old render(s) removed from handoff-looks"));

    // Pruning leaves a list of the dropped views; this call applies it to the strip entries,
    // clearing the detection flag, and empties the list.
    app_->exporter.forgetDroppedRenderViews();
    EXPECT_FALSE(app_->filmstrip.entry(idle)->hasDetection);
    EXPECT_TRUE(Handoff::renderViewsDropped().empty());
    EXPECT_TRUE(logHas(log_, "dng: idle.dng back to the file's own picture (its render view was let go)"));
}

TEST_F(HostRender, TheRendersPlaceOnTheSensorReplacesOnlyAnUntouchedHostCrop) {
    const std::string raw = rawWithRender("roll.dng");
    struct Case {
        std::vector<double> bounds;
        std::optional<std::vector<double>> crop;
        std::string logged;
    };
    // Bounds are x, y, width and height as fractions, and the edges are clamped to 0-1: x -0.02
    // with width 1.1 ends at 1.08, which becomes 0 to 1. A side of 0.1 or 0.05 is refused, as is a
    // list of three numbers. With NaN as x neither edge is usable, so the full width is taken and
    // not 0.5.
    const std::vector<Case> cases = {
        {{0.05, 0.02, 0.9, 0.95}, std::vector<double>{0.05, 0.02, 0.9, 0.95}, "x 5.0-95.0% y 2.0-97.0%"},
        {{-0.02, 0.1, 1.1, 0.8}, std::vector<double>{0, 0.1, 1, 0.8}, "x 0.0-100.0% y 10.0-90.0%"},
        {{0.25, 0.25, 0.1, 0.5}, std::nullopt, ""},
        {{0.25, 0.25, 0.5, 0.1}, std::nullopt, ""},
        {{0.2, 0.2, 0.05, 0.5}, std::nullopt, ""},
        {{0.2, 0.2, 0.5}, std::nullopt, ""},
        {{std::nan(""), 0.2, 0.5, 0.5}, std::vector<double>{0, 0.2, 1, 0.5}, "x 0.0-100.0%"},
    };
    for (const auto& c : cases) {
        StripEntry* e = app_->filmstrip.entry(raw);
        e->rawCropPlaced = false;
        // A crop equal to hostCropLaid is how an entry shows that the user has not changed it.
        e->crop = e->hostCropLaid = std::vector<double>{0.1, 0.1, 0.8, 0.8};
        app_->exporter.placeHostCrop(raw, c.bounds);
        e = app_->filmstrip.entry(raw);
        if (!c.crop) {
            EXPECT_EQ(e->crop, (std::vector<double>{0.1, 0.1, 0.8, 0.8}));
            EXPECT_FALSE(e->rawCropPlaced);
            continue;
        }
        ASSERT_TRUE(e->crop);
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*e->crop)[i], (*c.crop)[i], 1e-12);
        EXPECT_TRUE(e->rawCropPlaced);
        EXPECT_TRUE(logHas(log_, c.logged)) << c.logged;
    }
    // A crop the user changed, or one turned by an angle, stays.
    StripEntry* e = app_->filmstrip.entry(raw);
    e->rawCropPlaced = false;
    e->crop = std::vector<double>{0.2, 0.1, 0.7, 0.8};
    e->hostCropLaid = std::vector<double>{0.1, 0.1, 0.8, 0.8};
    app_->exporter.placeHostCrop(raw, {0.05, 0.05, 0.9, 0.9});
    EXPECT_EQ(e->crop, (std::vector<double>{0.2, 0.1, 0.7, 0.8}));
    // Equal to what the host laid, yet the fifth number, the angle, is enough to keep it.
    e->crop = e->hostCropLaid = std::vector<double>{0.1, 0.1, 0.8, 0.8, 2};
    app_->exporter.placeHostCrop(raw, {0.05, 0.05, 0.9, 0.9});
    EXPECT_EQ(e->crop, (std::vector<double>{0.1, 0.1, 0.8, 0.8, 2}));
}

TEST_F(HostRender, AFrameTakesTheRendersGeometryOnce) {
    const std::string raw = rawWithRender("roll.dng");
    renderView(raw, "roll.jpg");
    put(raw, "prob");
    StripEntry* e = app_->filmstrip.entry(raw);
    e->crop = std::vector<double>{0.1, 0.1, 0.5, 0.5};
    e->rotation = 90;
    e->hasDetection = true;
    // The old crop and turn belong to the earlier geometry, so both are cleared. The adopted flag
    // is saved with the view and makes the next call leave the frame alone, so a later turn
    // survives.
    app_->exporter.adoptRenderView(raw);
    EXPECT_FALSE(e->crop);
    EXPECT_EQ(e->rotation, 0);
    EXPECT_TRUE(e->rawCropPlaced);
    EXPECT_TRUE(e->hasDetection);  // its map is kept
    ASSERT_TRUE(PortableImage::RenderView::read(raw));
    EXPECT_EQ(PortableImage::RenderView::read(raw)->adopted, true);
    e->rotation = 180;
    app_->exporter.adoptRenderView(raw);  // adopted already
    EXPECT_EQ(e->rotation, 180);
}

TEST_F(HostRender, AFrameThatKeptItsHealsSaysSoOnceWhenOpened) {
    const std::string raw = rawWithRender("roll.dng");
    // One byte per pixel of the 12 x 10 picture loaded below; the single non-zero byte is what
    // counts as a heal.
    std::vector<uint8_t> plane(12 * 10, 0);
    plane[7] = 1;
    put(raw, "ledger", EditsPayload::rleEncode(plane));
    ASSERT_EQ(Handoff::freshenForHostRender(raw, SavedEdits::payloadURL), Handoff::Freshen::keptWork);
    // This load shows the notice and clears the kept-work mark, so the second load gets the usual
    // message.
    app_->applyLoad(raw, picture(12, 10));
    EXPECT_EQ(app_->statusSaid, "roll.dng keeps the picture its heals were made on\u2014Reset Image takes Lightroom's "
                                "current render and starts over.");
    EXPECT_FALSE(Handoff::keptHandWork(raw));
    app_->applyLoad(raw, picture(12, 10));
    EXPECT_EQ(app_->statusSaid, "Opened roll.dng for editing\u2014repair, then Save & Return (Ctrl+S).");
}
