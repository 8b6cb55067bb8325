// The donor search: which offsets a mark may copy film from, in which order.

#include <gtest/gtest.h>

#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using Inpainter::Box;
using Inpainter::DonorOffset;
using TestSupport::ScopedEnv;

namespace {

class DonorSearch : public ::testing::Test {
protected:
    void SetUp() override { Switches::resetOnceForTesting(); }
    void TearDown() override { Switches::resetOnceForTesting(); }
};

Box boxOf(const BoolMask& mask, int width) {
    Box b{INT64_MAX, INT64_MAX, -1, -1, 0};
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) {
            const int64_t x = int64_t(i) % width, y = int64_t(i) / width;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
            ++b.area;
        }
    return b;
}

std::vector<DonorOffset> search(const Picture& p, const BoolMask& mask, const Box& box, int64_t attempt = 0,
                                bool residualsOnly = false,
                                const Inpainter::CloneParams& params = Inpainter::cloneParams()) {
    const std::vector<Box> boxes{box};
    return Inpainter::donorOffsets(p.rgba, p.width, p.height, mask, boxes, attempt, residualsOnly, params).at(0);
}

// Any masked pixel of the box shifted by the offset and grown by 12 px.
bool touchesMask(const BoolMask& mask, int width, const Box& b, DonorOffset d) {
    for (int64_t y = b.y0 + d.second - 12; y <= b.y1 + d.second + 12; ++y)
        for (int64_t x = b.x0 + d.first - 12; x <= b.x1 + d.first + 12; ++x)
            if (mask[size_t(y * width + x)]) return true;
    return false;
}

}  // namespace

TEST_F(DonorSearch, GrainyFilmGivesDonorsInTheFanBestFirst) {
    const Picture p = noisy(200, 200, 100, 4);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 96, 96, 8, 8);
    const auto offsets = search(p, mask, boxOf(mask, p.width));
    ASSERT_FALSE(offsets.empty());
    // Side 8: distances 24, 20 and 40, along the rows, columns and diagonals.
    for (const auto& [dx, dy] : offsets) {
        const int r = std::max(std::abs(dx), std::abs(dy));
        EXPECT_TRUE(r == 24 || r == 20 || r == 40) << dx << "," << dy;
        EXPECT_TRUE(dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) << dx << "," << dy;
    }
    // A retry rotates the list: attempt k starts at entry k mod count.
    const auto retry = search(p, mask, boxOf(mask, p.width), int64_t(offsets.size()) + 2);
    ASSERT_EQ(retry.size(), offsets.size());
    EXPECT_EQ(retry.front(), offsets[2 % offsets.size()]);
    EXPECT_EQ(retry.back(), offsets[1 % offsets.size()]);
}

TEST_F(DonorSearch, FilmThatCannotServeGivesNoDonor) {
    // Uniform film has no texture to match (T must exceed half the ring's), busy film is too
    // rough to clone into unless only residuals are wanted.
    const Picture flatFilm = flat(200, 200, 100);
    const Picture busy = noisy(200, 200, 100, 20);
    BoolMask mask = emptyMask(flatFilm);
    addRect(mask, flatFilm.width, 96, 96, 8, 8);
    const Box box = boxOf(mask, flatFilm.width);
    EXPECT_TRUE(search(flatFilm, mask, box).empty());
    EXPECT_TRUE(search(busy, mask, box).empty());
    // With residuals only the busy test is skipped.
    EXPECT_FALSE(search(busy, mask, box, 0, true).empty());
    // A box that does not lie wholly inside the picture is logged and skipped.
    LogCapture log;
    const Box outside{190, 190, 205, 199, 20};
    EXPECT_TRUE(search(busy, mask, outside).empty());
    EXPECT_TRUE(log.has("donor: box 0 outside a 200x200 frame (190,190)-(205,199)\u2014skipped"));
}

