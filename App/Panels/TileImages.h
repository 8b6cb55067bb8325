#pragma once

// What the canvas draws of `Tiles`: each landed tile picture as an image cut to the part the
// tile shows (its core and 2 pixels round it), placed in picture pixels, and the backdrop as one
// image to stretch over the whole picture. The window's tile layer takes these from
// `Tiles::sinks`. Window thread.

#include <QImage>

#include "App/Viewer/Tiles.h"

struct ShownTile {
    double left = 0, top = 0;  // picture pixels
    QImage image;
};
ShownTile shownTile(const Tiles::Tile& tile, const TilePicture& picture);
QImage backdropImage(const TilePicture& backdrop);
