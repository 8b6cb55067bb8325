// The picture's box blur tile by tile, computed only where asked for: a scan of tens of
// megapixels with a handful of marks needs a few tiles, not three blurred copies.

#include <algorithm>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

// Serves box-blurred colour values of a picture from tiles that are computed on first use and then
// kept. value finds the tile of a pixel and asks planes for it; planes either returns the stored
// tile or makes and publishes it through an atomic pointer, so several threads may ask at once.
// With whole set, the constructor makes every tile up front. dropAbove frees the tiles of finished
// rows, so a reference from planes must not be used after its tile has been dropped.
LazyBoxBlur::LazyBoxBlur(std::span<const uint8_t> rgba, int width, int height, int radius, bool whole)
    : rgba(rgba),
      width(std::max(0, width)),
      height(std::max(0, height)),
      radius(std::max(0, radius)),
      tilesX((this->width + kTile - 1) / kTile),
      tilesY((this->height + kTile - 1) / kTile) {
    if (rgba.size() / 4 < size_t(this->width) * size_t(this->height))
        throw Failure("LazyBoxBlur: picture holds " + std::to_string(rgba.size()) + " bytes, " +
                      std::to_string(4 * int64_t(this->width) * this->height) + " needed");
    // Atomics cannot be copied or moved, so the table is built at its full size; a null entry
    // means that the tile is not made yet.
    tiles_ = std::vector<std::atomic<const Planes*>>(size_t(tilesX) * size_t(tilesY));
    if (whole)
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX; ++tx) planes(tx, ty);
}

// Hundreds of tiles, made on many threads: they are given back side by side too.
LazyBoxBlur::~LazyBoxBlur() {
    Dispatch::concurrentPerform(tiles_.size(), [&](size_t i) { delete tiles_[i].load(std::memory_order_relaxed); });
}

const LazyBoxBlur::Planes& LazyBoxBlur::planes(int tx, int ty) {
    std::atomic<const Planes*>& slot = tiles_[size_t(ty) * size_t(tilesX) + size_t(tx)];
    if (const Planes* ready = slot.load(std::memory_order_acquire)) return *ready;
    const int x0 = kTile * tx, y0 = kTile * ty;
    const int tw = std::min(width - x0, kTile), th = std::min(height - y0, kTile);
    // The source window reaches radius pixels beyond the tile, so that pixels at its rim average
    // their true neighbours and no seams appear. It stops at the picture's border.
    const int ex0 = std::max(x0 - radius, 0), ex1 = std::min(x0 + tw - 1 + radius, width - 1);
    const int ey0 = std::max(y0 - radius, 0), ey1 = std::min(y0 + th - 1 + radius, height - 1);
    const int ew = ex1 - ex0 + 1, eh = ey1 - ey0 + 1;
    auto made = std::make_unique<Planes>();
    FloatPlane apron(size_t(ew) * size_t(eh));
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < eh; ++i)
            for (int j = 0; j < ew; ++j)
                apron[size_t(i) * ew + j] = float(rgba[((size_t(ey0) + i) * size_t(width) + size_t(ex0 + j)) * 4 + c]);
        const FloatPlane blurred = Imaging::boxBlur(apron, ew, eh, radius);
        FloatPlane& plane = (*made)[size_t(c)];
        plane.resize(size_t(tw) * size_t(th));
        for (int i = 0; i < th; ++i)
            for (int j = 0; j < tw; ++j) plane[size_t(i) * tw + j] = blurred[size_t(y0 + i - ey0) * ew + (x0 - ex0) + j];
    }
    const Planes* expected = nullptr;
    // Ownership passes to the table only if the slot is still null. Otherwise made frees this
    // copy, and expected has been set to the tile already there.
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *expected;  // another thread's copy came first
}

void LazyBoxBlur::dropAbove(int64_t row) {
    // Rounded down, so the tile row that contains row itself is kept. A dropped tile is made again
    // if asked for later.
    const int64_t rows = std::min<int64_t>(std::max<int64_t>(row, 0) / kTile, tilesY);
    for (size_t i = 0, end = size_t(rows) * size_t(tilesX); i < end; ++i)
        delete tiles_[i].exchange(nullptr, std::memory_order_acq_rel);
}

float LazyBoxBlur::value(int channel, PixelIndex index) {
    const int x = index % width, y = index / width;
    const int tx = x / kTile, ty = y / kTile;
    // Tiles in the last column can be narrower, and their own width is the row stride of the
    // stored plane.
    const int tw = std::min(width - kTile * tx, kTile);
    return planes(tx, ty)[size_t(channel)][size_t(y - kTile * ty) * tw + size_t(x - kTile * tx)];
}

}  // namespace Inpainter
