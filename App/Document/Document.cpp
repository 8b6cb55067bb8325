/*
 * Keeps a scan's working pixels, its mark planes and its undo history, which stores differences
 * instead of whole frames. Strokes gather in `mask` through `stroke` and `stamp`, with `bbox`
 * around them. After an edit, `record` or `recordWithin` compares the earlier values with the
 * present ones, and `push` stacks the resulting `Change`, which `Change::apply` can replay in
 * either direction. `putMarks` and `Change::apply` also note which box of the user plane they
 * wrote, between two generation numbers, so that `PlaneTrack::current` can update the plane's runs
 * from those boxes alone.
 */
#include "App/Document/Document.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace {

// Returns the pixel count once every buffer is known to match it. The limit is tested by division,
// because w * h * 4 could itself overflow; after the test both products fit. A frame with no
// pixels passes if its buffers are empty.
int64_t checkedPixels(const PortableImage& picture) {
    const int64_t w = picture.width, h = picture.height;
    if (w < 0 || h < 0 || (h > 0 && w > INT64_MAX / 4 / h))
        throw Failure(Text::format("document: frame %lldx%lld out of range", (long long)w, (long long)h));
    const int64_t pixels = w * h;
    if (int64_t(picture.rgba.size()) != 4 * pixels)
        throw Failure(Text::format("document: %zu RGBA values for a %lldx%lld frame", picture.rgba.size(),
                                   (long long)w, (long long)h));
    if (picture.rgba16 && int64_t(picture.rgba16->size()) != 4 * pixels)
        throw Failure(Text::format("document: %zu 16-bit values for a %lldx%lld frame", picture.rgba16->size(),
                                   (long long)w, (long long)h));
    return pixels;
}

template <typename T>
Shared<std::vector<T>> sharedOf(std::optional<std::vector<T>>& values) {
    if (!values) return {};
    return Shared<std::vector<T>>(std::move(*values));
}

using Runs = std::vector<EditsPayload::MaskRun>;

// `old` with the rows of `box` read anew from the w-wide `plane`: the runs `maskRuns` finds in
// the whole plane, for the cost of the box and of copying the runs.
Runs splicedRuns(const Runs& old, const uint8_t* plane, int64_t w, const Bounds& box) {
    Runs out;
    out.reserve(old.size() + 16);
    // Joins a run to the one before it when they touch and have the same value. Without this, the
    // edges of the box would leave split runs that a reading of the whole plane would not have.
    const auto push = [&](const EditsPayload::MaskRun& r) {
        if (!out.empty() && out.back().value == r.value && out.back().start + out.back().length == r.start)
            out.back().length += r.length;
        else out.push_back(r);
    };
    auto at = old.begin();
    std::optional<EditsPayload::MaskRun> carry;  // what is left of an old run past the last row read
    const auto next = [&]() -> const EditsPayload::MaskRun* { return carry ? &*carry : at != old.end() ? &*at : nullptr; };
    const auto take = [&] {
        if (carry) carry.reset();
        else ++at;
    };
    // Each row of the box replaces the span first..last. With w = 10, a row 1 box over x 14 - 10 =
    // 4 to 5 and an old run of 6 pixels from 12, the span is 14..15: pixels 12..13 are pushed,
    // 16..17 go to `carry`, and the plane is read for the two between. If those still hold the
    // same value, `push` joins all three into the old run again.
    for (int64_t y = box.y0; y <= box.y1; ++y) {
        const int64_t first = y * w + box.x0, last = y * w + box.x1;
        for (auto r = next(); r && r->start + r->length <= first; r = next()) push(*r), take();
        for (auto r = next(); r && r->start <= last; r = next()) {
            // A copy, because `r` may point into `carry`, which `take` empties and the lines below
            // may fill anew.
            const EditsPayload::MaskRun run = *r;
            take();
            if (run.start < first) push({run.start, first - run.start, run.value});
            if (run.start + run.length > last + 1) carry = EditsPayload::MaskRun{last + 1, run.start + run.length - last - 1, run.value};
        }
        for (const auto& r : EditsPayload::maskRuns(std::span<const uint8_t>(plane + first, size_t(last - first + 1)), first))
            push(r);
    }
    // The remainder lies before every old run not yet taken, so it goes first to keep the runs in
    // ascending order.
    if (carry) push(*carry);
    for (; at != old.end(); ++at) push(*at);
    return out;
}


}  // namespace

