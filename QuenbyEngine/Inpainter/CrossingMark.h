#pragma once

// One mark of the crossing-line fix as its classification leaves it (CrossingLines.cpp), for the
// bridges across it and the rewrite of its pixels (CrossingBridges.cpp). Not part of the
// `Inpainter` interface.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Inpainter/LineSupport.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"

namespace Crossing {

// The call's buffers.
struct Picture {
    std::span<uint8_t> into;
    std::span<uint16_t> out16;
    std::span<const uint8_t> rgba;
    std::span<const uint16_t> rgba16;
    int64_t width = 0;
    int64_t height = 0;
    std::span<const uint8_t> mask;
    bool straddleFloor = true;  // `LineParams::straddleFloor`, for the edge test of thin marks

    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool masked(int64_t x, int64_t y) const { return mask[size_t(y * width + x)] != 0; }
};

// The cells of a mark's analysis box that its ring analysis can reach: per box row, the columns
// within 13 of a mark pixel (the ring, its gradients and their two 5 x 5 smoothings), stored
// row after row, so a long diagonal mark costs its length, not its box.
struct Reach {
    int64_t x0 = 0, y0 = 0, bw = 0, bh = 0;  // the box
    std::vector<int64_t> first, last, offset;  // per row; first > last for an empty row
    int64_t cells = 0;

    // The storage slot of box cell (c, r), or -1 outside the reach.
    int64_t slot(int64_t c, int64_t r) const {
        if (r < 0 || r >= bh || c < first[size_t(r)] || c > last[size_t(r)]) return -1;
        return offset[size_t(r)] + c - first[size_t(r)];
    }
};

// The smoothed ring gradient at the ring cells of the box, for `localNormal`.
struct Gradients {
    Reach reach;
    std::vector<uint8_t> present;  // one per slot
    std::vector<double> gx, gy;
};

struct Mark {
    PixelList pixels;  // visiting order
    int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    double mx = 0, my = 0;
    double alpha = 0;  // axis angle
    double ringLow = 0, ringHigh = 255;
    bool hardEdge = false;
    bool noEnds = true;
    Gradients gradients;
    std::vector<uint8_t> member;  // over the bounding box: 1 for the mark's own pixels

    bool isMember(int64_t x, int64_t y) const {
        return x >= minX && x <= maxX && y >= minY && y <= maxY &&
               member[size_t((y - minY) * (maxX - minX + 1) + (x - minX))];
    }
    // The dominant gradient direction of the ring samples within r of (x, y), when coherent.
    std::optional<LineSupport::Vec> localNormal(int64_t x, int64_t y, int64_t r) const;
};

// Plans the bridges of a classified mark and eases its fill toward them (8 and 16 bits). Reads
// and writes the repaired picture at the mark's own pixels only; its lines go to `notes`.
void bridge(const Picture& picture, const Mark& mark, MatchSupport::Notes& notes);

}  // namespace Crossing
