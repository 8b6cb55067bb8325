// The open document: brush stamps and strokes, undo records and their application, attempt keys,
// and snapshots that later edits never reach.

#include <gtest/gtest.h>

#include "DocumentFixtures.h"

namespace {

using DocumentFixtures::paint;
using DocumentFixtures::picture;

// The state of a document before an edit, held as shared snapshots. Make it before the first
// change: record hands these to the document, which compares them with its state at that moment,
// so an edit made earlier would be missing from the undo record. While it lives, the next edit of
// each picture has to copy instead of writing in place.
struct Before {
    std::shared_ptr<const std::vector<uint8_t>> rgba, user;
    std::shared_ptr<const std::vector<uint16_t>> rgba16;
    std::shared_ptr<const TouchLayer> touch;
    explicit Before(const Document& d)
        : rgba(d.rgba.share()), user(d.user.share()), rgba16(d.rgba16.share()), touch(d.touch8.share()) {}
    void record(Document& d, const std::string& name) const { d.record(name, rgba, rgba16, user, touch); }
};

TEST(DocumentTest, MadeFromThePicture) {
    auto p = picture(6, 4, true);
    p.icc = std::vector<uint8_t>{1, 2, 3};
    p.sourceIsGray = true;
    const auto rgba = p.rgba;
    Document d(p, "/scans/a.tif");
    EXPECT_EQ(d.w, 6);
    EXPECT_EQ(d.h, 4);
    EXPECT_EQ(*d.scan8, rgba);
    EXPECT_TRUE(d.rgba.equals(d.scan8));
    ASSERT_TRUE(d.rgba16);
    // One entry per pixel, 6 x 4 = 24, unlike the pictures with their four values each.
    EXPECT_EQ(d.user->size(), 24u);
    EXPECT_EQ(d.seen->size(), 24u);
    EXPECT_EQ(d.mask.size(), 24u);
    EXPECT_FALSE(d.prob);
    EXPECT_TRUE(d.sourceIsGray);
    EXPECT_EQ(d.icc, p.icc);
    EXPECT_EQ(d.bbox, Bounds{});

    PortableImage bad = picture(4, 4);
    // A 4 x 4 picture needs 64 bytes; with 10 the constructor must throw rather than leave a
    // document whose later indexing runs past the end.
    bad.rgba.resize(10);
    EXPECT_THROW(Document(bad, "x"), Failure);
}

TEST(DocumentTest, StampPaintsTheClippedDisc) {
    Document d(picture(20, 20), "a");
    // Rows of 1, 3, 5, 3 and 1 pixels make the 13: those whose squared distance from the centre is
    // at most 4.
    d.stamp(10.7, 10.2, 2);  // centre truncated to (10, 10): a disc of 13 pixels
    EXPECT_EQ(d.painted, 13);
    EXPECT_EQ(d.bbox, (Bounds{8, 8, 12, 12}));
    d.stamp(10, 10, 2);
    EXPECT_EQ(d.painted, 13) << "pixels already set are not counted again";

    Document edge(picture(20, 20), "a");
    edge.stamp(-1, 5, 2);  // only the columns 0 and 1 of the disc lie inside
    EXPECT_GT(edge.painted, 0);
    EXPECT_EQ(edge.bbox.x0, 0);
    EXPECT_EQ(edge.bbox.x1, 1);

    Document out(picture(20, 20), "a");
    // The first two discs lie wholly beside the picture. NaN and infinity have to be turned away
    // before the centre is truncated, since converting them to an integer is undefined in C++; 2e9
    // is finite but far outside.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{-10, 5}, {40, 5}, {NAN, 1}, {1, INFINITY}, {2e9, 3}})
        out.stamp(x, y, 2);
    EXPECT_EQ(out.painted, 0);
    EXPECT_EQ(out.bbox, Bounds{});
}

TEST(DocumentTest, StrokeFillsGapsWiderThanHalfTheRadius) {
    Document near(picture(40, 40), "a");
    near.stroke(10, 10, 4);
    near.lastPoint = std::make_pair(10.0, 10.0);
    // The mask and the count are emptied while the last point stays, so painted covers the second
    // stroke alone. Any stamp between the two points would push it above the single stamp's count.
    near.mask.assign(near.mask.size(), 0);
    near.painted = 0;
    near.stroke(12, 10, 4);  // 2 px apart, step 2: only the end point
    Document single(picture(40, 40), "a");
    single.stamp(12, 10, 4);
    EXPECT_EQ(near.painted, single.painted);

    Document far(picture(40, 40), "a");
    far.stroke(5, 20, 2);
    far.stroke(35, 20, 2);  // 30 px at a step of 1: a solid band
    // The two end discs reach only columns 3 to 7 and 33 to 37, so columns 8 to 32 are set only if
    // the stroke stamped its way across.
    for (int64_t x = 5; x <= 35; ++x) EXPECT_TRUE(far.mask[size_t(20 * 40 + x)]) << x;
    EXPECT_EQ(far.lastPoint, std::make_pair(35.0, 20.0));
}

TEST(DocumentTest, RecordKeepsWhatChangedAndApplyPutsItBack) {
    Document d(picture(8, 8, true), "a");
    const Before before(d);
    paint(d, 3, 9);
    d.user.edit()[5] = 1;
    d.touch8.edit()[3] = RGB8{9, 9, 9};
    before.record(d, "Heal");
    ASSERT_EQ(d.undoStack.size(), 1u);
    const Change& c = d.undoStack.back();
    // Only pixels whose picture values changed are listed. Pixel 5 changed in the user layer alone
    // and is kept in userDelta, yet the bounds below cover both, columns 3 to 5 of row 0.
    EXPECT_EQ(c.idx, std::vector<int64_t>{3});
    EXPECT_EQ(c.new8, (std::vector<uint8_t>{9, 9, 9}));
    ASSERT_TRUE(c.old16 && c.new16);
    EXPECT_EQ(*c.new16, (std::vector<uint16_t>{9 * 257, 9 * 257, 9 * 257}));
    EXPECT_EQ(c.userDelta, (std::vector<Change::UserDelta>{{5, 0, 1}}));
    // An empty old value means the pixel had no touch entry, so undoing removes the entry instead
    // of writing a colour; the emptiness check after the undo relies on this.
    EXPECT_EQ(c.touchDelta, (std::vector<Change::TouchDelta>{{3, std::nullopt, RGB8{9, 9, 9}}}));
    EXPECT_EQ(c.bounds(8), (Bounds{3, 0, 5, 0}));

    const auto after8 = *d.rgba;
    const auto after16 = *d.rgba16;
    // True undoes and false does the change again. Neither call takes the record off the stack, so
    // the reference c stays good for both.
    c.apply(d, true);
    EXPECT_TRUE(d.rgba.equals(d.scan8));
    EXPECT_EQ(*d.rgba16, *d.scan16);
    EXPECT_EQ((*d.user)[5], 0);
    EXPECT_TRUE(d.touch8->empty());
    c.apply(d, false);
    EXPECT_EQ(*d.rgba, after8);
    EXPECT_EQ(*d.rgba16, after16);
    EXPECT_EQ((*d.user)[5], 1);
    EXPECT_EQ(d.touch8->at(3), (RGB8{9, 9, 9}));
}

TEST(DocumentTest, SixteenBitChangesUnderEqualEightBitValuesCount) {
    Document d(picture(4, 4, true), "a");
    const Before before(d);
    // Red of pixel 2 goes from 34 * 257 = 8738 to 8739 while its 8-bit value stays 34. A
    // comparison of the 8-bit pictures alone would find nothing and lose the edit.
    d.rgba16.edit()[4 * 2] += 1;
    before.record(d, "Heal");
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().idx, std::vector<int64_t>{2});

