/*
 * Finds faces with a network that sees a 640 x 640 input, and derives a box around each eye. A
 * single pass averages the picture down or up into the input's top-left corner, decodes three
 * grids of cells into boxes and landmarks, drops overlapping ones and scales the rest back. The
 * eye search makes that pass on all four quarter turns of a reduced copy, maps the finds back to
 * the unturned picture and removes overlaps again across the turns. The finder's own fields are
 * only read, and the buffers belong to each call.
 */
#include "App/Models/OnnxEyeFinder.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

namespace {

constexpr int side = 640;
constexpr int strides[] = {8, 16, 32};

// The sides are tested before the conversion to unsigned, and the byte count is divided by 4 so
// that no product can overflow.
bool validPicture(std::span<const uint8_t> rgba, int width, int height) {
    return width > 0 && height > 0 && rgba.size() / 4 >= uint64_t(width) * uint64_t(height);
}

// The lower limit matters for very thin pictures: 10000 x 4 at k 0.064 gives a height of 0.256,
// which rounds to 0 and is raised to 1. The upper limit keeps rounding from writing past the
// network's input.
int scaledSide(int length, float k) { return std::clamp(static_cast<int>(std::round(float(length) * k)), 1, side); }

// Calls body(X, Y, sums, count) for every pixel of a picture resampled to sw x sh, with the
// channel sums over its source block: rows floor(Y * h / sh) up to the next block's first row
// (at least one row), and the matching columns.
template <typename Body>
void forEachBlock(std::span<const uint8_t> rgba, int width, int height, int sw, int sh, Body body) {
    // Bands may run at the same time, so body must write only to places that belong to its own X
    // and Y.
    Dispatch::forEachBand(sh, 16, [&](int y0, int y1) {
        for (int Y = y0; Y < y1; ++Y) {
            int64_t r0 = int64_t(Y) * height / sh;
            // Shrinking 1000 rows to 640, row 1 averages source rows 1 and 2. Enlarging 100 rows
            // to 640, row 1 would start and end at 0; the outer max gives it source row 0, so the
            // count passed on is at least 1 and callers can divide by it.
            int64_t r1 = std::max(std::min<int64_t>(height, int64_t(Y + 1) * height / sh), r0 + 1);
            for (int X = 0; X < sw; ++X) {
                int64_t c0 = int64_t(X) * width / sw;
                int64_t c1 = std::max(std::min<int64_t>(width, int64_t(X + 1) * width / sw), c0 + 1);
                uint64_t sums[3] = {0, 0, 0};
                for (int64_t r = r0; r < r1; ++r) {
                    const uint8_t* p = rgba.data() + (size_t(r) * size_t(width) + size_t(c0)) * 4;
                    for (int64_t c = c0; c < c1; ++c, p += 4) {
                        sums[0] += p[0];
                        sums[1] += p[1];
                        sums[2] += p[2];
                    }
                }
                body(X, Y, sums, uint64_t((r1 - r0) * (c1 - c0)));
            }
        }
    });
}

// Keeps, in order, each box whose overlap (intersection over union) with every box already kept
// is at most `bar`. The list is sorted strongest first.
template <typename Box>
std::vector<Box> suppressOverlaps(const std::vector<Box>& sorted, float bar) {
    std::vector<Box> kept;
    for (const auto& box : sorted) {
        bool overlaps = false;
        for (const auto& other : kept) {
            // Boxes that lie apart give negative extents. Without the clamp, two negative extents
            // would multiply to a positive overlap.
            float ix = std::max(0.0f, std::min(box.x + box.w, other.x + other.w) - std::max(box.x, other.x));
            float iy = std::max(0.0f, std::min(box.y + box.h, other.y + other.h) - std::max(box.y, other.y));
            float inter = ix * iy;
            // Two 10 x 10 boxes shifted by 5 along one side share 50 of 150, an overlap of 0.33.
            // Two boxes without area give 0 / 0, a NaN that is not above the bar, so both stay.
            if (inter / (box.w * box.h + other.w * other.h - inter) > bar) {
                overlaps = true;
                break;
            }
        }
        if (!overlaps) kept.push_back(box);
    }
    return kept;
}

// Stable, so equal scores stay in the order they were found and results repeat from run to run.
// The comparison needs scores that are not NaN; faces drops those before sorting.
template <typename Box>
void sortByScore(std::vector<Box>& boxes) {
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.score > b.score; });
}

// A face in pixels of the caller's picture, together with the turn it was found in, which later
// decides the shape of its eye boxes.
struct Found {
    float score = 0;
    float x = 0, y = 0, w = 0, h = 0;
    OnnxEyeFinder::Point eyes[2];
    int turn = 0;
};

