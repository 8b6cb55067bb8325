#pragma once

// Chain bridging: joins the fragments of a broken hair or scratch in a thresholded detection
// mask. Elongated pieces are followed beyond both ends; a gap that continues a piece's direction
// is painted over with a thin stroke, straight to another elongated piece or through a short
// chain of compact specks ("dots").
//
// Masks are one byte a pixel (0 clear), width x height, row-major; points are pixel centres
// (x right, y down). Pure functions of their arguments (`Params::trace`: one line per chain
// on standard error). A mask shorter than width x height throws `Failure`. Single-threaded.

#include <cstdint>
#include <span>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace ChainBridge {

struct Result {
    BoolMask mask;        // the input with the strokes added
    int64_t bridges = 0;  // strokes painted
    int64_t added = 0;    // pixels the strokes turned on
};

struct Point {
    double x = 0;
    double y = 0;
};

// One 4-connected component of at least 8 pixels.
struct Piece {
    int64_t area = 0;
    Point center;                // mean of the pixel coordinates
    double width = 0;            // elongated: area / (extent along the axis + 1); dot: sqrt(area)
    double length = 0;           // 4 sqrt(variance along the major axis)
    bool isLong = false;         // elongated piece, else a dot
    std::vector<Point> ends;     // elongated: extreme pixels along the axis, low end first; dot: center
    std::vector<Point> tips;     // elongated: outward unit direction at each end
    std::vector<Point> axes;     // elongated: (-axis, +axis)
};

struct Pca {
    Point center;
    Point axis;   // unit major axis
    double major = 0;
    double minor = 0;  // at least 1e-9
};

// The bridging of the repair and hot-folder pipelines.
struct Params {
    double maxGap = 120;      // px, >= 3; the longest stroke to another elongated piece
    double dotGap = 60;       // px, >= 3; the longest stroke to a dot
    double maxAngleDeg = 15;  // 0..90; how far a stroke may turn from the piece it continues
    int64_t maxDotHops = 6;   // the longest chain of dots followed; below 0: no dots
    double minAspect = 3;     // a piece at least this elongated (and long) is followed, else a dot
    double minLength = 25;    // px; the shortest elongated piece
    bool trace = false;       // each stroke's reasoning to the debug log (QUENBY_BRIDGE_TRACE, by the caller)
};

Result bridge(std::span<const uint8_t> mask, int64_t width, int64_t height, const Params& params);

// The pieces of a mask, in the order of `Imaging::components`.
std::vector<Piece> pieces(std::span<const uint8_t> mask, int64_t width, int64_t height, double minAspect,
                          double minLength);

// Principal axes of a point set (equal lengths, at least one point).
Pca pca(std::span<const double> xs, std::span<const double> ys);

}  // namespace ChainBridge
