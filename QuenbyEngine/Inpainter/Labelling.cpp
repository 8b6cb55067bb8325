// Hole lists: the slot map, mark labelling and the film map.

#include <algorithm>
#include <functional>
#include <limits>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {
// Maps pixel indices to their positions in a hole list, and uses that map to split the list into
// connected marks. Slot keeps a strictly ascending list as it is, with a table of block starts,
// and any other list as a hash table with linear probing; the first set on the ascending form
// converts it for good. labelComponents works on whole row runs when the slot holds the same
// ascending list, and otherwise floods pixel by pixel with slot lookups. Both ways join pixels by
// their sides only. filmMap stands apart and merges a second map into the mask.
size_t hashOf(PixelIndex pixel, size_t mask) { return (uint32_t(pixel) * 0x9E3779B1u) & mask; }
}  // namespace

Slot::Slot(std::span<const PixelIndex> indices) {
    // greater_equal also stops at equal neighbours, so a list with duplicates takes the hashed
    // form, as does an empty one. With the first index not negative and the rest rising, no index
    // here is negative.
    const bool ascending = !indices.empty() && indices.front() >= 0 &&
                           std::adjacent_find(indices.begin(), indices.end(), std::greater_equal<PixelIndex>()) ==
                               indices.end();
    if (ascending) {
        // Blocks about as many as the pixels, so the table costs no more than the list.
        const size_t last = size_t(indices.back());
        while ((last >> shift_) >= indices.size()) ++shift_;
        // With 1000 pixels and a last index of 5000000, a shift of 13 gives 610, the first value
        // below 1000, hence 611 blocks. There are never more blocks than pixels.
        const size_t blocks = (last >> shift_) + 1;
        keys_.assign(indices.begin(), indices.end());
        starts_.resize(blocks + 1);
        size_t k = 0;
        // starts_[b] is the position of the first key in block b or later, and the extra last
        // entry closes the final block. Keys 3, 9, 10 with a shift of 2 give 0, 1, 1, 3: block 1
        // is empty, and block 2 holds positions 1 and 2.
        for (size_t b = 0; b <= blocks; ++b) {
            while (k < keys_.size() && (size_t(keys_[k]) >> shift_) < b) ++k;
            starts_[b] = int32_t(k);
        }
        sorted_ = true;
        count_ = indices.size();
        return;
    }
    size_t capacity = 16;
    while (capacity < 2 * indices.size()) capacity *= 2;
    // -1 marks a free cell, which is why set and findHashed refuse negative pixels. The capacity
    // stays a power of two, because hashOf and the probing wrap with a bit mask.
    keys_.assign(capacity, -1);
    values_.assign(capacity, 0);
    // When a pixel is listed twice, the later position overwrites the earlier one.
    for (size_t k = 0; k < indices.size(); ++k) set(indices[k], int32_t(k));
}

// The ascending form stores no positions, since a key's place in the list is its position; they
// are written out here as k.
void Slot::toHashed() {
    const std::vector<PixelIndex> listed = std::move(keys_);
    keys_.clear();
    starts_.clear();
    starts_.shrink_to_fit();
    // Must be cleared before the calls to set below, which would otherwise come straight back
    // here.
    sorted_ = false;
    count_ = 0;
    size_t capacity = 16;
    while (capacity < 2 * listed.size()) capacity *= 2;
    keys_.assign(capacity, -1);
    values_.assign(capacity, 0);
    for (size_t k = 0; k < listed.size(); ++k) set(listed[k], int32_t(k));
}

void Slot::grow() {
    std::vector<PixelIndex> keys = std::move(keys_);
    std::vector<int32_t> values = std::move(values_);
    const size_t capacity = std::max<size_t>(16, keys.size() * 2);
    keys_.assign(capacity, -1);
    values_.assign(capacity, 0);
    // set counts every key again as it goes into the new table.
    count_ = 0;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] >= 0) set(keys[i], values[i]);
}