    Document narrow(picture(4, 4), "a");
    const Before b(narrow);
    paint(narrow, 1, 3);
    b.record(narrow, "Heal");
    ASSERT_EQ(narrow.undoStack.size(), 1u);
    // Without a 16-bit picture the record carries no 16-bit values, and undoing it must not bring
    // such a picture into being.
    EXPECT_FALSE(narrow.undoStack.back().old16);
    narrow.undoStack.back().apply(narrow, true);
    EXPECT_FALSE(narrow.rgba16);
}

TEST(DocumentTest, NothingRecordedForHandWorkAloneAndTheStackHoldsForty) {
    Document d(picture(50, 2), "a");
    Change old;
    old.name = "Old";
    d.redoStack.push_back(old);
    const Before before(d);
    // A touch entry without any picture change makes no record, and it must also leave the redo
    // stack as it was.
    d.touch8.edit()[1] = RGB8{1, 2, 3};
    before.record(d, "Heal");
    EXPECT_TRUE(d.undoStack.empty());
    EXPECT_EQ(d.redoStack.size(), 1u);

    for (int64_t i = 0; i < 41; ++i) {
        // A fresh snapshot each round limits the record to one pixel. The fixture's values start
        // at 20, so painting 1 is a change every time and all 41 rounds record; the oldest, "Erase
        // 0", is then dropped.
        const Before b(d);
        paint(d, i, 1);
        b.record(d, "Erase " + std::to_string(i));
    }
    ASSERT_EQ(d.undoStack.size(), Document::undoLimit);
    EXPECT_EQ(d.undoStack.front().name, "Erase 1");
    EXPECT_TRUE(d.redoStack.empty());
}