// The scaled picture turned by `turn` quarter turns clockwise; odd turns swap the sides.
std::vector<uint8_t> turned(const std::vector<uint8_t>& rgba, int W, int H, int turn) {
    if (turn == 0) return rgba;
    std::vector<uint8_t> out(rgba.size());
    int outWidth = turn % 2 ? H : W;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // In a 4 x 3 picture turned once, pixel (0, 0) goes to (2, 0), the top right corner of
            // a picture 3 wide and 4 high.
            int tx = turn == 1 ? H - 1 - y : turn == 2 ? W - 1 - x : y;
            int ty = turn == 1 ? x : turn == 2 ? H - 1 - y : W - 1 - x;
            std::copy_n(&rgba[(size_t(y) * W + x) * 4], 4, &out[(size_t(ty) * outWidth + tx) * 4]);
        }
    return out;
}

// A point of the turned picture back in the unturned W x H picture.
OnnxEyeFinder::Point unturned(OnnxEyeFinder::Point p, int turn, float W, float H) {
    // Undoes turned for points rather than pixel indices, hence H - p.x without the -1:
    // coordinates run from edge to edge. With H 3, the turned pixel 2 spans x 2 to 3 and comes
    // back as y 0 to 1.
    switch (turn) {
    case 1: return {p.y, H - p.x};
    case 2: return {W - p.x, H - p.y};
    case 3: return {W - p.y, p.x};
    default: return p;
    }
}

