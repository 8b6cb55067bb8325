// Orientation guesses from faces, roll keys and consensus, the picture as shown, the rotation
// commands and Auto-Rotate end to end with a face finder that reads a marker in the picture.

#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "App/Contribution/Corrections.h"
#include "App/Pipeline/SecondWave.h"
#include "DocumentFixtures.h"
#include "support/TestSupport.h"

namespace {

using DocumentFixtures::drainUntil;
using DocumentFixtures::entryFor;
using DocumentFixtures::picture;
using DocumentFixtures::Recorder;
using TestSupport::TempDir;
using Face = OnnxEyeFinder::Face;

// A face with its eyes level and its mouth below them, tilted by `degrees` about its centre.
Face face(float score, float size, double degrees = 0) {
    Face f;
    f.score = score;
    f.w = f.h = size;
    // Image y grows downwards, so a positive angle turns the face clockwise as seen.
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const auto at = [&](double x, double y) { return OnnxEyeFinder::Point{float(50 + c * x - s * y), float(50 + s * x + c * y)}; };
    // Two eyes, the point between, then two mouth corners, all around (50, 50). The box size is
    // set separately and has no effect on these points.
    f.lm = {at(-5, -5), at(5, -5), at(0, 0), at(-3, 5), at(3, 5)};
    return f;
}

// A picture whose top-left pixel is red when it is upright: which corner the red pixel sits in
// tells the finder how the picture it is given was turned.
PortableImage marked(int64_t w, int64_t h, int corner) {
    PortableImage p = picture(w, h);
    // Corners are numbered clockwise from the top left, so a clockwise quarter turn moves the
    // marker from corner k to k + 1, and from 3 back to 0.
    const int64_t xs[4] = {0, w - 1, w - 1, 0}, ys[4] = {0, 0, h - 1, h - 1};
    // A negative corner leaves the picture without a marker, which the finder takes as no faces.
    if (corner >= 0) {
        uint8_t* px = &p.rgba[size_t(4 * (ys[corner] * w + xs[corner]))];
        px[0] = 255, px[1] = 0, px[2] = 0;
    }
    return p;
}

// The clockwise quarter turns that took an upright marked picture to this one; none unmarked.
std::optional<int> turnsOf(std::span<const uint8_t> rgba, int w, int h) {
    const int64_t xs[4] = {0, w - 1, w - 1, 0}, ys[4] = {0, 0, h - 1, h - 1};
    for (int k = 0; k < 4; ++k) {
        const uint8_t* px = &rgba[size_t(4 * (ys[k] * w + xs[k]))];
        // The match is exact, so it works only while the marker pixel reaches the finder
        // unblended.
        if (px[0] == 255 && px[1] == 0 && px[2] == 0) return k;
    }
    return std::nullopt;
}

// A finder that answers `facesAt[t]` for the picture turned t quarter turns from upright.
Orientation::FaceFinder finderOf(std::array<std::vector<Face>, 4> facesAt) {
    // The table is captured by value, so the finder can be stored and called after this function
    // has returned.
    return [facesAt](std::span<const uint8_t> rgba, int w, int h, float bar) -> std::optional<std::vector<Face>> {
        // Checked on every call: the score limit handed to the finder has to be 0.6.
        EXPECT_FLOAT_EQ(bar, 0.6f);
        const auto t = turnsOf(rgba, w, h);
        if (!t) return std::vector<Face>{};
        return facesAt[size_t(*t)];
    };
}

TEST(OrientationTest, TurnsMovePixelsClockwise) {
    // 3 x 2: pixels numbered 0..5 in their red channel.
    std::vector<uint8_t> rgba(24, 0);
    // Alpha is left at 0 on purpose, so the last check can see that a real turn writes 255.
    for (int i = 0; i < 6; ++i) rgba[size_t(4 * i)] = uint8_t(i);
    const auto reds = [](const Orientation::Picture& p) {
        std::vector<int> out;
        for (size_t i = 0; i < p.rgba.size(); i += 4) out.push_back(p.rgba[i]);
        return out;
    };
    const auto q1 = Orientation::turned(rgba, 3, 2, 1);
    EXPECT_EQ(q1.width, 2);
    EXPECT_EQ(q1.height, 3);
    // The rows 0 1 2 and 3 4 5 become 3 0, 4 1 and 5 2: the left column, read from the bottom up,
    // is the new top row.
    EXPECT_EQ(reds(q1), (std::vector<int>{3, 0, 4, 1, 5, 2}));
    EXPECT_EQ(reds(Orientation::turned(rgba, 3, 2, 2)), (std::vector<int>{5, 4, 3, 2, 1, 0}));
    // A negative count turns the other way, so the right column becomes the top row.
    EXPECT_EQ(reds(Orientation::turned(rgba, 3, 2, -1)), (std::vector<int>{2, 5, 1, 4, 0, 3}));
    // Four turns count as none. The input comes back byte for byte, with its zero alpha too.
    EXPECT_EQ(Orientation::turned(rgba, 3, 2, 4).rgba, rgba) << "no turn leaves the input as it was";
    EXPECT_EQ(q1.rgba[3], 255);
}

TEST(OrientationTest, GuessesFromATableOfFaces) {
    const PortableImage upright = marked(40, 30, 0);
    // A face weighs its score times the square root of its box area: 0.9 x 20 = 18. Faces found at
    // the same turn add up, so two give 36.
    const double unit = 0.9 * std::sqrt(400.0);
    struct Case {
        const char* name;
        int corner;  // where the file's marker sits
        std::array<std::vector<Face>, 4> facesAt;
        std::optional<Orientation::Guess> expected;
    };
    // The faces are listed by how far the picture is from upright, the guess by the turn that gets
    // it there. A marker in corner 3 needs one more clockwise turn to reach corner 0, hence 90;
    // corner 2 needs two, corner 1 three. In the last two cases the rival weighs 0.2 x 20 = 4, so
    // the best has to exceed 10: 0.5 x 20 does not, 0.51 x 20 = 10.2 does.
    const std::vector<Case> cases = {
        {"upright faces", 0, {{{face(0.9f, 20), face(0.9f, 20)}, {}, {}, {}}}, Orientation::Guess{0, 2 * unit}},
        {"lying on its side", 3, {{{face(0.9f, 20)}, {}, {}, {}}}, Orientation::Guess{90, unit}},
        {"upside down", 2, {{{face(0.9f, 20)}, {}, {}, {}}}, Orientation::Guess{180, unit}},
        {"tilted 15 degrees still counts", 1, {{{face(0.9f, 20, 15)}, {}, {}, {}}}, Orientation::Guess{270, unit}},
        {"tilted 25 degrees does not", 0, {{{face(0.9f, 20, 25)}, {}, {}, {}}}, std::nullopt},
        {"a face on its side does not count", 0, {{{face(0.9f, 20, 90)}, {}, {}, {}}}, std::nullopt},
        {"no faces", 0, {{{}, {}, {}, {}}}, std::nullopt},
        {"best exactly 2.5 times the second", 0, {{{face(0.5f, 20)}, {face(0.2f, 20)}, {}, {}}}, std::nullopt},
        {"best more than 2.5 times the second", 0, {{{face(0.51f, 20)}, {face(0.2f, 20)}, {}, {}}},
         Orientation::Guess{0, 0.51f * 20.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PortableImage p = marked(40, 30, c.corner);
        const auto g = Orientation::guess(p.rgba, p.width, p.height, finderOf(c.facesAt));
        ASSERT_EQ(g.has_value(), c.expected.has_value());
        if (g) {
            EXPECT_EQ(g->degrees, c.expected->degrees);
            // The tolerance absorbs the rounding of scores held as float while the expected
            // weights are computed in double.
            EXPECT_NEAR(g->weight, c.expected->weight, 1e-3);
        }
    }
    // An empty finder gives no guess and must not be called.
    EXPECT_FALSE(Orientation::guess(upright.rgba, upright.width, upright.height, {}));
}

TEST(OrientationTest, RollKeysAndConsensus) {
    EXPECT_EQ(Orientation::rollKey("/f/Roll3_0012.tif"), Orientation::rollKey("/f/Roll3_0013.tif"));
    // The key is the folder and the name with its trailing frame number and separators removed, so
    // the frames of one roll share it and equal names in two folders do not.
    EXPECT_EQ(Orientation::rollKey("/f/Roll3_0012.tif"), "/f|Roll3");
    EXPECT_NE(Orientation::rollKey("/f/Roll3_0012.tif"), Orientation::rollKey("/g/Roll3_0012.tif"));
    EXPECT_EQ(Orientation::rollKey("/f/Roll3.tif"), "/f|Roll3");
    // More than one trailing number is dropped, and below so is a frame label with letters around
    // its digits.
    EXPECT_EQ(Orientation::rollKey("/f/scan 01 2.jpg"), "/f|scan");
    EXPECT_EQ(Orientation::rollKey("/f/film-E12a.dng"), "/f|film");

    const auto guesses = [](std::vector<int64_t> degrees) {
        std::vector<Orientation::Guess> out;
        for (int64_t d : degrees) out.push_back({d, 1.0});
        return out;
    };
    // Two guesses are too few even when they agree; three are enough.
    EXPECT_FALSE(Orientation::consensus(guesses({90, 90})));
    EXPECT_EQ(Orientation::consensus(guesses({90, 90, 90})), 90);
    // The winner needs more than 85 percent of the total weight. Of 10 guesses of weight 1 that is
    // more than 8.5, so 9 pass and the 8 below do not.
    EXPECT_EQ(Orientation::consensus(guesses({0, 0, 0, 0, 0, 0, 0, 0, 0, 180})), 0) << "9 > 8.5";
    EXPECT_FALSE(Orientation::consensus(guesses({0, 0, 0, 0, 0, 0, 0, 0, 180, 180})));
    EXPECT_EQ(Orientation::consensus({{270, 5}, {270, 5}, {270, 5}}), 270);
}

TEST(OrientationTest, TheShownPictureIsReducedAndTurned) {
    TempDir dir;
    const auto p = marked(2048, 1000, 0);
    const std::string file = (dir / "big.png").string();
    PortableImage::writePNG(file, p.width, p.height, p.rgba, std::nullopt, std::nullopt);
    const auto shown = Orientation::shown(file, 90);
    ASSERT_TRUE(shown);
    // The longer side is first brought down from 2048 to 1024, giving 1024 x 500, and the turn of
    // 90 then swaps the sides.
    EXPECT_EQ(shown->width, 500);
    EXPECT_EQ(shown->height, 1024);
    EXPECT_FALSE(Orientation::shown((dir / "missing.png").string(), std::nullopt));

    // Three grey pixels, 0, 255 and 10, go into two, each covering one and a half. The first is (0
    // + 127.5) / 1.5 = 85, the second (127.5 + 10) / 1.5 = 91.7, rounded to 92.
    std::vector<uint8_t> two = {0, 0, 0, 255, 255, 255, 255, 255, 10, 10, 10, 255};
    EXPECT_EQ(Corrections::boxDownscale(two, 3, 1, 2, 1),
              (std::vector<uint8_t>{85, 85, 85, 255, 92, 92, 92, 255}));
}

class RotationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dispatch::drainMain();
        // The names differ only in the frame number, so these six form one roll.
        for (int i = 0; i < 6; ++i) paths_.push_back((dir_ / ("Roll1_000" + std::to_string(i) + ".png")).string());
        paths_.push_back((dir_ / "lone.png").string());
        // Frames 0..3 show a face a quarter turn left (their marker bottom-left); 4 and 5 none;
        // "lone" (another roll) none.
        for (size_t i = 0; i < paths_.size(); ++i) {
            const auto p = marked(64, 48, i < 4 ? 3 : -1);
            PortableImage::writePNG(paths_[i], p.width, p.height, p.rgba, std::nullopt, std::nullopt);
            app_->filmstrip.strip.push_back(entryFor(paths_[i]));
        }
        // Faces are seen only when the marker is at the top left, so frames 0 to 3 need one
        // clockwise turn.
        rec_.finder = finderOf({{{face(0.9f, 20)}, {}, {}, {}}});
    }
    // A job still running uses the recorder and the folder, so it has to end before the members
    // are destroyed.
    void TearDown() override { EXPECT_TRUE(drainUntil([this] { return !app_->busy; })) << "a job never ended"; }

    TempDir dir_;
    std::vector<std::string> paths_;
    Recorder rec_;
    std::shared_ptr<App> app_ = App::make(rec_.host());
};

TEST_F(RotationTest, AutoRotateTurnsFacesUprightAndTheRollFollows) {
    // This picture has no marker, while the file at the same path has one. The count of 2
    // followers below shows that the face was read from the file; otherwise it would be 3.
    app_->doc = std::make_shared<Document>(picture(64, 48), paths_[0]);
    app_->doc->lookBase = app_->doc->look();
    // A turn of the file's own, known only from the thumbnail while the strip entry has none.
    app_->thumbs[paths_[1]] = Thumb{1, 1, {}, 180, false};
    app_->secondWave = SecondWave::Controller::make({});
    app_->autoRotate();
    EXPECT_TRUE(app_->busy);
    EXPECT_FALSE(app_->secondWave) << "a second look in flight is stopped";
    EXPECT_EQ(rec_.said.front(), "Auto-Rotate: reading faces in 7 images\u2026");
    ASSERT_TRUE(drainUntil([this] { return !app_->busy; }));
    ASSERT_EQ(rec_.notices.size(), 1u);
    // The 6 turned are the 4 with faces and the 2 that followed them. The last image is alone in
    // its roll, so there is no consensus for it.
    EXPECT_EQ(rec_.notices[0], "Auto-Rotate: turned 6 \u00b7 read 0 as already upright \u00b7 2 had no face and "
                               "followed the roll \u00b7 1 had nothing to go on");
    EXPECT_EQ(app_->doc->rotation, 90);
    EXPECT_EQ(app_->filmstrip.strip[1].rotation, (180 + 90) % 360) << "added to the thumbnail's own turn";
    EXPECT_EQ(app_->filmstrip.strip[5].rotation, 90);
    EXPECT_FALSE(app_->filmstrip.strip[6].rotation);
    // The turn before the automatic one is kept for images that are not open, so opening them
    // later can offer it as an undo step.
    EXPECT_EQ(app_->autoRotatePrior[paths_[1]], 180);
    EXPECT_EQ(app_->autoRotatePrior[paths_[2]], 0);
    EXPECT_FALSE(app_->autoRotatePrior.contains(paths_[0])) << "the open image gets its own undo step";
    ASSERT_EQ(app_->doc->undoStack.size(), 1u);
    EXPECT_EQ(app_->doc->undoStack[0].name, "Rotate");
    EXPECT_TRUE(rec_.called("zoomFit"));
    // Progress for each image is said once, not repeated.
    EXPECT_EQ(std::count(rec_.said.begin(), rec_.said.end(), "Auto-Rotate: 4 of 7\u2026"), 1);
}

TEST_F(RotationTest, AutoRotateRefusesWithoutAFinderOrWhileBusyAndACancelTurnsNothing) {
    // Three refusals in a row: switched off in the preferences, another job running, and no
    // finder. Each must return without a message.
    app_->prefs.autoRotateEnabled = false;
    app_->autoRotate();
    app_->prefs.autoRotateEnabled = true;
    app_->busy = true;
    app_->autoRotate();
    app_->busy = false;
    rec_.finder = {};
    app_->autoRotate();
    EXPECT_FALSE(app_->busy);
    EXPECT_TRUE(rec_.said.empty());

    // The finder holds the first image until the job is cancelled.
    auto open = std::make_shared<std::atomic<bool>>(false);
    // The wrapped finder is held by value, so it stays valid on the worker thread.
    rec_.finder = [open, inner = finderOf({{{face(0.9f, 20)}, {}, {}, {}}})](std::span<const uint8_t> rgba, int w,
                                                                             int h, float bar) {
        while (!*open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return inner(rgba, w, h, bar);
    };
    app_->autoRotate();
    ASSERT_TRUE(app_->jobCancel);
    // Cancel is set while the finder is still held. In the other order the job could run on, or
    // even finish, before seeing it.
    app_->jobCancel->set();
    *open = true;
    ASSERT_TRUE(drainUntil([this] { return !app_->busy; }));
    EXPECT_EQ(rec_.last(), "Auto-Rotate stopped.");
    // Not even the image whose faces were already being read is turned: a cancelled job leaves no
    // partial result.
    for (const auto& e : app_->filmstrip.strip) EXPECT_FALSE(e.rotation);
    EXPECT_TRUE(app_->autoRotatePrior.empty());
}

TEST_F(RotationTest, RotateAllAndManyAndTheirLabel) {
    EXPECT_EQ(app_->rotateManyLabel(), "All");
    app_->filmstrip.stripFilter = "lone";
    EXPECT_EQ(app_->rotateManyLabel(), "Shown");
    // Despite its name this turns only what the filter shows, here one image. The turn is kept
    // within 0 to 359, so -90 becomes 270.
    app_->rotateAll(-90);
    EXPECT_EQ(rec_.last(), "Turned all 1 image left.");
    EXPECT_EQ(app_->filmstrip.strip[6].rotation, 270);
    EXPECT_FALSE(app_->filmstrip.strip[0].rotation);
    // The filter still shows only the lone image, yet the selection takes precedence, for the
    // label and the turn alike, though none of its images pass the filter.
    app_->filmstrip.selection = {paths_[0], paths_[2], paths_[4]};
    EXPECT_EQ(app_->rotateManyLabel(), "3 Selected");
    app_->rotateMany(90);
    EXPECT_EQ(rec_.last(), "Turned 3 images right.");
    EXPECT_EQ(app_->filmstrip.strip[0].rotation, 90);
    EXPECT_FALSE(app_->filmstrip.strip[1].rotation);
    app_->busy = true;
    app_->rotateMany(90);
    // Still 90, not 180: the second turn was refused while busy.
    EXPECT_EQ(app_->filmstrip.strip[0].rotation, 90);
    app_->busy = false;  // set by hand, not by a job: nothing would ever clear it
}

}  // namespace