std::vector<double> CropRect::normalized(int64_t frameW, int64_t frameH) const {
    std::vector<double> out = {x / double(frameW), y / double(frameH), w / double(frameW), h / double(frameH)};
    if (a) out.push_back(*a);
    return out;
}

// Turns fractions of the frame into pixels, without clamping them to it: in a 4000x3000 frame,
// {0.25, 0.5, 0.5, 0.25} gives x 1000, y 1500, w 2000 and h 750. A missing value, a non-finite one
// among the first five or an empty frame gives no crop.
std::optional<CropRect> CropRect::fromNormalized(const std::vector<double>& c, int64_t frameW, int64_t frameH) {
    if (c.size() < 4 || frameW < 1 || frameH < 1) return std::nullopt;
    for (size_t k = 0; k < std::min<size_t>(c.size(), 5); ++k)
        if (!std::isfinite(c[k])) return std::nullopt;
    CropRect r{c[0] * double(frameW), c[1] * double(frameH), c[2] * double(frameW), c[3] * double(frameH), {}};
    // Values after the angle are ignored; an angle of exactly 0 is level.
    if (c.size() >= 5 && c[4] != 0) r.a = c[4];
    return r;
}

// The braces evaluate from left to right, so `checkedPixels` throws on a bad frame before any
// buffer is moved out of `picture` and before the planes are allocated.
Document::Document(PortableImage picture, std::string path_)
    : Document(Scan{(checkedPixels(picture), picture.width), picture.height, std::move(path_),
                    Shared<std::vector<uint8_t>>(std::move(picture.rgba)), sharedOf(picture.rgba16),
                    std::move(picture.icc), picture.sourceIsGray, std::move(picture.raw)}) {}

// Takes over the scan's pixels, path, profile and raw data but none of the edits: the private
// constructor gives the new document blank planes.
std::shared_ptr<Document> Document::unedited(const Document& d) {
    return std::shared_ptr<Document>(new Document(Scan{d.w, d.h, d.path, d.scan8, d.scan16, d.icc, d.sourceIsGray, d.raw}));
}

// `rgba` and `rgba16` start from the members `scan8` and `scan16`, since the argument has been
// moved from by then. Those members, and `w` and `h` for the plane sizes, must therefore be
// declared before the ones that use them.
Document::Document(Scan scan)
    : w(scan.w),
      h(scan.h),
      path(std::move(scan.path)),
      scan8(std::move(scan.scan8)),
      scan16(std::move(scan.scan16)),
      icc(std::move(scan.icc)),
      sourceIsGray(scan.sourceIsGray),
      raw(std::move(scan.raw)),
      rgba(scan8),
      rgba16(scan16),
      user(Dispatch::freshVector<uint8_t>(size_t(w * h), 0)),
      touch8(TouchLayer{}),
      mask(Dispatch::freshVector<uint8_t>(size_t(w * h), 0)),
      prob(),
      quiet(w, h),
      seen(Dispatch::freshVector<uint8_t>(size_t(w * h), 0)) {
    // Both planes start empty: nothing to read for their runs.
    const auto none = std::make_shared<const std::vector<EditsPayload::MaskRun>>();
    // Gives both tracks a starting point; `PlaneTrack::current` returns null as long as a track
    // has no runs.
    userTrack.runs = seenTrack.runs = none;
    userTrack.runsAt = user.generation();
    seenTrack.runsAt = seen.generation();
    // The working pixels are the scan's own: the saved patch is empty.
    patchCache = PatchCache{std::make_shared<const RepairPixelPatch>(), generations(), rgba16 && scan16};
}

