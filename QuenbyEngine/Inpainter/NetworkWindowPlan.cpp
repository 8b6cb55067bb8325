// The network fill's window plan and grid: the pending hole pixels in raster order, the retry
// jitter and mirror, where the next window goes, building a window's input from the picture,
// mirroring, writing a pixel back, and the debug dump of a window. Both paths of the fill share
// these.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/NetworkFill.h"

namespace NetworkFill {

namespace {

// Plans a window around the first hole pixel still pending, lays its pixels out as the top-left
// block of a kGrid by kGrid cell grid, and turns unit floats back into bytes. placeWindow reads
// the anchor and the nearby extent from OrderedPending, whose live flags, count and cursor have to
// change together. windowHole then cuts out the hole plane that buildWindow needs, and mirror runs
// on the built cells and again on the model's answer. The dump counter is the one mutable value
// kept here between calls, atomic so that concurrent dumps get distinct numbers.
std::atomic<int64_t> dumped{0};

}  // namespace

OrderedPending::OrderedPending(std::span<const PixelIndex> pixels) : order_(pixels.begin(), pixels.end()) {
    // std::unique drops only adjacent duplicates, so the order comes first: {7, 3, 7} becomes {3,
    // 7} with two remaining. A duplicate left in would be counted twice and stay live after its
    // twin was removed.
    if (!std::is_sorted(order_.begin(), order_.end())) std::sort(order_.begin(), order_.end());
    order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
    live_.assign(order_.size(), 1);
    remaining_ = order_.size();
}

// Moves the cursor to the first live entry, or to the end when none is left. No method sets a live
// flag back to 1, so the cursor never has to move backwards.
void OrderedPending::advance() {
    while (cursor_ < order_.size() && !live_[cursor_]) ++cursor_;
}

void OrderedPending::remove(PixelIndex pixel) {
    const auto at = std::lower_bound(order_.begin(), order_.end(), pixel);
    if (at == order_.end() || *at != pixel) return;
    const size_t k = size_t(at - order_.begin());
    // A pixel already taken must not lower remaining_ a second time.
    if (!live_[k]) return;
    live_[k] = 0;
    --remaining_;
    advance();
}

bool OrderedPending::pending(PixelIndex pixel) const {
    // Everything before the cursor is dead, so the search can start there; a smaller pixel lands
    // on a larger entry and compares unequal.
    const auto at = std::lower_bound(order_.begin() + ptrdiff_t(cursor_), order_.end(), pixel);
    return at != order_.end() && *at == pixel && live_[size_t(at - order_.begin())];
}

// Visits live positions in order_, not pixel values, in raster order, with one binary search per
// row. At width 100, x0 10, y0 2 and w 5, the first row covers indices 210 to 214. The rectangle
// must stay inside the picture, since x0 + w beyond width would run into the next row.
template <typename Visit>
void OrderedPending::eachIn(int width, int x0, int y0, int w, int h, Visit visit) const {
    const auto from = order_.begin() + ptrdiff_t(cursor_);
    for (int64_t y = y0; y < int64_t(y0) + h; ++y) {
        const int64_t rowStart = y * width;
        auto k = std::lower_bound(from, order_.end(), PixelIndex(rowStart + x0));
        for (; k != order_.end() && *k < rowStart + x0 + w; ++k)
            if (const size_t at = size_t(k - order_.begin()); live_[at]) visit(at);
    }
}

PixelList OrderedPending::pendingIn(int width, int x0, int y0, int w, int h) const {
    PixelList out;
    eachIn(width, x0, y0, w, h, [&](size_t at) { out.push_back(order_[at]); });
    return out;
}

PixelList OrderedPending::takeIn(int width, int x0, int y0, int w, int h) {
    PixelList out;
    // The visitor only clears flags; the count and the cursor follow after the walk, which relies
    // on neither changing under it.
    eachIn(width, x0, y0, w, h, [&](size_t at) {
        out.push_back(order_[at]);
        live_[at] = 0;
    });
    remaining_ -= out.size();
    advance();
    return out;
}

// Returns the differences between the outermost coordinates, so a lone anchor gives 0, 0. Only
// columns within reach on either side and rows down to reach below are searched; pixels farther
// away do not count. At least one pixel must be pending.
std::pair<int, int> OrderedPending::extentNearAnchor(int width, int reach) const {
    const int ax = anchor() % width, ay = anchor() / width;
    int minX = ax, maxX = ax, minY = ay, maxY = ay;
    // No pending pixel lies above the anchor's row.
    const auto from = order_.begin() + ptrdiff_t(cursor_);
    for (int64_t y = ay; y <= int64_t(ay) + reach; ++y) {
        const int64_t left = y * width + std::max(0, ax - reach), right = y * width + std::min(width - 1, ax + reach);
        // Rows below the picture can be asked for here, and their index may exceed 32 bits; the
        // cap keeps the cast from wrapping to a low or negative index.
        auto k = std::lower_bound(from, order_.end(), PixelIndex(std::min<int64_t>(left, INT32_MAX)));
        for (; k != order_.end() && *k <= right; ++k) {
            if (!live_[size_t(k - order_.begin())]) continue;
            minX = std::min(minX, int(*k % width));
            maxX = std::max(maxX, int(*k % width));
            minY = std::min(minY, int(y));
            maxY = std::max(maxY, int(y));
        }
        // The list is exhausted, so later rows cannot hold anything.
        if (k == order_.end()) break;
    }
    return {maxX - minX, maxY - minY};
}

Jitter jitterFor(int64_t attempt) {
    if (attempt == 0) return {};
    // (attempt k) rem 257 without overflow: the remainder of the remainder, signs kept.
    const int64_t a = attempt % 257;
    // For positive attempts each axis lies in -128 to 128 and repeats after 257. Attempt 1 gives
    // 73 - 128 = -55 and 131 - 128 = 3; attempt 257 gives -128, -128, not the unshifted window of
    // attempt 0.
    return {(a * 73) % 257 - 128, (a * 131) % 257 - 128};
}

Window placeWindow(const OrderedPending& pending, Jitter jitter, bool allow2x, int width, int height) {
    const PixelIndex a = pending.anchor();
    const int64_t ax = a % width, ay = a / width;
    int scale = 1;
    if (allow2x) {
        // Enlarging by two halves the picture area a window covers, so it is chosen only when the
        // pending pixels near the anchor are compact.
        const auto [spanX, spanY] = pending.extentNearAnchor(width, 128);
        if (spanX <= 224 && spanY <= 224) scale = 2;
    }
    const int64_t w = kGrid / scale, half = (kGrid / 2) / scale;
    // Jitter is in grid cells, so it is halved at scale 2, truncating toward zero: -55 moves the
    // centre by -27 pixels.
    const int64_t cx = ax + jitter.x / scale, cy = ay + jitter.y / scale;
    Window out;
    out.scale = scale;
    // The inner maximum keeps the upper limit at 0 when the picture is narrower than the window;
    // the origin is then 0 and tw becomes the picture's width.
    out.ox = int(std::min(std::max<int64_t>(cx - half, 0), std::max<int64_t>(width - w, 0)));
    out.oy = int(std::min(std::max<int64_t>(cy - half, 0), std::max<int64_t>(height - w, 0)));
    out.tw = int(std::min<int64_t>(width - out.ox, w));
    out.th = int(std::min<int64_t>(height - out.oy, w));
    return out;
}

// Prints the jitter as passed in, before the halving that placeWindow applies at scale 2.
std::string windowLine(int64_t attempt, Jitter jitter, const Window& window, int width, int height) {
    return "lamawindow: attempt " + std::to_string(attempt) + " jitter " + std::to_string(jitter.x) + "," +
           std::to_string(jitter.y) + " scale " + std::to_string(window.scale) + " -> origin " +
           std::to_string(window.ox) + "," + std::to_string(window.oy) + " in " + std::to_string(width) + "x" +
           std::to_string(height);
}

std::string flipText(Inpainter::Flip flip) {
    std::string letters = std::string(flip.h ? "h" : "") + (flip.v ? "v" : "");
    return " flip " + (letters.empty() ? std::string("none") : letters);
}

// The result is packed with a stride of tw, not kGrid, which is how buildWindow indexes it.
BoolMask windowHole(const Window& window, std::span<const uint8_t> hole, int width) {
    BoolMask local(size_t(window.tw) * size_t(window.th));
    for (int r = 0; r < window.th; ++r) {
        const uint8_t* row = hole.data() + (int64_t(window.oy) + r) * width + window.ox;
        std::copy(row, row + window.tw, local.begin() + ptrdiff_t(r) * window.tw);
    }
    return local;
}

namespace {

// byte / 255 for every byte, as the network sees it.
const std::array<float, 256>& unitOfByte() {
    // A function-local static is initialised once even when several workers arrive together, and
    // is only read afterwards.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int b = 0; b < 256; ++b) t[size_t(b)] = float(b) / 255.0f;
        return t;
    }();
    return table;
}

}  // namespace

