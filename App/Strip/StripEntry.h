#pragma once

// One image of the filmstrip (and of the session file), and its filmstrip thumbnail. Plain
// records; the filmstrip, grid and sessions own what is done with them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuenbyEngine/Adjustments/AdjustmentState.h"

struct StripEntry {
    std::string path;                 // the entry's identity, unique within the strip
    std::optional<float> threshold;   // the detection cut recorded for the image, 0..1
    bool hasDetection = false;
    bool hasEdits = false;
    std::optional<AdjustmentState> adjust;       // absent: the default tone
    std::optional<int64_t> rotation;             // degrees clockwise; absent: the file's own turn
    std::optional<std::vector<double>> crop;     // [x/W, y/H, w/W, h/H] and the straighten angle
    std::optional<std::vector<double>> hostCropLaid;
    bool rawCropPlaced = false;
    std::optional<int64_t> fineOverride;         // 1 forces the full-resolution pass on, 2 off
    std::optional<int64_t> fileSize;
    std::optional<std::chrono::system_clock::time_point> fileModified;
    std::optional<std::string> fileID;
    bool operator==(const StripEntry&) const = default;
};

// A filmstrip thumbnail.
struct Thumb {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> bgra;
    int64_t exifTurn = 0;  // the clockwise turn in degrees the file's own orientation asks for
    bool preTurned = false;
};