void Slot::set(PixelIndex pixel, int32_t position) {
    if (pixel < 0) return;
    if (sorted_) toHashed();
    // At least half the cells stay free, so the probing below always meets a free cell and ends.
    // With 16 cells the ninth key asks for 18 and doubles the table.
    if (2 * (count_ + 1) > keys_.size()) grow();
    const size_t mask = keys_.size() - 1;
    for (size_t i = hashOf(pixel, mask);; i = (i + 1) & mask) {
        if (keys_[i] == pixel) {
            values_[i] = position;
            return;
        }
        if (keys_[i] < 0) {
            keys_[i] = pixel;
            values_[i] = position;
            ++count_;
            return;
        }
    }
}

int32_t Slot::findHashed(PixelIndex pixel) const {
    if (pixel < 0 || keys_.empty()) return -1;
    const size_t mask = keys_.size() - 1;
    for (size_t i = hashOf(pixel, mask);; i = (i + 1) & mask) {
        if (keys_[i] == pixel) return values_[i];
        // No single key is ever taken out of the table, so the first free cell proves that the
        // pixel is absent.
        if (keys_[i] < 0) return -1;
    }
}

namespace {

// The marks of an ascending hole list, from its runs along the rows: a run joins the runs of the
// row above that it overlaps, and each set takes the run it begins with as its root, so marks are
// numbered in the order of their first pixel, as the flood numbers them.
Labels labelRuns(std::span<const PixelIndex> indices, int64_t width) {
    std::vector<int32_t> start;  // each run's first position in the list
    for (size_t k = 0; k < indices.size(); ++k)
        if (k == 0 || indices[k] != indices[k - 1] + 1 || indices[k] % width == 0) start.push_back(int32_t(k));
    const size_t runs = start.size();
    // A closing entry, so that the last run also finds its end at start[r + 1].
    start.push_back(int32_t(indices.size()));
    auto rowOf = [&](size_t r) { return int64_t(indices[size_t(start[r])]) / width; };
    auto firstX = [&](size_t r) { return int64_t(indices[size_t(start[r])]) % width; };
    auto lastX = [&](size_t r) { return int64_t(indices[size_t(start[r + 1]) - 1]) % width; };

    std::vector<int32_t> parent(runs);
    auto root = [&](int32_t r) {
        while (parent[size_t(r)] != r) {
            // Points each visited run at its grandparent, which shortens the path for later
            // lookups.
            parent[size_t(r)] = parent[size_t(parent[size_t(r)])];
            r = parent[size_t(r)];
        }
        return r;
    };
    size_t rowStart = 0, above = 0, aboveEnd = 0;  // the current row's first run; the row above's runs
    for (size_t r = 0; r < runs; ++r) {
        parent[r] = int32_t(r);
        const int64_t y = rowOf(r);
        if (r == 0 || rowOf(r - 1) != y) {
            const bool adjacent = r > 0 && rowOf(r - 1) == y - 1;
            // rowStart still belongs to the previous row here and is replaced only afterwards. If
            // a row without holes lies between, the range is left empty and nothing joins across
            // the gap.
            above = adjacent ? rowStart : r;
            aboveEnd = r;
            rowStart = r;
        }
        const int64_t x0 = firstX(r), x1 = lastX(r);
        while (above < aboveEnd && lastX(above) < x0) ++above;
        // t moves on while above stays, because one upper run can touch several runs below: an
        // upper run over columns 2 to 9 joins both 1 to 3 and 7 to 8. Runs that meet only at a
        // corner do not overlap and stay apart.
        for (size_t t = above; t < aboveEnd && firstX(t) <= x1; ++t) {
            const int32_t a = root(int32_t(r)), b = root(int32_t(t));
            // The lower run number wins, so a root is always the earliest run of its set. The
            // second pass relies on this: a root is numbered before any other run of its mark
            // comes up.
            if (a < b) parent[size_t(b)] = a;
            else if (b < a) parent[size_t(a)] = b;
        }
    }

    Labels out;
    out.componentOf.resize(indices.size());
    std::vector<int32_t> markOfRoot(runs, -1);
    for (size_t r = 0; r < runs; ++r) {
        const int32_t top = root(int32_t(r));
        if (top == int32_t(r)) {
            markOfRoot[r] = int32_t(out.boxes.size());
            out.boxes.push_back(Box{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                                    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), 0});
        }
        const int32_t c = markOfRoot[size_t(top)];
        Box& box = out.boxes[size_t(c)];
        const int64_t y = rowOf(r);
        box.x0 = std::min(box.x0, firstX(r));
        box.x1 = std::max(box.x1, lastX(r));
        box.y0 = std::min(box.y0, y);
        box.y1 = std::max(box.y1, y);
        box.area += start[r + 1] - start[r];
        std::fill(out.componentOf.begin() + start[r], out.componentOf.begin() + start[r + 1], c);
    }
    return out;
}

}  // namespace

