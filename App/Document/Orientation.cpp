/*
 * Scores the four quarter turns of a picture by the faces that stand upright in each, and settles
 * a roll's turn by a vote over its frames' results. A file is loaded, reduced and turned as it is
 * shown, and those pixels go to the scoring with a face finder passed in as a function. Frames are
 * grouped by a key made from folder and name. No state is shared between calls but one constant
 * pattern.
 */
#include "App/Document/Orientation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <regex>

#include "App/Contribution/Corrections.h"
#include "App/PictureModel/PortableImage.h"

Orientation::FaceFinder Orientation::finder(std::shared_ptr<const OnnxEyeFinder> faces) {
    // An empty function stands for no model, and guess() tests for it. Otherwise the lambda holds
    // the shared pointer, so the model lives as long as the finder.
    if (!faces) return {};
    return [faces](std::span<const uint8_t> rgba, int width, int height, float bar) {
        return faces->faces(rgba, width, height, bar);
    };
}

Orientation::Picture Orientation::turned(std::span<const uint8_t> rgba, int64_t w, int64_t h, int64_t turns) {
    // The remainder of a negative number is negative in C++, so 4 is added: -1 becomes 3.
    const int64_t q = ((turns % 4) + 4) % 4;
    const size_t pixels = w > 0 && h > 0 ? size_t(w) * size_t(h) : 0;
    if (q == 0 || rgba.size() < pixels * 4) return {std::vector<uint8_t>(rgba.begin(), rgba.end()), w, h};
    Picture out;
    out.width = q == 2 ? w : h;
    out.height = q == 2 ? h : w;
    // The loop copies only the three colour bytes; this fill is what makes alpha 255.
    out.rgba.assign(pixels * 4, 255);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            int64_t nx, ny;
            // On a 3 x 2 picture the top left pixel goes to x = 1, y = 0 of the 2 x 3 result, its
            // top right corner.
            if (q == 1) nx = h - 1 - y, ny = x;
            else if (q == 2) nx = w - 1 - x, ny = h - 1 - y;
            else nx = y, ny = w - 1 - x;
            const uint8_t* s = &rgba[size_t(y * w + x) * 4];
            uint8_t* d = &out.rgba[size_t(ny * out.width + nx) * 4];
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    return out;
}

std::optional<Orientation::Picture> Orientation::shown(const std::string& path, std::optional<int64_t> rotation) {
    PortableImage picture;
    try {
        picture = PortableImage::load(path, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const int64_t w = picture.width, h = picture.height;
    if (w < 1 || h < 1) return std::nullopt;
    int64_t turns = 0;
    // A given rotation wins over EXIF, even when it is 0. The mirrored EXIF orientations get no
    // turn.
    if (rotation) turns = *rotation / 90;
    else if (picture.orientation == 6) turns = 1;
    else if (picture.orientation == 3) turns = 2;
    else if (picture.orientation == 8) turns = 3;
    // Never enlarges. 6000 x 4000 becomes 1024 x 683, and the floor of 1 below keeps a very thin
    // picture from losing a side.
    const double s = std::min(1024.0 / double(std::max(w, h)), 1.0);
    if (s < 1) {
        const int64_t tw = std::max<int64_t>(1, int64_t(std::round(double(w) * s)));
        const int64_t th = std::max<int64_t>(1, int64_t(std::round(double(h) * s)));
        auto small = Corrections::boxDownscale(picture.rgba, w, h, tw, th);
        return turned(small, tw, th, turns);
    }
    return turned(picture.rgba, w, h, turns);
}

std::optional<Orientation::Guess> Orientation::guess(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                                     const FaceFinder& finder) {
    if (!finder || width < 1 || height < 1) return std::nullopt;
    std::array<double, 4> scores{};
    for (int64_t t = 0; t < 4; ++t) {
        const Picture p = turned(rgba, width, height, t);
        const auto faces = finder(p.rgba, int(p.width), int(p.height), 0.6f);
        if (!faces) continue;
        for (const auto& face : *faces) {
            const double ex = (double(face.lm[0].x) + face.lm[1].x) / 2, ey = (double(face.lm[0].y) + face.lm[1].y) / 2;
            const double mx = (double(face.lm[3].x) + face.lm[4].x) / 2, my = (double(face.lm[3].y) + face.lm[4].y) / 2;
            // Zero when the midpoint of lm[3] and lm[4] lies straight below that of lm[0] and
            // lm[1]. For 40 down and 10 right a is about -14 and the face counts; for 40 down and
            // 30 right it is about -37, over the limit of 20.
            const double a = std::atan2(-(mx - ex), my - ey) * 180 / M_PI;
            const double c = std::round(a / 90);
            const int64_t implied = ((int64_t(-90 * c) % 360) + 360) % 360;
            if (std::fabs(a - 90 * c) > 20 || implied != 0) continue;
            // The root of the area makes weight grow with a face's side, not its area: score 0.9
            // at 100 x 100 adds 90.
            scores[size_t(t)] += double(face.score * std::sqrt(std::max(face.w * face.h, 1.0f)));
        }
    }
    size_t m = 0;
    for (size_t t = 1; t < 4; ++t)
        if (scores[t] > scores[m]) m = t;
    if (!(scores[m] > 0)) return std::nullopt;
    double second = 0;
    for (size_t t = 0; t < 4; ++t)
        if (t != m) second = std::max(second, scores[t]);
    // A best of 90 beats a second of 30 (75 < 90) but not one of 40 (100).
    if (second * 2.5 < scores[m]) return Guess{int64_t(90 * m), scores[m]};
    return std::nullopt;
}

std::string Orientation::rollKey(const std::string& path) {
    static const std::regex frameNumber("[-_. ]E?[0-9]{1,5}[A-Za-z]?$");
    const std::filesystem::path p(path);
    std::string stem = p.stem().string();
    // Repeats until no number is left at the end: "scan_12_003" becomes "scan_12", then "scan".
    // Each match removes at least two characters, so the loop ends.
    for (std::smatch found; std::regex_search(stem, found, frameNumber);)
        stem.erase(size_t(found.position(0)));
    return p.parent_path().string() + "|" + stem;
}

std::optional<int64_t> Orientation::consensus(const std::vector<Guess>& guesses) {
    if (guesses.size() < 3) return std::nullopt;
    std::array<double, 4> weight{};
    std::array<int64_t, 4> count{};
    for (const auto& g : guesses) {
        const size_t k = size_t((((g.degrees / 90) % 4) + 4) % 4);
        weight[k] += g.weight;
        count[k] += 1;
    }
    size_t winner = 0;
    for (size_t k = 1; k < 4; ++k)
        if (weight[k] > weight[winner]) winner = k;
    // Weight picks the winner but the votes must confirm it. Of ten guesses nine pass (9 > 8.5)
    // and eight do not; with six or fewer all must agree.
    if (count[winner] >= 3 && double(count[winner]) > 0.85 * double(guesses.size())) return int64_t(90 * winner);
    return std::nullopt;
}