// Writes only the content block and only ever sets mask cells to 1, so both buffers must arrive
// zeroed, as fillWindow provides them.
void buildWindow(const Window& window, std::span<const uint8_t> source, int width, std::span<const uint8_t> local,
                 std::span<float> rgb, std::span<float> winMask) {
    const int tw = window.tw, th = window.th;
    const std::array<float, 256>& unit = unitOfByte();
    auto pixel = [&](int y, int x) { return source.data() + 4 * ((int64_t(window.oy) + y) * width + window.ox + x); };
    if (window.scale == 1) {
        for (int r = 0; r < th; ++r)
            for (int c = 0; c < tw; ++c) {
                const uint8_t* p = pixel(r, c);
                const size_t k = size_t(r) * kGrid + size_t(c);
                for (int i = 0; i < 3; ++i) rgb[3 * k + size_t(i)] = unit[p[i]];
                if (local[size_t(r) * tw + size_t(c)]) winMask[k] = 1.0f;
            }
        return;
    }
    // A cell is to be filled when any pixel its bilinear sample draws on is a hole: taking the
    // mask from the nearest pixel alone would leave the odd cells below and right of a hole's last
    // row and column as known picture, holding half the hole's own value, and the 2 x 2 mean of
    // the write-back would carry that into the fill.
    auto isHole = [&](int y, int x) { return local[size_t(y) * size_t(tw) + size_t(x)] != 0; };
    for (int R = 0; R < 2 * th; ++R) {
        const float sy = float(R) * 0.5f;
        // Column cell 3 samples at 1.5, halfway between pixels 1 and 2. The last cell would need a
        // pixel past the window, so x1 and y1 are held at the edge and that pixel repeats.
        const int y0 = std::min(th - 1, int(std::floor(sy))), y1 = std::min(y0 + 1, th - 1);
        const float fy = sy - float(y0);
        for (int C = 0; C < 2 * tw; ++C) {
            const float sx = float(C) * 0.5f;
            const int x0 = std::min(tw - 1, int(std::floor(sx))), x1 = std::min(x0 + 1, tw - 1);
            const float fx = sx - float(x0);
            const uint8_t *p00 = pixel(y0, x0), *p01 = pixel(y0, x1), *p10 = pixel(y1, x0), *p11 = pixel(y1, x1);
            const size_t k = size_t(R) * kGrid + size_t(C);
            for (int i = 0; i < 3; ++i) {
                const float top = float(p01[i]) * fx + float(p00[i]) * (1 - fx);
                const float bottom = float(p11[i]) * fx + float(p10[i]) * (1 - fx);
                rgb[3 * k + size_t(i)] = (bottom * fy + top * (1 - fy)) / 255.0f;
            }
            // A neighbour counts only when its weight is above zero. A hole at column 5 alone
            // marks cells 9, 10 and 11; without the fx test cell 8, an exact copy of pixel 4,
            // would be marked too.
            const bool hole = isHole(y0, x0) || (fx > 0 && isHole(y0, x1)) ||
                              (fy > 0 && (isHole(y1, x0) || (fx > 0 && isHole(y1, x1))));
            if (hole) winMask[k] = 1.0f;
        }
    }
}

