/*
 * Checks that a wanted rectangle lies within a BGRA picture and wraps its pixels as an image, for
 * a tile's shown part or the whole backdrop.
 */
#include "App/Panels/TileImages.h"

#include "App/Panels/Bitmap.h"

namespace {

QImage imageOf(const TilePicture& p, int64_t x, int64_t y, int64_t w, int64_t h) {
    // A rectangle past an edge, or a buffer shorter than w * h * 4 bytes, gives a null image.
    if (x < 0 || y < 0 || p.bgra.size() < size_t(p.w * p.h * 4) || x + w > p.w || y + h > p.h) return {};
    return bgraImage(p.bgra.data() + (y * p.w + x) * 4, p.w, w, h);
}

}  // namespace

ShownTile shownTile(const Tiles::Tile& tile, const TilePicture& picture) {
    return {double(tile.x0 + tile.cx), double(tile.y0 + tile.cy), imageOf(picture, tile.cx, tile.cy, tile.cw, tile.ch)};
}

QImage backdropImage(const TilePicture& backdrop) { return imageOf(backdrop, 0, 0, backdrop.w, backdrop.h); }