Labels labelComponents(std::span<const PixelIndex> indices, const Slot& slot, int width,
                       std::span<const uint8_t> mask) {
    Labels out;
    if (indices.empty()) return out;
    // The slot of this very list, in ascending order and inside the bound: labelled by runs.
    const std::span<const PixelIndex> ascending = slot.ascending();
    // labelRuns divides by width and tests no bound of its own, so both are settled here; in an
    // ascending list the last index speaks for all.
    if (width > 0 && ascending.size() == indices.size() && int64_t(indices.back()) < int64_t(mask.size()) &&
        (ascending.data() == indices.data() || std::equal(indices.begin(), indices.end(), ascending.begin())))
        return labelRuns(indices, width);
    out.componentOf.assign(indices.size(), -1);
    const int64_t bound = int64_t(mask.size());
    // Rounded up, so a mask of 10 pixels at width 4 has 3 rows. The last one may be incomplete,
    // hence the test against bound in the flood.
    const int64_t rows = (bound + width - 1) / width;
    std::vector<int64_t> stack;
    for (size_t k = 0; k < indices.size(); ++k) {
        if (out.componentOf[k] >= 0) continue;
        const int32_t c = int32_t(out.boxes.size());
        Box box{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), 0};
        out.componentOf[k] = c;
        stack.push_back(indices[k]);
        // A mark's number and box do not depend on the order its pixels are reached in.
        Imaging::flood(
            stack, width, rows, Imaging::kRightLeftDownUp,
            [&](int64_t m) {
                if (m >= bound) return false;
                // The slot tells whether the pixel is a hole at all, and its position leads to the
                // label, which doubles as the visited mark.
                const int32_t s = slot.find(PixelIndex(m));
                if (s < 0 || out.componentOf[size_t(s)] >= 0) return false;
                out.componentOf[size_t(s)] = c;
                return true;
            },
            [&](int64_t p) {
                const int64_t x = p % width, y = p / width;
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
                ++box.area;
            });
        out.boxes.push_back(box);
    }
    return out;
}

// Gives the mask with the unreliable pixels set as well. Nothing is returned when the second map
// is absent, differs in size or adds no pixel, since the mask alone then says the same.
std::optional<BoolMask> filmMap(std::span<const uint8_t> mask, std::optional<std::span<const uint8_t>> unreliable) {
    if (!unreliable || unreliable->size() != mask.size()) return std::nullopt;
    BoolMask out(mask.begin(), mask.end());
    int64_t added = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if ((*unreliable)[i] && !out[i]) {
            out[i] = 1;
            ++added;
        }
    }
    if (added == 0) return std::nullopt;
    dlog("ring: " + std::to_string(added) + " px of earlier repair or held-back line excluded from the film measures");
    return out;
}

}  // namespace Inpainter