// Scans only `bbox`, clipped to the frame, and returns the indices in ascending order. An inverted
// box means that nothing was stroked.
std::vector<int64_t> Document::strokePixels() const {
    std::vector<int64_t> out;
    if (bbox.x1 < bbox.x0 || bbox.y1 < bbox.y0) return out;
    for (int64_t y = std::max<int64_t>(bbox.y0, 0); y <= std::min(bbox.y1, h - 1); ++y)
        for (int64_t x = std::max<int64_t>(bbox.x0, 0); x <= std::min(bbox.x1, w - 1); ++x)
            if (mask[size_t(y * w + x)]) out.push_back(y * w + x);
    return out;
}

// Wipes only the rows and columns inside `bbox`, so whatever sets a pixel of `mask` must have
// widened the box to include it; a pixel outside would survive into the next stroke.
void Document::clearStrokeMask() {
    if (bbox.x1 >= bbox.x0 && bbox.y1 >= bbox.y0) {
        const int64_t x0 = std::max<int64_t>(bbox.x0, 0), x1 = std::min(bbox.x1, w - 1);
        for (int64_t y = std::max<int64_t>(bbox.y0, 0); y <= std::min(bbox.y1, h - 1) && x0 <= x1; ++y)
            std::fill(mask.begin() + ptrdiff_t(y * w + x0), mask.begin() + ptrdiff_t(y * w + x1 + 1), uint8_t(0));
    }
    painted = 0;
    bbox = Bounds{};
}

// To be called after the edit, with the generations read before it: the end of the link is taken
// from the present state.
void Document::noteBoxEdit(const Generations& from, const Bounds& box) {
    // An edit the chain never saw breaks it; a long chain is not worth replaying.
    if (!boxEdits.empty() && (boxEdits.back().to != from || boxEdits.size() >= 64)) boxEdits.clear();
    boxEdits.push_back({from, generations(), box});
}

// Links must join end to end. After 5 to 6 and 6 to 7, an edit from 7 extends the chain, while one
// from 9 clears it and starts a new chain. The same happens when 64 links are already held.
void PlaneTrack::note(uint64_t from, uint64_t to, const Bounds& box) {
    if (!edits.empty() && (edits.back().to != from || edits.size() >= 64)) edits.clear();
    edits.push_back({from, to, box});
}

// A box wholly outside the frame comes back inverted: x 12..15 with w = 10 becomes 12..9. Callers
// have to test for that before using it.
Bounds withinFrame(Bounds b, int64_t w, int64_t h) {
    b.x0 = std::max<int64_t>(b.x0, 0), b.y0 = std::max<int64_t>(b.y0, 0);
    b.x1 = std::min(b.x1, w - 1), b.y1 = std::min(b.y1, h - 1);
    return b;
}

// Brings the stored runs up to the plane's present generation by rereading the noted boxes. Each
// box is read from the plane as it is now, so after the last one all noted pixels are up to date,
// even where boxes overlap. Null means that the runs cannot be carried forward this way. Each
// splice makes a new vector, so runs handed out earlier do not change under their holder.
std::shared_ptr<const Runs> PlaneTrack::current(const Shared<std::vector<uint8_t>>& plane, int64_t w, int64_t h) {
    if (!runs || !plane || int64_t(plane->size()) != w * h) return nullptr;
    const auto first = chainSince(edits, runsAt, plane.generation());
    if (!first) return nullptr;
    for (size_t k = *first; k < edits.size(); ++k) {
        const Bounds b = withinFrame(edits[k].box, w, h);
        if (b.x1 >= b.x0 && b.y1 >= b.y0) runs = std::make_shared<const Runs>(splicedRuns(*runs, plane->data(), w, b));
    }
    runsAt = plane.generation();
    return runs;
}

