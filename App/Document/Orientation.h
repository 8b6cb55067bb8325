#pragma once

// Orientation guesses by faces, for Auto-Rotate and the hot folders: the turn that stands a
// picture's faces upright, and the majority turn of a roll of frames for those with no face.
//
// Pictures are 8-bit RGBA, 4 bytes a pixel, rows top to bottom. Turns are clockwise: degrees
// 0, 90, 180 or 270, quarter turns 0..3. Pure functions, any thread (`shown` reads a file).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "App/Models/OnnxEyeFinder.h"

namespace Orientation {

struct Guess {
    int64_t degrees = 0;  // the clockwise turn that makes the picture upright
    double weight = 0;    // the evidence behind it
    bool operator==(const Guess&) const = default;
};

struct Picture {
    std::vector<uint8_t> rgba;
    int64_t width = 0;
    int64_t height = 0;
};

// Faces of score `bar` or more in one orientation of a picture; none when the finder failed.
using FaceFinder = std::function<std::optional<std::vector<OnnxEyeFinder::Face>>(
    std::span<const uint8_t> rgba, int width, int height, float bar)>;
FaceFinder finder(std::shared_ptr<const OnnxEyeFinder> faces);

// The picture turned clockwise by `turns` quarter turns (taken modulo 4), alpha 255; the input
// unchanged for 0.
Picture turned(std::span<const uint8_t> rgba, int64_t width, int64_t height, int64_t turns);

// The picture of the file as shown: turned by `rotation` degrees, or by its EXIF orientation
// without one, and reduced to at most 1024 pixels on its longer side. None when the file cannot
// be read.
std::optional<Picture> shown(const std::string& path, std::optional<int64_t> rotation);

// The turn whose faces stand upright, when its evidence beats every other turn's 2.5 times over.
std::optional<Guess> guess(std::span<const uint8_t> rgba, int64_t width, int64_t height, const FaceFinder& finder);

// The folder and the file name without its trailing frame numbers ("Roll3_0012.tif" and
// "Roll3_0013.tif" in one folder share a key).
std::string rollKey(const std::string& path);

// The turn most of a roll's guesses agree on (at least 3 votes, over 85 % of them), by weight.
std::optional<int64_t> consensus(const std::vector<Guess>& guesses);

}  // namespace Orientation