TEST_F(DonorSearch, ADonorAreaTouchesNoMaskedPixelOffTheSamplingLattice) {
    const Picture p = noisy(200, 200, 100, 4);
    BoolMask mark = emptyMask(p);
    addRect(mark, p.width, 96, 96, 8, 8);
    const Box box = boxOf(mark, p.width);
    const auto free = search(p, mark, box);
    ASSERT_FALSE(free.empty());
    // A single masked pixel on an odd row and column inside the first donor's area: the
    // 2-pixel lattice of the area (which starts on even coordinates here) never samples it.
    const auto [dx, dy] = free.front();
    BoolMask mask = mark;
    const int64_t x = box.x0 + dx + 3, y = box.y0 + dy + 5;
    ASSERT_EQ((x - (box.x0 + dx - 12)) % 2, 1);
    mask[size_t(y * p.width + x)] = 1;
    const auto offsets = search(p, mask, box);
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), free.front()), 0);
    for (const DonorOffset& d : offsets) EXPECT_FALSE(touchesMask(mask, p.width, box, d));
}

TEST_F(DonorSearch, NoDonorOverlapsAnyMaskAmongManyMarks) {
    const Picture p = noisy(400, 300, 110, 4, 11);
    BoolMask mask = emptyMask(p);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> px(20, 380), py(20, 280), size(1, 9);
    for (int k = 0; k < 60; ++k) addDisc(mask, p.width, p.height, px(rng), py(rng), size(rng) * 0.5);
    for (int k = 0; k < 200; ++k) mask[size_t(py(rng) * p.width + px(rng))] = 1;  // lone pixels
    Inpainter::Holes holes;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) holes.indices.push_back(PixelIndex(i));
    holes.slot = Inpainter::Slot(holes.indices);
    const Inpainter::Labels labels = Inpainter::labelComponents(holes.indices, holes.slot, p.width, mask);
    const auto offsets = Inpainter::donorOffsets(p.rgba, p.width, p.height, mask, labels.boxes, 0, false, Inpainter::cloneParams());
    ASSERT_EQ(offsets.size(), labels.boxes.size());
    size_t withDonor = 0;
    for (size_t c = 0; c < offsets.size(); ++c) {
        withDonor += !offsets[c].empty();
        for (const DonorOffset& d : offsets[c]) EXPECT_FALSE(touchesMask(mask, p.width, labels.boxes[c], d)) << c;
    }
    EXPECT_GT(withDonor, offsets.size() / 4);
    // The same lists on one thread.
    Dispatch::ParallelismLimit one(1);
    EXPECT_EQ(Inpainter::donorOffsets(p.rgba, p.width, p.height, mask, labels.boxes, 0, false, Inpainter::cloneParams()), offsets);
}

TEST_F(DonorSearch, DonorsOnOtherFilmArePassedOver) {
    // A one-pixel line masked only in part, the rest still unhealed (as a stroke repaired in
    // sections leaves it): the shifts along the line would copy the line itself.
    Picture p = noisy(300, 40, 100, 3);
    BoolMask stroke = emptyMask(p);
    addRect(stroke, p.width, 20, 21, 260, 1);
    paintDust(p, stroke);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 150, 20, 100, 1);
    addRect(mask, p.width, 150, 21, 100, 1);  // the mask's first row (even) misses the line
    LogCapture log;
    const auto offsets = search(p, mask, boxOf(mask, p.width));
    EXPECT_TRUE(offsets.empty());  // the one shift that fits the picture runs along the line
    EXPECT_TRUE(log.has("px it would supply are not the film around the mark (off by more than"));
}

TEST_F(DonorSearch, TraceLinesAndSwitches) {
    const Picture p = noisy(200, 200, 100, 4);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 96, 96, 8, 8);
    const Box box = boxOf(mask, p.width);
    {
        LogCapture log;
        Inpainter::CloneParams traced = Inpainter::cloneParams();
        traced.traceDonor = true;
        search(p, mask, box, 0, false, traced);
        EXPECT_TRUE(log.has("donorcand: box 96,96 off 24,0 tone "));
    }
    EXPECT_EQ(Inpainter::structMin(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(Inpainter::structWeight(), 4.0);
    EXPECT_TRUE(Inpainter::donorBlobCheck());
    ScopedEnv structMin("QUENBY_CLONE_STRUCTMIN", "-3");
    ScopedEnv weight("QUENBY_CLONE_STRUCTW", "0");
    ScopedEnv blob("QUENBY_DONOR_BLOB", "0");
    Switches::resetOnceForTesting();
    EXPECT_EQ(Inpainter::structMin(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(Inpainter::structWeight(), 0.0);
    EXPECT_FALSE(Inpainter::donorBlobCheck());
    EXPECT_TRUE(Inpainter::donorForeignCheck());
}