void Document::putMarks(const std::vector<int64_t>& at, const std::vector<uint8_t>& values) {
    if (at.empty()) return;
    const uint64_t from = user.generation();
    // The generation above has to be read before `edit`, or the noted link would not start where
    // the previous one ended.
    auto& plane = user.edit();
    Bounds box;
    // Indices outside the frame are skipped, as are those without a value. If none remains, the
    // inverted box is still noted: the chain stays whole and `PlaneTrack::current` passes over it.
    for (size_t k = 0; k < at.size() && k < values.size(); ++k) {
        const int64_t p = at[k];
        if (p < 0 || p >= pixels()) continue;
        plane[size_t(p)] = values[k];
        box.x0 = std::min(box.x0, p % w), box.y0 = std::min(box.y0, p / w);
        box.x1 = std::max(box.x1, p % w), box.y1 = std::max(box.y1, p / w);
    }
    userTrack.note(from, user.generation(), box);
}

// Sets a filled disc in `mask`, after refusing coordinates whose conversion to an integer would be
// undefined or far out of range. With r = 2 the offset (2, 0) is inside, as 4 <= 4, and (2, 1) is
// outside, as 5 > 4. `bbox` grows by the disc's whole clipped square, and `painted` counts a pixel
// only when it is first set, so overlapping discs do not count twice.
void Document::stamp(double x, double y, int64_t r) {
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) >= 1e9 || std::fabs(y) >= 1e9) return;
    const int64_t cx = int64_t(x), cy = int64_t(y);
    const int64_t x0 = std::max<int64_t>(cx - r, 0), x1 = std::min<int64_t>(cx + r, w - 1);
    const int64_t y0 = std::max<int64_t>(cy - r, 0), y1 = std::min<int64_t>(cy + r, h - 1);
    if (x1 < x0 || y1 < y0) return;
    bbox.x0 = std::min(bbox.x0, x0);
    bbox.y0 = std::min(bbox.y0, y0);
    bbox.x1 = std::max(bbox.x1, x1);
    bbox.y1 = std::max(bbox.y1, y1);
    for (int64_t py = y0; py <= y1; ++py)
        for (int64_t px = x0; px <= x1; ++px) {
            const int64_t dx = px - cx, dy = py - cy;
            if (dx * dx + dy * dy > r * r) continue;
            uint8_t& m = mask[size_t(py * w + px)];
            if (!m) {
                m = 1;
                ++painted;
            }
        }
}

// Fills the gap since the last point with evenly spaced discs, at most half a radius (or 1 px)
// apart. With r = 4, going from x = 0 to x = 10 gives a step of 2 and n = 5, so discs land near
// 1.67, 3.33, 5, 6.67 and 8.33 before the one at 10.
void Document::stroke(double x, double y, int64_t r) {
    if (lastPoint) {
        const auto [lx, ly] = *lastPoint;
        const double d = std::hypot(x - lx, y - ly);
        const double step = std::max(double(r) * 0.5, 1.0);
        if (step < d) {
            const int64_t n = int64_t(d / step);
            for (int64_t k = 1; k <= n; ++k) {
                const double t = double(k) / double(n + 1);
                stamp(lx + t * (x - lx), ly + t * (y - ly), r);
            }
        }
    }
    stamp(x, y, r);
    lastPoint = std::make_pair(x, y);
}