// Both eyes must lie between 20 and 65 percent of the way down the box and within its sides. In a
// box at y 100 of height 200, an eye at y 180 sits at 0.4 and passes; one at 250 sits at 0.75 and
// fails. The negated tests also reject NaN coordinates.
bool eyesWhereEyesBelong(const OnnxEyeFinder::Face& face) {
    for (int e = 0; e < 2; ++e) {
        const auto& eye = face.lm[e];
        float down = face.h >= 1 ? (eye.y - face.y) / face.h : eye.y - face.y;
        if (!(down >= 0.2f && down <= 0.65f)) return false;
        if (!(eye.x >= face.x && eye.x <= face.x + face.w)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<OnnxEyeFinder::Face>> OnnxEyeFinder::faces(std::span<const uint8_t> rgba, int width,
                                                                      int height, float bar) const {
    if (!validPicture(rgba, width, height)) return std::nullopt;
    // One scale for both axes keeps the proportions: 2000 x 1000 gives k 0.32 and 640 x 320, and
    // the input rows below 320 stay zero.
    const float k = std::min(float(side) / float(width), float(side) / float(height));
    const int sw = scaledSide(width, k), sh = scaledSide(height, k);
    const size_t plane = size_t(side) * side;
    std::vector<float> input(3 * plane, 0.0f);
    forEachBlock(rgba, width, height, sw, sh, [&](int X, int Y, const uint64_t* sums, uint64_t count) {
        size_t at = size_t(Y) * side + X;
        input[at] = float(sums[2]) / float(count);              // blue
        input[plane + at] = float(sums[1]) / float(count);      // green
        input[2 * plane + at] = float(sums[0]) / float(count);  // red
    });

    std::vector<OnnxNet::Output> outputs;
    // The order of these four outputs is what the decoding relies on when it reads result[4 * si]
    // to result[4 * si + 3]. The grids have 6400, 1600 and 400 cells.
    for (int s : strides) {
        int64_t cells = int64_t(side / s) * (side / s);
        std::string stride = std::to_string(s);
        outputs.push_back({"cls_" + stride, cells});
        outputs.push_back({"obj_" + stride, cells});
        outputs.push_back({"bbox_" + stride, 4 * cells});
        outputs.push_back({"kps_" + stride, 10 * cells});
    }
    std::vector<std::vector<float>> result;
    try {
        OnnxNet::Input image{"input", input, {1, 3, side, side}};
        result = net_->runMany(std::span<const OnnxNet::Input>(&image, 1), outputs);
    } catch (const Failure&) {
        return std::nullopt;
    }

    std::vector<Face> candidates;
    for (size_t si = 0; si < std::size(strides); ++si) {
        const int s = strides[si], n = side / s;
        const auto& cls = result[4 * si];
        const auto& obj = result[4 * si + 1];
        const auto& bbox = result[4 * si + 2];
        const auto& kps = result[4 * si + 3];
        const float fs = float(s);
        for (size_t i = 0; i < size_t(n) * n; ++i) {
            // Geometric mean of the two values: 0.81 and 0.64 give 0.72. Clamping first keeps the
            // product from going negative under the root.
            float score = std::sqrt(std::clamp(cls[i], 0.0f, 1.0f) * std::clamp(obj[i], 0.0f, 1.0f));
            if (!(score >= bar)) continue;  // also drops a score the network made NaN
            // Cells are stored row by row: at stride 8, with 80 cells a side, cell 85 is row 1,
            // column 5.
            const float r = float(i / n), c = float(i % n);
            Face face;
            face.score = score;
            // Centres are offsets from the cell in units of the stride: at stride 8, column 5 with
            // offset 0.5 gives x 44. Sizes are logarithms, so an output of 0 means one stride.
            float cx = (bbox[4 * i] + c) * fs, cy = (bbox[4 * i + 1] + r) * fs;
            face.w = std::exp(bbox[4 * i + 2]) * fs;
            face.h = std::exp(bbox[4 * i + 3]) * fs;
            face.x = cx - face.w / 2;
            face.y = cy - face.h / 2;
            for (size_t m = 0; m < 5; ++m)
                face.lm[m] = {(kps[10 * i + 2 * m] + c) * fs, (kps[10 * i + 2 * m + 1] + r) * fs};
            candidates.push_back(face);
        }
    }
    sortByScore(candidates);
    // Overlap ratios do not depend on scale, so this can be done before the boxes are converted
    // back.
    std::vector<Face> kept = suppressOverlaps(candidates, nmsBar_);
    for (auto& face : kept) {
        // Division alone is enough, because the picture was placed at the input's origin with no
        // margin to subtract.
        face.x /= k;
        face.y /= k;
        face.w /= k;
        face.h /= k;
        for (auto& point : face.lm) point = {point.x / k, point.y / k};
    }
    return kept;
}

std::optional<CatchlightGuard::EyeFinding> OnnxEyeFinder::eyes(std::span<const uint8_t> rgba, int width,
                                                               int height) const {
    if (!validPicture(rgba, width, height)) return std::nullopt;
    const float k = std::min(float(side) / float(std::max(width, height)), 1.0f);
    const int W = scaledSide(width, k), H = scaledSide(height, k);
    std::vector<uint8_t> scaled(size_t(W) * H * 4);
    forEachBlock(rgba, width, height, W, H, [&](int X, int Y, const uint64_t* sums, uint64_t count) {
        uint8_t* p = &scaled[(size_t(Y) * W + X) * 4];
        for (int ch = 0; ch < 3; ++ch) p[ch] = uint8_t(sums[ch] / count);
        p[3] = 255;
    });

    // The sides were rounded separately, so each axis needs its own factor: 1000 x 333 becomes 640
    // x 213, with factors 1.5625 and about 1.5634.
    const float fx = float(width) / float(W), fy = float(height) / float(H);
    std::vector<Found> finds;
    for (int turn = 0; turn < 4; ++turn) {
        std::vector<uint8_t> picture = turned(scaled, W, H, turn);
        auto found = faces(picture, turn % 2 ? H : W, turn % 2 ? W : H, scoreBar_);
        // One failed turn voids the whole answer, so that a partial search is not taken for a
        // complete one.
        if (!found) return std::nullopt;
        for (const auto& face : *found) {
            if (!eyesWhereEyesBelong(face)) continue;
            Point a = unturned({face.x, face.y}, turn, float(W), float(H));
            Point b = unturned({face.x + face.w, face.y + face.h}, turn, float(W), float(H));
            Found find;
            find.score = face.score;
            // Turning changes which corner is top left, so the smaller coordinates and absolute
            // differences rebuild the box.
            find.x = std::min(a.x, b.x) * fx;
            find.y = std::min(a.y, b.y) * fy;
            find.w = std::abs(b.x - a.x) * fx;
            find.h = std::abs(b.y - a.y) * fy;
            for (int e = 0; e < 2; ++e) {
                Point eye = unturned(face.lm[e], turn, float(W), float(H));
                find.eyes[e] = {eye.x * fx, eye.y * fy};
            }
            find.turn = turn;
            finds.push_back(find);
        }
    }
    // Each turn's list was sorted by itself, but suppression needs one order across all four. A
    // face found in several turns then keeps its strongest find, and with it that turn.
    sortByScore(finds);
    std::vector<Found> kept = suppressOverlaps(finds, nmsBar_);

    CatchlightGuard::EyeFinding finding;
    // Counts every kept face, including those that get no eye boxes below because their eyes are
    // too close together.
    finding.faces = static_cast<int64_t>(kept.size());
    for (const auto& find : kept) {
        double dx = double(find.eyes[1].x) - find.eyes[0].x, dy = double(find.eyes[1].y) - find.eyes[0].y;
        double d = std::sqrt(dx * dx + dy * dy);
        if (!(d > 2)) continue;
        bool upright = find.turn % 2 == 0;
        // The boxes scale with the eye distance and follow the face: eyes 100 pixels apart get
        // boxes 42 wide and 16 high in turns 0 and 2, and 16 wide and 42 high in turns 1 and 3.
        double w = (upright ? 0.42 : 0.16) * d, h = (upright ? 0.16 : 0.42) * d;
        for (const auto& eye : find.eyes) finding.eyes.push_back({double(eye.x) - w / 2, double(eye.y) - h / 2, w, h});
    }
    return finding;
}