TEST(DocumentTest, AnswersUndoTheirProbabilitiesUntilDetached) {
    Document d(picture(10, 10), "a");
    d.prob = FloatPlane(100, 0.1f);
    VetoedMark mark;
    mark.px = {11, 12};
    // Scores are bytes out of 255: applying the answer raises the two pixels to 255 / 255 = 1.0
    // and 51 / 255 = 0.2.
    mark.sc = {255, 51};
    d.vetoed = {mark};
    Change c;
    c.name = "Repair This Mark";
    c.idx = {11};
    c.old8 = {(*d.scan8)[44], (*d.scan8)[45], (*d.scan8)[46]};
    c.new8 = {1, 1, 1};
    // Pixel 11 belongs to the mark, pixel 30 does not; the latter is what the mark must report as
    // its laid rim.
    c.userDelta = {{11, 0, 1}, {30, 0, 1}};
    // The answer names the mark by its index in vetoed and carries the probabilities to put back
    // on undo.
    c.answer = Change::Answer{0, {{11, 0.1f}, {12, 0.1f}}};

    c.apply(d, false);
    EXPECT_FLOAT_EQ((*d.prob)[11], 1.0f);
    EXPECT_FLOAT_EQ((*d.prob)[12], 0.2f);
    EXPECT_EQ(d.vetoed[0].confirmed, false);
    EXPECT_EQ(d.vetoed[0].laidRim, PixelList{30});
    c.apply(d, true);
    EXPECT_FLOAT_EQ((*d.prob)[11], 0.1f);
    EXPECT_FALSE(d.vetoed[0].confirmed);
    EXPECT_FALSE(d.vetoed[0].laidRim);

    d.push(c);
    // Detaching strips the answer from the record on the stack. The local c keeps its own, so
    // applying it next still sets the probabilities.
    d.detachRepairMarkUndo();
    c.apply(d, false);
    // A value neither state would produce: an undo that still carried the answer would put 0.1
    // here.
    d.prob.edit()[11] = 0.7f;
    d.undoStack.back().apply(d, true);
    EXPECT_FLOAT_EQ((*d.prob)[11], 0.7f) << "a detached record restores the pixels only";
    EXPECT_TRUE(d.rgba.equals(d.scan8));
}

TEST(DocumentTest, AttemptKeyIsTheMedianPixelsCell) {
    // No pixels means no median, hence no key.
    EXPECT_FALSE(Document::attemptKey({}, 100));
    // The key is the cell's row times 100000 plus its column; this pixel is at row 5, column 70.
    EXPECT_EQ(Document::attemptKey({5 * 100 + 70}, 100), 0 * 100000 + 2);
    EXPECT_EQ(Document::attemptKey({40 * 100 + 3}, 100), 1 * 100000 + 0);
    // The list is deliberately out of order. Its middle element as given is pixel 1, in cell (0,
    // 0); sorting first gives 3300, at row 33, column 0.
    EXPECT_EQ(Document::attemptKey({9000, 1, 3300}, 100), 1 * 100000 + 0) << "median of 1, 3300, 9000";
}

TEST(DocumentTest, SnapshotsNeverSeeLaterEdits) {
    Document d(picture(4, 4), "a");
    const auto snapshot = d.rgba.share();
    const auto shared = snapshot.get();
    paint(d, 0, 77);
    EXPECT_NE(d.rgba.share().get(), shared);
    EXPECT_EQ((*snapshot)[0], (*d.scan8)[0]);
    EXPECT_EQ((*d.rgba)[0], 77);
    // Only the bare address is kept. Holding the shared pointer itself would count as a snapshot
    // and force the next paint to copy.
    const auto* own = d.rgba.share().get();
    paint(d, 1, 78);
    EXPECT_EQ(d.rgba.share().get(), own) << "no snapshot holds it: written in place";
}

}  // namespace