void Document::record(const std::string& name, const std::shared_ptr<const std::vector<uint8_t>>& before8,
                      const std::shared_ptr<const std::vector<uint16_t>>& before16,
                      const std::shared_ptr<const std::vector<uint8_t>>& userBefore,
                      const std::shared_ptr<const TouchLayer>& touchBefore) {
    const size_t n = size_t(pixels());
    if (!before8 || before8->size() != 4 * n || !userBefore || userBefore->size() != n || !touchBefore) return;
    // A buffer that was never written since the copy was taken is the copy itself.
    const bool same8 = before8.get() == rgba.share().get();
    const bool same16 = !(before16 && rgba16) || before16.get() == rgba16.share().get();
    const bool sameUser = userBefore.get() == user.share().get();
    // The two pixel buffers become null only together: `recordIn` reads `before16` whenever
    // `before8` is given and `deep` is true, and a change in 16 bits alone still needs the 8-bit
    // values.
    recordIn(name, Bounds{0, 0, w - 1, h - 1}, same8 && same16 ? nullptr : before8.get(),
             same8 && same16 ? nullptr : before16.get(), sameUser ? nullptr : userBefore.get(), touchBefore,
             before16 && rgba16 && before16->size() == 4 * n);
}

// Here the earlier values cover only the box, row after row. A box that leaves the frame or a
// buffer of the wrong size records nothing, whereas 16-bit values of the wrong size are merely
// left out.
void Document::recordWithin(const std::string& name, const Bounds& box, const std::vector<uint8_t>& before8,
                            const std::vector<uint16_t>* before16, const std::vector<uint8_t>& userBefore,
                            const std::shared_ptr<const TouchLayer>& touchBefore) {
    if (box.x0 < 0 || box.y0 < 0 || box.x1 >= w || box.y1 >= h || box.x1 < box.x0 || box.y1 < box.y0) return;
    const size_t n = size_t((box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1));
    if (before8.size() != 4 * n || userBefore.size() != n || !touchBefore) return;
    const bool deep = before16 && rgba16 && before16->size() == 4 * n;
    recordIn(name, box, &before8, deep ? before16 : nullptr, &userBefore, touchBefore, deep);
}

void Document::recordIn(const std::string& name, const Bounds& box, const std::vector<uint8_t>* before8,
                        const std::vector<uint16_t>* before16, const std::vector<uint8_t>* userBefore,
                        const std::shared_ptr<const TouchLayer>& touchBefore, bool deep) {
    const int64_t bw = box.x1 - box.x0 + 1;
    // Before values are indexed over the box (the whole frame for a full copy).
    const auto local = [&](int64_t p) { return size_t((p / w - box.y0) * bw + p % w - box.x0); };
    Change change;
    change.name = name;
    if (deep) change.old16.emplace(), change.new16.emplace();
    if (before8)
        comparePixels(change, box, w, before8->data(), deep ? before16->data() : nullptr, rgba->data(),
                      deep ? rgba16->data() : nullptr);
    if (userBefore) {
        const uint8_t* a = userBefore->data();
        const uint8_t* b = user->data();
        for (int64_t y = box.y0; y <= box.y1; ++y)
            for (int64_t x = box.x0; x <= box.x1; ++x) {
                const int64_t p = y * w + x;
                if (a[local(p)] != b[p]) change.userDelta.push_back({p, a[local(p)], b[p]});
            }
    }
    // A difference in the touch layer alone makes no undo step, and the redo stack is then kept,
    // because `push` is not reached.
    if (change.idx.empty() && change.userDelta.empty()) return;

    // The first pass finds entries added or altered, the second those removed; an empty side means
    // that the pixel had no entry. Sorting then makes the order independent of the two passes.
    if (touchBefore.get() != touch8.share().get()) {
        for (const auto& [k, v] : *touch8) {
            const auto old = touchBefore->find(k);
            if (old != touchBefore->end() && old->second == v) continue;
            change.touchDelta.push_back(
                {k, old == touchBefore->end() ? std::nullopt : std::optional<RGB8>(old->second), v});
        }
        for (const auto& [k, v] : *touchBefore)
            if (!touch8->contains(k)) change.touchDelta.push_back({k, v, std::nullopt});
        std::sort(change.touchDelta.begin(), change.touchDelta.end(),
                  [](const Change::TouchDelta& a, const Change::TouchDelta& b) { return a.pixel < b.pixel; });
    }
    push(std::move(change));
}

