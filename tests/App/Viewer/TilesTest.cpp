// The tile grid, the composition of one pixel, and refreshes landing in order.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "App/Viewer/Tiles.h"

namespace {

// Checks how a picture is cut into overlapping tiles, how one pixel is blended from its planes,
// and how finished drawings reach the screen side. A reset lays out the grid; a refresh draws the
// chosen tiles and hands blocks to a post function, and the sinks are called when those blocks
// run. The tests keep the blocks and run them by hand, which lets them choose the order and put a
// reset in between. Blending is tested without a grid, on a tile of one pixel.
TEST(Tiles, GridAndBackdropGeometry) {
    Tiles tiles;
    tiles.reset(1025, 10);
    ASSERT_EQ(tiles.items().size(), 2u);
    const auto& a = tiles.items()[0];
    const auto& b = tiles.items()[1];
    EXPECT_EQ(a.x0, 0);
    EXPECT_EQ(a.tw, 1025);
    // Tiles start every 1008 columns and are up to 1040 wide, so neighbours share 32. At 1025 the
    // first tile is cut to the picture's width and 1025 - 1008 = 17 columns are left for the
    // second.
    EXPECT_EQ(b.x0, 1008);
    EXPECT_EQ(b.tw, 17);
    // The second tile shows columns 1022..1024 only.
    EXPECT_EQ(b.x0 + b.cx, 1022);
    EXPECT_EQ(b.cw, 3);

    struct Case {
        int64_t w, h, step, uw, uh;
    };
    // A side of 2048 still fits at full size, and one pixel more halves both sides: 2049 / 2 gives
    // 1024. An empty picture gets a 1 x 1 backdrop rather than one with no size.
    for (const Case& c : {Case{2048, 1000, 1, 2048, 1000}, Case{2049, 1000, 2, 1024, 500}, Case{0, 0, 1, 1, 1}}) {
        tiles.reset(c.w, c.h);
        EXPECT_EQ(tiles.underStep(), c.step) << c.w;
        EXPECT_EQ(tiles.underW(), c.uw) << c.w;
        EXPECT_EQ(tiles.underH(), c.uh) << c.w;
    }
    // The last reset was to 0 x 0, which has a backdrop size but no tiles.
    EXPECT_TRUE(tiles.items().empty());

    // A rectangle whose corner is the last pixel of a tile's picture picks that tile.
    tiles.reset(3000, 1000);
    // Both corners of the rectangle are included. Column 1008 begins the second tile while still
    // lying in the first, which ends at 1039.
    EXPECT_EQ(tiles.chosen(Tiles::Rect{0, 0, 1008, 0}), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(tiles.chosen(Tiles::Rect{1039, 0, 1039, 0}), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(tiles.chosen(Tiles::Rect{1040, 0, 1040, 0}), (std::vector<size_t>{1}));
    // Without a rectangle every tile is chosen; at 3000 columns they start at 0, 1008 and 2016.
    EXPECT_EQ(tiles.chosen(std::nullopt).size(), 3u);
}

TEST(Tiles, OpacityWeights) {
    // Whole-number weights with 256 as full. The expected colours below use 181 for marks and 131
    // for the fence tint. Opacity outside 0 to 1 is clamped before the weights are worked out.
    EXPECT_EQ(Tiles::Weights::of(1), (Tiles::Weights{256, 181, 131}));
    EXPECT_EQ(Tiles::Weights::of(1.5), Tiles::Weights::of(1));
    EXPECT_EQ(Tiles::Weights::of(-0.2), (Tiles::Weights{0, 0, 0}));
}

// One pixel composed from a 1 x 1 picture with the given planes.
std::array<uint8_t, 3> pixel(std::array<uint8_t, 3> rgb, const Tiles::Request& base, std::optional<uint8_t> user,
                             std::optional<float> prob, std::optional<uint8_t> quiet, std::optional<uint8_t> fog) {
    // Works on a copy, so one base request can serve many cases. A plane without a value stays a
    // null pointer, which is how a missing map is tested.
    Tiles::Request r = base;
    r.rgba = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{rgb[0], rgb[1], rgb[2], 255});
    if (user) r.user = std::make_shared<const std::vector<uint8_t>>(1, *user);
    if (prob) r.prob = std::make_shared<const std::vector<float>>(1, *prob);
    if (quiet) r.quiet = std::make_shared<const std::vector<uint8_t>>(1, *quiet);
    if (fog) r.fog = std::make_shared<const std::vector<uint8_t>>(1, *fog);
    Tiles::Tile t;
    t.tw = t.th = 1;
    uint8_t out[4] = {};
    Tiles::compose(r, Tiles::Weights::of(r.opacity), 1, 1, t, out);
    EXPECT_EQ(out[3], 255);
    // The composed pixel is BGRA; this gives it back as RGB.
    return {out[2], out[1], out[0]};
}

TEST(Tiles, ComposingOnePixel) {
    // Opacity is left at its default, which has to be full, because the expected colours are
    // blended with 181 and 256.
    Tiles::Request r;
    r.thr = 0.5f;
    r.tint = {255, 0, 0};
    r.fence = 0.2f;
    r.fenceTint = {0, 0, 255};
    const std::array<uint8_t, 3> grey{100, 100, 100};
    const uint8_t marked = Tiles::blend(100, 255, 181, 256), unmarked = Tiles::blend(100, 0, 181, 256);
    const std::array<uint8_t, 3> mark{marked, unmarked, unmarked};
    const std::array<uint8_t, 3> fenced{Tiles::blend(100, 0, 131, 256), Tiles::blend(100, 0, 131, 256),
                                        Tiles::blend(100, 255, 131, 256)};
    // Inside a quiet mark both mark weights are a quarter, cut to whole numbers: 181 / 4 = 45 and
    // 256 / 4 = 64.
    const std::array<uint8_t, 3> quietIn{Tiles::blend(100, 255, 45, 64), Tiles::blend(100, 0, 45, 64),
                                         Tiles::blend(100, 0, 45, 64)};
    struct Case {
        const char* what;
        std::optional<uint8_t> user;
        std::optional<float> prob;
        std::optional<uint8_t> quiet;
        std::array<uint8_t, 3> want;
    };
    // In the user plane 1 is painted, 2 is erased and 0 leaves the choice to the other planes.
    // Erasing beats a probability of 1 and a quiet edge together. Both limits are strict: exactly
    // 0.5 is no mark but still above the fence, and exactly 0.2 is nothing. In the quiet plane 2
    // is the edge, drawn as a full mark, and 1 the fainter inside.
    const std::vector<Case> cases = {
        {"above the threshold", 0, 0.9f, std::nullopt, mark},
        {"at the threshold: no mark", 0, 0.5f, std::nullopt, fenced},
        {"at the fence: nothing", 0, 0.2f, std::nullopt, grey},
        {"erased by hand: nothing", 2, 1.0f, 2, grey},
        {"painted with no map", 1, std::nullopt, std::nullopt, mark},
        {"quiet edge", 0, 0.0f, 2, mark},
        {"inside a quiet mark", 0, 0.0f, 1, quietIn},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel(grey, r, c.user, c.prob, c.quiet, std::nullopt), c.want) << c.what;

    // With a negative threshold and no map every pixel not erased is a mark.
    Tiles::Request negative = r;
    negative.thr = -1;
    EXPECT_EQ(pixel(grey, negative, 0, std::nullopt, std::nullopt, std::nullopt), mark);

    // Fog darkens toward blue-grey even with the marks off.
    Tiles::Request off = r;
    off.marks = false;
    // A fog value of 0 is fogged and 1 is clear. White and black end up 102 apart, which is 0.4 *
    // 255, so fog keeps 0.4 of the picture and adds 8, 12 and 18.
    EXPECT_EQ(pixel({255, 255, 255}, off, 1, 1.0f, std::nullopt, 0), (std::array<uint8_t, 3>{110, 114, 120}));
    EXPECT_EQ(pixel({0, 0, 0}, off, 1, 1.0f, std::nullopt, 0), (std::array<uint8_t, 3>{8, 12, 18}));
    EXPECT_EQ(pixel(grey, off, 1, 1.0f, std::nullopt, 1), grey);
}

TEST(Tiles, TheLatestRefreshIsWhatLands) {
    Tiles tiles;
    tiles.reset(40, 30);
    std::vector<Dispatch::Block> posted;
    std::mutex mutex;
    // Stores the block instead of running it. The lock is there because post may be called from a
    // drawing thread.
    const auto post = [&](Dispatch::Block b) {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(b));
    };
    std::vector<uint8_t> shownFirst;
    int landed = 0, backdrops = 0;
    tiles.sinks.tile = [&](size_t, std::shared_ptr<const TilePicture> p) {
        ++landed;
        shownFirst.assign(p->bgra.begin(), p->bgra.begin() + 4);
    };
    tiles.sinks.backdrop = [&](std::shared_ptr<const TilePicture>) { ++backdrops; };
    std::vector<int64_t> counts;
    const auto request = [](uint8_t v) {
        Tiles::Request r;
        // All bytes equal v and the marks are off, so the first byte of a drawn tile tells which
        // request it came from.
        r.rgba = std::make_shared<const std::vector<uint8_t>>(40 * 30 * 4, v);
        r.marks = false;
        return r;
    };
    tiles.refresh(std::nullopt, request(10), post, [&](int64_t n, double) { counts.push_back(n); });
    // A picture of 40 x 30 has a single tile, so this one-pixel rectangle redraws the same tile as
    // the full refresh before it.
    tiles.refresh(Tiles::Rect{0, 0, 0, 0}, request(200), post, [&](int64_t n, double) { counts.push_back(n); });
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            if (posted.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<Dispatch::Block> both;
    {
        std::lock_guard lock(mutex);
        // The blocks are taken out under the lock but run without it, so one that posted again
        // would not block on the mutex.
        both.swap(posted);
    }
    ASSERT_EQ(both.size(), 2u);
    // Whatever order they land in, the tile ends as the second refresh drew it.
    for (auto it = both.rbegin(); it != both.rend(); ++it) (*it)();
    EXPECT_EQ(shownFirst, (std::vector<uint8_t>{200, 200, 200, 255}));
    // The older drawing is dropped when its block runs, so the tile sink is called once. Both
    // refreshes still report that they finished, as the two counts show.
    EXPECT_EQ(landed, 1);
    EXPECT_GE(backdrops, 1);
    EXPECT_EQ(counts.size(), 2u);

    // A reset drops what is still on its way.
    tiles.refresh(std::nullopt, request(50), post);
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mutex);
        if (!posted.empty()) break;
    }
    // The size is unchanged, so it is the reset itself, not a different grid, that makes the
    // waiting blocks out of date. They are run below and must reach no sink.
    tiles.reset(40, 30);
    landed = 0;
    std::vector<Dispatch::Block> late;
    {
        std::lock_guard lock(mutex);
        late.swap(posted);
    }
    for (auto& b : late) b();
    EXPECT_EQ(landed, 0);
}

}  // namespace