// Swaps within the content block only, leaving the padding in place. Applying the same flip twice
// restores the cells, which is how fillWindow turns the model's answer back.
void mirror(std::span<float> cells, int channels, const Window& window, Inpainter::Flip flip) {
    const int W = window.contentWidth(), H = window.contentHeight();
    if (!flip.any() || W <= 0 || H <= 0) return;
    const size_t ch = size_t(channels);
    auto at = [&](int r, int c) { return cells.data() + (size_t(r) * kGrid + size_t(c)) * ch; };
    // Swap pairs so that every cell ends where its mirror was; a pair is visited once.
    if (flip.h) {
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W / 2; ++c) std::swap_ranges(at(r, c), at(r, c) + ch, at(r, W - 1 - c));
    }
    if (flip.v) {
        // The cells of a row are contiguous, so whole rows swap at once; with an odd H the middle
        // row stays.
        for (int r = 0; r < H / 2; ++r) std::swap_ranges(at(r, 0), at(r, 0) + size_t(W) * ch, at(H - 1 - r, 0));
    }
}

// Leaves the fourth channel untouched. An empty out16 means there is no 16-bit picture to update.
void writePx(std::span<uint8_t> into, std::span<uint16_t> out16, PixelIndex p, const Rgb& value) {
    const size_t at = 4 * size_t(p);
    for (size_t i = 0; i < 3; ++i) {
        const float v = clampUnit(value[i]);
        into[at + i] = uint8_t(std::round(255.0f * v));
        // Scaled from the float rather than from the rounded byte, so the finer steps survive: 0.5
        // gives 128 above and 32768 here.
        if (!out16.empty()) out16[at + i] = uint16_t(std::round(65535.0f * v));
    }
}