// The earlier buffers are indexed by `q` within the box, the present ones by `p` within the frame.
// Alpha is neither compared nor stored, so each pixel takes three values a side. With 16-bit data,
// a step from 25700 to 25701 is recorded even if the 8-bit values are equal.
void Document::comparePixels(Change& change, const Bounds& box, int64_t w, const uint8_t* a8, const uint16_t* a16,
                             const uint8_t* b8, const uint16_t* b16) {
    const int64_t bw = box.x1 - box.x0 + 1;
    const bool deep = a16 && b16;
    for (int64_t y = box.y0; y <= box.y1; ++y)
        for (int64_t x = box.x0; x <= box.x1; ++x) {
            const int64_t p = y * w + x;
            const size_t q = size_t((y - box.y0) * bw + x - box.x0);
            const bool changed = (a8[4 * q] != b8[4 * p] || a8[4 * q + 1] != b8[4 * p + 1] || a8[4 * q + 2] != b8[4 * p + 2]) ||
                                 (deep && (a16[4 * q] != b16[4 * p] || a16[4 * q + 1] != b16[4 * p + 1] ||
                                           a16[4 * q + 2] != b16[4 * p + 2]));
            if (!changed) continue;
            change.idx.push_back(p);
            change.old8.insert(change.old8.end(), a8 + 4 * q, a8 + 4 * q + 3);
            change.new8.insert(change.new8.end(), b8 + 4 * p, b8 + 4 * p + 3);
            if (deep) {
                change.old16->insert(change.old16->end(), a16 + 4 * q, a16 + 4 * q + 3);
                change.new16->insert(change.new16->end(), b16 + 4 * p, b16 + 4 * p + 3);
            }
        }
}

void Document::push(Change change) {
    // Makes room for the new change: with a limit of 50 and 50 changes held, the oldest goes and
    // 49 remain. The arithmetic needs a limit of at least 1.
    if (undoStack.size() >= undoLimit) undoStack.erase(undoStack.begin(), undoStack.end() - (undoLimit - 1));
    undoStack.push_back(std::move(change));
    redoStack.clear();
}

// Without its `answer`, a change still replays pixels, marks and look, but `Change::apply` no
// longer touches `prob` or indexes `vetoed`.
void Document::detachRepairMarkUndo() {
    for (auto& change : undoStack) change.answer.reset();
    for (auto& change : redoStack) change.answer.reset();
}

void Document::setQuiet(std::vector<PixelList> marks) { quiet.set(std::move(marks)); }

int64_t Document::takeQuiet(std::span<const uint8_t> touching) {
    // Returns before `user.edit()`, so the plane is not opened for writing when there is nothing
    // to take.
    if (quiet.quiet().empty()) return 0;
    return quiet.take(touching, Quiet::Layers{user.edit(), mask, painted, bbox});
}

// Names the 32 px cell that holds the median pixel index. With a width of 1000, a median of 70100
// is x = 100, y = 70, so the key is 2 * 100000 + 3 = 200003. The list is taken by value because
// `nth_element` reorders it.
std::optional<int64_t> Document::attemptKey(std::vector<int64_t> pixels, int64_t width) {
    if (pixels.empty() || width < 1) return std::nullopt;
    const auto middle = pixels.begin() + ptrdiff_t(pixels.size() / 2);
    std::nth_element(pixels.begin(), middle, pixels.end());
    const int64_t x = *middle % width, y = *middle / width;
    return (y / 32) * 100000 + x / 32;
}

// Only pixels and marks count; a change of look or touch entries alone has no bounds.
std::optional<Bounds> Change::bounds(int64_t w) const {
    if ((idx.empty() && userDelta.empty()) || w < 1) return std::nullopt;
    Bounds b;
    const auto grow = [&](int64_t index) {
        const int64_t x = index % w, y = index / w;
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
    };
    for (int64_t i : idx) grow(i);
    for (const auto& d : userDelta) grow(d.pixel);
    return b;
}

// Writes the stored values of one side, earlier for undo and later for redo, and does not compare
// them with what the document holds. Pixel data whose length does not fit `idx` is skipped, and
// the three values copied per pixel leave alpha as it is.
void Change::apply(Document& doc, bool undo) const {
    const int64_t n = doc.pixels();
    const auto& side8 = undo ? old8 : new8;
    const auto& side16 = undo ? old16 : new16;
    if (!idx.empty() && side8.size() == 3 * idx.size()) {
        auto& rgba = doc.rgba.edit();
        for (size_t i = 0; i < idx.size(); ++i)
            if (idx[i] >= 0 && idx[i] < n) std::memcpy(&rgba[size_t(4 * idx[i])], &side8[3 * i], 3);
        if (side16 && doc.rgba16 && side16->size() == 3 * idx.size()) {
            auto& rgba16 = doc.rgba16.edit();
            for (size_t i = 0; i < idx.size(); ++i)
                if (idx[i] >= 0 && idx[i] < n)
                    std::memcpy(&rgba16[size_t(4 * idx[i])], &(*side16)[3 * i], 3 * sizeof(uint16_t));
        }
    }
    if (!userDelta.empty()) {
        const uint64_t from = doc.user.generation();
        auto& user = doc.user.edit();
        Bounds box;
        for (const auto& d : userDelta) {
            if (d.pixel < 0 || d.pixel >= n) continue;
            user[size_t(d.pixel)] = undo ? d.before : d.after;
            const int64_t x = d.pixel % doc.w, y = d.pixel / doc.w;
            box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
        }
        // Undo and redo write the plane as well, so they must extend the chain just as `putMarks`
        // does.
        doc.userTrack.note(from, doc.user.generation(), box);
    }
    if (!touchDelta.empty()) {
        auto& touch = doc.touch8.edit();
        for (const auto& d : touchDelta) {
            const auto& value = undo ? d.before : d.after;
            if (value) touch[d.pixel] = *value;
            else touch.erase(d.pixel);
        }
    }
    if (look) {
        const Look& l = undo ? look->before : look->after;
        doc.adjust = l.adjust;
        doc.rotation = l.rotation;
        doc.crop = l.crop;
        doc.lookBase = l;
    }
    if (!answer || answer->k < 0 || answer->k >= int64_t(doc.vetoed.size()) || !doc.prob) return;
    auto& prob = doc.prob.edit();
    auto& mark = doc.vetoed[size_t(answer->k)];
    if (undo) {
        // Goes backwards so that the earliest value wins if a pixel is listed twice: for (7, 0.2)
        // and (7, 0.6), 0.6 is written first and 0.2 stays.
        for (auto it = answer->probBefore.rbegin(); it != answer->probBefore.rend(); ++it)
            if (it->first >= 0 && it->first < int64_t(prob.size())) prob[size_t(it->first)] = it->second;
        mark.confirmed.reset();
        mark.laidRim.reset();
        return;
    }
    const size_t count = std::min(mark.px.size(), mark.sc.size());
    // Redo raises the map but never lowers it: a score of 204 gives 0.8 and lifts a pixel at 0.3,
    // while a score of 51 gives 0.2 and leaves it.
    for (size_t j = 0; j < count; ++j) {
        const int64_t i = mark.px[j];
        if (i >= 0 && i < int64_t(prob.size())) prob[size_t(i)] = std::max(prob[size_t(i)], float(mark.sc[j]) / 255.0f);
    }
    mark.confirmed = false;
    // The rim is what the change wrote beyond the mark's own pixels: for a mark of 5 and 6 and
    // deltas at 4 to 7, it is 4 and 7.
    const std::set<PixelIndex> own(mark.px.begin(), mark.px.end());
    PixelList rim;
    for (const auto& d : userDelta)
        if (!own.contains(PixelIndex(d.pixel))) rim.push_back(PixelIndex(d.pixel));
    mark.laidRim = std::move(rim);
}