std::vector<uint8_t> toRGBA(std::span<const float> rgb) {
    std::vector<uint8_t> out(kCells * 4, 255);
    for (size_t k = 0; k < kCells; ++k)
        for (size_t i = 0; i < 3; ++i) {
            const float v = 255.0f * rgb[3 * k + i];
            // NaN is the one value unequal to itself; clamp would let it through, and converting
            // it to an integer is undefined.
            out[4 * k + i] = v != v ? 0 : uint8_t(std::round(std::clamp(v, 0.0f, 255.0f)));
        }
    return out;
}

void dumpWindow(std::span<const float> rgb, std::span<const float> winMask, std::span<const float> output,
                const Window& window, size_t writes, int64_t attempt) {
    if (!Inpainter::dumpDir()) return;
    // Taken once, after the directory check, so the three images share a number and skipped dumps
    // use none. The pair in the name is the origin, not a size.
    const int64_t seq = ++dumped;
    const std::string name =
        "lama-" + std::to_string(seq) + "-" + std::to_string(window.ox) + "x" + std::to_string(window.oy);
    Inpainter::dumpRGBA(toRGBA(rgb), kGrid, kGrid, name + "-ctx");
    Inpainter::dumpMask(Inpainter::holeBools(winMask), kGrid, kGrid, name + "-hole");
    Inpainter::dumpRGBA(toRGBA(output), kGrid, kGrid, name + "-out");
    dlog("lamadump: " + name + " hole " + std::to_string(writes) + " px, window " + std::to_string(window.tw) + "x" +
         std::to_string(window.th) + " of " + std::to_string(kGrid) + ", attempt " + std::to_string(attempt));
}

}  // namespace NetworkFill

namespace Inpainter {


// Attempts 1, 2 and 3 set the first flag, the second and both; attempt 4 starts again.
Flip flipVariant(int64_t attempt, bool reroll) {
    if (attempt <= 0 || !reroll) return {};
    switch ((attempt - 1) % 3) {
        case 0: return {true, false};
        case 1: return {false, true};
        default: return {true, true};
    }
}

BoolMask holeBools(std::span<const float> mask) {
    BoolMask out(mask.size());
    // Exact comparison works because buildWindow stores exactly 1.0f in hole cells; any other
    // value reads as known.
    for (size_t i = 0; i < mask.size(); ++i) out[i] = mask[i] == 1.0f;
    return out;
}

// Gives the number of the latest dump, or 0 before the first.
int64_t dumpSeq() { return NetworkFill::dumped.load(); }

}  // namespace Inpainter
